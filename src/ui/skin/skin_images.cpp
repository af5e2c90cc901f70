/*
 * Draws the window's skin pictures with QPainter instead of loading files. A name such as "LT_O"
 * splits into a prefix that chooses the picture and a suffix that chooses its state.
 * SkinPictureNames lists every name, SkinPictureSize gives each one's logical size (empty where no
 * picture exists), and DrawPicture dispatches to the band, button, tab or footer painter.
 * PrepareSkinPictures draws every picture once per device pixel ratio on a background thread, into
 * QImages kept in a mutex-guarded hash. SkinPicture takes a prepared image when one is ready,
 * otherwise draws the picture itself, and caches the resulting QPixmap by name and ratio.
 */
#include "ui/skin/skin_images.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <mutex>
#include <set>

#include "platform/os_thread.h"
#include "ui/skin/ui_fonts.h"

namespace fv {

namespace {

// the splash's palette: deep teal night sky, warm amber light
const QColor kTealTop(30, 88, 120);
const QColor kTealBottom(10, 28, 48);
const QColor kAmber(255, 214, 140);
const QColor kMist(200, 222, 236);

enum TState { stNormal, stHover, stPressed, stActive, stDisabled };

// Decided by suffix alone: a name ending in _O, _P, _A or _D gets that state; anything else,
// including _N and names without an underscore, is normal.
TState StateOf(const QString& name) {
    if (name.endsWith("_O")) return stHover;
    if (name.endsWith("_P")) return stPressed;
    if (name.endsWith("_A")) return stActive;
    if (name.endsWith("_D")) return stDisabled;
    return stNormal;
}

// Everything before the last underscore, so "HELP_O" gives "HELP"; a name without an underscore
// comes back whole.
QString PrefixOf(const QString& name) {
    int i = name.lastIndexOf('_');
    return i < 0 ? name : name.left(i);
}

// The backing store has size × dpr device pixels, but the ratio makes painters work in logical
// coordinates. It is filled with transparency because a new QPixmap's contents are undefined.
QPixmap NewPixmap(QSize size, qreal dpr) {
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    return pm;
}

// A three-stop vertical gradient over the whole size, with a one-pixel lit line at the top and a
// dark line at the bottom.
void DrawBandTile(QPainter& p, QSize s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0.0, kTealTop);
    g.setColorAt(0.55, QColor(18, 56, 82));
    g.setColorAt(1.0, kTealBottom);
    p.fillRect(QRect(QPoint(0, 0), s), g);
    p.fillRect(QRectF(0, 0, s.width(), 1), QColor(80, 140, 170));   // a lit upper edge
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), QColor(6, 16, 28));
}

// the glyph of a round button, drawn in a 36 x 36 box
void DrawButtonGlyph(QPainter& p, const QString& prefix, const QColor& ink) {
    // A 3-pixel pen with round caps and joins for every stroked glyph. The brush is cleared, so
    // paths stay outlines until a branch sets a fill.
    QPen pen(ink, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (prefix == "LT" || prefix == "RT") {
        const bool left = prefix == "LT";
        // dir mirrors the arrow. For LT (−1) the shaft runs from x 25 to 12 and the head's tip
        // sits at 12; for RT the shaft runs from 11 to 24 with the tip at 24.
        const double dir = left ? -1.0 : 1.0;
        const QPointF c(18, 18);
        p.drawLine(QPointF(c.x() - 7 * dir, c.y()), QPointF(c.x() + 6 * dir, c.y()));
        QPainterPath head;
        head.moveTo(c.x() - 1 * dir, c.y() - 7);
        head.lineTo(c.x() + 6 * dir, c.y());
        head.lineTo(c.x() - 1 * dir, c.y() + 7);
        p.drawPath(head);
    } else if (prefix == "RF") {
        QRectF arc(10.5, 10.5, 15, 15);
        // The arc is a 15-pixel circle centred at (18, 18). Qt counts angles in sixteenths of a
        // degree from three o'clock, so this arc starts at 60° and sweeps 285° counter-clockwise,
        // leaving a 75° gap.
        p.drawArc(arc, 60 * 16, 285 * 16);
        // the arrow head at the open end of the arc, pointing along it
        QPainterPath head;
        head.moveTo(22.5, 7.0);
        head.lineTo(23.2, 13.4);
        head.lineTo(17.0, 12.4);
        // The head is filled rather than stroked: the pen is off and the brush is the ink.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        head.closeSubpath();
        p.drawPath(head);
    } else if (prefix == "HELP") {
        // The point size is replaced by the 19-pixel height set next; the pixel size is the one
        // that takes effect.
        QFont f = UiFont(16);
        f.setBold(true);
        f.setPixelSize(19);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRectF(0, 0, 36, 36).translated(0, 0.5), Qt::AlignCenter, QStringLiteral("?"));
    }
}

