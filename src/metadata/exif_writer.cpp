/*
 * Reads a TIFF/EXIF structure into editable directories and writes it back with a freshly computed
 * layout. TTiffRecItem holds one raw 12-byte entry plus a copy of its value bytes when they exceed
 * four; TIFDItem is a list of such entries that can be sized in advance and appended to a stream.
 * TExifItemEx loads IFD0, the Exif, GPS and Interop directories, IFD1 with its own subdirectories,
 * the thumbnail and optionally the image data after the structure, while a per-thread byte budget
 * caps how much value data one load copies. After edits, SaveToStream lays every directory out in
 * a fixed order, patches the pointer entries and writes an optional APP1 wrapper, the TIFF data
 * and the kept tail; JpegDataStart and CarriedSegments walk JPEG segment lists.
 */
#include "metadata/exif_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "metadata/exif_date_rewrite.h"
#include "metadata/exif_item.h"
#include "metadata/tiff_info.h"
#include "platform/byte_order.h"
#include "platform/datetime.h"

namespace fv {

namespace {

// a hostile structure may point every entry at the same megabytes: what one load may copy
constexpr uint64_t kMaxLoadedValueBytes = 16u << 20;
// Directory::ReadFrom rejects any directory that declares more entries than this.
constexpr uint16_t kMaxEntries = 200;

void Put16(uint8_t* p, uint16_t v, bool big) {
    if (big) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        PutU16(p, v);
    }
}
void Put32(uint8_t* p, uint32_t v, bool big) {
    if (big) PutBE32(p, v);
    else PutU32(p, v);
}

// Case-insensitive prefix test: a string shorter than the prefix never matches.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) return false;
    return true;
}

bool BytesStartWith(const std::vector<uint8_t>& b, const char* prefix) {
    size_t n = std::strlen(prefix);
    return b.size() >= n && std::memcmp(b.data(), prefix, n) == 0;
}

// Leaves the position just after the written bytes, not at the end, so code that appends
// afterwards must seek to the end again.
void WriteAt(TStream& s, int64_t pos, const void* data, int64_t n) {
    s.Seek(pos, soBeginning);
    s.WriteBuffer(data, n);
}

// Keeps every directory and value on an even offset; GetSize mirrors this with RoundEven so the
// planned layout matches what is written.
void PadEven(TStream& s) {
    int64_t end = s.Seek(0, soEnd);
    if (end & 1) {
        uint8_t z = 0;
        s.WriteBuffer(&z, 1);
    }
}

// Rounds up to even: 7 gives 8, 8 stays 8.
uint64_t RoundEven(uint64_t v) { return (v + 1) & ~uint64_t(1); }

// Bytes that external entry values may still copy during the current load; LoadFromStream resets
// it and each copied value uses it up.
thread_local uint64_t tLoadBudget = 0;

}  // namespace

// ---- TTiffRecItem

uint16_t TTiffRecItem::Tag() const { return GetOrdered16(Raw, BigEndian); }
// The raw entry holds the tag at byte 0, type at 2, count at 4 and the inline value or offset at
// 8, all in the entry's byte order.
uint16_t TTiffRecItem::Type() const { return GetOrdered16(Raw + 2, BigEndian); }
uint32_t TTiffRecItem::Count() const { return GetOrdered32(Raw + 4, BigEndian); }
uint32_t TTiffRecItem::Value() const { return GetOrdered32(Raw + 8, BigEndian); }
void TTiffRecItem::SetTag(uint16_t v) { Put16(Raw, v, BigEndian); }
void TTiffRecItem::SetType(uint16_t v) { Put16(Raw + 2, v, BigEndian); }
void TTiffRecItem::SetCount(uint32_t v) { Put32(Raw + 4, v, BigEndian); }
void TTiffRecItem::SetValue(uint32_t v) { Put32(Raw + 8, v, BigEndian); }

// Value bytes by type: 2 per value for types 3 and 8, 4 for 4, 9 and 11, 8 for 5, 10 and 12, else
// 1; a rational with count 3 gives 24, so it lives outside the entry. The uint64 result cannot
// overflow for a 32-bit count.
uint64_t TTiffRecItem::ValueSize() const {
    const uint64_t n = Count();
    switch (Type()) {
    case 3: case 8: return 2 * n;
    case 4: case 9: case 11: return 4 * n;
    case 5: case 10: case 12: return 8 * n;
    default: return n;
    }
}

// Reads value n of a 16-bit, 32-bit or byte-sized type as unsigned; rationals, floats and
// out-of-range indexes give 0.
uint32_t TTiffRecItem::Number(uint32_t n) const {
    if (n >= Count()) return 0;
    const uint8_t* p = ValueBytes();
    if (Type() == ttShort || Type() == 8) return GetOrdered16(p + 2 * n, BigEndian);
    if (Type() == ttLong || Type() == 9) return GetOrdered32(p + 4 * n, BigEndian);
    if (Type() == ttByte || Type() == 6 || Type() == 7) return p[n];
    return 0;
}

