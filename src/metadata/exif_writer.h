#pragma once
// The EXIF structure of a photo as editable directories, written out again with every offset
// recomputed: what a saved copy of a photo carries over from its source. The maker note is parsed
// where its layout is known (its offsets then move with it) and kept as an opaque blob otherwise.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace fv {

// One directory entry, kept in the file's byte order.
class TTiffRecItem {
public:
    explicit TTiffRecItem(bool bigEndian = false) : BigEndian(bigEndian) {}
    bool BigEndian;
    uint8_t Raw[12] = {};       // tag, type, count, value-or-offset, in file byte order
    std::vector<uint8_t> Data;  // the value when it does not fit the entry (file byte order)

    uint16_t Tag() const;
    uint16_t Type() const;
    uint32_t Count() const;
    uint32_t Value() const;  // the value field as a 32-bit number
    void SetTag(uint16_t v);
    void SetType(uint16_t v);
    void SetCount(uint32_t v);
    void SetValue(uint32_t v);
    // count x the type's size, in 64 bits (a count near 2^32 of doubles does not wrap)
    uint64_t ValueSize() const;
    bool External() const { return ValueSize() > 4; }
    // the value bytes (inline or external)
    const uint8_t* ValueBytes() const { return External() ? Data.data() : Raw + 8; }
    // the n-th SHORT / LONG value; SetNumber writes one in place (false beyond the count)
    uint32_t Number(uint32_t n) const;
    bool SetNumber(uint32_t n, uint32_t v);
    // reads the 12 bytes at the stream position; false (the entry is dropped) for an unknown
    // type or a value that does not lie inside the stream
    bool ReadFrom(TStream& stream, int64_t base, int64_t streamSize);
};

// One directory with the offsets its entries name.
class TIFDItem {
public:
    explicit TIFDItem(bool bigEndian = false) : BigEndian(bigEndian) {}
    virtual ~TIFDItem() = default;
    TIFDItem(const TIFDItem&) = delete;
    TIFDItem& operator=(const TIFDItem&) = delete;

    bool BigEndian;
    int64_t BaseOffset = 0;
    uint32_t NextIfdOffset = 0;
    uint32_t ExifIfdOffset = 0, GpsIfdOffset = 0, InteropIfdOffset = 0;
    uint32_t DataOffset = 0, DataLength = 0;
    std::vector<uint8_t> MakerNoteHeader;
    std::unique_ptr<TIFDItem> MakerNote;  // the parsed maker-note directory (entry 0x927C)
    std::vector<TTiffRecItem> Entries;

    // reads the directory at the stream position; false when it cannot be a directory (more than
    // 200 entries, the count or the next link outside the stream)
    virtual bool ReadFrom(TStream& stream, int64_t base, bool bigEndian);
    // writes at the stream's end (empty: nothing) with offsets relative to base; returns the end
    virtual int64_t WriteTo(TStream& stream, int64_t base, uint32_t nextIfdOffset);
    // the bytes WriteTo will take
    virtual uint64_t GetSize() const;

    bool Empty() const { return Entries.empty(); }
    void Clear();
    TTiffRecItem* Find(uint16_t tag);
    void Remove(uint16_t tag);
    // an entry of one SHORT or LONG, replaced or added
    void SetShort(uint16_t tag, uint16_t v);
    void SetLong(uint16_t tag, uint32_t v);
    void SetRational(uint16_t tag, uint32_t num, uint32_t den);
    void SetBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes);
    void SetAscii(uint16_t tag, const std::string& text);  // with its NUL
};

class TExifItemEx {
public:
    TExifItemEx() = default;
    TExifItemEx(const TExifItemEx&) = delete;
    TExifItemEx& operator=(const TExifItemEx&) = delete;

    std::string FileName;
    bool HasApp1 = false;
    bool BigEndian = false;
    bool IsOldOrinSoftware = false;
    uint8_t TiffHeader[8] = {};
    int64_t BaseOffset = 0;
    TIFDItem Ifd0, ExifIfd, GpsIfd, InteropIfd, Ifd1, Ifd1Exif, Ifd1Gps, Ifd1Interop;
    TMemoryStream ImageTail;
    TMemoryStream Thumbnail;
    bool Valid = false;

    // JPEG files through their "Exif" APP1 segment, other files as TIFF structures
    bool LoadFromFile(const std::string& name, bool keepTail);
    bool LoadFromStream(TStream& stream, bool keepTail);
    // bytes written, 0 when the structure does not fit an APP1 segment
    int64_t SaveToStream(TStream& stream, bool allowDropThumbnail);
    std::vector<uint8_t> SaveToBytes(bool allowDropThumbnail);
    // the tail becomes the new JPEG from its first marker after the APPn segments; IFD0 orientation
    // 1, modification date now, the new pixel size
    void SetImage(const std::vector<uint8_t>& jpeg, int height, int width);
    // the IFD1 thumbnail from a finished JPEG of 160 x 120 (portrait: turned on its side)
    void SetThumbnailJpeg(const std::vector<uint8_t>& jpeg, bool portrait);
    void DropThumbnail();
    void MakeMinimal();
    void EnsureVersions();

private:
    bool ReadSub(TStream& s, TIFDItem& dir, uint32_t offset, int64_t size);
    void ParseMakerNote(TStream& s, int64_t size);
    std::string Ifd0Text(uint16_t tag);
    std::vector<int64_t> FWalked;
};

// Position of the first marker after SOI that is not APP0..APP15 (where a JPEG's picture data and
// tables begin), or -1.
int64_t JpegDataStart(const std::vector<uint8_t>& jpeg);

// The segments of a JPEG file a copy carries after its EXIF segment: the ICC profile (APP2), XMP
// (APP1, its orientation set to 1) and IPTC (APP13), each with its marker and length, in file order.
std::vector<uint8_t> CarriedSegments(TStream& source);

}  // namespace fv
