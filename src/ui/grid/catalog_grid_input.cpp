// The catalog grid's selection, keys, mouse, hover buttons, title-band buttons and drag and drop.
#include <QApplication>
#include <QDrag>
#include <algorithm>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>
#include <unordered_map>

#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "platform/file_sys.h"
#include "ui/grid/catalog_grid.h"
#include "ui/grid/drag_pixmap.h"

namespace fv {

namespace {
const QString kItemsMime = QStringLiteral("application/x-folvane-catalog-items");
}

// Moves the focus to a cell and adjusts the selection by modifier. Shift selects from the anchor
// to the cell, or from the cell itself when there is no anchor, and keeps the old selection when
// Ctrl is held. Ctrl alone toggles the cell's item. With neither, the item becomes the only
// selected one unless keepSelection is set. A cell without an item is ignored. NotifyFocus fires
// only when the focus cell really changed.
void TFrameCatalogDG::SetFocusCell(int cell, bool shift, bool ctrl, bool keepSelection) {
    TCatalogItem* item = FModel.CellItem(cell);
    if (!item) return;
    int old = FModel.FocusCell();
    const std::vector<TCatalogItem*>& selection = FModel.Selection();
    if (shift) {
        SelectRange(FModel.AnchorCell() >= 0 ? FModel.AnchorCell() : cell, cell, ctrl);
    } else if (ctrl) {
        auto pos = std::find(selection.begin(), selection.end(), item);
        if (pos != selection.end()) {
            // toggled off: the focus goes to the item now at its place in the selection, or the last
            size_t index = static_cast<size_t>(pos - selection.begin());
            // E.g. with A, B, C selected, toggling off C (index 2) leaves two items, min(2, 1) =
            // 1, so the focus lands on B. Toggling off B (index 1) puts it on C. Toggling off the
            // only item leaves the focus on the clicked cell.
            FModel.Deselect(item);
            RepaintCell(cell);
            if (!selection.empty()) {
                TCatalogItem* next = selection[std::min(index, selection.size() - 1)];
                cell = CellOf(next);
            }
        } else {
            FModel.Select(item);
        }
        // The anchor follows the focus, which may have moved above, so a later Shift range starts
        // from where the focus ends.
        FModel.SetAnchorCell(cell);
    } else if (!keepSelection) {
        // A click on the item that is already the sole selection skips the clear and reselect, and
        // their repaints.
        if (!(selection.size() == 1 && selection[0] == item)) {
            ClearSelection();
            FModel.SetSelection({item});
        }
        FModel.SetAnchorCell(cell);
    }
    FModel.SetFocusCell(cell);
    RepaintCell(old);
    RepaintCell(cell);
    // into view; a press on a partly visible last row leaves it where it is
    const QRect r = CellRect(cell);
    // Outside a mouse press it always scrolls. During a press it scrolls only when the cell starts
    // below the viewport or more than half of it hangs below. E.g. viewport 600 high, cell top 500
    // and height 200: bottom 699 < 700, so it stays. With top 550 the bottom is 749, so it
    // scrolls.
    if (!FPressed || r.top() >= viewport()->height() || r.bottom() >= viewport()->height() + r.height() / 2)
        ScrollCellIntoView(cell);
    if (old != FModel.FocusCell()) NotifyFocus();
}

// Scrolls as little as possible. A row above the top row becomes the top row, a row below is
// brought up to the bottom edge, and a row already in full view changes nothing. Negative cells,
// zero columns and empty grids are ignored, and the row is clamped to the last row.
void TFrameCatalogDG::ScrollCellIntoView(int cell) {
    if (cell < 0 || FCols.Count <= 0 || RowCount() == 0) return;
    const int row = std::min(cell / FCols.Count, RowCount() - 1);
    const int top = TopRow();
    if (row < top) {
        SetTopRow(row);
        return;
    }
    // the first top row from which the whole row fits (rows differ in height: day bands); a
    // row taller than the screen is shown from its top
    const std::vector<int>& rowTop = FModel.RowTops();
    // rowTop[row + 1] is the bottom of the row. E.g. tops 0, 100, 250, 350, 450 with row 3 and
    // viewport 300: the search is for 450 - 300 = 150, which finds index 2, so top row 2 shows
    // rows 2 and 3. With viewport 50 the search finds no index up to 3 and returns 4, which min()
    // cuts back to 3.
    const int bottom = rowTop[row + 1];
    const int fitTop = static_cast<int>(std::lower_bound(rowTop.begin(), rowTop.begin() + row + 1,
                                                         bottom - viewport()->height()) - rowTop.begin());
    if (top < fitTop) SetTopRow(std::min(fitTop, row));
}

void TFrameCatalogDG::SelectRange(int fromCell, int toCell, bool add) {
    // Without add the old selection is dropped first. The whole viewport is repainted because a
    // range can span many cells.
    if (!add) ClearSelection();
    FModel.SelectCells(fromCell, toCell, true);
    viewport()->update();
}

void TFrameCatalogDG::ClearSelection() {
    if (FModel.Selection().empty()) return;
    // a few cells are repainted one by one, many by one repaint of the whole grid
    if (FModel.SelectedCount() <= 50) {
        for (TCatalogItem* it : FModel.TakeSelection()) RepaintItem(it);
    } else {
        FModel.TakeSelection();
        ++FFullRepaints;
        viewport()->update();
    }
}

void TFrameCatalogDG::SelectAll() {
    FModel.SelectAll();
    viewport()->update();
}

// Focuses an item as a plain click would, or extends from the anchor with Shift. Items that occupy
// no cell are ignored.
void TFrameCatalogDG::SetFocusedItem(TCatalogItem* item, bool shift) {
    int cell = CellOf(item);
    if (cell < 0) return;
    SetFocusCell(cell, shift, false, false);
}

// Replaces the selection with the items of a kind. When there are none, it reports through the
// error hook (if one is set), naming the kind, and leaves the selection as it was. The focus stays
// if its item is still selected, otherwise it goes to the first listed item.
void TFrameCatalogDG::SelectByKind(int kind) {
    std::vector<TCatalogItem*> list = ItemList(kind, false);
    if (list.empty()) {
        const char* what = kind == glkSelection ? "選択"
                           : (kind == glkFavourites || kind == glkStarred) ? "☆マーク"
                           : kind == glkPrintReserved ? "印刷予約"
                           : kind == glkDeleteReserved ? "削除予約"
                                                       : "指定";
        if (FDialogs.Error) FDialogs.Error(QStringLiteral("%1された写真はありません。").arg(QString::fromUtf8(what)));
        return;
    }
    TCatalogItem* focus = FocusedItem();
    FModel.SetSelection(list);
    if (!IsSelected(focus)) {
        int c = CellOf(list.front());
        int old = FModel.FocusCell();
        // Focus and anchor are set in the model first, so the SetFocusCell below sees no change of
        // focus. It then only repaints and scrolls, and does not notify a second time. The update
        // below repaints the cell that lost the focus.
        FModel.SetFocusCell(c);
        FModel.SetAnchorCell(c);
        if (old != c) NotifyFocus();
        SetFocusCell(c, false, false, true);
    }
    viewport()->update();
}

void TFrameCatalogDG::ScrollToDay(TDateTime day) {
    // The first pass looks for a band row whose first cell holds a photo of that day; it makes
    // that row the top row and focuses that cell. The second pass focuses the first cell of that
    // day anywhere, with the usual scrolling. A day with no photos changes nothing.
    int64_t d = ItemDay(day);
    const std::vector<TCatalogItem*>& cells = FModel.Cells();
    for (int r = 0; r < RowCount(); ++r) {
        if (!RowHasBand(r)) continue;
        size_t i = static_cast<size_t>(r) * FCols.Count;
        if (i < cells.size() && cells[i] && ItemDay(cells[i]->GetShootingDate()) == d) {
            SetTopRow(r);
            SetFocusCell(static_cast<int>(i), false, false, false);
            return;
        }
    }
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i] && ItemDay(cells[i]->GetShootingDate()) == d) {
            SetFocusCell(static_cast<int>(i), false, false, false);
            return;
        }
}

