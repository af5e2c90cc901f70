/*
 * Draws the program's small pictures with QPainter at run time: icons picked by a ci index and
 * drawn on a 16-unit grid, named bitmaps for the music library, frame title bars and the two
 * direct buttons, and four cursors drawn on a 32-unit grid. Each picture is a drawing function,
 * found in a static map (Painters, CursorDefs) or chosen by the prefix and suffix of its name.
 * PaintPixmap renders the function into a transparent, antialiased pixmap whose pixel size is the
 * logical size times the device pixel ratio. Icons and named bitmaps are kept in one process-wide
 * hash keyed by name, size and ratio; cursor pixmaps are painted again on each call.
 * CommonImageSheet puts every picture on one image.
 */
#include "ui/common_images.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "ui/skin/ui_fonts.h"

namespace fv {
namespace {

// One palette for every picture: a dark outline and a few saturated fills.
const QColor kInk(0x33, 0x3a, 0x44);
const QColor kYellow(0xf6, 0xc3, 0x2b);
const QColor kBlue(0x3b, 0x82, 0xd6);
const QColor kRed(0xe0, 0x44, 0x3c);
const QColor kGreen(0x3f, 0xa6, 0x5a);
const QColor kPaper(0xfb, 0xfb, 0xf8);
const QColor kOrange(0xf0, 0x8a, 0x24);
const QColor kPurple(0x8a, 0x5c, 0xc8);

using TPainterFn = std::function<void(QPainter&)>;

// Round joins and caps keep the corners of the small outlines soft. The width is in grid units and
// the caller's scale turns it into pixels: at icon size 32 the default 1-unit pen is 2 units of
// the pixmap wide.
QPen InkPen(qreal w = 1.0) {
    QPen pen(kInk, w);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// the zoom pictures' magnifying glass (its sign is drawn over the lens)
void DrawLens(QPainter& p) {
    // The handle is drawn first so that the filled lens drawn after it covers the handle's inner
    // end. The lens has its centre at (6.5, 6.5) and a radius of 5, which is where the zoom
    // pictures put their plus and minus signs.
    QPen handle(kInk, 2.6);
    handle.setCapStyle(Qt::RoundCap);
    p.setPen(handle);
    p.drawLine(QPointF(10.3, 10.3), QPointF(14, 14));
    p.setPen(InkPen(1.3));
    p.setBrush(QColor(0xdd, 0xee, 0xfc));
    p.drawEllipse(QRectF(1.5, 1.5, 10, 10));
}

// Ten points alternate between the outer and inner radius, 36 degrees (pi/5) apart. They start at
// -pi/2, which is straight up because y grows downwards. For example, centre (8, 8) with outer
// radius 7.4 puts the first point at (8, 0.6).
QPainterPath StarPath(QPointF c, qreal outer, qreal inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        qreal r = (i % 2) ? inner : outer;
        qreal a = -M_PI / 2 + i * M_PI / 5;
        QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) path.moveTo(pt); else path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// a circular arrow around (8, 8), clockwise; the counter-clockwise one is its mirror image
void CurvedArrow(QPainter& p, bool cw, const QColor& c) {
    // save/restore keeps the mirror transform from leaking into the caller's painter.
    // translate(16, 0) followed by scale(-1, 1) maps x to 16 - x, so the picture is mirrored about
    // x = 8 and still fills the same 16-unit square.
    p.save();
    if (!cw) {
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    QPen pen(c, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QRectF r(3, 3.5, 10, 10);
    QPainterPath path;
    // Qt measures these angles counter-clockwise from 3 o'clock, and a negative sweep runs
    // clockwise on screen. The arc starts at 200 degrees (left, a little below the centre) and
    // ends at 200 - 235 = -35 degrees, below the right-hand side.
    path.arcMoveTo(r, 200);
    path.arcTo(r, 200, -235);
    p.drawPath(path);
    // the arrow head at the end of the arc, pointing along it (downwards on the right side)
    QPointF end = path.currentPosition();
    QPolygonF head;
    // The head's points are offsets from the arc's end point, so changing the sweep moves the head
    // along with it.
    head << end + QPointF(-0.6, 3.6) << end + QPointF(-3.4, -1.0) << end + QPointF(2.6, -1.4);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(head);
    p.restore();
}

// a green disc with a white arrow to the right (next) or left
void RoundArrow(QPainter& p, bool right) {
    p.save();
    if (!right) {
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    // The outline is a darker shade of the fill, so the disc keeps a visible edge on a green or
    // light background.
    p.setPen(QPen(kGreen.darker(130), 1.0));
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The shaft runs from x 4.2 to 8.2 between y 6.8 and 9.2, and the head ends in a tip at (12.2,
    // 8), so the arrow is centred on y = 8. The left-pointing arrow is this same polygon seen
    // through the mirror transform.
    p.drawPolygon(QPolygonF() << QPointF(4.2, 6.8) << QPointF(8.2, 6.8) << QPointF(8.2, 4.2) << QPointF(12.2, 8)
                              << QPointF(8.2, 11.8) << QPointF(8.2, 9.2) << QPointF(4.2, 9.2));
    p.restore();
}

// a small photo (sky and hill) in the rectangle
void PhotoGlyph(QPainter& p, const QRectF& r) {
    // Every part scales with r. The hill's apex sits at 45% of the width and height, the sun 75%
    // across and 28% down, and the sun's radius is 10% of the width. For r = (1.5, 3.5, 10, 8)
    // that gives an apex at (6, 7.1) and a sun at (9, 5.74) with radius 1.
    p.setPen(InkPen(1));
    p.setBrush(QColor(0xcf, 0xe6, 0xfa));
    p.drawRoundedRect(r, 1, 1);
    QPainterPath hill;
    hill.moveTo(r.left() + 0.5, r.bottom() - 0.5);
    hill.lineTo(r.left() + r.width() * 0.45, r.top() + r.height() * 0.45);
    hill.lineTo(r.right() - 0.5, r.bottom() - 0.5);
    hill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPath(hill);
    p.setBrush(kYellow);
    p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.28), r.width() * 0.1, r.width() * 0.1);
}

// an orientation mark: a small photo with a badge arrow
void OrientationGlyph(QPainter& p, int kind) {
    PhotoGlyph(p, QRectF(1.5, 3.5, 10, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    // The paper-coloured disc covers the photo's lower-right corner so the badge arrow stands out
    // against a plain ground.
    p.drawEllipse(QPointF(11, 11), 4.6, 4.6);
    p.save();
    // Scaling by 0.55 shrinks a 16-unit drawing to 8.8 units. The translation of 11 - 4.4 = 6.6
    // moves the arrow drawing's centre (8, 8) onto the badge centre at (11, 11).
    p.translate(11 - 8 * 0.55, 11 - 8 * 0.55);
    p.scale(0.55, 0.55);
    // Kind 0 is a clockwise blue arrow, 1 a clockwise orange one, 2 a counter-clockwise blue one,
    // and 3 a vertical double arrow. Kind 4, and any other value, falls to the horizontal mirror
    // arrow.
    switch (kind) {
        case 0: CurvedArrow(p, true, kBlue); break;
        case 1: CurvedArrow(p, true, kOrange); break;
        case 2: CurvedArrow(p, false, kBlue); break;
        case 3: {  // vertical flip
            QPen pen(kPurple, 2.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
            p.setPen(Qt::NoPen);
            p.setBrush(kPurple);
            p.drawPolygon(QPolygonF() << QPointF(8, 0) << QPointF(12.5, 5) << QPointF(3.5, 5));
            p.drawPolygon(QPolygonF() << QPointF(8, 16) << QPointF(12.5, 11) << QPointF(3.5, 11));
            break;
        }
        default: {  // mirror
            QPen pen(kPurple, 2.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
            p.setPen(Qt::NoPen);
            p.setBrush(kPurple);
            p.drawPolygon(QPolygonF() << QPointF(0, 8) << QPointF(5, 3.5) << QPointF(5, 12.5));
            p.drawPolygon(QPolygonF() << QPointF(16, 8) << QPointF(11, 3.5) << QPointF(11, 12.5));
            break;
        }
    }
    p.restore();
}

// A function-local static, built on the first call (C++ makes that initialisation thread-safe).
// Because std::map keeps its keys sorted, CommonImageIndices lists the indices in ascending order.
// Each lambda draws in 16x16 units; CommonImage scales it to the requested size.
const std::map<int, TPainterFn>& Painters() {
    static const std::map<int, TPainterFn> painters = {
        {ciDiskFolder,
         [](QPainter& p) {
             QPainterPath back;
             // The folder's back, with its raised tab, is drawn darker first; the lighter gradient
             // front drawn from y 6.5 hides its lower part, so only the tab and the top edge show.
             back.moveTo(1.5, 3.5);
             back.lineTo(6, 3.5);
             back.lineTo(7.5, 5);
             back.lineTo(14.5, 5);
             back.lineTo(14.5, 13.5);
             back.lineTo(1.5, 13.5);
             back.closeSubpath();
             p.setPen(InkPen());
             p.setBrush(kYellow.darker(115));
             p.drawPath(back);
             QLinearGradient g(0, 6.5, 0, 13.5);
             g.setColorAt(0, kYellow.lighter(115));
             g.setColorAt(1, kYellow);
             p.setBrush(g);
             p.drawRoundedRect(QRectF(1.5, 6.5, 13, 7), 1, 1);
         }},
        {ciComment,
         [](QPainter& p) {
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(1.5, 2.5, 13, 9), 2.5, 2.5);
             QPainterPath tail;
             tail.moveTo(4, 10);
             tail.lineTo(3.5, 14.5);
             tail.lineTo(8, 10.5);
             tail.closeSubpath();
             p.setPen(InkPen());
             p.setBrush(kPaper);
             // Uniting the bubble and the tail gives one outline, so the pen draws no seam where
             // the tail joins the bubble.
             p.drawPath(bubble.united(tail));
             p.setPen(QPen(kBlue, 1.2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(4.5, 5.5), QPointF(11.5, 5.5));
             p.drawLine(QPointF(4.5, 8.2), QPointF(9.5, 8.2));
         }},
        {ciNewPhotos,  // a small burst: photos that arrived since the last look
         [](QPainter& p) {
             p.setPen(QPen(kRed.darker(120), 0.9));
             p.setBrush(kRed);
             p.drawPath(StarPath(QPointF(8, 8), 7.4, 4.6).simplified());
             p.setPen(QPen(kPaper, 1.6, Qt::SolidLine, Qt::RoundCap));
             // A short bar with a dot below it, in the paper colour on the red burst.
             p.drawLine(QPointF(8, 4.6), QPointF(8, 8.6));
             p.drawPoint(QPointF(8, 11.2));
         }},
        {ciFavourite,
         [](QPainter& p) {
             p.setPen(InkPen(0.9));
             // The radial gradient is centred up and to the left of the star's centre, which gives
             // the star a highlight on that side.
             QRadialGradient g(QPointF(7, 6), 8);
             g.setColorAt(0, kYellow.lighter(130));
             g.setColorAt(1, kOrange);
             p.setBrush(g);
             p.drawPath(StarPath(QPointF(8, 8.6), 7.2, 3.0));
         }},
        {ciPrintReservation,
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPaper);
             p.drawRect(QRectF(4.5, 1.5, 7, 5));
             p.setBrush(QColor(0x9a, 0xa3, 0xad));
             p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.2, 1.2);
             p.setBrush(kPaper);
             p.drawRect(QRectF(4.5, 10.5, 7, 4));
             p.setPen(Qt::NoPen);
             p.setBrush(kGreen);
             p.drawEllipse(QPointF(12.5, 8.5), 0.9, 0.9);
         }},
        {ciRotateRight, [](QPainter& p) { CurvedArrow(p, true, kBlue); }},
        {ciRotateLeft, [](QPainter& p) { CurvedArrow(p, false, kBlue); }},
        {ciOrientationRight, [](QPainter& p) { OrientationGlyph(p, 0); }},
        {ciOrientationHalf, [](QPainter& p) { OrientationGlyph(p, 1); }},
        {ciOrientationLeft, [](QPainter& p) { OrientationGlyph(p, 2); }},
        {ciOrientationFlip, [](QPainter& p) { OrientationGlyph(p, 3); }},
        {ciOrientationMirror, [](QPainter& p) { OrientationGlyph(p, 4); }},
        {ciReadOnly,
         [](QPainter& p) {
             p.setPen(QPen(kInk, 1.6));
             p.setBrush(Qt::NoBrush);
             // Qt's drawArc angles are in 1/16 degree, so 0 to 180*16 is the upper half of the
             // ellipse: the shackle. The two short lines carry its ends down to the body drawn
             // below.
             p.drawArc(QRectF(4.5, 1.8, 7, 8), 0, 180 * 16);
             p.drawLine(QPointF(4.5, 5.8), QPointF(4.5, 7.5));
             p.drawLine(QPointF(11.5, 5.8), QPointF(11.5, 7.5));
             p.setPen(InkPen());
             p.setBrush(kYellow);
             p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7), 1.2, 1.2);
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawEllipse(QPointF(8, 10.5), 1.2, 1.2);
             p.drawRect(QRectF(7.5, 10.5, 1, 2.5));
         }},
        {ciDeleteReservation,
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kRed);
             p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
             QPen pen(Qt::white, 2.2);
             pen.setCapStyle(Qt::RoundCap);
             p.setPen(pen);
             p.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
             p.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
         }},
        {ciZoomView,
         [](QPainter& p) {
             DrawLens(p);
             QPen plus(kBlue, 1.6);
             plus.setCapStyle(Qt::RoundCap);
             p.setPen(plus);
             p.drawLine(QPointF(6.5, 4.2), QPointF(6.5, 8.8));
             p.drawLine(QPointF(4.2, 6.5), QPointF(8.8, 6.5));
         }},
        {ciZoomOut,
         [](QPainter& p) {
             DrawLens(p);
             QPen minus(kBlue, 1.6);
             minus.setCapStyle(Qt::RoundCap);
             p.setPen(minus);
             p.drawLine(QPointF(4.2, 6.5), QPointF(8.8, 6.5));
         }},
        {ciActualSize,  // "1:1" on a sheet
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPaper);
             p.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 1.5, 1.5);
             QPen ink(kBlue, 1.6);
             ink.setCapStyle(Qt::RoundCap);
             p.setPen(ink);
             // The two uprights, with their small diagonal serifs at the top, form the ones; the
             // two dots at x 8 form the colon of "1:1".
             p.drawLine(QPointF(4, 5.2), QPointF(4, 10.8));
             p.drawLine(QPointF(12, 5.2), QPointF(12, 10.8));
             p.drawLine(QPointF(4, 5.2), QPointF(3, 6.2));
             p.drawLine(QPointF(12, 5.2), QPointF(11, 6.2));
             p.setPen(Qt::NoPen);
             p.setBrush(kBlue);
             p.drawEllipse(QPointF(8, 6.3), 0.9, 0.9);
             p.drawEllipse(QPointF(8, 9.7), 0.9, 0.9);
         }},
        {ciFitWindow,  // a photo filling its frame, the corners marked
         [](QPainter& p) {
             PhotoGlyph(p, QRectF(3.5, 4.5, 9, 7));
             QPen corner(kInk, 1.4);
             corner.setCapStyle(Qt::SquareCap);
             p.setPen(corner);
             p.setBrush(Qt::NoBrush);
             // l, t, r and b are the corner positions and k is the arm length. Each polyline is
             // one L-shaped corner mark whose arms of length k meet at its corner.
             const qreal l = 1.2, t = 2.2, r = 14.8, b = 13.8, k = 3.2;
             p.drawPolyline(QPolygonF() << QPointF(l, t + k) << QPointF(l, t) << QPointF(l + k, t));
             p.drawPolyline(QPolygonF() << QPointF(r - k, t) << QPointF(r, t) << QPointF(r, t + k));
             p.drawPolyline(QPolygonF() << QPointF(l, b - k) << QPointF(l, b) << QPointF(l + k, b));
             p.drawPolyline(QPolygonF() << QPointF(r - k, b) << QPointF(r, b) << QPointF(r, b - k));
         }},
        {ciPrevious, [](QPainter& p) { RoundArrow(p, false); }},
        {ciNext, [](QPainter& p) { RoundArrow(p, true); }},
        {ciRefresh,
         [](QPainter& p) {
             QPen pen(kGreen, 2.0);
             pen.setCapStyle(Qt::RoundCap);
             p.setPen(pen);
             p.setBrush(Qt::NoBrush);
             const QRectF r(2.5, 2.5, 11, 11);
             QPainterPath path;
             // Starting at 60 degrees and sweeping 280 degrees counter-clockwise leaves an
             // 80-degree gap at the upper right. The arrow head is then placed at the arc's end,
             // as in CurvedArrow.
             path.arcMoveTo(r, 60);
             path.arcTo(r, 60, 280);
             p.drawPath(path);
             const QPointF end = path.currentPosition();
             p.setPen(Qt::NoPen);
             p.setBrush(kGreen);
             p.drawPolygon(QPolygonF() << end + QPointF(-3.6, -2.2) << end + QPointF(2.6, -3.4) << end + QPointF(0.6, 2.4));
         }},
        {ciTrash,
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(QColor(0xc9, 0xd0, 0xd8));
             p.drawPolygon(QPolygonF() << QPointF(3.5, 4.5) << QPointF(12.5, 4.5) << QPointF(11.5, 14.5)
                                       << QPointF(4.5, 14.5));
             p.drawRoundedRect(QRectF(2, 2.5, 12, 2), 0.8, 0.8);
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(6.5, 1, 3, 1.5));
             p.setPen(QPen(kInk, 0.9));
             // Three vertical grooves on the can's body.
             for (qreal x : {6.2, 8.0, 9.8}) p.drawLine(QPointF(x, 6.5), QPointF(x, 12.8));
         }},
        {ciWirelessCard,  // a memory card with the waves it sends on
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kBlue);
             p.drawPolygon(QPolygonF() << QPointF(1.5, 5.5) << QPointF(6.5, 5.5) << QPointF(8.5, 7.5) << QPointF(8.5, 14.5)
                                       << QPointF(1.5, 14.5));
             p.setPen(QPen(kPaper, 0.9));
             for (qreal x : {3.2, 4.8, 6.4}) p.drawLine(QPointF(x, 6.8), QPointF(x, 8.6));
             QPen wave(kBlue.darker(120), 1.3);
             wave.setCapStyle(Qt::RoundCap);
             p.setPen(wave);
             p.setBrush(Qt::NoBrush);
             // Two quarter arcs (0 to 90 degrees in 1/16 units) centred at (8, 6) with radii 3 and
             // 5.5, spreading up and to the right from the dot drawn at the card's corner.
             for (qreal r : {3.0, 5.5}) p.drawArc(QRectF(8 - r, 6 - r, 2 * r, 2 * r), 0 * 16, 90 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(kBlue.darker(120));
             p.drawEllipse(QPointF(8.6, 5.4), 1.1, 1.1);
         }},
        {ciErrorMark,  // a red disc with a white bar: could not be reached or read
         [](QPainter& p) {
             p.setPen(QPen(kRed.darker(130), 0.9));
             p.setBrush(kRed);
             p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
             p.setPen(QPen(kPaper, 2.2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(5, 8), QPointF(11, 8));
         }},
        {ciDelete,  // a sheet struck out
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPaper);
             p.drawPolygon(QPolygonF() << QPointF(3.5, 1.5) << QPointF(10, 1.5) << QPointF(12.5, 4) << QPointF(12.5, 14.5)
                                       << QPointF(3.5, 14.5));
             QPen x(kRed, 2.2);
             x.setCapStyle(Qt::RoundCap);
             p.setPen(x);
             p.drawLine(QPointF(5.5, 6), QPointF(10.5, 12));
             p.drawLine(QPointF(10.5, 6), QPointF(5.5, 12));
         }},
        {ciCorrections,
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPaper);
             p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
             QPainterPath half;
             half.moveTo(8, 1.5);
             // The path starts at the top of the circle (90 degrees) and sweeps 180 degrees
             // clockwise to the bottom, so the closed path is the right half of the disc, which is
             // filled dark.
             half.arcTo(QRectF(1.5, 1.5, 13, 13), 90, -180);
             half.closeSubpath();
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawPath(half);
             p.setBrush(kOrange);
             p.drawEllipse(QPointF(5.2, 8), 1.6, 1.6);
             p.setBrush(kYellow);
             p.drawEllipse(QPointF(10.8, 8), 1.6, 1.6);
         }},
        {ciTrayOut,  // a photo lifted out of an open tray
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPaper);
             p.drawPolygon(QPolygonF() << QPointF(1.5, 10.5) << QPointF(3.5, 14.5) << QPointF(12.5, 14.5)
                                       << QPointF(14.5, 10.5));
             p.setBrush(kBlue);
             p.drawRect(QRectF(4.5, 5.5, 7, 6));
             QPen arrow(kRed, 1.8);
             arrow.setCapStyle(Qt::RoundCap);
             arrow.setJoinStyle(Qt::RoundJoin);
             p.setPen(arrow);
             p.drawLine(QPointF(8, 8.5), QPointF(8, 1.5));
             p.drawPolyline(QPolygonF() << QPointF(5.5, 4) << QPointF(8, 1.5) << QPointF(10.5, 4));
         }},
        {ciCalendar,
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPaper);
             p.drawRoundedRect(QRectF(1.5, 2.5, 13, 12), 1.2, 1.2);
             p.setBrush(kRed);
             p.drawRect(QRectF(1.5, 2.5, 13, 3.5));
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             for (int r = 0; r < 2; ++r)
                 for (int c = 0; c < 3; ++c) p.drawRect(QRectF(3.5 + c * 3.3, 7.8 + r * 3, 2, 1.8));
             p.setPen(QPen(kInk, 1.3, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(5, 1), QPointF(5, 3.5));
             p.drawLine(QPointF(11, 1), QPointF(11, 3.5));
         }},
        {ciTag,
         [](QPainter& p) {
             QPainterPath tag;
             tag.moveTo(1.5, 2.5);
             tag.lineTo(8, 2.5);
             tag.lineTo(14.5, 9);
             tag.lineTo(8.5, 15);
             tag.lineTo(1.5, 8);
             tag.closeSubpath();
             p.setPen(InkPen());
             p.setBrush(kGreen);
             p.drawPath(tag);
             p.setBrush(kPaper);
             p.drawEllipse(QPointF(5, 6), 1.4, 1.4);
         }},
        {ciSiblingAlbum,
         [](QPainter& p) {
             p.setPen(InkPen());
             p.setBrush(kPurple);
             p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.2, 1.2);
             p.setBrush(kPaper);
             p.drawRect(QRectF(4.5, 3.5, 7, 5));
             p.setPen(Qt::NoPen);
             p.setBrush(kGreen);
             p.drawPolygon(QPolygonF() << QPointF(5, 8) << QPointF(7.5, 5) << QPointF(10.8, 8));
             p.setPen(QPen(kPaper, 1));
             p.drawLine(QPointF(4.5, 11), QPointF(11.5, 11));
         }},
        {ciPreviewPlay,
         [](QPainter& p) {
             p.setPen(InkPen(0.9));
             p.setBrush(kGreen);
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             p.setPen(Qt::NoPen);
             p.setBrush(kPaper);
             p.drawPolygon(QPolygonF() << QPointF(6.3, 4.8) << QPointF(11.4, 8) << QPointF(6.3, 11.2));
         }},
        {ciPreviewStop,
         [](QPainter& p) {
             p.setPen(InkPen(0.9));
             p.setBrush(kRed);
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             p.setPen(Qt::NoPen);
             p.setBrush(kPaper);
             p.drawRect(QRectF(5.4, 5.4, 5.2, 5.2));
         }},
    };
    return painters;
}

