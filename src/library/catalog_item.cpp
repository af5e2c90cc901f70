/*
 * Implements the catalog item: one file of a folder, held as a packed binary record with optional
 * texts, album links and cache bookkeeping, all guarded by the item's recursive lock. Items are
 * saved to and loaded from a stream as a version, a record length, the record bytes and a run of
 * texts, so records of other lengths can still be read. Changes to the shooting date, the
 * in-calendar byte or the deleted state are passed on to the shared calendar link, always after
 * the item lock has been released. Image facts come from a provider that is registered globally; a
 * global epoch counts changes of the mark flag on any item. Items of the exact base size come from
 * a block pool.
 */
#include "library/catalog_item.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/log.h"
#include "library/folder.h"
#include "library/item_calendar_link.h"
#include "metadata/orientation.h"
#include "platform/collate.h"
#include "platform/page_memory.h"

namespace fv {

namespace {
// Starts at 1 and rises each time any item's ifMark bit flips. A reader that stores the value and
// later compares it learns whether any mark changed in between.
std::atomic<uint64_t> gMarkEpoch{1};
// after the item's flags were written under its lock
void NoteMarkChange(uint8_t before, uint8_t after) {
    // The XOR keeps only the bits that differ, so a flag write that leaves ifMark alone does not
    // move the epoch.
    if ((before ^ after) & ifMark) gMarkEpoch.fetch_add(1, std::memory_order_release);
}
}  // namespace

// The acquire load pairs with the release add, so a reader that sees a new epoch also sees the
// flag write that caused it.
uint64_t TCatalogItem::MarkEpoch() { return gMarkEpoch.load(std::memory_order_acquire); }


namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The provider and the calendar link are process-wide and can be replaced at any time. Each has
// its own mutex, and the getters hand out a shared_ptr copy, so the object stays alive for the
// length of a call even if it is replaced meanwhile.
std::mutex gProviderLock;
std::shared_ptr<TImageFactsProvider> gProvider;
std::mutex gCalendarLock;
std::shared_ptr<TItemCalendarLink> gCalendar;

// Bit-exact copies between floats and integers, used by the record layout so that floats and
// doubles are stored byte for byte. memcpy avoids aliasing through pointer casts.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
uint64_t DoubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
double BitsDouble(uint64_t u) {
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

}  // namespace

void SetImageFactsProvider(std::shared_ptr<TImageFactsProvider> provider) {
    std::lock_guard<std::mutex> g(gProviderLock);
    gProvider = std::move(provider);
}

std::shared_ptr<TImageFactsProvider> GetImageFactsProvider() {
    std::lock_guard<std::mutex> g(gProviderLock);
    return gProvider;
}

void SetItemCalendarLink(std::shared_ptr<TItemCalendarLink> link) {
    std::lock_guard<std::mutex> g(gCalendarLock);
    gCalendar = std::move(link);
}

std::shared_ptr<TItemCalendarLink> GetItemCalendarLink() {
    std::lock_guard<std::mutex> g(gCalendarLock);
    return gCalendar;
}

std::string InfoKindLabel(int infoKind) {
    // Eight labels indexed by info kind 0 to 7.
    static const char* const kLabels[] = {"ファイル名", "拡張子", "画像サイズ", "色数", "ファイルサイズ", "ファイル更新日時", "コメント", "フォルダ名"};
    // Any index outside 0 to 7, including negative ones, yields an empty string instead of reading
    // past the table.
    return infoKind >= 0 && infoKind <= 7 ? kLabels[infoKind] : std::string();
}

std::string FormatThousands(int64_t v) {
    bool neg = v < 0;
    // Negating in unsigned arithmetic gives the magnitude even for the smallest int64 value, which
    // has no positive int64 counterpart.
    uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string digits = std::to_string(u);
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<size_t>(i)];
        // left counts the digits still to come; a comma follows whenever that count is a positive
        // multiple of 3. For 1234567 (n=7), commas follow i=0 and i=3, giving "1,234,567".
        int left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return neg ? "-" + out : out;
}

// ---------------------------------------------------------------------------
// record layout

