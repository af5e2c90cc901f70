/*
 * Lays out and draws printed pages of photos in a grid. RenderPrintPage draws the page frame
 * through DrawPrintPageFrame, picks the page's items, lets TPrefetchedPictures decode them ahead,
 * and for each cell calls RenderPrintCell, which builds caption lines, computes the layout with
 * LayoutPrintCell and draws the picture and caption. Printer geometry travels in a TPrinterInfoRec
 * completed by CompletePrinterInfo; setting sizes in tenths of a millimetre become device pixels
 * through its PxPerMm10 factors. The date and number text of captions is formatted here as well.
 */
#include "fileops/print_layout.h"
#include "fileops/print_prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fv {

// Drawn alone, one line high, when auto-height captions do not fit the cell.
const char* const kCaptionTooMuch = "印刷情報が多すぎます。";

namespace {

// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
int Round(double v) { return static_cast<int>(std::lround(v)); }

// Delphi's %.Nn: fixed decimals with thousands separators
std::string FormatN(double v, int decimals) {
    // The magnitude is formatted, then a comma goes before each group of three whole digits
    // counted from the right: 1234567.891 with 2 decimals gives "1,234,567.89".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
    std::string s(buf);
    const size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot);
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    // The minus is added only when the value does not round to zero: -0.004 with 2 decimals is
    // below 0.005 and prints "0.00", not "-0.00".
    return (v < 0 && std::fabs(v) >= 0.5 * std::pow(10.0, -decimals) ? "-" : "") + out + frac;
}

// "#,##0.##": up to two decimals, trailing zeros dropped
std::string FormatHash(double v) {
    // FormatN with 2 decimals always writes a '.', so the zero stripping stops there: "0.50" gives
    // "0.5", "1,200.00" gives "1,200".
    std::string s = FormatN(v, 2);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Continuation bytes (10xxxxxx) are skipped, so each ASCII or lead byte counts one character.
size_t Utf8Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// the text shortened at its end with "..." until it fits the width
std::string Ellipsis(TPrintCanvas& canvas, const std::string& text, int width) {
    if (canvas.TextWidth(text) <= width) return text;
    std::string s = text;
    // One character at a time is removed and the rest measured with "..." added; if even "..."
    // alone is too wide the result is empty.
    while (!s.empty()) {
        // drop one whole UTF-8 character
        size_t cut = s.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
        if (canvas.TextWidth(s + "...") <= width) return s + "...";
    }
    return std::string();
}

// If the inset would turn the rectangle inside out, that side collapses to its middle: {0,0,10,10}
// inset by 6 gives Left = Right = 5.
TPrintRect Inset(const TPrintRect& r, int dx, int dy) {
    TPrintRect o{r.Left + dx, r.Top + dy, r.Right - dx, r.Bottom - dy};
    if (o.Right < o.Left) o.Left = o.Right = (r.Left + r.Right) / 2;
    if (o.Bottom < o.Top) o.Top = o.Bottom = (r.Top + r.Bottom) / 2;
    return o;
}

}  // namespace

// One decimal each: 210 and 297 give "( 210.0mm x 297.0mm )".
std::string PaperSizeText(double widthMm, double heightMm) {
    return "( " + FormatN(widthMm, 1) + "mm x " + FormatN(heightMm, 1) + "mm )";
}

// Pixel sizes become tenths of a millimetre; a DPI of 0 or less counts as 1 so nothing divides by
// zero. At 300 DPI, 2480 px gives 2480 / 300 × 253.999 ≈ 2100, that is 210.0 mm.
void CompletePrinterInfo(TPrinterInfoRec& info, bool portrait) {
    const double dx = info.DpiX > 0 ? info.DpiX : 1, dy = info.DpiY > 0 ? info.DpiY : 1;
    auto mmx = [dx](int px) { return Round(px / dx * 253.999); };
    auto mmy = [dy](int px) { return Round(px / dy * 253.999); };
    info.PhysWidthMm10 = mmx(info.PhysWidth);
    info.PhysHeightMm10 = mmy(info.PhysHeight);
    info.PageWidthMm10 = mmx(info.PageWidth);
    info.PageHeightMm10 = mmy(info.PageHeight);
    info.OffsetXMm10 = mmx(info.OffsetX);
    info.OffsetYMm10 = mmy(info.OffsetY);
    info.PxPerMm10X = dx / 254.0;
    info.PxPerMm10Y = dy / 254.0;
    info.Orientation = portrait ? 1 : 2;
    info.OrientationText = portrait ? "ポートレイト（縦）" : "ランドスケープ （横）";
    // A name is made from the physical size only when none was given.
    if (info.PaperName.empty()) info.PaperName = PaperSizeText(info.PhysWidthMm10 / 10.0, info.PhysHeightMm10 / 10.0);
}