// Only 16- and 32-bit integer types can be written; shorts keep the low 16 bits of v, and the
// value goes into Data for external entries or into the inline field otherwise.
bool TTiffRecItem::SetNumber(uint32_t n, uint32_t v) {
    if (n >= Count()) return false;
    uint8_t* p = External() ? Data.data() : Raw + 8;
    if (Type() == ttShort || Type() == 8) Put16(p + 2 * n, static_cast<uint16_t>(v), BigEndian);
    else if (Type() == ttLong || Type() == 9) Put32(p + 4 * n, v, BigEndian);
    else return false;
    return true;
}

// The stream must stand at the 12-byte entry; afterwards it may stand after the external value, so
// callers seek again before the next entry.
bool TTiffRecItem::ReadFrom(TStream& stream, int64_t base, int64_t streamSize) {
    stream.ReadBuffer(Raw, 12);
    Data.clear();
    if (Type() == 0 || Type() > 12) return false;
    const uint64_t size = ValueSize();
    if (size <= 4) return true;
    const int64_t pos = base + static_cast<int64_t>(Value());
    // size is compared with streamSize first so that streamSize - size cannot go negative before
    // the end check.
    if (pos < 0 || size > static_cast<uint64_t>(streamSize) || pos > streamSize - static_cast<int64_t>(size)) return false;
    // Once the budget is spent every further external value fails and the directory reader skips
    // that entry.
    if (size > tLoadBudget) return false;
    tLoadBudget -= size;
    Data.resize(static_cast<size_t>(size));
    stream.Seek(pos, soBeginning);
    stream.ReadBuffer(Data.data(), static_cast<int64_t>(size));
    return true;
}

// ---- TIFDItem

void TIFDItem::Clear() {
    // BigEndian and BaseOffset survive a clear; only the entries, maker note and recorded offsets
    // are reset.
    Entries.clear();
    MakerNote.reset();
    MakerNoteHeader.clear();
    NextIfdOffset = ExifIfdOffset = GpsIfdOffset = InteropIfdOffset = DataOffset = DataLength = 0;
}

TTiffRecItem* TIFDItem::Find(uint16_t tag) {
    for (auto& e : Entries)
        if (e.Tag() == tag) return &e;
    return nullptr;
}

// Removes every entry with the tag, duplicates included; removing the maker note also drops its
// parsed directory so WriteTo no longer writes it.
void TIFDItem::Remove(uint16_t tag) {
    Entries.erase(std::remove_if(Entries.begin(), Entries.end(), [&](const TTiffRecItem& e) { return e.Tag() == tag; }),
                  Entries.end());
    if (tag == 0x927C) {
        MakerNote.reset();
        MakerNoteHeader.clear();
    }
}

// Updates the first entry with the tag or appends a new one. Values up to 4 bytes go inline,
// zero-padded; longer ones become Data with offset 0 until WriteTo places them. Setting the maker
// note discards its parsed form so the given bytes are written as they are.
void TIFDItem::SetBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes) {
    TTiffRecItem* e = Find(tag);
    if (!e) {
        Entries.emplace_back(BigEndian);
        e = &Entries.back();
        e->SetTag(tag);
    }
    if (tag == 0x927C) {
        MakerNote.reset();
        MakerNoteHeader.clear();
    }
    e->SetType(type);
    const int size = TiffTypeSize(type);
    // The count is the byte length over the type's size, e.g. 8 bytes of rational give count 1; a
    // non-positive type size counts bytes.
    e->SetCount(static_cast<uint32_t>(bytes.size() / static_cast<size_t>(size > 0 ? size : 1)));
    e->Data.clear();
    if (bytes.size() <= 4) {
        std::memset(e->Raw + 8, 0, 4);
        std::memcpy(e->Raw + 8, bytes.data(), bytes.size());
    } else {
        e->Data = bytes;
        e->SetValue(0);
    }
}

void TIFDItem::SetShort(uint16_t tag, uint16_t v) {
    std::vector<uint8_t> b(2);
    Put16(b.data(), v, BigEndian);
    SetBytes(tag, ttShort, b);
}

void TIFDItem::SetLong(uint16_t tag, uint32_t v) {
    std::vector<uint8_t> b(4);
    Put32(b.data(), v, BigEndian);
    SetBytes(tag, ttLong, b);
}

void TIFDItem::SetRational(uint16_t tag, uint32_t num, uint32_t den) {
    std::vector<uint8_t> b(8);
    Put32(b.data(), num, BigEndian);
    Put32(b.data() + 4, den, BigEndian);
    SetBytes(tag, ttRational, b);
}

// The NUL is appended, so "abc" is stored as 4 inline bytes with count 4.
void TIFDItem::SetAscii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    SetBytes(tag, ttAscii, b);
}

