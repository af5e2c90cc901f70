/*
 * Keeps the catalog's thumbnails in the base image cache under each item's runtime id. It also
 * writes an index that ties those pictures to catalog positions, so a later run finds them again.
 * Initialize decides through a lock on the folder whether this process owns the file cache;
 * without it, pictures stay in memory and no index is read or written. Every stored picture calls
 * AfterAdd, which rewrites the index once the save interval has passed, and SaveCacheData writes
 * it at the end; both skip the write when the bytes match the index last read or written. Loading
 * accepts a record only when its position, its segment's stamp and a hash of the item's name, size
 * and time all still match.
 */
#include "thumbs/catalog_image_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "core/log.h"
#include "image/correction.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "image/transform.h"
#include "library/catalog_item.h"
#include "platform/byte_order.h"
#include "platform/file_replace.h"
#include "platform/fnv_hash.h"
#include "platform/resource_lock.h"

namespace fv {

namespace {

// The one message raised for every check that an index fails while loading.
const char* const kInvalidCacheData = "キャッシュデータが不正です。";

bool IsStoreError(const std::exception& e) {
    // These two errors mean a picture could not be stored or read: the picture calls answer false
    // for them and rethrow anything else.
    return dynamic_cast<const EImageCacheMasterError*>(&e) != nullptr ||
           dynamic_cast<const ECacheStreamError*>(&e) != nullptr;
}

// 1-pixel sunken edge: shadow on the top and left, light on the bottom and right
void DrawSunkenEdge(TBitmap& canvas, int x, int y, int w, int h) {
    // Pixels outside the canvas are skipped, and only the first three bytes of each pixel are set,
    // all to the same grey level.
    const auto put = [&](int px, int py, uint8_t v) {
        if (px < 0 || py < 0 || px >= canvas.Width() || py >= canvas.Height()) return;
        uint8_t* p = canvas.ScanLine(py) + px * canvas.BytesPerPixel();
        p[0] = p[1] = p[2] = v;
    };
    for (int i = 0; i < w; ++i) {
        put(x + i, y, 128);
        put(x + i, y + h - 1, 255);
    }
    for (int j = 0; j < h; ++j) {
        put(x, y + j, 128);
        put(x + w - 1, y + j, 255);
    }
}

// copies pic into canvas at (x, y), clipped
void Blit(const TBitmap& pic, TBitmap& canvas, int x, int y) {
    // The picture is read at three bytes per pixel whatever the canvas uses; rows and columns
    // outside the canvas are skipped.
    const int bpp = canvas.BytesPerPixel();
    for (int j = 0; j < pic.Height(); ++j) {
        const int cy = y + j;
        if (cy < 0 || cy >= canvas.Height()) continue;
        const uint8_t* s = pic.ScanLine(j);
        uint8_t* d = canvas.ScanLine(cy);
        for (int i = 0; i < pic.Width(); ++i) {
            const int cx = x + i;
            if (cx < 0 || cx >= canvas.Width()) continue;
            std::memcpy(d + cx * bpp, s + i * 3, 3);
        }
    }
}

}  // namespace

TCatalogImageCacheMaster::~TCatalogImageCacheMaster() {
    // The segments are freed before the folder lock is released.
    FreeSegments();
    FFolderLock.reset();
}

void TCatalogImageCacheMaster::RaiseError(const std::string& message) {
    throw ECatalogImageCacheMasterError(message);
}

std::string TCatalogImageCacheMaster::IndexFileName() const { return GetFolder() + "/Cache.tdb"; }

void TCatalogImageCacheMaster::DeleteIndexFile() {
    std::error_code ec;
    std::filesystem::remove(IndexFileName(), ec);
}

void TCatalogImageCacheMaster::Initialize(uint8_t mode, const std::string& folder, bool useFiles, int64_t maxSize) {
    FOwnsFiles = false;
    FFolderLock.reset();
    // Files are used only when this process gets the write lock on the folder at once. Otherwise
    // the cache starts in mode 2 without files and returns before the deletion below, leaving the
    // owner's index alone.
    if (mode == cmFiles && useFiles) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        auto lock = std::make_unique<TResourceLock>(folder + "/Cache");
        if (lock->BeginWrite(0)) {
            FFolderLock = std::move(lock);
            FOwnsFiles = true;
        } else {
            WriteLog(Format("%s.Initialize : \"%s\" is used by another process; thumbnails are kept in memory",
                            ClassName(), folder.c_str()));
            TImageCacheMaster::Initialize(2, folder, false, maxSize);
            return;
        }
    }
    TImageCacheMaster::Initialize(mode, folder, useFiles, maxSize);
    // In any mode but files, the folder's index is deleted; LoadCacheData and SaveCacheData use it
    // only in files mode.
    if (mode != cmFiles && !GetFolder().empty()) DeleteIndexFile();
}

