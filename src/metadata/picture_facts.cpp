/*
 * Reads the size, transparency, animation, orientation, shooting date and EXIF block position of
 * PNG, GIF, WebP, TIFF and HEIF pictures without decoding any pixels. ReadPictureFacts sniffs the
 * format from the first bytes and hands the stream to one reader. That reader walks the file's
 * chunks or boxes through ReadAt and ReadBlock. Each walk stops after kMaxChunks steps, and no
 * block over kMaxHeaderBlock is taken into memory. For HEIF, the first top-level 'meta' box is
 * parsed in memory into a THeifMeta, whose property links, grid data and item locations give the
 * primary picture's size. EXIF inside a file goes through TakeExif, which keeps its file position
 * so ExtractPictureExif can copy it out.
 */
#include "metadata/picture_facts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "metadata/buffered_stream.h"
#include "metadata/tiff_info.h"
#include "platform/byte_order.h"

namespace fv {

namespace {

// the largest block of header bytes any reader here takes into memory (a HEIF 'meta' box, an
// EXIF block): a longer length in a broken file is not allocated
constexpr int64_t kMaxHeaderBlock = 8 << 20;
// chunk and box walks end here: a file of millions of empty chunks is no picture
constexpr int kMaxChunks = 100000;

// An absolute read. It seeks first, so callers may jump around the file, and it is true only when
// all n bytes arrive.
bool ReadAt(TStream& s, int64_t pos, void* buf, int64_t n) {
    if (pos < 0 || n < 0) return false;
    s.Seek(pos, soBeginning);
    return s.Read(buf, n) == n;
}

bool ReadBlock(TStream& s, int64_t pos, int64_t n, std::vector<uint8_t>& out) {
    // Refuses a negative, oversized or out-of-file range before allocating. A zero-length block
    // succeeds without reading.
    if (n < 0 || n > kMaxHeaderBlock || pos < 0 || pos + n > s.Size()) return false;
    out.resize(static_cast<size_t>(n));
    return n == 0 || ReadAt(s, pos, out.data(), n);
}

// A side beyond the int32_t range becomes 0, so the readers' positive-size checks fail instead of
// giving a negative width.
int32_t SideOf(uint64_t v) { return v > 0x7fffffffu ? 0 : static_cast<int32_t>(v); }

// an EXIF block from its TIFF header: orientation, shooting date; some writers put the JPEG
// segment's "Exif\0\0" in front, which is stepped over
void TakeExif(TStream& s, int64_t pos, int64_t len, TPictureFacts& f, bool useOrientation) {
    std::vector<uint8_t> blob;
    if (!ReadBlock(s, pos, len, blob)) return;
    size_t skip = 0;
    // Example: an eXIf chunk with data at 100 that begins "Exif\0\0" is recorded with ExifOffset
    // 106 and a length six bytes shorter, so the position is the TIFF header's.
    if (blob.size() >= 6 && std::memcmp(blob.data(), "Exif\0\0", 6) == 0) skip = 6;
    // The TIFF header needs 8 bytes and a valid byte-order mark, or nothing is recorded.
    if (blob.size() < skip + 8 || ByteOrderMarkOf(blob.data() + skip) == TByteOrderMark::None) return;
    TBytesStream bs(blob.data() + skip, blob.size() - skip);
    TTiffInfoRec rec;
    ReadTiffInfo(bs, false, rec);
    f.IsExif = true;
    f.ExifOffset = pos + static_cast<int64_t>(skip);
    f.ExifLength = len - static_cast<int64_t>(skip);
    // useOrientation is false for HEIF, where the file's own transforms decide the turn.
    if (useOrientation && rec.Orientation >= 1 && rec.Orientation <= 8) f.Orientation = rec.Orientation;
    if (rec.ShootingDate != 0) f.ShootingDate = rec.ShootingDate;
}

// days since 1970-01-01 of a proleptic Gregorian date
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    // Counts 400-year eras of 146097 days, with years starting in March so that February's leap
    // day falls at a year's end. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4 x 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ReadPng(TStream& s, TPictureFacts& f) {
    const int64_t size = s.Size();
    // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data
    // and a 4-byte CRC, so the smallest takes 12 bytes.
    int64_t pos = 8;
    bool sawHeader = false, transparency = false;
    TDateTime modified = 0;
    for (int n = 0; n < kMaxChunks && pos + 12 <= size; ++n) {
        uint8_t h[8];
        if (!ReadAt(s, pos, h, 8)) break;
        const uint32_t len = GetBE32(h);
        // A length above 2^31 - 1 is not valid in PNG and ends the walk.
        if (len > 0x7fffffffu) break;
        const int64_t data = pos + 8;
        if (data + len + 4 > size) break;
        if (!sawHeader) {
            // The first chunk must be IHDR with at least 13 bytes: width at 0, height at 4, colour
            // type at 9. Colour types 4 and 6 carry alpha.
            if (std::memcmp(h + 4, "IHDR", 4) != 0 || len < 13) return false;
            uint8_t ih[13];
            if (!ReadAt(s, data, ih, 13)) return false;
            f.Width = SideOf(GetBE32(ih));
            f.Height = SideOf(GetBE32(ih + 4));
            f.HasAlpha = ih[9] == 4 || ih[9] == 6;
            sawHeader = true;
        } else if (std::memcmp(h + 4, "tRNS", 4) == 0) {
            transparency = true;
        } else if (std::memcmp(h + 4, "eXIf", 4) == 0 && f.ExifOffset < 0) {
            TakeExif(s, data, len, f, true);
        } else if (std::memcmp(h + 4, "tIME", 4) == 0 && len == 7) {
            uint8_t t[7];
            TDateTime d = 0, tm = 0;
            // stated in UTC: shown in local time as the file dates are
            if (ReadAt(s, data, t, 7) && TryEncodeDate(GetBE16(t), t[2], t[3], d) &&
                TryEncodeTime(t[4], t[5], std::min<int>(t[6], 59), 0, tm)) {
                // Seconds are clamped to 59, so a leap second of 60 still encodes.
                const double unix = static_cast<double>(DaysFromCivil(GetBE16(t), t[2], t[3])) * 86400.0 +
                                    t[4] * 3600.0 + t[5] * 60.0 + std::min<int>(t[6], 59);
                modified = UnixToLocalDateTime(unix);
            }
        } else if (std::memcmp(h + 4, "acTL", 4) == 0) {
            f.Animated = true;
        } else if (std::memcmp(h + 4, "IEND", 4) == 0) {
            break;
        }
        pos = data + len + 4;
    }
    // A tRNS chunk anywhere gives alpha, whatever the colour type.
    if (transparency) f.HasAlpha = true;
    // The tIME stamp fills ShootingDate only when EXIF gave none, and it then also marks the facts
    // as EXIF.
    if (f.ShootingDate == 0 && modified != 0) {
        f.ShootingDate = modified;
        f.IsExif = true;
    }
    // A walk cut short after IHDR still succeeds with the facts gathered so far.
    return sawHeader;
}

bool ReadGif(TStream& s, TPictureFacts& f) {
    uint8_t h[13];
    if (!ReadAt(s, 0, h, 13)) return false;
    f.Width = GetU16(h + 6);
    f.Height = GetU16(h + 8);
    return true;
}

bool ReadWebP(TStream& s, TPictureFacts& f) {
    uint8_t riff[12];
    if (!ReadAt(s, 0, riff, 12)) return false;
    // a RIFF size past the end is a cut file: its chunks count as far as they go
    const int64_t size = std::min<int64_t>(s.Size(), static_cast<int64_t>(GetU32(riff + 4)) + 8);
    int64_t pos = 12;
    bool sized = false;
    // Each chunk has a 4-byte FourCC, a 4-byte length and data padded to an even length, hence the
    // extra byte for an odd len.
    for (int n = 0; n < kMaxChunks && pos + 8 <= size; ++n) {
        uint8_t h[8];
        if (!ReadAt(s, pos, h, 8)) break;
        const uint32_t len = GetU32(h + 4);
        const int64_t data = pos + 8;
        if (data + len > size) break;
        uint8_t b[10] = {};
        // VP8X states the canvas: flag 0x10 is alpha, 0x02 is animation, then width - 1 and height
        // - 1 in 24 bits each. Example: bytes 7F 02 00 give 0x27F + 1 = 640. It sets sized without
        // checking it, so it replaces sizes from earlier chunks, and later VP8 or VP8L chunks are
        // ignored.
        if (std::memcmp(h, "VP8X", 4) == 0 && len >= 10 && ReadAt(s, data, b, 10)) {
            f.HasAlpha = (b[0] & 0x10) != 0;
            f.Animated = (b[0] & 0x02) != 0;
            f.Width = static_cast<int32_t>((b[4] | (b[5] << 8) | (b[6] << 16)) + 1);
            f.Height = static_cast<int32_t>((b[7] | (b[8] << 8) | (b[9] << 16)) + 1);
            sized = true;
        } else if (std::memcmp(h, "VP8 ", 4) == 0 && !sized && len >= 10 && ReadAt(s, data, b, 10)) {
            // Lossy: a 3-byte frame tag and the start code 9D 01 2A, then 16-bit fields whose low
            // 14 bits are the width and height; the top two bits are masked off.
            if (b[3] != 0x9d || b[4] != 0x01 || b[5] != 0x2a) return false;
            f.Width = GetU16(b + 6) & 0x3fff;
            f.Height = GetU16(b + 8) & 0x3fff;
            sized = true;
        } else if (std::memcmp(h, "VP8L", 4) == 0 && !sized && len >= 5 && ReadAt(s, data, b, 5)) {
            // Lossless: the signature byte 2F, then width - 1 and height - 1 in 14 bits each, with
            // the alpha hint at bit 28.
            if (b[0] != 0x2f) return false;
            const uint32_t bits = GetU32(b + 1);
            f.Width = static_cast<int32_t>((bits & 0x3fff) + 1);
            f.Height = static_cast<int32_t>(((bits >> 14) & 0x3fff) + 1);
            f.HasAlpha = ((bits >> 28) & 1) != 0;
            sized = true;
        } else if (std::memcmp(h, "EXIF", 4) == 0 && f.ExifOffset < 0) {
            TakeExif(s, data, len, f, true);
        }
        pos = data + len + (len & 1);
    }
    // True only when some chunk gave a size.
    return sized;
}

// ---- HEIF: the few boxes of the 'meta' box that give the primary picture's facts

struct TBoxReader {
    const uint8_t* P;
    size_t N;
    size_t At = 0;
    // Once a read would pass N, Ok stays false and every later read returns 0. So parsers can read
    // on and check Ok once at the end.
    bool Ok = true;
    // Both tests are needed: with At past N, the difference N - At would wrap to a large value.
    bool Has(size_t k) { if (N - At < k || At > N) Ok = false; return Ok; }
    uint64_t Bytes(int k) {  // big-endian number of 0, 1, 2, 4 or 8 bytes
        if (k == 0) return 0;
        if (!Has(static_cast<size_t>(k))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < k; ++i) v = (v << 8) | P[At++];
        return v;
    }
    uint32_t U8() { return static_cast<uint32_t>(Bytes(1)); }
    uint32_t U16() { return static_cast<uint32_t>(Bytes(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Bytes(4)); }
};

// The picture size an HEVC decoder configuration ("hvcC") states in its sequence parameter sets,
// the largest of them: the decoder makes its frames by it, whatever the file says elsewhere.
// False when no set can be read.
class TRbspBits {
public:
    // the NAL unit's payload without its two-byte header and its emulation-prevention bytes
    TRbspBits(const uint8_t* nal, size_t n) {
        // Two zero bytes followed by 03 mark an emulation-prevention byte, which is dropped. Only
        // the first 256 payload bytes are kept, enough for the fields SpsPictureSize reads.
        int zeros = 0;
        for (size_t i = 2; i < n && FBytes.size() < 256; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            FBytes.push_back(nal[i]);
        }
    }
    bool Ok() const { return FOk; }
    uint32_t Bits(int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) {
            // Reading past the kept bytes clears FOk and yields 0, and every later read fails the
            // same way.
            if (FAt >= FBytes.size() * 8) {
                FOk = false;
                return 0;
            }
            v = (v << 1) | ((FBytes[FAt / 8] >> (7 - FAt % 8)) & 1u);
            ++FAt;
        }
        return v;
    }
    void Skip(int k) { Bits(k); }
    // Exp-Golomb, at most 32 bits of value
    uint32_t Ue() {
        // Counts the leading zero bits, then reads that many more. Bits 00111 give zeros 2 and
        // Bits(2) = 3, so (1 << 2) - 1 + 3 = 6. More than 31 zeros cannot give a 32-bit value, so
        // the read fails.
        int zeros = 0;
        while (FOk && Bits(1) == 0) {
            if (++zeros > 31) {
                FOk = false;
                return 0;
            }
        }
        if (!FOk) return 0;
        const uint64_t v = (uint64_t{1} << zeros) - 1 + Bits(zeros);
        return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }

private:
    std::vector<uint8_t> FBytes;
    size_t FAt = 0;
    bool FOk = true;
};

bool SpsPictureSize(const uint8_t* nal, size_t n, uint32_t& w, uint32_t& h) {
    TRbspBits b(nal, n);
    // Skips the video parameter set id (4 bits), then reads the sub-layer count minus one (3 bits,
    // at most 7, which the 8-entry arrays cover); the nesting flag is skipped after it.
    b.Skip(4);
    const uint32_t subLayers = b.Bits(3);
    b.Skip(1);
    // profile_tier_level: the general profile and level, then what each sub-layer carries
    b.Skip(96);
    bool profile[8] = {}, level[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profile[i] = b.Bits(1) != 0;
        level[i] = b.Bits(1) != 0;
    }
    // When there are any sub-layers, the flag pairs are padded to eight entries, two bits for each
    // missing one.
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i) b.Skip(2);
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profile[i]) b.Skip(88);
        if (level[i]) b.Skip(8);
    }
    b.Ue();  // the set's id
    // A chroma format of 3 is followed by a one-bit flag before the width and height.
    if (b.Ue() == 3) b.Skip(1);
    // These are the coded width and height in luma samples. No later field of the set is read.
    w = b.Ue();
    h = b.Ue();
    return b.Ok();
}