// Reads the directory at the stream's current position. A bad entry is skipped rather than failing
// the directory; an entry count over the limit or a table running past the stream end rejects it.
bool TIFDItem::ReadFrom(TStream& stream, int64_t base, bool bigEndian) {
    Clear();
    BigEndian = bigEndian;
    BaseOffset = base;
    const int64_t pos = stream.Position();
    const int64_t size = stream.Size();
    if (pos < 0 || pos > size - 2) return false;
    uint8_t c[2];
    stream.ReadBuffer(c, 2);
    const uint16_t count = GetOrdered16(c, BigEndian);
    if (count > kMaxEntries) return false;
    if (pos + 2 + 12ll * count > size) return false;
    for (uint16_t i = 0; i < count; ++i) {
        // Each entry is re-seeked because the previous entry's read may have moved the stream to
        // its external value.
        stream.Seek(pos + 2 + 12ll * i, soBeginning);
        TTiffRecItem e(BigEndian);
        if (!e.ReadFrom(stream, base, size)) continue;
        switch (e.Tag()) {
        case 0x8769: ExifIfdOffset = e.Number(0); break;
        case 0x8825: GpsIfdOffset = e.Number(0); break;
        case 0xA005: InteropIfdOffset = e.Number(0); break;
        // Only the first value of strip or JPEG offsets and lengths is recorded; a later entry
        // with one of these tags overwrites an earlier one.
        case 0x0111: case 0x0201: DataOffset = e.Number(0); break;
        case 0x0117: case 0x0202: DataLength = e.Number(0); break;
        default: break;
        }
        Entries.push_back(std::move(e));
    }
    const int64_t next = pos + 2 + 12ll * count;
    // Without four bytes after the table the next offset stays 0, which ends the directory chain.
    if (next + 4 <= size) {
        uint8_t n[4];
        stream.Seek(next, soBeginning);
        stream.ReadBuffer(n, 4);
        NextIfdOffset = GetOrdered32(n, BigEndian);
    }
    return true;
}

// Must match WriteTo byte for byte: 2 count bytes, 12 per entry and 4 next-offset bytes give
// 12n+6, plus external data rounded to even after each entry. Three entries with 10 and 7 external
// bytes: 42, 52, 59 rounded to 60.
uint64_t TIFDItem::GetSize() const {
    if (Entries.empty()) return 0;
    uint64_t total = 12ull * Entries.size() + 6;
    for (const auto& e : Entries) {
        if (e.Tag() == 0x927C && MakerNote) total += MakerNoteHeader.size() + MakerNote->GetSize();
        else if (e.External()) total += e.Data.size();
        total = RoundEven(total);
    }
    return total;
}

// Appends at the stream end: count, a zeroed table, then each entry's external data with its table
// slot patched afterwards. Offsets are stored relative to base. An empty directory writes nothing
// and returns the current end.
int64_t TIFDItem::WriteTo(TStream& stream, int64_t base, uint32_t nextIfdOffset) {
    const int64_t start = stream.Seek(0, soEnd);
    if (Entries.empty()) return start;
    // Entries go out in ascending tag order; stable_sort keeps duplicate tags in their loaded
    // order.
    std::stable_sort(Entries.begin(), Entries.end(), [](const TTiffRecItem& a, const TTiffRecItem& b) { return a.Tag() < b.Tag(); });
    uint8_t b[4];
    Put16(b, static_cast<uint16_t>(Entries.size()), BigEndian);
    stream.WriteBuffer(b, 2);
    std::vector<uint8_t> zeros(12 * Entries.size() + 4, 0);
    stream.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
    for (size_t i = 0; i < Entries.size(); ++i) {
        TTiffRecItem& e = Entries[i];
        const int64_t end = stream.Seek(0, soEnd);
        // A parsed maker note is written as its header bytes then its nested directory, with
        // offsets relative to the same base as the outer structure; the entry becomes undefined
        // bytes counting both.
        if (e.Tag() == 0x927C && MakerNote) {
            if (!MakerNoteHeader.empty()) stream.WriteBuffer(MakerNoteHeader.data(), static_cast<int64_t>(MakerNoteHeader.size()));
            const int64_t after = MakerNote->WriteTo(stream, base, 0);
            e.SetType(ttUndefined);
            e.SetCount(static_cast<uint32_t>(after - end));
            e.SetValue(static_cast<uint32_t>(end - base));
        } else if (e.External()) {
            e.SetValue(static_cast<uint32_t>(end - base));
            stream.WriteBuffer(e.Data.data(), static_cast<int64_t>(e.Data.size()));
        }
        // This moves the position into the table; PadEven and the next loop's seek to the end
        // bring it back.
        WriteAt(stream, start + 2 + 12 * static_cast<int64_t>(i), e.Raw, 12);
        PadEven(stream);
    }
    Put32(b, nextIfdOffset, BigEndian);
    // The next-directory offset fills the 4 bytes reserved after the table.
    WriteAt(stream, start + 2 + 12 * static_cast<int64_t>(Entries.size()), b, 4);
    return stream.Seek(0, soEnd);
}

// ---- TExifItemEx

bool TExifItemEx::ReadSub(TStream& s, TIFDItem& dir, uint32_t offset, int64_t size) {
    // Offset 0 means no directory. Positions already read are remembered in FWalked so a chain
    // that points back stops instead of looping; on any failure dir stays empty.
    dir.Clear();
    const int64_t pos = BaseOffset + offset;
    // At least the 2-byte entry count must fit before the stream end.
    if (offset == 0 || pos > size - 2) return false;
    // a directory that links back to one read already is no new directory
    if (std::find(FWalked.begin(), FWalked.end(), pos) != FWalked.end()) return false;
    FWalked.push_back(pos);
    s.Seek(pos, soBeginning);
    if (!dir.ReadFrom(s, BaseOffset, BigEndian)) {
        dir.Clear();
        return false;
    }
    return true;
}

