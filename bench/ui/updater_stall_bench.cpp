// The window's UI thread while the file updater makes its first pass: a newcomer's home whose
// pictures folder holds 10,000 photos in 100 folders (none registered, an empty library), the real
// main window (offscreen) opening on the calendar. Its first idle starts the updater, whose first
// pass registers the pictures folder, reads the photos and files them in the calendar while the
// window shows its progress and lists the calendar again as changes come. A 5 ms timer on the UI
// thread records how late each tick fires from the moment the updater exists until the pass has
// ended and the calendar holds every photo.
//   updater_ui_stall_max_ms   the worst lateness (the goal: one frame, 16 ms)
//   updater_ui_stall_p99_ms   the 99th percentile
//   updater_first_pass_window_s  the pass's own time (its figures)
// The worst stalls are printed with what was running (the stall watch).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/engine.h"
#include "library/calendar.h"
#include "library/folder.h"
#include "library/library_engine.h"
#include "sources/file_updater.h"
#include "thumbs/engine_image_cache.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "stall_probe.h"
#include "ui_bench_common.h"

using namespace fv;
using fv::bench::TProbe;
namespace fs = std::filesystem;

using fv::bench::CalendarCount;
using fv::bench::Idle;
using fv::bench::WaitFor;

namespace {

constexpr int kFolders = 100, kPerFolder = 100, kPhotos = kFolders * kPerFolder;

// waits in the event loop (blocking while idle, so the probe's timer and the workers get the
// machine) until done() holds; polls every pollMs
// photos filed anywhere in the calendar
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path work = fs::temp_directory_path() / ("fv-bench-updater-stall-" + std::to_string(::getpid()));
    fs::create_directories(work);
    // a newcomer's home: the pictures folder is $HOME/Pictures (no user-dirs file)
    setenv("HOME", work.c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

    std::ifstream in(std::string(FV_SOURCE_DIR) + "/tests/data/photos/Canon_40D.jpg", std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    if (photo.empty()) {
        std::printf("the test photo could not be read\n");
        return 1;
    }
    const fs::path pictures = work / "Pictures";
    for (int f = 0; f < kFolders; ++f) {
        const fs::path d = pictures / ("folder" + std::to_string(f));
        fs::create_directories(d);
        for (int i = 0; i < kPerFolder; ++i)
            std::ofstream(d / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary) << photo;
    }
    std::printf("%d photos in %d folders below %s\n", kPhotos, kFolders, pictures.c_str());

    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngine();

    TProbe probe;
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });

    // the window opens on the calendar; its first idle shows it and starts the updater
    auto* w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    bool ok = WaitFor([] { return CurrentFileUpdater() != nullptr; }, 60000, 1);
    const bool calendarShown = ok && w->ShownFolder() == CorvaCalendars();
    const bool passDoneAtStart = ok && CurrentFileUpdater()->LastPass().Passes > 0;
    probe.Begin("updater_first_pass");
    QElapsedTimer t;
    t.start();
    int filed = 0;
    ok = ok && WaitFor([&] {
        TFileUpdaterEx* u = CurrentFileUpdater();
        return u && u->LastPass().Passes >= 1 && (filed = CalendarCount()) >= kPhotos &&
               !w->CatalogView()->IsListing();
    }, 600000);
    const double untilFiledMs = t.nsecsElapsed() / 1e6;
    WaitFor([] { return false; }, 500);
    const bool complete = ok && calendarShown && !passDoneAtStart;
    probe.End(complete, "every photo in the calendar, the pass ended");
    const TFileUpdaterEx::TPassFigures pass =
        CurrentFileUpdater() ? CurrentFileUpdater()->LastPass() : TFileUpdaterEx::TPassFigures{};
    std::printf("  calendar shown at the start: %s; pass already ended at the start: %s\n", calendarShown ? "yes" : "no",
                passDoneAtStart ? "yes" : "no");
    std::printf("  first start registered: %s; the calendar view lists %zu photos\n", pass.FirstStartFolder.c_str(),
                w->CatalogView()->Sorted().size());
    std::printf("  the grid painted %d cells, laid out %d info boxes, drew %d pictures scaled\n",
                w->CatalogView()->PaintedCells(), w->CatalogView()->InfoBoxesDrawn(), w->CatalogView()->ScaledDraws());
    std::printf("  pass: %d photos, %d changes, %.2f s; %d of %d photos in the calendar after %.0f ms\n", pass.Photos,
                pass.Changes, pass.Seconds, filed, kPhotos, untilFiledMs);
    if (complete) {
        std::printf("bench: updater_ui_stall_max_ms = %.1f ms\n", probe.LastMax());
        std::printf("bench: updater_ui_stall_p99_ms = %.1f ms\n", probe.LastP99());
        std::printf("bench: updater_first_pass_window_s = %.2f s\n", pass.Seconds);
    } else {
        std::printf("bench: updater_ui_stall_max_ms = - ms  (incomplete)\n");
    }

    StopStallWatch();
    w->close();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    fs::remove_all(work);
    return complete ? 0 : 1;
}
