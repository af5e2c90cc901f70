/*
 * Keeps the catalog grid's state apart from the widget: the folder and sort settings, the loaded
 * list, the shown ordered list with its shooting dates, the cells laid into rows, the selection
 * and focus, and queued change events. Loaded items are put in order either on this thread or on a
 * TViewSorter, whose results are matched by a generation counter, and the result lands in FOrdered
 * through ApplyOrdered. LayCells then turns FOrdered into cells and row tops, reusing cells laid
 * on the lister's thread when they fit. Focus and anchor are cell indices looked up through
 * CellOf, and TakeChanges turns queued events into a batch of removals, repaints and a resort
 * flag.
 */
#include "ui/grid/grid_model.h"

#include <algorithm>

#include "library/album.h"
#include "library/catalog_item.h"
#include "library/catalog_list_dates.h"
#include "library/catalog_updater.h"
#include "library/folder.h"
#include "library/item_ops.h"
#include "ui/grid/catalog_grid_layout.h"

namespace fv {

// ---------------------------------------------------------------------------------------------
// folder and order

void TGridModel::UpdateGrouping() {
    // the calendar's days, or every folder's when asked; never the tray or a sibling album
    const int albumType = AlbumType();
    FGrouping = (FolderIs(fcCalendar) || FAlwaysGroup) && albumType != atTray && albumType != atMirabelo;
}

void TGridModel::SetFolder(TCustomFolder* folder) {
    FFolder = folder;
    UpdateGrouping();
}

bool TGridModel::SetSortType(int t) {
    // The return tells the caller whether anything changed: the same value or one outside
    // stFileName..stManual leaves the setting as it was and returns false.
    if (t == FSortType || t < stFileName || t > stManual) return false;
    FSortType = t;
    return true;
}

bool TGridModel::SetAscending(bool on) {
    if (on == FAscending) return false;
    FAscending = on;
    return true;
}

bool TGridModel::SetAlwaysGroup(bool on) {
    if (on == FAlwaysGroup) return false;
    FAlwaysGroup = on;
    UpdateGrouping();
    return true;
}

bool TGridModel::SetFiltering(bool on) {
    if (on == FFiltering) return false;
    FFiltering = on;
    return true;
}

// GroupByNumber follows the album type rather than a setting, and the filter is copied only while
// filtering is on.
TViewOrder TGridModel::CurrentOrder() const {
    TViewOrder o;
    o.SortType = FSortType;
    o.Ascending = FAscending;
    o.GroupByDay = FGrouping;
    o.GroupByNumber = AlbumType() == atMirabelo;
    o.Filtering = FFiltering;
    if (FFiltering) o.Filter = FFilter;
    return o;
}

// ---------------------------------------------------------------------------------------------
// the loaded and the shown list

void TGridModel::SetLoaded(std::vector<TCatalogItem*> items, int needsDates) {
    FLoaded = std::move(items);
    FLoadedNeedsDates = needsDates;
}

bool TGridModel::LoadedNeedsShootingDates() const {
    // the lister's "no" holds; its "yes" is looked at again, as the dates may have been read
    // since (the look ends at the first date still unread)
    if (FLoadedNeedsDates == 0) return false;
    return NeedsShootingDates(FLoaded);
}

// The index of the shown list is used only when it holds exactly the loaded items; otherwise
// FLoaded is searched item by item.
bool TGridModel::IsLoaded(TCatalogItem* item) const {
    // the shown list is the loaded one unless a sort is on its way or a filter left some out
    if (!FSortPending && !FShownOrder.Filtering && FOrdered.Items.size() == FLoaded.size())
        return FOrdered.IndexOf(item) >= 0;
    return std::find(FLoaded.begin(), FLoaded.end(), item) != FLoaded.end();
}

void TGridModel::CancelSort() {
    ++FSortGeneration;  // a result on its way is dropped
    FSortPending = false;
    if (FSorter) FSorter->Cancel();
}

// Unlike CancelSort, this destroys the sorter, so the next large Resort starts a new one.
void TGridModel::StopSorter() {
    // the list on screen stays
    ++FSortGeneration;
    FSortPending = false;
    FSorter.reset();
}

// Returns true when the new order is applied at once. Small lists, or any list when there is no
// FSortDone callback, are ordered here; larger ones go to the sorter, and the result arrives later
// through TakeSorted.
bool TGridModel::Resort() {
    const TViewOrder order = CurrentOrder();
    // Cancelling first raises the generation, so the request below carries the new number and any
    // older result is refused.
    CancelSort();
    if (FLoaded.size() <= FSyncSortLimit || !FSortDone) {
        TOrderedList list;
        OrderItems(FLoaded, order, list);
        ApplyOrdered(std::move(list), order);
        return true;
    }
    if (!FSorter) {
        FSorter = std::make_unique<TViewSorter>(FSortDone);
        FSorter->Start();
    }
    FSortPending = true;
    FPendingOrder = order;
    FSorter->Request(FSortGeneration, FLoaded, order);
    return false;
}

// The order applied is the one captured at request time, not the current settings.
bool TGridModel::TakeSorted(uint64_t generation, TOrderedList&& list) {
    if (generation != FSortGeneration || !FSortPending) return false;  // asked again since
    FSortPending = false;
    ApplyOrdered(std::move(list), FPendingOrder);
    return true;
}

// Laid cells belong to the list they were laid from, so they are dropped and the cells are marked
// stale until LayCells runs.
void TGridModel::ApplyOrdered(TOrderedList&& list, const TViewOrder& order) {
    FOrdered = std::move(list);
    FShownOrder = order;
    FLaid = {};
    FCellsCurrent = false;
}

// FLaid is set after the call because the other overload empties it.
void TGridModel::ApplyOrdered(TOrderedList&& list, const TViewOrder& order, TLaidCells&& laid) {
    ApplyOrdered(std::move(list), order);
    FLaid = std::move(laid);
}

// Laid cells are used only if they were made for the same columns, band flag, grouping and item
// count; an empty RowBand counts as never laid.
bool TGridModel::HasLaidCells(int columns, bool bandOnFirstRow) const {
    return FLaid.Columns == columns && FLaid.BandOnFirstRow == bandOnFirstRow &&
           FLaid.Grouping == FShownOrder.GroupByDay && FLaid.Items == FOrdered.Items.size() &&
           FLaid.CellOfSorted.size() == FOrdered.Items.size() && !FLaid.RowBand.empty();
}

void LayOrderedCells(const TOrderedList& list, bool grouping, bool bandOnFirstRow, int columns, TLaidCells& out) {
    out.Columns = std::max(1, columns);
    out.BandOnFirstRow = bandOnFirstRow;
    out.Grouping = grouping;
    out.Items = list.Items.size();
    BuildGridCells(list.Items, list.ShootingDates, grouping, bandOnFirstRow, out.Columns, out.Cells, out.RowBand,
                   out.CellOfSorted);
}

// When sorting by date, any change of the date stored at sort time counts as a move; when only
// grouping by day, only a change of day counts. For example, 10:00 to 18:00 on the same day is not
// a move.
bool TGridModel::DateMoved(TCatalogItem* item) const {
    const bool byDate = FShownOrder.SortType == stShootingDate, byDay = FShownOrder.GroupByDay;
    if (!byDate && !byDay) return false;
    const int i = FOrdered.IndexOf(item);
    if (i < 0 || static_cast<size_t>(i) >= FOrdered.ShootingDates.size()) return false;
    const TDateTime was = FOrdered.ShootingDates[static_cast<size_t>(i)], now = item->GetShootingDate();
    return byDate ? was != now : ItemDay(was) != ItemDay(now);
}

// ---------------------------------------------------------------------------------------------
// cells

void TGridModel::LayCells(int columns, bool bandOnFirstRow, int rowHeight, int bandHeight) {
    FColumns = std::max(1, columns);
    if (CellsStand(FColumns, bandOnFirstRow)) {
        // the same list in the same columns: the cells stand, only the rows' heights are new
    } else if (HasLaidCells(FColumns, bandOnFirstRow)) {
        // laid on the lister's thread for these columns: a million photos' cells are not laid
        // on this thread
        FCells = std::move(FLaid.Cells);
        FRowBand = std::move(FLaid.RowBand);
        FCellOfSorted = std::move(FLaid.CellOfSorted);
    } else {
        // the grouping the shown list was sorted with (a new one may be on its way)
        BuildGridCells(FOrdered.Items, FOrdered.ShootingDates, FShownOrder.GroupByDay, bandOnFirstRow, FColumns,
                       FCells, FRowBand, FCellOfSorted);
    }
    // FLaid is emptied in every branch; after the move its contents are no longer valid.
    FLaid = {};
    FCellsCurrent = true;
    FCellsColumns = FColumns;
    FCellsBand0 = bandOnFirstRow;
    // There is one entry per row plus the end. Two rows of height 100, the first with a band of
    // 20, give {0, 120, 220}.
    FRowTop.assign(FRowBand.size() + 1, 0);
    for (size_t r = 0; r < FRowBand.size(); ++r) FRowTop[r + 1] = FRowTop[r] + rowHeight + (FRowBand[r] ? bandHeight : 0);
}

int TGridModel::CellOf(TCatalogItem* item) const {
    if (!item) return -1;
    // through the index of the shown list; a search only while the cells lag behind it
    const int i = FOrdered.IndexOf(item);
    // FCellOfSorted can lag behind FOrdered, so the cell found is checked against the item before
    // it is trusted.
    if (i >= 0 && static_cast<size_t>(i) < FCellOfSorted.size()) {
        const size_t c = FCellOfSorted[static_cast<size_t>(i)];
        if (c < FCells.size() && FCells[c] == item) return static_cast<int>(c);
    }
    auto it = std::find(FCells.begin(), FCells.end(), item);
    return it == FCells.end() ? -1 : static_cast<int>(it - FCells.begin());
}

// Turns a top row and a row count into a half-open cell range, clamped to the cells. With 4
// columns, top 2 and 3 rows, the range is cells 8 to 20.
std::pair<size_t, size_t> TGridModel::RowCells(int top, int rows) const {
    const size_t cols = static_cast<size_t>(FColumns);
    const size_t first = std::min(FCells.size(), static_cast<size_t>(std::max(0, top)) * cols);
    const size_t last = std::min(FCells.size(), first + static_cast<size_t>(std::max(0, rows)) * cols);
    return {first, last};
}

// ---------------------------------------------------------------------------------------------
// selection and focus

void TGridModel::Select(TCatalogItem* item) {
    // A null or already selected item is ignored; the set guards against duplicates, and the
    // vector keeps the order in which items were selected.
    if (!item || !FSelected.insert(item).second) return;
    FSelection.push_back(item);
}

void TGridModel::Deselect(TCatalogItem* item) {
    if (!FSelected.erase(item)) return;
    // The set and the vector are kept to hold the same items, so the find here relies on the item
    // being in the vector.
    FSelection.erase(std::find(FSelection.begin(), FSelection.end(), item));
}

void TGridModel::SetSelection(std::vector<TCatalogItem*> items) {
    FSelected = std::unordered_set<TCatalogItem*>(items.begin(), items.end());
    FSelection = std::move(items);
}

std::vector<TCatalogItem*> TGridModel::TakeSelection() {
    std::vector<TCatalogItem*> old;
    old.swap(FSelection);
    FSelected.clear();
    return old;
}

void TGridModel::SelectCells(int fromCell, int toCell, bool add) {
    // The range may be given in either direction; a negative start is raised to 0 and the end is
    // clipped to the cells.
    if (fromCell > toCell) std::swap(fromCell, toCell);
    if (!add) TakeSelection();
    for (int c = std::max(0, fromCell); c <= toCell && c < static_cast<int>(FCells.size()); ++c)
        Select(FCells[static_cast<size_t>(c)]);
}

// The anchor always follows the focus. If the item is not shown, the first item takes the focus
// and is selected only when nothing else stayed selected; an empty list clears the selection.
void TGridModel::PlaceFocus(TCatalogItem* focus) {
    // the selection keeps the items still shown
    if (!FSelection.empty()) {
        std::vector<TCatalogItem*> kept;
        for (TCatalogItem* it : FSelection)
            if (FOrdered.IndexOf(it) >= 0) kept.push_back(it);
        if (kept.size() != FSelection.size()) SetSelection(std::move(kept));
    }
    FFocusCell = focus ? CellOf(focus) : -1;
    FAnchorCell = FFocusCell;
    if (FFocusCell >= 0) return;
    if (FOrdered.Items.empty()) {
        TakeSelection();
        return;
    }
    FFocusCell = CellOf(FOrdered.Items.front());
    FAnchorCell = FFocusCell;
    if (FSelection.empty()) SetSelection({FOrdered.Items.front()});
}

// A null item, or one not in the list, gives the first item; the viewer's first and last handler
// relies on this.
TCatalogItem* TGridModel::NextItem(TCatalogItem* from, bool wrap) const {
    const std::vector<TCatalogItem*>& list = FOrdered.Items;
    if (list.empty()) return nullptr;
    const int i = from ? FOrdered.IndexOf(from) : -1;
    if (i < 0) return list.front();
    if (static_cast<size_t>(i) + 1 >= list.size()) return wrap ? list.front() : nullptr;
    return list[static_cast<size_t>(i) + 1];
}

TCatalogItem* TGridModel::PrevItem(TCatalogItem* from, bool wrap) const {
    const std::vector<TCatalogItem*>& list = FOrdered.Items;
    if (list.empty()) return nullptr;
    const int i = from ? FOrdered.IndexOf(from) : -1;
    if (i < 0) return list.back();
    if (i == 0) return wrap ? list.back() : nullptr;
    return list[static_cast<size_t>(i) - 1];
}

// Any other kind takes every item. withoutErrors leaves out items for which IsItemGone is true.
std::vector<TCatalogItem*> TGridModel::ItemList(int kind, bool withoutErrors) const {
    std::vector<TCatalogItem*> out;
    for (TCatalogItem* it : FOrdered.Items) {
        bool take;
        switch (kind) {
            case glkSelection: take = IsSelected(it); break;
            case glkFavourites: take = it->IsMarked(); break;
            case glkStarred: take = it->GetRating() > 0; break;
            case glkPrintReserved: take = it->GetPrintReservation() > 0; break;
            case glkDeleteReserved: take = it->HasFlag(ifDeleteReservation); break;
            default: take = true; break;
        }
        if (take && !(withoutErrors && IsItemGone(it))) out.push_back(it);
    }
    return out;
}

void TGridModel::RemoveItems(const std::unordered_set<TCatalogItem*>& gone) {
    if (gone.empty()) return;
    FLaid = {};  // laid from the list as it was
    FCellsCurrent = false;
    TCatalogItem* focus = FocusedItem();
    if (focus && gone.count(focus)) {
        // the focus moves to the next photo in sorted order, or the previous one
        TCatalogItem* next = nullptr;
        auto pos = std::find(FOrdered.Items.begin(), FOrdered.Items.end(), focus);
        for (auto it = pos; it != FOrdered.Items.end() && !next; ++it)
            if (!gone.count(*it)) next = *it;
        // The pre-decrement steps back before each test, so the loop stops after looking at the
        // first item.
        for (auto it = pos; it != FOrdered.Items.begin() && !next;)
            if (!gone.count(*--it)) next = *it;
        FFocusCell = -1;
        if (next) {
            SetSelection({next});
            FFocusCell = CellOf(next);
        }
    }
    auto drop = [&](std::vector<TCatalogItem*>& v) {
        v.erase(std::remove_if(v.begin(), v.end(), [&](TCatalogItem* i) { return gone.count(i) != 0; }), v.end());
    };
    drop(FLoaded);
    drop(FSelection);
    for (TCatalogItem* it : gone) FSelected.erase(it);
    // the shown list keeps its order and each photo's date; its index is made again
    size_t n = 0;
    // Dates are compacted in step with the items only when the two lists run in parallel.
    const bool dated = FOrdered.ShootingDates.size() == FOrdered.Items.size();
    for (size_t i = 0; i < FOrdered.Items.size(); ++i) {
        if (gone.count(FOrdered.Items[i])) continue;
        if (dated) FOrdered.ShootingDates[n] = FOrdered.ShootingDates[i];
        FOrdered.Items[n++] = FOrdered.Items[i];
    }
    FOrdered.Items.resize(n);
    if (dated) FOrdered.ShootingDates.resize(n);
    // Positions have shifted, so the item-to-index lookup is rebuilt.
    FOrdered.BuildIndex();
}

// ---------------------------------------------------------------------------------------------
// change events

bool TGridModel::IsBatchedChange(int code) {
    switch (code) {
        case cuChanged: case cuRenamed: case cuDeleted: case cuCopiedOrMoved: case cuLeftFolder: case cuShootingDate:
        case cuFileDate: case cuPictureRewritten: return true;
        default: return false;
    }
}

bool TGridModel::IsPictureChange(int code) {
    return code == cuOrientation || code == cuCorrections || code == cuThumbnailStored;
}

TGridChangeBatch TGridModel::TakeChanges() {
    std::vector<std::pair<TCatalogItem*, int>> queue;
    // The queue is swapped out, leaving it empty for later events.
    queue.swap(FPendingChanges);
    TGridChangeBatch b;
    const bool disk = FolderIs(fcDiskFolder);
    for (auto [item, code] : queue) {
        // a photo whose date was read since the list was put in order (the thumbnail maker reads
        // the camera data of the photos it decodes) goes to its day: the list is put in order again
        if (code != cuDeleted && !b.Resort && DateMoved(item)) b.Resort = true;
        switch (code) {
            case cuRenamed: if (FSortType == stFileName) b.Resort = true; else b.Repaint.push_back(item); break;
            case cuDeleted: b.Remove.push_back(item); break;
            case cuCopiedOrMoved:
                // In a disk folder, a copied or moved item whose owner is now another folder has
                // left this view.
                if (disk && static_cast<TCustomFolder*>(item->GetOwner()) != FFolder) b.Remove.push_back(item);
                else b.Repaint.push_back(item);
                break;
            case cuLeftFolder: {
                TFolder* owner = item->GetOwner();
                // An item that moved into a subfolder of the shown folder stays.
                bool inside = owner && FFolder && (static_cast<TCustomFolder*>(owner) == FFolder || owner->IsChildOf(FFolder));
                if (!inside) b.Remove.push_back(item);
                break;
            }
            case cuShootingDate: if (FGrouping || FSortType == stShootingDate) b.Resort = true; else b.Repaint.push_back(item); break;
            case cuFileDate: if (FSortType == stFileTime) b.Resort = true; else b.Repaint.push_back(item); break;
            case cuPictureRewritten:
                b.Rewritten.push_back(item);
                b.Repaint.push_back(item);
                break;
            default: b.Repaint.push_back(item); break;
        }
        // Every queued item is listed whatever its code, so an item queued twice appears twice.
        b.Touched.push_back(item);
    }
    return b;
}

size_t TGridModel::MemoryBytes() const {
    // Counts the reserved capacity, not the size, of the item lists and row tables, so the figure
    // can be larger than the items held.
    return (FLoaded.capacity() + FOrdered.Items.capacity() + FCells.capacity() + FSelection.capacity()) * sizeof(void*) +
           FRowBand.capacity() + FRowTop.capacity() * sizeof(int);
}

}  // namespace fv
