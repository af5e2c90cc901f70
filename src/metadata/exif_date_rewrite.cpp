/*
 * Replaces a photo's DateTimeOriginal text in place after finding it through a JPEG's Exif APP1
 * segment or through a bare TIFF header. A read stream over the opened descriptor feeds the TIFF
 * reader, so the bytes that are checked come from the same file that pwrite later changes. While
 * walking, it records the TIFF header and each walked directory table as keep-out ranges. The new
 * text is written only when the old field lies inside the payload, clears those ranges and reads
 * as a date. The write is then read back and compared.
 */
#include "metadata/exif_date_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "metadata/jpeg_info.h"
#include "metadata/tiff_info.h"
#include "platform/byte_order.h"
#include "platform/file_name.h"
#include "platform/stream.h"

namespace fv {

namespace {

// reads an open file by position, so that the descriptor that is checked is the one written
class TFdReadStream : public TStream {
public:
    TFdReadStream(int fd, int64_t size) : FFd(fd), FSize(size) {}
    // Reads from FPos with pread, clipped to the size fixed at construction, and retries on EINTR.
    // It stops at end of file or on an error, and FPos advances only by the bytes actually read,
    // so a short result tells the caller what arrived. For example, with FSize 100 and FPos 90, a
    // request for 20 reads at most 10.
    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0 || FPos >= FSize) return 0;
        if (count > FSize - FPos) count = FSize - FPos;
        int64_t done = 0;
        while (done < count) {
            ssize_t n = ::pread(FFd, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done), FPos + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        FPos += done;
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // The origin is the start, the current position or the size. A negative result is clamped to
    // 0, while a position past FSize is kept and makes Read return 0.
    int64_t Seek(int64_t offset, int origin) override {
        int64_t p = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FSize + offset;
        FPos = p < 0 ? 0 : p;
        return FPos;
    }
    void SetSize(int64_t) override { throw EStreamError("Stream is read-only"); }
    int64_t Size() override { return FSize; }

private:
    int FFd;
    // This is the fstat size taken when the stream is built; reads never go past it, even if the
    // file grows meanwhile.
    int64_t FSize;
    int64_t FPos = 0;
};

struct TRange {
    int64_t Begin, End;  // [Begin, End)
    // The test is half-open: [10,20) and [20,28) do not overlap, while [10,20) and [19,21) do.
    bool Overlaps(int64_t b, int64_t e) const { return b < End && Begin < e; }
};

}  // namespace

// Walks the JPEG markers after the SOI. Each segment length is checked against the stream size
// before the segment is examined or skipped. Only an APP1 with room for the 6-byte identifier and
// an 8-byte TIFF header is tested; a match yields the TIFF start just past the identifier and the
// segment end. EOI or SOS ends the search with false.
bool FindExifApp1(TStream& s, int64_t& tiffStart, int64_t& payloadEnd) {
    FindJpegStart(s);
    uint8_t m[2];
    s.ReadBuffer(m, 2);  // SOI
    const int64_t size = s.Size();
    while (s.Position() + 4 <= size) {
        s.ReadBuffer(m, 2);
        if (m[0] != 0xFF) return false;
        if (m[1] == 0xFF) {  // fill byte
            // Steps back one byte so that the second FF is read again as the first byte of the
            // next marker.
            s.Seek(-1, soCurrent);
            continue;
        }
        if (m[1] == 0xD9 || m[1] == 0xDA) return false;  // no metadata after the scan starts
        // Marker 0x01 and the restart markers D0 to D7 stand alone, with no length field, so
        // nothing is skipped for them.
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) continue;
        uint8_t l[2];
        s.ReadBuffer(l, 2);
        // The big-endian length counts its own two bytes, so the segment ends at start - 2 + len;
        // for example, len 16 read with start 20 ends at 34.
        const int64_t len = (l[0] << 8) | l[1];
        const int64_t start = s.Position();
        if (len < 2 || start - 2 + len > size) return false;  // a length that lies about the file
        // The minimum of 16 covers the 2 length bytes, the 6-byte identifier and an 8-byte TIFF
        // header.
        if (m[1] == 0xE1 && len >= 2 + 6 + 8) {
            uint8_t id[6];
            s.ReadBuffer(id, 6);
            if (IsExifHeader(id)) {
                tiffStart = start + 6;
                payloadEnd = start - 2 + len;
                return true;
            }
        }
        s.Seek(start - 2 + len, soBeginning);
    }
    return false;
}

