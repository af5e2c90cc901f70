// The photos and waits the two upload stall benchmarks share: a scrolled folder of camera files, the
// job's large photos, an event-loop wait and the process's memory figures.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/image/exif_test_jpeg.h"
#include "image/bitmap.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "platform/stream.h"
#include "ui_bench_common.h"

using namespace fv;
using fv::bench::CameraPicture;
using fv::bench::Idle;
using fv::bench::WaitFor;
namespace fs = std::filesystem;

namespace {

constexpr int kScrollPhotos = 10000, kJobPhotos = 50;

// 640 x 480 camera files with a 160 x 120 EXIF thumbnail
void WriteScrollPhotos(const fs::path& dir) {
    fs::create_directories(dir);
    TBitmap main = CameraPicture(640, 480, 11u);
    TBitmap thumb(160, 120);
    FilteredResample(main, thumb, fkTriangle);
    std::vector<uint8_t> mainJpeg = EncodeJpeg(main, 85), thumbJpeg = EncodeJpeg(thumb, 80);
    for (int i = 0; i < kScrollPhotos; ++i) {
        char date[32], name[32];
        std::snprintf(date, sizeof date, "2033:%02d:%02d %02d:%02d:%02d", 1 + i % 12, 1 + (i / 12) % 28, (i / 336) % 24,
                      i % 60, i % 60);
        std::snprintf(name, sizeof name, "DSC_%05d.JPG", i);
        TMemoryStream out(testutil::WrapWithExif(mainJpeg, 1, thumbJpeg, date));
        out.SaveToFile((dir / name).string());
    }
}

// five different 12-megapixel photos, each written ten times
std::vector<std::string> WriteJobPhotos(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<std::vector<uint8_t>> kinds;
    for (int k = 0; k < 5; ++k) kinds.push_back(EncodeJpeg(CameraPicture(4000, 3000, 100u + k), 90));
    std::vector<std::string> paths;
    for (int i = 0; i < kJobPhotos; ++i) {
        const std::string p = (dir / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(kinds[i % 5].data()), kinds[i % 5].size());
        paths.push_back(p);
    }
    return paths;
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

}  // namespace