// Text of an ASCII IFD0 entry limited to 256 bytes, or empty when the tag is missing or has
// another type.
std::string TExifItemEx::Ifd0Text(uint16_t tag) {
    TTiffRecItem* e = Ifd0.Find(tag);
    if (!e || e->Type() != ttAscii) return "";
    const uint8_t* p = e->ValueBytes();
    return CleanExifText(p, static_cast<size_t>(std::min<uint64_t>(e->ValueSize(), 256)));
}

// For the makes listed, the maker note is parsed into a nested directory so WriteTo can move it
// and rewrite its offsets; header counts the bytes before that directory. Whenever a check fails,
// the note stays an opaque blob copied as loaded.
void TExifItemEx::ParseMakerNote(TStream& s, int64_t size) {
    TTiffRecItem* note = ExifIfd.Find(0x927C);
    if (!note || !note->External()) return;
    const std::vector<uint8_t>& d = note->Data;
    if (BytesStartWith(d, "ORIN_MNH")) return;
    const std::string make = Ifd0Text(0x010F);
    size_t header = 0;
    bool big = BigEndian;
    std::vector<uint16_t> removed;
    if (StartsWithNoCase(make, "NIKON")) {
        // A note starting with "NIKON" has its directory 8 bytes in; without that prefix the
        // directory starts at byte 0.
        if (StartsWithNoCase(std::string(d.begin(), d.begin() + std::min<size_t>(d.size(), 5)), "NIKON")) {
            // a note with a TIFF header of its own has offsets relative to itself: kept as it is
            if (d.size() >= 12 && ByteOrderMarkOf(d.data() + 10) != TByteOrderMark::None) return;
            header = 8;
        }
    } else if (StartsWithNoCase(make, "OLYMP")) {
        if (!BytesStartWith(d, "OLYMP")) return;
        header = 8;
    } else if (StartsWithNoCase(make, "SEIKO")) {
        if (!BytesStartWith(d, "EPSON")) return;
        header = 8;
    } else if (StartsWithNoCase(make, "CANON") || StartsWithNoCase(make, "CASIO")) {
        header = 0;
    } else if (StartsWithNoCase(make, "SONY")) {
        if (!BytesStartWith(d, "SONY DSC")) return;
        header = 12;
    } else if (StartsWithNoCase(make, "MINOL") || StartsWithNoCase(make, "KONICA MINOLTA")) {
        // Konica Minolta cameras write the Minolta layout: offsets from the TIFF header that a copied
        // blob would get wrong
        removed = {0x0081, 0x0010};
    } else if (StartsWithNoCase(make, "PENTAX")) {
        if (!BytesStartWith(d, "AOC") || d.size() < 6) return;
        header = 6;
        // "AOC" followed by two bytes: "MM" at bytes 4-5 selects big-endian, anything else
        // little-endian, independent of the outer order.
        big = d[4] == 'M' && d[5] == 'M';
        removed = {0x0002, 0x0003, 0x0004};
    } else if (StartsWithNoCase(make, "Panasonic")) {
        if (!BytesStartWith(d, "Panasonic")) return;
        header = 12;
    } else {
        return;
    }
    // The header and the 2-byte entry count must fit inside the note.
    if (d.size() < header + 2) return;
    auto dir = std::make_unique<TIFDItem>(big);
    // The note's stored offset is relative to BaseOffset; the directory begins header bytes
    // further on.
    const int64_t pos = BaseOffset + note->Value() + static_cast<int64_t>(header);
    if (pos > size - 2) return;
    s.Seek(pos, soBeginning);
    try {
        // A failed, empty or truncated nested directory leaves the raw note in place.
        if (!dir->ReadFrom(s, BaseOffset, big) || dir->Entries.empty()) return;
    } catch (const Exception&) {
        return;
    }
    for (uint16_t t : removed) dir->Remove(t);
    // Entry 0x0E00 is kept only when it is external data beginning with "PrintIM"; otherwise it is
    // dropped from the nested directory.
    if (TTiffRecItem* pim = dir->Find(0x0E00); pim && !(pim->External() && BytesStartWith(pim->Data, "PrintIM")))
        dir->Remove(0x0E00);
    ExifIfd.MakerNoteHeader.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(header));
    ExifIfd.MakerNote = std::move(dir);
}

// Open and read errors come back as false with Valid cleared.
bool TExifItemEx::LoadFromFile(const std::string& name, bool keepTail) {
    FileName = name;
    try {
        TFileStream f(name, TFileStream::fmOpenRead);
        return LoadFromStream(f, keepTail);
    } catch (const Exception&) {
        Valid = false;
        return false;
    }
}