void TFrameCatalogDG::keyPressEvent(QKeyEvent* e) {
    const std::vector<TCatalogItem*>& cells = FModel.Cells();
    // Keys on an empty grid go to the base class. With no focus cell, moves start from cell 0.
    if (cells.empty()) return QAbstractScrollArea::keyPressEvent(e);
    bool shift = e->modifiers() & Qt::ShiftModifier;
    int cols = FCols.Count;
    int cur = FModel.FocusCell() >= 0 ? FModel.FocusCell() : 0;
    int target = -1;
    // E.g. cells [A, null, null, B]: photoNear(2, -1) checks 2, then 1, then 0 and returns 0. When
    // nothing turns up in the given direction it searches back the other way from the same start.
    // It returns -1 only when no cell holds a photo.
    auto photoNear = [&](int cell, int dir) {
        // the nearest photo from a cell, searching in the direction of the move
        int n = static_cast<int>(cells.size());
        cell = std::clamp(cell, 0, n - 1);
        for (int c = cell; c >= 0 && c < n; c += dir)
            if (cells[c]) return c;
        for (int c = cell; c >= 0 && c < n; c -= dir)
            if (cells[c]) return c;
        return -1;
    };
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const int page = cols * std::max(1, VisibleRowCount());
    switch (e->key()) {
        // Left and Right follow the item order given by PrevItem and NextItem, not cell
        // arithmetic.
        case Qt::Key_Left: target = CellOf(PrevItem(FocusedItem(), true)); break;
        case Qt::Key_Right: target = CellOf(NextItem(FocusedItem(), true)); break;
        case Qt::Key_Up: target = cur - cols >= 0 ? photoNear(cur - cols, -1) : cur; break;
        case Qt::Key_Down:
            // Down takes the cell below, or the nearest photo before it. When that fell back onto
            // the current row or above while a lower row exists, it searches forward instead. E.g.
            // 4 columns, cur 5, cells 8 and 9 empty and 10 a photo: the backward search gives 7,
            // which is still row 1, so the forward search gives 10. A shorter last row sends Down
            // to the last photo.
            target = cur + cols < static_cast<int>(cells.size()) ? photoNear(cur + cols, -1) : photoNear(static_cast<int>(cells.size()) - 1, -1);
            if (target >= 0 && target / cols <= cur / cols && cur / cols < RowCount() - 1) target = photoNear(cur + cols, 1);
            break;
        // A page is a screenful of cells, e.g. 5 columns times 4 visible rows = 20. photoNear
        // clamps moves past either end.
        case Qt::Key_PageUp: target = photoNear(cur - page, 1); break;
        case Qt::Key_PageDown: target = photoNear(cur + page, -1); break;
        case Qt::Key_Home: target = photoNear(0, 1); break;
        case Qt::Key_End: target = photoNear(static_cast<int>(cells.size()) - 1, -1); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (FocusedItem() && OnOpenItem) OnOpenItem(FocusedItem());
            return;
        case Qt::Key_Space: {
            // Space selects the focused photo as well, Ctrl+Space switches it in or out
            TCatalogItem* item = FocusedItem();
            if (!item) return;
            // Plain Space on a photo that is already selected changes nothing but the repaint and
            // scroll.
            if (ctrl && IsSelected(item)) {
                FModel.Deselect(item);
            } else if (!IsSelected(item)) {
                FModel.Select(item);
                FModel.SetAnchorCell(FModel.FocusCell());
            }
            RepaintCell(FModel.FocusCell());
            ScrollCellIntoView(FModel.FocusCell());
            return;
        }
        case Qt::Key_Menu:
            // The Menu key and Shift+F10 open the context menu; F10 alone goes to the base class.
            ShowContextMenuForFocus();
            return;
        case Qt::Key_F10:
            if (!shift) return QAbstractScrollArea::keyPressEvent(e);
            ShowContextMenuForFocus();
            return;
        case Qt::Key_Delete:
            // in the main window its actions take these keys first
            Operation(0, shift ? gopDelete : gopRemove);
            return;
        case Qt::Key_F2:
            if (OnRenameFocused && FocusedItem()) OnRenameFocused(FocusedItem());
            return;
        case Qt::Key_A:
            if (ctrl) {
                SelectAll();
                return;
            }
            return QAbstractScrollArea::keyPressEvent(e);
        default: return QAbstractScrollArea::keyPressEvent(e);
    }
    // Keys whose move found no photo do nothing.
    if (target < 0) return;
    // without Shift a selection of several collapses to the focused photo; with Ctrl alone
    // the focus moves and the selection stays (then Ctrl+Space picks photos one by one)
    SetFocusCell(target, shift, false, ctrl && !shift);
}

