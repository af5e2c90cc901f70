/*
 * Files catalog items into a date tree: a root with one slot per year, years with month slots,
 * months with day slots, and day leaves holding entries sorted by item address. A presence flag on
 * each node tells whether anything below it holds items, and a change travels up the ancestors as
 * children gain or lose items. Date changes arrive as requests queued on a master. A background
 * watcher gathers each round's requests by day, files them, and then hands the queued folder
 * events to a subscriber on the user-interface thread in short slices. One shared root is
 * reference counted through AcquireCalendarRoot and ReleaseCalendarRoot, and a link object routes
 * catalog items' date hooks to its master.
 */
#include "library/calendar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "library/calendar_walk.h"
#include "library/catalog_item.h"
#include "library/folder_tree_list.h"
#include "library/item_calendar_link.h"
#include "platform/exception.h"
#include "platform/os_thread.h"

namespace fv {

// Names the event that stays signalled while date-change requests wait to be filed: MoveInCalendar
// sets it, and TakeRequests or ResetIfIdle reset it once the queue is empty.
const char* const kCalendarDateChangingEventName = "CORVA-ExifDateChanging-EventName";

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Indexed by the DayOfWeek that DecodeDateTime gives, so that value must lie in 0..6.
const char* const kWeekdays[7] = {"日", "月", "火", "水", "木", "金", "土"};

// the parts of a date, or false for a value no calendar slot can hold
bool DecodeForCalendar(TDateTime date, TDateTimeParts& parts) {
    // NaN, infinities and values outside -1000..100000 are refused before decoding, so
    // GetSlotIndex answers -1 for them and no node is made.
    if (!std::isfinite(date) || date < -1000.0 || date > 100000.0) return false;
    parts = DecodeDateTime(date);
    return true;
}

TDateTimeParts PartsOf(TDateTime date) {
    TDateTimeParts p;
    // The result is ignored: for a refused date the parts stay as TDateTimeParts
    // default-constructs them.
    DecodeForCalendar(date, p);
    return p;
}

// Pads to at least two digits, so 5 gives "05" and 12 stays "12".
std::string TwoDigits(int v) { return Format("%.2d", v); }

// Comparator for lower_bound over FItems; std::less gives a total order even for pointers into
// unrelated objects.
bool ItemLess(const TCalendarItem& e, const TCatalogItem* item) { return std::less<const TCatalogItem*>()(e.Item, item); }

int TotalItems(const TCalendar* node) { return node ? node->GetTotalItemCount() : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// TCalendar

TCalendar::TCalendar(TCalendar* parent, TDateTime date, int slotCount)
    : FParent(parent), FDate(date), FSlots(static_cast<size_t>(slotCount), nullptr) {}

// The feRemoved event goes out before the children are deleted, so each node reports its removal
// ahead of its children's. An exception from a handler is swallowed because it must not leave a
// destructor.
TCalendar::~TCalendar() {
    try {
        DoUpdated(feRemoved, 0);
    } catch (...) {
    }
    // Each child's own destructor repeats this, so deleting one node frees its whole subtree.
    for (TCalendar*& c : FSlots) {
        delete c;
        c = nullptr;
    }
}

bool TCalendar::HasSubFolders() const {
    Guard g(FLock);
    return std::any_of(FSlots.begin(), FSlots.end(), [](TCalendar* c) { return c != nullptr; });
}

int TCalendar::GetItemCount() const {
    Guard g(FLock);
    return static_cast<int>(FItems.size());
}

int TCalendar::GetItemCountOfKinds(TKindSet kinds) const {
    Guard g(FLock);
    int n = 0;
    for (const TCalendarItem& e : FItems)
        if (KindInSet(e.Item->GetKind(), kinds)) ++n;
    return n;
}

int TCalendar::GetMarkedItemCount() const {
    Guard g(FLock);
    int n = 0;
    for (const TCalendarItem& e : FItems)
        if (e.Item->IsMarked()) ++n;
    return n;
}

// Only strict ancestors count. The chain of FParent is walked without locking, and a node is not a
// child of itself.
bool TCalendar::IsChildOf(const TCustomFolder* folder) const {
    if (!folder) return false;
    for (TCalendar* p = FParent; p; p = p->FParent)
        if (p == folder) return true;
    return false;
}

void TCalendar::GetSubFolders(TFolderList& list) const {
    Guard g(FLock);
    for (TCalendar* c : FSlots)
        if (c) list.push_back(c);
}

void TCalendar::GetItems(TItemList& list) const {
    Guard g(FLock);
    for (const TCalendarItem& e : FItems) list.push_back(e.Item);
}

void TCalendar::GetItemsOfKinds(TKindSet kinds, TItemList& list) const {
    Guard g(FLock);
    for (const TCalendarItem& e : FItems)
        if (KindInSet(e.Item->GetKind(), kinds)) list.push_back(e.Item);
}

TCalendar* TCalendar::GetChild(int number) const {
    Guard g(FLock);
    // Slots are numbered from 1, so 0 or any number past the slot count gives null.
    if (number < 1 || number > static_cast<int>(FSlots.size())) return nullptr;
    return FSlots[static_cast<size_t>(number - 1)];
}

bool TCalendar::HasItems() const {
    Guard g(FLock);
    return FHasItems;
}

// The subclass's GetSlotIndex picks the slot. A child already in the slot is returned whether or
// not create is set.
TCalendar* TCalendar::ChildFor(TDateTime date, bool create) {
    int slot = GetSlotIndex(date);
    if (slot < 1 || slot > GetSlotCount()) return nullptr;
    TCalendar* created = nullptr;
    {
        // The lock covers only the slot. The child takes this node's update event and reports
        // feCreated after the lock is released, so a handler may call back into this node.
        Guard g(FLock);
        TCalendar*& c = FSlots[static_cast<size_t>(slot - 1)];
        if (c || !create) return c;
        c = created = CreateChild(date);
        if (!c) return nullptr;
    }
    created->TCustomFolder::SetUpdateEvent(GetUpdateEvent());
    created->DoUpdated(feCreated, 0);
    return created;
}

// Walks upward and stops at the first node whose flag already matches. For example, a day gets its
// first item while its month already has another day with items: the day's flag turns on, the
// month's count goes from 1 to 2, and the month's flag is already on, so the walk ends there.
void TCalendar::SetHasItems(bool on) {
    // the flag of each ancestor follows whether any of its children has items
    TCalendar* node = this;
    while (node) {
        {
            Guard g(node->FLock);
            if (node->FHasItems == on) return;
            node->FHasItems = on;
        }
        node->DoUpdated(on ? fePresenceSet : fePresenceCleared, 0);
        TCalendar* parent = node->FParent;
        if (!parent) return;
        {
            Guard g(parent->FLock);
            // The count changes only when a child's flag actually flips, because the early return
            // above skips nodes that are unchanged. That keeps it equal to the number of children
            // with items.
            parent->FChildrenWithItems += on ? 1 : -1;
            on = parent->FChildrenWithItems > 0;
        }
        node = parent;
    }
}

// FLock must be held. FItems stays sorted by address, and every insert goes through this search to
// keep it so.
size_t TCalendar::LowerBoundLocked(const TCatalogItem* item) const {
    return static_cast<size_t>(std::lower_bound(FItems.begin(), FItems.end(), item, ItemLess) - FItems.begin());
}

// Returns a copy so that the caller can iterate without holding FLock.
std::vector<TCalendarItem> TCalendar::GetCalendarItems() const {
    Guard g(FLock);
    return FItems;
}

bool TCalendar::AddItem(TCatalogItem* item, TDateTime date) {
    // Items are filed only on leaves. A null item, an item already present or a call on a non-leaf
    // node returns false and changes nothing.
    if (!item || !IsLeaf()) return false;
    bool first;
    {
        Guard g(FLock);
        size_t i = LowerBoundLocked(item);
        if (i < FItems.size() && FItems[i].Item == item) return false;
        FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(i), TCalendarItem{item, date, -1});
        first = FItems.size() == 1;
    }
    // Propagated after the lock is released because SetHasItems takes the ancestors' locks and
    // fires events.
    if (first) SetHasItems(true);
    return true;
}

// Returns how many entries were actually added. The batch is taken by value so that it can be
// filtered and sorted in place.
size_t TCalendar::AddItems(std::vector<TCalendarItem> batch) {
    if (!IsLeaf()) return 0;
    std::erase_if(batch, [](const TCalendarItem& e) { return e.Item == nullptr; });
    const auto less = [](const TCalendarItem& a, const TCalendarItem& b) { return std::less<const TCatalogItem*>()(a.Item, b.Item); };
    // stable: of repeats, the first asked for is the one filed, as one AddItem after another would
    std::stable_sort(batch.begin(), batch.end(), less);
    // Suppose the items' addresses run A<B<C, FItems holds {A,C} and the batch is {B,A,B}. Sorting
    // gives {A,B,B}, removing repeats gives {A,B}, dropping A (already filed) leaves {B}, and the
    // merge yields {A,B,C}.
    batch.erase(std::unique(batch.begin(), batch.end(), [](const TCalendarItem& a, const TCalendarItem& b) { return a.Item == b.Item; }),
                batch.end());
    bool first;
    size_t added;
    {
        Guard g(FLock);
        const size_t before = FItems.size();
        // The search runs over FItems before anything is appended, so only the entries already
        // filed are seen.
        std::erase_if(batch, [&](const TCalendarItem& e) {
            size_t i = LowerBoundLocked(e.Item);
            return i < before && FItems[i].Item == e.Item;
        });
        if (batch.empty()) return 0;
        for (TCalendarItem& e : batch) e.Position = -1;
        FItems.insert(FItems.end(), batch.begin(), batch.end());
        // One linear merge of two sorted runs replaces a shifting insert per item, which matters
        // for a day of many photos.
        std::inplace_merge(FItems.begin(), FItems.begin() + static_cast<std::ptrdiff_t>(before), FItems.end(), less);
        // The batch is non-empty at this point, so a leaf that was empty now holds items.
        first = before == 0;
        added = batch.size();
    }
    if (first) SetHasItems(true);
    return added;
}

// With keep set, the entry is copied to FRemovedItems, which only grows here. A missing item
// returns false.
bool TCalendar::RemoveItemImpl(TCatalogItem* item, bool keep) {
    bool empty;
    {
        Guard g(FLock);
        size_t i = LowerBoundLocked(item);
        if (i >= FItems.size() || FItems[i].Item != item) return false;
        if (keep) FRemovedItems.push_back(FItems[i]);
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        empty = FItems.empty();
    }
    // Only the removal that empties the leaf clears the presence flag up the tree.
    if (empty) SetHasItems(false);
    return true;
}

// Sorting the requested items allows a binary search per filed entry, and a single compacting pass
// keeps the order of what stays. Repeated items in the request are harmless because each filed
// entry is checked once.
size_t TCalendar::RemoveItemsKeep(std::vector<TCatalogItem*> items) {
    std::sort(items.begin(), items.end(), std::less<const TCatalogItem*>());
    bool empty;
    size_t taken = 0;
    {
        Guard g(FLock);
        size_t out = 0;
        for (size_t i = 0; i < FItems.size(); ++i) {
            if (std::binary_search(items.begin(), items.end(), FItems[i].Item, std::less<const TCatalogItem*>())) {
                FRemovedItems.push_back(FItems[i]);
                ++taken;
                continue;
            }
            if (out != i) FItems[out] = FItems[i];
            ++out;
        }
        // When nothing matched, FItems is left untouched and no flag changes.
        if (taken == 0) return 0;
        FItems.resize(out);
        empty = FItems.empty();
    }
    if (empty) SetHasItems(false);
    return taken;
}

bool TCalendar::HasItem(const TCatalogItem* item) const {
    Guard g(FLock);
    size_t i = LowerBoundLocked(item);
    return i < FItems.size() && FItems[i].Item == item;
}

bool TCalendar::RemoveItem(TCatalogItem* item) { return RemoveItemImpl(item, false); }
bool TCalendar::RemoveItemKeep(TCatalogItem* item) { return RemoveItemImpl(item, true); }

int TCalendar::GetRemovedItemCount() const {
    Guard g(FLock);
    return static_cast<int>(FRemovedItems.size());
}

TCalendar* TCalendar::FirstChild(bool withItems) const {
    for (int i = 1; i <= GetSlotCount(); ++i) {
        // The qualified call bypasses TCalendarRoot's year-based GetChild, so that i is always a
        // slot number.
        TCalendar* c = TCalendar::GetChild(i);
        if (c && (!withItems || c->HasItems())) return c;
    }
    return nullptr;
}

TCalendar* TCalendar::LastChild(bool withItems) const {
    for (int i = GetSlotCount(); i >= 1; --i) {
        TCalendar* c = TCalendar::GetChild(i);
        if (c && (!withItems || c->HasItems())) return c;
    }
    return nullptr;
}

// Looks first at earlier siblings, then at the last child of the parent's own previous node, so
// the result stays at the same depth across month and year boundaries. With withItems set, nodes
// without items are skipped.
TCalendar* TCalendar::GetPrevious(bool withItems) const {
    if (!FParent) return nullptr;
    // A node's own date gives its slot within its parent.
    int i = FParent->GetSlotIndex(FDate);
    for (int j = i - 1; j >= 1; --j) {
        TCalendar* c = FParent->TCalendar::GetChild(j);
        if (c && (!withItems || c->HasItems())) return c;
    }
    // When the parent's previous node has no matching child, the answer is null, even if nodes
    // further back would match.
    TCalendar* p = FParent->GetPrevious(withItems);
    return p ? p->LastChild(withItems) : nullptr;
}

TCalendar* TCalendar::GetNext(bool withItems) const {
    if (!FParent) return nullptr;
    int i = FParent->GetSlotIndex(FDate);
    for (int j = i + 1; j <= FParent->GetSlotCount(); ++j) {
        TCalendar* c = FParent->TCalendar::GetChild(j);
        if (c && (!withItems || c->HasItems())) return c;
    }
    TCalendar* p = FParent->GetNext(withItems);
    return p ? p->FirstChild(withItems) : nullptr;
}

// ---------------------------------------------------------------------------
// levels

std::string TCalendarDay::GetCaption() const {
    TDateTimeParts p = PartsOf(FDate);
    // For example, day 5 gives "05日(" followed by the weekday character and ")".
    return TwoDigits(p.Day) + "日(" + kWeekdays[p.DayOfWeek] + ")";
}

std::string TCalendarDay::GetFullName() const {
    TDateTimeParts p = PartsOf(FDate);
    return std::to_string(p.Year) + "年" + TwoDigits(p.Month) + "月" + GetCaption();
}

// Gives 24 hourly bars whose bounds are fractions of the day: hour 6 spans day+0.25 to day+7/24.
// The counts come from each item's current shooting date, not from the date stored in the entry.
void TCalendarDay::GetGauge(TCalendarGauge& gauge) const {
    TDateTimeParts p = PartsOf(FDate);
    TDateTime day = EncodeDateTime(p.Year, p.Month, p.Day);
    gauge.FirstValue = 0;
    gauge.Bars.assign(24, TCalendarGuageRecord{});
    for (int h = 0; h < 24; ++h) {
        TCalendarGuageRecord& b = gauge.Bars[static_cast<size_t>(h)];
        b.Caption = std::to_string(h);
        b.Start = day + h / 24.0;
        b.End = day + (h + 1) / 24.0;
    }
    // Iterates a copy, so the node's lock is not held while the items are read.
    for (const TCalendarItem& e : GetCalendarItems()) {
        TDateTimeParts ip;
        // An item whose date fails to decode adds to no bar.
        if (DecodeForCalendar(e.Item->GetShootingDate(), ip) && ip.Hour >= 0 && ip.Hour < 24) ++gauge.Bars[static_cast<size_t>(ip.Hour)].Count;
    }
}

std::string TCalendarMonth::GetCaption() const { return TwoDigits(PartsOf(FDate).Month) + "月"; }

std::string TCalendarMonth::GetFullName() const {
    TDateTimeParts p = PartsOf(FDate);
    return std::to_string(p.Year) + "年" + TwoDigits(p.Month) + "月";
}

// The day of the month is the slot, from 1 to 31.
int TCalendarMonth::GetSlotIndex(TDateTime date) const {
    TDateTimeParts p;
    return DecodeForCalendar(date, p) ? p.Day : -1;
}

TCalendar* TCalendarMonth::CreateChild(TDateTime date) { return new TCalendarDay(this, date); }

// One bar per day of that month, each counting only the items directly on that day. Days with no
// node count 0.
void TCalendarMonth::GetGauge(TCalendarGauge& gauge) const {
    TDateTimeParts p = PartsOf(FDate);
    int days = DaysInMonth(p.Year, p.Month);
    gauge.FirstValue = 1;
    gauge.Bars.assign(static_cast<size_t>(days), TCalendarGuageRecord{});
    for (int d = 1; d <= days; ++d) {
        TCalendarGuageRecord& b = gauge.Bars[static_cast<size_t>(d - 1)];
        b.Node = GetChild(d);
        b.Count = b.Node ? b.Node->GetItemCount() : 0;
        b.Caption = std::to_string(d);
        b.Start = EncodeDateTime(p.Year, p.Month, d);
        b.End = b.Start + 1;
    }
}

std::string TCalendarYear::GetCaption() const { return std::to_string(PartsOf(FDate).Year) + "年"; }

// The month is the slot, from 1 to 12.
int TCalendarYear::GetSlotIndex(TDateTime date) const {
    TDateTimeParts p;
    return DecodeForCalendar(date, p) ? p.Month : -1;
}

TCalendar* TCalendarYear::CreateChild(TDateTime date) { return new TCalendarMonth(this, date); }

void TCalendarYear::GetGauge(TCalendarGauge& gauge) const {
    int year = PartsOf(FDate).Year;
    gauge.FirstValue = 1;
    gauge.Bars.assign(12, TCalendarGuageRecord{});
    for (int m = 1; m <= 12; ++m) {
        TCalendarGuageRecord& b = gauge.Bars[static_cast<size_t>(m - 1)];
        b.Node = GetChild(m);
        // TotalItems counts the whole month, and a month without a node counts 0.
        b.Count = TotalItems(b.Node);
        b.Caption = Format("%d月", m);
        b.Start = EncodeDateTime(year, m, 1);
        // December ends at the first day of the next year.
        b.End = m == 12 ? EncodeDateTime(year + 1, 1, 1) : EncodeDateTime(year, m + 1, 1);
    }
}

// ---------------------------------------------------------------------------
// TCalendarRoot

TCalendarRoot::TCalendarRoot(TDateTime date) : TCalendar(nullptr, date, kYearSlots) {}

TCalendarRoot::~TCalendarRoot() = default;

// The year kFirstYear maps to slot 1 and kFirstYear+1 to slot 2. Years outside the kYearSlots
// range give -1, so no node is made for them.
int TCalendarRoot::GetSlotIndex(TDateTime date) const {
    TDateTimeParts p;
    if (!DecodeForCalendar(date, p)) return -1;
    int slot = p.Year - (kFirstYear - 1);
    return slot >= 1 && slot <= kYearSlots ? slot : -1;
}

TCalendar* TCalendarRoot::CreateChild(TDateTime date) { return new TCalendarYear(this, date); }

// The root's GetChild takes a year, not a slot. The slot walks call TCalendar::GetChild explicitly
// to avoid this.
TCalendar* TCalendarRoot::GetChild(int year) const { return TCalendar::GetChild(year - (kFirstYear - 1)); }

// The bars run from the first year node to the last one, including years between them that have no
// node (null Node, count 0). An empty root leaves no bars and FirstValue 0.
void TCalendarRoot::GetGauge(TCalendarGauge& gauge) const {
    gauge.Bars.clear();
    gauge.FirstValue = 0;
    TCalendar* first = FirstChild(false);
    TCalendar* last = LastChild(false);
    if (!first) return;
    int lo = PartsOf(first->GetDate()).Year, hi = PartsOf(last->GetDate()).Year;
    gauge.FirstValue = lo;
    for (int y = lo; y <= hi; ++y) {
        TCalendarGuageRecord b;
        b.Node = GetChild(y);
        b.Count = TotalItems(b.Node);
        b.Caption = Format("%d年", y);
        b.Start = EncodeDateTime(y, 1, 1);
        b.End = EncodeDateTime(y + 1, 1, 1);
        gauge.Bars.push_back(std::move(b));
    }
}

// While a master exists, this node's own events are queued on the master, and the real subscriber
// is given to the watcher, which delivers them later. Nodes created afterwards copy the queueing
// callback in ChildFor, so their events queue too.
void TCalendarRoot::SetUpdateEvent(const TFolderUpdateEvent& event) {
    if (FMaster) {
        FMaster->SetSubscriber(event);
        TCustomFolder::SetUpdateEvent(FMaster->QueueEventCallback());
    } else {
        TCustomFolder::SetUpdateEvent(event);
    }
}

// Stops at the deepest node reached. That can be the root, a year or a month when a slot is
// invalid or create is false, which is why callers check IsLeaf and compare with the root.
TCalendar* TCalendarRoot::FindOrCreateNode(bool create, TDateTime date) {
    TCalendar* node = this;
    while (!node->IsLeaf()) {
        TCalendar* child = node->ChildFor(date, create);
        if (!child) break;
        node = child;
    }
    return node;
}

// Each run of digits selects a child at the next level, and anything else separates runs. For
// example, "2020/03/15" takes year 2020 at the root, then month 3, then day 15. Parsing stops at
// the first missing child and returns the deepest node found.
TCalendar* TCalendarRoot::FindByPath(const std::string& text) {
    try {
        TCalendar* node = this;
        size_t i = 0;
        while (true) {
            while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
            if (i >= text.size()) return node;
            int64_t number = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                // Accumulation stops past 100000000, so a long run of digits cannot overflow. Such
                // a run is then refused below, and the walk ends.
                if (number < 100000000) number = number * 10 + (text[i] - '0');
                ++i;
            }
            // At the root this is the year override, and below it a slot number.
            TCalendar* child = number <= 100000000 ? node->GetChild(static_cast<int>(number)) : nullptr;
            if (!child) return node;
            node = child;
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TCalendarRoot.FindByPath", e);
        return nullptr;
    }
}

void TCalendarRoot::RegisterItems(const TItemIndex& index) {
    // gathered by day and filed a day at a time: a day of many photos is sorted once
    std::vector<std::pair<TCalendar*, std::vector<TCalendarItem>>> days;
    std::unordered_map<TCalendar*, size_t> slot;
    for (int32_t n = 0; n < index.Count(); ++n) {
        TCatalogItem* item = index.Get(n);
        // Skips null items, items of kind 6 and items not marked as in the calendar.
        if (!item || item->GetKind() == 6 || !item->IsInCalendar()) continue;
        TDateTime date = item->GetShootingDate();
        // Also refuses NaN, because the comparison is then false.
        if (!(date > 0)) continue;
        TCalendar* day = FindOrCreateNode(true, date);
        if (!day || !day->IsLeaf() || day == this) continue;
        // The map gives each day's position in days, so days are filed in the order first met.
        auto [at, made] = slot.try_emplace(day, days.size());
        if (made) days.emplace_back(day, std::vector<TCalendarItem>{});
        days[at->second].second.push_back(TCalendarItem{item, date, -1});
    }
    for (auto& [day, items] : days) day->AddItems(std::move(items));
}

// An iterative depth-first walk that lists nodes marked to keep and still holding items. Children
// are pushed in reverse, so they are visited in slot order.
void TCalendarRoot::CollectKept(std::vector<TCalendar*>& list) {
    list.clear();
    std::vector<TCalendar*> todo{this};
    TFolderList subs;
    while (!todo.empty()) {
        TCalendar* n = todo.back();
        todo.pop_back();
        if (n->GetKeep() && n->HasItems()) list.push_back(n);
        subs.clear();
        n->GetSubFolders(subs);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) todo.push_back(static_cast<TCalendar*>(*it));
    }
}