// Sizes arrive in hundredths of a millimetre and become pixels at dpi (300 when not positive),
// negatives counting as 0: 21000 at 300 DPI is 21000 / 2540 × 300 ≈ 2480 px.
TPrinterInfoRec PrinterInfoFromMedia(const std::string& printer, const std::string& paper, int widthMm100,
                                     int heightMm100, int leftMm100, int topMm100, int rightMm100, int bottomMm100,
                                     int dpi, bool landscape) {
    TPrinterInfoRec info;
    info.PrinterName = printer;
    info.PaperName = paper;
    info.PrinterIndex = 0;
    info.DpiX = info.DpiY = dpi > 0 ? dpi : 300;
    auto px = [&](int mm100) { return Round(std::max(0, mm100) / 2540.0 * info.DpiX); };
    int w = px(widthMm100), h = px(heightMm100);
    int l = px(leftMm100), t = px(topMm100), r = px(rightMm100), b = px(bottomMm100);
    if (landscape) {
        // the paper turned a quarter: its left margin is now at the top
        std::swap(w, h);
        const int ol = l, ot = t, orr = r, ob = b;
        l = ob; t = ol; r = ot; b = orr;
    }
    // margins that leave no paper between them are not believed: the paper is taken whole
    w = std::max(1, w);
    h = std::max(1, h);
    // Width 100 with margins 60 and 50 leaves nothing, so both become 0 and the page spans the
    // whole width.
    if (l + r >= w) l = r = 0;
    if (t + b >= h) t = b = 0;
    info.PhysWidth = w;
    info.PhysHeight = h;
    info.OffsetX = l;
    info.OffsetY = t;
    info.PageWidth = w - l - r;
    info.PageHeight = h - t - b;
    // The millimetre and orientation fields are derived from the pixel values just set.
    CompletePrinterInfo(info, !landscape);
    return info;
}

// Walks the format once: quoted text is copied without its quotes (an unclosed quote runs to the
// end), a run of y, m, d, h, n or s in either case becomes one date part, and any other character
// is copied. Three or more y give the full year, fewer the last two digits; for the others two or
// more letters pad to two digits, one letter does not. "d/m hh:nn" at 9:05 on day 7 of month 3
// gives "7/3 09:05".
std::string FormatPrintDate(const std::string& format, TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    auto two = [](int v) {
        char b[16];
        std::snprintf(b, sizeof b, "%02d", v);
        return std::string(b);
    };
    std::string out;
    size_t i = 0;
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < format.size()) {
        // Setting bit 0x20 folds capitals, so 'M' also means month; minutes are 'n', not 'm'.
        const char c = static_cast<char>(format[i] | 0x20);
        if (format[i] == '"' || format[i] == '\'') {
            const char q = format[i];
            const size_t end = format.find(q, i + 1);
            out += format.substr(i + 1, (end == std::string::npos ? format.size() : end) - i - 1);
            i = end == std::string::npos ? format.size() : end + 1;
            continue;
        }
        size_t n = 0;
        if (c == 'y' && (n = run('y'))) {
            out += n >= 3 ? std::to_string(p.Year) : two(p.Year % 100);
        } else if (c == 'm' && (n = run('m'))) {
            out += n >= 2 ? two(p.Month) : std::to_string(p.Month);
        } else if (c == 'd' && (n = run('d'))) {
            out += n >= 2 ? two(p.Day) : std::to_string(p.Day);
        } else if (c == 'h' && (n = run('h'))) {
            out += n >= 2 ? two(p.Hour) : std::to_string(p.Hour);
        } else if (c == 'n' && (n = run('n'))) {
            out += n >= 2 ? two(p.Minute) : std::to_string(p.Minute);
        } else if (c == 's' && (n = run('s'))) {
            out += n >= 2 ? two(p.Second) : std::to_string(p.Second);
        } else {
            out += format[i];
            n = 1;
        }
        i += n;
    }
    return out;
}

