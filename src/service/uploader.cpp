/*
 * Prepares and sends a photo book's items with two pools of worker threads fed by two locked
 * queues. The uploader opens the session, queues every item for preparation or directly for
 * sending, and closes the queues in order. It then tells the service whether the job completed,
 * and either records uploads in the book album or removes the session's cache files. Preparation
 * decodes each photo at a reduced JPEG scale, resizes, turns and corrects it, then writes the full
 * size and thumbnail slots; a shared memory budget limits the decoders. Item state reaches the
 * catalog through its upload byte and update events.
 */
#include "service/uploader.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/file_functions.h"
#include "core/log.h"
#include "image/correction.h"
#include "image/image_decode.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "image/transform.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "platform/os_thread.h"
#include "platform/file_replace.h"
#include "platform/file_sys.h"
#include "service/upload_cache.h"

namespace fv {

namespace {

// Guards the optional callback that receives each job's item count and seconds.
std::mutex gRecorderLock;
std::function<void(int, int)> gRecorder;

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

void SaveJpegFile(const TBitmap& bmp, int quality, const std::string& path) {
    try {
        // Quality is clamped to 1..100, so a zero or missing setting still encodes.
        std::vector<uint8_t> bytes = EncodeJpeg(bmp, std::clamp(quality, 1, 100));
        // renamed into place: a killed process never leaves half a picture under the name the
        // upload sends. Not flushed to the disk first: the pictures can be made again, and eight
        // flushes a photo would cost more than the encoding.
        std::string temp = path + ".part";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // The stream is closed before the check, so a failure while flushing is also caught.
            out.close();
            if (!out) {
                RemoveFile(temp);
                throw EFolvaneUploaderExError("could not write " + temp);
            }
        }
        // On failure the part file is removed, so no ".part" files pile up beside the cache files.
        if (!RenameReplacing(temp, path)) {
            RemoveFile(temp);
            throw EFolvaneUploaderExError("could not rename " + temp);
        }
    } catch (...) {
        // Every failure, including the ones thrown just above, is logged with the target name and
        // then re-thrown unchanged.
        WriteLog(Format("TFolvaneUploadWorker.SaveJepgFile( FileName=%s ) is Failed.", path.c_str()));
        throw;
    }
}


// A photo as the upload reads it: the file's bytes and the picture's size, before any decode.
struct TUploadPicture {
    TMemoryStream Bytes;
    // Kind, Width and Height are set by Open. Jpeg marks that Bytes hold the file, allowing the
    // scaled decode.
    int Kind = 1, Width = 0, Height = 0;
    bool Jpeg = false;

    void Open(const std::string& path, int kind) {
        Kind = kind;
        if (kind == ikJpeg) {
            // A JPEG is read whole into memory and its size is taken from the header, without
            // decoding pixels.
            LoadFileToMemory(path, Bytes);
            TJpegHeader h = ReadJpegHeader(Bytes.Data().data(), Bytes.Data().size());
            Width = h.Width, Height = h.Height;
            Jpeg = true;
        } else {
            TImageInfoRec info;
            // Other kinds give their size from the file information, without loading the pixels
            // here.
            GetImageInfo(path, kind, info);
            Width = info.Width, Height = info.Height;
        }
    }
    // bytes of pixels the decode for a picture of at least need x need makes
    int64_t DecodeBytes(int needW, int needH) const {
        // Non-JPEG pictures are decoded at full size, so they count at full size.
        int d = Jpeg ? UploadDecodeScale(Width, Height, needW, needH) : 1;
        // Three bytes per pixel at the scaled size, matching the decode that Decode will do.
        return static_cast<int64_t>(JpegScaledSide(Width, d)) * JpegScaledSide(Height, d) * 3;
    }
    void Decode(const std::string& path, int needW, int needH, TBitmap& bmp) {
        if (Jpeg)
            DecodeJpeg(Bytes.Data().data(), Bytes.Data().size(), bmp, UploadDecodeScale(Width, Height, needW, needH));
        else
            LoadImage(bmp, Kind, path);
    }
};

// bitmap to exactly w x h (the size computed from the photo's own size, not from a scaled decode)
void ResampleTo(TBitmap& bmp, int w, int h) {
    // A decode that already has the exact size is kept, so a full-size upload is not resampled.
    if (bmp.Width() == w && bmp.Height() == h) return;
    TBitmap dst(w, h);
    Resample(bmp, dst, rmSinc);
    bmp = std::move(dst);
}

}  // namespace

int UploadDecodeScale(int srcW, int srcH, int needW, int needH) {
    // The coarsest scale that still covers the need is chosen. For example, a 4000×3000 JPEG
    // needed at 800×600 gets about 500×375 at 1/8 (too small) and about 1000×750 at 1/4, so 4 is
    // used.
    for (int d : {8, 4, 2})
        if (JpegScaledSide(srcW, d) >= needW && JpegScaledSide(srcH, d) >= needH) return d;
    return 1;
}

void SetUploadTimeRecorder(std::function<void(int, int)> fn) {
    // The callback is replaced under the lock; Execute copies it under the same lock before
    // calling it.
    std::lock_guard g(gRecorderLock);
    gRecorder = std::move(fn);
}

// ---- TFolvaneUploadItem ----

TFolvaneUploadItem::TFolvaneUploadItem(TSource source) : FSource(std::move(source)) {}

