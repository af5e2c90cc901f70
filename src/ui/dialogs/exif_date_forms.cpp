/*
 * Shows a slideshow of the chosen photos inside a date dialog, then runs the shooting-date change
 * behind a progress dialog. TEasyAnimater is a worker thread that draws each photo centred in a
 * black square. It wipes from one photo to the next with per-column masks and hands every blended
 * frame to the dialog's frame proc through Synchronize; the settings it reads are shared under
 * FLock, and FWake cuts its waits short. TInfoEditExForm owns that thread, paints the frame into
 * PBox and turns the pointer position into direction, pause and speed. ChangeDateSimple runs
 * TEditExifDateFormSimple to get the parts and value to change, closes it, then runs
 * TExifdateChangeFormEx, which starts the TExifDateChanger when shown and polls it on a timer
 * until it finishes.
 */
#include "ui/dialogs/exif_date_forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "image/image_decode.h"
#include "image/transform.h"
#include "library/catalog_item.h"
#include "library/exif_date_changer.h"
#include "ui/viewer/bitmap_qimage.h"
#include "ui/dialogs/dialog_buttons.h"

namespace fv {

// The wipe edge b moves from the last column at step 0 to column 0 at step steps/2 - 1 and past
// the left edge after that; each mask value falls linearly from 255 at b to 0 over size - 1
// columns. Example with size 80 and steps 48: step 0 gives b = 79 and all 255 (old only), step 23
// gives b = 0 and a ramp from 255 at column 0 to 0 at column 79, and step 47 gives b = -82 and all
// 0 (new only).
std::vector<uint8_t> AnimaterMask(int size, int steps, int step) {
    std::vector<uint8_t> m(static_cast<size_t>(size), 255);
    // A picture that is too small, or too few steps, gives an all-old mask; from here on steps/2 -
    // 1 is at least 1, so the division below never divides by zero.
    if (size < 2 || steps < 4) return m;
    const int b = (size - 1) - ((size - 1) * step) / (steps / 2 - 1);
    for (int j = 0; j < size; ++j) {
        int c = ((j - b) * 255) / (size - 1);
        c = c < 0 ? 0 : c > 255 ? 255 : c;
        m[static_cast<size_t>(j)] = static_cast<uint8_t>(255 - c);
    }
    return m;
}

// The mask's length sets the frame size, and out is reallocated only when its size or format
// differ, so reusing it across frames allocates nothing. Rows stop at the shorter picture, but
// each row reads 3 bytes for each of s pixels, so both pictures must be 24-bit and at least s
// wide, as Render makes them.
void BlendFrame(const TBitmap& a, const TBitmap& b, const std::vector<uint8_t>& mask, bool forward, TBitmap& out) {
    const int s = static_cast<int>(mask.size());
    if (out.Width() != s || out.Height() != s || out.PixelFormat() != pf24bit) {
        out.SetPixelFormat(pf24bit);
        out.SetSize(s, s);
    }
    for (int y = 0; y < s && y < a.Height() && y < b.Height(); ++y) {
        const uint8_t* pa = const_cast<TBitmap&>(a).ScanLine(y);
        const uint8_t* pb = const_cast<TBitmap&>(b).ScanLine(y);
        uint8_t* po = out.ScanLine(y);
        for (int x = 0; x < s; ++x) {
            // Going backward reads the mask mirrored, so the wipe runs from the other side.
            // Example for one channel: m = 128, old 200 and new 0 give 128 * 200 / 255 = 100.
            const int m = mask[static_cast<size_t>(forward ? x : s - 1 - x)];
            for (int c = 0; c < 3; ++c) po[3 * x + c] = static_cast<uint8_t>((m * pa[3 * x + c] + (255 - m) * pb[3 * x + c]) / 255);
        }
    }
}

// ---- TEasyAnimater

TEasyAnimater::TEasyAnimater() = default;

// Terminate comes first so that the notified waits in Execute see Terminated() in their predicates
// and return at once rather than running out their timeouts; WaitFor then joins the thread before
// the members it uses are destroyed.
TEasyAnimater::~TEasyAnimater() {
    Terminate();
    FWake.notify_all();
    WaitFor();
}

void TEasyAnimater::SetSize(int size) {
    // Sizes outside 1..1024 are refused with the same message as sizes that are not multiples of
    // 4.
    if (size <= 0 || size % 4 != 0 || size > 1024)
        throw EEasyAnimaterError("アニメーションのサイズは４の倍数でなければなりません。");
    std::lock_guard g(FLock);
    FSize = size;
}

void TEasyAnimater::SetSteps(int steps) {
    std::lock_guard g(FLock);
    FSteps = std::max(4, steps);
}

void TEasyAnimater::SetDelay(int ms) {
    std::lock_guard g(FLock);
    FDelay = std::max(0, ms);
}

void TEasyAnimater::SetDirection(bool forward) {
    std::lock_guard g(FLock);
    FForward = forward;
}

void TEasyAnimater::SetActive(bool on) {
    {
        std::lock_guard g(FLock);
        FActive = on;
    }
    // The notification is sent after the lock is released; a wait in Execute woken here re-checks
    // its predicate under FLock.
    FWake.notify_all();
}

void TEasyAnimater::SetItems(std::vector<TCatalogItem*> items) {
    std::lock_guard g(FLock);
    FItems = std::move(items);
}

int TEasyAnimater::Delay() const {
    std::lock_guard g(FLock);
    return FDelay;
}
bool TEasyAnimater::Direction() const {
    std::lock_guard g(FLock);
    return FForward;
}
bool TEasyAnimater::Active() const {
    std::lock_guard g(FLock);
    return FActive;
}

// The frame is always s by s and 24-bit and is cleared to black first, so a null or unavailable
// item leaves it all black.
void TEasyAnimater::Render(TCatalogItem* item, TBitmap& out) const {
    const int s = FSize;
    out.SetPixelFormat(pf24bit);
    out.SetSize(s, s);
    for (int y = 0; y < s; ++y) std::memset(out.ScanLine(y), 0, static_cast<size_t>(s) * 3);
    if (!item || item->IsUnavailable()) return;
    try {
        TBitmap pic;
        TImageInfoRec info;
        LoadThumbnail(pic, item->GetFullPath(), item->GetKind(), info, true, s, s);
        ApplyOrientation(pic, item->GetOrientation());
        if (pic.PixelFormat() != pf24bit) pic.SetPixelFormat(pf24bit);
        // A thumbnail smaller than the square is centred: with s = 200 and a 200 by 150 picture,
        // ox = 0 and oy = 25. A side longer than s gets offset 0 and is clipped at the right or
        // bottom by the loop and copy bounds.
        const int ox = std::max(0, (s - pic.Width()) / 2), oy = std::max(0, (s - pic.Height()) / 2);
        for (int y = 0; y < pic.Height() && y + oy < s; ++y)
            std::memcpy(out.ScanLine(y + oy) + 3 * ox, pic.ScanLine(y), static_cast<size_t>(std::min(pic.Width(), s - ox)) * 3);
    } catch (const std::exception&) {
        // a photo that cannot be read shows as the black square
    }
}

// With no frame proc, no frame leaves the thread. The lambda captures count, item and index by
// reference, so it relies on Synchronize running it before returning; that wait is also what lets
// the dialog read Frame() while FFrame is not being written.
void TEasyAnimater::Report(TCatalogItem* item, int index) {
    if (!FFrameProc) return;
    int count;
    {
        std::lock_guard g(FLock);
        count = static_cast<int>(FItems.size());
    }
    Synchronize([&] { FFrameProc(this, item, count, index); });
}

void TEasyAnimater::Execute() {
    try {
        int size, steps;
        std::vector<TCatalogItem*> items;
        {
            std::lock_guard g(FLock);
            size = FSize;
            steps = FSteps;
            items = FItems;
        }
        std::vector<std::vector<uint8_t>> masks;
        for (int i = 0; i < steps; ++i) masks.push_back(AnimaterMask(size, steps, i));
        TBitmap oldPic, newPic;
        // Blending black into the first item with the last mask, which is all 0, shows the first
        // item at once; with no items the frame stays black and index -1 is reported.
        Render(nullptr, oldPic);
        int index = items.empty() ? -1 : 0;
        Render(index >= 0 ? items[0] : nullptr, newPic);
        BlendFrame(oldPic, newPic, masks.back(), true, FFrame);
        Report(index >= 0 ? items[0] : nullptr, index);
        bool forward = true;
        while (!Terminated()) {
            int delay;
            {
                std::unique_lock g(FLock);
                // Sleeps until the show is stopped or there is something to wipe to; the 200 ms
                // bound means a missed notification costs at most that long. While the show is
                // inactive or has fewer than two items, the loop only waits again.
                FWake.wait_for(g, std::chrono::milliseconds(200), [&] { return Terminated() || (FActive && FItems.size() >= 2); });
                if (Terminated()) break;
                if (!FActive || FItems.size() < 2) continue;
                // Items, direction and delay are re-read for each transition, so the dialog can
                // steer the show between wipes.
                items = FItems;
                forward = FForward;
                delay = FDelay;
            }
            const int n = static_cast<int>(items.size());
            // Steps one item either way and wraps around: going backward from index 0 with n = 3
            // gives ((-1 % 3) + 3) % 3 = 2, and index -1 left by an empty start becomes 0 going
            // forward. The wrap also keeps index in range when the item list has become shorter.
            index = ((forward ? index + 1 : index - 1) % n + n) % n;
            // The picture on screen becomes the old side of the next wipe.
            std::swap(oldPic, newPic);
            Render(items[static_cast<size_t>(index)], newPic);
            // One frame is drawn per mask; a Terminate cuts the wipe short.
            for (int i = 0; i < steps && !Terminated(); ++i) {
                BlendFrame(oldPic, newPic, masks[static_cast<size_t>(i)], forward, FFrame);
                Report(items[static_cast<size_t>(index)], index);
                {
                    std::lock_guard g(FLock);
                    // The delay is re-read for every frame, so moving the pointer changes the
                    // speed in the middle of a wipe.
                    delay = FDelay;
                }
                // A delay of 0 skips the wait entirely, which is how the pointer at either edge
                // runs the wipe at full speed.
                if (delay > 0) {
                    std::unique_lock g(FLock);
                    // Only Terminated() ends this wait early; a SetActive notification wakes it,
                    // fails the predicate, and the wait goes on for the rest of the delay.
                    FWake.wait_for(g, std::chrono::milliseconds(delay), [&] { return Terminated(); });
                }
            }
        }
    } catch (const std::exception&) {
        // any error ends the show quietly
    }
}

// ---- TInfoEditExForm

TInfoEditExForm::TInfoEditExForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TInfoEditExForm");
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    // Mouse tracking makes PBox send MouseMove without a pressed button, and the event filter
    // routes its painting and pointer events to this dialog.
    PBox = new QWidget(this);
    PBox->setObjectName("PBox");
    PBox->setMouseTracking(true);
    PBox->installEventFilter(this);
    h->addWidget(PBox);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(340);
    h->addWidget(Panel1);
    auto* v = new QVBoxLayout(Panel1);
    PanelTitle = new QLabel(Panel1);
    PanelTitle->setObjectName("PanelTitle");
    PanelTitle->setStyleSheet(QStringLiteral("QLabel#PanelTitle { background: palette(tooltip-base); color: palette(tooltip-text); padding: 8px; font-weight: bold; }"));
    v->addWidget(PanelTitle);
    Grid = new QGridLayout;
    v->addLayout(Grid);
    v->addStretch(1);
    // OK comes from the row disabled; each subclass enables it once its input allows.
    v->addLayout(MakeOkCancelRow(Panel1, BtnOk, BtnCancel));
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // This is the default preview size; subclasses set their own before calling SetItems, which
    // reads it.
    SetPreviewSize(80);
}

