/*
 * Shows one album root (tags, tray, the imported albums or another album type) as a tree that is
 * rebuilt whole from the album list, and emits folderChosen when the user picks a node. Album
 * events restart a 50 ms single-shot timer, so a burst of changes gives one Refresh. The context
 * menu and the keys share PrepareMenu's enabling rules and act on FMenuNode, which holds a node
 * only while the menu is open. FUpdating is raised around every change the code makes itself, so
 * selection and item-change handlers ignore those changes. FRenaming marks the node under edit,
 * and no rebuild runs while it is set. Photo drops join the album under the pointer, and album
 * drags move or copy albums.
 */
#include "platform/stall_activity.h"
#include "ui/targets/frame_target_folder.h"

#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <map>
#include <set>

#include "library/album.h"
#include "library/folder.h"
#include "ui/common_images.h"
#include "ui/targets/frame_target_commands.h"
#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"
#include "ui/targets/frame_target_events.h"

namespace fv {

namespace {
// Each node keeps its album pointer as a void* in this role of column 0; AlbumOf reads it back,
// and every node-to-album lookup goes through it.
constexpr int kAlbumRole = Qt::UserRole;
}  // namespace

TFrameTargetFolder::TFrameTargetFolder(QWidget* parent) : TCustomFrameBase(parent) {
    FTree = new QTreeWidget(Body());
    FTree->setObjectName("TVFolder");
    FTree->setHeaderHidden(true);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);  // read-only except while renaming
    FTree->setMouseTracking(true);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FTree, &QTreeWidget::itemSelectionChanged, this, &TFrameTargetFolder::OnSelection);
    // itemChanged also fires on setText and setFlags made by this code; OnItemChanged lets through
    // only a real edit of the renaming node.
    connect(FTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* n, int) { OnItemChanged(n); });
    connect(FTree, &QTreeWidget::customContextMenuRequested, this, &TFrameTargetFolder::OnContextMenu);
    // photos dropped on an album or tag join it
    FTree->viewport()->setAcceptDrops(true);
    // The viewport's drag and drop events are answered in eventFilter below.
    FTree->viewport()->installEventFilter(this);
    InstallTreeDragHelp(FTree);  // after the filter above: it sees the drag first and only watches
    // an album dragged onto another is copied or moved into it (the album events redraw the tree)
    InstallTreeFolderDrag(
        FTree, [this](QTreeWidgetItem* node) -> TCustomFolder* { return AlbumOf(node); },
        [this]() -> TCustomFolder* { return FRoot; });

    FMenu = new QMenu(this);
    FMenu->setObjectName("FolderPopupMenu");
    // The object names given here are what Action() finds with findChild, so a renamed command
    // must be renamed at each Action call too.
    auto add = [this](const char* name, const QString& caption, std::function<void()> fn) {
        return AddMenuCommand(FMenu, name, caption, std::move(fn));
    };
    // FMenuNode is set only while OpenMenu runs the menu; when it is null, TargetNode falls back
    // to the current node or the root.
    add("AcFolderCreateNew", QStringLiteral("新規作成"), [this] { CreateNew(FMenuNode); });
    add("AcFolderCreateNewRoot", QStringLiteral("新規作成２"), [this] { CreateNewRoot(); });
    add("AcFolderRename", QStringLiteral("名前の変更"), [this] { BeginRename(FMenuNode); });
    add("AcFolderTrash", QStringLiteral("ゴミ箱へ"), [this] { DeleteNode(FMenuNode); });
    FMenu->addSeparator();
    add("AcAlbumAddCalendar", QStringLiteral("カレンダーへ登録"), [this] { RegisterInCalendar(FMenuNode, true); });
    add("AcAlbumDelCalendar", QStringLiteral("カレンダーから外す"), [this] { RegisterInCalendar(FMenuNode, false); });
    FMenu->addSeparator();
    add("ACFolderExpand", QStringLiteral("展開"), [this] { ExpandAll(FMenuNode, true); });
    add("AcFolderCollapse", QStringLiteral("折りたたむ"), [this] { ExpandAll(FMenuNode, false); });
    add("AcFolderUpdate", QStringLiteral("更新"), [this] { Refresh(); });

    // the same commands from the keyboard, on the current node
    TTreeKeys keys;
    keys.Menu = [this](QTreeWidgetItem* node, const QPoint& pos) { OpenMenu(node, pos); };
    // PrepareMenu runs first so a key obeys the menu's enabling rules; the root node is refused
    // for rename and delete.
    keys.Rename = [this](QTreeWidgetItem* node) {
        PrepareMenu(node);
        if (Action("AcFolderRename")->isEnabled()) BeginRename(node);
    };
    keys.Delete = [this](QTreeWidgetItem* node) {
        PrepareMenu(node);
        if (Action("AcFolderTrash")->isEnabled()) DeleteNode(node);
    };
    InstallTreeKeys(FTree, std::move(keys));
    InstallCurrentNodeClick(FTree, [this] { OnSelection(); });

    FRefreshTimer.setObjectName("FolderTreeRefreshTimer");  // for the stall log
    FRefreshTimer.setSingleShot(true);
    // Each start() restarts the countdown, so events arriving less than 50 ms apart end in a
    // single Refresh.
    FRefreshTimer.setInterval(50);
    connect(&FRefreshTimer, &QTimer::timeout, this, [this] {
        TStallActivity mark("FolderTreeRefresh");
        // Refresh clears every item, which would delete the node under edit; while renaming, this
        // pass is dropped rather than retried.
        if (!FRenaming) Refresh();
    });
}

