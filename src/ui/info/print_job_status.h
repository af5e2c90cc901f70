#pragma once
// The running print job in the window's bars: how far it is ("印刷中 3 / 12" and a bar) and a
// button that cancels it. The window keeps one in the status bar and one in print mode's page
// bar and shows them while the print thread has work.
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace fv {

class TPrintJobStatus : public QWidget {
    Q_OBJECT
public:
    explicit TPrintJobStatus(QWidget* parent = nullptr);
    // total 0: the job is being prepared (the bar runs without an end)
    void SetProgress(int done, int total);
    QString Text() const;

    QLabel* LabelJob = nullptr;
    QProgressBar* BarJob = nullptr;
    QPushButton* BtnCancel = nullptr;
    std::function<void()> OnCancel;
};

}  // namespace fv