TInfoEditExForm::~TInfoEditExForm() { Stop(); }

void TInfoEditExForm::Stop() {
    if (!FAnimater) return;
    // Terminate comes before SetActive(false) so that the notification it sends wakes the thread
    // into a predicate that already sees Terminated().
    FAnimater->Terminate();
    FAnimater->SetActive(false);
    FAnimater->WaitFor();  // pumps the frames it is reporting meanwhile
    FAnimater.reset();
}

// The preview box adds four frame widths on each side: with size 200 and a frame width of 2, it is
// 216 by 216. A running animater keeps its old size until the next SetItems.
void TInfoEditExForm::SetPreviewSize(int size) {
    FPreviewSize = size;
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    PBox->setFixedSize(size + 8 * border, size + 8 * border);
}

void TInfoEditExForm::SetItems(const std::vector<TCatalogItem*>& items) {
    // Any previous show stops before the new list is taken; an empty list leaves no animater, so
    // the pointer handlers do nothing.
    Stop();
    FItems = items;
    if (items.empty()) return;
    FAnimater = std::make_unique<TEasyAnimater>();
    // the frame is made in device pixels so that it is drawn one to one at any ratio
    const int ratio = devicePixelRatioF() >= 1.5 ? 2 : 1;
    // FPreviewSize times ratio must be a multiple of 4 and no greater than 1024, otherwise SetSize
    // throws EEasyAnimaterError; 80 and 200 pass at either ratio.
    FAnimater->SetSize(FPreviewSize * ratio);
    FAnimater->SetSteps(FSteps);
    FAnimater->SetDelay(FBaseDelay);
    FAnimater->SetItems(items);
    // Runs on the user-interface thread while the worker waits. The frame is copied out and marked
    // with the ratio so that Paint draws it at its logical size, and repaint() paints it at once
    // instead of queueing. ItemShown fires only when the shown item changes, not on every frame of
    // a wipe.
    FAnimater->SetFrameProc([this, ratio](TEasyAnimater* a, TCatalogItem* item, int count, int index) {
        FFrame = BitmapToQImage(a->Frame());
        FFrame.setDevicePixelRatio(ratio);
        FCount = count;
        FIndex = index;
        PBox->repaint();
        if (item != FItem) {
            FItem = item;
            ItemShown(item);
        }
    });
    FAnimater->Start();
    // With PauseInTheMiddle set, the show runs on its own from the start whenever there are at
    // least two photos; otherwise it waits for the pointer.
    if (PauseInTheMiddle) {
        FAnimater->SetDirection(true);
        FAnimater->SetActive(items.size() > 1);
    }
}

