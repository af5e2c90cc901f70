/*
 * Manages albums, which form a tree of named folders holding references to catalog items. There is
 * one root per album type, and a list object owns the roots, forwards change events, resolves
 * backslash paths, and saves and loads the whole forest. Each album keeps its entries sorted by
 * item pointer so lookups can binary-search, and it parks dropped entries and deleted subalbums in
 * removed lists instead of freeing them at once. Loading restores entries by item number only, so
 * SetupFromIDList must run afterwards to bind them to items and restore that sort order. Each
 * album guards its fields with its own recursive mutex, and work that spans albums takes those
 * locks one album at a time.
 */
#include "library/album.h"

#include <algorithm>
#include <functional>

#include "core/log.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "platform/collate.h"

namespace fv {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Indexed by album type, so the order must match the type constants; AlbumTypeLabel guards the
// index.
const char* const kAlbumTypeLabels[kAlbumTypeCount] = {
    "アルバム", "類似画像検索", "File情報検索", "同位置検索", "インデックス検索", "Exif情報検索", "トレイ",
    "Mirabelo", "WORK2",    "WORK3",        "WORK4",        "WORK5",      "WORK6",            "不明",
};

// the smallest album record (old layout: version, type, entry count, two empty texts)
constexpr int64_t kMinRecordBytes = 4 + 1 + 4 + 4 + 4;

// Comparator for lower_bound over entries; std::less gives a total order even for unrelated
// pointers, which plain < does not promise.
bool EntryLess(const std::unique_ptr<TAlbumItem>& e, const TCatalogItem* item) {
    return std::less<const TCatalogItem*>()(e->Item, item);
}

bool EntryLessItem(const TCatalogItem* a, const TCatalogItem* b) { return std::less<const TCatalogItem*>()(a, b); }

// an old record ended the data inside a current body
struct TAlbumDataEnd {};

// Any type number outside the table, for example one read from a damaged file, is stored as
// atUnknown.
uint8_t StoredType(uint32_t t) { return static_cast<uint8_t>(t < kAlbumTypeCount ? t : static_cast<uint32_t>(atUnknown)); }

}  // namespace

// Returns "Error" for any number outside the table, such as -1 or kAlbumTypeCount.
std::string AlbumTypeLabel(int type) {
    return type >= 0 && type < kAlbumTypeCount ? kAlbumTypeLabels[type] : "Error";
}

// ---------------------------------------------------------------------------
// TAlbum

TAlbum::TAlbum(TAlbum* parent, const TFolderUpdateEvent& callback, const std::string& description, const std::string& name,
               int type)
    : FType(StoredType(static_cast<uint32_t>(type))) {
    // Linking to the parent comes before naming, so that SetName can check the new name against
    // the siblings and add a suffix if needed.
    SetParentAlbum(parent);
    SetName(name);
    FDescription = description;
    TCustomFolder::SetUpdateEvent(callback);
    DoUpdated(feCreated, 0);
}

// The destructor frees the whole subtree, including subalbums parked by DeleteAlbum.
TAlbum::~TAlbum() {
    // everything below is taken out of the lists first and freed by this loop, so that a
    // deep tree does not free itself with one call per level
    std::vector<TAlbum*> below;
    // Moves an album's live and removed children into the work list and empties its lists. This
    // way each later delete finds nothing below it and only frees itself.
    auto take = [&below](TAlbum* a) {
        below.insert(below.end(), a->FSubAlbums.begin(), a->FSubAlbums.end());
        below.insert(below.end(), a->FRemovedSubAlbums.begin(), a->FRemovedSubAlbums.end());
        a->FSubAlbums.clear();
        a->FRemovedSubAlbums.clear();
    };
    take(this);
    // The list grows while it is walked, so this visits every descendant breadth-first.
    for (size_t i = 0; i < below.size(); ++i) take(below[i]);
    for (TAlbum* a : below) {
        // An exception from one delete is swallowed so that the remaining albums are still freed.
        try {
            delete a;
        } catch (...) {
        }
    }
}

int TAlbum::GetFolderKind() const {
    int t = GetAlbumType();
    // Only the similar-image and same-position search types count as search albums; every other
    // type reports fkAlbum.
    return t == atSimilarSearch || t == atSamePositionSearch ? fkSearchAlbum : fkAlbum;
}

int TAlbum::GetAlbumType() const {
    Guard g(FLock);
    return FType;
}

std::string TAlbum::GetFullName() const {
    std::vector<std::string> names;
    // Collects names from this album up to the root, then joins them in reverse, root first, with
    // backslashes. For example, root "A" above "B" gives "A\B".
    for (const TAlbum* a = this; a; a = a->GetParentAlbum()) names.push_back(a->GetName());
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty() || it != names.rbegin()) out += '\\';
        out += *it;
    }
    return out;
}

bool TAlbum::HasSubFolders() const {
    Guard g(FLock);
    return !FSubAlbums.empty();
}

int TAlbum::GetItemCount() const {
    Guard g(FLock);
    return static_cast<int>(FEntries.size());
}

int TAlbum::GetItemCountOfKinds(TKindSet kinds) const {
    if (kinds == 0) return 0;
    Guard g(FLock);
    int n = 0;
    for (const auto& e : FEntries)
        if (e->Item && KindInSet(e->Item->GetKind(), kinds)) ++n;
    return n;
}

int TAlbum::GetMarkedItemCount() const {
    TItemList items;
    // Goes through GetItems, so entries whose item is deleted are purged before counting.
    GetItems(items);
    int n = 0;
    for (TCatalogItem* it : items)
        if (it->IsMarked()) ++n;
    return n;
}

