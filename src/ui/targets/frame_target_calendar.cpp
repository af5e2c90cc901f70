/*
 * A side frame that shows the calendar folders as a year and month tree above an optional month
 * grid. Photos dropped on a tree node or on a day of the grid get their shooting dates changed.
 * Calendar events only set an atomic dirty flag; a 250 ms timer on the UI thread then rebuilds the
 * tree through Refresh, which keeps the selection and the open years across rebuilds. Tree
 * selections and grid changes drive each other through SelectNode and ShowMonthInGrid. Both raise
 * FUpdating, so changes made by code do not re-enter the selection handlers. A month chosen in the
 * grid before it holds photos is kept in FPendingMonth and selected by a later Refresh.
 */
#include "platform/stall_activity.h"
#include "ui/targets/frame_target_commands.h"
#include "ui/targets/frame_target_calendar.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QTreeWidget>

#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"
#include "library/calendar.h"
#include "library/catalog_item.h"
#include "ui/dialogs/exif_date_forms.h"
#include "ui/targets/calendar_grid.h"
#include "ui/common_images.h"
#include "ui/targets/frame_target_events.h"

namespace fv {

namespace {
constexpr int kGridCaptionHeight = 22;
// The caption strip is 22 pixels, and the grid is seven rows of 19 pixels, 133 in all; drops on
// row 0 are never treated as a day.
constexpr int kGridHeight = 7 * 19;

// Null for any folder that is not a calendar node, and for a null folder.
TCalendar* AsCalendar(TCustomFolder* f) { return dynamic_cast<TCalendar*>(f); }

// The root shows its caption alone; years and months add their total photo count in parentheses,
// such as " (42)".
QString NodeText(TCalendar* node) {
    const QString caption = QString::fromStdString(node->GetCaption());
    if (node->GetFolderKind() == fkCalendarRoot) return caption;
    return QStringLiteral("%1 (%2)").arg(caption).arg(node->GetTotalItemCount());
}
}  // namespace

TFrameTargetCalendar::TFrameTargetCalendar(QWidget* parent) : TCustomFrameBase(parent) {
    SetTitle(QStringLiteral("カレンダー"));
    SetTitleIcon(ciCalendar);
    FTree = new QTreeWidget(Body());
    FTree->setObjectName("CalendarTree");
    FTree->setHeaderHidden(true);
    FTree->setColumnCount(1);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(FTree, &QTreeWidget::itemSelectionChanged, this, &TFrameTargetCalendar::OnTreeSelection);
    InstallTreeKeys(FTree, {});  // Enter opens and closes a year
    InstallCurrentNodeClick(FTree, [this] { OnTreeSelection(); });
    // our photos dropped on a day, month or year take its date
    FTree->viewport()->setAcceptDrops(true);
    // Drag events on the viewport reach eventFilter, which hands them to TreeDragEvent.
    FTree->viewport()->installEventFilter(this);
    InstallTreeDragHelp(FTree);
    // Date changes go through a replaceable callback; DropDates refuses every drop while it is
    // empty.
    ChangeDates = [this](const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime target) {
        return ChangeShootingDates(window(), items, flags, target);
    };

    FGridPanel = new QWidget(Body());
    FGridPanel->setObjectName("CalendarGridPanel");
    FPrev = new QToolButton(FGridPanel);
    FPrev->setArrowType(Qt::LeftArrow);
    FPrev->setAutoRaise(true);
    FPrev->setToolTip(QStringLiteral("前の月"));
    FNext = new QToolButton(FGridPanel);
    FNext->setArrowType(Qt::RightArrow);
    FNext->setAutoRaise(true);
    FNext->setToolTip(QStringLiteral("次の月"));
    FCaption = new QLabel(FGridPanel);
    FCaption->setAlignment(Qt::AlignCenter);
    QFont f = FCaption->font();
    f.setBold(true);
    FCaption->setFont(f);
    FGrid = new TCalendarGrid(FGridPanel);
    FGrid->setObjectName("CalendarGrid1");
    FGrid->SetStartOfWeek(0);
    // Each cell is painted from the data of the grid's shown month: its photo count, whether any
    // photo is marked, and whether a drag hovers over it.
    FGrid->SetDrawDay([this](QPainter& p, const QRect& cell, int day, bool selected) {
        int col = 0, row = 0;
        FGrid->CellOfDay(day, col, row);
        DrawCalendarDayCell(p, cell, day, col, selected, DayCount(day), DayHasNew(day), day == FDropHoverDay);
    });
    connect(FGrid, &TCalendarGrid::changed, this, &TFrameTargetCalendar::OnGridChanged);
    // and on a day of the month grid, that day
    FGrid->setAcceptDrops(true);
    // Drag events on the grid reach eventFilter, which hands them to GridDragEvent.
    FGrid->installEventFilter(this);
    connect(FPrev, &QToolButton::clicked, this, [this] { GoPreviousMonth(); });
    connect(FNext, &QToolButton::clicked, this, [this] { GoNextMonth(); });

    // the calendar's watcher thread only marks the frame dirty; this timer re-reads on the UI thread
    FRefreshTimer.setObjectName("CalendarTreeRefreshTimer");  // for the stall log
    FRefreshTimer.setInterval(250);
    connect(&FRefreshTimer, &QTimer::timeout, this, [this] {
        TStallActivity mark("CalendarTreeRefresh");
        // exchange reads and clears the flag in one step, so an event that arrives during Refresh
        // sets it again for the next tick instead of being lost.
        if (FDirty.exchange(false)) Refresh();
    });
    FRefreshTimer.start();
    UpdateCaption();
    LayoutParts();
}

// Unsubscribes before the members are destroyed, so the watcher thread no longer reaches this
// frame.
TFrameTargetCalendar::~TFrameTargetCalendar() { SetCalendar(nullptr); }

// Always unsubscribes first, then subscribes again for a non-null root and rebuilds the tree; null
// leaves the tree empty.
void TFrameTargetCalendar::SetCalendar(TCalendarRoot* root) {
    const TFolderUpdateEvent event =
        MakeFolderUpdateEvent<TFrameTargetCalendar, &TFrameTargetCalendar::OnCalendarEvent>(this);
    if (FSubscribed) {
        // after Remove returns the master never calls this frame again
        TLibraryEvents::Calendar().Remove(this, event);
        FSubscribed = false;
    }
    FRoot = root;
    if (FRoot) {
        TLibraryEvents::Calendar().Add(this, "TFrameTargetCalendar", event);
        FSubscribed = true;
    }
    Refresh();
}

void TFrameTargetCalendar::OnCalendarEvent(TCustomFolder*, int, intptr_t) {
    // the calendar's watcher thread: nothing of the interface is touched here
    FDirty.store(true);
}

void TFrameTargetCalendar::Refresh() {
    // The counter stops OnTreeSelection while clear() and the rebuild change the selection.
    ++FUpdating;
    // The selection and the open nodes are read before clear() destroys the items. Open nodes are
    // keyed by date and later matched only against years; the root is always opened again.
    TCustomFolder* current = CurrentFolder();
    std::map<TDateTime, bool> expanded;
    for (auto& [node, item] : FNodes)
        if (item->isExpanded()) expanded[AsCalendar(node)->GetDate()] = true;
    // An empty node map means no tree has been built with nodes yet, which decides whether the
    // newest listed year opens.
    const bool firstBuild = FNodes.empty();
    FTree->clear();
    FNodes.clear();
    if (FRoot) {
        // the node of a calendar folder, under a node (none: the tree's top)
        auto addNode = [this](QTreeWidgetItem* parent, TCalendar* folder) {
            auto* item = parent ? new QTreeWidgetItem(parent, QStringList(NodeText(folder)))
                                : new QTreeWidgetItem(FTree, QStringList(NodeText(folder)));
            // Each item stores its folder pointer for CurrentFolder and the drop handlers.
            item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(folder));
            FNodes[folder] = item;
            return item;
        };
        // the years and months that hold photos
        auto subFolders = [](TCustomFolder* parent) {
            TFolderList all;
            parent->GetSubFolders(all);
            std::vector<TCalendar*> withPhotos;
            for (TCustomFolder* f : all)
                if (TCalendar* c = AsCalendar(f); c && c->HasItems()) withPhotos.push_back(c);
            return withPhotos;
        };
        QTreeWidgetItem* rootItem = addNode(nullptr, FRoot);
        rootItem->setIcon(0, CommonImage(ciCalendar, 16, devicePixelRatioF()));
        const std::vector<TCalendar*> years = subFolders(FRoot);
        for (TCalendar* year : years) {
            QTreeWidgetItem* yearItem = addNode(rootItem, year);
            for (TCalendar* month : subFolders(year)) addNode(yearItem, month);
            if (expanded.count(year->GetDate())) yearItem->setExpanded(true);
        }
        rootItem->setExpanded(true);
        if (firstBuild && !years.empty()) {
            // the newest year is open at first
            FNodes[years.back()]->setExpanded(true);
        }
    }
    // The previous selection comes back only if its folder still has a node; otherwise nothing is
    // selected.
    if (current && FNodes.count(current)) FNodes[current]->setSelected(true), FTree->setCurrentItem(FNodes[current]);
    --FUpdating;
    UpdateCaption();
    FGrid->update();
    // the month the user chose while it had no photos yet: shown now that they are filed
    if (FPendingMonth >= 0 && FPendingMonth == FGrid->Year() * 12 + FGrid->Month() - 1) {
        TCalendar* month = MonthNode(FGrid->Year(), FGrid->Month());
        if (month && FNodes.count(month)) {
            FPendingMonth = -1;
            SelectNode(month);
            // SelectNode selects under FUpdating, so folderChosen is emitted here explicitly.
            emit folderChosen(month);
        }
    }
}

