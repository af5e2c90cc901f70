/*
 * Prints queued photo jobs on a background thread. RunImagePrintJob expands a job's items by their
 * reservations and works out the page range and the progress total. It then builds either one
 * document holding every grid page, or one single-cell document per photo, each wrapped in a
 * TDocument that aborts it unless End is reached. TImagePrintThread keeps a deque of jobs under
 * FLock. Execute takes the jobs one at a time, runs each with an abort test built from FAbort and
 * Terminated, and reports through DoStart, DoProgress, DoFinish and the job-done callback. Spooler
 * cancels are made outside FLock, either by Abort or on the print thread.
 */
#include "fileops/print_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "core/engine.h"
#include "core/log.h"
#include "fileops/print_prefetch.h"
#include "library/catalog_item.h"
#include "library/item_ops.h"
#include "metadata/item_kind.h"
#include "platform/os_thread.h"

namespace fv {

const char* const kPrintDocumentTitle = "Folvane Browser";

namespace {

// Formats two integers into a 64-byte buffer; used for the collated run suffix such as " (2/3)".
std::string Printf(const char* fmt, int a, int b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// one document from its opening to its hand-over; thrown away unless handed over
class TDocument {
public:
    // Opens the document and begins it at once, so a constructed TDocument always stands for a
    // started document.
    TDocument(TPrintOutput& output, const std::string& title, int copies, bool collate)
        : FDevice(output.OpenDocument(title, copies, collate)) {
        FDevice->BeginDocument(title);
    }
    // A document that was not ended, because of an early return on abort or an exception
    // unwinding, is aborted here. A failing abort is only logged, since this can run during
    // unwinding.
    ~TDocument() {
        if (FDevice && !FEnded) {
            try {
                FDevice->AbortDocument();
            } catch (const std::exception& e) {
                WriteLogFailed("TImagePrintThread.AbortDocument", e);
            }
        }
    }
    TPageDevice& Device() { return *FDevice; }
    void End() {
        FEnded = true;  // a failed hand-over has already left nothing behind
        FDevice->EndDocument();
    }

private:
    std::unique_ptr<TPageDevice> FDevice;
    bool FEnded = false;
};

// Checks the output's queue about once a second, but tests aborted every 100 ms, so an abort is
// noticed quickly. Returns at once when the queue is empty.
void WaitForOwnJobs(TPrintOutput& output, const std::function<bool()>& aborted) {
    while (!aborted() && output.OwnJobsQueued()) {
        for (int i = 0; i < 10 && !aborted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Lowers the reservation by one for each printed entry, skipping items already at zero. A photo
// printed twice by reservation appears twice in printed, so it is lowered twice.
void LowerReservations(const std::vector<TCatalogItem*>& printed) {
    for (TCatalogItem* item : printed)
        if (item->GetPrintReservation() > 0) ChangePrintReservation({item}, TPrintChange::Minus);
}

}  // namespace

TPrintJobResult RunImagePrintJob(const TImagePrintJob& job, TPrintOutput& output, TPrintPictureSource& pictures,
                                 const std::function<bool()>& aborted,
                                 const std::function<void(int, int)>& progress) {
    TPrintJobResult result;
    const TImagePrintSetting& s = job.Setting;
    // With ByReservation, a photo reserved 3 times appears 3 times in a row here, and one reserved
    // 0 times not at all; otherwise each photo appears once.
    std::vector<TCatalogItem*> items;
    for (TCatalogItem* item : job.Items) {
        if (!item || item->GetKind() == ikNotImage) continue;
        // each photo as often as it is reserved for
        const int times = s.ByReservation ? item->GetPrintReservation() : 1;
        for (int i = 0; i < times; ++i) items.push_back(item);
    }
    // Collated copies are made here as separate runs, each a full document; uncollated copies are
    // left to the printer. For Copies 3, collated gives 3 runs of 1 printer copy, titled " (1/3)"
    // to " (3/3)"; uncollated gives 1 run with 3 printer copies.
    const int copies = std::clamp(s.Copies, 1, kMaxPrintCopies);
    const bool collated = s.Collate && copies > 1;
    const int runs = collated ? copies : 1;
    const int printerCopies = collated ? 1 : copies;
    const bool lower = s.ByReservation && s.DecreaseReservation;
    // Grid and page values are clamped again, so a setting that skipped CheckPrintSetting still
    // yields 1..256 cells per page and a first..last range within the pages the photos fill.
    const int perPage = std::clamp(s.Columns, 1, kMaxPrintGrid) * std::clamp(s.Rows, 1, kMaxPrintGrid);
    const int pages = PrintPageCount(static_cast<int>(items.size()), s);
    const int first = std::clamp(s.FirstPage, 1, std::max(1, pages));
    const int last = std::clamp(s.LastPage, first, std::max(1, pages));
    int total = 0;
    // The total counts only the photos on the chosen pages. With 10 photos in a 2 x 2 grid, page 3
    // holds 10 - 8 = 2 and page 4 would hold 0. In one-document-per-photo mode every photo counts
    // and the page range is ignored.
    if (s.GridPages) {
        for (int p = first; p <= last; ++p)
            total += std::clamp(static_cast<int>(items.size()) - (p - 1) * perPage, 0, perPage);
    } else {
        total = static_cast<int>(items.size());
    }
    total *= runs;
    int done = 0;
    if (progress) progress(0, total);
    // The progress callback has already been told the total (0 here) before an empty job returns
    // pjDone.
    if (items.empty()) return result;
    // Holds the decoded pictures of the current page; it is cleared after each page, so only one
    // page's photos are kept.
    TPrefetchedPictures pagePictures(pictures);
    try {
        for (int run = 1; run <= runs; ++run) {
            const std::string suffix = collated ? Printf(" (%d/%d)", run, copies) : std::string();
            if (s.GridPages) {
                std::vector<TCatalogItem*> printed;
                // One document per run holds every page from first to last. doc lives inside the
                // run block, so leaving it by return or exception aborts the document.
                TDocument doc(output, kPrintDocumentTitle + suffix, printerCopies, s.Collate);
                TPageDevice& dev = doc.Device();
                const TPrinterInfoRec& info = dev.Info();
                for (int page = first; page <= last; ++page) {
                    // Before each page, optionally waits until this program's earlier documents
                    // have left the printer queue.
                    if (s.WaitForQueue) WaitForOwnJobs(output, aborted);
                    if (aborted()) break;
                    if (page > first) dev.NewPage();
                    const TPrintRect area = DrawPrintPageFrame(dev, s, info, page, pages, job.Header, job.Footer);
                    std::vector<TCatalogItem*> cells;
                    for (int k = 0; k < perPage; ++k) {
                        // The page's slice of items is indexed in 64-bit arithmetic; a short last
                        // page stops at the end of items.
                        const int64_t index = int64_t(page - 1) * perPage + k;
                        if (index >= static_cast<int64_t>(items.size())) break;
                        cells.push_back(items[static_cast<size_t>(index)]);
                    }
                    // the page's photos decoded side by side, then drawn in order
                    if (cells.size() > 1) pagePictures.Prefetch(dev, area, cells, pqPrint, s, info, aborted);
                    // An abort stops drawing in mid-page. That page is still added to result.Pages
                    // before the outer loop ends.
                    for (size_t k = 0; k < cells.size() && !aborted(); ++k) {
                        TCatalogItem* item = cells[k];
                        // A false result means the photo could not be drawn; it still counts as
                        // printed and advances the progress.
                        if (!RenderPrintCell(dev, PrintCellRect(area, s, static_cast<int>(k)), item, pqPrint, s, info,
                                             pagePictures))
                            ++result.EmptyCells;
                        printed.push_back(item);
                        if (progress) progress(++done, total);
                    }
                    pagePictures.Clear();
                    ++result.Pages;
                }
                // Returning here destroys doc without End, which aborts the document, and the
                // reservations are left untouched.
                if (aborted()) {
                    result.End = pjAborted;
                    return result;  // the document is thrown away with doc
                }
                doc.End();
                ++result.Documents;
                // only now that the whole document is with the printer
                if (lower) LowerReservations(printed);
            } else {
                // Each photo becomes its own document titled like "Folvane Browser IMG(2/5)", plus
                // the run suffix when collated.
                const int n = static_cast<int>(items.size());
                for (int i = 0; i < n; ++i) {
                    if (s.WaitForQueue) WaitForOwnJobs(output, aborted);
                    if (aborted()) {
                        result.End = pjAborted;
                        return result;
                    }
                    char title[160];
                    std::snprintf(title, sizeof title, "%s IMG(%d/%d)", kPrintDocumentTitle, i + 1, n);
                    TDocument doc(output, title + suffix, printerCopies, s.Collate);
                    TPageDevice& dev = doc.Device();
                    const TPrinterInfoRec& info = dev.Info();
                    const TPrintRect area = DrawPrintPageFrame(dev, s, info, i + 1, n, job.Header, job.Footer);
                    // The cell is drawn with a 1 x 1 copy of the setting so it fills the page
                    // area, while the page frame numbers the photo as i + 1 of n.
                    TImagePrintSetting one = s;
                    one.Columns = one.Rows = 1;
                    if (!RenderPrintCell(dev, area, items[static_cast<size_t>(i)], pqPrint, one, info, pictures))
                        ++result.EmptyCells;
                    if (progress) progress(++done, total);
                    // Checked again after drawing, so an abort during rendering discards this
                    // document instead of handing it over.
                    if (aborted()) {
                        result.End = pjAborted;
                        return result;
                    }
                    doc.End();
                    ++result.Documents;
                    ++result.Pages;
                    // Each reservation is lowered as soon as its photo's document is accepted. An
                    // abort later in the job keeps the counts already lowered.
                    if (lower) LowerReservations({items[static_cast<size_t>(i)]});
                }
            }
        }
    } catch (const EImageAbort&) {
        result.End = pjAborted;
    } catch (const std::exception& e) {
        result.End = pjFailed;
        result.Message = e.what();
        WriteLogFailed("TImagePrintThread", e);
    }
    // An abort that arrives after the last document was handed over still marks the job as
    // aborted.
    if (result.End == pjDone && aborted()) result.End = pjAborted;
    return result;
}

TImagePrintThread::TImagePrintThread(std::shared_ptr<TPrintOutput> output, std::shared_ptr<TPrintPictureSource> pictures)
    : FOutput(std::move(output)), FPictures(std::move(pictures)) {}

// Sets Terminated and FAbort so a running job stops at its next test, then waits for Execute to
// return before the members are destroyed.
TImagePrintThread::~TImagePrintThread() {
    Terminate();
    DoTerminate();
    if (Started()) WaitFor();
}

// Null and non-image items are dropped before queuing, so jobs queued here reach RunImagePrintJob
// already filtered.
void TImagePrintThread::QueueJob(TImagePrintJob job) {
    job.Items.erase(std::remove_if(job.Items.begin(), job.Items.end(),
                                   [](TCatalogItem* it) { return !it || it->GetKind() == ikNotImage; }),
                    job.Items.end());
    std::lock_guard g(FLock);
    FJobs.push_back(std::move(job));
    FWake.notify_all();
}

bool TImagePrintThread::IsPrinting() {
    std::lock_guard g(FLock);
    return FBusy || !FJobs.empty();
}

// FAbort is set only while a job runs; Execute clears it when it takes the next job anyway. The
// spooler cancel then runs on the calling thread and may block.
void TImagePrintThread::Abort() {
    {
        std::lock_guard g(FLock);
        FJobs.clear();
        if (FBusy) FAbort = true;
        FWake.notify_all();
    }
    // never under the lock: the spooler may be slow or gone
    CancelOwnJobs();
}

// Unlike Abort, this returns at once. FCancelPending makes Execute call CancelOwnJobs on the print
// thread, or at the end of Execute when the thread is stopping.
void TImagePrintThread::AbortInBackground() {
    std::lock_guard g(FLock);
    FJobs.clear();
    if (FBusy) FAbort = true;
    FCancelPending = true;
    FWake.notify_all();
}

// Copies the outputs under the lock and calls each one outside it: the thread's own output plus
// every per-job output remembered by Execute. An output that throws is logged, and the rest are
// still cancelled.
void TImagePrintThread::CancelOwnJobs() {
    std::vector<std::shared_ptr<TPrintOutput>> outputs{FOutput};
    {
        std::lock_guard g(FLock);
        outputs.insert(outputs.end(), FJobOutputs.begin(), FJobOutputs.end());
    }
    for (const auto& output : outputs) {
        try {
            output->CancelOwnJobs();
        } catch (const std::exception& e) {
            WriteLogFailed("TImagePrintThread.Abort", e);
        }
    }
}

void TImagePrintThread::SetJobDone(TPrintJobDone done) {
    std::lock_guard g(FLock);
    FDone = std::move(done);
}

void TImagePrintThread::DoTerminate() {
    std::lock_guard g(FLock);
    FAbort = true;
    FWake.notify_all();
}

void TImagePrintThread::Execute() {
    SetThreadName();
    LowerCurrentThreadPriority(5);
    // Used after the loop ends, so a cancel requested just before termination is not lost.
    const auto takeCancel = [this] {
        std::lock_guard g(FLock);
        return std::exchange(FCancelPending, false);
    };
    while (!Terminated()) {
        TImagePrintJob job;
        TPrintJobDone done;
        bool cancel = false;
        {
            std::unique_lock g(FLock);
            // The 100 ms timeout bounds how long it takes to see a termination that came without a
            // notify.
            FWake.wait_for(g, std::chrono::milliseconds(100),
                           [&] { return Terminated() || !FJobs.empty() || FCancelPending; });
            if (Terminated()) break;
            // A pending cancel is handled before any queued job; that job stays queued for the
            // next pass.
            cancel = std::exchange(FCancelPending, false);
            if (!cancel && FJobs.empty()) continue;
            if (!cancel) {
                job = std::move(FJobs.front());
                FJobs.pop_front();
                FBusy = true;
                // FAbort is cleared per job, so an abort aimed at the previous job cannot stop
                // this one. The done callback is copied, so a SetJobDone during the job does not
                // affect it.
                FAbort = false;
                done = FDone;
                // Per-job outputs are remembered without duplicates, excluding the thread's own,
                // so that Abort can cancel their spooled documents too. Beyond 16, the oldest is
                // forgotten.
                if (job.Output && job.Output != FOutput &&
                    std::find(FJobOutputs.begin(), FJobOutputs.end(), job.Output) == FJobOutputs.end())
                    FJobOutputs.push_back(job.Output);
                if (FJobOutputs.size() > 16) FJobOutputs.erase(FJobOutputs.begin());
            }
        }
        if (cancel) {
            CancelOwnJobs();
            continue;
        }
        // Reports the job as started before the total is known. The first progress call, with done
        // 0, reports the total through DoStart; later calls report the count.
        DoStart(0);
        bool started = false;
        TPrintOutput& output = job.Output ? *job.Output : *FOutput;
        TPrintJobResult r = RunImagePrintJob(
            job, output, *FPictures, [this] { return FAbort.load() || Terminated(); },
            [&](int n, int total) {
                if (!started) {
                    DoStart(total);
                    started = true;
                } else {
                    DoProgress(n);
                }
            });
        // Only pjDone counts as a success; aborted and failed jobs both count as failures.
        if (r.End == pjDone) IncSuccessCount();
        else IncFailureCount();
        DoFinish(r.End == pjDone ? tsFinished : r.End == pjAborted ? tsCancelled : tsFailed);
        if (done) done(r);
        // FBusy is cleared only after the done callback, so IsPrinting stays true while that
        // callback runs.
        std::lock_guard g(FLock);
        FBusy = false;
        FAbort = false;
    }
    // an abort asked for while the program closes still reaches the printer queue
    if (takeCancel()) CancelOwnJobs();
}

// The factory runs only when the engine creates the thread. The result is cast back from the
// engine's base pointer.
TImagePrintThread* StartImagePrintThread(std::shared_ptr<TPrintOutput> output,
                                         std::shared_ptr<TPrintPictureSource> pictures) {
    TCorvaThreadBase* t = StartImagePrinter([&]() -> std::unique_ptr<TCorvaThreadBase> {
        auto thread = std::make_unique<TImagePrintThread>(output, pictures);
        if (TThreadMaster* master = CorvaThreadMaster()) {
            master->RegisterThread(thread.get());
        }
        return thread;
    });
    return dynamic_cast<TImagePrintThread*>(t);
}

TImagePrintThread* ImagePrintThread() { return dynamic_cast<TImagePrintThread*>(CorvaImagePrinter()); }

}  // namespace fv