bool TAlbum::IsChildOf(const TCustomFolder* folder) const {
    if (!folder) return false;
    // Walks the ancestors only; an album is not a child of itself.
    for (TAlbum* p = GetParentAlbum(); p; p = p->GetParentAlbum())
        if (p == folder) return true;
    return false;
}

void TAlbum::GetSubFolders(TFolderList& list) const {
    Guard g(FLock);
    for (TAlbum* a : FSubAlbums)
        if (a->FType < kAlbumTypeCount) list.push_back(a);  // the type set 0x3FFF
}

void TAlbum::GetRemovedSubFolders(TFolderList& list) const {
    Guard g(FLock);
    list.insert(list.end(), FRemovedSubAlbums.begin(), FRemovedSubAlbums.end());
}

std::vector<TAlbum*> TAlbum::GetSubAlbums() const {
    Guard g(FLock);
    return FSubAlbums;
}

void TAlbum::GetItems(TItemList& list) const {
    Guard g(FLock);
    // Purging changes the entry lists, hence the const_cast. Purged entries go to FRemovedEntries,
    // so after it every entry left has a non-null item that is not deleted.
    const_cast<TAlbum*>(this)->PurgeEntriesLocked();
    for (const auto& e : FEntries) list.push_back(e->Item);
}

void TAlbum::GetItemsOfKinds(TKindSet kinds, TItemList& list) const {
    if (kinds == 0) return;
    Guard g(FLock);
    const_cast<TAlbum*>(this)->PurgeEntriesLocked();
    for (const auto& e : FEntries)
        if (KindInSet(e->Item->GetKind(), kinds)) list.push_back(e->Item);
}

std::string TAlbum::GetName() const {
    Guard g(FLock);
    return FName;
}

bool TAlbum::IsSameName(const std::string& name) const { return CompareTextIgnoreCase(GetName(), name) == 0; }

void TAlbum::SetName(const std::string& name) { SetNameImpl(name, true); }

// Backslash separates album paths, so it becomes '-' in names. If a sibling already has the same
// name, ignoring case, the name gets "(1)", "(2)" and so on; for example, "Trip" beside "trip" and
// "Trip(1)" becomes "Trip(2)".
void TAlbum::SetNameImpl(const std::string& name, bool notify) {
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '-');
    std::string candidate = text;
    if (TAlbum* parent = GetParentAlbum()) {
        // Takes a copy of the sibling list so the parent's lock is not held while each sibling's
        // name is read.
        std::vector<TAlbum*> siblings = parent->GetSubAlbums();
        auto clash = [&](const std::string& c) {
            for (TAlbum* s : siblings)
                if (s != this && s->IsSameName(c)) return true;
            return false;
        };
        // Suffixes are built from the cleaned text, not from the last candidate, so they never
        // stack into "x(1)(2)".
        for (int n = 1; clash(candidate); ++n) candidate = Format("%s(%d)", text.c_str(), n);
    }
    {
        Guard g(FLock);
        if (CompareTextIgnoreCase(FName, candidate) == 0) return;  // a change of case alone is not applied
        FName = candidate;
    }
    if (notify) DoUpdated(feNameChanged, 0);
}

std::string TAlbum::GetTitle() const {
    Guard g(FLock);
    return FTitle;
}

void TAlbum::SetTitle(const std::string& s) {
    {
        Guard g(FLock);
        if (FTitle == s) return;
        FTitle = s;
    }
    DoUpdated(feAlbumText1Changed, 0);
}

std::string TAlbum::GetDescription() const {
    Guard g(FLock);
    return FDescription;
}

void TAlbum::SetDescription(const std::string& s) {
    {
        Guard g(FLock);
        if (FDescription == s) return;
        FDescription = s;
    }
    DoUpdated(feAlbumText2Changed, 0);
}

std::string TAlbum::GetHostName() const {
    Guard g(FLock);
    return FHostName;
}

void TAlbum::SetHostName(const std::string& s) {
    // Unlike the other setters, this sends no update event.
    Guard g(FLock);
    FHostName = s;
}

TAlbum* TAlbum::GetParentAlbum() const {
    Guard g(FLock);
    return FParent;
}

TFolder* TAlbum::GetLinkedFolder() const {
    Guard g(FLock);
    return FLinkedFolder;
}

void TAlbum::SetLinkedFolder(TFolder* folder) {
    Guard g(FLock);
    FLinkedFolder = folder;
}

// Moves this album from its old parent's child list to the new one. Each album's lock is taken
// separately, never two at once. The event carries the old parent as its data.
void TAlbum::SetParentAlbum(TAlbum* album) {
    TAlbum* old = GetParentAlbum();
    if (album == old) return;
    // an album never goes below itself (the tree would become a loop)
    if (album && (album == this || album->IsChildOf(this))) return;
    if (old) {
        Guard g(old->FLock);
        std::erase(old->FSubAlbums, this);
    }
    {
        Guard g(FLock);
        FParent = album;
    }
    if (album) {
        Guard g(album->FLock);
        // The check keeps the child list free of duplicates.
        if (std::find(album->FSubAlbums.begin(), album->FSubAlbums.end(), this) == album->FSubAlbums.end())
            album->FSubAlbums.push_back(this);
    }
    DoUpdated(feParentChanged, reinterpret_cast<intptr_t>(old));
    // Names the album again so it does not clash with its new siblings.
    SetName(GetName());
}

