#include "ui/main/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include "ui/dialogs/message_boxes.h"
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "core/config.h"
#include "core/engine.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "core/startup.h"
#include "core/threads.h"
#include "library/catalog_updater.h"
#include "thumbs/engine_image_cache.h"
#include "library/album.h"
#include "library/calendar.h"
#include "library/calendar_register.h"
#include "library/catalog_list_dates.h"
#include "library/catalog_item.h"
#include "library/custom_folder.h"
#include "library/folder_tree_list.h"
#include "library/history_list.h"
#include "library/item_ops.h"
#include "library/library_engine.h"
#include "platform/instance.h"
#include "platform/launch_args.h"
#include "platform/stall_activity.h"
#include "service/app_info.h"
#include "service/app_info_check.h"
#include "service/usage_log.h"
#include "service/start_params.h"
#include "ui/dialogs/about_form.h"
#include "ui/dialogs/cache_size_form.h"
#include "ui/dialogs/folder_chooser.h"
#include "ui/grid/catalog_view.h"
#include "ui/info/frame_info_pages.h"
#include "ui/info/print_job_status.h"
#include "fileops/print_thread.h"
#include "ui/music/music_library_form.h"
#include "ui/viewer/frame_view.h"
#include "ui/tray/frame_folvane_tray.h"
#include "ui/web/frame_folvane_home.h"
#include "ui/grid/live_view.h"
#include "ui/main/splash_form.h"
#include "ui/targets/calendar_grid.h"
#include "ui/targets/frame_target_calendar.h"
#include "ui/targets/frame_targets.h"
#include "sources/file_updater.h"

