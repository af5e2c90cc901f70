// Thumbnails and listings of the formats beyond JPEG:
//  - 240-pixel thumbnails of phone-size (4000 x 3000) HEIC files by LoadThumbnail in one thread,
//    against `vipsthumbnail --size 240` in one process over all files (VIPS_CONCURRENCY=1) and against
//    `heif-thumbnailer -s 240`, the desktop's thumbnailer, which runs once per file (so it pays a
//    process start per file that ours does not; the figure says so);
//  - the same for PNG and WebP against vipsthumbnail;
//  - listing a folder of HEIC files with their shooting dates against a folder of JPEGs.
// The files are made here with heif-enc, cwebp and ImageMagick from four camera-like pictures and
// copied up to the count (FV_BENCH_FORMATS_PHOTOS, 200; FV_BENCH_FORMATS_LISTING, 10000), and kept
// in the build tree between runs. Times are CPU times (the machine is shared). The HEIC files carry
// no thumbnail item, so all three programs decode the main picture (ours would take an item that
// covers the size asked for instead).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "../tests/image/exif_test_jpeg.h"
#include "image/image_decode.h"
#include "image/jpeg_codec.h"
#include "library/catalog_item.h"
#include "library/folder.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double Cpu(int who) {
    rusage ru;
    getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

bool Have(const char* tool) { return std::system(Format("command -v %s >/dev/null 2>&1", tool).c_str()) == 0; }

bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// gradients, a block and fine grain, as a camera picture compresses
TBitmap CameraPicture(int w, int h, uint32_t seed) {
    TBitmap b(w, h);
    const int bx = static_cast<int>(seed % 7) * w / 10, by = static_cast<int>(seed % 5) * h / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>(seed >> 27) - 16;
            const bool block = x > bx && x < bx + w / 4 && y > by && y < by + h / 3;
            p[0] = static_cast<uint8_t>(std::clamp((block ? 230 : 60 + 120 * x / w) + n, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(90 + 100 * y / h + ((x / 37 + y / 41) % 2) * 20 + n, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp((block ? 40 : 200 - 130 * x / w) + n, 0, 255));
        }
    }
    return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// count files of one format in dir (made from the four sources by the command, then copied)
std::vector<std::string> MakeSet(const std::string& dir, const std::string& ext, int count, const std::string& makeFmt,
                                 int w, int h) {
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(dir + Format("/%05d.%s", i, ext.c_str()));
    if (fs::exists(files.back())) return files;
    for (int s = 0; s < 4 && s < count; ++s) {
        const std::string jpg = dir + Format("/src%d.jpg", s);
        WriteFile(jpg, testutil::WrapWithExif(EncodeJpeg(CameraPicture(w, h, 7u + static_cast<uint32_t>(s)), 92), 1, {},
                                              "2024:04:01 09:30:00"));
        if (ext == "jpg")
            fs::copy_file(jpg, files[static_cast<size_t>(s)], fs::copy_options::overwrite_existing);
        else if (!Run(Format(makeFmt.c_str(), jpg.c_str(), files[static_cast<size_t>(s)].c_str())))
            std::fprintf(stderr, "failed to make %s\n", files[static_cast<size_t>(s)].c_str());
        fs::remove(jpg);
    }
    for (int i = 4; i < count; ++i) fs::copy_file(files[static_cast<size_t>(i % 4)], files[static_cast<size_t>(i)], fs::copy_options::overwrite_existing);
    return files;
}

double OurThumbs(const std::vector<std::string>& files) {
    const double c0 = Cpu(RUSAGE_SELF);
    for (const auto& f : files) {
        TBitmap b;
        TImageInfoRec info;
        LoadThumbnail(b, f, ikSusie, info, true, 240, 240);
        if (b.Empty()) std::fprintf(stderr, "no thumbnail: %s\n", f.c_str());
    }
    return Cpu(RUSAGE_SELF) - c0;
}

double VipsThumbs(const std::vector<std::string>& files, const std::string& out) {
    fs::create_directories(out);
    std::string cmd = "VIPS_CONCURRENCY=1 vipsthumbnail --size 240 -o '" + out + "/%s.jpg'";
    for (const auto& f : files) cmd += " '" + f + "'";
    const double c0 = Cpu(RUSAGE_CHILDREN);
    if (!Run(cmd)) std::fprintf(stderr, "vipsthumbnail failed\n");
    return Cpu(RUSAGE_CHILDREN) - c0;
}

double ListingCpu(const std::string& dir) {
    const double c0 = Cpu(RUSAGE_SELF);
    TFolder folder(dir);
    folder.SearchFiles(nullptr);
    TItemList items;
    folder.GetItems(items);
    int dated = 0;
    for (TCatalogItem* it : items) {
        TImageInfoRec info;
        GetImageInfo(it->GetFullPath(), it->GetKind(), info);
        dated += info.ShootingDate != 0;
    }
    const double t = Cpu(RUSAGE_SELF) - c0;
    std::printf("listed %zu files of %s, %d with a shooting date: %.3f s CPU\n", items.size(), dir.c_str(), dated, t);
    return t;
}

void Figure(const char* name, double ours, double peer, bool have) {
    if (have)
        std::printf("bench: %s = %.2f x\n", name, ours / peer);
    else
        std::printf("bench: %s = - x\n", name);
}

}  // namespace