void TFrameCatalogDG::ShowContextMenuForFocus() {
    // the popup opens over the focused photo, as a right click there would
    int cell = FModel.FocusCell();
    // When the focus cell holds no item, the menu opens at the centre of the viewport. The same
    // happens when the thumbnail is scrolled out of view, because its clipped rectangle is then
    // empty.
    if (!FModel.CellItem(cell)) cell = -1;
    if (cell >= 0) ScrollCellIntoView(cell);
    const QRect r = cell >= 0 ? ThumbRect(cell).intersected(viewport()->rect()) : QRect();
    const QPoint inViewport = r.isEmpty() ? viewport()->rect().center() : r.center();
    // Both the signal and the synthetic event take coordinates of the grid widget, not of its
    // viewport.
    const QPoint inGrid = viewport()->mapTo(this, inViewport);
    if (contextMenuPolicy() == Qt::CustomContextMenu) {
        emit customContextMenuRequested(inGrid);
        return;
    }
    // The event is sent to the grid itself, so its own context menu handling runs as for a
    // keyboard request.
    QContextMenuEvent ev(QContextMenuEvent::Keyboard, inGrid, mapToGlobal(inGrid));
    QCoreApplication::sendEvent(this, &ev);
}

void TFrameCatalogDG::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    QPoint pos = e->position().toPoint();
    // The press position and flags feed drag detection in mouseMoveEvent and the click handling in
    // mouseReleaseEvent.
    FPressPos = pos;
    FPressed = true;
    FPressMoved = false;
    int cell = CellAt(pos);
    if (cell < 0) return;
    int row = cell / FCols.Count;
    QRect cr = CellRect(cell);
    // Order of precedence: band buttons, then the rest of the band, hover slots, empty cells,
    // non-left buttons, a plain press on a selected photo, and finally an ordinary click.
    if (RowHasBand(row) && pos.y() < cr.top() + kTitleBandHeight) {
        // title band: its buttons, else the whole group
        if (int which = DirectButtonAt(row, pos); which >= 0) {
            // a disabled button takes the press and does nothing with it
            if (!DirectButtonsEnabled()) return;
            // Row and button are packed into one number and unpacked in mouseReleaseEvent as id /
            // 2 and id % 2. E.g. row 3, button 1 gives 7.
            FPressedButton = row * 2 + which;
            viewport()->update(DirectButtonRect(row, which));
            return;
        }
        if (e->button() != Qt::LeftButton) return;
        ClearSelection();
        int64_t day = 0;
        if (TCatalogItem* first = FModel.CellItem(row * FCols.Count)) day = ItemDay(first->GetShootingDate());
        // With day grouping only the photos of the row's day are selected, otherwise every photo
        // in the grid. The focus goes to the first selected one without touching the selection.
        const bool byDay = FModel.ShownOrder().GroupByDay;
        for (TCatalogItem* it : FModel.Cells()) {
            if (!it || (byDay && ItemDay(it->GetShootingDate()) != day)) continue;
            FModel.Select(it);
        }
        if (!Selection().empty()) SetFocusCell(CellOf(Selection().front()), false, false, true);
        viewport()->update();
        return;
    }
    // Hover slots count only on the cell the pointer was tracked over, where their buttons are
    // drawn.
    int slot = cell == FHoverCell ? HoverSlotAt(cell, pos) : -1;
    if (slot >= 0) {
        FPressedSlot = slot;
        RepaintCell(cell);
        return;
    }
    TCatalogItem* item = FModel.CellItem(cell);
    // A press on an empty cell only clears the selection.
    if (!item) {
        ClearSelection();
        return;
    }
    if (e->button() != Qt::LeftButton) {
        // A right or middle press on an unselected photo makes it the sole selection. On a
        // selected one the selection stays, so the menu acts on all of it.
        if (!IsSelected(item)) SetFocusCell(cell, false, false, false);
        return;
    }
    if (IsSelected(item) && !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        // kept as it is so that it can be dragged
        int old = FModel.FocusCell();
        // The focus moves here without SetFocusCell, so there is no scrolling and no change to the
        // selection. If no drag follows, mouseReleaseEvent collapses the selection to this photo.
        FModel.SetFocusCell(cell);
        RepaintCell(old);
        RepaintCell(cell);
        if (old != cell) NotifyFocus();
        return;
    }
    SetFocusCell(cell, e->modifiers() & Qt::ShiftModifier, e->modifiers() & Qt::ControlModifier, false);
}

