/*
 * Shows the disk as a lazily listed folder tree in a side frame. The tops are home, the user's
 * removable or remote volumes, one node per wireless card root (kept just before "/") and "/". A
 * node's subdirectories are listed when it first opens: on two threads of a private pool, with the
 * answer posted back to the UI thread and found again by path. A shared token lets answers that
 * arrive after the frame is gone be dropped. Choosing a node emits folderChosen, except while
 * FUpdating is above zero during the tree's own changes. A 500 ms timer redraws the marks of
 * visible nodes while the frame is active and expanded.
 */
#include "ui/targets/frame_target_directory.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QThreadPool>
#include <QTreeWidget>
#include <algorithm>

#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "platform/stall_activity.h"
#include "sources/eyefi_folder.h"
#include "ui/common_images.h"
#include "ui/targets/frame_target_commands.h"
#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"

namespace fv {

namespace {
// the node's directory path as given to AddNode; an empty string on a card node, so the path-based
// lookups pass over it
constexpr int kPathRole = Qt::UserRole;
constexpr int kLoadRole = Qt::UserRole + 1;  // 0 not listed, 1 listing, 2 listed
// the dm bits last drawn on the icon, kept so that UpdateVisibleNodes redraws only when they
// change
constexpr int kMarksRole = Qt::UserRole + 2;
// set on each node that UpdateVisibleNodes looks at
constexpr int kVisitedRole = Qt::UserRole + 3;
constexpr int kCardRole = Qt::UserRole + 4;  // a wireless card's node: the root's URL (no path)
// expand-all stops after this many nodes (a whole disk is no use in a side tree)
constexpr int kExpandAllLimit = 5000;

// QString to std::string gives UTF-8, the same bytes that were put in by fromStdString
std::string PathOf(const QTreeWidgetItem* node) { return node->data(0, kPathRole).toString().toStdString(); }
// null-safe, since currentItem() and itemAt() may give no node
bool IsCardNode(const QTreeWidgetItem* node) { return node && !node->data(0, kCardRole).toString().isEmpty(); }
std::string CardUrlOf(const QTreeWidgetItem* node) { return node->data(0, kCardRole).toString().toStdString(); }
bool SameUrl(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// no doubled slash under "/": ("/", "home") gives "/home", ("/a", "b") gives "/a/b"
std::string JoinPath(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

// holds the top itself or a path below it at a name boundary: "/home/ab" is not under "/home/a".
// "/" holds every absolute path.
bool IsUnder(const std::string& top, const std::string& path) {
    if (top == "/") return !path.empty() && path.front() == '/';
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// /run/media/ is let through first because "/run" would otherwise catch it; "/var/lib/x" is a
// system mount, "/variety" is not
bool IsSystemMount(const std::string& m) {
    static const char* const kSystem[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var", "/tmp", "/usr", "/etc"};
    if (m.rfind("/run/media/", 0) == 0) return false;
    for (const char* s : kSystem) {
        const std::string sys = s;
        if (m == sys || m.rfind(sys + "/", 0) == 0) return true;
    }
    return false;
}

// drawn at 16 logical pixels times the device pixel ratio (dpr 1.5 gives 24×24). The error and
// calendar badges share the lower right corner; UpdateVisibleNodes sets dmError only on cards and
// dmRegistered only on folders, so one node never gets both.
QPixmap NodeIcon(int marks, qreal dpr, bool card = false) {
    QPixmap pm(QSize(qRound(16 * dpr), qRound(16 * dpr)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    DrawCommonImage(p, 0, 0, card ? ciWirelessCard : ciDiskFolder, 16);
    // a card that could not be reached (or answered nonsense) the last time it was asked
    if (marks & TFrameTargetDirectory::dmError) DrawCommonImage(p, 7, 7, ciErrorMark, 9);
    // registered in the calendar: the calendar badge; new photos: the "new" burst
    if (marks & TFrameTargetDirectory::dmRegistered) DrawCommonImage(p, 7, 7, ciCalendar, 9);
    if (marks & TFrameTargetDirectory::dmMarked) DrawCommonImage(p, 7, 0, ciNewPhotos, 9);
    return pm;
}
}  // namespace

// Builds the order home, then the kept volumes sorted by path, then "/". Home is left out when it
// is empty or "/", because "/" always comes last anyway.
std::vector<TDirectoryTop> DirectoryTops(const std::string& home, const std::vector<TMountEntry>& mounts) {
    std::vector<TDirectoryTop> tops;
    if (!home.empty() && home != "/") tops.push_back({"ホーム", home});
    std::vector<TDirectoryTop> volumes;
    for (const TMountEntry& m : mounts) {
        const std::string& mp = m.MountPoint;
        // relative mount points, the root itself and system places give no top
        if (mp.empty() || mp == "/" || mp.front() != '/' || IsSystemMount(mp)) continue;
        const int type = DriveTypeOf(m);
        // a mount under the usual user places is kept whatever its drive type; any other mount
        // only when it is removable, remote or a CD
        const bool userPlace = mp.rfind("/media/", 0) == 0 || mp.rfind("/run/media/", 0) == 0 || mp.rfind("/mnt/", 0) == 0 ||
                               mp == "/mnt";
        if (!userPlace && type != DRIVE_REMOVABLE && type != DRIVE_REMOTE && type != DRIVE_CDROM) continue;
        if (!home.empty() && IsUnder(home, mp)) continue;  // found under home anyway
        // the same directory mounted twice gives one top
        if (std::any_of(volumes.begin(), volumes.end(), [&](const TDirectoryTop& t) { return t.Path == mp; })) continue;
        // the caption is the last name: "/media/u/USB" gives "USB", "/mnt" gives "mnt". A slash is
        // always found, since mp starts with one.
        const size_t slash = mp.find_last_of('/');
        volumes.push_back({mp.substr(slash + 1), mp});
    }
    std::sort(volumes.begin(), volumes.end(), [](const TDirectoryTop& a, const TDirectoryTop& b) { return a.Path < b.Path; });
    tops.insert(tops.end(), volumes.begin(), volumes.end());
    tops.push_back({"/", "/"});
    return tops;
}

// Runs on the UI thread and on the listing threads. Hidden directories are left out, since the
// filter lacks QDir::Hidden. A missing or unreadable directory gives an empty list.
std::vector<std::string> ListSubdirectories(const std::string& path) {
    std::vector<std::string> out;
    const QDir dir(QString::fromStdString(path));
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    out.reserve(static_cast<size_t>(names.size()));
    for (const QString& n : names) out.push_back(n.toStdString());
    return out;
}

// Shared with the listing jobs; read and cleared on the UI thread only, so a job whose frame has gone
// finds it dead before touching it.
struct TFrameTargetDirectory::TListingToken {
    // set by the constructor and cleared by the destructor; the queued answers check it before
    // calling the frame
    TFrameTargetDirectory* Frame = nullptr;
};

// The viewport's filter is installed before InstallTreeDragHelp, so the helper only watches drags
// this frame already answers. The menu is built after the key commands, which read FMenu only when
// a key is pressed.
TFrameTargetDirectory::TFrameTargetDirectory(QWidget* parent) : TCustomFrameBase(parent) {
    SetTitle(QStringLiteral("フォルダ"));
    SetTitleIcon(ciDiskFolder);
    // the token exists before any listing can start, so every job can capture it
    FToken = std::make_shared<TListingToken>();
    FToken->Frame = this;
    FTree = new QTreeWidget(Body());
    FTree->setObjectName("DirectoryTree");
    FTree->setHeaderHidden(true);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FTree, &QTreeWidget::itemSelectionChanged, this, &TFrameTargetDirectory::OnSelection);
    connect(FTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) { LoadChildren(node, false); });
    connect(FTree, &QTreeWidget::customContextMenuRequested, this, &TFrameTargetDirectory::OnContextMenu);
    // photos dropped on a folder are copied or moved there
    FTree->viewport()->setAcceptDrops(true);
    FTree->viewport()->installEventFilter(this);
    InstallTreeDragHelp(FTree);  // after the filter above: it sees the drag first and only watches
    // a folder dragged onto another is copied or moved into it; a moved folder leaves its parent
    InstallTreeFolderDrag(
        FTree, [this](QTreeWidgetItem* node) { return DragFolderOf(node); }, nullptr,
        [this](const std::string& name, uint32_t effect) {
            if (effect != kEffectFolderMoved) return;
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) return;
            if (QTreeWidgetItem* parent = NodeOfPath(slash == 0 ? "/" : name.substr(0, slash))) Reload(parent);
        });
    // the marks timer follows the frame being expanded or collapsed
    connect(this, &TCustomFrameBase::expandedChanged, this, [this] { UpdateTimerState(); });
    // the popup and the trash from the keyboard, on the current node
    TTreeKeys keys;
    keys.Menu = [this](QTreeWidgetItem* node, const QPoint& pos) { OpenMenu(node, pos); };
    // Del goes through the popup's trash action, so the key and the menu share one path. That
    // action reads FMenuNode, which is set only for the trigger's duration.
    keys.Delete = [this](QTreeWidgetItem* node) {
        FMenuNode = node;
        if (QAction* trash = FMenu->findChild<QAction*>("AcFolderTrash")) trash->trigger();
        FMenuNode = nullptr;
    };
    InstallTreeKeys(FTree, std::move(keys));
    InstallCurrentNodeClick(FTree, [this] { OnSelection(); });

    FMenu = new QMenu(this);
    FMenu->setObjectName("DirectoryPopupMenu");
    auto add = [this](const char* name, const QString& caption, std::function<void()> fn) {
        AddMenuCommand(FMenu, name, caption, std::move(fn));
    };
    // both act on the folder under the node and everything below it in the library
    add("AcAddCalendar", QStringLiteral("カレンダーへ登録"), [this] { RegisterInCalendar(FMenuNode, true); });
    add("AcDelCalendar", QStringLiteral("カレンダーから外す"), [this] { RegisterInCalendar(FMenuNode, false); });
    FMenu->addSeparator();
    // the disk commands; each re-reads the nodes it changed
    add("AcFolderCreateNew", QStringLiteral("新規作成"), [this] { CreateFolderUnder(FMenuNode); });
    // The parent is taken before deleting, because re-reading it replaces its children, the
    // deleted node among them. A top has no parent, so nothing is re-read for it.
    add("AcFolderTrash", QStringLiteral("ゴミ箱へ"), [this] {
        QTreeWidgetItem* parent = FMenuNode ? FMenuNode->parent() : nullptr;
        if (FMenuNode && DeleteFolderAsked(FolderOfPath(PathOf(FMenuNode), true), false) && parent) Reload(parent);
    });
    // copying leaves the source where it was, so no node is re-read here
    add("AcFolderCopy", QStringLiteral("コピー"), [this] {
        if (FMenuNode) CopyOrMoveFolderAsked(FolderOfPath(PathOf(FMenuNode), true), true);
    });
    // a moved folder leaves its parent, which is re-read; a top has no parent to re-read
    add("AcFolderMove", QStringLiteral("移動"), [this] {
        QTreeWidgetItem* parent = FMenuNode ? FMenuNode->parent() : nullptr;
        if (FMenuNode && CopyOrMoveFolderAsked(FolderOfPath(PathOf(FMenuNode), true), false) && parent) Reload(parent);
    });
    // the stored path as it is, without the library folder lookup
    add("AcOpenExploler", QStringLiteral("ファイルマネージャで開く"), [this] {
        if (FMenuNode) FolderDialogs().OpenFolder(FMenuNode->data(0, kPathRole).toString());
    });
    FMenu->addSeparator();
    // both walk the whole subtree from the popup's node, up to kExpandAllLimit nodes
    add("ACFolderExpand", QStringLiteral("展開"), [this] { ExpandAll(FMenuNode, true); });
    add("AcFolderCollapse", QStringLiteral("折りたたむ"), [this] { ExpandAll(FMenuNode, false); });
    FMenu->addSeparator();
    // on a folder, its subdirectories are listed again; on a card, the card is asked again
    add("AcFolderUpdate", QStringLiteral("更新"), [this] { Reload(FMenuNode); });

    FUpdateTimer.setObjectName("DirectoryMarksTimer");  // for the stall log
    // the marks are looked at twice a second while the timer runs
    FUpdateTimer.setInterval(500);
    // Skips its run while the frame is hidden or collapsed. Otherwise it stops itself so no tick
    // piles up during a long pass, and UpdateTimerState starts it again if it should still run.
    connect(&FUpdateTimer, &QTimer::timeout, this, [this] {
        if (!isVisible() || !Expanded()) return;
        FUpdateTimer.stop();  // not during its own run
        TStallActivity mark("DirectoryMarks");
        UpdateVisibleNodes();
        UpdateTimerState();
    });
}

// the token outlives the frame in the jobs' captures; with Frame cleared, their late answers do
// nothing
TFrameTargetDirectory::~TFrameTargetDirectory() { FToken->Frame = nullptr; }

// Only the viewport's drag events are handled here. Folder drags are answered first, and the photo
// rules get what is left. Returning true keeps the tree's own drag handling out.
bool TFrameTargetDirectory::eventFilter(QObject* watched, QEvent* e) {
    if (watched != FTree->viewport()) return TCustomFrameBase::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDropEvent*>(e);
            if (AnswerFolderDrag(FTree, d, [this](QTreeWidgetItem* n) { return DragFolderOf(n); })) return true;
            // copied or moved, as the drop proposes
            AnswerPhotoDrag(FTree, d, e->type() == QEvent::DragEnter, false);
            return true;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            // the node is read before the drop is handled, so a folder drop can re-read it
            // afterwards
            QTreeWidgetItem* node = FTree->itemAt(d->position().toPoint());
            if (DropFolderOnTree(FTree, d, [this](QTreeWidgetItem* n) { return DragFolderOf(n); })) {
                // the target node is re-read so that a folder copied or moved into it shows
                if (d->isAccepted() && node) Reload(node);
                return true;
            }
            // a card node has an empty path, so it gives no folder and the drop is refused below
            TCustomFolder* folder = node ? FolderOfPath(PathOf(node), true) : nullptr;
            const TDropContents drop = ReadDrop(d);
            // ours: move unless Ctrl or the right button; another program's files: copy unless Shift
            const bool copy = DefaultDropEffect(d->modifiers() & Qt::ControlModifier, d->buttons() & Qt::RightButton,
                                                !drop.Own, d->modifiers() & Qt::ShiftModifier) == kDropCopy;
            // our own photos are refused where the drop rules do not take them from their source
            // folder
            if (folder && drop.Own && !PhotosAcceptedOn(drop.Source, folder, nullptr)) {
                d->ignore();
            } else if (folder && DropItemsOnFolder(drop.Items, folder, copy, drop.Foreign)) {
                // our source learns what was done through its drag's record
                if (drop.Own)
                    if (TDragRecord* rec = CurrentDrag()) rec->Effect = PhotoDropResult(TPhotoDrop::CopyOrMove, copy);
                d->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        default: return TCustomFrameBase::eventFilter(watched, e);
    }
}

// the tree always fills the whole body of the frame
void TFrameTargetDirectory::resizeEvent(QResizeEvent* e) {
    TCustomFrameBase::resizeEvent(e);
    FTree->setGeometry(Body()->rect());
}

// An empty list means the tops are computed from the home path and the mount table. FUpdating
// keeps folderChosen silent during the rebuild, including for the first top becoming current. Card
// nodes are added after the tops, so they land before "/".
void TFrameTargetDirectory::SetTops(const std::vector<TDirectoryTop>& tops) {
    const std::vector<TDirectoryTop> list = tops.empty() ? DirectoryTops(QDir::homePath().toStdString(), ReadMountTable()) : tops;
    ++FUpdating;
    FTree->clear();
    for (const TDirectoryTop& t : list) AddNode(nullptr, t.Caption, t.Path);
    SyncCardNodes();
    // at start the home folder (the first top) is chosen
    if (FTree->topLevelItemCount() > 0) FTree->setCurrentItem(FTree->topLevelItem(0));
    --FUpdating;
}

// Nodes start unlisted, with the expand indicator shown until a listing finds them empty. The
// caption can differ from the path, as with the home top.
QTreeWidgetItem* TFrameTargetDirectory::AddNode(QTreeWidgetItem* parent, const std::string& caption, const std::string& path) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
    node->setText(0, QString::fromStdString(caption));
    node->setToolTip(0, QString::fromStdString(path));
    node->setData(0, kPathRole, QString::fromStdString(path));
    node->setData(0, kLoadRole, 0);
    node->setData(0, kMarksRole, 0);
    node->setIcon(0, NodeIcon(0, devicePixelRatioF()));
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);  // until listed
    return node;
}

// true only once a listing has been filled in; a listing still in flight (state 1) counts as not
// loaded
bool TFrameTargetDirectory::ChildrenLoaded(QTreeWidgetItem* node) const {
    return node && node->data(0, kLoadRole).toInt() == 2;
}

namespace {
// The tree's own listing threads. Qt's global pool is where the window's paints hand their large
// fills and wait for them: a listing stuck on a slow or sleeping disk must not hold one of those.
QThreadPool& ListingPool() {
    // local statics: the one-time thread limit is set by the initialiser of a static bool, which
    // C++ runs once even with several threads calling
    static QThreadPool pool;
    static const bool ready = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    (void)ready;
    return pool;
}
}  // namespace

// With now, the node is listed and filled on this thread, even while a background listing is in
// flight; OnListed then finds state 2 and drops that late answer. Otherwise state 1 marks the wait
// and a pool job lists the directory.
void TFrameTargetDirectory::LoadChildren(QTreeWidgetItem* node, bool now) {
    if (!node || IsCardNode(node)) return;
    const int state = node->data(0, kLoadRole).toInt();
    // listed already, or a background listing already in flight and no immediate listing asked for
    if (state == 2 || (state == 1 && !now)) return;
    const std::string path = PathOf(node);
    if (now) {
        FillChildren(node, ListSubdirectories(path));
        return;
    }
    node->setData(0, kLoadRole, 1);
    ++FPending;
    std::shared_ptr<TListingToken> token = FToken;
    // the job takes the path and not the node, since the node may be deleted before the answer
    // comes
    ListingPool().start([token, path] {
        std::vector<std::string> names = ListSubdirectories(path);
        // with qApp as the context, the answer runs on the application's thread, the UI thread
        QMetaObject::invokeMethod(
            qApp,
            [token, path, names = std::move(names)] {
                if (token->Frame) token->Frame->OnListed(path, names);
            },
            Qt::QueuedConnection);
    });
}

// FPending never goes below zero. The node is found again by its path, and the answer is dropped
// when no node has that path any more.
void TFrameTargetDirectory::OnListed(const std::string& path, const std::vector<std::string>& names) {
    FPending = std::max(0, FPending - 1);
    QTreeWidgetItem* node = NodeOfPath(path);
    // the node may have been re-read or listed at once meanwhile
    if (!node || node->data(0, kLoadRole).toInt() != 1) return;
    FillChildren(node, names);
}

// The children are replaced wholesale. When the current node was a direct child, the choice moves
// to this node; FUpdating keeps folderChosen silent for that.
void TFrameTargetDirectory::FillChildren(QTreeWidgetItem* node, const std::vector<std::string>& names) {
    ++FUpdating;
    const bool hadSelection = FTree->currentItem() && FTree->currentItem() != node && node->indexOfChild(FTree->currentItem()) >= 0;
    for (QTreeWidgetItem* c : node->takeChildren()) delete c;
    const std::string path = PathOf(node);
    for (const std::string& n : names) AddNode(node, n, JoinPath(path, n));
    node->setData(0, kLoadRole, 2);
    // once a listing finds no subdirectories, the expand indicator goes away
    node->setChildIndicatorPolicy(names.empty() ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                                : QTreeWidgetItem::ShowIndicator);
    if (hadSelection) FTree->setCurrentItem(node);
    --FUpdating;
}

// Walks only nodes that already exist and lists nothing, so it is null when a level on the way has
// not been listed. With tops "/home/u" and "/", "/home/u/a/b" starts at "/home/u" (the longer
// match) and goes down through "/home/u/a". Card tops are passed over.
QTreeWidgetItem* TFrameTargetDirectory::NodeOfPath(const std::string& path) const {
    // the top with the longest path holding it, then down by names through listed nodes
    QTreeWidgetItem* best = nullptr;
    size_t bestLen = 0;
    for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* t = FTree->topLevelItem(i);
        if (IsCardNode(t)) continue;
        const std::string tp = PathOf(t);
        if (IsUnder(tp, path) && (!best || tp.size() > bestLen)) best = t, bestLen = tp.size();
    }
    QTreeWidgetItem* node = best;
    while (node && PathOf(node) != path) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (IsUnder(PathOf(node->child(i)), path)) next = node->child(i);
        node = next;
    }
    return node;
}

