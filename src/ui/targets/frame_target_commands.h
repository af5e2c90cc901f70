#pragma once
// The folder commands of the side trees (create, rename, delete, copy, move, open in the file browser)
// with their questions and messages, for disk folders, albums and tags alike. The engine checks every
// operation; a refusal is shown to the user in its own words. The dialogs are replaceable so that the
// trees can be driven without a person at the screen.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/custom_folder.h"
#include "library/item_ops.h"

class QAction;
class QObject;
class QDropEvent;
class QMenu;
class QMimeData;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class QKeyEvent;
class QPoint;
class QModelIndex;

namespace fv {

class TAlbum;
class TCatalogItem;

struct TFolderDialogs {
    // a Yes/No question; true for Yes
    std::function<bool(const QString& text)> Ask;
    std::function<void(const QString& text)> Error;
    // an input box with its title and prompt; false when cancelled
    std::function<bool(const QString& title, const QString& prompt, QString& value)> Input;
    // a folder dialog with its prompt; empty when cancelled
    std::function<QString(const QString& prompt, const QString& start)> ChooseFolder;
    // opens a directory in the desktop's file browser
    std::function<void(const QString& path)> OpenFolder;
};
// the process-wide dialogs (Qt's boxes unless replaced); UI thread
TFolderDialogs& FolderDialogs();

// the words of a refusal: the last line of the engine's message that says something
QString RefusalText(const std::exception& e);
// "%sを削除します。..." for a tag (its name) or a folder or album (its path)
QString DeleteQuestion(TCustomFolder* folder, bool isTag);

// asks, then deletes (a disk folder goes to the trash); true when it was deleted
bool DeleteFolderAsked(TCustomFolder* folder, bool isTag);
// a new child with a free name made from the base; none (and the error box) on failure
TCustomFolder* CreateChildFolder(TCustomFolder* parent, const std::string& base);
// renames; on failure the error box and false. name out: the name given
bool RenameFolderShown(TCustomFolder* folder, std::string& name);
// a disk folder copied or moved to a folder the user chooses; true when done
bool CopyOrMoveFolderAsked(TCustomFolder* folder, bool copy);

// What a drop brings: our own photos (the current drag's block, from a drag of this process) or
// the local files of another program's text/uri-list.
struct TDropContents {
    bool Own = false;
    std::vector<TCatalogItem*> Items;   // ours
    TCustomFolder* Source = nullptr;    // the folder our photos were dragged from
    std::vector<std::string> Foreign;   // another program's files (paths as raw bytes)
};
TDropContents ReadDrop(const QDropEvent* e);
// The photos of a drop that the library knows: ours, or the files of a URL list each looked up in
// its library folder (files the library has not listed are left out).
std::vector<TCatalogItem*> DroppedItems(const QMimeData* mime);
std::vector<TCatalogItem*> DroppedItems(const TDropContents& contents);
// whether a drop carries anything the trees take
bool IsPhotoDrop(const QMimeData* mime);
// whether a drag carries our own photos (the items type, from a drag of this process)
bool CarriesOwnPhotos(const QDropEvent* e);
// The drag's source as Qt names it: a widget of this process, none for another program's drag.
// Qt knows it only inside a real drag loop; a test that cannot run one names a source here
// (none: Qt's again).
QObject* DropSource(const QDropEvent* e);
void SetDropSourceForTests(QObject* source);
// "%d 個のファイルを ... %sへ%sします ... よろしいですか？", then the engine copies or moves them (and
// another program's files, which join the library) behind its dialog; true when any was done
bool DropItemsOnFolder(const std::vector<TCatalogItem*>& items, TCustomFolder* target, bool copy,
                       const std::vector<std::string>& foreign = {});
// the photos join the album or tag
bool DropItemsOnAlbum(const std::vector<TCatalogItem*>& items, TAlbum* album);

// Folder drags of the side trees. The drag carries our folder type (the current drag's block: the
// dragged folder, the tree's root, no items) and, for other programs, the paths of FolderDragPaths
// as text/uri-list. MakeFolderDragData starts the drag's record; StartFolderDrag runs the drag and
// returns the effect our target reported (0 for none, or when another program took it: a file
// manager's Move never makes us delete).
QMimeData* MakeFolderDragData(TCustomFolder* folder, TCustomFolder* root);
uint32_t StartFolderDrag(QWidget* source, TCustomFolder* folder, TCustomFolder* root);
// The folder of the current drag when the drag is ours (this process, its exact block with no
// items); none for another program's drag, a forged or stale block, or a drag of photos.
TCustomFolder* DroppedFolder(const QDropEvent* e);
// Starts a folder drag when the left button, pressed on a node, moves the start distance with it.
// folderOf names a node's folder (none: that node is not dragged), root the tree's root folder;
// done is told, after the drag, the folder's full name from before it and the effect.
void InstallTreeFolderDrag(QTreeWidget* tree, std::function<TCustomFolder*(QTreeWidgetItem*)> folderOf,
                           std::function<TCustomFolder*()> root,
                           std::function<void(const std::string& name, uint32_t effect)> done = {});
// A drag over a tree that carries our folder: copied (Ctrl or the right button) or moved where the
// node's folder takes it (FolderAcceptedOn), refused elsewhere. False when the drag carries no folder
// of ours (the event is left to the photo rules).
bool AnswerFolderDrag(QTreeWidget* tree, QDropEvent* d, const std::function<TCustomFolder*(QTreeWidgetItem*)>& folderOf);
// The drop of a folder drag on a tree: the folder copied or moved into the node's folder, a refusal
// shown; our drag's record learns what was done. False when the drop carries no folder of ours.
bool DropFolderOnTree(QTreeWidget* tree, QDropEvent* d, const std::function<TCustomFolder*(QTreeWidgetItem*)>& folderOf);

// A command of a tree's popup: the action (named, for tests and the keys) calls fn when chosen.
QAction* AddMenuCommand(QMenu* menu, const char* name, const QString& caption, std::function<void()> fn);
// Answers a drag over a tree's viewport: photos are taken over a node (anywhere on entering), as the
// drop proposes or, with copyOnly, always as a copy; anything else is refused.
void AnswerPhotoDrag(QTreeWidget* tree, QDropEvent* d, bool entering, bool copyOnly);

// Help for drags over a tree: the node under the pointer is framed as the drop target
// (TreeDropNode), a collapsed node with children held for 700 ms opens, and within 24 px of an
// edge the tree scrolls a step at once and every 100 ms while the pointer stays there. It only
// watches: the tree's owner still answers and takes the drop. Install it after the owner's own
// filter of the viewport.
constexpr int kTreeDragEdge = 24;
constexpr int kTreeDragExpandMs = 700;
constexpr int kTreeDragScrollRepeatMs = 100;
void InstallTreeDragHelp(QTreeWidget* tree);
QTreeWidgetItem* TreeDropNode(const QTreeWidget* tree);

// The keys of a side tree while it has the focus: the context-menu key and Shift+F10 open its popup
// at the current node, F2 renames it, Del deletes it, Enter opens or closes it. Inside the tree they
// win over the window's shortcuts of the same keys (which act on the photos). A command left empty
// leaves its key to the window.
struct TTreeKeys {
    std::function<void(QTreeWidgetItem* node, const QPoint& viewportPos)> Menu;
    std::function<void(QTreeWidgetItem* node)> Rename;
    std::function<void(QTreeWidgetItem* node)> Delete;
};
// Also gives the tree its focus mark (a two-tone frame round the current node while the tree has the
// focus, distinct from the selection's fill) and brings the current node into view on focus.
void InstallTreeKeys(QTreeWidget* tree, TTreeKeys keys);
// A left click on the node that is already the current one (which changes no selection, so the
// tree says nothing) calls `again`: the frame shows that node's folder once more, whatever the
// catalog shows meanwhile (a tag, another frame's folder).
void InstallCurrentNodeClick(QTreeWidget* tree, std::function<void()> again);
// whether the node of this index carries the focus mark now
bool TreeShowsFocusMark(const QTreeWidget* tree, const QModelIndex& index);
// which command a key press names: 0 none, 1 popup, 2 rename, 3 delete, 4 open or close
int TreeKeyCommand(const QKeyEvent& e, const TTreeKeys& keys);

}  // namespace fv
