// Saved copies of photos: the camera data comes along for the new picture, the file is written
// whole or not at all, and the source is never opened for writing, not even when it is the copy.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "exif_test_jpeg.h"
#include "image/exif_jpeg_save.h"
#include "image/jpeg_codec.h"
#include "metadata/exif_writer.h"
#include "metadata/jpeg_info.h"
#include "platform/photo_write.h"
#include "temp_dir.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

TBitmap Gradient(int w, int h) {
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = 128;
        }
    return b;
}

std::vector<uint8_t> Segment(uint8_t marker, const std::string& payload) {
    std::vector<uint8_t> s(payload.size() + 4);
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = static_cast<uint8_t>((payload.size() + 2) >> 8);
    s[3] = static_cast<uint8_t>(payload.size() + 2);
    std::memcpy(s.data() + 4, payload.data(), payload.size());
    return s;
}

struct SaveJpegExif : test::TTempDirTest {
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // a camera-like portrait photo stored sideways (orientation 6) with a thumbnail, an ICC profile
    // and XMP that also says 6
    std::string CameraPhoto() {
        TBitmap thumb = Gradient(160, 120);
        std::vector<uint8_t> jpeg = testutil::MakeExifJpeg(Gradient(400, 300), 6, &thumb);
        const size_t app1End = 4 + ((jpeg[4] << 8) | jpeg[5]);
        std::string icc = std::string("ICC_PROFILE") + '\0' + "\x01\x01" + std::string(200, 'p');
        std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta tiff:Orientation=\"6\"/>";
        std::vector<uint8_t> extra = Segment(0xE2, icc);
        std::vector<uint8_t> x = Segment(0xE1, xmp);
        extra.insert(extra.end(), x.begin(), x.end());
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(app1End), extra.begin(), extra.end());
        return Write("camera.jpg", jpeg);
    }
};

TEST_F(SaveJpegExif, APortraitCopyIsUprightWithItsThumbnailProfileAndXmp) {
    const std::string src = CameraPhoto();
    TBitmap upright = Gradient(300, 400);  // the photo turned upright by the caller
    const std::string dest = (dir / "copy.jpg").string();
    const int64_t size = SaveJpegWithExif(upright, src, dest, false, false, 1);
    ASSERT_GT(size, 0);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(dest)), size);
    TExifItemEx ex;
    ASSERT_TRUE(ex.LoadFromFile(dest, false));
    ASSERT_TRUE(ex.HasApp1);
    EXPECT_EQ(ex.Ifd0.Find(0x0112)->Number(0), 1u);
    EXPECT_EQ(ex.ExifIfd.Find(0xA002)->Number(0), 300u);
    EXPECT_EQ(ex.ExifIfd.Find(0xA003)->Number(0), 400u);
    // the new thumbnail: 160 x 120, on its side, with orientation 6
    EXPECT_EQ(ex.Ifd1.Find(0x0112)->Number(0), 6u);
    TJpegHeader th = ReadJpegHeader(ex.Thumbnail.Data().data(), ex.Thumbnail.Data().size());
    EXPECT_EQ(th.Width, 160);
    EXPECT_EQ(th.Height, 120);
    // FF D8 FF E1, then the profile and XMP (orientation 1) before the picture's tables
    std::ifstream in(dest, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 4), "\xFF\xD8\xFF\xE1");
    const size_t app1End = 4 + ((static_cast<uint8_t>(bytes[4]) << 8) | static_cast<uint8_t>(bytes[5]));
    const size_t icc = bytes.find("ICC_PROFILE"), xmp = bytes.find("tiff:Orientation=\"1\""), dqt = bytes.find("\xFF\xDB", app1End);
    EXPECT_GT(icc, app1End);
    EXPECT_NE(icc, std::string::npos);
    EXPECT_NE(xmp, std::string::npos);
    EXPECT_EQ(bytes.find("tiff:Orientation=\"6\""), std::string::npos);
    EXPECT_LT(icc, dqt);
    EXPECT_LT(xmp, dqt);
    TJpegHeader main = ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(main.Width, 300);
    EXPECT_EQ(main.Height, 400);
}