// Trailing slashes are cut first ("/home/u/" becomes "/home/u", "/" stays). Unlike NodeOfPath,
// each level on the way is listed at once. The walk fails when no top holds the path, or a level
// has no such child, as with a path inside a hidden directory.
bool TFrameTargetDirectory::SelectPath(const std::string& wanted) {
    std::string path = wanted;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    QTreeWidgetItem* node = nullptr;
    size_t bestLen = 0;
    for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* t = FTree->topLevelItem(i);
        if (IsCardNode(t)) continue;
        const std::string tp = PathOf(t);
        if (IsUnder(tp, path) && (!node || tp.size() > bestLen)) node = t, bestLen = tp.size();
    }
    if (!node) return false;
    while (PathOf(node) != path) {
        if (!ChildrenLoaded(node)) LoadChildren(node, true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (IsUnder(PathOf(node->child(i)), path)) next = node->child(i);
        if (!next) return false;
        node = next;
    }
    // Opening the parents fires itemExpanded, but those nodes are already listed, so nothing is
    // queued. FUpdating keeps folderChosen silent for the new current node.
    ++FUpdating;
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) up->setExpanded(true);
    FTree->setCurrentItem(node);
    FTree->scrollToItem(node);
    --FUpdating;
    return true;
}

// Only TFolder folders can be shown. A folder off the disk is climbed to its root, which must be a
// wireless card root; that card's single node is then chosen.
bool TFrameTargetDirectory::SelectFolder(TCustomFolder* folder) {
    auto* f = dynamic_cast<TFolder*>(folder);
    if (!f) return false;
    if (!f->IsOnDisk()) {
        // a card folder: its root's node (the card shows as one folder)
        TCustomFolder* top = f;
        while (top->GetParent()) top = top->GetParent();
        auto* card = dynamic_cast<TEyeFiRootFolder*>(top);
        if (!card) return false;
        // synced first so a card that joined the library just now already has its node
        SyncCardNodes();
        QTreeWidgetItem* node = CardNode(card->GetUrl());
        if (!node) return false;
        ++FUpdating;
        FTree->setCurrentItem(node);
        FTree->scrollToItem(node);
        --FUpdating;
        return true;
    }
    return SelectPath(f->GetFullName());
}