// All state and the load budget are reset first. With an APP1 segment only its payload is copied
// to memory and parsed, so offsets count from its TIFF header; otherwise the whole stream is read
// as TIFF from position 0. IFD0 must succeed; the other directories are read when their pointers
// are set.
bool TExifItemEx::LoadFromStream(TStream& stream, bool keepTail) {
    Valid = false;
    HasApp1 = false;
    FWalked.clear();
    for (TIFDItem* d : {&Ifd0, &ExifIfd, &GpsIfd, &InteropIfd, &Ifd1, &Ifd1Exif, &Ifd1Gps, &Ifd1Interop}) d->Clear();
    ImageTail.Clear();
    Thumbnail.Clear();
    tLoadBudget = kMaxLoadedValueBytes;
    try {
        int64_t tiff = 0, payloadEnd = 0;
        bool app1 = false;
        try {
            // An error while searching for APP1 counts as no APP1, so the stream is tried as plain
            // TIFF.
            app1 = FindExifApp1(stream, tiff, payloadEnd);
        } catch (const Exception&) {
            app1 = false;
        }
        // the APP1 payload alone is parsed: nothing outside the segment is taken for EXIF data
        TMemoryStream payload;
        TStream* s = &stream;
        int64_t size = stream.Size();
        if (app1) {
            HasApp1 = true;
            stream.Seek(tiff, soBeginning);
            payload.CopyFrom(stream, payloadEnd - tiff);
            s = &payload;
            size = payload.Size();
            BaseOffset = 0;
        } else {
            BaseOffset = 0;
        }
        if (size < 8) return false;
        s->Seek(BaseOffset, soBeginning);
        s->ReadBuffer(TiffHeader, 8);
        if (ByteOrderMarkOf(TiffHeader) == TByteOrderMark::None) return false;
        BigEndian = ByteOrderMarkOf(TiffHeader) == TByteOrderMark::Big;
        for (TIFDItem* d : {&Ifd0, &ExifIfd, &GpsIfd, &InteropIfd, &Ifd1, &Ifd1Exif, &Ifd1Gps, &Ifd1Interop}) d->BigEndian = BigEndian;
        // Bytes 2-3 must hold the TIFF magic 42 in the detected byte order.
        if (GetOrdered16(TiffHeader + 2, BigEndian) != 42) return false;
        // A missing or unreadable IFD0 fails the load with Valid still false.
        if (!ReadSub(*s, Ifd0, GetOrdered32(TiffHeader + 4, BigEndian), size)) return false;
        Valid = true;
        if (Ifd0.ExifIfdOffset && ReadSub(*s, ExifIfd, Ifd0.ExifIfdOffset, size)) ParseMakerNote(*s, size);
        if (Ifd0.GpsIfdOffset) ReadSub(*s, GpsIfd, Ifd0.GpsIfdOffset, size);
        // A failed Exif read leaves ExifIfd cleared, so its Interop offset is 0 and this is
        // skipped.
        if (ExifIfd.InteropIfdOffset) ReadSub(*s, InteropIfd, ExifIfd.InteropIfdOffset, size);
        if (Ifd0.NextIfdOffset) {
            bool ok = ReadSub(*s, Ifd1, Ifd0.NextIfdOffset, size);
            if (ok && Ifd1.ExifIfdOffset) ReadSub(*s, Ifd1Exif, Ifd1.ExifIfdOffset, size);
            if (ok && Ifd1.GpsIfdOffset) ReadSub(*s, Ifd1Gps, Ifd1.GpsIfdOffset, size);
            if (ok && Ifd1Exif.InteropIfdOffset) ReadSub(*s, Ifd1Interop, Ifd1Exif.InteropIfdOffset, size);
            // The thumbnail is copied only with both offset and length set and inside the data;
            // otherwise the whole IFD1 group is discarded.
            if (ok && Ifd1.DataOffset && Ifd1.DataLength) {
                const int64_t at = BaseOffset + Ifd1.DataOffset;
                if (at + Ifd1.DataLength > size) ok = false;
                else {
                    s->Seek(at, soBeginning);
                    Thumbnail.CopyFrom(*s, Ifd1.DataLength);
                }
            }
            if (!ok) {
                for (TIFDItem* d : {&Ifd1, &Ifd1Exif, &Ifd1Gps, &Ifd1Interop}) d->Clear();
                Thumbnail.Clear();
            }
        }
        // The tail comes from the original stream: after the APP1 segment for JPEG input, else
        // from the first strip or JPEG offset of IFD0. With no such offset, from is 0 and the
        // whole stream is kept.
        if (keepTail) {
            const int64_t from = app1 ? payloadEnd : BaseOffset + Ifd0.DataOffset;
            if (from < stream.Size()) {
                stream.Seek(from, soBeginning);
                ImageTail.CopyFrom(stream, stream.Size() - from);
            }
        }
        IsOldOrinSoftware = fv::IsOldOrinSoftware(Ifd0Text(0x0131));
        return true;
    } catch (const Exception&) {
        // An error after IFD0 was read keeps the load valid, but the tail and the software flag
        // below are then not set.
        if (!Valid) return false;
        // a structure cut in its IFD1 part keeps the rest
        for (TIFDItem* d : {&Ifd1, &Ifd1Exif, &Ifd1Gps, &Ifd1Interop}) d->Clear();
        Thumbnail.Clear();
        return true;
    }
}

