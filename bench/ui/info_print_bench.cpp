// The info pages and the print preview (offscreen):
//   info_ui_stall_max_ms   an arrow held over 200 photos (a step every 33 ms) with the EXIF page shown:
//                          the latest a 5 ms timer on the UI thread fired
//   info_exif_fill_ms      from the 50 ms timer showing a photo until its EXIF lines are listed, median of 40
//   print_preview_samples_page_ms  one preview page of 100 photos in 10 x 10 on A4 landscape at the size that
//                          fits 1920 x 1080 (quality 1, the photos' files in the page cache), median of 5
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "fileops/print_pictures.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "ui/grid/print_preview.h"
#include "ui/info/frame_info_pages.h"
#include "ui/info/info_frames.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path src = fs::path(FV_SOURCE_DIR) / "tests/data/photos";
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(src))
        if (e.path().extension() == ".jpg") samples.push_back(e.path());
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) {
        std::printf("no sample photos in %s\n", src.c_str());
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("fv-info-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TFolder folder(dir.string());
    std::vector<TCatalogItem*> items;
    for (int i = 0; i < 200; ++i) {
        std::string name = "P" + std::to_string(1000 + i) + ".jpg";
        fs::copy_file(samples[static_cast<size_t>(i) % samples.size()], dir / name, fs::copy_options::overwrite_existing);
        TCatalogItem* it = folder.FindOrCreateItem(name, nullptr);
        it->SetKind(1);
        it->SetState(isPresent);
        it->SetSize(100, 68);
        items.push_back(it);
    }

    TFrameInfoPages pages;
    pages.resize(260, 800);
    pages.show();
    pages.Start();
    TFrameInfoExif* exif = pages.ExifFrame();

    // the EXIF page's fill, photo by photo
    std::vector<double> fills;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer t;
        exif->SetItem(items[static_cast<size_t>(i)]);
        t.start();
        exif->ShowPending();
        while (exif->Reading()) QTest::qWait(1);
        fills.push_back(t.nsecsElapsed() / 1e6);
    }

    // the arrow held: a step every 33 ms, a 5 ms probe timer on the UI thread
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, (now - last) / 1e6 - 5);
        last = now;
    });
    probe.start();
    for (TCatalogItem* it : items) {
        pages.SetItem(it);
        QTest::qWait(33);
    }
    QTest::qWait(300);
    probe.stop();
    pages.Stop();

    // one preview page of 100 photos
    TPrintPreviewState st;
    st.Items.assign(items.begin(), items.begin() + 100);
    st.Setting.Columns = 10;
    st.Setting.Rows = 10;
    st.Printer = PreviewStandInPrinter();
    int w = 0, h = 0;
    PreviewBitmapSize(st.Printer, 1, w, h);
    st.Ratio = std::min(1920.0 / w, 1080.0 / h);
    TCatalogPrintPictures pictures;
    std::vector<double> renders;
    for (int i = 0; i < 6; ++i) {
        TBitmap out;
        QElapsedTimer t;
        t.start();
        RenderPrintPreview(st, 2, 1, pictures, out);
        if (i > 0) renders.push_back(t.nsecsElapsed() / 1e6);  // the first warms the page cache
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("bench: info_exif_fill_ms = %.2f ms\n", Median(fills));
    std::printf("bench: info_ui_stall_max_ms = %.2f ms\n", worst);
    std::printf("bench: print_preview_samples_page_ms = %.2f ms\n", Median(renders));
    return 0;
}