TAlbum* TAlbum::FindChild(const std::string& name) const {
    for (TAlbum* a : GetSubAlbums())
        if (a->IsSameName(name)) return a;
    return nullptr;
}

TAlbum* TAlbum::FindOrCreateChild(const std::string& name) {
    if (TAlbum* a = FindChild(name)) return a;
    // A new child takes this album's type and update event, and the constructor links it here.
    return new TAlbum(this, GetUpdateEvent(), std::string(), name, GetAlbumType());
}

TAlbum* TAlbum::FirstChild() const {
    Guard g(FLock);
    return FSubAlbums.empty() ? nullptr : FSubAlbums.front();
}

// Returns null when the given album is not a child or is the last one.
TAlbum* TAlbum::NextChild(const TAlbum* album) const {
    Guard g(FLock);
    auto it = std::find(FSubAlbums.begin(), FSubAlbums.end(), album);
    if (it == FSubAlbums.end() || ++it == FSubAlbums.end()) return nullptr;
    return *it;
}

// --- entries

size_t TAlbum::LowerBoundLocked(const TCatalogItem* item) const {
    // Binary search over FEntries, so the entries must be sorted by item pointer. AppendItem,
    // ReadEntries and LoadOldAlbum break that order until SortEntries or SetupFromIndex runs.
    return static_cast<size_t>(std::lower_bound(FEntries.begin(), FEntries.end(), item, EntryLess) - FEntries.begin());
}

TAlbumItem* TAlbum::FindEntry(const TCatalogItem* item) const {
    Guard g(FLock);
    size_t i = LowerBoundLocked(item);
    // The returned entry stays owned by the album.
    return i < FEntries.size() && FEntries[i]->Item == item ? FEntries[i].get() : nullptr;
}

TAlbumItem* TAlbum::AddItem(TCatalogItem* item, int32_t groupNumber) {
    if (!item) return nullptr;
    TAlbumItem* entry;
    bool created = false;
    {
        Guard g(FLock);
        size_t i = LowerBoundLocked(item);
        // An item already present keeps its single entry; only its group and item number are
        // refreshed.
        if (i < FEntries.size() && FEntries[i]->Item == item) {
            entry = FEntries[i].get();
        } else {
            auto e = std::make_unique<TAlbumItem>();
            e->Item = item;
            entry = e.get();
            // Inserting at the lower bound keeps the pointer order.
            FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(i), std::move(e));
            created = true;
        }
        entry->ItemNumber = item->GetItemNumber();
        entry->GroupNumber = groupNumber;
    }
    // Only a new entry links the album into the item, so repeated adds do not register it twice.
    // The call runs outside the lock.
    if (created) item->AddAlbum(this);
    return entry;
}

// Appends without sorting or checking for duplicates, which is cheaper in bulk. Callers must run
// SortEntries before any lookup, as CopyAlbum does.
TAlbumItem* TAlbum::AppendItem(TCatalogItem* item, int32_t groupNumber) {
    if (!item) return nullptr;
    TAlbumItem* entry;
    {
        Guard g(FLock);
        auto e = std::make_unique<TAlbumItem>();
        e->Item = item;
        e->ItemNumber = item->GetItemNumber();
        e->GroupNumber = groupNumber;
        entry = e.get();
        FEntries.push_back(std::move(e));
    }
    item->AddAlbum(this);
    return entry;
}