// Adds one line per set caption bit in a fixed order; a fact that is missing or out of range shows
// "Error". The file name shows its extension only when both bits are set, and the extension gets
// its own line only without the file name bit. Only the file name line is marked as a path, so
// only it is shortened with "..." when drawn.
std::vector<TPrintCaptionLine> BuildCaptionLines(const TImagePrintSetting& s, const TPrintCaptionFacts& f) {
    std::vector<TPrintCaptionLine> lines;
    const uint16_t bits = s.CaptionItems;
    auto date = [&](TDateTime d) -> std::string {
        // A date of zero or less is taken as missing.
        if (d <= 0) return "Error";
        return s.CustomDateFormat ? FormatPrintDate(s.DateFormat, d) : FormatDateTimeText(d);
    };
    // Split at the last dot: "a.b.jpg" gives stem "a.b" and ".jpg"; a name with no dot has no
    // extension.
    const size_t dot = f.FileName.rfind('.');
    const std::string stem = dot == std::string::npos ? f.FileName : f.FileName.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : f.FileName.substr(dot);
    if (bits & pcFileName) lines.push_back({"ファイル名", (bits & pcExtension) ? f.FileName : stem, true});
    else if (bits & pcExtension) lines.push_back({"拡張子", ext, false});
    if (bits & pcFileSize) lines.push_back({"ファイルサイズ", f.FileSize < 0 ? "Error" : FormatN(double(f.FileSize), 0) + " Byte", false});
    if (bits & pcPixelSize)
        lines.push_back({"画像サイズ", f.Width <= 0 || f.Height <= 0 ? "Error" : FormatN(f.Width, 0) + " x " + FormatN(f.Height, 0), false});
    if (bits & pcFileDate) lines.push_back({"ファイル日時", date(f.FileDate), false});
    if (bits & pcShootingDate) lines.push_back({"撮影日時", date(f.ShootingDate), false});
    if (bits & pcComment) lines.push_back({"コメント", f.Comment, false});
    if (bits & pcResolution)
        lines.push_back({"解像度", f.ResolutionX <= 0 ? "Error" : FormatN(f.ResolutionX, 0) + " x " + FormatN(f.ResolutionY, 0), false});
    if (bits & pcCamera) lines.push_back({"カメラ", f.Camera, false});
    if (bits & pcFocalLength) lines.push_back({"焦点距離", f.FocalLength < 0 ? "Error" : FormatN(f.FocalLength, 0) + " mm", false});
    if (bits & pcExposureTime) {
        std::string v = "Error";
        const double t = f.ExposureTime;
        // Times of a second or more, or exactly 0, print as a number; shorter ones as a fraction
        // with the exact value after it, and negatives stay "Error". 0.004 s gives "1/250" plus
        // unit padded to 10 characters, then "0.004" right-aligned in 7.
        if (t >= 1 || t == 0) {
            v = FormatHash(t) + " 秒";
        } else if (t > 0) {
            std::string fr = "1/" + FormatN(std::round(1.0 / t), 0) + " 秒";
            // Padding counts characters, not bytes, because the unit text is multibyte.
            const size_t chars = Utf8Chars(fr);
            if (chars < 10) fr += std::string(10 - chars, ' ');
            std::string exact = FormatN(t, 3);
            if (exact.size() < 7) exact = std::string(7 - exact.size(), ' ') + exact;
            v = fr + " ←" + exact + " 秒";
        }
        lines.push_back({"露出時間", v, false});
    }
    if (bits & pcFNumber) lines.push_back({"F値", f.FNumber < 0 ? "Error" : "F" + FormatHash(f.FNumber), false});
    if (bits & pcExposureBias) lines.push_back({"露出補正", f.HasExposureBias ? FormatHash(f.ExposureBias) + " (EV)" : "Error", false});
    if (bits & pcTextItem) lines.push_back({"テキスト", f.TextItem, false});
    return lines;
}

