// Copy and move of photos through the engine and the library, against the shell's tools on the
// same files in the same run:
//   copy_1000_vs_cp_p  1,000 camera JPEGs copied (each flushed, its folder flushed, the copy's
//                      catalog item made) vs "cp -p" of the set and "sync -f" of the destination
//   move_xfs_vs_mv     the set moved from a tmpfs (/dev/shm) to the disk (copied, flushed, read back
//                      from the disk, then the source deleted) vs "mv" and "sync -f"
//   folder_copy_1000_vs_cp_rp  the set's folder copied whole through the library (the folder
//                      command's copy: questions, all or nothing) vs "cp -rp" and "sync -f";
//                      folder_copy_1000_ms is its median time
// Fair to both sides: the set is flushed before the first timing (else the first side to flush
// pays for writing the set), the disk is flushed and the sources read into the page cache before
// every timing, one round is run and discarded to warm both, and the sides take turns at going
// first. Nothing is deleted between the timings (a deletion's discards of freed blocks would slow
// whichever side comes next). Each round's figures are printed; the result is the median of the
// rounds' ratios. FV_BENCH_ONLY=copy, =folder or =move runs that part alone (for profiling).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "core/engine.h"
#include "library/catalog_item.h"
#include "library/copy_move.h"
#include "library/engine_folder_ops.h"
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// what the last timing left dirty goes to the disk now, and the sources are in the page cache
void Settle(const fs::path& sources) {
    ::sync();
    std::system(("cat '" + sources.string() + "'/* > /dev/null").c_str());
}

double EngineRun(const fs::path& from, const fs::path& to, bool copy, size_t& done, size_t& failed, double& cpu) {
    std::vector<fv::TCatalogItem*> items = ItemsOf(from);
    fs::create_directories(to);
    TQuietHost host;
    fv::TCopyMoveThread run(items, copy, to.string(), &host);
    Settle(from);  // after the library read the folder
    double c0 = CpuTime(RUSAGE_SELF);
    auto t = Clock::now();
    run.Run();
    double s = Since(t);
    cpu = CpuTime(RUSAGE_SELF) - c0;
    done = run.Result().Done.size();
    failed = run.Result().Failed.size();
    return s;
}

constexpr int kRounds = 5;  // after one discarded round

struct TSide {
    double Wall = -1, Cpu = 0;
};