void TCatalogImageCacheMaster::Remember(TCatalogItem* item) {
    // Maps the runtime id to the item, so records, which hold only ids, can be turned back into
    // items on save and on drops.
    std::lock_guard g(FItemsLock);
    FItems[item->RuntimeId()] = item;
}

void TCatalogImageCacheMaster::ForgetItem(TCatalogItem* item) {
    // Drops the item's picture record, its map entry and any failure mark.
    if (!item) return;
    RemoveCacheRecord(item->RuntimeId());
    std::lock_guard g(FItemsLock);
    FItems.erase(item->RuntimeId());
    FFailures.erase(item->RuntimeId());
}

void TCatalogImageCacheMaster::ItemsDropped(const std::vector<uint32_t>& items) {
    // When the base cache drops records while using files, the affected items' stored sizes go
    // back to 0, so NeedsWork sees a size mismatch and asks for a new picture. Items are collected
    // under the lock and changed outside it.
    if (!GetUseFiles()) return;
    std::vector<TCatalogItem*> found;
    {
        std::lock_guard g(FItemsLock);
        for (uint32_t id : items) {
            auto it = FItems.find(id);
            if (it != FItems.end()) found.push_back(it->second);
        }
    }
    for (TCatalogItem* item : found) item->SetCachedSize(0);
}

int32_t TCatalogImageCacheMaster::CachedSizeOf(TCatalogItem* item) {
    if (!item) return 0;
    // With files, the size is kept on the item and restored from the index; in memory, the cache's
    // own record is asked.
    return GetUseFiles() ? item->GetCachedSize() : GetCacheValue(item->RuntimeId());
}

void TCatalogImageCacheMaster::MarkFailed(TCatalogItem* item, int32_t size) {
    if (!item) return;
    std::lock_guard g(FItemsLock);
    // The file's time and size are kept with the failure, so HasFailed can tell whether the file
    // changed since.
    FFailures[item->RuntimeId()] = TFailure{size, item->GetFileTime(), item->GetFileSize()};
}

bool TCatalogImageCacheMaster::HasFailed(TCatalogItem* item, int32_t size) {
    if (!item) return false;
    std::lock_guard g(FItemsLock);
    // A failure counts only for the size it was marked at: marked at 160 and asked at 256 gives
    // false but keeps the mark.
    auto it = FFailures.find(item->RuntimeId());
    if (it == FFailures.end()) return false;
    // a changed file gets another chance
    if (it->second.FileTime != item->GetFileTime() || it->second.FileSize != item->GetFileSize()) {
        FFailures.erase(it);
        return false;
    }
    return it->second.Size == size;
}

// ---- the index file ----

// FOLVANE_CACHE_SAVE_MS sets how often thumbnail work saves the index (tests use a short one)
int CacheIndexSaveIntervalMs() {
    // The variable must be a whole decimal number from 0 to one day in milliseconds; unset, empty,
    // "12x" or "-5" all give the default.
    const char* v = std::getenv("FOLVANE_CACHE_SAVE_MS");
    if (!v || !*v) return kCacheIndexSaveIntervalMs;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    return end && *end == 0 && ms >= 0 && ms <= 24L * 3600 * 1000 ? static_cast<int>(ms) : kCacheIndexSaveIntervalMs;
}

