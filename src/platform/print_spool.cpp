/*
 * Talks to the CUPS spooler: it lists destinations, reads a queue's default paper, resolution and
 * orientation, submits PDF files as jobs and follows them. TSpoolJobs remembers the (printer, job
 * id) pairs it submitted in FJobs, guarded by FLock. AnyQueued and CancelQueued copy that list
 * under the lock and query CUPS without holding it, and AnyQueued then forgets the pairs it found
 * finished. TDests wraps cupsGetDests2 so the list is freed when it leaves scope, a throw
 * included. Failures raise EPrintSpoolError, carrying the CUPS error text where there is one.
 */
#include "platform/print_spool.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fv {

namespace {

std::string LastError() {
    const char* e = cupsLastErrorString();
    return e ? e : "unknown";
}

// what cupsGetDests2 gives, freed on every way out
struct TDests {
    cups_dest_t* List = nullptr;
    int Count = 0;
    // CUPS_HTTP_DEFAULT uses the default connection to the scheduler.
    TDests() { Count = cupsGetDests2(CUPS_HTTP_DEFAULT, &List); }
    ~TDests() { cupsFreeDests(Count, List); }
    cups_dest_t* Find(const std::string& name) const {
        // An empty name yields null rather than the default destination.
        return name.empty() ? nullptr : cupsGetDest(name.c_str(), nullptr, Count, List);
    }
};

// This covers the IPP job states pending, held, processing and stopped.
bool Active(int state) { return state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_STOPPED; }

// the states of the jobs of a printer that are not finished
std::vector<std::pair<int, int>> ActiveJobs(const std::string& printer) {
    cups_job_t* jobs = nullptr;
    // Only unfinished jobs are listed, and each is returned as a (job id, state) pair.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(jobs[i].id, static_cast<int>(jobs[i].state));
    // The job array is freed only when CUPS returned some jobs.
    if (n > 0) cupsFreeJobs(n, jobs);
    return out;
}

}  // namespace

std::vector<TSpoolPrinter> SpoolPrinters() {
    TDests d;
    std::vector<TSpoolPrinter> out;
    for (int i = 0; i < d.Count; ++i) {
        // Instances are skipped, so each queue appears once under its base name.
        if (d.List[i].instance) continue;
        out.push_back({d.List[i].name, d.List[i].is_default != 0});
    }
    return out;
}

std::string SpoolDefaultPrinter() {
    const auto printers = SpoolPrinters();
    for (const auto& p : printers)
        if (p.IsDefault) return p.Name;
    // If no queue is marked default, the first one is used. With no printers at all, the result is
    // empty.
    return printers.empty() ? std::string() : printers.front().Name;
}

TSpoolMedia SpoolPrinterMedia(const std::string& printer) {
    TDests d;
    cups_dest_t* dest = d.Find(printer);
    if (!dest) throw EPrintSpoolError("Printer not Found: " + printer);
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (!info) throw EPrintSpoolError("プリンターの情報を読めません: " + printer + " (" + LastError() + ")");
    TSpoolMedia m;
    cups_size_t size{};
    // the queue's own default paper first: cupsGetDestMediaDefault prefers a borderless size
    // the printer merely offers
    bool found = false;
    // The media name of the queue's default is looked up in the printer's size list to get margins
    // and dimensions.
    if (ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media")) {
        const char* name = ippGetString(a, 0, nullptr);
        found = name && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, name, 0, &size);
    }
    // This is the fallback when the queue has no default media, or when that name is not found
    // among the printer's sizes.
    if (!found) found = cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size);
    if (found) {
        m.Name = size.media;
        m.WidthMm100 = size.width;
        m.LengthMm100 = size.length;
        m.LeftMm100 = size.left;
        m.TopMm100 = size.top;
        m.RightMm100 = size.right;
        m.BottomMm100 = size.bottom;
    } else {
        // A4 when the printer does not say
        m.Name = "iso_a4_210x297mm";
        // Sizes are in hundredths of a millimetre: 210 mm becomes 21000.
        m.WidthMm100 = 21000;
        m.LengthMm100 = 29700;
    }
    if (ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(a, 0, &y, &units);
        // Dots per centimetre are converted to dots per inch: 118 * 2.54 + 0.5 = 300.22, which
        // truncates to 300.
        if (x > 0) m.Dpi = units == IPP_RES_PER_CM ? static_cast<int>(x * 2.54 + 0.5) : x;
    }
    // The result is kept within 72..2400 whatever the printer reports.
    m.Dpi = std::clamp(m.Dpi, 72, 2400);
    if (ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "orientation-requested"))
        m.Landscape = ippGetInteger(a, 0) == IPP_ORIENT_LANDSCAPE;
    cupsFreeDestInfo(info);
    // sizes beyond any paper are not believed
    if (m.WidthMm100 <= 0 || m.LengthMm100 <= 0 || m.WidthMm100 > 1000000 || m.LengthMm100 > 1000000)
        throw EPrintSpoolError("プリンターの用紙の大きさが正しくありません: " + printer);
    return m;
}