namespace {

// Both helpers store the reason only when the caller passed an error string.
TDateRewrite Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return TDateRewrite::Failed;
}

TDateRewrite NoDate(std::string* error, const char* why) {
    if (error) *error = why;
    return TDateRewrite::NoDate;
}

}  // namespace

// Positions 4, 7, 13 and 16 are separators, and 10 must be a space in every form. A text passes
// when it has all digits with colon separators, as in 2004:05:06 07:08:09. It also passes in the
// blank form, where the digit positions are spaces and each separator is a colon or a space.
bool IsExifDateText(const unsigned char* p) {
    bool digits = true, blanks = true;
    for (int i = 0; i < 19; ++i) {
        const unsigned char c = p[i];
        const bool sep = i == 4 || i == 7 || i == 13 || i == 16;
        if (i == 10) {
            if (c != ' ') return false;
        } else if (sep) {
            if (c != ':') digits = false;
            if (c != ':' && c != ' ') blanks = false;
        } else {
            if (c < '0' || c > '9') digits = false;
            if (c != ' ') blanks = false;
        }
    }
    return digits || blanks;
}

// The 20-byte form also needs the NUL at index 19.
bool IsExifDateField(const unsigned char* p) { return p[19] == 0 && IsExifDateText(p); }

TDateRewrite RewriteShootingDate(const std::string& fileName, bool isJpeg, TDateTime newDate, std::string* error) {
    const std::string text = DateTimeToExifStr(newDate);
    unsigned char field[20];
    // A date at or before TDateTime zero, or one whose text is not 19 characters, is refused
    // before anything is opened. The text must then pass the same test the old field must pass.
    if (newDate <= 0 || text.size() != 19) return Fail(error, "the new date cannot be written as an EXIF date");
    std::memcpy(field, text.data(), 19);
    field[19] = 0;
    if (!IsExifDateField(field)) return Fail(error, "the new date cannot be written as an EXIF date");

    // a link names the photo it points at; the open then refuses a link swapped in meanwhile
    std::string path = fileName;
    struct stat lst {};
    // A link is resolved to its target here, and the O_NOFOLLOW open below then fails if the
    // resolved name has itself become a link.
    if (::lstat(fileName.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char real[PATH_MAX];
        if (!::realpath(fileName.c_str(), real)) return Fail(error, std::strerror(errno));
        path = real;
    }
    // O_NONBLOCK keeps the open of a special file from waiting; the fstat check below then rejects
    // anything that is not a regular file.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Fail(error, std::strerror(errno));
    // Closes the descriptor on every return, including the returns from inside the try block.
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(error, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(error, "not a regular file");

    TFdReadStream s(fd, st.st_size);
    int64_t fieldPos = -1;
    // This default covers only paths that leave before any field is found; it is replaced by the
    // entry's count.
    int fieldSize = 20;
    try {
        int64_t base = 0, end = st.st_size;
        // .RAF files are searched like JPEG, through their Exif APP1 segment, and end becomes that
        // segment's payload end; for other files end stays at the file size.
        const bool viaJpeg = isJpeg || UpperFileExt(fileName) == ".RAF";
        if (viaJpeg) {
            if (!FindExifApp1(s, base, end)) return NoDate(error, "no EXIF segment");
            s.Seek(base, soBeginning);
        } else {
            s.Seek(0, soBeginning);
            if (!FindTiffHeader(s)) return NoDate(error, "no TIFF header");
            base = s.Position();
        }
        if (base + 8 > end) return NoDate(error, "no TIFF header");
        uint8_t h[8];
        s.ReadBuffer(h, 8);
        // The byte-order mark is checked first because it decides how the magic number 42 is read.
        if (ByteOrderMarkOf(h) == TByteOrderMark::None) return NoDate(error, "no TIFF header");
        const bool big = ByteOrderMarkOf(h) == TByteOrderMark::Big;
        if (GetOrdered16(h + 2, big) != 42) return NoDate(error, "no TIFF header");
        // the walk sees only the payload: nothing outside the segment is taken for EXIF data
        std::vector<TRange> keepOut{{base, base + 8}};
        TTiffReader r(s);
        s.Seek(base, soBeginning);
        const uint32_t ifd0 = r.Open();
        // Each walk throws when a directory's count field lies past end. An entry whose 12 bytes
        // run past end gets false instead of the visitor. The directory table is recorded as a
        // keep-out range: 2 count bytes, 12 bytes per entry and a 4-byte next offset. For example,
        // 5 entries at pos 100 keep out [100,166).
        auto walk = [&](uint32_t offset, TIfdRole role, const std::function<bool(const TIfdEntry&)>& visit) {
            const int64_t pos = base + offset;
            if (pos + 2 > end) throw ETiffFormatError("directory outside the segment");
            TIfdWalkResult res = r.WalkDirectory(offset, role, [&](const TIfdEntry& e) {
                return e.Position + 12 <= end ? visit(e) : false;
            });
            keepOut.push_back({pos, pos + 2 + 12ll * res.Count + 4});
            return res;
        };
        uint32_t exifOffset = 0;
        TIfdWalkResult r0 = walk(ifd0, TIfdRole::Main, [&](const TIfdEntry& e) {
            // The Exif pointer is taken only from a one-value entry of type LONG or 13. An offset
            // of 0 is treated as no Exif directory.
            if (e.Tag == 0x8769 && (e.Type == ttLong || e.Type == 13) && e.Count == 1) exifOffset = r.U32(e.Raw);
            return true;
        });
        if (exifOffset == 0) return NoDate(error, "no Exif directory");
        // IFD1's table must not be hit either
        if (uint32_t ifd1 = r.NextDirectoryOffset(ifd0, r0.Count); ifd1 != 0 && base + ifd1 + 2 <= end) {
            try {
                walk(ifd1, TIfdRole::Sub, [](const TIfdEntry&) { return true; });
            } catch (const ETiffFormatError&) {
            }
        }
        TIfdEntry date;
        bool found = false;
        // The visitor stops at the first 0x9003 entry it sees.
        walk(exifOffset, TIfdRole::Sub, [&](const TIfdEntry& e) {
            if (e.Tag != 0x9003) return true;
            date = e;
            found = true;
            return false;
        });
        if (!found) return NoDate(error, "no DateTimeOriginal");
        // 20 bytes with the NUL, or the 19 characters alone as some cameras (Kodak) write them
        if (date.Type != ttAscii || (date.Count != 20 && date.Count != 19))
            return NoDate(error, "DateTimeOriginal is not a 19- or 20-byte text");
        fieldSize = static_cast<int>(date.Count);
        // A 19- or 20-byte value never fits in the entry's 4 bytes, so Raw holds its offset, which
        // is relative to the TIFF header at base.
        fieldPos = base + static_cast<int64_t>(r.U32(date.Raw));
        if (fieldPos < base || fieldPos + fieldSize > end) return NoDate(error, "DateTimeOriginal lies outside the EXIF data");
        for (const TRange& k : keepOut)
            if (k.Overlaps(fieldPos, fieldPos + fieldSize)) return NoDate(error, "DateTimeOriginal overlaps a directory");
        unsigned char old[20];
        s.Seek(fieldPos, soBeginning);
        s.ReadBuffer(old, fieldSize);
        // Count 20 also requires the trailing NUL; count 19 checks the characters only.
        if (fieldSize == 20 ? !IsExifDateField(old) : !IsExifDateText(old))
            return NoDate(error, "DateTimeOriginal does not hold a date text");
    } catch (const Exception&) {
        // a truncated file, a lying length or offset: the structure is not trusted with a write
        return NoDate(error, "the EXIF structure cannot be read");
    }

    const auto size = static_cast<size_t>(fieldSize);
    // Writes exactly the old field's size, so with count 19 the NUL at field[19] is not written.
    ssize_t n = ::pwrite(fd, field, size, fieldPos);
    if (n != fieldSize) return Fail(error, n < 0 ? std::strerror(errno) : "short write");
    unsigned char back[20];
    // The bytes are read back through the same descriptor, and the rewrite counts as done only if
    // they match.
    if (::pread(fd, back, size, fieldPos) != fieldSize || std::memcmp(back, field, size) != 0)
        return Fail(error, "the date did not read back as written");
    return TDateRewrite::Rewritten;
}

}  // namespace fv
