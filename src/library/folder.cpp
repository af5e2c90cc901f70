/*
 * Keeps the catalog's tree of folders. Each TFolder holds its items in a vector sorted by name
 * order for binary search and its subfolders sorted the same way. It also keeps lists of removed
 * items and subfolders, which it still owns and frees. Disk passes refresh the tree: EnumFiles
 * lists a directory's files into items through an extension registry, ScanSubFolders lists
 * subdirectories with a cache keyed on the directory's facts, and CheckExists marks folders
 * offline and items missing. Drive facts are asked of the parent until a TFolderRoot answers.
 * Saving writes folder records in tree order through a buffer, loading reads them back with an
 * explicit stack, and a recursive mutex guards each folder's fields.
 */
#include "library/folder.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "platform/file_sys.h"
#include "library/export_info.h"
#include "platform/collate.h"

namespace fv {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

int CompareFolderNames(const TFolder* a, const TFolder* b) { return CompareNameOrder(a->GetName(), b->GetName()); }

}  // namespace

// Trailing slashes of the parent are dropped before joining: "/mnt/" and "a" give "/mnt/a", and a
// parent of "/" or "" gives "/a".
std::string JoinFolderPath(const std::string& parentFullName, const std::string& name) {
    std::string p = parentFullName;
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p + "/" + name;
}

// Writes only the bytes buffered so far, up to the position, and rewinds the buffer for reuse.
void FlushFolderSaveBuffer(TStream& file, TMemoryStream& buffer) {
    int64_t n = buffer.Position();
    if (n > 0) file.WriteBuffer(buffer.Data().data(), n);
    buffer.SetPosition(0);
}

TFolder::TFolder(const std::string& name) : FName(name), FFullName(name) {}

TFolder::~TFolder() {
    // a failure while freeing one object stops that list only
    auto freeAll = [](auto& list) {
        try {
            for (auto*& entry : list) {
                auto* p = entry;
                entry = nullptr;
                // Each pointer is cleared before its delete, so a throwing destructor leaves no
                // freed pointer in the part of the list already visited.
                delete p;
            }
        } catch (...) {
        }
        list.clear();
    };
    // Every folder below is taken out of its parent's lists first, so that each one frees
    // only its own items: a deep tree is freed by this loop, not by one call per level.
    std::vector<TFolder*> below;
    auto takeSubFolders = [&below](TFolder* f) {
        below.insert(below.end(), f->FSubFolders.begin(), f->FSubFolders.end());
        below.insert(below.end(), f->FRemovedSubFolders.begin(), f->FRemovedSubFolders.end());
        f->FSubFolders.clear();
        f->FRemovedSubFolders.clear();
    };
    takeSubFolders(this);
    for (size_t i = 0; i < below.size(); ++i) takeSubFolders(below[i]);
    // Items are freed only after the list is emptied and its version bumped, so nothing read
    // through this folder still names them.
    std::vector<TCatalogItem*> items;
    for (TItemEntry& e : FItems) items.push_back(e.Item);
    FItems.clear();
    ++FItemsVersion;
    freeAll(items);
    freeAll(FRemovedItems);
    freeAll(below);
}

std::string TFolder::GetName() const {
    Guard g(FLock);
    return FName;
}

std::string TFolder::GetFullName() const {
    Guard g(FLock);
    return FFullName;
}

bool TFolder::HasSubFolders() const {
    Guard g(FLock);
    return !FSubFolders.empty();
}

TCustomFolder* TFolder::GetParent() const { return GetParentFolder(); }

TFolder* TFolder::GetParentFolder() const {
    Guard g(FLock);
    return FParent;
}

int TFolder::GetItemCount() const {
    Guard g(FLock);
    return static_cast<int>(FItems.size());
}

int TFolder::GetItemCountOfKinds(TKindSet kinds) const {
    Guard g(FLock);
    int n = 0;
    for (const TItemEntry& e : FItems)
        if (KindInSet(e.Item->GetKind(), kinds)) ++n;
    return n;
}

int TFolder::GetMarkedItemCount() const {
    // the epoch is read before the items: a mark set during the count leaves a newer epoch behind
    // it, so the next call counts again
    const uint64_t epoch = TCatalogItem::MarkEpoch();
    Guard g(FLock);
    // A stored count below zero means none is kept; otherwise the count is reused while neither
    // the mark epoch nor the item list has changed.
    if (FMarkedCount >= 0 && FMarkedAtEpoch == epoch && FMarkedAtVersion == FItemsVersion) return FMarkedCount;
    int n = 0;
    for (const TItemEntry& e : FItems)
        if (e.Item->IsMarked()) ++n;
    FMarkedCount = n;
    FMarkedAtEpoch = epoch;
    FMarkedAtVersion = FItemsVersion;
    return n;
}

bool TFolder::IsChildOf(const TCustomFolder* folder) const {
    if (!folder) return false;
    // The walk starts at the parent, so a folder is never its own child.
    for (TFolder* p = GetParentFolder(); p; p = p->GetParentFolder())
        if (p == folder) return true;
    return false;
}

void TFolder::GetSubFolders(TFolderList& list) const {
    Guard g(FLock);
    list.insert(list.end(), FSubFolders.begin(), FSubFolders.end());
}