void TInfoEditExForm::PointerAt(int x) {
    if (!FAnimater) return;
    // h is half the width, kept at least 1 so the delay division below never divides by zero.
    const int w = PBox->width(), h = std::max(1, w / 2);
    // Right of the middle wipes forward; on or left of the middle wipes backward.
    FAnimater->SetDirection(x > h);
    // With PauseInTheMiddle set, the middle fifth pauses the show: a width of 216 gives w / 5 =
    // 43, so the show pauses for x from 86 to 129.
    FAnimater->SetActive(!(PauseInTheMiddle && x >= (w / 5) * 2 && x <= (w / 5) * 3));
    // The delay equals the base at the middle and falls linearly to 0 at either edge: with width
    // 216 and base 30, x = 54 gives (108 - 54) * 30 / 108 = 15 ms per frame.
    FAnimater->SetDelay((h - std::abs(x - h)) * FBaseDelay / h);
}

void TInfoEditExForm::PointerLeft() {
    if (!FAnimater) return;
    // Leaving the preview resumes the free-running show when PauseInTheMiddle is set and stops it
    // otherwise, and in both cases restores the base speed.
    FAnimater->SetActive(PauseInTheMiddle);
    FAnimater->SetDelay(FBaseDelay);
}

bool TInfoEditExForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PBox) {
        if (event->type() == QEvent::Paint) {
            Paint();
            // Consuming the paint event keeps PBox from painting over the frame; the pointer
            // events are watched but passed on.
            return true;
        }
        if (event->type() == QEvent::MouseMove) PointerAt(static_cast<QMouseEvent*>(event)->position().toPoint().x());
        if (event->type() == QEvent::Leave) PointerLeft();
    }
    return QDialog::eventFilter(watched, event);
}