void TCatalogItemRecord::Encode(uint8_t* p) const {
    // Zeroing first leaves every byte the layout does not write (any beyond 139) at zero. The
    // fields are packed at fixed, unaligned offsets through the Put helpers, and Correction gets
    // the bytes from 30 up to 58.
    std::memset(p, 0, kSize);
    PutU32(p + 0, static_cast<uint32_t>(ItemNumber));
    PutU32(p + 4, static_cast<uint32_t>(Reserved0));
    p[8] = Kind;
    p[9] = PixelFormat;
    PutU32(p + 10, static_cast<uint32_t>(Width));
    PutU32(p + 14, static_cast<uint32_t>(Height));
    PutU32(p + 18, static_cast<uint32_t>(FileSize));
    PutU64(p + 22, DoubleBits(FileTime));
    Correction.Encode(p + 30);
    for (int i = 0; i < 5; ++i) p[58 + i] = CacheStates[i];
    for (int i = 0; i < 5; ++i) PutU32(p + 63 + 4 * i, static_cast<uint32_t>(CacheIndices[i]));
    for (int i = 0; i < 5; ++i) p[83 + i] = Reserved83[i];
    PutU16(p + 88, static_cast<uint16_t>(StoredPosition));
    p[90] = CameraState;
    p[91] = Reserved91;
    p[92] = PrintReservation;
    p[93] = Flags;
    PutU16(p + 94, Orientation);
    PutU32(p + 96, static_cast<uint32_t>(CacheSlotA));
    PutU32(p + 100, static_cast<uint32_t>(CacheSlotB));
    PutU64(p + 104, DoubleBits(ShootingDate));
    p[112] = Rating;
    PutU32(p + 113, FloatBits(ResolutionX));
    PutU32(p + 117, FloatBits(ResolutionY));
    PutU32(p + 121, FloatBits(FocalLength));
    PutU32(p + 125, FloatBits(ExposureTime));
    PutU32(p + 129, FloatBits(FNumber));
    PutU32(p + 133, FloatBits(ExposureBias));
    p[137] = InCalendar;
    p[138] = CommentImported;
    p[139] = OrientationKnown;
}

// Mirrors Encode offset for offset; any change to one side must be made to the other. Signed
// fields are cast back from their unsigned storage, so StoredPosition -1 round-trips through
// 0xFFFF.
void TCatalogItemRecord::Decode(const uint8_t* p) {
    ItemNumber = static_cast<int32_t>(GetU32(p + 0));
    Reserved0 = static_cast<int32_t>(GetU32(p + 4));
    Kind = p[8];
    PixelFormat = p[9];
    Width = static_cast<int32_t>(GetU32(p + 10));
    Height = static_cast<int32_t>(GetU32(p + 14));
    FileSize = static_cast<int32_t>(GetU32(p + 18));
    FileTime = BitsDouble(GetU64(p + 22));
    Correction.Decode(p + 30);
    for (int i = 0; i < 5; ++i) CacheStates[i] = p[58 + i];
    for (int i = 0; i < 5; ++i) CacheIndices[i] = static_cast<int32_t>(GetU32(p + 63 + 4 * i));
    for (int i = 0; i < 5; ++i) Reserved83[i] = p[83 + i];
    StoredPosition = static_cast<int16_t>(GetU16(p + 88));
    CameraState = p[90];
    Reserved91 = p[91];
    PrintReservation = p[92];
    Flags = p[93];
    Orientation = GetU16(p + 94);
    CacheSlotA = static_cast<int32_t>(GetU32(p + 96));
    CacheSlotB = static_cast<int32_t>(GetU32(p + 100));
    ShootingDate = BitsDouble(GetU64(p + 104));
    Rating = p[112];
    ResolutionX = BitsFloat(GetU32(p + 113));
    ResolutionY = BitsFloat(GetU32(p + 117));
    FocalLength = BitsFloat(GetU32(p + 121));
    ExposureTime = BitsFloat(GetU32(p + 125));
    FNumber = BitsFloat(GetU32(p + 129));
    ExposureBias = BitsFloat(GetU32(p + 133));
    InCalendar = p[137];
    CommentImported = p[138];
    OrientationKnown = p[139];
}

// ---------------------------------------------------------------------------

namespace {
// made once and never freed: items may still be freed while the program's statics go away
TBlockPool& ItemPool() {
    // The size of the base item is fixed here, so operator new and operator delete below send only
    // blocks of exactly that size to the pool.
    static TBlockPool* pool = new TBlockPool(sizeof(TCatalogItem));
    return *pool;
}
}  // namespace

// Derived items are larger and go to the global heap. A null block from the pool becomes
// std::bad_alloc, as a normal new would do.
void* TCatalogItem::operator new(size_t size) {
    if (size != sizeof(TCatalogItem)) return ::operator new(size);  // a derived kind of item
    void* block = ItemPool().Allocate();
    if (!block) throw std::bad_alloc();
    return block;
}

// Sized delete receives the same size that new saw, so each block returns to the allocator it came
// from.
void TCatalogItem::operator delete(void* block, size_t size) noexcept {
    if (size != sizeof(TCatalogItem)) ::operator delete(block);
    else ItemPool().Free(block);
}

size_t CatalogItemPoolBytes() { return ItemPool().BytesInUse(); }

// Each item gets a fresh runtime id at construction.
TCatalogItem::TCatalogItem() : FRuntimeId(NextRuntimeId()) {}

TCatalogItem::~TCatalogItem() = default;

std::string TCatalogItem::GetFileName() const {
    Guard g(FLock);
    return FFileName;
}

bool TCatalogItem::GetExifTextLines(const std::vector<std::string>& formatArgs, std::vector<std::string>& lines) {
    try {
        // The provider is taken as a local copy, so a provider replaced during the call stays
        // alive until the call ends. Any exception from it is reported as false.
        auto provider = GetImageFactsProvider();
        if (!provider) return false;
        return provider->GetExifTextLines(GetFullPath(), GetKind(), formatArgs, lines);
    } catch (...) {
        return false;
    }
}

// The base item has no remote image; the call returns 0 without touching the stream.
int TCatalogItem::LoadRemoteImage(TStream&, int, int) { return 0; }