void TExifItemEx::EnsureVersions() {
    if (!ExifIfd.Find(0x9000)) ExifIfd.SetBytes(0x9000, ttUndefined, {'0', '2', '2', '1'});
    if (!ExifIfd.Find(0xA000)) ExifIfd.SetBytes(0xA000, ttUndefined, {'0', '1', '0', '0'});
    if (!GpsIfd.Empty() && !GpsIfd.Find(0x0000)) GpsIfd.SetBytes(0x0000, ttByte, {2, 2, 0, 0});
}

// Switches to APP1 output with IFD0 at offset 8 and removes tags describing image data layout
// (dimensions, compression, strips, sample format, sub-IFDs) from four directories.
void TExifItemEx::MakeMinimal() {
    HasApp1 = true;
    TiffHeader[0] = TiffHeader[1] = BigEndian ? 'M' : 'I';
    Put16(TiffHeader + 2, 42, BigEndian);
    Put32(TiffHeader + 4, 8, BigEndian);
    static const uint16_t kImageTags[] = {0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0111,
                                          0x0115, 0x0116, 0x0117, 0x011C, 0x0212, 0x014A};
    for (TIFDItem* d : {&Ifd0, &ExifIfd, &Ifd1, &Ifd1Exif})
        for (uint16_t t : kImageTags) d->Remove(t);
}

void TExifItemEx::DropThumbnail() {
    for (TIFDItem* d : {&Ifd1, &Ifd1Exif, &Ifd1Gps, &Ifd1Interop}) d->Clear();
    Thumbnail.Clear();
}

// The tail becomes the JPEG from its first non-APPn marker on, without SOI or APPn segments;
// SaveToStream's APP1 form supplies the SOI. When no such marker is found the tail stays empty.
void TExifItemEx::SetImage(const std::vector<uint8_t>& jpeg, int height, int width) {
    ImageTail.Clear();
    const int64_t start = JpegDataStart(jpeg);
    if (start > 0) ImageTail.WriteBuffer(jpeg.data() + start, static_cast<int64_t>(jpeg.size()) - start);
    // the copy is upright: every reader must show it as it is
    Ifd0.SetShort(0x0112, 1);
    const TDateTime now = Now();
    // The date is the current time, or 19 blanks when Now gives a non-positive value.
    Ifd0.SetAscii(0x0132, now > 0 ? DateTimeToExifStr(now) : std::string(19, ' '));
    ExifIfd.SetLong(0xA002, static_cast<uint32_t>(width));
    ExifIfd.SetLong(0xA003, static_cast<uint32_t>(height));
    // 1: a directly photographed picture (2 and above are reserved values)
    ExifIfd.SetBytes(0xA301, ttUndefined, {1});
    // Interop dimensions are updated only when both tags already exist.
    if (InteropIfd.Find(0x1001) && InteropIfd.Find(0x1002)) {
        InteropIfd.SetLong(0x1001, static_cast<uint32_t>(width));
        InteropIfd.SetLong(0x1002, static_cast<uint32_t>(height));
    }
}

// The thumbnail becomes SOI plus the JPEG from its first non-APPn marker, so APPn segments are
// removed. IFD1 is rebuilt unless its compression is already 6, and 0x0201 starts at 0 until
// SaveToStream sets the real offset; portrait uses orientation 6.
void TExifItemEx::SetThumbnailJpeg(const std::vector<uint8_t>& jpeg, bool portrait) {
    Thumbnail.Clear();
    const int64_t start = JpegDataStart(jpeg);
    if (start <= 0) {
        DropThumbnail();
        return;
    }
    const uint8_t soi[2] = {0xFF, 0xD8};
    Thumbnail.WriteBuffer(soi, 2);
    Thumbnail.WriteBuffer(jpeg.data() + start, static_cast<int64_t>(jpeg.size()) - start);
    TTiffRecItem* c = Ifd1.Find(0x0103);
    if (!c || c->Number(0) != 6) {
        Ifd1.Clear();
        Ifd1.BigEndian = BigEndian;
    }
    Ifd1.SetShort(0x0103, 6);
    Ifd1.SetShort(0x0112, portrait ? 6 : 1);
    Ifd1.SetRational(0x011A, 72, 1);
    Ifd1.SetRational(0x011B, 72, 1);
    Ifd1.SetShort(0x0128, 2);
    Ifd1.SetLong(0x0201, 0);
    Ifd1.SetLong(0x0202, static_cast<uint32_t>(Thumbnail.Size()));
}

namespace {

// a pointer entry exists exactly when its directory has entries
void LinkPointer(TIFDItem& parent, uint16_t tag, const TIFDItem& child) {
    // An empty child loses its pointer entry; otherwise a placeholder is added.
    if (child.Empty()) parent.Remove(tag);
    else if (!parent.Find(tag)) parent.SetLong(tag, 0);  // its value is set once the layout is known
}

}  // namespace

