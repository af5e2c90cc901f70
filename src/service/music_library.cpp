/*
 * Runs the music library's two worker threads. The uploader checks its inputs and the file size,
 * then sends the file through its own HTTP client. It turns the client's byte counts into
 * throttled progress steps, stores the outcome under a lock, and runs the end callback through
 * Synchronize. The scanner thread waits on a named start event. Each scan walks every root of the
 * folder tree depth first, reads titles whose tags are flagged out of date, removes vanished
 * sub-folders, and publishes per-scan figures when it ends.
 */
#include "service/music_library.h"

#include <chrono>

#include "core/file_functions.h"
#include "core/log.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "metadata/id3.h"
#include "platform/file_sys.h"
#include "platform/sync.h"
#include "service/api.h"

namespace fv {

const char* const kBgmTooLargeMessage = "ファイルサイズの制限を超えています。10MB以内のBGMを選択してください。";
const char* const kBgmUploadFailedMessage = "アップロードに失敗しました。\r\n再度お試しください。";

namespace {

// Milliseconds on the monotonic clock, used only to space progress reports, so a change of the
// wall clock cannot stall them or let them burst.
int64_t TickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---------------------------------------------------------------- TBgmUploader

// The progress goes to the thread master as it comes (its handler has its own lock); only the end
// reaches the dialog on its thread.
TBgmUploader::TBgmUploader() : TCorvaThreadBase(false) {}

TBgmUploader::~TBgmUploader() {
    // The transfer is cut first so that a send blocked in the client returns; without it
    // TerminateAndWait could wait for a whole upload.
    FClient.Cancel();
    TerminateAndWait();
}

// Execute reads these fields without a lock, so they have to be set before the thread is started.
void TBgmUploader::SetInputs(const std::string& sessionId, const std::string& folvaneId, const std::string& filePath,
                             const std::string& title) {
    FSessionId = sessionId;
    FFolvaneId = folvaneId;
    FFilePath = filePath;
    FTitle = title;
}

void TBgmUploader::Cancel() {
    // Same order as the destructor: disconnect, then flag the thread. The worker then ends through
    // the failed call and through its progress callback returning false.
    FClient.Cancel();
    Terminate();
}

std::string TBgmUploader::NextPageUrl() const {
    // Execute writes the outputs on the worker thread under FLock, so reads take the same lock and
    // return copies.
    std::lock_guard g(FLock);
    return FNextPageUrl;
}

std::string TBgmUploader::ErrorMessage() const {
    std::lock_guard g(FLock);
    return FError;
}

// A failed check throws before DoStart, so started stays false and no DoFinish is reported for a
// run that never began; the end callback still runs.
void TBgmUploader::Execute() {
    SetThreadName();
    bool started = false;
    try {
        TFileFacts facts;
        if (!ReadFileFacts(FFilePath, facts) || !facts.IsFile) throw EBgmUploaderError("File not found.");
        if (FSessionId.empty()) throw EBgmUploaderError("SessionId is Empty.");
        if (FFolvaneId.empty()) throw EBgmUploaderError("FolvaneId is Empty.");
        // the limit holds for what is sent: the file as it is now, not as the dialog saw it
        if (facts.Size > kBgmMaxFileBytes) throw EBgmUploaderError(kBgmTooLargeMessage);
        // The total is the file size in bytes; the cast fits because the size was just limited to
        // kBgmMaxFileBytes.
        DoStart(static_cast<int32_t>(facts.Size));
        started = true;
        // Both counters live on this stack and are captured by reference; the callback is removed
        // on the success path and in the catch before they go out of scope.
        int64_t reported = 0, lastMs = 0;
        FClient.SetProgress([&](int64_t, int64_t, int64_t upNow, int64_t upTotal) {
            // the form adds its own bytes around the file: progress is counted in file bytes
            const int64_t now = std::min(upTotal > 0 ? upNow * facts.Size / upTotal : 0, facts.Size);
            const int64_t ms = TickMs();
            // A step is sent only when it moves forward and either completes the file, adds at
            // least 64 KiB, or comes 100 ms after the last one. DoProgress takes the increment
            // since the last report, not the position.
            if (now > reported && (now == facts.Size || now - reported >= 65536 || ms - lastMs >= 100)) {
                DoProgress(static_cast<int32_t>(now - reported));
                reported = now;
                lastMs = ms;
            }
            // The callback returns false once termination was requested, which tells the client to
            // stop.
            return !Terminated();
        });
        TFVApiResult r;
        std::string next;
        // The next page's address is written into next, which is kept only on success.
        FVApi_UploadBgmFile(FFolvaneId, FFilePath, FTitle, TBgmUploadForm::NextPage, next, r, &FClient);
        FClient.SetProgress(nullptr);
        std::lock_guard g(FLock);
        // A success that arrives after Cancel is still stored as a failure, so the end below is
        // reported as cancelled.
        FResult.store(r.Success && !Terminated());
        if (r.Success) FNextPageUrl = next;
        else FError = r.Message.empty() ? std::string("upload failed") : r.Message;
    } catch (const std::exception& e) {
        // The callback is removed here too, because the throw may come from the upload while it is
        // still installed.
        FClient.SetProgress(nullptr);
        WriteLogFailed("TBgmUploader(" + FFilePath + ")", e);
        std::lock_guard g(FLock);
        FResult.store(false);
        FError = e.what();
    }
    // The order of checks picks finished, then cancelled if termination was requested, otherwise
    // failed.
    if (started) DoFinish(FResult.load() ? tsFinished : Terminated() ? tsCancelled : tsFailed);
    if (FEndProc) {
        try {
            // FEndProc runs on the user-interface thread. An exception from it is only logged, so
            // the worker still returns normally.
            Synchronize([this] { FEndProc(this); });
        } catch (const std::exception& e) {
            WriteLogFailed("TBgmUploader.End", e);
        }
    }
}

// ---------------------------------------------------------------- TBgmFileUpdater

namespace {

// Each scanner constructor takes the next number, so two scanners in one process never share event
// names.
std::atomic<int> gScannerSerial{0};

// "%s.%s : %s Raised. (%s)"
EBgmFileUpdaterError Wrapped(const char* step, const std::exception& e) {
    // The message joins the step, the class name that ExceptionClassName gives, and the original
    // text.
    return EBgmFileUpdaterError(
        Format("TBgmFileUpdater.%s : %s Raised. (%s)", step, ExceptionClassName(e).c_str(), e.what()));
}

}  // namespace

TBgmFileUpdater::TBgmFileUpdater(TFolderTreeList* folders, TBgmScanReport report)
    : TCorvaThreadBase(true), FFolders(folders), FReport(std::move(report)) {
    // the thread's own number stands for its id: the names are unique in the process
    const int id = ++gScannerSerial;
    // For example, serial 3 gives "Folvane-MyBGM-TBgmFileUpdater-3-Start" and "...-3-Cancel".
    FStartName = Format("Folvane-MyBGM-%s-%d-%s", "TBgmFileUpdater", id, "Start");
    FCancelName = Format("Folvane-MyBGM-%s-%d-%s", "TBgmFileUpdater", id, "Cancel");
    FStart = CreateNamedEvent(FStartName);
    FCancel = CreateNamedEvent(FCancelName);
}

TBgmFileUpdater::~TBgmFileUpdater() { TerminateAndWait(); }

// Only signals the event; the worker sees it within its next 100 ms wait.
void TBgmFileUpdater::StartScan() { FStart->SetEvent(); }

void TBgmFileUpdater::CancelScan() { FCancel->SetEvent(); }

// The cancel event counts as termination for every check inside a scan, but only Terminated ends
// the thread's loop.
bool TBgmFileUpdater::IsTerminated() { return Terminated() || FCancel->IsSignalled(); }

void TBgmFileUpdater::ClearReport() {
    // ReportScan copies the callback under this lock, so a report already copied may still run;
    // later reports see null and are skipped.
    std::lock_guard g(FReportLock);
    FReport = nullptr;
}

TBgmFileUpdater::TScanFigures TBgmFileUpdater::LastScan() const {
    std::lock_guard g(FFiguresLock);
    return FLast;
}

void TBgmFileUpdater::ReportScan(TFolder* folder, int state) {
    // a cancelled scan reports only its end, so the dialog knows it stopped; a scanner that is
    // being ended reports nothing
    if (Terminated() || (state != bsScanFinished && FCancel->IsSignalled())) return;
    TBgmScanReport report;
    {
        std::lock_guard g(FReportLock);
        // The callback is copied so that the lock is not held while it runs on the user-interface
        // thread.
        report = FReport;
    }
    if (!report) return;
    try {
        Synchronize([&] { report(this, folder, state); });
    } catch (const std::exception& e) {
        // A failure inside the dialog's callback is logged and the scan goes on.
        WriteLogFailed("TBgmFileUpdater.Report", e);
    }
}

void TBgmFileUpdater::Execute() {
    SetThreadName();
    while (!Terminated()) {
        // The wait uses 100 ms slices so termination is noticed. A start is not acted on while a
        // cancel is pending.
        if (FStart->WaitFor(100) && !Terminated() && !FCancel->IsSignalled()) {
            // The start event is reset before the scan, so a StartScan that arrives during the
            // scan runs one more scan afterwards.
            FStart->ResetEvent();
            RunScan();
        }
        // A pending cancel is consumed on every pass of the loop, so it stops only the scan in
        // progress, not a later StartScan.
        if (FCancel->IsSignalled()) FCancel->ResetEvent();
    }
}

void TBgmFileUpdater::RunScan() {
    FScanning.store(true);
    // All figures are zeroed for the new scan except Scans, which carries the count of ended scans
    // forward from the last snapshot.
    FRunning = TScanFigures{};
    {
        std::lock_guard g(FFiguresLock);
        FRunning.Scans = FLast.Scans;
    }
    ReportScan(nullptr, bsScanStarted);
    // every folder once per scan (by device and inode): a link back up the tree ends there
    std::set<TFileIdentity> visited;
    // Without a folder list the scan is empty but still reports its start and its end.
    if (FFolders) {
        for (TFolderRoot* root : FFolders->GetRoots()) {
            if (IsTerminated()) break;
            try {
                // Refreshes the root's offline state so that a missing drive is skipped instead of
                // walked.
                root->CheckExists(false, false);
                if (!root->IsOffline()) DoUpdateFolder(root, visited, 0);
            } catch (const std::exception& e) {
                // One failing root is logged and the remaining roots are still scanned.
                WriteLogFailed("TBgmFileUpdater.Execute( " + root->GetFullName() + " )", e);
            }
        }
    }
    FRunning.Cancelled = IsTerminated();
    ++FRunning.Scans;
    {
        std::lock_guard g(FFiguresLock);
        // The snapshot is replaced whole under the lock, so LastScan never returns half of a scan.
        FLast = FRunning;
    }
    // Scanning turns false before the finished report, so the dialog's handler already sees the
    // scan as over.
    FScanning.store(false);
    ReportScan(nullptr, bsScanFinished);
}

void TBgmFileUpdater::DoUpdateFolder(TFolder* folder, std::set<TFileIdentity>& visited, int depth) {
    if (IsTerminated()) return;
    try {
        TFileIdentity id;
        // A folder whose identity cannot be read is walked without the loop check. A second visit
        // to a known identity counts as a skipped loop and stops there.
        if (GetFileIdentity(folder->GetFullName(), id) && !visited.insert(id).second) {
            ++FRunning.SkippedLoops;
            return;
        }
        // Folders deeper than kMaxFolderDepth are dropped silently and are not counted as walked.
        if (depth > TFolder::kMaxFolderDepth) return;
        ++FRunning.Folders;
        const int state = folder->GetCheckState();
        // Only registered folders have their files read and their sub-folders listed again from
        // the disk. For other folders, only the known sub-folders are checked for existence.
        const bool checked = state == csRegistered;
        if (checked) {
            // an unreadable folder lists nothing and goes offline; its known files stay missing
            TExtItems registry(kBgmKindSet);
            TItemList items;
            folder->EnumFiles(registry, &items);
            // Items counts every music file listed; TitlesRead counts only the files whose tag was
            // actually re-read.
            FRunning.Items += static_cast<int>(items.size());
            DoUpdateItems(items);
        }
        if (IsTerminated()) return;
        ReportScan(folder, bsFolderDone);
        if (checked) folder->ScanSubFolders(nullptr);
        TFolderList subs;
        folder->GetSubFolders(subs);
        for (TCustomFolder* s : subs) {
            if (IsTerminated()) break;
            auto* sub = dynamic_cast<TFolder*>(s);
            if (!sub) continue;
            // An unregistered folder's list was not re-read, so each known sub-folder's existence
            // is checked on its own.
            if (!checked) sub->CheckExists(false, false);
            if (sub->IsOffline()) {
                // gone from the disk (a registered folder's sub-folder list was read just now)
                sub->Remove();
                ++FRunning.RemovedFolders;
                continue;
            }
            // An undecided sub-folder takes its parent's state. For example, under a registered
            // parent it becomes registered and its files are read at the next level.
            if (sub->GetCheckState() == csUndecided) sub->SetCheckState(state);
            DoUpdateFolder(sub, visited, depth + 1);
        }
    } catch (const EBgmFileUpdaterError&) {
        // Errors already wrapped pass through unchanged, so a failure deep in the tree is wrapped
        // only once.
        throw;
    } catch (const std::exception& e) {
        throw Wrapped("DoUpdateFolder", e);
    }
}

void TBgmFileUpdater::DoUpdateItems(const std::vector<TCatalogItem*>& items) {
    // Each folder gets its own progress run: the total is its item count, with one step per item.
    DoStart(static_cast<int32_t>(items.size()));
    try {
        for (TCatalogItem* item : items) {
            if (IsTerminated()) break;
            SetBgmFileInfo(item);
            DoProgress(1);
        }
        DoFinish(Terminated() ? tsCancelled : tsFinished);
    } catch (const std::exception& e) {
        // A failure still closes the progress run before the error goes up.
        DoFinish(tsFailed);
        throw Wrapped("DoUpdateItems", e);
    }
}

void TBgmFileUpdater::SetBgmFileInfo(TCatalogItem* item) {
    try {
        // Only items flagged out of date are read; an unchanged file costs nothing.
        if (!item->HasFlag(ifMusicTagOutOfDate)) return;
        // The flag is cleared before the read, so a file whose read throws is not read again by
        // the next scan.
        item->SetFlag(ifMusicTagOutOfDate, false);
        const std::string path = item->GetFullPath();
        std::string error;
        std::string title = LoadId3Title(path, &error);
        // The returned title is still stored after an error is logged, so a bad tag replaces the
        // old title.
        if (!error.empty()) WriteLog(Format("LoadId3Title(%s) is Failed. ( %s )", path.c_str(), error.c_str()));
        item->SetTitle(title);
        ++FRunning.TitlesRead;
    } catch (const std::exception& e) {
        throw Wrapped("SetBgmFileInfo", e);
    }
}

}  // namespace fv