// a plain search of the tops; there is at most one node per URL, since SyncCardNodes adds only
// URLs without a node
QTreeWidgetItem* TFrameTargetDirectory::CardNode(const std::string& url) const {
    for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* t = FTree->topLevelItem(i);
        if (IsCardNode(t) && SameUrl(CardUrlOf(t), url)) return t;
    }
    return nullptr;
}

// null when the node is no card or its root is no longer among the library's card roots
TCustomFolder* TFrameTargetDirectory::CardFolderOf(const QTreeWidgetItem* node) const {
    if (!IsCardNode(node)) return nullptr;
    const std::string url = CardUrlOf(node);
    for (TEyeFiRootFolder* card : EyeFiRoots(FFolders))
        if (SameUrl(card->GetUrl(), url)) return card;
    return nullptr;
}

// The empty path keeps NodeOfPath, SelectPath and FolderOfPath away from the node. Load state 2
// makes LoadChildren never list it.
QTreeWidgetItem* TFrameTargetDirectory::AddCardNode(const std::string& url, int at) {
    auto* node = new QTreeWidgetItem();
    node->setText(0, QString::fromUtf8(kWirelessCardCaption));
    node->setToolTip(0, QString::fromStdString(url));
    node->setData(0, kPathRole, QString());
    node->setData(0, kCardRole, QString::fromStdString(url));
    node->setData(0, kLoadRole, 2);  // a card shows as one folder: nothing to list below it
    node->setData(0, kMarksRole, 0);
    node->setIcon(0, NodeIcon(0, devicePixelRatioF(), true));
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    FTree->insertTopLevelItem(at, node);
    return node;
}

