// The catalog view's print preview: the list, the record and the printer handed to the preview
// that the viewer's loader renders. (Apart from the view's other code: the print record's caption
// bits and the common pictures share names.)
#include "ui/grid/catalog_view.h"
#include "ui/grid/print_preview.h"
#include "ui/viewer/frame_view.h"

namespace fv {

TFrameCatalogView::~TFrameCatalogView() { FViewer->Stop(); }

void TFrameCatalogView::MakePreview() {
    FPreview = std::make_shared<TPrintPreview>();
    TPrintPreview* preview = FPreview.get();
    FViewer->SetPreviewRenderer([preview](int mode, int page, TBitmap& out) { return preview->Render(mode, page, out); });
}

void TFrameCatalogView::PreviewFollows(TCatalogItem* item) {
    FPreview->SetShown(item);
    RefreshPrintList();
}

void TFrameCatalogView::PreviewModeSet(int mode) {
    // mode 2 starts at the first page
    if (mode == 2) SetPages(1, FPreview->Pages());
}

std::vector<TCatalogItem*> TFrameCatalogView::PrintList() const { return ItemList(0, true); }

void TFrameCatalogView::RefreshPrintList() {
    std::vector<TCatalogItem*> list = PrintList();
    FPreview->SetItems(list);
    FPreview->SetRatio(devicePixelRatioF());
    const int pages = FPreview->Pages();
    SetPages(FViewer->PrintPage(), pages);
    if (FViewerMode == 2 && FViewer->PrintPage() != FPage) FViewer->SetPrintPage(FPage);
}

void TFrameCatalogView::SetPrintSetting(const TImagePrintSetting& s) {
    FPreview->SetSetting(s);
    RefreshPrintList();
    if (FViewerMode != 0 && FViewerOpen) FViewer->Reload();
}

void TFrameCatalogView::SetPrinter(const TPrinterInfoRec& printer) {
    FPreview->SetPrinter(printer);
    if (FViewerMode != 0 && FViewerOpen) FViewer->Reload();
}

}  // namespace fv
