/*
 * Shows a modal dialog that lists music files by folder, with a folder tree on the left and a
 * TCategoryButtonsEx list on the right, plays a preview of a file and uploads the selected one.
 * ShowMusicLibrary builds the form and must call Prepare before exec: Prepare loads the saved
 * folder tree, starts the thread watcher and the scanner, and showEvent starts the first scan.
 * Each scanned folder is reported through OnScanReport and becomes one category of buttons, and
 * the tree and the list keep each other's selection in step under the FSyncing guard. Uploads run
 * as threads registered with FMaster. CleanUp stops every thread before the tree is saved, and
 * TSplitterEx gives the splitter a grip that hides or shows the tree.
 */
#include "ui/music/music_library_form.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/config.h"
#include "core/data_file.h"
#include "core/engine.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "core/threads.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "platform/file_sys.h"
#include "platform/ui_dispatch.h"
#include "service/music_library.h"
#include "service/start_params.h"
#include "ui/common_images.h"
#include "ui/dialogs/message_boxes.h"
#include "ui/skin/system_icons.h"
#include "ui/targets/frame_target_directory.h"

namespace fv {

namespace {

// Unpacks a colour stored with red in the low byte, green in the next and blue in the third.
QColor Bgr(uint32_t v) { return QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff); }

// The width in pixels of the preview strip at the right end of every button; PlayArea,
// DrawAfterButton and the tooltip placement all measure from it.
constexpr int kPlayAreaWidth = 64;
constexpr int kBeepError = 16, kBeepWarning = 48;
// Set for the lifetime of ShowMusicLibrary's call so that a second call while the dialog is open
// returns at once.
bool gLibraryOpen = false;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "1,234.56": two decimals with thousands separators
QString Megabytes(int64_t bytes) {
    // The English locale fixes the separators whatever the user's locale is; for example 1,294,336
    // bytes / 1,048,576 = 1.234375, which gives "1.23".
    QLocale l(QLocale::English);
    return l.toString(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 2);
}

// Whatever GetFileSize returns is cut to its low 32 bits and read as unsigned, so the result
// always lies in 0..4294967295.
int64_t ItemBytes(TCatalogItem* item) { return static_cast<int64_t>(static_cast<uint32_t>(item->GetFileSize())); }

// the picture shown instead of an empty list: a fill, the picture centred, a sunken edge
class TNoBgmPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Bgr(15659506));
        const QPixmap pm = NamedBitmap(QStringLiteral("BGM_NONE"), devicePixelRatioF());
        const QSize s = NamedBitmapSize(QStringLiteral("BGM_NONE"));
        // The offsets go negative when the panel is smaller than the picture, which then overhangs
        // equally on both sides and is clipped.
        p.drawPixmap((width() - s.width()) / 2, (height() - s.height()) / 2, pm);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawLine(0, 0, width() - 1, 0);
        p.drawLine(0, 0, 0, height() - 1);
        p.setPen(Qt::white);
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
        p.drawLine(width() - 1, 0, width() - 1, height() - 1);
    }
};

}  // namespace

// ---------------------------------------------------------------- the splitter and its grip

class TSplitterGrip : public QSplitterHandle {
public:
    // Mouse tracking is needed so the hover picture and the cursor follow the mouse without a
    // button held.
    TSplitterGrip(Qt::Orientation o, TSplitterEx* parent) : QSplitterHandle(o, parent), FOwner(parent) {
        setMouseTracking(true);
    }
    // The width is that of the grip picture, the same value TSplitterEx uses as its handle width.
    QSize sizeHint() const override { return QSize(NamedBitmapSize(QStringLiteral("SPL_L_N")).width(), 48); }

protected:
    // The grip picture centred in the handle; presses inside it toggle the left pane instead of
    // dragging.
    QRect Grip() const {
        const QSize s = NamedBitmapSize(QStringLiteral("SPL_L_N"));
        return QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Bgr(14804713));
        // The picture name chosen from the pane state and the hover state, so the grip shows which
        // way a click will move the pane.
        const QString name = QString(FOwner->LeftShown() ? "SPL_L_" : "SPL_R_") + (FHover ? "O" : "N");
        const QRect g = Grip();
        p.drawPixmap(g.topLeft(), NamedBitmap(name, devicePixelRatioF()));
        if (FDown) {
            p.setPen(QColor(0x60, 0x60, 0x60));
            p.setBrush(Qt::NoBrush);
            p.drawRect(g.adjusted(0, 0, -1, -1));
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const bool over = Grip().contains(e->position().toPoint());
        if (over != FHover) {
            FHover = over;
            update();
        }
        // Outside the grip a hidden pane gives a plain arrow, because the drag is disabled then.
        setCursor(over ? Qt::PointingHandCursor : FOwner->LeftShown() ? Qt::SplitHCursor : Qt::ArrowCursor);
        // Dragging is passed to QSplitterHandle only while the left pane is shown and no grip
        // press is in progress.
        if (!FDown && FOwner->LeftShown()) QSplitterHandle::mouseMoveEvent(e);
    }
    void leaveEvent(QEvent*) override {
        FHover = false;
        update();
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (Grip().contains(e->position().toPoint())) {
            FDown = true;  // no resizing until the release
            update();
            return;
        }
        if (FOwner->LeftShown()) QSplitterHandle::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (FDown) {
            FDown = false;
            update();
            // The pane toggles only if the button is released still over the grip; a press dragged
            // off the grip does nothing.
            if (Grip().contains(e->position().toPoint())) {
                const bool show = !FOwner->LeftShown();
                // Reopens the pane at the width SetLeftShown remembered when it last hid it.
                FOwner->SetLeftShown(show, FOwner->LeftWidth());
            }
            return;
        }
        if (FOwner->LeftShown()) QSplitterHandle::mouseReleaseEvent(e);
    }

private:
    TSplitterEx* FOwner;
    bool FHover = false, FDown = false;
};

