/*
 * Lays out categories as one vertical stack, each a header followed by its buttons unless
 * collapsed, inside a scrollable viewport with no child widgets. Relayout records each category's
 * top in FTops and sets the scroll range from the total height, and hit tests and painting
 * binary-search FTops with the scrolled y. Buttons are addressed by a category and index pair, and
 * the selected, hovered and pressed buttons are such pairs, each repainted through its own
 * rectangle only. A press on a header collapses or opens its category, a click on a button selects
 * it, and keys move the selection through the open categories. While FUpdating is above zero,
 * layout, hit tests and painting are held off.
 */
#include "ui/music/category_buttons.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "ui/skin/system_icons.h"

namespace fv {

// Only vertical scrolling; mouse tracking on the viewport lets moves without a pressed button
// reach mouseMoveEvent for the hover state.
TCategoryButtonsEx::TCategoryButtonsEx(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    // The palette's highlight serves until SetButtonColours replaces all three colours.
    FSelectedColour = palette().color(QPalette::Highlight);
}

void TCategoryButtonsEx::SetButtonColours(const QColor& regular, const QColor& second, const QColor& selected) {
    FRegular = regular;
    FSecond = second;
    FSelectedColour = selected;
    viewport()->update();
}

int TCategoryButtonsEx::HeaderHeight() const { return fontMetrics().height() + 8; }
// Same as the header but at least 22; with a font height of 12 the header is 20 and a button 22.
int TCategoryButtonsEx::ButtonHeight() const { return std::max(22, fontMetrics().height() + 8); }

// Null when the category or the index is out of range.
const TButtonItem* TCategoryButtonsEx::Button(const TButtonRef& r) const {
    if (r.Category < 0 || r.Category >= CategoryCount()) return nullptr;
    const auto& items = FCategories[static_cast<size_t>(r.Category)].Items;
    if (r.Index < 0 || r.Index >= static_cast<int>(items.size())) return nullptr;
    return &items[static_cast<size_t>(r.Index)];
}

int TCategoryButtonsEx::AddCategory(TButtonCategory category) {
    FCategories.push_back(std::move(category));
    Relayout();
    // The new category is the last one, so its index is the count less one.
    return CategoryCount() - 1;
}

void TCategoryButtonsEx::AddButton(int category, TButtonItem item) {
    // An out-of-range category is ignored.
    if (category < 0 || category >= CategoryCount()) return;
    FCategories[static_cast<size_t>(category)].Items.push_back(std::move(item));
    Relayout();
}

void TCategoryButtonsEx::Clear() {
    FCategories.clear();
    // All three references are cleared, since they would point into categories that no longer
    // exist.
    FSelected = FHot = FPressed = TButtonRef{};
    Relayout();
}

void TCategoryButtonsEx::EndUpdate() {
    // Decrements only from above zero, so extra calls do nothing, and the layout is rebuilt once
    // when the count reaches zero.
    if (FUpdating > 0 && --FUpdating == 0) Relayout();
}

int TCategoryButtonsEx::CategoryHeight(int c) const {
    const TButtonCategory& cat = FCategories[static_cast<size_t>(c)];
    // A collapsed category takes only its header's height.
    return HeaderHeight() + (cat.Collapsed ? 0 : static_cast<int>(cat.Items.size()) * ButtonHeight());
}

// An index past FTops, whose layout is not yet rebuilt, gives 0.
int TCategoryButtonsEx::CategoryTop(int c) const { return c < static_cast<int>(FTops.size()) ? FTops[static_cast<size_t>(c)] : 0; }

void TCategoryButtonsEx::Relayout() {
    // The layout stays as it was while updates are held; ButtonAt, CategoryAt and paintEvent
    // return early then.
    if (FUpdating > 0) return;
    FTops.resize(FCategories.size());
    int y = 0;
    for (int c = 0; c < CategoryCount(); ++c) {
        FTops[static_cast<size_t>(c)] = y;
        // Tops are running totals and rise strictly, since every height is positive, which the
        // upper_bound searches need; with a header 20, a button 22 and three buttons in the first
        // category, the tops are {0, 86}.
        y += CategoryHeight(c);
    }
    FContentHeight = y;
    // The range is the content height less the viewport's, 0 when everything fits; a page step is
    // one viewport and a single step one button.
    verticalScrollBar()->setRange(0, std::max(0, FContentHeight - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(ButtonHeight());
    viewport()->update();
}

void TCategoryButtonsEx::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // A new viewport height changes the scroll range and page step.
    Relayout();
}

QRect TCategoryButtonsEx::HeaderRect(int c) const {
    if (c < 0 || c >= CategoryCount()) return {};
    // Viewport coordinates: the content y less the scroll position.
    return QRect(0, CategoryTop(c) - verticalScrollBar()->value(), viewport()->width(), HeaderHeight());
}

QRect TCategoryButtonsEx::ButtonRect(const TButtonRef& r) const {
    // An empty rect for an invalid reference or a button in a collapsed category, which
    // RepaintButton then skips.
    if (!Button(r) || FCategories[static_cast<size_t>(r.Category)].Collapsed) return {};
    const int top = CategoryTop(r.Category) + HeaderHeight() + r.Index * ButtonHeight() - verticalScrollBar()->value();
    return QRect(0, top, viewport()->width(), ButtonHeight());
}

TButtonRef TCategoryButtonsEx::ButtonAt(const QPoint& pos) const {
    if (FUpdating > 0 || FCategories.empty() || pos.x() < 0 || pos.x() >= viewport()->width()) return {};
    const int y = pos.y() + verticalScrollBar()->value();
    // upper_bound finds the first category starting below y, so the one before it contains y; with
    // tops {0, 86}, header 20 and button 22, y = 50 gives category 0, inside 30, button 1.
    auto it = std::upper_bound(FTops.begin(), FTops.end(), y);
    if (it == FTops.begin()) return {};
    const int c = static_cast<int>(it - FTops.begin()) - 1;
    const int inside = y - FTops[static_cast<size_t>(c)] - HeaderHeight();
    const TButtonCategory& cat = FCategories[static_cast<size_t>(c)];
    // A point on the header or in a collapsed category hits no button; one past the last button
    // fails the size test below.
    if (inside < 0 || cat.Collapsed) return {};
    const int i = inside / ButtonHeight();
    if (i >= static_cast<int>(cat.Items.size())) return {};
    return TButtonRef{c, i};
}

int TCategoryButtonsEx::CategoryAt(const QPoint& pos) const {
    if (FUpdating > 0 || FCategories.empty()) return -1;
    const int y = pos.y() + verticalScrollBar()->value();
    auto it = std::upper_bound(FTops.begin(), FTops.end(), y);
    if (it == FTops.begin()) return -1;
    const int c = static_cast<int>(it - FTops.begin()) - 1;
    // Only the header strip of the category under the point counts.
    return y - FTops[static_cast<size_t>(c)] < HeaderHeight() ? c : -1;
}

void TCategoryButtonsEx::SelectButton(const TButtonRef& r) {
    // An out-of-range reference becomes the empty reference, which clears the selection.
    const TButtonRef next = Button(r) ? r : TButtonRef{};
    if (next == FSelected) return;
    const TButtonRef old = FSelected;
    FSelected = next;
    RepaintButton(old);
    RepaintButton(next);
    // The signal comes only on a real change, after both the old and the new row are repainted.
    emit selectedItemChanged(next);
}

void TCategoryButtonsEx::SetCollapsed(int c, bool collapsed) {
    // Nothing happens when the state is already as asked, so no needless relayout.
    if (c < 0 || c >= CategoryCount() || FCategories[static_cast<size_t>(c)].Collapsed == collapsed) return;
    FCategories[static_cast<size_t>(c)].Collapsed = collapsed;
    Relayout();
}

void TCategoryButtonsEx::ScrollCategoryIntoView(int c) {
    if (c < 0 || c >= CategoryCount()) return;
    const int top = CategoryTop(c), bottom = top + CategoryHeight(c);
    QScrollBar* sb = verticalScrollBar();
    // A category above the view, or one taller than the view, is aligned at its top; one below is
    // aligned at its bottom, e.g. view 200, category 300..380, scroll 0 becomes 180.
    if (top < sb->value() || bottom - top > viewport()->height()) sb->setValue(top);
    else if (bottom > sb->value() + viewport()->height()) sb->setValue(bottom - viewport()->height());
}

void TCategoryButtonsEx::ScrollButtonIntoView(const TButtonRef& r) {
    if (!Button(r)) return;
    const int top = CategoryTop(r.Category) + HeaderHeight() + r.Index * ButtonHeight();
    QScrollBar* sb = verticalScrollBar();
    // Scrolling up to a category's first button aligns the category's top, so its header shows
    // too.
    if (top < sb->value()) sb->setValue(r.Index == 0 ? CategoryTop(r.Category) : top);
    else if (top + ButtonHeight() > sb->value() + viewport()->height())
        sb->setValue(top + ButtonHeight() - viewport()->height());
}

void TCategoryButtonsEx::RepaintButton(const TButtonRef& r) {
    QRect rect = ButtonRect(r);
    if (!rect.isEmpty()) viewport()->update(rect);
}

void TCategoryButtonsEx::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    // The exposed area is filled first, so while updates are held the viewport shows a plain
    // background.
    p.fillRect(e->rect(), palette().color(QPalette::Base));
    if (FUpdating > 0) return;
    const int scroll = verticalScrollBar()->value();
    // The exposed area in content coordinates; QRect's bottom is inclusive.
    const int top = e->rect().top() + scroll, bottom = e->rect().bottom() + scroll;
    auto first = std::upper_bound(FTops.begin(), FTops.end(), top);
    // Painting starts at the category containing the exposed top, or at 0 when none does.
    int c = std::max(0, static_cast<int>(first - FTops.begin()) - 1);
    const int w = viewport()->width();
    const int hh = HeaderHeight(), bh = ButtonHeight();
    QFont bold = font();
    bold.setBold(true);
    for (; c < CategoryCount() && CategoryTop(c) <= bottom; ++c) {
        const TButtonCategory& cat = FCategories[static_cast<size_t>(c)];
        // the header: a vertical gradient with the caption and the open/closed sign
        QRect h(0, CategoryTop(c) - scroll, w, hh);
        if (h.intersects(e->rect())) {
            QLinearGradient g(0, h.top(), 0, h.bottom() + 1);
            g.setColorAt(0, cat.Colour);
            g.setColorAt(1, cat.GradientColour);
            p.fillRect(h, g);
            p.setPen(cat.TextColour);
            p.setFont(bold);
            const int cx = h.left() + 10, cy = h.center().y();
            QPolygon sign;
            // A collapsed category gets a right-pointing triangle, an open one a downward-pointing
            // one.
            if (cat.Collapsed) sign << QPoint(cx - 2, cy - 4) << QPoint(cx + 2, cy) << QPoint(cx - 2, cy + 4);
            else sign << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 2);
            p.setBrush(cat.TextColour);
            p.drawPolygon(sign);
            p.drawText(h.adjusted(20, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       p.fontMetrics().elidedText(cat.Caption, Qt::ElideRight, h.width() - 24));
            // Back to the normal font for the buttons.
            p.setFont(font());
        }
        if (cat.Collapsed) continue;
        const int itemsTop = CategoryTop(c) + hh;
        const int n = static_cast<int>(cat.Items.size());
        // The first button touching the exposed area; the max covers an area starting above the
        // buttons.
        int i = std::max(0, (top - itemsTop) / bh);
        for (; i < n && itemsTop + i * bh <= bottom; ++i) {
            const TButtonRef ref{c, i};
            const TButtonItem& item = cat.Items[static_cast<size_t>(i)];
            QRect r(0, itemsTop + i * bh - scroll, w, bh);
            const bool selected = ref == FSelected;
            int state = 0;
            if (selected) state |= bdsSelected;
            if (ref == FHot) state |= bdsHot;
            if (ref == FPressed) state |= bdsDown;
            if (selected && hasFocus()) state |= bdsFocused;
            // full-size buttons with a light gradient; every other one in the second colour
            QColor base = selected ? FSelectedColour : (i % 2 ? FSecond : FRegular);
            QLinearGradient g(0, r.top(), 0, r.bottom() + 1);
            g.setColorAt(0, base.lighter(104));
            // Hover darkens the bottom of the gradient more.
            g.setColorAt(1, base.darker(state & bdsHot ? 106 : 102));
            p.fillRect(r, g);
            p.setPen(QColor(0xd8, 0xdc, 0xe2));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            const int iconSize = 16;
            QIcon icon = SystemIcon(item.ImageIndex);
            if (!icon.isNull()) icon.paint(&p, QRect(r.left() + 6, r.center().y() - iconSize / 2 + 1, iconSize, iconSize));
            p.setPen(selected ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text));
            // Text runs between the icon, ending 28 px from the left, and a 70 px right margin.
            QRect text = r.adjusted(6 + iconSize + 6, 0, -70, 0);
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(item.Caption, Qt::ElideRight, text.width()));
            if (state & bdsFocused) {
                p.setPen(QPen(palette().color(QPalette::HighlightedText), 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(1, 1, -2, -2));
            }
            if (FAfterDraw) {
                p.save();
                // The callback gets the state flags and the row's rect; saving and restoring keeps
                // the pen, brush or transform it sets from reaching the next row.
                FAfterDraw(ref, state, r, p);
                p.restore();
            }
        }
    }
}

