/*
 * Shows copies and moves of photos or of a disk folder: a progress dialog whose work runs on a
 * separate thread, and a modal question asked when a destination file already exists or cannot be
 * written. The run's thread reports progress to the form through queued calls, each guarded by a
 * QPointer so that a destroyed form is skipped. For a question, the run's thread reads both
 * conflict panels (info lines and thumbnail) from the disk, then blocks on a
 * BlockingQueuedConnection while the interface thread shows TConfirmOverWriteFrm through the
 * form's Ask function. A run starts only after its dialog is shown. Cancel asks the thread to
 * stop, and the dialog closes only when RunEnded sees the thread finished. Both progress bars
 * count in permille from 0 to 1000 and never move backwards.
 */
#include "ui/dialogs/copy_move_forms.h"

#include <sys/stat.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "core/log.h"
#include "image/image_decode.h"
#include "image/transform.h"
#include "library/catalog_item.h"
#include "library/custom_folder.h"
#include "library/engine_folder_ops.h"
#include "core/file_functions.h"
#include "metadata/exif_item.h"
#include "metadata/exif_present.h"
#include "metadata/exif_tags.h"
#include "platform/datetime.h"
#include "platform/os_thread.h"
#include "ui/skin/ui_fonts.h"
#include "ui/viewer/bitmap_qimage.h"

namespace fv {

namespace {

// kThumbBox is the painted square and kThumbSide the largest side a picture is drawn at inside it,
// leaving (164 - 160) / 2 = 2 units on each edge.
constexpr int kThumbBox = 164;
constexpr int kThumbSide = 160;

// An empty value shows as "---", the same text the EXIF lines use for a missing value, so both
// kinds of line read alike.
QString Line(const std::string& label, const std::string& value) {
    // "%-17s:%s" in display columns: a Japanese label takes two columns a character, as in the EXIF lines
    return QString::fromStdString(PadColumns(label, 17, true) + ":" + (value.empty() ? std::string("---") : value));
}

// Everything after the last '/', or the whole string when there is none: "/a/b.jpg" gives "b.jpg",
// and a path ending in '/' gives an empty name.
std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Catalog lines come first, one per info kind from ikiFileName to ikiFolder, then one line per
// EXIF tag in display order; with an item the catalog text is the item's, without one it is taken
// from the disk.
QStringList ConflictInfoLines(const std::string& path, TCatalogItem* item) {
    QStringList lines;
    struct stat st;
    // When stat fails, the size and time come out empty (shown as "---") and no EXIF read is
    // tried.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    for (int k = ikiFileName; k <= ikiFolder; ++k) {
        std::string value;
        if (item) {
            value = item->GetInfoText(k);
        } else {
            // a file the library never saw: what the disk tells
            const std::string name = NameOf(path);
            // The extension keeps its dot: "img.jpeg" gives ".jpeg", and a name with no dot gives
            // an empty extension.
            size_t dot = name.rfind('.');
            switch (k) {
                case ikiFileName: value = name; break;
                case ikiExtension: value = dot == std::string::npos ? std::string() : name.substr(dot); break;
                case ikiFileSize: value = exists ? FormatThousands(st.st_size) : std::string(); break;
                case ikiFileTime:
                    value = exists ? FormatDateTimeText(UnixToLocalDateTime(static_cast<double>(st.st_mtime))) : std::string();
                    break;
                // The folder keeps its trailing slash: "/a/b.jpg" gives "/a/".
                case ikiFolder: value = path.substr(0, path.size() - name.size()); break;
                default: break;
            }
        }
        lines << Line(InfoKindLabel(k), value);
    }
    TExifItem exif;
    bool read = false;
    // A read that throws counts as unread, so the lines are still produced.
    try {
        read = exists && exif.LoadFromFile(path, true, false);
    } catch (const std::exception&) {
        read = false;
    }
    const TExifTagIndex* order = ExifDisplayOrder();
    // Both branches add exactly kExifTagCount lines, so the two panels always match row for row
    // when their scroll bars move together.
    for (int k = 0; k < kExifTagCount; ++k) {
        if (read) lines << QString::fromStdString(GetDisplayLine(exif, order[k], true, "%-17s:%s", "---"));
        else lines << Line(GetDisplayLine(exif, order[k], true, "%s", "---"), "");
    }
    return lines;
}

// A null image is returned when loading throws (the failure is logged), and the paint filter then
// leaves the box empty.
QImage ConflictThumbnail(const std::string& path, int kind, int orientation, int side) {
    try {
        TBitmap bm;
        TImageInfoRec info;
        LoadThumbnail(bm, path, kind, info, true, side, side);
        // An orientation above 0 wins over the file's own. With 0, the file's value is used if it
        // has one, else 1: for example 0 with a stored 6 turns by 6, while 3 turns by 3 whatever
        // the file says.
        int turn = orientation > 0 ? orientation : (info.HasOrientation ? info.Orientation : 1);
        ApplyOrientation(bm, turn);
        return BitmapToQImage(bm);
    } catch (const std::exception& e) {
        WriteLogFailed("TConfirmOverWriteFrm.Thumbnail", e);
        return QImage();
    }
}

// The kind comes from item, else from kindFrom, else 1; the orientation comes only from item. This
// lets an existing file the library never saw be thumbnailed as the incoming item's kind.
TConflictPanel PrepareConflictPanel(const std::string& path, TCatalogItem* item, TCatalogItem* kindFrom, int side) {
    TConflictPanel p;
    p.Path = QString::fromStdString(path);
    TCatalogItem* k = item ? item : kindFrom;
    p.Kind = k ? k->GetKind() : 1;
    p.Orientation = item ? item->GetOrientation() : 0;
    p.Lines = ConflictInfoLines(path, item);
    p.Thumb = ConflictThumbnail(path, p.Kind, p.Orientation, side);
    return p;
}

// ---- the question

struct TConfirmOverWriteFrm::TLoader {
    // Shared by the dialog, the worker thread and the worker's queued callback. Alive is cleared
    // when the dialog dies so that late results are dropped, and the join runs only when the last
    // of these copies is released, so the dialog's destructor does not wait for a load.
    std::atomic<bool> Alive{true};
    std::thread Worker;
    ~TLoader() {
        if (Worker.joinable()) Worker.join();
    }
};

namespace {

// The height equals the thumbnail box so text and picture line up in one row; without wrapping,
// long values scroll sideways and the other memo follows.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QStringList& lines) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(name);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // a fixed font whose Japanese characters take exactly two columns, so that the colons line up
    memo->setFont(UiColumnFont());
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    memo->setFixedHeight(kThumbBox);
    memo->setMinimumWidth(380);
    return memo;
}

// An empty widget: its whole face is painted by the dialog's eventFilter.
QWidget* MakeBox(QWidget* parent, const char* name) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    box->setFixedSize(kThumbBox, kThumbBox);
    return box;
}

}  // namespace