void TFrameCatalogDG::mouseMoveEvent(QMouseEvent* e) {
    QPoint pos = e->position().toPoint();
    // A press on a slot or band button never starts a drag.
    if (FPressed && (e->buttons() & (Qt::LeftButton | Qt::RightButton)) && FPressedSlot < 0 && FPressedButton < 0) {
        QPoint d = pos - FPressPos;
        // A move counts as a drag beyond 10 pixels (squared distance over 100). E.g. 6 by 8 gives
        // exactly 100 and does not count; 8 by 7 gives 113 and does.
        if (d.x() * d.x() + d.y() * d.y() > 100) {
            FPressMoved = true;
            if (FDragEnabled && !Selection().empty()) {
                // FPressed is cleared first so that moves after exec returns cannot start the drag
                // again.
                FPressed = false;
                StartDrag();
            }
        }
        return;
    }
    int cell = CellAt(pos);
    int slot = cell >= 0 ? HoverSlotAt(cell, pos) : -1;
    if (cell != FHoverCell || slot != FHoverSlot) {
        int old = FHoverCell;
        FHoverCell = cell;
        FHoverSlot = slot;
        RepaintCell(old);
        RepaintCell(cell);
    }
    int hot = -1;
    // Band buttons light up only in FCreateMode and while they are enabled; hot uses the same row
    // * 2 + which numbering as FPressedButton.
    if (cell >= 0 && FCreateMode && DirectButtonsEnabled()) {
        int row = cell / FCols.Count;
        if (int which = DirectButtonAt(row, pos); which >= 0) hot = row * 2 + which;
    }
    if (hot != FHotButton) {
        FHotButton = hot;
        viewport()->update();
    }
}

