/*
 * Dialogs that act on one catalog photo, with its thumbnail on a black box at the left and the
 * controls at the right. The base form decodes the thumbnail on a std::thread at device-pixel
 * size, posts it back to the UI thread and paints it through an event filter on PBox; a flag
 * shared with the worker drops late results once the form is gone. The rename form renames the
 * file through the catalog. The save form chooses a size and JPEG quality and a target file, then
 * saves on a worker while pumping events. The save-as settings are kept in one process-wide
 * TSaveAsMemory. Callers set the item before exec, because each showEvent reads Item().
 */
#include "ui/dialogs/info_edit_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <qdrawutil.h>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include "core/log.h"
#include "image/exif_jpeg_save.h"
#include "image/image_decode.h"
#include "image/transform.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/photo_rename.h"
#include "platform/file_ops.h"
#include "platform/file_sys.h"
#include "platform/ui_dispatch.h"
#include "ui/main/japanese_ui.h"
#include "ui/viewer/bitmap_qimage.h"
#include "ui/dialogs/dialog_buttons.h"

namespace fv {

namespace {

// fromStdString and toStdString convert through UTF-8, so names pass between the catalog and the
// widgets unchanged.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The default ShowError of every form: the error beep, then a modal critical box under the
// program's title.
void DefaultError(QWidget* parent, const QString& text) {
    QApplication::beep();
    QMessageBox::critical(parent, QStringLiteral("FolvaneBrowser"), text);
}

}  // namespace

// The base builds only the frame: Grid is left empty and the Label widgets are unplaced, for each
// subclass to arrange. Panel1 must exist before SetThumbnailSize, which reads its width; with no
// item yet, that call starts no load.
TInfoEditForm::TInfoEditForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TInfoEditForm");
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    ShowError = [this](const QString& text) { DefaultError(this, text); };
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    PBox = new QWidget(this);
    PBox->setObjectName("PBox");
    PBox->setAutoFillBackground(true);
    QPalette pal = PBox->palette();
    pal.setColor(QPalette::Window, Qt::black);
    PBox->setPalette(pal);
    // PBox has no painting of its own; the filter routes its paint events to PaintThumbnail.
    PBox->installEventFilter(this);
    h->addWidget(PBox);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(360);
    h->addWidget(Panel1);
    auto* v = new QVBoxLayout(Panel1);
    PanelTitle = new QLabel(Panel1);
    PanelTitle->setObjectName("PanelTitle");
    PanelTitle->setAutoFillBackground(true);
    PanelTitle->setStyleSheet(QStringLiteral("QLabel#PanelTitle { background: palette(tooltip-base); color: palette(tooltip-text); padding: 8px; font-weight: bold; }"));
    v->addWidget(PanelTitle);
    Grid = new QGridLayout;
    LabelOldTitle = new QLabel(Panel1);
    LabelOldTitle->setObjectName("LabelOldTitle");
    LabelOldValue = new QLabel(Panel1);
    LabelOldValue->setObjectName("LabelOldValue");
    LabelNewTitle = new QLabel(Panel1);
    LabelNewTitle->setObjectName("LabelNewTitle");
    v->addLayout(Grid);
    v->addStretch(1);
    // BtnCancel is connected on the next line, so the button row must be made first.
    v->addLayout(MakeOkCancelRow(Panel1, BtnOk, BtnCancel));
    // Only Cancel is wired here; each subclass connects OK to what it does.
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    SetThumbnailSize(80);
}

// The flag is cleared first, so a worker finishing now posts nothing and an already queued
// delivery finds it false. The join is needed because destroying a joinable std::thread calls
// std::terminate.
TInfoEditForm::~TInfoEditForm() {
    FAlive->store(false);
    JoinLoader();
}

// Joining a thread that is not joinable throws, hence the test.
void TInfoEditForm::JoinLoader() {
    if (FLoader.joinable()) FLoader.join();
}

// The item is only pointed to; the form never deletes it. The update shows the frame at once,
// before the picture arrives.
void TInfoEditForm::SetItem(TCatalogItem* item) {
    FItem = item;
    LoadThumbnail();
    PBox->update();
}