// Returns the entry's former index in the sorted list, or -1 if the item was null or absent.
int TAlbum::RemoveItem(TCatalogItem* item) {
    if (!item) return -1;
    int index = -1;
    {
        Guard g(FLock);
        size_t i = LowerBoundLocked(item);
        if (i < FEntries.size() && FEntries[i]->Item == item) {
            index = static_cast<int>(i);
            // The entry is parked, not freed, so pointers handed out earlier by GetEntries or
            // FindEntry stay valid.
            FRemovedEntries.push_back(std::move(FEntries[i]));
            FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (index >= 0) item->RemoveAlbum(this);
    return index;
}

void TAlbum::ClearItems() {
    TItemList items;
    {
        Guard g(FLock);
        for (auto& e : FEntries) {
            if (e->Item) items.push_back(e->Item);
            FRemovedEntries.push_back(std::move(e));
        }
        FEntries.clear();
    }
    // Items are unlinked after the lock is released, so the item's own code never runs while this
    // album's lock is held.
    for (TCatalogItem* it : items) it->RemoveAlbum(this);
}

// Makes the entries exactly match the given pairs and reports whether anything changed, including
// a group number. Null items are dropped.
bool TAlbum::ReplaceItems(const std::vector<std::pair<TCatalogItem*, int32_t>>& items) {
    std::vector<std::pair<TCatalogItem*, int32_t>> wanted;
    wanted.reserve(items.size());
    for (const auto& p : items)
        if (p.first) wanted.push_back(p);
    // one entry per item: the first pair of an item decides its group
    std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return EntryLessItem(a.first, b.first); });
    wanted.erase(std::unique(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 wanted.end());
    TItemList joined, left;
    bool changed = false;
    {
        Guard g(FLock);
        std::vector<std::unique_ptr<TAlbumItem>> next;
        next.reserve(wanted.size());
        size_t i = 0;
        for (const auto& [item, group] : wanted) {
            // Merge walk over two sorted lists. Current entries smaller than the next wanted item
            // are dropped. For example, with current {A,C} and wanted {B,C}, A leaves, B joins,
            // and C is kept, changing only if its group differs.
            while (i < FEntries.size() && EntryLessItem(FEntries[i]->Item, item)) {
                if (FEntries[i]->Item) left.push_back(FEntries[i]->Item);
                FRemovedEntries.push_back(std::move(FEntries[i++]));
            }
            std::unique_ptr<TAlbumItem> e;
            if (i < FEntries.size() && FEntries[i]->Item == item) {
                e = std::move(FEntries[i++]);
                if (e->GroupNumber != group) changed = true;
            } else {
                e = std::make_unique<TAlbumItem>();
                e->Item = item;
                joined.push_back(item);
            }
            e->ItemNumber = item->GetItemNumber();
            e->GroupNumber = group;
            next.push_back(std::move(e));
        }
        // Entries past the last wanted item are dropped as well.
        for (; i < FEntries.size(); ++i) {
            if (FEntries[i]->Item) left.push_back(FEntries[i]->Item);
            FRemovedEntries.push_back(std::move(FEntries[i]));
        }
        FEntries = std::move(next);
    }
    // Links are updated after the lock is released, drops before additions.
    for (TCatalogItem* it : left) it->RemoveAlbum(this);
    for (TCatalogItem* it : joined) it->AddAlbum(this);
    return changed || !joined.empty() || !left.empty();
}

void TAlbum::GetEntriesOfKinds(TKindSet kinds, std::vector<TAlbumItem*>& list) {
    // The list is cleared even when no kinds are asked for.
    list.clear();
    if (kinds == 0) return;
    Guard g(FLock);
    PurgeEntriesLocked();
    for (auto& e : FEntries)
        if (KindInSet(e->Item->GetKind(), kinds)) list.push_back(e.get());
}

std::vector<TAlbumItem*> TAlbum::GetEntries() const {
    Guard g(FLock);
    std::vector<TAlbumItem*> out;
    out.reserve(FEntries.size());
    for (const auto& e : FEntries) out.push_back(e.get());
    return out;
}

int TAlbum::GetRemovedEntryCount() const {
    Guard g(FLock);
    return static_cast<int>(FRemovedEntries.size());
}

// Uses an explicit stack rather than recursion, locking one album at a time. A stable sort keeps
// entries with equal pointers in their current order.
void TAlbum::SortEntries(bool recursive) {
    std::vector<TAlbum*> todo{this};
    while (!todo.empty()) {
        TAlbum* a = todo.back();
        todo.pop_back();
        Guard g(a->FLock);
        std::stable_sort(a->FEntries.begin(), a->FEntries.end(), [](const auto& x, const auto& y) {
            return std::less<const TCatalogItem*>()(x->Item, y->Item);
        });
        if (recursive) todo.insert(todo.end(), a->FSubAlbums.begin(), a->FSubAlbums.end());
    }
}

// Caller must hold FLock. Entries without an item, or whose item is in the deleted state, move to
// FRemovedEntries, and the rest keep their order.
void TAlbum::PurgeEntriesLocked() {
    auto gone = [](const std::unique_ptr<TAlbumItem>& e) { return !e->Item || e->Item->GetState() == isDeleted; };
    // Fast path: when nothing needs removing, the vector is not rebuilt.
    if (std::none_of(FEntries.begin(), FEntries.end(), gone)) return;
    std::vector<std::unique_ptr<TAlbumItem>> keep;
    keep.reserve(FEntries.size());
    for (auto& e : FEntries) (gone(e) ? FRemovedEntries : keep).push_back(std::move(e));
    FEntries = std::move(keep);
}

void TAlbum::PurgeEntries() {
    Guard g(FLock);
    PurgeEntriesLocked();
}

void TAlbum::DeleteAlbum() {
    // Subalbums are deleted first, depth-first, so every album in the subtree unlinks its items
    // and sends its own event.
    for (TAlbum* sub : GetSubAlbums()) sub->DeleteAlbum();
    TItemList items;
    GetItems(items);
    for (TCatalogItem* it : items) it->RemoveAlbum(this);
    if (TAlbum* parent = GetParentAlbum()) {
        Guard g(parent->FLock);
        auto it = std::find(parent->FSubAlbums.begin(), parent->FSubAlbums.end(), this);
        // Moving this album to the parent's removed list hides it from GetSubAlbums and lookups.
        // The parent's destructor still frees it. The album's own parent pointer is left set.
        if (it != parent->FSubAlbums.end()) {
            parent->FSubAlbums.erase(it);
            parent->FRemovedSubAlbums.push_back(this);
        }
    }
    DoUpdated(feRemoved, 0);
}

// Binds loaded entries to items by number across the whole subtree. Entries whose number the index
// does not know are parked as removed.
void TAlbum::SetupFromIndex(const TItemIndex& index) {
    std::vector<TAlbum*> todo{this};
    TItemList items;
    while (!todo.empty()) {
        TAlbum* a = todo.back();
        todo.pop_back();
        items.clear();
        {
            Guard g(a->FLock);
            std::vector<std::unique_ptr<TAlbumItem>> keep;
            keep.reserve(a->FEntries.size());
            for (auto& e : a->FEntries) {
                e->Item = index.Get(e->ItemNumber);
                (e->Item ? keep : a->FRemovedEntries).push_back(std::move(e));
            }
            // Sorting by the new pointers restores the order that LowerBoundLocked needs.
            std::stable_sort(keep.begin(), keep.end(), [](const auto& x, const auto& y) {
                return std::less<const TCatalogItem*>()(x->Item, y->Item);
            });
            a->FEntries = std::move(keep);
            a->PurgeEntriesLocked();
            for (auto& e : a->FEntries) items.push_back(e->Item);
            // Children are queued while the lock is held, but their own locks are taken only when
            // they are popped.
            todo.insert(todo.end(), a->FSubAlbums.begin(), a->FSubAlbums.end());
        }
        // AddAlbum runs outside the album's lock, once for each entry kept.
        for (TCatalogItem* it : items) it->AddAlbum(a);
    }
}

// --- persistence

uint32_t TAlbum::SaveOwnRecord(TStream& file, TMemoryStream& buffer, std::vector<TAlbum*>& subs) {
    {
        Guard g(FLock);
        PurgeEntriesLocked();
        buffer.WriteU32(kRecordVersion);
        buffer.WriteU8(FType);
        buffer.WriteText(FName);
        buffer.WriteText(FDescription);
        buffer.WriteText(FTitle);
        buffer.WriteText(FHostName);
        buffer.WriteU8(FFlags);
        buffer.WriteI32(FStoredValue);
        buffer.WriteU32(static_cast<uint32_t>(FEntries.size()));
        uint8_t corr[TCorrectionRecord::kSize];
        for (auto& e : FEntries) {
            // The item's current number is written, so a renumbered item is saved under its new
            // number.
            e->ItemNumber = e->Item->GetItemNumber();
            buffer.WriteI32(e->ItemNumber);
            buffer.WriteI32(e->GroupNumber);
            buffer.WriteU16(static_cast<uint16_t>(e->Position));
            const TAlbumItem::TUploadData& up = e->Upload();
            buffer.WriteText(up.ResourceId);
            buffer.WriteI32(up.Orientation);
            // The correction block is written with its length, which lets a reader with a
            // different record size cut it or pad it with zeros.
            buffer.WriteU16(TCorrectionRecord::kSize);
            up.Correction.Encode(corr);
            buffer.WriteBuffer(corr, TCorrectionRecord::kSize);
            buffer.WriteText(up.Comment);
        }
        // Flushes to the file once the buffer passes its limit, so a large tree is not held in
        // memory all at once.
        if (buffer.Position() > kSaveBufferLimit) FlushFolderSaveBuffer(file, buffer);
    }
    TFolderList list;
    GetSubFolders(list);
    subs.clear();
    for (TCustomFolder* f : list) subs.push_back(static_cast<TAlbum*>(f));
    // The subalbum count follows the entries. The loader reads it at the same point to know how
    // many child records come next.
    buffer.WriteU32(static_cast<uint32_t>(subs.size()));
    return static_cast<uint32_t>(subs.size());
}

void TAlbum::SaveAlbum(TStream& file, TMemoryStream& buffer) {
    // each album before its subalbums, with a stack of our own
    std::vector<TAlbum*> todo{this};
    std::vector<TAlbum*> subs;
    while (!todo.empty()) {
        TAlbum* a = todo.back();
        todo.pop_back();
        a->SaveOwnRecord(file, buffer, subs);
        // Subalbums are pushed in reverse so the first one is popped next. This writes a
        // depth-first pre-order in child order, which is exactly how LoadAlbum reads it back: with
        // children [X,Y], all of X's subtree comes before Y.
        todo.insert(todo.end(), subs.rbegin(), subs.rend());
    }
}

void TAlbum::ReadEntries(TStream& stream, uint32_t version, bool oldLayout) {
    // layouts A (old 10), B (old 11/12, new below 0x800), C (below 0x900), D
    char layout = oldLayout ? (version == 10 ? 'A' : 'B') : (version < 0x800 ? 'B' : version < 0x900 ? 'C' : 'D');
    // Smallest possible size of one entry in each layout.
    const int64_t minBytes = layout == 'A' ? 8 : layout == 'B' ? 10 : layout == 'C' ? 18 : 24;
    uint32_t count = stream.ReadU32();
    // A count larger than the remaining bytes could hold is rejected before reserve. For example,
    // 100 bytes left in layout D allow at most 4 entries, so a damaged count cannot cause a huge
    // allocation.
    if (static_cast<int64_t>(count) > stream.Remaining() / minBytes) throw EReadError("Stream read error");
    std::vector<std::unique_ptr<TAlbumItem>> read;
    read.reserve(count);
    // Entries are read by item number only, with Item left null and no ordering. SetupFromIndex
    // must run before they are used.
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<TAlbumItem>();
        e->ItemNumber = stream.ReadI32();
        e->GroupNumber = stream.ReadI32();
        if (layout != 'A') e->Position = static_cast<int16_t>(stream.ReadU16());
        TAlbumItem::TUploadData up;
        if (layout == 'C' || layout == 'D') {
            up.ResourceId = stream.ReadText();
            up.Orientation = stream.ReadI32();
        }
        if (layout == 'D') {
            // the stored length may differ from our record: a longer one is cut, a shorter
            // one leaves the rest zero
            uint16_t length = stream.ReadU16();
            uint8_t corr[TCorrectionRecord::kSize] = {};
            uint16_t take = std::min<uint16_t>(length, TCorrectionRecord::kSize);
            stream.ReadBuffer(corr, take);
            if (length > take) {
                if (stream.Remaining() < length - take) throw EReadError("Stream read error");
                // For example, a stored length of kSize+8 reads kSize bytes and skips the other 8.
                stream.Seek(length - take, soCurrent);
            }
            up.Correction.Decode(corr);
            up.Comment = stream.ReadText();
        }
        e->SetUpload(std::move(up));
        read.push_back(std::move(e));
    }
    Guard g(FLock);
    // The lock is taken only at the end, so the album is not locked during stream reads. Entries
    // are appended after any already present.
    for (auto& e : read) FEntries.push_back(std::move(e));
}