TSplitterEx::TSplitterEx(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    // With opaque resizing the panes follow the handle while it is dragged.
    setOpaqueResize(true);  // live resizing
    // No pane can be dragged to zero; SetLeftShown lifts this for the first pane only while hiding
    // it.
    setChildrenCollapsible(false);
    setHandleWidth(NamedBitmapSize(QStringLiteral("SPL_L_N")).width());
}

QSplitterHandle* TSplitterEx::createHandle() { return new TSplitterGrip(orientation(), this); }

void TSplitterEx::SetLeftShown(bool on, int width) {
    // With fewer than two widgets there is no handle and no pane to hide.
    if (count() < 2) return;
    // hidden = collapsed to nothing: a hidden first widget would take the handle (and its grip) with it
    const QList<int> now = sizes();
    // The space to share; for example sizes 280 and 268 give a total of 548.
    const int total = now.value(0) + now.value(1);
    // Remembers the current width only on a shown-to-hidden change, so hiding twice keeps the
    // first width.
    if (!on && FLeftShown) FLeftWidth = now.value(0, FLeftWidth);
    FLeftShown = on;
    setCollapsible(0, !on);
    if (on) {
        // The right pane keeps at least 120 pixels: with a total of 548, a width of 280 gives 268,
        // and a width of 500 gives 120.
        setSizes({width, std::max(120, total - width)});
        FLeftWidth = width;
    } else {
        setSizes({0, total});
    }
    // Repaints the grip so its picture switches between the left and the right arrow set.
    if (handle(1)) handle(1)->update();
}

// ---------------------------------------------------------------- the dialog

namespace {
// remembered for the rest of the run
int gTreeWidth = 280;
// Both values are read in BuildUi and written in the destructor, so each new dialog of the same
// run opens the tree as the last one left it.
bool gTreeShown = true;
}  // namespace

// The constructor builds the widgets only; nothing is loaded or scanned until Prepare runs.
TMyBgmForm::TMyBgmForm(QWidget* parent, const std::string& sessionId, const std::string& folvaneId,
                       const TMusicLibraryOptions& options)
    : QDialog(parent), FSessionId(sessionId), FFolvaneId(folvaneId), FOptions(options) {
    setObjectName("MyBgmForm");
    setWindowTitle(QStringLiteral("BGMライブラリ"));
    // Uses the configuration from the options, then CorvaConfig(), and when both are null an owned
    // default item that lives as long as the form.
    FConfig = options.Config ? options.Config : CorvaConfig();
    if (!FConfig) {
        FOwnConfig = std::make_unique<TFolvaneConfigItem>();
        FConfig = FOwnConfig.get();
    }
    // An explicit library file in the options wins; without one, the configured file is used only
    // when a data folder is set, else the path stays empty and LoadLibrary and SaveLibrary skip
    // the file.
    FLibraryFile = options.LibraryFile.empty() && !FConfig->GetDataFolder().empty() ? FConfig->GetMusicLibraryFile()
                                                                                      : options.LibraryFile;
    FFolders = std::make_unique<TFolderTreeList>();
    FMaster = std::make_unique<TThreadMaster>();
    // The error, beep and help paths call through these replaceable function members, and each
    // call site checks them for null.
    ShowErrorMessage = [this](const QString& text) { ShowError(this, windowTitle(), text); };
    Beep = [](int) { QApplication::beep(); };
    OpenHelp = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    BuildUi();
}

TMyBgmForm::~TMyBgmForm() {
    // CleanUp runs first, so the threads are stopped and the library saved before the splitter
    // state is read.
    CleanUp();
    // While shown, the live width of the tree is stored; while hidden, the width remembered at
    // hiding time.
    gTreeWidth = FSplitter->LeftShown() ? FSplitter->sizes().value(0, gTreeWidth) : FSplitter->LeftWidth();
    gTreeShown = FSplitter->LeftShown();
    FMaster->StopWatcher();
}