// The record and the texts are copied under the lock and written after it is released, so stream
// I/O never holds the item lock. Missing texts are written as empty strings, and exactly seven
// texts always follow the record.
void TCatalogItem::SaveToStream(TStream& stream) {
    uint8_t buf[TCatalogItemRecord::kSize];
    std::string texts[7];
    {
        Guard g(FLock);
        // Reserved0 is always saved as 0, whatever the item held.
        FRec.Reserved0 = 0;
        FRec.Encode(buf);
        texts[0] = FFileName;
        if (FTexts) {
            texts[1] = FTexts->Title;
            texts[2] = FTexts->FurtherText;
            texts[3] = FTexts->Comment;
            texts[4] = FTexts->ModelName;
            texts[5] = FTexts->IsoText;
            texts[6] = FTexts->SourceLocation;
        }
    }
    // Stream layout: version (U32), record length (U16), the record bytes, then the texts.
    // LoadFromStream reads them in this order.
    stream.WriteU32(TCatalogItemRecord::kVersion);
    stream.WriteU16(TCatalogItemRecord::kSize);
    stream.WriteBuffer(buf, sizeof buf);
    for (const std::string& t : texts) stream.WriteText(t);
}

void TCatalogItem::LoadFromStream(TStream& stream) {
    // Versions 50 to 53 are still read: below 52 the seventh text is absent, and below 54
    // OrientationKnown is forced on.
    uint32_t version = stream.ReadU32();
    if (version < 50)
        // older layouts are not readable; the loader reports this like a short read
        throw EReadError(Format("Catalog item version %u is not supported", version));
    uint16_t length = stream.ReadU16();
    uint8_t buf[TCatalogItemRecord::kSize];
    {
        Guard g(FLock);
        FRec.Encode(buf);  // a shorter record keeps the current values of the bytes it lacks
    }
    // A record shorter than kSize fills only its leading bytes. For example, a 100-byte record
    // leaves bytes 100 and beyond at the item's current values.
    size_t take = length <= TCatalogItemRecord::kSize ? length : TCatalogItemRecord::kSize;
    stream.ReadBuffer(buf, static_cast<int64_t>(take));
    // A longer record, from a newer layout, has its extra bytes read and discarded in 256-byte
    // chunks so that the stream stays positioned at the texts.
    if (length > TCatalogItemRecord::kSize) {
        uint8_t skip[256];
        int64_t rest = length - TCatalogItemRecord::kSize;
        while (rest > 0) {
            int64_t n = rest < static_cast<int64_t>(sizeof skip) ? rest : static_cast<int64_t>(sizeof skip);
            stream.ReadBuffer(skip, n);
            rest -= n;
        }
    }
    // Decoding goes into a local record and is applied only at the end. The texts are read from
    // the stream without holding the lock.
    TCatalogItemRecord rec;
    rec.Decode(buf);
    // Records older than 54 have no meaningful OrientationKnown byte, so their stored orientation
    // is treated as known.
    if (version < 54) rec.OrientationKnown = 1;
    std::string texts[7];
    for (int i = 0; i < 6; ++i) texts[i] = stream.ReadText();
    if (version >= 52) texts[6] = stream.ReadText();
    Guard g(FLock);
    // Compared against the old flags before they are overwritten, so a mark change caused by
    // loading moves the epoch.
    NoteMarkChange(FRec.Flags, rec.Flags);
    FRec = rec;
    FFileName = std::move(texts[0]);
    // The text block is kept only when at least one of texts 1 to 6 is non-empty; otherwise it is
    // freed, matching the rule the text setters keep.
    bool any = false;
    for (int i = 1; i < 7; ++i) any = any || !texts[i].empty();
    if (any) {
        if (!FTexts) FTexts = std::make_unique<TItemTexts>();
        FTexts->Title = std::move(texts[1]);
        FTexts->FurtherText = std::move(texts[2]);
        FTexts->Comment = std::move(texts[3]);
        FTexts->ModelName = std::move(texts[4]);
        FTexts->IsoText = std::move(texts[5]);
        FTexts->SourceLocation = std::move(texts[6]);
    } else {
        FTexts.reset();
    }
    // The file name may have changed, so the cached collation key must be rebuilt on its next use.
    FNameKeyValid = false;
}

TCatalogItemRecord TCatalogItem::GetRecord() const {
    Guard g(FLock);
    return FRec;
}

// Replaces the whole record and moves the mark epoch if ifMark differs. The calendar is not told,
// even if InCalendar or ShootingDate change.
void TCatalogItem::SetRecord(const TCatalogItemRecord& rec) {
    Guard g(FLock);
    NoteMarkChange(FRec.Flags, rec.Flags);
    FRec = rec;
}