void TFrameCatalogDG::mouseReleaseEvent(QMouseEvent* e) {
    QPoint pos = e->position().toPoint();
    bool moved = FPressMoved;
    FPressed = false;
    int cell = CellAt(pos);
    if (FPressedButton >= 0) {
        int id = FPressedButton;
        FPressedButton = -1;
        viewport()->update();
        int row = id / 2, which = id % 2;
        // The action runs only when the release lands inside the same button that took the press.
        if (!DirectButtonRect(row, which).contains(pos)) return;
        std::vector<TCatalogItem*> list = ItemList(glkSelection, true);
        if (list.empty()) return;
        QString title;
        int titleKind;
        TCustomFolder* folder = Folder();
        int cat = folder ? folder->GetCategory() : 0;
        int albumType = FModel.AlbumType();
        // Title and kind depend on the folder. A calendar, or a disk folder shown always grouped,
        // gets the first photo's shooting date as a zero-padded year-month-day (kind 1). Album
        // type atMirabelo gets the folder caption (kind 3), an album category gets the caption
        // (kind 4), and anything else gets the caption or an empty title (kind 2).
        if (cat == fcCalendar || (cat == fcDiskFolder && FModel.AlwaysGroup())) {
            TDateTimeParts d = DecodeDateTime(list.front()->GetShootingDate());
            title = QStringLiteral("%1-%2-%3").arg(d.Year, 4, 10, QLatin1Char('0')).arg(d.Month, 2, 10, QLatin1Char('0')).arg(d.Day, 2, 10, QLatin1Char('0'));
            titleKind = 1;
        } else if (albumType == atMirabelo) {
            title = QString::fromStdString(folder->GetCaption());
            titleKind = 3;
        } else if (cat == fcAlbum) {
            title = QString::fromStdString(folder->GetCaption());
            titleKind = 4;
        } else {
            title = folder ? QString::fromStdString(folder->GetCaption()) : QString();
            titleKind = 2;
        }
        if (OnSendGroup) OnSendGroup(list, title, titleKind, which);
        SetFocusCell(CellOf(list.front()), false, false, true);
        return;
    }
    if (FPressedSlot >= 0) {
        int slot = FPressedSlot;
        FPressedSlot = -1;
        RepaintCell(cell);
        // The slot's action runs only when the release is on the same slot of the cell still under
        // hover; the size check guards the index.
        if (cell == FHoverCell && HoverSlotAt(cell, pos) == slot && slot < static_cast<int>(FHoverButtons.size())) {
            TCatalogItem* hovered = FModel.CellItem(cell);
            if (FHoverButtons[slot].Action) FHoverButtons[slot].Action(hovered);
            RepaintCell(cell);
        }
        return;
    }
    if (e->button() != Qt::LeftButton || moved) return;
    // Alt with a left click toggles the favourite mark through Operation, after the press has
    // already set the focus.
    if (e->modifiers() & Qt::AltModifier) {
        Operation(0, gopFavouriteToggle);
        return;
    }
    // Completes the plain press on a member of a multi-selection that mousePressEvent kept for
    // dragging: without a drag, the release collapses the selection to that photo.
    if (!(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) && FModel.SelectedCount() >= 2 &&
        FModel.CellItem(cell))
        SetFocusCell(cell, false, false, false);
}