TCustomFolder* TFrameTargetCalendar::CurrentFolder() const {
    const QList<QTreeWidgetItem*> sel = FTree->selectedItems();
    if (sel.isEmpty()) return nullptr;
    // Casts the stored pointer back; this holds only for items of the current build.
    return static_cast<TCustomFolder*>(sel.first()->data(0, Qt::UserRole).value<void*>());
}

// Unknown nodes are ignored. The counter keeps OnTreeSelection from emitting folderChosen, so
// callers emit it themselves when they need it.
void TFrameTargetCalendar::SelectNode(TCustomFolder* node) {
    auto it = FNodes.find(node);
    if (it == FNodes.end()) return;
    ++FUpdating;
    FTree->clearSelection();
    it->second->setSelected(true);
    FTree->setCurrentItem(it->second);
    FTree->scrollToItem(it->second);
    --FUpdating;
}

bool TFrameTargetCalendar::SelectFolder(TCustomFolder* folder) {
    TCalendar* node = AsCalendar(folder);
    // Accepts only a calendar node whose topmost ancestor is this frame's root; anything else
    // answers false and changes nothing.
    if (!node || !FRoot) return false;
    TCalendar* top = node;
    while (top->GetParentNode()) top = top->GetParentNode();
    if (top != FRoot) return false;
    FPendingMonth = -1;
    // A year or month without a node rebuilds the tree first. Days are never tree nodes, so the
    // day case checks its parent month instead.
    if (!FNodes.count(node) && node->GetFolderKind() != fkCalendarDay) Refresh();
    const TDateTimeParts d = DecodeDateTime(node->GetDate());
    switch (node->GetFolderKind()) {
        case fkCalendarDay:
            // a day shows as its month, with the day chosen in the grid
            if (!FNodes.count(node->GetParentNode())) Refresh();
            SelectNode(node->GetParentNode());
            ShowMonthInGrid(d.Year, d.Month, d.Day);
            break;
        case fkCalendarMonth:
            SelectNode(node);
            // Keeps the grid's day, clamped by ShowMonthInGrid: day 31 in a 30-day month becomes
            // 30.
            ShowMonthInGrid(d.Year, d.Month, FGrid->Day());
            break;
        default: SelectNode(node); break;
    }
    return true;
}

