/*
 * Holds the shared commands behind the folder and tag trees: folder deletes, creation, renames and
 * copies or moves that ask and report through one replaceable set of dialog callbacks, drops of
 * photos and folders on tree nodes, tree keys, and the drawing of the focus and drop marks. Most
 * helpers are event filters parented to the tree, so they live as long as it does and hand their
 * results to the owner's callbacks. The drag helper and the focus-mark delegate share the hovered
 * drop node through a dynamic property of the tree. Drops count as ours only when Qt names an
 * in-process source or tests set one.
 */
#include "ui/targets/frame_target_commands.h"

#include <QTreeWidget>
#include <QScrollBar>
#include <QTimer>
#include <QPointer>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QDesktopServices>
#include <QInputDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "library/album.h"
#include "library/engine_item_ops.h"
#include "library/folder_tree_list.h"
#include <set>
#include <stdexcept>
#include <utility>
#include "library/folder.h"
#include "library/engine_folder_ops.h"
#include "library/library_engine.h"
#include "platform/exception.h"
#include "ui/dialogs/folder_chooser.h"
#include "ui/dialogs/message_boxes.h"
#include "ui/dialogs/copy_move_forms.h"
#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"

namespace fv {

namespace {
// Dialogs are parented to whatever window is active when they open; with no active window of this
// application they open without a parent.
QWidget* DialogParent() { return QApplication::activeWindow(); }

// Builds the callbacks that show real Qt dialogs. Input writes the edited text back into value
// only when the dialog is accepted, so a cancel leaves the caller's value untouched and returns
// false.
TFolderDialogs QtDialogs() {
    TFolderDialogs d;
    d.Ask = [](const QString& text) {
        return AskYesNo(DialogParent(), QApplication::applicationDisplayName(), text);
    };
    d.Error = [](const QString& text) { ShowError(DialogParent(), QApplication::applicationDisplayName(), text); };
    d.Input = [](const QString& title, const QString& prompt, QString& value) {
        bool ok = false;
        const QString v = QInputDialog::getText(DialogParent(), title, prompt, QLineEdit::Normal, value, &ok);
        if (ok) value = v;
        return ok;
    };
    d.ChooseFolder = [](const QString& prompt, const QString& start) {
        return ChooseFolder(DialogParent(), prompt, start);
    };
    d.OpenFolder = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return d;
}
}  // namespace

// One process-wide set, built on the first call. Because a reference is returned, any callback can
// be replaced in place, and every command below looks them up at call time, so a replacement takes
// effect at once.
TFolderDialogs& FolderDialogs() {
    static TFolderDialogs dialogs = QtDialogs();
    return dialogs;
}

// Walks the message's non-empty lines from the last one upward and returns the first that is
// neither a wrapper line ending with the engine's fixed error phrase nor a bare class name. For
// "Disk full" followed by a line "EInOutError", the class name is skipped and "Disk full" is
// returned. When every line is skipped, the whole trimmed message is shown instead.
QString RefusalText(const std::exception& e) {
    const QString all = QString::fromUtf8(e.what());
    const QStringList lines = all.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QString l = it->trimmed();
        // the engine's wrappers name the operation and the error class; the refusal is the line under them
        static const QRegularExpression className(QStringLiteral("^E[A-Za-z]+$"));
        if (l.endsWith(QStringLiteral("でエラーが発生しました。")) || className.match(l).hasMatch()) continue;
        return l;
    }
    return all.trimmed();
}

// A tag is named by its caption and a folder by its full name; the text uses CRLF breaks and a tab
// before the target, like the other messages here.
QString DeleteQuestion(TCustomFolder* folder, bool isTag) {
    const QString what = isTag ? QStringLiteral("タグ") : QStringLiteral("フォルダ");
    const QString target = QString::fromStdString(isTag ? folder->GetCaption() : folder->GetFullName());
    return QStringLiteral("%1を削除します。\r\n\r\n削除対象\t：%2\r\n\r\n実行してよろしいですか？").arg(what, target);
}

