// The printed page's layout as the canvas sees it: pages, cells, photo rectangles, crops and captions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "fileops/print_layout.h"

using namespace fv;

namespace {

// Draws nothing: remembers what was drawn where. Text is 10 device pixels high and 6 per byte wide.
class TRecordingCanvas : public TPrintCanvas {
public:
    // One recorded DrawPicture call: Src is the part of the decoded picture that was used and Dest
    // is where it landed on the page.
    struct Picture {
        TPrintRect Src, Dest;
    };
    struct Text {
        TPrintRect Rect;
        std::string Value;
    };
    void FillRect(const TPrintRect& r, uint32_t) override { Fills.push_back(r); }
    void FrameRect(const TPrintRect&, uint32_t, bool) override {}
    void DrawPicture(const TBitmap&, const TPrintRect& src, const TPrintRect& dest) override { Pictures.push_back({src, dest}); }
    void SetFont(const TPrintFontSpec&) override {}
    int TextHeight() override { return 10; }
    // Counts bytes, not characters, so a two-byte character measures 12 pixels; the width checks
    // on captions rely on this.
    int TextWidth(const std::string& text) override { return 6 * static_cast<int>(text.size()); }
    void DrawText(const TPrintRect& r, const std::string& text, uint16_t) override { Texts.push_back({r, text}); }
    // Kept in drawing order, so an index into these lists follows the order in which the layout
    // drew.
    std::vector<TPrintRect> Fills;
    std::vector<Picture> Pictures;
    std::vector<Text> Texts;
};

// photos by number: the number is the item "pointer"; sizes and names from a table
class TFakeSource : public TPrintPictureSource {
public:
    struct Photo {
        int W, H;
        std::string Name;
        bool Decodes = true;
        int Orientation = 1;
    };
    std::map<uintptr_t, Photo> Photos;
    std::vector<std::pair<int, int>> Asked;
    // Turns photo number n into a fake item pointer n * 16, and Of divides by 16 to get n back:
    // Item(3) is 48, and Of gives 3. Photos.at throws for a number that is not in the table.
    static TCatalogItem* Item(uintptr_t n) { return reinterpret_cast<TCatalogItem*>(n * 16); }
    const Photo& Of(TCatalogItem* item) { return Photos.at(reinterpret_cast<uintptr_t>(item) / 16); }
    bool PhotoSize(TCatalogItem* item, int& w, int& h) override {
        w = Of(item).W;
        h = Of(item).H;
        return true;
    }
    // The requested size goes into Asked before the Decodes check, so a photo that fails still
    // counts as asked. On success the bitmap is exactly the requested nw x nh.
    bool GetPicture(TCatalogItem* item, int, int nw, int nh, const TImagePrintSetting&, TBitmap& picture) override {
        Asked.emplace_back(nw, nh);
        if (!Of(item).Decodes) throw std::runtime_error("broken");
        picture.SetSize(nw, nh);
        return true;
    }
    TPrintCaptionFacts CaptionFacts(TCatalogItem* item) override {
        TPrintCaptionFacts f;
        f.FileName = Of(item).Name;
        // A fixed date, so a caption's date line is always "2008/05/04 16:47:01".
        f.ShootingDate = EncodeDateTime(2008, 5, 4, 16, 47, 1);
        return f;
    }
    int Orientation(TCatalogItem* item) override { return Of(item).Orientation; }
};

// A4 landscape at 300 dpi with 5 mm margins all round
TPrinterInfoRec A4Landscape() {
    // Sizes and margins are in hundredths of a millimetre, and true swaps the sides. The 297 mm
    // side becomes the width: 297 / 25.4 * 300 is about 3508 px, and 5 mm is about 59 px.
    return PrinterInfoFromMedia("Test", "A4", 21000, 29700, 500, 500, 500, 500, 300, true);
}

// Touching edges still count as inside.
bool Inside(const TPrintRect& in, const TPrintRect& out) {
    return in.Left >= out.Left && in.Top >= out.Top && in.Right <= out.Right && in.Bottom <= out.Bottom;
}

}  // namespace