// ---------------------------------------------------------------------------
// the watcher

class TCalendarWatcher : public TThreadObject {
    // the longest the events hold the user-interface thread at a time
    static constexpr std::chrono::milliseconds kDeliverySlice{4};
    // how long the first request of a batch waits for the rest
    static constexpr std::chrono::milliseconds kGatherWindow{10};

public:
    explicit TCalendarWatcher(TCalendarMaster& master) : FMaster(master) {}
    // Stops the thread and waits for it before the members it uses go away.
    ~TCalendarWatcher() override { TerminateAndWait(); }
    std::string ClassName() const override { return "TCalendarWatcher"; }

    void SetSubscriber(const TFolderUpdateEvent& event) {
        std::lock_guard<std::recursive_mutex> g(FSubscriberLock);
        FSubscriber = event;
    }
    bool HasSubscriber() {
        std::lock_guard<std::recursive_mutex> g(FSubscriberLock);
        return static_cast<bool>(FSubscriber);
    }
    void Stop() {
        {
            // Terminate is set under the wait lock, so the thread cannot check its predicate, miss
            // the flag and then sleep through the notification.
            std::lock_guard<std::mutex> g(FWakeLock);
            Terminate();
        }
        FWake.notify_all();
    }
    // the first request after a quiet spell
    void Nudge() {
        {
            std::lock_guard<std::mutex> g(FWakeLock);
            // Set under the same lock for the same reason.
            FNudged = true;
        }
        FWake.notify_all();
    }
    // Someone waits for what was asked so far (the updater's report at the end of its pass): it
    // is filed at once, not after the gathering window, and the waiter wakes when it is filed.
    bool WaitFiled(const TEventHandle& changing, int timeoutMs, const std::function<bool()>& stop) {
        // Nothing is pending when the event is absent or not signalled, so the answer is true at
        // once. Setting FHurry cuts short the gathering window of the round in progress.
        if (!changing || !changing->IsSignalled()) return true;
        std::unique_lock<std::mutex> g(FWakeLock);
        FNudged = true;
        FHurry = true;
        FWake.notify_all();
        // A negative timeout becomes 0, which returns false at once if requests are still pending.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        // in slices, so that stop() is asked now and then (a cancel wakes nobody here)
        while (changing->IsSignalled()) {
            if (Terminated() || (stop && stop())) return false;
            const auto now = std::chrono::steady_clock::now();
            // Returns false on termination, on stop() or on timeout, without knowing whether the
            // requests were filed.
            if (now >= end) return false;
            FFiled.wait_until(g, std::min(end, now + std::chrono::milliseconds(10)));
        }
        return true;
    }

protected:
    void Execute() override {
        SetCurrentThreadName("TCalendarWatcher");
        LowerCurrentThreadPriority(kBackgroundNice);
        std::vector<TCalendarMaster::TRequest> requests;
        std::vector<TCalendarMaster::TEvent> events;
        while (!Terminated()) {
            {
                // asleep until the first request of a batch, then a short while more, so that a
                // pass's changes are filed together and the pass waits for them only briefly
                std::unique_lock<std::mutex> g(FWakeLock);
                // A round also runs at least every 100 ms without a nudge, picking up anything
                // queued while no nudge was due.
                FWake.wait_for(g, std::chrono::milliseconds(100), [this] { return Terminated() || FNudged; });
                if (FNudged) {
                    FNudged = false;
                    // nobody waits for the batch's end: the rest of it comes with this one
                    FWake.wait_for(g, kGatherWindow, [this] { return Terminated() || FHurry; });
                    FHurry = false;
                }
            }
            if (Terminated()) break;
            requests.clear();
            // Takes the whole queue. Requests arriving after this wait for the next round.
            FMaster.TakeRequests(requests);
            for (const auto& r : requests) {
                if (Terminated()) break;
                try {
                    Carry(r);
                } catch (const std::exception& e) {
                    // one bad request must not stop the calendar for the rest of the run
                    WriteLogFailed("TCalendarWatcher.Execute", e);
                }
            }
            try {
                // Everything carried this round is filed even when a request failed, so earlier
                // requests of the round are not lost.
                FileGathered();
            } catch (const std::exception& e) {
                WriteLogFailed("TCalendarWatcher.Execute", e);
            }
            // Resets the event only if no new request arrived during filing, so WaitFiled keeps
            // waiting for those.
            FMaster.ResetIfIdle();
            {
                std::lock_guard<std::mutex> g(FWakeLock);
                // Notified under FWakeLock, which a waiter holds between its check and its sleep,
                // so no wake-up is missed.
                FFiled.notify_all();
            }
            events.clear();
            // Taken after filing, so the round's own feItemsChanged and presence events go out
            // with it.
            FMaster.TakeEvents(events);
            if (events.empty() || !HasSubscriber() || Terminated()) continue;
            // views get the calendar's events on the user-interface thread, like every other
            // model event, so that none of them has to pass them on itself. A burst (every photo
            // of the library filed after a load) goes over in slices of a few milliseconds, so
            // the interface keeps answering in between.
            size_t next = 0;
            // next is captured by reference, so each Synchronize call resumes where the last slice
            // stopped.
            while (next < events.size() && !Terminated()) {
                Synchronize([&] {
                    const auto sliceEnd = std::chrono::steady_clock::now() + kDeliverySlice;
                    while (next < events.size()) {
                        if (Terminated()) return;
                        const auto& e = events[next++];
                        std::lock_guard<std::recursive_mutex> g(FSubscriberLock);
                        // With the subscriber gone, the rest of the round's events are dropped.
                        if (!FSubscriber) {
                            next = events.size();
                            return;
                        }
                        try {
                            FSubscriber.Proc(FSubscriber.Context, e.Node, e.EventCode, e.Data);
                        } catch (const std::exception& ex) {
                            WriteLogFailed("TCalendarWatcher.Deliver", ex);
                        }
                        if (std::chrono::steady_clock::now() >= sliceEnd) return;
                    }
                });
            }
        }
    }

private:
    // A batch of requests (a folder of 100,000 photos filed on one day, or taken out) gathers its
    // removals and additions by day and applies each day's at once; an item asked to move again
    // within the batch applies what was gathered first. The events follow in the requests'
    // order, after the filing.
    void Carry(const TCalendarMaster::TRequest& r) {
        TCalendarRoot* root = FMaster.FRoot;
        // An item moved again within the batch makes the batch file what it gathered first. For
        // example, an item moved from day A to B and then from B to C in one batch finds itself
        // filed on B before the second request is read, so HasItem on B holds.
        if (FGatheredItems.count(r.Item)) FileGathered();
        TCalendar* from = nullptr;
        TCalendar* to = nullptr;
        // Only dates above 0 count, and the old day is looked up without being created. It is
        // gathered only when that day actually holds the item.
        if (r.OldDate > 0) {
            // taken out with the batch's other removals from that day (a folder of 100,000
            // photos taken out of the calendar costs one pass over the day, not one each)
            TCalendar* day = root->FindOrCreateNode(false, r.OldDate);
            if (day && day->IsLeaf() && day != root && day->HasItem(r.Item)) {
                auto [at, made] = FLeavingSlot.try_emplace(day, FLeaving.size());
                if (made) FLeaving.emplace_back(day, std::vector<TCatalogItem*>{});
                FLeaving[at->second].second.push_back(r.Item);
                FGatheredItems.insert(r.Item);
                from = day;
            }
        }
        if (r.NewDate > 0) {
            // The new day is created as needed. A date that maps to no leaf is dropped.
            TCalendar* day = root->FindOrCreateNode(true, r.NewDate);
            if (day && day->IsLeaf() && day != root) {
                auto [at, made] = FGatheredSlot.try_emplace(day, FGathered.size());
                if (made) FGathered.emplace_back(day, std::vector<TCalendarItem>{});
                FGathered[at->second].second.push_back(TCalendarItem{r.Item, r.NewDate, -1});
                FGatheredItems.insert(r.Item);
                to = day;
            }
        }
        // one event per carried change: on the day the item went to (the day it left as
        // data), or on the day it left when it left the calendar
        if (to || from) FGatheredEvents.emplace_back(to, from);
    }
    // Members are swapped out before filing, so the gathering state is empty again even if filing
    // throws.
    void FileGathered() {
        std::vector<std::pair<TCalendar*, std::vector<TCalendarItem>>> days;
        std::vector<std::pair<TCalendar*, std::vector<TCatalogItem*>>> leaving;
        std::vector<std::pair<TCalendar*, TCalendar*>> events;
        days.swap(FGathered);
        leaving.swap(FLeaving);
        events.swap(FGatheredEvents);
        FGatheredSlot.clear();
        FLeavingSlot.clear();
        FGatheredItems.clear();
        // the removals first: an item moved within its own day (left and filed again by one
        // request) stays; any other return to a day went through a flush before
        for (auto& [day, items] : leaving) day->RemoveItemsKeep(std::move(items));
        for (auto& [day, items] : days) day->AddItems(std::move(items));
        for (auto [to, from] : events) {
            // The day it left, or null, is passed as the event's data.
            if (to) to->DoUpdated(feItemsChanged, reinterpret_cast<intptr_t>(from));
            else from->DoUpdated(feItemsChanged, 0);
        }
    }

