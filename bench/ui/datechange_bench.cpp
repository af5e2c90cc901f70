// Changing the shooting dates of 1,000 photos shown in the grid: the real catalog view with its
// listing thread, thumbnail maker and live folder (offscreen, engine on a temporary data folder)
// shows 1,000 small camera JPEGs whose thumbnails are all cached; then their dates are changed
// through the date dialog's own path (the progress dialog and its worker) while the grid stays on
// screen. Prints how late a 5 ms timer on the UI thread fired meanwhile and how many thumbnails
// were stored again afterwards, in this run and after a restart of the engine (none should be:
// the rewrite changes only the date text).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "../../tests/image/exif_test_jpeg.h"
#include "core/engine.h"
#include "image/resample.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/exif_date_changer.h"
#include "library/folder.h"
#include "library/library_engine.h"
#include "platform/datetime.h"
#include "platform/stream.h"
#include "thumbs/cache_image_maker.h"
#include "thumbs/catalog_image_cache.h"
#include "thumbs/engine_image_cache.h"
#include "ui/dialogs/exif_date_forms.h"
#include "ui/grid/catalog_view.h"
#include "ui/grid/live_view.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "stall_probe.h"
#include "ui_bench_common.h"

using namespace fv;
using namespace fv::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 1000;

// 1,000 camera files (320 x 240 with a 160 x 120 EXIF thumbnail), each shot on its own minute
void WritePhotos(const fs::path& dir) {
    fs::create_directories(dir);
    TBitmap main = CameraPicture(320, 240, 29);
    TBitmap thumb(160, 120);
    FilteredResample(main, thumb, fkTriangle);
    const std::vector<uint8_t> mainJpeg = EncodeJpeg(main, 85), thumbJpeg = EncodeJpeg(thumb, 80);
    for (int i = 0; i < kPhotos; ++i) {
        char date[32], name[32];
        std::snprintf(date, sizeof date, "2019:%02d:%02d %02d:%02d:00", 1 + i % 12, 1 + (i / 12) % 28, (i / 60) % 24,
                      i % 60);
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        TMemoryStream out(testutil::WrapWithExif(mainJpeg, 1, thumbJpeg, date));
        out.SaveToFile((dir / name).string());
    }
}

bool AllCached(const std::vector<TCatalogItem*>& items) {
    TCatalogImageCacheMaster* cache = CorvaImageCache();
    for (TCatalogItem* it : items)
        if (cache->CachedSizeOf(it) == 0) return false;
    return true;
}

// every cell on screen has its picture in the cache (not only in the grid's memory)
bool VisibleCached(const TFrameCatalogView& view) {
    if (!VisibleReady(view)) return false;
    std::vector<TCatalogItem*> cells;
    const int cols = view.Columns().Count;
    const size_t from = static_cast<size_t>(view.TopRow()) * cols,
                 to = std::min(view.Cells().size(), static_cast<size_t>(view.TopRow() + view.VisibleRowCount() + 1) * cols);
    for (size_t i = from; i < to; ++i)
        if (view.Cells()[i]) cells.push_back(view.Cells()[i]);
    return AllCached(cells);
}

