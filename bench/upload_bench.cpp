// The photo-book upload: preparing a 24-megapixel photo for a 1600 x 1600 limit at quality 90
// beside vipsthumbnail and ImageMagick on the same files, all eight pictures beside the full
// size alone, a 50-photo job's sending beside curl --parallel with the same forms to the same
// stand-in, and the background uploader's abort in mid-transfer to a silent service.
//   bench: upload_prep_vs_vipsthumbnail, upload_prep_vs_convert  (time, ours / theirs)
//   bench: upload_prep_all_vs_full                               (time, eight pictures / full size)
//   bench: upload_job_vs_curl_parallel, ..._slow                 (throughput, ours / curl)
//   bench: backuploader_abort_ms
// vipsthumbnail runs once over all the photos (its fastest form); convert takes one file a
// process, as it is given, its process start in its figure. The slow figure has the stand-in read
// every upload at 2 MB/s, for us and curl alike.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/service/stand_in.h"
#include "image/jpeg_codec.h"
#include "service/api.h"
#include "service/back_uploader.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "service/uploader.h"

namespace fs = std::filesystem;
using namespace fv;

namespace {

// Turns a steady-clock span into seconds as a double, so a span of 1500 ms gives 1.5.
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs f the given number of times and keeps the shortest wall time. The start value of 1e9 is
// replaced by the first run; with zero runs, 1e9 is what comes back.
template <class F>
double Best(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    }
    return best;
}

// Asks the shell's `command -v` for the tool with all output thrown away. The result is true only
// when that exits 0.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Paints a w x h bitmap, three bytes a pixel at x*3, from a pattern of x, y and seed, so each seed
// gives a different picture. It encodes the bitmap as a JPEG at quality 92, writes it to path and
// returns path.
std::string MakePhoto(const std::string& path, int w, int h, int seed) {
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<uint8_t>((x * 7 + y * 3 + seed) ^ (x >> 3));
            row[x * 3 + 1] = static_cast<uint8_t>((y * 5 + seed * 11) ^ (y >> 2));
            row[x * 3 + 2] = static_cast<uint8_t>(x + y * 2);
        }
    }
    std::vector<uint8_t> bytes = EncodeJpeg(bmp, 92);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Builds one request: fit within 1600 x 1600 at quality 90, written to full.jpg under out. With
// slots, it also fills slots 1 to 7 with the square sides in kSides at quality 85, so slot 3 is
// 480 x 480.
TUploadPrepare Prep(const std::string& src, const std::string& out, bool slots) {
    TUploadPrepare p;
    p.Source = src;
    p.LimitWidth = p.LimitHeight = 1600;
    p.Quality = 90;
    p.FullPath = out + "/full.jpg";
    static const int kSides[7] = {160, 320, 480, 640, 800, 1024, 1280};
    if (slots)
        for (int n = 0; n < 7; ++n) p.Slots[n] = {n + 1, kSides[n], kSides[n], 85};
    // Captures out by value, so the lambda stays usable after Prep returns. For n = 3 it names
    // out/slot3.jpg.
    p.SlotPath = [out](int n) { return out + "/slot" + std::to_string(n) + ".jpg"; };
    return p;
}

}  // namespace

