// fvb scan of a million real photo files: 1,000,000 small camera-like JPEGs (an Exif segment with
// the shooting date, a 32 x 24 picture) in 10,000 folders of 100, every folder shot on a day of its
// own. Written by the benchmark under the temporary folder (it first says how much disk it needs
// and gives up if the disk lacks it) and removed at the end. Times the scan from an empty library
// and again unchanged against `find -printf '%s %T@'` over the same tree (warm file cache), and
// `exiftool -fast2` on a sample of 10,000 files, scaled to the million. Run alone: `make bench BENCH=1m`.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/image/exif_test_jpeg.h"
#include "image/bitmap.h"
#include "image/jpeg_codec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kParents = 100, kFoldersPerParent = 100, kFolders = kParents * kFoldersPerParent, kPerFolder = 100;
constexpr long kFiles = static_cast<long>(kFolders) * kPerFolder;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// seconds the command took, -1 when it failed; its peak resident set (MB) into *peakMb when asked
double RunTimed(const std::string& cmd, const fs::path& work, double* peakMb = nullptr) {
    fs::path timeFile = work / "time.txt";
    std::string full = peakMb ? "/usr/bin/time -f '%M' -o '" + timeFile.string() + "' " + cmd : cmd;
    auto t = Clock::now();
    int rc = std::system(full.c_str());
    double s = Since(t);
    if (peakMb) {
        std::ifstream in(timeFile);
        double kb = 0;
        in >> kb;
        *peakMb = kb / 1024.0;
    }
    return rc == 0 ? s : -1;
}

fs::path FolderOf(const fs::path& tree, int f) {
    char parent[16], name[32];
    std::snprintf(parent, sizeof parent, "%03d", f / kFoldersPerParent);
    std::snprintf(name, sizeof name, "DAY_%05d", f);
    return tree / parent / name;
}

// the camera file: the small picture wrapped in an Exif segment dated on folder f's day
// (2000-01-01 plus f days), the photos of a folder a minute apart
std::vector<uint8_t> PhotoFile(const std::vector<uint8_t>& jpeg, int f, int i) {
    int days = f, y = 2000, m = 1, d = 1;
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](int yr) { return (yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0; };
    while (days >= (leap(y) ? 366 : 365)) days -= leap(y) ? 366 : 365, ++y;
    while (days >= kMonthDays[m - 1] + (m == 2 && leap(y))) days -= kMonthDays[m - 1] + (m == 2 && leap(y)), ++m;
    d += days;
    char date[64];
    std::snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:00", y, m, d, 8 + i / 60, i % 60);
    return fv::testutil::WrapWithExif(jpeg, 1, {}, date);
}

bool WriteTree(const fs::path& tree, const std::vector<uint8_t>& jpeg) {
    for (int f = 0; f < kFolders; ++f) {
        fs::path dir = FolderOf(tree, f);
        fs::create_directories(dir);
        for (int i = 0; i < kPerFolder; ++i) {
            std::vector<uint8_t> bytes = PhotoFile(jpeg, f, i);
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
            std::string path = dir.string() + name;
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            ::close(fd);
            if (!ok) return false;
        }
    }
    return true;
}