// Returns the bytes written, or 0 when nothing was written. The first attempt keeps everything;
// when too big and dropping is allowed, IFD1 and the thumbnail are removed once and the layout is
// redone.
int64_t TExifItemEx::SaveToStream(TStream& stream, bool allowDropThumbnail) {
    if (!Valid) return 0;
    EnsureVersions();
    for (int attempt = 0; attempt < 2; ++attempt) {
        LinkPointer(Ifd0, 0x8769, ExifIfd);
        LinkPointer(Ifd0, 0x8825, GpsIfd);
        LinkPointer(ExifIfd, 0xA005, InteropIfd);
        if (!Ifd1.Empty()) {
            LinkPointer(Ifd1, 0x8769, Ifd1Exif);
            LinkPointer(Ifd1, 0x8825, Ifd1Gps);
            LinkPointer(Ifd1Exif, 0xA005, Ifd1Interop);
        }
        // Without thumbnail bytes the offset and length tags go; with them, the length follows the
        // current thumbnail when an offset tag exists.
        if (Thumbnail.Size() == 0) {
            Ifd1.Remove(0x0201);
            Ifd1.Remove(0x0202);
        } else if (Ifd1.Find(0x0201)) {
            Ifd1.SetLong(0x0202, static_cast<uint32_t>(Thumbnail.Size()));
        }
        // layout relative to the TIFF header
        uint64_t pos = 8;
        const uint64_t ifd0 = pos;
        pos += Ifd0.GetSize();
        const uint64_t exif = pos;
        pos += ExifIfd.GetSize();
        const uint64_t gps = pos;
        pos += GpsIfd.GetSize();
        const uint64_t interop = pos;
        pos += InteropIfd.GetSize();
        const uint64_t ifd1 = pos;
        pos += Ifd1.GetSize();
        const uint64_t thumb = pos;
        // Thumbnail space is reserved only while IFD1 has entries, padded to even: IFD1 ending at
        // 1000 with 5001 bytes puts the next directory at 6002.
        if (!Ifd1.Empty()) pos = RoundEven(pos + static_cast<uint64_t>(Thumbnail.Size()));
        const uint64_t ifd1Exif = pos;
        pos += Ifd1Exif.GetSize();
        const uint64_t ifd1Gps = pos;
        pos += Ifd1Gps.GetSize();
        const uint64_t ifd1Interop = pos;
        pos += Ifd1Interop.GetSize();
        // Offsets must fit 32 bits, and in APP1 form the 16-bit length field counts itself, "Exif"
        // and two NULs (8 bytes) plus the TIFF data: 65527 bytes of data fit, 65528 do not.
        if (pos > 0xFFFFFFFFull || (HasApp1 && pos + 8 > 65535)) {
            if (attempt == 0 && allowDropThumbnail && (Thumbnail.Size() > 0 || !Ifd1.Empty())) {
                DropThumbnail();
                continue;
            }
            return 0;
        }
        // Pointer entries are inline LONGs, so patching them changes no directory size and the
        // layout computed above stays valid.
        auto setPtr = [](TIFDItem& d, uint16_t tag, uint64_t v) {
            if (d.Find(tag)) d.SetLong(tag, static_cast<uint32_t>(v));
        };
        setPtr(Ifd0, 0x8769, exif);
        setPtr(Ifd0, 0x8825, gps);
        setPtr(ExifIfd, 0xA005, interop);
        setPtr(Ifd1, 0x8769, ifd1Exif);
        setPtr(Ifd1, 0x8825, ifd1Gps);
        setPtr(Ifd1Exif, 0xA005, ifd1Interop);
        setPtr(Ifd1, 0x0201, thumb);
        // Strip offsets move together so the first lands at the thumbnail: 5000 and 6000 with
        // thumb at 900 become 900 and 1900.
        if (TTiffRecItem* strips = Ifd1.Find(0x0111); strips && Thumbnail.Size() > 0) {
            const uint32_t first = strips->Number(0);
            for (uint32_t i = 0; i < strips->Count(); ++i)
                strips->SetNumber(i, strips->Number(i) - first + static_cast<uint32_t>(thumb));
        }
        TMemoryStream t;
        uint8_t header[8];
        header[0] = header[1] = BigEndian ? 'M' : 'I';
        Put16(header + 2, 42, BigEndian);
        Put32(header + 4, static_cast<uint32_t>(ifd0), BigEndian);
        t.WriteBuffer(header, 8);
        // each directory must land where the layout put it, or the pointers would lie
        auto place = [&](TIFDItem& d, uint64_t at, uint32_t next) {
            if (d.Empty()) return true;
            if (static_cast<uint64_t>(t.Seek(0, soEnd)) != at) return false;
            d.WriteTo(t, 0, next);
            return true;
        };
        // IFD0 links to IFD1 only when IFD1 has entries.
        bool ok = place(Ifd0, ifd0, Ifd1.Empty() ? 0 : static_cast<uint32_t>(ifd1)) && place(ExifIfd, exif, 0) &&
                  place(GpsIfd, gps, 0) && place(InteropIfd, interop, 0) && place(Ifd1, ifd1, 0);
        if (ok && !Ifd1.Empty()) {
            ok = static_cast<uint64_t>(t.Seek(0, soEnd)) == thumb;
            t.WriteBuffer(Thumbnail.Data().data(), Thumbnail.Size());
            PadEven(t);
        }
        ok = ok && place(Ifd1Exif, ifd1Exif, 0) && place(Ifd1Gps, ifd1Gps, 0) && place(Ifd1Interop, ifd1Interop, 0);
        // The written TIFF data must match the planned total exactly.
        if (!ok || static_cast<uint64_t>(t.Size()) != pos) return 0;
        int64_t written = 0;
        // Writes SOI, the APP1 marker, the big-endian length and "Exif" with its two NULs, 12
        // bytes before the TIFF data; the size check above keeps len within 16 bits.
        if (HasApp1) {
            const uint16_t len = static_cast<uint16_t>(t.Size() + 8);
            const uint8_t app1[10] = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                                      'E', 'x', 'i', 'f'};
            const uint8_t nul[2] = {0, 0};
            stream.WriteBuffer(app1, 10);
            stream.WriteBuffer(nul, 2);
            written += 12;
        }
        stream.WriteBuffer(t.Data().data(), t.Size());
        written += t.Size();
        if (ImageTail.Size() > 0) {
            stream.WriteBuffer(ImageTail.Data().data(), ImageTail.Size());
            written += ImageTail.Size();
        }
        return written;
    }
    return 0;
}

