/*
 * Stores JPEG thumbnails in a ring of size-limited segments and keeps a sorted index from item
 * number to segment, offset and an int value. Each segment is an append-only stream, held in
 * memory or in a file, made of header-prefixed records. Writes go through
 * TImageCacheMaster::Append. When the current segment would outgrow its share of the budget,
 * Append moves to the next segment, drops every index record that names it, empties it, and then
 * appends and registers the new record. Reads look the item up under FLock and note the segment's
 * generation, so a segment emptied in between reads as absent; records found damaged are dropped
 * and reported through ItemsDropped. File segments begin with a signature and a random stamp that
 * changes whenever the segment is emptied, so a saved index can be checked against them.
 */
#include "thumbs/image_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "image/jpeg_codec.h"
#include "platform/byte_order.h"
#include "platform/file_ops.h"

namespace fv {

namespace {

// Used when an item is 0 or an argument is null or empty; the error thrown with it is caught by
// the caller's own catch and rewrapped by Reraise, so callers see it inside a composed message.
const char* const kInvalidParameter = "パラメータが無効です。";

// a stamp no other emptying of any segment is likely to have drawn (never 0, which means none)
uint64_t NewStamp(uint64_t previous) {
    // One engine for all segments, seeded once from four random_device draws; the mutex keeps
    // concurrent callers from drawing from it at the same time.
    static std::mutex lock;
    static std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::lock_guard g(lock);
    uint64_t stamp;
    // Redrawing on 0 or on the previous stamp means an emptied segment always gets a stamp unlike
    // the one it had; matching another segment's stamp is only unlikely, not excluded.
    do stamp = engine();
    while (stamp == 0 || stamp == previous);
    return stamp;
}

std::string Composed(const char* className, const char* label, const std::exception& e) {
    // For className "TJpegFileCacheStream" and label "Flush" this yields
    // "TJpegFileCacheStream.Flush : <class> Raised. (<what>)", where class is whatever
    // ExceptionClassName reports for e.
    return Format("%s.%s : %s Raised. (%s)", className, label, ExceptionClassName(e).c_str(), e.what());
}

}  // namespace

std::string CacheSegmentFileName(const std::string& folder, int index) {
    // %.2d pads to at least two digits: folder "/var/cache" with index 3 gives
    // "/var/cache/Cache-03.che", and index 12 gives "Cache-12.che"; Initialize strips trailing
    // slashes from the folder first.
    return Format("%s/Cache-%.2d.che", folder.c_str(), index);
}

// ---- segments ----

TCustomCacheStream::~TCustomCacheStream() {
    // The stream is released under the segment's lock, so a call already holding the lock finishes
    // first.
    std::unique_lock g(FLock);
    FStream.reset();
}

void TCustomCacheStream::Open() {
    try {
        std::unique_lock g(FLock);
        // The stream is created only once, so a second Open on an open segment does nothing. Any
        // failure of CreateStream comes out as ECacheStreamError labelled CreateCacheStream.
        if (!FStream) FStream = CreateStream();
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "CreateCacheStream", e));
    }
}

int64_t TCustomCacheStream::WriteCache(TMemoryStream* source) {
    // A null or empty source returns -1, as the raw overload does, rather than throwing.
    if (!source || source->Size() <= 0) return -1;
    return WriteCache(source->Data().data(), source->Data().size());
}

int64_t TCustomCacheStream::WriteCache(const uint8_t* data, size_t size) {
    if (!data || size == 0) return -1;
    try {
        std::unique_lock g(FLock);
        // A segment that was never opened, or whose Open failed, stores nothing and reports -1.
        if (!FStream) return -1;
        // The header starts at the current end. This offset is what the index stores and what
        // ReadCache later expects.
        const int64_t pos = FStream->Seek(0, soEnd);
        uint8_t header[kCacheRecordHeaderSize];
        // Header layout: magic in bytes 0..3, a constant 1 in bytes 4..7, and the payload length
        // as 64 bits from byte 8. ReadCache and HasRecordAt check the magic and the length but not
        // the 1.
        PutU32(header, kCacheRecordMagic);
        PutU32(header + 4, 1);
        PutU64(header + 8, static_cast<uint64_t>(size));
        // header and payload go out in one write where the stream allows, so that a process
        // killed in between leaves at most a record whose payload runs past the end (read as absent)
        std::vector<uint8_t> record(kCacheRecordHeaderSize + size);
        std::memcpy(record.data(), header, kCacheRecordHeaderSize);
        std::memcpy(record.data() + kCacheRecordHeaderSize, data, size);
        // Marked before writing, so any bytes that reach the stream, even ahead of a failure, make
        // the next Flush sync the segment.
        FUnflushed = true;
        const int64_t written = FStream->Write(record.data(), static_cast<int64_t>(record.size()));
        if (written != static_cast<int64_t>(record.size())) {
            // a short write (disk full): cut the torn record off again
            FStream->SetSize(pos);
            throw ECacheStreamError("WriteSize <> SourceSize");
        }
        // A header offset is at least the head size, so it is never -1; callers treat a negative
        // return as nothing stored.
        return pos;
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "WriteCache", e));
    }
}