int main(int, char** argv) {
    const fs::path exe = fs::absolute(argv[0]);
    const std::string data = exe.parent_path().parent_path().string() + "/bench-data/formats";
    const std::string work = "/tmp/fv-bench-formats-" + std::to_string(getpid());
    const int photos = EnvInt("FV_BENCH_FORMATS_PHOTOS", 200);
    const int listing = EnvInt("FV_BENCH_FORMATS_LISTING", 10000);
    const bool vips = Have("vipsthumbnail"), thumbnailer = Have("heif-thumbnailer");
    // FV_BENCH_FORMATS_ONLY=webp,png (any of heic, png, webp, listing): only those parts
    const char* onlyEnv = std::getenv("FV_BENCH_FORMATS_ONLY");
    const std::string only = onlyEnv ? "," + std::string(onlyEnv) + "," : "";
    const auto wanted = [&](const char* part) { return only.empty() || only.find("," + std::string(part) + ",") != std::string::npos; };
    std::printf("making %d HEIC, PNG and WebP files of 4000 x 3000 in %s (kept for the next run)\n", photos, data.c_str());
    const auto heic = MakeSet(data + "/heic", "heic", photos, "heif-enc -q 60 '%s' -o '%s'", 4000, 3000);
    const auto png = MakeSet(data + "/png", "png", photos, "convert '%s' '%s'", 4000, 3000);
    const auto webp = MakeSet(data + "/webp", "webp", photos, "cwebp -quiet -q 80 '%s' -o '%s'", 4000, 3000);

    if (wanted("heic")) {
        const double ourHeic = OurThumbs(heic);
        std::printf("ours, HEIC: %.1f ms CPU per file\n", ourHeic / photos * 1e3);
        if (vips) {
            const double v = VipsThumbs(heic, work + "/vh");
            std::printf("vipsthumbnail, HEIC: %.1f ms CPU per file\n", v / photos * 1e3);
            Figure("heic_thumbs_vs_vipsthumbnail", ourHeic, v, true);
        } else {
            Figure("heic_thumbs_vs_vipsthumbnail", 0, 0, false);
        }
        if (thumbnailer) {
            fs::create_directories(work + "/ht");
            const double c0 = Cpu(RUSAGE_CHILDREN);
            for (const auto& f : heic) Run("heif-thumbnailer -s 240 '" + f + "' '" + work + "/ht/t.png'");
            const double t = Cpu(RUSAGE_CHILDREN) - c0;
            std::printf("heif-thumbnailer (one process per file, its process start included): %.1f ms CPU per file\n",
                        t / photos * 1e3);
            Figure("heic_thumbs_vs_heif_thumbnailer", ourHeic, t, true);
        } else {
            Figure("heic_thumbs_vs_heif_thumbnailer", 0, 0, false);
        }
    }
    for (auto [name, files] : {std::pair{"png", &png}, std::pair{"webp", &webp}}) {
        if (!wanted(name)) continue;
        const double ours = OurThumbs(*files);
        std::printf("ours, %s: %.1f ms CPU per file\n", name, ours / photos * 1e3);
        const double v = vips ? VipsThumbs(*files, work + "/v" + name) : 0;
        if (vips) std::printf("vipsthumbnail, %s: %.1f ms CPU per file\n", name, v / photos * 1e3);
        Figure(Format("%s_thumbs_vs_vipsthumbnail", name).c_str(), ours, v, vips);
    }

    if (!wanted("listing")) {
        fs::remove_all(work);
        return 0;
    }
    // listing with shooting dates: small files, so that the headers are what is read
    std::printf("making %d small HEIC and JPEG files for the listing\n", listing);
    MakeSet(data + "/list_heic", "heic", listing, "heif-enc -q 50 '%s' -o '%s'", 640, 480);
    MakeSet(data + "/list_jpg", "jpg", listing, "", 640, 480);
    const double h = ListingCpu(data + "/list_heic"), j = ListingCpu(data + "/list_jpg");
    std::printf("bench: heic_listing_vs_jpeg = %.2f x\n", h / j);
    fs::remove_all(work);
    return 0;
}