// Three steps in this order: the engine's check, so a refusal shows without a pointless question;
// the question; the delete. True only when the delete returned without an Exception; other
// exception types are not caught here.
bool DeleteFolderAsked(TCustomFolder* folder, bool isTag) {
    if (!folder) return false;
    try {
        // a refusal before the question: nothing to ask about
        CheckDeleteFolder(folder);
    } catch (const Exception& e) {
        FolderDialogs().Error(RefusalText(e));
        return false;
    }
    if (!FolderDialogs().Ask(DeleteQuestion(folder, isTag))) return false;
    try {
        CorvaEngineDeleteFolder(folder);
        return true;
    } catch (const Exception& e) {
        FolderDialogs().Error(RefusalText(e));
        return false;
    }
}

// Under an album the base name is first made unique among the album's children; any other parent
// gets the base name as it is. A thrown refusal and a null result both show an error and return
// null.
TCustomFolder* CreateChildFolder(TCustomFolder* parent, const std::string& base) {
    std::string name = base;
    if (auto* album = dynamic_cast<TAlbum*>(parent)) name = UniqueChildName(album, base);
    TCustomFolder* child = nullptr;
    try {
        child = CorvaEngineCreateChild(parent, name);
    } catch (const Exception& e) {
        FolderDialogs().Error(QStringLiteral("フォルダの作成に失敗しました。\r\n\r\n") + RefusalText(e));
        return nullptr;
    }
    if (!child) FolderDialogs().Error(QStringLiteral("フォルダの作成に失敗しました。"));
    return child;
}

bool RenameFolderShown(TCustomFolder* folder, std::string& name) {
    try {
        CorvaEngineRenameFolder(folder, name);
        return true;
    } catch (const Exception& e) {
        const QString why = RefusalText(e);
        const QString head = QStringLiteral("フォルダ名の変更に失敗しました。");
        // When the refusal line is the heading itself, the heading is shown once instead of twice.
        FolderDialogs().Error(why == head ? head : head + QStringLiteral("\r\n\r\n") + why);
        return false;
    }
}

// The chooser opens at the folder's own path, and an empty answer counts as a cancel. The engine's
// error text is wrapped in a runtime_error so the same line picking applies; a failure with no
// error text shows nothing.
bool CopyOrMoveFolderAsked(TCustomFolder* folder, bool copy) {
    if (!folder) return false;
    const QString prompt = copy ? QStringLiteral("コピー先のフォルダを指定してください。") : QStringLiteral("移動先のフォルダを指定してください。");
    const QString chosen = FolderDialogs().ChooseFolder(prompt, QString::fromStdString(folder->GetFullName()));
    if (chosen.isEmpty()) return false;
    TCustomFolder* target = nullptr;
    try {
        target = GetFolderFromPath(chosen.toStdString());
    } catch (const Exception& e) {
        FolderDialogs().Error(RefusalText(e));
        return false;
    }
    // a disk folder goes on its own thread behind the progress dialog, with its questions
    std::string error;
    if (RunCopyMoveFolder(DialogParent(), folder, target, copy, &error)) return true;
    if (!error.empty()) FolderDialogs().Error(RefusalText(std::runtime_error(error)));
    return false;
}

// ---------------------------------------------------------------------------------------------
// drops of photos on the trees

namespace {
// The type under which drags of this program carry their block of catalog photos.
const QString kCatalogItemsMime = QStringLiteral("application/x-folvane-catalog-items");
}  // namespace

// Either our block or any URL list makes a drop worth answering as photos.
bool IsPhotoDrop(const QMimeData* mime) { return mime && (mime->hasFormat(kCatalogItemsMime) || mime->hasUrls()); }

namespace {
// A QPointer, so the override clears itself when the test's object is destroyed and the real
// source is used again.
QPointer<QObject> gTestDropSource;
}  // namespace

// Qt names a source only for drags started inside this process, so a null source marks another
// program's drag.
QObject* DropSource(const QDropEvent* e) {
    if (gTestDropSource) return gTestDropSource;
    return e ? e->source() : nullptr;
}

void SetDropSourceForTests(QObject* source) { gTestDropSource = source; }

// Own photos need both an in-process source and our block; either alone is not enough.
bool CarriesOwnPhotos(const QDropEvent* e) {
    return e && DropSource(e) && e->mimeData() && e->mimeData()->hasFormat(kCatalogItemsMime);
}