TFolvaneUploadItem::TSource TFolvaneUploadItem::FromCatalogItem(TCatalogItem* item, TAlbumList* albums) {
    TSource s;
    s.CatalogItem = item;
    s.FilePath = item->GetFullPath();
    s.Kind = item->GetKind();
    s.Title = item->GetTitle();
    s.Orientation = item->GetOrientation();
    s.Corrections = item->GetCorrection();
    s.Comment = item->GetComment();
    // Without an album list or a tag root, the item has no tags.
    if (TAlbum* tags = albums ? albums->GetRootAlbum(atTags) : nullptr) {
        std::vector<TAlbum*> todo = tags->GetSubAlbums();
        // The whole tag tree is walked with an explicit stack, collecting the name of every tag
        // album at any depth that holds the item.
        while (!todo.empty()) {
            TAlbum* a = todo.back();
            todo.pop_back();
            if (a->FindEntry(item)) s.Tags.push_back(a->GetName());
            for (TAlbum* sub : a->GetSubAlbums()) todo.push_back(sub);
        }
        // Sorted, so the order sent does not depend on the order of the walk.
        std::sort(s.Tags.begin(), s.Tags.end());
    }
    return s;
}

std::string TFolvaneUploadItem::ResUuid() {
    // The fields behind these accessors are written by workers and read by other threads, so each
    // access takes FLock and returns a copy.
    std::lock_guard g(FLock);
    return FResUuid;
}
void TFolvaneUploadItem::SetResUuid(const std::string& v) {
    std::lock_guard g(FLock);
    FResUuid = v;
}
bool TFolvaneUploadItem::Uploaded() {
    std::lock_guard g(FLock);
    return FUploaded;
}
void TFolvaneUploadItem::SetUploaded(bool v) {
    std::lock_guard g(FLock);
    FUploaded = v;
}
std::string TFolvaneUploadItem::HostName() {
    std::lock_guard g(FLock);
    return FHostName;
}
std::string TFolvaneUploadItem::FolvaneId() {
    std::lock_guard g(FLock);
    return FFolvaneId;
}
std::string TFolvaneUploadItem::LongSessionId() {
    std::lock_guard g(FLock);
    return FLongSessionId;
}
uint8_t TFolvaneUploadItem::EditMode() {
    std::lock_guard g(FLock);
    return FEditMode;
}
void TFolvaneUploadItem::GetFull(int32_t& w, int32_t& h, int32_t& q) {
    std::lock_guard g(FLock);
    w = FFullW, h = FFullH, q = FFullQ;
}
void TFolvaneUploadItem::SetFullSize(int32_t w, int32_t h) {
    std::lock_guard g(FLock);
    FFullW = w, FFullH = h;
}
TUploadSlot TFolvaneUploadItem::Slot(int n) {
    std::lock_guard g(FLock);
    // A slot number outside 1..7 gives an empty slot instead of indexing out of range.
    return n >= 1 && n <= kThumbSlotCount ? FSlots[n - 1] : TUploadSlot();
}
void TFolvaneUploadItem::SetSlotSize(int n, int32_t w, int32_t h) {
    std::lock_guard g(FLock);
    // Out-of-range slots are ignored.
    if (n < 1 || n > kThumbSlotCount) return;
    FSlots[n - 1].Width = w, FSlots[n - 1].Height = h;
}
void TFolvaneUploadItem::Setup(TFolvaneUploadInfoItem& info, uint8_t editMode) {
    int32_t w, h, q;
    // The job's settings are read before FLock is taken, so this item's lock is never held while
    // calling into the info object.
    info.GetOriginalMax(w, h, q);
    std::string host = info.HostName(), book = info.FolvaneId(), ls = info.LongSessionId();
    std::lock_guard g(FLock);
    FHostName = host, FFolvaneId = book, FLongSessionId = ls;
    FEditMode = editMode;
    FFullW = w, FFullH = h, FFullQ = q;
    for (int n = 1; n <= kThumbSlotCount; ++n) {
        TFolvaneThumbSpec s = info.Thumb(n);
        // Slot n takes the job's thumbnail spec n: id, size and JPEG quality.
        FSlots[n - 1] = {s.ThumbId, s.Width, s.Height, s.JpegQuality};
    }
}
// Empty when host or book is not a safe name; callers then write nothing.
std::string TFolvaneUploadItem::CachePath() { return UploadCachePath(HostName(), FolvaneId()); }
void TFolvaneUploadItem::SetState(uint8_t state) {
    // Items without a catalog item, such as those built without one, have no state to show.
    if (!FSource.CatalogItem) return;
    FSource.CatalogItem->SetUploadByte(state);
    RaiseCatalogUpdateEvent(FSource.CatalogItem, cuUploadState);
}

// ---- TMemoryBudget ----

bool TMemoryBudget::Acquire(int64_t bytes, const std::function<bool()>& cancelled) {
    // A request larger than the whole budget is cut to the total. It still runs, but only when
    // nothing else holds memory. For example, with 1 GB total a 1.5 GB decode waits for the full 1
    // GB to be free.
    bytes = std::min(bytes, FTotal);
    std::unique_lock g(FLock);
    while (FFree < bytes) {
        // A cancel is checked on every wake or time-out, so a waiting maker leaves within about
        // 100 ms.
        if (cancelled && cancelled()) return false;
        // slices, so that a cancel is seen even when its wake-up came before the wait
        FCond.wait_for(g, std::chrono::milliseconds(100));
    }
    FFree -= bytes;
    return true;
}

void TMemoryBudget::Release(int64_t bytes) {
    // Clamped the same way as Acquire, so a matching pair always gives back exactly what it took.
    bytes = std::min(bytes, FTotal);
    {
        std::lock_guard g(FLock);
        FFree += bytes;
    }
    // Notified after the lock is released; every waiter rechecks whether its own request now fits.
    FCond.notify_all();
}