TEST(PrintLayout, PrinterFactsFromTheSpoolersMediaAndTheUnnamedPaper) {
    TPrinterInfoRec a4 = A4Landscape();
    EXPECT_EQ(a4.PhysWidth, 3508);
    EXPECT_EQ(a4.PhysHeight, 2480);
    EXPECT_EQ(a4.OffsetX, 59);
    // Both 59-pixel side margins come off the physical width.
    EXPECT_EQ(a4.PageWidth, 3508 - 118);
    EXPECT_EQ(a4.PhysWidthMm10, 2970);
    EXPECT_EQ(a4.OrientationText, "ランドスケープ （横）");
    // With no paper name, one is built from the sizes in millimetres, with thousands grouped:
    // 10000 becomes 100.0mm and 123456 becomes 1,234.5mm.
    TPrinterInfoRec odd = PrinterInfoFromMedia("Test", "", 10000, 123456, 0, 0, 0, 0, 300, false);
    EXPECT_EQ(odd.PaperName, "( 100.0mm x 1,234.5mm )");
    EXPECT_EQ(odd.OrientationText, "ポートレイト（縦）");
    // a spooler's margins wider than its paper: the whole paper, never a printable area beside it
    TPrinterInfoRec narrow = PrinterInfoFromMedia("Test", "", 567, 29700, 400, 500, 400, 500, 300, false);
    // The paper is 5.67 mm wide but its side margins add up to 8 mm, so the whole width is used.
    // The top margin of 5 mm still fits, so OffsetY keeps its 59.
    EXPECT_EQ(narrow.OffsetX, 0);
    EXPECT_EQ(narrow.PageWidth, narrow.PhysWidth);
    EXPECT_EQ(narrow.OffsetY, 59);
}

TEST(PrintLayout, SevenPhotosInTwoByTwoMakeTwoPagesTheSecondWithThreeCells) {
    TFakeSource src;
    std::vector<TCatalogItem*> items;
    for (uintptr_t n = 1; n <= 7; ++n) {
        src.Photos[n] = {4000, 3000, "p" + std::to_string(n) + ".jpg"};
        items.push_back(TFakeSource::Item(n));
    }
    TImagePrintSetting s;
    s.Columns = s.Rows = 2;
    s.PageNumbers = true;
    s.Captions = false;
    const TPrinterInfoRec info = A4Landscape();
    // Four cells per page, so seven photos take two pages and page 2 holds items 5 to 7.
    EXPECT_EQ(PrintPageCount(7, s), 2);
    TRecordingCanvas page2;
    // The return value counts the cells left empty: here it is 0, and it is 1 when a photo fails
    // to decode.
    EXPECT_EQ(RenderPrintPage(page2, items, 2, pqPrint, s, info, src), 0);
    ASSERT_EQ(page2.Pictures.size(), 3u);
    ASSERT_FALSE(page2.Texts.empty());
    // With captions off, the page number is the first text drawn.
    EXPECT_EQ(page2.Texts.front().Value, "( 2 / 2 )");
    // each photo in its own quarter of the printable area, square areas: 4:3 inside a square
    const TPrintRect area{0, 0, info.PageWidth, info.PageHeight};
    for (const auto& p : page2.Pictures) {
        EXPECT_TRUE(Inside(p.Dest, area));
        EXPECT_NEAR(p.Dest.Width() / double(p.Dest.Height()), 4.0 / 3.0, 0.01);
    }
    // The cells run across and then down: the second cell is to the right of the first, and the
    // third is below it.
    EXPECT_LT(page2.Pictures[0].Dest.Right, page2.Pictures[1].Dest.Left);
    EXPECT_LT(page2.Pictures[0].Dest.Bottom, page2.Pictures[2].Dest.Top);
    // the picture asked for is the photo rectangle in device pixels, not the whole file
    EXPECT_EQ(src.Asked[0], std::make_pair(page2.Pictures[0].Dest.Width(), page2.Pictures[0].Dest.Height()));
}

