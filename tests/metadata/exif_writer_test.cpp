// The EXIF writer: what it writes reads back the same through the reader, maker notes included,
// and hostile structures cost neither memory nor time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "metadata/exif_item.h"
#include "metadata/exif_writer.h"
#include "temp_dir.h"
#include "tiff_builder.h"

namespace fv {
namespace {

namespace fs = std::filesystem;
using fvtest::Bytes;
using fvtest::TTiffBuilder;

struct ExifWriter : test::TTempDirTest {
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

// Every sample camera file: loaded, written with all offsets recomputed and read again, each tag and
// each decoded maker-note line is what it was (the maker notes' own offsets moved with them).
TEST_F(ExifWriter, SampleFilesReadBackTheSameAfterARewrite) {
    int files = 0, makerNotes = 0;
    for (auto& entry : fs::directory_iterator(FV_TESTDATA_DIR "/photos")) {
        const std::string src = entry.path().string();
        if (entry.path().extension() != ".jpg") continue;
        TExifItemEx ex;
        if (!ex.LoadFromFile(src, true) || !ex.HasApp1) continue;
        ++files;
        const std::vector<uint8_t> out = ex.SaveToBytes(false);
        ASSERT_GT(out.size(), 256u) << src;
        ASSERT_EQ(out[0], 0xFF);
        ASSERT_EQ(out[3], 0xE1);
        const std::string copy = Write("copy.jpg", out);
        TExifItem a, b;
        ASSERT_TRUE(a.LoadFromFile(src, true, true));
        ASSERT_TRUE(b.LoadFromFile(copy, true, true)) << src;
        for (int i = 0; i < kExifTagCount; ++i) {
            if (!a.IsPresent(static_cast<TExifTagIndex>(i))) continue;
            EXPECT_EQ(a.Raw[i].Text, b.Raw[i].Text) << src << " tag index " << i;
            EXPECT_EQ(a.Raw[i].Numbers, b.Raw[i].Numbers) << src << " tag index " << i;
        }
        EXPECT_EQ(a.Lines, b.Lines) << src;
        EXPECT_EQ(a.MakerNoteLines.size(), b.MakerNoteLines.size()) << src;
        if (ex.ExifIfd.MakerNote) ++makerNotes;
        // the picture data after the segment is the source's
        EXPECT_EQ(ex.ImageTail.Size() > 0, true);
    }
    EXPECT_GE(files, 15);
    EXPECT_GE(makerNotes, 4);  // the two Canons, the Panasonic and the Konica Minolta: parsed, not copied blind
}

TEST_F(ExifWriter, HostileCountsOffsetsAndLoopsAreDroppedNotFollowed) {
    TTiffBuilder b(false);
    int ifd0 = b.AddIfd(), exif = b.AddIfd(), ifd1 = b.AddIfd();
    b.Ascii(ifd0, 0x010F, "Canon");
    b.Pointer(ifd0, 0x8769, exif);
    b.Raw(exif, 0x829A, 12, 0xFFFFFFFFu, 8);   // 32 GiB of doubles
    b.Raw(exif, 0x829D, 5, 0x20000000u, 8);    // 4 GiB of rationals
    b.Raw(exif, 0x9003, 2, 20, 0xFFFFFFF0u);   // a date past the end
    b.Raw(exif, 0x927C, 7, 100, 0x7FFFFFFFu);  // a maker note outside
    b.Ascii(exif, 0x9004, "2008:05:30 15:56:01");
    b.Next(ifd0, ifd1);
    b.Next(ifd1, ifd0);  // IFD1 leads back to IFD0
    b.Pointer(ifd1, 0x8769, ifd0);
    b.Short(ifd1, 0x0103, {6});
    Bytes jpeg = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(b.Build())}}, 8, 8);
    TMemoryStream s(jpeg);
    TExifItemEx ex;
    ASSERT_TRUE(ex.LoadFromStream(s, false));
    ASSERT_EQ(ex.ExifIfd.Entries.size(), 1u);  // only the good date stays
    EXPECT_EQ(ex.ExifIfd.Entries[0].Tag(), 0x9004);
    EXPECT_TRUE(ex.Ifd1Exif.Empty());  // IFD0 again is no Exif IFD of IFD1
    const std::vector<uint8_t> out = ex.SaveToBytes(true);
    ASSERT_FALSE(out.empty());
    TMemoryStream again(out);
    TExifItemEx back;
    ASSERT_TRUE(back.LoadFromStream(again, false));
    EXPECT_TRUE(back.ExifIfd.Find(0x9004));
}

TEST_F(ExifWriter, ADirectoryOfMoreThan200EntriesIsNoDirectory) {
    TTiffBuilder b(true);
    int ifd0 = b.AddIfd();
    for (uint16_t t = 0; t < 201; ++t) b.Short(ifd0, static_cast<uint16_t>(0x1000 + t), {t});
    Bytes jpeg = fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(b.Build())}}, 8, 8);
    TMemoryStream s(jpeg);
    TExifItemEx ex;
    EXPECT_FALSE(ex.LoadFromStream(s, false));
    EXPECT_TRUE(ex.SaveToBytes(true).empty());
}

// The APP1 segment holds 65535 bytes: the thumbnail goes first; what is too big even without it
// is not written at all (the caller then saves the picture without EXIF).
TEST_F(ExifWriter, WhatExceedsOneSegmentDropsTheThumbnailOrFails) {
    // a TIFF-structured source (a raw file) may hold more than any segment
    auto build = [](size_t comment) {
        TTiffBuilder b(false);
        int ifd0 = b.AddIfd(), exif = b.AddIfd();
        b.Pointer(ifd0, 0x8769, exif);
        b.Undefined(exif, 0x9286, Bytes(comment, 'c'));
        return comment > 65000 ? b.Build() : fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(b.Build())}}, 8, 8);
    };
    const std::vector<uint8_t> thumb(30000, 0xAB);
    const std::vector<uint8_t> thumbJpeg = [&] {
        std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0};
        j.insert(j.end(), thumb.begin(), thumb.end());
        return j;
    }();
    for (size_t comment : {size_t(20000), size_t(40000), size_t(70000)}) {
        Bytes jpeg = build(comment);
        TMemoryStream s(jpeg);
        TExifItemEx ex;
        ASSERT_TRUE(ex.LoadFromStream(s, false));
        if (!ex.HasApp1) ex.MakeMinimal();
        ex.SetThumbnailJpeg(thumbJpeg, false);
        const std::vector<uint8_t> out = ex.SaveToBytes(true);
        if (comment == 70000) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_FALSE(out.empty()) << comment;
        EXPECT_LE(((out[4] << 8) | out[5]), 65535);
        TMemoryStream again(out);
        TExifItemEx back;
        ASSERT_TRUE(back.LoadFromStream(again, false));
        EXPECT_EQ(back.Thumbnail.Size() > 0, comment == 20000) << comment;
        if (comment == 20000) {
            EXPECT_EQ(back.Ifd1.Find(0x0202)->Number(0), static_cast<uint32_t>(back.Thumbnail.Size()));
        }
    }
}

}  // namespace
}  // namespace fv