uint32_t CacheItemCheck(const TCatalogItem* item) {
    // A 32-bit FNV-1a hash over the file name, then 12 bytes: the file size as 32 bits and the
    // bits of the file time. A position now held by another or a changed file almost surely gets
    // another value, so its old record is refused on load. A null item gives 0.
    if (!item) return 0;
    const std::string name = item->GetFileName();
    uint8_t tail[12];
    PutU32(tail, static_cast<uint32_t>(item->GetFileSize()));
    const double time = item->GetFileTime();
    uint64_t bits;
    std::memcpy(&bits, &time, sizeof bits);
    PutU64(tail + 4, bits);
    return Fnv1a32(tail, sizeof tail, Fnv1a32(name.data(), name.size()));
}

void TCatalogImageCacheMaster::SaveToStream(TStream& file, const std::function<int32_t(TCatalogItem*)>& numberOf) {
    // Writes the index in this order: an 8-byte signature, the version, the current segment, the
    // record count and one stamp per segment. Then come the records, each holding its catalog
    // number, value, segment, offset and check, 24 bytes each.
    try {
        TImgCacheRecords records;
        int32_t current = 0;
        std::array<uint64_t, kCacheSegmentCount> stamps{};
        GetCacheSnapshot(records, current, stamps);
        // only the items that have a picture are looked up (the end of a run without thumbnails
        // costs no walk over the library)
        std::vector<std::pair<const TImgCacheRecord*, TCatalogItem*>> cached;
        cached.reserve(records.size());
        {
            // Records whose item was never remembered here are left out, since nothing could map
            // them back.
            std::lock_guard g(FItemsLock);
            for (const auto& r : records) {
                auto it = FItems.find(r.Item);
                if (it != FItems.end()) cached.emplace_back(&r, it->second);
            }
        }
        // in the order of the numbers, so that an index saved again unchanged has the same bytes
        struct TOut {
            int32_t Number;
            TImgCacheRecord Record;
            uint32_t Check;
        };
        std::vector<TOut> out;
        out.reserve(cached.size());
        for (const auto& [r, item] : cached) {
            // Deleted items, and items the numbering does not know, are left out.
            if (item->GetState() == isDeleted) continue;
            const int32_t number = numberOf(item);
            if (number < 0) continue;  // not in the catalog: nothing could find it again
            out.push_back({number, *r, CacheItemCheck(item)});
        }
        std::sort(out.begin(), out.end(), [](const TOut& a, const TOut& b) { return a.Number < b.Number; });
        // the records go out in one buffer after the head, whose count is known only then
        TMemoryStream body;
        const int32_t count = static_cast<int32_t>(out.size());
        for (const TOut& o : out) {
            body.WriteI32(o.Number);
            body.WriteI32(o.Record.Value);
            body.WriteI32(o.Record.Segment);
            body.WriteI64(o.Record.Offset);
            body.WriteU32(o.Check);
        }
        file.WriteBuffer(kCacheIndexSignature, 8);
        file.WriteU32(kCacheIndexVersion);
        file.WriteI32(current);
        file.WriteI32(count);
        for (uint64_t stamp : stamps) file.WriteU64(stamp);
        file.WriteBuffer(body.Data().data(), static_cast<int64_t>(body.Data().size()));
    } catch (const std::exception& e) {
        Reraise("SaveToStream", e);
    }
}

namespace {

// an index of a library of a million photos is 24 MB
constexpr int64_t kCacheIndexDigestLimit = 64 << 20;

// A 64-bit FNV-1a of the whole index, compared with that of the last index read or written.
uint64_t Digest(const std::vector<uint8_t>& bytes) { return Fnv1a64(bytes.data(), bytes.size()); }

// an item's number is its position in the catalog (-1 when it is not in it); the positions are
// looked up when the first number is asked for, so an index without records costs nothing
std::function<int32_t(TCatalogItem*)> PositionsIn(const std::vector<TCatalogItem*>& catalog) {
    // The map is shared by every copy of the returned function and is built on the first call. The
    // function keeps a reference to catalog, which must outlive its use. Null entries are skipped,
    // and an id listed twice keeps its first position: [a, null, b] gives a at 0 and b at 2.
    auto index = std::make_shared<std::unordered_map<uint32_t, int32_t>>();
    return [index, &catalog](TCatalogItem* item) {
        if (index->empty() && !catalog.empty()) {
            index->reserve(catalog.size());
            for (size_t i = 0; i < catalog.size(); ++i)
                if (catalog[i]) index->emplace(catalog[i]->RuntimeId(), static_cast<int32_t>(i));
        }
        auto at = index->find(item->RuntimeId());
        return at == index->end() ? -1 : at->second;
    };
}

}  // namespace

