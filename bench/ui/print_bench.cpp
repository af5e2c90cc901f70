// Printing 100 photos of 24 megapixels in a 10 x 10 grid on one A4 landscape page at 300 dpi, on
// the private test scheduler (scripts/test-cupsd.sh), timed until CUPS holds the document, against
// ImageMagick's montage at its best on the same photos and page pixels (JPEG decoded at the size
// it needs with -define jpeg:size, resized on read), its page wrapped into a PDF by img2pdf
// (Debian's ImageMagick policy refuses to write PDF itself):
//   print_100x24mp_vs_montage  our time / montage's (montage pays its process start, we do not)
//   print_pdf_vs_montage       our PDF's size / montage's PDF size
//   print_peak_mb              the peak resident memory of this process while printing
//   print_100x24mp_s           our time
// and that page previewed at the size that fits 1920 x 1080 (the viewer's preview mode 2):
//   print_preview_page_ms                  with the photos' thumbnails in the catalog cache, median of 5
//   print_preview_cold_vs_vipsthumbnail    nothing cached (every photo decoded at its cell's size) / vipsthumbnail
//                                          of the 100 photos to the cell's size, in the same run
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "image/image_io.h"
#include "core/engine.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "thumbs/catalog_image_cache.h"
#include "thumbs/engine_image_cache.h"
#include "ui/grid/print_preview.h"
#include "library/image_facts.h"
#include "thumbs/image_facts_provider.h"
#include "ui/print/pdf_page_device.h"
#include "ui/print/test_printer.h"

using namespace fv;
using namespace fvtest;