// An in-process block that ResolveDragBlock accepts gives the resolved items and their source
// folder; a block it rejects falls through to the URL list just as another program's drop does.
TDropContents ReadDrop(const QDropEvent* e) {
    TDropContents c;
    const QMimeData* mime = e ? e->mimeData() : nullptr;
    if (!mime) return c;
    // our own block only from a drag of this process (Qt names its source) and only the current
    // drag's; anything else that claims our type is another program's and taken as its file list
    if (DropSource(e) && mime->hasFormat(kCatalogItemsMime)) {
        const QByteArray block = mime->data(kCatalogItemsMime);
        TCustomFolder* root = nullptr;
        if (ResolveDragBlock(std::string(block.constData(), static_cast<size_t>(block.size())), c.Items, c.Source, root)) {
            c.Own = true;
            return c;
        }
    }
    // The file list may be absent, in which case Foreign comes back empty.
    const QByteArray list = mime->data(QStringLiteral("text/uri-list"));
    c.Foreign = ParseUriList(std::string_view(list.constData(), static_cast<size_t>(list.size())));
    return c;
}

// Each path is split at its last slash into a folder path and a file name: "/p/x.jpg" looks up
// "x.jpg" in "/p", and "/x.jpg" looks it up in "/". Paths without a slash, in unknown folders or
// naming unknown files are skipped, and an item listed twice is kept once, in first-seen order.
std::vector<TCatalogItem*> KnownItems(const std::vector<std::string>& paths) {
    std::vector<TCatalogItem*> items;
    TFolderTreeList* folders = CorvaFolders();
    // Without a folder list nothing can be resolved, so the result is empty.
    if (!folders) return items;
    std::set<TCatalogItem*> seen;
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) continue;
        TFolder* folder = folders->FindFolderByPath(slash == 0 ? "/" : path.substr(0, slash));
        TCatalogItem* item = folder ? folder->FindItem(path.substr(slash + 1)) : nullptr;
        if (item && seen.insert(item).second) items.push_back(item);
    }
    return items;
}

std::vector<TCatalogItem*> DroppedItems(const QMimeData* mime) {
    if (!mime) return {};
    const QByteArray list = mime->data(QStringLiteral("text/uri-list"));
    return KnownItems(ParseUriList(std::string_view(list.constData(), static_cast<size_t>(list.size()))));
}

// Own drops already carry resolved items; other drops are mapped from their file list.
std::vector<TCatalogItem*> DroppedItems(const TDropContents& c) { return c.Own ? c.Items : KnownItems(c.Foreign); }

bool DropItemsOnFolder(const std::vector<TCatalogItem*>& items, TCustomFolder* target, bool copy,
                       const std::vector<std::string>& foreign) {
    // Only disk folders take file drops; an empty drop, a missing target or any other category
    // returns false before anything is asked.
    if ((items.empty() && foreign.empty()) || !target || target->GetCategory() != fcDiskFolder) return false;
    const QString word = copy ? QStringLiteral("コピー") : QStringLiteral("移動");
    const QString path = QString::fromStdString(target->GetFullName());
    // The count in the question adds the catalog items and the foreign files together.
    const QString question = QStringLiteral("%1 個のファイルを\r\n\r\n %2へ%3します\r\n\r\nよろしいですか？")
                                 .arg(items.size() + foreign.size())
                                 .arg(path, word);
    if (!FolderDialogs().Ask(question)) return false;
    // the engine works on its own thread behind the progress dialog, with its questions
    TCopyMoveResult r;
    const bool done = RunCopyMoveFiles(DialogParent(), items, copy, target->GetFullName(), &r, foreign);
    // Files that failed are listed under a heading even when the run as a whole reports success.
    if (!r.Failed.empty()) {
        QStringList lines;
        lines << (copy ? QStringLiteral("コピーできなかったファイルがあります。") : QStringLiteral("移動できなかったファイルがあります。"))
              << QString();
        for (const std::string& f : r.Failed) lines << QString::fromStdString(f);
        FolderDialogs().Error(lines.join(QStringLiteral("\r\n")));
    }
    return done;
}

bool DropItemsOnAlbum(const std::vector<TCatalogItem*>& items, TAlbum* album) {
    // An empty selection or a missing album does nothing and reports false.
    if (items.empty() || !album) return false;
    TItemList list(items.begin(), items.end());
    return CorvaAddItemsToAlbum(album, &list, 0, true, true);
}