// Makes the card nodes match the library's card roots; true when any node was added or removed.
// The removal loop runs backwards, so taking a node does not shift the ones still to visit.
bool TFrameTargetDirectory::SyncCardNodes() {
    std::vector<std::string> urls;
    for (TEyeFiRootFolder* card : EyeFiRoots(FFolders)) urls.push_back(card->GetUrl());
    bool changed = false;
    ++FUpdating;
    // nodes of roots that left the tree go (a chosen one hands the choice to the first top)
    for (int i = FTree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* t = FTree->topLevelItem(i);
        if (!IsCardNode(t)) continue;
        const std::string url = CardUrlOf(t);
        if (std::any_of(urls.begin(), urls.end(), [&](const std::string& u) { return SameUrl(u, url); })) continue;
        delete FTree->takeTopLevelItem(i);
        changed = true;
    }
    for (const std::string& url : urls) {
        if (CardNode(url)) continue;
        // before "/" (the last top) when it is there
        int at = FTree->topLevelItemCount();
        if (at > 0 && PathOf(FTree->topLevelItem(at - 1)) == "/") --at;
        AddCardNode(url, at);
        changed = true;
    }
    --FUpdating;
    return changed;
}

// empty when there is no current node, and on a card node
std::string TFrameTargetDirectory::CurrentPath() const {
    QTreeWidgetItem* node = FTree->currentItem();
    return node ? PathOf(node) : std::string();
}

