/*
 * Draws the splash picture once, at the window's device pixel ratio, and shows it in a frameless,
 * always-on-top window that paints only that pixmap, with a version label laid over it. ShowSplash
 * creates, shows and paints the window straight away, and showEvent centres it, starts the display
 * timer and fades it in. The timer's timeout, or with a display time of 0 a click, focus loss or
 * deactivation, leads to FadeOutAndClose, which fades the window out and closes it, and closing
 * deletes it. Where the platform cannot change window opacity, both fades are skipped.
 */
#include "ui/main/splash_form.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QScreen>

#include "core/config.h"

namespace fv {

namespace {
// window opacity needs a real window system; the offscreen platform only warns about it
bool CanFade() {
    // Any platform other than these two is taken to support window opacity.
    QString p = QGuiApplication::platformName();
    return p != "offscreen" && p != "minimal";
}
}  // namespace

// The painter works in logical 480 x 300 units and setDevicePixelRatio maps them onto device
// pixels, so at a ratio of 1.5 the pixmap is 720 x 450 while every coordinate below still runs
// over 480 x 300.
QPixmap DrawSplashPicture(qreal dpr) {
    const int w = 480, h = 300;
    // drawn in device pixels: crisp on a screen of ratio 2
    QPixmap pm(qRound(w * dpr), qRound(h * dpr));
    pm.setDevicePixelRatio(dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient bg(0, 0, w, h);
    bg.setColorAt(0.0, QColor(18, 64, 92));
    bg.setColorAt(1.0, QColor(10, 28, 48));
    p.fillRect(0, 0, w, h, bg);
    // A second layer over the background, fading from partly opaque at its centre to fully
    // transparent at a radius of w * 0.55 = 264.
    QRadialGradient glow(QPointF(w * 0.72, h * 0.35), w * 0.55);
    glow.setColorAt(0.0, QColor(255, 214, 140, 90));
    glow.setColorAt(1.0, QColor(255, 214, 140, 0));
    p.fillRect(0, 0, w, h, glow);

    // a fanned stack of prints, the top one showing a small landscape
    const QPointF centre(w * 0.72, h * 0.44);
    // Each card is rotated about the same centre by its own angle in degrees; the last one drawn
    // (9) lies on top and is the only one given the sun and the hills.
    const double angles[3] = {-16, -4, 9};
    for (int i = 0; i < 3; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(angles[i]);
        QRectF card(-70, -52, 140, 104);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 70));
        // A translucent dark copy offset by (4, 5) under each card serves as its shadow.
        p.drawRoundedRect(card.translated(4, 5), 4, 4);
        p.setBrush(QColor(250, 248, 242));
        p.drawRoundedRect(card, 4, 4);
        // The photo is inset 8 on three sides and 20 at the bottom, leaving a wider margin below
        // it.
        QRectF photo = card.adjusted(8, 8, -8, -20);
        QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
        sky.setColorAt(0, i == 2 ? QColor(120, 180, 230) : QColor(170, 190, 210));
        sky.setColorAt(1, i == 2 ? QColor(235, 210, 160) : QColor(205, 205, 200));
        p.setBrush(sky);
        p.drawRect(photo);
        if (i == 2) {
            p.setBrush(QColor(255, 236, 170));
            p.drawEllipse(QPointF(photo.right() - 26, photo.top() + 20), 10, 10);
            QPainterPath hills;
            hills.moveTo(photo.left(), photo.bottom());
            hills.lineTo(photo.left(), photo.bottom() - 22);
            hills.quadTo(photo.left() + 30, photo.bottom() - 52, photo.left() + 62, photo.bottom() - 26);
            hills.quadTo(photo.left() + 90, photo.bottom() - 46, photo.right(), photo.bottom() - 18);
            hills.lineTo(photo.right(), photo.bottom());
            hills.closeSubpath();
            p.setBrush(QColor(64, 120, 84));
            p.drawPath(hills);
        }
        // Undoes this card's translate and rotate, so the next card starts again from the
        // unrotated frame.
        p.restore();
    }

