// The photo-book tray's frame: buttons, progress, count, preview page and gauge.
#include "ui/tray/frame_folvane_tray.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <qdrawutil.h>

#include <algorithm>

#include "core/log.h"
#include "library/catalog_item.h"
#include "ui/dialogs/message_boxes.h"
#include "ui/web/frame_folvane_home.h"

namespace fv {

namespace {
// the program's colours are stored blue-green-red, as the settings of the layout give them
QColor BgrColour(int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }
// Each value goes through BgrColour, so its lowest byte becomes red and bits 16 to 23 become blue.
constexpr int kFrameColour = 13160402, kTitleTextColour = 432479, kGaugeFill = 15780518;
// This is the fixed width of the preview panel, and so also the width of the gauge and rest label
// in the count panel inside it.
constexpr int kPreviewWidth = 200;
QString Utf(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// ---------------------------------------------------------------------------------------------

TFolvaneCountGauge::TFolvaneCountGauge(QWidget* parent) : QWidget(parent) {
    setObjectName("PBoxFolvaneCount");
    setMinimumHeight(28);
}

// Negative counts are clamped to zero, so a count given as negative draws as nothing; update()
// only schedules a repaint.
void TFolvaneCountGauge::SetCounts(int photoCount, int restCount) {
    FPhotos = std::max(0, photoCount);
    FRest = std::max(0, restCount);
    update();
}

// The product is taken in 64 bits, so width times photos cannot overflow int. For example, width
// 196 with 30 photos and 70 left gives 196*30/100 = 58 pixels, truncated. It returns 0 when both
// counts are zero or the width is not positive.
int TFolvaneCountGauge::FilledWidth(int width, int photoCount, int restCount) {
    const int64_t a = std::max(0, photoCount), b = std::max(0, restCount);
    if (a + b == 0 || width <= 0) return 0;
    return static_cast<int>(static_cast<int64_t>(width) * a / (a + b));
}

// The total is summed in 64 bits, so two large counts do not wrap. For example, 30 and 70 give
// "30/100". Arguments are not clamped here; paintEvent passes the clamped fields.
QString TFolvaneCountGauge::CountText(int photoCount, int restCount) {
    return QStringLiteral("%1/%2").arg(photoCount).arg(static_cast<int64_t>(photoCount) + restCount);
}

// A white, sunken, one-pixel panel is drawn, and the fill and text use a rect inset by 2 so they
// stay inside its border. With both counts zero, only the empty panel is painted.
void TFolvaneCountGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, Qt::white);
    qDrawShadePanel(&p, r, palette(), true, 1);
    const QRect inner = r.adjusted(2, 2, -2, -2);
    if (FPhotos > 0 || FRest > 0) {
        const int w = FilledWidth(inner.width(), FPhotos, FRest);
        p.fillRect(QRect(inner.left(), inner.top(), w, inner.height()), BgrColour(kGaugeFill));
        QFont f = font();
        f.setPointSize(8);
        p.setFont(f);
        p.setPen(Qt::blue);
        // The text is drawn after the fill, so it sits on top of the coloured part, centred along
        // the bottom edge.
        p.drawText(inner, Qt::AlignHCenter | Qt::AlignBottom, CountText(FPhotos, FRest));
    }
}

// ---------------------------------------------------------------------------------------------

TFrameFolvaneTray::TFrameFolvaneTray(QWidget* parent) : TCustomFrameBase(parent) {
    setObjectName("FrameFolvaneTray1");
    SetTitle(Utf("Folvaneトレイ"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, BgrColour(kFrameColour));
    setPalette(pal);
    setAutoFillBackground(true);
    SetTitleColour(BgrColour(kTitleTextColour));
    SetFrameAlign(faBottom);

    // The body row holds three parts: the fixed-width button column, the tray grid, which takes
    // all spare width through its stretch of 1, and the fixed-width preview panel.
    auto* row = new QHBoxLayout(Body());
    row->setContentsMargins(4, 0, 4, 4);
    row->setSpacing(4);

    // the buttons, the job's bar and the counts in a column left of the photos, so that a low
    // tray still shows whole cells
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    // The upload button gets no text here; UpdateButtons takes it from the tray each time the
    // state changes.
    FBtnUpload = new QPushButton(Body());
    FBtnUpload->setObjectName("BtnUpload");
    FBtnOut = new QPushButton(Utf("トレイから出す"), Body());
    FBtnOut->setObjectName("BtnTrayOut");
    FBtnClear = new QPushButton(Utf("トレイをクリア"), Body());
    FBtnClear->setObjectName("BtnTrayClear");
    FProgress = new QProgressBar(Body());
    FProgress->setObjectName("PBarUpload");
    FProgress->setRange(0, 100);
    // The bar stays hidden until an upload runs; UpdateButtons shows it while the tray is
    // uploading and resets it to 0 afterwards.
    FProgress->hide();
    FLabelCount = new QLabel(Body());
    FLabelCount->setObjectName("LabelCount");
    FLabelMusic = new QLabel(Body());
    FLabelMusic->setObjectName("LabelBgm");
    FLabelMusic->setWordWrap(true);
    // Click focus lets the user select the music line. The take-out handler below checks this
    // focus to decide whether to drop the music item or the selected photos.
    FLabelMusic->setFocusPolicy(Qt::ClickFocus);
    // Tab-only focus means clicking a button does not take focus from the music label, so the
    // label still has focus when the take-out click is handled.
    for (QPushButton* b : {FBtnUpload, FBtnOut, FBtnClear}) {
        b->setFocusPolicy(Qt::TabFocus);
        column->addWidget(b);
    }
    column->addWidget(FProgress);
    column->addWidget(FLabelCount);
    // A stretch of 1 with top alignment gives the label the column's leftover height for its
    // wrapped text.
    column->addWidget(FLabelMusic, 1, Qt::AlignTop);
    auto* columnHost = new QWidget(Body());
    columnHost->setObjectName("PanelTrayButtons");
    columnHost->setFixedWidth(150);
    column->setContentsMargins(0, 0, 0, 0);
    columnHost->setLayout(column);
    row->addWidget(columnHost);
    FTray = new TFrameTray(Body());
    row->addWidget(FTray, 1);

    FPanelPreview = new QWidget(Body());
    FPanelPreview->setObjectName("PanelPreview");
    FPanelPreview->setFixedWidth(kPreviewWidth);
    auto* preview = new QVBoxLayout(FPanelPreview);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(2);
    // Until a web view is inserted at index 0, this stretch pushes the count panel to the bottom
    // of the preview panel.
    preview->addStretch(1);  // the web view goes above, once asked for
    FPanelCount = new QWidget(FPanelPreview);
    FPanelCount->setObjectName("PanelCount");
    auto* count = new QVBoxLayout(FPanelCount);
    count->setContentsMargins(0, 0, 0, 0);
    count->setSpacing(1);
    FGauge = new TFolvaneCountGauge(FPanelCount);
    FLabelRest = new QLabel(FPanelCount);
    FLabelRest->setObjectName("LabelRestCount");
    count->addWidget(FGauge);
    count->addWidget(FLabelRest);
    preview->addWidget(FPanelCount);
    row->addWidget(FPanelPreview);

    const int initial = 8 * 1 + TitleHeight() + 200;
    resize(width(), initial);
    SetExpandedHeight(initial);

    // One button both starts and cancels; the tray decides which by whether an upload is running.
    connect(FBtnUpload, &QPushButton::clicked, this, [this] { FTray->UploadOrCancel(); });
    connect(FBtnOut, &QPushButton::clicked, this, [this] {
        // the music item leaves when its label has the focus, else the tray's selection
        if (FLabelMusic->hasFocus() && FTray->MusicItem())
            FTray->ClearMusicItem();
        else
            FTray->TakeOut(FTray->Selection());
    });
    connect(FBtnClear, &QPushButton::clicked, this, [this] { FTray->ClearTray(); });
    // Every tray state change re-syncs the whole frame, and progress percentages go straight to
    // the bar. Finalize clears all of these handlers before finalizing the tray.
    FTray->OnStateChanged = [this] { UpdateButtons(); };
    FTray->OnProgress = [this](int percent) { FProgress->setValue(percent); };
    // Upload notifications are only forwarded when the owner has set a handler; the finish handler
    // drops the tray's third argument, the upload description.
    FTray->OnUploadStarted = [this](const std::string& d) {
        if (OnUploadStarted) OnUploadStarted(d);
    };
    FTray->OnUploadFinished = [this](bool ok, const std::string& url, const std::string&) {
        if (OnUploadFinished) OnUploadFinished(ok, url);
    };
    FTray->OnLoginNeeded = [this] {
        if (OnBootPageRequested) OnBootPageRequested();
    };
    // The three dialog hooks are an error box, a yes/no question and a plain beep, in that order.
    // The first two beep first and use the top window's title as their caption.
    FTray->SetTrayDialogs({[this](const QString& text) {
                               QApplication::beep();
                               ShowError(window(), window()->windowTitle(), text);
                           },
                           [this](const QString& text) {
                               QApplication::beep();
                               return AskYesNo(window(), window()->windowTitle(), text, false);
                           },
                           [] { QApplication::beep(); }});
    // This syncs the controls once, since the tray has not yet reported any state.
    UpdateButtons();
}

// Finalize may already have run; FWeb is null after the first call, so the web view is not deleted
// twice.
TFrameFolvaneTray::~TFrameFolvaneTray() { Finalize(); }

void TFrameFolvaneTray::Initialize(TAlbumList* albums) {
    FTray->Initialize(albums);
    UpdateButtons();
}

// Handlers are cleared first, so nothing the tray reports while it cancels and waits for its
// upload reaches this frame's widgets during teardown.
void TFrameFolvaneTray::Finalize() {
    if (FTray) {
        FTray->OnStateChanged = nullptr;
        FTray->OnProgress = nullptr;
        FTray->OnUploadStarted = nullptr;
        FTray->OnUploadFinished = nullptr;
        FTray->OnLoginNeeded = nullptr;
        FTray->Finalize();
    }
    // The view is stopped and blanked before it is deleted. Each step has its own try, so a
    // failure while blanking still leads to the delete, and FWeb is nulled either way.
    if (FWeb) {
        try {
            FWeb->stop();
            FWeb->setUrl(QUrl(QStringLiteral("about:blank")));
        } catch (const std::exception& e) {
            WriteLogFailed("TFrameFolvaneTray.Finalize", e);
        }
        try {
            delete FWeb;
        } catch (const std::exception& e) {
            WriteLogFailed("TFrameFolvaneTray.BeforeDestruction", e);
        }
        FWeb = nullptr;
    }
}

// Order matters: the tray's Setup may empty the tray when the page changes, and UpdateButtons runs
// last so it reads the state after all of these steps.
void TFrameFolvaneTray::Setup(const TTraySettings& s, const std::string& previewUrl) {
    FTray->Setup(s);
    SetPreviewUrl(previewUrl);
    FGauge->SetCounts(s.PhotoCount, s.RestCount);
    // The label shows RestCount as given, while the gauge clamps negative values to zero.
    FLabelRest->setText(Utf("追加可能： %1枚").arg(s.RestCount));
    UpdateButtons();
}

void TFrameFolvaneTray::SetPreviewUrl(const std::string& url) {
    // This skips the work when the URL is unchanged and either a view already shows it or nothing
    // would be created. For example, a first call with an empty URL returns here; an unchanged
    // non-empty URL with no view, as after a failed creation, goes on and tries again.
    if (url == FPreviewUrl && (FWeb || url.empty())) return;
    FPreviewUrl = url;
    try {
        if (!FWeb) {
            // the first preview page makes the view (a start without one pays nothing for it)
            if (url.empty()) return;
            FWeb = new QWebEngineView(FPanelPreview);
            FWeb->setObjectName("WebPreview");
            // The page is given FWeb as its parent, so it is deleted together with the view.
            FWeb->setPage(new QWebEnginePage(FolvaneWebProfile(), FWeb));
            FWeb->setContextMenuPolicy(Qt::NoContextMenu);
            // Index 0 places the view above the stretch and the count panel, and its stretch of 1
            // lets it share the panel's spare height.
            static_cast<QVBoxLayout*>(FPanelPreview->layout())->insertWidget(0, FWeb, 1);
        }
        // An empty URL blanks an existing view instead of leaving the old book's page on screen.
        FWeb->setUrl(QUrl(url.empty() ? QStringLiteral("about:blank") : QString::fromStdString(url)));
    } catch (const std::exception& e) {
        // The failure is logged with the URL. FPreviewUrl keeps the new value, and FWeb stays null
        // if creation failed.
        WriteLogText("TFrameFolvane.SetPreviewUrl", "Url = \"" + url + "\" " + e.what());
    }
}

// Nothing happens until the first non-empty preview URL has created the view.
void TFrameFolvaneTray::RefreshPreview() {
    if (FWeb) FWeb->reload();
}

// The tray is told first, so its hint and drop state are current. Tab 1 turns the gauge on, tab 2
// turns it off, and other tabs leave it as it was. UpdateButtons runs again because the tray's own
// callback ran before FCountOn changed.
void TFrameFolvaneTray::TabChanged(int tab) {
    FTray->TabChanged(tab);
    if (tab == 1) FCountOn = true;
    if (tab == 2) FCountOn = false;
    UpdateButtons();
}

// Every control here is derived from the tray's current state; the method runs on each tray state
// change and after each command.
void TFrameFolvaneTray::UpdateButtons() {
    const bool up = FTray->Uploading();
    FBtnUpload->setText(FTray->UploadButtonText());
    // red while it cancels
    FBtnUpload->setStyleSheet(up ? QStringLiteral("QPushButton { color: red; font-weight: bold; }") : QString());
    FBtnUpload->setEnabled(FTray->CanUpload());
    FBtnOut->setEnabled(FTray->CanTakeOut());
    FBtnClear->setEnabled(FTray->CanClear());
    FProgress->setVisible(up);
    // The bar is reset while idle, so the next upload starts from 0 instead of the last job's
    // value.
    if (!up) FProgress->setValue(0);
    FLabelCount->setText(FTray->TrayCountText());
    TCatalogItem* music = FTray->MusicItem();
    // the hint asks for a drop, and dropping is off while uploading; the bar takes its row then
    // (the column's height leaves the two-line hint cut in half)
    FLabelMusic->setText(music ? Utf("BGM: %1").arg(QString::fromStdString(music->GetFileName()))
                               : (up ? QString() : FTray->MusicHint()));
    // The count panel shows only when the tab allows it and the tray is on the photos page.
    FPanelCount->setVisible(FCountOn && FTray->Settings().Page == tpPhotos);
}

}  // namespace fv
