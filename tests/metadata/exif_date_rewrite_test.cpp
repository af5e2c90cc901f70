// The in-place date rewrite: exactly the date text changes, and only where it is safe.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "metadata/exif_date_rewrite.h"
#include "metadata/jpeg_info.h"
#include "metadata/tiff_info.h"
#include "temp_dir.h"
#include "tiff_builder.h"

namespace fv {
namespace {

using fvtest::Bytes;
using fvtest::TTiffBuilder;

const TDateTime kNewDate = EncodeDateTime(2011, 3, 4, 5, 6, 7);

// IFD0 (Make, Exif pointer) and the Exif IFD with its DateTimeOriginal
Bytes DatedTiff(bool big, const std::string& date = "2008:05:30 15:56:01", uint16_t type = 2, int count = 20) {
    TTiffBuilder b(big);
    int ifd0 = b.AddIfd(), exif = b.AddIfd();
    b.Ascii(ifd0, 0x010F, "Canon");
    b.Pointer(ifd0, 0x8769, exif);
    b.Short(exif, 0x8827, {100});
    Bytes d(date.begin(), date.end());
    d.resize(static_cast<size_t>(count), 0);
    b.Typed(exif, 0x9003, type, static_cast<uint32_t>(count), d);
    return b.Build();
}

struct ExifDateRewrite : test::TTempDirTest {
    std::string Write(const std::string& name, const Bytes& bytes) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static Bytes Read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static int Differences(const Bytes& a, const Bytes& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return n;
    }
    static TDateTime JpegDate(const std::string& p) {
        uint8_t options = jiExif;
        TJpegInfoExRec rec;
        ReadJpegInfoExFromFile(p, options, rec);
        return rec.ShootingDate;
    }
};

TEST_F(ExifDateRewrite, OnlyTheDateTextChangesInJpegAndTiffOfEitherByteOrder) {
    for (bool big : {false, true}) {
        const Bytes jpeg = fvtest::MakeJpeg({{0xE0, Bytes(14, 0)}, {0xE1, fvtest::ExifPayload(DatedTiff(big))}}, 8, 8);
        std::string p = Write(big ? "mm.jpg" : "ii.jpg", jpeg);
        std::string why;
        ASSERT_EQ(RewriteShootingDate(p, true, kNewDate, &why), TDateRewrite::Rewritten) << why;
        const Bytes after = Read(p);
        EXPECT_LE(Differences(jpeg, after), 19);
        EXPECT_EQ(JpegDate(p), kNewDate);
    }
    const Bytes tiff = DatedTiff(true);
    std::string t = Write("x.tif", tiff);
    ASSERT_EQ(RewriteShootingDate(t, false, kNewDate), TDateRewrite::Rewritten);
    TTiffInfoRec rec;
    ASSERT_TRUE(ReadTiffInfoFromFile(t, rec));
    EXPECT_EQ(rec.ShootingDate, kNewDate);
    EXPECT_LE(Differences(tiff, Read(t)), 19);
}

TEST_F(ExifDateRewrite, BlankDatesAreRewrittenButOtherTextsAndFormsAreNot) {
    const Bytes blank = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(DatedTiff(false, "    :  :     :  :  "))}}, 8, 8);
    EXPECT_EQ(RewriteShootingDate(Write("blank.jpg", blank), true, kNewDate), TDateRewrite::Rewritten);
    // a text of 19 characters without its NUL (Kodak): the 19 bytes change, the byte after them not
    {
        const Bytes tiff = DatedTiff(true, "2008:05:30 15:56:01", 2, 19);
        const Bytes jpeg = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(tiff)}}, 8, 8);
        std::string p = Write("count19.jpg", jpeg);
        std::string why;
        ASSERT_EQ(RewriteShootingDate(p, true, kNewDate, &why), TDateRewrite::Rewritten) << why;
        const Bytes after = Read(p);
        EXPECT_LE(Differences(jpeg, after), 19);
        EXPECT_EQ(JpegDate(p), kNewDate);
        const std::string text = "2011:03:04 05:06:07";
        auto at = std::search(after.begin(), after.end(), text.begin(), text.end());
        ASSERT_NE(at, after.end());
        const size_t end = static_cast<size_t>(at - after.begin()) + 19;
        ASSERT_LT(end, after.size());
        EXPECT_EQ(after[end], jpeg[end]);
    }
    struct Case {
        const char* Name;
        Bytes Tiff;
    } cases[] = {
        {"count18.jpg", DatedTiff(false, "2008:05:30 15:56:0", 2, 18)},
        {"count19text.jpg", DatedTiff(false, "not a date at all!!", 2, 19)},
        {"undefined.jpg", DatedTiff(false, "2008:05:30 15:56:01", 7, 20)},
        {"text.jpg", DatedTiff(false, "not a date at all!!")},
        {"nonul.jpg", DatedTiff(false, "2008:05:30 15:56:01X")},
    };
    for (const Case& c : cases) {
        const Bytes jpeg = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(c.Tiff)}}, 8, 8);
        std::string p = Write(c.Name, jpeg);
        EXPECT_EQ(RewriteShootingDate(p, true, kNewDate), TDateRewrite::NoDate) << c.Name;
        EXPECT_EQ(Read(p), jpeg) << c.Name;
    }
}