// For the read-only question only the existing panel is built, and BoxIncoming and MemoIncoming
// stay null; the paint filter and the refresh callback both check this.
TConfirmOverWriteFrm::TConfirmOverWriteFrm(QWidget* parent, bool readOnly, const QString& fileName,
                                           const TConflictPanel& existing, const TConflictPanel& incoming)
    : QDialog(parent), FReadOnly(readOnly), FExisting(existing), FIncoming(incoming), FLoader(std::make_shared<TLoader>()) {
    setObjectName("TConfirmOverWriteFrm");
    setWindowTitle(readOnly ? QStringLiteral("読みとり専用ファイルの確認") : QStringLiteral("ファイルの上書きの確認"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* outer = new QVBoxLayout(this);

    LabelTop = new QLabel(readOnly ? QStringLiteral("　上書きされるファイルは読みとり専用に設定されています。")
                                   : QStringLiteral("指定されたフォルダには、既に %1 が存在しています。").arg(fileName),
                          this);
    LabelTop->setObjectName("LabelTop");
    auto* top = new QHBoxLayout;
    top->addWidget(LabelTop, 1);
    BtnRefresh = new QToolButton(this);
    BtnRefresh->setObjectName("BtnRefresh");
    BtnRefresh->setText(QStringLiteral("更新"));
    BtnRefresh->setToolTip(QStringLiteral("カタログ画像を更新します。"));
    BtnRefresh->setAutoRaise(true);
    top->addWidget(BtnRefresh);
    outer->addLayout(top);

    // Each call adds a title label and a row holding a box and a memo. It makes this dialog the
    // box's event filter so the box is painted from the stored thumbnail.
    auto panel = [&](QLabel*& title, const QString& text, QWidget*& box, const char* boxName, QPlainTextEdit*& memo,
                     const char* memoName, const QStringList& lines) {
        title = new QLabel(text, this);
        outer->addWidget(title);
        auto* row = new QHBoxLayout;
        box = MakeBox(this, boxName);
        box->installEventFilter(this);
        memo = MakeMemo(this, memoName, lines);
        row->addWidget(box);
        row->addWidget(memo, 1);
        outer->addLayout(row);
    };
    panel(LabelExisting, readOnly ? QStringLiteral("このまま実行してよろしいですか？") : QStringLiteral("現在のファイル"),
          BoxExisting, "BoxExisting", MemoExisting, "MemoExisting", FExisting.Lines);
    LabelExisting->setObjectName("LabelExisting");
    if (!readOnly) {
        panel(LabelIncoming, QStringLiteral("に、次の新しいファイルを上書きしますか？"), BoxIncoming, "BoxIncoming",
              MemoIncoming, "MemoIncoming", FIncoming.Lines);
        LabelIncoming->setObjectName("LabelIncoming");
        // one text box scrolled scrolls the other to the same first line
        connect(MemoExisting->verticalScrollBar(), &QScrollBar::valueChanged, MemoIncoming->verticalScrollBar(), &QScrollBar::setValue);
        // The links run both ways without looping, because setValue with an unchanged value emits
        // no valueChanged.
        connect(MemoIncoming->verticalScrollBar(), &QScrollBar::valueChanged, MemoExisting->verticalScrollBar(), &QScrollBar::setValue);
        connect(MemoExisting->horizontalScrollBar(), &QScrollBar::valueChanged, MemoIncoming->horizontalScrollBar(), &QScrollBar::setValue);
        connect(MemoIncoming->horizontalScrollBar(), &QScrollBar::valueChanged, MemoExisting->horizontalScrollBar(), &QScrollBar::setValue);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Each button ends the dialog with its own answer. Auto-default is off so that Enter goes to
    // BtnYes, the one default button.
    auto button = [&](QPushButton*& b, const char* name, const QString& text, int answer) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, answer] { Finish(answer); });
        buttons->addWidget(b);
    };
    button(BtnYes, "BtnYes", QStringLiteral("はい(&Y)"), cmaYes);
    button(BtnNo, "BtnNo", QStringLiteral("いいえ(&N)"), cmaNo);
    button(BtnAll, "BtnAll", QStringLiteral("すべて"), cmaYesToAll);
    button(BtnNoToAll, "BtnNoToAll", QStringLiteral("全ていいえ"), cmaNoToAll);
    button(BtnAbort, "BtnAbort", QStringLiteral("中止"), cmaAbort);
    BtnYes->setDefault(true);
    outer->addLayout(buttons);
    connect(BtnRefresh, &QToolButton::clicked, this, &TConfirmOverWriteFrm::Refresh);
    // the height fits the panels shown
    outer->setSizeConstraint(QLayout::SetFixedSize);
    BtnYes->setFocus();
}