bool TCustomCacheStream::ReadCache(TMemoryStream& dest, int64_t offset, const uint64_t* generation) {
    try {
        std::unique_lock g(FLock);
        // Offsets inside the segment head (the size given to SetHead) can never start a record.
        if (!FStream || offset < FHeadSize) return false;
        // A caller passing the generation it saw at lookup gets false once the segment has been
        // emptied since, even if other data now sits at that offset.
        if (generation && *generation != FGeneration.load()) return false;
        const int64_t size = FStream->Size();
        // There must be room for a whole header: in a segment of size S, no offset beyond S minus
        // the header size can hold one.
        if (offset > size - kCacheRecordHeaderSize) return false;
        FStream->Seek(offset, soBeginning);
        uint8_t header[kCacheRecordHeaderSize];
        if (FStream->Read(header, kCacheRecordHeaderSize) != kCacheRecordHeaderSize) return false;
        if (GetU32(header) != kCacheRecordMagic) return false;
        const int64_t length = static_cast<int64_t>(GetU64(header + 8));
        // the payload must lie inside the segment: a torn or foreign length reads as absent
        if (length <= 0 || length > size - offset - kCacheRecordHeaderSize) return false;
        // From here dest is overwritten, and a short read empties it again; false returns before
        // this point leave dest as it was.
        dest.Clear();
        dest.Data().resize(static_cast<size_t>(length));
        if (FStream->Read(dest.Data().data(), length) != length) {
            dest.Clear();
            return false;
        }
        // Rewound so the caller reads the payload from its start.
        dest.SetPosition(0);
        return true;
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "ReadCache", e));
    }
}

// Same bounds and magic checks as ReadCache, but only the header is read and no generation is
// checked; errors carry the ReadCache label.
bool TCustomCacheStream::HasRecordAt(int64_t offset) {
    try {
        std::unique_lock g(FLock);
        if (!FStream || offset < FHeadSize) return false;
        const int64_t size = FStream->Size();
        if (offset > size - kCacheRecordHeaderSize) return false;
        FStream->Seek(offset, soBeginning);
        uint8_t header[kCacheRecordHeaderSize];
        if (FStream->Read(header, kCacheRecordHeaderSize) != kCacheRecordHeaderSize) return false;
        const int64_t length = static_cast<int64_t>(GetU64(header + 8));
        return GetU32(header) == kCacheRecordMagic && length > 0 && length <= size - offset - kCacheRecordHeaderSize;
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "ReadCache", e));
    }
}

int64_t TCustomCacheStream::Size() {
    std::shared_lock g(FLock);
    // Includes the head bytes of a file segment and is 0 when not open. Append compares this
    // against the per-segment limit.
    return FStream ? FStream->Size() : 0;
}

void TCustomCacheStream::Clear() {
    std::unique_lock g(FLock);
    // The generation rises even with no stream open, under the same lock as the emptying, so every
    // generation noted before this call fails ReadCache's check afterwards.
    ++FGeneration;
    if (FStream) ClearStream(*FStream);
}

void TCustomCacheStream::Flush() {
    try {
        std::unique_lock g(FLock);  // appends take it too
        // exchange clears the dirty mark in one step, so a segment with no append since its last
        // successful flush skips the sync.
        if (FStream && FUnflushed.exchange(false)) {
            try {
                FlushStream(*FStream);
            } catch (...) {
                FUnflushed = true;  // tried again by the next save
                throw;
            }
        }
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "Flush", e));
    }
}

int TJpegCacheStream::GetQuality() {
    std::lock_guard g(FQualityLock);
    return FQuality;
}