void TFrameCatalogDG::mouseDoubleClickEvent(QMouseEvent* e) {
    QPoint pos = e->position().toPoint();
    int cell = CellAt(pos);
    TCatalogItem* item = FModel.CellItem(cell);
    if (!item) return;
    // Only a double click on the thumbnail itself opens the item.
    if (ThumbRect(cell).contains(pos) && OnOpenItem) OnOpenItem(item);
}

void TFrameCatalogDG::wheelEvent(QWheelEvent* e) {
    // One wheel notch is 120 units of angleDelta and scrolls one row. Smaller high-resolution
    // steps round up to a single row. E.g. 240 moves up two rows, -40 gives 0, which becomes -1,
    // one row down.
    int notches = e->angleDelta().y() / 120;
    if (notches == 0) notches = e->angleDelta().y() > 0 ? 1 : (e->angleDelta().y() < 0 ? -1 : 0);
    SetTopRow(TopRow() - notches);
    e->accept();
}

void TFrameCatalogDG::leaveEvent(QEvent* e) {
    QAbstractScrollArea::leaveEvent(e);
    ClearHover();
}

void TFrameCatalogDG::ClearHover() {
    // Nothing is repainted when neither a hovered cell nor a hot band button is set.
    if (FHoverCell < 0 && FHotButton < 0) return;
    int old = FHoverCell;
    FHoverCell = -1;
    FHoverSlot = -1;
    FHotButton = -1;
    RepaintCell(old);
    viewport()->update();
}

