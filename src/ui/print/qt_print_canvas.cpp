/*
 * Carries out the print canvas's drawing on a QPainter whose units are printer device pixels, for
 * both PDF documents and the preview. Colours arrive as 0xRRGGBB, rectangles become QRects with
 * negative sizes clamped to zero, and font sizes go from points to pixels at the printer's
 * vertical resolution. Calls that change pen, brush, clip or render hints save and restore the
 * painter. The font and pen set by SetFont stay on the painter for the TextWidth, TextHeight and
 * DrawText calls that follow.
 */
#include "ui/print/qt_print_canvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QPen>

#include <cmath>

#include "ui/skin/ui_fonts.h"

namespace fv {

namespace {

// For example, 0xFF8000 gives red 255, green 128 and blue 0.
QColor Rgb(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
QRect ToQ(const TPrintRect& r) { return QRect(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height())); }

}  // namespace

// The QImage wraps the bitmap's own pixel memory without copying, so it is valid only while
// picture lives; any format other than 32-bit and 8-bit is read as three bytes per pixel in blue,
// green, red order.
QImage PrintPictureImage(const TBitmap& picture) {
    if (picture.Empty()) return {};
    switch (picture.PixelFormat()) {
    case pf32bit:
        return QImage(picture.ScanLine(0), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_RGB32);
    case pf8bit:
        return QImage(picture.ScanLine(0), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_Grayscale8);
    default:
        return QImage(picture.ScanLine(0), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
    }
}

TQtPrintCanvas::TQtPrintCanvas(QPainter& painter, const TPrinterInfoRec& info, double deviceToBitmap)
    : FPainter(painter), FInfo(info), FScale(deviceToBitmap > 0 ? deviceToBitmap : 1.0) {}

void TQtPrintCanvas::FillRect(const TPrintRect& r, uint32_t rgb) { FPainter.fillRect(ToQ(r), Rgb(rgb)); }

void TQtPrintCanvas::FrameRect(const TPrintRect& r, uint32_t rgb, bool dotted) {
    FPainter.save();
    QPen pen(Rgb(rgb));
    // A cosmetic pen stays one pixel wide whatever the painter's scale, so outlines stay visible
    // on a scaled-down preview.
    pen.setCosmetic(true);
    pen.setStyle(dotted ? Qt::DotLine : Qt::SolidLine);
    FPainter.setPen(pen);
    FPainter.setBrush(Qt::NoBrush);
    FPainter.drawRect(ToQ(r));
    FPainter.restore();
}

void TQtPrintCanvas::DrawPicture(const TBitmap& picture, const TPrintRect& src, const TPrintRect& dest) {
    const QImage image = PrintPictureImage(picture);
    if (image.isNull() || dest.Width() <= 0 || dest.Height() <= 0) return;
    FPainter.save();
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A source covering the whole bitmap is drawn as it is; any other source is copied out first.
    if (src.Left == 0 && src.Top == 0 && src.Width() == image.width() && src.Height() == image.height()) {
        FPainter.drawImage(ToQ(dest), image);
    } else {
        // only the part shown goes into the document
        FPainter.drawImage(ToQ(dest), image.copy(ToQ(src)));
    }
    FPainter.restore();
}

void TQtPrintCanvas::SetFont(const TPrintFontSpec& spec) {
    // 10 pt at 300 dpi gives lround(10 * 300 / 72) = lround(41.67) = 42 px; with no DpiY, 300 dpi
    // is assumed, and the size is at least 1 px.
    const int px = std::max(1, static_cast<int>(std::lround(spec.Size * (FInfo.DpiY > 0 ? FInfo.DpiY : 300) / 72.0)));
    QFont f = UiFontNamed(QString::fromStdString(spec.Name), px);
    f.setBold(spec.Style & kFsBold);
    f.setItalic(spec.Style & kFsItalic);
    f.setUnderline(spec.Style & kFsUnderline);
    f.setStrikeOut(spec.Style & kFsStrikeOut);
    // device-pixel metrics, the same on paper and on the preview
    f.setHintingPreference(QFont::PreferNoHinting);
    FPainter.setFont(f);
    FPainter.setPen(Rgb(PrintColourRgb(spec.Colour)));
}

int TQtPrintCanvas::TextHeight() { return QFontMetrics(FPainter.font()).height(); }

int TQtPrintCanvas::TextWidth(const std::string& text) {
    return QFontMetrics(FPainter.font()).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void TQtPrintCanvas::DrawText(const TPrintRect& r, const std::string& text, uint16_t flags) {
    if (r.Width() <= 0 || r.Height() <= 0 || text.empty()) return;
    // The low two bits of flags choose the horizontal alignment, and any value other than centre
    // or right aligns left; the text is clipped to r and drawn as one line from its top.
    const int h = (flags & 3) == kDtCenter ? Qt::AlignHCenter : (flags & 3) == kDtRight ? Qt::AlignRight : Qt::AlignLeft;
    FPainter.save();
    FPainter.setClipRect(ToQ(r), Qt::IntersectClip);
    FPainter.drawText(ToQ(r), h | Qt::AlignTop | Qt::TextSingleLine,
                      QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    FPainter.restore();
}

}  // namespace fv
