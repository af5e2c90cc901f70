// The first import of the sibling product's album tree into an empty library, with one full pass of
// the file updater (albums filled, their photos and the linked ones filed in the calendar):
//   import_5k_vs_exiftool  photos per second of the pass over photos per second of
//                          `exiftool -fast2 -DateTimeOriginal -r` on the same photos (throughput;
//                          exiftool reads one date per photo, the pass builds the whole library)
// The tree: one product, one shelf, 90 albums of 50 photos and 500 photos elsewhere that the albums
// link to (5,000 photos in all).
#include <unistd.h>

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
#include "library/library_engine.h"
#include "platform/ui_dispatch.h"
#include "sources/file_updater.h"
#include "thumbs/engine_image_cache.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

constexpr int kAlbums = 90;
constexpr int kPerAlbum = 50;
constexpr int kLinked = 500;
using Clock = std::chrono::steady_clock;

void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// the album file: 12 bytes, the name at 12, 8 + 261-byte entry records from 4096
std::string AlbumFile(const std::string& name, const std::vector<std::string>& entries) {
    std::string b(4096, '\0');
    b.replace(12, name.size(), name);
    for (const std::string& e : entries) {
        std::string rec(8 + 261, '\0');
        const uint32_t len = 8 + 261;
        for (int i = 0; i < 4; ++i) rec[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
        rec.replace(8, e.size(), e);
        b += rec;
    }
    return b;
}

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
    char tmpl[] = "/tmp/fv-bench-import-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::ifstream in(std::string(FV_TESTDATA_DIR) + "/photos/Canon_40D.jpg", std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    const fs::path pelmor = root / "data/Kestrona/PELMOR";
    const fs::path linked = root / "elsewhere";
    WriteFile(pelmor / "P1/Profile.dat", "Version=3\r\nProgramName=Mirabelo\r\n");
    WriteFile(pelmor / "P1/data01/BKSPROF.DAT", "bksname=Bench\r\nDataDir=\r\n");
    for (int i = 0; i < kLinked; ++i) WriteFile(linked / ("L" + std::to_string(i) + ".JPG"), photo);
    for (int a = 0; a < kAlbums; ++a) {
        const fs::path album = pelmor / "P1/data01" / ("Album " + std::to_string(a));
        std::vector<std::string> entries;
        for (int i = 0; i < kPerAlbum; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".JPG";
            WriteFile(album / name, photo);
            entries.push_back(name);
        }
        // the linked photos, spread over the albums
        for (int i = a; i < kLinked; i += kAlbums) entries.push_back((linked / ("L" + std::to_string(i) + ".JPG")).string());
        WriteFile(album / "MMalbum", AlbumFile("Album " + std::to_string(a), entries));
    }
    const int photos = kAlbums * kPerAlbum + kLinked;

    // exiftool first (it warms the page cache for both sides alike)
    const std::string exiftool = "exiftool -fast2 -DateTimeOriginal -r '" + pelmor.string() + "' '" + linked.string() +
                                 "' > /dev/null 2>&1";
    auto t0 = Clock::now();
    const int exifStatus = std::system(exiftool.c_str());
    const double peer = std::chrono::duration<double>(Clock::now() - t0).count();

    AssembleEngine();
    OpenCorvaLog(root.string());
    InstallLibraryEngine();
    InitCorvaEngine();
    int finished = 0;
    TFileUpdaterEx::TOptions options;
    options.FirstStart = false;
    t0 = Clock::now();
    StartFileUpdater([&](TFileUpdaterEx*, uint8_t phase, int32_t) { finished += phase == upPassFinished; }, {}, &options);
    const bool ended = WaitFor([&] { return finished >= 1; }, 600000);
    const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    const TFileUpdaterEx::TPassFigures pass = CurrentFileUpdater()->LastPass();
    StopFileUpdater();
    FinalCorvaEngine();
    CloseCorvaLog();
    fs::remove_all(root);

    std::printf("import: %d photos; pass %.2f s (%d albums, %d photos in registered folders, %d changes, complete %d); "
                "exiftool %.2f s (status %d)\n",
                photos, ours, pass.ImportedAlbums, pass.Photos, pass.Changes, pass.ImportComplete ? 1 : 0, peer, exifStatus);
    if (!ended || exifStatus != 0 || ours <= 0) {
        std::printf("bench: import_5k_vs_exiftool = - x\n");
        return 1;
    }
    std::printf("bench: import_5k_vs_exiftool = %.1f x  (throughput, ours over exiftool)\n", peer / ours);
    return 0;
}
