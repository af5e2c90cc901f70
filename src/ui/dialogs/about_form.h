#pragma once
// "バージョン情報": the start picture with the program's version in a modal box of its own. Esc,
// Enter, Space or a click close it; no key reaches the window behind it.
#include <QDialog>
#include <QPixmap>

namespace fv {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    QString VersionText() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QPixmap FPicture;
};

}  // namespace fv