// Either the whole printable area, or a rectangle given as percentages of the physical paper
// (left, top, width, height, each clamped to 0..100) moved into device coordinates by subtracting
// the printable offset. At 2480 px wide, left 10 and width 50 give 248 to 1488, less OffsetX.
TPrintRect PrintPageArea(const TImagePrintSetting& s, const TPrinterInfoRec& info) {
    // device coordinates start at the printable area's corner, as a printer's do
    if (s.PrintableArea) return {0, 0, info.PageWidth, info.PageHeight};
    const auto& a = s.CustomArea;
    const int l = Round(info.PhysWidth * std::clamp(a[0], 0, 100) / 100.0);
    const int t = Round(info.PhysHeight * std::clamp(a[1], 0, 100) / 100.0);
    const int r = std::min(info.PhysWidth, l + Round(info.PhysWidth * std::clamp(a[2], 0, 100) / 100.0));
    const int b = std::min(info.PhysHeight, t + Round(info.PhysHeight * std::clamp(a[3], 0, 100) / 100.0));
    return {l - info.OffsetX, t - info.OffsetY, r - info.OffsetX, b - info.OffsetY};
}

// Fills the page area with the background, insets it by the page margins, then takes the header
// band off the top, the page number band off the bottom and the footer band just above it, and
// returns what is left for the cells. Each band is one text height of its font; header and footer
// also leave one page margin toward the cells. The footer uses the header's font, and the clamps
// keep Top from passing Bottom.
TPrintRect DrawPrintPageFrame(TPrintCanvas& canvas, const TImagePrintSetting& s, const TPrinterInfoRec& info, int page,
                              int pages, const std::string& header, const std::string& footer) {
    TPrintRect area = PrintPageArea(s, info);
    canvas.FillRect(area, PrintColourRgb(s.Background));
    const int pmx = Round(s.PageMarginX * info.PxPerMm10X), pmy = Round(s.PageMarginY * info.PxPerMm10Y);
    area = Inset(area, pmx, pmy);
    if (s.Header) {
        canvas.SetFont(s.HeaderFont);
        const int h = canvas.TextHeight();
        canvas.DrawText({area.Left, area.Top, area.Right, std::min(area.Bottom, area.Top + h)}, header, s.HeaderFont.Flags);
        area.Top = std::min(area.Bottom, area.Top + h + pmy);
    }
    if (s.PageNumbers && pages > 0) {
        canvas.SetFont(s.PageNumberFont);
        const int h = canvas.TextHeight();
        char text[64];
        std::snprintf(text, sizeof text, "( %d / %d )", page, pages);
        canvas.DrawText({area.Left, std::max(area.Top, area.Bottom - h), area.Right, area.Bottom}, text, s.PageNumberFont.Flags);
        area.Bottom = std::max(area.Top, area.Bottom - h);
    }
    if (s.Footer) {
        canvas.SetFont(s.HeaderFont);
        const int h = canvas.TextHeight();
        canvas.DrawText({area.Left, std::max(area.Top, area.Bottom - h), area.Right, area.Bottom}, footer, s.HeaderFont.Flags);
        area.Bottom = std::max(area.Top, area.Bottom - h - pmy);
    }
    return area;
}

// Cells run left to right, then top to bottom, wrapping after rows × columns: with 3 columns and 2
// rows, k = 4 is column 1, row 1, and k = 7 is column 1, row 0 again.
TPrintRect PrintCellRect(const TPrintRect& area, const TImagePrintSetting& s, int k) {
    const int cols = std::clamp(s.Columns, 1, kMaxPrintGrid), rows = std::clamp(s.Rows, 1, kMaxPrintGrid);
    const int cw = Round(area.Width() / double(cols)), ch = Round(area.Height() / double(rows));
    const int col = k % cols, row = (k / cols) % rows;
    // rounded cell sizes may add up to a few pixels more than the area: the last ones stop at its edge
    const int l = std::min(area.Right, area.Left + col * cw), t = std::min(area.Bottom, area.Top + row * ch);
    return {l, t, std::min(area.Right, l + cw), std::min(area.Bottom, t + ch)};
}

