// One folder of 200,000 photos: the first start finds it in the pictures folder, registers it and
// files its photos (the file updater's first pass), the folder is shown in the grid (listed,
// sorted by name, laid out) and scrolled end to end in 40 jumps, and a second start reads it
// again unchanged. A 5 ms timer on the UI thread records how late it fires in each phase, from
// the window's construction on (the engine's load comes before the window, as in the program's
// start). The photos are hard links to one sample file (disk: the folder's entries, about 15 MB;
// the benchmark says so first and removes its tree at the end). Run with the million-photo set:
// `make bench BENCH=1m`.
//   big_folder_first_pass_s / big_folder_rescan_s      the updater's passes
//   big_folder_listed_ms                                the folder shown until the grid holds it all
//   big_folder_taken_out_ms                             its photos taken out of the calendar until it is empty
//   ui_stall_max_ms_big_folder_<phase> / _p99_ms_...    first_pass, shown, scroll, rescan, taken_out
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/engine.h"
#include "library/calendar.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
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

constexpr int kPhotos = 200000;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path work, photo;
    if (!fv::bench::MakeBenchHome("big-folder", work, photo)) return 1;
    std::error_code ec;
    std::printf("disk: a %ju-byte photo hard-linked %d times in one folder (about %d MB of folder entries) under %s\n",
                fs::file_size(photo), kPhotos, kPhotos * 64 / 1000000 + 1, work.c_str());
    const fs::path big = work / "Pictures" / "big";
    fs::create_directories(big);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
        // a file takes at most 65,000 links: a new copy every 50,000
        const fs::path source = work / ("sample-" + std::to_string(i / 50000) + ".jpg");
        if (i % 50000 == 0) fs::copy_file(photo, source, fs::copy_options::overwrite_existing);
        fs::create_hard_link(source, big / name);
    }
    std::printf("%d photos made in %.1f s\n", kPhotos, t.nsecsElapsed() / 1e9);

    InstallQtUiDispatcher();
    AssembleEngine();
    TProbe probe;
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
    bool all = true;

    // the first start: the updater registers the pictures folder and files the 200,000 photos
    InitCorvaEngine();
    probe.Begin("big_folder_first_pass");
    auto* w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    t.restart();
    bool ok = WaitFor([&] { return PassEnded(w, kPhotos, 1); }, 1200000);
    const double firstMs = t.nsecsElapsed() / 1e6;
    WaitFor([] { return false; }, 500);
    probe.End(ok, "every photo in the calendar, the pass ended");
    all = all && ok;
    TFileUpdaterEx::TPassFigures pass = CurrentFileUpdater() ? CurrentFileUpdater()->LastPass() : TFileUpdaterEx::TPassFigures{};
    std::printf("  first pass: %d folders, %d photos, %d changes, %.2f s; %d in the calendar after %.0f ms\n", pass.Folders,
                pass.Photos, pass.Changes, pass.Seconds, CalendarCount(), firstMs);
    if (ok) std::printf("bench: big_folder_first_pass_s = %.2f s\n", pass.Seconds);

    // the folder shown in the grid, by name
    TFolder* folder = CorvaFolders()->FindFolderByPath(big.string());
    TFrameCatalogView* grid = w->CatalogView();
    w->Action("AcSortName")->trigger();
    probe.Begin("big_folder_shown");
    t.restart();
    if (folder) w->ShowFolder(folder);
    ok = folder && WaitFor([&] {
        return w->ShownFolder() == folder && !grid->IsListing() && grid->Sorted().size() == size_t(kPhotos);
    }, 120000, 1);
    const double listedMs = t.nsecsElapsed() / 1e6;
    WaitFor([] { return false; }, 500);
    probe.End(ok, "the folder listed whole in the grid");
    all = all && ok;
    std::printf("  listed %zu photos in %.0f ms, %d rows\n", grid->Sorted().size(), listedMs, grid->RowCount());
    if (ok) std::printf("bench: big_folder_listed_ms = %.1f ms\n", listedMs);

    // scrolled end to end in 40 jumps, one every 50 ms, while thumbnails are made
    probe.Begin("big_folder_scroll");
    const int last = grid->MaxTopRow(), stops = 40;
    int stop = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (stop <= stops) grid->SetTopRow(static_cast<int>(static_cast<int64_t>(last) * stop++ / stops));
    });
    step.start(50);
    ok = WaitFor([&] { return stop > stops; }, 120000);
    step.stop();
    WaitFor([] { return false; }, 500);
    probe.End(ok && grid->TopRow() == last, "scrolled to the end");
    all = all && ok;

    w->close();
    delete w;
    FinalCorvaEngine();

    // the second start: the pass reads the folder again, unchanged
    ResetFirstIdleFlag();
    InitCorvaEngine();
    probe.Begin("big_folder_rescan");
    w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    t.restart();
    ok = WaitFor([&] { return PassEnded(w, kPhotos, 1); }, 1200000);
    const double rescanMs = t.nsecsElapsed() / 1e6;
    WaitFor([] { return false; }, 500);
    probe.End(ok, "the pass ended");
    all = all && ok;
    pass = CurrentFileUpdater() ? CurrentFileUpdater()->LastPass() : TFileUpdaterEx::TPassFigures{};
    std::printf("  rescan: %d folders, %d photos, %d changes, %.2f s; ended after %.0f ms; the view shows %s with %zu photos\n",
                pass.Folders, pass.Photos, pass.Changes, pass.Seconds, rescanMs,
                w->ShownFolder() ? w->ShownFolder()->GetFullName().c_str() : "nothing", w->CatalogView()->Sorted().size());
    if (ok) std::printf("bench: big_folder_rescan_s = %.2f s\n", pass.Seconds);

    // the folder's photos taken out of the calendar (as a folder unregistered is), from a worker
    probe.Begin("big_folder_taken_out");
    t.restart();
    std::thread out([&] {
        TItemList items;
        if (TFolder* f = CorvaFolders()->FindFolderByPath(big.string())) f->GetItems(items);
        for (TCatalogItem* it : items) it->SetInCalendar(false);
    });
    ok = WaitFor([&] { return CalendarCount() == 0; }, 1200000, 50);
    out.join();
    const double outMs = t.nsecsElapsed() / 1e6;
    WaitFor([] { return false; }, 500);
    probe.End(ok, "the calendar empty");
    std::printf("  taken out: %d left in the calendar after %.0f ms\n", CalendarCount(), outMs);
    if (ok) std::printf("bench: big_folder_taken_out_ms = %.1f ms\n", outMs);
    all = all && ok;
    probe.Overall();

    StopStallWatch();
    w->close();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    fs::remove_all(work, ec);
    return all ? 0 : 1;
}
