/*
 * Three info frames live here: file facts, EXIF or ID3 lines, and the photo's comment. Each
 * overrides Fill to show Item(), and FillsOnCode to pick the catalog change codes that make it
 * fill again. The file frame builds a two-column grid from FileRowLabels and fills it from
 * FileRowsOf, and its name and date buttons hand the item to the window's callbacks. The EXIF
 * frame tags every request it posts to its TInfoReadThread with a new generation. It shows a
 * result only after that result is queued back to the user-interface thread and the generation
 * still matches. The comment frame writes memo edits straight into the item and raises cuComment,
 * and FLoading keeps its own loads from echoing back.
 */
#include "ui/info/info_frames.h"

#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/item_ops.h"
#include "ui/common_images.h"
#include "ui/info/info_reader.h"
#include "ui/info/info_rules.h"
#include "ui/skin/ui_fonts.h"

namespace fv {

namespace {
// fromStdString reads the bytes as UTF-8, so the Japanese labels and catalog texts must be UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
// Matches the kind the reader tests before it picks the ID3 path over ListExif.
constexpr int kMusicKind = 6;
}  // namespace

// ---------------------------------------------------------------------------------------------
// file facts

TFrameInfoFile::TFrameInfoFile(QWidget* parent) : TFrameInfoBase(parent) {
    setObjectName("FrameInfoFile1");
    SetTitle(QStringLiteral("ファイル情報"));
    SetTitleIcon(ciDiskFolder);
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    // Fill indexes a fixed seven-entry array by the same row number, so this label list and the
    // fields of TFileRows must keep the same order and length.
    const auto& labels = FileRowLabels();
    for (int row = 0; row < static_cast<int>(labels.size()); ++row) {
        QWidget* label;
        // the name, the shooting date and the comment are buttons (the comment's does nothing)
        if (row == 0 || row == 4 || row == 5) {
            auto* b = new QPushButton(Q(labels[static_cast<size_t>(row)]), Body());
            b->setFlat(true);
            b->setFocusPolicy(Qt::StrongFocus);
            b->setStyleSheet(QStringLiteral("text-align: right; padding: 0 2px;"));
            label = b;
            if (row == 0) FNameButton = b;
            if (row == 4) FDateButton = b;
            if (row == 5) FCommentButton = b;
        } else {
            auto* l = new QLabel(Q(labels[static_cast<size_t>(row)]), Body());
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            label = l;
        }
        // The Ignored horizontal policy lets a long name or folder be clipped instead of widening
        // the whole panel; the folder row gets its full text as a tooltip in Fill.
        auto* value = new QLabel(Body());
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setMinimumWidth(10);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        FValues.push_back(value);
    }
    grid->setColumnStretch(1, 1);
    // Stretching the empty row under the last one keeps the rows packed at the top when the frame
    // is taller than they need.
    grid->setRowStretch(static_cast<int>(labels.size()), 1);
    FNameButton->setToolTip(QStringLiteral("名前の変更"));
    FDateButton->setToolTip(QStringLiteral("撮影日の変更"));
    // Item() is checked at click time because the frame can show no item; FThumbSize is 120 until
    // SetThumbnailSize changes it.
    connect(FNameButton, &QPushButton::clicked, this, [this] {
        if (Item() && OnRename) OnRename(Item(), FThumbSize);
    });
    connect(FDateButton, &QPushButton::clicked, this, [this] {
        if (Item() && OnChangeDate) OnChangeDate(Item());
    });
    // Seven rows of 22 pixels plus 10 for the margins, under the title bar.
    SetExpandedHeight(TitleHeight() + 7 * 22 + 10);
    // With no item yet, FileRowsOf gives empty rows, so this shows the empty state with all three
    // buttons disabled.
    Fill();
}

// A row outside 0..6 gives an empty string instead of indexing past FValues.
QString TFrameInfoFile::RowText(int row) const {
    return row >= 0 && row < static_cast<int>(FValues.size()) ? FValues[static_cast<size_t>(row)]->text() : QString();
}

bool TFrameInfoFile::FillsOnCode(int code) const {
    switch (code) {
        case cuRenamed: case cuDeleted: case cuShootingDate: case cuFileDate: case cuComment:
        case cuThumbnailStored: case 16: case cuUploadState:
            return true;
        default:
            return false;
    }
}

void TFrameInfoFile::Fill() {
    // the catalog's record only: nothing here touches the file
    TFileRows r = FileRowsOf(Item());
    const std::string* texts[] = {&r.Name, &r.Folder, &r.FileSize, &r.PixelSize, &r.ShootingDate, &r.Comment, &r.FileDate};
    // simplified() turns line breaks and runs of spaces into single spaces, so a comment "a\n  b"
    // shows as "a b" on its one row.
    for (size_t i = 0; i < FValues.size(); ++i) FValues[i]->setText(Q(*texts[i]).simplified());
    // The tooltip keeps the unsimplified full path, because the label itself may be clipped.
    FValues[1]->setToolTip(Q(r.Folder));
    // Only FileRowsOf's empty result has an empty name, so this tells "no item" apart from a real
    // one.
    const bool have = !r.Name.empty();
    FNameButton->setEnabled(have);
    FDateButton->setEnabled(have);
    FCommentButton->setEnabled(have);
}

// ---------------------------------------------------------------------------------------------
// EXIF or ID3 lines

TFrameInfoExif::TFrameInfoExif(QWidget* parent) : TFrameInfoBase(parent) {
    setObjectName("FrameInfoExif1");
    SetTitle(QStringLiteral("情報"));
    SetTitleIcon(ciZoomView);
    auto* v = new QVBoxLayout(Body());
    v->setContentsMargins(2, 2, 2, 2);
    FList = new QPlainTextEdit(Body());
    FList->setObjectName("ExifList");
    FList->setReadOnly(true);
    FList->setLineWrapMode(QPlainTextEdit::NoWrap);
    // the labels are padded to a column: a fixed font keeps the values in line
    FList->setFont(UiColumnFont(9));
    v->addWidget(FList);
}

// Stop resets FReader, and the reader's destructor terminates and joins its thread, so no delivery
// is left running once the frame is gone.
TFrameInfoExif::~TFrameInfoExif() { TFrameInfoExif::Stop(); }

void TFrameInfoExif::Start() {
    TFrameInfoBase::Start();
    // Only the first call makes the reader; later calls just repeat the base registration.
    if (FReader) return;
    QPointer<TFrameInfoExif> self(this);
    // This callback runs on the reader's thread; it does nothing but queue TakeResult onto the
    // frame's thread.
    FReader = std::make_unique<TInfoReadThread>([self](TInfoReadResult r) {
        // the frame joins the reader before it goes, so `self` is alive when the call is queued
        QMetaObject::invokeMethod(
            self.data(), [self, r = std::move(r)] { if (self) self->TakeResult(r); }, Qt::QueuedConnection);
    });
    FReader->Start();
}

void TFrameInfoExif::Stop() {
    TFrameInfoBase::Stop();
    // Once the reader is destroyed, FWaiting = 0 makes Reading() false and makes TakeResult drop
    // any answer still queued.
    FReader.reset();
    FWaiting = 0;
}

bool TFrameInfoExif::FillsOnCode(int code) const {
    return code == cuRenamed || code == cuDeleted || code == cuShootingDate || code == cuPictureRewritten;
}

QStringList TFrameInfoExif::Lines() const {
    QString text = FList->toPlainText();
    // An empty list stays empty instead of splitting into one empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TFrameInfoExif::Fill() {
    TCatalogItem* item = Item();
    // A result carries the generation it was asked for, e.g. 4; after this increment to 5,
    // TakeResult drops it.
    ++FGeneration;
    FWaiting = 0;
    FList->clear();
    if (!item || IsItemGone(item)) {
        SetTitle(QStringLiteral("情報"));
        // linesShown is emitted at once on paths that post no read; for a posted read, TakeResult
        // emits it when the answer arrives.
        emit linesShown();
        return;
    }
    const bool music = item->GetKind() == kMusicKind;
    SetTitle(music ? QStringLiteral("BGM情報") : QStringLiteral("Exif情報"));
    if (item->IsRemoteItem()) {
        // a card photo is no file of this computer
        emit linesShown();
        return;
    }
    TInfoReadRequest req;
    req.Generation = FGeneration;
    req.Path = item->GetFullPath();
    req.Kind = item->GetKind();
    // Fill can run before Start; the reader is then made on demand, which also registers the
    // frame.
    if (!FReader) Start();
    FWaiting = FGeneration;
    // Post overwrites a request the thread has not taken yet, so fast item changes read only the
    // newest file.
    FReader->Post(std::move(req));
}

void TFrameInfoExif::TakeResult(const TInfoReadResult& r) {
    // an answer for an item the frame no longer shows
    if (r.Generation != FGeneration || FWaiting == 0) {
        ++FDropped;
        return;
    }
    FWaiting = 0;
    ++FDelivered;
    FLastReadMs = r.Ms;
    QStringList lines;
    lines.reserve(static_cast<int>(r.Lines.size()));
    for (const std::string& l : r.Lines) lines << Q(l);
    FList->setPlainText(lines.join(QLatin1Char('\n')));
    // Moves back to the top so a new item's list is not shown scrolled to where the last one was.
    FList->moveCursor(QTextCursor::Start);
    emit linesShown();
}

// ---------------------------------------------------------------------------------------------
// comment

TFrameInfoComment::TFrameInfoComment(QWidget* parent) : TFrameInfoBase(parent) {
    setObjectName("FrameInfoComment1");
    SetTitle(QStringLiteral("写真の文章"));
    SetTitleIcon(ciComment);
    auto* v = new QVBoxLayout(Body());
    v->setContentsMargins(2, 2, 2, 2);
    FMemo = new QPlainTextEdit(Body());
    FMemo->setObjectName("MemoComment");
    // Tab moves focus out of the memo instead of typing a tab into the comment.
    FMemo->setTabChangesFocus(true);
    v->addWidget(FMemo);
    // textChanged also fires for setPlainText in Fill, which is why Fill raises FLoading around
    // it.
    connect(FMemo, &QPlainTextEdit::textChanged, this, &TFrameInfoComment::Edited);
    SetExpandedHeight(TitleHeight() + 80);
    Fill();
}

bool TFrameInfoComment::FillsOnCode(int code) const { return code == cuComment || code == cuDeleted; }

void TFrameInfoComment::Fill() {
    TCatalogItem* item = Item();
    const bool music = item && item->GetKind() == kMusicKind;
    SetTitle(music ? QStringLiteral("BGMの文章") : QStringLiteral("写真の文章"));
    QString text = item && !IsItemGone(item) ? Q(item->GetComment()) : QString();
    // Remote items keep their text visible but read-only.
    FMemo->setEnabled(item && !IsItemGone(item) && !item->IsRemoteItem());
    // the change came from this memo: the text is already there and the cursor stays put
    if (FMemo->toPlainText() == text) return;
    // FLoading makes Edited ignore the textChanged signal caused by this load.
    FLoading = true;
    FMemo->setPlainText(text);
    FLoading = false;
}

void TFrameInfoComment::Edited() {
    TCatalogItem* item = Item();
    if (FLoading || !item || IsItemGone(item)) return;
    std::string text = FMemo->toPlainText().toStdString();
    // Without this check every keystroke would raise an event even when the text is unchanged.
    if (text == item->GetComment()) return;
    item->SetComment(text);
    // The event comes back through FillsOnCode(cuComment) to Fill. There the memo already holds
    // the text, so the early return keeps the cursor in place.
    RaiseCatalogUpdateEvent(item, cuComment);
}

}  // namespace fv