void TInfoEditExForm::Paint() {
    QPainter p(PBox);
    p.fillRect(PBox->rect(), Qt::black);
    qDrawShadePanel(&p, PBox->rect(), PBox->palette(), false, 2);
    // The frame and the counter stay inside the 2-pixel shaded border.
    QRect r = PBox->rect().adjusted(2, 2, -2, -2);
    if (!FFrame.isNull()) {
        // The image is in device pixels, so its logical size is its pixel size divided by its
        // ratio; centring it keeps the black margins even.
        QRect target(QPoint(0, 0), (QSizeF(FFrame.size()) / FFrame.devicePixelRatio()).toSize());
        target.moveCenter(r.center());
        p.drawImage(target.topLeft(), FFrame);
    }
    if (FCount > 0) {
        p.setPen(Qt::white);
        // Shows the reported position counting from one, as "( 1 / 5 )" for index 0 of 5, and only
        // once a count has been reported.
        p.drawText(r.adjusted(0, 0, 0, -4), Qt::AlignHCenter | Qt::AlignBottom,
                   QStringLiteral("( %1 / %2 )").arg(FIndex + 1).arg(FCount));
    }
}

// ---- TEditExifDateFormSimple

namespace {

// the long date and time as Japanese systems write them (2008年5月30日, 15:56:01)
const QString kLongDate = QStringLiteral("yyyy年M月d日");
const QString kLongTime = QStringLiteral("H:mm:ss");

// The TDateTime is split into calendar parts and rebuilt field by field.
QDateTime ToQ(TDateTime v) {
    const TDateTimeParts p = DecodeDateTime(v);
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second));
}

}  // namespace

