/*
 * Builds the picture shown under the pointer while photos are dragged. It takes up to three
 * non-null thumbnails, fits each into a square, and offsets each one diagonally from the one
 * before. It paints them from the last to the first so that the first ends on top, then adds a red
 * rounded badge with the grouped count when more than one photo is dragged. All drawing uses
 * logical coordinates; the pixmap itself is sized in device pixels from the logical size times the
 * ratio.
 */
#include "ui/grid/drag_pixmap.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace fv {

QPixmap MakeDragPixmap(const std::vector<QImage>& thumbs, int count, qreal ratio, QPoint* hotSpot) {
    std::vector<const QImage*> shown;
    for (const QImage& t : thumbs) {
        if (!t.isNull()) shown.push_back(&t);
        if (shown.size() == 3) break;
    }
    // The ratio is held at no less than 1, so a zero or negative ratio still gives a pixmap of at
    // least the logical size.
    ratio = std::max<qreal>(ratio, 1.0);
    // With three thumbnails the stack is 64 + 8 × 2 = 80 logical pixels; with one or none it is
    // 64.
    const int stack = kDragPictureSide + kDragPictureOffset * (std::max<int>(1, static_cast<int>(shown.size())) - 1);
    // the badge: the count in the program's digits grouping ("5,000"), in a rounded box at the bottom right
    const QString text = count > 1 ? QLocale(QLocale::English).toString(count) : QString();
    QFont font;
    font.setPixelSize(12);
    font.setBold(true);
    const QFontMetrics fm(font);
    const int badgeH = text.isEmpty() ? 0 : fm.height() + 4;
    const int badgeW = text.isEmpty() ? 0 : std::max(badgeH, fm.horizontalAdvance(text) + 10);
    // The badge hangs half outside the stack. For example, a stack of 80 with a badge 30 wide
    // gives w = 95.
    const int w = stack + badgeW / 2, h = stack + badgeH / 2;

    // Rounding up keeps a fractional ratio from cutting the edge, e.g. 95 × 1.5 = 142.5 becomes
    // 143 device pixels.
    QPixmap pm(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)));
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // the last one lowest and furthest to the right, the first on top at the top left
    for (int i = static_cast<int>(shown.size()) - 1; i >= 0; --i) {
        const QImage& img = *shown[static_cast<size_t>(i)];
        // A 400×300 image scales to 64×48 and is centred by (64 − 48) / 2 = 8 pixels vertically.
        const QSizeF fit = QSizeF(img.size()).scaled(QSizeF(kDragPictureSide, kDragPictureSide), Qt::KeepAspectRatio);
        const QPointF at(i * kDragPictureOffset + (kDragPictureSide - fit.width()) / 2,
                         i * kDragPictureOffset + (kDragPictureSide - fit.height()) / 2);
        const QRectF r(at, fit);
        p.setOpacity(i == 0 ? 0.9 : 0.75);
        p.drawImage(r, img);
        p.setOpacity(1.0);
        p.setPen(QPen(QColor(255, 255, 255), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (shown.empty()) {
        // no thumbnail in memory yet: a plain frame stands for the photos
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
        p.setBrush(QColor(230, 230, 230, 200));
        p.drawRect(QRectF(0.75, 0.75, kDragPictureSide - 1.5, kDragPictureSide - 1.5));
    }
    if (!text.isEmpty()) {
        const QRectF badge(w - badgeW, h - badgeH, badgeW, badgeH);
        QPainterPath path;
        // A radius of half the height gives round ends; a box as wide as it is tall becomes a
        // circle.
        path.addRoundedRect(badge, badgeH / 2.0, badgeH / 2.0);
        p.fillPath(path, QColor(220, 40, 40));
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(badge, Qt::AlignCenter, text);
    }
    p.end();
    // The hot spot is the centre of the first thumbnail's square, in logical pixels, whatever the
    // ratio.
    if (hotSpot) *hotSpot = QPoint(kDragPictureSide / 2, kDragPictureSide / 2);
    return pm;
}

}  // namespace fv