void TMyBgmForm::BuildUi() {
    // The size is fixed, and the 564 here is repeated in the splitter sizes below.
    setFixedSize(564, 473);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Bgr(14804713));
    setPalette(pal);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);

    auto* top = new QWidget(this);
    top->setObjectName("PanelTop");
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(4, 2, 4, 2);
    topLayout->setSpacing(2);
    topLayout->addWidget(new QLabel(
        QStringLiteral("BGMファイル(10.00MB以内)を選択して【Folvaneに登録】をクリックしてください。"), top));
    auto* line2 = new QHBoxLayout;
    line2->setSpacing(2);
    line2->addWidget(new QLabel(QStringLiteral("BGMファイルの"), top));
    auto* icon = new QLabel(top);
    icon->setObjectName("PBoxPlayIcon");
    icon->setFixedSize(20, 20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(CommonImage(ciPreviewPlay, 16, devicePixelRatioF()));
    line2->addWidget(icon);
    line2->addWidget(new QLabel(QStringLiteral("をクリックすると試聴できます。"), top));
    line2->addStretch(1);
    topLayout->addLayout(line2);
    root->addWidget(top);

    FSplitter = new TSplitterEx(this);
    FSplitter->setObjectName("Spl1");
    FDirectory = new TFrameTargetDirectory(FSplitter);
    FDirectory->setObjectName("BgmDirectory");
    FDirectory->SetTitleBarVisible(false);
    FDirectory->setMinimumWidth(120);
    // The two actions of the directory frame's menu are found by object name and renamed only if
    // they exist.
    if (QMenu* menu = FDirectory->PopupMenu()) {
        if (auto* a = menu->findChild<QAction*>("AcAddCalendar")) a->setText(QStringLiteral("BGMライブラリへ登録"));
        if (auto* a = menu->findChild<QAction*>("AcDelCalendar")) a->setText(QStringLiteral("BGMライブラリから外す"));
    }
    FRight = new QWidget(FSplitter);
    FRight->setMinimumWidth(120);
    auto* rightLayout = new QVBoxLayout(FRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    FStack = new QStackedWidget(FRight);
    FButtons = new TCategoryButtonsEx(FStack);
    FButtons->setObjectName("BgmBtns");
    // Buttons alternate between white and the second colour, and the selected one takes the
    // palette highlight.
    FButtons->SetButtonColours(Qt::white, Bgr(16578803), palette().color(QPalette::Highlight));
    FNoBgm = new TNoBgmPanel(FStack);
    FNoBgm->setObjectName("PBNoBgm");
    FStack->addWidget(FButtons);
    FStack->addWidget(FNoBgm);
    // The empty-list picture stays in front until ShowListOrEmpty finds at least one category.
    FStack->setCurrentWidget(FNoBgm);
    rightLayout->addWidget(FStack);
    // The label is a child of FRight but not in its layout; eventFilter places it over the list on
    // every resize of FRight.
    FHelp = new QLabel(QStringLiteral("音楽CDをMP3形式で取り込む方法"), FRight);
    FHelp->setObjectName("LabelHelpUrl");
    FHelp->setCursor(Qt::PointingHandCursor);
    FHelp->setStyleSheet(QStringLiteral("QLabel { color: blue; text-decoration: underline; background: transparent; }"
                                        "QLabel:hover { color: %1; }")
                             .arg(palette().color(QPalette::Highlight).name()));
    FHelp->adjustSize();
    // The help label is filtered for its clicks and FRight for its resizes, both handled in
    // eventFilter.
    FHelp->installEventFilter(this);
    FRight->installEventFilter(this);
    FSplitter->addWidget(FDirectory);
    FSplitter->addWidget(FRight);
    FSplitter->setStretchFactor(1, 1);
    // The 16 is the two 8-pixel margins of the root layout; with the default 280 the right pane is
    // asked for 268.
    FSplitter->setSizes({gTreeWidth, 564 - 16 - gTreeWidth});
    // The sizes are set first, so that SetLeftShown records gTreeWidth as the width to reopen at.
    if (!gTreeShown) FSplitter->SetLeftShown(false, gTreeWidth);
    root->addWidget(FSplitter, 1);

    auto* bottom = new QHBoxLayout;
    FSearchInfo = new QWidget(this);
    FSearchInfo->setObjectName("PanelSeachInfo");
    auto* sl = new QHBoxLayout(FSearchInfo);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->addWidget(new QLabel(QStringLiteral("BGMファイルを検索しています："), FSearchInfo));
    FSearchFolder = new QLabel(FSearchInfo);
    FSearchFolder->setObjectName("LabelSearchFolderName");
    FSearchFolder->setMinimumWidth(60);
    FSearchFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sl->addWidget(FSearchFolder, 1);
    FSearchInfo->hide();
    FUploadInfo = new QWidget(this);
    FUploadInfo->setObjectName("PanelUploadInfo");
    auto* ul = new QHBoxLayout(FUploadInfo);
    ul->setContentsMargins(0, 0, 0, 0);
    ul->addWidget(new QLabel(QStringLiteral("Folvaneに登録しています。"), FUploadInfo));
    FBar = new QProgressBar(FUploadInfo);
    FBar->setObjectName("PBar");
    FBar->setRange(0, 100);
    FBar->setTextVisible(false);
    ul->addWidget(FBar, 1);
    FUploadInfo->hide();
    bottom->addWidget(FSearchInfo, 1);
    bottom->addWidget(FUploadInfo, 1);
    bottom->addStretch(0);
    FBtnOk = new QPushButton(QIcon(NamedBitmap(QStringLiteral("BTN_PLAY"), devicePixelRatioF())),
                             QStringLiteral("Folvaneに登録"), this);
    FBtnOk->setObjectName("BtnOk");
    // Without auto-default no focused button takes Enter; the list raises registerKey for Enter
    // instead.
    FBtnOk->setAutoDefault(false);
    FBtnCancel = new QPushButton(QIcon(NamedBitmap(QStringLiteral("BTN_CANC"), devicePixelRatioF())),
                                 QStringLiteral("キャンセル"), this);
    FBtnCancel->setObjectName("BtnCancel");
    FBtnCancel->setAutoDefault(false);
    bottom->addWidget(FBtnOk);
    bottom->addWidget(FBtnCancel);
    root->addLayout(bottom);
    connect(FBtnOk, &QPushButton::clicked, this, &TMyBgmForm::StartUpload);
    // Goes through the overridden reject, which cancels a running upload instead of closing.
    connect(FBtnCancel, &QPushButton::clicked, this, &TMyBgmForm::reject);

    FButtons->SetAfterDrawButton(
        [this](const TButtonRef& r, int state, const QRect& rect, QPainter& p) { DrawAfterButton(r, state, rect, p); });
    connect(FButtons, &TCategoryButtonsEx::selectedItemChanged, this, &TMyBgmForm::OnSelectionChanged);
    connect(FButtons, &TCategoryButtonsEx::buttonClicked, this, &TMyBgmForm::OnButtonClicked);
    connect(FButtons, &TCategoryButtonsEx::mouseMoved, this, &TMyBgmForm::OnHover);
    // Clears the hot button when the mouse leaves the list and repaints it, so its preview strip
    // stops showing a hover face.
    connect(FButtons, &TCategoryButtonsEx::mouseLeft, this, [this] {
        const TButtonRef old = FHotRef;
        FHotRef = TButtonRef{};
        FHotInPlay = false;
        FButtons->RepaintButton(old);
    });
    // Space stops the preview if the selected button is the one playing, else starts it (Play
    // stops the preview for an invalid selection).
    connect(FButtons, &TCategoryButtonsEx::playKey, this, [this] {
        const TButtonRef s = FButtons->Selected();
        if (s.Valid() && s == FPlayRef) StopPreview();
        else Play(s);
    });
    connect(FButtons, &TCategoryButtonsEx::registerKey, this, &TMyBgmForm::StartUpload);
    // The list's tooltips are built in eventFilter from HintAt.
    FButtons->viewport()->installEventFilter(this);

}

// The player and its output connect to the sound server (a good part of 150 ms): made once the
// dialog has painted, or at the first preview, never before the first paint.
QMediaPlayer* TMyBgmForm::Player() {
    // Creates the player and its output only once; later calls return the same player.
    if (FPlayer) return FPlayer;
    FPlayer = new QMediaPlayer(this);
    FAudio = new QAudioOutput(this);
    FPlayer->setAudioOutput(FAudio);
    connect(FPlayer, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        // Ending, invalid media and errors all go through StopPreview, which clears FPlayRef and
        // repaints the strip back to its idle face.
        if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) StopPreview();
    });
    connect(FPlayer, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString&) { StopPreview(); });
    return FPlayer;
}

