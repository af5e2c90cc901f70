#pragma once
// The music library dialog: the disk folders on the left (the user registers music folders there),
// the music files of every registered folder on the right, grouped by folder, each with a preview
// button; the chosen file is uploaded as the photo book's background music.
#include <QDialog>
#include <QHash>
#include <QSplitter>
#include <functional>
#include <memory>
#include <string>

#include "ui/music/category_buttons.h"

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace fv {

class TBgmFileUpdater;
class TBgmUploader;
class TCatalogItem;
class TCustomFolder;
class TFolder;
class TFolderTreeList;
class TFolvaneConfigItem;
class TFrameTargetDirectory;
class TThreadMaster;

// The splitter whose handle carries a grip picture: a click on the grip shows or hides the left side.
class TSplitterEx : public QSplitter {
    Q_OBJECT
public:
    explicit TSplitterEx(QWidget* parent = nullptr);
    bool LeftShown() const { return FLeftShown; }
    void SetLeftShown(bool on, int width);
    // remembered while the left side is hidden
    int LeftWidth() const { return FLeftWidth; }

protected:
    QSplitterHandle* createHandle() override;

private:
    friend class TSplitterGrip;
    bool FLeftShown = true;
    int FLeftWidth = 280;
};

struct TMusicLibraryOptions {
    // where the folder list is kept; empty: the configuration's music library file
    std::string LibraryFile;
    // the first use's folders; empty: the user's desktop and music folders
    std::string DesktopFolder, MusicFolder;
    TFolvaneConfigItem* Config = nullptr;  // null: the program's, else a temporary one
};

class TMyBgmForm : public QDialog {
    Q_OBJECT
public:
    TMyBgmForm(QWidget* parent, const std::string& sessionId, const std::string& folvaneId,
               const TMusicLibraryOptions& options = {});
    ~TMyBgmForm() override;

    // Algorithms 1: list loaded, frame set up, scanner waiting
    void Prepare();
    // Algorithms 9: stops the preview and the workers, saves the folder list
    void CleanUp();
    const QString& NextPageUrl() const { return FResult; }

    // the parts (tests)
    TCategoryButtonsEx* Buttons() const { return FButtons; }
    TFrameTargetDirectory* Directory() const { return FDirectory; }
    TFolderTreeList* Folders() const { return FFolders.get(); }
    TBgmFileUpdater* Scanner() const { return FScanner.get(); }
    // the preview's player, made on first use
    QMediaPlayer* Player();
    QWidget* NoMusicPanel() const { return FNoBgm; }
    QWidget* SearchPanel() const { return FSearchInfo; }
    QWidget* UploadPanel() const { return FUploadInfo; }
    QProgressBar* ProgressBar() const { return FBar; }
    TSplitterEx* Splitter() const { return FSplitter; }
    QPushButton* OkButton() const { return FBtnOk; }
    QPushButton* CancelButton() const { return FBtnCancel; }
    TBgmUploader* Uploader() const { return FUploader; }
    TButtonRef PlayingButton() const { return FPlayRef; }
    bool Scanning() const { return FScanningShown; }
    // the hint over a viewport point of the list (empty: none)
    QString HintAt(const QPoint& pos, QRect* area = nullptr) const;
    // the play area of a button (viewport coordinates)
    QRect PlayArea(const TButtonRef& r) const;

    // boxes and sounds; tests replace them
    std::function<void(const QString&)> ShowErrorMessage;
    std::function<void(int kind)> Beep;
    std::function<void(const QString& url)> OpenHelp;
    // the client setup of each uploader (tests shorten timeouts)
    std::function<void(TBgmUploader*)> UploaderSetup;

    void Play(const TButtonRef& r);
    void StopPreview();
    void StartUpload();
    void CancelUpload();

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildUi();
    void LoadLibrary();
    void SaveLibrary();
    void OnScanReport(TFolder* folder, int state);
    void AddFolderCategory(TFolder* folder);
    void OnFolderChosen(TCustomFolder* folder);
    void OnSelectionChanged(const TButtonRef& r);
    void OnButtonClicked(const TButtonRef& r, const QPoint& pos);
    void OnHover(const QPoint& pos);
    void OnUploadEnd(TBgmUploader* uploader);
    void OnProgress(bool active, int percent);
    void DrawAfterButton(const TButtonRef& r, int state, const QRect& rect, QPainter& p);
    void RestartScan();
    void ShowListOrEmpty();

    std::string FSessionId, FFolvaneId;
    TMusicLibraryOptions FOptions;
    std::string FLibraryFile;
    std::unique_ptr<TFolvaneConfigItem> FOwnConfig;
    TFolvaneConfigItem* FConfig = nullptr;
    std::unique_ptr<TFolderTreeList> FFolders;
    std::unique_ptr<TThreadMaster> FMaster;
    std::unique_ptr<TBgmFileUpdater> FScanner;
    TBgmUploader* FUploader = nullptr;
    QString FResult;
    bool FPrepared = false, FCleanedUp = false, FShownOnce = false, FSyncing = false, FScanningShown = false;

    // the extension icons of the music files (lower-case extension -> system icon index)
    QHash<QString, int> FExtIcons;

    // preview and hover
    QMediaPlayer* FPlayer = nullptr;
    QAudioOutput* FAudio = nullptr;
    TButtonRef FPlayRef;
    TCatalogItem* FPlayItem = nullptr;
    TButtonRef FHotRef;
    bool FHotInPlay = false;

    TFrameTargetDirectory* FDirectory = nullptr;
    TSplitterEx* FSplitter = nullptr;
    QWidget* FRight = nullptr;
    QStackedWidget* FStack = nullptr;
    TCategoryButtonsEx* FButtons = nullptr;
    QWidget* FNoBgm = nullptr;
    QLabel* FHelp = nullptr;
    QWidget* FSearchInfo = nullptr;
    QLabel* FSearchFolder = nullptr;
    QWidget* FUploadInfo = nullptr;
    QProgressBar* FBar = nullptr;
    QPushButton* FBtnOk = nullptr;
    QPushButton* FBtnCancel = nullptr;
};

// Opens the dialog (one at a time in the program: a second request answers "" at once), runs it
// and answers the next page address of a successful upload, else "".
QString ShowMusicLibrary(QWidget* mainWindow, const std::string& sessionId, const std::string& folvaneId,
                         const TMusicLibraryOptions& options = {});
// whether a music library dialog is open now
bool MusicLibraryOpen();
// Chooses the media backend before the first player exists: the one that plays MP3 from the
// distribution's packages, unless the user set QT_MEDIA_BACKEND. Called at start.
void ChooseMediaBackend();

}  // namespace fv
