#pragma once
// The status bar's progress of background work. Reports come every 100 ms from a worker; the bar
// is drawn once per shown percentage into a picture kept for the next paints, and a report that
// changes nothing on screen asks for no paint. Paints come with the window's next frame (never
// painted on the spot), so several reports in one frame cost one paint.
#include <QPixmap>
#include <QWidget>

namespace fv {

class TStatusProgress : public QWidget {
public:
    explicit TStatusProgress(QWidget* parent = nullptr);

    // 0..100 (clamped)
    void SetPercent(int percent);
    int Percent() const { return FPercent; }
    // pictures drawn so far (a test sees that unchanged reports draw nothing)
    int PicturesDrawn() const { return FDrawn; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void DrawPicture();

    int FPercent = 0;
    QPixmap FPicture;
    int FPictureFor = -1;  // the percentage FPicture shows; -1: none yet or out of date
    int FDrawn = 0;
};

}  // namespace fv