// Reads one album's header and entries and returns how many child records follow. A record with a
// version below 12 is read as an old record, which has no children.
uint32_t TAlbum::LoadOwnRecord(TStream& stream, bool keepType) {
    int64_t at = stream.Position();
    uint32_t v = stream.ReadU32();
    if (v < 12) {
        stream.SetPosition(at);
        // An old record that cannot be fully read ends the data. TAlbumDataEnd unwinds through
        // LoadAlbum to LoadFromStream, which stops there.
        if (LoadOldAlbum(stream) != olLoaded) throw TAlbumDataEnd{};
        return 0;
    }
    uint8_t type = stream.ReadU8();
    std::string name = stream.ReadText();
    std::string description = stream.ReadText();
    // Fields are gated by version: the title needs 0x700, the host needs 0x1000, and the stored
    // value needs 13. Missing fields become empty or 0.
    std::string title = v >= 0x700 ? stream.ReadText() : std::string();
    std::string host = v >= 0x1000 ? stream.ReadText() : std::string();
    uint8_t flags = stream.ReadU8();
    int32_t reserved = v >= 13 ? stream.ReadI32() : 0;
    {
        Guard g(FLock);
        if (!keepType) FType = StoredType(type);  // a root keeps the type it is the root of
        FName = name;
        FDescription = description;
        FTitle = title;
        FHostName = host;
        FFlags = flags;
        FStoredValue = reserved;
    }
    ReadEntries(stream, v, false);
    uint32_t subs = stream.ReadU32();
    // Rejects a child count that the remaining bytes cannot hold, counting kMinRecordBytes per
    // record.
    if (static_cast<int64_t>(subs) > stream.Remaining() / kMinRecordBytes) throw EReadError("Stream read error");
    return subs;
}