// The box is the picture plus eight frame widths on each axis: with size 80 and a 2-pixel frame it
// is 96 x 96, and the dialog is 96 wider than Panel1. A load is started again only with an item,
// since the decode size follows FThumbSize.
void TInfoEditForm::SetThumbnailSize(int size) {
    FThumbSize = size;
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    PBox->setFixedSize(size + 8 * border, std::max(size + 8 * border, 8 * border + size));
    setFixedWidth(size + 8 * border + Panel1->width());
    if (FItem) LoadThumbnail();
}

// The previous worker is joined before FLoader is reassigned, because assigning to a joinable
// thread terminates. FThumb is cleared so an old picture is not drawn at a new size.
void TInfoEditForm::LoadThumbnail() {
    JoinLoader();
    FThumb = QImage();
    if (!FItem) return;
    // Path, kind and orientation are copied here so the worker never touches FItem.
    const std::string path = FItem->GetFullPath();
    const int kind = FItem->GetKind(), orientation = FItem->GetOrientation();
    // The decode size is in device pixels: 80 at a ratio of 1.5 asks for 120.
    const int side = static_cast<int>(FThumbSize * devicePixelRatioF());
    QPointer<TInfoEditForm> self(this);
    // The shared flag is captured by value, so it outlives the form the worker may outlast.
    auto alive = FAlive;
    // the thumbnail is decoded away from the user-interface thread and handed back to it
    FLoader = std::thread([=] {
        QImage img;
        try {
            TBitmap bm;
            TImageInfoRec info;
            fv::LoadThumbnail(bm, path, kind, info, true, side, side);
            ApplyOrientation(bm, orientation);
            img = BitmapToQImage(bm);
        } catch (const std::exception& e) {
            // After a failed decode img stays null; it is still delivered, FThumb stays null and
            // HasThumbnail stays false.
            WriteLogFailed("TInfoEditForm.LoadThumbnail", e);
        }
        if (!alive->load()) return;
        // The call is posted to qApp rather than to the form, which may be gone; queued, it runs
        // on the UI thread, and both checks are repeated there.
        QMetaObject::invokeMethod(qApp, [self, img, alive] {
            if (!alive->load() || !self) return;
            self->FThumb = img;
            self->PBox->update();
        }, Qt::QueuedConnection);
    });
}

// Returning true skips the default painting of PBox; every other event goes to the base.
bool TInfoEditForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PBox && event->type() == QEvent::Paint) {
        PaintThumbnail();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The box is always black. The frame is drawn only with an item and the picture only once it has
// arrived; the 2-pixel panel edge matches the 2-pixel inset of r.
void TInfoEditForm::PaintThumbnail() {
    QPainter p(PBox);
    p.fillRect(PBox->rect(), Qt::black);
    if (!FItem) return;
    // a raised inner edge, the picture inside it
    qDrawShadePanel(&p, PBox->rect(), PBox->palette(), false, 2);
    QRect r = PBox->rect().adjusted(2, 2, -2, -2);
    if (FThumb.isNull()) return;
    // the picture was made in device pixels: drawn at its logical size it maps one to one
    QImage img = FThumb;
    const qreal ratio = devicePixelRatioF();
    // A 120 x 90 picture at ratio 1.5 is drawn as 80 x 60 logical pixels, centred in the frame;
    // anything larger than FThumbSize is scaled down keeping its aspect.
    QSize logical = (QSizeF(img.size()) / ratio).toSize();
    if (logical.width() > FThumbSize || logical.height() > FThumbSize) logical.scale(FThumbSize, FThumbSize, Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), logical);
    target.moveCenter(r.center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, img);
}

// ---- rename