// The text block is created only when a non-empty text is set, and freed again once all of its
// texts are empty. Setting "" on an item without a block therefore allocates nothing.
#define FV_ITEM_TEXT(Name)                                   \
    std::string TCatalogItem::Get##Name() const {            \
        Guard g(FLock);                                      \
        return FTexts ? FTexts->Name : std::string();        \
    }                                                        \
    void TCatalogItem::Set##Name(const std::string& s) {     \
        Guard g(FLock);                                      \
        if (!FTexts) {                                       \
            if (s.empty()) return;                           \
            FTexts = std::make_unique<TItemTexts>();         \
        }                                                    \
        FTexts->Name = s;                                    \
        if (FTexts->Empty()) FTexts.reset();                 \
    }
// Plain locked getters and setters; they update no caches, flags, epoch or calendar.
FV_ITEM_TEXT(Title)
FV_ITEM_TEXT(FurtherText)
FV_ITEM_TEXT(Comment)
FV_ITEM_TEXT(ModelName)
FV_ITEM_TEXT(IsoText)
FV_ITEM_TEXT(SourceLocation)
#undef FV_ITEM_TEXT

#define FV_ITEM_FIELD(Type, Name, Field)      \
    Type TCatalogItem::Get##Name() const {    \
        Guard g(FLock);                       \
        return Field;                         \
    }                                         \
    void TCatalogItem::Set##Name(Type v) {    \
        Guard g(FLock);                       \
        Field = v;                            \
    }
FV_ITEM_FIELD(int32_t, ItemNumber, FRec.ItemNumber)
FV_ITEM_FIELD(uint8_t, Kind, FRec.Kind)
FV_ITEM_FIELD(uint8_t, PixelFormat, FRec.PixelFormat)
FV_ITEM_FIELD(int32_t, FileSize, FRec.FileSize)
FV_ITEM_FIELD(TDateTime, FileTime, FRec.FileTime)
FV_ITEM_FIELD(int16_t, StoredPosition, FRec.StoredPosition)
FV_ITEM_FIELD(uint8_t, CameraState, FRec.CameraState)
FV_ITEM_FIELD(uint8_t, PrintReservation, FRec.PrintReservation)
FV_ITEM_FIELD(int32_t, CacheSlotA, FRec.CacheSlotA)
FV_ITEM_FIELD(int32_t, CacheSlotB, FRec.CacheSlotB)
FV_ITEM_FIELD(int32_t, GroupNumber, FGroupNumber)
FV_ITEM_FIELD(int16_t, ManualPosition, FManualPosition)
FV_ITEM_FIELD(int32_t, Counter, FCounter)
FV_ITEM_FIELD(int32_t, CachedSize, FCachedSize)
FV_ITEM_FIELD(uint8_t, TrayByte, FTrayByte)
FV_ITEM_FIELD(uint8_t, UploadByte, FUploadByte)
#undef FV_ITEM_FIELD

int32_t TCatalogItem::GetWidth() const {
    // Width and height are set together by SetSize under one lock, so a reader never sees one new
    // and one old value.
    Guard g(FLock);
    return FRec.Width;
}

int32_t TCatalogItem::GetHeight() const {
    Guard g(FLock);
    return FRec.Height;
}

void TCatalogItem::SetSize(int32_t width, int32_t height) {
    Guard g(FLock);
    FRec.Width = width;
    FRec.Height = height;
}

TCorrectionRecord TCatalogItem::GetCorrection() const {
    Guard g(FLock);
    return FRec.Correction;
}

void TCatalogItem::SetCorrection(const TCorrectionRecord& c) {
    Guard g(FLock);
    FRec.Correction = c;
}

uint8_t TCatalogItem::GetFlags() const {
    Guard g(FLock);
    return FRec.Flags;
}

void TCatalogItem::SetFlag(uint8_t bit, bool on) {
    Guard g(FLock);
    const uint8_t before = FRec.Flags;
    FRec.Flags = static_cast<uint8_t>(on ? (FRec.Flags | bit) : (FRec.Flags & ~bit));
    NoteMarkChange(before, FRec.Flags);
}

int TCatalogItem::GetOrientation() const {
    Guard g(FLock);
    return FRec.Orientation;
}

bool TCatalogItem::SetOrientation(int o) {
    // Only the EXIF orientation values 1 to 8 are accepted. Any other value leaves the item
    // unchanged and returns false.
    if (o < 1 || o > 8) return false;
    Guard g(FLock);
    // Marking the orientation known stops ReadImageInfo from replacing it with the file's value
    // and stops InvalidateLocked from resetting it to 1.
    FRec.Orientation = static_cast<uint16_t>(o);
    FRec.OrientationKnown = 1;
    return true;
}

bool TCatalogItem::IsOrientationKnown() const {
    Guard g(FLock);
    return FRec.OrientationKnown != 0;
}

TDateTime TCatalogItem::GetShootingDate() const {
    Guard g(FLock);
    return FRec.ShootingDate;
}

void TCatalogItem::SetShootingDate(TDateTime d) {
    TDateTime old;
    bool inCalendar;
    {
        Guard g(FLock);
        // An unchanged date returns early, so the calendar is not asked to move an item to the
        // same date.
        if (FRec.ShootingDate == d) return;
        old = FRec.ShootingDate;
        FRec.ShootingDate = d;
        // Only an item that is filed in the calendar and not deleted is moved. The calendar is
        // called after the lock is released, with the old and new dates captured under it.
        inCalendar = FRec.InCalendar != 0 && FState != isDeleted;
    }
    if (inCalendar)
        if (auto cal = GetItemCalendarLink()) cal->MoveItem(this, old, d);
}