// Computes, without drawing, where caption and photo go. The cell is inset by the cell margins; a
// caption takes a band below or a column at the left or right, and the photo gets the rest less
// one margin, while captions over the photo are placed at the end inside it. Under auto height,
// text taller than the content sets TooMuch and keeps one line's height for the message. The photo
// is then fitted wholly, or with Fill made to cover the area, the Crop fields giving the shown
// part as fractions of the source.
TPrintCellLayout LayoutPrintCell(TPrintCanvas& canvas, const TPrintRect& cell, const TImagePrintSetting& s,
                                 const TPrinterInfoRec& info, const std::vector<TPrintCaptionLine>& lines,
                                 int photoWidth, int photoHeight) {
    TPrintCellLayout L;
    const int mx = Round(s.CellMarginX * info.PxPerMm10X), my = Round(s.CellMarginY * info.PxPerMm10Y);
    L.Content = Inset(cell, mx, my);
    L.Caption = L.Content;
    TPrintRect photo = L.Content;
    const int cw = L.Content.Width(), ch = L.Content.Height();
    const int pct = std::clamp<int>(s.CaptionSize, 0, 100);
    if (s.Captions && !lines.empty()) {
        canvas.SetFont(s.CaptionFont);
        L.LineHeight = std::max(1, canvas.TextHeight());
        L.Lines = lines;
        // The product is taken in 64 bits so many lines of a tall font cannot overflow.
        const int64_t textHeight = int64_t(L.LineHeight) * int64_t(lines.size());
        switch (s.CaptionPosition) {
        case cpBelow: {
            int h;
            if (s.CaptionAutoHeight) {
                if (textHeight > ch) {
                    L.TooMuch = true;
                    h = std::min(L.LineHeight, ch);
                } else {
                    h = static_cast<int>(textHeight);
                }
            } else {
                // CaptionSize clamped to 0..100 percent of the content height: 40 of 500 px gives
                // 200 px.
                h = ch * pct / 100;
            }
            L.Caption.Top = L.Content.Bottom - h;
            // The photo ends one margin above the caption but never above its own top.
            photo.Bottom = std::max(photo.Top, L.Caption.Top - my);
            break;
        }
        case cpLeft:
        case cpRight: {
            const int w = cw * pct / 100;
            if (s.CaptionPosition == cpLeft) {
                L.Caption.Right = L.Content.Left + w;
                photo.Left = std::min(photo.Right, L.Caption.Right + mx);
            } else {
                L.Caption.Left = L.Content.Right - w;
                photo.Right = std::max(photo.Left, L.Caption.Left - mx);
            }
            // A side column is centred vertically when its text is shorter than the content;
            // otherwise it keeps the full height and lines that do not fit are dropped when drawn.
            if (textHeight < ch) {
                const int top = L.Content.Top + static_cast<int>((ch - textHeight) / 2);
                L.Caption.Top = top;
                L.Caption.Bottom = top + static_cast<int>(textHeight);
            }
            break;
        }
        default:
            break;  // over the photo: placed once the photo rectangle is known
        }
    }
    L.PhotoArea = photo;
    // A photo area of 1 px or less either way counts as no photo.
    L.HasPhoto = photo.Width() > 1 && photo.Height() > 1;
    // Square areas apply only without Fill: a 400×300 area becomes a 300×300 square 50 px in from
    // the left.
    if (L.HasPhoto && !s.Fill && s.SquareAreas) {
        const int side = std::min(photo.Width(), photo.Height());
        const int l = photo.Left + (photo.Width() - side) / 2, t = photo.Top + (photo.Height() - side) / 2;
        L.PhotoArea = {l, t, l + side, t + side};
    }
    if (L.HasPhoto && photoWidth > 0 && photoHeight > 0) {
        const TPrintRect& a = L.PhotoArea;
        // Fill takes the larger scale so the photo covers the area, and the crop keeps the middle
        // part that fits. A 4000×3000 photo in 300×300: sx = 0.075, sy = 0.1, scale 0.1, vw = 300
        // / 400 = 0.75, so the crop runs 0.125 to 0.875 across and the full height.
        const double sx = a.Width() / double(photoWidth), sy = a.Height() / double(photoHeight);
        if (s.Fill) {
            const double sc = std::max(sx, sy);
            L.PhotoRect = a;
            // the middle of the source, cut to the area's shape
            const double vw = a.Width() / (photoWidth * sc), vh = a.Height() / (photoHeight * sc);
            L.CropLeft = (1 - vw) / 2;
            L.CropRight = L.CropLeft + vw;
            L.CropTop = (1 - vh) / 2;
            L.CropBottom = L.CropTop + vh;
        } else {
            // Fit takes the smaller scale: the same photo in 300×300 becomes 300×225 with a 37 px
            // band above it.
            const double sc = std::min(sx, sy);
            const int w = std::max(1, Round(photoWidth * sc)), h = std::max(1, Round(photoHeight * sc));
            const int l = a.Left + (a.Width() - w) / 2, t = a.Top + (a.Height() - h) / 2;
            L.PhotoRect = {l, t, l + w, t + h};
        }
    } else {
        // With no known size the rectangle is empty, which RenderPrintCell takes as nothing to
        // draw.
        L.PhotoRect = {L.PhotoArea.Left, L.PhotoArea.Top, L.PhotoArea.Left, L.PhotoArea.Top};
    }
    if (!L.Lines.empty()) {
        // With TooMuch only one line is reserved, for the message.
        const int textHeight = L.TooMuch ? L.LineHeight : L.LineHeight * static_cast<int>(L.Lines.size());
        if (s.CaptionPosition == cpOverTop || s.CaptionPosition == cpOverBottom) {
            // Over-photo captions sit inside the drawn photo, or the area when there is none,
            // inset by one line height on every side, and keep to its top or bottom edge.
            const TPrintRect base = L.PhotoRect.Width() > 0 ? L.PhotoRect : L.PhotoArea;
            L.Caption = Inset(base, L.LineHeight, L.LineHeight);
            if (s.CaptionPosition == cpOverBottom) L.Caption.Top = std::max(L.Caption.Top, L.Caption.Bottom - textHeight);
            else L.Caption.Bottom = std::min(L.Caption.Bottom, L.Caption.Top + textHeight);
        } else if (s.CaptionPosition == cpBelow && s.CaptionAutoHeight && L.PhotoRect.Height() > 0) {
            // right under the photo
            L.Caption.Top = std::min(L.Content.Bottom, L.PhotoRect.Bottom + my);
            L.Caption.Bottom = std::min(L.Content.Bottom, L.Caption.Top + textHeight);
        }
    }
    return L;
}

