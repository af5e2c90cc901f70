#pragma once
// The main window on the skinned frame: the library page (targets column on the left with its
// splitter and abort panel, toolbar and catalog view on the right, the menu bar on request), the
// command set with its enabling rules recomputed on idle, key routing, the layout kept in the
// configuration store, the idle state machine with the first-start steps, the queue of commands
// that other starts of the program forward, and a close that waits for the workers.
#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/catalog_list.h"
#include "ui/main/status_progress.h"
#include "ui/skin/skin_form.h"

class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;

namespace fv {

class TForwardServer;
class TFrameCatalogView;
class TLiveView;
class TCustomFolder;
class TCatalogItem;
class TFolvaneConfigItem;
class TAlbumList;
struct TWindowPlacement;
class TFrameTargetsEx;
class TCalendarRegistrar;
class TShootingDateReader;
class TFolder;
class TFrameFolvaneHome;
class TFrameFolvaneTray;
class TFrameInfoPages;
class TPrintJobStatus;
class TPrintOutput;
struct TPrinterInfoRec;

// where a queued command came from
enum TCommandOrigin : int { coNone = 0, coHomeFrame = 1, coWindow = 2 };
// the queued text of a disppage command for an address
std::string DispPageCommand(const std::string& url);

// tool modes
enum : int { tmNone = 0, tmExifInfo = 1, tmEffect = 2, tmPrint = 3 };

// What the print dialog chose: pages, copies, collate, and where to (a printer by name, or a
// PDF file when File is set).
struct TPrintChoice {
    int First = 1, Last = 1, Copies = 1;
    bool Collate = true;
    std::string Printer;  // empty: the default printer
    std::string File;
};

// The boxes the window shows; tests replace them.
struct TMainDialogs {
    std::function<void(const QString& text)> Information;
    std::function<void(const QString& text)> Warning;
    std::function<bool(const QString& text)> AskWarning;  // Yes/No, true for Yes
    std::function<void()> Beep;
    std::function<bool(const QString& url)> OpenUrl;
    // a folder of the disk, empty when cancelled
    std::function<QString(const QString& prompt, const QString& start)> ChooseFolder;
    // the system print dialog over the pages 1..pages (the choice in and out); false when cancelled
    std::function<bool(int pages, TPrintChoice& choice)> PrintDialog;
    // the printer's set-up (paper and orientation) of the named printer; false when cancelled
    std::function<bool(const std::string& printer, bool& landscape)> PrinterSetup;
};

class TFolvaneMain2 : public TSkinForm {
    Q_OBJECT
public:
    explicit TFolvaneMain2(QWidget* parent = nullptr);
    ~TFolvaneMain2() override;

    // Listens for second starts on the instance socket (no window = nobody listening).
    void StartListening(const std::string& socketPath);
    // A forwarded message on the UI thread: restore and raise; a non-empty text joins the queue.
    void ReceiveForwarded(const std::string& text, bool hasData);
    std::deque<std::string> PendingCommands() const;
    // takes the oldest pending command; false when none is queued
    bool TakePendingCommand(std::string& out);
    // Replaces the built-in processing of queued commands (tests); called on the UI thread.
    void SetCommandProcessor(std::function<void(const std::string&)> proc);
    // a command and where it came from joins the queue
    void QueueCommand(const std::string& text, int origin);
    // the home page's command (repeats of the same text dropped unless they start a new action),
    // its session (queued once per new id) and its request for the local page
    void HomeCommand(const std::string& text);
    void HomeSessionId(const std::string& id);
    void HomeErrorPage();
    // the application-information check a session change runs again (tests replace it)
    void SetAppInfoRecheck(std::function<bool()> check) { FAppInfoRecheck = std::move(check); }
    // a close that asks no page (the termination signals)
    void ForceClose();
    TFrameFolvaneHome* HomeFrame() const { return FHome; }
    // the photo-book tray at the foot of the library page
    TFrameFolvaneTray* TrayFrame() const { return FTrayFrame; }
    // the tray page the last command chose (0 book photos, 1 jacket, 2 body icon)
    int TrayPage() const { return FTrayPage; }
    bool TrayEnabled() const { return FTrayEnabled; }
    bool HomeNavState(int which) const { return which >= 0 && which < 3 && FHomeNav[which]; }