uint8_t TCatalogItem::GetRating() const {
    Guard g(FLock);
    return FRec.Rating;
}

bool TCatalogItem::SetRating(int r) {
    // Ratings run from 0 to 3; any other value is refused and leaves the rating as it was.
    if (r < 0 || r > 3) return false;
    Guard g(FLock);
    FRec.Rating = static_cast<uint8_t>(r);
    return true;
}

// One lock for all fields, so the scanner compares time, size, state and kind from a single
// moment.
TCatalogItem::TScanFacts TCatalogItem::GetScanFacts() const {
    Guard g(FLock);
    TScanFacts f;
    f.FileTime = FRec.FileTime;
    f.ShootingDate = FRec.ShootingDate;
    f.FileSize = FRec.FileSize;
    f.State = FState;
    f.Kind = FRec.Kind;
    f.CameraState = FRec.CameraState;
    f.InCalendar = FRec.InCalendar != 0;
    return f;
}

bool TCatalogItem::IsInCalendar() const {
    Guard g(FLock);
    return FRec.InCalendar != 0;
}

void TCatalogItem::SetInCalendar(bool on) {
    TDateTime date;
    {
        Guard g(FLock);
        // Nothing happens when the byte already matches. This keeps calendar adds and removes
        // balanced, one of each per actual change.
        if ((FRec.InCalendar != 0) == on) return;
        FRec.InCalendar = on ? 1 : 0;
        date = FRec.ShootingDate;
    }
    // The date passed on is the one read in the same locked section, and the call is made outside
    // the lock.
    if (auto cal = GetItemCalendarLink()) {
        if (on) cal->AddItem(this, date);
        else cal->RemoveItem(this, date);
    }
}

bool TCatalogItem::IsCommentImported() const {
    Guard g(FLock);
    return FRec.CommentImported != 0;
}

void TCatalogItem::SetCommentImported(bool on) {
    Guard g(FLock);
    FRec.CommentImported = on ? 1 : 0;
}

void TCatalogItem::SetCameraSummary(float resX, float resY, float focal, float exposure, float fnumber, float bias) {
    Guard g(FLock);
    FRec.ResolutionX = resX;
    FRec.ResolutionY = resY;
    FRec.FocalLength = focal;
    FRec.ExposureTime = exposure;
    FRec.FNumber = fnumber;
    FRec.ExposureBias = bias;
    // Storing a fresh summary clears only the out-of-date bit; the other flags are kept.
    FRec.Flags = static_cast<uint8_t>(FRec.Flags & ~ifCameraSummaryOutOfDate);
}

// Besides setting the flag, this forgets CacheSlotB and the camera data object, so the next read
// starts from the file.
void TCatalogItem::MarkCameraSummaryOutOfDate() {
    Guard g(FLock);
    FRec.Flags |= ifCameraSummaryOutOfDate;
    FRec.CacheSlotB = -1;
    FCameraData.reset();
}

int32_t TCatalogItem::GetMemoryCacheIndex(int set, int size) const {
    // Two sets of five sizes stored flat at set*5+size; for example, set 1 size 2 is entry 7.
    // Out-of-range arguments read as -1.
    if (set < 0 || set > 1 || size < 0 || size > 4) return -1;
    Guard g(FLock);
    return FMemoryCache ? FMemoryCache[static_cast<size_t>(set * 5 + size)] : -1;
}

void TCatalogItem::SetMemoryCacheIndex(int set, int size, int32_t v) {
    if (set < 0 || set > 1 || size < 0 || size > 4) return;
    Guard g(FLock);
    if (!FMemoryCache) {
        // -1 is already what a missing table reports, so storing it creates no table.
        if (v == -1) return;
        // Ten entries, all starting at -1, so untouched sizes still read as "none".
        FMemoryCache = std::make_unique<int32_t[]>(10);
        std::fill_n(FMemoryCache.get(), 10, -1);
    }
    FMemoryCache[static_cast<size_t>(set * 5 + size)] = v;
}

bool TCatalogItem::HasCameraDataObject() const {
    Guard g(FLock);
    return FCameraData != nullptr;
}

void TCatalogItem::SetCameraDataObject(std::unique_ptr<TCameraDataBase> data) {
    Guard g(FLock);
    FCameraData = std::move(data);
}

// The caller must hold FLock. Clears the five persisted cache states and indices as well as the
// in-memory index table.
void TCatalogItem::ResetCacheLocked() {
    for (int i = 0; i < 5; ++i) {
        FRec.CacheStates[i] = 0;
        FRec.CacheIndices[i] = -1;
    }
    FMemoryCache.reset();
}

void TCatalogItem::ResetCacheBookkeeping() {
    Guard g(FLock);
    ResetCacheLocked();
}

