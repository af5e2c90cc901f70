/*
 * Carries out checked folder operations and album utilities for the catalog. Each public operation
 * runs its body through Operation, which logs an Exception and rethrows it as ECorvaEngineError
 * labelled with the operation. A check runs before each action. Album folders change in memory
 * through the album list. Disk folders are first copied, moved, trashed or renamed on disk, then
 * the catalog is reconciled with the result: CopiedFolder and MovedFolder walk the source tree
 * recursively, matching items by file name, time and size. The album utilities run through
 * Utility, which turns any std::exception into a logged false. The catalog update raiser is shared
 * state, guarded by gRaiserLock.
 */
#include "library/engine_folder_ops.h"

#include <mutex>

#include "core/engine.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/history_list.h"
#include "library/library_engine.h"

namespace fv {

namespace {

std::mutex gRaiserLock;
std::function<void(TCatalogItem*, uint8_t)> gRaiser;

void RaiseCatalogUpdate(TCatalogItem* item, uint8_t type) {
    // The raiser is copied under the lock and called after it is released. std::mutex is not
    // recursive, so a raiser that installs a new raiser would deadlock if it were called while the
    // lock was held.
    std::function<void(TCatalogItem*, uint8_t)> raiser;
    {
        std::lock_guard g(gRaiserLock);
        raiser = gRaiser;
    }
    if (raiser) raiser(item, type);
}

// An engine operation: whatever it raises is logged and raised again in its own layout.
template <class F>
auto Operation(const char* label, F&& fn) -> decltype(fn()) {
    // Only Exception is caught and rewrapped; any other exception type leaves Operation unchanged
    // and unlogged.
    try {
        return fn();
    } catch (const Exception& e) {
        std::string text = Format("%s でエラーが発生しました。\r\n\r\n%s\r\n%s\r\n", label, e.ClassName(), e.Message().c_str());
        WriteLog(text);
        throw ECorvaEngineError(text);
    }
}

// A null folder gives false, so these tests can be applied before any null check.
bool IsAlbumKind(const TCustomFolder* f) { return f && (f->GetFolderKind() == fkAlbum || f->GetFolderKind() == fkSearchAlbum); }
bool IsDiskKind(const TCustomFolder* f) { return f && (f->GetFolderKind() == fkFolder || f->GetFolderKind() == fkRoot); }

// Bounds the recursion of CopiedFolder and MovedFolder. A subtree deeper than this is left
// unreconciled without any error.
constexpr int kMaxTreeDepth = 4096;  // deeper than any path the system accepts

// Raises a refusal instead of returning null, so callers can dereference the result directly.
TFolderTreeList& Tree() {
    TFolderTreeList* t = CorvaFolders();
    if (!t) RaiseEngineRefusal("CorvaEngine が初期化されていません。");
    return *t;
}

// Compares only time and size, not content. Two different files with equal time and size count as
// the same file.
bool SameFile(TCatalogItem* a, TCatalogItem* b) {
    return a->GetFileTime() == b->GetFileTime() && a->GetFileSize() == b->GetFileSize();
}

// after a disk copy: the copies' items get the marks, ratings, comments and corrections of theirs
void CopiedFolder(TFolder* source, TFolder* target, int depth) {
    Operation("CopiedFolder", [&] {
        if (depth > kMaxTreeDepth || !source->CanMoveTo(target)) return;
        // The copy's folder object is looked up, or created, under the target with the source's
        // own name.
        TFolder* copy = Tree().FindOrCreateFolderByPath(JoinFolderPath(target->GetFullName(), source->GetName()));
        if (!copy) return;
        if (source->GetItemCount() > 0) {
            // Lists the copied files first, so that FindItem below can find their items. Before
            // this the copy folder may hold no items for them.
            copy->SearchFilesEx(kDefaultKindSet, nullptr);
            TItemList items;
            source->GetItems(items);
            for (TCatalogItem* it : items) {
                TCatalogItem* twin = copy->FindItem(it->GetFileName());
                // Only a twin with the same time and size gets the source's data. A file at the
                // destination that was not replaced keeps its own data.
                if (twin && SameFile(twin, it)) twin->CopyDataFrom(*it);
            }
        }
        TFolderList subs;
        source->GetSubFolders(subs);
        for (TCustomFolder* s : subs) CopiedFolder(static_cast<TFolder*>(s), copy, depth + 1);
    });
}

// after a disk move: the catalog items themselves move, so albums, calendar and views keep them
void MovedFolder(TFolder* source, TFolder* target, int depth) {
    Operation("MovedFolder", [&] {
        if (depth > kMaxTreeDepth || !source->CanMoveTo(target)) return;
        TFolder* dest = Tree().FindOrCreateFolderByPath(JoinFolderPath(target->GetFullName(), source->GetName()));
        if (!dest) return;
        // Runs before the item loop, whose gone test reads the owner's offline flag and each
        // item's state.
        source->CheckExists(false, true);
        if (source->GetItemCount() > 0) {
            dest->SearchFilesEx(kDefaultKindSet, nullptr);
            TItemList items;
            source->GetItems(items);
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                TCatalogItem* item = *it;
                TFolder* owner = item->GetOwner();
                bool gone = !owner || owner->IsOffline() || item->GetState() == isMissing || item->GetState() == isDeleted;
                if (!gone) continue;
                TCatalogItem* fresh = dest->FindItem(item->GetFileName());
                // Skips the item when no file of that name arrived, when the listing reused this
                // very item, or when the arrived file's time or size differ.
                if (!fresh || fresh == item || !SameFile(fresh, item)) continue;
                // The fresh duplicate is marked deleted and removed before the old item is
                // reattached, so dest never holds two items for one file name. The old object
                // survives, with its album and calendar references.
                fresh->SetState(isDeleted);
                dest->RemoveItem(fresh);
                item->SetOwner(dest, false);
                item->SetState(isPresent);
            }
        }
        TFolderList subs;
        source->GetSubFolders(subs);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) MovedFolder(static_cast<TFolder*>(*it), dest, depth + 1);
        // An offline source is dropped from the tree only after its Keep setting and its history
        // entries have been handed to dest.
        if (source->IsOffline()) {
            dest->SetKeep(source->GetKeep());
            if (THistoryList* h = CorvaHistorys()) h->ReplaceFolder(source, dest);
            source->Remove();
        }
    });
}