namespace fv {

namespace {
bool gFirstIdle = true;
constexpr int kIdleIntervalMs = 100;
// the tool panel's width when it comes up
constexpr int kInfoPagesWidth = 260;
}  // namespace

void ResetFirstIdleFlag() { gFirstIdle = true; }

bool StartShowsHomePage(bool startPaths) {
    if (startPaths) return false;
    try {
        return FVApiParams().Mode() == fvmDispPage;
    } catch (const std::exception&) {
        return false;
    }
}

TFolvaneMain2::TFolvaneMain2(QWidget* parent) : TSkinForm(parent) {
    TStallActivity mark("MainWindowCreate");
    setObjectName(kMainWindowClassName);
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    resize(1024, 768);

    FDialogs.Information = [this](const QString& t) { ShowInformation(this, windowTitle(), t); };
    FDialogs.Warning = [this](const QString& t) { ShowWarning(this, windowTitle(), t); };
    FDialogs.AskWarning = [this](const QString& t) { return AskYesNoWarning(this, windowTitle(), t); };
    FDialogs.Beep = [] { QApplication::beep(); };
    FDialogs.ChooseFolder = [this](const QString& prompt, const QString& start) { return ChooseFolder(this, prompt, start); };
    // a local page is a path (the help pages in docroot), anything else an address
    FDialogs.OpenUrl = [](const QString& url) {
        return QDesktopServices::openUrl(url.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(url) : QUrl(url));
    };

    // PanelLibrary: the menu bar (made when first asked for) over PanelLocal
    auto* root = new QVBoxLayout(ClientArea());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    FPanelLibrary = new QWidget(ClientArea());
    FPanelLibrary->setObjectName("PanelLibrary");
    root->addWidget(FPanelLibrary);
    // the home page's frame shares the client area; the tab decides which of the two shows
    FHome = new TFrameFolvaneHome(ClientArea());
    FHome->hide();
    root->addWidget(FHome);
    auto* lib = new QVBoxLayout(FPanelLibrary);
    lib->setContentsMargins(0, 0, 0, 0);
    lib->setSpacing(0);

    // PanelLocal: the targets column and the catalog, split by Spl1
    // SplFolvane: PanelLocal over the photo-book tray
    FSplFolvane = new QSplitter(Qt::Vertical, FPanelLibrary);
    FSplFolvane->setObjectName("SplFolvane");
    FSplFolvane->setChildrenCollapsible(false);
    lib->addWidget(FSplFolvane, 1);
    FSplitter = new QSplitter(Qt::Horizontal, FSplFolvane);
    FSplitter->setObjectName("Spl1");
    FSplitter->setChildrenCollapsible(false);
    FSplFolvane->addWidget(FSplitter);
    FTrayFrame = new TFrameFolvaneTray(FSplFolvane);
    FSplFolvane->addWidget(FTrayFrame);
    FSplFolvane->setStretchFactor(0, 1);
    FSplFolvane->setStretchFactor(1, 0);
    FSplFolvane->setSizes({600, 164});

    FTargetPanel = new QWidget(FSplitter);
    FTargetPanel->setObjectName("FrameTargetsEx1");
    auto* left = new QVBoxLayout(FTargetPanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    FTargets = new TFrameTargetsEx(FTargetPanel);
    left->addWidget(FTargets, 1);
    FPanelAbort = new QWidget(FTargetPanel);
    FPanelAbort->setObjectName("PanelAbort");
    auto* abort = new QHBoxLayout(FPanelAbort);
    abort->setContentsMargins(4, 2, 4, 2);
    FAbortText = new QLabel(QStringLiteral("　写真を検索して登録しています。"), FPanelAbort);
    FAbortText->setWordWrap(true);
    FBtnAbort = new QPushButton(QStringLiteral("中止"), FPanelAbort);
    FBtnAbort->setObjectName("BtnAbort");
    abort->addWidget(FAbortText, 1);
    abort->addWidget(FBtnAbort);
    FPanelAbort->hide();
    left->addWidget(FPanelAbort);
    FTargetPanel->setMinimumWidth(120);

    FPanelCatalog = new QWidget(FSplitter);
    FPanelCatalog->setObjectName("PanelCatalog");
    auto* right = new QVBoxLayout(FPanelCatalog);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    FToolBar = new QToolBar(FPanelCatalog);
    FToolBar->setObjectName("ToolBarMain");
    FToolBar->setFixedHeight(28);
    FToolBar->setIconSize(QSize(16, 16));
    // a lighter and a darker shade of the targets' colour
    QColor base = FTargetPanel->palette().color(QPalette::Window);
    FToolBar->setStyleSheet(QStringLiteral("QToolBar#ToolBarMain { border: 0; background: qlineargradient(x1:0, y1:0, x2:0, "
                                           "y2:1, stop:0 %1, stop:1 %2); }")
                                .arg(base.lighter(112).name(), base.darker(112).name()));
    right->addWidget(FToolBar);
    FCatalog = new TFrameCatalogView(FPanelCatalog);
    FCatalog->setObjectName("FrameCatalogView1");
    right->addWidget(FCatalog, 1);
    // FrameInfoPages1: the tool panel, shown in the tool modes
    FInfoPages = new TFrameInfoPages(FSplitter);
    FInfoPages->hide();
    FSplitter->setStretchFactor(0, 0);
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setStretchFactor(2, 0);
    FSplitter->setSizes({kTargetPanelWidth, 1024 - kTargetPanelWidth, 0});

    FProgress = new TStatusProgress(FCatalog->StatusBar());
    FProgress->setObjectName("PBar1");
    FProgress->setMaximumWidth(200);
    FProgress->hide();
    FCatalog->StatusBar()->addPermanentWidget(FProgress);
    // the running print job, in the status bar and in print mode's page bar (the status bar is hidden there)
    FPrintStatus[0] = new TPrintJobStatus(FCatalog->StatusBar());
    FCatalog->StatusBar()->addPermanentWidget(FPrintStatus[0]);
    FPrintStatus[1] = new TPrintJobStatus(FCatalog->PagePanel());
    if (auto* bar = qobject_cast<QBoxLayout*>(FCatalog->PagePanel()->layout())) bar->addWidget(FPrintStatus[1]);
    for (TPrintJobStatus* status : FPrintStatus) {
        status->hide();
        status->OnCancel = [this] { CancelPrintJob(); };
    }
    FPrintStatusTimer.setObjectName("PrintStatusTimer");
    FPrintStatusTimer.setInterval(200);
    connect(&FPrintStatusTimer, &QTimer::timeout, this, &TFolvaneMain2::UpdatePrintStatus);

    CreateActions();
    BuildMenus(true);
    BuildToolBar();
    BuildPopup();

    // the skin: the library tab first; the home page's tab waits for its frame, the music tab for its command
    SetNetTabEnabled(false);
    SetBgmTabEnabled(false);
    ApplyMinimumSize();

    // the engine master's progress: shown exactly while work is active and the status bar shows
    if (TThreadMaster* m = CorvaThreadMaster()) {
        m->StartWatcher(std::string(kMainWindowClassName) + kApplicationTitle,
                        [this](bool active, int percent) { ShowProgress(active, percent); });
    }
    qApp->installEventFilter(this);
    FIdleTimer.setObjectName("MainIdleTimer");  // the stall log names member timers by their names
    FIdleTimer.setInterval(kIdleIntervalMs);
    connect(&FIdleTimer, &QTimer::timeout, this, &TFolvaneMain2::IdleStep);
}

TFolvaneMain2::~TFolvaneMain2() {
    qApp->removeEventFilter(this);
    StopUpdater();  // its reports call this window
    FIdleTimer.stop();
    FRegistrationTimer.stop();
    FRegistrar.reset();
    FDateTimer.stop();
    FDateReader.reset();
    if (FServer) FServer->Stop();
    if (TThreadMaster* m = CorvaThreadMaster()) m->StopWatcher();
    FPrintStatusTimer.stop();
    if (FPrinterThread.joinable()) FPrinterThread.join();
    FCatalog->OnFocusChanged = nullptr;
    FCatalog->OnFolderShown = nullptr;
    FCatalog->OnListLoaded = nullptr;
}

void TFolvaneMain2::ApplyMinimumSize() {
    // 1024 x 768 at least, each clipped to the work area; a window larger than the area fills it
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setMinimumSize(std::min(1024, area.width()), std::min(768, area.height()));
    QRect g = geometry();
    if (area.width() < g.width()) g.setRect(area.x(), g.y(), area.width(), g.height());
    if (area.height() < g.height()) g.setRect(g.x(), area.y(), g.width(), area.height());
    if (g != geometry()) setGeometry(g);
}

void TFolvaneMain2::ShowProgress(bool active, int percent) {
    if (!FCatalog->StatusBar()->isVisible()) return;
    // a report that changes nothing on screen costs nothing: the bar repaints with the next frame
    FProgress->SetPercent(percent);
    if (FProgress->isVisible() != active) FProgress->setVisible(active);
}

// ---------------------------------------------------------------------------------------------
// second starts and the command queue

void TFolvaneMain2::StartListening(const std::string& socketPath) {
    FServer = std::make_unique<TForwardServer>();
    QPointer<TFolvaneMain2> self(this);
    // the answer is always 1; the message itself is handled on the UI thread
    FServer->Start(socketPath, [self](const TForwardMessage& m) -> uint32_t {
        std::string text = m.Text;
        bool hasData = m.HasData;
        QMetaObject::invokeMethod(qApp, [self, text, hasData] {
            if (self) self->ReceiveForwarded(text, hasData);
        }, Qt::QueuedConnection);
        return 1;
    });
}

void TFolvaneMain2::ReceiveForwarded(const std::string& text, bool hasData) {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible()) show();
    if (QGuiApplication::platformName() != "offscreen") {
        raise();
        activateWindow();
    }
    if (!hasData || text.empty()) return;
    WriteLogText("TFolvaneMain2.WMCopyData", text);
    QueueCommand(text, coNone);
}

std::string DispPageCommand(const std::string& url) {
    std::string quoted;
    for (char c : url) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return "\"mode=disppage\",\"url=" + quoted + "\"";
}

void TFolvaneMain2::QueueCommand(const std::string& text, int origin) {
    {
        std::lock_guard g(FQueueLock);
        FPending.push_back(text);
        FPendingOrigin.push_back(origin);
    }
    emit commandQueued();
    if (FProcessor) QMetaObject::invokeMethod(this, &TFolvaneMain2::ProcessCommandQueue, Qt::QueuedConnection);
}

void TFolvaneMain2::HomeCommand(const std::string& text) {
    if (!FReady || text.empty()) return;
    static const char* const kRepeatable[] = {"startcreatefolvane", "startappendfolvane", "startchangejacket",
                                              "startchangebodyicon", "remakepage", "startmybgm"};
    if (text == FLastHomeCommand) {
        bool again = false;
        for (const char* k : kRepeatable) again = again || text.find(k) != std::string::npos;
        if (!again) return;
    }
    FLastHomeCommand = text;
    QueueCommand(text, coHomeFrame);
}

void TFolvaneMain2::HomeSessionId(const std::string& id) {
    if (id == FLastSessionId) return;
    FLastSessionId = id;
    std::string quoted;
    for (char c : id) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    QueueCommand("\"sessionid=" + quoted + "\"", coHomeFrame);
}

void TFolvaneMain2::HomeErrorPage() {
    std::string url;
    try {
        url = GetHomeUnreachablePageUrl();
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kMainWindowClassName) + ".HomeErrorPage", e);
    }
    if (!url.empty()) QueueCommand(DispPageCommand(url), coWindow);
}