// The case-insensitive collation key is computed lazily and kept until the file name changes.
// SetFileNameRaw, LoadFromStream and UpdateFromSearchRec clear its valid flag.
std::string TCatalogItem::GetNameKey() const {
    Guard g(FLock);
    if (!FNameKeyValid) {
        FNameKey = CollationKeyIgnoreCase(FFileName);
        FNameKeyValid = true;
    }
    return FNameKey;
}

void TCatalogItem::GetSortFacts(TSortFacts& out, std::string& keys) const {
    Guard g(FLock);
    if (!FNameKeyValid) {
        FNameKey = CollationKeyIgnoreCase(FFileName);
        FNameKeyValid = true;
    }
    // Keys of many items are packed into one shared string, with each item recording its slice. If
    // keys already holds 12 bytes and this key has 5, the slice is offset 12, length 5.
    out.KeyOffset = keys.size();
    out.KeyLength = FNameKey.size();
    keys.append(FNameKey);
    out.FileTime = FRec.FileTime;
    out.ShootingDate = FRec.ShootingDate;
    out.Group = FGroupNumber;
    out.Position = FManualPosition;
}

std::string TCatalogItem::GetExtension() const {
    return std::string(ExtractFileExtView(GetFileName()));
}

// Drops as many trailing characters as the extension view holds, so a name without an extension
// comes back whole.
std::string TCatalogItem::GetNameWithoutExtension() const {
    std::string name = GetFileName();
    return name.substr(0, name.size() - ExtractFileExtView(name).size());
}

std::string TCatalogItem::GetFolderPath() const {
    TFolder* owner = GetOwner();
    if (!owner) return std::string();
    // Trailing slashes are trimmed and exactly one is added: "/photos//" becomes "/photos/", and a
    // root "/" trims to "" and becomes "/" again.
    std::string path = owner->GetFullName();
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + "/";
}

// Without an owner folder, the bare file name is the whole path.
std::string TCatalogItem::GetFullPath() const {
    TFolder* owner = GetOwner();
    std::string name = GetFileName();
    if (!owner) return name;
    return GetFolderPath() + name;
}

std::string TCatalogItem::GetInfoText(int infoKind) const {
    switch (infoKind) {
        case ikiFileName: return GetFileName();
        case ikiExtension: return GetExtension();
        case ikiImageSize: {
            Guard g(FLock);
            // Both sizes are read under one lock so they match, for example "4,000 x 3,000".
            return FormatThousands(FRec.Width) + " x " + FormatThousands(FRec.Height);
        }
        case ikiPixelFormat: return PixelFormatName(GetPixelFormat());
        case ikiFileSize: return FormatThousands(GetFileSize());
        case ikiFileTime: return FormatDateTimeText(GetFileTime());
        case ikiComment: return GetComment();
        case ikiFolder: return GetFolderPath();
        default: return std::string();
    }
}

// Renames without asking the owner folder to re-sort. Callers that change a name inside a sorted
// list go through SetFileName instead.
void TCatalogItem::SetFileNameRaw(const std::string& name) {
    Guard g(FLock);
    FFileName = name;
    FNameKeyValid = false;
}

// The given key is stored as valid without being recomputed, so it must be the collation key of
// name.
void TCatalogItem::SetFileNameAndKey(const std::string& name, const std::string& key) {
    Guard g(FLock);
    FFileName = name;
    FNameKey = key;
    FNameKeyValid = true;
}

void TCatalogItem::SetOwnerRaw(TFolder* folder) {
    Guard g(FLock);
    FOwner = folder;
}

void TCatalogItem::SetFileName(const std::string& name) {
    TFolder* owner;
    {
        Guard g(FLock);
        // exact comparison: names that differ only in case are different files here
        if (FFileName == name) return;
        owner = FOwner;
    }
    // the owner keeps its list sorted; it renames the item inside its own lock
    if (owner) owner->RenameItem(this, name);
    else SetFileNameRaw(name);
}

TFolder* TCatalogItem::GetOwner() const {
    Guard g(FLock);
    return FOwner;
}

void TCatalogItem::SetOwner(TFolder* folder, bool resetPosition) {
    // The item is detached from its old folder before joining the new one, so for a moment it
    // belongs to neither.
    TFolder* old = GetOwner();
    if (old != folder) {
        if (old) old->DetachItem(this);
        SetOwnerRaw(folder);
        // a folder that already holds this name refuses the item: it stays where it was
        // rather than belonging to nobody
        if (folder && !folder->AddItem(this)) {
            SetOwnerRaw(old);
            if (old) old->AddItem(this);
            return;
        }
    }
    // Reached when the owner is unchanged or the new folder accepted the item. A refused move
    // returns earlier and keeps the stored position.
    if (resetPosition) SetStoredPosition(-1);
}

uint8_t TCatalogItem::GetState() const {
    Guard g(FLock);
    return FState;
}

void TCatalogItem::SetState(uint8_t state) {
    TDateTime date = 0;
    bool leaveCalendar = false;
    {
        Guard g(FLock);
        // isDeleted is final: once deleted, no later state is taken.
        if (state == FState || FState == isDeleted) return;
        FState = state;
        // A deleted item leaves the calendar. The byte is cleared under the lock and the calendar
        // is told after it is released.
        if (state == isDeleted && FRec.InCalendar) {
            FRec.InCalendar = 0;
            leaveCalendar = true;
            date = FRec.ShootingDate;
        }
    }
    if (leaveCalendar)
        if (auto cal = GetItemCalendarLink()) cal->RemoveItem(this, date);
}

