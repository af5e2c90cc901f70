// 10,000 folders added to the disk between two starts: a pictures folder of 10,000 photos in 100
// folders is registered and filed by a first start (the real window, offscreen), the program
// ends, 10,000 new folders of one photo each appear below it, and the program starts again. The
// second start is timed until the calendar's first screen, and the UI thread is watched from the
// window's construction (after the engine's load, as in the program's start) until the file updater's pass has found the new folders and filed their
// photos. The photos are hard links to one sample file (disk: a few MB of folders; the benchmark
// says so first and removes its tree at the end). Run with the million-photo set: `make bench BENCH=1m`.
//   folders_added_start_ms          engine start until the calendar's first screen is listed and painted
//   folders_added_pass_s            the updater's pass that finds the new folders
//   folders_added_ui_stall_max_ms / _p99_ms   the UI thread over the second start and the pass
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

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
#include "window_home_bench.h"

using namespace fv;
using fv::bench::TProbe;
namespace fs = std::filesystem;

using fv::bench::CalendarCount;
using fv::bench::Idle;
using fv::bench::PassEnded;
using fv::bench::WaitFor;

namespace {

constexpr int kFolders = 100, kPerFolder = 100, kPhotos = kFolders * kPerFolder;
constexpr int kAddedFolders = 10000;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path work, photo;
    if (!fv::bench::MakeBenchHome("folders-added", work, photo)) return 1;
    std::error_code ec;
    std::printf("disk: one %ju-byte photo hard-linked %d times in %d folders (about %d MB of folders) under %s\n",
                fs::file_size(photo), kPhotos + kAddedFolders, kFolders + kAddedFolders + 100,
                (kFolders + kAddedFolders + 100) * 4 / 1024 + 1, work.c_str());
    const fs::path pictures = work / "Pictures";
    for (int f = 0; f < kFolders; ++f) {
        const fs::path d = pictures / ("folder" + std::to_string(f));
        fs::create_directories(d);
        for (int i = 0; i < kPerFolder; ++i) fs::create_hard_link(photo, d / ("IMG_" + std::to_string(i) + ".JPG"));
    }

    InstallQtUiDispatcher();
    AssembleEngine();

    // the first start registers the pictures folder and files its photos; the end saves the library
    QElapsedTimer t;
    t.start();
    InitCorvaEngine();
    auto* w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    bool first = WaitFor([&] { return PassEnded(w, kPhotos, 1); }, 600000);
    {
        const TFileUpdaterEx::TPassFigures p1 =
            CurrentFileUpdater() ? CurrentFileUpdater()->LastPass() : TFileUpdaterEx::TPassFigures{};
        std::printf("first start: %d photos in the calendar after %.1f s%s (pass: %d folders, %d photos, %d changes)\n",
                    CalendarCount(), t.nsecsElapsed() / 1e9, first ? "" : " (INCOMPLETE)", p1.Folders, p1.Photos, p1.Changes);
    }
    w->close();
    delete w;
    FinalCorvaEngine();

    // between the starts: 10,000 new folders of one photo each, in 100 new parents
    t.restart();
    for (int f = 0; f < kAddedFolders; ++f) {
        const fs::path d = pictures / ("added" + std::to_string(f / 100)) / ("day" + std::to_string(f));
        fs::create_directories(d);
        fs::create_hard_link(photo, d / "IMG_0001.JPG");
    }
    std::printf("%d folders added in %.1f s\n", kAddedFolders, t.nsecsElapsed() / 1e9);

    // the second start, watched from the engine's start on
    ResetFirstIdleFlag();
    TProbe probe;
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
    t.restart();
    InitCorvaEngine();
    const double engineMs = t.nsecsElapsed() / 1e6;
    probe.Begin("folders_added");
    w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    bool shown = WaitFor([&] {
        return w->ShownFolder() == CorvaCalendars() && !w->CatalogView()->IsListing() && !w->CatalogView()->Sorted().empty();
    }, 60000, 1);
    QApplication::processEvents();  // the first screen painted
    const double firstScreenMs = t.nsecsElapsed() / 1e6;
    const size_t shownAtStart = w->CatalogView()->Sorted().size();
    bool found = shown && WaitFor([&] { return PassEnded(w, kPhotos + kAddedFolders, 1); }, 600000);
    const double allMs = t.nsecsElapsed() / 1e6;
    WaitFor([] { return false; }, 500);
    probe.End(found, "the new folders' photos in the calendar, the pass ended");
    const TFileUpdaterEx::TPassFigures pass =
        CurrentFileUpdater() ? CurrentFileUpdater()->LastPass() : TFileUpdaterEx::TPassFigures{};
    std::printf("second start: engine %.0f ms, first screen (%zu photos) after %.0f ms; pass: %d folders, %d photos, "
                "%d changes, %.2f s; %d of %d photos in the calendar after %.0f ms; the calendar view lists %zu\n",
                engineMs, shownAtStart, firstScreenMs, pass.Folders, pass.Photos, pass.Changes, pass.Seconds,
                CalendarCount(), kPhotos + kAddedFolders, allMs, w->CatalogView()->Sorted().size());
    if (found) {
        std::printf("bench: folders_added_start_ms = %.1f ms\n", firstScreenMs);
        std::printf("bench: folders_added_pass_s = %.2f s\n", pass.Seconds);
        std::printf("bench: folders_added_ui_stall_max_ms = %.1f ms\n", probe.LastMax());
        std::printf("bench: folders_added_ui_stall_p99_ms = %.1f ms\n", probe.LastP99());
    } else {
        std::printf("bench: folders_added_start_ms = - ms  (incomplete)\n");
    }
    StopStallWatch();
    w->close();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    fs::remove_all(work, ec);
    return found ? 0 : 1;
}