void TCategoryButtonsEx::mousePressEvent(QMouseEvent* e) {
    // Focus is taken for any mouse button, so keys work after a click.
    setFocus(Qt::MouseFocusReason);
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    const int c = CategoryAt(pos);
    if (c >= 0) {
        // A header toggles on the press itself, without waiting for the release.
        SetCollapsed(c, !FCategories[static_cast<size_t>(c)].Collapsed);
        return;
    }
    // May be the empty reference when no button is under the point; RepaintButton ignores that.
    FPressed = ButtonAt(pos);
    RepaintButton(FPressed);
}

void TCategoryButtonsEx::mouseReleaseEvent(QMouseEvent* e) {
    // The pressed state is cleared and repainted on the release of any mouse button.
    const TButtonRef pressed = FPressed;
    FPressed = TButtonRef{};
    RepaintButton(pressed);
    if (e->button() != Qt::LeftButton || !pressed.Valid()) return;
    const QPoint pos = e->position().toPoint();
    // A click counts only when the release lands on the same button as the press; dragging off
    // cancels it.
    if (!(ButtonAt(pos) == pressed)) return;
    SelectButton(pressed);
    emit buttonClicked(pressed, pos);
}

void TCategoryButtonsEx::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const TButtonRef hot = ButtonAt(pos);
    // Only the old and the new hover rows are repainted, and only when the hover moves to another
    // button.
    if (!(hot == FHot)) {
        RepaintButton(FHot);
        FHot = hot;
        RepaintButton(FHot);
    }
    emit mouseMoved(pos);
}

