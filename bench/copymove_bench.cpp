// Copy and move of photos through the engine and the library, against the shell's tools on the
// same files in the same run:
//   copy_1000_vs_cp_p  1,000 camera JPEGs copied (each flushed, its folder flushed, the copy's
//                      catalog item made) vs "cp -p" of the set and "sync -f" of the destination
//   move_xfs_vs_mv     the set moved from a tmpfs (/dev/shm) to the disk (copied, flushed, read back
//                      from the disk, then the source deleted) vs "mv" and "sync -f"
// The sources are read once before each timing, so both sides read from the page cache.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine.h"
#include "library/catalog_item.h"
#include "library/copy_move.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "thumbs/engine_image_cache.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// processor time (user + system) of this process or of its finished children, in seconds
double CpuTime(int who) {
    struct rusage u;
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// wall time of a shell command; cpu: its processor time
double RunTimed(const std::string& cmd, double& cpu) {
    double c0 = CpuTime(RUSAGE_CHILDREN);
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = Since(t);
    cpu = CpuTime(RUSAGE_CHILDREN) - c0;
    return rc == 0 ? s : -1;
}

// 1,000 camera JPEGs from the sample photos, named as a camera names them
void MakeSet(const fs::path& dir) {
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(fs::path(FV_TESTDATA_DIR) / "photos"))
        if (e.path().extension() == ".jpg" && e.path().filename() != "corrupted.jpg") samples.push_back(e.path());
    std::sort(samples.begin(), samples.end());
    fs::create_directories(dir);
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        fs::copy_file(samples[static_cast<size_t>(i) % samples.size()], dir / name);
    }
}

uint64_t Bytes(const fs::path& dir) {
    uint64_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.file_size();
    return n;
}

struct TQuietHost : fv::TCopyMoveHost {
    int AskOverwrite(const fv::TCopyMoveConflict&) override { return fv::cmaNo; }
    int AskReadOnly(const fv::TCopyMoveConflict&) override { return fv::cmaNo; }
};

// the items of a folder, read into the library (not timed)
std::vector<fv::TCatalogItem*> ItemsOf(const fs::path& dir) {
    fv::TFolder* f = fv::CorvaFolders()->FindOrCreateFolderByPath(dir.string());
    f->SearchFiles(nullptr);
    fv::TItemList items;
    f->GetItems(items);
    return std::vector<fv::TCatalogItem*>(items.begin(), items.end());
}

double EngineRun(const fs::path& from, const fs::path& to, bool copy, size_t& done, size_t& failed, double& cpu) {
    std::vector<fv::TCatalogItem*> items = ItemsOf(from);
    fs::create_directories(to);
    TQuietHost host;
    fv::TCopyMoveThread run(items, copy, to.string(), &host);
    std::system(("cat '" + from.string() + "'/* > /dev/null").c_str());
    double c0 = CpuTime(RUSAGE_SELF);
    auto t = Clock::now();
    run.Run();
    double s = Since(t);
    cpu = CpuTime(RUSAGE_SELF) - c0;
    done = run.Result().Done.size();
    failed = run.Result().Failed.size();
    return s;
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("fv-bench-copymove-" + std::to_string(::getpid()));
    const fs::path shm = fs::path("/dev/shm") / ("fv-bench-copymove-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "data");
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    fv::AssembleEngine();
    fv::InitCorvaEngine();

    MakeSet(work / "set");
    std::printf("set: 1000 files, %.1f MB\n", Bytes(work / "set") / 1e6);

    size_t done = 0, failed = 0;
    double cpuOurs = 0, cpuTool = 0;
    const double ours = EngineRun(work / "set", work / "copy_ours", true, done, failed, cpuOurs);
    std::printf("engine copy, 1000 files: %.1f ms, cpu %.1f ms (%zu copied, %zu failed)\n", ours * 1e3, cpuOurs * 1e3, done, failed);
    fs::create_directories(work / "copy_cp");
    std::system(("cat '" + (work / "set").string() + "'/* > /dev/null").c_str());
    const double cp = RunTimed("cp -p '" + (work / "set").string() + "'/* '" + (work / "copy_cp").string() + "/' && sync -f '" +
                               (work / "copy_cp").string() + "'", cpuTool);
    std::printf("cp -p + sync -f, 1000 files: %.1f ms, cpu %.1f ms\n", cp * 1e3, cpuTool * 1e3);
    if (cp > 0 && done == 1000) std::printf("bench: copy_1000_vs_cp_p = %.2f x\n", ours / cp);
    else std::printf("bench: copy_1000_vs_cp_p = - x (a side failed)\n");

    struct stat a, b;
    fs::create_directories(shm);
    if (::stat(shm.c_str(), &a) == 0 && ::stat(work.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
        MakeSet(shm / "ours");
        MakeSet(shm / "mv");
        const double moved = EngineRun(shm / "ours", work / "move_ours", false, done, failed, cpuOurs);
        std::printf("engine move tmpfs -> disk, 1000 files: %.1f ms, cpu %.1f ms (%zu moved, %zu failed)\n", moved * 1e3,
                    cpuOurs * 1e3, done, failed);
        fs::create_directories(work / "move_mv");
        std::system(("cat '" + (shm / "mv").string() + "'/* > /dev/null").c_str());
        const double mv = RunTimed("mv '" + (shm / "mv").string() + "'/* '" + (work / "move_mv").string() + "/' && sync -f '" +
                                   (work / "move_mv").string() + "'", cpuTool);
        std::printf("mv + sync -f, 1000 files: %.1f ms, cpu %.1f ms\n", mv * 1e3, cpuTool * 1e3);
        if (mv > 0 && done == 1000) std::printf("bench: move_xfs_vs_mv = %.2f x\n", moved / mv);
        else std::printf("bench: move_xfs_vs_mv = - x (a side failed)\n");
    } else {
        std::printf("bench: move_xfs_vs_mv = - x (no tmpfs at /dev/shm)\n");
    }
    fv::FinalCorvaEngine();
    fv::DisassembleEngine();
    fs::remove_all(shm);
    fs::remove_all(work);
    return 0;
}