// All button geometry sits in a fixed 36-pixel box centred at (18, 18) with radius 15.5, whatever
// the size; the size matters only for the narrower face's glyph shift. The active state falls to
// the default colours.
void DrawButton(QPainter& p, const QString& prefix, TState st, QSize size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF c(18, 18);
    const double r = 15.5;
    QColor top, bottom, ring, ink;
    switch (st) {
        case stHover:
            top = QColor(64, 136, 172); bottom = QColor(24, 72, 102); ring = kAmber; ink = Qt::white;
            break;
        case stPressed:
            top = QColor(8, 28, 46); bottom = QColor(26, 74, 104); ring = kAmber; ink = kAmber;
            break;
        case stDisabled:
            top = QColor(46, 66, 82, 150); bottom = QColor(30, 46, 60, 150); ring = QColor(120, 138, 150, 120);
            ink = QColor(120, 138, 150);
            break;
        default:
            top = QColor(44, 106, 140); bottom = QColor(14, 44, 68); ring = QColor(200, 222, 236, 170); ink = Qt::white;
            break;
    }
    // a soft shadow under the raised faces
    if (st == stNormal || st == stHover) {
        // The shadow is the same circle drawn 1.2 pixels lower at alpha 60; pressed and disabled
        // faces go without it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawEllipse(c + QPointF(0, 1.2), r, r);
    }
    // The gradient spans exactly the circle, from y 2.5 to 33.5.
    QLinearGradient g(0, c.y() - r, 0, c.y() + r);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
    p.setPen(QPen(ring, 1.2));
    p.drawEllipse(c, r, r);
    // save and restore keep the glyph's offsets from staying in the painter's state after
    // DrawButton returns.
    p.save();
    // The pressed glyph sinks 0.8 pixels right and down, along with the face's inverted gradient.
    if (st == stPressed) p.translate(0.8, 0.8);
    if (size.width() < 36) p.translate(-0.5, 0);  // the forward face is one pixel narrower
    DrawButtonGlyph(p, prefix, ink);
    p.restore();
}

// the small picture before a tab's caption, in a 16 x 16 box at (x, y)
void DrawTabIcon(QPainter& p, const QString& prefix, qreal x, qreal y, const QColor& ink) {
    p.save();
    // The translation lets every branch draw in 0..16 coordinates.
    p.translate(x, y);
    p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (prefix == "NET") {  // an open book
        QPainterPath left, right;
        left.moveTo(8, 4); left.cubicTo(6, 2.5, 3, 2.5, 1, 3.5); left.lineTo(1, 13.5); left.cubicTo(3, 12.5, 6, 12.5, 8, 14);
        right.moveTo(8, 4); right.cubicTo(10, 2.5, 13, 2.5, 15, 3.5); right.lineTo(15, 13.5); right.cubicTo(13, 12.5, 10, 12.5, 8, 14);
        p.drawPath(left);
        p.drawPath(right);
        p.drawLine(QPointF(8, 4), QPointF(8, 14));
    } else if (prefix == "LIB") {  // a photo with a hill and the sun
        p.drawRoundedRect(QRectF(1, 2.5, 14, 11), 1.5, 1.5);
        QPainterPath hill;
        hill.moveTo(1.5, 12); hill.lineTo(6, 7.5); hill.lineTo(9, 10.5); hill.lineTo(11, 8.5); hill.lineTo(14.5, 12);
        p.drawPath(hill);
        p.setBrush(ink);
        p.drawEllipse(QPointF(11, 5.8), 1.3, 1.3);
    } else {  // two joined notes
        // Reached by every prefix other than NET and LIB.
        p.setBrush(ink);
        p.drawEllipse(QPointF(4, 12.5), 2.4, 1.9);
        p.drawEllipse(QPointF(12, 11), 2.4, 1.9);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(6.2, 12.3), QPointF(6.2, 3.5));
        p.drawLine(QPointF(14.2, 10.8), QPointF(14.2, 2));
        // The beam is a flat 2.2-pixel stroke between the two stem tops.
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(6.2, 3.8), QPointF(14.2, 2.3));
    }
    p.restore();
}