// A photo that was never turned but is stored with orientation 6 gets 1 all the same: its pixels
// are written as they are shown.
TEST_F(SaveJpegExif, TheOrientationIsOneEvenWithoutATurn) {
    const std::string src = CameraPhoto();
    const std::string dest = (dir / "flat.jpg").string();
    ASSERT_GT(SaveJpegWithExif(Gradient(400, 300), src, dest, false, false, 0), 0);
    uint8_t options = jiExif;
    TJpegInfoExRec rec;
    ASSERT_TRUE(ReadJpegInfoExFromFile(dest, options, rec));
    EXPECT_EQ(rec.Orientation, 1);
}

TEST(SubjectArea, MovesWithAQuarterTurnAndScalesToTheNewSize) {
    // a point (X, Y) of a 400 x 300 source turned clockwise is at (300 - Y, X) of 300 x 400
    std::vector<uint32_t> point = {100, 50};
    TransformSubjectArea(point, 400, 300, false, false, 1, 150, 200);
    EXPECT_EQ(point, (std::vector<uint32_t>{125, 50}));
    // a rectangle swaps its sides, then everything halves
    std::vector<uint32_t> rect = {100, 50, 40, 20};
    TransformSubjectArea(rect, 400, 300, false, false, 1, 150, 200);
    EXPECT_EQ(rect, (std::vector<uint32_t>{125, 50, 10, 20}));
    std::vector<uint32_t> mirrored = {100, 50, 30};
    TransformSubjectArea(mirrored, 400, 300, true, true, 0, 400, 300);
    EXPECT_EQ(mirrored, (std::vector<uint32_t>{300, 250, 30}));
}

// Saving over the photo itself: a second name of the old file still holds the old bytes, so the
// old file was never truncated or written (a crash mid-save would have left it whole).
TEST_F(SaveJpegExif, SavingOverTheSourceReplacesItWholeAndNeverWritesIntoIt) {
    const std::string src = CameraPhoto();
    const std::string keep = (dir / "keep.jpg").string();
    ASSERT_EQ(::link(src.c_str(), keep.c_str()), 0);
    const auto before = fs::file_size(keep);
    std::ifstream k0(keep, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(k0)), std::istreambuf_iterator<char>());
    EXPECT_THROW(SaveJpegWithExif(Gradient(300, 400), src, src, false, false, 1), Exception);  // not asked to replace
    ASSERT_GT(SaveJpegWithExif(Gradient(300, 400), src, src, false, false, 1, {90, true}), 0);
    std::ifstream k1(keep, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(k1)), std::istreambuf_iterator<char>()), old);
    EXPECT_EQ(fs::file_size(keep), before);
    TExifItemEx ex;
    ASSERT_TRUE(ex.LoadFromFile(src, false));
    EXPECT_EQ(ex.ExifIfd.Find(0xA002)->Number(0), 300u);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"camera.jpg", "keep.jpg"}));
}

// A camera photo of noise (it compresses badly, so its copies are large), 1200 x 900
std::vector<uint8_t> NoisePhoto(int quality) {
    TBitmap b(1200, 900, pf24bit);
    uint32_t seed = 7;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < b.Width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            p[x] = static_cast<uint8_t>(seed >> 24);
        }
    }
    TBitmap thumb = Gradient(160, 120);
    return testutil::MakeExifJpeg(b, 1, &thumb, quality);
}