// the music library's pictures: the empty list, the splitter grips and the two button glyphs
void PaintMusicBitmap(QPainter& p, const QString& name, QSize size) {
    // These pictures are drawn in pixel units of their own size (from NamedBitmapSize), with no
    // 16-unit scaling. The BGM_NONE coordinates assume its 200x120 size and are centred on
    // size.width() / 2.
    if (name == QLatin1String("BGM_NONE")) {
        // a note over a dashed disc, and the line that says there is nothing
        p.setPen(QPen(QColor(0xb8, 0xbe, 0xc8), 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(size.width() / 2.0, 48), 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8a, 0x94, 0xa4));
        p.drawEllipse(QPointF(size.width() / 2.0 - 8, 62), 9, 7);
        p.drawRect(QRectF(size.width() / 2.0, 26, 3, 36));
        QPainterPath flag;
        flag.moveTo(size.width() / 2.0 + 3, 26);
        flag.cubicTo(size.width() / 2.0 + 16, 30, size.width() / 2.0 + 18, 38, size.width() / 2.0 + 12, 46);
        flag.lineTo(size.width() / 2.0 + 3, 36);
        p.drawPath(flag);
        QFont f = p.font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor(0x6a, 0x72, 0x80));
        // The caption goes in a 24-unit band starting at y 92, below the disc, whose lowest point
        // is 48 + 36 = 84.
        p.drawText(QRectF(0, 92, size.width(), 24), Qt::AlignCenter, QStringLiteral("BGMファイルがありません"));
        return;
    }
    if (name.startsWith(QLatin1String("SPL_"))) {
        // a rounded tab with an arrow: left while the tree is shown (hides it), right while hidden
        const bool hover = name.endsWith(QLatin1String("_O"));
        const bool left = name.startsWith(QLatin1String("SPL_L"));
        p.setPen(QPen(QColor(0x7a, 0x86, 0x98), 1));
        p.setBrush(hover ? QColor(0xfd, 0xe8, 0xa8) : QColor(0xdd, 0xe3, 0xec));
        p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        const qreal cx = size.width() / 2.0, cy = size.height() / 2.0, d = left ? -1 : 1;
        p.drawPolygon(QPolygonF() << QPointF(cx - 1.8 * d, cy - 4) << QPointF(cx + 1.8 * d, cy)
                                  << QPointF(cx - 1.8 * d, cy + 4));
        return;
    }
    if (name == QLatin1String("BTN_PLAY")) {
        // registering in the book: an arrow up into a tray
        p.setPen(InkPen(1.2));
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF() << QPointF(8, 1.5) << QPointF(13, 7) << QPointF(10, 7) << QPointF(10, 11)
                                  << QPointF(6, 11) << QPointF(6, 7) << QPointF(3, 7));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF() << QPointF(2, 11) << QPointF(2, 14.5) << QPointF(14, 14.5) << QPointF(14, 11));
        return;
    }
    if (name == QLatin1String("BTN_CANC")) {
        // A name none of these branches matches leaves the pixmap as PaintPixmap filled it: fully
        // transparent.
        p.setPen(QPen(kRed, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    }
}

// The backing pixmap is the logical size times dpr, rounded: 16 units at 1.5 is 24 pixels.
// setDevicePixelRatio makes Qt draw it at its logical size and lets the painter use logical units.
// The fill is needed because a new QPixmap's contents are undefined.
QPixmap PaintPixmap(QSize logical, qreal dpr, const std::function<void(QPainter&)>& fn) {
    QPixmap pm(QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    fn(p);
    return pm;
}

QString CacheKey(const QString& what, int a, qreal dpr) { return what + QLatin1Char('/') + QString::number(a) + QLatin1Char('@') + QString::number(dpr); }

// One hash shared by CommonImage and NamedBitmap. Nothing is ever removed, so it holds one entry
// for each name, size and ratio that has been asked for.
QHash<QString, QPixmap>& PixmapCache() {
    static QHash<QString, QPixmap> cache;
    return cache;
}

// "DirectAlbum" / "DirectSlide" buttons: a rounded pill with an icon and a caption
void PaintDirectButton(QPainter& p, QSize size, bool slide, int state) {
    QRectF r(0.5, 0.5, size.width() - 1, size.height() - 1);
    QColor top = state == 1 ? QColor(0xff, 0xf4, 0xd6) : (state == 2 ? QColor(0xc9, 0xd3, 0xde) : QColor(0xf7, 0xf9, 0xfb));
    QColor bottom = state == 1 ? QColor(0xf8, 0xd9, 0x8a) : (state == 2 ? QColor(0xe8, 0xec, 0xf0) : QColor(0xd8, 0xdf, 0xe6));
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(state == 1 ? kOrange.darker(120) : QColor(0x6d, 0x78, 0x86), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 3, 3);
    qreal shift = state == 2 ? 0.5 : 0;
    p.save();
    p.translate(3 + shift, 1.5 + shift);
    p.scale(14.0 / 16.0, 14.0 / 16.0);
    if (slide) {
        PhotoGlyph(p, QRectF(1.5, 3, 13, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawPolygon(QPolygonF() << QPointF(6, 5.5) << QPointF(11, 8) << QPointF(6, 10.5));
    } else {
        p.setPen(InkPen());
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.2, 1.2);
        PhotoGlyph(p, QRectF(4.5, 3.5, 7, 6));
    }
    p.restore();
    QFont f = UiFont(9);
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x24, 0x2a, 0x33));
    QRectF text(19 + shift, shift, size.width() - 21, size.height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               slide ? QStringLiteral("スライドショー") : QStringLiteral("アルバム作成"));
}

struct TCursorDef {
    QPoint HotSpot;
    // The hot spot is in pixels of the 32x32 cursor image, which is painted at ratio 1.
    std::function<void(QPainter&)> Paint;  // on a 32-unit grid
};

void PaintHand(QPainter& p, bool grab) {
    QPainterPath hand;
    // The grab hand is a palm with four short knuckles across the top and a thumb to the left. The
    // flat hand has four long fingers with staggered tops and a thumb rotated by -40 degrees about
    // (7, 19).
    if (grab) {
        hand.addRoundedRect(QRectF(7, 11, 17, 13), 5, 5);
        for (int i = 0; i < 4; ++i) hand.addRoundedRect(QRectF(8 + i * 4, 8, 4, 7), 2, 2);
        hand.addRoundedRect(QRectF(4, 14, 6, 4), 2, 2);
    } else {
        hand.addRoundedRect(QRectF(8, 13, 16, 13), 5, 5);
        const qreal tops[4] = {5, 3, 3.5, 6};
        for (int i = 0; i < 4; ++i) hand.addRoundedRect(QRectF(8.5 + i * 4, tops[i], 3.6, 14), 1.8, 1.8);
        QTransform t;
        t.translate(7, 19);
        t.rotate(-40);
        QPainterPath thumb;
        thumb.addRoundedRect(QRectF(-2, -2, 9, 4), 2, 2);
        hand.addPath(t.map(thumb));
    }
    // simplified() merges the overlapping rounded rectangles into one outline, so the black pen
    // traces only the hand's edge and not the seams between the fingers and the palm.
    hand = hand.simplified();
    p.setPen(QPen(Qt::black, 1.4));
    p.setBrush(Qt::white);
    p.drawPath(hand);
}

const std::map<QString, TCursorDef>& CursorDefs() {
    static const std::map<QString, TCursorDef> defs = {
        {QStringLiteral("CURHANDFLAT"), {QPoint(16, 15), [](QPainter& p) { PaintHand(p, false); }}},
        {QStringLiteral("CURHANDGRAB"), {QPoint(16, 16), [](QPainter& p) { PaintHand(p, true); }}},
        {QStringLiteral("CURZOOM"),
         {QPoint(12, 12),
          [](QPainter& p) {
              // A wide black stroke with a narrower white one on top gives the handle a black
              // border on any background.
              p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(19, 19), QPointF(27, 27));
              p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(19.5, 19.5), QPointF(26.5, 26.5));
              p.setPen(QPen(Qt::black, 1.6));
              p.setBrush(QColor(255, 255, 255, 200));
              p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
              p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(12, 8), QPointF(12, 16));
              p.drawLine(QPointF(8, 12), QPointF(16, 12));
          }}},
        {QStringLiteral("CURNEXT"),
         {QPoint(4, 4),
          [](QPainter& p) {
              // the arrow pointer with a next/previous badge
              QPolygonF arrow;
              // The pointer's tip is at (4, 4), the hot spot given for this cursor.
              arrow << QPointF(4, 4) << QPointF(4, 21) << QPointF(8.5, 17) << QPointF(11.5, 23.5) << QPointF(14, 22.3)
                    << QPointF(11.2, 16) << QPointF(17, 16);
              p.setPen(QPen(Qt::white, 1.4));
              p.setBrush(Qt::black);
              p.drawPolygon(arrow);
              p.setPen(QPen(Qt::black, 1.2));
              p.setBrush(Qt::white);
              p.drawRoundedRect(QRectF(14.5, 19.5, 16, 10), 3, 3);
              p.setPen(Qt::NoPen);
              p.setBrush(Qt::black);
              p.drawPolygon(QPolygonF() << QPointF(16.5, 24.5) << QPointF(21, 21.5) << QPointF(21, 27.5));
              p.drawPolygon(QPolygonF() << QPointF(28.5, 24.5) << QPointF(24, 21.5) << QPointF(24, 27.5));
          }}},
    };
    return defs;
}

}  // namespace