QString TabCaption(const QString& prefix) {
    // Any prefix other than NET or LIB gets the third caption, the same fallback that DrawTabIcon
    // uses.
    if (prefix == "NET") return QStringLiteral("Folvane");
    if (prefix == "LIB") return QStringLiteral("ライブラリ");
    return QStringLiteral("BGM");
}

void DrawTab(QPainter& p, const QString& prefix, TState st, QSize s) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Inset 2.5 pixels at the sides and 6.5 pixels from the top, reaching the bottom edge; the
    // half pixels put one-pixel lines on pixel centres. A 160 × 45 tab gives x 2.5 to 157.5 and y
    // 6.5 to 45.
    const QRectF box(2.5, 6.5, s.width() - 5, s.height() - 6.5);
    QPainterPath shape;
    const double rr = 7;
    // The outline is left open at the bottom: it starts at the bottom left, rounds both top
    // corners with radius 7 and ends at the bottom right, so the stroke draws no bottom line. The
    // fill closes the path implicitly.
    shape.moveTo(box.left(), box.bottom());
    shape.lineTo(box.left(), box.top() + rr);
    shape.quadTo(box.left(), box.top(), box.left() + rr, box.top());
    shape.lineTo(box.right() - rr, box.top());
    shape.quadTo(box.right(), box.top(), box.right(), box.top() + rr);
    shape.lineTo(box.right(), box.bottom());
    QColor top, bottom, edge, ink;
    switch (st) {
        case stActive:  // one piece with the light strip under the band
            top = QColor(238, 236, 232); bottom = QColor(163, 161, 157); edge = QColor(255, 255, 255, 200);
            ink = QColor(18, 64, 92);
            break;
        case stHover:
            top = QColor(66, 130, 164); bottom = QColor(30, 84, 114); edge = kAmber; ink = Qt::white;
            break;
        case stPressed:
            top = QColor(10, 32, 52); bottom = QColor(24, 66, 94); edge = kAmber; ink = kAmber;
            break;
        default:
            top = QColor(46, 104, 136); bottom = QColor(20, 60, 88); edge = QColor(200, 222, 236, 120); ink = kMist;
            break;
    }
    QLinearGradient g(0, box.top(), 0, box.bottom());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    // Filled first with no pen, then stroked with no brush, so the edge lies over the gradient and
    // follows only the open outline.
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(shape);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(edge, 1.0));
    p.drawPath(shape);
    if (st == stActive) {  // a warm mark along the top of the chosen tab
        p.setPen(QPen(kAmber, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(box.left() + rr, box.top() + 1.2), QPointF(box.right() - rr, box.top() + 1.2));
    }
    QFont f = UiFont(11);
    f.setBold(true);
    // The 14-pixel height overrides the point size set by UiFont.
    f.setPixelSize(14);
    p.setFont(f);
    const QString caption = TabCaption(prefix);
    const qreal textWidth = QFontMetricsF(f).horizontalAdvance(caption);
    // The icon (16), a 7-pixel gap and the text make up one block centred in the box. A 60-pixel
    // caption in a 155-wide box gives a total of 83 and x0 = 2.5 + 36 = 38.5.
    const qreal total = 16 + 7 + textWidth;
    const qreal x0 = box.left() + (box.width() - total) / 2;
    // The vertical centre of the box, lowered 0.8 pixels in the pressed state, as with the
    // buttons' glyphs.
    const qreal cy = box.top() + box.height() / 2 + (st == stPressed ? 0.8 : 0.0);
    DrawTabIcon(p, prefix, x0, cy - 8, ink);
    p.setPen(ink);
    // The text starts 23 pixels after x0 (the icon plus the gap), with 2 pixels of slack in its
    // width.
    p.drawText(QRectF(x0 + 23, cy - 10, textWidth + 2, 20), Qt::AlignLeft | Qt::AlignVCenter, caption);
}