// Rebuilds the subtree iteratively. Each frame counts the child records its album still expects,
// and a child is created under the top frame's album before its record is read.
void TAlbum::LoadAlbum(TStream& stream) {
    struct TFrame {
        TAlbum* Album;
        uint32_t Left;
    };
    std::vector<TFrame> stack;
    // Only a parentless album with a valid type keeps its type; all others take the type stored in
    // the file.
    stack.push_back({this, LoadOwnRecord(stream, GetParentAlbum() == nullptr && FType < kAlbumTypeCount)});
    while (!stack.empty()) {
        if (stack.back().Left == 0) {
            stack.pop_back();
            continue;
        }
        --stack.back().Left;
        // The depth is checked before each child is created, so a file that nests too deep fails
        // with EAlbumLoadError instead of growing without limit.
        if (stack.size() > static_cast<size_t>(kMaxAlbumDepth))
            throw EAlbumLoadError(Format("Album records nest deeper than %d levels", kMaxAlbumDepth));
        TAlbum* parent = stack.back().Album;
        auto* child = new TAlbum(parent, parent->GetUpdateEvent(), std::string(), std::string(), 0);  // owned by parent
        stack.push_back({child, child->LoadOwnRecord(stream, false)});
    }
}

// Reads the old layout: version, type, entry count, name, description, then entries. Existing
// entries are cleared first.
TAlbum::TOldLoadResult TAlbum::LoadOldAlbum(TStream& stream) {
    ClearItems();
    uint32_t v = stream.ReadU32();
    // Any other version yields olNoRecord; its four bytes have already been consumed.
    if (v != 10 && v != 11 && v != 12) return olNoRecord;
    uint8_t type = stream.ReadU8();
    uint32_t count = stream.ReadU32();
    std::string name = stream.ReadText();
    std::string description = stream.ReadText();
    {
        Guard g(FLock);
        FType = StoredType(type);
        FName = name;
        FDescription = description;
    }
    const int64_t minBytes = v == 10 ? 8 : 10;
    for (uint32_t i = 0; i < count; ++i) {
        // A stream that runs short mid-entries yields olStopped. The entries read so far stay.
        if (stream.Remaining() < minBytes) return olStopped;
        auto e = std::make_unique<TAlbumItem>();
        e->ItemNumber = stream.ReadI32();
        e->GroupNumber = stream.ReadI32();
        if (v != 10) e->Position = static_cast<int16_t>(stream.ReadU16());
        Guard g(FLock);
        FEntries.push_back(std::move(e));
    }
    return olLoaded;
}

// ---------------------------------------------------------------------------
// TAlbumList

namespace {

// Operations with a label turn our exceptions into EAlbumListError naming the label.
template <class Fn>
auto Labeled(const char* label, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const EAlbumListError&) {
        throw;
    } catch (const Exception& e) {
        throw EAlbumListError(Format("%s Raised in %s.%s (%s)", e.ClassName(), "TAlbumList", label, e.Message().c_str()));
    }
}

}  // namespace

// Created lazily, on first need, under FRelayLock.
TFolderMaster& TAlbumList::Relay() {
    std::lock_guard<std::mutex> g(FRelayLock);
    if (!FRelay) FRelay = std::make_unique<TFolderMaster>("(Album)");
    return *FRelay;
}

