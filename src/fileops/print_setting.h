#pragma once
// The print layout record: how photos are laid out on the printed pages, which captions they
// carry and which pages and copies are printed. It is copied by value between the print frame,
// the preview, the job and the print thread, and kept as its 524-byte little-endian record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EPrintSettingError, Exception);

// Colours as the record stores them: 0x00BBGGRR, or a system colour (0x80000000 | index).
constexpr uint32_t kClWindowText = 0x80000008u;
constexpr uint32_t kClWindow = 0x80000005u;
// the colour as 0xRRGGBB, system colours as this program paints them (window white, text black)
uint32_t PrintColourRgb(uint32_t stored);

// text-drawing flags of a font block: horizontal alignment in the low two bits
constexpr uint16_t kDtLeft = 0, kDtCenter = 1, kDtRight = 2;
// font styles
constexpr uint8_t kFsBold = 1, kFsItalic = 2, kFsUnderline = 4, kFsStrikeOut = 8;

struct TPrintFontSpec {
    std::string Name = "ＭＳ Ｐゴシック";  // UTF-8 here, CP932 in the record (at most 100 bytes there)
    uint8_t Charset = 128;
    uint8_t Style = 0;
    int32_t Size = 9;  // points
    uint32_t Colour = kClWindowText;
    uint16_t Flags = kDtCenter;

    bool operator==(const TPrintFontSpec&) const = default;
};

enum TCaptionPosition : uint8_t { cpBelow = 0, cpLeft = 1, cpRight = 2, cpOverTop = 3, cpOverBottom = 4 };

// caption items (bitmask at offset 47), one line each
enum : uint16_t {
    pcFileName = 1 << 0, pcExtension = 1 << 1, pcFileSize = 1 << 2, pcPixelSize = 1 << 3, pcFileDate = 1 << 4,
    pcShootingDate = 1 << 5, pcComment = 1 << 6, pcResolution = 1 << 7, pcCamera = 1 << 8, pcFocalLength = 1 << 9,
    pcExposureTime = 1 << 10, pcFNumber = 1 << 11, pcExposureBias = 1 << 12, pcTextItem = 1 << 13
};

struct TImagePrintSetting {
    bool PrintableArea = true;                    // 0: the page area below
    std::array<int32_t, 4> CustomArea{0, 0, 100, 100};  // left, top, width, height, percent of the paper
    int32_t CellMarginX = 10, CellMarginY = 10;   // 0.1 mm
    int32_t PageMarginX = 0, PageMarginY = 0;     // 0.1 mm
    uint8_t CaptionPosition = cpBelow;
    bool CaptionAutoHeight = true;
    uint8_t CaptionSize = 20;                     // percent of the cell
    bool Fill = false;
    bool SquareAreas = true;
    bool Captions = true;
    bool Header = false;
    bool Footer = false;
    bool PageNumbers = false;
    bool Grey = false, Negative = false, Sepia = false;
    bool ApplyCorrections = true;
    bool ApplyOrientation = true;
    uint16_t CaptionItems = 0;
    bool CaptionLabels = true;
    TPrintFontSpec CaptionFont;
    bool CustomDateFormat = false;
    std::string DateFormat = "yyyy/mm/dd hh:nn:ss";  // at most 100 bytes
    TPrintFontSpec PageNumberFont;
    TPrintFontSpec HeaderFont;
    bool GridPages = true;                        // false: one document per photo
    int32_t Columns = 1, Rows = 1;                // 1..16
    int32_t FirstPage = 1, LastPage = 1;
    bool ByReservation = false;
    bool DecreaseReservation = true;
    bool WaitForQueue = true;
    uint32_t Background = kClWindow;
    int32_t PreviewPage = 1;
    int32_t Copies = 1;
    bool Collate = true;

    bool operator==(const TImagePrintSetting&) const = default;
};

constexpr size_t kPrintSettingSize = 524;
constexpr int kMaxPrintGrid = 16;
constexpr int kMaxPrintCopies = 999;
constexpr int32_t kMaxPrintMargin = 10000;  // 1 m in 0.1 mm: beyond any paper
constexpr int32_t kMaxPrintFontPoints = 500;
constexpr int32_t kMaxPrintPage = 1000000;

// The process-wide default record: the print frame starts from it and writes its settings back
// when it closes (for the rest of the run). Guarded by its own lock.
TImagePrintSetting DefaultPrintSetting();
void SetDefaultPrintSetting(const TImagePrintSetting& setting);

// Field by field, little-endian, strings as CP932 with their length byte.
std::array<uint8_t, kPrintSettingSize> WritePrintSetting(const TImagePrintSetting& setting);
// Raises EPrintSettingError naming the field for a record of the wrong size, a string longer
// than its room, or a value outside what the layout can draw (grid 1..16, percentages 0..100,
// margins 0..1 m, font sizes 1..500 pt, copies 1..999, pages 1 <= first <= last).
TImagePrintSetting ReadPrintSetting(const uint8_t* data, size_t size);
// The same checks on a record built in memory (the print frame's, the command line's).
void CheckPrintSetting(const TImagePrintSetting& setting);

// the layout rule of the print frame: 1 x 1 takes the whole cell, bigger grids margins and squares
void ApplyGridDefaults(TImagePrintSetting& setting);
// pages the photos fill in the record's grid (at least 1 when there are photos)
int PrintPageCount(int photos, const TImagePrintSetting& setting);

}  // namespace fv