    std::vector<std::pair<TCalendar*, std::vector<TCalendarItem>>> FGathered;
    std::unordered_map<TCalendar*, size_t> FGatheredSlot;
    std::vector<std::pair<TCalendar*, std::vector<TCatalogItem*>>> FLeaving;
    std::unordered_map<TCalendar*, size_t> FLeavingSlot;
    std::unordered_set<TCatalogItem*> FGatheredItems;
    std::vector<std::pair<TCalendar*, TCalendar*>> FGatheredEvents;

    TCalendarMaster& FMaster;
    std::recursive_mutex FSubscriberLock;
    TFolderUpdateEvent FSubscriber;
    std::mutex FWakeLock;
    std::condition_variable FWake;
    std::condition_variable FFiled;  // a round of filing ended (under FWakeLock)
    bool FNudged = false;
    bool FHurry = false;  // someone waits: no gathering window for this round

public:
    static bool WaitFiledOf(TCalendarMaster& master, int timeoutMs, const std::function<bool()>& stop) {
        return master.FWatcher ? master.FWatcher->WaitFiled(master.FDateChanging, timeoutMs, stop) : true;
    }
};

// ---------------------------------------------------------------------------
// TCalendarMaster

TCalendarMaster::TCalendarMaster(TCalendarRoot* root)
    : FRoot(root), FDateChanging(CreateNamedEvent(kCalendarDateChangingEventName, false)) {
    // Started at once, and it idles until the first request.
    FWatcher = std::make_unique<TCalendarWatcher>(*this);
    FWatcher->Start();
}