// One round of a figure against a peer tool. The side that runs first alternates, so neither always
// meets the disk still busy with the other's flush. Prints the round; gives ours over the tool's time.
template <class Ours, class Tool>
double AlternatingRound(const char* what, const char* toolName, const char* toolShort, int round, const TSide& ours,
                        const TSide& tool, Ours runOurs, Tool runTool) {
    if (round % 2) {
        runTool();
        runOurs();
    } else {
        runOurs();
        runTool();
    }
    const double ratio = tool.Wall > 0 ? ours.Wall / tool.Wall : 0;
    std::printf("%s round %d%s (%s first): engine %.1f ms (cpu %.1f), %s %.1f ms (cpu %.1f), %.2f x\n", what, round,
                round == 0 ? " [warm-up, discarded]" : "", round % 2 ? toolShort : "engine", ours.Wall * 1e3, ours.Cpu * 1e3,
                toolName, tool.Wall * 1e3, tool.Cpu * 1e3, ratio);
    return ratio;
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

    const char* only = std::getenv("FV_BENCH_ONLY");
    auto runs = [&](const char* part) { return !only || std::string(only) == part; };

    // ---- copy: engine vs cp -p + sync -f, alternating which goes first
    std::vector<double> ratios;
    bool allDone = true;
    for (int round = 0; round <= kRounds && runs("copy"); ++round) {
        const std::string tag = std::to_string(round);
        TSide ours, tool;
        auto runOurs = [&] {
            size_t done = 0, failed = 0;
            ours.Wall = EngineRun(work / "set", work / ("copy_ours" + tag), true, done, failed, ours.Cpu);
            if (done != 1000 || failed != 0) allDone = false;
        };
        auto runTool = [&] {
            fs::create_directories(work / ("copy_cp" + tag));
            Settle(work / "set");
            const std::string dst = (work / ("copy_cp" + tag)).string();
            tool.Wall = RunTimed("cp -p '" + (work / "set").string() + "'/* '" + dst + "/' && sync -f '" + dst + "'", tool.Cpu);
        };
        const double ratio = AlternatingRound("copy", "cp -p + sync -f", "cp", round, ours, tool, runOurs, runTool);
        if (round > 0) ratios.push_back(ratio);
    }
    if (!runs("copy"))
        ;
    else if (allDone && std::find(ratios.begin(), ratios.end(), 0.0) == ratios.end())
        std::printf("bench: copy_1000_vs_cp_p = %.2f x\n", Median(ratios));
    else
        std::printf("bench: copy_1000_vs_cp_p = - x (a side failed)\n");

    // ---- a whole folder copied: the library's folder copy vs cp -rp + sync -f
    if (runs("folder")) {
        std::vector<double> times;
        ratios.clear();
        bool ok = true;
        for (int round = 0; round <= kRounds; ++round) {
            const std::string tag = std::to_string(round);
            TSide ours, tool;
            auto runOurs = [&] {
                const fs::path to = work / ("fcopy_ours" + tag);
                fs::create_directories(to);
                fv::TFolder* source = fv::CorvaFolders()->FindOrCreateFolderByPath((work / "set").string());
                fv::TFolder* target = fv::CorvaFolders()->FindOrCreateFolderByPath(to.string());
                Settle(work / "set");
                double c0 = CpuTime(RUSAGE_SELF);
                auto t = Clock::now();
                try {
                    fv::CorvaEngineCopyFolder(source, target);
                } catch (const std::exception& e) {
                    std::printf("folder copy failed: %s\n", e.what());
                    ok = false;
                }
                ours.Wall = Since(t);
                ours.Cpu = CpuTime(RUSAGE_SELF) - c0;
                if (!fs::exists(to / "set/IMG_1000.JPG")) ok = false;
            };
            auto runTool = [&] {
                const fs::path to = work / ("fcopy_cp" + tag);
                fs::create_directories(to);
                Settle(work / "set");
                tool.Wall = RunTimed("cp -rp '" + (work / "set").string() + "' '" + to.string() + "/' && sync -f '" + to.string() + "'",
                                     tool.Cpu);
            };
            const double ratio = AlternatingRound("folder copy", "cp -rp + sync -f", "cp", round, ours, tool, runOurs, runTool);
            if (round > 0) {
                ratios.push_back(ratio);
                times.push_back(ours.Wall);
            }
        }
        if (ok && std::find(ratios.begin(), ratios.end(), 0.0) == ratios.end()) {
            std::printf("bench: folder_copy_1000_ms = %.1f ms\n", Median(times) * 1e3);
            std::printf("bench: folder_copy_1000_vs_cp_rp = %.2f x\n", Median(ratios));
        } else {
            std::printf("bench: folder_copy_1000_ms = - ms (a side failed)\n");
        }
    }

    // ---- move from a tmpfs to the disk: engine vs mv + sync -f
    struct stat a, b;
    fs::create_directories(shm);
    if (!runs("move")) {
    } else if (::stat(shm.c_str(), &a) == 0 && ::stat(work.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
        ratios.clear();
        allDone = true;
        for (int round = 0; round <= kRounds; ++round) {
            const std::string tag = std::to_string(round);
            MakeSet(shm / ("ours" + tag));
            MakeSet(shm / ("mv" + tag));
            TSide ours, tool;
            auto runOurs = [&] {
                size_t done = 0, failed = 0;
                ours.Wall = EngineRun(shm / ("ours" + tag), work / ("move_ours" + tag), false, done, failed, ours.Cpu);
                if (done != 1000 || failed != 0) allDone = false;
            };
            auto runTool = [&] {
                fs::create_directories(work / ("move_mv" + tag));
                Settle(shm / ("mv" + tag));
                const std::string dst = (work / ("move_mv" + tag)).string();
                tool.Wall = RunTimed("mv '" + (shm / ("mv" + tag)).string() + "'/* '" + dst + "/' && sync -f '" + dst + "'", tool.Cpu);
            };
            const double ratio = AlternatingRound("move", "mv + sync -f", "mv", round, ours, tool, runOurs, runTool);
            if (round > 0) ratios.push_back(ratio);
        }
        if (allDone && std::find(ratios.begin(), ratios.end(), 0.0) == ratios.end())
            std::printf("bench: move_xfs_vs_mv = %.2f x\n", Median(ratios));
        else
            std::printf("bench: move_xfs_vs_mv = - x (a side failed)\n");
    } else {
        std::printf("bench: move_xfs_vs_mv = - x (no tmpfs at /dev/shm)\n");
    }
    fv::FinalCorvaEngine();
    fv::DisassembleEngine();
    fs::remove_all(shm);
    fs::remove_all(work);
    return 0;
}