void TFrameCatalogDG::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // every info box shows the font and the palette: drawn again when they change
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        ++FInfoLook;
    // another window came over ours (a menu, a box): the pointer left without a leave event
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) ClearHover();
}

void TFrameCatalogDG::hideEvent(QHideEvent* e) {
    QAbstractScrollArea::hideEvent(e);
    ClearHover();
}

void TFrameCatalogDG::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TFrameCatalogDG::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

bool TFrameCatalogDG::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        // The rectangle passed to showText hides the tip once the pointer leaves that slot or
        // button.
        int cell = CellAt(he->pos());
        int slot = cell >= 0 ? HoverSlotAt(cell, he->pos()) : -1;
        const int direct = cell >= 0 ? DirectButtonAt(cell / FCols.Count, he->pos()) : -1;
        if (slot >= 0 && cell == FHoverCell) {
            QToolTip::showText(he->globalPos(), FHoverButtons[slot].Hint, viewport(), HoverSlotRect(cell, slot));
        } else if (direct >= 0) {
            // the band's buttons say what they do, also while nothing can take their photos
            QString hint = QString::fromUtf8(direct == 0 ? "アルバム作成" : "スライドショー");
            if (!DirectButtonsEnabled()) hint += QString::fromUtf8("（フォトブックのサービスに接続すると使えます）");
            QToolTip::showText(he->globalPos(), hint, viewport(), DirectButtonRect(cell / FCols.Count, direct));
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    // Leave events of the viewport, e.g. when the pointer moves onto a scroll bar, clear the hover
    // too.
    if (e->type() == QEvent::Leave) leaveEvent(e);
    return QAbstractScrollArea::viewportEvent(e);
}

// ---------------------------------------------------------------------------------------------
// drag and drop: file URLs for other programs, our own format for our views

std::vector<std::string> DragFilePaths(const std::vector<TCatalogItem*>& items) {
    // Null items and remote items are skipped; the rest keep the order of the list.
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (TCatalogItem* it : items)
        if (it && !it->IsRemoteItem()) paths.push_back(it->GetFullPath());  // a card's photo is no file here
    return paths;
}