TEST(PrintLayout, FillCropsAPortraitPhotoTopAndBottomWithoutFillItIsCentredInASquare) {
    TFakeSource src;
    src.Photos[1] = {3000, 4000, "portrait.jpg"};
    const TPrinterInfoRec info = A4Landscape();
    TImagePrintSetting s;
    s.Captions = false;
    s.Fill = true;
    s.Columns = 1;
    s.Rows = 1;
    ApplyGridDefaults(s);
    TRecordingCanvas c;
    // A 1500 x 1000 cell: with Fill, a 3:4 portrait photo must be cut to the cell's 3:2.
    const TPrintRect cell{0, 0, 1500, 1000};  // a landscape cell
    ASSERT_TRUE(RenderPrintCell(c, cell, TFakeSource::Item(1), pqPrint, s, info, src));
    ASSERT_EQ(c.Pictures.size(), 1u);
    EXPECT_EQ(c.Pictures[0].Dest, cell);
    const TPrintRect crop = c.Pictures[0].Src;
    // The crop keeps the picture's full width and trims the same amount from the top and the
    // bottom.
    EXPECT_EQ(crop.Left, 0);
    EXPECT_EQ(crop.Width(), src.Asked[0].first);
    EXPECT_GT(crop.Top, 0);
    EXPECT_NEAR(crop.Top, src.Asked[0].second - crop.Bottom, 1);
    EXPECT_NEAR(crop.Width() / double(crop.Height()), 1.5, 0.01);

    s.Fill = false;
    // Without Fill and on a 3 x 3 grid, the grid defaults give a 1 mm margin. The portrait photo
    // is then limited by the cell's height.
    s.Columns = s.Rows = 3;
    ApplyGridDefaults(s);
    TRecordingCanvas c3;
    ASSERT_TRUE(RenderPrintCell(c3, cell, TFakeSource::Item(1), pqPrint, s, info, src));
    const TPrintRect d = c3.Pictures[0].Dest;
    // 1 mm at 300 dpi is about 12 px, so the photo is 1000 - 24 = 976 high, about 732 wide, and
    // centred about x = 750.
    const int margin = static_cast<int>(std::lround(10 * info.PxPerMm10X));  // 1 mm
    EXPECT_EQ(d.Height(), 1000 - 2 * margin);
    EXPECT_NEAR(d.Left + d.Right, 1500, 1);  // centred
    EXPECT_NEAR(d.Width() / double(d.Height()), 0.75, 0.01);
}

TEST(PrintLayout, CaptionsBelowAndTheTextForTooMany) {
    TFakeSource src;
    src.Photos[1] = {4000, 3000, "IMG_0001.JPG"};
    const TPrinterInfoRec info = A4Landscape();
    TImagePrintSetting s;
    s.CaptionItems = pcFileName | pcShootingDate;
    s.CaptionLabels = false;
    // Without square areas the photo may use the whole cell instead of a square inside it.
    s.SquareAreas = false;
    TRecordingCanvas c;
    const TPrintRect cell{0, 0, 600, 600};
    ASSERT_TRUE(RenderPrintCell(c, cell, TFakeSource::Item(1), pqPreview, s, info, src));
    ASSERT_EQ(c.Texts.size(), 2u);
    EXPECT_EQ(c.Texts[0].Value, "IMG_0001");  // the file name alone: without extension
    EXPECT_EQ(c.Texts[1].Value, "2008/05/04 16:47:01");
    // The caption lines start below the photo, not over it.
    EXPECT_GE(c.Texts[0].Rect.Top, c.Pictures[0].Dest.Bottom);

    // every item on: more lines than a 60-pixel cell holds
    s.CaptionItems = 0x3FFF;
    TRecordingCanvas small;
    const TPrintRect tiny{0, 0, 300, 60};
    RenderPrintCell(small, tiny, TFakeSource::Item(1), pqPreview, s, info, src);
    ASSERT_EQ(small.Texts.size(), 1u);
    EXPECT_EQ(small.Texts[0].Value, kCaptionTooMuch);
    ASSERT_EQ(small.Pictures.size(), 1u);
    // the photo gives up one line and the margin to it
    const int my = static_cast<int>(std::lround(10 * info.PxPerMm10Y));
    // With 12-pixel margins, the photo's bottom is at most 60 - 12 - 10 - 12 = 26: one 10-pixel
    // text line and its margin go to the caption.
    EXPECT_LE(small.Pictures[0].Dest.Bottom, 60 - my - 10 - my);
    EXPECT_TRUE(Inside(small.Texts[0].Rect, tiny));
}