// ---- TFolvaneUploadWorker ----

TFolvaneUploadWorker::TFolvaneUploadWorker(TFolvaneUploader* owner, int workType, int index)
    : FOwner(owner), FWorkType(workType), FIndex(index) {
    // Only the two known work types are accepted; anything else fails at construction, before a
    // thread exists.
    if (workType != wtCacheMaker && workType != wtUploader)
        throw EFolvaneUploaderExError("CreateUploadWorkerEvent Failed : Unknown WorkType");
    // Each worker has its own HTTP client, set up like the owner's, so one Cancel cuts only that
    // worker's transfer.
    owner->SetupClient(FClient);
}

TFolvaneUploadWorker::~TFolvaneUploadWorker() { TerminateAndWait(); }

void TFolvaneUploadWorker::Cancel() {
    Terminate();
    // The client is cancelled after the flag, so a send in progress returns and the loop sees the
    // flag.
    FClient.Cancel();
}

void TFolvaneUploadWorker::Execute() {
    // the picture makers decode and encode full photos on every processor: below the user
    // interface, so that the window scrolls while a book is prepared (the senders mostly wait)
    if (FWorkType == wtCacheMaker) LowerCurrentThreadPriority(kBackgroundNice);
    // Makers take from the cache queue and senders from the upload queue.
    TFolvaneUploader::TQueue& q = FWorkType == wtCacheMaker ? FOwner->FCacheQueue : FOwner->FUploadQueue;
    while (!Terminated()) {
        // The result of the wait is ignored: the queue is checked every 100 ms whether or not the
        // event came.
        q.Event->WaitFor(100);
        bool done = false;
        TFolvaneUploadItem* item = nullptr;
        try {
            // An exception here is logged and treated as no item this round.
            item = FOwner->Next(FWorkType, done);
        } catch (const std::exception& e) {
            WriteLogFailed("TFolvaneUploadWorker.GetNextItem", e);
        }
        if (!item) {
            // The loop ends only when the queue is empty and closed; an empty open queue means
            // wait again.
            if (done) break;
            continue;
        }
        // Each handler catches its own errors, so ItemDone always follows and the item moves on or
        // is counted.
        if (FWorkType == wtCacheMaker) SaveCacheImage(*item);
        else DoUploadItem(*item);
        try {
            FOwner->ItemDone(FWorkType, item);
        } catch (const std::exception& e) {
            WriteLogFailed("TFolvaneUploadWorker.AddNextItem", e);
        }
    }
}

void PrepareUploadPicture(TUploadPrepare& p) {
    int32_t lw = p.LimitWidth, lh = p.LimitHeight;
    // Orientations 5 to 8 turn the picture by a quarter, and the turn comes after the resize, so
    // the limits are swapped to fit the unturned picture.
    if (p.Orientation >= 5 && p.Orientation <= 8) std::swap(lw, lh);
    TUploadPicture pic;
    pic.Open(p.Source, p.Kind);
    if (pic.Width <= 0 || pic.Height <= 0) throw EFolvaneUploaderExError("no picture: " + p.Source);
    TSize target{pic.Width, pic.Height};
    // A picture is only shrunk, never enlarged, and only when both limits are set.
    if (lw > 0 && lh > 0 && (pic.Width > lw || pic.Height > lh)) target = FitSize(lw, lh, pic.Width, pic.Height);
    // The charge is the decode's pixels plus the resized bitmap, both at 3 bytes a pixel, since
    // both exist at once.
    int64_t share = pic.DecodeBytes(target.Width, target.Height) + static_cast<int64_t>(target.Width) * target.Height * 3;
    // A cancel while waiting for memory raises EImageAbort, which SaveCacheImage drops without
    // logging.
    if (p.Budget && !p.Budget->Acquire(share, p.Cancelled)) throw EImageAbort("cancelled");
    TBitmap bmp;
    try {
        try {
            pic.Decode(p.Source, target.Width, target.Height, bmp);
            // The file's bytes are freed as soon as they are decoded, before the resample makes a
            // second bitmap.
            pic.Bytes.Clear();
            ResampleTo(bmp, target.Width, target.Height);
        } catch (const std::exception& e) {
            WriteLogFailed("BMPSizeChange", e);
            throw;
        }
        try {
            ApplyOrientation(bmp, p.Orientation);
        } catch (const std::exception& e) {
            WriteLogFailed("RotateBmp", e);
            throw;
        }
        try {
            ApplyCorrections(bmp, p.Corrections);
        } catch (const std::exception& e) {
            WriteLogFailed("BMPEffect", e);
            throw;
        }
    } catch (...) {
        // Memory is given back on every failure path, so a failed photo never shrinks the budget
        // for the rest of the job.
        if (p.Budget) p.Budget->Release(share);
        throw;
    }
    if (p.Budget) p.Budget->Release(share);
    // The budget is released before encoding, because the encode and the thumbnails are not
    // charged to it.
    SaveJpegFile(bmp, p.Quality, p.FullPath);
    p.Width = bmp.Width(), p.Height = bmp.Height();
    try {
        // largest slot first, each made from the smallest picture already made that still covers
        // it: the seven slots cost little more than the full size alone
        int order[kThumbSlotCount];
        // Starts as 1..7, then is sorted by area, largest first; the stable sort keeps equal areas
        // in slot order.
        for (int n = 0; n < kThumbSlotCount; ++n) order[n] = n + 1;
        std::stable_sort(order, order + kThumbSlotCount, [&](int a, int b) {
            return int64_t(p.Slots[a - 1].Width) * p.Slots[a - 1].Height > int64_t(p.Slots[b - 1].Width) * p.Slots[b - 1].Height;
        });
        std::vector<std::unique_ptr<TBitmap>> made;
        for (int n : order) {
            // A cancel stops the thumbnails but keeps the full size already written.
            if (p.Cancelled && p.Cancelled()) break;
            const TUploadSlot& s = p.Slots[n - 1];
            // Slots without a size are skipped, and so are slots the picture already fits in: no
            // thumbnail is enlarged and no file is written for them.
            if (s.Width < 1 || s.Height < 1) continue;
            if (bmp.Width() <= s.Width && bmp.Height() <= s.Height) continue;
            TSize fit = FitSize(s.Width, s.Height, bmp.Width(), bmp.Height());
            TBitmap* from = &bmp;
            // Thumbnails made so far are in falling size, so the last one at least twice the
            // target on each side is the smallest usable source.
            for (auto& m : made)
                if (m->Width() >= 2 * fit.Width && m->Height() >= 2 * fit.Height) from = m.get();
            auto thumb = std::make_unique<TBitmap>(std::max(1, fit.Width), std::max(1, fit.Height));
            Resample(*from, *thumb, rmSinc);
            // Thumbnail paths come from the caller's SlotPath, and their real sizes are reported
            // back per slot.
            SaveJpegFile(*thumb, s.JpegQuality, p.SlotPath(n));
            p.SlotWidth[n - 1] = thumb->Width(), p.SlotHeight[n - 1] = thumb->Height();
            made.push_back(std::move(thumb));
        }
    } catch (const std::exception& e) {
        // A thumbnail failure is logged and swallowed; the full size already written still counts
        // as prepared.
        WriteLogFailed(Format("TFolvaneUploadWorker.SaveCacheThumbImage( CachePath=%s : Source=%s )",
                              p.FullPath.c_str(), p.Source.c_str()),
                       e);
    }
}