int TSpoolJobs::Submit(const std::string& printer, const std::string& pdfFile, const std::string& title, int copies,
                       bool collate) {
    {
        TDests d;
        cups_dest_t* dest = d.Find(printer);
        if (!dest) throw EPrintSpoolError("Printer not Found: " + printer + " (" + LastError() + ")");
        // The state and accepting flags are checked before anything is sent, so a stopped or
        // refusing queue fails early with a clear message.
        const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
        if (state && std::atoi(state) == IPP_PSTATE_STOPPED)
            throw EPrintSpoolError("プリンター " + printer + " は停止しています。");
        const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
        if (accepting && std::strcmp(accepting, "false") == 0)
            throw EPrintSpoolError("プリンター " + printer + " は印刷を受け付けていません。");
    }
    cups_option_t* options = nullptr;
    int n = 0;
    // The copy count is clamped, so 0 becomes 1 and 5000 becomes 999.
    n = cupsAddOption("copies", std::to_string(std::clamp(copies, 1, 999)).c_str(), n, &options);
    n = cupsAddOption("multiple-document-handling",
                      collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies", n, &options);
    n = cupsAddOption("document-format", "application/pdf", n, &options);
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), pdfFile.c_str(), title.c_str(), n, options);
    cupsFreeOptions(n, options);
    // A job id of 0 means the submit failed.
    if (id <= 0) throw EPrintSpoolError("印刷ジョブを渡せませんでした: " + printer + " (" + LastError() + ")");
    // The lock guards only the list, not the CUPS calls above.
    std::lock_guard g(FLock);
    FJobs.emplace_back(printer, id);
    return id;
}

std::vector<int> TSpoolJobs::Ids() {
    std::lock_guard g(FLock);
    std::vector<int> out;
    for (const auto& j : FJobs) out.push_back(j.second);
    return out;
}

bool TSpoolJobs::AnyQueued() {
    std::vector<std::pair<std::string, int>> mine;
    {
        std::lock_guard g(FLock);
        mine = FJobs;
    }
    std::vector<std::string> printers;
    // Each printer is asked once, however many of our jobs it holds.
    for (const auto& j : mine)
        if (std::find(printers.begin(), printers.end(), j.first) == printers.end()) printers.push_back(j.first);
    bool any = false;
    std::vector<std::pair<std::string, int>> still;
    for (const auto& p : printers) {
        const auto active = ActiveJobs(p);
        for (const auto& j : mine) {
            if (j.first != p) continue;
            // A job counts as queued while its id is among the printer's unfinished jobs.
            const bool queued = std::any_of(active.begin(), active.end(), [&](auto& a) { return a.first == j.second; });
            if (queued) {
                any = true;
                still.push_back(j);
            }
        }
    }
    // finished jobs need not be asked about again
    std::lock_guard g(FLock);
    // This removes only the pairs that were in the snapshot and found finished. Pairs added by
    // Submit since the snapshot stay.
    FJobs.erase(std::remove_if(FJobs.begin(), FJobs.end(),
                               [&](auto& j) {
                                   return std::find(mine.begin(), mine.end(), j) != mine.end() &&
                                          std::find(still.begin(), still.end(), j) == still.end();
                               }),
                FJobs.end());
    return any;
}

int TSpoolJobs::CancelQueued() {
    std::vector<std::pair<std::string, int>> mine;
    {
        std::lock_guard g(FLock);
        mine = FJobs;
    }
    int cancelled = 0;
    for (const auto& [printer, id] : mine) {
        // A job CUPS no longer knows gets state 0, which is not active, so it is skipped.
        if (!Active(SpoolJobState(printer, id))) continue;
        // Only cancels accepted with IPP_STATUS_OK are counted.
        if (cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), id, 0) == IPP_STATUS_OK) ++cancelled;
    }
    return cancelled;
}

int SpoolJobState(const std::string& printer, int id) {
    cups_job_t* jobs = nullptr;
    // All jobs are fetched, finished ones included, so a completed job still reports its final
    // state. A missing id returns 0.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == id) state = static_cast<int>(jobs[i].state);
    if (n > 0) cupsFreeJobs(n, jobs);
    return state;
}

}  // namespace fv