TAlbumList::TAlbumList() {
    for (int t = 0; t < kAlbumTypeCount; ++t) {
        std::string label = AlbumTypeLabel(t);
        // One root per type is named by its label, and each gets a description built from that
        // label.
        FRoots[static_cast<size_t>(t)] = new TAlbum(nullptr, Forwarder(), label + "を格納します。", label, t);
    }
}

TAlbumList::~TAlbumList() {
    try {
        // The callback is cleared before the roots go. A failure is logged, not thrown, so the
        // destructor still frees the roots.
        SetAlbumUpdatedProc(TFolderUpdateEvent{});
    } catch (const std::exception& e) {
        WriteLogFailed("TAlbumList.Destroy", e);
    }
    for (TAlbum*& r : FRoots) {
        // Each root deletion frees its whole subtree through TAlbum's destructor.
        delete r;
        r = nullptr;
    }
    std::lock_guard<std::mutex> g(FRelayLock);
    FRelay.reset();
}

TFolderUpdateEvent TAlbumList::Forwarder() { return MakeFolderUpdateEvent<TAlbumList, &TAlbumList::Forward>(this); }

void TAlbumList::Forward(TCustomFolder* folder, int eventCode, intptr_t data) {
    // Takes the same lock that SetAlbumUpdatedProc holds while replacing FExternal, so a call
    // never sees a half-replaced callback.
    std::lock_guard<std::mutex> g(FCallbackLock);
    if (FExternal) FExternal.Proc(FExternal.Context, folder, eventCode, data);
}

TAlbum* TAlbumList::GetRootAlbum(int type) const {
    return type >= 0 && type < kAlbumTypeCount ? FRoots[static_cast<size_t>(type)] : nullptr;
}

bool TAlbumList::IsRootAlbum(const TAlbum* album) const {
    return album && std::find(FRoots.begin(), FRoots.end(), album) != FRoots.end();
}

void TAlbumList::ListupRootAlbums(std::vector<TAlbum*>& list) const {
    Labeled("ListupRootAlbums", [&] {
        list.clear();
        // Lists only the album, file-info search and tray roots, in that order.
        for (int t : {atAlbum, atFileInfoSearch, atTray}) list.push_back(GetRootAlbum(t));
    });
}

void TAlbumList::SetAlbumUpdatedProc(const TFolderUpdateEvent& callback) {
    Labeled("SetAlbumUpdatedProc", [&] {
        TFolderUpdateEvent record = callback;
        bool started;
        {
            std::lock_guard<std::mutex> g(FRelayLock);
            started = FRelay != nullptr;
        }
        // The relay is created only when a callback is given. Clearing the callback when no relay
        // exists does not create one.
        if (callback || started) Relay().SetSubscriber(record);
        {
            std::lock_guard<std::mutex> g(FCallbackLock);
            FExternal = record;
        }
        std::vector<TAlbum*> roots;
        ListupRootAlbums(roots);
        // Only the roots listed by ListupRootAlbums have their event replaced here.
        for (TAlbum* r : roots) r->SetUpdateEvent(callback ? Forwarder() : TFolderUpdateEvent{});
    });
}

TAlbum* TAlbumList::CreateAlbum(TAlbum* parent, int type, const std::string& description, const std::string& name) {
    return new TAlbum(parent, Forwarder(), description, name, type);
}

// Copies an album, and optionally its subtree, under parent. Returns the top copy, or null on null
// input or error. Copies made before an error remain.
TAlbum* TAlbumList::CopyAlbum(TAlbum* parent, TAlbum* source, bool recursive) {
    if (!parent || !source) return nullptr;
    try {
        // the albums to copy are listed before anything is created, so that copying an
        // album into its own subtree copies what was there, once
        struct TTask {
            TAlbum* Source;
            size_t ParentTask;  // index of the task whose copy is the new parent; npos: parent
        };
        constexpr size_t npos = static_cast<size_t>(-1);
        std::vector<TTask> tasks{{source, npos}};
        // The task list is built breadth-first. Each task's parent index points to an earlier
        // task, so its copy always exists by the time it is needed. For example, a source S with
        // subs X and Y gives [S,npos], [X,0], [Y,0].
        for (size_t i = 0; recursive && i < tasks.size(); ++i)
            for (TAlbum* sub : tasks[i].Source->GetSubAlbums()) tasks.push_back({sub, i});
        std::vector<TAlbum*> copies(tasks.size(), nullptr);
        for (size_t i = 0; i < tasks.size(); ++i) {
            TAlbum* src = tasks[i].Source;
            TAlbum* into = tasks[i].ParentTask == npos ? parent : copies[tasks[i].ParentTask];
            TAlbum* copy = CreateAlbum(into, src->GetAlbumType(), src->GetDescription(), src->GetName());
            copies[i] = copy;
            std::vector<TAlbumItem*> entries;
            src->GetEntriesOfKinds(kDefaultKindSet, entries);
            // Only entries of the default kinds are copied. Appending and then sorting once
            // replaces a sorted insert for each item.
            for (TAlbumItem* e : entries) copy->AppendItem(e->Item, e->GroupNumber);
            copy->SortEntries(false);
        }
        return copies[0];
    } catch (const std::exception& e) {
        WriteLogFailed("TAlbumList.CopyAlbum", e);
        return nullptr;
    }
}

bool TAlbumList::CleanUpChilds(TAlbum* album) {
    return Labeled("CleanUpChilds", [&] {
        // Deletes only a non-root album that has no live subalbums, and reports whether it did so.
        if (!album || IsRootAlbum(album) || album->HasSubFolders()) return false;
        album->DeleteAlbum();
        return true;
    });
}