    QFont title("Noto Sans", 30, QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(28, 178, w - 40, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Folvane Browser"));
    QFont sub("Noto Sans CJK JP", 11);
    p.setFont(sub);
    p.setPen(QColor(200, 222, 236));
    p.drawText(QRect(30, 226, w - 40, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kestrona"));
    p.setPen(QColor(255, 214, 140));
    p.drawLine(30, 230, 190, 230);
    // Painting ends before the pixmap is returned.
    p.end();
    return pm;
}

TSplashForm::TSplashForm(int displayTimeMs, QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("TSplashForm");
    setAttribute(Qt::WA_DeleteOnClose);  // closing always frees the window
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    FPicture = DrawSplashPicture(devicePixelRatioF());
    // The picture has the window's ratio, and the window is fixed to its logical size, 480 x 300
    // at any ratio.
    setFixedSize(FPicture.deviceIndependentSize().toSize());

    LabelVersion = new QLabel(this);
    LabelVersion->setObjectName("LabelVersion");
    LabelVersion->setText(QStringLiteral("Ver %1").arg(QString::fromStdString(RunningFileVersion())));
    LabelVersion->setStyleSheet("color: rgb(200, 222, 236); background: transparent;");
    LabelVersion->adjustSize();
    // After adjustSize the label's own size is known, so its bottom-right corner lands 12 px from
    // the right edge and 10 px from the bottom.
    LabelVersion->move(width() - LabelVersion->width() - 12, height() - LabelVersion->height() - 10);

    SplashTimer = new QTimer(this);
    SplashTimer->setObjectName("SplashTimer");
    SplashTimer->setSingleShot(true);
    // An interval of 0 marks a splash that stays: showEvent then does not start the timer, and the
    // click, focus and activation handlers test the same 0 to close it instead.
    SplashTimer->setInterval(displayTimeMs);
    connect(SplashTimer, &QTimer::timeout, this, &TSplashForm::FadeOutAndClose);
}

TSplashForm* TSplashForm::ShowSplash(int displayTimeMs) {
    auto* f = new TSplashForm(displayTimeMs);
    f->show();
    // repaint paints at once instead of queuing a paint as update would, and processEvents lets
    // the window appear before start-up goes on on this thread.
    f->repaint();
    QApplication::processEvents();
    return f;
}

void TSplashForm::paintEvent(QPaintEvent* e) {
    Q_UNUSED(e);
    QPainter p(this);
    p.drawPixmap(0, 0, FPicture);
}

void TSplashForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Centred on the screen's available area each time the window is shown.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    if (SplashTimer->interval() != 0) SplashTimer->start();
    activateWindow();
    if (!CanFade()) return;
    // Opacity starts at 0 and the 500 ms animation raises it to 1; the animation is parented to
    // the window and deletes itself when it stops.
    setWindowOpacity(0.0);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(500);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void TSplashForm::FadeOutAndClose() {
    // The timer, a click, focus loss and deactivation can each arrive; only the first starts the
    // fade, so the later ones do nothing.
    if (FClosing) return;
    FClosing = true;
    if (!CanFade()) {
        close();
        return;
    }
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(500);
    // Starts from the current opacity rather than from 1.
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    // Closing at the end of the fade also deletes the window, through WA_DeleteOnClose.
    connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void TSplashForm::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
    // Only a splash without a display time closes on a click; a timed one ignores it.
    if (SplashTimer->interval() == 0) FadeOutAndClose();
}

void TSplashForm::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    if (SplashTimer->interval() == 0) FadeOutAndClose();
}

void TSplashForm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The isVisible test keeps a deactivation of a window that is not on screen from starting the
    // close.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && SplashTimer->interval() == 0 && isVisible())
        FadeOutAndClose();
}

}  // namespace fv
