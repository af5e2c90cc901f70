#pragma once
// The photo-book upload of the tray: one TFolvaneUploader thread per job opens the upload on the
// service, has cache workers prepare a full-size JPEG and the thumbnail slots of every photo in
// the upload cache, has upload workers send them (only slot 1 when the service gives a long
// session: the rest goes to the background uploader as item files), closes the upload and records
// the result in the book's album.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/threads.h"
#include "metadata/correction_record.h"
#include "platform/exception.h"
#include "platform/http.h"
#include "service/api.h"

namespace fv {

class TCatalogItem;
class TAlbum;
class TAlbumList;
class TBitmap;

FV_DECLARE_EXCEPTION(EFolvaneUploaderExError, Exception);

// catalog upload states (the tray draws them)
enum : uint8_t { usIdle = 0, usQueued = 1, usPreparing = 2, usPrepared = 3, usUploading = 4, usUploaded = 5, usFailed = 6 };

struct TUploadSlot {
    int32_t ThumbId = 0, Width = 0, Height = 0, JpegQuality = 0;
};

// One photo (or music file, or service-side card photo) of the job.
class TFolvaneUploadItem {
public:
    // what a tray item gives; the catalog item is optional (fvb and tests upload plain files)
    struct TSource {
        TCatalogItem* CatalogItem = nullptr;
        std::string FilePath;
        uint8_t Kind = 1;            // item kind of the file-type registry (6: music)
        std::string Title;           // music title
        std::string CardResId;       // a photo held on the service side
        int Orientation = 1;
        TCorrectionRecord Corrections = TCorrectionRecord::Neutral();
        std::string Comment;
        std::vector<std::string> Tags;
    };
    explicit TFolvaneUploadItem(TSource source);
    // tags: the names of the tag albums that hold the item (when an album list is given)
    static TSource FromCatalogItem(TCatalogItem* item, TAlbumList* albums = nullptr);

    const TSource& Source() const { return FSource; }  // fixed from construction on
    int32_t PhotoIndex() const { return FPhotoIndex; }
    void SetPhotoIndex(int32_t v) { FPhotoIndex = v; }

    std::string ResUuid();
    void SetResUuid(const std::string& v);
    bool Uploaded();
    void SetUploaded(bool v);
    std::string HostName();
    std::string FolvaneId();
    std::string LongSessionId();
    uint8_t EditMode();
    void GetFull(int32_t& w, int32_t& h, int32_t& q);
    void SetFullSize(int32_t w, int32_t h);
    TUploadSlot Slot(int n);
    void SetSlotSize(int n, int32_t w, int32_t h);
    // copies the job's settings into the item
    void Setup(TFolvaneUploadInfoItem& info, uint8_t editMode);
    // "" when the host or book id is no safe folder name
    std::string CachePath();
    void SetState(uint8_t state);
    bool IsServiceSide() const { return !FSource.CardResId.empty(); }
    bool IsMusic() const { return FSource.Kind == 6 && !IsServiceSide(); }

private:
    TSource FSource;
    int32_t FPhotoIndex = 0;
    std::mutex FLock;
    std::string FResUuid, FHostName, FFolvaneId, FLongSessionId;
    uint8_t FEditMode = 0;
    int32_t FFullW = 0, FFullH = 0, FFullQ = 90;
    TUploadSlot FSlots[kThumbSlotCount]{};
    bool FUploaded = false;
};

// Bytes of decoded pictures that the cache workers may hold at once; a worker waits for its
// share before it decodes, so that N workers never hold N camera-size pictures.
class TMemoryBudget {
public:
    explicit TMemoryBudget(int64_t bytes) : FFree(bytes), FTotal(bytes) {}
    // false when cancelled meanwhile; a share larger than the whole waits for all of it
    bool Acquire(int64_t bytes, const std::function<bool()>& cancelled);
    void Release(int64_t bytes);
    void Wake() { FCond.notify_all(); }
    int64_t Total() const { return FTotal; }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    int64_t FFree, FTotal;
};

// The DCT scale denominator (1, 2, 4, 8) an upload decodes a JPEG of srcW x srcH at: the coarsest
// whose picture still covers needW x needH, so that a camera-size photo is never made whole for
// a picture a quarter of its size.
int UploadDecodeScale(int srcW, int srcH, int needW, int needH);

// One photo's prepared pictures: the full size fitted to the limit (swapped for orientations 5..8),
// turned upright and corrected, then each thumbnail slot that is smaller than it, encoded as
// JPEG to the paths given. The photo is decoded at the DCT scale that still covers the fitted
// size, after the budget granted its share (when one is given). Raises on a picture that cannot
// be read; EImageAbort when cancelled while waiting for the budget.
struct TUploadPrepare {
    std::string Source;
    int Kind = 1, Orientation = 1;
    TCorrectionRecord Corrections = TCorrectionRecord::Neutral();
    int32_t LimitWidth = 0, LimitHeight = 0, Quality = 90;
    TUploadSlot Slots[kThumbSlotCount]{};
    std::string FullPath;
    std::function<std::string(int slot)> SlotPath;
    TMemoryBudget* Budget = nullptr;
    std::function<bool()> Cancelled;
    // results: the full size and each written slot's size (0 x 0 when not written)
    int32_t Width = 0, Height = 0;
    int32_t SlotWidth[kThumbSlotCount]{}, SlotHeight[kThumbSlotCount]{};
};
void PrepareUploadPicture(TUploadPrepare& p);

class TFolvaneUploader;

class TFolvaneUploadWorker : public TThreadObject {
public:
    enum TWorkType { wtCacheMaker = 0, wtUploader = 1 };
    TFolvaneUploadWorker(TFolvaneUploader* owner, int workType, int index);
    ~TFolvaneUploadWorker() override;
    std::string ClassName() const override { return "TFolvaneUploadWorker"; }
    // ends the worker and the transfer it runs
    void Cancel();
    int HandledCount() const { return FHandled.load(); }

protected:
    void Execute() override;

private:
    void SaveCacheImage(TFolvaneUploadItem& item);
    void DoUploadItem(TFolvaneUploadItem& item);
    bool DoUploadImageFile(TFolvaneUploadItem& item, int slot);
    void DoUploadImageEx(TFolvaneUploadItem& item);
    void AddBackupLoadFile(TFolvaneUploadItem& item);
    void DoUploadBGM(TFolvaneUploadItem& item);
    void DoUploadResid(TFolvaneUploadItem& item);