void TFolvaneMain2::ForceClose() {
    FCloseRequested = true;
    close();
}

std::deque<std::string> TFolvaneMain2::PendingCommands() const {
    std::lock_guard g(FQueueLock);
    return FPending;
}

bool TFolvaneMain2::TakePendingCommand(std::string& out) {
    std::lock_guard g(FQueueLock);
    if (FPending.empty()) return false;
    out = FPending.front();
    FPending.pop_front();
    FPendingOrigin.pop_front();
    return true;
}

void TFolvaneMain2::SetCommandProcessor(std::function<void(const std::string&)> proc) {
    FProcessor = std::move(proc);
    QMetaObject::invokeMethod(this, &TFolvaneMain2::ProcessCommandQueue, Qt::QueuedConnection);
}

void TFolvaneMain2::ProcessCommandQueue() {
    if (FClosing || FBusy) return;
    if (FProcessor) {
        std::string cmd;
        while (TakePendingCommand(cmd)) {
            try {
                FProcessor(cmd);
            } catch (const std::exception& e) {
                WriteLogFailed("TFolvaneMain2.ProcessPendingCommands", e);
            }
        }
        return;
    }
    if (!FReady) return;
    std::string cmd;
    int origin = coNone;
    {
        std::lock_guard g(FQueueLock);
        if (FPending.empty()) return;
        origin = FPendingOrigin.front();
    }
    if (!TakePendingCommand(cmd)) return;
    try {
        ProcessLibraryCommand(cmd, origin);
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneMain2.ProcessCommandQueue", e);
    }
}

void TFolvaneMain2::ProcessLibraryCommand(const std::string& text, int origin) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("mode=callax") != std::string::npos) {
        // a page script call: the home frame answers the page
        if (FHome) FHome->DoActiveXCommand(text);
        return;
    }
    // photos and folders a second start was given (its paths arrive absolute)
    if (origin == coNone) {
        std::vector<std::string> items;
        for (const std::string& item : SplitCommaText(text))
            if (item.starts_with('/')) items.push_back(item);
        TLaunchArgs launch = SplitLaunchArgs(items, "/");
        if (!launch.Paths.empty()) OpenPaths(launch.Paths);
    }
    // only a command that names its mode carries it out; a session or display item alone keeps the
    // last mode from running again
    std::string modeWord;
    bool hasMode = false;
    for (std::string item : SplitCommaText(text)) {
        auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string key = item.substr(0, eq);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "mode") {
            hasMode = true;
            modeWord = item.substr(eq + 1);
            for (char& c : modeWord) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    const std::string session = FVApiParams().SessionId();
    // an empty command would stay at the head of the queue for ever: it is dropped instead
    if (!FVApiParams().SetParams(text, false)) {
        WriteLogText("TFolvaneMain2.ProcessCommandQueue", "Not parsed ( " + text + " )");
        return;
    }
    if (FVApiParams().SessionId() != session) {
        bool ok = false;
        try {
            if (FAppInfoRecheck)
                ok = FAppInfoRecheck();
            else
                RunOffUiThread([&ok] { ok = FVApi_CheckAppInfoEx(); });
        } catch (const std::exception& e) {
            WriteLogFailed("CheckCommandLine", e);
            ok = false;
        }
        if (!ok) {
            WriteLogText("CheckCommandLine", "Exit. ( GetAppInfo Failed. )");
            FCloseRequested = true;
            return;
        }
    }
    const int mode = hasMode ? FVApiParams().Mode() : -1;
    const std::string url = FVApiParams().DisplayUrl();
    switch (mode) {
        case -1:
            break;
        case fvmDispPage:
            // the home page's own disppage is a page it already shows
            if (origin != coHomeFrame) {
                SetActiveTab(0);
                if (FHome) FHome->SetPreviewUrl(url);
            }
            break;
        case fvmRemakePage:
            SetActiveTab(0);
            if (FHome) FHome->RemakePage(url);
            break;
        case fvmCreateFolvane:
        case fvmAppendFolvane:
            SetToolMode(tmNone);
            FTrayPage = 0;
            if (origin != coHomeFrame) SetActiveTab(1);
            break;
        case fvmStartCreateFolvane:
        case fvmStartAppendFolvane:
            SetToolMode(tmNone);
            FTrayPage = 0;
            SetActiveTab(1);
            break;
        case fvmStartChangeJacket:
            SetToolMode(tmNone);
            FTrayPage = 1;
            SetActiveTab(1);
            break;
        case fvmStartChangeBodyIcon:
            SetToolMode(tmNone);
            FTrayPage = 2;
            SetActiveTab(1);
            break;
        case fvmStartMyBgm:
            // the dialog is modal: it opens once this command is done, not inside its handling
            if (!FOpenMusicLibrary) {
                FOpenMusicLibrary = true;
                QTimer::singleShot(0, this, [this] {
                    OpenMusicLibrary();
                    FOpenMusicLibrary = false;
                });
            }
            break;
        case fvmStartAppendFolvaneBgm:
            SetActiveTab(2);
            break;
        case fvmClose:
            FCloseRequested = true;
            break;
        default:
            // "dontboot" closes; a word no mode has (a typo, a stray link) must not close the window
            if (modeWord == "dontboot")
                FCloseRequested = true;
            else
                WriteLogText("TFolvaneMain2.ProcessCommandQueue", "Unknown mode ( " + text + " )");
            break;
    }
    SetupTray();
    ApplyDisplayOptions();
}

