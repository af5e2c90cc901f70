// The browser while a photo-book job runs in it: the real main window (offscreen, engine on a
// temporary data folder) scrolls a new 10,000-photo folder top to bottom while its thumbnails are
// made, and at the same time a 50-photo upload job (12-megapixel camera photos, every slot and the
// full size sent in the foreground) prepares and sends its pictures to the stand-in service.
// A 5 ms timer on the UI thread records how late each tick fires; the process's peak resident
// memory is taken from the job's start (the peak is reset there).
//   bench: upload_ui_stall_max_ms, upload_ui_stall_p99_ms, upload_peak_mb
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../tests/image/exif_test_jpeg.h"
#include "../../tests/service/stand_in.h"
#include "core/engine.h"
#include "thumbs/engine_image_cache.h"
#include "image/bitmap.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "platform/stream.h"
#include "service/api.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "service/uploader.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "stall_probe.h"
#include "ui_bench_common.h"
#include "upload_bench_photos.h"

using namespace fv;
using fv::bench::CameraPicture;
using fv::bench::TProbe;
namespace fs = std::filesystem;


int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // the main window's service tab is a web view: its helper process refuses root with its sandbox
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path work = fs::temp_directory_path() / ("fv-bench-upload-stall-" + std::to_string(::getpid()));
    fs::create_directories(work);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    QElapsedTimer prep;
    prep.start();
    const fs::path scrollDir = work / "scroll";
    WriteScrollPhotos(scrollDir);
    const std::vector<std::string> jobPhotos = WriteJobPhotos(work / "book");
    std::printf("%d photos to scroll and %d of 12 MP for the book made in %.1f s\n", kScrollPhotos, kJobPhotos,
                prep.nsecsElapsed() / 1e9);

    TStandInService service(std::string(FV_BINARY_DIR) + "/fvservice");
    service.Admin("/_admin/limits", {{"background", "false"}});
    FVApiParams().SetParams("sessionid=test-session,getappinfourl=" + service.Base() + "/getAppInfo.php", true);
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, service.Base() + "/api/", "", service.Base() + "/getAppInfo.php", "",
                                       service.Base() + "/remote/", 0, 0, 0, true, true, false, false);
    SetPictoriumWorkFolder((work / "pictorium").string());

    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngine();
    auto* w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    WaitFor([&] { return w->ShownFolder() != nullptr; }, 60000);
    TFolder* scrollFolder = CorvaFolders()->FindOrCreateFolderByPath(scrollDir.string());
    w->ShowFolder(scrollFolder);
    bool ok = WaitFor([&] {
        return !w->CatalogView()->IsListing() && w->CatalogView()->Sorted().size() == size_t(kScrollPhotos);
    }, 60000);
    Idle(500);
    std::printf("folder of %zu photos shown%s; resident %ld MB before the job\n", w->CatalogView()->Sorted().size(),
                ok ? "" : " (INCOMPLETE)", StatusKb("VmRSS") / 1024);

    TProbe probe;
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
    // the peak resident size counts from here
    std::ofstream("/proc/self/clear_refs") << "5";
    TFolvaneUploader job;
    job.SetFolvaneId("1001");
    for (const std::string& p : jobPhotos) {
        TFolvaneUploadItem::TSource s;
        s.FilePath = p;
        s.Orientation = 1;
        job.AddItem(s);
    }
    probe.Begin("upload");
    QElapsedTimer t;
    t.start();
    job.Start();
    TFrameCatalogView* grid = w->CatalogView();
    QTimer step;
    int steps = 0;
    // a third of a screen every 30 ms, down to the end and up again, while the job runs
    int direction = 1;
    QObject::connect(&step, &QTimer::timeout, [&] {
        const int by = std::max(1, grid->VisibleRowCount() / 3);
        if (direction > 0 && grid->TopRow() >= grid->MaxTopRow()) direction = -1;
        if (direction < 0 && grid->TopRow() <= 0) direction = 1;
        grid->SetTopRow(std::clamp(grid->TopRow() + direction * by, 0, grid->MaxTopRow()));
        ++steps;
    });
    step.start(30);
    ok = WaitFor([&] { return job.Finished(); }, 600000);
    const double jobMs = t.nsecsElapsed() / 1e6;
    step.stop();
    Idle(300);
    probe.End(ok && job.Result(), "job done");
    StopStallWatch();
    job.WaitFor();
    const long peakKb = StatusKb("VmHWM");
    std::printf("job of %d photos %s in %.1f s, %d scroll steps over %d rows\n", kJobPhotos,
                job.Result() ? "sent" : "FAILED", jobMs / 1e3, steps, grid->RowCount());
    std::printf("bench: upload_ui_stall_max_ms = %.1f ms\n", probe.LastMax());
    std::printf("bench: upload_ui_stall_p99_ms = %.1f ms\n", probe.LastP99());
    std::printf("bench: upload_peak_mb = %.0f MB\n", peakKb / 1024.0);

    w->close();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    SetPictoriumWorkFolder("");
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