TCalendarMaster::~TCalendarMaster() {
    try {
        // Stop wakes the thread so that it ends promptly. A failure is logged, since it must not
        // leave a destructor.
        StopWatcherThread(*FWatcher, [this] { FWatcher->Stop(); });
        FWatcher.reset();
    } catch (const std::exception& e) {
        WriteLogFailed("TCalendarMaster.Destroy", e);
    }
}

void TCalendarMaster::MoveInCalendar(TCatalogItem* item, TDateTime newDate, TDateTime oldDate) {
    // Items of kind 6 are never filed. Every request sets the date-changing event.
    if (!item || item->GetKind() == 6) return;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(FRequestLock);
        first = FRequests.empty();
        FRequests.push_back(TRequest{item, oldDate, newDate});
    }
    FDateChanging->SetEvent();
    // Only the request that finds the queue empty nudges the watcher. Later ones ride the same
    // round or the next one.
    if (first && FWatcher) FWatcher->Nudge();
}

void TCalendarMaster::ResetIfIdle() {
    std::lock_guard<std::mutex> g(FRequestLock);
    if (FRequests.empty()) FDateChanging->ResetEvent();
}

void TCalendarMaster::TakeRequests(std::vector<TRequest>& out) {
    std::lock_guard<std::mutex> g(FRequestLock);
    if (FRequests.empty()) {
        // With nothing queued, the event is reset so that waiters see the calendar as filed.
        FDateChanging->ResetEvent();
        return;
    }
    // The caller passes an empty vector, and the clear covers any leftovers it swapped in.
    out.swap(FRequests);
    FRequests.clear();
}