void TFolvaneMain2::ApplyDisplayOptions() {
    try {
        SetTitleBandShown(FVApiParams().DispFrame());
        const bool tabs = FVApiParams().DispTab();
        SetNetTabEnabled(tabs && FHome);
        SetLibTabEnabled(tabs);
        const TFVTrayRequest r = FVApiParams().TrayRequest();
        bool enabled = FTrayEnabled;
        if (r & fvtrShow)
            enabled = true;
        else if (r & fvtrHide)
            enabled = false;
        if (r & fvtrExpand)
            FTrayExpanded = true;
        else if (r & fvtrFold)
            FTrayExpanded = false;
        FTrayEnabled = enabled;
        if (FTrayFrame) {
            FTrayFrame->setEnabled(FTrayEnabled);
            FTrayFrame->SetExpanded(FTrayExpanded);
            FSplFolvane->handle(1)->setEnabled(FTrayExpanded);
        }
        // the day bands' direct sends, while a book is being made and the tray can take them
        const int mode = FVApiParams().Mode();
        FCatalog->SetCreateMode(FTrayEnabled && !FBusy && (mode == fvmCreateFolvane || mode == fvmStartCreateFolvane));
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kMainWindowClassName) + ".ApplyDisplayOptions", e);
    }
}

// ---------------------------------------------------------------------------------------------
// set-up

void TFolvaneMain2::showEvent(QShowEvent* e) {
    TSkinForm::showEvent(e);
    if (!FShownOnce) {
        FShownOnce = true;
        FormShow();
    }
}

void TFolvaneMain2::FormShow() {
    TStallActivity mark("FormShow");
    try {
        FDebugMode = FVApiParams().DebugMode();
        FDebugInfoAllowed = FVApiParams().DebugInfoAllowed();
    } catch (const std::exception&) {
        FDebugMode = FDebugInfoAllowed = false;
    }
    // the catalog: listing threads, the thumbnail cache and maker, the updater's change events
    // (the catalog view lists and makes thumbnails with the engine's producers itself)
    if (CorvaEngineExists() && CatalogUpdaterRunning()) FCatalog->Start();
    // folders that change on disk update the grid and the calendar by themselves
    if (CorvaEngineExists()) {
        FLive = std::make_unique<TLiveView>(FCatalog);
        FLive->Start();
    }
    auto viewFocus = FCatalog->OnFocusChanged;
    FCatalog->OnFocusChanged = [this, viewFocus](TCatalogItem* item) {
        if (viewFocus) viewFocus(item);
        CatalogFocusChanged(item);
    };
    FCatalog->OnFolderShown = [this](TCustomFolder* f) { CatalogFolderShown(f); };
    ConnectInfoPages();
    FCatalog->OnListLoaded = [this](TCustomFolder* f, int count) { CatalogListLoaded(f, count); };
    connect(FTargets, &TFrameTargetsEx::folderChosen, this, &TFolvaneMain2::FolderChosen);
    connect(FTargets, &TFrameTargetsEx::dateChosen, this, &TFolvaneMain2::DateChosen);
    connect(FTargets, &TFrameTargetsEx::filterResetRequested, this, [this] {
        if (FReady && Action("AcShowMarkOnly")->isChecked()) Action("AcShowMarkOnly")->trigger();
    });
    if (CorvaEngineExists()) FTargets->Setup();
    connect(FBtnAbort, &QPushButton::clicked, this, &TFolvaneMain2::AbortRegistration);
    connect(FTargets, &TFrameTargetsEx::calendarRegistration, this, &TFolvaneMain2::RegisterInCalendar);

    try {
        LoadWindowSettings();
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kMainWindowClassName) + ".LoadWindowSettings", e);
    }
    ShowViewer(false);
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // corrections changed on the shown photo: its automatic-correction check follows
    if (CatalogUpdaterRunning()) {
        QPointer<TFolvaneMain2> self(this);
        RegisterCatalogUpdateEvent(this, kMainWindowClassName, true, [self](TCatalogItem* item, uint8_t type) {
            if (!self || type != cuCorrections || item != self->CurrentItem()) return;
            self->Action("AcImageAutoCont")->setChecked(item->GetCorrection().Filter3 == '#');
        }, 1);
    }
    RunFirstStartTasks();
    ConnectTray();
    // the home frame: its commands and session join the queue, its load error asks for the local page
    FHome->Initialize();
    FHome->OnFolvaneCommand = [this](const std::string& t) { HomeCommand(t); };
    FHome->OnSessionIdChanged = [this](const std::string& id) { HomeSessionId(id); };
    FHome->OnNavigateStateChanged = [this](int which, bool on) {
        if (which >= 0 && which < 3) FHomeNav[which] = on;
    };
    FHome->OnHomeNavigateError = [this](const std::string&) { HomeErrorPage(); };
    FReady = true;
    FTrayEnabled = true;
    ApplyDisplayOptions();
    SetActiveTab(1);
    SetupActions();
    if (!FStartProblems.empty()) {
        QString text = QStringLiteral("次の項目を開けませんでした。\n\n");
        for (const std::string& line : FStartProblems) text += QString::fromStdString(line) + '\n';
        FStartProblems.clear();
        // once the window is up; the program starts as usual
        QTimer::singleShot(0, this, [this, text] {
            if (FDialogs.Warning) FDialogs.Warning(text);
        });
    }
    // the column gets its width once the window has its first layout
    QTimer::singleShot(0, this, [this] { ApplyTargetPanelWidth(); });
    FIdleTimer.start();
}