bool HvccPictureSize(const uint8_t* p, size_t n, uint32_t& w, uint32_t& h) {
    w = h = 0;
    if (n < 23) return false;
    // The fixed part of the record takes 22 bytes; the byte at 22 counts the arrays of
    // parameter-set NAL units.
    const unsigned arrays = p[22];
    size_t at = 23;
    bool found = false;
    for (unsigned a = 0; a < arrays; ++a) {
        if (n - at < 3) break;
        // Each array holds a NAL type in its low 6 bits and a 16-bit count, then each unit as a
        // 16-bit length and its bytes. Type 33 is a sequence parameter set.
        const unsigned type = p[at] & 0x3F;
        const unsigned count = static_cast<unsigned>(p[at + 1]) << 8 | p[at + 2];
        at += 3;
        for (unsigned k = 0; k < count; ++k) {
            // A cut record returns whatever the sets read so far gave.
            if (n - at < 2) return found;
            const size_t len = static_cast<size_t>(p[at]) << 8 | p[at + 1];
            at += 2;
            if (n - at < len) return found;
            uint32_t sw = 0, sh = 0;
            if (type == 33 && SpsPictureSize(p + at, len, sw, sh)) {
                // Width and height are maxima taken separately, so sets of 4000 x 100 and 100 x
                // 3000 give 4000 x 3000.
                w = std::max(w, sw);
                h = std::max(h, sh);
                found = true;
            }
            at += len;
        }
    }
    return found;
}

