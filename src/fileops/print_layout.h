#pragma once
// The printed page, laid out once for the printer and for the preview: the page frame (page
// area, background, header, footer, page number), the grid of cells and each cell's photo and
// caption. Everything is drawn through TPrintCanvas in the printer's device pixels; the PDF
// document and the preview bitmap of the user interface implement it.
#include <cstdint>
#include <string>
#include <vector>

#include "fileops/print_setting.h"
#include "image/bitmap.h"
#include "platform/datetime.h"

namespace fv {

class TCatalogItem;

struct TPrintRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TPrintRect&) const = default;
};

// What a printer (or the PDF standing in for one) is: paper, orientation and resolution.
struct TPrinterInfoRec {
    std::string PrinterName;
    std::string PaperName;
    std::string OrientationText;
    int PrinterIndex = -1;
    int PaperSize = 0;        // the system's code of the paper (0: a custom size)
    int Orientation = 2;      // 1 portrait, 2 landscape
    // device pixels
    int PhysWidth = 0, PhysHeight = 0, PageWidth = 0, PageHeight = 0, OffsetX = 0, OffsetY = 0;
    // 0.1 mm
    int PhysWidthMm10 = 0, PhysHeightMm10 = 0, PageWidthMm10 = 0, PageHeightMm10 = 0, OffsetXMm10 = 0, OffsetYMm10 = 0;
    int DpiX = 0, DpiY = 0;
    double PxPerMm10X = 0, PxPerMm10Y = 0;
};
// Fills the millimetre sizes, the pixels per 0.1 mm and the texts from the device-pixel sizes;
// an empty paper name becomes "( %.1nmm x %.1nmm )" of the physical size.
void CompletePrinterInfo(TPrinterInfoRec& info, bool portrait);
// A printer of a paper size in 0.01 mm with its margins, at a resolution (what the spooler says).
TPrinterInfoRec PrinterInfoFromMedia(const std::string& printer, const std::string& paper, int widthMm100,
                                     int heightMm100, int leftMm100, int topMm100, int rightMm100, int bottomMm100,
                                     int dpi, bool landscape);
// the paper-size text of Algorithms 1: "( 210.0mm x 297.0mm )" (with thousands separators)
std::string PaperSizeText(double widthMm, double heightMm);

// Where the layout draws: every coordinate is a device pixel of the printer.
class TPrintCanvas {
public:
    virtual ~TPrintCanvas() = default;
    virtual void FillRect(const TPrintRect& r, uint32_t rgb) = 0;
    // the preview's outlines of the printable and the custom area
    virtual void FrameRect(const TPrintRect& r, uint32_t rgb, bool dotted) = 0;
    // the picture (any size) stretched into dest; src the part of the picture to take
    virtual void DrawPicture(const TBitmap& picture, const TPrintRect& src, const TPrintRect& dest) = 0;
    // text in the font: heights and widths in device pixels; drawn on a transparent background,
    // aligned in r by the flags' low bits, clipped to r
    virtual void SetFont(const TPrintFontSpec& font) = 0;
    virtual int TextHeight() = 0;
    virtual int TextWidth(const std::string& text) = 0;
    virtual void DrawText(const TPrintRect& r, const std::string& text, uint16_t flags) = 0;
    // device pixels per pixel of the bitmap behind the canvas (1 for a printer; more for a
    // preview at screen resolution): a picture needs no more pixels than that
    virtual double DeviceToBitmapScale() const { return 1.0; }
    // checked between cells: a preview that is no longer wanted
    virtual bool Cancelled() const { return false; }
};

// A document of pages on a printer or in a file. Raises on failure.
class TPageDevice : public TPrintCanvas {
public:
    virtual const TPrinterInfoRec& Info() const = 0;
    virtual void BeginDocument(const std::string& title) = 0;
    virtual void NewPage() = 0;
    // finishes the document; only then does it exist for anyone else
    virtual void EndDocument() = 0;
    // throws the unfinished document away (nothing of it is ever printed)
    virtual void AbortDocument() = 0;
};