void TFolvaneMain2::ApplyTargetPanelWidth() {
    QList<int> sizes = FSplitter->sizes();
    int total = sizes.value(0) + sizes.value(1);
    if (total <= 0) return;
    // the catalog keeps at least half of the column pair
    int w = std::min(FTargetPanelWidth, std::max(kMinTargetPanelWidth + 1, total / 2));
    FSplitter->setSizes({w, std::max(1, total - w)});
}

void TFolvaneMain2::RunFirstStartTasks() {
    TFolvaneConfigItem* config = CorvaConfig();
    TAlbumList* albums = CorvaAlbums();
    if (!config || !albums) return;
    if (!config->GetShortCutCreated()) {
        // the desktop entries of this platform come with the program's installation
        config->SetShortCutCreated(true);
    }
    if (!config->GetSampleTagAdded()) {
        try {
            AddSampleTags(albums);
        } catch (const std::exception& e) {
            WriteLogFailed("AddSampleTag", e);
        }
        config->SetSampleTagAdded(true);
    }
}

// ---------------------------------------------------------------------------------------------
// catalog link

TCatalogItem* TFolvaneMain2::CurrentItem() const { return FCatalog->FocusedItem(); }
TCustomFolder* TFolvaneMain2::ShownFolder() const { return FCatalog->Folder(); }
bool TFolvaneMain2::IsViewerShown() const { return FCatalog->IsViewerOpen(); }

void TFolvaneMain2::CatalogFocusChanged(TCatalogItem* item) {
    if (!FReady) return;
    // the pages follow the focus only while they show
    if (FInfoPages && FToolMode != tmNone) FInfoPages->SetItem(item);
    if (!item) return;
    double date = item->GetShootingDate();
    if (date > 0) {
        // the month grid marks the focused photo's day, whatever the grid shows
        FTargets->CalendarFrame()->ShowDateInGrid(date);
        if (TFolvaneConfigItem* c = CorvaConfig()) c->SetLastViewDate(date);
    }
    Action("AcImageAutoCont")->setChecked(item->GetCorrection().Filter3 == '#');
    Action("AcImageMarkChange")->setChecked(item->IsMarked());
}

void TFolvaneMain2::CatalogFolderShown(TCustomFolder* folder) {
    if (FLive) FLive->FolderShown(folder);
    if (!FReady && !FHistoryOn) return;
    if (FHistoryOn && folder) {
        if (THistoryList* h = CorvaHistorys()) h->Add(folder);
    }
    emit folderShown(folder);
}

void TFolvaneMain2::CatalogListLoaded(TCustomFolder*, int) {
    if (FPendingViewDate > 0) {
        FCatalog->ScrollToDay(FPendingViewDate);
        FPendingViewDate = 0;
    }
    // the list that follows the dates read is not read again (a file whose date cannot be read
    // would otherwise be tried for ever)
    if (FDatesRelisted)
        FDatesRelisted = false;
    else
        ReadShootingDatesIfNeeded();
}

void TFolvaneMain2::FolderChosen(TCustomFolder* folder) {
    if (!FReady || !folder) return;
    TStallActivity mark("ShowFolder");
    if (folder->GetCategory() == fcAlbum && folder->GetAlbumType() == atTags && folder == FCatalog->Folder()) {
        // a tag folder is shown afresh so that the catalog reloads
        FCatalog->SetFolder(nullptr);
    }
    FCatalog->SetFolder(folder);
    SetupActions();
}

void TFolvaneMain2::DateChosen(double day) {
    if (!FReady) return;
    FCatalog->ScrollToDay(std::floor(day));
}

void TFolvaneMain2::NotifyItemChanged(TCatalogItem* item, int code) {
    // the item operations raised the event; without the updater the grid takes the change itself
    if (!CatalogUpdaterRunning()) FCatalog->CatalogItemChanged(item, code);
}

void TFolvaneMain2::SetMarkOnly(bool on) {
    FQuery = FCatalog->Filter();
    FQuery.MarkedOnly = on;
    FCatalog->SetFilter(FQuery);
    FCatalog->SetFiltering(on);
}

void TFolvaneMain2::AutoContChanged(bool on) {
    TCatalogItem* item = CurrentItem();
    if (!item) return;
    TCorrectionRecord r = item->GetCorrection();
    r.Filter3 = on ? '#' : 0;
    bool any = r.Brightness || r.Contrast || r.Red || r.Green || r.Blue || r.Filter1 || r.Filter2;
    r.Enabled = (any || r.Gamma != 100 || r.Filter3 == '#') ? 1 : 0;
    SetItemCorrection(item, r);
    NotifyItemChanged(item, cuCorrections);
}

// ---------------------------------------------------------------------------------------------
// commands

void TFolvaneMain2::ShowFolder(TCustomFolder* folder) {
    if (!folder) return;
    TStallActivity mark("ShowFolder");
    if (FTargets) FTargets->SelectFolder(folder);
    if (FCatalog->Folder() != folder) FCatalog->SetFolder(folder);
    switch (folder->GetCategory()) {
        case 1: Action("AcShowFolder")->setChecked(true); break;
        case 2: Action("AcShowAlbum")->setChecked(true); break;
        case 3: Action("AcShowCalendar")->setChecked(true); break;
        default: break;
    }
}

