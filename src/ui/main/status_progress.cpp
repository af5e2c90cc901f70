/*
 * Paints a horizontal progress bar from 0 to 100, with its percentage as text, through the current
 * style, and keeps the painted bar in a pixmap tagged with the percentage it shows. SetPercent
 * stores the clamped value and asks for a paint only when that value changes. paintEvent redraws
 * the pixmap only when the percentage, widget size or device pixel ratio differ from what the
 * pixmap holds, and changeEvent marks it out of date when the style, palette, font or enabled
 * state change.
 */
#include "ui/main/status_progress.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace fv {

namespace {

// initFrom takes state, palette, font and rect from the widget; DrawPicture then sets its own
// rect.
QStyleOptionProgressBar ProgressOption(const QWidget* w, int percent) {
    QStyleOptionProgressBar o;
    o.initFrom(w);
    o.minimum = 0;
    o.maximum = 100;
    o.progress = percent;
    o.text = QStringLiteral("%1%").arg(percent);
    o.textVisible = true;
    o.textAlignment = Qt::AlignCenter;
    o.state |= QStyle::State_Horizontal;
    return o;
}

}  // namespace

TStatusProgress::TStatusProgress(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Not opaque, so whatever lies behind shows through the transparent parts of the pixmap.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TStatusProgress::SetPercent(int percent) {
    percent = std::clamp(percent, 0, 100);
    // Clamping comes first, so 130 followed by 100 stores 100 once and the second report asks for
    // nothing.
    if (percent == FPercent) return;
    FPercent = percent;
    // A hidden bar gets no update; its first paint after showing still redraws, because
    // FPictureFor no longer matches.
    if (isVisible()) update();
}

QSize TStatusProgress::sizeHint() const {
    // as the style sizes a progress bar with its text
    const QFontMetrics fm = fontMetrics();
    QStyleOptionProgressBar o = ProgressOption(this, FPercent);
    const int cw = style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &o, this);
    // The chunk width (at least 9) times 7, plus four digit widths, by the font height plus 8;
    // with chunk 9 and digit 7 px that is 91 wide, before sizeFromContents adds the style's frame.
    QSize size(std::max(9, cw) * 7 + fm.horizontalAdvance(QLatin1Char('0')) * 4, fm.height() + 8);
    return style()->sizeFromContents(QStyle::CT_ProgressBar, &o, size, this);
}

QSize TStatusProgress::minimumSizeHint() const { return QSize(sizeHint().width() / 4, sizeHint().height()); }

void TStatusProgress::DrawPicture() {
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels and filled transparent, since painting does not clear the new pixmap.
    QPixmap picture(size() * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        QStyleOptionProgressBar o = ProgressOption(this, FPercent);
        o.rect = QRect(QPoint(0, 0), size());
        style()->drawControl(QStyle::CE_ProgressBar, &o, &p, this);
    }
    FPicture = std::move(picture);
    FPictureFor = FPercent;
    ++FDrawn;
}

void TStatusProgress::paintEvent(QPaintEvent*) {
    if (FPictureFor != FPercent || FPicture.deviceIndependentSize().toSize() != size() ||
        FPicture.devicePixelRatio() != devicePixelRatioF())
        DrawPicture();
    QPainter p(this);
    p.drawPixmap(0, 0, FPicture);
}

void TStatusProgress::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
            // -1 never equals a clamped percentage, so the next paint redraws the picture.
            FPictureFor = -1;  // drawn again at the next paint
            update();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}

}  // namespace fv