// Only Alive is cleared here: a thumbnail load still running finishes in the background and its
// result is dropped.
TConfirmOverWriteFrm::~TConfirmOverWriteFrm() { FLoader->Alive = false; }

// The worker stays joinable after its work is done until the next Refresh joins it, so the
// disabled button is what tells a running load from a finished one.
bool TConfirmOverWriteFrm::Refreshing() const { return FLoader->Worker.joinable() && BtnRefresh && !BtnRefresh->isEnabled(); }

// Accepting makes exec return Accepted, and the caller then reads Answer.
void TConfirmOverWriteFrm::Finish(int answer) {
    FAnswer = answer;
    accept();
}

// Escape without modifiers never gets here because keyPressEvent answers No first; Escape with
// modifiers falls through to QDialog and ends here as abort.
void TConfirmOverWriteFrm::reject() {
    // closed by the window's button: abort
    FAnswer = cmaAbort;
    QDialog::reject();
}

void TConfirmOverWriteFrm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        Finish(cmaNo);
        return;
    }
    QDialog::keyPressEvent(e);
}

void TConfirmOverWriteFrm::Refresh() {
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // worker is joined first.
    if (FLoader->Worker.joinable()) FLoader->Worker.join();
    BtnRefresh->setEnabled(false);
    // Device pixels: at a ratio of 1.5, 160 becomes 240.
    const int side = static_cast<int>(kThumbSide * devicePixelRatioF());
    // Paths, kinds and orientations are copied by value, so the worker touches no member of the
    // dialog.
    const std::string a = FExisting.Path.toStdString(), b = FIncoming.Path.toStdString();
    const int ak = FExisting.Kind, ao = FExisting.Orientation, bk = FIncoming.Kind, bo = FIncoming.Orientation;
    QPointer<TConfirmOverWriteFrm> self(this);
    auto loader = FLoader;
    // the thumbnails are made again from the files, away from the user-interface thread
    loader->Worker = std::thread([=] {
        QImage ia = ConflictThumbnail(a, ak, ao, side);
        QImage ib = b.empty() ? QImage() : ConflictThumbnail(b, bk, bo, side);
        // Checked before posting, so nothing is queued once the dialog is gone.
        if (!loader->Alive) return;
        // Runs on the interface thread, and rechecks both guards because the dialog may have been
        // destroyed while the call waited in the queue.
        QMetaObject::invokeMethod(qApp, [self, loader, ia, ib] {
            if (!loader->Alive || !self) return;
            self->FExisting.Thumb = ia;
            self->FIncoming.Thumb = ib;
            self->BtnRefresh->setEnabled(true);
            self->update();
            self->BoxExisting->update();
            if (self->BoxIncoming) self->BoxIncoming->update();
        }, Qt::QueuedConnection);
    });
}