const std::vector<int>& CommonImageIndices() {
    // Built once from the map's keys, so the list is in ascending order and matches the pictures
    // that HasCommonImage and CommonImage know.
    static const std::vector<int> indices = [] {
        std::vector<int> v;
        for (const auto& [index, fn] : Painters()) v.push_back(index);
        return v;
    }();
    return indices;
}

bool HasCommonImage(int index) { return Painters().count(index) != 0; }

QPixmap CommonImage(int index, int size, qreal dpr) {
    auto it = Painters().find(index);
    // An unknown index or a size of zero or less gives a null pixmap. A ratio of zero or less is
    // treated as 1.
    if (it == Painters().end() || size <= 0) return {};
    if (dpr <= 0) dpr = 1;
    QString key = CacheKey(QStringLiteral("ci%1").arg(index), size, dpr);
    auto& cache = PixmapCache();
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    const TPainterFn& fn = it->second;
    QPixmap pm = PaintPixmap(QSize(size, size), dpr, [&](QPainter& p) {
        // Scales the 16-unit drawing to the requested size: at size 24 the factor is 1.5, so the
        // grid's (16, 16) lands on the pixmap's logical corner (24, 24).
        p.scale(size / 16.0, size / 16.0);
        fn(p);
    });
    cache.insert(key, pm);
    return pm;
}