// card nodes are neither dragged nor taken as a folder drop target
TCustomFolder* TFrameTargetDirectory::DragFolderOf(QTreeWidgetItem* node) {
    return node && !IsCardNode(node) ? FolderOfPath(PathOf(node), true) : nullptr;
}

// Null without a library, for an empty path, or when the directory no longer exists since it was
// listed. create says whether the library gains an entry; the marks pass uses false, so looking
// adds no folders.
TCustomFolder* TFrameTargetDirectory::FolderOfPath(const std::string& path, bool create) {
    if (!FFolders || path.empty() || !QFileInfo(QString::fromStdString(path)).isDir()) return nullptr;
    return create ? FFolders->FindOrCreateFolderByPath(path) : FFolders->FindFolderByPath(path);
}

TCustomFolder* TFrameTargetDirectory::CurrentFolder() {
    QTreeWidgetItem* node = FTree->currentItem();
    if (IsCardNode(node)) return CardFolderOf(node);
    return FolderOfPath(CurrentPath(), true);
}

// Silent while FUpdating is above zero. A folder refused by FCanShow is sent as null.
void TFrameTargetDirectory::OnSelection() {
    if (FUpdating) return;
    TCustomFolder* folder = CurrentFolder();
    if (folder && FCanShow && !FCanShow(folder)) folder = nullptr;
    emit folderChosen(folder);
}

