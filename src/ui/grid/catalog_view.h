#pragma once
// The main window's grid: the library set-up (listing options, the date line, the empty text,
// four hover buttons) and the enlarged viewer that takes the grid's place.
#include <QWidget>

#include <memory>

#include "ui/grid/catalog_grid.h"

class QLabel;
class QPushButton;

namespace fv {

class TFrameView;
class TPrintPreview;
struct TPrinterInfoRec;
struct TImagePrintSetting;

class TFrameCatalogView : public TFrameCatalogDG {
    Q_OBJECT
public:
    explicit TFrameCatalogView(QWidget* parent = nullptr);
    ~TFrameCatalogView() override;

    TFrameView* Viewer() const { return FViewer; }
    bool IsViewerOpen() const { return FViewerOpen; }
    void OpenViewer();
    void CloseViewer();
    // 0 normal, 2 print preview: the page bar replaces the status bar in a non-zero mode
    void SetViewerMode(int mode);
    int ViewerMode() const { return FViewerMode; }
    void ShowNext();
    void ShowPrev();
    QWidget* PagePanel() const { return FPagePanel; }
    void SetPages(int current, int total);
    int Page() const { return FPage; }
    int Pages() const { return FPages; }
    // the page bar's back button (the window's AcShowMain); without it the button closes the viewer
    std::function<void()> OnBack;
    // the print preview: the print frame's record (the page number kept), the printer, and the
    // list again when the selection changed; each reloads a previewing viewer
    TPrintPreview* Preview() const { return FPreview.get(); }
    void SetPrintSetting(const TImagePrintSetting& s);
    void SetPrinter(const TPrinterInfoRec& printer);
    void RefreshPrintList();
    // the photos the print takes: the selection without error photos
    std::vector<TCatalogItem*> PrintList() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void PlaceViewer();
    void MakePreview();
    void PreviewFollows(TCatalogItem* item);
    void PreviewModeSet(int mode);
    TFrameView* FViewer = nullptr;
    bool FViewerOpen = false;
    int FViewerMode = 0;
    int FPage = 1, FPages = 1;
    QWidget* FPagePanel = nullptr;
    QLabel* FPageLabel = nullptr;
    QPushButton* FPrevPage = nullptr;
    QPushButton* FNextPage = nullptr;
    bool FKeepShowEmpty = false;
    std::shared_ptr<TPrintPreview> FPreview;  // shared: its type stays out of this header
};

}  // namespace fv
