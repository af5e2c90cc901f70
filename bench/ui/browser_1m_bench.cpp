// The main window on a library of a million photos in 10,000 folders, each folder a day of its own,
// the calendar root the history's current entry: the start until the root's first screen is
// painted (its thumbnails cached), the root (every photo, sorted by shooting date and grouped by
// day) chosen again until its first screen is painted, a scroll from the first row to the last
// with the thumbnails made as the grid asks into the engine's cache ring (which turns over many
// times: a million thumbnails do not fit its default size), then a day in the middle of the root
// shown again after the ring turned over. The stall probe runs through all of it. The library is
// made by a child process, so the figures of memory are the browser's own. Run alone:
// `make bench BENCH=1m`.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "../../tests/image/exif_test_jpeg.h"
#include "core/engine.h"
#include "image/bitmap.h"
#include "library/calendar.h"
#include "library/catalog_item.h"
#include "library/catalog_list.h"
#include "library/catalog_updater.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/history_list.h"
#include "library/library_engine.h"
#include "platform/datetime.h"
#include "platform/stream.h"
#include "thumbs/catalog_image_cache.h"
#include "thumbs/engine_image_cache.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "stall_probe.h"
#include "standin_maker.h"
#include "ui_bench_common.h"

using namespace fv;
using namespace fv::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 10000, kPerFolder = 100;

// photo i of folder f: on day f from 2000-01-01, a minute apart
TDateTime DateOf(int f, int i) { return EncodeDateTime(2000, 1, 1) + f + (8 * 60 + i) / 1440.0; }

// every cell of the visible rows has its picture, and the grid has been painted (the rest of
// the list may still be on its way: a calendar shows its first days first)
bool FirstScreenReady(TFrameCatalogView& grid) {
    if (grid.Cells().empty()) return false;
    return VisibleReady(grid, true);
}