    TFolvaneUploader* FOwner;
    int FWorkType, FIndex;
    THttpClient FClient;
    std::atomic<int> FHandled{0};
};

class TFolvaneUploader : public TThreadObject {
public:
    TFolvaneUploader();
    ~TFolvaneUploader() override;
    std::string ClassName() const override { return "TFolvaneUploaderEx"; }

    // set before Start
    void SetFolvaneId(const std::string& id) { FInfo.SetFolvaneId(id); }
    void SetUploadKind(uint8_t kind) { FUploadKind = kind; }
    void SetBodyIconSize(int w, int h) { FIconW = w, FIconH = h; }
    void SetDirect(int sourceType, int createMode, const std::string& directName) {
        FSourceType = sourceType, FCreateMode = createMode, FDirectName = directName;
    }
    void SetTabName(const std::string& s) { FTabName = s; }
    void AddItem(TFolvaneUploadItem::TSource source);
    void SetAlbumList(TAlbumList* albums) { FAlbums = albums; }
    void SetProcessorCount(int n) { FForcedProcessors = n; }
    void SetMemoryBudget(int64_t bytes) { FBudgetBytes = bytes; }
    void SetEndCallback(std::function<void(TFolvaneUploader&)> fn) { FEnd = std::move(fn); }
    // a client set up for the tests (CA file, time-outs) is copied into every worker's
    void SetClientSetup(std::function<void(THttpClient&)> fn) { FClientSetup = std::move(fn); }

    // any thread
    int Progress();
    // the tray's cancel: every step stops early, running transfers end at once
    void Cancel();

    // results, after the end
    bool Result() const { return FResult; }
    bool BadSession() const { return FBadSession; }
    std::string NextPageUrl() const { return FNextPageUrl; }
    std::vector<TFolvaneUploadItem*> UploadedItems();
    std::vector<std::unique_ptr<TFolvaneUploadItem>>& Items() { return FItems; }
    int UploadWorkerCount() const { return FUploadWorkers; }
    int CacheWorkerCount() const { return FCacheWorkers; }
    TFolvaneUploadInfoItem& Info() { return FInfo; }

protected:
    void Execute() override;

private:
    friend class TFolvaneUploadWorker;
    struct TQueue {
        std::mutex Lock;
        std::deque<TFolvaneUploadItem*> Items;
        TEventHandle Event;
        bool NoMore = false;
    };
    bool DoUpload();
    bool DoUploadBodyIcon();
    void SetNextCacheItems();
    bool FinishedUpload();
    void DoCompletedWork();
    void DoCanceledWork();
    void StartWorkers(int kind, int count);
    void FinishWorkers(int kind);
    void Push(TQueue& q, TFolvaneUploadItem* item);
    // null when none; terminate := the queue is done
    TFolvaneUploadItem* Next(int kind, bool& done);
    void ItemDone(int kind, TFolvaneUploadItem* item);
    void Step();
    void WriteAlbumEntry(TFolvaneUploadItem& item);
    void SetupClient(THttpClient& c) {
        if (FClientSetup) FClientSetup(c);
    }

    std::vector<std::unique_ptr<TFolvaneUploadItem>> FItems;
    TQueue FCacheQueue, FUploadQueue;
    std::mutex FProgressLock;
    int FProgress = 0, FTotal = 0;
    TFolvaneUploadInfoItem FInfo;
    TAlbumList* FAlbums = nullptr;
    TAlbum* FBookAlbum = nullptr;
    uint8_t FUploadKind = 0;
    int FIconW = 0, FIconH = 0;
    int FSourceType = 0, FCreateMode = 0;
    std::string FDirectName, FTabName;
    bool FResult = false, FBadSession = false, FFailed = false;
    std::string FNextPageUrl;
    int FForcedProcessors = 0, FProcessors = 1;
    int FUploadWorkers = 0, FCacheWorkers = 0;
    int64_t FBudgetBytes = 512ll << 20;
    std::unique_ptr<TMemoryBudget> FBudget;
    std::mutex FWorkersLock;
    std::vector<std::unique_ptr<TFolvaneUploadWorker>> FWorkers[2];
    std::function<void(TFolvaneUploader&)> FEnd;
    std::function<void(THttpClient&)> FClientSetup;
    THttpClient FClient;  // the job's own calls (start, finish, body icon)
};

// The upload-time record hook of the usage log (photo count, whole seconds).
void SetUploadTimeRecorder(std::function<void(int photoCount, int seconds)> fn);

}  // namespace fv