int main() {
    // The process id in the folder name keeps two runs at once apart.
    fs::path work = fs::temp_directory_path() / ("fv-upload-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "out");
    // Three 6000 x 4000 photos (24 megapixels each), seeded by their index so that no two are
    // alike.
    const int kPhotos = 3;
    std::vector<std::string> photos;
    for (int i = 0; i < kPhotos; ++i)
        photos.push_back(MakePhoto((work / Format("p%d.jpg", i)).string(), 6000, 4000, i));
    const std::string out = (work / "out").string();

    // The full size alone, best of 3 passes over all three photos. Dividing by kPhotos gives a
    // per-photo figure: 0.6 s gives 200 ms.
    double ours = Best(3, [&] {
        for (auto& p : photos) {
            TUploadPrepare x = Prep(p, out, false);
            PrepareUploadPicture(x);
        }
    });
    double all = Best(3, [&] {
        for (auto& p : photos) {
            TUploadPrepare x = Prep(p, out, true);
            PrepareUploadPicture(x);
        }
    });
    std::printf("ours: %.1f ms per 24 MP photo (full size), %.1f ms with the seven slots\n", ours / kPhotos * 1e3,
                all / kPhotos * 1e3);
    std::printf("bench: upload_prep_all_vs_full = %.2f x\n", all / ours);
    if (Have("vipsthumbnail")) {
        // one process over all the photos, vipsthumbnail's fastest form
        std::string cmd = "vipsthumbnail --size 1600x1600 -o '" + out + "/v_%s.jpg[Q=90]'";
        for (auto& p : photos) cmd += " '" + p + "'";
        double v = Best(3, [&] { std::system(cmd.c_str()); });
        // The figure is ours / theirs in time, so a value below 1 means our preparation finished
        // first.
        std::printf("bench: upload_prep_vs_vipsthumbnail = %.2f x\n", ours / v);
    } else {
        std::printf("vipsthumbnail is not installed\nbench: upload_prep_vs_vipsthumbnail = - x\n");
    }
    if (Have("convert")) {
        // Best of 2, one convert process per photo, each writing over the same c.jpg. Each process
        // start is part of the time.
        double c = Best(2, [&] {
            for (auto& p : photos)
                std::system(("convert '" + p + "' -auto-orient -resize 1600x1600 -quality 90 '" + out + "/c.jpg'").c_str());
        });
        std::printf("convert: %.1f ms per photo (process start included)\n", c / kPhotos * 1e3);
        std::printf("bench: upload_prep_vs_convert = %.2f x\n", ours / c);
    } else {
        std::printf("bench: upload_prep_vs_convert = - x\n");
    }

    // 50 prepared photos sent by our job's workers and by curl, N transfers at once
    TStandInService s(std::string(FV_BINARY_DIR) + "/fvservice");
    FVApiParams().SetParams("sessionid=test-session,getappinfourl=" + s.Base() + "/getAppInfo.php", true);
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, s.Base() + "/api/", "", s.Base() + "/getAppInfo.php", "",
                                       s.Base() + "/remote/", 0, 0, 0, true, true, false, false);
    // Fifty uploads, four at a time both for our workers and for curl.
    const int kJob = 50, kParallel = 4;
    std::vector<std::string> prepared;
    for (int i = 0; i < kJob; ++i) {
        std::string dst = (work / Format("u%d.jpg", i)).string();
        // Only the first five files are encoded (1600 x 1067). Every later one copies prepared[i %
        // 5], so u12 is a copy of u2.
        if (i < 5) MakePhoto(dst, 1600, 1067, i);
        else fs::copy_file(prepared[i % 5], dst);
        prepared.push_back(dst);
    }
    // The total size feeds only the MB figure in the printout.
    int64_t bytes = 0;
    for (auto& p : prepared) bytes += static_cast<int64_t>(fs::file_size(p));
    // Four threads, each with its own client, claim indexes from one shared counter. next++ hands
    // out 0 to 49 once each, so every photo goes out exactly once, and a slow upload only delays
    // the thread that holds it.
    auto sendOurs = [&] {
        std::atomic<int> next{0};
        std::vector<std::thread> t;
        for (int k = 0; k < kParallel; ++k)
            t.emplace_back([&] {
                THttpClient c;
                for (int i; (i = next++) < kJob;) {
                    std::string res;
                    TFVApiResult r;
                    FVApi_UploadEx("1001", prepared[i], "", {}, prepared[i], false, 1067, 1600, -1, i, res, r, &c);
                }
            });
        for (auto& x : t) x.join();
    };
    double oursSend = Best(3, sendOurs);
    // One block of the same form fields per photo, split by `next` lines with none after the last,
    // so `curl -K` reads fifty transfers.
    std::string cfg = (work / "curl.cfg").string();
    {
        std::ofstream f(cfg);
        for (int i = 0; i < kJob; ++i)
            f << "url = \"" << s.Base() << "/api/upload.php\"\nform = \"sessionid=test-session\"\nform = \"folvaneid=1001\"\n"
              << "form = \"editmode=contents\"\nform = \"photoindex=" << i << "\"\nform = \"resuuid=\"\nform = \"comment=\"\n"
              << "form = \"orgfilename=" << prepared[i] << "\"\nform = \"data=@" << prepared[i] << "\"\noutput = \"/dev/null\"\n"
              << (i + 1 < kJob ? "next\n" : "");
    }
    // --parallel-max matches kParallel, so both sides keep four transfers open. stderr is
    // discarded.
    const std::string curlCmd = "curl -s --no-progress-meter --parallel --parallel-max " + std::to_string(kParallel) +
                                " -K '" + cfg + "' 2>/dev/null";
    if (Have("curl")) {
        double curlSend = Best(3, [&] { std::system(curlCmd.c_str()); });
        std::printf("send %d photos (%.1f MB), %d at once: ours %.3f s, curl %.3f s (one process)\n", kJob,
                    bytes / 1048576.0, kParallel, oursSend, curlSend);
        // Written as curl / ours in time, which is the throughput ratio ours / curl: above 1 means
        // our job was faster.
        std::printf("bench: upload_job_vs_curl_parallel = %.2f x\n", curlSend / oursSend);
        // every connection read at 2 MB/s by the service
        s.Fault("/api/upload.php", {{"body_rate", "2097152"}});
        // One run each, since every upload is read at 2 MB/s. The fault is cleared afterwards, so
        // the abort step below meets only its own fault.
        const double oursSlow = Best(1, sendOurs), curlSlow = Best(1, [&] { std::system(curlCmd.c_str()); });
        s.Fault("/api/upload.php", {{"clear", "1"}});
        std::printf("at 2 MB/s a connection: ours %.3f s, curl %.3f s\n", oursSlow, curlSlow);
        std::printf("bench: upload_job_vs_curl_parallel_slow = %.2f x\n", curlSlow / oursSlow);
    } else {
        std::printf("bench: upload_job_vs_curl_parallel = - x\nbench: upload_job_vs_curl_parallel_slow = - x\n");
    }

    // abort in mid-transfer to a silent service
    SetPictoriumWorkFolder((work / "pictorium").string());
    // A cache folder for the item, holding a copy of the first prepared photo, and one queued
    // back-upload item that names both files.
    std::string cache = UploadCachePath("photo1", "1001");
    fs::create_directories(cache);
    fs::copy_file(prepared[0], cache + "res-1_160_107.jpg");
    SaveBackUploadItem("ls-x", "photo1", "1001", 2, prepared[0], cache + "res-1_160_107.jpg", "res-1");
    s.Fault("/api/uploadBack.php", {{"hang", "1"}, {"hang_ms", "20000"}});
    {
        TFolvaneBackUploader up;
        // A 1 ms interval lets the uploader pick up the queued item almost at once.
        up.SetIntervalMs(1);
        up.Start();
        for (int i = 0; i < 500; ++i) {
            THttpClient c;
            TMemoryStream m;
            c.Get(s.Base() + "/_admin/uploads", m);
            if (std::string(m.Data().begin(), m.Data().end()).find("\ninflight 1\n") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Timed from Abort until WaitFor returns, that is, how long the uploader takes to let go
        // of the hung transfer.
        auto t0 = std::chrono::steady_clock::now();
        up.Abort();
        up.WaitFor();
        std::printf("bench: backuploader_abort_ms = %.1f ms\n", Seconds(std::chrono::steady_clock::now() - t0) * 1e3);
    }
    // The error_code form means a failed removal at the end cannot throw out of main.
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