void TJpegCacheStream::SetQuality(int q) {
    std::lock_guard g(FQualityLock);
    // Out-of-range values are pinned: 150 becomes 100 and -5 becomes 0.
    FQuality = std::clamp(q, 0, 100);
}

int64_t TJpegCacheStream::WriteJpegCache(const TBitmap* bitmap) {
    try {
        // This error is caught by the catch below and wrapped a second time, under the
        // WriteJpegCache label.
        if (!bitmap || bitmap->Empty()) throw ECacheStreamError("BMP is Empty");
        // libjpeg takes 1..100; quality 0 is stored as the lowest it can do
        const std::vector<uint8_t> jpeg = EncodeJpeg(*bitmap, std::max(1, GetQuality()));
        return WriteCache(jpeg.data(), jpeg.size());
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "WriteJpegCache", e));
    }
}

bool TJpegCacheStream::ReadJpegCache(TBitmap* bitmap, int64_t offset, const uint64_t* generation) {
    try {
        if (!bitmap) throw ECacheStreamError("BMP = nil");
        TMemoryStream ms;
        if (!ReadCache(ms, offset, generation)) return false;
        // A decoder exception is wrapped and rethrown; a decode that leaves the bitmap empty
        // returns false.
        DecodeJpeg(ms.Data().data(), ms.Data().size(), *bitmap, 1);
        return !bitmap->Empty();
    } catch (const std::exception& e) {
        throw ECacheStreamError(Composed(ClassName(), "ReadJpegCache", e));
    }
}

std::unique_ptr<TStream> TJpegMemoryCacheStream::CreateStream() { return std::make_unique<TMemoryStream>(); }

void TJpegMemoryCacheStream::ClearStream(TStream& stream) {
    auto& ms = static_cast<TMemoryStream&>(stream);
    ms.Clear();
    // Asks the vector to give back the emptied segment's memory instead of keeping its old
    // capacity.
    ms.Data().shrink_to_fit();
}

std::unique_ptr<TStream> TJpegFileCacheStream::CreateStream() {
    // Without a file name there is nothing to open; Open reports this labelled CreateCacheStream.
    if (FFileName.empty()) throw ECacheStreamError("FileName is Empty.");
    std::error_code ec;
    std::unique_ptr<TStream> stream;
    // An existing file is opened read/write and kept if its head checks out. An error from
    // exists() goes to ec and counts as absent, so creation is tried.
    if (std::filesystem::exists(FFileName, ec))
        stream = std::make_unique<TFileStream>(FFileName, TFileStream::fmOpenReadWrite);
    else
        stream = std::make_unique<TFileStream>(FFileName, TFileStream::fmCreate);
    uint8_t head[kCacheSegmentHeadSize];
    stream->Seek(0, soBeginning);
    // The head is accepted only if the file is long enough, its first 8 bytes equal the signature
    // and the stamp after them is nonzero. Anything else, including a newly created empty file, is
    // truncated and given a fresh head, which discards every record it held.
    if (stream->Size() >= kCacheSegmentHeadSize && stream->Read(head, kCacheSegmentHeadSize) == kCacheSegmentHeadSize &&
        std::memcmp(head, kCacheSegmentSignature, 8) == 0 && GetU64(head + 8) != 0) {
        // Keeping the stored stamp lets an index saved against this file still match it.
        SetHead(kCacheSegmentHeadSize, GetU64(head + 8));
    } else {
        stream->SetSize(0);
        WriteHead(*stream);
    }
    return stream;
}

void TJpegFileCacheStream::WriteHead(TStream& stream) {
    // Drawn against the segment's current stamp, so the new head never repeats it.
    const uint64_t stamp = NewStamp(Stamp());
    uint8_t head[kCacheSegmentHeadSize];
    std::memcpy(head, kCacheSegmentSignature, 8);
    PutU64(head + 8, stamp);
    stream.Seek(0, soBeginning);
    if (stream.Write(head, kCacheSegmentHeadSize) != kCacheSegmentHeadSize) {
        // Leaves an empty file, which the next CreateStream treats as headless and rewrites.
        stream.SetSize(0);
        throw ECacheStreamError("WriteSize <> SourceSize");
    }
    // The new stamp is on the disk before the first record lands where an older index may still
    // point: after a power cut the index finds the stamp changed, never another item's picture.
    FlushStream(stream);
    SetHead(kCacheSegmentHeadSize, stamp);
}