// The facts a caption can show, gathered from the catalog item and its file.
struct TPrintCaptionFacts {
    std::string FileName;      // with extension, without folder
    int64_t FileSize = -1;
    int Width = 0, Height = 0;
    TDateTime FileDate = 0, ShootingDate = 0;
    std::string Comment, Camera, TextItem;
    double ResolutionX = 0, ResolutionY = 0, FocalLength = -1, ExposureTime = -1, FNumber = -1;
    bool HasExposureBias = false;
    double ExposureBias = 0;
};
struct TPrintCaptionLine {
    std::string Label, Value;
    bool IsPath = false;  // shortened with an ellipsis rather than cut
};
// the lines the record's caption items make (Algorithms 2); a value that cannot be formatted is "Error"
std::vector<TPrintCaptionLine> BuildCaptionLines(const TImagePrintSetting& setting, const TPrintCaptionFacts& facts);
// The date formats of the captions: yyyy yy mm m dd d hh h nn n ss s, "quoted" text literal.
std::string FormatPrintDate(const std::string& format, TDateTime value);
extern const char* const kCaptionTooMuch;  // "印刷情報が多すぎます。"

// Where the pictures of the cells come from: the decoders for the printer, the thumbnail cache
// for the quick preview. GetPicture answers an upright (when asked), corrected and filtered
// picture of at least about neededWidth x neededHeight pixels, or false (the cell stays empty).
class TPrintPictureSource {
public:
    virtual ~TPrintPictureSource() = default;
    // the photo's pixel size as stored (not turned); false when unknown and unreadable
    virtual bool PhotoSize(TCatalogItem* item, int& width, int& height) = 0;
    virtual bool GetPicture(TCatalogItem* item, int quality, int neededWidth, int neededHeight,
                            const TImagePrintSetting& setting, TBitmap& picture) = 0;
    virtual TPrintCaptionFacts CaptionFacts(TCatalogItem* item) = 0;
    virtual int Orientation(TCatalogItem* item) = 0;
    // whether the item's picture may be got on another thread while others are (a page's pictures
    // are then decoded side by side)
    virtual bool ConcurrentPicture(TCatalogItem*) { return false; }
};

// qualities of a cell's picture
enum TPrintQuality { pqQuick = 0, pqPreview = 1, pqPrint = 2 };

// The page area of the record (printable area or custom percentages of the paper) in device pixels.
TPrintRect PrintPageArea(const TImagePrintSetting& setting, const TPrinterInfoRec& info);
// Algorithms 3: fills the page area, draws header, footer and "( %d / %d )"; answers the area the
// grid takes. page and pages count from 1; pages 0 draws no page number.
TPrintRect DrawPrintPageFrame(TPrintCanvas& canvas, const TImagePrintSetting& setting, const TPrinterInfoRec& info,
                              int page, int pages, const std::string& header, const std::string& footer);
// Algorithms 4: the k-th cell of a page (0-based)
TPrintRect PrintCellRect(const TPrintRect& area, const TImagePrintSetting& setting, int k);

// Algorithms 5 without drawing: where the photo and the caption of a cell go.
struct TPrintCellLayout {
    TPrintRect Content, Caption, PhotoArea, PhotoRect;
    bool HasPhoto = false;                     // the photo area is wider and higher than 1 pixel
    std::vector<TPrintCaptionLine> Lines;      // empty without captions
    bool TooMuch = false;                      // the lines did not fit: kCaptionTooMuch instead
    int LineHeight = 0;
    // the part of the (upright) picture that is shown, as fractions 0..1 (fill crops it)
    double CropLeft = 0, CropTop = 0, CropRight = 1, CropBottom = 1;
};
// photoWidth, photoHeight: the upright size (0 when unknown: no photo rectangle)
TPrintCellLayout LayoutPrintCell(TPrintCanvas& canvas, const TPrintRect& cell, const TImagePrintSetting& setting,
                                 const TPrinterInfoRec& info, const std::vector<TPrintCaptionLine>& lines,
                                 int photoWidth, int photoHeight);
// Lays out and draws one cell; false when its picture could not be had (the caption still drawn).
bool RenderPrintCell(TPrintCanvas& canvas, const TPrintRect& cell, TCatalogItem* item, int quality,
                     const TImagePrintSetting& setting, const TPrinterInfoRec& info, TPrintPictureSource& source);
// One grid page (1-based) of a list: frame, then its cells. Answers the cells that stayed empty.
int RenderPrintPage(TPrintCanvas& canvas, const std::vector<TCatalogItem*>& items, int page, int quality,
                    const TImagePrintSetting& setting, const TPrinterInfoRec& info, TPrintPictureSource& source,
                    const std::string& header = {}, const std::string& footer = {});

}  // namespace fv