void DrawFooterText(QPainter& p, const QString& name, QSize s) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // COPYR is left-aligned over the picture's full size; every other name gets the two-part
    // layout below.
    if (name == "COPYR") {
        QFont f = UiFont(7);
        f.setPixelSize(9);
        p.setFont(f);
        p.setPen(QColor(214, 222, 234));
        p.drawText(QRect(QPoint(0, 0), s), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("© Kestrona Corporation　無断転載を禁じます。"));
        return;
    }
    // "PWRDLOGO": a small "提供" (the service the window belongs to) and its name in the amber of the splash
    QFont small = UiFont(7);
    small.setPixelSize(9);
    QFont big = UiFont(9);
    big.setBold(true);
    big.setPixelSize(13);
    const QString lead = QStringLiteral("提供 ");
    const QString brand = QStringLiteral("Folvane");
    const qreal w1 = QFontMetricsF(small).horizontalAdvance(lead);
    const qreal w2 = QFontMetricsF(big).horizontalAdvance(brand);
    // Right-aligns the pair with a 1-pixel margin. For example, 111 − 20 − 50 − 1 puts the pair at
    // x 40.
    const qreal x = s.width() - w1 - w2 - 1;
    p.setFont(small);
    p.setPen(QColor(214, 222, 234));
    // The smaller lead text is set 1.5 pixels lower than the box of the larger name.
    p.drawText(QRectF(x, 0, w1, s.height()).translated(0, 1.5), Qt::AlignLeft | Qt::AlignVCenter, lead);
    p.setFont(big);
    p.setPen(kAmber);
    // One pixel of slack in width for the bold name.
    p.drawText(QRectF(x + w1, 0, w2 + 1, s.height()), Qt::AlignLeft | Qt::AlignVCenter, brand);
}

}  // namespace

const std::vector<QString>& SkinPictureNames() {
    // Built once, on first use: WB_UP, four states each for LT, RT and RF, three for HELP, four
    // each for NET, LIB and BGM, and the two footer texts, making 30 names. SkinPictureSize gives
    // every one of them a non-empty size.
    static const std::vector<QString> names = [] {
        std::vector<QString> v{QStringLiteral("WB_UP")};
        for (const char* pre : {"LT", "RT", "RF"})
            for (const char* st : {"_N", "_O", "_P", "_D"}) v.push_back(QString::fromLatin1(pre) + st);
        for (const char* st : {"_N", "_O", "_P"}) v.push_back(QStringLiteral("HELP") + st);
        for (const char* pre : {"NET", "LIB", "BGM"})
            for (const char* st : {"_N", "_O", "_P", "_A"}) v.push_back(QString::fromLatin1(pre) + st);
        v.push_back(QStringLiteral("COPYR"));
        v.push_back(QStringLiteral("PWRDLOGO"));
        return v;
    }();
    return names;
}

QSize SkinPictureSize(const QString& name) {
    // Fixed names come first, then a name without an underscore gets an empty size. An empty size
    // marks a combination with no picture: HELP has no disabled or active face, and tabs have no
    // disabled face. RT is one pixel narrower than the other buttons, which DrawButton makes up
    // for.
    if (name == "WB_UP") return {20, 55};
    if (name == "COPYR") return {230, 9};
    if (name == "PWRDLOGO") return {111, 15};
    const QString prefix = PrefixOf(name);
    const TState st = StateOf(name);
    if (name.indexOf('_') < 0) return {};
    if (prefix == "LT" || prefix == "RF") return {36, 36};
    if (prefix == "RT") return {35, 36};
    if (prefix == "HELP") return st == stDisabled || st == stActive ? QSize() : QSize(36, 36);
    if (prefix == "NET" || prefix == "LIB" || prefix == "BGM") return st == stDisabled ? QSize() : QSize(160, 45);
    return {};
}