size_t TCalendarMaster::PendingRequests() const {
    std::lock_guard<std::mutex> g(FRequestLock);
    return FRequests.size();
}

// May be called from any thread. Events wait here until the watcher's next round.
void TCalendarMaster::QueueEvent(TCustomFolder* node, int eventCode, intptr_t data) {
    std::lock_guard<std::mutex> g(FEventLock);
    FEvents.push_back(TEvent{node, eventCode, data});
}

TFolderUpdateEvent TCalendarMaster::QueueEventCallback() {
    // The context is this master, so the callback must not outlive it. ReleaseCalendarRoot clears
    // the root's event before deleting the master.
    return TFolderUpdateEvent{[](void* ctx, TCustomFolder* f, int code, intptr_t data) {
                                  static_cast<TCalendarMaster*>(ctx)->QueueEvent(f, code, data);
                              },
                              this};
}

void TCalendarMaster::TakeEvents(std::vector<TEvent>& out) {
    std::lock_guard<std::mutex> g(FEventLock);
    out.swap(FEvents);
    FEvents.clear();
}

// Needs the watcher, which exists from the constructor until the destructor.
void TCalendarMaster::SetSubscriber(const TFolderUpdateEvent& event) { FWatcher->SetSubscriber(event); }

// ---------------------------------------------------------------------------
// the shared root