namespace {

// Lines go top down one line height apart, stopping at the first that would pass the caption's
// bottom. With labels, the label column is as wide as the widest label but at most half the
// caption, labels are shortened to fit it, and the value follows after " : ".
void DrawCaption(TPrintCanvas& canvas, const TPrintCellLayout& L, const TImagePrintSetting& s) {
    if (L.Lines.empty()) return;
    canvas.SetFont(s.CaptionFont);
    const TPrintRect& c = L.Caption;
    if (L.TooMuch) {
        // TooMuch draws only the message, one line high.
        canvas.DrawText({c.Left, c.Top, c.Right, std::min(c.Bottom, c.Top + L.LineHeight)}, kCaptionTooMuch, s.CaptionFont.Flags);
        return;
    }
    int labelWidth = 0, sepWidth = 0;
    const std::string sep = " : ";
    if (s.CaptionLabels) {
        for (const auto& l : L.Lines) labelWidth = std::max(labelWidth, canvas.TextWidth(l.Label));
        sepWidth = canvas.TextWidth(sep);
        labelWidth = std::min(labelWidth, c.Width() / 2);
    }
    int y = c.Top;
    for (const auto& line : L.Lines) {
        if (y + L.LineHeight > c.Bottom) break;
        TPrintRect value{c.Left, y, c.Right, y + L.LineHeight};
        if (s.CaptionLabels) {
            canvas.DrawText({c.Left, y, c.Left + labelWidth, y + L.LineHeight}, Ellipsis(canvas, line.Label, labelWidth), kDtLeft);
            // in a narrow column the " : " is cut at the column's edge
            canvas.DrawText({c.Left + labelWidth, y, std::min(c.Right, c.Left + labelWidth + sepWidth), y + L.LineHeight},
                            sep, kDtLeft);
            value.Left = std::min(c.Right, c.Left + labelWidth + sepWidth);
        }
        const std::string text = line.IsPath ? Ellipsis(canvas, line.Value, value.Width()) : line.Value;
        // With labels values are left-aligned; without, the caption font's own flags apply.
        canvas.DrawText(value, text, s.CaptionLabels ? kDtLeft : s.CaptionFont.Flags);
        y += L.LineHeight;
    }
}

}  // namespace

