// The quick facts of PNG, WebP, GIF, TIFF and HEIF files: sizes, dates and EXIF blocks from
// files made from a camera JPEG by Debian's tools, and a hand-built HEIF whose transforms and
// EXIF orientation disagree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "metadata/exif_item.h"
#include "metadata/picture_facts.h"
#include "temp_dir.h"
#include "tiff_builder.h"

namespace fv {
namespace {

namespace fs = std::filesystem;
using fvtest::Bytes;

const std::string kCamera = std::string(FV_TESTDATA_DIR) + "/photos/Canon_40D.jpg";

Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Put32BE(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void Put16BE(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
Bytes Box(const char* type, const Bytes& body, bool full = false) {
    Bytes b;
    Put32BE(b, static_cast<uint32_t>(8 + (full ? 4 : 0) + body.size()));
    b.insert(b.end(), type, type + 4);
    if (full) Put32BE(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ftyp, meta (primary item 1 of 4000 x 3000 turned by irot, an Exif item 2), mdat with the EXIF
Bytes MakeHeif(int irot, const Bytes& exifTiff) {
    Bytes exifPayload;
    Put32BE(exifPayload, 6);  // offset of the TIFF header after this field
    for (char c : std::string("Exif\0\0", 6)) exifPayload.push_back(static_cast<uint8_t>(c));
    exifPayload.insert(exifPayload.end(), exifTiff.begin(), exifTiff.end());

    Bytes ftyp = Box("ftyp", Cat({Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'}}));
    Bytes pitm;
    Put16BE(pitm, 1);
    Bytes infe1 = {0, 1, 0, 0, 'h', 'v', 'c', '1', 0};
    Bytes infe2 = {0, 2, 0, 0, 'E', 'x', 'i', 'f', 0};
    Bytes iinf;
    Put16BE(iinf, 2);
    // item info entries of version 2
    auto fullInfe = [](const Bytes& body) {
        Bytes b;
        Put32BE(b, static_cast<uint32_t>(12 + body.size()));
        b.insert(b.end(), {'i', 'n', 'f', 'e', 2, 0, 0, 0});
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    iinf = Cat({iinf, fullInfe(infe1), fullInfe(infe2)});
    Bytes ispe;
    Put32BE(ispe, 0);
    Put32BE(ispe, 4000);
    Put32BE(ispe, 3000);
    Bytes ipco = Box("ipco", Cat({Box("ispe", ispe), Box("irot", Bytes{static_cast<uint8_t>(irot)})}));
    Bytes ipma;
    Put32BE(ipma, 0);  // version 0, flags 0
    Put32BE(ipma, 1);
    Put16BE(ipma, 1);
    ipma.insert(ipma.end(), {2, 0x81, 0x02});
    Bytes iprp = Box("iprp", Cat({ipco, Box("ipma", ipma)}));
    // iloc v0, offset size 4, length size 4, base 0: the Exif item only; its offset is patched
    Bytes iloc = {0x44, 0x00};
    Put16BE(iloc, 1);
    Put16BE(iloc, 2);
    Put16BE(iloc, 0);
    Put16BE(iloc, 1);
    const size_t patch = iloc.size();
    Put32BE(iloc, 0);
    Put32BE(iloc, static_cast<uint32_t>(exifPayload.size()));
    auto meta = [&] {
        return Box("meta", Cat({Box("hdlr", Bytes(21, 0), true), Box("pitm", pitm, true), Box("iinf", iinf, true),
                                Box("iloc", iloc, true), iprp}),
                   true);
    };
    const uint32_t at = static_cast<uint32_t>(ftyp.size() + meta().size() + 8);
    for (int i = 0; i < 4; ++i) iloc[patch + i] = static_cast<uint8_t>(at >> (24 - 8 * i));
    return Cat({ftyp, meta(), Box("mdat", exifPayload)});
}

Bytes ExifTiff(int orientation) {
    fvtest::TTiffBuilder t(false);
    const int ifd0 = t.AddIfd(), exif = t.AddIfd();
    t.Short(ifd0, 0x0112, {static_cast<uint16_t>(orientation)});
    t.Pointer(ifd0, 0x8769, exif);
    t.Ascii(exif, 0x9003, "2019:07:14 10:20:30");
    return t.Build();
}

TEST(PictureFacts, HeifTransformsTurnTheSizeAndItsExifOrientationIsNotAppliedAgain) {
    for (int irot : {0, 1, 3}) {
        SCOPED_TRACE(irot);
        const Bytes heif = MakeHeif(irot, ExifTiff(6));
        TBytesStream s(heif.data(), heif.size());
        TPictureFacts f;
        ASSERT_TRUE(ReadPictureFacts(s, f));
        EXPECT_EQ(f.Format, TPictureFormat::Heif);
        EXPECT_EQ(f.Width, irot & 1 ? 3000 : 4000);
        EXPECT_EQ(f.Height, irot & 1 ? 4000 : 3000);
        EXPECT_EQ(f.Orientation, 1);
        EXPECT_TRUE(f.IsExif);
        EXPECT_EQ(f.ShootingDate, EncodeDateTime(2019, 7, 14, 10, 20, 30));
        ASSERT_GE(f.ExifOffset, 0);
        EXPECT_EQ(heif[static_cast<size_t>(f.ExifOffset)], 'I');
    }
    // every cut of the file reads without a crash and never claims more than it has
    const Bytes heif = MakeHeif(1, ExifTiff(6));
    for (size_t cut = 0; cut < heif.size(); ++cut) {
        TBytesStream s(heif.data(), cut);
        TPictureFacts f;
        ReadPictureFacts(s, f);
        EXPECT_LE(f.ExifOffset + f.ExifLength, static_cast<int64_t>(cut));
    }
}

class PictureFactsFiles : public test::TTempDirTest {
protected:
    const char* DirPrefix() const override { return "fv-facts-"; }
    void Run(const std::string& cmd) {
        const std::string full = "cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    }
};

TEST_F(PictureFactsFiles, CameraDataSurvivesEveryConversionAndEveryCut) {
    // ImageMagick puts a PNG's eXIf chunk after the picture data; cwebp and heif-enc copy the block
    Run("convert '" + kCamera + "' c.png && cwebp -quiet -metadata exif '" + kCamera + "' -o c.webp && heif-enc -q 40 '" +
        kCamera + "' -o c.heic && convert '" + kCamera + "' c.gif");
    const TDateTime shot = EncodeDateTime(2008, 5, 30, 15, 56, 1);
    for (const char* name : {"c.png", "c.webp", "c.heic"}) {
        SCOPED_TRACE(name);
        TPictureFacts f;
        ASSERT_TRUE(ReadPictureFactsFromFile((dir / name).string(), f));
        EXPECT_EQ(f.Width, 100);
        EXPECT_EQ(f.Height, 68);
        EXPECT_TRUE(f.IsExif);
        EXPECT_EQ(f.ShootingDate, shot);
        // the information panel and fvb exif read the same block as a camera JPEG's
        TExifItem item;
        ASSERT_TRUE(item.LoadFromFile((dir / name).string(), false, false));
        EXPECT_EQ(item.Model, "Canon EOS 40D");
        const Bytes whole = ReadBytes(dir / name);
        for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 16) {
            TBytesStream s(whole.data(), cut);
            TPictureFacts g;
            ReadPictureFacts(s, g);
            EXPECT_LE(g.ExifOffset + g.ExifLength, static_cast<int64_t>(cut));
        }
    }
    TPictureFacts gif;
    ASSERT_TRUE(ReadPictureFactsFromFile((dir / "c.gif").string(), gif));
    EXPECT_EQ(gif.Format, TPictureFormat::Gif);
    EXPECT_EQ(gif.Width, 100);
    EXPECT_FALSE(gif.IsExif);
}

TEST_F(PictureFactsFiles, TiffFactsComeThroughTheOneIfdWalker) {
    fvtest::TTiffBuilder t(true);
    const int ifd0 = t.AddIfd(), exif = t.AddIfd();
    t.Long(ifd0, 0x0100, {640});
    t.Long(ifd0, 0x0101, {480});
    t.Short(ifd0, 0x0112, {8});
    t.Pointer(ifd0, 0x8769, exif);
    t.Ascii(exif, 0x9003, "2020:02:29 23:59:58");
    const Bytes tiff = t.Build();
    TBytesStream s(tiff.data(), tiff.size());
    TPictureFacts f;
    ASSERT_TRUE(ReadPictureFacts(s, f));
    EXPECT_EQ(f.Format, TPictureFormat::Tiff);
    EXPECT_EQ(f.Width, 640);
    EXPECT_EQ(f.Height, 480);
    EXPECT_EQ(f.Orientation, 8);  // unlike HEIF, the decoded rows still need it
    EXPECT_EQ(f.ShootingDate, EncodeDateTime(2020, 2, 29, 23, 59, 58));
}

}  // namespace
}  // namespace fv
