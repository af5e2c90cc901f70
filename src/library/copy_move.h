#pragma once
// Copying and moving photos into one disk folder of the library, with the questions a user
// expects: before anything at the destination is replaced (whatever lstat finds there, known to
// the library or not) and before a file the user may not write is replaced. The files go through
// platform/file_ops (temporary names, flushes, no-replace renames, rollback, verified
// cross-device moves); the library follows: a moved photo keeps its catalog item (marks, comment,
// albums, calendar day, thumbnail), a copy's new or replaced item takes the source item's data.
//
// Rules of a run:
// - a photo whose folder is the destination (compared by device and inode, so links and bind
//   mounts count) is left alone;
// - nothing this run put at the destination is ever replaced: a later photo of the same name is
//   kept beside it as "name(2).ext", "name(3).ext", ...;
// - a folder or special file at the destination is never replaced (the photo is reported);
// - every photo that could not be copied or moved is reported with its name and the reason.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/threads.h"
#include "platform/file_ops.h"

namespace fv {

class TCatalogItem;
class TFolder;

// answers of both questions
enum TCopyMoveAnswer : int { cmaNo = 0, cmaNoToAll = 1, cmaYes = 2, cmaYesToAll = 3, cmaAbort = 4 };

struct TCopyMoveItem {
    TCatalogItem* Source = nullptr;
    int Position = 0;      // in the caller's list
    std::string DestName;  // the source's file name, or the name that keeps it beside an earlier one
    bool Skip = false;
};

// The work list in one of three orders; a re-sort waits while a traversal holds the list.
class TCopyMoveItemList {
public:
    enum TOrder { ByPosition, ByDestName, BySourceName };
    void Add(TCopyMoveItem item) { FItems.push_back(std::move(item)); }
    void Sort(TOrder order);
    size_t Count() const { return FItems.size(); }
    TCopyMoveItem& operator[](size_t i) { return FItems[i]; }
    std::vector<TCopyMoveItem>& Items() { return FItems; }
    // a traversal holds the list while it walks it
    void BeginTraversal() { FBusy.fetch_add(1); }
    void EndTraversal() { FBusy.fetch_sub(1); }
    // the groups (two or more) of items that share a destination name, ignoring case
    std::vector<std::vector<TCopyMoveItem*>> NameCollisions();

private:
    std::vector<TCopyMoveItem> FItems;
    std::atomic<int> FBusy{0};
};

// What the question dialogs are shown: the file at the destination and the photo that would
// replace it (none for the read-only question).
struct TCopyMoveConflict {
    std::string ExistingPath;
    TCatalogItem* Existing = nullptr;  // the library's item of the existing file, when it has one
    TCatalogItem* Incoming = nullptr;
    std::string SourcePath;
};

// The run's dialog. Called on the run's thread; a user interface hands each call to its own
// thread and waits for it.
class TCopyMoveHost {
public:
    virtual ~TCopyMoveHost() = default;
    // the item about to be handled: percent of the list, its source path and destination name
    virtual void Progress(const TCopyMoveItem&, int /*percent*/, const std::string& /*sourcePath*/) {}
    // bytes of the current file (the bar moves within large files)
    virtual void FileProgress(uint64_t /*done*/, uint64_t /*total*/) {}
    virtual int AskOverwrite(const TCopyMoveConflict& conflict) = 0;
    virtual int AskReadOnly(const TCopyMoveConflict& conflict) = 0;
    // same-named photos in the list; they are kept side by side
    virtual void NameCollisions(const std::vector<std::vector<TCopyMoveItem*>>&) {}
    virtual void Finished() {}
};

struct TCopyMoveResult {
    std::vector<TCatalogItem*> Done;         // copied or moved (a copy: the source's item), in list order
    std::vector<TCatalogItem*> Copies;       // a copy's item in the destination folder, beside Done
    std::vector<std::string> DestPaths;      // where each of Done went
    std::vector<std::string> Failed;         // "path: reason" of each photo that could not be copied or moved
    std::vector<std::string> Declined;       // left alone on a "no" answer
    bool Aborted = false;                    // "中止" or Cancel
};

class TCopyMoveThread : public TThreadObject {
public:
    // destFolder: an existing disk folder; it joins the library when it is not in it yet
    TCopyMoveThread(const std::vector<TCatalogItem*>& items, bool copy, const std::string& destFolder,
                    TCopyMoveHost* host);
    // files of other programs (dropped from a file manager): taken after the items, each through
    // its folder's catalog item, the folder read into the library on the run's thread when needed
    void AddFiles(const std::vector<std::string>& paths) { FFiles.insert(FFiles.end(), paths.begin(), paths.end()); }
    // the work on the caller's thread (a command-line run); Start() runs it on a thread of its own
    void Run();
    // valid once the run ended
    const TCopyMoveResult& Result() const { return FResult; }
    // an answer given before the run (no to all, yes to all) or none (ask each time)
    void PresetAnswer(int answer) { FOverwrite = answer; }
    // when the destination folder is unusable the run ends at once with this set
    const std::string& SetupError() const { return FSetupError; }
    std::string ClassName() const override { return "TCopyMoveThread"; }
    // test seam of the file work (see TFileOpOptions::Fault)
    std::function<int(TFileOpStep, const std::string&)> Fault;

protected:
    void Execute() override;

private:
    bool Prepare();
    void ProcessItem(TCopyMoveItem& item, size_t index);
    std::string FreeName(const std::string& name);
    bool Ask(int& answer, const TCopyMoveConflict& c, bool readOnly);
    // the files added since the last flush reach the disk; the library follows those that arrived
    void CommitBatch();
    void FollowCopy(TCopyMoveItem& item, const std::string& destPath);
    void FollowMove(TCopyMoveItem& item, const std::string& destPath);

    std::vector<TCatalogItem*> FInput;
    std::vector<std::string> FFiles;
    bool FCopy;
    std::string FDestPath;
    TFolder* FDest = nullptr;
    TCopyMoveHost* FHost;
    TCopyMoveItemList FWork;
    int FOverwrite = -1, FReadOnly = -1;
    std::unordered_set<std::string> FPlaced;  // names this run put at the destination
    // files share their flushes: a batch ends after so many files or bytes, or so long. Each batch
    // costs a flush of the disk (two when it replaces a file), so the count is high: small files
    // are where flushes cost most; the bytes and the time keep a batch short to wait for.
    static constexpr size_t kBatchFiles = 4096;
    static constexpr uint64_t kBatchBytes = 64ull << 20;
    static constexpr std::chrono::milliseconds kBatchTime{1000};
    std::unique_ptr<TFileBatch> FBatch;
    std::vector<TCopyMoveItem*> FPending;  // in the batch, in order
    std::chrono::steady_clock::time_point FBatchStart;
    TCopyMoveResult FResult;
    std::string FSetupError;
};

// "a(2).jpg" for "a.jpg" and 2: the name that keeps a later photo beside an earlier one
std::string KeepBothName(const std::string& name, int n);

}  // namespace fv