void TFolder::GetRemovedSubFolders(TFolderList& list) const {
    Guard g(FLock);
    list.insert(list.end(), FRemovedSubFolders.begin(), FRemovedSubFolders.end());
}

void TFolder::GetItems(TItemList& list) const {
    Guard g(FLock);
    for (const TItemEntry& e : FItems) list.push_back(e.Item);
}

void TFolder::GetItemsOfKinds(TKindSet kinds, TItemList& list) const {
    Guard g(FLock);
    for (const TItemEntry& e : FItems)
        if (KindInSet(e.Item->GetKind(), kinds)) list.push_back(e.Item);
}

void TFolder::GetRemovedItems(TItemList& list) const {
    Guard g(FLock);
    list.insert(list.end(), FRemovedItems.begin(), FRemovedItems.end());
}

int TFolder::GetRemovedItemCount() const {
    Guard g(FLock);
    return static_cast<int>(FRemovedItems.size());
}

int TFolder::GetRemovedSubFolderCount() const {
    Guard g(FLock);
    return static_cast<int>(FRemovedSubFolders.size());
}

void TFolder::SearchFilesEx(TKindSet kinds, TItemList* list) {
    // An empty kind set lists nothing; otherwise a registry for just these kinds is built for this
    // one listing.
    if (kinds == 0) return;
    TExtItems registry(kinds);
    EnumFiles(registry, list);
}

// --- drive facts: asked of the parent, answered by the root

int32_t TFolder::GetDriveType() const {
    // Each ancestor is asked in turn; a chain that ends without a root overriding this answers 0,
    // and the serial, names and drive record below follow the same path.
    TFolder* p = GetParentFolder();
    return p ? p->GetDriveType() : 0;
}

uint32_t TFolder::GetVolumeSerial() const {
    TFolder* p = GetParentFolder();
    return p ? p->GetVolumeSerial() : 0;
}

std::string TFolder::GetDriveName() const {
    TFolder* p = GetParentFolder();
    return p ? p->GetDriveName() : std::string();
}

std::string TFolder::GetVolumeName() const {
    TFolder* p = GetParentFolder();
    return p ? p->GetVolumeName() : std::string();
}

void TFolder::GetDriveInfo(TDriveInfoRec& info) const {
    TFolder* p = GetParentFolder();
    if (p) {
        p->GetDriveInfo(info);
        return;
    }
    info.DriveType = 0;
    info.SerialNumber = 0;
    info.VolumeName.clear();
    info.Drive.clear();
}

// --- sorted item list

size_t TFolder::LowerBound(const std::string& name) const {
    size_t lo = 0, hi = FItems.size();
    // names come in name order more often than not (a folder copied or moved, a listing): one
    // comparison with the last entry places them at the end
    if (hi == 0 || CompareNameOrder(FItems.back().Name, name) < 0) return hi;
    --hi;  // the last entry is not below name
    // The answer now lies in [0, size-1]. For "a", "c", "e" and the name "b": mid 1 ("c") is not
    // below, so hi becomes 1; mid 0 ("a") is below, so lo becomes 1, which is returned.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (CompareNameOrder(FItems[mid].Name, name) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

void TFolder::SortEntries(std::vector<TItemEntry>& entries) {
    auto less = [](const TItemEntry& a, const TItemEntry& b) { return CompareNameOrder(a.Name, b.Name) < 0; };
    // An already sorted list is returned untouched.
    if (std::is_sorted(entries.begin(), entries.end(), less)) return;
    // each name's key once, then byte comparisons
    struct TKeyed {
        std::string Key;
        size_t At;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keyed.push_back({CollationKeyIgnoreCase(entries[i].Name), i});
    // Ties of the case-less key are broken by the exact name, and the stable sort keeps input
    // order for exact duplicates.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const TKeyed& a, const TKeyed& b) {
        int r = CompareTextExact(a.Key, b.Key);
        return (r != 0 ? r : CompareTextExact(entries[a.At].Name, entries[b.At].Name)) < 0;
    });
    std::vector<TItemEntry> sorted;
    sorted.reserve(entries.size());
    for (const TKeyed& k : keyed) sorted.push_back(std::move(entries[k.At]));
    entries = std::move(sorted);
}

int TFolder::IndexOfItem(const TCatalogItem* item) const {
    // by name first (binary search), by identity when the name does not lead to it
    std::string name = item->GetFileName();
    // Only the run of entries with exactly this name is checked first; when the entry was stored
    // under a name the item no longer reports, the linear pass below still finds it.
    for (size_t i = LowerBound(name); i < FItems.size() && FItems[i].Name == name; ++i)
        if (FItems[i].Item == item) return static_cast<int>(i);
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Item == item) return static_cast<int>(i);
    return -1;
}

TCatalogItem* TFolder::FindItem(const std::string& name) const {
    Guard g(FLock);
    size_t i = LowerBound(name);
    if (i < FItems.size() && FItems[i].Name == name) return FItems[i].Item;
    return nullptr;
}

TCatalogItem* TFolder::FindOrCreateItem(const std::string& name, bool* created) {
    Guard g(FLock);
    size_t i = LowerBound(name);
    // An existing item of that exact name is returned and nothing is created.
    if (i < FItems.size() && FItems[i].Name == name) {
        if (created) *created = false;
        return FItems[i].Item;
    }
    TCatalogItem* item = CreateItem();
    item->SetFileNameRaw(name);
    item->SetOwnerRaw(this);
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(i), TItemEntry{name, item});
    ++FItemsVersion;
    if (created) *created = true;
    return item;
}