std::string ReadText(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A save over the photo on a disk without room for the copy fails and leaves the photo as it was,
// with no temporary file behind; the same for a new copy beside it.
TEST_F(SaveJpegExif, AFullDiskKeepsThePhotoAndLeavesNothingBehind) {
    const std::vector<uint8_t> photo = NoisePhoto(80);
    const std::string outside = Write("source.jpg", photo);
    TSaveAsRequest r;
    r.Source = outside;
    r.Save = {100, true};
    const std::string reference = (dir / "reference.jpg").string();
    ASSERT_GT(SavePhotoAs(r, reference), 0);
    const auto copySize = fs::file_size(reference);
    ASSERT_GT(copySize, photo.size());
    // room for the photo and half the copy
    const fs::path small = dir / "small";
    fs::create_directories(small);
    const std::string size = "size=" + std::to_string((photo.size() + copySize / 2) / 1024 + 16) + "k";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    const std::string p = (small / "IMG_0001.JPG").string();
    fs::copy_file(outside, p);
    const std::string old = ReadText(p);
    r.Source = p;
    EXPECT_THROW(SavePhotoAs(r, p), EPhotoWriteError);
    EXPECT_EQ(ReadText(p), old);
    EXPECT_EQ(NamesIn(small), std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_THROW(SavePhotoAs(r, (small / "IMG_0001(1).JPG").string()), EPhotoWriteError);
    EXPECT_EQ(NamesIn(small), std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(ReadText(p), old);
}

// The save-as of a photo over itself killed at points while its temporary file is being written
// or put in place: the photo is the old file or the whole copy, never a mix or a cut file.
TEST_F(SaveJpegExif, ASaveKilledMidWayLeavesTheOldPhotoOrTheWholeCopy) {
    const std::vector<uint8_t> photo = NoisePhoto(80);
    const std::string source = Write("source.jpg", photo);
    TSaveAsRequest r;
    r.Source = source;
    r.Save = {100, true};
    const std::string reference = (dir / "reference.jpg").string();
    ASSERT_GT(SavePhotoAs(r, reference), 0);
    const std::string copy = ReadText(reference);
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    const std::string p = (folder / "IMG_0001.JPG").string();
    const std::string old(photo.begin(), photo.end());
    int killedWhileWriting = 0;
    for (int round = 0; round < 8; ++round) {
        // a killed round's temporary file goes, so that the next round waits for its own
        fs::remove_all(folder);
        fs::create_directories(folder);
        Write("photos/IMG_0001.JPG", photo);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TSaveAsRequest again = r;
            for (;;) {
                try {
                    SavePhotoAs(again, p);
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        // the kill lands a little after the temporary file appears (the write is under way)
        bool seen = false;
        for (int i = 0; i < 200000 && !seen; ++i) {
            for (const std::string& n : NamesIn(folder)) seen = seen || IsPhotoTempName(n);
            if (!seen) ::usleep(50);
        }
        ::usleep(static_cast<useconds_t>(round * round * 150));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        killedWhileWriting += seen;
        for (const std::string& n : NamesIn(folder)) {
            if (n != "IMG_0001.JPG") {
                EXPECT_TRUE(IsPhotoTempName(n)) << n;
            }
        }
        const std::string now = ReadText(p);
        if (now == old) continue;
        // the copy's bytes, but for its modification date (19 characters)
        ASSERT_EQ(now.size(), copy.size()) << "round " << round;
        int differing = 0;
        for (size_t i = 0; i < now.size(); ++i) differing += now[i] != copy[i];
        EXPECT_LE(differing, 19) << "round " << round;
    }
    EXPECT_GT(killedWhileWriting, 0);
}

TEST_F(SaveJpegExif, ASourceWithoutUsableExifGivesAPlainJpeg) {
    const std::string src = Write("plain.jpg", EncodeJpeg(Gradient(64, 48), 80));
    const std::string dest = (dir / "out.jpg").string();
    EXPECT_EQ(SaveJpegWithExif(Gradient(64, 48), src, dest, false, false, 0), -1);
    std::ifstream in(dest, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TJpegHeader h = ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(h.Width, 64);
}

}  // namespace
}  // namespace fv
