// The print layout record: its 524 bytes field by field, and what a damaged record is refused for.
#include <gtest/gtest.h>

#include <cstring>

#include "fileops/print_setting.h"
#include "platform/byte_order.h"

using namespace fv;

namespace {

TImagePrintSetting Unusual() {
    TImagePrintSetting s;
    s.PrintableArea = false;
    s.CustomArea = {5, 6, 70, 80};
    s.CellMarginX = 11;
    s.CellMarginY = 12;
    s.PageMarginX = 13;
    s.PageMarginY = 14;
    s.CaptionPosition = cpOverBottom;
    s.CaptionAutoHeight = false;
    s.CaptionSize = 33;
    s.Fill = true;
    s.SquareAreas = false;
    s.Captions = false;
    s.Header = s.Footer = s.PageNumbers = true;
    s.Grey = s.Negative = s.Sepia = true;
    s.ApplyCorrections = s.ApplyOrientation = false;
    s.CaptionItems = pcFileName | pcShootingDate | pcTextItem;
    s.CaptionLabels = false;
    s.CaptionFont = {"Noto Sans", 1, kFsBold | kFsItalic, 14, 0x00112233, kDtRight};
    s.CustomDateFormat = true;
    s.DateFormat = "yyyy年m月d日";
    s.PageNumberFont.Size = 7;
    s.HeaderFont.Name = "見出し";
    s.GridPages = false;
    s.Columns = 16;
    s.Rows = 3;
    s.FirstPage = 2;
    s.LastPage = 9;
    s.ByReservation = true;
    s.DecreaseReservation = false;
    s.WaitForQueue = false;
    s.Background = 0x00FFEEDD;
    s.PreviewPage = 4;
    s.Copies = 3;
    s.Collate = false;
    return s;
}

}  // namespace

TEST(PrintSetting, EveryFieldSitsAtItsOffsetAndComesBack) {
    const TImagePrintSetting def;
    auto d = WritePrintSetting(def);
    // the defaults where a reader of the record finds them
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(GetU32(&d[9]), 100u);
    EXPECT_EQ(GetU32(&d[17]), 10u);
    EXPECT_EQ(d[35], 20);
    // "ＭＳ Ｐゴシック" in CP932: seven wide characters and a space, fifteen bytes, in each font block
    for (size_t at : {50u, 265u, 378u}) {
        EXPECT_EQ(d[at], 15) << at;
        EXPECT_EQ(d[at + 1], 0x82) << at;  // the first byte of "Ｍ"
        EXPECT_EQ(d[at + 101], 128);
        EXPECT_EQ(GetU32(&d[at + 103]), 9u);
        EXPECT_EQ(GetU32(&d[at + 107]), kClWindowText);
        EXPECT_EQ(GetU16(&d[at + 111]), 1u);
    }
    EXPECT_EQ(d[164], 19);
    EXPECT_EQ(std::memcmp(&d[165], "yyyy/mm/dd hh:nn:ss", 19), 0);
    EXPECT_EQ(d[491], 1);
    EXPECT_EQ(GetU32(&d[511]), kClWindow);
    EXPECT_EQ(d[523], 1);
    EXPECT_EQ(ReadPrintSetting(d.data(), d.size()), def);

    const TImagePrintSetting u = Unusual();
    auto b = WritePrintSetting(u);
    EXPECT_EQ(GetU32(&b[492]), 16u);
    EXPECT_EQ(GetU32(&b[496]), 3u);
    EXPECT_EQ(GetU32(&b[500]), 2u);
    EXPECT_EQ(GetU32(&b[504]), 9u);
    EXPECT_EQ(GetU32(&b[519]), 3u);
    EXPECT_EQ(GetU16(&b[47]), pcFileName | pcShootingDate | pcTextItem);
    EXPECT_EQ(b[152], kFsBold | kFsItalic);
    EXPECT_EQ(GetU16(&b[161]), kDtRight);
    EXPECT_EQ(ReadPrintSetting(b.data(), b.size()), u);
}

TEST(PrintSetting, ADamagedRecordIsRefusedNamingWhatIsWrong) {
    auto good = WritePrintSetting(TImagePrintSetting{});
    EXPECT_THROW(ReadPrintSetting(good.data(), 523), EPrintSettingError);
    EXPECT_THROW(ReadPrintSetting(nullptr, 524), EPrintSettingError);
    struct Damage {
        size_t at;
        uint32_t value;
        bool word;
    };
    const Damage damages[] = {
        {50, 101, false},   // a font name longer than its room
        {164, 200, false},  // the date format too
        {492, 0, true},     // no columns
        {496, 17, true},    // more rows than a page takes
        {500, 3, true},     // first page after the last
        {519, 0, true},     // no copies
        {519, 100000, true},
        {1, 0xFFFFFFFF, true},  // a negative percentage
        {17, 0x7FFFFFFF, true}, // a margin beyond any paper
        {33, 5, false},     // no such caption position
        {153, 0, true},     // a font of no size
    };
    for (const Damage& dmg : damages) {
        auto bad = good;
        if (dmg.word) PutU32(&bad[dmg.at], dmg.value);
        else bad[dmg.at] = static_cast<uint8_t>(dmg.value);
        EXPECT_THROW(ReadPrintSetting(bad.data(), bad.size()), EPrintSettingError) << "offset " << dmg.at;
    }
}

TEST(PrintSetting, ANameTooLongForItsRoomIsCutAtAWholeCharacter) {
    TImagePrintSetting s;
    s.CaptionFont.Name = std::string(99, 'a') + "ゴ";  // 99 + 2 bytes in CP932
    auto b = WritePrintSetting(s);
    EXPECT_EQ(b[50], 99);
    EXPECT_EQ(ReadPrintSetting(b.data(), b.size()).CaptionFont.Name, std::string(99, 'a'));
}

TEST(PrintSetting, GridDefaultsAndPageCounts) {
    TImagePrintSetting s;
    ApplyGridDefaults(s);
    EXPECT_EQ(s.CellMarginX, 0);
    EXPECT_FALSE(s.SquareAreas);
    s.Columns = s.Rows = 2;
    ApplyGridDefaults(s);
    EXPECT_EQ(s.CellMarginY, 10);
    EXPECT_TRUE(s.SquareAreas);
    EXPECT_EQ(PrintPageCount(7, s), 2);
    EXPECT_EQ(PrintPageCount(8, s), 2);
    EXPECT_EQ(PrintPageCount(9, s), 3);
    EXPECT_EQ(PrintPageCount(0, s), 0);
    EXPECT_EQ(PrintColourRgb(0x00112233), 0x332211u);
    EXPECT_EQ(PrintColourRgb(kClWindow), 0xFFFFFFu);
}