TRenameFormEx::TRenameFormEx(QWidget* parent) : TInfoEditForm(parent) {
    setObjectName("TRenameFormEx");
    setWindowTitle(QStringLiteral("ファイル名の変更"));
    PanelTitle->setText(QStringLiteral("新しいファイル名を入力して下さい。"));
    LabelOldTitle->setText(QStringLiteral("古い名前"));
    LabelNewTitle->setText(QStringLiteral("新しい名前"));
    EditNewName = new QLineEdit(Panel1);
    EditNewName->setObjectName("EditNewName");
    Grid->addWidget(LabelOldTitle, 0, 0);
    Grid->addWidget(LabelOldValue, 0, 1);
    Grid->addWidget(LabelNewTitle, 1, 0);
    Grid->addWidget(EditNewName, 1, 1);
    // Each edit decides again whether OK can be pressed.
    connect(EditNewName, &QLineEdit::textChanged, this, [this] { TextChanged(); });
    // A failed Apply has already shown its error; the dialog stays open for another try.
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        if (Apply()) accept();
    });
}

// The fields are filled at show time, as the item is set after construction.
void TRenameFormEx::showEvent(QShowEvent* e) {
    TInfoEditForm::showEvent(e);
    if (!Item()) return;
    const QString name = Q(Item()->GetFileName());
    LabelOldValue->setText(name);
    EditNewName->setText(name);
    // the name without its extension is what is usually changed
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "photo.jpg" selects "photo"; ".profile" (dot at 0) and a name without a dot select the whole
    // text.
    EditNewName->setSelection(0, dot > 0 ? dot : name.size());
    EditNewName->setFocus();
    // The text now equals the old name, so OK starts disabled.
    TextChanged();
}

void TRenameFormEx::TextChanged() {
    const QString t = EditNewName->text();
    // An empty text is not refused here; Apply hands it to ComposeNewFileName.
    BtnOk->setEnabled(Item() && t != Q(Item()->GetFileName()) && !t.contains(QLatin1Char('\\')));
}

// The composed name is compared rather than the typed text, because two different typed texts may
// compose to the old name.
bool TRenameFormEx::Apply() {
    if (!Item()) return false;
    const std::string oldName = Item()->GetFileName();
    const std::string newName = ComposeNewFileName(oldName, S(EditNewName->text()));
    if (newName == oldName) {
        ShowError(QStringLiteral("古い名前と新しい名前が同じです。"));
        return false;
    }
    std::string why;
    // The reason goes only to the log; the user sees one general message.
    if (RenameCatalogItem(Item(), newName, &why) != TRenameResult::Renamed) {
        WriteLog("TRenameFormEx.Apply: " + oldName + " -> " + newName + ": " + why);
        ShowError(QStringLiteral("ファイル名の変更に失敗しました。"));
        return false;
    }
    return true;
}

// ---- save as

TSaveAsMemory& SaveAsMemory() {
    // Made on first use and kept until the process ends; every save form reads and writes this one
    // instance.
    static TSaveAsMemory m;
    return m;
}