bool TMyBgmForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == FRight && e->type() == QEvent::Resize) {
        FHelp->adjustSize();
        // Centres the label horizontally and puts its top two label heights above the bottom; with
        // FRight at 300x400 and the label at 150x16 it goes to (75, 368).
        FHelp->move((FRight->width() - FHelp->width()) / 2, FRight->height() - 2 * FHelp->height());
        // Raises the label over the stacked list, which was added to the layout earlier.
        FHelp->raise();
    } else if (watched == FHelp && e->type() == QEvent::MouseButtonRelease) {
        std::string root = FVApiParams().HelpUrl();
        QUrl url(Q(root));
        // An empty, invalid or hostless help URL from the parameters falls back to a fixed host.
        if (root.empty() || !url.isValid() || url.host().isEmpty()) url = QUrl(QStringLiteral("https://help.folvane.jp"));
        // Only the host of the configured URL is kept; the path is fixed and the query is cleared.
        url.setPath(QStringLiteral("/help/archives/61"));
        url.setQuery(QString());
        if (OpenHelp) OpenHelp(url.toString());
        // The release is consumed, so the label does nothing else with it.
        return true;
    } else if (watched == FButtons->viewport() && e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        QRect area;
        const QString hint = HintAt(he->pos(), &area);
        if (hint.isEmpty()) QToolTip::hideText();
        else {
            const TButtonRef r = FButtons->ButtonAt(he->pos());
            QPoint at = he->globalPos();
            // Outside the preview strip the tip is moved below the button; over the strip it stays
            // at the mouse.
            if (r.Valid() && !PlayArea(r).contains(he->pos())) {
                // just below the button, a third into the part left of the play area
                const QRect b = FButtons->ButtonRect(r);
                // For a button 400 pixels wide the tip's x is (400 - 64) / 3 = 112, just below the
                // button's bottom edge.
                at = FButtons->viewport()->mapToGlobal(QPoint((b.width() - kPlayAreaWidth) / 3, b.bottom() + 1));
            }
            // Passing the area makes Qt hide the tip once the mouse leaves that rectangle, so
            // moving between the strip and the rest of the button shows a new tip.
            QToolTip::showText(at, hint, FButtons->viewport(), area);
        }
        // Tooltip events are always consumed here, so the viewport's own tooltip handling never
        // runs.
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// ---- preparation, scanning and the folder list

void TMyBgmForm::LoadLibrary() {
    // A missing or unnamed file leaves the empty tree made in the constructor.
    if (!FLibraryFile.empty() && FileExists(FLibraryFile)) {
        try {
            LoadDataFileWithBackup(
                FLibraryFile,
                [&](TStream& s) {
                    // A bad header throws inside the reader, so a file of another kind is never
                    // parsed as a tree.
                    if (!ReadDataFileHeader(s).MagicOk) throw EBgmFileUpdaterError("データファイルのマーカが異常です。");
                    FFolders->LoadTree(s);
                },
                [&] { FFolders = std::make_unique<TFolderTreeList>(); });
        } catch (const std::exception& e) {
            // an unreadable list starts empty; the file stays for the next save's ".bak"
            WriteLogFailed("TMyBgmForm.Load( " + FLibraryFile + " )", e);
            // The reader may have filled part of the tree before failing, so it is replaced with
            // an empty one.
            FFolders = std::make_unique<TFolderTreeList>();
        }
    }
    // The flag is cleared before the folders are added, so this first-run setup happens once even
    // if no folder is found.
    if (FConfig->GetNeedBgmLibrarySetup()) {
        FConfig->SetNeedBgmLibrarySetup(false);
        const std::string desktop = FOptions.DesktopFolder.empty() ? GetDesktopFolder() : FOptions.DesktopFolder;
        const std::string music = FOptions.MusicFolder.empty() ? GetMusicFolder() : FOptions.MusicFolder;
        for (const std::string& path : {desktop, music}) {
            // Empty or missing paths are skipped; if the desktop and the music folder are the
            // same, FindOrCreateFolderByPath returns the same folder and it is registered once.
            if (path.empty() || !DirectoryExists(path)) continue;
            if (TFolder* f = FFolders->FindOrCreateFolderByPath(path)) f->SetCheckState(csRegistered);
        }
    }
}

void TMyBgmForm::Prepare() {
    // Repeated calls do nothing, so the library is loaded and the threads are started once per
    // form.
    if (FPrepared) return;
    FPrepared = true;
    // The tree must be loaded before it is handed to the directory frame and the scanner, which
    // both keep a pointer to it.
    LoadLibrary();
    FMaster->StartWatcher("TMyBgmForm" + QCoreApplication::applicationName().toStdString(),
                          [this](bool active, int percent) { OnProgress(active, percent); });
    FDirectory->SetFolderList(FFolders.get());
    FDirectory->SetCanShow([](TCustomFolder*) { return true; });
    FDirectory->SetTops();
    connect(FDirectory, &TFrameTargetDirectory::folderChosen, this, &TMyBgmForm::OnFolderChosen);
    connect(FDirectory, &TFrameTargetDirectory::folderListChanged, this, [this] {
        StopPreview();
        // Any change to the registered folders stops the preview and rebuilds the list from a new
        // scan, since the buttons point into the folders' items.
        RestartScan();
    });
    FScanner = std::make_unique<TBgmFileUpdater>(
        FFolders.get(), [this](TBgmFileUpdater*, TFolder* folder, int state) { OnScanReport(folder, state); });
    // The scanner is started here, but its first scan only begins at the first show.
    FScanner->Start();
}

void TMyBgmForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The first scan waits for the first show and needs Prepare to have created the scanner; later
    // shows do not rescan.
    if (!FShownOnce && FScanner) {
        FShownOnce = true;
        FScanner->StartScan();
    }
    // The player is created 100 ms after a show if no preview has created it already.
    if (!FPlayer) QTimer::singleShot(100, this, [this] { Player(); });
    // Centres the dialog on the parent's top-level window.
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
}