TEST(PrintLayout, ExtremeLayoutsAndBadPhotosStayInTheirCells) {
    TFakeSource src;
    // A 65535 x 1 photo with invalid bytes in its name, next to one that throws on decode and one
    // stored turned.
    src.Photos[1] = {65535, 1, std::string("bad\xff\xfe name that is much too long for its cell.jpg")};
    src.Photos[2] = {4000, 3000, "broken.jpg", false};
    src.Photos[3] = {4000, 3000, "turned.jpg", true, 6};
    const TPrinterInfoRec info = A4Landscape();
    TImagePrintSetting s;
    // 256 cells for three photos, so each cell is only a few millimetres across.
    s.Columns = s.Rows = 16;
    ApplyGridDefaults(s);
    s.CaptionItems = pcFileName | pcExtension;
    std::vector<TCatalogItem*> items{TFakeSource::Item(1), TFakeSource::Item(2), TFakeSource::Item(3)};
    TRecordingCanvas c;
    EXPECT_EQ(RenderPrintPage(c, items, 1, pqPrint, s, info, src), 1);  // the broken one stays empty
    const TPrintRect area{0, 0, info.PageWidth, info.PageHeight};
    for (size_t k = 0; k < c.Pictures.size(); ++k) {
        EXPECT_TRUE(Inside(c.Pictures[k].Dest, area));
        EXPECT_GE(c.Pictures[k].Dest.Width(), 1);
    }
    for (const auto& t : c.Texts) {
        // Each caption, measured as the canvas measures it, fits its rectangle with at most one
        // pixel of rounding, so long names must be cut.
        EXPECT_LE(6 * static_cast<int>(t.Value.size()), t.Rect.Width() + 1) << t.Value;
    }
    // the turned photo is laid out upright: portrait
    ASSERT_EQ(c.Pictures.size(), 2u);
    EXPECT_LT(c.Pictures[1].Dest.Width(), c.Pictures[1].Dest.Height());
    // a page past the last draws the frame but no cell
    TRecordingCanvas past;
    // Page 5 of a one-page job: no pictures and no empty cells are counted.
    EXPECT_EQ(RenderPrintPage(past, items, 5, pqPrint, s, info, src), 0);
    EXPECT_TRUE(past.Pictures.empty());
}

TEST(PrintLayout, RoundedCellsNeverReachPastTheArea) {
    TImagePrintSetting s;
    s.Columns = 16;
    s.Rows = 6;
    const TPrintRect area{10, 20, 10 + 1000, 20 + 357};  // 1000 / 16 = 62.5 -> 63, 357 / 6 = 59.5 -> 60
    // Cell 95 is the last of 16 x 6. However the sizes round, it ends exactly on the area's right
    // and bottom edges.
    const TPrintRect last = PrintCellRect(area, s, 16 * 6 - 1);
    EXPECT_EQ(last.Right, area.Right);
    EXPECT_EQ(last.Bottom, area.Bottom);
    // The first cell takes the rounded 63 x 60: 10 + 63 = 73 and 20 + 60 = 80.
    EXPECT_EQ(PrintCellRect(area, s, 0), (TPrintRect{10, 20, 73, 80}));
}

TEST(PrintLayout, LabelledCaptionsInANarrowColumnStayInTheirCell) {
    TFakeSource src;
    src.Photos[1] = {4000, 3000, "IMG_0001.JPG"};
    const TPrinterInfoRec info = A4Landscape();
    TImagePrintSetting s;
    s.CaptionItems = pcFileName | pcShootingDate;
    s.CaptionPosition = cpLeft;
    s.CaptionSize = 5;  // a column narrower than " : "
    TRecordingCanvas c;
    const TPrintRect cell{100, 100, 500, 400};
    RenderPrintCell(c, cell, TFakeSource::Item(1), pqPreview, s, info, src);
    ASSERT_FALSE(c.Texts.empty());
    // the column: 5 % of the content width (400 less two 1 mm margins) at the content's left
    const int margin = static_cast<int>(std::lround(10 * info.PxPerMm10X));
    // With 12-pixel margins this is x 112 to 130 (376 * 5 / 100 = 18) and y 112 to 388. The labels
    // and values must be cut or dropped to fit.
    const TPrintRect column{100 + margin, 100 + margin, 100 + margin + (400 - 2 * margin) * 5 / 100, 400 - margin};
    for (const auto& t : c.Texts) EXPECT_TRUE(Inside(t.Rect, column)) << t.Value;
}

TEST(PrintLayout, CaptionFormats) {
    TImagePrintSetting s;
    TPrintCaptionFacts f;
    f.FileName = "a.b.JPG";
    f.FileSize = 1234567;
    f.ExposureTime = 0.004;
    f.FNumber = 2.8;
    s.CaptionItems = pcExtension | pcFileSize | pcExposureTime | pcFNumber | pcFocalLength;
    // The lines come in the builder's own order (extension, size, focal length, exposure,
    // F-number), not in the order the flags are written.
    auto lines = BuildCaptionLines(s, f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].Value, ".JPG");
    EXPECT_EQ(lines[1].Value, "1,234,567 Byte");
    // An item that is asked for but has no value reads "Error" rather than being left out.
    EXPECT_EQ(lines[2].Value, "Error");  // no focal length
    // 0.004 s is shown both as the fraction 1/250 and as the decimal it came from.
    EXPECT_EQ(lines[3].Value, "1/250 秒    ←  0.004 秒");
    EXPECT_EQ(lines[4].Value, "F2.8");
    // The quoted text is copied as it stands, and "nn" is the minute with two digits.
    EXPECT_EQ(FormatPrintDate("yy/m/d h:nn \"時\"", EncodeDateTime(2009, 1, 2, 3, 4, 5)), "09/1/2 3:04 時");
}