bool TFolder::AddItem(TCatalogItem* item) {
    if (!item) return false;
    std::string name = item->GetFileName();
    Guard g(FLock);
    size_t i = LowerBound(name);
    // A name already held answers true only when this very item holds it; a different item of that
    // name is not added and the call answers false.
    if (i < FItems.size() && FItems[i].Name == name) return FItems[i].Item == item;
    item->SetOwnerRaw(this);
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(i), TItemEntry{name, item});
    ++FItemsVersion;
    return true;
}

void TFolder::RemoveItem(TCatalogItem* item) {
    Guard g(FLock);
    int i = IndexOfItem(item);
    if (i >= 0) FItems.erase(FItems.begin() + i);
    ++FItemsVersion;
    // Only an item that was in the list is kept as removed, and only once, so the destructor frees
    // it exactly once.
    if (std::find(FRemovedItems.begin(), FRemovedItems.end(), item) == FRemovedItems.end() && (i >= 0))
        FRemovedItems.push_back(item);
}

int TFolder::RemoveAllItems() {
    std::vector<TCatalogItem*> items;
    {
        Guard g(FLock);
        for (TItemEntry& e : FItems) {
            items.push_back(e.Item);
            FRemovedItems.push_back(e.Item);
        }
        FItems.clear();
        ++FItemsVersion;
    }
    // States are set after the folder's lock is released.
    for (TCatalogItem* it : items) it->SetState(isDeleted);
    return static_cast<int>(items.size());
}

void TFolder::RenameItem(TCatalogItem* item, const std::string& name) {
    Guard g(FLock);
    int i = IndexOfItem(item);
    // An item this folder does not list only gets its new name.
    if (i < 0) {
        item->SetFileNameRaw(name);
        return;
    }
    FItems.erase(FItems.begin() + i);
    ++FItemsVersion;
    item->SetFileNameRaw(name);
    // The entry is reinserted at the new name's place, so the list stays sorted.
    size_t at = LowerBound(name);
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), TItemEntry{name, item});
    ++FItemsVersion;
}

void TFolder::DetachItem(TCatalogItem* item) {
    Guard g(FLock);
    // The item leaves both lists, so this folder's destructor no longer frees it.
    int i = IndexOfItem(item);
    if (i >= 0) FItems.erase(FItems.begin() + i);
    ++FItemsVersion;
    std::erase(FRemovedItems, item);
}

void TFolder::DetachItems(const std::vector<TCatalogItem*>& items) {
    if (items.empty()) return;
    // A hash set makes each membership test constant time, so detaching many items costs one pass
    // over each list.
    const std::unordered_set<TCatalogItem*> gone(items.begin(), items.end());
    Guard g(FLock);
    std::erase_if(FItems, [&](const TItemEntry& e) { return gone.count(e.Item) > 0; });
    ++FItemsVersion;
    std::erase_if(FRemovedItems, [&](TCatalogItem* it) { return gone.count(it) > 0; });
}

// --- subfolders