void TFrameTargetCalendar::ShowMonthInGrid(int year, int month, int day) {
    ++FUpdating;
    // Under FUpdating, OnGridChanged only updates the caption and emits nothing.
    FGrid->SetDate(year, month, qBound(1, day, DaysInMonth(year, month)));
    --FUpdating;
    UpdateCaption();
}

void TFrameTargetCalendar::ShowDateInGrid(TDateTime date) {
    // A date that is not above zero leaves the grid as it is.
    if (!(date > 0)) return;
    const TDateTimeParts d = DecodeDateTime(date);
    // Setting the date that is already shown is skipped.
    if (d.Year == FGrid->Year() && d.Month == FGrid->Month() && d.Day == FGrid->Day()) return;
    ShowMonthInGrid(d.Year, d.Month, d.Day);
}

void TFrameTargetCalendar::OnTreeSelection() {
    // Changes made by code are ignored; a selection by the user cancels any pending month.
    if (FUpdating) return;
    TCustomFolder* folder = CurrentFolder();
    if (!folder) return;
    FPendingMonth = -1;
    // Only a month node moves the grid; choosing a year or the root leaves it as it is.
    if (TCalendar* node = AsCalendar(folder); node && node->GetFolderKind() == fkCalendarMonth) {
        const TDateTimeParts d = DecodeDateTime(node->GetDate());
        ShowMonthInGrid(d.Year, d.Month, FGrid->Day());
    }
    emit folderChosen(folder);
}

