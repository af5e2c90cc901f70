/*
 * Implements the collapsible frame: a title bar painted with a gradient made from the palette's
 * window colour, and a body widget laid out under it. Mouse clicks and Space, Return or Enter on
 * the title all go through ToggleByTitle. ToggleByTitle emits titleClicked, then checks the
 * enabled flag and the veto callback before calling SetExpanded. Collapsing hides the body and
 * pins the frame's minimum and maximum height to the title height. Expanding lifts the maximum and
 * restores the remembered height, which resizeEvent keeps current while the frame is expanded.
 * LayoutBody has to run after every change of height or title visibility so the body stays under
 * the title.
 */
#include "ui/skin/custom_frame_base.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

#include "ui/common_images.h"

namespace fv {

namespace {
// Adds delta to each RGB channel and clamps it to 0..255; alpha is not carried over, so the result
// is opaque. For example, (200, 100, 30) shifted by +100 gives (255, 200, 130).
QColor Shifted(const QColor& c, int delta) {
    return QColor(qBound(0, c.red() + delta, 255), qBound(0, c.green() + delta, 255), qBound(0, c.blue() + delta, 255));
}
}  // namespace

TCustomFrameBase::TCustomFrameBase(QWidget* parent) : QWidget(parent) {
    // Tab focus only: the keyboard can reach the title for Space and Return, but a mouse click
    // does not take focus.
    setFocusPolicy(Qt::TabFocus);
    // Read once from the palette at construction; later palette changes do not update the title
    // colour.
    FTitleColour = palette().color(QPalette::WindowText);
    FBody = new QWidget(this);
    FBody->setObjectName("FrameBody");
    // Gives the body its first geometry, from the widget's initial size, before any resizeEvent
    // has run.
    LayoutBody();
}

void TCustomFrameBase::SetTitle(const QString& title) {
    FTitle = title;
    update(TitleRect());
}

void TCustomFrameBase::SetTitleColour(const QColor& colour) {
    FTitleColour = colour;
    update(TitleRect());
}

void TCustomFrameBase::SetTitleIcon(int index) {
    FTitleIcon = index;
    update(TitleRect());
}

QColor TCustomFrameBase::GradientTop() const { return Shifted(palette().color(QPalette::Window), 100); }
QColor TCustomFrameBase::GradientBottom() const { return Shifted(palette().color(QPalette::Window), -40); }

void TCustomFrameBase::SetTitleEnabled(bool on) {
    if (on == FTitleEnabled) return;
    FTitleEnabled = on;
    update(TitleRect());
}

void TCustomFrameBase::SetOpenCloseStyle(bool on) {
    FOpenCloseStyle = on;
    update(TitleRect());
}

void TCustomFrameBase::SetExpandedHeight(int h) {
    // Clamped to at least the title height. The height is applied at once only while expanded;
    // otherwise it waits for the next SetExpanded(true).
    FExpandedHeight = qMax(h, TitleHeight());
    if (FExpanded) resize(width(), FExpandedHeight);
}

void TCustomFrameBase::SetExpanded(bool on) {
    if (on == FExpanded) return;
    if (!on) {
        if (height() > TitleHeight()) FExpandedHeight = height();  // remembered for the way back
        FExpanded = false;
        FBody->hide();
        // Minimum and maximum both equal the title height, so a layout cannot stretch a collapsed
        // frame.
        setMinimumHeight(TitleHeight());
        setMaximumHeight(TitleHeight());
        // Expanding never sets faClient back, so a filling frame stays a top frame after one
        // collapse.
        if (FAlign == faClient) FAlign = faTop;
    } else {
        FExpanded = true;
        setMinimumHeight(TitleHeight());
        // The maximum is lifted so that layouts may grow the frame again; the minimum stays at the
        // title height.
        setMaximumHeight(QWIDGETSIZE_MAX);
        FBody->show();
        // Only a remembered height above the title height is restored; while FExpandedHeight is
        // still 0, the frame keeps its current height.
        if (FExpandedHeight > TitleHeight()) resize(width(), FExpandedHeight);
    }
    // Runs even when resize did not fire a resizeEvent (a hidden widget, or no change of height),
    // so the body always matches the new state.
    LayoutBody();
    update(TitleRect());
    emit expandedChanged(FExpanded);
}

void TCustomFrameBase::ToggleByTitle() {
    // Emitted for every click or key on the title, even when TitleEnabled or the veto callback
    // then refuses the toggle.
    emit titleClicked();
    if (!FTitleEnabled) return;
    if (FCanToggle && !FCanToggle()) return;
    SetExpanded(!FExpanded);
}

void TCustomFrameBase::SetTitleBarVisible(bool on) {
    if (FTitleBarVisible == on) return;
    FTitleBarVisible = on;
    LayoutBody();
    update();
}

void TCustomFrameBase::LayoutBody() {
    // Without a title bar, TitleHeight is 0 and the body covers the whole frame; the height is
    // clamped to 0 for a frame shorter than its title.
    FBody->setGeometry(0, TitleHeight(), width(), qMax(0, height() - TitleHeight()));
}

void TCustomFrameBase::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Keeps the height to come back to in step with resizes made by the user or the layout; a
    // resize down to the title height or less is not remembered.
    if (FExpanded && height() > TitleHeight()) FExpandedHeight = height();
    LayoutBody();
}