QAction* AddMenuCommand(QMenu* menu, const char* name, const QString& caption, std::function<void()> fn) {
    QAction* a = menu->addAction(caption);
    // The object name lets tests find the action; the menu is the connection's context, so fn is
    // not called once the menu is gone.
    a->setObjectName(QString::fromLatin1(name));
    QObject::connect(a, &QAction::triggered, menu, std::move(fn));
    return a;
}

void AnswerPhotoDrag(QTreeWidget* tree, QDropEvent* d, bool entering, bool copyOnly) {
    // On enter the pointer only needs to be over the tree; on later moves it must be over a node,
    // so empty space refuses the drop.
    const bool over = entering || tree->itemAt(d->position().toPoint());
    // our type without a drag of ours behind it is worth only its file list: with none, nothing comes
    const bool foreignBlockOnly = IsPhotoDrop(d->mimeData()) && !d->mimeData()->hasUrls() && !CarriesOwnPhotos(d);
    // Refused when the data is not photos, when only a foreign block of our type comes without
    // URLs, or when no node is under the pointer.
    if (!IsPhotoDrop(d->mimeData()) || foreignBlockOnly || !over) {
        d->ignore();
    } else if (copyOnly) {
        // A copy-only target always copies, whatever keys or buttons are held.
        d->setDropAction(Qt::CopyAction);
        d->accept();
    } else {
        // ours: move unless Ctrl or the right button; another program's files: copy unless Shift
        const bool own = CarriesOwnPhotos(d);
        const uint32_t effect = DefaultDropEffect(d->modifiers() & Qt::ControlModifier, d->buttons() & Qt::RightButton, !own,
                                                  d->modifiers() & Qt::ShiftModifier);
        d->setDropAction(effect == kDropCopy ? Qt::CopyAction : Qt::MoveAction);
        d->accept();
    }
}

// ---------------------------------------------------------------------------------------------
// folder drags of the trees

namespace {
// The type under which folder drags of the trees carry their block.
const QString kFolderMime = QStringLiteral("application/x-folvane-folder");

// the folder of the current drag when this mime data is ours
TCustomFolder* OwnFolderOf(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(kFolderMime)) return nullptr;
    const QByteArray block = mime->data(kFolderMime);
    std::vector<TCatalogItem*> items;
    TCustomFolder *folder = nullptr, *root = nullptr;
    if (!ResolveDragBlock(std::string(block.constData(), static_cast<size_t>(block.size())), items, folder, root)) return nullptr;
    // A block that carries items belongs to a photo drag, so it gives no folder.
    return items.empty() ? folder : nullptr;
}

// a drag that claims our folder type: ours or not, the photo rules never see it as a file list
bool ClaimsFolder(const QDropEvent* e) { return e && e->mimeData() && e->mimeData()->hasFormat(kFolderMime) && DropSource(e); }
}  // namespace

// The URL list with the folder's paths lets other programs take the folder as files, and our block
// rides beside it for this program's trees. The returned mime data is handed to the QDrag, which
// takes ownership of it.
QMimeData* MakeFolderDragData(TCustomFolder* folder, TCustomFolder* root) {
    const std::string own = EncodeDragBlock(BeginDrag(folder, root, {}));
    const std::string uris = MakeUriList(FolderDragPaths(folder));
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/uri-list"), QByteArray(uris.data(), static_cast<qsizetype>(uris.size())));
    mime->setData(kFolderMime, QByteArray(own.data(), static_cast<qsizetype>(own.size())));
    return mime;
}

// A null folder starts nothing and returns 0. exec blocks until the drag ends, defaulting to a
// move; the result is what EndDrag reports, and a drop on one of our trees records its effect in
// the current drag record just before.
uint32_t StartFolderDrag(QWidget* source, TCustomFolder* folder, TCustomFolder* root) {
    if (!folder) return 0;
    auto* drag = new QDrag(source);
    drag->setMimeData(MakeFolderDragData(folder, root));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    return EndDrag();
}

// Folder blocks count only for in-process drags; another program's claim of the type gives null.
TCustomFolder* DroppedFolder(const QDropEvent* e) { return e && DropSource(e) ? OwnFolderOf(e->mimeData()) : nullptr; }