void TFolvaneUploadWorker::SaveCacheImage(TFolvaneUploadItem& item) {
    const auto& src = item.Source();
    std::string cache = item.CachePath();
    // The catalog shows the item as preparing before any work starts.
    item.SetState(usPreparing);
    try {
        // Without a cache path or folder the item is logged and passed on; the sender then finds
        // no file.
        if (cache.empty() || !ForceDirectories(cache)) throw EFolvaneUploaderExError("no cache folder: " + cache);
        TUploadPrepare p;
        p.Source = src.FilePath;
        p.Kind = src.Kind;
        p.Orientation = src.Orientation;
        p.Corrections = src.Corrections;
        item.GetFull(p.LimitWidth, p.LimitHeight, p.Quality);
        for (int n = 1; n <= kThumbSlotCount; ++n) p.Slots[n - 1] = item.Slot(n);
        const std::string ls = item.LongSessionId();
        const int32_t index = item.PhotoIndex();
        p.FullPath = cache + BeforeUploadName(ls, index, 0);
        // The lambda captures the local cache, ls and index by reference; it is used only within
        // PrepareUploadPicture below, while they are alive.
        p.SlotPath = [&](int n) { return cache + BeforeUploadName(ls, index, n); };
        p.Budget = FOwner->FBudget.get();
        // Preparation stops when this worker is terminated.
        p.Cancelled = [this] { return Terminated(); };
        PrepareUploadPicture(p);
        // The sizes stored are those of the written files; they name the files after upload.
        item.SetFullSize(p.Width, p.Height);
        for (int n = 1; n <= kThumbSlotCount; ++n)
            if (p.SlotWidth[n - 1] > 0) item.SetSlotSize(n, p.SlotWidth[n - 1], p.SlotHeight[n - 1]);
    } catch (const EImageAbort&) {
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneUploadWorker.SaveCacheImage( CachePath=%s : Source=%s )", cache.c_str(),
                              src.FilePath.c_str()),
                       e);
    }
    // The state becomes prepared even after a failure, and the item still goes to the upload
    // queue.
    item.SetState(usPrepared);
}

void TFolvaneUploadWorker::DoUploadItem(TFolvaneUploadItem& item) {
    item.SetState(usUploading);
    try {
        // Resource ids from the service go by id, music is sent from its file, and a job with a
        // long session sends slot 1 now and hands the rest to the background uploader. Otherwise
        // every slot and the full size are sent here, unless the worker was terminated.
        if (item.IsServiceSide()) DoUploadResid(item);
        else if (item.IsMusic()) DoUploadBGM(item);
        else if (!item.LongSessionId().empty() && DoUploadImageFile(item, 1)) AddBackupLoadFile(item);
        else if (!Terminated()) DoUploadImageEx(item);
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneUploadWorker.DoUploadItem( FolvaneId=%s : PhotoIndex=%d )",
                              item.FolvaneId().c_str(), item.PhotoIndex()),
                       e);
    }
    // The final state depends only on Uploaded, which the branches set on success.
    item.SetState(item.Uploaded() ? usUploaded : usFailed);
    ++FHandled;
}