// kinds is a set tested by KindInSet. Deleted items, and items of kinds outside the set, are left
// alone and yield false.
bool TCatalogItem::MarkMissingIfOfKinds(uint8_t kinds) {
    Guard g(FLock);
    if (!KindInSet(FRec.Kind, kinds) || FState == isDeleted) return false;
    FState = isMissing;
    return true;
}

bool TCatalogItem::IsUnavailable() const {
    TFolder* owner;
    uint8_t state;
    {
        Guard g(FLock);
        owner = FOwner;
        state = FState;
    }
    // The owner and state are taken under the item lock, but the owner's offline check runs
    // outside it.
    if (!owner) return true;
    if (state == isMissing || state == isDeleted) return true;
    return owner->IsOffline();
}

void TCatalogItem::InvalidateLocked() {
    FRec.Width = 0;
    FRec.Height = 0;
    // A known orientation (set by the user or read earlier) survives invalidation; otherwise it
    // falls back to 1.
    if (!FRec.OrientationKnown) FRec.Orientation = 1;
    FRec.CameraState = cdNotRead;
    FRec.Reserved91 = 0;
    ResetCacheLocked();
    // Thumbnail, camera summary and music tag are all marked for re-reading, and the cached camera
    // data is dropped.
    FRec.Flags |= ifThumbOutOfDate | ifCameraSummaryOutOfDate | ifMusicTagOutOfDate;
    FRec.CacheSlotB = -1;
    FCameraData.reset();
}

void TCatalogItem::Invalidate() {
    Guard g(FLock);
    InvalidateLocked();
}

TDateTime CatalogFileTime(int64_t sec, int64_t nsec) {
    // Nanoseconds are cut to 100 ns ticks before being added as fractional seconds: sec 10, nsec
    // 1234567 gives 12345 ticks, that is 10.0012345 s.
    return UnixToLocalDateTime(static_cast<double>(sec) + static_cast<double>(nsec / 100) / 1e7);
}

void TCatalogItem::AdoptRewrittenFile(TDateTime fileTime, int64_t size) {
    Guard g(FLock);
    FRec.FileTime = fileTime;
    // Keeps the low 32 bits of the size, stored as signed.
    FRec.FileSize = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(size)));
}

void TCatalogItem::UpdateFromSearchRec(const TSearchRec& rec) {
    // The file time is converted before taking the lock, to keep the locked section short.
    TDateTime t = CatalogFileTime(rec.MTimeSec, rec.MTimeNsec);
    Guard g(FLock);
    // A changed time or size means the file was rewritten, so everything read from its contents is
    // invalidated.
    if (t != FRec.FileTime || static_cast<int64_t>(FRec.FileSize) != rec.Size) InvalidateLocked();
    // A file seen on disk becomes present again, unless the item is deleted, which stays final.
    if (FState != isDeleted) FState = isPresent;
    // The listing's spelling wins, including a change of case only, and the sort key is then
    // rebuilt.
    if (FFileName != rec.Name) {
        FFileName = rec.Name;
        FNameKeyValid = false;
    }
    FRec.FileTime = t;
    FRec.FileSize = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rec.Size)));
    // The read-only flag mirrors the listing on every update.
    FRec.Flags = static_cast<uint8_t>(rec.ReadOnly ? (FRec.Flags | ifReadOnly) : (FRec.Flags & ~ifReadOnly));
}

void TCatalogItem::UpdateFromSearchRecEx(const TSearchRec& rec, uint8_t kind, bool viewable) {
    Guard g(FLock);
    // The recursive lock lets UpdateFromSearchRec lock again inside, so the whole update looks
    // atomic to other threads.
    UpdateFromSearchRec(rec);
    FRec.Kind = kind;
    if (kind == ikNotImage) FRec.CameraState = cdNone;
    FRec.Flags = static_cast<uint8_t>(viewable ? (FRec.Flags | ifViewable) : (FRec.Flags & ~ifViewable));
}

void TCatalogItem::ReadImageInfo() {
    // a remote item's name is no local file: its facts come with its listing
    if (IsRemoteItem()) return;
    try {
        // Only unknown or present items are read; missing or deleted ones keep their stored facts.
        uint8_t state = GetState();
        if (state != isUnknown && state != isPresent) return;
        auto provider = GetImageFactsProvider();
        if (!provider) {
            // no image pipeline registered: the file has no camera data as far as we know
            SetCameraState(cdNone);
            return;
        }
        TImageFacts facts;
        // A failed read changes nothing, so the item keeps whatever facts it had.
        if (!provider->ReadImageFacts(GetFullPath(), GetKind(), facts)) return;
        TDateTime shooting = 0;
        bool hasCamera = facts.HasCameraData;
        {
            Guard g(FLock);
            FRec.PixelFormat = facts.PixelFormat;
            FRec.Width = facts.Width;
            FRec.Height = facts.Height;
            if (hasCamera) {
                FRec.CameraState = cdRead;
                // The file's orientation is taken only when none is known yet and the value is in
                // 1 to 8.
                if (!FRec.OrientationKnown && facts.Orientation >= 1 && facts.Orientation <= 8) {
                    FRec.Orientation = static_cast<uint16_t>(facts.Orientation);
                    FRec.OrientationKnown = 1;
                }
                FCameraData = std::move(facts.CameraData);
                shooting = facts.ShootingDate;
            } else {
                FRec.CameraState = cdNone;
            }
        }
        // The date is set after the lock is released because SetShootingDate may call the calendar
        // link.
        if (hasCamera) SetShootingDate(shooting);
    } catch (const std::exception& e) {
        WriteLogFailed("TCatalogItem.ReadImageInfo", e);
    } catch (...) {
    }
}

