// The music library's scan over 2,000 generated MP3s (ID3 v2.3 and v2.4, a fifth with a 500 KB cover
// picture, a tenth untagged), in one run:
//   bgm_scan_vs_exiftool   the first scan to titles against `exiftool -fast -Title -r DIR` (one
//                          process over the folder, its best mode), ratio of their times
//   bgm_scan_vs_ffprobe    against `ffprobe -show_entries format_tags=title` run per file (the way it
//                          is used; it pays a process start per file), timed on a sample of files and
//                          scaled to all of them; `id3v2 -l` per file is printed beside it
//   bgm_rescan_vs_find     an unchanged rescan against `find DIR -printf '%s %T@\n'`, medians of
//                          alternated runs, ratio ours / find (find pays its process start)
//   id3_read_kb_per_file   the most bytes the tag reader read from any one file, KB
//   bgm_upload_vs_curl     a 10 MB music upload to the stand-in against `curl -F` with the same form,
//                          best of three each, throughput ours / curl (curl pays its process start)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/service/stand_in.h"
#include "library/ext_items.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "metadata/buffered_stream.h"
#include "metadata/id3.h"
#include "platform/ui_dispatch.h"
#include "service/music_library.h"
#include "service/start_params.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr int kFiles = 2000;
constexpr int kFolders = 20;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void PutSynchsafe(Bytes& b, uint32_t v) {
    for (int s = 21; s >= 0; s -= 7) b.push_back(static_cast<uint8_t>((v >> s) & 0x7F));
}
void PutBE(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
Bytes Frame(int version, const char* id, const Bytes& data) {
    Bytes b(id, id + 4);
    if (version == 4) PutSynchsafe(b, static_cast<uint32_t>(data.size()));
    else PutBE(b, static_cast<uint32_t>(data.size()));
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes Text(const std::string& s) {
    Bytes b(s.size() + 1);
    b[0] = 3;
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}
Bytes Tag(int version, const std::string& title, bool cover) {
    Bytes frames = Frame(version, "TPE1", Text("Bench Artist")) + Frame(version, "TALB", Text("Bench Album"));
    if (cover) {
        // encoding, MIME type, picture type 3 (front cover), empty description, the picture
        const std::string head("\0image/jpeg\0\3\0", 14);
        Bytes pic(head.size() + 500 * 1024, 0xD8);
        std::copy(head.begin(), head.end(), pic.begin());
        frames = frames + Frame(version, "APIC", pic);
    }
    frames = frames + Frame(version, "TIT2", Text(title)) + Frame(version, "TLEN", Text("1000"));
    Bytes b{'I', 'D', '3', static_cast<uint8_t>(version), 0, 0};
    PutSynchsafe(b, static_cast<uint32_t>(frames.size() + 1024));
    b.insert(b.end(), frames.begin(), frames.end());
    b.resize(b.size() + 1024, 0);
    return b;
}

}  // namespace

namespace {

Bytes Audio(const fs::path& work) {
    // a second of real MPEG audio from lame when it is there, else frame headers with silence
    const fs::path wav = work / "tone.wav", mp3 = work / "tone.mp3";
    {
        std::ofstream out(wav, std::ios::binary);
        const uint32_t rate = 22050, n = rate;
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + n * 2);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(n * 2);
        for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin(i * 0.125))));
    }
    const std::string cmd = "lame --quiet -b 32 '" + wav.string() + "' '" + mp3.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(mp3, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), {});
    }
    Bytes b;
    for (int i = 0; i < 40; ++i) {
        Bytes f{0xFF, 0xFB, 0x50, 0xC4};
        f.resize(144, 0);
        b = b + f;
    }
    return b;
}