void TFrameTargetDirectory::OnContextMenu(const QPoint& pos) { OpenMenu(FTree->itemAt(pos), pos); }

// FMenuNode is set for the duration of exec, which blocks until a command is chosen, so every
// command sees the node; it is cleared afterwards. A card enables only Update. The calendar
// commands need an existing directory and a library. Expand and collapse need children, or a node
// not yet listed.
void TFrameTargetDirectory::OpenMenu(QTreeWidgetItem* node, const QPoint& pos) {
    FMenuNode = node;
    if (!FMenuNode) return;
    const bool card = IsCardNode(FMenuNode);
    const bool exists = !card && QFileInfo(QString::fromStdString(PathOf(FMenuNode))).isDir();
    const bool mayHaveChildren = !ChildrenLoaded(FMenuNode) || FMenuNode->childCount() > 0;
    for (QAction* a : FMenu->actions()) {
        const QString n = a->objectName();
        if (a->isSeparator()) continue;
        if (card) {
            // a card is no folder of this machine: only asking it again
            a->setEnabled(n == "AcFolderUpdate");
            continue;
        }
        a->setEnabled(true);
        if (n == "AcAddCalendar" || n == "AcDelCalendar") a->setEnabled(exists && FFolders);
        if (n == "ACFolderExpand" || n == "AcFolderCollapse") a->setEnabled(mayHaveChildren);
    }
    FMenu->exec(FTree->viewport()->mapToGlobal(pos));
    FMenuNode = nullptr;
}

