// The browser while a photo-book upload started from the tray runs in it: the real main window
// (offscreen, engine on a temporary data folder) in "disppage" mode against the stand-in service.
// The home page's "make a book" link opens the tray; 50 camera photos of 12 megapixels are put into
// it with F9 and its upload button is clicked; while the tray's job prepares and sends them, the
// window scrolls a 10,000-photo folder top to bottom while its thumbnails are made. A 5 ms timer on
// the UI thread records how late each tick fires from the click until the tray has emptied.
//   bench: tray_upload_ui_stall_max_ms, tray_upload_ui_stall_p99_ms, tray_upload_peak_mb
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/exif_test_jpeg.h"
#include "service/stand_in.h"
#include "core/engine.h"
#include "image/bitmap.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "thumbs/engine_image_cache.h"
#include "platform/stream.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui/tray/frame_folvane_tray.h"
#include "ui/tray/frame_tray.h"
#include "ui/web/frame_folvane_home.h"
#include "stall_probe.h"
#include "ui_bench_common.h"
#include "upload_bench_photos.h"

using namespace fv;
using fv::bench::CameraPicture;
using fv::bench::TProbe;
namespace fs = std::filesystem;


int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path work = fs::temp_directory_path() / ("fv-bench-tray-upload-" + std::to_string(::getpid()));
    fs::create_directories(work);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    QElapsedTimer prep;
    prep.start();
    const fs::path scrollDir = work / "scroll", bookDir = work / "book";
    WriteScrollPhotos(scrollDir);
    WriteJobPhotos(bookDir);
    std::printf("%d photos to scroll and %d of 12 MP for the book made in %.1f s\n", kScrollPhotos, kJobPhotos,
                prep.nsecsElapsed() / 1e9);

    TStandInService service(std::string(FV_BINARY_DIR) + "/fvservice");
    const std::string base = service.Base();
    service.Admin("/_admin/limits", {{"background", "false"}});
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/api/", base + "/boot.html", base + "/getAppInfo.php", "",
                                       base + "/remote/", 0, 0, 0, true, true, false, false);
    if (!FVApiParams().SetParams("sessionid=test-session,mode=disppage,url=" + base + "/home/index.html", false)) {
        std::printf("bench: tray_upload_ui_stall_max_ms = - (the start parameters were refused)\n");
        return 1;
    }
    SetPictoriumWorkFolder((work / "pictorium").string());

    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngine();
    ResetFirstIdleFlag();
    auto* w = new TFolvaneMain2;
    w->SetAppInfoRecheck([] { return true; });
    w->resize(1920, 1080);
    w->show();
    TFrameFolvaneHome* home = w->HomeFrame();
    home->OpenExternal = [](const std::string&) {};
    TFrameFolvaneTray* frame = w->TrayFrame();
    TFrameTray* tray = frame->Tray();
    // the home page's "make a book" link: the library tab with the tray on its photos page
    bool ok = WaitFor([&] {
        return w->Ready() && home->CheckJavaScript("changedFolvaneBrowserTab") && home->CommandFrameLoads() > 0;
    }, 60000);
    if (ok) {
        home->View()->page()->runJavaScript(QStringLiteral("document.getElementById('create').click()"));
        ok = WaitFor([&] { return w->ActiveTab() == 1 && tray->Settings().RestCount > 0; }, 30000);
    }
    if (!ok) {
        std::printf("bench: tray_upload_ui_stall_max_ms = - (the home page's command did not open the tray)\n");
        return 1;
    }

    // the book's photos: selected, F9 puts them into the tray
    w->ShowFolder(CorvaFolders()->FindOrCreateFolderByPath(bookDir.string()));
    ok = WaitFor([&] { return !w->CatalogView()->IsListing() && w->CatalogView()->Sorted().size() == size_t(kJobPhotos); },
                 60000);
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w);
    w->CatalogView()->setFocus();
    w->CatalogView()->SelectAll();
    w->SetupActions();
    QTest::keyClick(w->CatalogView(), Qt::Key_F9);
    ok = ok && WaitFor([&] { return tray->TrayCount() == kJobPhotos && tray->Sorted().size() == size_t(kJobPhotos); },
                       30000);
    if (!ok) {
        std::printf("bench: tray_upload_ui_stall_max_ms = - (the tray did not take the %d photos: %d)\n", kJobPhotos,
                    tray->TrayCount());
        return 1;
    }

    // the folder to scroll while the job runs
    w->ShowFolder(CorvaFolders()->FindOrCreateFolderByPath(scrollDir.string()));
    ok = WaitFor([&] {
        return !w->CatalogView()->IsListing() && w->CatalogView()->Sorted().size() == size_t(kScrollPhotos);
    }, 60000);
    Idle(500);
    std::printf("tray of %d photos; folder of %zu photos shown%s; resident %ld MB before the job\n", tray->TrayCount(),
                w->CatalogView()->Sorted().size(), ok ? "" : " (INCOMPLETE)", StatusKb("VmRSS") / 1024);

    TProbe probe;
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
    std::ofstream("/proc/self/clear_refs") << "5";
    w->SetupActions();
    probe.Begin("tray_upload");
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(frame->UploadButton(), Qt::LeftButton);
    const bool started = tray->Uploading();
    TFrameCatalogView* grid = w->CatalogView();
    QTimer step;
    int steps = 0, direction = 1;
    // a third of a screen every 30 ms, down to the end and up again, while the job runs
    QObject::connect(&step, &QTimer::timeout, [&] {
        const int by = std::max(1, grid->VisibleRowCount() / 3);
        if (direction > 0 && grid->TopRow() >= grid->MaxTopRow()) direction = -1;
        if (direction < 0 && grid->TopRow() <= 0) direction = 1;
        grid->SetTopRow(std::clamp(grid->TopRow() + direction * by, 0, grid->MaxTopRow()));
        ++steps;
    });
    step.start(30);
    ok = started && WaitFor([&] { return !tray->Uploading(); }, 600000);
    const double jobMs = t.nsecsElapsed() / 1e6;
    step.stop();
    Idle(300);
    // the new book on the service holds every photo
    const std::string book = service.Get("/_admin/book?id=2001");
    const long onService = std::count(book.begin(), book.end(), '\n');
    const bool sent = ok && tray->TrayCount() == 0 && onService == kJobPhotos;
    probe.End(sent, "tray emptied");
    StopStallWatch();
    const long peakKb = StatusKb("VmHWM");
    std::printf("tray upload of %d photos %s in %.1f s (tray now %d, the book on the service %ld), %d scroll steps over %d rows\n",
                kJobPhotos, !started ? "NOT STARTED" : sent ? "sent" : "FAILED", jobMs / 1e3, tray->TrayCount(), onService,
                steps, grid->RowCount());
    std::printf("bench: tray_upload_ui_stall_max_ms = %.1f ms\n", probe.LastMax());
    std::printf("bench: tray_upload_ui_stall_p99_ms = %.1f ms\n", probe.LastP99());
    std::printf("bench: tray_upload_peak_mb = %.0f MB\n", peakKb / 1024.0);

    w->ForceClose();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    SetPictoriumWorkFolder("");
    FVApiParams().Clear();
    std::error_code ec;
    fs::remove_all(work, ec);
    return sent ? 0 : 1;
}
