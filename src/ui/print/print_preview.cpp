/*
 * Draws one print page into a bitmap for the preview through the same RenderPrintPage layout as
 * printing, scaling the printer's device pixels down to the bitmap, and works out a bitmap size
 * that keeps the paper's shape. A canvas subclass carries the caller's cancel check into the
 * layout.
 */
#include "ui/print/print_preview.h"

#include <QPainter>
#include <algorithm>

#include "ui/print/qt_print_canvas.h"

namespace fv {

namespace {

class TPreviewCanvas : public TQtPrintCanvas {
public:
    TPreviewCanvas(QPainter& p, const TPrinterInfoRec& info, double scale, const std::function<bool()>& cancelled)
        : TQtPrintCanvas(p, info, scale), FCancelled(cancelled) {}
    // It keeps only a reference to the caller's function, so it must not outlive the call; an
    // empty function means not cancelled.
    bool Cancelled() const override { return FCancelled && FCancelled(); }

private:
    const std::function<bool()>& FCancelled;
};

}  // namespace

QSize PrintPreviewSize(const TPrinterInfoRec& info, int maxWidth, int maxHeight) {
    if (info.PhysWidth <= 0 || info.PhysHeight <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    // Paper of 3000 x 2000 device pixels shown in at most 600 x 600 gives s = min(0.2, 0.3) = 0.2,
    // so 600 x 400; std::max keeps each side at least 1 pixel.
    const double s = std::min(maxWidth / double(info.PhysWidth), maxHeight / double(info.PhysHeight));
    return QSize(std::max(1, int(info.PhysWidth * s)), std::max(1, int(info.PhysHeight * s)));
}

bool DrawPrintPreviewPage(QImage& image, const std::vector<TCatalogItem*>& items, int page, int quality,
                          const TImagePrintSetting& setting, const TPrinterInfoRec& info, TPrintPictureSource& source,
                          const std::function<bool()>& cancelled) {
    if (image.isNull() || info.PhysWidth <= 0 || info.PhysHeight <= 0) return false;
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // printer device pixels onto the bitmap, the origin at the printable area as on the printer
    const double sx = image.width() / double(info.PhysWidth), sy = image.height() / double(info.PhysHeight);
    p.scale(sx, sy);
    p.translate(info.OffsetX, info.OffsetY);
    TPreviewCanvas canvas(p, info, 1.0 / std::min(sx, sy), cancelled);
    RenderPrintPage(canvas, items, page, quality, setting, info, source);
    // The cancel state is read before the outlines are drawn, and the outlines are drawn on a
    // cancelled page too.
    const bool whole = !canvas.Cancelled();
    canvas.FrameRect({0, 0, info.PageWidth, info.PageHeight}, 0x0000FF, true);
    if (!setting.PrintableArea) canvas.FrameRect(PrintPageArea(setting, info), 0xFF0000, false);
    return whole;
}

}  // namespace fv