// Takes the frame off the album events so no handler reaches a destroyed frame.
TFrameTargetFolder::~TFrameTargetFolder() { Subscribe(false); }

void TFrameTargetFolder::resizeEvent(QResizeEvent* e) {
    TCustomFrameBase::resizeEvent(e);
    FTree->setGeometry(Body()->rect());
}

bool TFrameTargetFolder::eventFilter(QObject* watched, QEvent* e) {
    // Only the tree's viewport is handled here; other objects go to the base frame.
    if (watched != FTree->viewport()) return TCustomFrameBase::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDropEvent*>(e);
            // An album drag is answered first; any other drag is taken as photos. Returning true
            // keeps the viewport's own drag handling from running.
            if (AnswerFolderDrag(FTree, d, [this](QTreeWidgetItem* n) -> TCustomFolder* { return AlbumOf(n); })) return true;
            // photos join an album: always a copy
            AnswerPhotoDrag(FTree, d, e->type() == QEvent::DragEnter, true);
            return true;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            // The folder drop runs first; otherwise the photos join the album under the drop
            // point, and a drop outside every node is ignored.
            if (DropFolderOnTree(FTree, d, [this](QTreeWidgetItem* n) -> TCustomFolder* { return AlbumOf(n); })) return true;
            TAlbum* album = AlbumOf(FTree->itemAt(d->position().toPoint()));
            const TDropContents drop = ReadDrop(d);
            if (album && DropItemsOnAlbum(DroppedItems(drop), album)) {
                // For a drag that started in this program, the drag record learns that the photos
                // were added to an album.
                if (drop.Own)
                    if (TDragRecord* rec = CurrentDrag()) rec->Effect = PhotoDropResult(TPhotoDrop::AddToAlbum, true);
                d->setDropAction(Qt::CopyAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        default: return TCustomFrameBase::eventFilter(watched, e);
    }
}

void TFrameTargetFolder::Subscribe(bool on) {
    // The event is built from the member handler, so the same value finds the entry on Remove.
    const TFolderUpdateEvent event = MakeFolderUpdateEvent<TFrameTargetFolder, &TFrameTargetFolder::OnAlbumEvent>(this);
    // Any earlier entry is removed first, so calling Subscribe(true) twice still leaves a single
    // subscription.
    if (FSubscribed) TLibraryEvents::Albums().Remove(this, event);
    FSubscribed = false;
    if (on) {
        TLibraryEvents::Albums().Add(this, "TFrameTargetFolder", event);
        FSubscribed = true;
    }
}

bool TFrameTargetFolder::IsTagTree() const { return FRootType == atTags; }

void TFrameTargetFolder::SetRoot(TAlbumList* albums, int rootType) {
    FAlbums = albums;
    FRootType = rootType;
    // With no album list FRoot stays null: the frame unsubscribes and Refresh builds an empty
    // tree.
    FRoot = albums ? albums->GetRootAlbum(rootType) : nullptr;
    switch (rootType) {
        case atTags:
            SetTitle(QStringLiteral("タグ"));
            SetTitleIcon(ciTag);
            FDefaultName = "新しいタグ";
            break;
        case atMirabelo:
            SetTitle(QStringLiteral("Mirabelo"));
            SetTitleIcon(ciSiblingAlbum);
            FDefaultName = "新しいフォルダ";
            break;
        case atTray:
            SetTitle(QStringLiteral("トレイ"));
            SetTitleIcon(ciSiblingAlbum);
            FDefaultName = "新しいフォルダ";
            break;
        default:
            SetTitle(QString::fromStdString(AlbumTypeLabel(rootType)));
            SetTitleIcon(ciDiskFolder);
            FDefaultName = "新しいフォルダ";
            break;
    }
    // the tag root's commands speak of tags
    Action("AcFolderCreateNew")->setText(IsTagTree() ? QStringLiteral("新しいタグの作成") : QStringLiteral("新規作成"));
    Action("AcFolderTrash")->setText(IsTagTree() ? QStringLiteral("タグの削除") : QStringLiteral("ゴミ箱へ"));
    Subscribe(FRoot != nullptr);
    // Clearing first leaves no expanded nodes of the old root and makes Refresh treat this as the
    // first build, so the root opens.
    FTree->clear();
    Refresh();
    if (FTree->topLevelItemCount() > 0) FTree->topLevelItem(0)->setExpanded(true);
}

QAction* TFrameTargetFolder::Action(const char* name) const { return FMenu->findChild<QAction*>(QString::fromLatin1(name)); }

QString TFrameTargetFolder::NodeText(TAlbum* album) const {
    // The root node carries the frame's title instead of its album name.
    if (album == FRoot) return Title();
    // the sibling product's albums go by their titles
    if (FRootType == atMirabelo) {
        const std::string title = album->GetTitle();
        if (!title.empty()) return QString::fromStdString(title);
    }
    return QString::fromStdString(album->GetName());
}

TAlbum* TFrameTargetFolder::AlbumOf(QTreeWidgetItem* node) const {
    return node ? static_cast<TAlbum*>(node->data(0, kAlbumRole).value<void*>()) : nullptr;
}

// The tree is rebuilt whole, and the current node and the open nodes are restored by album
// pointer. For example, if A and its child B were open and B gained a child, both open again and
// the current album stays selected. FUpdating keeps clear() and setCurrentItem from emitting
// folderChosen.
void TFrameTargetFolder::Refresh() {
    ++FUpdating;
    TAlbum* current = dynamic_cast<TAlbum*>(CurrentFolder());
    std::set<TAlbum*> open;
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if ((*it)->isExpanded()) open.insert(AlbumOf(*it));
    const bool first = FTree->topLevelItemCount() == 0;
    FTree->clear();
    if (FRoot) {
        const qreal dpr = devicePixelRatioF();
        const QIcon icon(CommonImage(IsTagTree() ? ciTag : ciSiblingAlbum, 16, dpr));
        // built without recursion: albums nest as deep as the data says
        std::vector<std::pair<TAlbum*, QTreeWidgetItem*>> todo{{FRoot, nullptr}};
        while (!todo.empty()) {
            auto [album, parent] = todo.back();
            todo.pop_back();
            auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
            node->setText(0, NodeText(album));
            node->setIcon(0, icon);
            node->setData(0, kAlbumRole, QVariant::fromValue<void*>(album));
            const std::vector<TAlbum*> subs = album->GetSubAlbums();
            for (auto it = subs.rbegin(); it != subs.rend(); ++it) todo.push_back({*it, node});
        }
        for (QTreeWidgetItemIterator it(FTree); *it; ++it)
            if (open.count(AlbumOf(*it)) || (first && AlbumOf(*it) == FRoot)) (*it)->setExpanded(true);
        // The current node comes back only if its album is still under the root.
        if (QTreeWidgetItem* n = NodeOf(current)) FTree->setCurrentItem(n);
    }
    --FUpdating;
}

QTreeWidgetItem* TFrameTargetFolder::NodeOf(TCustomFolder* folder) const {
    if (!folder) return nullptr;
    // A linear walk over all nodes, open or not.
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if (AlbumOf(*it) == folder) return *it;
    return nullptr;
}

TCustomFolder* TFrameTargetFolder::CurrentFolder() const {
    QTreeWidgetItem* n = FTree->currentItem();
    // A current item that is not selected counts as no folder.
    return n && n->isSelected() ? AlbumOf(n) : nullptr;
}

bool TFrameTargetFolder::Holds(TCustomFolder* folder) const {
    auto* album = dynamic_cast<TAlbum*>(folder);
    if (!album || !FRoot) return false;
    // The walk climbs at most kMaxAlbumDepth + 1 parents looking for FRoot; anything that is not
    // an album is never held.
    for (int depth = 0; album && depth <= TAlbum::kMaxAlbumDepth + 1; ++depth) {
        if (album == FRoot) return true;
        album = album->GetParentAlbum();
    }
    return false;
}

bool TFrameTargetFolder::SelectFolder(TCustomFolder* folder) {
    if (!Holds(folder)) return false;
    QTreeWidgetItem* n = NodeOf(folder);
    // A new album may not have a node yet because the timer has not fired, so the tree is rebuilt
    // at once.
    if (!n) {
        Refresh();
        n = NodeOf(folder);
    }
    if (!n) return false;
    // Raised so that selecting here does not emit folderChosen.
    ++FUpdating;
    for (QTreeWidgetItem* up = n->parent(); up; up = up->parent()) up->setExpanded(true);
    FTree->setCurrentItem(n);
    n->setSelected(true);
    FTree->scrollToItem(n);
    --FUpdating;
    return true;
}

void TFrameTargetFolder::OnAlbumEvent(TCustomFolder* folder, int, intptr_t) {
    // on the UI thread (the album relay); a burst of events gives one rebuild
    if (!folder || Holds(folder) || !dynamic_cast<TAlbum*>(folder)) FRefreshTimer.start();
}

void TFrameTargetFolder::OnSelection() {
    // Selections made by the code itself emit nothing.
    if (FUpdating) return;
    if (TCustomFolder* f = CurrentFolder()) emit folderChosen(f);
}

// The fallback order is the given node, then the current node, then the first top node (the root).
QTreeWidgetItem* TFrameTargetFolder::TargetNode(QTreeWidgetItem* node) const {
    if (node) return node;
    if (FTree->currentItem()) return FTree->currentItem();
    return FTree->topLevelItemCount() > 0 ? FTree->topLevelItem(0) : nullptr;
}

TCustomFolder* TFrameTargetFolder::CreateNew(QTreeWidgetItem* node, bool editName) {
    node = TargetNode(node);
    TAlbum* parent = AlbumOf(node);
    if (!parent) return nullptr;
    // The new album is named with FDefaultName, and the name editor opens on it when editName is
    // set.
    TCustomFolder* child = CreateChildFolder(parent, FDefaultName);
    if (!child) return nullptr;
    Refresh();
    SelectFolder(child);
    if (editName) BeginRename(NodeOf(child));
    return child;
}

TCustomFolder* TFrameTargetFolder::CreateNewRoot() {
    // Only the tag tree creates directly under the root; the typed name is trimmed, and an empty
    // name or a cancelled dialog creates nothing.
    if (!FRoot || !IsTagTree()) return nullptr;
    QString name = QStringLiteral("新しいタグ");
    if (!FolderDialogs().Input(QStringLiteral("新規作成"), QStringLiteral("作成するタグの名前を入力してください。"), name)) return nullptr;
    name = name.trimmed();
    if (name.isEmpty()) return nullptr;
    TCustomFolder* child = CreateChildFolder(FRoot, name.toStdString());
    if (!child) return nullptr;
    Refresh();
    SelectFolder(child);
    return child;
}

bool TFrameTargetFolder::DeleteNode(QTreeWidgetItem* node) {
    node = TargetNode(node);
    TAlbum* album = AlbumOf(node);
    if (!album) return false;
    // Both values are read before DeleteFolderAsked removes the album.
    const bool wasCurrent = CurrentFolder() == album;
    TAlbum* parent = album->GetParentAlbum();
    if (!DeleteFolderAsked(album, IsTagTree())) return false;
    Refresh();
    // the deleted album was shown: its parent takes its place
    if (wasCurrent && parent && NodeOf(parent)) {
        // FUpdating is zero here, so selecting the parent emits folderChosen for it.
        FTree->setCurrentItem(NodeOf(parent));
        NodeOf(parent)->setSelected(true);
    }
    return true;
}

void TFrameTargetFolder::BeginRename(QTreeWidgetItem* node) {
    node = TargetNode(node);
    // The root cannot be renamed.
    if (!node || AlbumOf(node) == FRoot) return;
    ++FUpdating;
    // The node is editable only during a rename; the flag change is made under FUpdating so its
    // itemChanged is ignored.
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    --FUpdating;
    // Set before editItem so that OnItemChanged accepts the finished edit.
    FRenaming = node;
    FTree->editItem(node);
}

void TFrameTargetFolder::OnItemChanged(QTreeWidgetItem* node) {
    if (FUpdating || node != FRenaming) return;
    CommitRename(node, node->text(0));
}

bool TFrameTargetFolder::CommitRename(QTreeWidgetItem* node, const QString& text) {
    TAlbum* album = AlbumOf(node);
    // Cleared first, so later refreshes run again even when the album is gone.
    FRenaming = nullptr;
    if (!album) return false;
    ++FUpdating;
    node->setFlags(node->flags() & ~Qt::ItemIsEditable);
    bool ok = true;
    std::string name = text.trimmed().toStdString();
    // The library is asked only when the trimmed name differs; an unchanged name counts as
    // success.
    if (name != album->GetName()) ok = RenameFolderShown(album, name);
    node->setText(0, NodeText(album));  // the name given, or the old one back
    --FUpdating;
    return ok;
}

void TFrameTargetFolder::ExpandAll(QTreeWidgetItem* node, bool expand) {
    node = TargetNode(node);
    if (!node) return;
    // Walks the whole subtree without recursion, closed branches included.
    std::vector<QTreeWidgetItem*> todo{node};
    while (!todo.empty()) {
        QTreeWidgetItem* n = todo.back();
        todo.pop_back();
        n->setExpanded(expand);
        for (int i = 0; i < n->childCount(); ++i) todo.push_back(n->child(i));
    }
    FTree->scrollToItem(node);
}

void TFrameTargetFolder::RegisterInCalendar(QTreeWidgetItem* node, bool registered) {
    node = TargetNode(node);
    TAlbum* album = AlbumOf(node);
    if (!album) return;
    // an imported album stands for its linked disk folder: that folder and those of the albums below it
    std::vector<TAlbum*> todo{album};
    bool any = false;
    while (!todo.empty()) {
        TAlbum* a = todo.back();
        todo.pop_back();
        if (TFolder* f = a->GetLinkedFolder()) {
            // An album without a linked folder is skipped. For example, with A's sub B linked and
            // sub C not, only B's folder changes and one signal follows.
            f->SetCheckState(registered ? csRegistered : csExcluded);
            any = true;
        }
        for (TAlbum* s : a->GetSubAlbums()) todo.push_back(s);
    }
    if (any) emit folderListChanged();
}

void TFrameTargetFolder::PrepareMenu(QTreeWidgetItem* node) {
    TAlbum* album = AlbumOf(node);
    // No node (a click on empty space) disables create, rename and trash.
    const bool isRoot = album && album == FRoot;
    Action("AcFolderCreateNew")->setEnabled(album != nullptr);
    // Creating at the root is offered only in the tag tree.
    Action("AcFolderCreateNewRoot")->setVisible(IsTagTree());
    Action("AcFolderRename")->setEnabled(album && !isRoot);
    Action("AcFolderTrash")->setEnabled(album && !isRoot);
    // The calendar commands appear only in the imported-album tree (atMirabelo).
    const bool imported = FRootType == atMirabelo;
    Action("AcAlbumAddCalendar")->setVisible(imported);
    Action("AcAlbumDelCalendar")->setVisible(imported);
    Action("AcAlbumAddCalendar")->setEnabled(album && !isRoot);
    Action("AcAlbumDelCalendar")->setEnabled(album && !isRoot);
    // Expand and collapse need at least one child node.
    const bool children = node && node->childCount() > 0;
    Action("ACFolderExpand")->setEnabled(children);
    Action("AcFolderCollapse")->setEnabled(children);
}

void TFrameTargetFolder::OnContextMenu(const QPoint& pos) { OpenMenu(FTree->itemAt(pos), pos); }

void TFrameTargetFolder::OpenMenu(QTreeWidgetItem* node, const QPoint& pos) {
    // the right-clicked node becomes the chosen one
    if (node && node != FTree->currentItem()) FTree->setCurrentItem(node);
    FMenuNode = node ? node : TargetNode(nullptr);
    PrepareMenu(FMenuNode);
    FMenu->exec(FTree->viewport()->mapToGlobal(pos));
    // The commands run from the menu's triggers while exec runs, so they read FMenuNode before it
    // is reset here.
    FMenuNode = nullptr;
}

}  // namespace fv
