// Writing photos: shooting dates of 1,000 camera JPEGs changed in place against exiftool, and
// save-as of a 24 MP camera JPEG (Canon 40D EXIF) resized to 1600 x 1200 against ImageMagick's
// convert, and at full size against djpeg | cjpeg, on the same files in the same run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/exif_jpeg_save.h"
#include "image/jpeg_codec.h"
#include "library/exif_date_changer.h"
#include "metadata/jpeg_info.h"
#include "platform/stream.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

// Builds a picture of three bytes per pixel, as the loop steps. Red climbs from about 60 at the
// left edge to about 180 at the right, blue falls from 200 to about 70, and green rises down the
// picture with +20 on alternate cells of a 37 x 41 checker. A linear congruential step per pixel
// gives the grain: seed >> 28 is 0..15, so n runs from -8 to 7. Each channel is clamped to 0..255.
TBitmap CameraPicture(int w, int h, uint32_t seed) {
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>(seed >> 28) - 8;
            p[0] = static_cast<uint8_t>(std::clamp(60 + 120 * x / w + n, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(90 + 100 * y / h + ((x / 37 + y / 41) % 2) * 20 + n, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(200 - 130 * x / w + n, 0, 255));
        }
    }
    return b;
}

// Seconds on the steady clock since its own epoch, so only the difference of two calls means
// anything.
double Wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of the calling thread alone, so other load on the machine does not enter the save-as
// figures.
double ThreadCpu() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU of all children reaped so far, summed over user and system time. A difference taken around
// std::system gives that command's processes, their start included.
double ChildCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The shell's `command -v` exits with 0 only when it finds the tool.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A missing or unreadable file gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// the camera's APP1 segment (marker to end) of a sample file
std::vector<uint8_t> App1Of(const std::vector<uint8_t>& jpeg) {
    // The segment is taken only when APP1 follows SOI directly at offset 2; otherwise the result
    // is empty and nothing is inserted later. The big-endian length counts its own two bytes but
    // not the marker, so the copy is 2 + len bytes from offset 2.
    if (jpeg.size() < 6 || jpeg[2] != 0xFF || jpeg[3] != 0xE1) return {};
    const size_t len = (static_cast<size_t>(jpeg[4]) << 8) | jpeg[5];
    return std::vector<uint8_t>(jpeg.begin() + 2, jpeg.begin() + static_cast<std::ptrdiff_t>(2 + 2 + len));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The process id keeps concurrent runs from writing into each other's folders.
    const std::string dir = "/tmp/fv-bench-write-" + std::to_string(getpid());
    fs::create_directories(dir + "/ours");
    fs::create_directories(dir + "/peer");
    const std::vector<uint8_t> sample = ReadAll(FV_TESTDATA_DIR "/photos/Canon_40D.jpg");

    // ---- 1,000 date changes
    std::vector<std::string> ours, peer;
    // Both sets start from identical copies of the sample, so each tool rewrites the same 1,000
    // files.
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
        ours.push_back(dir + "/ours" + name);
        peer.push_back(dir + "/peer" + name);
        WriteAll(ours.back(), sample);
        WriteAll(peer.back(), sample);
    }
    const TDateTime target = EncodeDateTime(2011, 3, 4, 5, 6, 7);
    const TDateTime old = EncodeDateTime(2008, 5, 30, 15, 56, 1);
    double t0 = Wall();
    int rewritten = 0;
    // Only files whose outcome is Rewritten are counted, and the figure printed below shows that
    // count.
    for (const auto& f : ours) rewritten += ChangeFileShootingDate(f, true, old, target, dcAll).Outcome == TDateChange::Rewritten;
    FlushFileSystemsOf(ours);
    const double oursDate = Wall() - t0;
    std::printf("date change, 1000 files: %.1f ms (%d rewritten in place)\n", oursDate * 1e3, rewritten);
    if (Have("exiftool")) {
        t0 = Wall();
        // one exiftool process over all files, as its users run it; it rewrites each file whole
        const std::string cmd = "exiftool -q -overwrite_original '-DateTimeOriginal=2011:03:04 05:06:07' '" + dir + "/peer' >/dev/null";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "exiftool failed\n");
        const double peerDate = Wall() - t0;
        // every file of both sets reads the new date back
        int same = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // options is set again before the second read, so that read asks for jiExif whatever
            // the first call left in the variable.
            uint8_t options = jiExif;
            TJpegInfoExRec a, b;
            ReadJpegInfoExFromFile(ours[i], options, a);
            options = jiExif;
            ReadJpegInfoExFromFile(peer[i], options, b);
            // The lambda treats a TDateTime as days, so multiplying by 86400 and rounding gives
            // whole seconds and removes floating-point noise from the comparison.
            auto second = [](TDateTime d) { return std::llround(d * 86400); };
            same += second(a.ShootingDate) == second(target) && second(b.ShootingDate) == second(target);
        }
        std::printf("exiftool, 1000 files: %.1f ms; files of both sets that read the new date: %d of %zu\n",
                    peerDate * 1e3, same, ours.size());
        // A value below 1 means ours took less wall time than exiftool.
        std::printf("bench: datechange_1000_vs_exiftool = %.3f x\n", oursDate / peerDate);
    } else {
        std::printf("bench: datechange_1000_ms = %.1f ms\n", oursDate * 1e3);
        std::printf("bench: datechange_1000_vs_exiftool = - x (exiftool is not installed)\n");
    }

    // ---- save-as of a 24 MP camera JPEG
    std::vector<uint8_t> big = EncodeJpeg(CameraPicture(6000, 4000, 11), 92);
    const std::vector<uint8_t> app1 = App1Of(sample);
    // The sample's APP1 goes right after SOI, so the source carries the camera's EXIF into
    // save-as.
    big.insert(big.begin() + 2, app1.begin(), app1.end());
    const std::string src = dir + "/big.jpg";
    WriteAll(src, big);
    // Each run keeps the smallest time over its rounds, with the clock passed in. 1e30 starts
    // above any real time.
    auto best = [](int rounds, auto clock, auto fn) {
        double b = 1e30;
        for (int i = 0; i < rounds; ++i) {
            const double s = clock();
            fn();
            b = std::min(b, clock() - s);
        }
        return b;
    };
    TSaveAsRequest r;
    r.Source = src;
    r.Save.Quality = 90;
    r.Save.Replace = true;
    r.Resize = true;
    r.Width = 1600;
    r.Height = 1200;
    const double oursResize = best(3, ThreadCpu, [&] { SavePhotoAs(r, dir + "/resized.jpg"); });
    // The same request is reused, so Source, Quality and Replace stay as set and only resizing is
    // turned off.
    r.Resize = false;
    const double oursFull = best(2, ThreadCpu, [&] { SavePhotoAs(r, dir + "/full.jpg"); });
    std::printf("save-as 6000x4000 -> 1600x1200 q90: %.1f ms CPU\n", oursResize * 1e3);
    std::printf("save-as 6000x4000 full size q90:    %.1f ms CPU\n", oursFull * 1e3);
    if (Have("convert")) {
        // The convert side is measured with ChildCpu, process start included, while ours is
        // measured with ThreadCpu. The printed ratio sets the two against each other.
        const double c = best(3, ChildCpu, [&] {
            const std::string cmd = "convert '" + src + "' -resize 1600x1200 -quality 90 '" + dir + "/convert.jpg'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "convert failed\n");
        });
        std::printf("convert -resize 1600x1200 -quality 90: %.1f ms CPU (process start included)\n", c * 1e3);
        std::printf("bench: saveas_resize_vs_convert = %.2f x\n", oursResize / c);
    } else {
        std::printf("bench: saveas_resize_vs_convert = - x (convert is not installed)\n");
    }
    if (Have("djpeg") && Have("cjpeg")) {
        const double d = best(2, ChildCpu, [&] {
            const std::string cmd = "djpeg '" + src + "' | cjpeg -quality 90 > '" + dir + "/cjpeg.jpg'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "djpeg | cjpeg failed\n");
        });
        std::printf("djpeg | cjpeg -quality 90: %.1f ms CPU (two process starts included)\n", d * 1e3);
        std::printf("bench: saveas_full_vs_djpeg_cjpeg = %.2f x\n", oursFull / d);
    } else {
        std::printf("bench: saveas_full_vs_djpeg_cjpeg = - x (djpeg/cjpeg are not installed)\n");
    }
    // The samples, outputs and both date sets are removed together.
    fs::remove_all(dir);
    return 0;
}
