// The music library dialog over 2,000 MP3s in 20 registered folders (offscreen, a private sound
// server with a null sink):
//   bgm_dialog_first_paint_ms  from creating the dialog to its first paint
//   bgm_dialog_scan_stall_ms   how late a 5 ms timer on the UI thread fired while the dialog scanned
//   bgm_preview_start_ms       a click on a play area until the sound goes out (the player in its
//                              playing state with its position moved on), median of 5
#include <QApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/config.h"
#include "library/ext_items.h"
#include "service/music_library.h"
#include "ui/music/music_library_form.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui/music_test_sound.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

// Event filter installed on the dialog: at the first Paint event it stores the nanoseconds on
// Clock, and it returns false so every event still reaches the dialog and it paints normally.
class TPaintClock : public QObject {
public:
    qint64 FirstPaintNs = -1;
    QElapsedTimer Clock;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && FirstPaintNs < 0) FirstPaintNs = Clock.nsecsElapsed();
        return false;
    }
};

// Takes the upper middle value for an even count, so starts {10, 12, 14, 20} give 14; with no
// starts it returns -1, printed as -1.0 ms.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen is set only when the caller has not already chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ChooseMediaBackend();
    const fs::path work = fs::temp_directory_path() / ("fv-bench-bgmdialog-" + std::to_string(::getpid()));
    // Clears any tree left under the same pid-based name before the folders are made.
    fs::remove_all(work);
    fs::create_directories(work / "Desktop");
    test::TPrivateSoundServer sound(work);
    QApplication app(argc, argv);
    InstallQtUiDispatcher();
    SetExtraExtensions(".MP3");
    const fs::path top = work / "Music";
    // Without the seed file the benchmark prints dashes for two figures and returns 0; the stall
    // figure is not printed in this case.
    if (!test::MakeMp3(top / "seed.mp3", 2, "Seed")) {
        std::printf("lame is not installed\nbench: bgm_dialog_first_paint_ms = - ms\nbench: bgm_preview_start_ms = - ms\n");
        return 0;
    }
    // The 2,000 copies go round-robin into album0 to album19, 100 each, named track1000 to
    // track2999.
    for (int i = 0; i < 2000; ++i) {
        const fs::path d = top / ("album" + std::to_string(i % 20));
        fs::create_directories(d);
        fs::copy_file(top / "seed.mp3", d / ("track" + std::to_string(1000 + i) + ".mp3"));
    }
    // Removing the seed leaves only the 2,000 copies under the music folder.
    fs::remove(top / "seed.mp3");

    TFolvaneConfigItem config;
    TMusicLibraryOptions options;
    options.Config = &config;
    options.LibraryFile = (work / "BgmLib.tdb").string();
    options.DesktopFolder = (work / "Desktop").string();
    options.MusicFolder = top.string();

    TPaintClock paint;
    // Clock starts before the dialog is built, so the first-paint figure includes construction,
    // Prepare and show.
    paint.Clock.start();
    auto* form = new TMyBgmForm(nullptr, "s", "1001", options);
    form->installEventFilter(&paint);
    form->Prepare();
    form->show();
    // the probe: a 5 ms timer whose lateness is the UI thread's stall
    double worst = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Lateness is the time since the last firing minus the 5 ms interval: a firing 23 ms after
        // the one before records 18 ms. The restart makes each interval count alone, and only the
        // worst one is kept.
        worst = std::max(worst, tick.nsecsElapsed() / 1e6 - 5);
        tick.restart();
    });
    probe.start();
    test::WaitUntil([&] { return paint.FirstPaintNs >= 0; }, 5000);
    const bool scanned =
        test::WaitUntil([&] { return form->Scanner()->LastScan().Scans >= 1 && !form->Scanning(); }, 60000);
    probe.stop();
    int buttons = 0;
    for (int c = 0; c < form->Buttons()->CategoryCount(); ++c) buttons += static_cast<int>(form->Buttons()->Category(c).Items.size());
    std::printf("%d buttons in %d categories, scan %s\n", buttons, form->Buttons()->CategoryCount(), scanned ? "done" : "INCOMPLETE");
    std::printf("bench: bgm_dialog_first_paint_ms = %.1f ms\n", paint.FirstPaintNs / 1e6);
    std::printf("bench: bgm_dialog_scan_stall_ms = %.1f ms\n", worst);

    if (!sound.Ok()) {
        std::printf("bench: bgm_preview_start_ms = - ms (%s)\n", sound.Reason().c_str());
    } else {
        std::vector<double> starts;
        for (int r = 0; r < 5; ++r) {
            // Each round takes category r modulo the category count, so the clicks spread over the
            // categories.
            const TButtonRef b{r % form->Buttons()->CategoryCount(), r};
            form->Buttons()->ScrollButtonIntoView(b);
            const QPoint at = form->PlayArea(b).center();
            QElapsedTimer t;
            t.start();
            QTest::mouseClick(form->Buttons()->viewport(), Qt::LeftButton, {}, at);
            // A round counts only if the player is playing and its position has moved within 5 s;
            // failed rounds drop out of the median.
            if (test::WaitUntil([&] { return form->Player()->playbackState() == QMediaPlayer::PlayingState &&
                                             form->Player()->position() > 0; }, 5000))
                starts.push_back(t.nsecsElapsed() / 1e6);
            form->StopPreview();
            // A condition that is never true turns this into a plain 100 ms wait, so the stopped
            // preview settles before the next click.
            test::WaitUntil([] { return false; }, 100);
        }
        std::printf("preview starts: %zu of 5\n", starts.size());
        std::printf("bench: bgm_preview_start_ms = %.1f ms\n", Median(starts));
    }
    form->close();
    form->CleanUp();
    delete form;
    fs::remove_all(work);
    return 0;
}