// one box inside [at, end): its type, and its content's start and end; false when it does not fit
bool NextBox(const uint8_t* p, size_t end, size_t& at, char type[5], size_t& body, size_t& bodyEnd) {
    if (end < at || end - at < 8) return false;
    // A length of 1 means a 64-bit length follows the type, and 0 means the box runs to end. The
    // box must hold its own header and fit before end; at then points to the next box.
    uint64_t len = GetBE32(p + at);
    std::memcpy(type, p + at + 4, 4);
    type[4] = 0;
    size_t head = 8;
    if (len == 1) {
        if (end - at < 16) return false;
        len = (static_cast<uint64_t>(GetBE32(p + at + 8)) << 32) | GetBE32(p + at + 12);
        head = 16;
    } else if (len == 0) {
        len = end - at;
    }
    if (len < head || len > end - at) return false;
    body = at + head;
    bodyEnd = at + static_cast<size_t>(len);
    at = bodyEnd;
    return true;
}

struct TExtent {
    uint64_t Offset = 0, Length = 0;
};

struct THeifMeta {
    uint32_t Primary = 0;
    std::vector<uint32_t> ExifItems;
    std::vector<uint32_t> GridItems;
    size_t IdatBegin = 0, IdatEnd = 0;  // the "idat" box's content, where one is
    // One item's construction method (0 means in the file, 1 means inside idat) and up to 64 of
    // its extents.
    struct TLoc { uint32_t Item; int Method; std::vector<TExtent> Extents; };
    std::vector<TLoc> Locations;
    // A property's type plus up to two numbers: width and height for ispe and hvcC, the first byte
    // for irot and imir.
    struct TProp { char Type[5]; uint32_t A = 0, B = 0; };
    std::vector<TProp> Props;  // ipco in order (index 1 is the first)
    std::vector<std::pair<uint32_t, uint32_t>> Assoc;  // item, property index
};