// the grid's thumbnail maker idle and no picture stored for half a second
bool WaitSettled(const TFrameCatalogView& view, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    uint64_t last = CorvaImageCache()->AppendCount();
    while (t.elapsed() < timeoutMs) {
        QTest::qWait(500);
        const uint64_t now = CorvaImageCache()->AppendCount();
        TCacheImageMaker* maker = view.ThumbnailMaker();
        if (now == last && !(maker && maker->IsBusy())) return true;
        last = now;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path work = fs::temp_directory_path() / ("fv-bench-datechange-" + std::to_string(::getpid()));
    fs::create_directories(work);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngineLog();
    InitCorvaEngine();
    const fs::path dir = work / "photos";
    WritePhotos(dir);

    double stallMax = -1;
    long long remade = -1;
    std::set<std::string> namesWithPicture;
    static int owner;
    int rewritten = 0;
    {
        TFolder* folder = GetFolderFromPath(dir.string());
        TFrameCatalogView view;
        view.resize(1920, 1080);
        view.show();
        view.Start();
        TLiveView live(&view);
        live.Start();
        view.SetFolder(folder);
        live.FolderShown(folder);
        bool ready = WaitUntil([&] { return view.Sorted().size() == size_t(kPhotos) && VisibleReady(view); }, 60000) &&
                     WaitUntil([&] { return live.Live()->IsWatched(folder); }, 5000);
        // every photo's thumbnail made: the grid walked top to bottom, a screen at a time, each
        // screen left only once its quick pictures (from the EXIF thumbnails) are followed by the
        // definitive ones (from the full images)
        // (the grid opens at the end of a folder sorted by date, and may move there again once
        // its dates are read: the walk starts at the top, again while a photo has no picture)
        for (int pass = 0; ready && pass < 3 && !AllCached(view.Sorted()); ++pass) {
            view.SetTopRow(0);
            ready = WaitUntil([&] { return VisibleCached(view); }, 30000) && WaitSettled(view, 60000);
            while (ready && view.TopRow() < view.MaxTopRow()) {
                view.SetTopRow(view.TopRow() + std::max(1, view.VisibleRowCount()));
                ready = WaitUntil([&] { return VisibleCached(view); }, 30000) && WaitSettled(view, 60000);
            }
        }
        const std::vector<TCatalogItem*> items = view.Sorted();
        ready = ready && AllCached(items);
        view.SetTopRow(0);
        ready = ready && WaitUntil([&] { return VisibleReady(view); }, 30000) && WaitSettled(view, 60000);
        std::printf("%d photos shown, thumbnails %s\n", static_cast<int>(items.size()),
                    ready ? "all cached" : "NOT ALL CACHED");

        // which photos have a picture in the cache now, and which get one stored again
        std::set<TCatalogItem*> hadPicture, storedAgain;
        for (TCatalogItem* it : items)
            if (CorvaImageCache()->CachedSizeOf(it) != 0) hadPicture.insert(it);
        int stored = 0;
        for (TCatalogItem* it : hadPicture) namesWithPicture.insert(it->GetFileName());
        RegisterCatalogUpdateEvent(&owner, "datechange_bench", true, [&](TCatalogItem* item, uint8_t event) {
            if (event != cuThumbnailStored) return;
            ++stored;
            if (hadPicture.count(item)) storedAgain.insert(item);
        });
        TProbe probe;
        StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
        const uint64_t appendsBefore = CorvaImageCache()->AppendCount();
        const TDateTime target = EncodeDateTime(2024, 5, 6, 7, 8, 9);
        bool accepted = false;
        probe.Begin("datechange");
        QTimer::singleShot(0, &view, [&] { accepted = ChangeShootingDates(&view, items, dcYear | dcMonth | dcDay, target); });
        WaitUntil([&] { return accepted; }, 120000);
        // what the live folder and the grid make of the rewritten files
        QTest::qWait(3000);
        probe.End(accepted, "all dates changed");
        StopStallWatch();
        stallMax = probe.LastMax();
        UnRegisterCatalogUpdateEvent(&owner);
        remade = static_cast<long long>(storedAgain.size());
        int named = 0;
        for (TCatalogItem* it : storedAgain)
            if (named++ < 8) std::printf("  stored again: %s\n", it->GetFileName().c_str());
        std::printf("%zu photos had a cached picture; %d pictures stored since (%llu appends), %zu of them again\n",
                    hadPicture.size(), stored,
                    static_cast<unsigned long long>(CorvaImageCache()->AppendCount() - appendsBefore), storedAgain.size());
        for (TCatalogItem* it : items) {
            const TDateTimeParts p = DecodeDateTime(it->GetShootingDate());
            rewritten += p.Year == 2024 && p.Month == 5 && p.Day == 6;
        }
        std::printf("%d of %zu photos dated 2024-05-06 in the catalog\n", rewritten, items.size());
        live.Stop();
        view.Stop();
    }
    // the next start: the saved cache still holds every picture for the files as they are now
    FinalCorvaEngine();
    InitCorvaEngine();
    long long remadeAfterRestart = -1;
    {
        TFolder* folder = GetFolderFromPath(dir.string());
        TFrameCatalogView view;
        view.resize(1920, 1080);
        view.show();
        view.Start();
        const uint64_t appendsBefore = CorvaImageCache()->AppendCount();
        std::set<std::string> storedAgain;
        RegisterCatalogUpdateEvent(&owner, "datechange_bench", true, [&](TCatalogItem* item, uint8_t event) {
            if (event == cuThumbnailStored && namesWithPicture.count(item->GetFileName()))
                storedAgain.insert(item->GetFileName());
        });
        view.SetFolder(folder);
        bool ready = WaitUntil([&] { return view.Sorted().size() == size_t(kPhotos) && VisibleReady(view); }, 60000);
        while (ready && view.TopRow() < view.MaxTopRow()) {
            view.SetTopRow(view.TopRow() + std::max(1, view.VisibleRowCount()));
            ready = WaitUntil([&] { return VisibleReady(view); }, 30000);
        }
        WaitSettled(view, 60000);
        UnRegisterCatalogUpdateEvent(&owner);
        remadeAfterRestart = static_cast<long long>(storedAgain.size());
        std::printf("after a restart: %s, %llu pictures stored, %lld of them for photos that had one\n",
                    ready ? "all shown" : "NOT ALL SHOWN",
                    static_cast<unsigned long long>(CorvaImageCache()->AppendCount() - appendsBefore),
                    remadeAfterRestart);
        view.Stop();
    }
    if (remadeAfterRestart > 0) remade += remadeAfterRestart;
    FinalCorvaEngine();
    FinalCorvaEngineLog();
    DisassembleEngine();
    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("bench: datechange_ui_stall_max_ms = %.1f ms\n", stallMax);
    std::printf("bench: datechange_thumbs_remade = %lld\n", remade);
    return 0;
}
