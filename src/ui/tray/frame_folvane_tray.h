#pragma once
// The bottom frame of the library page, "Folvaneトレイ": the photo-book tray with its buttons,
// upload progress and photo count, beside a panel with the book's preview page and the gauge of
// how full the book is.
#include <QWidget>
#include <functional>
#include <string>

#include "ui/skin/custom_frame_base.h"
#include "ui/tray/frame_tray.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWebEngineView;

namespace fv {

// The book's gauge: the photos it holds of all it may hold, filled light blue from the left with
// "a/(a+b)" under it; empty when neither is known.
class TFolvaneCountGauge : public QWidget {
    Q_OBJECT
public:
    explicit TFolvaneCountGauge(QWidget* parent = nullptr);
    void SetCounts(int photoCount, int restCount);
    int PhotoCount() const { return FPhotos; }
    int RestCount() const { return FRest; }
    // the filled width for a box of `width` pixels
    static int FilledWidth(int width, int photoCount, int restCount);
    static QString CountText(int photoCount, int restCount);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int FPhotos = 0, FRest = 0;
};

class TFrameFolvaneTray : public TCustomFrameBase {
    Q_OBJECT
public:
    explicit TFrameFolvaneTray(QWidget* parent = nullptr);
    ~TFrameFolvaneTray() override;

    // the tray's album from the list (none: an album of its own)
    void Initialize(TAlbumList* albums);
    // the end of the run: the upload ends, the preview is blanked and freed
    void Finalize();

    // after each command: the book, its preview page and counts, the tray page, its music
    void Setup(const TTraySettings& s, const std::string& previewUrl);
    void TabChanged(int tab);

    TFrameTray* Tray() const { return FTray; }
    QPushButton* UploadButton() const { return FBtnUpload; }
    QPushButton* TakeOutButton() const { return FBtnOut; }
    QPushButton* ClearButton() const { return FBtnClear; }
    QProgressBar* UploadProgressBar() const { return FProgress; }
    QLabel* CountLabel() const { return FLabelCount; }
    QLabel* RestCountLabel() const { return FLabelRest; }
    QLabel* MusicLabel() const { return FLabelMusic; }
    TFolvaneCountGauge* Gauge() const { return FGauge; }
    QWidget* PanelCount() const { return FPanelCount; }
    QWidget* PanelPreview() const { return FPanelPreview; }
    // null until a preview page was first asked for
    QWebEngineView* WebPreview() const { return FWeb; }
    std::string PreviewUrl() const { return FPreviewUrl; }
    void RefreshPreview();

    // the tray's notifications, passed on
    std::function<void(const std::string& description)> OnUploadStarted;
    std::function<void(bool ok, const std::string& url)> OnUploadFinished;
    std::function<void()> OnBootPageRequested;

private:
    void UpdateButtons();
    void SetPreviewUrl(const std::string& url);

    TFrameTray* FTray = nullptr;
    QPushButton* FBtnUpload = nullptr;
    QPushButton* FBtnOut = nullptr;
    QPushButton* FBtnClear = nullptr;
    QProgressBar* FProgress = nullptr;
    QLabel* FLabelCount = nullptr;
    QLabel* FLabelMusic = nullptr;
    QWidget* FPanelPreview = nullptr;
    QWidget* FPanelCount = nullptr;
    TFolvaneCountGauge* FGauge = nullptr;
    QLabel* FLabelRest = nullptr;
    QWebEngineView* FWeb = nullptr;
    std::string FPreviewUrl;
    bool FCountOn = true;  // the gauge shows outside the music tab
};

}  // namespace fv