void ParseIloc(TBoxReader r, THeifMeta& m) {
    // Version and 3 flag bytes come first. Then come the byte sizes of offsets, lengths, base
    // offsets and, in versions 1 and 2, extent indices, packed as nibbles. Only 0, 4 and 8 are
    // accepted.
    const uint32_t version = r.U8();
    r.Bytes(3);
    const uint32_t a = r.U8(), b = r.U8();
    const int offSize = static_cast<int>(a >> 4), lenSize = static_cast<int>(a & 15), baseSize = static_cast<int>(b >> 4);
    const int indexSize = version >= 1 ? static_cast<int>(b & 15) : 0;
    const auto valid = [](int k) { return k == 0 || k == 4 || k == 8; };
    if (!valid(offSize) || !valid(lenSize) || !valid(baseSize) || !valid(indexSize) || version > 2) return;
    // The item count and item ids take 16 bits before version 2 and 32 bits from it.
    const uint32_t count = version < 2 ? r.U16() : r.U32();
    for (uint32_t i = 0; i < count && r.Ok; ++i) {
        THeifMeta::TLoc loc;
        loc.Item = version < 2 ? r.U16() : r.U32();
        // Versions 1 and 2 keep the construction method in the low 4 bits of a 16-bit field. The
        // next 16 bits are the data reference index, which is read but not kept.
        loc.Method = version >= 1 ? static_cast<int>(r.U16() & 15) : 0;
        r.U16();
        const uint64_t base = r.Bytes(baseSize);
        const uint32_t extents = r.U16();
        for (uint32_t e = 0; e < extents && r.Ok; ++e) {
            r.Bytes(indexSize);
            TExtent x;
            x.Offset = base + r.Bytes(offSize);
            x.Length = r.Bytes(lenSize);
            // Extents beyond 64 are still read so the reader stays in step, but they are not
            // stored.
            if (loc.Extents.size() < 64) loc.Extents.push_back(x);
        }
        // An item is kept only when its whole entry was read.
        if (r.Ok) m.Locations.push_back(std::move(loc));
    }
}