// the folder is created in the library if needed, so an unopened directory can still be registered
void TFrameTargetDirectory::RegisterInCalendar(QTreeWidgetItem* node, bool registered) {
    if (!node || IsCardNode(node)) return;
    TStallActivity mark("CalendarRegister");
    RegisterFolderInCalendar(FolderOfPath(PathOf(node), true), registered);
}

// The folder and its library subfolders (not the disk's) are set with an explicit stack, so a deep
// tree cannot overflow the call stack. The marks are redrawn at once rather than on the next timer
// tick.
void TFrameTargetDirectory::RegisterFolderInCalendar(TCustomFolder* folder, bool registered) {
    if (!folder) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int state = registered ? csRegistered : csExcluded;
    // the folder and every folder below it, without recursion
    std::vector<TCustomFolder*> todo{folder};
    while (!todo.empty()) {
        TCustomFolder* f = todo.back();
        todo.pop_back();
        f->SetCheckState(state);
        TFolderList subs;
        f->GetSubFolders(subs);
        todo.insert(todo.end(), subs.begin(), subs.end());
    }
    QApplication::restoreOverrideCursor();
    emit calendarRegistration(folder, registered);
    emit folderListChanged();
    UpdateVisibleNodes();
}

// The walk uses a stack, with children pushed in reverse so they come off in tree order. It stops
// after kExpandAllLimit nodes, counting skipped ones. Expanding lists each node at once;
// collapsing lists nothing. Painting is held off during the walk.
void TFrameTargetDirectory::ExpandAll(QTreeWidgetItem* node, bool expand) {
    if (!node) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FTree->setUpdatesEnabled(false);
    std::vector<QTreeWidgetItem*> todo{node};
    int seen = 0;
    while (!todo.empty() && seen < kExpandAllLimit) {
        QTreeWidgetItem* n = todo.back();
        todo.pop_back();
        ++seen;
        if (IsCardNode(n)) continue;
        if (expand) {
            // never through a link: it may lead back up the tree
            if (n != node && QFileInfo(QString::fromStdString(PathOf(n))).isSymLink()) continue;
            if (!ChildrenLoaded(n)) LoadChildren(n, true);
            if (n->childCount() > 0) n->setExpanded(true);
        } else {
            n->setExpanded(false);
        }
        for (int i = n->childCount() - 1; i >= 0; --i) todo.push_back(n->child(i));
    }
    FTree->setUpdatesEnabled(true);
    FTree->scrollToItem(node);
    QApplication::restoreOverrideCursor();
}