TEditExifDateFormSimple::TEditExifDateFormSimple(QWidget* parent, const std::vector<TCatalogItem*>& items, uint8_t flags,
                                                 TDateTime initial)
    : TInfoEditExForm(parent) {
    setObjectName("TEditExifDateFormSimple");
    setWindowTitle(QStringLiteral("撮影日時の変更"));
    PanelTitle->setText(QStringLiteral("新しい撮影日時を指定してください。"));
    auto* oldTitle = new QLabel(QStringLiteral("現在の撮影日時　："), Panel1);
    LabelOlddate = new QLabel(Panel1);
    LabelOlddate->setObjectName("LabelOlddate");
    LabelOldTime = new QLabel(Panel1);
    LabelOldTime->setObjectName("LabelOldTime");
    auto* newTitle = new QLabel(QStringLiteral("新しい撮影日時　："), Panel1);
    CBDate = new QCheckBox(QStringLiteral("日付を変更する。"), Panel1);
    CBDate->setObjectName("CBDate");
    CBTime = new QCheckBox(QStringLiteral("時刻を変更する。"), Panel1);
    CBTime->setObjectName("CBTime");
    DTDate = new QDateEdit(Panel1);
    DTDate->setObjectName("DTDate");
    DTDate->setDisplayFormat(kLongDate);
    DTDate->setCalendarPopup(true);
    DTTime = new QTimeEdit(Panel1);
    DTTime->setObjectName("DTTime");
    DTTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    Grid->addWidget(oldTitle, 0, 0);
    Grid->addWidget(LabelOlddate, 0, 1);
    Grid->addWidget(LabelOldTime, 1, 1);
    Grid->addWidget(newTitle, 2, 0);
    Grid->addWidget(CBDate, 3, 0);
    Grid->addWidget(DTDate, 3, 1);
    Grid->addWidget(CBTime, 4, 0);
    Grid->addWidget(DTTime, 4, 1);
    // The edits start at the given date and time; the date box always starts checked, and the time
    // box only when the caller's flags include dcTime.
    const QDateTime q = ToQ(initial);
    DTDate->setDate(q.date());
    DTTime->setTime(q.time());
    CBDate->setChecked(true);
    CBTime->setChecked((flags & dcTime) != 0);
    // Every toggle or edit re-runs Changed, which keeps OK and the edits in step with the boxes.
    for (QCheckBox* c : {CBDate, CBTime}) connect(c, &QCheckBox::toggled, this, [this] { Changed(); });
    connect(DTDate, &QDateEdit::dateChanged, this, [this] { Changed(); });
    connect(DTTime, &QTimeEdit::timeChanged, this, [this] { Changed(); });
    // Both of these must come before SetItems, which builds the animater from the preview size and
    // checks PauseInTheMiddle.
    SetPreviewSize(200);
    PauseInTheMiddle = true;
    SetItems(items);
    DTDate->setFocus();
    // This enables OK for the first time, since the button row creates it disabled.
    Changed();
}

void TEditExifDateFormSimple::Changed() {
    // OK needs at least one part to change, and each edit is usable only while its box is checked.
    BtnOk->setEnabled(CBDate->isChecked() || CBTime->isChecked());
    DTDate->setEnabled(CBDate->isChecked());
    DTTime->setEnabled(CBTime->isChecked());
}

void TEditExifDateFormSimple::ItemShown(TCatalogItem* item) {
    // A null item comes when no photo is shown; the labels then keep their previous text.
    if (!item) return;
    const QDateTime q = ToQ(item->GetShootingDate());
    // in the program's Japanese, whatever the system's locale; a shooting date has no time zone
    LabelOlddate->setText(QLocale().toString(q.date(), kLongDate));
    LabelOldTime->setText(QLocale().toString(q.time(), kLongTime));
}

uint8_t TEditExifDateFormSimple::ChangeFlags() const {
    // The date box stands for year, month and day together. With no box checked this gives 0, but
    // OK is disabled in that case.
    return static_cast<uint8_t>((CBDate->isChecked() ? dcYear | dcMonth | dcDay : 0) | (CBTime->isChecked() ? dcTime : 0));
}