void CopyFolder(TFolder* source, TFolder* target, const TFolderOpProgress& progress, const TFolderOpAsk& ask) {
    Operation("CopyFolder", [&] {
        TFileOpOptions o;
        o.Progress = progress;
        o.AskReplace = ask;
        // If the file operation throws, CopiedFolder never runs, so the catalog is left as it was.
        CopyIntoFolder(ExcludeTrailingPathDelimiters(source->GetFullName()),
                       ExcludeTrailingPathDelimiters(target->GetFullName()), o);
        CopiedFolder(source, target, 0);
    });
}

void MoveFolder(TFolder* source, TFolder* target, const TFolderOpProgress& progress, const TFolderOpAsk& ask) {
    Operation("MoveFolder", [&] {
        TFileOpOptions o;
        o.Progress = progress;
        o.AskReplace = ask;
        MoveIntoFolder(ExcludeTrailingPathDelimiters(source->GetFullName()),
                       ExcludeTrailingPathDelimiters(target->GetFullName()), o);
        MovedFolder(source, target, 0);
    });
}

// the album utilities' own argument errors
[[noreturn]] void RaiseAlbumUtils(const std::string& message) {
    WriteLog("EAlbumUtilsError\r\n" + message);
    throw EAlbumUtilsError(message);
}

template <class F>
bool Utility(const char* label, F&& fn) {
    // Returns fn's own result on success. Any std::exception becomes a logged false.
    try {
        return fn();
    } catch (const std::exception& e) {
        WriteLog(Format("%s でエラーが発生しました。\r\n%s\r\n%s\r\n", label, ExceptionClassName(e).c_str(), e.what()));
        return false;
    }
}

}  // namespace

// An empty function turns the catalog update off: RaiseCatalogUpdate then calls nothing.
void SetCatalogUpdateRaiser(std::function<void(TCatalogItem*, uint8_t)> raiser) {
    std::lock_guard g(gRaiserLock);
    gRaiser = std::move(raiser);
}

