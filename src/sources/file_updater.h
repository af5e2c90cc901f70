#pragma once
// The file updater: one long-lived worker that keeps the library in step with the disks. A full
// pass (at start and on every reset) imports the sibling product's albums, checks the wireless-card
// roots, walks every root of the folder tree (registered folders read again and their photos filed
// in the calendar, the photos of other folders taken out, vanished drives' photos taken out) and
// reports its changes. Between passes the live folders keep registered folders current; the one
// timer here is the wireless-card check, about every eleven seconds.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "library/ext_items.h"
#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/sync.h"
#include "sources/album_importer.h"

namespace fv {

FV_DECLARE_EXCEPTION(EFileUpdaterException, Exception);

class TFileUpdaterEx;
class TFolder;
class TFolderRoot;
class TFolderTreeList;

// report phases: a full pass started, changes were made, the pass ended (also after a cancel)
enum : uint8_t { upPassStarted = 0, upChanged = 1, upPassFinished = 2 };

// (updater, phase, changes since the last report) on the user-interface thread
using TFileUpdaterCallback = std::function<void(TFileUpdaterEx*, uint8_t, int32_t)>;

struct TUpdateFolderItem {
    TFolder* Folder = nullptr;  // not owned
    TDateTime LastUpdate = 0;   // 0 for a record the updater has not handled yet
};

class TFileUpdaterEx : public TMirabeloAlbumInporter {
public:
    struct TOptions {
        // the folder registered on the first start of a library without any registered folder
        // (so a newcomer's photos reach the calendar); empty: none
        std::string FirstStartFolder;
        bool FirstStart = true;  // look for the first start at all
        int CycleMs = 500;       // one idle cycle
        int IdleCycles = 20;     // cycles between two wireless-card checks (their 22nd one checks)
        int ReportMs = 5000;     // at most one intermediate report this often during a pass
    };
    // figures of the last finished pass (fvb, tests, the log)
    struct TPassFigures {
        int Passes = 0;            // full passes ended so far
        int Folders = 0;           // folders handled
        int Photos = 0;            // photos looked at in registered folders
        int Changes = 0;           // calendar moves and photos new, changed or gone
        int OfflineRoots = 0;      // roots whose drive was not there
        int RemovedFolders = 0;    // folders that vanished from the disk and left the tree
        int RemoteChecks = 0;      // wireless-card checks (passes and idle ones)
        // the card check of this pass (an idle check adds to the figures of the last pass)
        int CardRoots = 0;         // current card roots refreshed
        int CardPhotos = 0;        // photos the card lists
        int CardRead = 0;          // card photos read again (new or a new revision)
        int CardSkipped = 0;       // resources left out (bad name or values)
        int CardNotModified = 0;   // refreshes answered "not modified"
        int CardFailed = 0;        // refreshes that failed (the items stay, the error mark shows)
        int ImportedAlbums = 0;    // the sibling product's albums (products, shelves, albums) reached
        int DeletedAlbums = 0;     // imported albums whose source went
        bool ImportComplete = false;  // the import went through (only then do albums go)
        bool Cancelled = false;    // the pass was cut short by a cancel, a reset or the end
        double Seconds = 0;
        std::string FirstStartFolder;  // the folder the first start registered, if any
    };

    explicit TFileUpdaterEx(TFolderTreeList* tree = nullptr);
    TFileUpdaterEx(TFolderTreeList* tree, TOptions options);
    ~TFileUpdaterEx() override;
    std::string ClassName() const override { return "TFileUpdaterEx"; }
    int GetThreadKind() const override { return tkFileUpdater; }

    // false once the end, a reset or a cancel is asked for: the running pass winds down
    bool IsRunning() override;
    void RequestUpdate();
    void RequestCancel();
    // the end: the thread leaves its wait at once
    void RequestStop();
    void SetProgressCallback(TFileUpdaterCallback callback);

    uint8_t GetReportPhase() const { return FReportPhase.load(); }
    TPassFigures LastPass() const;
    // the roots in the order the next pass visits them (tests)
    std::vector<TUpdateFolderItem> TrackedFolders() const;

protected:
    void Execute() override;
    // the wireless-card roots (none until the card folder is installed); its changes are counted
    virtual void CheckRemoteFolder();
    void InportNormalFolder();
    void RemoveNoExistsDriveFromCalendar(TFolder* folder);
    void ReportProgress(uint8_t phase);
    void AddChanges(int n);
    TFolderTreeList* Tree() const;

private:
    void RunPass();
    void RegisterFirstStartFolder();
    void BuildUpdateQueue();
    void UpdateRoot(TFolderRoot* root);
    bool WaitCycle();

    TFolderTreeList* FTree;
    TOptions FOptions;
    TKindSet FKinds = 39;  // BMP, JPEG, kind 2 (HEIC, WebP, PNG, ...) and raw photos, as the main grid lists them

    std::mutex FCallbackLock;
    TFileUpdaterCallback FCallback;
    std::mutex FRequestLock;  // the reset and cancel requests, and the wake-up of the cycle wait
    std::condition_variable FWake;
    bool FResetRequested = false;
    bool FCancelRequested = false;
    bool FStopRequested = false;
    bool FPassRunning = false;  // a cancel counts only while a full pass runs

    // the worker's own (only its thread touches them during a pass)
    std::vector<TUpdateFolderItem> FTracked;  // sorted by folder identity
    std::vector<TFolder*> FQueue;             // roots of this pass not reached yet
    int64_t FLastReportMs = 0;
    std::atomic<int32_t> FChangeCount{0};
    int FIdleCycles = 0;
    bool FFirstStartChecked = false;
    TEventHandle FDateChanging;
    std::atomic<uint8_t> FReportPhase{upPassFinished};
    TPassFigures FRunning;

    mutable std::mutex FFiguresLock;  // FLast and the tracked copy
    TPassFigures FLast;
    std::vector<TUpdateFolderItem> FTrackedCopy;
};

// The process's one updater; each function runs under one lock and turns any failure into an
// EFileUpdaterException naming the step.
void StartFileUpdater(TFileUpdaterCallback callback, TThreadReportProc progressHandler,
                      const TFileUpdaterEx::TOptions* options = nullptr);
void StopFileUpdater();
void ResetFileUpdater();
void CancelFileUpdater();
bool NeedMirabeloTab();
// the running updater, or null (figures for fvb and tests)
TFileUpdaterEx* CurrentFileUpdater();
// the options a start without its own uses: the user's pictures folder for the first start
TFileUpdaterEx::TOptions DefaultFileUpdaterOptions();

}  // namespace fv