namespace {
// Starts a folder drag from a tree: a left press remembers the node under the pointer, a move with
// the left button past the platform's drag distance starts the drag, and a release forgets the
// node.
class TTreeFolderDrag : public QObject {
public:
    TTreeFolderDrag(QTreeWidget* tree, std::function<TCustomFolder*(QTreeWidgetItem*)> folderOf, std::function<TCustomFolder*()> root,
                    std::function<void(const std::string&, uint32_t)> done)
        : QObject(tree), FTree(tree), FFolderOf(std::move(folderOf)), FRoot(std::move(root)), FDone(std::move(done)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress: {
                auto* m = static_cast<QMouseEvent*>(e);
                // A press of another button clears the node, so only left-button drags start.
                FNode = m->button() == Qt::LeftButton ? FTree->itemAt(m->position().toPoint()) : nullptr;
                FPress = m->position().toPoint();
                return false;
            }
            case QEvent::MouseMove: {
                auto* m = static_cast<QMouseEvent*>(e);
                if (!FNode || !(m->buttons() & Qt::LeftButton) ||
                    (m->position().toPoint() - FPress).manhattanLength() < QApplication::startDragDistance())
                    return false;
                // Taking the node out first means one press starts at most one drag.
                QTreeWidgetItem* node = std::exchange(FNode, nullptr);
                TCustomFolder* folder = FFolderOf ? FFolderOf(node) : nullptr;
                if (!folder) return false;
                // The tree can be gone when the nested drag loop returns; the callback runs only
                // if it still exists.
                QPointer<QTreeWidget> tree(FTree);
                const std::string name = folder->GetFullName();  // a move gives the folder another
                const uint32_t effect = StartFolderDrag(FTree, folder, FRoot ? FRoot() : nullptr);
                if (tree && FDone) FDone(name, effect);
                // The move that started the drag is consumed, so the tree's own mouse handling
                // does not see it.
                return true;
            }
            case QEvent::MouseButtonRelease: FNode = nullptr; return false;
            default: return false;
        }
    }

private:
    QTreeWidget* FTree;
    std::function<TCustomFolder*(QTreeWidgetItem*)> FFolderOf;
    std::function<TCustomFolder*()> FRoot;
    std::function<void(const std::string&, uint32_t)> FDone;
    QTreeWidgetItem* FNode = nullptr;
    QPoint FPress;
};
}  // namespace

void InstallTreeFolderDrag(QTreeWidget* tree, std::function<TCustomFolder*(QTreeWidgetItem*)> folderOf,
                           std::function<TCustomFolder*()> root, std::function<void(const std::string&, uint32_t)> done) {
    // Mouse events of an item view arrive at its viewport, so the filter is installed there.
    tree->viewport()->installEventFilter(new TTreeFolderDrag(tree, std::move(folderOf), std::move(root), std::move(done)));
}

// Returns false only when the drag does not claim the folder type, leaving the caller to apply the
// photo rules. A claiming drag is always answered here, ours or not.
bool AnswerFolderDrag(QTreeWidget* tree, QDropEvent* d, const std::function<TCustomFolder*(QTreeWidgetItem*)>& folderOf) {
    if (!ClaimsFolder(d)) return false;
    TCustomFolder* source = DroppedFolder(d);
    QTreeWidgetItem* node = tree->itemAt(d->position().toPoint());
    TCustomFolder* target = node && folderOf ? folderOf(node) : nullptr;
    if (source && FolderAcceptedOn(source, target)) {
        const uint32_t effect = DefaultDropEffect(d->modifiers() & Qt::ControlModifier, d->buttons() & Qt::RightButton);
        d->setDropAction(effect == kDropCopy ? Qt::CopyAction : Qt::MoveAction);
        d->accept();
    } else if (source && d->type() == QEvent::DragEnter) {
        d->accept();  // the moves that follow decide, node by node
    } else {
        d->ignore();
    }
    return true;
}