void TMyBgmForm::RestartScan() {
    if (!FScanner) return;
    // The running scan is cancelled before a new one starts, so a single scan fills the list.
    FScanner->CancelScan();
    FScanner->StartScan();
}

void TMyBgmForm::ShowListOrEmpty() {
    // The cast gives both operands of the conditional the same type, QWidget*.
    FStack->setCurrentWidget(FButtons->CategoryCount() > 0 ? static_cast<QWidget*>(FButtons) : FNoBgm);
}

void TMyBgmForm::OnScanReport(TFolder* folder, int state) {
    // Reports that arrive while CleanUp is waiting for the scanner are dropped once the form is
    // cleaned up.
    if (FCleanedUp) return;
    if (state == bsScanStarted) {
        FScanningShown = true;
        FSearchInfo->show();
        // The preview is stopped before the list is cleared, because FPlayRef and the hot button
        // refer to buttons that Clear removes.
        StopPreview();
        FButtons->Clear();
        FStack->setCurrentWidget(FNoBgm);
    } else if (state == bsFolderDone && folder) {
        // The folder path is elided in the middle to the label's width, never narrower than 60
        // pixels.
        FSearchFolder->setText(FSearchFolder->fontMetrics().elidedText(Q(folder->GetFullName()), Qt::ElideMiddle,
                                                                       std::max(60, FSearchFolder->width())));
        AddFolderCategory(folder);
        ShowListOrEmpty();
    } else if (state == bsScanFinished) {
        // Once scanning ends, the tree is moved to the folder of the selected button; FSyncing
        // keeps OnFolderChosen from acting on that change.
        const TButtonRef s = FButtons->Selected();
        if (const TButtonItem* b = FButtons->Button(s)) {
            FSyncing = true;
            FDirectory->SelectFolder(FButtons->Category(s.Category).Data);
            FSyncing = false;
            (void)b;
        }
        FScanningShown = false;
        FSearchInfo->hide();
    }
}

