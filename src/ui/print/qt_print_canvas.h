#pragma once
// The layout's canvas over a QPainter: the PDF document's pages and the preview bitmap both
// draw through it, in the printer's device pixels (the painter's transform maps them).
#include <QFont>
#include <QPainter>

#include "fileops/print_layout.h"

namespace fv {

class TQtPrintCanvas : public TPrintCanvas {
public:
    // deviceToBitmap: printer device pixels per pixel of the painter's device (1 for the PDF)
    TQtPrintCanvas(QPainter& painter, const TPrinterInfoRec& info, double deviceToBitmap = 1.0);
    void FillRect(const TPrintRect& r, uint32_t rgb) override;
    void FrameRect(const TPrintRect& r, uint32_t rgb, bool dotted) override;
    void DrawPicture(const TBitmap& picture, const TPrintRect& src, const TPrintRect& dest) override;
    void SetFont(const TPrintFontSpec& font) override;
    int TextHeight() override;
    int TextWidth(const std::string& text) override;
    void DrawText(const TPrintRect& r, const std::string& text, uint16_t flags) override;
    double DeviceToBitmapScale() const override { return FScale; }

protected:
    QPainter& FPainter;
    TPrinterInfoRec FInfo;
    double FScale;
};

// the picture's pixels as a QImage that shares them (valid while the picture is unchanged)
QImage PrintPictureImage(const TBitmap& picture);

}  // namespace fv