void ParseMeta(const uint8_t* p, size_t begin, size_t end, THeifMeta& m) {
    // 'meta' is a full box, so its content starts with 4 bytes of version and flags.
    size_t at = begin + 4;  // version and flags
    char type[5];
    size_t body = 0, bodyEnd = 0;
    for (int n = 0; n < kMaxChunks && NextBox(p, end, at, type, body, bodyEnd); ++n) {
        TBoxReader r{p + body, bodyEnd - body};
        if (std::strcmp(type, "pitm") == 0) {
            const uint32_t v = r.U8();
            r.Bytes(3);
            // The primary item id is 16 bits in version 0 and 32 bits otherwise.
            m.Primary = v == 0 ? r.U16() : r.U32();
        } else if (std::strcmp(type, "iinf") == 0) {
            const uint32_t v = r.U8();
            r.Bytes(3);
            if (v == 0) r.U16(); else r.U32();
            if (!r.Ok) continue;
            size_t in = body + r.At;
            char it[5];
            size_t ib = 0, ie = 0;
            for (int k = 0; k < kMaxChunks && NextBox(p, bodyEnd, in, it, ib, ie); ++k) {
                if (std::strcmp(it, "infe") != 0) continue;
                TBoxReader e{p + ib, ie - ib};
                const uint32_t ev = e.U8();
                e.Bytes(3);
                // Only infe versions 2 and above state an item type. They hold the id (16 bits in
                // version 2, 32 in 3), a 16-bit protection index, then the four-character type.
                if (ev < 2) continue;
                const uint32_t id = ev == 2 ? e.U16() : e.U32();
                e.U16();
                if (e.Has(4) && std::memcmp(e.P + e.At, "Exif", 4) == 0) m.ExifItems.push_back(id);
                if (e.Has(4) && std::memcmp(e.P + e.At, "grid", 4) == 0 && m.GridItems.size() < 64) m.GridItems.push_back(id);
            }
        } else if (std::strcmp(type, "iloc") == 0) {
            ParseIloc(r, m);
        } else if (std::strcmp(type, "idat") == 0) {
            m.IdatBegin = body;
            m.IdatEnd = bodyEnd;
        } else if (std::strcmp(type, "iprp") == 0) {
            size_t in = body;
            char it[5];
            size_t ib = 0, ie = 0;
            while (NextBox(p, bodyEnd, in, it, ib, ie)) {
                // Properties go into Props in box order, one entry each even when their content is
                // not read, so the 1-based indices in ipma line up.
                if (std::strcmp(it, "ipco") == 0) {
                    size_t pa = ib;
                    char pt[5];
                    size_t pb = 0, pe = 0;
                    for (int k = 0; k < kMaxChunks && NextBox(p, ie, pa, pt, pb, pe); ++k) {
                        THeifMeta::TProp prop;
                        std::memcpy(prop.Type, pt, 5);
                        TBoxReader q{p + pb, pe - pb};
                        if (std::strcmp(pt, "ispe") == 0) {
                            q.U32();
                            prop.A = q.U32();
                            prop.B = q.U32();
                        } else if (std::strcmp(pt, "hvcC") == 0) {
                            // hvcC gives the size its sequence parameter sets state; A and B stay
                            // 0 when no set can be read.
                            HvccPictureSize(p + pb, pe - pb, prop.A, prop.B);
                        } else if (std::strcmp(pt, "irot") == 0 || std::strcmp(pt, "imir") == 0) {
                            prop.A = q.U8();
                        }
                        m.Props.push_back(prop);
                    }
                } else if (std::strcmp(it, "ipma") == 0) {
                    TBoxReader q{p + ib, ie - ib};
                    const uint32_t v = q.U8();
                    const uint32_t flags = static_cast<uint32_t>(q.Bytes(3));
                    const uint32_t count = q.U32();
                    for (uint32_t i = 0; i < count && q.Ok; ++i) {
                        const uint32_t item = v < 1 ? q.U16() : q.U32();
                        const uint32_t k = q.U8();
                        for (uint32_t j = 0; j < k && q.Ok; ++j) {
                            // Flag bit 1 selects 15-bit indices in two bytes, otherwise 7-bit
                            // indices in one byte. The top bit, the essential flag, is masked off.
                            const uint32_t index = (flags & 1) ? (q.U16() & 0x7fff) : (q.U8() & 0x7f);
                            if (q.Ok && m.Assoc.size() < 100000) m.Assoc.emplace_back(item, index);
                        }
                    }
                }
            }
        }
    }
}

