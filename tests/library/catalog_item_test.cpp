/*
 * Tests TCatalogItem end to end. The saved form is checked byte by byte: a 32-bit version, a
 * 16-bit record length, the 140-byte record, then the texts. Loading is tried on longer, shorter,
 * older and broken streams. The tests also cover setter ranges, the deleted state, what is lost
 * when the file on disk changes, memory cache places, orientation transforms, albums and pooled
 * allocation. Save, Fill and Handmade build the streams that the record tests take apart. The
 * calendar and image facts tests put spies into the global hooks and clear them again, so other
 * tests run with no link or provider.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/catalog_item.h"
#include "metadata/correction_record.h"
#include "library/folder.h"
#include "library/item_calendar_link.h"
#include "metadata/orientation.h"
#include "library_test_util.h"

using namespace fv;

namespace {

// The item's whole saved form as bytes, which the tests read at fixed offsets.
std::vector<uint8_t> Save(TCatalogItem& it) {
    TMemoryStream m;
    it.SaveToStream(m);
    return m.Data();
}

// The 32-bit value that GetU32 decodes at p is reinterpreted bit for bit as a float. memcpy moves
// the bits without a pointer cast.
float F(const uint8_t* p) {
    uint32_t u = GetU32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// The same as F for the 8-byte double fields, through GetU64.
double D(const uint8_t* p) {
    uint64_t u = GetU64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// an item with a distinct value in every field
void Fill(TCatalogItem& it) {
    TCatalogItemRecord r;
    r.ItemNumber = 0x01020304;
    r.Reserved0 = 77;  // written as 0
    r.Kind = 5;
    r.PixelFormat = 6;
    r.Width = 4000;
    // A negative height shows that the field is stored signed: the layout test reads it back
    // through int32_t as -3000.
    r.Height = -3000;
    r.FileSize = 123456789;
    r.FileTime = 45000.25;
    r.Correction.Enabled = 1;
    r.Correction.Brightness = -20;
    r.Correction.Contrast = 15;
    r.Correction.Gamma = 120;
    r.Correction.Red = 1;
    r.Correction.Green = 2;
    r.Correction.Blue = 3;
    r.Correction.Filter1 = 8;
    r.Correction.Filter2 = 9;
    r.Correction.Filter3 = 35;
    // Each of the five places in all three arrays gets its own value, so a shifted element offset
    // shows up as a mismatch.
    for (int i = 0; i < 5; ++i) {
        r.CacheStates[i] = static_cast<uint8_t>(10 + i);
        r.CacheIndices[i] = 100 + i;
        r.Reserved83[i] = static_cast<uint8_t>(0xA0 + i);
    }
    r.StoredPosition = 513;
    r.CameraState = cdRead;
    r.Reserved91 = 0x5A;
    r.PrintReservation = 2;
    r.Flags = ifMark | ifViewable | ifReadOnly;
    r.Orientation = 6;
    r.CacheSlotA = 4242;
    r.CacheSlotB = 4343;
    r.ShootingDate = 44000.5;
    r.Rating = 3;
    r.ResolutionX = 72.0f;
    r.ResolutionY = 300.0f;
    r.FocalLength = 35.5f;
    r.ExposureTime = 0.004f;
    r.FNumber = 2.8f;
    r.ExposureBias = -0.7f;
    r.InCalendar = 1;
    r.CommentImported = 1;
    r.OrientationKnown = 1;
    it.SetRecord(r);
    // The texts are set apart from the record, and they are saved in this order after it.
    it.SetFileNameRaw("IMG_0001.JPG");
    it.SetTitle("title");
    it.SetFurtherText("further");
    // A multi-byte text checks that length and bytes survive a save and a load unchanged.
    it.SetComment("コメント");
    it.SetModelName("Canon EOS 40D");
    it.SetIsoText("400");
    it.SetSourceLocation("eyefi://card");
}

// a hand-made stream: version, length and record bytes, then `texts` texts
std::vector<uint8_t> Handmade(uint32_t version, const std::vector<uint8_t>& record, uint16_t length, int texts) {
    // The length is written as given and is not taken from record.size(), so a test can declare
    // any record size. The texts are named t0, t1, ..., so a loaded field shows which position it
    // came from.
    TMemoryStream m;
    m.WriteU32(version);
    m.WriteU16(length);
    m.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
    for (int i = 0; i < texts; ++i) m.WriteText("t" + std::to_string(i));
    return m.Data();
}

}  // namespace

// The header is version 54 and length 140, and the record starts at byte 6, so texts begin at byte
// 146. The offsets show packing with no padding: the double FileTime sits at 22 and a 32-bit field
// at 31.
TEST(CatalogItemRecord, FieldsSitAtTheirOffsets) {
    TCatalogItem it;
    Fill(it);
    std::vector<uint8_t> b = Save(it);
    ASSERT_GE(b.size(), 146u);
    EXPECT_EQ(GetU32(&b[0]), 54u);
    EXPECT_EQ(GetU16(&b[4]), 140u);
    const uint8_t* r = &b[6];
    EXPECT_EQ(GetU32(r + 0), 0x01020304u);
    // Reserved0 was set to 77 but is saved as 0.
    EXPECT_EQ(GetU32(r + 4), 0u);
    EXPECT_EQ(r[8], 5);
    EXPECT_EQ(r[9], 6);
    EXPECT_EQ(static_cast<int32_t>(GetU32(r + 10)), 4000);
    EXPECT_EQ(static_cast<int32_t>(GetU32(r + 14)), -3000);
    EXPECT_EQ(GetU32(r + 18), 123456789u);
    EXPECT_EQ(D(r + 22), 45000.25);
    EXPECT_EQ(r[30], 1);
    EXPECT_EQ(static_cast<int32_t>(GetU32(r + 31)), -20);
    EXPECT_EQ(GetU32(r + 35), 15u);
    EXPECT_EQ(GetU32(r + 39), 120u);
    EXPECT_EQ(GetU32(r + 43), 1u);
    EXPECT_EQ(GetU32(r + 47), 2u);
    EXPECT_EQ(GetU32(r + 51), 3u);
    EXPECT_EQ(r[55], 8);
    EXPECT_EQ(r[56], 9);
    EXPECT_EQ(r[57], 35);
    // The three five-place arrays lie back to back: state bytes at 58–62, 32-bit indices at 63–82
    // (the last at 63 + 4·4 = 79), then reserved bytes at 83–87.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[58 + i], 10 + i);
        EXPECT_EQ(GetU32(r + 63 + 4 * i), static_cast<uint32_t>(100 + i));
        EXPECT_EQ(r[83 + i], 0xA0 + i);
    }
    EXPECT_EQ(GetU16(r + 88), 513);
    // cdRead is stored as the byte 1.
    EXPECT_EQ(r[90], 1);
    EXPECT_EQ(r[91], 0x5A);
    EXPECT_EQ(r[92], 2);
    EXPECT_EQ(r[93], ifMark | ifViewable | ifReadOnly);
    EXPECT_EQ(GetU16(r + 94), 6);
    EXPECT_EQ(GetU32(r + 96), 4242u);
    EXPECT_EQ(GetU32(r + 100), 4343u);
    EXPECT_EQ(D(r + 104), 44000.5);
    EXPECT_EQ(r[112], 3);
    // Six floats follow the rating byte, at 113 to 136. The three single-byte flags at 137–139
    // close the 140 bytes.
    EXPECT_EQ(F(r + 113), 72.0f);
    EXPECT_EQ(F(r + 117), 300.0f);
    EXPECT_EQ(F(r + 121), 35.5f);
    EXPECT_EQ(F(r + 125), 0.004f);
    EXPECT_EQ(F(r + 129), 2.8f);
    EXPECT_EQ(F(r + 133), -0.7f);
    EXPECT_EQ(r[137], 1);
    EXPECT_EQ(r[138], 1);
    EXPECT_EQ(r[139], 1);
    // texts follow in their order, each a 32-bit count and the bytes
    TBytesStream s(b.data() + 146, b.size() - 146);
    EXPECT_EQ(s.ReadText(), "IMG_0001.JPG");
    EXPECT_EQ(s.ReadText(), "title");
    EXPECT_EQ(s.ReadText(), "further");
    EXPECT_EQ(s.ReadText(), "コメント");
    EXPECT_EQ(s.ReadText(), "Canon EOS 40D");
    EXPECT_EQ(s.ReadText(), "400");
    EXPECT_EQ(s.ReadText(), "eyefi://card");
    // Nothing is written after the seventh text.
    EXPECT_EQ(s.Remaining(), 0);
}

// A load consumes exactly what a save wrote, and a second save reproduces the bytes. Because
// Reserved0 is already 0 in the first save, the two saves can match.
TEST(CatalogItemRecord, RoundTripsByteForByte) {
    TCatalogItem a;
    Fill(a);
    std::vector<uint8_t> first = Save(a);
    TMemoryStream m(first);
    TCatalogItem b;
    b.LoadFromStream(m);
    EXPECT_EQ(m.Remaining(), 0);
    EXPECT_EQ(Save(b), first);
    EXPECT_EQ(b.GetComment(), "コメント");
    EXPECT_EQ(b.GetSourceLocation(), "eyefi://card");
}

// A default-constructed item is saved so that its constructor values can be read at the same
// offsets.
TEST(CatalogItemRecord, NewItemDefaults) {
    TCatalogItem it;
    std::vector<uint8_t> b = Save(it);
    const uint8_t* r = &b[6];
    EXPECT_EQ(GetU32(r + 4), 0u);          // reserved -1 in memory, written as 0
    EXPECT_EQ(GetU32(r + 39), 100u);       // neutral gamma
    EXPECT_EQ(GetU16(r + 88), 0xFFFF);     // no stored position
    EXPECT_EQ(r[93], 20);                  // thumbnail and camera summary out of date
    // Orientation defaults to 1.
    EXPECT_EQ(GetU16(r + 94), 1);
    // Both cache slots default to -1, which is written as all ones.
    EXPECT_EQ(GetU32(r + 96), 0xFFFFFFFFu);
    EXPECT_EQ(GetU32(r + 100), 0xFFFFFFFFu);
    EXPECT_EQ(GetU32(r + 63), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetState(), isUnknown);
    EXPECT_TRUE(it.IsUnavailable());  // no owner
}

// Version 55 declares 150 bytes. The loader takes the first 140 into the record and skips the ten
// 0xEE bytes, then reads seven texts, so the stream is used up exactly.
TEST(CatalogItemRecord, LongerRecordsLoadTheirFirst140Bytes) {
    TCatalogItem a;
    Fill(a);
    std::vector<uint8_t> full = Save(a);
    std::vector<uint8_t> rec(full.begin() + 6, full.begin() + 146);
    rec.resize(150, 0xEE);  // ten bytes of a later version
    std::vector<uint8_t> bytes = Handmade(55, rec, 150, 7);
    TMemoryStream m(bytes);
    TCatalogItem b;
    b.LoadFromStream(m);
    EXPECT_EQ(m.Remaining(), 0);
    EXPECT_EQ(b.GetFileName(), "t0");
    EXPECT_EQ(b.GetSourceLocation(), "t6");
    TCatalogItemRecord ra = a.GetRecord(), rb = b.GetRecord();
    EXPECT_EQ(rb.Width, ra.Width);
    // OrientationKnown comes from Fill's 1 at byte 139, inside the 140 bytes that are read.
    EXPECT_EQ(rb.OrientationKnown, 1);
    EXPECT_EQ(rb.ExposureBias, ra.ExposureBias);
}

// For version 50 the loader reads only six texts and treats the orientation as known, even though
// the record byte says 0. Loading also clears a source location set before the load.
TEST(CatalogItemRecord, Version50HasNoSourceLocationAndKnowsItsOrientation) {
    TCatalogItem a;
    Fill(a);
    TCatalogItemRecord r = a.GetRecord();
    r.OrientationKnown = 0;
    a.SetRecord(r);
    std::vector<uint8_t> full = Save(a);
    std::vector<uint8_t> rec(full.begin() + 6, full.begin() + 146);
    std::vector<uint8_t> bytes = Handmade(50, rec, 140, 6);
    // The loader must stop after the sixth text, and Remaining() == 1 proves that this byte stays
    // unread.
    bytes.push_back(0x99);  // whatever follows belongs to the next record
    TMemoryStream m(bytes);
    TCatalogItem b;
    b.SetSourceLocation("stale");
    b.LoadFromStream(m);
    EXPECT_EQ(m.Remaining(), 1);
    EXPECT_TRUE(b.IsOrientationKnown());
    EXPECT_EQ(b.GetSourceLocation(), "");
    // The ISO text is the sixth text, t5.
    EXPECT_EQ(b.GetIsoText(), "t5");

    // version 52 reads the source location
    std::vector<uint8_t> v52 = Handmade(52, rec, 140, 7);
    TMemoryStream m52(v52);
    TCatalogItem c;
    c.LoadFromStream(m52);
    EXPECT_EQ(c.GetSourceLocation(), "t6");
    EXPECT_TRUE(c.IsOrientationKnown());
}

// A record of only 20 bytes fills the fields up to byte 19. Kind is at offset 8 and width at 10,
// as in the layout test. Every later field keeps its constructor default.
TEST(CatalogItemRecord, ShorterRecordsKeepDefaultsForMissingBytes) {
    std::vector<uint8_t> rec(20, 0);
    rec[8] = 1;                  // kind JPEG
    PutU32(&rec[10], 640);       // width
    std::vector<uint8_t> bytes = Handmade(53, rec, 20, 7);
    TMemoryStream m(bytes);
    TCatalogItem b;
    b.LoadFromStream(m);
    EXPECT_EQ(b.GetKind(), 1);
    EXPECT_EQ(b.GetWidth(), 640);
    EXPECT_EQ(b.GetOrientation(), 1);
    EXPECT_EQ(b.GetCacheSlotA(), -1);
    // A stored position of 0xFFFF is read back as -1.
    EXPECT_EQ(b.GetStoredPosition(), -1);
}

TEST(CatalogItemRecord, BadInputRaisesReadErrors) {
    TCatalogItem a;
    Fill(a);
    std::vector<uint8_t> good = Save(a);
    // every truncation fails with the stream's read error
    for (size_t n = 0; n < good.size(); n += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        TMemoryStream m(cut);
        TCatalogItem b;
        EXPECT_THROW(b.LoadFromStream(m), EReadError) << n;
    }
    // a text count running far past the stream is refused before allocating
    std::vector<uint8_t> huge(good.begin(), good.begin() + 146);
    // The 146 bytes are the header and record. The appended 32-bit value becomes the first text's
    // count.
    TMemoryStream m(huge);
    // Write at the end, then rewind so that the load starts from the version.
    m.Seek(0, soEnd);
    m.WriteU32(0x7FFFFFF0u);
    m.SetPosition(0);
    TCatalogItem b;
    EXPECT_THROW(b.LoadFromStream(m), EReadError);
    // old layouts are refused
    std::vector<uint8_t> old = Handmade(43, std::vector<uint8_t>(10), 10, 0);
    TMemoryStream mo(old);
    EXPECT_THROW(b.LoadFromStream(mo), EReadError);
    // a failed load leaves the item as it was
    EXPECT_EQ(b.GetFileName(), "");
}

// Ratings are taken only in 0..3. A refused value returns false and leaves the old rating in
// place.
TEST(CatalogItem, SettersKeepTheirRanges) {
    TCatalogItem it;
    EXPECT_TRUE(it.SetRating(3));
    EXPECT_FALSE(it.SetRating(4));
    EXPECT_FALSE(it.SetRating(-1));
    EXPECT_EQ(it.GetRating(), 3);
    EXPECT_FALSE(it.IsOrientationKnown());
    // Orientations outside 1..8 are refused and do not mark the orientation as known, while a
    // valid one does.
    EXPECT_FALSE(it.SetOrientation(0));
    EXPECT_FALSE(it.SetOrientation(9));
    EXPECT_FALSE(it.IsOrientationKnown());
    EXPECT_TRUE(it.SetOrientation(8));
    EXPECT_TRUE(it.IsOrientationKnown());
    it.SetFlag(ifDeleteReservation, true);
    it.SetMarked(true);
    // 20 is the default flags byte, with the two new flags added to it.
    EXPECT_EQ(it.GetFlags(), 20 | ifDeleteReservation | ifMark);
    it.SetFlag(ifThumbOutOfDate, false);
    EXPECT_FALSE(it.HasFlag(ifThumbOutOfDate));
}

// SetMissing switches between missing and present. Once isDeleted is set, neither SetState nor a
// directory update brings the item back.
TEST(CatalogItem, StateIsFinalOnceDeleted) {
    TCatalogItem it;
    it.SetMissing(true);
    EXPECT_EQ(it.GetState(), isMissing);
    it.SetMissing(false);
    EXPECT_EQ(it.GetState(), isPresent);
    it.SetState(isDeleted);
    it.SetState(isPresent);
    EXPECT_EQ(it.GetState(), isDeleted);
    TSearchRec rec;
    rec.Name = "x.jpg";
    it.UpdateFromSearchRec(rec);
    EXPECT_EQ(it.GetState(), isDeleted);
}

TEST(CatalogItem, TouchedFileLosesPictureFactsButKeepsUserOrientation) {
    TCatalogItem it;
    TSearchRec rec;
    rec.Name = "a.jpg";
    rec.Size = 5000;
    rec.MTimeSec = 1700000000;
    it.UpdateFromSearchRecEx(rec, ikJpeg, true);
    it.SetSize(640, 480);
    it.SetCameraState(cdRead);
    it.SetOrientation(6);  // the user turned it
    it.SetCacheSlotB(12);
    it.SetMemoryCacheIndex(1, 2, 33);
    // The record is edited directly so that the item looks fully cached and up to date before the
    // file is touched.
    TCatalogItemRecord r = it.GetRecord();
    r.CacheIndices[0] = 4;
    r.CacheStates[0] = 1;
    r.Flags = static_cast<uint8_t>(r.Flags & ~(ifThumbOutOfDate | ifCameraSummaryOutOfDate));
    it.SetRecord(r);

    // The same size and time count as no change, so the cached facts and the cleared flags
    // survive.
    it.UpdateFromSearchRecEx(rec, ikJpeg, true);  // unchanged: nothing lost
    EXPECT_EQ(it.GetWidth(), 640);
    EXPECT_FALSE(it.HasFlag(ifThumbOutOfDate));

    // A new modification time drops width, height and camera state, marks the thumbnail, camera
    // summary and music tag out of date, and resets every cache place. The user's orientation 6 is
    // kept.
    rec.MTimeSec += 60;
    it.UpdateFromSearchRecEx(rec, ikJpeg, true);
    EXPECT_EQ(it.GetWidth(), 0);
    EXPECT_EQ(it.GetHeight(), 0);
    EXPECT_EQ(it.GetCameraState(), cdNotRead);
    EXPECT_EQ(it.GetOrientation(), 6);
    EXPECT_TRUE(it.HasFlag(ifThumbOutOfDate));
    EXPECT_TRUE(it.HasFlag(ifCameraSummaryOutOfDate));
    EXPECT_TRUE(it.HasFlag(ifMusicTagOutOfDate));
    EXPECT_EQ(it.GetCacheSlotB(), -1);
    EXPECT_EQ(it.GetMemoryCacheIndex(1, 2), -1);
    EXPECT_EQ(it.GetRecord().CacheIndices[0], -1);
    EXPECT_EQ(it.GetRecord().CacheStates[0], 0);
    // The Unix seconds of the entry are turned into a local date-time.
    EXPECT_EQ(it.GetFileTime(), UnixToLocalDateTime(1700000060.0));

    // a size change alone also invalidates; sizes above 2 GiB keep their low 32 bits
    it.SetSize(1, 1);
    // 0x100000000 + 5000 keeps only 5000, which equals the old stored size. The change is still
    // detected, so the full size is what gets compared.
    rec.Size = 0x100000000LL + 5000;
    it.UpdateFromSearchRec(rec);
    EXPECT_EQ(it.GetWidth(), 0);
    EXPECT_EQ(it.GetFileSize(), 5000);
    it.SetSize(1, 1);
    it.UpdateFromSearchRec(rec);  // still differs from the stored 32-bit size
    EXPECT_EQ(it.GetWidth(), 0);
}

// The memory cache's ten places are kept apart only once one is set; each keeps its own value,
// a reset forgets them all, and out-of-range places are neither read nor written.
TEST(CatalogItem, MemoryCachePlacesAreKeptApartAndReset) {
    TCatalogItem it;
    for (int set = 0; set < 2; ++set)
        for (int size = 0; size < 5; ++size) EXPECT_EQ(it.GetMemoryCacheIndex(set, size), -1);
    // -1 means nothing to keep, so it does not start the separate places either.
    it.SetMemoryCacheIndex(0, 4, -1);  // nothing to keep
    EXPECT_EQ(it.GetMemoryCacheIndex(0, 4), -1);
    it.SetMemoryCacheIndex(0, 4, 7);
    it.SetMemoryCacheIndex(1, 0, 9);
    // Sets 0..1 and sizes 0..4 are the valid places. Set 2, size 5 and set -1 are all ignored.
    it.SetMemoryCacheIndex(2, 0, 5);
    it.SetMemoryCacheIndex(1, 5, 5);
    it.SetMemoryCacheIndex(-1, 0, 5);
    for (int set = 0; set < 2; ++set)
        for (int size = 0; size < 5; ++size)
            EXPECT_EQ(it.GetMemoryCacheIndex(set, size), set == 0 && size == 4 ? 7 : set == 1 && size == 0 ? 9 : -1)
                << set << "," << size;
    EXPECT_EQ(it.GetMemoryCacheIndex(2, 0), -1);
    // The reset forgets every place, and a later set is kept again.
    it.ResetCacheBookkeeping();
    EXPECT_EQ(it.GetMemoryCacheIndex(0, 4), -1);
    EXPECT_EQ(it.GetMemoryCacheIndex(1, 0), -1);
    it.SetMemoryCacheIndex(1, 0, 3);  // kept again after the reset
    EXPECT_EQ(it.GetMemoryCacheIndex(1, 0), 3);
    // a million items are held in memory: the item's own size is watched (a padded field or an
    // inline block of rarely used data shows here first)
    if constexpr (sizeof(void*) == 8) {
        EXPECT_LE(sizeof(TCatalogItem), 336u);
    }
}

// A non-image entry has no camera data. The read-only flag follows the entry, and the viewable
// flag follows the third argument.
TEST(CatalogItem, NonImageEntriesHaveNoCameraDataAndReadOnlyFollowsTheEntry) {
    TCatalogItem it;
    TSearchRec rec;
    rec.Name = "song.mp3";
    rec.ReadOnly = true;
    it.UpdateFromSearchRecEx(rec, ikNotImage, false);
    EXPECT_EQ(it.GetCameraState(), cdNone);
    EXPECT_TRUE(it.HasFlag(ifReadOnly));
    EXPECT_FALSE(it.HasFlag(ifViewable));
    rec.ReadOnly = false;
    it.UpdateFromSearchRecEx(rec, ikNotImage, true);
    EXPECT_FALSE(it.HasFlag(ifReadOnly));
    EXPECT_TRUE(it.HasFlag(ifViewable));
}

TEST(Orientation, TransformsAreConsistent) {
    // For each orientation 1..8: four right turns return to the start, left undoes right, each
    // flip undoes itself, and splitting into parts then joining gives the value back.
    for (int o = 1; o <= 8; ++o) {
        int x = o;
        for (int i = 0; i < 4; ++i) x = OrientationRotateRight(x);
        EXPECT_EQ(x, o);
        EXPECT_EQ(OrientationRotateLeft(OrientationRotateRight(o)), o);
        EXPECT_EQ(OrientationFlipVertical(OrientationFlipVertical(o)), o);
        EXPECT_EQ(OrientationFlipHorizontal(OrientationFlipHorizontal(o)), o);
        TOrientationParts p = DecomposeOrientation(o);
        EXPECT_EQ(ComposeOrientation(p.QuarterTurns, p.MirrorVertical, p.MirrorHorizontal), o) << o;
    }
    // Outside 1..8, rotating 0 gives the same result as rotating 8, and 99 rotates to 1.
    EXPECT_EQ(OrientationRotateRight(0), OrientationRotateRight(8));
    EXPECT_EQ(OrientationRotateRight(99), 1);
    // Five quarter turns give 6. One right turn from the default 1 also gives 6, as the item below
    // shows.
    EXPECT_EQ(ComposeOrientation(5, false, false), 6);
    TCatalogItem it;
    it.RotateRight();
    EXPECT_EQ(it.GetOrientation(), 6);
    // Flipping 6 horizontally gives 5.
    it.FlipHorizontal();
    EXPECT_EQ(it.GetOrientation(), 5);
    // Item transforms mark the orientation as known.
    EXPECT_TRUE(it.IsOrientationKnown());
}

namespace {

// Each call is recorded as text with the date cut to an integer, so the whole sequence can be
// compared as one vector.
struct TCalendarSpy : TItemCalendarLink {
    std::vector<std::string> Calls;
    void AddItem(TCatalogItem*, TDateTime d) override { Calls.push_back("add " + std::to_string(int(d))); }
    void RemoveItem(TCatalogItem*, TDateTime d) override { Calls.push_back("remove " + std::to_string(int(d))); }
    void MoveItem(TCatalogItem*, TDateTime a, TDateTime b) override {
        Calls.push_back("move " + std::to_string(int(a)) + " " + std::to_string(int(b)));
    }
};

// The spy is the global calendar link only while the test runs, and TearDown removes it for later
// tests.
struct CalendarLinked : ::testing::Test {
    std::shared_ptr<TCalendarSpy> spy = std::make_shared<TCalendarSpy>();
    void SetUp() override { SetItemCalendarLink(spy); }
    void TearDown() override { SetItemCalendarLink(nullptr); }
};

}  // namespace

// The expected calls, in order: date 100 while not registered gives nothing. Registering adds at
// 100, and a repeat registration is silent. A new date moves the entry, and the same date again is
// silent. Unregistering removes it, registering adds it back. The first delete removes it, and a
// second delete is silent.
TEST_F(CalendarLinked, DatesAndRegistrationReachTheCalendar) {
    TCatalogItem it;
    it.SetShootingDate(100);  // not registered: nothing
    it.SetInCalendar(true);
    it.SetInCalendar(true);  // unchanged
    it.SetShootingDate(200);
    it.SetShootingDate(200);
    it.SetInCalendar(false);
    it.SetInCalendar(true);
    it.SetState(isDeleted);
    it.SetState(isDeleted);
    EXPECT_EQ(spy->Calls, (std::vector<std::string>{"add 100", "move 100 200", "remove 200", "add 200", "remove 200"}));
}

// dst is registered at 44000.5, which the spy records as 44000. The copy brings date 45001, so
// only a move is reported.
TEST_F(CalendarLinked, CopyDataFromKeepsSlotAAndMovesTheCalendarEntry) {
    TCatalogItem src, dst;
    Fill(src);
    src.SetGroupNumber(9);
    dst.SetCacheSlotA(77);
    dst.SetShootingDate(44000.5);
    dst.SetInCalendar(true);
    spy->Calls.clear();
    TCatalogItemRecord r = src.GetRecord();
    r.ShootingDate = 45001;
    src.SetRecord(r);
    dst.CopyDataFrom(src);
    EXPECT_EQ(spy->Calls, (std::vector<std::string>{"move 44000 45001"}));
    // Slot A stays dst's own, while slot B and the cache indices are reset and the out-of-date
    // flags are set.
    EXPECT_EQ(dst.GetCacheSlotA(), 77);
    EXPECT_EQ(dst.GetComment(), "コメント");
    EXPECT_EQ(dst.GetGroupNumber(), 9);
    EXPECT_EQ(dst.GetRating(), 3);
    EXPECT_EQ(dst.GetCacheSlotB(), -1);
    EXPECT_TRUE(dst.HasFlag(ifThumbOutOfDate));
    EXPECT_TRUE(dst.HasFlag(ifCameraSummaryOutOfDate));
    EXPECT_EQ(dst.GetRecord().CacheIndices[2], -1);
    EXPECT_EQ(dst.GetFileName(), "");  // the name is not part of the copy
    dst.CopyDataFrom(dst);             // harmless
}

namespace {
// It counts the calls and remembers the last path. It can be made to fail, and Camera decides
// whether camera data is reported.
struct TFakeFacts : TImageFactsProvider {
    int Calls = 0;
    bool Fail = false;
    bool Camera = true;
    std::string LastPath;
    bool ReadImageFacts(const std::string& path, uint8_t, TImageFacts& out) override {
        ++Calls;
        LastPath = path;
        if (Fail) return false;
        out.PixelFormat = 6;
        out.Width = 320;
        out.Height = 240;
        out.HasCameraData = Camera;
        out.Orientation = 8;
        out.ShootingDate = 40000;
        return true;
    }
    // It gives one fixed line and reports success.
    bool GetExifTextLines(const std::string&, uint8_t, const std::vector<std::string>&, std::vector<std::string>& lines) override {
        lines.push_back("Model : X");
        return true;
    }
};
}  // namespace

TEST(CatalogItem, ReadImageInfoThroughTheRegisteredProvider) {
    TCatalogItem it;
    it.SetFileNameRaw("p.jpg");
    // nothing registered: no camera data, no crash
    SetImageFactsProvider(nullptr);
    it.ReadImageInfo();
    EXPECT_EQ(it.GetCameraState(), cdNone);
    std::vector<std::string> lines;
    EXPECT_FALSE(it.GetExifTextLines({}, lines));

    auto facts = std::make_shared<TFakeFacts>();
    SetImageFactsProvider(facts);
    // A failed read leaves the size unknown.
    facts->Fail = true;
    it.ReadImageInfo();
    EXPECT_EQ(it.GetWidth(), 0);
    facts->Fail = false;
    // With the width still 0, GetPixelCount reads the facts again. This is the provider's second
    // call.
    EXPECT_EQ(it.GetPixelCount(), 320 * 240);
    EXPECT_EQ(it.GetCameraState(), cdRead);
    EXPECT_EQ(it.GetOrientation(), 8);
    EXPECT_EQ(it.GetShootingDate(), 40000);
    EXPECT_EQ(facts->LastPath, "p.jpg");
    EXPECT_EQ(it.GetPixelCount(), 320 * 240);
    EXPECT_EQ(facts->Calls, 2);  // the size is known now

    // a user orientation wins over the camera's
    TCatalogItem turned;
    // A user-set orientation of 3 is kept over the provider's 8.
    turned.SetOrientation(3);
    turned.ReadImageInfo();
    EXPECT_EQ(turned.GetOrientation(), 3);
    // Without camera data the state is cdNone.
    facts->Camera = false;
    TCatalogItem plain;
    plain.ReadImageInfo();
    EXPECT_EQ(plain.GetCameraState(), cdNone);
    // missing and deleted items are not read
    TCatalogItem gone;
    gone.SetState(isMissing);
    int before = facts->Calls;
    gone.ReadImageInfo();
    EXPECT_EQ(facts->Calls, before);
    // With a provider registered, the text lines succeed.
    EXPECT_TRUE(it.GetExifTextLines({}, lines));
    SetImageFactsProvider(nullptr);
}

TEST(CatalogItem, InfoTextsAndAlbums) {
    fv::TFolder owner("/photos");
    TCatalogItem* it = new TCatalogItem();
    it->SetFileNameRaw("IMG_1.JPG");
    owner.AddItem(it);
    it->SetSize(12000, 800);
    it->SetFileSize(1234567);
    it->SetPixelFormat(6);
    it->SetComment("c");
    EXPECT_EQ(it->GetInfoText(ikiFileName), "IMG_1.JPG");
    EXPECT_EQ(it->GetInfoText(ikiExtension), ".JPG");
    EXPECT_EQ(it->GetInfoText(ikiImageSize), "12,000 x 800");
    EXPECT_EQ(it->GetInfoText(ikiPixelFormat), "24bit");
    EXPECT_EQ(it->GetInfoText(ikiFileSize), "1,234,567");
    EXPECT_EQ(it->GetInfoText(ikiComment), "c");
    // The folder text ends with a separator. An unknown kind such as 42 gives an empty text.
    EXPECT_EQ(it->GetInfoText(ikiFolder), "/photos/");
    EXPECT_EQ(it->GetInfoText(42), "");
    EXPECT_EQ(it->GetFullPath(), "/photos/IMG_1.JPG");
    EXPECT_EQ(it->GetNameWithoutExtension(), "IMG_1");
    // Thousands separators also work for negative numbers.
    EXPECT_EQ(FormatThousands(-1000), "-1,000");

    fvtest::TFakeFolder tray(fkAlbum), search(fkSearchAlbum);
    struct TTyped : fvtest::TFakeFolder {
        int Type;
        TTyped(int t) : TFakeFolder(fkAlbum), Type(t) {}
        int GetAlbumType() const override { return Type; }
    } a0(0), a5(5), a15(15);
    EXPECT_TRUE(it->AddAlbum(&a0));
    // An album that is already listed is refused.
    EXPECT_FALSE(it->AddAlbum(&a0));
    EXPECT_TRUE(it->AddAlbum(&a5));
    EXPECT_TRUE(it->AddAlbum(&a15));
    EXPECT_TRUE(it->AddAlbum(&tray));  // type 13
    // The argument is a mask with one bit per album type. 0x0021 holds types 0 and 5, and 0xA000
    // holds types 13 and 15, so each matches two albums.
    EXPECT_EQ(it->CountAlbumsOfTypes(0x0021), 2);
    EXPECT_EQ(it->CountAlbumsOfTypes(0xA000), 2);
    it->RemoveAlbum(&a5);
    // After a5 is removed, the full mask counts a0, a15 and the tray. The search album was never
    // added.
    EXPECT_EQ(it->CountAlbumsOfTypes(0xFFFF), 3);
}

// Items come from their own pool: a folder's items go back to it when they are freed, and an
// item of a derived kind (larger) still works through the heap.
TEST(CatalogItem, ItemsComeFromTheirPoolAndGoBackToIt) {
    size_t before = CatalogItemPoolBytes();
    {
        std::vector<std::unique_ptr<TCatalogItem>> items;
        for (int i = 0; i < 3000; ++i) {  // more than one 2 MiB run
            items.push_back(std::make_unique<TCatalogItem>());
            items.back()->SetFileNameRaw("IMG_" + std::to_string(i) + ".JPG");
        }
        // The pool grows by at least the 3000 item sizes.
        EXPECT_GE(CatalogItemPoolBytes() - before, 3000 * sizeof(TCatalogItem));
        for (int i = 0; i < 3000; i += 499) EXPECT_EQ(items[static_cast<size_t>(i)]->GetFileName(), "IMG_" + std::to_string(i) + ".JPG");
    }
    // Freeing the items returns all of their bytes to the pool.
    EXPECT_EQ(CatalogItemPoolBytes(), before);

    struct TTaggedItem : TCatalogItem {
        char Tag[64] = "derived";
    };
    auto derived = std::make_unique<TTaggedItem>();
    // The larger derived item does not come from the pool.
    EXPECT_EQ(CatalogItemPoolBytes(), before);
    EXPECT_STREQ(derived->Tag, "derived");
    std::unique_ptr<TCatalogItem> asBase = std::move(derived);
    asBase.reset();  // the sized delete sees the derived size and hands it to the heap
    EXPECT_EQ(CatalogItemPoolBytes(), before);
}