void TMyBgmForm::AddFolderCategory(TFolder* folder) {
    // Only registered folders that hold at least one item of the music kinds get a category.
    if (folder->GetCheckState() != csRegistered) return;
    TItemList items;
    folder->GetItemsOfKinds(kBgmKindSet, items);
    if (items.empty()) return;
    TButtonCategory cat;
    cat.Caption = Q(folder->GetCaption());
    cat.Colour = Bgr(13283474);
    cat.GradientColour = Bgr(10256224);
    cat.TextColour = Qt::white;
    cat.Data = folder;
    // The category is added before the update bracket and its buttons inside it, so the list lays
    // out once for the whole folder.
    const int c = FButtons->AddCategory(std::move(cat));
    FButtons->BeginUpdate();
    const QString place = Q(folder->GetFullName());
    // Id counts from 0 within each category, so it equals the button's index there.
    int id = 0;
    for (TCatalogItem* item : items) {
        const QString name = Q(item->GetFileName());
        const QString title = Q(item->GetTitle());
        const QString mb = Megabytes(ItemBytes(item));
        TButtonItem b;
        b.Data = item;
        b.Id = id++;
        // The hint is stored with CRLF breaks; HintAt turns them into plain newlines before
        // showing it.
        b.Hint = QStringLiteral("名前　： %1\r\n場所　： %2\r\nサイズ： %3 (MB)").arg(name, place, mb);
        if (!title.isEmpty()) b.Hint += QStringLiteral("\r\n情報　： %1").arg(title);
        QString caption = title;
        if (caption.isEmpty()) {
            const int dot = name.lastIndexOf('.');
            // Without a title the caption is the file name up to its last dot: "song.mp3" gives
            // "song", while ".mp3" and "song" are kept whole.
            caption = dot > 0 ? name.left(dot) : name;
        }
        // For example "song  [ 3.00MB ]".
        b.Caption = QStringLiteral("%1  [ %2MB ]").arg(caption, mb);
        // the icon of the file's extension, looked up once per extension (not once per file)
        const QString ext = name.mid(name.lastIndexOf('.') + 1).toLower();
        auto icon = FExtIcons.constFind(ext);
        if (icon != FExtIcons.constEnd()) {
            b.ImageIndex = *icon;
        } else {
            b.ImageIndex = GetSystemIconIndex(item->GetFullPath(), false);
            // A negative index is not cached, so the lookup is retried for the next file of that
            // extension.
            if (b.ImageIndex >= 0) FExtIcons.insert(ext, b.ImageIndex);  // a vanished file finds none
        }
        FButtons->AddButton(c, std::move(b));
    }
    FButtons->EndUpdate();
    // The first button of the first category that arrives becomes the selection when nothing is
    // selected yet.
    if (!FButtons->Selected().Valid()) FButtons->SelectButton(TButtonRef{c, 0});
}

void TMyBgmForm::OnFolderChosen(TCustomFolder* folder) {
    // A folder change caused by this form's own syncing is ignored.
    if (FSyncing) return;
    for (int c = 0; c < FButtons->CategoryCount(); ++c) {
        if (FButtons->Category(c).Data != folder) continue;
        FSyncing = true;
        FButtons->SetCollapsed(c, false);
        FButtons->ScrollCategoryIntoView(c);
        // The selection moves to the first button only if it is not already in that folder's
        // category, so a click in the tree keeps a chosen file.
        if (FButtons->Selected().Category != c) FButtons->SelectButton(TButtonRef{c, 0});
        FSyncing = false;
        // Folders without a category (unregistered, or with no music) leave the list as it is.
        return;
    }
}

void TMyBgmForm::OnSelectionChanged(const TButtonRef& r) {
    // FSyncing stops a selection made by OnFolderChosen from being pushed back to the tree.
    if (FSyncing || !r.Valid()) return;
    FSyncing = true;
    FDirectory->SelectFolder(FButtons->Category(r.Category).Data);
    FSyncing = false;
}

// ---- preview

QRect TMyBgmForm::PlayArea(const TButtonRef& r) const {
    const QRect b = FButtons->ButtonRect(r);
    if (b.isEmpty()) return {};
    // For a button at (0, 100) sized 400x24 the strip is x 336..399, and the inset gives (337,
    // 101) sized 62x22; DrawAfterButton computes the same rectangle from its own rect.
    return QRect(b.right() + 1 - kPlayAreaWidth, b.top(), kPlayAreaWidth, b.height()).adjusted(1, 1, -1, -1);
}

void TMyBgmForm::OnButtonClicked(const TButtonRef& r, const QPoint& pos) {
    // Only clicks inside the preview strip reach the player; the click on the playing button stops
    // it.
    if (!PlayArea(r).contains(pos)) return;  // elsewhere a click only selects
    if (r == FPlayRef) StopPreview();
    else Play(r);
}

void TMyBgmForm::Play(const TButtonRef& r) {
    const TButtonItem* b = FButtons->Button(r);
    // Only items of kind ikNotImage can be previewed; any other button, or none, stops the current
    // preview.
    if (!b || !b->Data || b->Data->GetKind() != ikNotImage) {
        StopPreview();
        return;
    }
    try {
        QMediaPlayer* player = Player();
        // Clicking the item that is already playing does not restart it; a stopped player or
        // another item does.
        if (player->playbackState() != QMediaPlayer::PlayingState || FPlayItem != b->Data) {
            const TButtonRef old = FPlayRef;
            FPlayRef = r;
            FPlayItem = b->Data;
            // The old button is repainted so its strip loses the stop face before the new one
            // gains it.
            FButtons->RepaintButton(old);
            player->stop();
            player->setSource(QUrl::fromLocalFile(Q(b->Data->GetFullPath())));
            player->play();
            FButtons->RepaintButton(r);
        }
    } catch (...) {
        // a preview that cannot start leaves the dialog working without sound
    }
}

void TMyBgmForm::StopPreview() {
    try {
        // Works before the player exists, in which case only the state below is cleared.
        if (FPlayer && FPlayer->playbackState() != QMediaPlayer::StoppedState) FPlayer->stop();
        // Clearing the source releases the file as well as stopping it.
        if (FPlayer && !FPlayer->source().isEmpty()) FPlayer->setSource(QUrl());
    } catch (...) {
    }
    const TButtonRef old = FPlayRef;
    FPlayRef = TButtonRef{};
    FPlayItem = nullptr;
    // FButtons is checked because it may be null.
    if (FButtons) FButtons->RepaintButton(old);
}