namespace {
// the same photos, asked for from several threads at once
class TConcurrentFakeSource : public TFakeSource {
public:
    // The mutex keeps the shared Asked and Calls lists whole when several threads decode at once.
    bool GetPicture(TCatalogItem* item, int q, int nw, int nh, const TImagePrintSetting& s, TBitmap& picture) override {
        std::lock_guard g(FLock);
        ++Calls[item];
        return TFakeSource::GetPicture(item, q, nw, nh, s, picture);
    }
    // Returning true tells the layout that this source may be decoded side by side, which is the
    // case compared here with the serial source.
    bool ConcurrentPicture(TCatalogItem*) override { return true; }
    std::map<TCatalogItem*, int> Calls;

private:
    std::mutex FLock;
};
}  // namespace

// Eleven photos on a 3 x 3 grid: page 1 holds items 1 to 9 and page 2 holds items 10 and 11.
TEST(PrintLayout, APagesPicturesDecodedSideBySideAreDrawnAsOneByOneAndEachIsDecodedOnce) {
    TImagePrintSetting s = DefaultPrintSetting();
    s.Columns = 3;
    s.Rows = 3;
    ApplyGridDefaults(s);
    s.Captions = true;
    s.CaptionItems = pcFileName | pcExtension;
    const TPrinterInfoRec info = A4Landscape();
    TFakeSource serial;
    TConcurrentFakeSource side;
    std::vector<TCatalogItem*> items;
    for (uintptr_t n = 1; n <= 11; ++n) {
        // Odd numbers are landscape and even numbers portrait. Photo 5 fails to decode and photo 7
        // is stored turned.
        TFakeSource::Photo p{n % 2 ? 4000 : 3000, n % 2 ? 3000 : 4000, "p" + std::to_string(n) + ".jpg"};
        p.Decodes = n != 5;
        p.Orientation = n == 7 ? 6 : 1;
        serial.Photos[n] = side.Photos[n] = p;
        items.push_back(TFakeSource::Item(n));
    }
    for (int page = 1; page <= 2; ++page) {
        TRecordingCanvas a, b;
        serial.Asked.clear();
        side.Asked.clear();
        side.Calls.clear();
        const int emptyA = RenderPrintPage(a, items, page, pqPrint, s, info, serial);
        const int emptyB = RenderPrintPage(b, items, page, pqPrint, s, info, side);
        // The side-by-side page must draw exactly what the serial page draws, in the same order,
        // and leave the same cells empty.
        EXPECT_EQ(emptyA, emptyB);
        ASSERT_EQ(a.Pictures.size(), b.Pictures.size());
        for (size_t i = 0; i < a.Pictures.size(); ++i) {
            EXPECT_EQ(a.Pictures[i].Dest.Left, b.Pictures[i].Dest.Left);
            EXPECT_EQ(a.Pictures[i].Dest.Top, b.Pictures[i].Dest.Top);
            EXPECT_EQ(a.Pictures[i].Dest.Right, b.Pictures[i].Dest.Right);
            EXPECT_EQ(a.Pictures[i].Src.Right, b.Pictures[i].Src.Right);
            EXPECT_EQ(a.Pictures[i].Src.Bottom, b.Pictures[i].Src.Bottom);
        }
        ASSERT_EQ(a.Texts.size(), b.Texts.size());
        for (size_t i = 0; i < a.Texts.size(); ++i) EXPECT_EQ(a.Texts[i].Value, b.Texts[i].Value);
        // each photo decoded once; the broken one asked again on the page's own thread, where it stays empty
        for (const auto& [item, calls] : side.Calls)
            EXPECT_EQ(calls, item == TFakeSource::Item(5) ? 2 : 1) << reinterpret_cast<uintptr_t>(item) / 16;
        // Every item on the page is asked for: nine different items on page 1 and two on page 2.
        EXPECT_EQ(side.Calls.size(), page == 1 ? 9u : 2u);
    }
}