// Gives an empty vector when saving fails.
std::vector<uint8_t> TExifItemEx::SaveToBytes(bool allowDropThumbnail) {
    TMemoryStream m;
    if (SaveToStream(m, allowDropThumbnail) <= 0) return {};
    return std::move(m.Data());
}

// Walks from after SOI over APPn segments (markers E0 to EF), skipping 2 plus the stored length
// each; SOI then APP0 of length 16 puts p at 20. Returns the offset of the first other marker, or
// -1 for non-JPEG data, a byte other than 0xFF or running out of data.
int64_t JpegDataStart(const std::vector<uint8_t>& jpeg) {
    const size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return -1;
    size_t p = 2;
    while (p + 4 <= n) {
        if (jpeg[p] != 0xFF) return -1;
        const uint8_t m = jpeg[p + 1];
        if (m < 0xE0 || m > 0xEF) return static_cast<int64_t>(p);
        p += 2 + ((static_cast<size_t>(jpeg[p + 2]) << 8) | jpeg[p + 3]);
    }
    return -1;
}

// Collects ICC profile, Photoshop and XMP segments, each with its marker and length, up to SOS or
// EOI; other segments such as Exif APP1 are left out. A bad marker, length or read error ends the
// walk and returns what was gathered.
std::vector<uint8_t> CarriedSegments(TStream& s) {
    std::vector<uint8_t> out;
    try {
        s.Seek(0, soBeginning);
        uint8_t m[4];
        if (s.Read(m, 2) != 2 || m[0] != 0xFF || m[1] != 0xD8) return out;
        const int64_t size = s.Size();
        while (s.Position() + 4 <= size) {
            s.ReadBuffer(m, 4);
            if (m[0] != 0xFF || m[1] == 0xDA || m[1] == 0xD9) break;
            // The stored length counts its own two bytes, so a segment spans len+2 bytes from its
            // marker.
            const int64_t len = (m[2] << 8) | m[3];
            const int64_t start = s.Position();
            if (len < 2 || start - 2 + len > size) break;
            std::vector<uint8_t> seg(static_cast<size_t>(len + 2));
            std::memcpy(seg.data(), m, 4);
            s.ReadBuffer(seg.data() + 4, len - 2);
            auto payloadIs = [&](const char* id) {
                // Matching includes the NUL, so the identifier must be followed by a zero byte.
                size_t k = std::strlen(id) + 1;  // with its NUL
                return seg.size() >= 4 + k && std::memcmp(seg.data() + 4, id, k) == 0;
            };
            bool keep = false;
            if (m[1] == 0xE2 && payloadIs("ICC_PROFILE")) keep = true;
            else if (m[1] == 0xED && payloadIs("Photoshop 3.0")) keep = true;
            else if (m[1] == 0xE1 && payloadIs("http://ns.adobe.com/xap/1.0/")) {
                keep = true;
                // the XMP orientation says 1 as the EXIF one does (one digit for one: no length changes)
                std::string text(seg.begin(), seg.end());
                for (const char* key : {"tiff:Orientation=\"", "<tiff:Orientation>"}) {
                    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
                        size_t v = at + std::strlen(key);
                        if (v < seg.size() && seg[v] >= '1' && seg[v] <= '8' && v + 1 < seg.size() &&
                            (seg[v + 1] == '"' || seg[v + 1] == '<'))
                            seg[v] = '1';
                    }
                }
            }
            if (keep) out.insert(out.end(), seg.begin(), seg.end());
            // Moves to the segment end whether it was kept or not.
            s.Seek(start - 2 + len, soBeginning);
        }
    } catch (const Exception&) {
    }
    return out;
}

}  // namespace fv