void TCustomFrameBase::paintEvent(QPaintEvent*) {
    if (!FTitleBarVisible) return;
    QPainter p(this);
    const QRect title = TitleRect();
    // The gradient runs to bottom() + 1 because a QRect's bottom is top + height − 1, so the last
    // row of the title also gets the bottom colour.
    QLinearGradient g(0, title.top(), 0, title.bottom() + 1);
    g.setColorAt(0, GradientTop());
    g.setColorAt(1, GradientBottom());
    p.fillRect(title, g);
    // sunken at rest, raised while the mouse holds it down
    qDrawShadePanel(&p, title, palette(), !FPressed, 1);
    const qreal dpr = devicePixelRatioF();
    // Centres the 16-pixel icons in the 24-pixel title: iconTop is (24 − 16) / 2 = 4.
    const int iconTop = (title.height() - 16) / 2;
    if (FTitleEnabled) {
        // The open picture is drawn while the frame is collapsed and the close picture while it is
        // expanded; the arrow style on a bottom frame swaps the two.
        bool open = !FExpanded;
        // arrows follow the alignment: a bottom frame opens upwards
        if (!FOpenCloseStyle && FAlign == faBottom) open = FExpanded;
        p.drawPixmap(2, iconTop, NamedBitmap(open ? QStringLiteral("PTN_OPEN") : QStringLiteral("PTN_CLOSE"), dpr));
    }
    // The text starts at 18 when the title toggles, otherwise at 8; a valid common image pushes it
    // 20 pixels further.
    int x = IconLeft();
    if (FTitleIcon >= 0 && HasCommonImage(FTitleIcon)) {
        DrawCommonImage(p, x, iconTop, FTitleIcon, 16);
        x += 16 + 4;
    }
    // Only a null title falls back to the class name; a title that is empty but not null leaves
    // the bar without text.
    QString text = FTitle;
    if (text.isNull()) {  // the default title is the frame's class name
        text = QString::fromLatin1(metaObject()->className());
        // Drops any namespace qualifier, so "fv::TFoo" becomes "TFoo". With no colon, lastIndexOf
        // gives −1 and mid(0) keeps the whole name.
        text = text.mid(text.lastIndexOf(':') + 1);
    }
    p.setPen(FTitleColour);
    // The text box is clipped to the width left after x, minus a 4-pixel right margin, and never
    // goes negative.
    p.drawText(QRect(x, 0, qMax(0, width() - x - 4), title.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.drawRect(title.adjusted(2, 2, -3, -3));
    }
}

void TCustomFrameBase::mousePressEvent(QMouseEvent* e) {
    // Only a left press inside the title arms the pressed look; the body's widgets get their own
    // mouse events.
    if (e->button() == Qt::LeftButton && TitleRect().contains(e->position().toPoint())) {
        FPressed = true;
        update(TitleRect());
    }
}

void TCustomFrameBase::mouseReleaseEvent(QMouseEvent* e) {
    // A release counts only after an armed press. Any button clears the pressed look, but only a
    // left release still inside the title toggles, as with a push button.
    if (!FPressed) return;
    FPressed = false;
    update(TitleRect());
    if (e->button() == Qt::LeftButton && TitleRect().contains(e->position().toPoint())) ToggleByTitle();
}

void TCustomFrameBase::keyPressEvent(QKeyEvent* e) {
    // the title is a button for the keyboard too
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) ToggleByTitle();
    else QWidget::keyPressEvent(e);
}

}  // namespace fv