void TCatalogImageCacheMaster::SaveToStream(TStream& file, const std::vector<TCatalogItem*>& catalog) {
    // Numbers the items by their positions in catalog.
    SaveToStream(file, PositionsIn(catalog));
}

void TCatalogImageCacheMaster::LoadFromStream(TStream& file, const std::vector<TCatalogItem*>& catalog) {
    // Signature, version, current segment and count are checked before any record is read; a
    // failed check raises.
    try {
        char signature[8];
        file.ReadBuffer(signature, 8);
        const uint32_t version = file.ReadU32();
        if (std::memcmp(signature, kCacheIndexSignature, 8) != 0) RaiseError(kInvalidCacheData);
        if (version == kCacheIndexOldVersion) {
            // an index of the older layout cannot tell which segments changed since it was saved
            WriteLog(Format("%s.LoadFromStream : an index of version %u is not read; the thumbnails are made again",
                            ClassName(), version));
            RaiseError(kInvalidCacheData);
        }
        if (version != kCacheIndexVersion) RaiseError(kInvalidCacheData);
        const int32_t current = file.ReadI32();
        const int32_t n = file.ReadI32();
        if (current < 0 || current >= kCacheSegmentCount) RaiseError(kInvalidCacheData);
        std::array<uint64_t, kCacheSegmentCount> saved{};
        for (auto& stamp : saved) stamp = file.ReadU64();
        // the count must agree with the bytes that follow before anything is allocated
        if (n < 0 || static_cast<int64_t>(n) * kCacheIndexRecordSize > file.Remaining()) RaiseError(kInvalidCacheData);
        const std::array<uint64_t, kCacheSegmentCount> stamps = SegmentStamps();
        std::vector<uint8_t> body(static_cast<size_t>(n) * kCacheIndexRecordSize);
        file.ReadBuffer(body.data(), static_cast<int64_t>(body.size()));
        TBytesStream in(body.data(), body.size());
        TImgCacheRecords records;
        records.reserve(static_cast<size_t>(n));
        std::vector<TCatalogItem*> listed;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t index = in.ReadI32();
            TImgCacheRecord r;
            r.Value = in.ReadI32();
            r.Segment = in.ReadI32();
            r.Offset = in.ReadI64();
            const uint32_t check = in.ReadU32();
            // A record naming no catalog item, a bad segment, a negative offset or no value is
            // skipped, not treated as a broken index.
            if (index < 0 || static_cast<size_t>(index) >= catalog.size() || !catalog[index]) continue;
            if (r.Segment < 0 || r.Segment >= kCacheSegmentCount || r.Offset < 0 || r.Value <= 0) continue;
            // a segment recycled since the save holds other pictures where this record points
            if (saved[r.Segment] == 0 || saved[r.Segment] != stamps[r.Segment]) continue;
            TCatalogItem* item = catalog[index];
            // A check that differs means another or a changed file now holds this position.
            if (check != CacheItemCheck(item)) continue;
            r.Item = item->RuntimeId();
            records.push_back(r);
            listed.push_back(item);
        }
        // All records are replaced at once with the ones that passed; the base cache then drops
        // those it cannot read and returns their ids.
        SetAllCacheRecords(records, current);
        // pictures whose segment was deleted or cut short since the index was written
        const std::vector<uint32_t> gone = DropUnreadableRecords();
        std::vector<uint32_t> sortedGone(gone);
        // Sorted so each listed item is looked up by binary search.
        std::sort(sortedGone.begin(), sortedGone.end());
        for (TCatalogItem* item : listed) {
            if (std::binary_search(sortedGone.begin(), sortedGone.end(), item->RuntimeId())) continue;
            // a number listed twice keeps its last record; the item's size follows that record
            const int32_t kept = GetCacheValue(item->RuntimeId());
            // An item whose record did not survive is not remembered and keeps its stored size.
            if (kept == 0) continue;
            Remember(item);
            if (GetUseFiles()) item->SetCachedSize(kept);
        }
    } catch (const std::exception& e) {
        Reraise("LoadfromStream", e);
    }
}