void TFolvaneMain2::SetStartPaths(std::vector<std::string> paths, std::vector<std::string> problems) {
    FStartPaths = std::move(paths);
    FStartProblems = std::move(problems);
}

void TFolvaneMain2::OpenPaths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    TFolderTreeList* folders = CorvaFolders();
    if (!folders) return;
    const std::string& path = paths.back();
    bool isDir = QFileInfo(QString::fromStdString(path)).isDir();
    std::string dir = path;
    if (!isDir) {
        size_t slash = path.find_last_of('/');
        dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    TCustomFolder* folder = folders->FindOrCreateFolderByPath(dir);
    if (!folder) return;
    if (FCatalog->IsViewerOpen()) ShowViewer(false);
    ShowFolder(folder);
    int token = ++FOpenPathToken;
    if (isDir) return;
    // the folder is listed off the UI thread: the photo is looked for until it is there (ten seconds)
    auto tries = std::make_shared<int>(0);
    auto timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this, timer, tries, token, path] {
        if (token != FOpenPathToken || ++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        for (TCatalogItem* item : FCatalog->Loaded()) {
            if (item->GetFullPath() != path) continue;
            timer->stop();
            timer->deleteLater();
            FCatalog->SetFocusedItem(item);
            ShowViewer(true);
            return;
        }
    });
    timer->start();
}

void TFolvaneMain2::ShowViewer(bool show) {
    if (FCatalog->IsViewerOpen() != show) {
        setUpdatesEnabled(false);
        if (show)
            FCatalog->OpenViewer();
        else
            FCatalog->CloseViewer();
        setUpdatesEnabled(true);
    }
    SetupActions();  // the buttons and shortcuts follow the viewer
}

void TFolvaneMain2::SetToolMode(int mode) {
    if (mode == FToolMode || mode < tmNone || mode > tmPrint) return;
    setUpdatesEnabled(false);
    int old = FToolMode;
    FToolMode = mode;
    Action("AcToolExifInfo")->setChecked(mode == tmExifInfo);
    Action("AcToolEffect")->setChecked(mode == tmEffect);
    Action("AcToolPrint")->setChecked(mode == tmPrint);
    if (old == tmPrint || mode == tmPrint) {
        ShowViewer(false);
        if (mode == tmPrint && FCatalog->Viewer()->SizeMode() == vsmActual) Action("AcImageFitWindow")->trigger();
        FTargetPanel->setVisible(mode != tmPrint);
        FToolBar->setVisible(mode != tmPrint);
        if (FTrayFrame) FTrayFrame->setVisible(mode != tmPrint);
        ShowMenuBar(Action("AcDebugShowMainMenu")->isChecked() && mode != tmPrint);
    }
    if (mode == tmNone) {
        FInfoPages->hide();
        FInfoPages->SetItem(nullptr);
    } else {
        const bool wasHidden = FInfoPages->isHidden();
        FInfoPages->ShowPage(mode == tmExifInfo ? TFrameInfoPages::tsExif
                             : mode == tmEffect ? TFrameInfoPages::tsEffect
                                                : TFrameInfoPages::tsPrint);
        FInfoPages->show();
        if (wasHidden) {
            // the splitter just left of the pages: the catalog gives up their width
            QList<int> sizes = FSplitter->sizes();
            if (sizes.size() == 3) {
                const int w = kInfoPagesWidth;
                sizes[1] = std::max(1, sizes[1] + sizes[2] - w);
                sizes[2] = w;
                FSplitter->setSizes(sizes);
            }
        }
        FInfoPages->SetItem(CurrentItem());
    }
    FCatalog->SetViewerMode(mode == tmPrint ? 2 : 0);
    if (mode == tmPrint) FCatalog->OpenViewer();
    // the print frame and the preview show the printer's paper, asked for off this thread
    if (mode == tmPrint) QueryPrinterFacts();
    setUpdatesEnabled(true);
    SetupActions();
}

void TFolvaneMain2::JumpHistory(bool forward) {
    if (!FReady) return;
    if (ActiveTab() == 0) {
        // the home page keeps its own history
        if (forward && FHomeNav[1])
            FHome->GoForward();
        else if (!forward && FHomeNav[0])
            FHome->GoBack();
        return;
    }
    if (ActiveTab() != 1) return;  // the music tab has no history
    THistoryList* h = CorvaHistorys();
    if (!h || FToolMode == tmPrint) return;
    TCustomFolder* f = nullptr;
    if (forward && h->CanForward())
        f = h->Forward();
    else if (!forward && h->CanBack())
        f = h->Back();
    if (!f) return;
    // stepping does not record a new entry
    bool was = FHistoryOn;
    FHistoryOn = false;
    ShowFolder(f);
    FHistoryOn = was;
    SetupActions();
}

void TFolvaneMain2::ShowUpdate() {
    if (!FReady) return;
    if (ActiveTab() == 0) {
        FHome->Reload();
        return;
    }
    if (FToolMode == tmPrint) {
        FCatalog->Viewer()->Reload();
        return;
    }
    // the active tree re-reads through the folder events; the catalog and the tray list again
    FCatalog->Refresh();
    if (FTrayFrame) FTrayFrame->Tray()->RefreshTray();
    // and the disks are looked at again
    try {
        if (CurrentFileUpdater()) ResetFileUpdater();
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kMainWindowClassName) + ".ShowUpdate", e);
    }
}

void TFolvaneMain2::BackClick() { Action("AcJumpHistoryPrev")->trigger(); }
void TFolvaneMain2::ForwardClick() { Action("AcJumpHistoryNext")->trigger(); }
void TFolvaneMain2::RefreshClick() { Action("AcShowUpdate")->trigger(); }
void TFolvaneMain2::HelpClick() { Action("AcHelpShow")->trigger(); }