void TCategoryButtonsEx::leaveEvent(QEvent* e) {
    QAbstractScrollArea::leaveEvent(e);
    RepaintButton(FHot);
    FHot = TButtonRef{};
    emit mouseLeft();
}

bool TCategoryButtonsEx::viewportEvent(QEvent* e) {
    // Events of the viewport arrive here rather than in leaveEvent, and leaving it clears the
    // hover the same way.
    if (e->type() == QEvent::Leave) {
        RepaintButton(FHot);
        FHot = TButtonRef{};
        emit mouseLeft();
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void TCategoryButtonsEx::MoveSelection(int delta) {
    // through the buttons of the open categories, in order
    std::vector<TButtonRef> order;
    for (int c = 0; c < CategoryCount(); ++c) {
        if (FCategories[static_cast<size_t>(c)].Collapsed) continue;
        for (int i = 0; i < static_cast<int>(FCategories[static_cast<size_t>(c)].Items.size()); ++i) order.push_back({c, i});
    }
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), FSelected);
    // With no selection, forward moves start before the first button and backward moves after the
    // last, so Down selects the first button and Up the last.
    int at = it == order.end() ? (delta > 0 ? -1 : static_cast<int>(order.size())) : static_cast<int>(it - order.begin());
    // Clamping holds at the ends: with 5 buttons, index 3 selected and a page of 9, PageDown gives
    // 12, clamped to 4.
    at = std::clamp(at + delta, 0, static_cast<int>(order.size()) - 1);
    SelectButton(order[static_cast<size_t>(at)]);
    ScrollButtonIntoView(order[static_cast<size_t>(at)]);
}

void TCategoryButtonsEx::keyPressEvent(QKeyEvent* e) {
    // One row less than fit in the view, at least 1: a view of 220 with buttons of 22 gives 9.
    const int page = std::max(1, viewport()->height() / ButtonHeight() - 1);
    switch (e->key()) {
        case Qt::Key_Down: MoveSelection(1); return;
        case Qt::Key_Up: MoveSelection(-1); return;
        case Qt::Key_PageDown: MoveSelection(page); return;
        case Qt::Key_PageUp: MoveSelection(-page); return;
        // A move of 2^20 clamps to the first or the last button.
        case Qt::Key_Home: MoveSelection(-1 << 20); return;
        case Qt::Key_End: MoveSelection(1 << 20); return;
        case Qt::Key_Space: emit playKey(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: emit registerKey(); return;
        // Other keys go to the base class.
        default: QAbstractScrollArea::keyPressEvent(e);
    }
}

}  // namespace fv