// Returns true only when a picture was obtained and drawn; captions are drawn either way. A failed
// size lookup gives 0×0, leaving an empty photo rectangle, so nothing is fetched.
bool RenderPrintCell(TPrintCanvas& canvas, const TPrintRect& cell, TCatalogItem* item, int quality,
                     const TImagePrintSetting& s, const TPrinterInfoRec& info, TPrintPictureSource& source) {
    std::vector<TPrintCaptionLine> lines;
    if (s.Captions && s.CaptionItems) lines = BuildCaptionLines(s, source.CaptionFacts(item));
    int w = 0, h = 0;
    if (!source.PhotoSize(item, w, h)) w = h = 0;
    if (s.ApplyOrientation) {
        const int o = source.Orientation(item);
        // EXIF orientations 5 to 8 turn the image a quarter, so width and height swap before the
        // layout.
        if (o >= 5 && o <= 8) std::swap(w, h);
    }
    const TPrintCellLayout L = LayoutPrintCell(canvas, cell, s, info, lines, w, h);
    bool ok = false;
    if (L.HasPhoto && L.PhotoRect.Width() > 0 && L.PhotoRect.Height() > 0) {
        // pixels the picture needs: the whole photo at the rectangle's scale (fill shows a part of it)
        const double scale = std::max(1e-6, canvas.DeviceToBitmapScale());
        const double fw = (L.CropRight - L.CropLeft), fh = (L.CropBottom - L.CropTop);
        const int needW = std::max(1, Round(L.PhotoRect.Width() / fw / scale));
        const int needH = std::max(1, Round(L.PhotoRect.Height() / fh / scale));
        TBitmap picture;
        try {
            ok = source.GetPicture(item, quality, needW, needH, s, picture) && !picture.Empty();
        } catch (const EImageAbort&) {
            throw;
        } catch (const std::exception&) {
            ok = false;  // a photo that cannot be decoded leaves its cell empty
        }
        if (ok) {
            // Crop fractions are mapped onto the pixels of the picture actually received, whatever
            // its size.
            const TPrintRect src{Round(L.CropLeft * picture.Width()), Round(L.CropTop * picture.Height()),
                                 Round(L.CropRight * picture.Width()), Round(L.CropBottom * picture.Height())};
            canvas.DrawPicture(picture, src, L.PhotoRect);
        }
    }
    DrawCaption(canvas, L, s);
    return ok;
}

// Page p (1-based) holds items (p-1) × per up to p × per - 1: a 3×2 grid puts items 6 to 11 on
// page 2, fewer on the last page and none past the end. Returns how many visited cells were left
// empty; cancellation stops before the next cell, and cells never reached are not counted.
int RenderPrintPage(TPrintCanvas& canvas, const std::vector<TCatalogItem*>& items, int page, int quality,
                    const TImagePrintSetting& s, const TPrinterInfoRec& info, TPrintPictureSource& source,
                    const std::string& header, const std::string& footer) {
    const int pages = PrintPageCount(static_cast<int>(items.size()), s);
    // At least 1 page is passed so an empty list still shows a page number.
    const TPrintRect area = DrawPrintPageFrame(canvas, s, info, page, std::max(pages, 1), header, footer);
    const int per = std::clamp(s.Columns, 1, kMaxPrintGrid) * std::clamp(s.Rows, 1, kMaxPrintGrid);
    std::vector<TCatalogItem*> cells;
    for (int k = 0; k < per; ++k) {
        const int64_t index = int64_t(page - 1) * per + k;
        if (index < 0 || index >= static_cast<int64_t>(items.size())) break;
        cells.push_back(items[static_cast<size_t>(index)]);
    }
    // the page's pictures decoded side by side first
    TPrefetchedPictures pictures(source);
    // A single cell is not prefetched; every cell still reads its picture through the same
    // wrapper, which takes the cancel test for its own loop.
    if (cells.size() > 1) pictures.Prefetch(canvas, area, cells, quality, s, info, [&] { return canvas.Cancelled(); });
    int empty = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
        if (canvas.Cancelled()) break;
        if (!RenderPrintCell(canvas, PrintCellRect(area, s, static_cast<int>(k)), cells[k], quality, s, info, pictures))
            ++empty;
    }
    return empty;
}

}  // namespace fv