void TMyBgmForm::OnHover(const QPoint& pos) {
    const TButtonRef hot = FButtons->ButtonAt(pos);
    const bool inPlay = hot.Valid() && PlayArea(hot).contains(pos);
    // Repaints only when the hot button or the strip-or-not part under the mouse changes, not on
    // every move.
    if (hot == FHotRef && inPlay == FHotInPlay) return;
    const TButtonRef old = FHotRef;
    FHotRef = hot;
    FHotInPlay = inPlay;
    FButtons->RepaintButton(old);
    FButtons->RepaintButton(hot);
}

void TMyBgmForm::DrawAfterButton(const TButtonRef& r, int state, const QRect& rect, QPainter& p) {
    const QRect area = QRect(rect.right() + 1 - kPlayAreaWidth, rect.top(), kPlayAreaWidth, rect.height()).adjusted(1, 1, -1, -1);
    // The strip shows a stop face on the playing button, a play face on the hovered one, and a
    // bare play icon on the selected one, in that order of precedence.
    const bool playing = r == FPlayRef;
    const bool hot = r == FHotRef;
    auto face = [&](bool down, const QString& text, int icon) {
        QStyleOptionButton o;
        o.initFrom(FButtons);
        o.rect = area;
        o.state = QStyle::State_Enabled | QStyle::State_Raised | (down ? QStyle::State_Sunken : QStyle::State_MouseOver);
        FButtons->style()->drawControl(QStyle::CE_PushButtonBevel, &o, &p, FButtons);
        // The 16-pixel icon sits 4 pixels in from the strip's right edge and is centred
        // vertically; the text is centred in the room left of it.
        const int iconX = area.right() - 4 - 16 + 1;
        DrawCommonImage(p, iconX, area.center().y() - 8 + 1, icon, 16);
        p.setPen(FButtons->palette().color(QPalette::ButtonText));
        p.drawText(QRect(area.left(), area.top(), iconX - area.left(), area.height()), Qt::AlignCenter, text);
    };
    if (playing) {
        // The playing strip looks pressed only while the mouse is held and still over that
        // button's strip.
        const bool down = (state & TCategoryButtonsEx::bdsDown) && hot && FHotInPlay;
        face(down, QStringLiteral("停 止"), ciPreviewStop);
    } else if (hot) {
        face(false, QStringLiteral("試 聴"), ciPreviewPlay);
    } else if (state & TCategoryButtonsEx::bdsSelected) {
        DrawCommonImage(p, area.right() - 4 - 16 + 1, area.center().y() - 8 + 1, ciPreviewPlay, 16);
    }
}