// The output size a grid's data states (version, flags, rows - 1, columns - 1, then the width and
// height in 16 or 32 bits); false when the bytes do not hold it.
bool GridOutputSize(const uint8_t* g, size_t n, uint32_t& w, uint32_t& h) {
    // Bytes 0 and 1 are version and flags, and bytes 2 and 3 are rows and columns minus one. Flag
    // bit 1 selects 32-bit sides at 4 and 8; otherwise 16-bit sides sit at 4 and 6.
    if (n < 8) return false;
    const bool wide = (g[1] & 1) != 0;
    if (wide && n < 12) return false;
    w = wide ? GetBE32(g + 4) : (static_cast<uint32_t>(g[4]) << 8 | g[5]);
    h = wide ? GetBE32(g + 8) : (static_cast<uint32_t>(g[6]) << 8 | g[7]);
    return true;
}

bool ReadHeif(TStream& s, TPictureFacts& f) {
    const int64_t size = s.Size();
    int64_t pos = 0;
    // Walks the top-level boxes with the same length rules as NextBox until the first 'meta' box.
    // A box that does not fit ends the read with false.
    for (int n = 0; n < kMaxChunks && pos + 8 <= size; ++n) {
        uint8_t h[16];
        if (!ReadAt(s, pos, h, 8)) return false;
        uint64_t len = GetBE32(h);
        int64_t head = 8;
        if (len == 1) {
            if (!ReadAt(s, pos + 8, h + 8, 8)) return false;
            len = (static_cast<uint64_t>(GetBE32(h + 8)) << 32) | GetBE32(h + 12);
            head = 16;
        } else if (len == 0) {
            len = static_cast<uint64_t>(size - pos);
        }
        if (len < static_cast<uint64_t>(head) || len > static_cast<uint64_t>(size - pos)) return false;
        if (std::memcmp(h + 4, "meta", 4) != 0) {
            pos += static_cast<int64_t>(len);
            continue;
        }
        std::vector<uint8_t> meta;
        // The whole meta box, header included, is read into memory. So ParseMeta starts past the
        // header, and idat offsets count from the box's start. A box over kMaxHeaderBlock fails.
        if (!ReadBlock(s, pos, static_cast<int64_t>(len), meta)) return false;
        THeifMeta m;
        ParseMeta(meta.data(), static_cast<size_t>(head), meta.size(), m);
        uint32_t w = 0, hh = 0, rot = 0;
        // Only properties of the primary item count, and index 0 means none. Among several ispe
        // entries, the last one wins.
        for (const auto& [item, index] : m.Assoc) {
            if (item != m.Primary || index == 0 || index > m.Props.size()) continue;
            const auto& p = m.Props[index - 1];
            if (std::strcmp(p.Type, "ispe") == 0) {
                w = p.A;
                hh = p.B;
            } else if (std::strcmp(p.Type, "irot") == 0) {
                // The low two bits count quarter turns; an odd count swaps the sides below.
                rot = p.A & 3;
            }
        }
        // A grid's canvas is made at the size its grid data states, and that is what the transforms
        // turn. libheif's own writer (1.15) states the spatial extent of a turned grid already
        // turned, so the extent alone would give the picture on its side.
        if (std::find(m.GridItems.begin(), m.GridItems.end(), m.Primary) != m.GridItems.end()) {
            for (const auto& loc : m.Locations) {
                if (loc.Item != m.Primary || loc.Extents.empty()) continue;
                const TExtent x = loc.Extents[0];
                uint8_t g[12] = {};
                size_t got = 0;
                // Method 1 takes the grid data from the in-memory idat copy, and method 0 reads it
                // from the file. A length of 0 reads up to 12 bytes, all a grid header needs.
                if (loc.Method == 1 && m.IdatEnd > m.IdatBegin && x.Offset < m.IdatEnd - m.IdatBegin) {
                    got = std::min<size_t>({sizeof g, m.IdatEnd - m.IdatBegin - static_cast<size_t>(x.Offset),
                                            static_cast<size_t>(std::min<uint64_t>(x.Length ? x.Length : sizeof g, sizeof g))});
                    std::memcpy(g, meta.data() + m.IdatBegin + x.Offset, got);
                } else if (loc.Method == 0 && x.Offset < static_cast<uint64_t>(size)) {
                    got = static_cast<size_t>(std::min<uint64_t>({sizeof g, static_cast<uint64_t>(size) - x.Offset,
                                                                  x.Length ? x.Length : sizeof g}));
                    if (!ReadAt(s, static_cast<int64_t>(x.Offset), g, static_cast<int64_t>(got))) got = 0;
                }
                uint32_t gw = 0, gh = 0;
                if (GridOutputSize(g, got, gw, gh) && gw > 0 && gh > 0) {
                    w = gw;
                    hh = gh;
                }
                break;
            }
        }
        // Example: ispe 4032 x 3024 with irot 1 gives 3024 x 4032.
        if (rot & 1) std::swap(w, hh);
        f.Width = SideOf(w);
        f.Height = SideOf(hh);
        // the decoder turns and mirrors by the file's own transforms; the EXIF orientation of a
        // HEIF file is not applied on top of them
        f.Orientation = 1;
        for (uint32_t id : m.ExifItems) {
            for (const auto& loc : m.Locations) {
                // Only items stored in the file with exactly one extent are read.
                if (loc.Item != id || loc.Method != 0 || loc.Extents.size() != 1) continue;
                const TExtent x = loc.Extents[0];
                if (x.Length < 4 || x.Offset > static_cast<uint64_t>(size) || x.Length > static_cast<uint64_t>(size) - x.Offset)
                    continue;
                uint8_t skip[4];
                if (!ReadAt(s, static_cast<int64_t>(x.Offset), skip, 4)) continue;
                // The item starts with a 4-byte offset to the TIFF header. A value of 6 steps over
                // an "Exif\0\0" prefix, so the block read starts at offset + 10.
                const uint64_t header = GetBE32(skip);
                if (header > x.Length - 4) continue;
                TakeExif(s, static_cast<int64_t>(x.Offset + 4 + header), static_cast<int64_t>(x.Length - 4 - header), f,
                         false);
            }
            // The first Exif item that yields EXIF is used.
            if (f.IsExif) break;
        }
        // The first meta box decides, and no later one is tried. The result is true only when both
        // sides are positive.
        return f.Width > 0 && f.Height > 0;
    }
    return false;
}