// The boxes are painted here and true is returned, so the box's own paint does not also run.
bool TConfirmOverWriteFrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && (watched == BoxExisting || (BoxIncoming && watched == BoxIncoming))) {
        auto* box = static_cast<QWidget*>(watched);
        QPainter p(box);
        p.fillRect(box->rect(), palette().base());
        p.setPen(palette().mid().color());
        p.drawRect(box->rect().adjusted(0, 0, -1, -1));
        const QImage& img = watched == BoxExisting ? FExisting.Thumb : FIncoming.Thumb;
        if (!img.isNull()) {
            // made in device pixels and fitted to the box: crisp at every ratio; a picture smaller
            // than the box keeps its size in the dialog's units
            QSizeF size = QSizeF(img.size());
            // A 240x180 image is scaled to 160x120 and placed at (2, 22); a 100x80 image keeps its
            // size and sits at (32, 42).
            if (size.width() > kThumbSide || size.height() > kThumbSide) size.scale(kThumbSide, kThumbSide, Qt::KeepAspectRatio);
            QRectF target((kThumbBox - size.width()) / 2, (kThumbBox - size.height()) / 2, size.width(), size.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, img);
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- the animation

TCopyAnimation::TCopyAnimation(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this)) {
    // Every 60 ms the timer advances FStep through 24 frames, so one flight lasts 24 x 60 = 1440
    // ms. The dialogs start and stop it.
    setObjectName("Animate");
    setFixedSize(272, 60);
    FTimer->setInterval(60);
    connect(FTimer, &QTimer::timeout, this, [this] {
        FStep = (FStep + 1) % 24;
        update();
    });
}

void TCopyAnimation::Start() { FTimer->start(); }
void TCopyAnimation::Stop() { FTimer->stop(); }
bool TCopyAnimation::Running() const { return FTimer->isActive(); }

void TCopyAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto folder = [&](qreal x) {
        QPainterPath path;
        path.moveTo(x, 22);
        path.lineTo(x + 14, 22);
        path.lineTo(x + 18, 26);
        path.lineTo(x + 44, 26);
        path.lineTo(x + 44, 56);
        path.lineTo(x, 56);
        path.closeSubpath();
        p.setPen(QPen(QColor(0xB0, 0x8A, 0x2E), 1.2));
        p.setBrush(QColor(0xF2, 0xCC, 0x5A));
        p.drawPath(path);
    };
    // Each folder is 44 wide, so the right one ends at 272 - 52 + 44 = 264, 8 units from the edge,
    // as the left one starts 8 units in.
    folder(8);
    folder(width() - 52);
    // a sheet on an arc from the left folder to the right one
    const qreal t = FStep / 23.0;
    const qreal x0 = 30, x1 = width() - 30;
    const qreal x = x0 + (x1 - x0) * t;
    const qreal y = 30 - 26 * 4 * t * (1 - t);
    p.save();
    p.translate(x, y);
    p.rotate(-20 + 40 * t);
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(-8, -10, 16, 20));
    p.setPen(QPen(QColor(0x5A, 0x8A, 0xD0), 1));
    // Three ruled lines at y -5, 0 and 5 across the sheet.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(-5, -5 + 5 * i), QPointF(5, -5 + 5 * i));
    p.restore();
}

// ---- the progress dialog and its run