void TFolvaneMain2::CanChangeTab(int, bool& allow) {
    if (FBusy) allow = false;
}

void TFolvaneMain2::TabChanged(int newTab) {
    setUpdatesEnabled(false);
    if (newTab == 0) {
        FPanelLibrary->hide();
        FHome->show();
        FHome->raise();
    } else if (newTab == 1) {
        FHome->hide();
        FPanelLibrary->show();
        FPanelLibrary->raise();
        FLibTabEntered = true;
    }
    if (FTrayFrame) {
        FTrayFrame->TabChanged(newTab);
        if (newTab == 1 && Action("AcDebugRefreshTray")->isChecked()) FTrayFrame->RefreshPreview();
    }
    if (newTab == 0 || newTab == 1) {
        FHome->SetFolvanePageMode(newTab);
        if (TFVBLogItem* log = FVBLogItem()) log->SetCurrentPage(newTab);
    }
    setUpdatesEnabled(true);
    SetupActions();
}

void TFolvaneMain2::ShowHelp() {
    std::string url;
    try {
        url = FVApiParams().HelpUrl();
    } catch (const std::exception&) {
        url.clear();
    }
    // without a help address from the service, the program's own pages (shipped beside it)
    if (url.empty()) {
        const std::string local =
            IncludeTrailingPathDelimiter(CurrentAppInfoEnvironment().ProgramFolder) + "docroot/help/index.html";
        if (FileExists(local)) url = local;
    }
    if (url.empty()) {
        FDialogs.Beep();
        return;
    }
    FDialogs.OpenUrl(QString::fromStdString(url));
}

void TFolvaneMain2::ShowAbout() {
    TAboutForm about(this);
    about.exec();
}

void TFolvaneMain2::ShowCacheSettings() {
    TFolvaneConfigItem* config = CorvaConfig();
    if (!config) return;
    TCacheSizeForm form(this);
    form.SetValues(config->GetCacheKind(), config->GetCacheMaxSizeMB());
    if (form.exec() != QDialog::Accepted) return;
    TCacheSizeForm::TResult r = form.Apply(*config);
    if (r == TCacheSizeForm::crChanged)
        FDialogs.Information(QString::fromUtf8(kCacheChangedText).replace("\r\n", "\n"));
    else
        FDialogs.Warning(QString::fromUtf8(kCacheUnchangedText));
}

// ---------------------------------------------------------------------------------------------
// idle

void TFolvaneMain2::IdleStep() {
    if (!FReady || FClosing) return;
    TStallActivity mark("IdleStep");
    if (gFirstIdle) {
        gFirstIdle = false;
        try {
            FirstIdle();
        } catch (const std::exception& e) {
            WriteLogFailed(std::string(kMainWindowClassName) + ".FirstIdle", e);
        }
        StartUpdater();
        return;
    }
    if (FCloseRequested) {
        FCloseRequested = false;
        close();
        return;
    }
    if (FUpdaterChanged) {
        FUpdaterChanged = false;
        FCatalog->Refresh();
        return;
    }
    if (FLibTabEntered) {
        FLibTabEntered = false;
        return;
    }
    ProcessCommandQueue();
    SetupActions();
    UpdateFirstStartHint();
}

void TFolvaneMain2::FirstIdle() {
    TStallActivity mark("FirstIdle");
    TFVMode startMode = fvmNotBoot;
    try {
        startMode = FVApiParams().Mode();
    } catch (const std::exception&) {
        startMode = fvmNotBoot;
    }
    // the window opens on the photo library unless the start shows a page: one visit for the usage log
    if (TFVBLogItem* log = FVBLogItem()) log->SetCurrentPage(startMode == fvmDispPage ? 0 : 1);
    TCustomFolder* start = nullptr;
    TCalendarRoot* calendar = CorvaCalendars();
    if (THistoryList* h = CorvaHistorys()) start = h->GetCurrent();
    if (!start) start = calendar;
    // a disk folder that has gone since the last run falls back to the calendar
    if (start && start->GetCategory() == fcDiskFolder && !DirectoryExists(start->GetFullName())) {
        WriteLogText(std::string(kMainWindowClassName) + ".FirstIdle", "Start folder not found ( " + start->GetFullName() + " )");
        start = calendar;
    }
    if (start && start->GetCategory() == fcCalendar) {
        double last = 0;
        if (TFolvaneConfigItem* c = CorvaConfig()) last = c->GetLastViewDate();
        if (last > 0) FPendingViewDate = std::floor(last);
        // the calendar's first part starts at that day
        if (last > 0) FCatalog->SetOpeningDay(FPendingViewDate);
    }
    if (!FStartPaths.empty()) {
        // the command line's folder or photo takes the place of the last one shown
        std::vector<std::string> paths = std::move(FStartPaths);
        FStartPaths.clear();
        FHistoryOn = true;
        OpenPaths(paths);
        SetActiveTab(1);
        SetupActions();
        return;
    }
    if (start) ShowFolder(start);
    FHistoryOn = true;
    if (start) {
        if (THistoryList* h = CorvaHistorys()) h->Add(start);
    }
    if (startMode == fvmDispPage) {
        std::string url = FVApiParams().DisplayUrl();
        if (url.empty()) url = FVApiParams().BootUrl();
        SetActiveTab(0);
        FHome->SetPreviewUrl(url);
        SetupActions();
        return;
    }
    SetActiveTab(1);
    SetupActions();
}

// ---------------------------------------------------------------------------------------------
// the file updater

void TFolvaneMain2::StartUpdater() {
    if (FClosing || FClosed) return;
    try {
        TThreadMaster* m = CorvaThreadMaster();
        // the master shows the pass's progress in the status bar
        StartFileUpdater([this](TFileUpdaterEx*, uint8_t phase, int32_t changes) { UpdaterProgress(phase, changes); },
                         m ? m->GetProgressHandler() : TThreadReportProc());
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kMainWindowClassName) + ".StartUpdater", e);
    }
}

