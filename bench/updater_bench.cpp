// The file updater over 10,000 registered photos in 100 folders:
//   updater_pass_10k_vs_find  an unchanged full pass against `find TREE -printf '%s %T@\n'` on the
//                             same tree, alternated, medians (find pays its process start)
//   updater_first_pass_10k    the first pass (picture facts read, photos filed), seconds
//   updater_cancel_ms         a cancel in the middle of a pass that reads every photo again (each
//                             rewritten in place) until the pass reports its end
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "core/log.h"
#include "library/folder.h"
#include "library/library_engine.h"
#include "platform/ui_dispatch.h"
#include "sources/file_updater.h"
#include "thumbs/engine_image_cache.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A library that has been on the disk for a while: the folders' times are an hour old, as they
// are when nothing was added or removed lately (a folder changed within the last seconds is read
// again on every pass, a guard against a change in the same tick of a coarse clock).
void MakeTree(const fs::path& top, const std::string& photo) {
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int f = 0; f < kFolders; ++f) {
        fs::path d = top / ("folder" + std::to_string(f));
        fs::create_directories(d);
        for (int i = 0; i < kPerFolder; ++i) {
            std::ofstream(d / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary) << photo;
        }
        fs::last_write_time(d, hourAgo);
    }
    fs::last_write_time(top, hourAgo);
}

struct TWatch {
    int Finished = 0;
};

// the UI thread's loop: it wakes as soon as a worker posts a call (as a window's event loop
// does), not at the next turn of a fixed sleep, which a synchronised report would wait for
bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto* queue = dynamic_cast<TQueueDispatcher*>(&UiDispatcher());
    while (!done() && Clock::now() < end) {
        if (queue) {
            queue->WaitAndProcess(1);
        } else {
            UiDispatcher().ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return done();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/fv-bench-updater-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::ifstream in(std::string(FV_TESTDATA_DIR) + "/photos/Canon_40D.jpg", std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    MakeTree(root / "lib", photo);
    AssembleEngine();  // the picture facts come from the image pipeline, as in the browser
    OpenCorvaLog(root.string());
    InstallLibraryEngine();
    InitCorvaEngine();

    int finished = 0;
    std::atomic<int> foldersDone{0};  // the running pass's progress (reported on the updater's thread)
    TFileUpdaterEx::TOptions options;
    options.FirstStart = false;
    auto start = [&] {
        StartFileUpdater([&](TFileUpdaterEx*, uint8_t phase, int32_t) { finished += phase == upPassFinished; },
                         [&](TCorvaThreadBase*, uint8_t, uint32_t, int32_t done, int32_t) { foldersDone = done; },
                         &options);
    };

    // the first whole pass
    GetFolderFromPath((root / "lib").string())->SetCheckState(csRegistered);
    start();
    WaitFor([&] { return finished >= 1; }, 600000);
    const TFileUpdaterEx::TPassFigures first = CurrentFileUpdater()->LastPass();

    // a cancel in the middle of a pass with work (every photo rewritten in place, so each is read
    // again), asked once a fifth of the folders are done: from the request until the pass
    // reports its end
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kPerFolder; ++i)
            std::ofstream(root / "lib" / ("folder" + std::to_string(f)) / ("IMG_" + std::to_string(i) + ".JPG"),
                          std::ios::binary)
                << photo;
    foldersDone = 0;
    int want = finished + 1;
    ResetFileUpdater();
    WaitFor([&] { return finished >= want || foldersDone.load() >= kFolders / 5; }, 60000);
    const bool midPass = finished < want;
    const auto asked = Clock::now();
    CancelFileUpdater();
    WaitFor([&] { return finished >= want; }, 60000);
    const double cancelMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    const bool cancelled = CurrentFileUpdater()->LastPass().Cancelled;
    // the photos the cancelled pass did not reach
    want = finished + 1;
    ResetFileUpdater();
    WaitFor([&] { return finished >= want; }, 600000);

    // unchanged passes against find, alternated
    std::vector<double> ours, peer;
    const std::string find = "find '" + (root / "lib").string() + "' -printf '%s %T@\\n' > /dev/null";
    for (int round = 0; round < 7; ++round) {
        auto t0 = Clock::now();
        if (std::system(find.c_str()) != 0) peer.push_back(-1);
        else peer.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        const int want = finished + 1;
        ResetFileUpdater();
        WaitFor([&] { return finished >= want; }, 600000);
        ours.push_back(CurrentFileUpdater()->LastPass().Seconds);
    }
    StopFileUpdater();
    FinalCorvaEngine();
    CloseCorvaLog();
    fs::remove_all(root);

    const double o = Median(ours), p = Median(peer);
    std::printf("first pass: %d photos, %d changes, %.2f s; unchanged pass %.1f ms, find %.1f ms (medians of 7)\n",
                first.Photos, first.Changes, first.Seconds, o * 1e3, p * 1e3);
    std::printf("bench: updater_first_pass_10k = %.2f s\n", first.Seconds);
    if (p > 0) std::printf("bench: updater_pass_10k_vs_find = %.2f x  (find pays its process start)\n", o / p);
    else std::printf("bench: updater_pass_10k_vs_find = - x\n");
    if (midPass && cancelled) std::printf("bench: updater_cancel_ms = %.1f ms\n", cancelMs);
    else std::printf("bench: updater_cancel_ms = - ms  (the pass ended before the cancel)\n");
    return 0;
}