    TStatusProgress* ProgressBar() const { return FProgress; }
    TFrameCatalogView* CatalogView() const { return FCatalog; }
    TFrameTargetsEx* TargetsFrame() const { return FTargets; }
    // the tool panel right of the catalog (shown in tool modes 1..3)
    TFrameInfoPages* InfoPages() const { return FInfoPages; }
    QWidget* TargetPanel() const { return FTargetPanel; }
    int WantedTargetPanelWidth() const { return FTargetPanelWidth; }
    QWidget* PanelAbort() const { return FPanelAbort; }
    QToolBar* ToolBarMain() const { return FToolBar; }
    // null until the menu bar first shows
    QMenuBar* MainMenu() const { return FMenuBar; }
    QMenu* PopupMenu() const { return FPopup; }
    QSplitter* Splitter() const { return FSplitter; }
    // an action by its name ("AcShowViewer"); null for an unknown name
    QAction* Action(const QString& name) const;
    const std::map<QString, QAction*>& Actions() const { return FActions; }
    TMainDialogs& Dialogs() { return FDialogs; }

    // the state of the window
    bool Ready() const { return FReady; }
    int ToolMode() const { return FToolMode; }
    bool IsViewerShown() const;
    TCustomFolder* ShownFolder() const;
    TCatalogItem* CurrentItem() const;
    double PendingViewDate() const { return FPendingViewDate; }
    bool Busy() const { return FBusy; }
    void SetBusy(bool on) { FBusy = on; }

    // the commands
    void ShowFolder(TCustomFolder* folder);
    void ShowViewer(bool show);
    // photos and folders from the command line or a second start: a folder is shown in the grid,
    // a photo in the viewer with its folder behind it; the last one given wins
    void OpenPaths(const std::vector<std::string>& paths);
    // what the first start was given: the problems are shown once the window is ready, the paths
    // are opened at the first idle instead of the last folder shown
    void SetStartPaths(std::vector<std::string> paths, std::vector<std::string> problems);
    void SetToolMode(int mode);
    // a print job running: asks whether to abort it (No keeps the window open); true to go on closing
    bool AskAbortPrintingOnClose();
    // AcPrintAbort: the question when printing, then print mode ends
    void PrintAbort();
    // AcPrintPrint: the selection, the system print dialog, a job for the print thread
    void PrintPrint();
    // where a job for the named printer (empty: the default) goes; null when there is no such
    // printer. Tests put their own output here.
    std::function<std::shared_ptr<TPrintOutput>(const std::string& printer, bool landscape)> MakePrinterOutput;
    // the running job in the status bar (0) and in print mode's page bar (1)
    TPrintJobStatus* PrintJobStatus(int which) const { return FPrintStatus[which == 0 ? 0 : 1]; }
    // the status's cancel button: the abort question, then the job stops (print mode stays)
    void CancelPrintJob();
    void JumpHistory(bool forward);
    void ShowUpdate();
    void SetupActions();
    // one pass of the idle state machine (runs from the idle timer)
    void IdleStep();
    // the first-start set-up of the shown window (runs once, from the first show)
    void FormShow();
    // the layout and view settings from and to the configuration item (the engine's when null)
    void LoadWindowSettings(TFolvaneConfigItem* config = nullptr);
    void SaveWindowSettings(TFolvaneConfigItem* config = nullptr);
    // the key routing: may this key be a shortcut with that widget focused?
    bool KeyMayBeShortcut(int key, Qt::KeyboardModifiers mods, QWidget* focus) const;
    // The stops of Tab and Shift+Tab in order: the target column's titles and trees, the abort
    // button while it shows, the grid (the viewer in its place while it is open) and the size slider.
    // Only what shows and takes the focus; Tab after the last comes back to the first.
    std::vector<QWidget*> TabStops() const;
    // the dialog of the thumbnail cache settings (AcToolUseFileCache)
    void ShowCacheSettings();
    void ShowHelp();
    // the music library dialog (one at a time); a successful upload's next page is shown
    void OpenMusicLibrary();
    void ShowAbout();
    // asks whether the window may close; on yes the shut-down runs (settings saved, workers ended)
    bool FormCloseQuery();