void CheckCopyMoveToFolder(TCustomFolder* source, TCustomFolder* target, bool copy) {
    Operation("CheckCopyMoveToFolder", [&] {
        const std::string word = copy ? "コピー" : "移動";
        if (!source) RaiseEngineRefusal(Format("%s が指定されていません。", (word + "もと").c_str()));
        if (!target) RaiseEngineRefusal(Format("%s が指定されていません。", (word + "さき").c_str()));
        bool allowed = false;
        if (IsAlbumKind(source)) {
            // An album can go anywhere except onto itself or into its own descendants, since that
            // would make a cycle. A root album, one without a parent, cannot be copied or moved at
            // all.
            allowed = source->GetParent() && IsAlbumKind(target) && target != source && !target->IsChildOf(source);
        } else if (source->GetFolderKind() == fkFolder && IsDiskKind(target)) {
            std::string s = ExcludeTrailingPathDelimiters(source->GetFullName());
            std::string t = ExcludeTrailingPathDelimiters(target->GetFullName());
            allowed = copy ? CanCopyFolderTo(s, t) : CanMoveFolderTo(s, t);
        }
        if (!allowed)
            RaiseEngineRefusal(Format("%s を\r\n%s に%sすることはできません。", source->GetFullName().c_str(),
                                      target->GetFullName().c_str(), word.c_str()));
    });
}

void CheckDeleteFolder(TCustomFolder* folder) {
    Operation("CheckDeleteFolder", [&] {
        if (!folder) RaiseEngineRefusal("削除対象 が指定されていません。");
        // A root album cannot be deleted. A disk folder can only if it is fkFolder and the file
        // layer allows it; a disk root never can.
        bool allowed = IsAlbumKind(folder) ? folder->GetParent() != nullptr
                                           : folder->GetFolderKind() == fkFolder &&
                                                 CanDeleteFolder(ExcludeTrailingPathDelimiters(folder->GetFullName()));
        if (!allowed) RaiseEngineRefusal(Format("%s を削除することはできません。", folder->GetFullName().c_str()));
    });
}

void CheckRenameFolder(TCustomFolder* folder) {
    Operation("CheckRenameFolder", [&] {
        if (!folder) RaiseEngineRefusal("リネーム対象 が指定されていません。");
        bool allowed = IsAlbumKind(folder) ? folder->GetParent() != nullptr
                                           : folder->GetFolderKind() == fkFolder &&
                                                 CanRenameFolder(ExcludeTrailingPathDelimiters(folder->GetFullName()));
        if (!allowed) RaiseEngineRefusal(Format("%s をリネームすることはできません。", folder->GetFullName().c_str()));
    });
}

void CheckCreateFolder(TCustomFolder* parent) {
    Operation("CheckCreateFolder", [&] {
        if (!parent) RaiseEngineRefusal("親フォルダ が指定されていません。");
        // Albums always accept children. A disk folder must still be a TFolder that has not been
        // removed; the dynamic_cast turns any other object into a refusal.
        bool allowed = IsAlbumKind(parent);
        if (IsDiskKind(parent)) {
            auto* f = dynamic_cast<TFolder*>(parent);
            allowed = f && !f->IsRemoved();
        }
        if (!allowed) RaiseEngineRefusal(Format("%s に新しいフォルダは作成できません。", parent->GetFullName().c_str()));
    });
}

void CorvaEngineCopyFolder(TCustomFolder* source, TCustomFolder* target, const TFolderOpProgress& progress,
                           const TFolderOpAsk& ask) {
    Operation("CorvaEngineCopyFolder", [&] {
        CheckCopyMoveToFolder(source, target, true);
        if (IsAlbumKind(source)) {
            // CopyAlbum takes the target first and the source second.
            CorvaAlbums()->CopyAlbum(static_cast<TAlbum*>(target), static_cast<TAlbum*>(source), true);
        } else {
            CopyFolder(static_cast<TFolder*>(source), static_cast<TFolder*>(target), progress, ask);
        }
    });
}