void DrawCommonImage(QPainter& p, int x, int y, int index, int size) {
    // Takes the ratio from the painter's device so the pixmap matches the density of the screen or
    // image being painted; with no device the ratio is 1. The pixmap carries its own ratio, so
    // drawPixmap places it at its logical size.
    qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QPixmap pm = CommonImage(index, size, dpr);
    if (!pm.isNull()) p.drawPixmap(x, y, pm);
}

QSize NamedBitmapSize(const QString& name) {
    // Gives the logical size of each known name. An empty size means the name is unknown, and
    // NamedBitmap then returns a null pixmap. Only the four exact SPL_ names are known, while any
    // name starting with DirectAlbum or DirectSlide gets a size here.
    if (name == QLatin1String("BGM_NONE")) return QSize(200, 120);
    if (name == QLatin1String("SPL_L_N") || name == QLatin1String("SPL_L_O") || name == QLatin1String("SPL_R_N") ||
        name == QLatin1String("SPL_R_O"))
        return QSize(8, 48);
    if (name == QLatin1String("BTN_PLAY") || name == QLatin1String("BTN_CANC")) return QSize(16, 16);
    if (name == QLatin1String("PTN_OPEN") || name == QLatin1String("PTN_CLOSE")) return QSize(16, 16);
    if (name.startsWith(QLatin1String("DirectAlbum"))) return QSize(89, 17);
    if (name.startsWith(QLatin1String("DirectSlide"))) return QSize(109, 17);
    return {};
}