    // Files the photos of a folder and the folders below it in the calendar (or takes them out)
    // on a worker; requests made meanwhile wait their turn. PanelAbort shows while one runs and
    // its button ends it and drops the waiting ones.
    void RegisterInCalendar(TCustomFolder* folder, bool registered);
    bool RegistrationRunning() const { return FRegistrar != nullptr; }
    // An empty library gives a way forward: while the calendar holds no photo, nothing is being
    // registered and the grid shows none, a hint with a button lies over the grid; the button asks
    // for a folder and registers it in the calendar (with the progress and abort panel).
    void UpdateFirstStartHint();
    QWidget* FirstStartHint() const { return FFirstStart; }
    void ChooseFolderToRegister();
    TLiveView* LiveView() const { return FLive.get(); }  // null before the catalog came up
    void AbortRegistration();
    // A folder sorted or grouped by shooting date whose photos' dates are not all known: they are
    // read on a worker and the catalog is put in order once they are in.
    void ReadShootingDatesIfNeeded();
    bool ReadingShootingDates() const { return FDateReader != nullptr; }

    static constexpr int kTargetPanelWidth = 240;
    static constexpr int kMinTargetPanelWidth = 200;

signals:
    void closed();
    void commandQueued();
    void folderShown(fv::TCustomFolder* folder);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void BackClick() override;
    void ForwardClick() override;
    void RefreshClick() override;
    void HelpClick() override;
    void CanChangeTab(int newTab, bool& allow) override;
    void TabChanged(int newTab) override;

private:
    // building (main_actions.cpp)
    QAction* AddAction(const char* name, const QString& caption, std::initializer_list<QKeySequence> keys,
                       std::function<void()> handler, bool checkable = false);
    void CreateActions();
    void BuildMenus(bool captions);
    void ShowMenuBar(bool on);
    void BuildToolBar();
    void BuildPopup();
    void UpdateTrashCaptions(bool tagFolder);
    void UpdateJumpTagMenu();
    // the catalog's popup at a point of the catalog view (the grid, or the viewer over it)
    void OpenCatalogPopup(const QPoint& pos);
    // catalog link (main_window.cpp)
    void CatalogFocusChanged(TCatalogItem* item);
    void CatalogFolderShown(TCustomFolder* folder);
    void CatalogListLoaded(TCustomFolder* folder, int count);
    void FolderChosen(TCustomFolder* folder);
    void DateChosen(double day);
    void SetMarkOnly(bool on);
    void AutoContChanged(bool on);
    void CatalogOperation(int scope, int code);
    // the info pages' hooks: dialogs, tags, corrections copied to the selection
    void ConnectInfoPages();
    void CopyCorrectionsToSelection(TCatalogItem* from);
    void NotifyItemChanged(TCatalogItem* item, int code);
    void ShowProgress(bool active, int percent);
    void ApplyMinimumSize();
    void ApplyTargetPanelWidth();
    // idle branches
    void FirstIdle();
    // the file updater: started after the first idle pass, its reports on the UI thread
    void StartUpdater();
    void UpdaterProgress(uint8_t phase, int32_t changes);
    void StopUpdater();
    void RunFirstStartTasks();
    void ProcessCommandQueue();
    void ProcessLibraryCommand(const std::string& text, int origin);
    // the start parameters' display switches: title band, tabs, tray flags
    void ApplyDisplayOptions();
    // the tray: its set-up from the start parameters, the actions, its reports (main_tray.cpp)
    void SetupTray();
    void ConnectTray();
    void TrayAction(int which);
    bool CloseAskedByPage();
    void StopAllThreads();
    // calendar registration (main_register.cpp)
    void StartNextRegistration();
    void CheckRegistration();
    void CheckShootingDates();