namespace {

// The progress dialog's face, for photos and folders alike: "ファイルを" + verb + "しています。",
// our animation, verb + "元" and verb + "先" with their paths and names, the bar and Cancel.
void BuildProgressForm(QDialog* d, const QString& verb, TCopyMoveFace& face) {
    // The face's members are aliased by reference, so assigning them here fills the dialog's own
    // fields.
    QLabel*& LabelSource = face.LabelSource;
    QLabel*& LabelSourcePath = face.LabelSourcePath;
    QLabel*& LabelSourceFileName = face.LabelSourceFileName;
    QLabel*& LabelDest = face.LabelDest;
    QLabel*& LabelDestFolder = face.LabelDestFolder;
    QLabel*& LabelDestFileName = face.LabelDestFileName;
    QProgressBar*& ProgressBar = face.ProgressBar;
    QPushButton*& BtnCancel = face.BtnCancel;
    TCopyAnimation*& Animate = face.Animate;
    d->setWindowTitle(QStringLiteral("ファイルを") + verb + QStringLiteral("しています。"));
    // no buttons in the caption: Cancel is the way out
    d->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    d->setFixedWidth(420);
    auto* outer = new QVBoxLayout(d);
    Animate = new TCopyAnimation(d);
    outer->addWidget(Animate, 0, Qt::AlignHCenter);
    auto label = [&](QLabel*& l, const char* name, const QString& text = {}) {
        l = new QLabel(text, d);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        outer->addWidget(l);
    };
    label(LabelSource, "LabelSource", verb + QStringLiteral("元"));
    label(LabelSourcePath, "LabelSourcePath");
    label(LabelSourceFileName, "LabelSourceFileName");
    label(LabelDest, "LabelDest", verb + QStringLiteral("先"));
    label(LabelDestFolder, "LabelDestFolder");
    label(LabelDestFileName, "LabelDestFileName");
    for (QLabel* l : {LabelSourcePath, LabelSourceFileName, LabelDestFolder, LabelDestFileName}) l->setIndent(12);
    ProgressBar = new QProgressBar(d);
    ProgressBar->setObjectName("ProgressBar");
    // Both dialogs feed permille values, so the range is 0 to 1000.
    ProgressBar->setRange(0, 1000);
    ProgressBar->setTextVisible(false);
    outer->addWidget(ProgressBar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    BtnCancel = new QPushButton(QStringLiteral("キャンセル"), d);
    BtnCancel->setObjectName("BtnCancel");
    row->addWidget(BtnCancel);
    outer->addLayout(row);
}

}  // namespace

// The run's callbacks. Progress, byte counts and the end hop to the form's thread through queued
// calls that do not wait; the questions block until answered.
class TCopyMoveFileFrm::THost : public TCopyMoveHost {
public:
    explicit THost(TCopyMoveFileFrm* form) : FForm(form) {}
    void Progress(const TCopyMoveItem& item, int percent, const std::string& sourcePath) override {
        // The source folder keeps its trailing slash: "/a/b.jpg" gives "/a/" with name "b.jpg".
        const QString path = QString::fromStdString(sourcePath.substr(0, sourcePath.size() - NameOf(sourcePath).size()));
        const QString name = QString::fromStdString(NameOf(sourcePath));
        const QString dest = QString::fromStdString(item.DestName);
        QPointer<TCopyMoveFileFrm> form(FForm);
        QMetaObject::invokeMethod(FForm, [form, path, name, dest, percent] {
            if (form) form->ShowProgress(path, name, dest, percent);
        }, Qt::QueuedConnection);
    }
    void FileProgress(uint64_t done, uint64_t total) override {
        QPointer<TCopyMoveFileFrm> form(FForm);
        QMetaObject::invokeMethod(FForm, [form, done, total] {
            if (form) form->ShowBytes(done, total);
        }, Qt::QueuedConnection);
    }
    int AskOverwrite(const TCopyMoveConflict& c) override { return Ask(false, c); }
    int AskReadOnly(const TCopyMoveConflict& c) override { return Ask(true, c); }
    void Finished() override {
        QPointer<TCopyMoveFileFrm> form(FForm);
        QMetaObject::invokeMethod(FForm, [form] {
            if (form) form->RunEnded();
        }, Qt::QueuedConnection);
    }

private:
    int Ask(bool readOnly, const TCopyMoveConflict& c) {
        // the panels are read from the disk here, on the run's thread; the question waits on the
        // interface's thread
        TConflictPanel existing = PrepareConflictPanel(c.ExistingPath, c.Existing, c.Incoming, FForm->FSide);
        TConflictPanel incoming;
        // The read-only question shows the existing file alone; incoming stays default with an
        // empty Path.
        if (!readOnly) incoming = PrepareConflictPanel(c.SourcePath, c.Incoming, c.Incoming, FForm->FSide);
        const QString name = QString::fromStdString(NameOf(c.ExistingPath));
        // Capturing answer and the panels by reference is sound because the blocking call returns
        // only after the lambda has run; abort stands if the form's Ask gives nothing else.
        int answer = cmaAbort;
        QMetaObject::invokeMethod(
            FForm, [&] { answer = FForm->AskOnUiThread(readOnly, name, existing, incoming); }, Qt::BlockingQueuedConnection);
        return answer;
    }
    TCopyMoveFileFrm* FForm;
};

// The run's thread is made here but not started; showEvent starts it. When a question is closed
// other than by its buttons, the default Ask returns abort.
TCopyMoveFileFrm::TCopyMoveFileFrm(QWidget* parent, const std::vector<TCatalogItem*>& items, bool copy,
                                   const std::string& destPath, const std::vector<std::string>& files)
    : QDialog(parent), FCopy(copy), FDestPath(destPath) {
    setObjectName("TCopyMoveFileFrm");
    const QString verb = copy ? QStringLiteral("コピー") : QStringLiteral("移動");
    BuildProgressForm(this, verb, *this);
    connect(BtnCancel, &QPushButton::clicked, this, &TCopyMoveFileFrm::reject);
    std::string shown = destPath;
    // A trailing slash is added for display: "/pics" shows as "/pics/", and an empty path as "/".
    if (shown.empty() || shown.back() != '/') shown += '/';
    ensurePolished();
    FSide = static_cast<int>(kThumbSide * devicePixelRatioF());
    LabelDestFolder->setText(Elided(QString::fromStdString(shown), LabelDestFolder));
    FHost = std::make_unique<THost>(this);
    FThread = std::make_unique<TCopyMoveThread>(items, copy, destPath, FHost.get());
    FThread->AddFiles(files);
    Ask = [this](bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming) {
        TConfirmOverWriteFrm question(this, readOnly, fileName, existing, incoming);
        return question.exec() == QDialog::Accepted ? question.Answer() : cmaAbort;
    };
}

TCopyMoveFileFrm::~TCopyMoveFileFrm() {
    // FThread is declared after FHost, so it is destroyed first; stopping and waiting here means
    // the host is no longer called once the form is being torn down.
    if (FThread && FThread->Started()) FThread->TerminateAndWait();
}

const TCopyMoveResult& TCopyMoveFileFrm::Result() const { return FThread->Result(); }
std::string TCopyMoveFileFrm::SetupError() const { return FThread->SetupError(); }

// For example, width 420, label x 11, indent 12 and margin 11 leave 420 - 11 - 12 - 8 - 11 = 378;
// the room never drops below 40.
QString TCopyMoveFileFrm::Elided(const QString& text, QLabel* label) const {
    const int room = std::max(40, width() - label->x() - label->indent() - 8 - layout()->contentsMargins().left());
    return label->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
}

void TCopyMoveFileFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Animate->Start();
    // the run starts once the dialog is up
    if (!FStarted) QTimer::singleShot(0, this, &TCopyMoveFileFrm::StartRun);
}