QPixmap NamedBitmap(const QString& name, qreal dpr) {
    QSize size = NamedBitmapSize(name);
    if (size.isEmpty()) return {};
    if (dpr <= 0) dpr = 1;
    // These three prefixes share PaintMusicBitmap and are cached under the name alone, since their
    // size comes from the name.
    if (name.startsWith(QLatin1String("BGM_")) || name.startsWith(QLatin1String("SPL_")) ||
        name.startsWith(QLatin1String("BTN_"))) {
        QString key = CacheKey(name, 0, dpr);
        auto& cache = PixmapCache();
        auto found = cache.constFind(key);
        if (found != cache.constEnd()) return *found;
        QPixmap pm = PaintPixmap(size, dpr, [&](QPainter& p) { PaintMusicBitmap(p, name, size); });
        cache.insert(key, pm);
        return pm;
    }
    if (name.startsWith(QLatin1String("PTN_"))) {
        // the open/close glyph of a frame's title bar: a chevron in a round well
        const bool open = name == QLatin1String("PTN_OPEN");
        QString key = CacheKey(name, 0, dpr);
        auto& cache = PixmapCache();
        auto found = cache.constFind(key);
        if (found != cache.constEnd()) return *found;
        QPixmap pm = PaintPixmap(size, dpr, [&](QPainter& p) {
            p.setPen(InkPen(0.8));
            p.setBrush(kPaper);
            p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
            p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            QPainterPath chevron;  // open points down (the body will show), close points up
            const qreal dir = open ? 1.0 : -1.0;
            chevron.moveTo(5, 8 - 1.6 * dir);
            chevron.lineTo(8, 8 + 1.6 * dir);
            chevron.lineTo(11, 8 - 1.6 * dir);
            p.drawPath(chevron);
        });
        cache.insert(key, pm);
        return pm;
    }
    // Only DirectAlbum and DirectSlide names remain here. Their suffix picks the state, and any
    // other suffix gives a null pixmap: "DirectAlbumHot" is state 1 at 89x17.
    int state;
    if (name.endsWith(QLatin1String("Normal"))) state = 0;
    else if (name.endsWith(QLatin1String("Hot"))) state = 1;
    else if (name.endsWith(QLatin1String("Down"))) state = 2;
    else return {};
    QString key = CacheKey(name, 0, dpr);
    auto& cache = PixmapCache();
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    bool slide = name.startsWith(QLatin1String("DirectSlide"));
    QPixmap pm = PaintPixmap(size, dpr, [&](QPainter& p) { PaintDirectButton(p, size, slide, state); });
    cache.insert(key, pm);
    return pm;
}