bool TFolvaneUploadWorker::DoUploadImageFile(TFolvaneUploadItem& item, int slot) {
    std::string cache = item.CachePath();
    std::string file = cache + BeforeUploadName(item.LongSessionId(), item.PhotoIndex(), slot);
    try {
        // A missing cache path or file gives false without a call, as happens after a failed
        // preparation.
        if (cache.empty() || !IsRegularFilePath(file)) return false;
        int32_t fw, fh, fq;
        item.GetFull(fw, fh, fq);
        std::string res = item.ResUuid();
        TFVApiResult r;
        FVApi_UploadEx(item.FolvaneId(), file, item.Source().Comment, item.Source().Tags, item.Source().FilePath,
                       item.EditMode() == 1, fh, fw, slot, item.PhotoIndex(), res, r, &FClient);
        if (!r.Success) return false;
        // the id names files from here on
        if (!IsSafePathComponent(res)) throw EFolvaneUploaderExError("unsafe resource id from the service");
        item.SetResUuid(res);
        TUploadSlot s = item.Slot(slot);
        std::string after = cache + AfterUploadName(res, slot, s.Width, s.Height);
        // After a success the prepared file is renamed to its after-upload name, so a later step
        // finds it under the resource id.
        if (!RenameReplacing(file, after)) throw EFolvaneUploaderExError("rename failed: " + file);
        return true;
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneItemUploader.DoUploadImageFile( FileName=%s )", file.c_str()), e);
        return false;
    }
}

void TFolvaneUploadWorker::DoUploadImageEx(TFolvaneUploadItem& item) {
    try {
        std::string cache = item.CachePath();
        if (cache.empty()) return;
        // Each thumbnail that fails is deleted. A success was already renamed, so the delete finds
        // nothing.
        for (int n = 1; n <= kThumbSlotCount; ++n)
            if (!DoUploadImageFile(item, n)) RemoveFile(cache + BeforeUploadName(item.LongSessionId(), item.PhotoIndex(), n));
        // Slot -1 uses the full-size names, just as slot 0 does. Only a sent full size marks the
        // item uploaded; otherwise its prepared file is deleted.
        if (DoUploadImageFile(item, -1)) item.SetUploaded(true);
        else RemoveFile(cache + BeforeUploadName(item.LongSessionId(), item.PhotoIndex(), 0));
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneItemUploader.DoUploadImageEx( FolvaneId=%s : PhotoIndex=%d )",
                              item.FolvaneId().c_str(), item.PhotoIndex()),
                       e);
    }
}

void TFolvaneUploadWorker::AddBackupLoadFile(TFolvaneUploadItem& item) {
    const std::string ls = item.LongSessionId(), res = item.ResUuid(), host = item.HostName(),
                      book = item.FolvaneId(), cache = item.CachePath();
    try {
        TPictoriumLock lock(host, book, res);
        // bounded: a reader that hangs must not stop the job
        if (!lock.BeginWrite(5000)) throw EFolvaneUploaderExError("the cache lock was not obtained");
        // Releases the lock on every way out of the block, including throws.
        struct TEnd {
            TPictoriumLock& L;
            ~TEnd() { L.End(); }
        } end{lock};
        // the full size first: once slot 1 is confirmed the service lists the photo as missing its
        // full size, and a retry finds the file only under the resource id
        std::string full = cache + BeforeUploadName(ls, item.PhotoIndex(), 0);
        std::string fullAfter = cache + AfterUploadName(res, 0, 0, 0);
        bool fullRenamed = RenameReplacing(full, fullAfter);
        // A full size that cannot be renamed is deleted, and the item stays not uploaded.
        if (!fullRenamed) RemoveFile(full);
        // Slot 1 was sent already; slots 2 to 7 that were prepared are renamed, and each gets a
        // background item file.
        for (int n = 2; n <= kThumbSlotCount; ++n) {
            std::string before = cache + BeforeUploadName(ls, item.PhotoIndex(), n);
            if (!FileExists(before)) continue;
            TUploadSlot s = item.Slot(n);
            std::string after = cache + AfterUploadName(res, n, s.Width, s.Height);
            if (RenameReplacing(before, after))
                SaveBackUploadItem(ls, host, book, n, item.Source().FilePath, after, res);
            else
                RemoveFile(before);
        }
        // the full size's item last: its file name sorts after the slots', so the order of
        // sending stays slots first, then the full size
        if (fullRenamed) item.SetUploaded(SaveBackUploadItem(ls, host, book, 0, item.Source().FilePath, fullAfter, res));
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneItemUploader.AddBackupLoadFile( LongSessionId=%s : ResUuid=%s )", ls.c_str(),
                              res.c_str()),
                       e);
    }
}

void TFolvaneUploadWorker::DoUploadBGM(TFolvaneUploadItem& item) {
    const auto& src = item.Source();
    std::string res = item.ResUuid();
    try {
        // A missing or empty file is not sent, and the item stays not uploaded.
        long long size = RegularFileSize(src.FilePath);
        if (size <= 0) return;
        std::string out;
        TFVApiResult r;
        // sent from its file: a long piece of music is never held in memory
        FVApi_UploadBgmFile(item.FolvaneId(), src.FilePath, src.Title, TBgmUploadForm::ResourceId, out, r, &FClient);
        if (r.Success) {
            item.SetResUuid(out);
            item.SetUploaded(true);
        }
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneItemUploader.DoUploadBGM( FolvaneId=%s; ResUuid=%s; FileName=%s; Title=%s )",
                              item.FolvaneId().c_str(), res.c_str(), src.FilePath.c_str(), src.Title.c_str()),
                       e);
    }
}

void TFolvaneUploadWorker::DoUploadResid(TFolvaneUploadItem& item) {
    const auto& src = item.Source();
    try {
        TFVApiResult r;
        EyeFi_Upload(item.FolvaneId(), item.PhotoIndex(), src.CardResId, r, &FClient);
        if (r.Success) {
            item.SetUploaded(true);
            // The resource id is cleared on success, so nothing later matches cache files by it.
            item.SetResUuid(std::string());
        }
    } catch (const std::exception& e) {
        WriteLogFailed(Format("TFolvaneItemUploader.DoUploadResid( FolvaneId=%s; Resid=%s; PhotoIndex=%d )",
                              item.FolvaneId().c_str(), src.CardResId.c_str(), item.PhotoIndex()),
                       e);
    }
}

