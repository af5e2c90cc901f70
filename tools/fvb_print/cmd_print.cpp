// fvb print: photos laid out on pages and printed through the spooler (or into a PDF file) by
// the browser's own print thread and canvas, without a window. Ctrl+C aborts: the document
// being made is thrown away and this run's documents still queued are cancelled. A program of
// its own (fvb-print), which fvb runs for "fvb print": only printing pays for Qt's GUI libraries.
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "library/folder.h"
#include "library/image_facts.h"
#include "platform/signals.h"
#include "thumbs/image_facts_provider.h"
#include "ui/print/pdf_page_device.h"

namespace fv::fvb {

int CmdPrint(const std::vector<std::string>& args);

namespace fs = std::filesystem;

namespace {

// Accepts decimal digits only, with no sign and no spaces, and at most 9 of them so std::stoi
// cannot overflow: "016" gives 16, while "-1", "+3" and "" fail. out is left untouched on any
// failure.
bool ParseInt(const std::string& s, int lo, int hi, int& out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const int v = std::stoi(s);
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Prints the message and returns the bad-usage status 2, so a parse error can be written as
// "return Bad(...)".
int Bad(const char* what) {
    std::fprintf(stderr, "fvb print: %s\n", what);
    return 2;
}

// Splits at the first 'x' or 'X': "4x3" gives 4 columns and 3 rows, while "4x", "x3" and "43"
// fail. Each side must lie within 1..kMaxPrintGrid.
bool ParseGrid(const std::string& s, int& cols, int& rows) {
    const size_t x = s.find_first_of("xX");
    return x != std::string::npos && ParseInt(s.substr(0, x), 1, kMaxPrintGrid, cols) &&
           ParseInt(s.substr(x + 1), 1, kMaxPrintGrid, rows);
}

}  // namespace

int CmdPrint(const std::vector<std::string>& args) {
    // Captions start off and are turned on only by "--captions".
    TImagePrintSetting s = DefaultPrintSetting();
    s.Captions = false;
    s.WaitForQueue = false;  // a command line prints its own job only
    std::string printer, pdf;
    // The page is landscape unless "--portrait" is given, and every page is printed unless
    // "--pages" narrows the range.
    bool landscape = true, allPages = true;
    int dpi = 300;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the current option by advancing i. It returns false when none
        // is left, leaving out unchanged.
        auto next = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--printer") {
            if (!next(printer)) return Bad("--printer needs a queue name");
        } else if (a == "--pdf") {
            if (!next(pdf)) return Bad("--pdf needs a file name");
        } else if (a == "--grid") {
            if (!next(v) || !ParseGrid(v, s.Columns, s.Rows)) return Bad("--grid takes CxR, each 1..16");
        } else if (a == "--pages") {
            if (!next(v)) return Bad("--pages takes FIRST-LAST");
            const size_t d = v.find('-');
            // LAST's lower bound is the FIRST parsed just before, so "2-4" passes and "5-3" fails;
            // FIRST is already stored even when LAST is then rejected.
            if (d == std::string::npos || !ParseInt(v.substr(0, d), 1, kMaxPrintPage, s.FirstPage) ||
                !ParseInt(v.substr(d + 1), s.FirstPage, kMaxPrintPage, s.LastPage))
                return Bad("--pages takes FIRST-LAST (1 <= FIRST <= LAST)");
            allPages = false;
        } else if (a == "--copies") {
            if (!next(v) || !ParseInt(v, 1, kMaxPrintCopies, s.Copies)) return Bad("--copies takes 1..999");
        } else if (a == "--collate") {
            s.Collate = true;
        } else if (a == "--no-collate") {
            s.Collate = false;
        } else if (a == "--fill") {
            s.Fill = true;
        } else if (a == "--captions") {
            if (!next(v)) return Bad("--captions takes name,date");
            s.CaptionItems = 0;
            size_t at = 0;
            // Splits the value at commas: "date" and "name,date" pass, while an empty item, as in
            // "name," or ",date", fails. "name" sets both the file-name and the extension bits.
            while (at <= v.size()) {
                const size_t comma = v.find(',', at);
                const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (item == "name") s.CaptionItems |= pcFileName | pcExtension;
                else if (item == "date") s.CaptionItems |= pcShootingDate;
                else return Bad("--captions takes name, date or name,date");
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            // as the print frame does: captions exactly when one is chosen, without labels
            s.Captions = s.CaptionItems != 0;
            s.CaptionLabels = false;
        } else if (a == "--page-numbers") {
            s.PageNumbers = true;
        } else if (a == "--portrait") {
            landscape = false;
        } else if (a == "--dpi") {
            if (!next(v) || !ParseInt(v, 72, 1200, dpi)) return Bad("--dpi takes 72..1200");
        } else if (a == "--wait-queue") {
            s.WaitForQueue = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return Bad(("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return Bad("no photos given");
    if (!printer.empty() && !pdf.empty()) return Bad("--printer and --pdf exclude each other");
    // For a 1x1 grid, the "--fill" choice is kept over whatever ApplyGridDefaults sets; for any
    // other grid, what ApplyGridDefaults sets stands.
    if (s.Columns == 1 && s.Rows == 1) {
        const bool fill = s.Fill;
        ApplyGridDefaults(s);
        s.Fill = fill;
    } else {
        ApplyGridDefaults(s);
    }

    // a window-less GUI application: fonts and PDF pages, no screen
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because Qt requires the argc and argv given to the application object to stay valid
    // for as long as it lives.
    static int argc = 1;
    static char name[] = "fvb";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    // A provider installed earlier is kept; one is made only when none is set.
    if (!GetImageFactsProvider()) SetImageFactsProvider(MakeImageFactsProvider());
    // the photos as items of their folders
    std::map<std::string, std::unique_ptr<TFolder>> folders;
    std::vector<TCatalogItem*> items;
    int missing = 0;
    for (const std::string& f : files) {
        std::error_code ec;
        const fs::path p = fs::absolute(f, ec);
        if (ec || !fs::is_regular_file(p, ec)) {
            std::fprintf(stderr, "fvb print: %s: no such file\n", f.c_str());
            ++missing;
            continue;
        }
        const std::string dir = p.parent_path().string();
        auto& folder = folders[dir];
        if (!folder) {
            folder = std::make_unique<TFolder>(dir);
            folder->SearchFiles(nullptr);
        }
        TItemList list;
        folder->GetItems(list);
        TCatalogItem* found = nullptr;
        // The whole file name must match exactly; if several items match, the last one is taken.
        for (TCatalogItem* it : list)
            if (it->GetFileName() == p.filename().string()) found = it;
        if (!found) {
            std::fprintf(stderr, "fvb print: %s: not a photo the library takes\n", f.c_str());
            ++missing;
            continue;
        }
        found->ReadImageInfo();
        items.push_back(found);
    }
    // When none of the given files could be used, no job is made and the status is 1; the reasons
    // were already printed per file.
    if (items.empty()) return 1;
    const int pages = PrintPageCount(static_cast<int>(items.size()), s);
    // Without "--pages" the range covers every page, and LastPage is at least 1 even when the page
    // count comes out as 0.
    if (allPages) {
        s.FirstPage = 1;
        s.LastPage = std::max(1, pages);
    }

    std::shared_ptr<TPrintOutput> output;
    std::shared_ptr<TPdfFileOutput> pdfOut;
    std::shared_ptr<TSpoolPrintOutput> spoolOut;
    if (!pdf.empty()) {
        pdfOut = std::make_shared<TPdfFileOutput>(pdf, DefaultPdfPrinterInfo(landscape, dpi));
        output = pdfOut;
    } else {
        spoolOut = std::make_shared<TSpoolPrintOutput>(printer, landscape);
        // A spool queue that is not available stops the run with status 1 before any job is made.
        if (!spoolOut->Available()) {
            std::fprintf(stderr, "fvb print: プリンターがインストールされていません。\n");
            return 1;
        }
        output = spoolOut;
    }
    try {
        // Reading the printer's facts can throw; that is reported with status 1 before the print
        // thread starts.
        const TPrinterInfoRec info = output->PrinterInfo();
        std::printf("printer: %s, %s, %s, %d dpi\n", info.PrinterName.c_str(), info.PaperName.c_str(),
                    info.OrientationText.c_str(), info.DpiX);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fvb print: %s\n", e.what());
        return 1;
    }

    // The returned descriptor is not used here; Ctrl+C is noticed by polling DrainTerminationPipe
    // in the wait loop below.
    const int pipe = InstallTerminationPipe();
    (void)pipe;
    TImagePrintThread thread(output, std::make_shared<TCatalogPrintPictures>());
    std::atomic<bool> finished{false};
    TPrintJobResult result;
    // result is written before finished is set, and the wait loop reads result only after it sees
    // finished.
    thread.SetJobDone([&](const TPrintJobResult& r) {
        result = r;
        finished = true;
    });
    thread.Start();
    const auto started = std::chrono::steady_clock::now();
    thread.QueueJob({s, items, {}, {}, nullptr});
    bool aborted = false;
    // The loop polls every 20 ms and sends Abort at most once, then keeps waiting until the thread
    // reports the job's end.
    while (!finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!aborted && DrainTerminationPipe()) {
            aborted = true;
            std::fprintf(stderr, "fvb print: aborting\n");
            thread.Abort();
        }
    }
    // The thread is stopped and joined only after the job has reported its end.
    thread.Terminate();
    thread.WaitFor();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A failed job ends with status 1 before any counts are printed.
    if (result.End == pjFailed) {
        std::fprintf(stderr, "fvb print: the job failed, nothing was printed of its unfinished document: %s\n",
                     result.Message.c_str());
        return 1;
    }
    if (result.End == pjAborted) {
        std::fprintf(stderr, "fvb print: aborted; the unfinished document was thrown away\n");
        // 130 is the shell's usual status for a run ended by Ctrl+C (128 plus SIGINT's number 2).
        return 130;
    }
    std::printf("printed %zu photos on %d pages in %d document(s); %d empty cell(s); %.2f s\n", items.size(),
                result.Pages, result.Documents, result.EmptyCells, seconds);
    // Each spooled job is listed as "job PRINTER-ID".
    if (spoolOut)
        for (int id : spoolOut->Jobs().Ids()) std::printf("job %s-%d\n", spoolOut->Printer().c_str(), id);
    if (pdfOut)
        for (const auto& f : pdfOut->Written()) std::printf("wrote %s\n", f.c_str());
    // Status 1 also when the printing went through but some files were skipped or some grid cells
    // stayed empty.
    return (missing || result.EmptyCells) ? 1 : 0;
}

}  // namespace fv::fvb

// The separate print program's entry: its arguments start at argv[1], the same arguments fvb's own
// commands get after the command name.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return fv::fvb::CmdPrint(args);
}