namespace {

// The catalog items' date hook. Items may still hold it on a worker thread when the
// calendar goes, so it keeps its own lock and forgets the master first.
class TCalendarLink : public TItemCalendarLink {
public:
    explicit TCalendarLink(TCalendarMaster* master) : FMaster(master) {}
    void Forget() {
        std::lock_guard<std::mutex> g(FLock);
        FMaster = nullptr;
    }
    // A date of 0 means no date: adding has no old day, and removing has no new day. Move takes
    // the new date first, unlike MoveItem.
    void AddItem(TCatalogItem* item, TDateTime date) override { Move(item, date, 0); }
    void RemoveItem(TCatalogItem* item, TDateTime date) override { Move(item, 0, date); }
    void MoveItem(TCatalogItem* item, TDateTime oldDate, TDateTime newDate) override { Move(item, newDate, oldDate); }

private:
    void Move(TCatalogItem* item, TDateTime newDate, TDateTime oldDate) {
        // The lock is held through the call, so Forget waits for a call in progress to finish. No
        // call reaches the master after Forget returns.
        std::lock_guard<std::mutex> g(FLock);
        if (FMaster) FMaster->MoveInCalendar(item, newDate, oldDate);
    }
    std::mutex FLock;
    TCalendarMaster* FMaster;
};

std::mutex gRootLock;
TCalendarRoot* gRoot = nullptr;
int gRootRefs = 0;
std::shared_ptr<TCalendarLink> gLink;

}  // namespace