bool ReadTiff(TStream& s, TPictureFacts& f) {
    s.SetPosition(0);
    TTiffInfoRec rec;
    ReadTiffInfo(s, false, rec);
    f.Width = std::max(0, rec.Width);
    f.Height = std::max(0, rec.Height);
    // A TIFF file counts as EXIF only when it has an EXIF directory, and then the whole file is
    // its block.
    f.IsExif = rec.ExifIfdFound != 0;
    // An orientation outside 1..8 is taken as 1.
    f.Orientation = rec.Orientation >= 1 && rec.Orientation <= 8 ? rec.Orientation : 1;
    f.ShootingDate = rec.ShootingDate;
    if (f.IsExif) {
        f.ExifOffset = 0;
        f.ExifLength = s.Size();
    }
    return f.Width > 0 && f.Height > 0;
}

}  // namespace

TPictureFormat SniffPictureFormat(const uint8_t* p, size_t n) {
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return TPictureFormat::Png;
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) return TPictureFormat::Gif;
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) return TPictureFormat::WebP;
    if (n >= 4 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0)) return TPictureFormat::Tiff;
    // An ISO box holds its size at 0 and 'ftyp' at 4, then the major brand at 8, a minor version
    // at 12 and the compatible brands after that.
    if (n >= 12 && std::memcmp(p + 4, "ftyp", 4) == 0) {
        static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1",
                                              "avif", "avis", "mif2"};
        for (const char* b : kBrands)
            if (std::memcmp(p + 8, b, 4) == 0) return TPictureFormat::Heif;
        // a general main brand may list the picture brands among the compatible ones
        const size_t len = std::min<size_t>(GetBE32(p), n);
        for (size_t at = 16; at + 4 <= len; at += 4)
            for (const char* b : kBrands)
                if (std::memcmp(p + at, b, 4) == 0) return TPictureFormat::Heif;
    }
    return TPictureFormat::Unknown;
}

