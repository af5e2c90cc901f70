#pragma once
// The two workers behind the music library dialog: the scanner that walks the registered music
// folders and reads each new or changed file's ID3 title, and the uploader that sends one music
// file to the photo book with its progress.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/threads.h"
#include "library/ext_items.h"
#include "platform/exception.h"
#include "platform/file_ops.h"
#include "platform/http.h"

namespace fv {

FV_DECLARE_EXCEPTION(EBgmUploaderError, Exception);
FV_DECLARE_EXCEPTION(EBgmFileUpdaterError, Exception);

class TCatalogItem;
class TFolder;
class TFolderTreeList;

// the largest music file the service takes (0xA00000)
constexpr int64_t kBgmMaxFileBytes = 10485760;
// item kind 6 only (music)
constexpr TKindSet kBgmKindSet = 64;
extern const char* const kBgmTooLargeMessage;
extern const char* const kBgmUploadFailedMessage;

class TBgmUploader : public TCorvaThreadBase {
public:
    // (uploader) on the user-interface thread, once, when the upload has ended either way
    using TEndProc = std::function<void(TBgmUploader*)>;

    TBgmUploader();
    ~TBgmUploader() override;
    std::string ClassName() const override { return "TBgmUploader"; }
    int GetThreadKind() const override { return tkBgmUploader; }

    void SetInputs(const std::string& sessionId, const std::string& folvaneId, const std::string& filePath,
                   const std::string& title);
    void SetEndProc(TEndProc proc) { FEndProc = std::move(proc); }
    // disconnects the transfer at once, then asks the worker to end
    void Cancel();
    // the client before Start (tests shorten its timeouts)
    THttpClient& Client() { return FClient; }

    bool Result() const { return FResult.load(); }
    std::string NextPageUrl() const;
    // why it failed ("" after a success)
    std::string ErrorMessage() const;

protected:
    void Execute() override;

private:
    std::string FSessionId, FFolvaneId, FFilePath, FTitle;
    TEndProc FEndProc;
    THttpClient FClient;
    std::atomic<bool> FResult{false};
    mutable std::mutex FLock;  // the outputs
    std::string FNextPageUrl, FError;
};

// scan report states
enum : int { bsScanStarted = 0, bsFolderDone = 1, bsScanFinished = 2 };

class TBgmFileUpdater;
// (scanner, folder or null, state) on the user-interface thread
using TBgmScanReport = std::function<void(TBgmFileUpdater*, TFolder*, int)>;

class TBgmFileUpdater : public TCorvaThreadBase {
public:
    // figures of the last scan (tests, fvb, the benchmark)
    struct TScanFigures {
        int Scans = 0;         // scans ended
        int Folders = 0;       // folders walked
        int Items = 0;         // music files seen
        int TitlesRead = 0;    // files whose tag was read (new or changed)
        int SkippedLoops = 0;  // folders reached a second time through a link
        int RemovedFolders = 0;
        bool Cancelled = false;
    };

    // the folder list is the dialog's (not owned)
    TBgmFileUpdater(TFolderTreeList* folders, TBgmScanReport report);
    ~TBgmFileUpdater() override;
    std::string ClassName() const override { return "TBgmFileUpdater"; }
    int GetThreadKind() const override { return tkBgmFileUpdater; }

    void StartScan();
    void CancelScan();
    bool IsTerminated() override;
    // no more reports (the dialog is going)
    void ClearReport();

    const std::string& StartEventName() const { return FStartName; }
    const std::string& CancelEventName() const { return FCancelName; }
    TScanFigures LastScan() const;
    bool Scanning() const { return FScanning.load(); }

protected:
    void Execute() override;
    void DoUpdateFolder(TFolder* folder, std::set<TFileIdentity>& visited, int depth);
    void DoUpdateItems(const std::vector<TCatalogItem*>& items);
    void SetBgmFileInfo(TCatalogItem* item);
    void ReportScan(TFolder* folder, int state);

private:
    void RunScan();
    TFolderTreeList* FFolders;
    std::mutex FReportLock;
    TBgmScanReport FReport;
    std::string FStartName, FCancelName;
    TEventHandle FStart, FCancel;
    std::atomic<bool> FScanning{false};
    TScanFigures FRunning;  // the worker's own during a scan
    mutable std::mutex FFiguresLock;
    TScanFigures FLast;
};

}  // namespace fv