// Cursor pixmaps are not cached; the drawing runs again on every call.
QPixmap CommonCursorPixmap(const QString& name, qreal dpr) {
    auto it = CursorDefs().find(name);
    if (it == CursorDefs().end()) return {};
    return PaintPixmap(QSize(32, 32), dpr, it->second.Paint);
}

QCursor CommonCursor(const QString& name) {
    auto it = CursorDefs().find(name);
    // An unknown name gives the standard arrow cursor rather than a blank one.
    if (it == CursorDefs().end()) return QCursor(Qt::ArrowCursor);
    // cursors are made at ratio 2 where the screens ask for it; Qt scales the hot spot
    QPixmap pm = CommonCursorPixmap(name, 1.0);
    return QCursor(pm, it->second.HotSpot.x(), it->second.HotSpot.y());
}

// The lower part of the sheet is laid out in a fixed order. Six columns of 92x44 cells each hold
// one icon at 16 and at 32 units, with its index printed under the small one. Below them come two
// rows, 26 units apart, of the six direct buttons, three per row and 118 units apart. Last is a
// grey strip holding the four cursors 48 units apart.
QImage CommonImageSheet(qreal dpr) {
    const auto& indices = CommonImageIndices();
    const int cols = 6, cellW = 92, cellH = 44;
    // A ceiling division: 32 indices give (32 + 5) / 6 = 6 rows.
    int iconRows = (static_cast<int>(indices.size()) + cols - 1) / cols;
    const QStringList named = {"DirectAlbumNormal", "DirectAlbumHot", "DirectAlbumDown",
                               "DirectSlideNormal", "DirectSlideHot", "DirectSlideDown"};
    const QStringList cursors = {"CURHANDFLAT", "CURHANDGRAB", "CURZOOM", "CURNEXT"};
    // The height is the icon rows, plus 2 * 26 for the button rows, plus 48 for the cursor strip,
    // plus a margin of 8. With 6 rows that is 264 + 108 = 372 logical units, and the width is 6 *
    // 92 + 8 = 560.
    QSize logical(cols * cellW + 8, iconRows * cellH + 2 * 26 + 48 + 8);
    // The image is allocated in device pixels and then given the ratio, so the drawing below uses
    // logical units, as PaintPixmap does.
    QImage sheet(QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(QColor(0xf0, 0xf2, 0xf5));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = UiFont(8);
    f.setPixelSize(10);
    p.setFont(f);
    for (size_t i = 0; i < indices.size(); ++i) {
        // Cells fill row by row: index i goes to column i % 6 and row i / 6, inside a 4-unit
        // margin.
        int x = 4 + static_cast<int>(i % cols) * cellW, y = 4 + static_cast<int>(i / cols) * cellH;
        p.drawPixmap(x + 2, y + 2, CommonImage(indices[i], 16, dpr));
        p.drawPixmap(x + 24, y + 2, CommonImage(indices[i], 32, dpr));
        p.setPen(QColor(0x33, 0x3a, 0x44));
        p.drawText(QRect(x, y + 20, 22, 14), Qt::AlignCenter, QString::number(indices[i]));
    }
    int y = 4 + iconRows * cellH;
    for (int i = 0; i < named.size(); ++i) {
        int x = 4 + (i % 3) * 118;
        p.drawPixmap(x, y + (i / 3) * 26, NamedBitmap(named[i], dpr));
    }
    y += 2 * 26;
    // A mid-grey ground makes both the white and the black parts of the cursors visible.
    p.fillRect(QRect(4, y, 4 * 48, 40), QColor(0x80, 0x88, 0x90));
    for (int i = 0; i < cursors.size(); ++i) p.drawPixmap(8 + i * 48, y + 4, CommonCursorPixmap(cursors[i], dpr));
    return sheet;
}

}  // namespace fv
