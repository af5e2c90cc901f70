// The library engine: start (create, load, start) and end (stop, save, free) of a library of
// 100,000 items in 2,000 folders with 200 albums, and fvb scan of 10,000 camera JPEGs against
// exiftool and find over the same folder in the same run.
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine.h"
#include "library/album.h"
#include "library/calendar.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "thumbs/engine_image_cache.h"
#include "platform/datetime.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// the size of the library: 100,000 items unless a wrapper (engine_1m.cpp) sets another
#ifndef FV_BENCH_FOLDERS
#define FV_BENCH_FOLDERS 2000
#define FV_BENCH_PER_FOLDER 50
#define FV_BENCH_TAG "100k"
#endif

namespace {

constexpr int kFolders = FV_BENCH_FOLDERS, kPerFolder = FV_BENCH_PER_FOLDER;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds of the whole process (every thread): beside the wall clock, it shows how much of
// a figure was waiting on a busy machine
double ProcessCpu() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// the high-water mark of the resident set, from the kernel's own account of this process
double PeakMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double RunTimed(const std::string& cmd) {
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = Since(t);
    return rc == 0 ? s : -1;
}

// 2,000 folders of 50 items, each with a shooting date in the calendar; 200 albums of 250 entries
void MakeLibrary(const fs::path& work) {
    fv::AssembleEngine();
    fv::InitCorvaEngine();
    std::vector<fv::TCatalogItem*> all;
    all.reserve(static_cast<size_t>(kFolders) * kPerFolder);
    for (int f = 0; f < kFolders; ++f) {
        fs::path dir = work / "lib" / ("y" + std::to_string(2000 + f % 20)) / ("folder" + std::to_string(f));
        fs::create_directories(dir);
        fv::TFolder* folder = fv::CorvaFolders()->FindOrCreateFolderByPath(dir.string());
        for (int i = 0; i < kPerFolder; ++i) {
            bool created = false;
            fv::TCatalogItem* it = folder->FindOrCreateItem("IMG_" + std::to_string(10000 + i) + ".JPG", &created);
            it->SetShootingDate(fv::EncodeDateTime(2000 + f % 20, 1 + i % 12, 1 + f % 28, i % 24));
            it->SetInCalendar(true);
            all.push_back(it);
        }
    }
    fv::TAlbumList* albums = fv::CorvaAlbums();
    for (int a = 0; a < 200; ++a) {
        fv::TAlbum* album = albums->CreateAlbum(albums->GetRootAlbum(fv::atAlbum), fv::atAlbum, "", "Album " + std::to_string(a));
        for (int e = 0; e < 250; ++e) album->AddItem(all[(static_cast<size_t>(a) * 499 + static_cast<size_t>(e) * 7) % all.size()], e % 5);
    }
    all.clear();
    fv::FinalCorvaEngine();  // the first save writes the files
}

#ifdef FV_BENCH_DAMAGED
// The data folder the made-up library was saved into (CorvaData.tdb under XDG_DATA_HOME)
fs::path FindDataFolder(const fs::path& dataHome) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dataHome, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "CorvaData.tdb") return it->path().parent_path();
    return {};
}

// a file's FNV-1a hash, read in blocks (the process holds no copy of the library's files: the
// children's peak memory is their own)
uint64_t FileHash(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    uint64_t h = 1469598103934665603ull;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ static_cast<unsigned char>(buf[static_cast<size_t>(i)])) * 1099511628211ull;
    }
    return h;
}

// Overwrites 64 KiB in the middle of a file with a pattern that is no valid record (lengths and
// counts of 0xFFFFFFFF), or cuts it at half its size.
void DamageHalfway(const fs::path& p, bool cut) {
    auto size = fs::file_size(p);
    if (cut) {
        fs::resize_file(p, size / 2);
        return;
    }
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(size / 2));
    std::string junk(std::min<std::uintmax_t>(65536, size - size / 2), '\xff');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A library of the benchmark's size whose data files were damaged halfway, in three ways, each