QString TMyBgmForm::HintAt(const QPoint& pos, QRect* area) const {
    const TButtonRef r = FButtons->ButtonAt(pos);
    if (const TButtonItem* b = FButtons->Button(r)) {
        // Over the preview strip the tip names the action a click would take, and its area is the
        // strip alone.
        const QRect play = PlayArea(r);
        if (play.contains(pos)) {
            if (area) *area = play;
            return r == FPlayRef ? QStringLiteral("停止") : QStringLiteral("試聴");
        }
        // Elsewhere on the button the area excludes the strip, so moving onto the strip brings up
        // the other tip.
        if (area) *area = FButtons->ButtonRect(r).adjusted(0, 0, -kPlayAreaWidth, 0);
        return QString(b->Hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    const int c = FButtons->CategoryAt(pos);
    if (c >= 0) {
        if (area) *area = FButtons->HeaderRect(c);
        const TButtonCategory& cat = FButtons->Category(c);
        // A header's tip gives the folder path and the number of buttons in the category, counted
        // whether or not it is collapsed.
        return QStringLiteral("場所： %1\n曲数： %2").arg(Q(cat.Data ? cat.Data->GetFullName() : std::string()))
            .arg(static_cast<int>(cat.Items.size()));
    }
    return {};
}

// ---- upload

void TMyBgmForm::StartUpload() {
    // Any earlier upload is cancelled first, so one upload at most is tracked in FUploader.
    CancelUpload();
    const TButtonItem* b = FButtons->Button(FButtons->Selected());
    if (!b || !b->Data) return;
    const std::string path = b->Data->GetFullPath();
    TFileFacts facts;
    // The size on disk is preferred; when the file facts cannot be read, the size stored with the
    // item is used.
    const int64_t size = ReadFileFacts(path, facts) ? facts.Size : ItemBytes(b->Data);
    if (size > kBgmMaxFileBytes) {
        if (Beep) Beep(kBeepError);
        if (ShowErrorMessage) ShowErrorMessage(QString::fromUtf8(kBgmTooLargeMessage));
        return;
    }
    auto* u = new TBgmUploader();
    u->SetInputs(FSessionId, FFolvaneId, path, b->Data->GetTitle());
    // The uploader frees itself when its thread ends, so the form keeps only a non-owning pointer.
    u->SetFreeOnTerminate(true);
    u->SetEndProc([this](TBgmUploader* up) { OnUploadEnd(up); });
    // An optional hook can adjust the uploader before it is registered and started.
    if (UploaderSetup) UploaderSetup(u);
    FMaster->RegisterThread(u);
    // FUploader is set before Start, so an end reported at once is matched in OnUploadEnd.
    FUploader = u;
    FUploadInfo->show();
    FBar->setValue(0);
    u->Start();
}

void TMyBgmForm::CancelUpload() {
    if (!FUploader) return;
    // forgotten at once: its end (soon, the transfer is cut) is no failure to tell
    FUploader->Cancel();
    // After this, OnUploadEnd sees a pointer that no longer matches and only unregisters the
    // thread.
    FUploader = nullptr;
}

void TMyBgmForm::OnUploadEnd(TBgmUploader* u) {
    // Every ending uploader is unregistered, including cancelled ones, so FMaster's thread count
    // can reach zero in CleanUp.
    FMaster->UnregisterThread(u);
    if (u != FUploader) return;
    FUploader = nullptr;
    FUploadInfo->hide();
    if (u->Result()) {
        // On success the next page's address becomes the dialog's result, which ShowMusicLibrary
        // returns.
        FResult = Q(u->NextPageUrl());
        accept();
        return;
    }
    if (Beep) Beep(kBeepWarning);
    if (ShowErrorMessage) ShowErrorMessage(QString::fromUtf8(kBgmUploadFailedMessage));
}

void TMyBgmForm::OnProgress(bool active, int percent) {
    if (FCleanedUp) return;
    // The upload panel stays visible while the watcher reports activity or an upload is still
    // tracked.
    FUploadInfo->setVisible(active || FUploader);
    FBar->setValue(percent);
}

void TMyBgmForm::reject() {
    // While an upload runs, Cancel or Escape only cancels it; a second press closes the dialog.
    if (FUploader) {
        CancelUpload();
        FUploadInfo->hide();
        return;
    }
    QDialog::reject();
}

// ---- clean-up

void TMyBgmForm::SaveLibrary() {
    if (FLibraryFile.empty()) return;
    // partly registered leaves under partly registered parents carry nothing worth keeping
    std::function<void(TFolder*)> prune = [&](TFolder* f) {
        TFolderList subs;
        f->GetSubFolders(subs);
        for (TCustomFolder* s : subs)
            if (auto* sub = dynamic_cast<TFolder*>(s)) prune(sub);
        subs.clear();
        f->GetSubFolders(subs);
        TFolder* parent = f->GetParentFolder();
        if (f->GetCheckState() == 2 && subs.empty() && parent && parent->GetCheckState() == 2) f->Remove();
    };
    try {
        for (TFolderRoot* r : FFolders->GetRoots()) prune(r);
        // Purging runs after the pruning and before writing, so the saved tree reflects both.
        FFolders->PurgeAll(true, false);
        SaveDataFile(FLibraryFile, [&](TStream& s) {
            int32_t count = 0;
            FFolders->SaveTree(s, count);
            // SaveTree counts the folders it writes, and that count is returned to SaveDataFile.
            return static_cast<uint32_t>(count);
        });
    } catch (const std::exception& e) {
        // A failed save is logged; the dialog still closes.
        WriteLogFailed("TMyBgmForm.Save( " + FLibraryFile + " )", e);
    }
}

void TMyBgmForm::CleanUp() {
    // Calling this again does nothing; a form that was never prepared has no threads and nothing
    // to save.
    if (FCleanedUp || !FPrepared) {
        FCleanedUp = true;
        return;
    }
    StopPreview();
    CancelUpload();
    if (FScanner) {
        // Pending reports are cleared and the ones already queued on the UI side are run before
        // waiting, so the scanner is not left blocked on a report while being waited for.
        FScanner->ClearReport();
        FScanner->Terminate();
        UiDispatcher().ProcessPending();
        FScanner->WaitFor();  // in 50 ms slices, reports still delivered
        FScanner.reset();
    }
    // Set only after the scanner has ended, so reports delivered during the wait are still taken,
    // while progress arriving from here on is ignored.
    FCleanedUp = true;
    FDirectory->disconnect(this);
    FDirectory->SetCanShow(nullptr);
    FDirectory->SetFolderList(nullptr);
    // The watcher is restarted without a callback, so OnProgress no longer runs while the
    // remaining threads stop.
    FMaster->RestartWatcher("TMyBgmForm" + QCoreApplication::applicationName().toStdString(), nullptr);
    FMaster->TerminateAll();
    WaitPumping([this] { return FMaster->GetThreadCount() == 0; }, 20);
    // Saving comes last, once the scanner and every registered thread have stopped and nothing
    // else reads or changes the tree.
    SaveLibrary();
}

// ---- the one dialog of the program

bool MusicLibraryOpen() { return gLibraryOpen; }

QString ShowMusicLibrary(QWidget* mainWindow, const std::string& sessionId, const std::string& folvaneId,
                         const TMusicLibraryOptions& options) {
    // While a dialog is open, further calls return an empty result without opening another.
    if (gLibraryOpen) return {};
    gLibraryOpen = true;
    QString result;
    try {
        TMyBgmForm form(mainWindow, sessionId, folvaneId, options);
        // Prepare must run before exec, because showEvent starts the scan only if the scanner
        // exists.
        form.Prepare();
        const int r = form.exec();
        // CleanUp runs before the result is read, and the destructor's own call then does nothing.
        form.CleanUp();
        // Only an accepted dialog returns the next page's address; cancelling returns an empty
        // string.
        if (r == QDialog::Accepted) result = form.NextPageUrl();
    } catch (const std::exception& e) {
        WriteLogFailed("ShowMusicLibrary", e);
    }
    // The flag is reset on the exception path as well, so a failed dialog does not block later
    // calls.
    gLibraryOpen = false;
    return result;
}

// Qt 6.4 lists "ffmpeg" and "gstreamer" and loads gstreamer by default; it plays MP3 through
// mpg123audiodec and mpegaudioparse (gstreamer1.0-plugins-good) into PulseAudio, and is the backend
// this Qt release supports fully (its ffmpeg one is a technology preview that writes its codec
// listing to standard error). Set here so that a changed default of a later Qt does not change it.
void ChooseMediaBackend() {
    // A non-empty value set by the user is kept as it is.
    const char* set = std::getenv("QT_MEDIA_BACKEND");
    if (set && *set) return;
    setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
}

}  // namespace fv