// Returns false only for drags that do not claim the folder type; every claiming drop is handled
// here.
bool DropFolderOnTree(QTreeWidget* tree, QDropEvent* d, const std::function<TCustomFolder*(QTreeWidgetItem*)>& folderOf) {
    if (!ClaimsFolder(d)) return false;
    TCustomFolder* source = DroppedFolder(d);
    QTreeWidgetItem* node = tree->itemAt(d->position().toPoint());
    TCustomFolder* target = node && folderOf ? folderOf(node) : nullptr;
    // Ignored first, so each early return leaves the drop refused; it is accepted only after the
    // copy or move has run.
    d->ignore();
    if (!source || !FolderAcceptedOn(source, target)) return true;
    // Copy or move depends only on Ctrl and the right button; Shift plays no part for folders.
    const bool copy = DefaultDropEffect(d->modifiers() & Qt::ControlModifier, d->buttons() & Qt::RightButton) == kDropCopy;
    // a disk folder goes on its own thread behind the progress dialog, with its questions
    std::string error;
    if (!RunCopyMoveFolder(DialogParent(), source, target, copy, &error)) {
        if (!error.empty()) FolderDialogs().Error(RefusalText(std::runtime_error(error)));
        return true;
    }
    // The effect is stored in the current drag's record so the starting side can learn what
    // happened to the folder.
    if (TDragRecord* rec = CurrentDrag()) rec->Effect = copy ? kEffectFolderCopied : kEffectFolderMoved;
    d->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    d->accept();
    return true;
}

// ---------------------------------------------------------------------------------------------
// keys of the trees

int TreeKeyCommand(const QKeyEvent& e, const TTreeKeys& keys) {
    // The keypad flag is masked off, so keypad Enter counts as plain Enter.
    const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
    // Returns 1 for the menu, 2 for rename, 3 for delete, 4 for toggling a node, and 0 for keys
    // left to others. The Menu key works with any modifiers, F10 only with Shift alone, and Enter
    // needs no callback flag.
    switch (e.key()) {
        case Qt::Key_Menu: return keys.Menu ? 1 : 0;
        case Qt::Key_F10: return keys.Menu && mods == Qt::ShiftModifier ? 1 : 0;
        case Qt::Key_F2: return keys.Rename && mods == Qt::NoModifier ? 2 : 0;
        case Qt::Key_Delete: return keys.Delete && mods == Qt::NoModifier ? 3 : 0;
        case Qt::Key_Return:
        case Qt::Key_Enter: return mods == Qt::NoModifier ? 4 : 0;
        default: return 0;
    }
}

namespace {

// Draws the tree's current node, while the tree has the focus, with a frame of its own: two points of
// the text colour with a point of the base colour inside, over the selection's fill or the plain
// background alike (the grid's focus mark). The style's dotted rectangle is left out.
class TTreeFocusMark : public QStyledItemDelegate {
public:
    // The delegate is a child of the tree and is deleted with it.
    explicit TTreeFocusMark(QTreeWidget* tree) : QStyledItemDelegate(tree), FTree(tree) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        // The focus state is cleared before the base paint, which keeps the style's dotted
        // rectangle off.
        o.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(p, o, index);
        // The drop frame is drawn whether or not the tree has the focus, 2 px wide and inset by 1
        // px.
        if (TreeDropNode(FTree) && FTree->itemFromIndex(index) == TreeDropNode(FTree)) {
            // the node a drag hovers over: a frame of the selection colour
            QColor c = FTree->palette().color(QPalette::Highlight);
            p->save();
            p->setPen(QPen(c, 2));
            p->setBrush(Qt::NoBrush);
            p->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
            p->restore();
        }
        if (!TreeShowsFocusMark(FTree, index)) return;
        const QColor outer = FTree->palette().color(QPalette::Text), inner = FTree->palette().color(QPalette::Base);
        // Fills four strips of width w: the top and bottom over the full width, the sides between
        // them.
        auto frame = [p](const QRect& f, int w, const QColor& c) {
            p->fillRect(QRect(f.left(), f.top(), f.width(), w), c);
            p->fillRect(QRect(f.left(), f.bottom() - w + 1, f.width(), w), c);
            p->fillRect(QRect(f.left(), f.top() + w, w, f.height() - 2 * w), c);
            p->fillRect(QRect(f.right() - w + 1, f.top() + w, w, f.height() - 2 * w), c);
        };
        // A 2-px outer frame on the row's edge and a 1-px inner frame inset by 2, so the mark is 3
        // px deep on every side.
        frame(option.rect, 2, outer);
        frame(option.rect.adjusted(2, 2, -2, -2), 1, inner);
    }