void TCatalogImageCacheMaster::WriteIndex(const std::function<int32_t(TCatalogItem*)>& numberOf) {
    // Both savers call this with FSaveLock held; nothing is written when the folder is missing.
    std::error_code ec;
    if (!std::filesystem::is_directory(GetFolder(), ec)) return;
    // The append count is read before the snapshot, so a picture added during the save counts as
    // unsaved and AfterAdd saves again.
    const uint64_t appends = AppendCount();
    TMemoryStream index;
    SaveToStream(index, numberOf);
    const uint64_t digest = Digest(index.Data());
    // the same index as the one on the disk (nothing made, moved or dropped since) is not
    // written again: an end without new thumbnails costs no flush
    if (digest != FWrittenDigest || !std::filesystem::exists(IndexFileName(), ec)) {
        // every byte the index names is on the disk before the index that names it
        FlushSegments();
        // The file is replaced with read and write for its owner only.
        ReplaceFileContents(IndexFileName(), index.Data().data(), index.Data().size(), 0600);
        FWrittenDigest = digest;
    }
    // Even without a write the save counts as done, so AfterAdd waits another interval.
    FSavedAppends = appends;
    FLastSave = std::chrono::steady_clock::now();
}

void TCatalogImageCacheMaster::SaveCacheData(const std::vector<TCatalogItem*>& catalog) {
    // Only the process that owns the file cache writes the index, under the save lock shared with
    // AfterAdd.
    if (GetMode() != cmFiles || !FOwnsFiles) return;
    try {
        const auto numberOf = PositionsIn(catalog);
        std::lock_guard g(FSaveLock);
        WriteIndex(numberOf);
    } catch (const std::exception& e) {
        Reraise("SaveCacheData", e);
    }
}

void TCatalogImageCacheMaster::EnableAutoSave(std::function<int32_t(TCatalogItem*)> numberOf, int intervalMs) {
    // FSaveLock is taken before FAutoSaveLock, in the same order as in AfterAdd. The timer and
    // append count start anew, so the first automatic save waits a full interval.
    std::lock_guard save(FSaveLock);
    std::lock_guard g(FAutoSaveLock);
    FAutoNumberOf = std::move(numberOf);
    // A negative interval becomes 0, which saves after every stored picture whenever no save is
    // under way.
    FAutoSaveIntervalMs = std::max(0, intervalMs);
    FLastSave = std::chrono::steady_clock::now();
    FSavedAppends = AppendCount();
}

void TCatalogImageCacheMaster::DisableAutoSave() {
    {
        std::lock_guard g(FAutoSaveLock);
        // An AfterAdd that has not yet read the function finds none and does not save.
        FAutoNumberOf = nullptr;
    }
    // a save that began before is over when this returns
    std::lock_guard wait(FSaveLock);
}

void TCatalogImageCacheMaster::AfterAdd() {
    // Called after each stored picture; nothing is done when no picture was appended since the
    // last save.
    if (!FOwnsFiles || AppendCount() == FSavedAppends.load()) return;
    // one save at a time; a thread that finds one under way goes on with its pictures
    std::unique_lock save(FSaveLock, std::try_to_lock);
    if (!save.owns_lock()) return;
    std::function<int32_t(TCatalogItem*)> numberOf;
    {
        std::lock_guard g(FAutoSaveLock);
        if (!FAutoNumberOf) return;
        // Due once the interval has passed since the last save, or since the last failed one.
        const auto due = FLastSave + std::chrono::milliseconds(FAutoSaveIntervalMs);
        if (std::chrono::steady_clock::now() < due) return;
        numberOf = FAutoNumberOf;
    }
    try {
        WriteIndex(numberOf);
    } catch (const std::exception& e) {
        // the pictures stay; the index is tried again after the next interval
        FLastSave = std::chrono::steady_clock::now();
        // FSavedAppends is not moved on failure, so the next picture after the interval tries
        // again.
        WriteLogFailed(Format("%s.SaveIndex", ClassName()), e);
    }
}

