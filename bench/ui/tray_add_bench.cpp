// The photo-book tray taking a large selection: the real main window (offscreen) shows 5,000
// photos, all selected; F9 puts them into the tray, timed until the tray has them in its order
// and has painted them. Five rounds, the tray emptied between them.
//   bench: tray_add_5000_ms (the slowest round), tray_add_5000_median_ms
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "library/folder.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/tray/frame_folvane_tray.h"
#include "ui_bench_common.h"

using namespace fv;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    constexpr int kPhotos = 5000, kRounds = 5;
    const fs::path dir = fs::temp_directory_path() / ("fv-bench-tray-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // the window's settings go to the run's own folder
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto folder = std::make_unique<TFolder>(dir.string());
    std::vector<TCatalogItem*> items;
    for (int i = 0; i < kPhotos; ++i) items.push_back(bench::AddLibraryPhoto(folder.get(), i, 47000.0 + i / 100));

    std::vector<double> rounds;
    {
        ResetFirstIdleFlag();
        TFolvaneMain2 w;
        w.resize(1280, 900);
        w.show();
        w.activateWindow();
        (void)QTest::qWaitForWindowActive(&w);
        TFrameTray* tray = w.TrayFrame()->Tray();
        w.CatalogView()->SetItems(items);
        bench::WaitUntil([&] { return !w.CatalogView()->IsSorting() && w.CatalogView()->Sorted().size() == items.size(); },
                         30000);
        for (int r = 0; r < kRounds; ++r) {
            tray->ClearTray();
            bench::WaitUntil([&] { return !tray->IsSorting() && tray->Sorted().empty(); }, 10000);
            w.CatalogView()->setFocus();
            w.CatalogView()->SelectAll();
            w.SetupActions();
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            QTest::keyClick(w.CatalogView(), Qt::Key_F9);
            const bool ok = bench::WaitUntil(
                [&] { return !tray->IsSorting() && tray->Sorted().size() == static_cast<size_t>(kPhotos); }, 30000);
            bench::Paint(*tray);
            const double ms = t.nsecsElapsed() / 1e6;
            std::printf("round %d: %d photos in the tray%s, %.1f ms\n", r + 1, tray->TrayCount(), ok ? "" : " (INCOMPLETE)",
                        ms);
            rounds.push_back(ok ? ms : 1e9);
        }
        w.ForceClose();
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("bench: tray_add_5000_ms = %.1f ms\n", rounds.back());
    std::printf("bench: tray_add_5000_median_ms = %.1f ms\n", rounds[rounds.size() / 2]);
    folder.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