    std::unique_ptr<TForwardServer> FServer;
    std::unique_ptr<TLiveView> FLive;  // folders that change on disk, while the engine runs
    mutable std::mutex FQueueLock;
    std::deque<std::string> FPending;
    std::deque<int> FPendingOrigin;
    TFrameFolvaneHome* FHome = nullptr;
    TFrameFolvaneTray* FTrayFrame = nullptr;
    QSplitter* FSplFolvane = nullptr;
    std::string FLastHomeCommand, FLastSessionId;
    bool FHomeNav[3] = {false, false, false};
    int FTrayPage = 0;
    bool FTrayEnabled = true;  // the mirror of the tray's Enabled state
    bool FTrayExpanded = true;
    bool FClosePending = false;  // the page was asked whether the window may close
    bool FOpenMusicLibrary = false;
    std::function<bool()> FAppInfoRecheck;
    std::function<void(const std::string&)> FProcessor;
    TStatusProgress* FProgress = nullptr;
    TPrintJobStatus* FPrintStatus[2] = {nullptr, nullptr};
    QTimer FPrintStatusTimer;
    bool FPrinterLandscape = true;
    std::string FPrinterName;  // the printer last chosen in the print dialog (empty: the default)
    int FPrinterQuery = 0;     // the printer facts asked for last
    void UpdatePrintStatus();
    void PrintJobEnded(int end, const QString& message);
    std::shared_ptr<TPrintOutput> PrinterOutput(const std::string& printer);
    // the print frame's printer group from the printer's facts, read off the interface thread
    void QueryPrinterFacts();
    void PrinterFactsArrived(int query, bool ok, const TPrinterInfoRec& info);
    std::thread FPrinterThread;
    void PrinterSetup();
    bool FClosing = false;
    bool FClosed = false;

    // layout
    QWidget* FPanelLibrary = nullptr;
    QMenuBar* FMenuBar = nullptr;
    QSplitter* FSplitter = nullptr;
    QWidget* FTargetPanel = nullptr;
    QWidget* FPanelAbort = nullptr;
    QPushButton* FBtnAbort = nullptr;
    QLabel* FAbortText = nullptr;
    QWidget* FPanelCatalog = nullptr;
    QToolBar* FToolBar = nullptr;
    QAction* FBtnShowViewer = nullptr;
    QAction* FBtnMarkChange = nullptr;
    QAction* FSplViewer = nullptr;
    QAction* FSplRotate = nullptr;
    QAction* FSplTray = nullptr;
    QMenu* FPopup = nullptr;
    QMenu* FPopupDebug = nullptr;
    QAction* FPopupDebugSep = nullptr;
    QMenu* FJumpTagMenu = nullptr;
    TFrameCatalogView* FCatalog = nullptr;
    TFrameTargetsEx* FTargets = nullptr;
    TFrameInfoPages* FInfoPages = nullptr;
    std::map<QString, QAction*> FActions;
    TMainDialogs FDialogs;
    std::vector<std::string> FStartPaths, FStartProblems;
    int FOpenPathToken = 0;

    // state
    bool FReady = false;
    bool FShownOnce = false;
    int FToolMode = tmNone;
    bool FBusy = false;
    bool FCloseRequested = false;
    bool FUpdaterChanged = false;
    bool FUpdaterPassRunning = false;  // a full pass of the file updater is on (the abort panel shows)
    bool FUpdaterFirstPassDone = false;
    bool FLibTabEntered = false;
    bool FHistoryOn = false;
    double FPendingViewDate = 0;
    int FTargetPanelWidth = kTargetPanelWidth;
    bool FDebugMode = false;
    bool FDebugInfoAllowed = false;
    TCatalogFilter FQuery;
    QTimer FIdleTimer;
    TCatalogItem* FJumpTagItem = nullptr;

    // calendar registration
    std::unique_ptr<TCalendarRegistrar> FRegistrar;
    std::deque<std::pair<TFolder*, bool>> FRegistrations;
    QTimer FRegistrationTimer;
    QWidget* FFirstStart = nullptr;
    // shooting dates read for the shown folder
    std::unique_ptr<TShootingDateReader> FDateReader;
    TCustomFolder* FDateFolder = nullptr;
    bool FDatesRelisted = false;
    QTimer FDateTimer;
};

// Whether a stored window-placement record can be applied on screens with these work areas.
bool PlacementUsable(const TWindowPlacement& p, const std::vector<QRect>& screens);
// The eight sample tags of a first start, under the tag root (those present are kept).
void AddSampleTags(TAlbumList* albums);

// the process-wide first-idle flag (set again for tests that start a second window)
void ResetFirstIdleFlag();

// Whether the window's first idle shows the service's page on tab 0 (a "disppage" start without
// folders or photos on the command line).
bool StartShowsHomePage(bool startPaths);

}  // namespace fv