const char* PictureFormatName(TPictureFormat format) {
    switch (format) {
        case TPictureFormat::Png: return "PNG";
        case TPictureFormat::Gif: return "GIF";
        case TPictureFormat::WebP: return "WebP";
        case TPictureFormat::Tiff: return "TIFF";
        case TPictureFormat::Heif: return "HEIF";
        // Unknown and any other value give an empty name.
        default: return "";
    }
}

// Works on the first 'meta' box of an in-memory file. It collects the size of every ispe property
// and of every hvcC with a readable set, then each grid's output size. It is false only when a
// grid's data lies outside its box or buffer or is too short. A file with no 'meta' box gives true
// with nothing collected.
bool HeifGridSizes(const uint8_t* data, size_t size, std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                   size_t* gridCount) {
    sizes.clear();
    if (gridCount) *gridCount = 0;
    size_t at = 0, body = 0, bodyEnd = 0;
    char type[5];
    for (int n = 0; n < kMaxChunks && NextBox(data, size, at, type, body, bodyEnd); ++n) {
        if (std::strcmp(type, "meta") != 0) continue;
        THeifMeta m;
        ParseMeta(data, body, bodyEnd, m);
        if (gridCount) *gridCount = m.GridItems.size();
        for (const auto& p : m.Props)
            if (std::strcmp(p.Type, "ispe") == 0 || (std::strcmp(p.Type, "hvcC") == 0 && (p.A || p.B)))
                sizes.emplace_back(p.A, p.B);
        for (uint32_t id : m.GridItems) {
            for (const auto& loc : m.Locations) {
                if (loc.Item != id || loc.Extents.empty()) continue;
                const TExtent x = loc.Extents[0];
                // construction method 0: in the file; 1: inside the "idat" box
                uint64_t from = x.Offset, limit = size;
                if (loc.Method == 1) {
                    // Method 1 offsets count from the start of the idat content. A file without
                    // idat, or an offset past it, fails.
                    if (m.IdatEnd == 0 || x.Offset > m.IdatEnd - m.IdatBegin) return false;
                    from = m.IdatBegin + x.Offset;
                    limit = m.IdatEnd;
                } else if (loc.Method != 0) {
                    // Other construction methods are skipped, not counted as failures.
                    continue;
                }
                if (from > limit) return false;
                uint32_t w = 0, h = 0;
                if (!GridOutputSize(data + from, static_cast<size_t>(limit - from), w, h)) return false;
                sizes.emplace_back(w, h);
            }
        }
        return true;
    }
    return true;
}

bool ReadPictureFacts(TStream& s, TPictureFacts& f) {
    f = TPictureFacts();
    try {
        uint8_t head[kPictureSniffBytes] = {};
        // The sniff bytes are read from the current position. The readers then seek to absolute
        // positions counted from the file's start.
        const int64_t n = s.Read(head, sizeof head);
        f.Format = SniffPictureFormat(head, n > 0 ? static_cast<size_t>(n) : 0);
        switch (f.Format) {
            case TPictureFormat::Png: return ReadPng(s, f);
            case TPictureFormat::Gif: return ReadGif(s, f);
            case TPictureFormat::WebP: return ReadWebP(s, f);
            case TPictureFormat::Tiff: return ReadTiff(s, f);
            case TPictureFormat::Heif: return ReadHeif(s, f);
            default: return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadPictureFactsFromFile(const std::string& fileName, TPictureFacts& f) {
    f = TPictureFacts();
    try {
        TFileStream file(fileName, TFileStream::fmOpenRead);
        // Buffered so that the many small header reads do not each reach the file.
        TBufferedStream s(file, kMetadataBufferSize, 0);
        return ReadPictureFacts(s, f);
    } catch (const std::exception&) {
        return false;
    }
}

bool ExtractPictureExif(const std::string& fileName, TMemoryStream& tiff) {
    tiff.Clear();
    try {
        TFileStream file(fileName, TFileStream::fmOpenRead);
        TBufferedStream s(file, kMetadataBufferSize, 0);
        TPictureFacts f;
        // The result is not checked, so an EXIF position found before a failure is still copied.
        ReadPictureFacts(s, f);
        // TIFF files are refused, because their EXIF block would be the whole file.
        if (f.Format == TPictureFormat::Tiff || f.ExifOffset < 0 || f.ExifLength <= 0) return false;
        std::vector<uint8_t> blob;
        if (!ReadBlock(s, f.ExifOffset, f.ExifLength, blob)) return false;
        tiff.WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
        // Rewound so the caller reads the TIFF header first.
        tiff.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fv