void TCopyMoveFileFrm::StartRun() {
    if (FStarted) return;
    FStarted = true;
    FThread->Start();
}

// Before the start or after the end the dialog closes at once. Otherwise Cancel is disabled and
// the thread is asked to stop, and RunEnded closes the dialog later.
void TCopyMoveFileFrm::reject() {
    // Cancel: the run takes the current file back and ends; the dialog closes when it has
    if (FEnded || !FStarted) {
        FEnded = true;
        QDialog::reject();
        return;
    }
    BtnCancel->setEnabled(false);
    FThread->Terminate();
}

// percent is the whole list's share done. The bar jumps to the start of the current file's share,
// and never back: going from 30 to 45 sets it to 300, then ShowBytes fills 300 to 450.
void TCopyMoveFileFrm::ShowProgress(const QString& sourcePath, const QString& sourceName, const QString& destName, int percent) {
    LabelSourcePath->setText(Elided(sourcePath, LabelSourcePath));
    LabelSourceFileName->setText(sourceName);
    LabelDestFileName->setText(destName);
    FPrevPercent = FPercent;
    FPercent = percent;
    ProgressBar->setValue(std::max(ProgressBar->value(), FPrevPercent * 10));
}

void TCopyMoveFileFrm::ShowBytes(uint64_t done, uint64_t total) {
    // the bar moves within a large file, across the current photo's share of the list
    const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    // With prev 30, current 45 and half of the bytes done: 300 + 15 x 10 x 0.5 = 375.
    const int value = static_cast<int>(FPrevPercent * 10 + (FPercent - FPrevPercent) * 10 * part);
    ProgressBar->setValue(std::clamp(value, ProgressBar->value(), 1000));
}

int TCopyMoveFileFrm::AskOnUiThread(bool readOnly, const QString& fileName, const TConflictPanel& existing,
                                    const TConflictPanel& incoming) {
    // The animation pauses while the question is up; without an Ask the answer is abort.
    Animate->Stop();
    QApplication::beep();
    int answer = Ask ? Ask(readOnly, fileName, existing, incoming) : cmaAbort;
    Animate->Start();
    return answer;
}

void TCopyMoveFileFrm::RunEnded() {
    // the run's thread ends right after it said so; waiting for that here would block the window
    // for a whole wait slice, so the window looks again a moment later
    if (!FThread->Finished()) {
        QTimer::singleShot(1, this, &TCopyMoveFileFrm::RunEnded);
        return;
    }
    // Finished is already true here, so this wait only joins the ended thread.
    FThread->WaitFor();
    FEnded = true;
    Animate->Stop();
    ProgressBar->setValue(1000);
    hide();
    // Accepted only when at least one file is in Done, so a run cancelled with nothing done
    // reports failure.
    done(FThread->Result().Done.empty() ? QDialog::Rejected : QDialog::Accepted);
}

bool RunCopyMoveFiles(QWidget* parent, const std::vector<TCatalogItem*>& items, bool copy, const std::string& destPath,
                      TCopyMoveResult* result, const std::vector<std::string>& files) {
    TCopyMoveFileFrm form(parent, items, copy, destPath, files);
    const bool ok = form.exec() == QDialog::Accepted;
    if (result) {
        *result = form.Result();
        // The setup error goes into Failed so the caller finds it with the other failures.
        if (!form.SetupError().empty()) result->Failed.push_back(form.SetupError());
    }
    return ok;
}

// ---- a folder's copy or move