namespace {

double PeakMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool Have(const char* tool) { return Sh(std::string("command -v ") + tool + " >/dev/null 2>&1 && echo y") == "y\n"; }

// four different 6000 x 4000 photos with detail, copied to 100 names
void MakePhotos(const fs::path& dir) {
    fs::create_directories(dir);
    for (int k = 0; k < 4; ++k) {
        const int w = 6000, h = 4000;
        TBitmap b(w, h, pf24bit);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const int v = (x * 7 + y * 3 + k * 50) ^ (x * y >> 9);
                row[3 * x] = static_cast<uint8_t>(v);
                row[3 * x + 1] = static_cast<uint8_t>(x * 255 / w + (v & 15));
                row[3 * x + 2] = static_cast<uint8_t>(y * 255 / h + k * 40);
            }
        }
        SaveJpegToFile(b, (dir / ("src" + std::to_string(k) + ".jpg")).string(), 90);
    }
    for (int n = 0; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", n);
        fs::copy_file(dir / ("src" + std::to_string(n % 4) + ".jpg"), dir / name, fs::copy_options::overwrite_existing);
    }
    for (int k = 0; k < 4; ++k) fs::remove(dir / ("src" + std::to_string(k) + ".jpg"));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    TTestPrinter printer;
    if (!printer.Started()) {
        std::fprintf(stderr, "%s\n", printer.Error().c_str());
        std::printf("bench: print_100x24mp_vs_montage = - x\nbench: print_pdf_vs_montage = - x\nbench: print_peak_mb = - MB\n");
        return 1;
    }
    const fs::path dir = printer.Dir() / "photos";
    MakePhotos(dir);
    SetImageFactsProvider(MakeImageFactsProvider());
    TFolder folder(dir.string());
    folder.SearchFiles(nullptr);
    TItemList list;
    folder.GetItems(list);
    std::vector<TCatalogItem*> items(list.begin(), list.end());
    std::sort(items.begin(), items.end(), [](TCatalogItem* a, TCatalogItem* b) { return a->GetFileName() < b->GetFileName(); });

    auto output = std::make_shared<TSpoolPrintOutput>("FvTest");
    const TPrinterInfoRec info = output->PrinterInfo();
    TImagePrintJob job;
    job.Setting.Columns = job.Setting.Rows = 10;
    ApplyGridDefaults(job.Setting);
    job.Setting.Captions = false;
    job.Setting.WaitForQueue = false;
    job.Items = items;
    TCatalogPrintPictures pictures;
    ResetPeak();
    const double before = PeakMb();
    const auto t0 = std::chrono::steady_clock::now();
    const TPrintJobResult r = RunImagePrintJob(job, *output, pictures, [] { return false; });
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double peak = PeakMb();
    if (r.End != pjDone || r.Documents != 1) {
        std::fprintf(stderr, "the print failed: %s\n", r.Message.c_str());
        return 1;
    }
    const auto docs = printer.Documents();
    const auto ourSize = docs.empty() ? 0 : fs::file_size(docs.back());
    std::printf("ours: %.2f s, %zu bytes, %d empty cells, peak %.0f MB (%.0f MB before)\n", ours, size_t(ourSize),
                r.EmptyCells, peak, before);

    // montage on the same page pixels: the printable area split into 10 x 10 cells, each photo
    // in the square of its cell less 1 mm margins (what our layout makes)
    const TPrintRect area{0, 0, info.PageWidth, info.PageHeight};
    const TPrintRect cell = PrintCellRect(area, job.Setting, 0);
    const int m = static_cast<int>(std::lround(10 * info.PxPerMm10X));
    const int side = std::min(cell.Width(), cell.Height()) - 2 * m;
    const int gx = (cell.Width() - side) / 2, gy = (cell.Height() - side) / 2;
    double peer = -1, peerSize = -1;
    if (Have("montage") && Have("img2pdf")) {
        const fs::path out = printer.Dir() / "montage";
        fs::create_directories(out);
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd,
                      "cd '%s' && montage -define jpeg:size=%dx%d 'p*.jpg[%dx%d]' -tile 10x10 -geometry %dx%d+%d+%d "
                      "-quality 90 '%s/page.jpg' && img2pdf --pagesize A4^T '%s/page.jpg' -o '%s/page.pdf'",
                      dir.c_str(), 2 * side, 2 * side, side, side, side, side, gx, gy, out.c_str(), out.c_str(),
                      out.c_str());
        const auto p0 = std::chrono::steady_clock::now();
        int rc = -1;
        const std::string said = Sh(std::string(cmd) + " 2>&1", &rc);
        peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        if (rc != 0) {
            std::fprintf(stderr, "montage failed: %s\n", said.c_str());
            peer = -1;
        } else {
            peerSize = static_cast<double>(fs::file_size(out / "page.pdf"));
            std::printf("montage + img2pdf: %.2f s, %.0f bytes (%s)\n", peer, peerSize,
                        Sh("pdfimages -list '" + (out / "page.pdf").string() + "' | tail -1").c_str());
        }
    }
    std::printf("bench: print_100x24mp_s = %.2f s\n", ours);
    if (peer > 0) {
        std::printf("bench: print_100x24mp_vs_montage = %.2f x\n", ours / peer);
        std::printf("bench: print_pdf_vs_montage = %.2f x\n", ourSize / peerSize);
    } else {
        std::printf("bench: print_100x24mp_vs_montage = - x\nbench: print_pdf_vs_montage = - x\n");
    }
    std::printf("bench: print_peak_mb = %.0f MB\n", peak);

    // the page previewed, through the engine's catalog cache
    ::setenv("XDG_DATA_HOME", (printer.Dir() / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (printer.Dir() / "xdg-config").c_str(), 1);
    AssembleEngine();
    InitCorvaEngine();
    TFolder* lib = CorvaFolders()->FindOrCreateFolderByPath(dir.string());
    lib->SearchFiles(nullptr);
    TItemList libList;
    lib->GetItems(libList);
    TPrintPreviewState st;
    st.Items.assign(libList.begin(), libList.end());
    std::sort(st.Items.begin(), st.Items.end(),
              [](TCatalogItem* a, TCatalogItem* b) { return a->GetFileName() < b->GetFileName(); });
    st.Setting = job.Setting;
    st.Printer = info;
    int pw = 0, ph = 0;
    PreviewBitmapSize(info, 1, pw, ph);
    st.Ratio = std::min(1920.0 / pw, 1080.0 / ph);
    PreviewBitmapSize(info, st.Ratio, pw, ph);
    const int cellPx = std::max(1, static_cast<int>(std::lround(side * pw / double(info.PhysWidth))));
    TCatalogPrintPictures previewPictures;
    TBitmap shown;
    const auto c0 = std::chrono::steady_clock::now();
    RenderPrintPreview(st, 2, 1, previewPictures, shown);
    const double cold = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    double vips = -1;
    if (Have("vipsthumbnail")) {
        const fs::path out = printer.Dir() / "vips";
        fs::create_directories(out);
        int rc = -1;
        const auto v0 = std::chrono::steady_clock::now();
        const std::string said = Sh("cd '" + dir.string() + "' && vipsthumbnail p*.jpg -s " + std::to_string(cellPx) +
                                        " -o '" + out.string() + "/%s.jpg' 2>&1",
                                    &rc);
        vips = std::chrono::duration<double>(std::chrono::steady_clock::now() - v0).count();
        if (rc != 0) {
            std::fprintf(stderr, "vipsthumbnail failed: %s\n", said.c_str());
            vips = -1;
        }
    }
    // the grid's thumbnails (160) of the photos in the cache, then the page again
    const int thumb = 160;
    TImagePrintSetting plain = st.Setting;
    for (TCatalogItem* it : st.Items) {
        TBitmap b;
        if (previewPictures.GetPicture(it, pqPreview, thumb, thumb, plain, b)) CorvaImageCache()->AddCatalogImage(it, &b, thumb);
    }
    std::vector<double> cached;
    for (int i = 0; i < 5; ++i) {
        const auto k0 = std::chrono::steady_clock::now();
        RenderPrintPreview(st, 2, 1, previewPictures, shown);
        cached.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - k0).count());
    }
    std::sort(cached.begin(), cached.end());
    FinalCorvaEngine();
    DisassembleEngine();
    std::printf("preview: %d x %d, cells of %d px; cold %.2f s, vipsthumbnail %.2f s\n", pw, ph, cellPx, cold, vips);
    std::printf("bench: print_preview_page_ms = %.1f ms\n", cached[cached.size() / 2]);
    if (vips > 0) std::printf("bench: print_preview_cold_vs_vipsthumbnail = %.2f x\n", cold / vips);
    else std::printf("bench: print_preview_cold_vs_vipsthumbnail = - x\n");
    return 0;
}