namespace {

// Every other prefix falls through to DrawButton, so callers check SkinPictureSize first, as
// DrawSkinPicture and SkinPicture both do.
void DrawPicture(QPainter& p, const QString& name, QSize size) {
    const QString prefix = PrefixOf(name);
    if (name == "WB_UP") DrawBandTile(p, size);
    else if (name == "COPYR" || name == "PWRDLOGO") DrawFooterText(p, name, size);
    else if (prefix == "NET" || prefix == "LIB" || prefix == "BGM") DrawTab(p, prefix, StateOf(name), size);
    else DrawButton(p, prefix, StateOf(name), size);
}

QString KeyOf(const QString& name, qreal dpr) { return name + QLatin1Char('@') + QString::number(dpr); }

// pictures drawn by PrepareSkinPictures, not taken by SkinPicture yet
std::mutex gPreparedLock;
QHash<QString, QImage> gPrepared;
// Ratios already handed to a preparing thread. Entries are never erased, so each ratio is prepared
// at most once per process.
std::set<qreal> gPreparedRatios;

}  // namespace

// The same drawing as SkinPicture, but into a QImage, which can be painted off the UI thread; the
// image carries the given dots per metre.
QImage DrawSkinPicture(const QString& name, qreal dpr, int dotsPerMeter) {
    const QSize size = SkinPictureSize(name);
    // An unknown name or a missing state gives a null image, which the preparing loop skips.
    if (size.isEmpty()) return {};
    // A zero or negative ratio falls back to 1.
    if (dpr <= 0) dpr = 1.0;
    QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.setDotsPerMeterX(dotsPerMeter);
    img.setDotsPerMeterY(dotsPerMeter);
    img.fill(Qt::transparent);
    QPainter p(&img);
    DrawPicture(p, name, size);
    return img;
}

std::thread PrepareSkinPictures(qreal dpr) {
    // Returns an empty, non-joinable std::thread for a ratio seen before, otherwise a running
    // thread that the caller must join or detach. A std::thread destroyed while still joinable
    // ends the program.
    if (dpr <= 0) dpr = 1.0;
    {
        std::lock_guard<std::mutex> g(gPreparedLock);
        // The check and the insert share one lock, so two callers with the same ratio start only
        // one thread.
        if (!gPreparedRatios.insert(dpr).second) return {};
    }
    // The dots per metre of a default QImage, read on the calling thread and passed to the worker.
    const int dpm = QImage(1, 1, QImage::Format_ARGB32_Premultiplied).dotsPerMeterX();
    return std::thread([dpr, dpm] {
        SetCurrentThreadName("SkinPictures");
        LowerCurrentThreadPriority(kBackgroundNice);
        // the footer's texts first: the first paint draws them before the band and the tabs
        std::vector<QString> names{QStringLiteral("COPYR"), QStringLiteral("PWRDLOGO")};
        // The remaining names follow in list order, skipping the two already queued.
        for (const QString& name : SkinPictureNames())
            if (name != names[0] && name != names[1]) names.push_back(name);
        for (const QString& name : names) {
            QImage img = DrawSkinPicture(name, dpr, dpm);
            if (img.isNull()) continue;
            // The lock is held only for the insert, not while drawing, so SkinPicture waits at
            // most for one hash operation.
            std::lock_guard<std::mutex> g(gPreparedLock);
            gPrepared.insert(KeyOf(name, dpr), std::move(img));
        }
    });
}

// The pixmap cache is reached without the lock; only the hand-over from gPrepared is guarded. A
// cache hit returns the stored QPixmap, which Qt shares implicitly.
QPixmap SkinPicture(const QString& name, qreal dpr) {
    const QSize size = SkinPictureSize(name);
    if (size.isEmpty()) return {};
    if (dpr <= 0) dpr = 1.0;
    static QHash<QString, QPixmap> cache;
    const QString key = KeyOf(name, dpr);
    auto it = cache.find(key);
    if (it != cache.end()) return *it;

    QPixmap pm;
    {
        std::lock_guard<std::mutex> g(gPreparedLock);
        auto ready = gPrepared.find(key);
        if (ready != gPrepared.end()) {
            // A prepared image is converted once and erased, so it moves from gPrepared into the
            // cache and is never converted twice.
            pm = QPixmap::fromImage(*ready);
            gPrepared.erase(ready);
        }
    }
    if (pm.isNull()) {
        // not drawn ahead (yet): drawn here
        pm = NewPixmap(size, dpr);
        QPainter p(&pm);
        DrawPicture(p, name, size);
    }
    // Both paths end in the cache, so later calls for the same name and ratio draw nothing.
    cache.insert(key, pm);
    return pm;
}

}  // namespace fv