    // each row has room above and below its text for the frame, so the frame never cuts the glyphs
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // With kFramePad at 2, each row grows by 4 px in height, 2 above and 2 below.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 2 * kFramePad);
    }

private:
    static constexpr int kFramePad = 2;
    QTreeWidget* FTree;
};

class TTreeKeyFilter : public QObject {
public:
    // Filters the tree itself rather than its viewport, since key and focus events go to the tree.
    TTreeKeyFilter(QTreeWidget* tree, TTreeKeys keys) : QObject(tree), FTree(tree), FKeys(std::move(keys)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == FTree && e->type() == QEvent::FocusIn) {
            // the node the keys act on comes into view with the focus
            if (QTreeWidgetItem* node = FTree->currentItem()) FTree->scrollToItem(node);
            return false;
        }
        if (o != FTree || (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress)) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        const int command = TreeKeyCommand(*k, FKeys);
        if (!command) return false;
        // Accepting the shortcut override makes Qt deliver the key as a key press here instead of
        // firing a window shortcut; the press that follows runs the command.
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();  // the key comes to the tree as a key press, not to the window's shortcut
            return true;
        }
        QTreeWidgetItem* node = FTree->currentItem();
        // With no current node the first top-level node is used; in an empty tree the menu still
        // opens at the viewport's centre with a null node, while rename and delete do nothing.
        if (!node && FTree->topLevelItemCount() > 0) node = FTree->topLevelItem(0);
        switch (command) {
            case 1: {
                FTree->scrollToItem(node);
                const QPoint pos = node ? FTree->visualItemRect(node).center() : FTree->viewport()->rect().center();
                FKeys.Menu(node, pos);
                break;
            }
            case 2: if (node) FKeys.Rename(node); break;
            case 3: if (node) FKeys.Delete(node); break;
            case 4:
                // Only nodes with children, or with a forced arrow for children not loaded yet,
                // toggle.
                if (node && (node->childCount() > 0 || node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator))
                    node->setExpanded(!node->isExpanded());
                break;
            default: break;
        }
        // Every key that maps to a command is consumed, even when no node was there to act on.
        return true;
    }

private:
    QTreeWidget* FTree;
    TTreeKeys FKeys;
};

}  // namespace

bool TreeShowsFocusMark(const QTreeWidget* tree, const QModelIndex& index) {
    // The mark is shown only while the tree has the focus and only on its current index.
    return tree && tree->hasFocus() && index.isValid() && index == tree->currentIndex();
}

namespace {

// Calls the callback when the node that is already current and selected is clicked again, a click
// that changes no selection and so fires no selection signal. Events are never consumed.
class TCurrentNodeClick : public QObject {
public:
    TCurrentNodeClick(QTreeWidget* tree, std::function<void()> again)
        : QObject(tree), FTree(tree), FAgain(std::move(again)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        QTreeWidgetItem* node = FTree->itemAt(m->position().toPoint());
        if (e->type() == QEvent::MouseButtonPress) {
            // only a node that was current before the press: a press on another one selects it,
            // and the selection change shows it
            FPressed = node && node == FTree->currentItem() && node->isSelected() ? node : nullptr;
            return false;
        }
        // a release over the pressed node; an expand or collapse click on its arrow leaves it be
        QTreeWidgetItem* pressed = FPressed;
        FPressed = nullptr;
        // The release must land on the pressed node, and that node must still be current.
        if (!pressed || node != pressed || node != FTree->currentItem()) return false;
        const QRect row = FTree->visualItemRect(node);
        // A release left of the row's rectangle is on the branch arrow or indentation, so it does
        // not count.
        if (m->position().x() < row.left()) return false;
        if (FAgain) FAgain();
        return false;
    }

private:
    QTreeWidget* FTree;
    std::function<void()> FAgain;
    QTreeWidgetItem* FPressed = nullptr;
};

}  // namespace

void InstallCurrentNodeClick(QTreeWidget* tree, std::function<void()> again) {
    if (!tree) return;
    tree->viewport()->installEventFilter(new TCurrentNodeClick(tree, std::move(again)));
}