void CorvaEngineMoveFolder(TCustomFolder* source, TCustomFolder* target, const TFolderOpProgress& progress,
                           const TFolderOpAsk& ask) {
    Operation("CorvaEngineMoveFolder", [&] {
        CheckCopyMoveToFolder(source, target, false);
        if (IsAlbumKind(source)) {
            // Moving an album only re-parents it; no items change.
            static_cast<TAlbum*>(source)->SetParentAlbum(static_cast<TAlbum*>(target));
        } else {
            MoveFolder(static_cast<TFolder*>(source), static_cast<TFolder*>(target), progress, ask);
        }
    });
}

void CorvaEngineDeleteFolder(TCustomFolder* folder) {
    Operation("CorvaEngineDeleteFolder", [&] {
        CheckDeleteFolder(folder);
        if (IsAlbumKind(folder)) {
            CorvaAlbums()->DeleteAlbumEx(static_cast<TAlbum*>(folder), atUnknown);
            return;
        }
        auto* f = static_cast<TFolder*>(folder);
        std::string path = ExcludeTrailingPathDelimiters(f->GetFullName());
        MoveToTrash(path);  // the user can restore it from the desktop's trash
        // If the directory is still there after trashing, the folder object stays and its contents
        // are rechecked and purged. Otherwise the folder node is removed from the tree.
        if (DirectoryExists(path)) {
            f->CheckExists(true, true);
            f->PurgeForDeletion(true, true);
        } else {
            f->Remove();
        }
    });
}

void CorvaEngineRenameFolder(TCustomFolder* folder, std::string& name) {
    Operation("CorvaEngineRenameFolder", [&] {
        CheckRenameFolder(folder);
        // Checked before sanitizing, so only a truly empty name is refused here.
        if (name.empty()) RaiseEngineRefusal("空白のフォルダ名は無効です。");
        std::string wanted = ReplaceInvalidFileNameChars(name);
        if (IsAlbumKind(folder)) {
            auto* album = static_cast<TAlbum*>(folder);
            album->SetName(wanted);
            // Hands back the name the album accepted, which may differ from wanted.
            name = album->GetName();
            return;
        }
        auto* f = static_cast<TFolder*>(folder);
        TFolder* parent = f->GetParentFolder();
        std::string from = ExcludeTrailingPathDelimiters(f->GetFullName());
        // A folder without a parent cannot be renamed. RenameNoReplace also fails when the new
        // path already exists, and either case raises before the catalog changes.
        std::string to = parent ? JoinFolderPath(parent->GetFullName(), wanted) : std::string();
        if (!parent || !RenameNoReplace(from, to)) RaiseEngineRefusal("フォルダ名の変更に失敗しました。");
        // The catalog is renamed only after the disk rename has succeeded.
        f->Rename(wanted);
        name = f->GetName();
    });
}

TCustomFolder* CorvaEngineCreateChild(TCustomFolder* parent, std::string& name) {
    return Operation("CorvaEngineCreateChild", [&]() -> TCustomFolder* {
        CheckCreateFolder(parent);
        std::string wanted = ReplaceInvalidFileNameChars(name);
        if (IsAlbumKind(parent)) {
            TAlbum* album = CorvaAlbums()->CreateAlbum(static_cast<TAlbum*>(parent), atAlbum, "", wanted);
            if (album) name = album->GetName();
            return album;
        }
        auto* f = static_cast<TFolder*>(parent);
        std::string candidate = wanted;
        // Tries wanted first, then suffixes starting at 2, because n is raised before the first
        // suffix is made. For example, if "Trip" exists, "Trip(2)" is tried next. After "(100000)"
        // is taken, the function gives up with null.
        for (int n = 1; ; ) {
            std::string path = JoinFolderPath(f->GetFullName(), candidate);
            if (!DirectoryExists(path) && !FileExists(path)) break;
            ++n;
            if (n > 100000) return nullptr;
            candidate = Format("%s(%d)", wanted.c_str(), n);
        }
        if (!ForceDirectories(JoinFolderPath(f->GetFullName(), candidate))) return nullptr;
        // The subfolders are rescanned before AddSubFolder, so the tree has seen the new
        // directory.
        f->ScanSubFoldersQuiet();
        TFolder* child = f->AddSubFolder(candidate);
        name = candidate;
        return child;
    });
}

