#pragma once
// The print preview behind the viewer's preview modes: the catalog view keeps here what the
// preview shows (the layout record, the photo list, the shown photo, the printer) and the viewer's
// loader thread renders from a copy of it, so the layout and the decodes never run on the
// user-interface thread. The page is the paper at screen resolution times the screen's pixel ratio,
// drawn in the printer's device pixels through the print layout.
#include <memory>
#include <mutex>
#include <vector>

#include "fileops/print_layout.h"
#include "fileops/print_setting.h"
#include "image/bitmap.h"

namespace fv {

class TCatalogItem;

struct TPrintPreviewState {
    TImagePrintSetting Setting = DefaultPrintSetting();
    std::vector<TCatalogItem*> Items;  // the print list (mode 2)
    TCatalogItem* Shown = nullptr;     // mode 1
    TPrinterInfoRec Printer;
    double Ratio = 1;                  // device pixels per logical pixel of the screen
};

// the printer a preview shows when there is none: A4 landscape at 300 dpi with 5 mm margins
TPrinterInfoRec PreviewStandInPrinter();
// the preview bitmap's size: the paper at 96 pixels per inch times the ratio
void PreviewBitmapSize(const TPrinterInfoRec& printer, double ratio, int& width, int& height);
// Renders preview mode 1 (the shown photo's page) or 2 (page n of the list) into out; false when
// there is nothing to show (mode 1 without a photo). Cells use quality 0 in mode 1, 1 in mode 2.
bool RenderPrintPreview(const TPrintPreviewState& state, int mode, int page, TPrintPictureSource& pictures, TBitmap& out);

class TPrintPreview {
public:
    TPrintPreview();
    // user-interface thread
    void SetSetting(const TImagePrintSetting& s);
    TImagePrintSetting Setting() const;
    void SetItems(std::vector<TCatalogItem*> items);
    void SetShown(TCatalogItem* item);
    void SetPrinter(const TPrinterInfoRec& printer);
    void SetRatio(double ratio);
    int Pages() const;
    // any thread: the loader's renderer
    bool Render(int mode, int page, TBitmap& out);
    void SetPictures(std::shared_ptr<TPrintPictureSource> pictures);
    int Renders() const;

private:
    mutable std::mutex FLock;
    TPrintPreviewState FState;
    std::shared_ptr<TPrintPictureSource> FPictures;
    int FRenders = 0;
};

}  // namespace fv