TSaveImageForm::TSaveImageForm(QWidget* parent) : TInfoEditForm(parent) {
    setObjectName("TSaveImageForm");
    setWindowTitle(QStringLiteral("別名で保存"));
    PanelTitle->setText(QStringLiteral("保存するサイズや圧縮率を設定してください。"));
    LabelOldTitle->setText(QStringLiteral("保存する写真のサイズ　（幅 x 高さ）"));
    RBOriginalSize = new QRadioButton(QStringLiteral("写真のサイズを変更しない"), Panel1);
    RBOriginalSize->setObjectName("RBOriginalSize");
    RBResize = new QRadioButton(QStringLiteral("写真のサイズを変更する"), Panel1);
    RBResize->setObjectName("RBResize");
    SpinW = new QSpinBox(Panel1);
    SpinW->setObjectName("SpinW");
    SpinH = new QSpinBox(Panel1);
    SpinH->setObjectName("SpinH");
    // Width and height range from 0 to 16000 pixels; quality ranges from 10 to 100.
    for (QSpinBox* s : {SpinW, SpinH}) s->setRange(0, 16000);
    auto* x = new QLabel(QStringLiteral("Ｘ"), Panel1);
    CBInSize = new QCheckBox(QStringLiteral("縦横比を保持する"), Panel1);
    CBInSize->setObjectName("CBInSize");
    LabelNewTitle->setText(QStringLiteral("保存する写真の画質　（JPEG圧縮率）"));
    SpinCompress = new QSpinBox(Panel1);
    SpinCompress->setObjectName("SpinCompress");
    SpinCompress->setRange(10, 100);
    SpinCompress->setValue(80);
    auto* percent = new QLabel(QStringLiteral("％"), Panel1);
    Grid->addWidget(LabelOldTitle, 0, 0, 1, 4);
    Grid->addWidget(RBOriginalSize, 1, 0, 1, 2);
    Grid->addWidget(LabelOldValue, 1, 2, 1, 2);
    Grid->addWidget(RBResize, 2, 0, 1, 4);
    Grid->addWidget(SpinW, 3, 0);
    Grid->addWidget(x, 3, 1, Qt::AlignCenter);
    Grid->addWidget(SpinH, 3, 2);
    Grid->addWidget(CBInSize, 4, 0, 1, 4);
    Grid->addWidget(LabelNewTitle, 5, 0, 1, 4);
    Grid->addWidget(SpinCompress, 6, 0);
    Grid->addWidget(percent, 6, 1);
    BtnOk->setEnabled(true);
    // The remembered quality (90 until a save succeeds) replaces the 80 set above.
    const TSaveAsMemory& m = SaveAsMemory();
    (m.KeepSize ? RBOriginalSize : RBResize)->setChecked(true);
    SpinCompress->setValue(m.Quality);
    // Checking one radio button unchecks the other, and toggled fires on both changes, so this one
    // connection covers RBResize as well.
    connect(RBOriginalSize, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
    connect(BtnOk, &QPushButton::clicked, this, [this] { Ok(); });
    UpdateEnabled();
}

void TSaveImageForm::showEvent(QShowEvent* e) {
    TInfoEditForm::showEvent(e);
    if (!Item()) return;
    const TSaveAsMemory& m = SaveAsMemory();
    LabelOldValue->setText(QStringLiteral("%1 x %2").arg(Item()->GetWidth()).arg(Item()->GetHeight()));
    // A remembered size wins; with 0 (nothing saved yet at a new size) the photo's own size is
    // shown.
    SpinW->setValue(m.Width > 0 ? m.Width : Item()->GetWidth());
    SpinH->setValue(m.Height > 0 ? m.Height : Item()->GetHeight());
    CBInSize->setChecked(m.KeepAspect);
    UpdateEnabled();
}

// The original-size label is active only when keeping the size; the spin boxes and the aspect
// check only when resizing.
void TSaveImageForm::UpdateEnabled() {
    const bool keep = RBOriginalSize->isChecked();
    LabelOldValue->setEnabled(keep);
    for (QWidget* w : {static_cast<QWidget*>(SpinW), static_cast<QWidget*>(SpinH), static_cast<QWidget*>(CBInSize)})
        w->setEnabled(!keep);
}

// A JPEG keeps its name; other kinds get ".jpg" after their name without extension. Taken names
// are skipped: if IMG.jpg and IMG(1).jpg exist, "IMG(2).jpg" is proposed. A name whose only dot is
// at 0 is numbered at its end with no extension.
std::string TSaveImageForm::SuggestedName() const {
    if (!Item()) return "";
    const std::string folder = Item()->GetFolderPath();
    const std::string name = Item()->IsJpeg() ? Item()->GetFileName() : Item()->GetNameWithoutExtension() + ".jpg";
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    auto path = [&](const std::string& n) { return folder.empty() || folder.back() == '/' ? folder + n : folder + "/" + n; };
    std::string candidate = name;
    TFileFacts facts;
    for (int n = 1; n < 100000 && ReadFileFacts(path(candidate), facts); ++n) candidate = Format("%s(%d)%s", base.c_str(), n, ext.c_str());
    return candidate;
}

bool TSaveImageForm::SaveTo(const std::string& file, bool replace) {
    if (!Item()) return false;
    // The request is read from the widgets here, on the UI thread, because the worker must not
    // touch them.
    TSaveAsRequest r;
    r.Source = Item()->GetFullPath();
    r.Kind = Item()->GetKind();
    r.Orientation = Item()->GetOrientation();
    r.Correction = Item()->GetCorrection();
    r.Resize = RBResize->isChecked();
    r.Width = SpinW->value();
    r.Height = SpinH->value();
    r.KeepAspect = CBInSize->isChecked();
    r.Save.Quality = SpinCompress->value();
    r.Save.Replace = replace;
    // "own file": the same file on the disk, whatever the spelling of its path
    TFileIdentity a, b;
    // Identity is taken before the save; a file that does not exist yet has none, so it counts as
    // another file.
    const bool own = GetFileIdentity(r.Source, a) && GetFileIdentity(file, b) && a == b;
    std::string error;
    std::atomic<bool> done{false};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Disabling the dialog keeps OK and Cancel from acting while events are pumped below.
    setEnabled(false);
    // The worker captures locals by reference; this is sound only because the function joins it
    // before they go out of scope.
    std::thread worker([&] {
        try {
            SavePhotoAs(r, file);
        } catch (const std::exception& e) {
            error = e.what();
        }
        done.store(true);
    });
    // the save runs on the worker; the window keeps painting meanwhile
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (!error.empty()) {
        WriteLog("TSaveImageForm.SaveTo: " + file + ": " + error);
        ShowError(Q(error));
        return false;
    }
    // The settings are remembered only after a successful save.
    TSaveAsMemory& m = SaveAsMemory();
    m.KeepSize = RBOriginalSize->isChecked();
    if (!m.KeepSize) {
        m.Width = SpinW->value();
        m.Height = SpinH->value();
        m.KeepAspect = true;
    }
    m.Quality = SpinCompress->value();
    // When the photo itself was overwritten, its corrections are now part of the pixels, so they
    // are reset to avoid applying them twice.
    if (own) {
        // the corrections are in the pixels now
        Item()->SetCorrection(TCorrectionRecord::Neutral());
        RaiseCatalogUpdateEvent(Item(), 17);
    }
    return true;
}

void TSaveImageForm::Ok() {
    if (!Item()) return;
    const QString folder = Q(Item()->GetFolderPath());
    const QString name = Q(SuggestedName());
    std::string chosen;
    bool replace = false;
    // The test hook answers instead of the dialog; an existing target counts as consent to replace
    // it.
    if (ChooseFile) {
        chosen = ChooseFile(folder, name);
        TFileFacts f;
        replace = !chosen.empty() && ReadFileFacts(chosen, f);  // the test seam answers for the question too
    } else {
        QFileDialog dlg(this, QStringLiteral("別名で保存"), folder + QLatin1Char('/') + name,
                        QStringLiteral("JPEGファイル(*.jpg *.jpeg)"));
        // QFileDialog confirms overwriting by default in save mode, and a name without a suffix
        // gets ".jpg".
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("jpg"));
        dlg.setSizeGripEnabled(true);
        UseJapaneseDatesIn(dlg);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
        chosen = S(dlg.selectedFiles().first());
        TFileFacts f;
        replace = ReadFileFacts(chosen, f);  // the dialog asked before overwriting
    }
    if (chosen.empty()) return;
    // The dialog closes only after a successful save; after an error it stays open.
    if (SaveTo(chosen, replace)) accept();
}

bool ShowRenameDialog(QWidget* owner, TCatalogItem* item, int thumbnailSize) {
    if (!owner || !item) return false;
    TRenameFormEx f(owner);
    // The item is set first, so the load started at size 80 is joined and replaced when the size
    // is set.
    f.SetItem(item);
    f.SetThumbnailSize(thumbnailSize);
    QApplication::beep();
    // Modal; true only when OK closed the dialog after a rename or save that succeeded.
    return f.exec() == QDialog::Accepted;
}

bool ShowSaveImageDialog(QWidget* owner, TCatalogItem* item, int thumbnailSize) {
    if (!owner || !item) return false;
    TSaveImageForm f(owner);
    f.SetItem(item);
    f.SetThumbnailSize(thumbnailSize);
    QApplication::beep();
    return f.exec() == QDialog::Accepted;
}

}  // namespace fv
