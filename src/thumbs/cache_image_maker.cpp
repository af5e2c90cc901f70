/*
 * Turns requests for thumbnails into work for two pools of worker threads, and tells the
 * user-interface thread when each pool has finished. Request and RequestOne set the pending list
 * that the maker thread takes. With thumbs workers, the maker reorders the thumbs queue and the
 * two source queues (urgent, then later) by that list; without them, it feeds the urgent source
 * queue directly. A thumbs worker makes a quick first picture and hands the item on to the source
 * queue, where a source worker decodes the full picture and reads the comment side file. Each
 * queue's event is signalled while the queue holds work, which is how workers wake and how the
 * maker sees a pool drain.
 */
#include "thumbs/cache_image_maker.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/log.h"
#include "thumbs/cache_work_lock.h"
#include "thumbs/catalog_image_cache.h"
#include "library/catalog_updater.h"
#include "image/effects.h"
#include "image/image_decode.h"
#include "library/catalog_item.h"
#include "platform/codepage.h"
#include "platform/os_thread.h"
#include "platform/ui_dispatch.h"

namespace fv {

namespace {

// Each maker takes the next number here and puts it in the names of its queue and cancel events,
// so two makers in one process open different events.
std::atomic<uint32_t> gNextMakerId{1};

// comment side files are short notes; anything longer is not a comment
constexpr int64_t kMaxCommentFileSize = 64 * 1024;

// Builds the text of the errors that the workers and the maker raise: class name and step, then
// the exception's class and message.
std::string Composed(const std::string& className, const std::string& label, const std::exception& e) {
    return Format("%s.%s : %s Raised. (%s)", className.c_str(), label.c_str(), ExceptionClassName(e).c_str(), e.what());
}

template <class List>
void SetEventFor(const List& list, const TEventHandle& ev) {
    // Keeps the event signalled exactly while the list holds entries, so a thread waiting on it
    // wakes only when there is something to take.
    if (list.empty())
        ev->ResetEvent();
    else
        ev->SetEvent();
}

}  // namespace

// ---- queues ----

TCacheImageQueues::TCacheImageQueues(const std::string& prefix)
    : FRequestEvent(CreateNamedEvent(prefix + "Reserved")),
      FThumbsEvent(CreateNamedEvent(prefix + "Thumbs")),
      FSourceEvent(CreateNamedEvent(prefix + "Source")) {}

// Replaces the pending request as a whole instead of adding to it; null entries are dropped, so
// [a, null, b] is stored as [a, b].
void TCacheImageQueues::SetRequest(const std::vector<TCatalogItem*>& list, bool resetOrder) {
    std::lock_guard g(FRequestLock);
    FRequest.clear();
    for (auto* item : list)
        if (item) FRequest.push_back(item);
    // The reset flag stays set until TakeRequest hands it over, even if a RequestOne adds items in
    // between.
    FResetOrder = resetOrder;
    // an empty request still carries a reset to the maker
    if (FRequest.empty() && !resetOrder)
        FRequestEvent->ResetEvent();
    else
        FRequestEvent->SetEvent();
}

// Adds one item to the pending request unless it is already pending; the pending reset flag is
// left as it is.
void TCacheImageQueues::AddRequest(TCatalogItem* item) {
    if (!item) return;
    std::lock_guard g(FRequestLock);
    if (std::find(FRequest.begin(), FRequest.end(), item) == FRequest.end()) FRequest.push_back(item);
    FRequestEvent->SetEvent();
}

bool TCacheImageQueues::TakeRequest(std::vector<TCatalogItem*>& list, bool& resetOrder) {
    std::lock_guard g(FRequestLock);
    // The swap leaves the caller's old contents in FRequest, which is why FRequest is cleared
    // next.
    list.swap(FRequest);
    FRequest.clear();
    resetOrder = FResetOrder;
    FResetOrder = false;
    FRequestEvent->ResetEvent();
    // False only for an empty list without a reset: the maker then has nothing to apply and goes
    // back to waiting.
    return !list.empty() || resetOrder;
}

void TCacheImageQueues::ReorderThumbs(const std::vector<TCatalogItem*>& list, bool reset) {
    std::lock_guard g(FThumbsLock);
    // With a reset or an empty queue, the request becomes the queue as given. Otherwise only items
    // already queued move, and requested items not in the queue are not added.
    if (reset || FThumbs.empty()) {
        FThumbs.assign(list.begin(), list.end());
    } else {
        // front counts the items moved so far, and each found item is swapped into that slot.
        // Example: queue [a, b, c, d] and list [c, x, a]. c swaps with a, giving [c, b, a, d]; x
        // is not queued; a swaps with b, giving [c, a, b, d].
        size_t front = 0;
        for (auto* item : list) {
            // The search starts at front, so an item already moved, or listed twice, is not moved
            // again.
            auto it = std::find(FThumbs.begin() + static_cast<ptrdiff_t>(front), FThumbs.end(), item);
            if (it == FThumbs.end()) continue;
            std::iter_swap(FThumbs.begin() + static_cast<ptrdiff_t>(front), it);
            ++front;
        }
    }
    SetEventFor(FThumbs, FThumbsEvent);
}

void TCacheImageQueues::ReorderSource(const std::vector<TCatalogItem*>& list, bool reset) {
    std::lock_guard g(FSourceLock);
    // A reset empties both source queues; items then reach them only through HandOn or
    // RequestSource.
    if (reset) {
        FUrgent.clear();
        FLater.clear();
    } else {
        // The previous urgent items fall back to the head of the later queue before the new
        // request picks its urgent ones. Example: urgent [a], later [b, c], list [c]. Later
        // becomes [a, b, c]; then c moves, leaving urgent [c] and later [a, b].
        FLater.insert(FLater.begin(), FUrgent.begin(), FUrgent.end());
        FUrgent.clear();
        for (auto* item : list) {
            auto it = std::find(FLater.begin(), FLater.end(), item);
            if (it == FLater.end()) continue;
            FLater.erase(it);
            FUrgent.push_back(item);
        }
    }
    if (FUrgent.empty() && FLater.empty())
        FSourceEvent->ResetEvent();
    else
        FSourceEvent->SetEvent();
}

void TCacheImageQueues::RequestSource(const std::vector<TCatalogItem*>& list, bool reset) {
    // Used when there are no thumbs workers: after the reorder, every requested item not yet
    // urgent is appended to the urgent queue, so items never queued before enter there too.
    ReorderSource(list, reset);
    std::lock_guard g(FSourceLock);
    for (auto* item : list) {
        if (std::find(FUrgent.begin(), FUrgent.end(), item) != FUrgent.end()) continue;
        FUrgent.push_back(item);
    }
    SetEventFor(FUrgent, FSourceEvent);
}

TCatalogItem* TCacheImageQueues::TakeThumbs() {
    std::lock_guard g(FThumbsLock);
    // Yields the head of the thumbs queue, or null when another worker emptied it first; the event
    // is reset once the last item is taken.
    TCatalogItem* item = nullptr;
    if (!FThumbs.empty()) {
        item = FThumbs.front();
        FThumbs.pop_front();
    }
    SetEventFor(FThumbs, FThumbsEvent);
    return item;
}

TCatalogItem* TCacheImageQueues::TakeSource() {
    std::lock_guard g(FSourceLock);
    TCatalogItem* item = nullptr;
    // Urgent items always go before later ones.
    if (!FUrgent.empty()) {
        item = FUrgent.front();
        FUrgent.pop_front();
    } else if (!FLater.empty()) {
        item = FLater.front();
        FLater.pop_front();
    }
    if (FUrgent.empty() && FLater.empty()) FSourceEvent->ResetEvent();
    return item;
}

void TCacheImageQueues::HandOn(TCatalogItem* item) {
    // Called when a thumbs worker has finished an item. The item leaves the later queue and joins
    // the end of the urgent one unless it is already there, so a source worker takes it after the
    // items already urgent.
    std::lock_guard g(FSourceLock);
    auto it = std::find(FLater.begin(), FLater.end(), item);
    if (it != FLater.end()) FLater.erase(it);
    if (std::find(FUrgent.begin(), FUrgent.end(), item) == FUrgent.end()) FUrgent.push_back(item);
    FSourceEvent->SetEvent();
}

void TCacheImageQueues::ClearAll() {
    {
        // Each queue is emptied under its own lock and its event reset, so waiting workers stay
        // asleep until new work arrives.
        std::lock_guard g(FRequestLock);
        FRequest.clear();
        FResetOrder = false;
        FRequestEvent->ResetEvent();
    }
    {
        std::lock_guard g(FThumbsLock);
        FThumbs.clear();
        FThumbsEvent->ResetEvent();
    }
    std::lock_guard g(FSourceLock);
    FUrgent.clear();
    FLater.clear();
    FSourceEvent->ResetEvent();
}

std::vector<TCatalogItem*> TCacheImageQueues::ThumbsQueue() {
    // Copies are taken under the lock, for looking at a queue without holding it.
    std::lock_guard g(FThumbsLock);
    return {FThumbs.begin(), FThumbs.end()};
}
std::vector<TCatalogItem*> TCacheImageQueues::SourceUrgent() {
    std::lock_guard g(FSourceLock);
    return {FUrgent.begin(), FUrgent.end()};
}
std::vector<TCatalogItem*> TCacheImageQueues::SourceLater() {
    std::lock_guard g(FSourceLock);
    return {FLater.begin(), FLater.end()};
}

// ---- workers ----

TCacheImageWorker::TCacheImageWorker(TCacheImageMaker& maker, TCatalogImageCacheMaster* cache)
    : FMaker(maker), FCache(cache) {}

TCacheImageWorker::~TCacheImageWorker() = default;

bool TCacheImageWorker::CanWork() {
    // A worker may go on while its thread is not terminated and no cancel is raised; meeting a
    // cancel here also records that this worker has noticed it.
    if (Terminated()) return false;
    std::lock_guard g(FCancelLock);
    if (FCancelled) FCancelSeen = true;
    return !FCancelled;
}

bool TCacheImageWorker::IsBusy() {
    // Set from just before a job is taken until the end of that loop turn; CancelAll and the
    // maker's AnyBusy poll it.
    std::lock_guard g(FBusyLock);
    return FBusy;
}

void TCacheImageWorker::SetCancelled(bool flag) {
    // Both raising and lowering the flag clear the seen mark, so CancelSeen speaks only of the
    // current cancel.
    std::lock_guard g(FCancelLock);
    FCancelled = flag;
    FCancelSeen = false;
}

bool TCacheImageWorker::CancelSeen() {
    std::lock_guard g(FCancelLock);
    return FCancelSeen;
}

void TCacheImageWorker::Raise(const std::string& label, const std::exception& e) {
    throw ECacheImageWorkerError(Composed(ClassName(), label, e));
}

void TCacheImageWorker::Execute() {
    // The worker loop: wait for the queue's event, take one item, make its picture and side data,
    // then report the item to the observer and pass it on through JobDone.
    SetCurrentThreadName("CacheImageWorker");
    LowerCurrentThreadPriority(kBackgroundNice);
    const TEventHandle queue = OpenQueueEvent();
    while (!Terminated()) {
        // The 50 ms wait bounds how long a terminate goes unnoticed while the queue is empty.
        if (!queue->WaitFor(50)) continue;
        if (!CanWork()) {
            // cancelled while the queue still shows work: wait for CancelAll to empty it
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            // Busy is raised before the job is taken, so CancelAll never sees an idle worker that
            // already holds an item.
            std::lock_guard g(FBusyLock);
            FBusy = true;
        }
        TCatalogItem* item = TakeJob();
        // The size is read for every job, so a new Request size applies from the next item on;
        // with size 0, a taken item is dropped unworked.
        FSize = FMaker.GetSize();
        if (item && FSize != 0) {
            FStored = csNone;
            FFailed = false;
            try {
                DoMakeCacheImageSync(item);
            } catch (const std::exception& e) {
                // A failure is only logged; the item is still reported, with the FStored and
                // FFailed values that the failed step left.
                WriteLogText(ClassName(), e.what());
            }
            // After a cancel, nothing of the job reaches the observer or the next queue.
            if (CanWork()) {
                if (auto observer = FMaker.Observer()) observer(item, WorkerType(), FStored, FFailed);
                JobDone(item);
            }
        }
        std::lock_guard g(FBusyLock);
        FBusy = false;
    }
}

void TCacheImageWorker::DoMakeCacheImageSync(TCatalogItem* item) {
    try {
        // The work lock is keyed by the file's full path. Acquire is given CanWork, and when it
        // fails nothing of the item is made.
        TCacheWorkLock lock(item->GetFullPath(), FMaker.CrossProcessLocks());
        if (!lock.Acquire([this] { return CanWork(); })) return;
        // the comment side file does not depend on the picture: it is read also when that failed
        std::exception_ptr failure;
        try {
            if (CanWork()) MakeCacheImage(item);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (CanWork()) GetSubData(item);
        // A picture failure is rethrown only after the side data was read, so the caller still
        // logs it.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        Raise("DoMakeCacheImageSync", e);
    }
}

bool TCacheImageWorker::NeedsWork(TCatalogItem* item) {
    // Decides from the cache whether an item needs a picture at the current size. It never does
    // without a size, or after a failure marked at this size. It always does when the cached size
    // differs (160 cached, 256 asked). Otherwise it does only when the out-of-date flag is set.
    if (!item || FSize == 0) return false;
    if (FCache->HasFailed(item, FSize)) return false;
    if (FCache->CachedSizeOf(item) != FSize) return true;
    // the file changed since its picture was made
    return item->HasFlag(ifThumbOutOfDate);
}

bool TCacheImageWorker::Store(TCatalogItem* item, TCacheImage& image) {
    // Cancel is checked before and after sharpening, so a cancel raised while sharpening stores
    // nothing.
    if (image.Bitmap.Empty() || !CanWork()) return false;
    if (image.Resized) SharpenWeak(image.Bitmap);
    if (!CanWork()) return false;
    if (!FCache->AddCatalogImage(item, &image.Bitmap, image.Size)) return false;
    // A stored picture clears the out-of-date flag, so NeedsWork stops asking for it while the
    // size stays the same.
    item->SetFlag(ifThumbOutOfDate, false);
    RaiseCatalogUpdateEvent(item, cuThumbnailStored);
    return true;
}

TEventHandle TCacheImageWorkerThumbs::OpenQueueEvent() { return FMaker.Queues().ThumbsEvent(); }
TCatalogItem* TCacheImageWorkerThumbs::TakeJob() { return FMaker.Queues().TakeThumbs(); }

void TCacheImageWorkerThumbs::MakeCacheImage(TCatalogItem* item) {
    try {
        if (!NeedsWork(item) || !CanWork()) return;
        // Remote items bring an encoded stream, which is stored as it is. Local files go through
        // MakeFirstPicture, which is told whether a picture is already cached, and FStored takes
        // the source that picture came from.
        if (item->IsRemoteItem()) {
            TMemoryStream ms;
            item->LoadRemoteImage(ms, FSize, item->GetKind());
            if (ms.Size() > 0 && CanWork() && FCache->AddCatalogStream(item, &ms, FSize)) {
                RaiseCatalogUpdateEvent(item, cuThumbnailStored);
                FStored = csRemote;
            }
        } else {
            TCacheImage image;
            MakeFirstPicture(*item, FSize, FCache->CachedSizeOf(item) != 0, image);
            if (CanWork() && Store(item, image)) FStored = image.Source;
        }
    } catch (const std::exception& e) {
        // the source worker gets its chance with the full picture
        Raise(Format("DoMakeCacheImageFromThumbs( %s )", item->GetFileName().c_str()), e);
    }
}

void TCacheImageWorkerThumbs::JobDone(TCatalogItem* item) {
    // The hand-over happens only when source workers exist; otherwise the item's work ends with
    // its first picture.
    if (FMaker.SourceWorkerCount() > 0) FMaker.Queues().HandOn(item);
}

TEventHandle TCacheImageWorkerSource::OpenQueueEvent() { return FMaker.Queues().SourceEvent(); }
TCatalogItem* TCacheImageWorkerSource::TakeJob() { return FMaker.Queues().TakeSource(); }

void TCacheImageWorkerSource::MakeCacheImage(TCatalogItem* item) {
    try {
        // remote items supply their own picture; kinds without pictures have nothing to decode
        if (item->IsRemoteItem() || !NeedsWork(item) || !CanWork()) return;
        const uint8_t kind = item->GetKind();
        if (kind >= ikNotImage) return;  // files without pictures
        TCacheImage image;
        MakeFullPicture(*item, FSize, image);
        if (CanWork() && Store(item, image)) FStored = csFullPicture;
    } catch (const std::exception& e) {
        // A failure is marked only while the worker may still work, so a failure met after a
        // cancel does not mark the file.
        if (CanWork()) {
            // remembered, so that views asking again do not send the file through the decoder again
            FCache->MarkFailed(item, FSize);
            FFailed = true;
        }
        Raise(Format("DoMakeCacheImage( %s )", item->GetFileName().c_str()), e);
    }
}

void TCacheImageWorkerSource::GetSubData(TCatalogItem* item) {
    // Reads a comment side file once per item. A picture at /p/a.jpg looks for /p/a.txt, and a
    // name whose only dot is in a folder, such as /p.d/file, gets /p.d/file.txt.
    try {
        // a remote item's name is no local file: there is no side file to read
        if (item->IsCommentImported() || item->IsRemoteItem()) return;
        // An item that already has a comment only gets marked as imported.
        if (item->GetComment().empty()) {
            std::string path = item->GetFullPath();
            const auto dot = path.rfind('.');
            const auto slash = path.rfind('/');
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
            path += ".txt";
            std::error_code ec;
            // On failure, file_size returns the all-ones value, which as int64_t is -1 and passes
            // the size test, so ec is checked after it as well. Files over 64 KiB are skipped.
            if (std::filesystem::is_regular_file(path, ec) &&
                static_cast<int64_t>(std::filesystem::file_size(path, ec)) <= kMaxCommentFileSize && !ec) {
                TMemoryStream ms;
                ms.LoadFromFile(path);
                std::string text(ms.Data().begin(), ms.Data().end());
                // Text that is not valid UTF-8 is taken as code page 932.
                if (!IsValidUtf8(text)) text = Cp932ToUtf8(text);
                // The comment and its update event change only when the text differs.
                if (text != item->GetComment()) {
                    item->SetComment(text);
                    RaiseCatalogUpdateEvent(item, cuComment);
                }
            }
        }
        // Marked imported even when no side file was found, so the file system is not asked again
        // for this item.
        item->SetCommentImported(true);
    } catch (const std::exception& e) {
        Raise(Format("DoGetSubData( %s )", item->GetFileName().c_str()), e);
    }
}

// ---- the maker ----

TCacheImageMaker::TCacheImageMaker(TCatalogImageCacheMaster* cache, bool useAllProcessors)
    : FCache(cache),
      FMakerId(gNextMakerId.fetch_add(1)),
      FQueues(Format("NextCacheItemIsExists-%u-", FMakerId)),
      FUseAllProcessors(useAllProcessors),
      FCancelEvent(CreateNamedEvent(Format("CacheImageWorker-CancelEvent-%u", FMakerId))) {}

TCacheImageMaker::~TCacheImageMaker() {
    // The maker thread ends first; FinishWorkers then stops any workers left, and finds none when
    // Execute has already stopped them.
    TerminateAndWait();
    FinishWorkers();
}

// A negative count becomes 0, which leaves the choice to FUseAllProcessors in StartWorkers.
void TCacheImageMaker::SetProcessorCount(int n) { FProcessorCount = std::max(0, n); }

void TCacheImageMaker::SetWorkersPerProcessor(int thumbs, int source) {
    // Thumbs workers may number 0, which makes the maker feed the source queue directly; at least
    // one source worker per processor always stays.
    FThumbsPerProcessor = std::clamp(thumbs, 0, 255);
    FSourcePerProcessor = std::clamp(source, 1, 255);
}

void TCacheImageMaker::SetFinishedCallbacks(std::function<void()> thumbsDone, std::function<void()> sourceDone) {
    std::lock_guard g(FCallbackLock);
    FThumbsDone = std::move(thumbsDone);
    FSourceDone = std::move(sourceDone);
}

void TCacheImageMaker::SetObserver(TCacheImageObserver observer) {
    std::lock_guard g(FCallbackLock);
    FObserver = std::move(observer);
}

TCacheImageObserver TCacheImageMaker::Observer() {
    std::lock_guard g(FCallbackLock);
    return FObserver;
}

// True only with a cache that uses files; a null cache gives false.
bool TCacheImageMaker::CrossProcessLocks() const { return FCache && FCache->GetUseFiles(); }

int32_t TCacheImageMaker::GetSize() {
    std::lock_guard g(FSizeLock);
    return FSize;
}

void TCacheImageMaker::Request(const std::vector<TCatalogItem*>& list, int32_t size, bool resetOrder) {
    {
        std::lock_guard g(FSizeLock);
        FSize = size;
    }
    FQueues.SetRequest(list, resetOrder);
}

// Adds one item at the current size, without reordering anything.
void TCacheImageMaker::RequestOne(TCatalogItem* item) { FQueues.AddRequest(item); }

void TCacheImageMaker::CancelAll() {
    // The order matters. The cancel flags go up first, so running jobs stop at their next check.
    // Then the queues are emptied, so nothing new is taken. Then comes a wait until every worker
    // is idle, and only then are the flags lowered.
    FCancelEvent->SetEvent();
    // The worker pointers are copied under the lock and used outside it; the workers live until
    // FinishWorkers.
    std::vector<TCacheImageWorker*> workers;
    {
        std::lock_guard g(FWorkersLock);
        for (auto& w : FThumbsWorkers) workers.push_back(w.get());
        for (auto& w : FSourceWorkers) workers.push_back(w.get());
    }
    for (auto* w : workers) w->SetCancelled(true);
    FQueues.ClearAll();
    // a running job gives up at its next check; wait for that so that nothing of it is stored later
    WaitPumping([&] {
        for (auto* w : workers)
            if (w->IsBusy()) return false;
        return true;
    }, 5);
    for (auto* w : workers) w->SetCancelled(false);
    FCancelEvent->ResetEvent();
}

void TCacheImageMaker::StartWorkers() {
    try {
        // Each pool gets n times its per-processor count. n is the set processor count; else every
        // hardware thread when allowed, at least 1 if the count is unknown; else 1. Example: n = 4
        // with 1 thumbs and 2 source workers per processor starts 4 thumbs and 8 source workers.
        int n = 1;
        if (FProcessorCount > 0)
            n = FProcessorCount;
        else if (FUseAllProcessors)
            n = std::max(1u, std::thread::hardware_concurrency());
        std::lock_guard g(FWorkersLock);
        for (int i = 0; i < n * FThumbsPerProcessor; ++i)
            FThumbsWorkers.push_back(std::make_unique<TCacheImageWorkerThumbs>(*this, FCache));
        for (int i = 0; i < n * FSourcePerProcessor; ++i)
            FSourceWorkers.push_back(std::make_unique<TCacheImageWorkerSource>(*this, FCache));
        // the ideal-processor hint has no counterpart here: the scheduler spreads the workers
        for (auto& w : FThumbsWorkers) w->Start();
        for (auto& w : FSourceWorkers) w->Start();
        FWorkersStarted = true;
    } catch (const std::exception& e) {
        throw ECacheImageMakerError(Composed(ClassName(), "StartWorkerThread", e));
    }
}

void TCacheImageMaker::FinishWorkers() {
    // Takes the workers out under the lock and asks all of them to terminate before destroying
    // any. A failure is logged rather than thrown.
    try {
        std::vector<std::unique_ptr<TCacheImageWorker>> all;
        {
            std::lock_guard g(FWorkersLock);
            for (auto& w : FThumbsWorkers) all.push_back(std::move(w));
            for (auto& w : FSourceWorkers) all.push_back(std::move(w));
            FThumbsWorkers.clear();
            FSourceWorkers.clear();
        }
        for (auto& w : all) w->Terminate();
        all.clear();  // each destructor waits for its thread
    } catch (const std::exception& e) {
        WriteLogText(ClassName(), Composed(ClassName(), "FinishWorkerThread", e));
    }
}

bool TCacheImageMaker::AnyBusy(const std::vector<std::unique_ptr<TCacheImageWorker>>& workers) {
    std::lock_guard g(FWorkersLock);
    for (auto& w : workers)
        if (w->IsBusy()) return true;
    return false;
}

void TCacheImageMaker::Notify(const std::function<void()>& callback) {
    // Callbacks run on the user-interface thread and are skipped once the maker is terminating; a
    // failure there is logged.
    if (!callback || Terminated()) return;
    try {
        UiDispatcher().RunOnUiThread(callback, true);
    } catch (const std::exception& e) {
        WriteLogFailed(ClassName() + ".Notify", e);
    }
}

void TCacheImageMaker::Execute() {
    // The maker loop: a new request always comes first. Between requests, it watches the thumbs
    // pool until its queue is empty and no thumbs worker is busy, and fires the thumbs-done
    // callback. It then does the same for the source pool with the source-done callback.
    SetCurrentThreadName("CacheImageMaker");
    try {
        StartWorkers();
    } catch (const std::exception& e) {
        WriteLogFailed(ClassName() + ".Execute", e);
        return;
    }
    const bool hasThumbsWorkers = !FThumbsWorkers.empty();
    bool thumbsPhase = false;
    std::vector<TCatalogItem*> list;
    while (!Terminated()) {
        if (FQueues.RequestEvent()->WaitFor(50)) {
            bool reset = false;
            // An empty request without a reset changes nothing.
            if (!FQueues.TakeRequest(list, reset)) continue;
            // FBusy stays set until the source pool has drained, so a source-done callback follows
            // each request that got this far.
            FBusy = true;
            if (hasThumbsWorkers) {
                // With thumbs workers, new items enter only the thumbs queue; the source queues
                // are just reordered, and items reach them through HandOn.
                FQueues.ReorderSource(list, reset);
                FQueues.ReorderThumbs(list, reset);
                // Any new request starts the thumbs phase over, so thumbs-done is reported before
                // source-done.
                thumbsPhase = true;
            } else {
                FQueues.RequestSource(list, reset);
            }
            continue;
        }
        if (thumbsPhase) {
            // An unsignalled event means the queue is empty, but a busy worker may still add work,
            // so both are checked.
            if (!FQueues.ThumbsEvent()->IsSignalled() && !AnyBusy(FThumbsWorkers)) {
                std::function<void()> cb;
                {
                    std::lock_guard g(FCallbackLock);
                    cb = FThumbsDone;
                }
                Notify(cb);
                thumbsPhase = false;
            }
        } else if (FBusy) {
            if (!FQueues.SourceEvent()->IsSignalled() && !AnyBusy(FSourceWorkers)) {
                FBusy = false;
                std::function<void()> cb;
                {
                    std::lock_guard g(FCallbackLock);
                    cb = FSourceDone;
                }
                Notify(cb);
            }
        }
    }
    FinishWorkers();
}

}  // namespace fv