class TCopyMoveFolderFrm::TRun : public TThreadObject {
public:
    TRun(TCopyMoveFolderFrm* form, TCustomFolder* source, TCustomFolder* target, bool copy)
        : FForm(form), FSource(source), FTarget(target), FCopy(copy) {}
    // The run is stopped and waited for before its members go away.
    ~TRun() override { TerminateAndWait(); }
    std::string Error;
    std::string ClassName() const override { return "TCopyMoveFolderThread"; }

protected:
    void Execute() override {
        SetCurrentThreadName(FCopy ? "copy folder" : "move folder");
        // what the window is shown: the file at hand and how far the bytes are, at most every 30 ms
        auto progress = [this](const TFileOpProgress& p) {
            const auto now = std::chrono::steady_clock::now();
            // The final update is always sent, as is each change of file; otherwise updates are at
            // least 30 ms apart.
            const bool last = p.FilesDone == p.FilesTotal && p.BytesDone == p.BytesTotal;
            if (last || p.Current != FShown || now - FLastShown >= std::chrono::milliseconds(30)) {
                FLastShown = now;
                FShown = p.Current;
                // Bytes are used when known, else files, else 0: 512 of 2048 bytes gives 250, and
                // 3 of 4 files with no bytes gives 750. The file count is widened to 64 bits
                // before multiplying by 1000.
                const int permille = p.BytesTotal > 0 ? static_cast<int>(p.BytesDone * 1000 / p.BytesTotal)
                                     : p.FilesTotal > 0 ? static_cast<int>(uint64_t(p.FilesDone) * 1000 / p.FilesTotal)
                                                        : 0;
                const std::string name = NameOf(p.Current);
                const QString path = QString::fromStdString(p.Current.substr(0, p.Current.size() - name.size()));
                const QString shownName = QString::fromStdString(name);
                QPointer<TCopyMoveFolderFrm> form(FForm);
                QMetaObject::invokeMethod(FForm, [form, path, shownName, permille] {
                    if (form) form->ShowProgress(path, shownName, permille);
                }, Qt::QueuedConnection);
            }
            // Returning false once Terminated is set is how Cancel reaches the engine.
            return !Terminated();
        };
        // the questions: the panels are read here, the dialog waits on the window's thread
        auto ask = [this](const std::string& existing, const std::string& incoming) {
            const int side = FForm->FSide;
            // No catalog items here, so both panels use kind 1 and the file's own orientation.
            TConflictPanel there = PrepareConflictPanel(existing, nullptr, nullptr, side);
            TConflictPanel coming = PrepareConflictPanel(incoming, nullptr, nullptr, side);
            const QString name = QString::fromStdString(NameOf(existing));
            int answer = cmaAbort;
            QMetaObject::invokeMethod(
                FForm, [&] { answer = FForm->AskOnUiThread(false, name, there, coming); }, Qt::BlockingQueuedConnection);
            struct stat st;
            // a file the user may not write is asked about once more; its permissions stay as they are
            if ((answer == cmaYes || answer == cmaYesToAll) && ::lstat(existing.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ((st.st_mode & 0222) == 0 || ::access(existing.c_str(), W_OK) != 0)) {
                // Yes to all followed by Yes to the read-only question returns Yes to all; a No or
                // Abort there replaces the first answer.
                const int sticky = answer;
                QMetaObject::invokeMethod(
                    FForm, [&] { answer = FForm->AskOnUiThread(true, name, there, {}); }, Qt::BlockingQueuedConnection);
                // a "yes" to the read-only question answers this file only: the other question's "all" stays
                if (answer == cmaYes && sticky == cmaYesToAll) answer = cmaYesToAll;
            }
            // Any answer outside the range from cmaNo to cmaAbort becomes abort.
            if (answer < cmaNo || answer > cmaAbort) answer = cmaAbort;
            return answer;
        };
        // A thrown message becomes Error, and RunEnded is posted either way.
        try {
            if (FCopy) CorvaEngineCopyFolder(FSource, FTarget, progress, ask);
            else CorvaEngineMoveFolder(FSource, FTarget, progress, ask);
        } catch (const std::exception& e) {
            Error = e.what();
        }
        QPointer<TCopyMoveFolderFrm> form(FForm);
        QMetaObject::invokeMethod(FForm, [form] {
            if (form) form->RunEnded();
        }, Qt::QueuedConnection);
    }

private:
    TCopyMoveFolderFrm* FForm;
    TCustomFolder* FSource;
    TCustomFolder* FTarget;
    bool FCopy;
    std::string FShown;
    std::chrono::steady_clock::time_point FLastShown{};
};

TCopyMoveFolderFrm::TCopyMoveFolderFrm(QWidget* parent, TCustomFolder* source, TCustomFolder* target, bool copy)
    : QDialog(parent) {
    setObjectName("TCopyMoveFolderFrm");
    const QString verb = copy ? QStringLiteral("コピー") : QStringLiteral("移動");
    BuildProgressForm(this, verb, *this);
    connect(BtnCancel, &QPushButton::clicked, this, &TCopyMoveFolderFrm::reject);
    // Trailing delimiters are removed so that NameOf yields the folder's name rather than an empty
    // string.
    FSourcePath = source ? ExcludeTrailingPathDelimiters(source->GetFullName()) : std::string();
    FTargetPath = target ? ExcludeTrailingPathDelimiters(target->GetFullName()) : std::string();
    ensurePolished();
    FSide = static_cast<int>(kThumbSide * devicePixelRatioF());
    std::string shown = FTargetPath;
    if (shown.empty() || shown.back() != '/') shown += '/';
    // A fixed margin of 40 from the width, never less than 40.
    const int room = std::max(40, width() - 40);
    LabelDestFolder->setText(LabelDestFolder->fontMetrics().elidedText(QString::fromStdString(shown), Qt::ElideMiddle, room));
    // The destination name shows the source folder's name.
    LabelDestFileName->setText(QString::fromStdString(NameOf(FSourcePath)));
    FRun = std::make_unique<TRun>(this, source, target, copy);
    Ask = [this](bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming) {
        TConfirmOverWriteFrm question(this, readOnly, fileName, existing, incoming);
        return question.exec() == QDialog::Accepted ? question.Answer() : cmaAbort;
    };
}

TCopyMoveFolderFrm::~TCopyMoveFolderFrm() {
    if (FRun && FRun->Started()) FRun->TerminateAndWait();
}

void TCopyMoveFolderFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Animate->Start();
    // the run starts once the dialog is up
    if (!FStarted)
        QTimer::singleShot(0, this, [this] {
            if (FStarted) return;
            FStarted = true;
            FRun->Start();
        });
}

