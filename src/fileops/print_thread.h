#pragma once
// Printing in the background: jobs of photos queued by the user interface (or fvb) and printed
// one after the other on the print thread, each document rendered completely before it is
// handed to the spooler; an abort throws away the document being made and cancels this
// program's own documents still waiting in the printer queue.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/threads.h"
#include "fileops/print_layout.h"
#include "fileops/print_setting.h"

namespace fv {

class TCatalogItem;
class TPrintOutput;

extern const char* const kPrintDocumentTitle;  // "Folvane Browser"

struct TImagePrintJob {
    TImagePrintSetting Setting;
    std::vector<TCatalogItem*> Items;  // photos of file kind 6 are left out when queued
    std::string Header, Footer;
    // where this job's documents go instead of the thread's output (print to file); null: the thread's
    std::shared_ptr<TPrintOutput> Output;
};

// Where the documents of a job go: a printer through the spooler, or a PDF file.
class TPrintOutput {
public:
    virtual ~TPrintOutput() = default;
    // The printer as it is now.
    virtual TPrinterInfoRec PrinterInfo() = 0;
    // A new document: its pages are drawn on the device, EndDocument hands it over complete
    // (raises when it could not be handed over), AbortDocument leaves nothing behind.
    // copies: how often the printer itself makes each page.
    virtual std::unique_ptr<TPageDevice> OpenDocument(const std::string& title, int copies, bool collate) = 0;
    // whether documents this program handed over are still in the printer queue
    virtual bool OwnJobsQueued() { return false; }
    // cancels the documents of this program that are still in the queue (never another program's)
    virtual void CancelOwnJobs() {}
};

// how a job ended
enum TPrintJobEnd : uint8_t { pjDone = 0, pjAborted = 1, pjFailed = 2 };
struct TPrintJobResult {
    TPrintJobEnd End = pjDone;
    int Documents = 0;      // handed over complete
    int Pages = 0;          // pages in them
    int EmptyCells = 0;     // photos that could not be had
    std::string Message;    // why it failed
};
// called on the print thread when a job has ended
using TPrintJobDone = std::function<void(const TPrintJobResult&)>;

// Runs one job on the calling thread (what the print thread does for each job). aborted is
// polled between photos and pages. Reservation counts are lowered only for documents the
// output accepted whole.
TPrintJobResult RunImagePrintJob(const TImagePrintJob& job, TPrintOutput& output, TPrintPictureSource& pictures,
                                 const std::function<bool()>& aborted,
                                 const std::function<void(int done, int total)>& progress = {});

class TImagePrintThread : public TCorvaThreadBase {
public:
    TImagePrintThread(std::shared_ptr<TPrintOutput> output, std::shared_ptr<TPrintPictureSource> pictures);
    ~TImagePrintThread() override;
    int GetThreadKind() const override { return tkImagePrintThread; }
    std::string ClassName() const override { return "TImagePrintThread"; }

    void QueueJob(TImagePrintJob job);
    // jobs queued or being printed
    bool IsPrinting();
    // drops the queued jobs, stops the one being printed (its document is thrown away) and
    // cancels this program's documents still in the printer queue (of every output used)
    void Abort();
    // the same for the user interface: the queue is dropped and the job told to stop at once, but the
    // spooler is asked by the print thread itself (it may be slow or gone), also when it is ending
    void AbortInBackground();
    void SetJobDone(TPrintJobDone done);
    TPrintOutput& Output() { return *FOutput; }

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    std::shared_ptr<TPrintOutput> FOutput;
    std::shared_ptr<TPrintPictureSource> FPictures;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TImagePrintJob> FJobs;
    bool FBusy = false;
    std::atomic<bool> FAbort{false};
    bool FCancelPending = false;  // AbortInBackground's cancel, done on the print thread
    std::vector<std::shared_ptr<TPrintOutput>> FJobOutputs;  // the jobs' own outputs so far (their ids)
    void CancelOwnJobs();
    TPrintJobDone FDone;
};

// The engine's print thread: made (lower priority, kept for the run, stopped by the engine's
// free step) the first time; output and pictures are used only then. Null without an engine.
TImagePrintThread* StartImagePrintThread(std::shared_ptr<TPrintOutput> output,
                                         std::shared_ptr<TPrintPictureSource> pictures);
// the engine's print thread when it exists
TImagePrintThread* ImagePrintThread();

}  // namespace fv