double Median3(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[0] < 0 ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int, char** argv) {
    const fs::path work = fs::temp_directory_path() / ("fv-bench-scan1m-" + std::to_string(::getpid()));
    const std::string fvb = (fs::path(argv[0]).parent_path() / ".." / "fvb").string();
    auto none = [] {
        std::printf("bench: scan_1m_new_vs_find = - x\nbench: scan_1m_rescan_vs_find = - x\n"
                    "bench: scan_1m_vs_exiftool = - x\n");
    };
    if (!fs::exists(fvb)) {
        std::printf("no fvb beside the benchmarks (%s)\n", fvb.c_str());
        none();
        return 1;
    }
    // the disk it needs: every file takes whole blocks, every folder one more
    fv::TBitmap pic(32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = pic.ScanLine(y) + x * 3;
            p[0] = static_cast<uint8_t>(x * 8), p[1] = static_cast<uint8_t>(y * 10), p[2] = 128;
        }
    const std::vector<uint8_t> jpeg = fv::EncodeJpeg(pic, 85);
    const size_t fileBytes = PhotoFile(jpeg, 0, 0).size();
    fs::create_directories(work);
    struct statvfs vfs {};
    if (::statvfs(work.c_str(), &vfs) != 0) {
        std::printf("cannot read the free space of %s\n", work.c_str());
        none();
        return 1;
    }
    const double block = static_cast<double>(vfs.f_frsize);
    const double need = (static_cast<double>(kFiles) * std::ceil(fileBytes / block) + kFolders + kParents) * block;
    const double have = static_cast<double>(vfs.f_bavail) * block;
    std::printf("tree: %ld files of %zu bytes in %d folders under %s: needs %.2f GB of disk and %ld inodes; %.2f GB and "
                "%llu inodes free\n",
                kFiles, fileBytes, kFolders, work.c_str(), need / 1e9, kFiles + kFolders + kParents, have / 1e9,
                static_cast<unsigned long long>(vfs.f_favail));
    // room for the library's own files and the rest of the machine beside the tree
    if (have < need + 2e9 || static_cast<double>(vfs.f_favail) < static_cast<double>(kFiles) * 1.1) {
        std::printf("not enough disk for the tree: nothing written\n");
        none();
        fs::remove_all(work);
        return 1;
    }
    fflush(stdout);
    const fs::path tree = work / "tree";
    auto t = Clock::now();
    bool written = WriteTree(tree, jpeg);
    std::printf("tree written in %.1f s\n", Since(t));
    if (!written) {
        std::printf("the tree could not be written\n");
        none();
        fs::remove_all(work);
        return 1;
    }
    fflush(stdout);

    const std::string env = "env XDG_DATA_HOME='" + (work / "data").string() + "' XDG_CONFIG_HOME='" + (work / "config").string() + "' ";
    const std::string quiet = " > /dev/null 2>&1";
    const std::string findCmd = "find '" + tree.string() + "' -printf '%s %T@\\n'" + quiet;
    const std::string scanCmd = env + fvb + " scan '" + tree.string() + "'" + quiet;
    RunTimed(findCmd, work);  // warms the file cache
    std::vector<double> finds{RunTimed(findCmd, work)};
    double scanPeak = 0, rescanPeak = 0;
    const double scan = RunTimed(scanCmd, work, &scanPeak);
    std::printf("fvb scan from empty: %.1f s (peak %.0f MB)\n", scan, scanPeak);
    fflush(stdout);
    // the rescan and find alternate, three times each (the medians count)
    std::vector<double> rescans;
    for (int i = 0; i < 3; ++i) {
        rescans.push_back(RunTimed(scanCmd, work, &rescanPeak));
        finds.push_back(RunTimed(findCmd, work));
    }
    const double rescan = Median3(rescans), find = Median3(finds);
    std::printf("fvb rescan %.2f s (peak %.0f MB), find %.2f s\n", rescan, rescanPeak, find);

    // exiftool on the first 10,000 files (100 folders), scaled to the million
    double exif = -1;
    if (std::system("command -v exiftool > /dev/null 2>&1") == 0)
        exif = RunTimed("exiftool -fast2 -DateTimeOriginal -r '" + (tree / "000").string() + "'" + quiet, work);
    const double exifScaled = exif > 0 ? exif * kFiles / (kFoldersPerParent * kPerFolder) : -1;
    std::printf("exiftool -fast2 on 10,000 files: %.1f s, scaled to %ld files: %.0f s\n", exif, kFiles, exifScaled);

    t = Clock::now();
    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("tree removed in %.1f s%s\n", Since(t), ec ? " (with errors)" : "");
    std::printf("bench: scan_1m_new_s = %.1f s\n", scan);
    std::printf("bench: scan_1m_rescan_s = %.2f s\n", rescan);
    std::printf("bench: scan_1m_find_s = %.2f s\n", find);
    std::printf("bench: scan_1m_peak_mb = %.0f MB\n", scanPeak);
    if (scan > 0 && find > 0) std::printf("bench: scan_1m_new_vs_find = %.3f x\n", find / scan);
    else std::printf("bench: scan_1m_new_vs_find = - x\n");
    if (rescan > 0 && find > 0) std::printf("bench: scan_1m_rescan_vs_find = %.2f x\n", rescan / find);
    else std::printf("bench: scan_1m_rescan_vs_find = - x\n");
    if (scan > 0 && exifScaled > 0) std::printf("bench: scan_1m_vs_exiftool = %.2f x\n", exifScaled / scan);
    else std::printf("bench: scan_1m_vs_exiftool = - x\n");
    return 0;
}