void TFrameTargetCalendar::OnGridChanged() {
    // The caption follows every grid change; the rest runs only for the user's own changes.
    UpdateCaption();
    if (FUpdating) return;
    // the user chose a day: its month is shown and the catalog scrolls to the day
    TDateTime day = 0;
    // An invalid date from the grid stops here, before any signal.
    if (!TryEncodeDate(FGrid->Year(), FGrid->Month(), FGrid->Day(), day)) return;
    if (TCalendar* month = MonthNode(FGrid->Year(), FGrid->Month())) {
        FPendingMonth = -1;
        // folderChosen fires only when the selected month actually changes; dateChosen fires for
        // every day the user picks.
        if (CurrentFolder() != month) {
            SelectNode(month);
            emit folderChosen(month);
        }
    } else {
        // no photo of that month is filed yet (the calendar may still be filing them)
        FPendingMonth = FGrid->Year() * 12 + FGrid->Month() - 1;
    }
    emit dateChosen(day);
}

TCalendar* TFrameTargetCalendar::MonthNode(int year, int month) const {
    if (!FRoot) return nullptr;
    // Null when there is no root, or when the year or the month has no child node.
    TCalendar* y = FRoot->GetChild(year);
    return y ? y->GetChild(month) : nullptr;
}

int TFrameTargetCalendar::DayCount(int day) const {
    TCalendar* m = MonthNode(FGrid->Year(), FGrid->Month());
    TCalendar* d = m ? m->GetChild(day) : nullptr;
    // A day without a node counts 0 photos.
    return d ? d->GetTotalItemCount() : 0;
}

bool TFrameTargetCalendar::DayHasNew(int day) const {
    TCalendar* m = MonthNode(FGrid->Year(), FGrid->Month());
    TCalendar* d = m ? m->GetChild(day) : nullptr;
    return d && d->GetTotalMarkedItemCount() > 0;
}

void TFrameTargetCalendar::SetDropHoverDay(int day) {
    // 0 means no hover day; only the old and new cells are repainted.
    if (day == FDropHoverDay) return;
    const int old = FDropHoverDay;
    FDropHoverDay = day;
    if (old) FGrid->RepaintDay(old);
    if (day) FGrid->RepaintDay(day);
}