void TJpegFileCacheStream::ClearStream(TStream& stream) {
    // Truncating and writing a new head removes all records and changes the stamp; Clear has
    // already raised the generation.
    stream.SetSize(0);
    WriteHead(stream);
}

void TJpegFileCacheStream::FlushStream(TStream& stream) {
    // Only TFileStream streams are synced to disk; any other stream type passes without effect.
    auto* file = dynamic_cast<TFileStream*>(&stream);
    if (file && !FlushFileToDisk(file->Handle()))
        throw ECacheStreamError(Format("Cannot flush \"%s\". %s", FFileName.c_str(), std::strerror(errno)));
}

// ---- the master ----

TImageCacheMaster::~TImageCacheMaster() { FreeSegments(); }

void TImageCacheMaster::RaiseError(const std::string& message) { throw EImageCacheMasterError(message); }

void TImageCacheMaster::Reraise(const char* label, const std::exception& e) {
    const std::string message = Composed(ClassName(), label, e);
    RaiseError(message);
    throw EImageCacheMasterError(message);  // an override that returned
}

void TImageCacheMaster::FreeSegments() {
    std::unique_lock g(FSegmentLock);
    // Only the master's pointers are dropped: a caller still holding a shared_ptr from Segment
    // keeps that segment alive until it lets go.
    for (auto& s : FSegments) s.reset();
}

