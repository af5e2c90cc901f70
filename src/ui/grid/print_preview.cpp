/*
 * Keeps the preview's state (layout setting, photo list, shown photo, printer, pixel ratio) under
 * one lock and renders pages from a copy of it. Setters run on the user-interface thread; Render
 * copies the state and the picture source under the lock, then draws without holding it. The page
 * is a white bitmap sized from the paper, and the painter is scaled so the print layout draws in
 * printer device pixels. The printable area and any custom area are then framed on top.
 */
#include "ui/grid/print_preview.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "fileops/print_pictures.h"
#include "ui/print/qt_print_canvas.h"
#include "ui/viewer/bitmap_qimage.h"

namespace fv {

TPrinterInfoRec PreviewStandInPrinter() {
    return PrinterInfoFromMedia("", "A4", 21000, 29700, 500, 500, 500, 500, 300, true);
}

// The ratio is clamped to 0.25 through 8 before use. For a paper 2100 tenths of a millimetre wide:
// 2100 / 254 × 96 = 793.7, rounded to 794 at ratio 1, or 1587 at ratio 2; neither side goes below
// 1.
void PreviewBitmapSize(const TPrinterInfoRec& printer, double ratio, int& width, int& height) {
    const double r = std::clamp(ratio, 0.25, 8.0);
    // 0.1 mm to pixels at 96 per inch
    width = std::max(1, static_cast<int>(std::lround(printer.PhysWidthMm10 / 254.0 * 96.0 * r)));
    height = std::max(1, static_cast<int>(std::lround(printer.PhysHeightMm10 / 254.0 * 96.0 * r)));
}

bool RenderPrintPreview(const TPrintPreviewState& state, int mode, int page, TPrintPictureSource& pictures, TBitmap& out) {
    const TPrinterInfoRec& info = state.Printer;
    // Both sizes are divisors in the painter's scale below, so a printer without them yields no
    // picture.
    if (info.PhysWidth <= 0 || info.PhysHeight <= 0) return false;
    std::vector<TCatalogItem*> items;
    int quality = pqPreview;
    if (mode == 1) {
        // the page the shown photo is on within the list; alone on a page when it is not in it
        if (!state.Shown) return false;
        quality = pqQuick;
        // Mode 1 finds the page from the shown photo's index. With 2 columns and 2 rows (per = 4),
        // index 7 gives 7 / 4 + 1 = page 2. Any mode other than 1 takes the whole list with the
        // caller's page and the preview quality.
        const auto at = std::find(state.Items.begin(), state.Items.end(), state.Shown);
        if (at == state.Items.end()) {
            items.push_back(state.Shown);
            page = 1;
        } else {
            items = state.Items;
            const int per = std::clamp(state.Setting.Columns, 1, kMaxPrintGrid) * std::clamp(state.Setting.Rows, 1, kMaxPrintGrid);
            page = static_cast<int>(at - state.Items.begin()) / per + 1;
        }
    } else {
        items = state.Items;
    }
    int w = 0, h = 0;
    PreviewBitmapSize(info, state.Ratio, w, h);
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // every coordinate of the layout is a printer device pixel, the origin at the printable area
        p.scale(w / static_cast<double>(info.PhysWidth), h / static_cast<double>(info.PhysHeight));
        p.translate(info.OffsetX, info.OffsetY);
        // The canvas gets the printer pixels that one bitmap pixel covers.
        TQtPrintCanvas canvas(p, info, info.PhysWidth / static_cast<double>(w));
        // With an empty list only the area frames are drawn.
        if (!items.empty()) RenderPrintPage(canvas, items, page, quality, state.Setting, info, pictures);
        // the printable area in blue dots, a custom area in red
        canvas.FrameRect({0, 0, info.PageWidth, info.PageHeight}, 0x0000FF, true);
        if (!state.Setting.PrintableArea) canvas.FrameRect(PrintPageArea(state.Setting, info), 0xFF0000, false);
    }
    out = QImageToBitmap(img);
    return true;
}

// Starts with a catalog picture source; SetPictures can replace it, even with null, which makes
// Render return false.
TPrintPreview::TPrintPreview() : FPictures(std::make_shared<TCatalogPrintPictures>()) {
    FState.Printer = PreviewStandInPrinter();
}

void TPrintPreview::SetSetting(const TImagePrintSetting& s) {
    std::lock_guard g(FLock);
    FState.Setting = s;
}

TImagePrintSetting TPrintPreview::Setting() const {
    std::lock_guard g(FLock);
    return FState.Setting;
}

void TPrintPreview::SetItems(std::vector<TCatalogItem*> items) {
    std::lock_guard g(FLock);
    FState.Items = std::move(items);
}

void TPrintPreview::SetShown(TCatalogItem* item) {
    std::lock_guard g(FLock);
    FState.Shown = item;
}

void TPrintPreview::SetPrinter(const TPrinterInfoRec& printer) {
    std::lock_guard g(FLock);
    FState.Printer = printer.PhysWidth > 0 ? printer : PreviewStandInPrinter();
}

void TPrintPreview::SetRatio(double ratio) {
    std::lock_guard g(FLock);
    FState.Ratio = ratio;
}

void TPrintPreview::SetPictures(std::shared_ptr<TPrintPictureSource> pictures) {
    std::lock_guard g(FLock);
    FPictures = std::move(pictures);
}

int TPrintPreview::Pages() const {
    std::lock_guard g(FLock);
    // An empty list still counts as one page.
    return std::max(1, PrintPageCount(static_cast<int>(FState.Items.size()), FState.Setting));
}

// FRenders counts every Render call, including those that return false.
int TPrintPreview::Renders() const {
    std::lock_guard g(FLock);
    return FRenders;
}

bool TPrintPreview::Render(int mode, int page, TBitmap& out) {
    TPrintPreviewState state;
    std::shared_ptr<TPrintPictureSource> pictures;
    {
        // a copy: the user-interface thread may change the settings meanwhile
        std::lock_guard g(FLock);
        state = FState;
        // Copying the shared pointer keeps the source alive while rendering, even if SetPictures
        // replaces it meanwhile.
        pictures = FPictures;
        ++FRenders;
    }
    if (!pictures) return false;
    return RenderPrintPreview(state, mode, page, *pictures, out);
}

}  // namespace fv