// Works bottom-up, so children are deleted first and their parent then has no subalbums left to
// block CleanUpChilds. atUnknown matches every type. Returns how many albums were deleted.
int TAlbumList::DeleteAlbumExImpl(TAlbum* album, int type) {
    if (!album) return 0;
    int n = 0;
    for (TAlbum* sub : album->GetSubAlbums()) n += DeleteAlbumExImpl(sub, type);
    if ((type == atUnknown || type == album->GetAlbumType()) && CleanUpChilds(album)) ++n;
    return n;
}

int TAlbumList::DeleteAlbumEx(TAlbum* album, int type) {
    return Labeled("DeleteAlbumEx", [&] { return DeleteAlbumExImpl(album, type); });
}

void TAlbumList::SeparateAlbumPathLines(std::vector<std::string>& list, const std::string& path) const {
    // UTF-8 never uses the byte of a backslash inside a character
    Labeled("SeparateAlbumPathLines", [&] {
        list.clear();
        size_t i = 0;
        // Empty segments are skipped, so "A\\B", "\A\B\" and "A\B" all give ["A","B"]. The loop
        // ends when i passes the end of the string.
        while (i <= path.size()) {
            size_t j = path.find('\\', i);
            if (j == std::string::npos) j = path.size();
            if (j > i) list.push_back(path.substr(i, j - i));
            i = j + 1;
        }
    });
}

TAlbum* TAlbumList::FindChildAlbumFromName(TAlbum* album, const std::string& name) const {
    return Labeled("FindChildAlbumFromName", [&]() -> TAlbum* { return album ? album->FindChild(name) : nullptr; });
}

TAlbum* TAlbumList::GetAlbumFromPath(const std::string& path) const {
    return Labeled("GetAlbumFromPath", [&]() -> TAlbum* {
        if (path.empty()) return nullptr;
        std::vector<std::string> parts;
        SeparateAlbumPathLines(parts, path);
        if (parts.empty()) return nullptr;
        TAlbum* album = nullptr;
        // The first segment is matched against root names, ignoring case; the rest are matched
        // child by child. Any missing segment yields null.
        for (TAlbum* r : FRoots)
            if (r->IsSameName(parts[0])) {
                album = r;
                break;
            }
        for (size_t i = 1; album && i < parts.size(); ++i) album = FindChildAlbumFromName(album, parts[i]);
        return album;
    });
}

TAlbum* TAlbumList::GetAlbumFromPathEx(int type, const std::string& path) {
    return Labeled("GetAlbumFromPathEx", [&]() -> TAlbum* {
        if (path.empty()) return nullptr;
        std::vector<std::string> parts;
        SeparateAlbumPathLines(parts, path);
        // deeper than the data may hold: it could not be loaded again
        if (parts.size() >= static_cast<size_t>(TAlbum::kMaxAlbumDepth)) return nullptr;
        TAlbum* album = GetRootAlbum(type);
        // Missing segments are created under the root of that type, so any non-null result exists
        // after the call.
        for (size_t i = 0; album && i < parts.size(); ++i) album = album->FindOrCreateChild(parts[i]);
        return album;
    });
}

void TAlbumList::SaveToStream(TStream& file) {
    Labeled("SaveToStream", [&] {
        TMemoryStream buffer;
        buffer.Data().reserve(kSaveBufferSize);
        buffer.WriteU32(kBodyVersion);
        // The count field is written as 0. The new-format loader reads it but does not use it.
        buffer.WriteU32(0);
        buffer.WriteDouble(Now());  // at kBodySaveTimeAt
        // Roots are written in FRoots order, which LoadFromStream relies on to read them back.
        for (TAlbum* r : FRoots) r->SaveAlbum(file, buffer);
        FlushFolderSaveBuffer(file, buffer);
    });
}

void TAlbumList::LoadFromStream(TStream& stream) {
    Labeled("LoadFromStream", [&] {
        uint32_t version = stream.ReadU32();
        uint32_t count = stream.ReadU32();
        stream.ReadDouble();
        // Current data holds one record tree per root in FRoots order.
        if (version >= kBodyVersion) {
            try {
                for (TAlbum* r : FRoots) r->LoadAlbum(stream);
            } catch (const TAlbumDataEnd&) {
                // an old record that stopped ends the data
            }
            return;
        }
        // Old data holds a counted series of parentless albums. Each is read into a new album and
        // moved under the root of its stored type. Reading stops at an exception, an unknown
        // version, a short stream or the stated count.
        for (uint32_t i = 0; i < count && stream.Remaining() > 0; ++i) {
            auto album = std::make_unique<TAlbum>(nullptr, Forwarder(), std::string(), std::string(), atUnknown);
            TAlbum::TOldLoadResult r;
            try {
                r = album->LoadOldAlbum(stream);
            } catch (const Exception&) {
                // The unique_ptr frees the album that failed partway.
                return;  // that album goes; what was read before stays
            }
            if (r == TAlbum::olNoRecord) return;
            TAlbum* loaded = album.release();
            loaded->SetParentAlbum(GetRootAlbum(loaded->GetAlbumType()));
            if (r == TAlbum::olStopped) return;
        }
    });
}

void TAlbumList::SetupFromIDList(const TItemIndex& index) {
    Labeled("SetupFromIDList", [&] {
        // FSetupLock allows only one setup pass at a time.
        std::lock_guard<std::mutex> g(FSetupLock);
        for (TAlbum* r : FRoots) r->SetupFromIndex(index);
    });
}

}  // namespace fv