int64_t TCatalogItem::GetPixelCount() {
    bool empty;
    {
        Guard g(FLock);
        empty = FRec.Width == 0 && FRec.Height == 0;
    }
    // A 0 x 0 size means nothing has been read yet, so the file is read first. If it still reads 0
    // x 0, the count is 0.
    if (empty) ReadImageInfo();
    Guard g(FLock);
    // Multiplying in 64 bits: 50000 x 50000 = 2,500,000,000 would not fit in an int32.
    return static_cast<int64_t>(FRec.Width) * FRec.Height;
}

void TCatalogItem::CopyDataFrom(TCatalogItem& other) {
    if (&other == this) return;
    TDateTime oldDate, newDate;
    bool wasIn, isIn;
    {
        // both locks; scoped_lock orders them so that two opposite copies cannot deadlock
        std::scoped_lock both(FLock, other.FLock);
        // The texts are deep-copied, so the two items never share a text block.
        FTexts = other.FTexts ? std::make_unique<TItemTexts>(*other.FTexts) : nullptr;
        FGroupNumber = other.FGroupNumber;
        oldDate = FRec.ShootingDate;
        wasIn = FRec.InCalendar != 0;
        // The item keeps its own CacheSlotA and its own state; everything else in the record comes
        // from the other item.
        int32_t slotA = FRec.CacheSlotA;
        NoteMarkChange(FRec.Flags, other.FRec.Flags);
        FRec = other.FRec;
        FRec.CacheSlotA = slotA;
        newDate = FRec.ShootingDate;
        // Whether the item belongs in the calendar depends on the copied InCalendar byte and this
        // item's own state, so a deleted item never rejoins.
        isIn = FRec.InCalendar != 0 && FState != isDeleted;
        ResetCacheLocked();
        // Cached images and camera data describe the old content, so they are reset and marked out
        // of date.
        FRec.Flags |= ifThumbOutOfDate | ifCameraSummaryOutOfDate;
        FRec.CacheSlotB = -1;
        FCameraData.reset();
    }
    // keep the calendar in step with what the record now says
    if (auto cal = GetItemCalendarLink()) {
        // Compares what the item was before and after the copy: in both with different dates means
        // move, in before only means remove, in after only means add. In both with the same date
        // means no call at all.
        if (wasIn && isIn && oldDate != newDate) cal->MoveItem(this, oldDate, newDate);
        else if (wasIn && !isIn) cal->RemoveItem(this, oldDate);
        else if (!wasIn && isIn) cal->AddItem(this, newDate);
    }
}

// Each transform goes through SetOrientation, so a helper result outside 1 to 8 leaves the
// orientation unchanged.
void TCatalogItem::RotateRight() { SetOrientation(OrientationRotateRight(GetOrientation())); }
void TCatalogItem::RotateLeft() { SetOrientation(OrientationRotateLeft(GetOrientation())); }
void TCatalogItem::FlipVertical() { SetOrientation(OrientationFlipVertical(GetOrientation())); }
void TCatalogItem::FlipHorizontal() { SetOrientation(OrientationFlipHorizontal(GetOrientation())); }

bool TCatalogItem::AddAlbum(TCustomFolder* album) {
    if (!album) return false;
    Guard g(FLock);
    // A null album, or one already linked, is refused with false, so each album is listed at most
    // once.
    if (std::find(FAlbums.begin(), FAlbums.end(), album) != FAlbums.end()) return false;
    FAlbums.push_back(album);
    return true;
}

void TCatalogItem::RemoveAlbum(TCustomFolder* album) {
    Guard g(FLock);
    std::erase(FAlbums, album);
}

std::vector<TCustomFolder*> TCatalogItem::GetAlbums() const {
    Guard g(FLock);
    return FAlbums;
}

// typeSet holds one bit per album type 0 to 15; for example, 0x0005 counts types 0 and 2. The
// album list is copied first, so GetAlbumType runs without the item lock.
int TCatalogItem::CountAlbumsOfTypes(uint16_t typeSet) const {
    int n = 0;
    for (TCustomFolder* a : GetAlbums()) {
        int t = a->GetAlbumType();
        if (t >= 0 && t <= 15 && (typeSet & (1u << t))) ++n;
    }
    return n;
}

}  // namespace fv