bool TFrameTargetCalendar::eventFilter(QObject* watched, QEvent* e) {
    // Each handler consumes the drag events it knows; every other event goes on to the base class.
    if (watched == FGrid && GridDragEvent(e)) return true;
    if (watched == FTree->viewport() && TreeDragEvent(e)) return true;
    return TCustomFrameBase::eventFilter(watched, e);
}

bool TFrameTargetCalendar::GridDragEvent(QEvent* e) {
    auto dayAt = [this](const QDropEvent* d) {
        int col = 0, row = 0;
        // Points outside every cell, and points on row 0, give 0, meaning no day.
        return FGrid->CellAt(d->position().toPoint(), col, row) && row >= 1 ? FGrid->DayAt(col, row) : 0;
    };
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDragMoveEvent*>(e);
            const bool own = CarriesOwnPhotos(d);
            // A drag that carries no photos of our own never shows a hover cell.
            const int day = own ? dayAt(d) : 0;
            // the cell under the pointer is the drop cell; only a day of the month takes the photos
            SetDropHoverDay(day);
            if (e->type() == QEvent::DragEnter && own) d->accept();  // the moves that follow decide
            // MonthGridDropEffect decides from the two flags; only a move result accepts, with the
            // move action set.
            if (MonthGridDropEffect(own, day != 0) == kDropMove) {
                d->setDropAction(Qt::MoveAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        // Leaving the grid clears the hover cell.
        case QEvent::DragLeave: SetDropHoverDay(0); return true;
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            // The day is read again at the drop position rather than taken from the hover state.
            const int day = dayAt(d);
            SetDropHoverDay(0);
            const TDropContents drop = ReadDrop(d);
            TDateTime date = 0;
            // A drop needs our own items, a day cell, a valid date and a successful date change;
            // on any failure the drop is ignored.
            if (drop.Own && day && TryEncodeDate(FGrid->Year(), FGrid->Month(), day, date) &&
                DropDates(drop.Items, fkCalendarDay, date)) {
                // The drag record tells the source that the photos moved.
                if (TDragRecord* rec = CurrentDrag()) rec->Effect = kEffectPhotosMoved;
                d->setDropAction(Qt::MoveAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        default: return false;
    }
}

bool TFrameTargetCalendar::TreeDragEvent(QEvent* e) {
    // Null for a point outside every item, or for an item whose folder is not a calendar node.
    auto nodeAt = [this](const QDropEvent* d) -> TCalendar* {
        QTreeWidgetItem* item = FTree->itemAt(d->position().toPoint());
        return item ? AsCalendar(static_cast<TCustomFolder*>(item->data(0, Qt::UserRole).value<void*>())) : nullptr;
    };
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDragMoveEvent*>(e);
            const bool own = CarriesOwnPhotos(d);
            TCalendar* node = own ? nodeAt(d) : nullptr;
            if (e->type() == QEvent::DragEnter && own) d->accept();
            // The root refuses drops; years and months accept, and DropDates works out the date
            // from the node's kind.
            if (node && node->GetFolderKind() != fkCalendarRoot) {
                d->setDropAction(Qt::MoveAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            TCalendar* node = nodeAt(d);
            const TDropContents drop = ReadDrop(d);
            // The node's own kind and date are passed on, and CalendarDropDate decides what a drop
            // on that node means.
            if (drop.Own && node && DropDates(drop.Items, node->GetFolderKind(), node->GetDate())) {
                // the source lists its photos again
                if (TDragRecord* rec = CurrentDrag()) rec->Effect = PhotoDropResult(TPhotoDrop::ChangeDate, false);
                d->setDropAction(Qt::MoveAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        default: return false;
    }
}

bool TFrameTargetCalendar::DropDates(const std::vector<TCatalogItem*>& items, int nodeKind, TDateTime nodeDate) {
    // The first item's shooting date is the reference from which CalendarDropDate derives the
    // flags and the target date. An empty list or a missing callback refuses the drop.
    if (items.empty() || !ChangeDates) return false;
    uint8_t flags = 0;
    TDateTime target = 0;
    if (!CalendarDropDate(nodeKind, nodeDate, items.front()->GetShootingDate(), flags, target)) return false;
    return ChangeDates(items, flags, target);
}

bool TFrameTargetCalendar::GoPreviousMonth() { return StepMonth(-1); }

bool TFrameTargetCalendar::GoNextMonth() { return StepMonth(1); }

bool TFrameTargetCalendar::StepMonth(int step) {
    if (!FRoot) return false;
    TDateTime first = 0;
    if (!TryEncodeDate(FGrid->Year(), FGrid->Month(), 1, first)) return false;
    // the nearest month with photos before (step -1) or after (step 1) the shown one
    const int lastYear = TCalendarRoot::kFirstYear + TCalendarRoot::kYearSlots - 1;
    // Scans the years from the shown one in the step's direction, within the calendar's year
    // range. In the shown year, months start next to the shown month; in other years they start
    // from January (forward) or December (back). Years and months without items are skipped. For
    // example, showing month 1 with step −1 gives month 0, so the shown year's loop is skipped and
    // the previous year is tried from December.
    for (int y = FGrid->Year(); y >= TCalendarRoot::kFirstYear && y <= lastYear; y += step) {
        TCalendar* year = FRoot->GetChild(y);
        if (!year || !year->HasItems()) continue;
        for (int m = y == FGrid->Year() ? FGrid->Month() + step : (step > 0 ? 1 : 12); m >= 1 && m <= 12; m += step) {
            TCalendar* month = year->GetChild(m);
            if (!month || !month->HasItems()) continue;
            // SelectFolder selects under FUpdating and moves the grid, so folderChosen is emitted
            // here.
            SelectFolder(month);
            emit folderChosen(month);
            return true;
        }
    }
    return false;
}

QString TFrameTargetCalendar::GridCaption() const {
    return QStringLiteral("%1年 %2月").arg(FGrid->Year()).arg(FGrid->Month());
}

void TFrameTargetCalendar::UpdateCaption() { FCaption->setText(GridCaption()); }

void TFrameTargetCalendar::SetGridVisible(bool on) {
    if (on == FGridShown) return;
    FGridShown = on;
    LayoutParts();
}

bool TFrameTargetCalendar::GridVisible() const { return FGridShown; }

void TFrameTargetCalendar::resizeEvent(QResizeEvent* e) {
    // The base resize lays out the body first, and LayoutParts then reads the body's new size.
    TCustomFrameBase::resizeEvent(e);
    LayoutParts();
}

void TFrameTargetCalendar::LayoutParts() {
    const int w = Body()->width();
    const int h = Body()->height();
    // The grid panel takes a fixed 22 + 133 + 4 = 159 pixels at the bottom of the body; the tree
    // gets the rest, down to zero height.
    const int gridPanel = FGridShown ? kGridCaptionHeight + kGridHeight + 4 : 0;
    FGridPanel->setVisible(FGridShown);
    FTree->setGeometry(0, 0, w, qMax(0, h - gridPanel));
    if (!FGridShown) return;
    FGridPanel->setGeometry(0, qMax(0, h - gridPanel), w, gridPanel);
    FPrev->setGeometry(2, 1, 20, kGridCaptionHeight - 2);
    // The next button sits 22 pixels from the right edge, and the caption spans between the two
    // buttons with 24-pixel margins.
    FNext->setGeometry(qMax(0, w - 22), 1, 20, kGridCaptionHeight - 2);
    FCaption->setGeometry(24, 0, qMax(0, w - 48), kGridCaptionHeight);
    FGrid->setGeometry(2, kGridCaptionHeight, qMax(0, w - 4), kGridHeight);
}

}  // namespace fv
