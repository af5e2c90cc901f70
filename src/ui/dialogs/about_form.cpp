/*
 * Shows the start picture with the running file's version in a fixed-size modal box, and closes it
 * on Esc, Enter, Return, Space or any mouse press. The picture is painted at the widget's device
 * pixel ratio and redrawn on paint when the ratio changes.
 */
#include "ui/dialogs/about_form.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/config.h"
#include "ui/main/splash_form.h"

namespace fv {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TAboutForm"));
    setWindowTitle(QString::fromUtf8("バージョン情報"));
    setModal(true);
    setCursor(Qt::PointingHandCursor);
    FPicture = DrawSplashPicture(devicePixelRatioF());
    // The size is taken in logical pixels: a picture 800 x 600 device pixels at ratio 2 gives a
    // 400 x 300 window.
    setFixedSize(FPicture.deviceIndependentSize().toSize());
}

QString TAboutForm::VersionText() const { return QStringLiteral("Ver %1").arg(QString::fromStdString(RunningFileVersion())); }

void TAboutForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // redrawn when the window moved to a screen of another ratio
    if (!qFuzzyCompare(FPicture.devicePixelRatio(), devicePixelRatioF())) FPicture = DrawSplashPicture(devicePixelRatioF());
    p.drawPixmap(0, 0, FPicture);
    p.setPen(QColor(200, 222, 236));
    // The version is inset 12 pixels from the right edge and 10 from the bottom.
    p.drawText(rect().adjusted(0, 0, -12, -10), Qt::AlignRight | Qt::AlignBottom, VersionText());
}

void TAboutForm::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            accept();
            break;
        default:
            break;  // taken here: a shortcut of the window behind never fires through the box
    }
    // Every key is accepted, not only the closing ones, so none goes on to the parent.
    e->accept();
}

void TAboutForm::mousePressEvent(QMouseEvent* e) {
    e->accept();
    accept();
}

}  // namespace fv
