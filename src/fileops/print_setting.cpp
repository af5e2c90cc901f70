/*
 * Turns the print layout record into a fixed block of kPrintSettingSize bytes and back, each field
 * at a fixed offset; a string is a length byte followed by room for 100 CP932 bytes, and a font is
 * a 113-byte group. Reading rejects a block of the wrong size or a string length over 100, then
 * checks every range with CheckPrintSetting, throwing EPrintSettingError. A process-wide default
 * record is kept behind a mutex, and helpers turn a stored colour into RGB, set grid defaults and
 * count pages.
 */
#include "fileops/print_setting.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/codepage.h"

namespace fv {

namespace {

// Each string field takes one length byte plus this room, so a field at offset a ends at a + 100
// and the next field starts at a + 101.
constexpr size_t kStringRoom = 100;

// Both the default's getter and setter copy the record under this lock, so no caller ever holds a
// reference into it.
std::mutex gDefaultLock;
TImagePrintSetting gDefault;

class TWriter {
public:
    explicit TWriter(std::array<uint8_t, kPrintSettingSize>& out) : FOut(out) {}
    void Byte(size_t at, uint8_t v) { FOut[at] = v; }
    void Bool(size_t at, bool v) { FOut[at] = v ? 1 : 0; }
    void U16(size_t at, uint16_t v) { PutU16(&FOut[at], v); }
    void I32(size_t at, int32_t v) { PutU32(&FOut[at], static_cast<uint32_t>(v)); }
    void U32(size_t at, uint32_t v) { PutU32(&FOut[at], v); }
    // The length byte and the text go in; the rest of the room keeps the zeros the block was
    // created with.
    void Str(size_t at, const std::string& utf8) {
        std::string s = Utf8ToCp932(utf8);
        // a name too long for its room is cut at a whole character
        if (s.size() > kStringRoom) s = CutCp932(s, kStringRoom);
        FOut[at] = static_cast<uint8_t>(s.size());
        std::memcpy(&FOut[at + 1], s.data(), s.size());
    }
    // Name at at..at+100, charset, style, a 4-byte size, a 4-byte colour and a 2-byte flags field:
    // 113 bytes, so the caption font at 50 ends at 162 and CustomDateFormat sits at 163.
    void Font(size_t at, const TPrintFontSpec& f) {
        Str(at, f.Name);
        Byte(at + 101, f.Charset);
        Byte(at + 102, f.Style);
        I32(at + 103, f.Size);
        U32(at + 107, f.Colour);
        U16(at + 111, f.Flags);
    }

private:
    // A byte in 0x81..0x9F or 0xE0..0xFC starts a two-byte character; the cut stops before any
    // character that would cross room, e.g. a two-byte character starting at 99 with room 100
    // leaves 99 bytes.
    static std::string CutCp932(const std::string& s, size_t room) {
        size_t i = 0;
        while (i < s.size()) {
            const uint8_t c = static_cast<uint8_t>(s[i]);
            const size_t len = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
            if (i + len > room) break;
            i += len;
        }
        return s.substr(0, i);
    }
    std::array<uint8_t, kPrintSettingSize>& FOut;
};

class TReader {
public:
    explicit TReader(const uint8_t* data) : FData(data) {}
    uint8_t Byte(size_t at) const { return FData[at]; }
    bool Bool(size_t at) const { return FData[at] != 0; }
    uint16_t U16(size_t at) const { return GetU16(FData + at); }
    int32_t I32(size_t at) const { return static_cast<int32_t>(GetU32(FData + at)); }
    uint32_t U32(size_t at) const { return GetU32(FData + at); }
    std::string Str(size_t at, const char* field) const {
        const size_t len = FData[at];
        // The length is checked before conversion so that no bytes beyond the field's room are
        // read.
        if (len > kStringRoom) throw EPrintSettingError(std::string("印刷設定の文字列が長すぎます: ") + field);
        return Cp932ToUtf8(std::string_view(reinterpret_cast<const char*>(FData + at + 1), len));
    }
    TPrintFontSpec Font(size_t at, const char* field) const {
        TPrintFontSpec f;
        f.Name = Str(at, field);
        f.Charset = Byte(at + 101);
        f.Style = Byte(at + 102);
        f.Size = I32(at + 103);
        f.Colour = U32(at + 107);
        f.Flags = U16(at + 111);
        return f;
    }

private:
    const uint8_t* FData;
};

[[noreturn]] void Bad(const char* field) {
    throw EPrintSettingError(std::string("印刷設定の値が範囲外です: ") + field);
}
// The bounds are 64-bit so that int32 and byte values compare without overflow.
void Within(int64_t v, int64_t lo, int64_t hi, const char* field) {
    if (v < lo || v > hi) Bad(field);
}

void CheckFont(const TPrintFontSpec& f, const char* field) {
    Within(f.Size, 1, kMaxPrintFontPoints, field);
    // A style is accepted only within four bits, 0..15.
    if (f.Style > 15) Bad(field);
}

}  // namespace

uint32_t PrintColourRgb(uint32_t stored) {
    // With the top bit set only the low byte counts: 5 gives white, anything else black.
    if (stored & 0x80000000u) return (stored & 0xFF) == 5 ? 0xFFFFFF : 0x000000;
    // Otherwise the low byte is red and the third byte blue, swapped into 0xRRGGBB: 0x00FF8040
    // becomes 0x4080FF.
    return ((stored & 0xFF) << 16) | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
}

TImagePrintSetting DefaultPrintSetting() {
    std::lock_guard<std::mutex> lock(gDefaultLock);
    return gDefault;
}

void SetDefaultPrintSetting(const TImagePrintSetting& setting) {
    std::lock_guard<std::mutex> lock(gDefaultLock);
    gDefault = setting;
}

std::array<uint8_t, kPrintSettingSize> WritePrintSetting(const TImagePrintSetting& s) {
    // The block starts all zero, so gaps and unused string room are zero; the offsets here must
    // match ReadPrintSetting exactly.
    std::array<uint8_t, kPrintSettingSize> out{};
    TWriter w(out);
    w.Bool(0, s.PrintableArea);
    // The four custom-area percentages are int32 values at 1, 5, 9 and 13.
    for (int i = 0; i < 4; ++i) w.I32(1 + 4 * static_cast<size_t>(i), s.CustomArea[static_cast<size_t>(i)]);
    w.I32(17, s.CellMarginX);
    w.I32(21, s.CellMarginY);
    w.I32(25, s.PageMarginX);
    w.I32(29, s.PageMarginY);
    w.Byte(33, s.CaptionPosition);
    w.Bool(34, s.CaptionAutoHeight);
    w.Byte(35, s.CaptionSize);
    w.Bool(36, s.Fill);
    w.Bool(37, s.SquareAreas);
    w.Bool(38, s.Captions);
    w.Bool(39, s.Header);
    w.Bool(40, s.Footer);
    w.Bool(41, s.PageNumbers);
    w.Bool(42, s.Grey);
    w.Bool(43, s.Negative);
    w.Bool(44, s.Sepia);
    w.Bool(45, s.ApplyCorrections);
    w.Bool(46, s.ApplyOrientation);
    w.U16(47, s.CaptionItems);
    w.Bool(49, s.CaptionLabels);
    w.Font(50, s.CaptionFont);
    w.Bool(163, s.CustomDateFormat);
    w.Str(164, s.DateFormat);
    w.Font(265, s.PageNumberFont);
    w.Font(378, s.HeaderFont);
    w.Bool(491, s.GridPages);
    w.I32(492, s.Columns);
    w.I32(496, s.Rows);
    w.I32(500, s.FirstPage);
    w.I32(504, s.LastPage);
    w.Bool(508, s.ByReservation);
    w.Bool(509, s.DecreaseReservation);
    w.Bool(510, s.WaitForQueue);
    w.U32(511, s.Background);
    w.I32(515, s.PreviewPage);
    w.I32(519, s.Copies);
    w.Bool(523, s.Collate);
    return out;
}

TImagePrintSetting ReadPrintSetting(const uint8_t* data, size_t size) {
    // A block of any other size, or none, is refused before a single field is read.
    if (!data || size != kPrintSettingSize) throw EPrintSettingError("印刷設定の大きさが正しくありません。");
    TReader r(data);
    TImagePrintSetting s;
    s.PrintableArea = r.Bool(0);
    for (int i = 0; i < 4; ++i) s.CustomArea[static_cast<size_t>(i)] = r.I32(1 + 4 * static_cast<size_t>(i));
    s.CellMarginX = r.I32(17);
    s.CellMarginY = r.I32(21);
    s.PageMarginX = r.I32(25);
    s.PageMarginY = r.I32(29);
    s.CaptionPosition = r.Byte(33);
    s.CaptionAutoHeight = r.Bool(34);
    s.CaptionSize = r.Byte(35);
    s.Fill = r.Bool(36);
    s.SquareAreas = r.Bool(37);
    s.Captions = r.Bool(38);
    s.Header = r.Bool(39);
    s.Footer = r.Bool(40);
    s.PageNumbers = r.Bool(41);
    s.Grey = r.Bool(42);
    s.Negative = r.Bool(43);
    s.Sepia = r.Bool(44);
    s.ApplyCorrections = r.Bool(45);
    s.ApplyOrientation = r.Bool(46);
    s.CaptionItems = r.U16(47);
    s.CaptionLabels = r.Bool(49);
    s.CaptionFont = r.Font(50, "caption font");
    s.CustomDateFormat = r.Bool(163);
    s.DateFormat = r.Str(164, "date format");
    s.PageNumberFont = r.Font(265, "page-number font");
    s.HeaderFont = r.Font(378, "header font");
    s.GridPages = r.Bool(491);
    s.Columns = r.I32(492);
    s.Rows = r.I32(496);
    s.FirstPage = r.I32(500);
    s.LastPage = r.I32(504);
    s.ByReservation = r.Bool(508);
    s.DecreaseReservation = r.Bool(509);
    s.WaitForQueue = r.Bool(510);
    s.Background = r.U32(511);
    s.PreviewPage = r.I32(515);
    s.Copies = r.I32(519);
    s.Collate = r.Bool(523);
    // Ranges are checked only after every field is read, so the caller never receives a record
    // with an out-of-range value.
    CheckPrintSetting(s);
    return s;
}

// Font names are not measured here, since writing cuts them to fit; a date format longer than its
// room is refused instead.
void CheckPrintSetting(const TImagePrintSetting& s) {
    for (int32_t v : s.CustomArea) Within(v, 0, 100, "custom area");
    Within(s.CellMarginX, 0, kMaxPrintMargin, "cell margin");
    Within(s.CellMarginY, 0, kMaxPrintMargin, "cell margin");
    Within(s.PageMarginX, 0, kMaxPrintMargin, "page margin");
    Within(s.PageMarginY, 0, kMaxPrintMargin, "page margin");
    Within(s.CaptionPosition, 0, 4, "caption position");
    Within(s.CaptionSize, 0, 100, "caption size");
    CheckFont(s.CaptionFont, "caption font");
    CheckFont(s.PageNumberFont, "page-number font");
    CheckFont(s.HeaderFont, "header font");
    if (Utf8ToCp932(s.DateFormat).size() > kStringRoom) Bad("date format");
    Within(s.Columns, 1, kMaxPrintGrid, "columns");
    Within(s.Rows, 1, kMaxPrintGrid, "rows");
    Within(s.FirstPage, 1, kMaxPrintPage, "first page");
    // The last page may not come before the first page, so FirstPage must be valid before this
    // check means anything.
    Within(s.LastPage, s.FirstPage, kMaxPrintPage, "last page");
    Within(s.PreviewPage, 1, kMaxPrintPage, "preview page");
    Within(s.Copies, 1, kMaxPrintCopies, "copies");
}

// A 1 x 1 grid gets no cell margins and no square areas; any other grid gets margins of 10 and
// square areas.
void ApplyGridDefaults(TImagePrintSetting& s) {
    const bool single = s.Columns == 1 && s.Rows == 1;
    s.CellMarginX = s.CellMarginY = single ? 0 : 10;
    s.SquareAreas = !single;
}

// Rounds up: 10 photos on a 3 x 2 grid give (10 + 5) / 6 = 2 pages; columns or rows below 1 count
// as 1, so the division never sees zero.
int PrintPageCount(int photos, const TImagePrintSetting& s) {
    if (photos <= 0) return 0;
    const int perPage = std::max(1, s.Columns) * std::max(1, s.Rows);
    return (photos + perPage - 1) / perPage;
}

}  // namespace fv