void TCatalogImageCacheMaster::LoadCacheData(const std::vector<TCatalogItem*>& catalog) {
    // Runs only for the owner of the file cache.
    if (GetMode() != cmFiles || !FOwnsFiles) return;
    const std::string name = IndexFileName();
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
        // without an index nothing in the segments can be found again
        ClearAll();
        return;
    }
    try {
        TFileStream file(name, TFileStream::fmOpenRead);
        // Read once and kept for its digest, so that an end with nothing changed need not write
        // it again; a file far larger than any index is read as a stream and simply written anew.
        uint64_t digest = 0;
        // Files up to 64 MiB are read whole, so the same bytes give the digest.
        if (file.Size() <= kCacheIndexDigestLimit) {
            std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
            file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            TBytesStream in(bytes.data(), bytes.size());
            LoadFromStream(in, catalog);
            digest = Digest(bytes);
        } else {
            LoadFromStream(file, catalog);
        }
        std::lock_guard g(FSaveLock);
        // Set under the save lock, since WriteIndex compares against it.
        FWrittenDigest = digest;
    } catch (const std::exception& e) {
        WriteLogFailed(Format("%s.LoadCacheData", ClassName()), e);
        // A failed load forgets all records and sets every remembered item's size to 0, so new
        // pictures are made; the index file is then removed.
        ClearAll();
        std::lock_guard g(FItemsLock);
        for (auto& [id, item] : FItems) item->SetCachedSize(0);
        // an index that cannot be read names nothing any more
        DeleteIndexFile();
    }
}

// ---- pictures ----

bool TCatalogImageCacheMaster::AddCatalogStream(TCatalogItem* item, TMemoryStream* jpegStream, int32_t size) {
    // A null item or stream, or an empty stream, raises instead of returning false.
    if (!item) RaiseError("Item = nil");
    if (!jpegStream) RaiseError("MemoryStream = nil");
    if (jpegStream->Size() <= 0) RaiseError("MemoryStream is Empty");
    try {
        // The item is remembered before the write, so its record can be mapped back on save. On
        // success, in files mode, the item takes the size, and AfterAdd may save the index.
        Remember(item);
        if (!WriteCacheImage(item->RuntimeId(), jpegStream, size)) return false;
        if (GetUseFiles()) item->SetCachedSize(size);
        AfterAdd();
        return true;
    } catch (const std::exception& e) {
        if (IsStoreError(e)) return false;
        Reraise("AddCatalogStream", e);
    }
}

// Same steps as AddCatalogStream, with a bitmap in place of an encoded stream.
bool TCatalogImageCacheMaster::AddCatalogImage(TCatalogItem* item, const TBitmap* bitmap, int32_t size) {
    if (!item) RaiseError("Item = nil");
    if (!bitmap) RaiseError("BMP = nil");
    if (bitmap->Empty()) RaiseError("BMP is Empty");
    try {
        Remember(item);
        if (!WriteCacheImage(item->RuntimeId(), bitmap, size)) return false;
        if (GetUseFiles()) item->SetCachedSize(size);
        AfterAdd();
        return true;
    } catch (const std::exception& e) {
        if (IsStoreError(e)) return false;
        Reraise("AddCatalogImage", e);
    }
}