TAlbum* CreateNewTrayAlbum() {
    return Operation("CreateNewTrayAlbum", [&] {
        TAlbumList* albums = CorvaAlbums();
        if (!albums) RaiseEngineRefusal("CorvaEngine が初期化されていません。");
        return albums->CreateAlbum(albums->GetRootAlbum(atTray), atTray, "作業用トレイ", "CorvaTray");
    });
}

bool CorvaAddItemToAlbum(TAlbum* album, TCatalogItem* item, int32_t groupNumber, bool notify, bool raiseUpdate) {
    return Utility("CorvaAddItemToAlbum", [&] {
        if (!album) RaiseAlbumUtils("DestAlbum = nil");
        if (!item) RaiseAlbumUtils("Item = nil");
        album->AddItem(item, groupNumber);
        if (raiseUpdate) RaiseCatalogUpdate(item, 4);
        if (notify) album->NotifyItemsChanged();
        return true;
    });
}

bool CorvaDelItemFromAlbum(TAlbum* album, TCatalogItem* item, bool raiseUpdate, bool notify) {
    return Utility("CorvaDelItemFromAlbum", [&] {
        if (!album) RaiseAlbumUtils("DestAlbum = nil");
        if (!item) RaiseAlbumUtils("Item = nil");
        // An item that is not in the album answers false and raises no event.
        if (!album->FindEntry(item)) return false;
        album->RemoveItem(item);
        if (raiseUpdate) RaiseCatalogUpdate(item, 4);
        if (notify) album->NotifyItemsChanged();
        return true;
    });
}

bool CorvaAddItemsToAlbum(TAlbum* album, const TItemList* items, int32_t groupNumber, bool notify, bool raiseUpdate) {
    return Utility("CorvaAddItemsToAlbum", [&] {
        if (!album) RaiseAlbumUtils("DestAlbum = nil");
        if (!items) RaiseAlbumUtils("Items = nil");
        if (items->empty()) RaiseAlbumUtils("Items.Count = 0");
        bool any = false;
        // The call comes before `|| any` so every item is still tried after one succeeds, and a
        // failing item (logged, false) does not stop the rest. Each item is added with notify
        // false, so the album is notified once at the end.
        for (TCatalogItem* it : *items) any = CorvaAddItemToAlbum(album, it, groupNumber, false, raiseUpdate) || any;
        if (notify && any) album->NotifyItemsChanged();
        return any;
    });
}

bool CorvaDelItemsFromAlbum(TAlbum* album, const TItemList* items, bool raiseUpdate, bool notify) {
    return Utility("CorvaDelItemsFromAlbum", [&] {
        if (!album) RaiseAlbumUtils("DestAlbum = nil");
        if (!items) RaiseAlbumUtils("Items = nil");
        if (items->empty()) RaiseAlbumUtils("Items.Count = 0");
        bool any = false;
        // Same order as the add loop, so every item is tried and the album is notified at most
        // once.
        for (TCatalogItem* it : *items) any = CorvaDelItemFromAlbum(album, it, raiseUpdate, false) || any;
        if (notify && any) album->NotifyItemsChanged();
        return any;
    });
}

bool CorvaGetFolderPathWithOutRoot(TCustomFolder* folder, std::string& path) {
    return Utility("CorvaGetFolderPathWithOutRoot", [&] {
        if (!folder) RaiseAlbumUtils("SourceFolder = nil");
        // disk folders are joined with the path delimiter, albums and calendar nodes with a backslash
        const char* delim = folder->GetCategory() == fcDiskFolder ? "/" : "\\";
        path = folder->GetCaption();
        // Stops at the node whose parent is null, so the root's caption is left out. For example,
        // a disk folder C under Root/A/B gives "A/B/C", and an album gives "A\B\C".
        for (TCustomFolder* p = folder->GetParent(); p && p->GetParent(); p = p->GetParent()) path = p->GetCaption() + delim + path;
        return true;
    });
}

}  // namespace fv