// On success the node is re-read so the child shows, and then chosen; SelectPath does that without
// emitting folderChosen.
TCustomFolder* TFrameTargetDirectory::CreateFolderUnder(QTreeWidgetItem* node) {
    if (!node) return nullptr;
    TCustomFolder* parent = FolderOfPath(PathOf(node), true);
    if (!parent) return nullptr;
    TCustomFolder* child = CreateChildFolder(parent, "新しいフォルダ");
    if (child) {
        Reload(node);
        SelectPath(child->GetFullName());
    }
    return child;
}

// A card is chosen again: by re-sending the selection when it is current already, otherwise
// through setCurrentItem's change signal. A folder gets load state 0, so LoadChildren lists it at
// once; a background answer still in flight then finds state 2 and is dropped.
void TFrameTargetDirectory::Reload(QTreeWidgetItem* node) {
    if (!node) return;
    if (IsCardNode(node)) {
        // the card is asked again: its folder is shown (again), which lists it from the service
        if (FTree->currentItem() == node) {
            OnSelection();
        } else {
            FTree->setCurrentItem(node);
        }
        return;
    }
    node->setData(0, kLoadRole, 0);
    LoadChildren(node, true);
    if (node->childCount() > 0) node->setExpanded(true);
}

// zero for no node, and for a node whose marks were never set
int TFrameTargetDirectory::NodeMarks(QTreeWidgetItem* node) const { return node ? node->data(0, kMarksRole).toInt() : 0; }

// the icon is redrawn at the current pixel ratio; a card's tooltip adds the failure text while
// dmError is set
void TFrameTargetDirectory::SetMarks(QTreeWidgetItem* node, int marks) {
    node->setData(0, kMarksRole, marks);
    node->setIcon(0, NodeIcon(marks, devicePixelRatioF(), IsCardNode(node)));
    if (IsCardNode(node)) {
        const QString url = QString::fromStdString(CardUrlOf(node));
        node->setToolTip(0, (marks & dmError) ? url + QStringLiteral("\nカードの写真を取得できませんでした。") : url);
    }
}

// Returns how many nodes got new marks, plus one when card nodes came or went. Only expanded nodes
// are descended into, even ones that are off screen. While the tree is shown, only nodes meeting
// the viewport are marked. For example, a card with an error and 3 marked items gets
// dmError|dmMarked.
int TFrameTargetDirectory::UpdateVisibleNodes() {
    int changed = SyncCardNodes() ? 1 : 0;
    const QRect view = FTree->viewport()->rect();
    std::vector<QTreeWidgetItem*> todo;
    for (int i = FTree->topLevelItemCount() - 1; i >= 0; --i) todo.push_back(FTree->topLevelItem(i));
    while (!todo.empty()) {
        QTreeWidgetItem* n = todo.back();
        todo.pop_back();
        const QRect r = FTree->visualItemRect(n);
        // a hidden view (tests, a collapsed frame) still visits every open node
        if (!FTree->isVisible() || r.intersects(view)) {
            n->setData(0, kVisitedRole, true);
            int marks = 0;
            if (IsCardNode(n)) {
                auto* card = dynamic_cast<TEyeFiRootFolder*>(CardFolderOf(n));
                if (card && card->GetErrorMark()) marks |= dmError;
                if (card && card->GetMarkedItemCount() > 0) marks |= dmMarked;
                if (marks != NodeMarks(n)) {
                    SetMarks(n, marks);
                    ++changed;
                }
                continue;
            }
            TCustomFolder* folder = FolderOfPath(PathOf(n), false);
            if (folder && folder->GetCheckState() == csRegistered) marks |= dmRegistered;
            if (folder && folder->GetMarkedItemCount() > 0) marks |= dmMarked;
            if (marks != NodeMarks(n)) {  // repainted only when the marks change
                SetMarks(n, marks);
                ++changed;
            }
        }
        if (n->isExpanded())
            for (int i = n->childCount() - 1; i >= 0; --i) todo.push_back(n->child(i));
    }
    return changed;
}

// the frame's part in whether the marks timer runs; the frame being expanded is the other
void TFrameTargetDirectory::SetActive(bool on) {
    FActive = on;
    UpdateTimerState();
}

// the timer runs only while the frame is both active and expanded; its tick also checks that the
// frame is visible
void TFrameTargetDirectory::UpdateTimerState() {
    if (FActive && Expanded()) {
        if (!FUpdateTimer.isActive()) FUpdateTimer.start();
    } else {
        FUpdateTimer.stop();
    }
}

}  // namespace fv
