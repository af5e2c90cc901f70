#pragma once
// Changing the shooting date of photos: the date dialog with its wiping slideshow of the chosen
// photos (TEasyAnimater renders the frames on its own thread), and the progress dialog of the
// change itself.
#include <QDialog>
#include <QImage>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/threads.h"
#include "image/bitmap.h"
#include "platform/datetime.h"
#include "platform/exception.h"

class QCheckBox;
class QDateEdit;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimeEdit;
class QTimer;

namespace fv {

class TCatalogItem;
class TExifDateChanger;

FV_DECLARE_EXCEPTION(EEasyAnimaterError, Exception);

// One row of the wipe's mask for step i of n over a picture of size columns (255 old .. 0 new).
std::vector<uint8_t> AnimaterMask(int size, int steps, int step);
// out = (m x old + (255 - m) x new) / 255 per channel, m from the mask (mirrored when backward)
void BlendFrame(const TBitmap& oldPicture, const TBitmap& newPicture, const std::vector<uint8_t>& mask, bool forward,
                TBitmap& out);

class TEasyAnimater : public TThreadObject {
public:
    // (animater, current item or none, item count, current index) on the user-interface thread
    using TFrameProc = std::function<void(TEasyAnimater*, TCatalogItem*, int, int)>;
    TEasyAnimater();
    ~TEasyAnimater() override;
    void SetSize(int size);    // a multiple of 4, else EEasyAnimaterError
    void SetSteps(int steps);  // at least 4: fewer would leave the wipe without a middle
    void SetDelay(int ms);     // negative becomes 0
    void SetDirection(bool forward);
    void SetActive(bool on);
    void SetItems(std::vector<TCatalogItem*> items);
    void SetFrameProc(TFrameProc proc) { FFrameProc = std::move(proc); }
    int Size() const { return FSize; }
    int Steps() const { return FSteps; }
    int Delay() const;
    bool Direction() const;
    bool Active() const;
    // read by the dialog only while the thread waits for its report
    const TBitmap& Frame() const { return FFrame; }

protected:
    void Execute() override;

private:
    void Render(TCatalogItem* item, TBitmap& out) const;
    void Report(TCatalogItem* item, int index);
    mutable std::mutex FLock;
    std::condition_variable FWake;
    int FSize = 80, FSteps = 48, FDelay = 30;
    bool FForward = true, FActive = false;
    std::vector<TCatalogItem*> FItems;
    TBitmap FFrame;
    TFrameProc FFrameProc;
};

// The dialog base that hosts the slideshow: preview PBox on the left, Panel1 on the right.
class TInfoEditExForm : public QDialog {
    Q_OBJECT
public:
    explicit TInfoEditExForm(QWidget* parent = nullptr);
    ~TInfoEditExForm() override;
    void SetItems(const std::vector<TCatalogItem*>& items);
    void SetPreviewSize(int size);
    TEasyAnimater* Animater() const { return FAnimater.get(); }
    int ReportedIndex() const { return FIndex; }
    int ReportedCount() const { return FCount; }
    QWidget* PBox = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* PanelTitle = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;
    QGridLayout* Grid = nullptr;
    bool PauseInTheMiddle = false;
    // the pointer over the preview at x (what moving it does), and leaving it
    void PointerAt(int x);
    void PointerLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void ItemShown(TCatalogItem*) {}
    void Stop();

private:
    void Paint();
    std::vector<TCatalogItem*> FItems;
    int FSteps = 48, FBaseDelay = 30, FPreviewSize = 80;
    std::unique_ptr<TEasyAnimater> FAnimater;
    QImage FFrame;
    TCatalogItem* FItem = nullptr;
    int FIndex = -1, FCount = 0;
};

class TEditExifDateFormSimple : public TInfoEditExForm {
    Q_OBJECT
public:
    TEditExifDateFormSimple(QWidget* parent, const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime initial);
    QLabel* LabelOlddate = nullptr;
    QLabel* LabelOldTime = nullptr;
    QCheckBox* CBDate = nullptr;
    QCheckBox* CBTime = nullptr;
    QDateEdit* DTDate = nullptr;
    QTimeEdit* DTTime = nullptr;
    uint8_t ChangeFlags() const;
    TDateTime NewDate() const;

protected:
    void ItemShown(TCatalogItem* item) override;

private:
    void Changed();
};

// The progress of the change: the worker runs while the dialog shows; Cancel stops it.
class TExifdateChangeFormEx : public QDialog {
    Q_OBJECT
public:
    TExifdateChangeFormEx(QWidget* parent, std::vector<TCatalogItem*> items, uint8_t flags, TDateTime target);
    ~TExifdateChangeFormEx() override;
    QLabel* Label = nullptr;
    QProgressBar* PBar = nullptr;
    QPushButton* BtnCancel = nullptr;
    uint32_t Failures() const;
    // how the failure count reaches the user (tests catch it)
    std::function<void(const QString&)> ShowError;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Poll();
    std::unique_ptr<TExifDateChanger> FChanger;
    QTimer* FTimer = nullptr;
};

// true when the change dialog ended with OK (the worker ran to its end)
bool ChangeShootingDates(QWidget* owner, const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime target);
// the date dialog, then the change: false for no items or when either dialog was cancelled
bool ChangeDateSimple(QWidget* owner, const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime initial);

}  // namespace fv