bool TCatalogImageCacheMaster::GetCatalogImage(TCatalogItem* item, TBitmap* bitmap, int32_t& size) {
    if (!item) RaiseError("Item = nil");
    if (!bitmap) RaiseError("BMP = nil");
    try {
        // False also when the cache returns an empty picture or no size.
        size = 0;
        if (!ReadCacheImage(item->RuntimeId(), bitmap, size) || bitmap->Empty() || size == 0) return false;
        // Each read turns the picture to the item's orientation and, when enabled, applies its
        // corrections.
        ApplyOrientation(*bitmap, item->GetOrientation());
        const TCorrectionRecord c = item->GetCorrection();
        if (c.Enabled) ApplyCorrections(*bitmap, c);
        return true;
    } catch (const std::exception& e) {
        if (IsStoreError(e)) return false;
        Reraise("GetCatalogImage", e);
    }
}

bool TCatalogImageCacheMaster::GetCatalogImageFitted(TCatalogItem* item, TBitmap* bitmap, int32_t& size,
                                                     int32_t maxEdge) {
    // Shrinks a picture larger than maxEdge on either side to the size FitSize gives for a maxEdge
    // square. With maxEdge 0 or less, or a picture that already fits, it comes back unchanged.
    if (!GetCatalogImage(item, bitmap, size)) return false;
    const int w = bitmap->Width(), h = bitmap->Height();
    if (maxEdge <= 0 || (w <= maxEdge && h <= maxEdge)) return true;
    const TSize fit = FitSize(maxEdge, maxEdge, w, h);
    if (fit.Width <= 0 || fit.Height <= 0) return true;
    TBitmap fitted(fit.Width, fit.Height);
    FilteredResample(*bitmap, fitted, fkTriangle);
    bitmap->Swap(fitted);
    return true;
}

bool TCatalogImageCacheMaster::DrawCatalogImage(TCatalogItem* item, int32_t cellSize, const TRect& rect,
                                                TBitmap* canvas) {
    // Draws the item's picture centred in rect, with a one-pixel sunken frame around it.
    if (!item) RaiseError("Item = nil");
    if (!canvas) RaiseError("Canvas = nil");
    if (cellSize == 0) RaiseError("ImgSize = 0");
    try {
        TBitmap pic;
        int32_t size = 0;
        if (!GetCatalogImage(item, &pic, size)) return false;
        int w = pic.Width(), h = pic.Height();
        // A picture already at the cell size on one side, or at the item's recorded size, is drawn
        // as it is. Any other picture is resampled to fit rect's width and height plus one.
        const bool fits = (w == cellSize && h <= cellSize) || (w <= cellSize && h == cellSize);
        const bool recorded = w == item->GetWidth() && h == item->GetHeight();
        if (!fits && !recorded) {
            const TSize fit = FitSize(rect.Width() + 1, rect.Height() + 1, w, h);
            if (fit.Width > 0 && fit.Height > 0 && (fit.Width != w || fit.Height != h)) {
                TBitmap scaled(fit.Width, fit.Height);
                FilteredResample(pic, scaled, fkTriangle);
                pic.Swap(scaled);
                w = fit.Width;
                h = fit.Height;
            }
        }
        // Centring with rounding: for rect from 0 to 100 and a 61-pixel picture, x = (0 + 100 - 61
        // + 1) / 2 = 20.
        const int x = (rect.Left + rect.Right - w + 1) / 2;
        const int y = (rect.Top + rect.Bottom - h + 1) / 2;
        Blit(pic, *canvas, x, y);
        // The frame sits one pixel outside the picture, so it is 2 pixels wider and taller than
        // the picture.
        DrawSunkenEdge(*canvas, x - 1, y - 1, w + 2, h + 2);
        return true;
    } catch (const std::exception& e) {
        if (IsStoreError(e)) return false;
        Reraise("DrawCatalogImage", e);
    }
}

std::unique_ptr<TCatalogImageCacheMaster> CreateCatalogImageCache(const std::string& dataFolder, uint8_t cacheKind,
                                                                  uint32_t cacheMaxSizeMB) {
    auto cache = std::make_unique<TCatalogImageCacheMaster>();
    // Allows files, and converts the limit from MB to bytes in 64 bits, so large limits do not
    // overflow.
    cache->Initialize(cacheKind, dataFolder, true, static_cast<int64_t>(cacheMaxSizeMB) * 1024 * 1024);
    return cache;
}

}  // namespace fv