// started and ended by a child process of its own (its time and peak memory are its own):
//   main_cut:   the folder data file cut at half its size, its ".bak" whole: the backup loads,
//               every item is there and the damaged file is set aside
//   both_junk:  the folder data file and its ".bak" overwritten halfway: the start goes on with
//               what could be read and says so, and the end does not save over either file
//   albums_cut: the album file and its ".bak" cut at half: the folders and calendar load whole
// The data folder is copied for each (disk: three times the library's files).
void DamagedFigures(const fs::path& work, int items) {
    fs::path data = FindDataFolder(work / "data");
    if (data.empty()) {
        std::printf("damaged: no data folder\n");
        return;
    }
    std::uintmax_t bytes = 0;
    for (auto& e : fs::directory_iterator(data))
        if (e.is_regular_file()) bytes += e.file_size();
    std::printf("damaged library cases: %.0f MB of disk each (3 cases, one at a time)\n", bytes / 1e6);
    const char* cases[] = {"main_cut", "both_junk", "albums_cut"};
    for (const char* name : cases) {
        const std::string c = name;
        fs::path home = work / ("damaged-" + c);
        fs::path copy = home / fs::relative(data, work / "data");
        fs::create_directories(copy);
        for (auto& e : fs::directory_iterator(data))
            if (e.is_regular_file() && e.path().extension() == ".tdb") fs::copy_file(e.path(), copy / e.path().filename());
        // the ".bak"s: the whole files of the save before
        for (const char* f : {"CorvaData", "CorvaGroup"})
            if (fs::exists(copy / (std::string(f) + ".tdb")))
                fs::copy_file(copy / (std::string(f) + ".tdb"), copy / (std::string(f) + ".bak"), fs::copy_options::overwrite_existing);
        if (c == "main_cut") DamageHalfway(copy / "CorvaData.tdb", true);
        if (c == "both_junk") {
            DamageHalfway(copy / "CorvaData.tdb", false);
            DamageHalfway(copy / "CorvaData.bak", false);
        }
        if (c == "albums_cut") {
            DamageHalfway(copy / "CorvaGroup.tdb", true);
            DamageHalfway(copy / "CorvaGroup.bak", true);
        }
        const uint64_t mainBefore = FileHash(copy / "CorvaData.tdb"), bakBefore = FileHash(copy / "CorvaData.bak");
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            fv::AssembleEngine();
            auto t = Clock::now();
            int loaded = -1;
            std::string problem, error;
            try {
                fv::InitCorvaEngine();
                loaded = fv::CorvaFolders() ? fv::CorvaFolders()->GetTotalItemCount() : -1;
                problem = fv::CorvaLibraryLoadProblem();
            } catch (const std::exception& e) {
                error = e.what();
            }
            double start = Since(t);
            int calendar = 0;
            if (loaded >= 0 && fv::CorvaCalendars()) {
                std::vector<fv::TCalendar*> stack{fv::CorvaCalendars()};
                while (!stack.empty()) {
                    fv::TCalendar* node = stack.back();
                    stack.pop_back();
                    calendar += static_cast<int>(node->GetCalendarItems().size());
                    fv::TFolderList subs;
                    node->GetSubFolders(subs);
                    for (fv::TCustomFolder* sub : subs) stack.push_back(static_cast<fv::TCalendar*>(sub));
                }
            }
            t = Clock::now();
            try {
                fv::FinalCorvaEngine();
            } catch (const std::exception& e) {
                error += std::string(error.empty() ? "" : "; ") + "end: " + e.what();
            }
            double end = Since(t);
            bool setAside = false;
            for (auto& e : fs::directory_iterator(copy))
                setAside = setAside || e.path().filename().string().starts_with("CorvaData.tdb.damaged-");
            bool untouched = FileHash(copy / "CorvaData.tdb") == mainBefore && FileHash(copy / "CorvaData.bak") == bakBefore;
            bool ok = false;
            if (c == "main_cut") ok = loaded == items && setAside && problem.empty();
            if (c == "both_junk") ok = loaded >= 0 && loaded < items && !problem.empty() && untouched;
            if (c == "albums_cut") ok = loaded == items && calendar == items && !problem.empty();
            std::printf("damaged %s: %d of %d items, %d in the calendar, start %.0f ms, end %.0f ms, peak %.0f MB, "
                        "damaged file set aside: %s, folder files as they were: %s, %s%s%s\n",
                        name, loaded, items, calendar, start * 1000, end * 1000, PeakMb(), setAside ? "yes" : "no",
                        untouched ? "yes" : "no", ok ? "as expected" : "NOT AS EXPECTED",
                        error.empty() ? "" : ", error: ", error.c_str());
            if (!problem.empty()) {
                std::string first = problem.substr(0, problem.find('\r'));
                std::printf("  the message: %s\n", first.c_str());
            }
            std::printf("bench: engine_" FV_BENCH_TAG "_damaged_%s_start_ms = %.1f ms\n", name, start * 1000);
            std::printf("bench: engine_" FV_BENCH_TAG "_damaged_%s_peak_mb = %.1f MB\n", name, PeakMb());
            std::fflush(stdout);
            std::_Exit(ok ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            std::printf("damaged %s: the start or end crashed\n", name);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
}
#endif

void EngineFigures(const fs::path& work) {
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    // The library is made and saved by a child process, so that the start below runs in a process
    // whose heap never held a library, as the browser's start does.
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        MakeLibrary(work);
        std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("bench: engine_" FV_BENCH_TAG "_start_ms = - ms\nbench: engine_" FV_BENCH_TAG "_end_ms = - ms\nbench: engine_" FV_BENCH_TAG "_peak_mb = - MB\n");
        return;
    }
#ifdef FV_BENCH_DAMAGED
    DamagedFigures(work, kFolders * kPerFolder);
#endif
    fv::AssembleEngine();
    auto t = Clock::now();
    double c = ProcessCpu();
    fv::InitCorvaEngine();
    double start = Since(t), startCpu = ProcessCpu() - c;
    int items = fv::CorvaFolders()->GetTotalItemCount();
    // one change, as after any session: the end writes the folder data file again (an unchanged
    // file would be left alone)
    if (fv::TFolder* f = fv::CorvaFolders()->FindFolderByPath((work / "lib/y2000/folder0").string())) {
        if (fv::TCatalogItem* it = f->FindItem("IMG_10000.JPG")) it->SetRating(2);
    }
    t = Clock::now();
    c = ProcessCpu();
    fv::FinalCorvaEngine();
    double end = Since(t), endCpu = ProcessCpu() - c;
    std::printf("library of %d items: start %.3f s (cpu %.3f s), end %.3f s (cpu %.3f s)\n", items, start, startCpu, end,
                endCpu);
    std::printf("bench: engine_" FV_BENCH_TAG "_start_ms = %.1f ms\n", start * 1000);
    std::printf("bench: engine_" FV_BENCH_TAG "_end_ms = %.1f ms\n", end * 1000);
    std::printf("bench: engine_" FV_BENCH_TAG "_peak_mb = %.1f MB\n", PeakMb());
}

void ScanFigures(const fs::path& work, const std::string& fvb, bool withExiftool) {
    // 10,000 camera JPEGs: hard links to the sample photos, so the disk holds them once and the
    // file cache is warm for every contender
    fs::path photos = work / "photos";
    std::vector<fs::path> samples;
    for (auto& e : fs::directory_iterator(fs::path(FV_TESTDATA_DIR) / "photos"))
        if (e.is_regular_file() && e.path().extension() == ".jpg" && e.file_size() < 200000) samples.push_back(e.path());
    if (samples.empty() || !fs::exists(fvb)) {
        std::printf("bench: scan_10k_vs_exiftool = - x\nbench: scan_rescan_10k_vs_find = - x\n");
        return;
    }
    for (int i = 0; i < 10000; ++i) {
        fs::path dir = photos / ("DCIM" + std::to_string(100 + i / 500));
        if (i % 500 == 0) fs::create_directories(dir);
        fs::create_hard_link(samples[static_cast<size_t>(i) % samples.size()], dir / ("P" + std::to_string(1000000 + i) + ".jpg"));
    }
    std::string env = "XDG_DATA_HOME='" + (work / "scan-data").string() + "' XDG_CONFIG_HOME='" + (work / "config").string() + "' ";
    std::string quiet = " > /dev/null 2>&1";
    RunTimed("find '" + photos.string() + "' -printf '%s %T@\\n'" + quiet);  // warms the cache
    double scan = RunTimed(env + fvb + " scan '" + photos.string() + "'" + quiet);
    // the rescan and find alternate, three times each (the median counts): a busy machine slows
    // whichever runs at a bad moment
    std::vector<double> rescans, finds;
    for (int i = 0; i < 3; ++i) {
        rescans.push_back(RunTimed(env + fvb + " scan '" + photos.string() + "'" + quiet));
        finds.push_back(RunTimed("find '" + photos.string() + "' -printf '%s %T@\\n'" + quiet));
    }
    std::sort(rescans.begin(), rescans.end());
    std::sort(finds.begin(), finds.end());
    double rescan = rescans[0] < 0 ? -1 : rescans[1], find = finds[0] < 0 ? -1 : finds[1];
    bool haveExiftool = withExiftool && std::system("command -v exiftool > /dev/null 2>&1") == 0;
    double exif = haveExiftool ? RunTimed("exiftool -fast2 -DateTimeOriginal -r '" + photos.string() + "'" + quiet) : -1;
    std::printf("fvb scan %.3f s, rescan %.3f s, find %.3f s, exiftool %.3f s\n", scan, rescan, find, exif);
    if (exif > 0 && scan > 0) std::printf("bench: scan_10k_vs_exiftool = %.2f x\n", exif / scan);
    else std::printf("bench: scan_10k_vs_exiftool = - x\n");
    if (find > 0 && rescan > 0) std::printf("bench: scan_rescan_10k_vs_find = %.2f x\n", rescan / find);
    else std::printf("bench: scan_rescan_10k_vs_find = - x\n");
}

}  // namespace

// "engine_bench engine" or "engine_bench scan" runs one half; "engine_bench rescan" the scan
// figures without exiftool, which alone takes minutes
int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    fs::path work = fs::temp_directory_path() / ("fv-bench-engine-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    std::string fvb = (fs::path(argv[0]).parent_path() / ".." / "fvb").string();
#ifdef FV_BENCH_ENGINE_ONLY
    only = "engine";
#endif
    if (only.empty() || only == "scan" || only == "rescan") ScanFigures(work, fvb, only != "rescan");
    if (only.empty() || only == "engine") EngineFigures(work);  // last: its peak memory is this process's own
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