// Both parts are always encoded from the edits, even an unchecked one; ChangeFlags says which
// parts the change is asked to apply.
TDateTime TEditExifDateFormSimple::NewDate() const {
    const QDate d = DTDate->date();
    const QTime t = DTTime->time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// ---- TExifdateChangeFormEx

TExifdateChangeFormEx::TExifdateChangeFormEx(QWidget* parent, std::vector<TCatalogItem*> items, uint8_t flags, TDateTime target)
    : QDialog(parent) {
    setObjectName("TExifdateChangeFormEx");
    setWindowTitle(QStringLiteral("撮影日時の変更"));
    auto* v = new QVBoxLayout(this);
    Label = new QLabel(QStringLiteral("写真の撮影日時を変更しています。"), this);
    PBar = new QProgressBar(this);
    PBar->setObjectName("PBar");
    // Progress is shown in percent.
    PBar->setRange(0, 100);
    PBar->setValue(0);
    BtnCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    BtnCancel->setObjectName("BtnCancel");
    v->addWidget(Label);
    v->addWidget(PBar);
    auto* h = new QHBoxLayout;
    h->addStretch(1);
    h->addWidget(BtnCancel);
    v->addLayout(h);
    // The default beeps and shows an error box; it is a public member so that it can be replaced.
    ShowError = [this](const QString& text) {
        QApplication::beep();
        QMessageBox::critical(this, QStringLiteral("FolvaneBrowser"), text);
    };
    // The changer is only built here; showEvent starts it.
    FChanger = std::make_unique<TExifDateChanger>(std::move(items), target, flags);
    // Cancel only asks the worker to stop; Poll closes the dialog once it has stopped.
    connect(BtnCancel, &QPushButton::clicked, this, [this] { FChanger->Terminate(); });
    FTimer = new QTimer(this);
    // Progress and completion are polled every 50 ms on the user-interface thread.
    FTimer->setInterval(50);
    connect(FTimer, &QTimer::timeout, this, [this] { Poll(); });
}

TExifdateChangeFormEx::~TExifdateChangeFormEx() {
    // A changer still running when the dialog is destroyed is stopped and joined first.
    if (FChanger) FChanger->TerminateAndWait();
}

uint32_t TExifdateChangeFormEx::Failures() const { return FChanger->GetFailureCount(); }

void TExifdateChangeFormEx::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The Started() check keeps a second show from starting the worker again.
    if (!FChanger->Started()) {
        FChanger->Start();
        FTimer->start();
    }
}

void TExifdateChangeFormEx::Poll() {
    // total is at least 1, so a run with no items does not divide by zero; 3 of 8 handled shows 3
    // * 100 / 8 = 37 percent.
    const int total = std::max(1, FChanger->Total());
    PBar->setValue(FChanger->Handled() * 100 / total);
    if (!FChanger->Finished()) return;
    FTimer->stop();
    // The worker is joined before its counts are read for the last time.
    FChanger->WaitFor();
    // The dialog is hidden first so the error box does not sit over the progress bar.
    hide();
    // Failures are reported whether the run finished or was cancelled.
    if (const uint32_t failed = FChanger->GetFailureCount())
        ShowError(QString::fromStdString(Format("%u枚の写真は撮影日時の変更に失敗しました。", failed)));
    // A cancelled run ends the dialog as rejected, and a finished one as accepted.
    if (FChanger->Terminated()) reject();
    else accept();
}

bool ChangeShootingDates(QWidget* owner, const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime target) {
    // With no items there is no dialog, and the result is false.
    if (items.empty()) return false;
    TExifdateChangeFormEx f(owner, items, flags, target);
    return f.exec() == QDialog::Accepted;
}

bool ChangeDateSimple(QWidget* owner, const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime initial) {
    if (items.empty()) return false;
    uint8_t chosen;
    TDateTime date;
    {
        // The date dialog lives only in this scope, so it and its slideshow thread are gone before
        // the progress dialog opens; its answers are copied out first.
        TEditExifDateFormSimple f(owner, items, flags, initial);
        if (f.exec() != QDialog::Accepted) return false;
        chosen = f.ChangeFlags();
        date = f.NewDate();
    }
    return ChangeShootingDates(owner, items, chosen, date);
}

}  // namespace fv