bool MakeLibrary(const fs::path& work) {
    AssembleEngine();
    InitCorvaEngine();
    std::vector<TFolder*> folders;
    for (int f = 0; f < kFolders; ++f) {
        char sub[48];
        std::snprintf(sub, sizeof sub, "%03d/DAY_%05d", f / 100, f);
        fs::path dir = work / "lib" / sub;
        fs::create_directories(dir);
        TFolder* folder = CorvaFolders()->FindOrCreateFolderByPath(dir.string());
        for (int i = 0; i < kPerFolder; ++i) AddLibraryPhoto(folder, i, DateOf(f, i));
        folders.push_back(folder);
    }
    // the first screen of either end of the root is cached: two days each
    int n = 0;
    for (int f : {0, 1, kFolders - 2, kFolders - 1}) {
        TItemList items;
        folders[static_cast<size_t>(f)]->GetItems(items);
        for (TCatalogItem* it : items) {
            TBitmap b = Thumb(n++);
            CorvaImageCache()->AddCatalogImage(it, &b, 80);
        }
    }
    CorvaHistorys()->Add(CorvaCalendars());
    std::printf("library: %d photos, %d in the calendar, %d thumbnails cached\n", CorvaFolders()->GetTotalItemCount(),
                CorvaCalendars()->GetTotalItemCount(), n);
    FinalCorvaEngine();
    DisassembleEngine();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path work = fs::temp_directory_path() / ("fv-bench-browser1m-" + std::to_string(::getpid()));
    fs::create_directories(work);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    QElapsedTimer prep;
    prep.start();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(MakeLibrary(work) ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("the library could not be made\n");
        fs::remove_all(work);
        return 1;
    }
    std::printf("library made in %.1f s\n", prep.nsecsElapsed() / 1e9);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallQtUiDispatcher();
    AssembleEngine();
    TProbe probe("1m");
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });

    // start: engine, window, the calendar root's first screen; the probe watches from the
    // window's creation (the engine loads before there is a window to answer, as at the program's start)
    QElapsedTimer t;
    t.start();
    InitCorvaEngine();
    const double engineMs = t.nsecsElapsed() / 1e6;
    probe.Begin("browser_start");
    auto* w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    w->IdleStep();
    bool ok = WaitUntil([&] { return w->ShownFolder() == CorvaCalendars() && FirstScreenReady(*w->CatalogView()); }, 300000);
    Paint(*w);
    const double startMs = t.nsecsElapsed() / 1e6;
    probe.End(ok, "root's first screen");
    TFrameCatalogView* grid = w->CatalogView();
    const size_t firstShown = grid->Sorted().size();
    WaitUntil([&] { return !grid->IsListing() && !grid->IsSorting(); }, 300000);
    const double startListedMs = t.nsecsElapsed() / 1e6;
    std::printf("start: engine %.0f ms, first screen of %s (%zu photos shown) %s after %.0f ms, all %zu photos "
                "after %.0f ms; peak %.0f MB\n",
                engineMs, w->ShownFolder() ? w->ShownFolder()->GetCaption().c_str() : "-", firstShown,
                ok ? "complete" : "INCOMPLETE", startMs, grid->Sorted().size(), startListedMs, PeakMb());

    // the root by shooting date, grouped by day, chosen again from a folder of 100
    QTest::qWait(300);
    w->ShowFolder(CorvaFolders()->FindFolderByPath((work / "lib/000/DAY_00000").string()));
    WaitUntil([&] { return !grid->IsListing() && !grid->IsSorting(); }, 60000);
    grid->SetSortType(stShootingDate);
    WaitUntil([&] { return !grid->IsListing() && !grid->IsSorting(); }, 60000);
    QTest::qWait(300);
    probe.Begin("root_again");
    t.restart();
    w->ShowFolder(CorvaCalendars());
    ok = WaitUntil([&] { return w->ShownFolder() == CorvaCalendars() && FirstScreenReady(*grid); }, 300000);
    Paint(*w);
    const double firstMs = t.nsecsElapsed() / 1e6;
    const size_t firstShownAgain = grid->Sorted().size();
    WaitUntil([&] { return !grid->IsListing() && !grid->IsSorting(); }, 300000);
    const double listedMs = t.nsecsElapsed() / 1e6;
    probe.End(ok, "root's first screen");
    std::printf("root again: first screen with %zu photos shown\n", firstShownAgain);
    std::printf("root again: %zu photos listed, sorted and grouped (%s) after %.0f ms, first screen %s after %.0f ms\n",
                grid->Sorted().size(), grid->IsGrouping() ? "by day" : "not grouped", listedMs,
                ok ? "complete" : "INCOMPLETE", firstMs);

    // end to end: the grid's thumbnails made as it asks (camera-like pictures of the size asked
    // for, stored in the engine's cache by a stand-in maker on its own thread, as the maker would),
    // 200 stops from the first row to the last
    TCatalogImageCacheMaster* cache = CorvaImageCache();
    TStandInMaker maker(grid, cache);
    const int stops = qEnvironmentVariableIsSet("FV_BENCH_STOPS") ? qEnvironmentVariableIntValue("FV_BENCH_STOPS") : 200;
    probe.Begin("scroll_end_to_end");
    t.restart();
    int incomplete = 0;
    std::vector<double> stopMs;
    const int last = grid->MaxTopRow();
    for (int s = 0; s <= stops; ++s) {
        QElapsedTimer ts;
        ts.start();
        grid->SetTopRow(static_cast<int>(static_cast<int64_t>(last) * s / stops));
        if (!WaitUntil([&] { return VisibleReady(*grid); }, 20000)) ++incomplete;
        grid->viewport()->repaint();
        stopMs.push_back(ts.nsecsElapsed() / 1e6);
    }
    const double scrollS = t.nsecsElapsed() / 1e9;
    probe.End(incomplete == 0, "scrolled to the end");
    std::sort(stopMs.begin(), stopMs.end());
    std::printf(
        "scrolled %d stops over %d rows in %.1f s (%d incomplete), a stop's screen median %.0f ms, worst %.0f "
        "ms; %d thumbnails stored; peak %.0f MB\n",
        stops, grid->RowCount(), scrollS, incomplete, stopMs[stopMs.size() / 2], stopMs.back(), maker.Stored(),
        PeakMb());
    const double scrollPeak = PeakMb();

    // the window narrowed and widened again across a column count: the grid lays the million's
    // cells again for the new columns (on the UI thread), each resize timed until painted
    probe.Begin("resize_columns");
    std::vector<double> resizeMs;
    int rowsBefore = grid->RowCount(), rowsNarrow = 0;
    for (int width : {1920 - 400, 1920}) {
        QElapsedTimer tr;
        tr.start();
        w->resize(width, 1080);
        QApplication::processEvents();  // the layout passes the new width down to the grid
        Paint(*w);
        resizeMs.push_back(tr.nsecsElapsed() / 1e6);
        if (width != 1920) rowsNarrow = grid->RowCount();
        QTest::qWait(300);
    }
    probe.End(rowsNarrow != rowsBefore && grid->RowCount() == rowsBefore, "narrowed and widened across a column count");
    std::printf("resize: %d rows, %d when narrowed, back to %d; narrowed in %.1f ms, widened in %.1f ms\n", rowsBefore,
                rowsNarrow, grid->RowCount(), resizeMs[0], resizeMs[1]);
    std::printf("bench: grid_1m_resize_columns_ms = %.1f ms\n", std::max(resizeMs[0], resizeMs[1]));

    // the ring turned over twice: thumbnails of the root's photos from its start stored (as the
    // maker stores them) until twice the cache's size has been written past the middle day
    t.restart();
    {
        const std::vector<TCatalogItem*>& sorted = grid->Sorted();
        const int size = grid->DeviceThumbSize();
        const std::vector<uint8_t> jpeg =
            testutil::MakeExifJpeg(CameraPicture(size, size * 3 / 4, 11u), 1, nullptr, 85);
        const int64_t goal = 2 * cache->GetMaxSize();
        int64_t written = 0;
        size_t k = 0, mid = sorted.size() / 2;
        for (; written < goal && k < sorted.size(); ++k) {
            if (k + 5000 > mid && k < mid + 5000) continue;
            TMemoryStream ms(jpeg);
            if (cache->AddCatalogStream(sorted[k], &ms, size)) written += static_cast<int64_t>(jpeg.size());
        }
        std::printf("ring turned over: %zu thumbnails of %zu bytes stored (%.0f MB, the cache holds %.0f MB) in %.1f s\n", k,
                    jpeg.size(), written / 1048576.0, cache->GetMaxSize() / 1048576.0, t.nsecsElapsed() / 1e9);
    }

    // a day in the middle of the root and a step through it, each screen waited for as its
    // thumbnails are made again
    // (the stall watch's late heartbeat of the loop above reports it before the probe begins)
    QTest::qWait(100);
    const int storedBefore = maker.Stored();
    probe.Begin("day_after_ring_turned");
    t.restart();
    grid->SetTopRow(grid->MaxTopRow() / 2 + 7);
    ok = WaitUntil([&] { return VisibleReady(*grid); }, 20000);
    grid->viewport()->repaint();
    const double dayFirstMs = t.nsecsElapsed() / 1e6;
    for (int s = 0; s < 10 && ok; ++s) {
        grid->SetTopRow(grid->TopRow() + grid->VisibleRowCount());
        ok = WaitUntil([&] { return VisibleReady(*grid); }, 20000);
        grid->viewport()->repaint();
    }
    const double dayMs = t.nsecsElapsed() / 1e6;
    probe.End(ok, "a day's screens shown");
    std::printf(
        "a day after the ring turned over: first screen %.0f ms, 11 screens %.0f ms, %d thumbnails made again\n",
        dayFirstMs, dayMs, maker.Stored() - storedBefore);
    probe.Overall();
    StopStallWatch();
    maker.Stop();

    std::printf("bench: browser_1m_start_ms = %.1f ms\n", startMs);
    std::printf("bench: grid_1m_first_screen_ms = %.1f ms\n", firstMs);
    std::printf("bench: grid_1m_root_sorted_grouped_ms = %.1f ms\n", listedMs);
    std::printf("bench: grid_1m_scroll_s = %.1f s\n", scrollS);
    std::printf("bench: grid_1m_day_after_ring_first_screen_ms = %.1f ms\n", dayFirstMs);
    std::printf("bench: browser_1m_peak_mb = %.1f MB\n", scrollPeak);

    w->close();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    fs::remove_all(work);
    return 0;
}