double Run(const std::string& cmd) {
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return Seconds(t);
}

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// a stream that counts what is read from the file
class TCountingFile : public TFileStream {
public:
    using TFileStream::TFileStream;
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = TFileStream::Read(buffer, count);
        if (n > 0) Read_ += n;
        return n;
    }
    int64_t Read_ = 0;
};

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("fv-bench-bgm-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path top = work / "music";
    SetExtraExtensions(".MP3");
    const Bytes audio = Audio(work);
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path d = top / ("album" + std::to_string(i % kFolders));
        fs::create_directories(d);
        const fs::path p = d / ("track" + std::to_string(1000 + i) + ".mp3");
        Bytes file;
        if (i % 10 != 9) file = Tag(i % 2 ? 4 : 3, "Title " + std::to_string(i), i % 5 == 0);
        file = file + audio;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        files.push_back(p);
    }
    UiDispatcher();
    std::printf("%d files in %d folders under %s\n", kFiles, kFolders, top.c_str());

    // ours: a fresh folder list, the first scan reads every title
    TFolderTreeList tree;
    tree.FindOrCreateFolderByPath(top.string())->SetCheckState(csRegistered);
    int scans = 0;
    TBgmFileUpdater scanner(&tree, [&](TBgmFileUpdater*, TFolder*, int state) {
        if (state == bsScanFinished) ++scans;
    });
    scanner.Start();
    auto scan = [&] {
        const int before = scans;
        const auto t = Clock::now();
        scanner.StartScan();
        WaitPumping([&] { return scans > before; }, 1);
        return Seconds(t);
    };
    const double first = scan();
    const auto figures = scanner.LastScan();
    std::printf("first scan: %.3f s, %d files, %d titles read\n", first, figures.Items, figures.TitlesRead);

    if (Have("exiftool")) {
        const double ex = Run("exiftool -fast -Title -r '" + top.string() + "' >/dev/null 2>&1");
        std::printf("exiftool -fast -Title -r: %.3f s\n", ex);
        std::printf("bench: bgm_scan_vs_exiftool = %.1f x\n", ex / first);
    } else {
        std::printf("bench: bgm_scan_vs_exiftool = - x (exiftool is not installed)\n");
    }
    // per file tools: a sample of 200 files, every tenth, scaled to all
    const int sample = 200;
    auto perFile = [&](const std::string& tool, const std::string& args) {
        const auto t = Clock::now();
        for (int i = 0; i < sample; ++i) {
            const std::string cmd = tool + " " + args + " '" + files[static_cast<size_t>(i * (kFiles / sample))].string() +
                                    "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0 && tool == "ffprobe") return -1.0;
        }
        return Seconds(t) * kFiles / sample;
    };
    if (Have("ffprobe")) {
        const double ff = perFile("ffprobe", "-v error -show_entries format_tags=title -of default=nw=1");
        std::printf("ffprobe per file (scaled from %d): %.2f s\n", sample, ff);
        std::printf("bench: bgm_scan_vs_ffprobe = %.0f x (ffprobe starts a process per file)\n", ff / first);
    } else {
        std::printf("bench: bgm_scan_vs_ffprobe = - x (ffprobe is not installed)\n");
    }
    if (Have("id3v2")) {
        const double id = perFile("id3v2", "-l");
        std::printf("id3v2 -l per file (scaled from %d): %.2f s, %.0f x our first scan\n", sample, id, id / first);
    }

    // unchanged rescans against find, alternated
    std::vector<double> ours, finds;
    for (int r = 0; r < 7; ++r) {
        ours.push_back(scan());
        finds.push_back(Run("find '" + top.string() + "' -printf '%s %T@\\n' >/dev/null"));
    }
    std::printf("rescan median %.4f s (%d titles read), find median %.4f s\n", Median(ours), scanner.LastScan().TitlesRead,
                Median(finds));
    std::printf("bench: bgm_rescan_vs_find = %.2f x\n", Median(ours) / Median(finds));

    // bytes read per file, as the scanner reads a title (4 KB buffer, pictures seeked over)
    int64_t most = 0;
    for (const fs::path& p : files) {
        TCountingFile f(p.string(), TFileStream::fmOpenRead);
        {
            TBufferedStream s(f, 4096, 0);
            TId3Tag tag;
            ReadId3Tag(s, tag);
        }
        most = std::max(most, f.Read_);
    }
    std::printf("bench: id3_read_kb_per_file = %.1f KB\n", most / 1024.0);

    // one 10 MB upload, ours and curl's, to the stand-in
    {
        TStandInService service(std::string(FV_BINARY_DIR) + "/fvservice");
        FVApiParams().SetParams("sessionid=test-session,getappinfourl=" + service.Base() + "/getAppInfo.php", true);
        FVApiParams().SetParamsFromAppInfo(fvmDispPage, service.Base() + "/api/", "", service.Base() + "/getAppInfo.php",
                                           "", service.Base() + "/remote/", 0, 0, 0, true, true, false, false);
        const fs::path song = work / "ten.mp3";
        fs::copy_file(files[0], song);
        fs::resize_file(song, kBgmMaxFileBytes);
        double ours = 1e9, curl = 1e9;
        for (int r = 0; r < 3; ++r) {
            bool ended = false, ok = false;
            auto* u = new TBgmUploader();
            u->SetInputs("test-session", "1001", song.string(), "Ten");
            u->SetEndProc([&](TBgmUploader* up) {
                ok = up->Result();
                ended = true;
            });
            u->SetFreeOnTerminate(true);
            const auto t = Clock::now();
            u->Start();
            WaitPumping([&] { return ended; }, 1);
            if (ok) ours = std::min(ours, Seconds(t));
        }
        const bool haveCurl = Have("curl");
        for (int r = 0; haveCurl && r < 3; ++r) {
            const double c = Run("curl -s -o /dev/null -F sessionid=test-session -F folvaneid=1001 -F title=Ten -F 'data=@" +
                                 song.string() + "' '" + service.Base() + "/api/uploadBgm.php'");
            if (c > 0) curl = std::min(curl, c);
        }
        std::printf("10 MB upload: ours %.3f s, curl %.3f s\n", ours, curl);
        if (haveCurl && ours < 1e9 && curl < 1e9) std::printf("bench: bgm_upload_vs_curl = %.2f x\n", curl / ours);
        else std::printf("bench: bgm_upload_vs_curl = - x\n");
    }
    fs::remove_all(work);
    return 0;
}