namespace {

// Name of the tree's dynamic property that holds the hovered drop node as a raw pointer;
// TTreeDragHelp writes it and TreeDropNode reads it for the delegate.
const char* const kDropNodeProperty = "fvDropNode";

// Helps drags over a tree: it marks the hovered node, opens a node held for kTreeDragExpandMs, and
// scrolls while the pointer stays near an edge. It never answers the drag itself.
class TTreeDragHelp : public QObject {
public:
    explicit TTreeDragHelp(QTreeWidget* tree) : QObject(tree), FTree(tree) {
        FExpand.setSingleShot(true);
        FExpand.setInterval(kTreeDragExpandMs);
        // The timeout checks the node hovered at that moment; moving to another node restarts the
        // timer and leaving stops it.
        connect(&FExpand, &QTimer::timeout, this, [this] {
            QTreeWidgetItem* node = TreeDropNode(FTree);
            if (node && !node->isExpanded() &&
                (node->childCount() > 0 || node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator))
                node->setExpanded(true);
        });
        FScroll.setInterval(kTreeDragScrollRepeatMs);
        connect(&FScroll, &QTimer::timeout, this, [this] { ScrollStep(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                const QPoint pos = static_cast<QDropEvent*>(e)->position().toPoint();
                QTreeWidgetItem* node = FTree->itemAt(pos);
                if (node != TreeDropNode(FTree)) {
                    SetNode(node);
                    if (node) FExpand.start();  // a node held for a while opens
                    else FExpand.stop();
                }
                const QRect r = FTree->viewport()->rect();
                // With edge E and viewport width W, x below E gives -1, x at or past W - E gives
                // 1, anything between gives 0; the vertical direction is found the same way.
                FDx = pos.x() < kTreeDragEdge ? -1 : pos.x() >= r.width() - kTreeDragEdge ? 1 : 0;
                FDy = pos.y() < kTreeDragEdge ? -1 : pos.y() >= r.height() - kTreeDragEdge ? 1 : 0;
                if (FDx || FDy) {
                    // one step at once, then more while the pointer stays at the edge
                    if (!FScroll.isActive()) {
                        ScrollStep();
                        FScroll.start();
                    }
                } else {
                    FScroll.stop();
                }
                break;
            }
            // Leaving or dropping clears the mark and stops both timers, so no stale node pointer
            // stays in the property.
            case QEvent::DragLeave:
            case QEvent::Drop:
                FExpand.stop();
                FScroll.stop();
                SetNode(nullptr);
                break;
            default: break;
        }
        return false;  // the tree's owner answers the drag
    }

private:
    void SetNode(QTreeWidgetItem* node) {
        // The viewport is repainted so the delegate redraws the mark at once.
        FTree->setProperty(kDropNodeProperty, QVariant::fromValue<void*>(node));
        FTree->viewport()->update();
    }
    void ScrollStep() {
        // Each tick moves one single step on every axis whose direction is set.
        if (FDy) FTree->verticalScrollBar()->triggerAction(FDy < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
        if (FDx) FTree->horizontalScrollBar()->triggerAction(FDx < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    }

    QTreeWidget* FTree;
    QTimer FExpand, FScroll;
    int FDx = 0, FDy = 0;
};

}  // namespace

QTreeWidgetItem* TreeDropNode(const QTreeWidget* tree) {
    // An unset property yields a null pointer, and so does a null tree.
    return tree ? static_cast<QTreeWidgetItem*>(tree->property(kDropNodeProperty).value<void*>()) : nullptr;
}

void InstallTreeDragHelp(QTreeWidget* tree) {
    // The drop mark is drawn only by the delegate that InstallTreeKeys sets, so both are needed
    // for a visible frame.
    if (tree) tree->viewport()->installEventFilter(new TTreeDragHelp(tree));
}

void InstallTreeKeys(QTreeWidget* tree, TTreeKeys keys) {
    if (!tree) return;
    tree->installEventFilter(new TTreeKeyFilter(tree, std::move(keys)));
    // The focus-mark delegate replaces the tree's own, which also draws the drop node's frame.
    tree->setItemDelegate(new TTreeFocusMark(tree));
}

}  // namespace fv