void TFrameCatalogDG::StartDrag() {
    std::vector<TCatalogItem*> list;
    TCatalogItem* pressed = nullptr;
    int pc = CellAt(FPressPos);
    pressed = FModel.CellItem(pc);
    // Alt held at drag start over a marked photo drags the favourites instead of the selection,
    // and highlights them during the drag.
    bool favourites = (QApplication::keyboardModifiers() & Qt::AltModifier) && pressed && pressed->IsMarked();
    list = ItemList(favourites ? glkFavourites : glkSelection, true);
    if (list.empty()) return;
    // our block names the photos by their place in this drag's record (with its random token); the
    // file list is for other programs (file managers), the names byte for byte
    TDragBlock block = BeginDrag(Folder(), nullptr, list);
    const std::string own = EncodeDragBlock(block);
    const std::string uris = MakeUriList(DragFilePaths(list));
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/uri-list"), QByteArray(uris.data(), static_cast<qsizetype>(uris.size())));
    mime->setData(kItemsMime, QByteArray(own.data(), static_cast<qsizetype>(own.size())));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // the pressed photo on top, then the next ones of the list whose thumbnails are in memory
    std::vector<QImage> thumbs;
    if (pressed && std::find(list.begin(), list.end(), pressed) != list.end()) thumbs.push_back(ThumbnailImage(pressed));
    // At most three thumbnails are used: the pressed photo first if it is dragged, then those of
    // the first 64 listed photos whose thumbnails are in memory. The pixmap also gets the full
    // count.
    for (size_t i = 0; i < list.size() && thumbs.size() < 3 && i < 64; ++i)
        if (list[i] != pressed && HasThumbnail(list[i])) thumbs.push_back(ThumbnailImage(list[i]));
    QPoint hot;
    drag->setPixmap(MakeDragPixmap(thumbs, static_cast<int>(list.size()), devicePixelRatioF(), &hot));
    drag->setHotSpot(hot);
    if (favourites) {
        FFavouriteHighlight = true;
        viewport()->update();
    }
    // exec runs its own event loop and returns only when the drag ends; Copy is the default
    // action.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // what our own target did comes through the drag's record (a file manager's Move answer
    // never makes us delete anything: it moved nothing of ours)
    const uint32_t effect = EndDrag();
    if (FFavouriteHighlight) {
        FFavouriteHighlight = false;
        viewport()->update();
    }
    // The grid relists when the effect says its contents changed or photos were moved away.
    if (SourceMustRelist(effect) || effect == kEffectPhotosMoved) {
        Refresh();
        setFocus();
    }
}

std::vector<TCatalogItem*> DraggedCatalogItems(const QMimeData* mime, const QObject* source) {
    // only the current drag of one of our grids, by its block (token, exact length, ids of its record)
    if (!qobject_cast<const TFrameCatalogDG*>(source) || !mime || !mime->hasFormat(kItemsMime)) return {};
    const QByteArray bytes = mime->data(kItemsMime);
    std::vector<TCatalogItem*> items;
    TCustomFolder *folder = nullptr, *root = nullptr;
    if (!ResolveDragBlock(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), items, folder, root)) return {};
    return items;
}

// our own photos of the current drag, from a folder other than the one shown; other programs'
// files and forged blocks are refused
static bool AcceptableDrop(const QDropEvent* e, bool enabled, TCustomFolder* shown) {
    // Drops need dropping enabled, a source inside this application, our format, a block that
    // resolves to its source folder, and a drop effect that GridDropEffect allows for that folder
    // and the shown one.
    const QMimeData* mime = e->mimeData();
    if (!enabled || !e->source() || !mime->hasFormat(kItemsMime)) return false;
    const QByteArray bytes = mime->data(kItemsMime);
    std::vector<TCatalogItem*> items;
    TCustomFolder *source = nullptr, *root = nullptr;
    if (!ResolveDragBlock(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), items, source, root)) return false;
    return GridDropEffect(enabled, true, source, shown) != kDropNone;
}

void TFrameCatalogDG::dragEnterEvent(QDragEnterEvent* e) {
    if (AcceptableDrop(e, FDropEnabled, Folder())) {
        // Accepted drags are always offered as Copy, whatever the user's modifiers.
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void TFrameCatalogDG::dragMoveEvent(QDragMoveEvent* e) {
    if (!AcceptableDrop(e, FDropEnabled, Folder())) {
        e->ignore();
        return;
    }
    if (e->modifiers() & Qt::ControlModifier) {
        // With Ctrl held, a pointer within 24 pixels of the top or bottom edge scrolls one row per
        // move event.
        int y = e->position().toPoint().y();
        if (y < 24) SetTopRow(TopRow() - 1);
        else if (y > viewport()->height() - 24) SetTopRow(TopRow() + 1);
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void TFrameCatalogDG::dropEvent(QDropEvent* e) {
    // the drop itself is the owner's (the tray takes the photos)
    if (!AcceptableDrop(e, FDropEnabled, Folder())) {
        e->ignore();
        return;
    }
    // The drop is only accepted as Copy here; nothing is moved or deleted in this handler.
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

}  // namespace fv