// ---- TFolvaneUploader ----

TFolvaneUploader::TFolvaneUploader() {
    // Both events are created non-signalled and are set by Push and FinishWorkers.
    FCacheQueue.Event = CreateUnnamedEvent(true, false);
    FUploadQueue.Event = CreateUnnamedEvent(true, false);
}

TFolvaneUploader::~TFolvaneUploader() {
    // The destructor cancels every worker and transfer, then waits for the job thread to end.
    Cancel();
    WaitFor();
}

void TFolvaneUploader::AddItem(TFolvaneUploadItem::TSource source) {
    auto item = std::make_unique<TFolvaneUploadItem>(std::move(source));
    // The photo index is the item's position in the list, starting at 0.
    item->SetPhotoIndex(static_cast<int32_t>(FItems.size()));
    FItems.push_back(std::move(item));
    std::lock_guard g(FProgressLock);
    // Each item counts two steps, one for preparing and one for sending. For example, 3 items give
    // a total of 6, and 4 steps make 66 percent.
    FTotal = static_cast<int>(FItems.size()) * 2;
}

int TFolvaneUploader::Progress() {
    std::lock_guard g(FProgressLock);
    return FTotal == 0 ? 0 : FProgress * 100 / FTotal;
}

void TFolvaneUploader::Step() {
    std::lock_guard g(FProgressLock);
    ++FProgress;
}

void TFolvaneUploader::Cancel() {
    Terminate();
    FClient.Cancel();
    std::lock_guard g(FWorkersLock);
    // Taken under FWorkersLock, so a worker being added or removed is not missed.
    for (auto& list : FWorkers)
        for (auto& w : list) w->Cancel();
    // Wakes makers waiting for memory, so they see the cancel at once.
    if (FBudget) FBudget->Wake();
}

std::vector<TFolvaneUploadItem*> TFolvaneUploader::UploadedItems() {
    std::vector<TFolvaneUploadItem*> out;
    for (auto& i : FItems)
        if (i->Uploaded()) out.push_back(i.get());
    return out;
}

void TFolvaneUploader::Push(TQueue& q, TFolvaneUploadItem* item) {
    std::lock_guard g(q.Lock);
    // The event is set only when the queue was empty: while items remain, it is already set.
    bool wasEmpty = q.Items.empty();
    q.Items.push_back(item);
    if (wasEmpty) q.Event->SetEvent();
}

TFolvaneUploadItem* TFolvaneUploader::Next(int kind, bool& done) {
    TQueue& q = kind == TFolvaneUploadWorker::wtCacheMaker ? FCacheQueue : FUploadQueue;
    std::lock_guard g(q.Lock);
    if (q.Items.empty()) {
        done = q.NoMore;
        return nullptr;
    }
    TFolvaneUploadItem* item = q.Items.front();
    q.Items.pop_front();
    // The event is reset when the queue runs dry, unless the queue is closed. A closed queue keeps
    // it set, so every worker wakes, finds nothing, and ends.
    if (q.Items.empty() && !q.NoMore) q.Event->ResetEvent();
    return item;
}

void TFolvaneUploader::ItemDone(int kind, TFolvaneUploadItem* item) {
    if (kind == TFolvaneUploadWorker::wtCacheMaker) {
        // A prepared item goes on to the senders and counts its first step.
        Push(FUploadQueue, item);
        Step();
    } else {
        Step();
        // The album entry is updated only after the item was sent, and only if the entry exists.
        WriteAlbumEntry(*item);
    }
}

void TFolvaneUploader::WriteAlbumEntry(TFolvaneUploadItem& item) {
    TCatalogItem* ci = item.Source().CatalogItem;
    if (!FBookAlbum || !ci) return;
    // The book album is shared with other threads, so the entry is written under its lock.
    std::lock_guard g(FBookAlbum->Lock());
    TAlbumItem* entry = FBookAlbum->FindEntry(ci);
    if (!entry) return;
    auto& u = entry->MutableUpload();
    u.ResourceId = item.ResUuid();
    u.Comment = item.Source().Comment;
    u.Orientation = item.Source().Orientation;
    u.Correction = item.Source().Corrections;
}

void TFolvaneUploader::StartWorkers(int kind, int count) {
    try {
        for (int i = 0; i < count && !Terminated(); ++i) {
            auto w = std::make_unique<TFolvaneUploadWorker>(this, kind, i);
            TFolvaneUploadWorker* raw = w.get();
            {
                std::lock_guard g(FWorkersLock);
                // The worker is listed before it starts, so Cancel can reach it from the moment it
                // runs.
                FWorkers[kind].push_back(std::move(w));
            }
            raw->Start();
        }
    } catch (const std::exception& e) {
        WriteLogException("TFolvaneUploader.StartWorkerThread", e);
        // Logged and re-thrown, so DoUpload marks the job failed.
        throw;
    }
}