void TFolvaneMain2::StopUpdater() {
    try {
        if (CurrentFileUpdater()) StopFileUpdater();
    } catch (const std::exception&) {
        // the end goes on whatever the updater says
    }
    FUpdaterPassRunning = false;
}

void TFolvaneMain2::UpdaterProgress(uint8_t phase, int32_t changes) {
    if (changes > 0) FUpdaterChanged = true;  // the catalog lists again on the next idle pass
    if (phase == upPassStarted) {
        FUpdaterPassRunning = true;
        FAbortText->setText(QStringLiteral("　写真を検索して登録しています。"));
        FPanelAbort->show();
        FCatalog->StatusBar()->showMessage(QStringLiteral("　写真を検索して登録しています。"));
    } else if (phase == upPassFinished) {
        FUpdaterPassRunning = false;
        if (!FRegistrar) FPanelAbort->hide();
        FCatalog->StatusBar()->clearMessage();
        if (!FUpdaterFirstPassDone) {
            // the imported albums' frame shows when the sibling product's data is there
            FUpdaterFirstPassDone = true;
            try {
                FTargets->SetMirabeloExists(NeedMirabeloTab());
            } catch (const std::exception& e) {
                WriteLogFailed(std::string(kMainWindowClassName) + ".UpdaterProgress", e);
            }
        }
        // folders the pass registered (the first start's pictures folder) are watched from now on
        if (FLive && FLive->Live()) FLive->Live()->Resync();
    }
}

// ---------------------------------------------------------------------------------------------
// closing

bool TFolvaneMain2::CloseAskedByPage() {
    TFVMode mode = fvmNotBoot;
    try {
        mode = FVApiParams().Mode();
    } catch (const std::exception&) {
        mode = fvmNotBoot;
    }
    if (FCloseRequested || mode == fvmClose || ActiveTab() != 0 || TitleBandShown()) return false;
    // a second request while the page has not answered closes: a page cannot hold the window
    if (FClosePending) return false;
    QPointer<TFolvaneMain2> self(this);
    const bool asked = FHome->SendClosingFolvaneBrowser([self](bool ranOk) {
        if (!self) return;
        self->FClosePending = false;
        // only a page function that ran keeps the window open
        if (!ranOk) self->ForceClose();
    });
    if (asked) FClosePending = true;
    return asked;
}

bool TFolvaneMain2::FormCloseQuery() {
    if (FClosed) return true;
    if (!AskAbortPrintingOnClose()) return false;
    if (CloseAskedByPage()) return false;
    FReady = false;
    FIdleTimer.stop();
    if (CatalogUpdaterRunning()) UnRegisterCatalogUpdateEvent(this, 1);
    try {
        SaveWindowSettings();
    } catch (const std::exception& e) {
        WriteLogFailed(std::string(kMainWindowClassName) + ".SaveWindowSettings", e);
    }
    if (TFolvaneConfigItem* c = CorvaConfig()) {
        try {
            c->SaveToRegistry();
        } catch (const std::exception& e) {
            WriteLogFailed(std::string(kMainWindowClassName) + ".FormCloseQuery", e);
        }
    }
    hide();
    FHome->OnFolvaneCommand = nullptr;
    FHome->OnSessionIdChanged = nullptr;
    FHome->OnNavigateStateChanged = nullptr;
    FHome->OnHomeNavigateError = nullptr;
    FHome->Finalize();
    FCatalog->OnFocusChanged = nullptr;
    FCatalog->OnFolderShown = nullptr;
    FCatalog->OnListLoaded = nullptr;
    FCatalog->CloseViewer();
    disconnect(FTargets, nullptr, this, nullptr);
    FTargets->Finish();
    if (FLive) FLive->Stop();  // before the engine and the grid stop
    FCatalog->Stop();
    FRegistrations.clear();
    FRegistrationTimer.stop();
    FDateTimer.stop();
    StopUpdater();
    StopAllThreads();
    FRegistrar.reset();  // asked to end with the other workers; gone before the engine is
    FDateReader.reset();
    FClosed = true;
    return true;
}

void TFolvaneMain2::StopAllThreads() {
    TStallActivity mark("StopAllThreads");
    if (FServer) FServer->Stop();  // no second start reaches a closing window
    if (FTrayFrame) FTrayFrame->Finalize();  // a running upload ends
    if (TThreadMaster* m = CorvaThreadMaster()) {
        m->TerminateAll();
        m->RestartWatcher(std::string(kMainWindowClassName) + kApplicationTitle, nullptr);
        // the workers may still report to the UI: keep the loop running until they are gone. The
        // window's own workers leave the master only when they are freed, and their polls have
        // stopped: a finished one is freed here (else a close during a long reading never ends)
        while (m->GetThreadCount() > 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            if (FDateReader && FDateReader->Finished()) FDateReader.reset();
            if (FRegistrar && FRegistrar->Finished()) FRegistrar.reset();
            // the engine keeps the print thread until its free step: once ended, it leaves the master
            if (TImagePrintThread* t = ImagePrintThread(); t && t->Finished()) m->UnregisterThread(t);
        }
    }
}

void TFolvaneMain2::closeEvent(QCloseEvent* e) {
    if (!FClosing) {
        if (!FormCloseQuery()) {
            e->ignore();
            return;
        }
        FClosing = true;
    }
    e->accept();
    emit closed();
}

}  // namespace fv

namespace fv {

void TFolvaneMain2::OpenMusicLibrary() {
    const QString next = ShowMusicLibrary(this, FVApiParams().SessionId(), FVApiParams().FolvaneId());
    if (next.isEmpty()) return;
    // the service's next page after a registered piece is shown on the service's tab
    if (FHome) {
        SetActiveTab(0);
        FHome->SetPreviewUrl(next.toStdString());
    } else if (FDialogs.OpenUrl) {
        FDialogs.OpenUrl(next);
    }
}

}  // namespace fv