// A hostile entry points its 20 bytes at a directory table, the TIFF header, past the segment or
// past the file: nothing is written.
TEST_F(ExifDateRewrite, AnOffsetOutsideTheDateTextWritesNothing) {
    auto withOffset = [](uint32_t offset) {
        TTiffBuilder b(false);
        int ifd0 = b.AddIfd(), exif = b.AddIfd();
        b.Pointer(ifd0, 0x8769, exif);
        b.Raw(exif, 0x9003, 2, 20, offset);
        return b.Build();
    };
    // IFD0 at 8 (one entry: 18 bytes), the Exif IFD at 26 (one entry); the TIFF part is 44 bytes,
    // then the APP2 marker and length: its payload (a date text) starts at 48
    struct Case {
        const char* Name;
        uint32_t Offset;
        Bytes After;  // what follows the segment (20 bytes of a date text, to tempt the writer)
    } cases[] = {
        {"header.jpg", 0, {}},
        {"ifd0.jpg", 10, {}},
        {"exiftable.jpg", 28, {}},
        {"pastsegment.jpg", 48, {}},
        {"pastfile.jpg", 0xFFFFFFF0u, {}},
    };
    for (const Case& c : cases) {
        Bytes tiff = withOffset(c.Offset);
        // a date text right after the TIFF part, outside the APP1 payload
        const std::string date = "2008:05:30 15:56:01";
        Bytes app2 = Bytes(date.begin(), date.end());
        app2.push_back(0);
        const Bytes jpeg = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(tiff)}, {0xE2, app2}}, 8, 8);
        std::string p = Write(c.Name, jpeg);
        EXPECT_EQ(RewriteShootingDate(p, true, kNewDate), TDateRewrite::NoDate) << c.Name;
        EXPECT_EQ(Read(p), jpeg) << c.Name;
    }
}

TEST_F(ExifDateRewrite, BrokenStructuresAreLeftAlone) {
    const Bytes good = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(DatedTiff(false))}}, 8, 8);
    // an APP1 length that claims more than the file holds
    Bytes lying = good;
    lying[4] = 0xFF;
    lying[5] = 0xF0;
    // the file cut inside the Exif IFD
    Bytes cut(good.begin(), good.begin() + 40);
    // an Exif pointer back at IFD0 (a loop)
    TTiffBuilder b(false);
    int ifd0 = b.AddIfd();
    b.Pointer(ifd0, 0x8769, ifd0);
    Bytes loop = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(b.Build())}}, 8, 8);
    for (auto* bytes : {&lying, &cut, &loop}) {
        std::string p = Write("broken.jpg", *bytes);
        EXPECT_EQ(RewriteShootingDate(p, true, kNewDate), TDateRewrite::NoDate);
        EXPECT_EQ(Read(p), *bytes);
    }
}

TEST_F(ExifDateRewrite, WhatCannotBeWrittenFailsInsteadOfFallingBack) {
    const Bytes jpeg = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(DatedTiff(false))}}, 8, 8);
    // a FIFO is no photo: the open does not wait for a writer
    std::string fifo = (dir / "fifo.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(RewriteShootingDate(fifo, true, kNewDate), TDateRewrite::Failed);
    EXPECT_EQ(RewriteShootingDate((dir / "missing.jpg").string(), true, kNewDate), TDateRewrite::Failed);
    // a link: the photo it points at changes, the link stays a link
    std::string target = Write("target.jpg", jpeg);
    std::string link = (dir / "link.jpg").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(RewriteShootingDate(link, true, kNewDate), TDateRewrite::Rewritten);
    EXPECT_EQ(JpegDate(target), kNewDate);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // a read-only photo: as root only a read-only file system refuses
    std::string ro;
    bool mounted = false;
    if (::geteuid() != 0) {
        ro = Write("ro.jpg", jpeg);
        ::chmod(ro.c_str(), 0444);
    } else {
        std::filesystem::path m = dir / "ro";
        std::filesystem::create_directories(m);
        if (::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
        ro = (m / "ro.jpg").string();
        std::ofstream(ro, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        ::mount(nullptr, m.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    }
    std::string why;
    EXPECT_EQ(RewriteShootingDate(ro, true, kNewDate, &why), TDateRewrite::Failed);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Read(ro), jpeg);
    if (mounted) ::umount2((dir / "ro").c_str(), MNT_DETACH);
}

TEST_F(ExifDateRewrite, AnXmpSegmentBeforeTheExifOneIsPassedBy) {
    std::string xmp = "http://ns.adobe.com/xap/1.0/";
    Bytes x(xmp.begin(), xmp.end());
    x.push_back(0);
    const Bytes jpeg = fvtest::MakeJpeg({{0xE1, x}, {0xE1, fvtest::ExifPayload(DatedTiff(false))}}, 8, 8);
    std::string p = Write("xmp.jpg", jpeg);
    EXPECT_EQ(RewriteShootingDate(p, true, kNewDate), TDateRewrite::Rewritten);
    EXPECT_LE(Differences(jpeg, Read(p)), 19);
}

}  // namespace
}  // namespace fv