void TFolvaneUploader::FinishWorkers(int kind) {
    TQueue& q = kind == TFolvaneUploadWorker::wtCacheMaker ? FCacheQueue : FUploadQueue;
    {
        std::lock_guard g(q.Lock);
        q.NoMore = true;
        q.Event->SetEvent();  // every waiting worker looks once more and ends
    }
    std::vector<TFolvaneUploadWorker*> list;
    {
        std::lock_guard g(FWorkersLock);
        // Pointers are copied under the lock and waited on outside it, so Cancel can take the lock
        // meanwhile.
        for (auto& w : FWorkers[kind]) list.push_back(w.get());
    }
    for (auto* w : list) w->WaitFor();
    std::lock_guard g(FWorkersLock);
    // Clearing destroys the ended workers.
    FWorkers[kind].clear();
}

void TFolvaneUploader::SetNextCacheItems() {
    try {
        std::string cache = UploadCachePath(FInfo.HostName(), FInfo.FolvaneId());
        if (cache.empty() || !ForceDirectories(cache))
            throw EFolvaneUploaderExError(Format("キャッシュフォルダの作成に失敗しました。： %s", cache.c_str()));
        for (auto& item : FItems) {
            if (Terminated()) break;
            item->Setup(FInfo, FUploadKind);
            // Items from the service and non-image items skip preparation: they go straight to the
            // senders and count their preparing step here.
            if (item->IsServiceSide() || item->Source().Kind == ikNotImage) {
                Push(FUploadQueue, item.get());
                Step();
            } else {
                Push(FCacheQueue, item.get());
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploader.SetNextCacheItems", e);
        throw;
    }
}

bool TFolvaneUploader::FinishedUpload() {
    try {
        // A cancelled or failed job is still reported to the service, as not complete.
        bool complete = !Terminated() && !FFailed;
        // its own client: a cancel ended the job's transfers, but this call still tells the service
        THttpClient client;
        SetupClient(client);
        // The service call gets 10 seconds at most.
        client.SetDeadline(10000);
        std::string next;
        TFVApiResult r;
        FVApi_FinishedUpload(FInfo.FolvaneId(), FDirectName, FTabName, complete, FCreateMode, FSourceType, next, r,
                             &client);
        // True only when the job was complete and the service accepted the close; only then is the
        // next page kept.
        if (complete && r.Success) {
            FNextPageUrl = next;
            return true;
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploaderEx.FinishedUpload", e);
    }
    return false;
}

bool TFolvaneUploader::DoUpload() {
    TFVApiResult r;
    FVApi_StartUpload(&FInfo, r, &FClient);
    if (!r.Success) {
        // A rejected session marks the job as having a bad session and ends it without starting
        // workers.
        if (SameText(r.Code, "BadSessionid") || SameText(r.Message, "SessionId = nil")) {
            FBadSession = true;
            Terminate();
        }
        return false;
    }
    const std::string host = FInfo.HostName(), book = FInfo.FolvaneId(), ls = FInfo.LongSessionId();
    try {
        // the service's names become folder and file names
        if (UploadCachePath(host, book).empty() || (!ls.empty() && !IsSafePathComponent(ls)))
            throw EFolvaneUploaderExError("the service named its host, book or long session unsafely");
        if (FAlbums && !book.empty()) {
            if (TAlbum* root = FAlbums->GetRootAlbum(atAlbum)) {
                // The book album is found or made up front, so WriteAlbumEntry can update entries
                // while items finish.
                FBookAlbum = root->FindOrCreateChild(book);
                if (FBookAlbum) FBookAlbum->SetHostName(host);
            }
        }
        // the session folder exists before its first item: a pass over it asks the service for
        // what it lacks even when no item file was written before a crash
        if (!ls.empty()) ForceDirectories(BackUploadFolder() + "/" + ls);
        // Senders mostly wait on the network, so with parallel allowed there are twice as many as
        // processors.
        StartWorkers(TFolvaneUploadWorker::wtUploader, FInfo.AllowParallel() ? 2 * FProcessors : 1);
        StartWorkers(TFolvaneUploadWorker::wtCacheMaker, FProcessors);
        {
            std::lock_guard g(FWorkersLock);
            FUploadWorkers = static_cast<int>(FWorkers[1].size());
            FCacheWorkers = static_cast<int>(FWorkers[0].size());
        }
        // Items are queued only after both pools run, so the first item can be taken at once.
        SetNextCacheItems();
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploaderEx.DoUpload", e);
        FFailed = true;
    }
    // The cache queue closes first. Its makers still push items into the upload queue, so closing
    // that queue first could leave prepared items unsent.
    FinishWorkers(TFolvaneUploadWorker::wtCacheMaker);
    FinishWorkers(TFolvaneUploadWorker::wtUploader);
    // Runs after every worker has ended, whether the job failed or not.
    bool ok = FinishedUpload();
    if (ok) DoCompletedWork();
    else DoCanceledWork();
    return ok;
}

void TFolvaneUploader::DoCompletedWork() {
    try {
        std::string book = FInfo.FolvaneId();
        if (book.empty() || !FAlbums) return;
        TAlbum* root = FAlbums->GetRootAlbum(atAlbum);
        TAlbum* album = root ? root->FindOrCreateChild(book) : nullptr;
        if (!album) return;
        for (auto& item : FItems) {
            TCatalogItem* ci = item->Source().CatalogItem;
            // Only sent items with a catalog item are added, each with the upload data of its
            // send.
            if (!item->Uploaded() || !ci) continue;
            std::lock_guard g(album->Lock());
            TAlbumItem* entry = album->AddItem(ci, 0);
            if (!entry) continue;
            auto& u = entry->MutableUpload();
            u.ResourceId = item->ResUuid();
            u.Orientation = item->Source().Orientation;
            u.Correction = item->Source().Corrections;
            u.Comment = item->Source().Comment;
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploader.DoCompletedWork", e);
    }
}

void TFolvaneUploader::DoCanceledWork() {
    try {
        std::string ls = FInfo.LongSessionId();
        // Dropping the session's item files keeps the background uploader from sending parts of a
        // cancelled job.
        if (!ls.empty()) ClearBackUploadFolder(ls);
        std::string cache;
        for (auto& item : FItems) {
            cache = item->CachePath();
            if (cache.empty() || !DirectoryExists(cache)) continue;
            std::string res = item->ResUuid();
            // Both name forms are removed: before upload by session and index, and after upload by
            // resource id.
            RemoveFile(cache + BeforeUploadName(item->LongSessionId(), item->PhotoIndex(), 0));
            if (IsSafePathComponent(res)) RemoveFile(cache + AfterUploadName(res, 0, 0, 0));
            for (int n = 1; n <= kThumbSlotCount; ++n) {
                RemoveFile(cache + BeforeUploadName(item->LongSessionId(), item->PhotoIndex(), n));
                TUploadSlot s = item->Slot(n);
                if (IsSafePathComponent(res)) RemoveFile(cache + AfterUploadName(res, n, s.Width, s.Height));
            }
        }
        if (!cache.empty()) {
            std::error_code ec;
            // Only the last item's cache folder is tried, and the removal succeeds only when the
            // folder is empty.
            std::filesystem::remove(ExcludeTrailingPathDelimiters(cache), ec);  // only when empty
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploader.DoCanceledWork", e);
    }
}

bool TFolvaneUploader::DoUploadBodyIcon() {
    // Only the first item is sent as the body icon.
    TFolvaneUploadItem& item = *FItems.front();
    const auto& src = item.Source();
    std::vector<uint8_t> jpeg;
    item.SetState(usPreparing);
    try {
        int w = FIconW, h = FIconH;
        // Orientations 5 to 8 swap the icon's sides, since the crop comes before the turn.
        if (src.Orientation >= 5 && src.Orientation <= 8) std::swap(w, h);
        if (w < 1 || h < 1) throw EFolvaneUploaderExError("no body-icon size");
        TUploadPicture pic;
        pic.Open(src.FilePath, src.Kind);
        // The decode only needs to cover the icon, so a large JPEG can use a coarse scale.
        TSize cover = CoverSize(w, h, pic.Width, pic.Height);
        TBitmap bmp;
        pic.Decode(src.FilePath, cover.Width, cover.Height, bmp);
        try {
            CropFit(bmp, w, h, {}, rmLanczos3);
        } catch (const std::exception& e) {
            WriteLogFailed("BMPTrimingEx", e);
            throw;
        }
        ApplyOrientation(bmp, src.Orientation);
        ApplyCorrections(bmp, src.Corrections);
        jpeg = EncodeJpeg(bmp, 98);
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploader.GetIconImage", e);
    }
    // An empty result means preparation failed: the state shows it and nothing is sent.
    item.SetState(jpeg.empty() ? usFailed : usPrepared);
    if (jpeg.empty() || Terminated()) return false;
    item.SetState(usUploading);
    std::string name = src.FilePath;
    // The extension is cut only when the last '.' comes after the last '/'. For example,
    // "/p/img.png" gives "/p/img.jpg", while "/p/x.y/img" gives "/p/x.y/img.jpg".
    size_t dot = name.find_last_of("./");
    if (dot != std::string::npos && name[dot] == '.') name.resize(dot);
    name += ".jpg";
    std::string bytes(jpeg.begin(), jpeg.end());
    std::string next;
    TFVApiResult r;
    FVApi_UploadBodyIcon(name, &bytes, next, r, &FClient);
    item.SetState(r.Success ? usUploaded : usFailed);
    if (!r.Success) return false;
    item.SetUploaded(true);
    FNextPageUrl = next;
    return true;
}

void TFolvaneUploader::Execute() {
    auto started = std::chrono::steady_clock::now();
    bool paused = false;
    try {
        if (FItems.empty()) throw EFolvaneUploaderExError("TargetItems Count = 0");
        // The background uploader is paused for the whole job; paused records that it has to be
        // resumed at the end.
        ResetFolvaneBackUploader();
        paused = true;
        // A forced count wins. Otherwise hardware_concurrency is used, at least 1, since it may
        // report 0.
        FProcessors = FForcedProcessors > 0 ? FForcedProcessors : std::max(1u, std::thread::hardware_concurrency());
        {
            std::lock_guard g(FWorkersLock);
            FBudget = std::make_unique<TMemoryBudget>(FBudgetBytes);
        }
        for (auto& i : FItems) i->SetState(usQueued);
        // Upload kind 2 sends one body icon; every other kind runs the full job.
        FResult = FUploadKind == 2 ? DoUploadBodyIcon() : DoUpload();
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneUploaderEx.Execute", e);
        FResult = false;
    }
    int seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    {
        std::function<void(int, int)> rec;
        {
            std::lock_guard g(gRecorderLock);
            // The callback is copied and then called outside the lock, so a slow recorder never
            // blocks SetUploadTimeRecorder.
            rec = gRecorder;
        }
        if (rec) {
            try {
                rec(static_cast<int>(FItems.size()), seconds);
            } catch (const std::exception& e) {
                WriteLogFailed("TFVBLogItem.Uploaded", e);
            }
        }
    }
    // Every item returns to idle once the job ends, whatever happened to it.
    for (auto& i : FItems) i->SetState(usIdle);
    if (paused) ReStartFolvaneBackUploader();
    // The end callback runs last, after the background uploader has been resumed.
    if (FEnd) FEnd(*this);
}

}  // namespace fv