void TImageCacheMaster::Initialize(uint8_t mode, const std::string& folder, bool useFiles, int64_t maxSize) {
    // Old segments and the index go before anything else, so an Open that throws below leaves the
    // master with no segments and an empty index.
    FreeSegments();
    {
        std::unique_lock g(FLock);
        FRecords.Clear();
    }
    std::lock_guard w(FWriteLock);
    FMode = mode;
    FFolder = folder;
    while (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
    FUseFiles = useFiles;
    FMaxSize = std::max<int64_t>(maxSize, 0);
    // The budget is split evenly. With eight segments, 80,000,000 gives 10,000,000 each; a
    // negative maxSize becomes 0, a limit under which every Append returns false.
    FSegmentLimit = FMaxSize / kCacheSegmentCount;
    FCurrent = 0;
    std::array<std::shared_ptr<TJpegCacheStream>, kCacheSegmentCount> made;
    for (int i = 0; i < kCacheSegmentCount; ++i) {
        const std::string name = CacheSegmentFileName(FFolder, i);
        if (mode == cmFiles) {
            // cmFiles without files leaves every slot empty: writes then throw "Segment = nil" and
            // reads find no segment.
            if (!useFiles) continue;
            made[i] = std::make_shared<TJpegFileCacheStream>(i, name);
        } else {
            // Only this memory mode removes leftover segment files, and removal errors are
            // ignored; the other memory modes leave them alone.
            if (mode == cmMemoryDeleteFiles && !FFolder.empty()) {
                std::error_code ec;
                std::filesystem::remove(name, ec);
            }
            made[i] = std::make_shared<TJpegMemoryCacheStream>(i);
        }
        made[i]->Open();
    }
    std::unique_lock g(FSegmentLock);
    // Published in one assignment under FSegmentLock, so Segment sees either none or all of the
    // new set.
    FSegments = made;
}

std::shared_ptr<TJpegCacheStream> TImageCacheMaster::Segment(int index) {
    // A record naming a segment out of range finds none, so it reads as absent.
    if (index < 0 || index >= kCacheSegmentCount) return nullptr;
    std::shared_lock g(FSegmentLock);
    return FSegments[index];
}

bool TImageCacheMaster::HasSegments() {
    std::shared_lock g(FSegmentLock);
    for (auto& s : FSegments)
        if (s) return true;
    return false;
}

int64_t TImageCacheMaster::SegmentSize(int index) {
    auto s = Segment(index);
    return s ? s->Size() : 0;
}

int32_t TImageCacheMaster::GetCurrent() {
    // Taken under FWriteLock, so the value is never seen halfway through a rotation.
    std::lock_guard w(FWriteLock);
    return FCurrent;
}

void TImageCacheMaster::SetQuality(int quality) {
    // Every segment gets the same quality; WriteCacheImage reads it back from segment 0.
    std::shared_lock g(FSegmentLock);
    for (auto& s : FSegments)
        if (s) s->SetQuality(quality);
}

namespace {

TImgCacheRecords::const_iterator LowerBound(const TImgCacheRecords& list, uint32_t item) {
    return std::lower_bound(list.begin(), list.end(), item,
                            [](const TImgCacheRecord& r, uint32_t key) { return r.Item < key; });
}

}  // namespace

// Fresh entries are searched first, and main entries marked dead count as absent. The returned
// pointer points into a vector, so callers copy it before FLock is released.
const TImgCacheRecord* TImgCacheIndex::Find(uint32_t item) const {
    auto f = LowerBound(FFresh, item);
    if (f != FFresh.end() && f->Item == item) return &*f;
    auto m = LowerBound(FMain, item);
    if (m != FMain.end() && m->Item == item && !FDead[static_cast<size_t>(m - FMain.begin())]) return &*m;
    return nullptr;
}

// Invariant: an item sits in at most one of FMain and FFresh, because this check comes first, dead
// entries included, and Merge moves all fresh entries into main.
void TImgCacheIndex::Set(const TImgCacheRecord& r) {
    // an item the main list holds, alive or dead, keeps its place there
    auto m = LowerBound(FMain, r.Item);
    if (m != FMain.end() && m->Item == r.Item) {
        const size_t at = static_cast<size_t>(m - FMain.begin());
        FMain[at] = r;
        if (FDead[at]) {
            FDead[at] = false;
            --FDeadCount;
            ++FLive;
        }
        return;
    }
    auto f = LowerBound(FFresh, r.Item);
    if (f != FFresh.end() && f->Item == r.Item) {
        FFresh[static_cast<size_t>(f - FFresh.begin())] = r;
        return;
    }
    // Insertion keeps FFresh sorted. Its cost grows with FFresh's size, so kFreshMax bounds it,
    // and passing that size folds everything into main.
    FFresh.insert(f, r);
    ++FLive;
    if (FFresh.size() > kFreshMax) Merge();
}

void TImgCacheIndex::SetMany(const TImgCacheRecords& records) {
    TImgCacheRecords add;
    add.reserve(records.size());
    for (const TImgCacheRecord& r : records)
        if (r.Item != 0) add.push_back(r);
    std::stable_sort(add.begin(), add.end(),
                     [](const TImgCacheRecord& a, const TImgCacheRecord& b) { return a.Item < b.Item; });
    // one record per item: the last one given
    size_t keep = 0;
    for (size_t i = 0; i < add.size(); ++i) {
        // Given items 5(a), 3, 5(b), the stable sort yields 3, 5a, 5b; 5a is skipped because the
        // next entry has the same item, leaving 3 and 5b.
        if (i + 1 < add.size() && add[i + 1].Item == add[i].Item) continue;
        add[keep++] = add[i];
    }
    add.resize(keep);
    const TImgCacheRecords old = Sorted();
    TImgCacheRecords merged;
    merged.reserve(old.size() + add.size());
    size_t i = 0, j = 0;
    while (i < old.size() || j < add.size()) {
        if (j == add.size() || (i < old.size() && old[i].Item < add[j].Item)) {
            merged.push_back(old[i++]);
        } else {
            if (i < old.size() && old[i].Item == add[j].Item) ++i;  // the given record wins
            merged.push_back(add[j++]);
        }
    }
    // The rebuilt main has no dead or fresh entries, so FLive equals its size.
    FMain = std::move(merged);
    FDead.assign(FMain.size(), false);
    FDeadCount = 0;
    FFresh.clear();
    FLive = FMain.size();
}

bool TImgCacheIndex::Erase(uint32_t item) {
    auto f = LowerBound(FFresh, item);
    if (f != FFresh.end() && f->Item == item) {
        FFresh.erase(f);
        --FLive;
        return true;
    }
    auto m = LowerBound(FMain, item);
    if (m == FMain.end() || m->Item != item) return false;
    const size_t at = static_cast<size_t>(m - FMain.begin());
    // A dead entry is not erased twice, so FLive and FDeadCount stay exact.
    if (FDead[at]) return false;
    FDead[at] = true;
    ++FDeadCount;
    --FLive;
    // With 10 main entries, the sixth death gives 12 > 10 and compacts main.
    if (FDeadCount * 2 > FMain.size()) Merge();
    return true;
}

void TImgCacheIndex::Clear() {
    FMain.clear();
    FDead.clear();
    FDeadCount = 0;
    FFresh.clear();
    FLive = 0;
}

// Merges two sorted lists while skipping dead entries. By the invariant in Set no item appears in
// both, so ties never arise; FLive is the exact output size.
TImgCacheRecords TImgCacheIndex::Sorted() const {
    TImgCacheRecords out;
    out.reserve(FLive);
    size_t i = 0, j = 0;
    while (i < FMain.size() || j < FFresh.size()) {
        if (i < FMain.size() && FDead[i]) {
            ++i;
        } else if (j == FFresh.size() || (i < FMain.size() && FMain[i].Item < FFresh[j].Item)) {
            out.push_back(FMain[i++]);
        } else {
            out.push_back(FFresh[j++]);
        }
    }
    return out;
}

void TImgCacheIndex::Merge() {
    // Nothing to fold, so existing pointers into main stay valid.
    if (FFresh.empty() && FDeadCount == 0) return;
    FMain = Sorted();
    FDead.assign(FMain.size(), false);
    FDeadCount = 0;
    FFresh.clear();
}

bool TImageCacheMaster::Append(uint32_t item, int32_t value, const uint8_t* jpeg, size_t size) {
    std::vector<uint32_t> dropped;
    bool ok = false;
    {
        // Rotation, append and registration happen under WriteLock, so that the segment
        // cannot grow past its share of the budget and a record can never name a segment
        // that was recycled between its append and its registration. Readers never take
        // WriteLock, so taking a segment's lock inside it cannot deadlock.
        std::lock_guard w(FWriteLock);
        const int64_t need = static_cast<int64_t>(size) + kCacheRecordHeaderSize;
        // A record larger than one segment's share is refused outright, and a limit of 0 refuses
        // every record.
        if (need > FSegmentLimit) return false;  // could never fit the budget
        auto seg = Segment(FCurrent);
        // a file-mode cache without files has no segments: nothing can be stored
        if (!seg) throw ECacheStreamError("Segment = nil");
        // With a limit of 1,000,000, a current size of 990,000 and a need of 20,000, FCurrent
        // moves on, wrapping past the last segment to 0. Records for the new segment are dropped
        // before Clear raises its generation, so a reader that still finds one noted the old
        // generation.
        if (seg->Size() + need > FSegmentLimit) {
            FCurrent = (FCurrent + 1) % kCacheSegmentCount;
            {
                std::unique_lock g(FLock);
                // The erased item numbers are collected in dropped for the notification after the
                // lock is released.
                FRecords.EraseIf([this](const TImgCacheRecord& r) { return r.Segment == FCurrent; }, &dropped);
            }
            seg = Segment(FCurrent);
            if (!seg) throw ECacheStreamError("Segment = nil");
            seg->Clear();
        }
        const int64_t offset = seg->WriteCache(jpeg, size);
        if (offset >= 0) {
            // Registered while FWriteLock is still held, with the offset of the header, not of the
            // JPEG bytes.
            SetImgCacheRecordData(item, TImgCacheRecord{item, value, FCurrent, offset});
            ++FAppends;
            ok = true;
        }
    }
    // Called with no lock of the master held, after the new record is in place.
    if (!dropped.empty()) ItemsDropped(dropped);
    return ok;
}

bool TImageCacheMaster::WriteCacheImage(uint32_t item, const TBitmap* bitmap, int32_t value) {
    try {
        if (item == 0 || !bitmap || bitmap->Empty()) RaiseError(kInvalidParameter);
        auto seg = Segment(0);
        // With no segments the default quality is used, and Append then throws "Segment = nil".
        const int quality = seg ? seg->GetQuality() : kDefaultCacheQuality;
        const std::vector<uint8_t> jpeg = EncodeJpeg(*bitmap, std::max(1, quality));
        return Append(item, value, jpeg.data(), jpeg.size());
    } catch (const std::exception& e) {
        // Reraise always throws, so control never runs off the end of this function.
        Reraise("WriteCacheImage", e);
    }
}

bool TImageCacheMaster::WriteCacheImage(uint32_t item, TMemoryStream* jpegStream, int32_t value) {
    try {
        // The bytes are stored as given and not checked as JPEG; bad data shows up only when
        // ReadCacheImage fails to decode it and drops the record.
        if (item == 0 || !jpegStream || jpegStream->Size() <= 0) RaiseError(kInvalidParameter);
        return Append(item, value, jpegStream->Data().data(), jpegStream->Data().size());
    } catch (const std::exception& e) {
        Reraise("WriteCacheImage", e);
    }
}

bool TImageCacheMaster::ReadCacheBytes(uint32_t item, TMemoryStream& dest, int32_t& value) {
    try {
        TImgCacheRecord rec;
        return ReadRecordBytes(item, dest, value, rec);
    } catch (const std::exception& e) {
        Reraise("ReadCacheImage", e);
    }
}

bool TImageCacheMaster::ReadRecordBytes(uint32_t item, TMemoryStream& dest, int32_t& value, TImgCacheRecord& rec) {
    if (item == 0) RaiseError(kInvalidParameter);
    std::shared_ptr<TJpegCacheStream> seg;
    uint64_t generation = 0;
    {
        // the generation is read while the record is known to be current: a rotation
        // drops the record before it empties the segment
        std::shared_lock g(FLock);
        const TImgCacheRecord* found = FRecords.Find(item);
        if (!found) return false;
        rec = *found;
        seg = Segment(rec.Segment);
        if (seg) generation = seg->Generation();
    }
    value = rec.Value;
    if (!seg) return false;
    if (seg->ReadCache(dest, rec.Offset, &generation)) return true;
    // the segment still holds what the record was written into, yet no whole record is there:
    // the picture is lost, and the item is no longer cached (a rotation dropped it itself)
    if (seg->Generation() == generation) DropDamagedRecord(item, rec);
    return false;
}

void TImageCacheMaster::DropDamagedRecord(uint32_t item, const TImgCacheRecord& rec) {
    {
        std::unique_lock g(FLock);
        const TImgCacheRecord* found = FRecords.Find(item);
        // a picture written again meanwhile stays
        if (!found || !(*found == rec)) return;
        FRecords.Erase(item);
    }
    // Reported only after FLock is released, and only if this call removed the record.
    ItemsDropped({item});
}

bool TImageCacheMaster::ReadCacheImage(uint32_t item, TBitmap* bitmap, int32_t& value) {
    try {
        if (item == 0 || !bitmap) RaiseError(kInvalidParameter);
        TMemoryStream ms;
        TImgCacheRecord rec;
        if (!ReadRecordBytes(item, ms, value, rec)) return false;
        try {
            // Decoder exceptions become an empty bitmap, so they take the same drop path as an
            // empty result.
            DecodeJpeg(ms.Data().data(), ms.Data().size(), *bitmap, 1);
        } catch (const std::exception&) {
            bitmap->Clear();
        }
        if (!bitmap->Empty()) return true;
        // stored bytes that do not decode are no picture: the item is made again
        DropDamagedRecord(item, rec);
        return false;
    } catch (const std::exception& e) {
        Reraise("ReadCacheImage", e);
    }
}

bool TImageCacheMaster::GetImgCacheRecord(uint32_t item, TImgCacheRecord& record) {
    try {
        if (item == 0) RaiseError("Item = nil");
        std::shared_lock g(FLock);
        const TImgCacheRecord* found = FRecords.Find(item);
        // An absent item leaves record default-constructed and returns false.
        record = found ? *found : TImgCacheRecord();
        return found != nullptr;
    } catch (const std::exception& e) {
        Reraise("GetImgCacheRecord", e);
    }
}

void TImageCacheMaster::SetImgCacheRecordData(uint32_t item, const TImgCacheRecord& record) {
    try {
        if (item == 0) RaiseError("Item = nil");
        std::unique_lock g(FLock);
        TImgCacheRecord r = record;
        r.Item = item;  // the record is filed under the key it was given for
        FRecords.Set(r);
    } catch (const std::exception& e) {
        Reraise("SetImgCacheRecordData", e);
    }
}

int32_t TImageCacheMaster::GetCacheValue(uint32_t item) {
    TImgCacheRecord r;
    // An absent item gives 0, the same as a stored 0; item 0 throws through GetImgCacheRecord.
    return GetImgCacheRecord(item, r) ? r.Value : 0;
}

void TImageCacheMaster::RemoveCacheRecord(uint32_t item) {
    std::unique_lock g(FLock);
    // Removes only the index entry, and item 0 is not rejected here. The segment bytes stay until
    // rotation empties the segment, and ItemsDropped is not called.
    FRecords.Erase(item);
}

int TImageCacheMaster::GetAllCacheRecords(TImgCacheRecords& records, int32_t& current) {
    try {
        {
            std::shared_lock g(FLock);
            records = FRecords.Sorted();
        }
        // Read after FLock is released, so a rotation in between can make records and current
        // disagree; GetCacheSnapshot holds FWriteLock to avoid this.
        current = GetCurrent();
        return static_cast<int>(records.size());
    } catch (const std::exception& e) {
        Reraise("GetAllCacheRecords", e);
    }
}

int TImageCacheMaster::GetCacheSnapshot(TImgCacheRecords& records, int32_t& current,
                                        std::array<uint64_t, kCacheSegmentCount>& stamps) {
    try {
        std::lock_guard w(FWriteLock);  // rotations happen under it
        {
            std::shared_lock g(FLock);
            records = FRecords.Sorted();
        }
        current = FCurrent;
        // Taken under the same FWriteLock as the records, so a stamp cannot change after the
        // records were copied.
        stamps = SegmentStamps();
        return static_cast<int>(records.size());
    } catch (const std::exception& e) {
        Reraise("GetCacheSnapshot", e);
    }
}

void TImageCacheMaster::SetAllCacheRecords(const TImgCacheRecords& records, int32_t current) {
    try {
        std::lock_guard w(FWriteLock);
        {
            std::unique_lock g(FLock);
            FRecords.SetMany(records);  // one record per key: the last one given wins
        }
        // an index from elsewhere may name any number; only 0..7 is a segment
        FCurrent = current >= 0 && current < kCacheSegmentCount ? current : 0;
    } catch (const std::exception& e) {
        Reraise("SetAllCacheRecords", e);
    }
}

void TImageCacheMaster::ClearAll() {
    std::lock_guard w(FWriteLock);
    // Records for each segment go before the segment is emptied, in the same order a rotation
    // uses.
    for (int i = 0; i < kCacheSegmentCount; ++i) {
        {
            std::unique_lock g(FLock);
            FRecords.EraseIf([i](const TImgCacheRecord& r) { return r.Segment == i; });
        }
        if (auto seg = Segment(i)) seg->Clear();
    }
    std::unique_lock g(FLock);
    FRecords.Clear();  // records naming no segment at all go too
}

std::vector<uint32_t> TImageCacheMaster::DropUnreadableRecords() {
    // FWriteLock keeps appends and rotations out while segments are checked, and FLock is held
    // only for the copy and the erase, so readers go on meanwhile.
    std::lock_guard w(FWriteLock);
    TImgCacheRecords records;
    {
        std::shared_lock g(FLock);
        records = FRecords.Sorted();
    }
    std::vector<uint32_t> dropped;
    for (const auto& r : records) {
        auto seg = Segment(r.Segment);
        // Records naming a missing segment, or an offset with no valid header, are collected.
        // ItemsDropped is not called; the list goes back to the caller.
        if (!seg || !seg->HasRecordAt(r.Offset)) dropped.push_back(r.Item);
    }
    if (!dropped.empty()) {
        std::unique_lock g(FLock);
        for (uint32_t item : dropped) FRecords.Erase(item);
    }
    return dropped;
}

std::array<uint64_t, kCacheSegmentCount> TImageCacheMaster::SegmentStamps() {
    std::array<uint64_t, kCacheSegmentCount> stamps{};
    for (int i = 0; i < kCacheSegmentCount; ++i)
        if (auto seg = Segment(i)) stamps[i] = seg->Stamp();
    return stamps;
}

void TImageCacheMaster::FlushSegments() {
    for (int i = 0; i < kCacheSegmentCount; ++i)
        if (auto seg = Segment(i)) seg->Flush();
}

int64_t TImageCacheMaster::TotalSize() {
    int64_t total = 0;
    // The total includes the head bytes of file segments.
    for (int i = 0; i < kCacheSegmentCount; ++i) total += SegmentSize(i);
    return total;
}

bool TImageCacheMaster::CanHold(int32_t count, int32_t thumbSize) const {
    int32_t bytes;
    // Assumes a fixed number of bytes per thumbnail by size: a thumbSize of 150 needs 8192 each,
    // so 2000 items need 16,384,000, which fits only if FMaxSize is larger.
    if (thumbSize <= 80)
        bytes = 4096;
    else if (thumbSize <= 120)
        bytes = 6144;
    else if (thumbSize <= 160)
        bytes = 8192;
    else if (thumbSize <= 200)
        bytes = 24576;
    else if (thumbSize <= 240)
        bytes = 30720;
    else
        return false;
    // in 64 bits: a 32-bit product wraps negative for large counts and would claim they fit
    if (count < 0) return false;
    return static_cast<int64_t>(count) * bytes < FMaxSize;
}

}  // namespace fv