// The first acquire creates the root, dated now, with its master and link, and installs the link
// on the catalog items. Each acquire adds a reference that a ReleaseCalendarRoot must drop.
TCalendarRoot* AcquireCalendarRoot() {
    std::lock_guard<std::mutex> g(gRootLock);
    if (!gRoot) {
        auto root = std::make_unique<TCalendarRoot>(Now());
        root->FMaster = new TCalendarMaster(root.get());
        gLink = std::make_shared<TCalendarLink>(root->FMaster);
        SetItemCalendarLink(gLink);
        gRoot = root.release();
    }
    ++gRootRefs;
    return gRoot;
}

void ReleaseCalendarRoot(TCalendarRoot* root) {
    if (!root) return;
    {
        std::lock_guard<std::mutex> g(gRootLock);
        if (root == gRoot) {
            // Only the last reference goes on. Before that, the link is uninstalled and then
            // forgotten, so no new requests reach the master.
            if (--gRootRefs > 0) return;
            gRoot = nullptr;
            gRootRefs = 0;
            SetItemCalendarLink(nullptr);
            if (gLink) gLink->Forget();
            gLink.reset();
        }
    }
    // Runs outside gRootLock. The event is cleared first, so the root's removal events no longer
    // queue into the master. The master, and with it the watcher thread, goes before the root, so
    // no filing touches deleted nodes.
    root->TCustomFolder::SetUpdateEvent(TFolderUpdateEvent{});
    delete root->FMaster;
    root->FMaster = nullptr;
    delete root;
}

bool WaitForCalendarFiling(int timeoutMs, const std::function<bool()>& stop) {
    TCalendarRoot* root = nullptr;
    {
        // held (counted) while waiting, so that the calendar cannot go meanwhile
        std::lock_guard<std::mutex> g(gRootLock);
        // With no calendar there is nothing to wait for, so the answer is true.
        if (!gRoot || !gRoot->Master()) return true;
        root = gRoot;
        ++gRootRefs;
    }
    bool filed = true;
    try {
        filed = TCalendarWatcher::WaitFiledOf(*root->Master(), timeoutMs, stop);
    } catch (...) {
        // The reference is dropped on every path out of the wait.
        ReleaseCalendarRoot(root);
        throw;
    }
    ReleaseCalendarRoot(root);
    return filed;
}

void MoveInCalendar(TCatalogItem* item, TDateTime newDate, TDateTime oldDate) {
    // Holding the shared link keeps it alive through the call, even if the calendar is released
    // meanwhile. A forgotten link does nothing.
    std::shared_ptr<TItemCalendarLink> link = GetItemCalendarLink();
    if (link) link->MoveItem(item, oldDate, newDate);
}

}  // namespace fv