TFolder* TFolder::FindSubFolder(const std::string& name) const {
    Guard g(FLock);
    // The binary search relies on FSubFolders being in name order. AddSubFolder and SetParent
    // insert in place, and ResortSubFolders restores the order, including after a load.
    size_t lo = 0, hi = FSubFolders.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int r = CompareNameOrder(FSubFolders[mid]->GetName(), name);
        if (r == 0) return FSubFolders[mid];
        if (r < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

TFolder* TFolder::AddSubFolder(const std::string& name) {
    TFolder* created = nullptr;
    TFolder* found = nullptr;
    {
        Guard g(FLock);
        size_t lo = 0, hi = FSubFolders.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            int r = CompareNameOrder(FSubFolders[mid]->GetName(), name);
            if (r == 0) {
                found = FSubFolders[mid];
                break;
            }
            if (r < 0) lo = mid + 1;
            else hi = mid;
        }
        if (!found) {
            // The new folder's parent, full path and update event are set under its own lock
            // before it becomes visible in this list.
            created = CreateSubFolder(name);
            {
                Guard cg(created->FLock);
                created->FParent = this;
                created->FFullName = JoinFolderPath(FFullName, name);
                created->FUpdateEvent = FUpdateEvent;
            }
            FSubFolders.insert(FSubFolders.begin() + static_cast<std::ptrdiff_t>(lo), created);
        }
    }
    if (created) {
        // The creation event is raised after this folder's lock is released.
        created->DoUpdated(feCreated, 0);
        return created;
    }
    return found;
}

void TFolder::ResortSubFolders() {
    Guard g(FLock);
    std::stable_sort(FSubFolders.begin(), FSubFolders.end(),
                     [](const TFolder* a, const TFolder* b) { return CompareFolderNames(a, b) < 0; });
}

void TFolder::RecomputePath() {
    // parents before children, without one call per level
    std::vector<TFolder*> todo{this};
    while (!todo.empty()) {
        TFolder* f = todo.back();
        todo.pop_back();
        TFolder* parent = f->GetParentFolder();
        std::string parentName = parent ? parent->GetFullName() : std::string();
        Guard g(f->FLock);
        // The parent's full name is read before f's lock is taken, and children are queued only
        // after f's path is set, so each child joins a path that is already recomputed.
        f->FFullName = parent ? JoinFolderPath(parentName, f->FName) : f->FName;
        todo.insert(todo.end(), f->FSubFolders.begin(), f->FSubFolders.end());
        todo.insert(todo.end(), f->FRemovedSubFolders.begin(), f->FRemovedSubFolders.end());
    }
}

void TFolder::Rename(const std::string& name) {
    {
        Guard g(FLock);
        if (FName == name) return;  // exact: a change of case is a rename here
        FName = name;
    }
    // The whole subtree's paths change with the name, and the parent resorts because the new name
    // may move this folder in its order.
    RecomputePath();
    if (TFolder* p = GetParentFolder()) p->ResortSubFolders();
    // the tree list renumbers its folders when it sees event 1
    DoUpdated(feNameChanged, 0);
}

bool TFolder::CanMoveTo(const TFolder* folder) const {
    // Moving onto itself, its current parent or one of its descendants is refused; the last would
    // make a cycle.
    if (!folder || folder == this || folder == GetParentFolder()) return false;
    if (folder->IsChildOf(this)) return false;
    return true;
}

void TFolder::SetParent(TFolder* folder) {
    TFolder* old = GetParentFolder();
    if (old == folder) return;
    // Listeners get the old parent before and after the move, the second time even when the move
    // throws.
    DoUpdated(feParentChanging, reinterpret_cast<intptr_t>(old));
    try {
        if (old) {
            Guard g(old->FLock);
            std::erase(old->FSubFolders, this);
        }
        {
            Guard g(FLock);
            FParent = folder;
        }
        RecomputePath();
        if (folder) {
            std::string name = GetName();
            Guard g(folder->FLock);
            bool clash = false;
            for (TFolder* f : folder->FSubFolders)
                if (f->GetName() == name) clash = true;
            if (!clash) {
                // Inserted at its name-order place so that FindSubFolder's binary search still
                // holds.
                auto at = std::lower_bound(folder->FSubFolders.begin(), folder->FSubFolders.end(), this,
                                           [](const TFolder* a, const TFolder* b) { return CompareFolderNames(a, b) < 0; });
                folder->FSubFolders.insert(at, this);
            }
        }
    } catch (...) {
        RecomputePath();
        DoUpdated(feParentChanged, reinterpret_cast<intptr_t>(old));
        throw;
    }
    DoUpdated(feParentChanged, reinterpret_cast<intptr_t>(old));
}

bool TFolder::IsOffline() const {
    Guard g(FLock);
    return FOffline;
}

void TFolder::SetOffline(bool offline) {
    TFolderList subs;
    {
        Guard g(FLock);
        FOffline = offline;
        // Only going offline spreads to subfolders; coming online affects this folder alone, and
        // ScanSubFolders brings listed subfolders back one by one.
        if (offline) subs.insert(subs.end(), FSubFolders.begin(), FSubFolders.end());
    }
    for (TCustomFolder* f : subs) static_cast<TFolder*>(f)->SetOffline(true);
}

// --- removal and purge

bool TFolder::HasRemovedSubFolder(const TFolder* folder) const {
    Guard g(FLock);
    return std::find(FRemovedSubFolders.begin(), FRemovedSubFolders.end(), folder) != FRemovedSubFolders.end();
}

bool TFolder::IsRemoved() const {
    const TFolder* f = this;
    // Climbs toward the root; any ancestor that keeps the folder below it among its removed
    // subfolders makes it removed.
    for (TFolder* p = f->GetParentFolder(); p; f = p, p = p->GetParentFolder())
        if (p->HasRemovedSubFolder(f)) return true;
    // the top of the chain: a removed root says so itself
    return f != this && f->IsRemoved();
}

void TFolder::RemoveSubFolderToRemoved(TFolder* folder) {
    Guard g(FLock);
    auto it = std::find(FSubFolders.begin(), FSubFolders.end(), folder);
    // A folder not among the live subfolders is left where it is.
    if (it == FSubFolders.end()) return;
    FSubFolders.erase(it);
    FRemovedSubFolders.push_back(folder);
}

void TFolder::Remove() {
    // Items and subfolders move to the removed lists depth first, so the whole subtree is marked
    // before this folder's own removed event.
    RemoveAllItems();
    TFolderList subs;
    GetSubFolders(subs);
    for (TCustomFolder* f : subs) static_cast<TFolder*>(f)->Remove();
    if (TFolder* p = GetParentFolder()) p->RemoveSubFolderToRemoved(this);
    DoUpdated(feRemoved, 0);
}

void TFolder::RemoveItemsWhere(const std::function<bool(TCatalogItem*)>& drop) {
    std::vector<TCatalogItem*> gone;
    {
        Guard g(FLock);
        std::vector<TItemEntry> keep;
        keep.reserve(FItems.size());
        for (TItemEntry& e : FItems) {
            if (drop(e.Item)) {
                FRemovedItems.push_back(e.Item);
                gone.push_back(e.Item);
            } else {
                keep.push_back(std::move(e));
            }
        }
        FItems = std::move(keep);
        ++FItemsVersion;
    }
    // marked outside the folder's lock
    for (TCatalogItem* it : gone) it->SetState(isDeleted);
}

bool TFolder::PurgeImpl(bool recursive, bool purgeItems, bool forDeletion) {
    if (recursive) {
        TFolderList subs;
        GetSubFolders(subs);
        for (TCustomFolder* f : subs) static_cast<TFolder*>(f)->PurgeImpl(true, purgeItems, forDeletion);
    }
    if (purgeItems) {
        RemoveItemsWhere([forDeletion](TCatalogItem* item) {
            const uint8_t s = item->GetState();
            // Deleted items always go; missing ones go only when purging for deletion.
            return s == isDeleted || (forDeletion && s == isMissing);
        });
    }
    bool needed;
    {
        Guard g(FLock);
        // A folder is kept while it has subfolders or items, or is marked to keep, or, outside a
        // deletion purge, has a decided check state.
        needed = !FSubFolders.empty() || !FItems.empty() || GetKeep() || (!forDeletion && GetCheckState() != csUndecided);
    }
    // Children are purged first, so a parent they leave empty can go in the same call; the return
    // value tells whether this folder stayed.
    if (!needed) Remove();
    return needed;
}

bool TFolder::Purge(bool recursive, bool purgeItems) { return PurgeImpl(recursive, purgeItems, false); }

bool TFolder::PurgeForDeletion(bool recursive, bool purgeItems) { return PurgeImpl(recursive, purgeItems, true); }

// --- disk checks and scans

namespace {
// drive folders stored while an unlabelled volume was still named "" are the same volume as "Unknown"
bool SameVolumeName(const std::string& a, const std::string& b) {
    auto norm = [](const std::string& s) { return s.empty() ? std::string("Unknown") : s; };
    return norm(a) == norm(b);
}
}  // namespace

void TFolder::CheckExists(bool recursive, bool checkItems) {
    std::string path = GetFullName();
    bool match = false;
    try {
        TFileFacts facts;
        // Only an existing directory on a drive whose type, serial and volume name match this
        // folder's root counts as present; any other outcome, including an exception, sends the
        // folder and its subfolders offline.
        bool exists = ReadFileFacts(path, facts) && facts.IsDirectory;
        if (exists) {
            TDriveInfoRec info;
            if (fv::GetDriveInfo(path, info) && info.DriveType != DRIVE_NO_ROOT_DIR) {
                TDriveInfoRec mine;
                GetDriveInfo(mine);
                match = info.DriveType == mine.DriveType && info.SerialNumber == mine.SerialNumber &&
                        SameVolumeName(info.VolumeName, mine.VolumeName);
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolder.CheckExists", e);
        match = false;
    }
    SetOffline(!match);
    if (checkItems) {
        TItemList items;
        GetItems(items);
        std::string folder = path;
        for (TCatalogItem* it : items) {
            bool missing = true;
            // When the folder does not match, every item is marked missing without touching the
            // disk; otherwise an item whose path is gone or is a directory is missing.
            if (match) {
                TFileFacts f;
                missing = !ReadFileFacts(JoinFolderPath(folder, it->GetFileName()), f) || f.IsDirectory;
            }
            it->SetMissing(missing);
        }
    }
    if (recursive) {
        TFolderList subs;
        GetSubFolders(subs);
        for (TCustomFolder* f : subs) static_cast<TFolder*>(f)->CheckExists(recursive, checkItems);
    }
}

void TFolder::EnumFiles(const TExtItems& registry, TItemList* out) {
    // The scan lock is held for the whole listing, so two listings of one folder never overlap;
    // FLock is taken only briefly.
    std::lock_guard<std::mutex> scan(FScanLock);
    TKindSet kinds = registry.GetKindSet();
    std::string path = GetFullName();

    // exact-name index of the current items (a copy sorted by bytes, searched by halving: no
    // allocation per file). The items of the scanned kinds that the listing does not see are
    // marked missing after it, not before: while a large folder is listed, other readers (the
    // file updater's pass, a calendar listing) would otherwise find its present photos missing.
    std::vector<TItemEntry> snapshot;
    {
        Guard g(FLock);
        snapshot = FItems;
    }
    // Sorted by bytes for the exact-name lookup, because FItems' own order comes from the
    // collation and may differ.
    std::sort(snapshot.begin(), snapshot.end(), [](const TItemEntry& a, const TItemEntry& b) { return a.Name < b.Name; });
    std::vector<uint8_t> seen(snapshot.size(), 0);
    auto known = [&](std::string_view name) -> TCatalogItem* {
        auto it = std::lower_bound(snapshot.begin(), snapshot.end(), name,
                                   [](const TItemEntry& e, std::string_view key) { return std::string_view(e.Name) < key; });
        if (it == snapshot.end() || it->Name != name) return nullptr;
        // Marking seen records which existing items the listing reached.
        seen[static_cast<size_t>(it - snapshot.begin())] = 1;
        return it->Item;
    };

    std::vector<TItemEntry> created;
    TItemList newItems;
    TDirListResult result = TDirListResult::Failed;
    try {
        TExtItem ext;
        TSearchRec rec;  // one for the listing: its name keeps its room between files
        // The filter's lookup leaves the kind and viewability in ext, which the entry callback
        // then reads.
        result = ListDirectory(
            path,
            [&](std::string_view name, bool) { return registry.FindItem(ExtractFileExtView(name), ext); },
            [&](std::string_view name, const TFileFacts& facts) {
                if (!facts.IsFile) return;
                rec.Name.assign(name);
                rec.Size = facts.Size;
                rec.MTimeSec = facts.MTimeSec;
                rec.MTimeNsec = facts.MTimeNsec;
                rec.ReadOnly = facts.ReadOnly;
                TCatalogItem* item = known(name);
                if (!item) {
                    item = CreateItem();
                    item->SetOwnerRaw(this);
                    // A copy of the name goes into the entry, because rec.Name is overwritten by
                    // the next file.
                    created.push_back(TItemEntry{rec.Name, item});
                    newItems.push_back(item);
                }
                item->UpdateFromSearchRecEx(rec, ext.Kind, ext.Viewable);
                if (out) out->push_back(item);
            });
    } catch (const std::exception& e) {
        WriteLogFailed("TFolder.EnumFiles", e);
        result = TDirListResult::Failed;
    }

    // new items join the sorted list in one merge
    if (!created.empty()) {
        // The new items get their names only now, just before they join the list.
        for (TItemEntry& e : created) e.Item->SetFileNameRaw(e.Name);
        SortEntries(created);
        auto less = [](const TItemEntry& a, const TItemEntry& b) { return CompareNameOrder(a.Name, b.Name) < 0; };
        Guard g(FLock);
        std::vector<TItemEntry> merged;
        merged.reserve(FItems.size() + created.size());
        // Both inputs are in name order, so one merge keeps FItems sorted; items created during
        // the listing were never in FItems before this point.
        std::merge(std::make_move_iterator(FItems.begin()), std::make_move_iterator(FItems.end()),
                   std::make_move_iterator(created.begin()), std::make_move_iterator(created.end()),
                   std::back_inserter(merged), less);
        FItems = std::move(merged);
        ++FItemsVersion;
    }

    if (!newItems.empty()) {
        try {
            // Only new items load their stored info, and a failure there is logged without
            // stopping the scan.
            LoadInfoDataXml(newItems, path);
        } catch (const std::exception& e) {
            WriteLogFailed("TFolder.EnumFiles", e);
        }
    }

    size_t unseen = 0;
    for (size_t i = 0; i < snapshot.size(); ++i)
        if (!seen[i] && snapshot[i].Item->MarkMissingIfOfKinds(kinds)) ++unseen;
    if (result == TDirListResult::Failed) {
        // The folder exists but could not be read to the end (no permission, I/O error,
        // a medium pulled out): what was not seen stays missing and the folder goes
        // offline, so that the user's marks, comments and ratings are not thrown away.
        SetOffline(true);
        return;
    }
    // After a complete listing, every missing item of the scanned kinds moves to the removed list,
    // including items marked missing before this pass.
    if (unseen > 0)
        RemoveItemsWhere([kinds](TCatalogItem* item) { return KindInSet(item->GetKind(), kinds) && item->GetState() == isMissing; });
}

namespace {
// Counts the directory reads made by ScanSubFolders across all folders; answers from the cache are
// not counted.
std::atomic<int> gSubFolderListings{0};
}  // namespace

int TFolder::SubFolderListings() { return gSubFolderListings.load(); }

void TFolder::ScanSubFolders(TFolderList* out) {
    TFolderList rest;
    GetSubFolders(rest);
    std::vector<std::string> names;
    // A directory gains or loses an entry only with a new modification time (and change time),
    // so while its facts are those of the last listing, that listing's subfolders are the ones
    // there now and the directory is not read again (a full pass reads each folder once, for
    // its files). A listing is trusted only when the directory had not changed for two seconds
    // before it: a change within the same tick of a coarse clock would otherwise go unseen.
    TFileFacts dir;
    const std::string path = GetFullName();
    // Without the directory's facts the cache is neither used nor stored.
    const bool haveFacts = ReadFileFacts(path, dir) && dir.IsDirectory;
    auto same = [&](const TSubListing& l) {
        return l.Valid && l.Device == dir.Device && l.Inode == dir.Inode && l.Size == dir.Size &&
               l.MTimeSec == dir.MTimeSec && l.MTimeNsec == dir.MTimeNsec && l.CTimeSec == dir.CTimeSec &&
               l.CTimeNsec == dir.CTimeNsec;
    };
    bool cached = false;
    if (haveFacts) {
        Guard g(FLock);
        if (same(FSubListing)) {
            names = FSubListing.Names;
            cached = true;
        }
    }
    if (!cached) {
        const int64_t listedAt = static_cast<int64_t>(std::time(nullptr));
        TDirListResult result = TDirListResult::Failed;
        ++gSubFolderListings;
        try {
            result = ListDirectory(
                path, [](std::string_view, bool maybeDir) { return maybeDir; },
                [&](std::string_view name, const TFileFacts& facts) {
                    if (facts.IsDirectory) names.emplace_back(name);
                });
        } catch (const std::exception& e) {
            WriteLogFailed("TFolder.ScanSubFolders", e);
            result = TDirListResult::Failed;
        }
        // Example: a directory last changed at second 100 and listed at 101 is not cached; listed
        // at 102, it is.
        const bool settled = dir.MTimeSec + 2 <= listedAt;
        Guard g(FLock);
        // The cache is cleared first, so a failed or unsettled listing is never reused.
        FSubListing = TSubListing{};
        if (haveFacts && result == TDirListResult::Ok && settled) {
            FSubListing = TSubListing{true, dir.Device, dir.Inode, dir.Size, dir.MTimeSec, dir.CTimeSec,
                                      dir.MTimeNsec, dir.CTimeNsec, names};
        }
    }
    for (const std::string& name : names) {
        TFolder* sub = AddSubFolder(name);
        sub->SetOffline(false);
        if (out) out->push_back(sub);
        // Whatever stays in rest was not listed, and goes offline with its subfolders.
        std::erase(rest, static_cast<TCustomFolder*>(sub));
    }
    for (TCustomFolder* f : rest) static_cast<TFolder*>(f)->SetOffline(true);
}

// --- persistence

uint32_t TFolder::SaveOwnRecord(TStream& file, TMemoryStream& buffer, int32_t& itemCounter, TFolderList& subs) {
    std::string name;
    TItemList items;
    {
        Guard g(FLock);
        name = FName;
        for (const TItemEntry& e : FItems) items.push_back(e.Item);
        subs.insert(subs.end(), FSubFolders.begin(), FSubFolders.end());
    }
    buffer.WriteText(name);
    TCustomFolder::SaveToStream(buffer);
    // The options are written only when they follow, and loading reads them under the same test,
    // so both sides must agree.
    if (GetOptionsFollow()) SaveOptions(buffer);
    buffer.WriteU32(static_cast<uint32_t>(items.size()));
    for (TCatalogItem* it : items) {
        // Items are numbered in save order through the caller's counter, which runs across every
        // folder of the save.
        it->SetItemNumber(itemCounter++);
        it->SaveToStream(buffer);
    }
    // The buffer goes to the file once it passes kSaveBufferLimit, checked once per folder record.
    if (buffer.Position() > kSaveBufferLimit) FlushFolderSaveBuffer(file, buffer);
    buffer.WriteU32(static_cast<uint32_t>(subs.size()));
    // Returns the subfolder count just written, and subs holds those subfolders for the caller's
    // walk.
    return static_cast<uint32_t>(subs.size());
}

void TFolder::SaveFolderRecord(TStream& file, TMemoryStream& buffer, int32_t& itemCounter) {
    // records follow in tree order (each folder before its subfolders); the walk keeps its
    // own stack instead of one call per level
    std::vector<TFolder*> todo{this};
    TFolderList subs;
    while (!todo.empty()) {
        TFolder* f = todo.back();
        todo.pop_back();
        subs.clear();
        f->SaveOwnRecord(file, buffer, itemCounter, subs);
        // Subfolders are pushed in reverse so the first one is saved next. Each folder's record is
        // thus followed by its subtrees in list order, the order LoadFromStream reads.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) todo.push_back(static_cast<TFolder*>(*it));
    }
}

void TFolder::SaveToStream(TStream& file, TMemoryStream& buffer, int32_t& itemCounter) {
    SaveFolderRecord(file, buffer, itemCounter);
}

uint32_t TFolder::LoadOwnRecord(TStream& stream) {
    // the smallest item record: version, length 0 and seven empty texts
    constexpr int64_t kMinItemBytes = 4 + 2 + 7 * 4;
    constexpr int64_t kMinFolderBytes = 4 + 1 + 4 + 4;
    std::string name = stream.ReadText();
    {
        Guard g(FLock);
        FName = name;
        FFullName = name;
    }
    TCustomFolder::LoadFromStream(stream);
    if (GetOptionsFollow()) LoadOptions(stream);
    uint32_t count = stream.ReadU32();
    // Each item needs at least 34 bytes, so a count the remaining bytes cannot hold is refused
    // before reserving: with 340 bytes left, 10 items pass and 11 throw.
    if (static_cast<int64_t>(count) > stream.Remaining() / kMinItemBytes) throw EReadError("Stream read error");
    {
        Guard g(FLock);
        FItems.reserve(FItems.size() + count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<TCatalogItem> item(CreateItem());
        item->LoadFromStream(stream);
        item->SetOwnerRaw(this);
        // The item is released from its unique_ptr only after push_back, so a throwing load or
        // push frees it.
        TItemEntry entry{item->GetFileName(), item.get()};
        Guard g(FLock);
        FItems.push_back(std::move(entry));
        ++FItemsVersion;
        item.release();
    }
    // the stored order is the sorted order of the program that wrote it; a newer
    // collation may order some names differently, and binary searches need ours
    {
        Guard g(FLock);
        SortEntries(FItems);
    }
    uint32_t subCount = stream.ReadU32();
    // Each subfolder record needs at least 13 bytes, and the count is checked against the
    // remaining bytes the same way.
    if (static_cast<int64_t>(subCount) > stream.Remaining() / kMinFolderBytes) throw EReadError("Stream read error");
    return subCount;
}

void TFolder::LoadFromStream(TStream& stream) {
    // Subfolder records nest in the data; they are read with a stack of our own, and a
    // nesting deeper than any path can name stops the load (a crafted file cannot make
    // us recurse once per level).
    struct TFrame {
        TFolder* Folder;
        uint32_t Left;
    };
    std::vector<TFrame> stack;
    stack.push_back({this, LoadOwnRecord(stream)});
    while (!stack.empty()) {
        // A frame whose records are all read sorts its subfolders, which were appended in file
        // order, and is dropped.
        if (stack.back().Left == 0) {
            stack.back().Folder->ResortSubFolders();
            stack.pop_back();
            continue;
        }
        --stack.back().Left;
        TFolder* parent = stack.back().Folder;
        // The depth is checked before each subfolder is created, so nesting beyond kMaxFolderDepth
        // stops the load with EFolderLoadAbort.
        if (stack.size() > static_cast<size_t>(kMaxFolderDepth))
            throw EFolderLoadAbort(Format("Folder records nest deeper than %d levels", kMaxFolderDepth));
        // The unique_ptr frees the half-read subfolder if its record throws.
        std::unique_ptr<TFolder> sub(parent->CreateSubFolder(std::string()));
        uint32_t subCount;
        try {
            subCount = sub->LoadOwnRecord(stream);
        } catch (const EFolderLoadAbort&) {
            // Any other error is rewrapped as EFolderLoadAbort, naming the caught exception's
            // class and message.
            throw;
        } catch (const std::exception& e) {
            // the subfolder is freed; the whole tree stops loading
            throw EFolderLoadAbort(Format("%s : %s", ExceptionClassName(e).c_str(), e.what()));
        }
        {
            Guard sg(sub->FLock);
            // The parent pointer is set only after the record has loaded; full paths are
            // recomputed by the root once the whole tree is read.
            sub->FParent = parent;
        }
        TFolder* raw = sub.get();
        {
            Guard g(parent->FLock);
            parent->FSubFolders.push_back(sub.release());
        }
        stack.push_back({raw, subCount});
    }
}

// ---------------------------------------------------------------------------
// TFolderRoot

TFolderRoot::TFolderRoot() : TFolder(std::string()) {}

TFolderRoot::TFolderRoot(const TDriveInfoRec& info)
    : TFolder(info.Drive), FVolumeSerial(info.SerialNumber), FDriveType(info.DriveType), FVolumeName(info.VolumeName) {}

std::string TFolderRoot::GetCaption() const {
    return Format("%s (%s)", GetVolumeName().c_str(), GetName().c_str());
}

int32_t TFolderRoot::GetDriveType() const {
    Guard g(FLock);
    return FDriveType;
}

uint32_t TFolderRoot::GetVolumeSerial() const {
    Guard g(FLock);
    return FVolumeSerial;
}

std::string TFolderRoot::GetVolumeName() const {
    Guard g(FLock);
    return FVolumeName;
}

void TFolderRoot::GetDriveInfo(TDriveInfoRec& info) const {
    Guard g(FLock);
    info.DriveType = FDriveType;
    info.SerialNumber = FVolumeSerial;
    info.VolumeName = FVolumeName;
    info.Drive = FName;
}

void TFolderRoot::SaveToStream(TStream& file, TMemoryStream& buffer, int32_t& itemCounter) {
    uint32_t serial;
    int32_t type;
    std::string volume;
    {
        Guard g(FLock);
        serial = FVolumeSerial;
        type = FDriveType;
        volume = FVolumeName;
    }
    // The root's header of version, serial, drive type and volume name precedes the folder
    // records, and TFolderRoot::LoadFromStream reads it in this order.
    buffer.WriteU32(kRootVersion);
    buffer.WriteU32(serial);
    buffer.WriteI32(type);
    buffer.WriteText(volume);
    SaveFolderRecord(file, buffer, itemCounter);
}

void TFolderRoot::LoadFromStream(TStream& stream) {
    uint32_t version = stream.ReadU32();
    if (version != kRootVersion) throw EFolderLoadAbort(Format("Folder root version %u is not supported", version));
    uint32_t serial = stream.ReadU32();
    int32_t type = stream.ReadI32();
    std::string volume = stream.ReadText();
    {
        Guard g(FLock);
        FVolumeSerial = serial;
        FDriveType = type;
        FVolumeName = volume;
    }
    TFolder::LoadFromStream(stream);
    // Loaded folders carry only their own names as full names, so paths are recomputed once the
    // whole tree is in.
    RecomputePath();
}

void TFolderRoot::SetDriveFacts(const TDriveInfoRec& info) {
    Guard g(FLock);
    FVolumeSerial = info.SerialNumber;
    FDriveType = info.DriveType;
    FVolumeName = info.VolumeName;
}

bool TFolderRoot::IsRemoved() const {
    Guard g(FLock);
    return FRemoved;
}

void TFolderRoot::Remove() {
    {
        Guard g(FLock);
        // The flag is set before the subtree is removed, so IsRemoved answers true for the root
        // and for every folder whose parent chain reaches it.
        FRemoved = true;
    }
    TFolder::Remove();
}

// Orders roots by drive name, then drive type, then volume serial, then volume name.
int CompareRootIdentity(const TFolderRoot& a, const TFolderRoot& b) {
    int r = CompareNameOrder(a.GetDriveName(), b.GetDriveName());
    if (r != 0) return r;
    int32_t ta = a.GetDriveType(), tb = b.GetDriveType();
    if (ta != tb) return ta < tb ? -1 : 1;
    int32_t d = static_cast<int32_t>(a.GetVolumeSerial() - b.GetVolumeSerial());
    if (d != 0) return d < 0 ? -1 : 1;
    return CompareNameOrder(a.GetVolumeName(), b.GetVolumeName());
}

}  // namespace fv