void TCopyMoveFolderFrm::reject() {
    // Cancel: the operation takes back everything it did and ends; the dialog closes when it has
    if (FEnded || !FStarted) {
        FEnded = true;
        QDialog::reject();
        return;
    }
    BtnCancel->setEnabled(false);
    FRun->Terminate();
}

void TCopyMoveFolderFrm::ShowProgress(const QString& sourcePath, const QString& sourceName, int permille) {
    const int room = std::max(40, width() - LabelSourcePath->x() - LabelSourcePath->indent() - 8);
    LabelSourcePath->setText(LabelSourcePath->fontMetrics().elidedText(sourcePath, Qt::ElideMiddle, room));
    LabelSourceFileName->setText(sourceName);
    // Clamped between the current value and 1000, so the bar never moves back.
    ProgressBar->setValue(std::clamp(permille, ProgressBar->value(), 1000));
}

int TCopyMoveFolderFrm::AskOnUiThread(bool readOnly, const QString& fileName, const TConflictPanel& existing,
                                      const TConflictPanel& incoming) {
    Animate->Stop();
    QApplication::beep();
    const int answer = Ask ? Ask(readOnly, fileName, existing, incoming) : cmaAbort;
    Animate->Start();
    return answer;
}

void TCopyMoveFolderFrm::RunEnded() {
    // the thread ends right after it said so (see TCopyMoveFileFrm::RunEnded)
    if (!FRun->Finished()) {
        QTimer::singleShot(1, this, &TCopyMoveFolderFrm::RunEnded);
        return;
    }
    FRun->WaitFor();
    FEnded = true;
    // Terminated is what reject's Terminate set, so a cancel clears any error and counts as
    // rejected.
    FCancelled = FRun->Terminated();
    FError = FCancelled ? std::string() : FRun->Error;
    Animate->Stop();
    ProgressBar->setValue(1000);
    hide();
    done(FError.empty() && !FCancelled ? QDialog::Accepted : QDialog::Rejected);
}

bool RunCopyMoveFolder(QWidget* parent, TCustomFolder* source, TCustomFolder* target, bool copy, std::string* error) {
    // The error is cleared first, so on success it is empty.
    if (error) error->clear();
    try {
        // a refusal is told before any dialog; an album's copy or move is quick and in memory
        CheckCopyMoveToFolder(source, target, copy);
        // Only a disk folder goes through the dialog and its thread; any other kind is copied or
        // moved here at once, and a refusal or failure of either kind becomes the error.
        if (source->GetFolderKind() != fkFolder) {
            if (copy) CorvaEngineCopyFolder(source, target);
            else CorvaEngineMoveFolder(source, target);
            return true;
        }
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    TCopyMoveFolderFrm form(parent, source, target, copy);
    const bool ok = form.exec() == QDialog::Accepted;
    // The form's error is empty on success and on a cancel, so the caller uses Cancelled-like
    // reasoning only through the returned false with an empty error.
    if (error) *error = form.Error();
    return ok;
}

}  // namespace fv
