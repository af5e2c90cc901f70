// Printing 100 photos of 24 megapixels in a 10 x 10 grid on one A4 landscape page at 300 dpi, on
// the private test scheduler (scripts/test-cupsd.sh), timed until CUPS holds the document, against
// ImageMagick's montage at its best on the same photos and page pixels (JPEG decoded at the size
// it needs with -define jpeg:size, resized on read), its page wrapped into a PDF by img2pdf
// (Debian's ImageMagick policy refuses to write PDF itself):
//   print_100x24mp_vs_montage  our time / montage's (montage pays its process start, we do not)
//   print_pdf_vs_montage       our PDF's size / montage's PDF size
//   print_peak_mb              the peak resident memory of this process while printing
//   print_100x24mp_s           our time
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "image/image_io.h"
#include "library/catalog_item.h"
#include "library/folder.h"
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
    return 0;
}
