// The browser while it copies and moves 1,000 photos: the real main window (offscreen, engine on a
// temporary data folder) shows a folder of 1,000 camera JPEGs; all are selected and the grid's
// "コピー" command (the folder chooser answered with a new folder) copies them behind the progress
// dialog. Then the copies' folder is shown and its 1,000 photos are moved on with "移動". A 5 ms
// timer on the UI thread records how late each tick fires from the command until it returned; the
// stall watch names what ran in the worst stalls. Last the folder of the moved photos is copied
// whole, as the folder tree's "コピー" command does.
//   bench: ui_stall_max_ms_copy_1000, ui_stall_max_ms_move_1000, ui_stall_max_ms_folder_copy_1000,
//          ui_stall_max_ms (all three)
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/engine.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "thumbs/engine_image_cache.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/main/stall_watch.h"
#include "ui/dialogs/copy_move_forms.h"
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

constexpr int kPhotos = 1000;

// Waits in the event loop (blocking while idle, so the probe's timer and the workers get the
// machine) until done() holds; polls every 20 ms.
// 1,000 camera JPEGs from the sample photos, named as a camera names them
void MakeSet(const fs::path& dir) {
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(fs::path(FV_SOURCE_DIR) / "tests/data/photos"))
        if (e.path().extension() == ".jpg" && e.path().filename() != "corrupted.jpg") samples.push_back(e.path());
    std::sort(samples.begin(), samples.end());
    fs::create_directories(dir);
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        fs::copy_file(samples[static_cast<size_t>(i) % samples.size()], dir / name);
    }
}

int FilesIn(const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') ++n;
    return n;
}

// Shows the folder, selects its photos and runs the grid's command with the chooser answering
// dest; the probe watches from the command until it returned. True when every photo arrived.
bool RunCommand(TFolvaneMain2* w, TProbe& probe, const char* name, const char* action, const fs::path& from,
                const fs::path& dest) {
    TFolder* folder = CorvaFolders()->FindOrCreateFolderByPath(from.string());
    w->ShowFolder(folder);
    TFrameCatalogView* grid = w->CatalogView();
    bool ok = WaitFor([&] {
        return w->ShownFolder() == folder && !grid->IsListing() && grid->Sorted().size() == size_t(kPhotos) &&
               bench::VisibleReady(*grid);
    }, 60000);
    if (!ok)
        std::printf("  %s: the folder was not shown whole: shown %d, listing %d, %zu listed, visible ready %d\n", name,
                    w->ShownFolder() == folder, grid->IsListing(), grid->Sorted().size(), bench::VisibleReady(*grid));
    grid->SelectAll();
    fs::create_directories(dest);
    std::vector<std::string> errors;
    TGridDialogs dialogs;
    dialogs.Ask = [](const QString&, const QString&) { return true; };
    dialogs.Error = [&](const QString& text) { errors.push_back(text.toStdString()); };
    dialogs.ChooseFolder = [&](const QString&, const QString&) { return QString::fromStdString(dest.string()); };
    grid->SetDialogs(dialogs);
    Idle(300);
    bool returned = false;
    QElapsedTimer t;
    probe.Begin(name);
    QTimer::singleShot(0, [&] {
        t.start();
        w->Action(action)->trigger();  // returns when the run has ended (its dialog is modal)
        returned = true;
    });
    ok = WaitFor([&] { return returned; }, 600000) && ok;
    const double ms = t.nsecsElapsed() / 1e6;
    Idle(300);
    const int arrived = FilesIn(dest);
    const bool complete = ok && arrived == kPhotos && errors.empty();
    probe.End(complete, "every photo arrived");
    std::printf("  %s of %d photos: %.0f ms, %d at the destination, %zu in the grid%s%s\n", name, kPhotos, ms, arrived,
                grid->Sorted().size(), errors.empty() ? "" : ", error: ", errors.empty() ? "" : errors.front().c_str());
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path work = fs::temp_directory_path() / ("fv-bench-copy-stall-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    MakeSet(work / "photos");
    ::sync();
    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngine();
    // a library folder, as a user's: the window starts on it
    CorvaFolders()->FindOrCreateFolderByPath((work / "photos").string())->SetCheckState(csRegistered);
    auto* w = new TFolvaneMain2;
    w->resize(1920, 1080);
    w->show();
    bool ok = WaitFor([&] { return w->Ready() && w->ShownFolder() && !w->CatalogView()->IsListing(); }, 60000);
    Idle(500);
    std::printf("window up%s\n", ok ? "" : " (INCOMPLETE)");

    TProbe probe;
    StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
    ok = RunCommand(w, probe, "copy_1000", "AcEditCopy", work / "photos", work / "copies") && ok;
    ok = RunCommand(w, probe, "move_1000", "AcEditMove", work / "copies", work / "moved") && ok;

    // the whole folder copied into another, behind the folder's progress dialog
    fs::create_directories(work / "shelf");
    TFolder* moved = CorvaFolders()->FindOrCreateFolderByPath((work / "moved").string());
    TFolder* shelf = CorvaFolders()->FindOrCreateFolderByPath((work / "shelf").string());
    Idle(300);
    bool returned = false, copied = false;
    std::string error;
    QElapsedTimer t;
    probe.Begin("folder_copy_1000");
    QTimer::singleShot(0, [&] {
        t.start();
        copied = RunCopyMoveFolder(w, moved, shelf, true, &error);
        returned = true;
    });
    const bool folderOk = WaitFor([&] { return returned; }, 600000) && copied && FilesIn(work / "shelf/moved") == kPhotos;
    const double folderMs = t.nsecsElapsed() / 1e6;
    Idle(300);
    probe.End(folderOk, "the folder copied");
    std::printf("  folder_copy_1000: %.0f ms, %d at the destination%s%s\n", folderMs, FilesIn(work / "shelf/moved"),
                error.empty() ? "" : ", error: ", error.c_str());
    ok = ok && folderOk;
    probe.Overall();
    StopStallWatch();

    w->ForceClose();
    delete w;
    FinalCorvaEngine();
    DisassembleEngine();
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}
