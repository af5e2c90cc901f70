/*
 * Reads the ID3 version 2 tag at the start of a stream into a TId3Tag and formats its text frames
 * for display. ReadFrames checks the ten-byte header. It then pulls frame headers and frame data
 * through a TTagReader, which bounds every read by the tag's end and undoes whole-tag
 * unsynchronisation for versions 2.2 and 2.3. DecodeId3Text turns each kept frame into UTF-8.
 * ReadId3Tag and ReadFileTag reset the tag and turn thrown errors into its Error text, so a partly
 * read tag keeps the frames gathered before the failure. Id3InfoLines pads the labels by display
 * columns and shows TLEN as minutes and seconds.
 */
#include "metadata/id3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "metadata/buffered_stream.h"
#include "platform/codepage.h"

namespace fv {

namespace {

// small reads of frame headers and text frames; pictures between them are seeked over
constexpr int32_t kId3BufferSize = 4096;

// Reads a big-endian number of n bytes. n is at most 4, so the shifts stay within 32 bits. It
// serves the 2.2 three-byte frame sizes and the plain four-byte sizes.
uint32_t BigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A synchsafe number keeps the top bit of each of its four bytes clear, so a size with any top bit
// set cannot be one.
bool IsSynchsafe(const uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

// Each byte gives seven bits, for a 28-bit value: bytes 00 00 02 01 give 2 << 7 | 1 = 257.
uint32_t Synchsafe(const uint8_t* p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}

// drops the 0x00 written after every 0xFF (the unsynchronisation scheme)
void RemoveUnsync(std::string& data) {
    // Compacts the data in place. out never passes i, so each byte is copied before it can be
    // overwritten. FF 00 E0 becomes FF E0, and an FF that ends the data is kept.
    size_t out = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        data[out++] = data[i];
        if (static_cast<uint8_t>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0) ++i;
    }
    data.resize(out);
}

// The bytes of the tag after its header, up to the tag's end (never past the file's). With
// whole-tag unsynchronisation (versions 2.2 and 2.3) the frame sizes count the restored bytes,
// so reading and skipping go through the restoring reader; otherwise a skip is a seek.
class TTagReader {
public:
    TTagReader(TStream& s, int64_t end, bool unsync) : FStream(s), FEnd(end), FUnsync(unsync) {}

    // Counts the raw stream bytes left before the tag's end, not restored bytes. It is zero once
    // the position is at or past the end.
    int64_t RawRemaining() { return std::max<int64_t>(0, FEnd - FStream.Position()); }

    // up to n bytes; fewer only at the tag's end
    std::string Read(int64_t n) {
        std::string out;
        if (n <= 0) return out;
        // Without unsynchronisation the request is cut to the bytes left and read in one call. The
        // string is then shrunk to what the stream actually gave.
        if (!FUnsync) {
            const int64_t k = std::min(n, RawRemaining());
            out.resize(static_cast<size_t>(k));
            out.resize(static_cast<size_t>(FStream.Read(out.data(), k)));
            return out;
        }
        // The reservation is capped so that a huge n from a broken size does not allocate
        // everything up front.
        out.reserve(static_cast<size_t>(std::min<int64_t>(n, 65536)));
        uint8_t b = 0;
        while (static_cast<int64_t>(out.size()) < n && RawRemaining() > 0 && FStream.Read(&b, 1) == 1) {
            // FLastFF lives in the reader, not in one call. An FF that ends one read still drops a
            // 00 that starts the next, so frame headers and data read in separate calls stay in
            // step.
            if (FLastFF && b == 0) {
                FLastFF = false;
                continue;
            }
            FLastFF = b == 0xFF;
            out.push_back(static_cast<char>(b));
        }
        return out;
    }

    void Skip(int64_t n) {
        if (n <= 0) return;
        if (!FUnsync) {
            // A plain skip is a seek clipped to the tag's end, so a picture frame of megabytes is
            // never read.
            FStream.Seek(std::min(n, RawRemaining()), soCurrent);
            return;
        }
        // With unsynchronisation the skip counts restored bytes, which only reading can tell. So
        // it reads and discards chunks of at most 4096 bytes, and a read that gives nothing ends
        // the loop at the tag's end.
        while (n > 0 && RawRemaining() > 0) {
            const int64_t got = static_cast<int64_t>(Read(std::min<int64_t>(n, 4096)).size());
            if (got == 0) break;
            n -= got;
        }
    }

private:
    TStream& FStream;
    int64_t FEnd;
    bool FUnsync;
    bool FLastFF = false;
};

// Text that is valid UTF-8 is kept as it is; anything else is converted from CP932.
std::string SingleByteText(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Cp932ToUtf8(bytes);
}

// one UTF-16 value; a byte-order mark decides the order, else `bigEndian`
std::string Utf16Text(std::string_view bytes, bool bigEndian) {
    // i steps over a byte-order mark: FF FE forces little-endian and FE FF big-endian. Without a
    // mark the caller's order holds. An odd trailing byte is dropped by the loop bound.
    size_t i = 0;
    if (bytes.size() >= 2) {
        const uint8_t a = static_cast<uint8_t>(bytes[0]), b = static_cast<uint8_t>(bytes[1]);
        if (a == 0xFF && b == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (a == 0xFE && b == 0xFF) {
            bigEndian = true;
            i = 2;
        }
    }
    std::u16string units;
    units.reserve((bytes.size() - i) / 2);
    for (; i + 1 < bytes.size(); i += 2) {
        const uint8_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return Utf16ToUtf8(units);
}

// Empty values are left out, so a trailing terminator or a run of empty values adds no extra "/".
void AppendValue(std::string& out, std::string value) {
    if (value.empty()) return;
    if (!out.empty()) out += '/';
    out += value;
}

}  // namespace

// The text of a frame's data: the encoding byte, then values ended by a terminator of the
// encoding's width. Encoding 0 is Latin-1 in the standard, but Japanese players wrote the
// system's code page there: valid UTF-8 stays, anything else is read as CP932.
std::string DecodeId3Text(std::string_view data) {
    std::string out;
    if (data.empty()) return out;
    const uint8_t encoding = static_cast<uint8_t>(data[0]);
    std::string_view rest = data.substr(1);
    // Encodings 1 and 2 are UTF-16 and end their values with a two-byte zero. Encodings 0 and 3
    // end them with a single zero byte.
    if (encoding == 1 || encoding == 2) {
        // values end with two zero bytes on an even offset; an odd last byte is dropped
        size_t start = 0;
        // i steps only through even offsets, so a zero pair that straddles two characters is not
        // taken as a terminator. When fewer than two bytes remain, everything from start is the
        // last value.
        for (size_t i = 0;; i += 2) {
            if (i + 1 >= rest.size()) {
                AppendValue(out, Utf16Text(rest.substr(start), encoding == 2));
                break;
            }
            if (rest[i] == 0 && rest[i + 1] == 0) {
                AppendValue(out, Utf16Text(rest.substr(start, i - start), encoding == 2));
                start = i + 2;
            }
        }
        return out;
    }
    // Each zero byte ends a value. Example: rest "A\0B" gives "A" and then "B", joined as "A/B".
    // With a trailing zero, start reaches the size and yields an empty value, which is skipped;
    // start then passes the size and the loop ends.
    size_t start = 0;
    while (start <= rest.size()) {
        size_t zero = rest.find('\0', start);
        if (zero == std::string_view::npos) zero = rest.size();
        std::string_view v = rest.substr(start, zero - start);
        // Encoding 3 text that is not valid UTF-8 is treated the same way as encoding 0.
        AppendValue(out, encoding == 3 && IsValidUtf8(v) ? std::string(v) : SingleByteText(v));
        start = zero + 1;
    }
    return out;
}

namespace {

struct TId22Name {
    const char* Old;
    const char* New;
};
// Maps version 2.2 three-letter text ids to their four-letter names in later versions. Only these
// ids are renamed.
constexpr TId22Name kId22Names[] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TLA", "TLAN"}, {"TCO", "TCON"}, {"TAL", "TALB"},
    {"TPA", "TPOS"}, {"TRK", "TRCK"}, {"TRC", "TSRC"}, {"TYE", "TYER"}, {"TDA", "TDAT"}, {"TIM", "TIME"},
    {"TRD", "TRDA"}, {"TMT", "TMED"}, {"TFT", "TFLT"}, {"TBP", "TBPM"}, {"TCR", "TCOP"}, {"TPB", "TPUB"},
    {"TEN", "TENC"}, {"TSS", "TSSE"}, {"TOF", "TOFN"}, {"TLE", "TLEN"}, {"TSI", "TSIZ"}, {"TDY", "TDLY"},
    {"TKE", "TKEY"}, {"TOT", "TOAL"}, {"TOA", "TOPE"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TXX", "TXXX"},
};

// Takes three characters of the header for version 2.2 and four otherwise. An unlisted 2.2 id
// stays three characters long.
std::string FrameName(const char* id, int version) {
    std::string s(id, version == 2 ? 3 : 4);
    if (version == 2)
        for (const TId22Name& n : kId22Names)
            if (s == n.Old) return n.New;
    return s;
}

// Frame ids hold only upper-case letters and digits. Anything else means the walk is no longer on
// a frame header.
bool ValidId(const uint8_t* id, int n) {
    for (int i = 0; i < n; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

void ReadFrames(TStream& s, TId3Tag& tag, bool titleOnly) {
    uint8_t h[10];
    // The header is "ID3", then the major version at 3, the revision at 4, the flags at 5 and the
    // synchsafe size at 6..9. ReadId3Tag has made sure ten bytes exist.
    s.ReadBuffer(h, 10);
    if (std::memcmp(h, "ID3", 3) != 0) return;
    tag.Present = true;
    tag.Version = h[3];
    if (tag.Version < 2 || tag.Version > 4) {
        tag.Error = "unknown tag version";
        return;
    }
    if (!IsSynchsafe(h + 6)) {
        tag.Error = "tag size is not synchsafe";
        return;
    }
    const uint8_t flags = h[5];
    tag.TagSize = Synchsafe(h + 6);
    if (tag.Version == 2 && (flags & 0x40)) {
        tag.Error = "compressed tag";  // version 2.2 defined the bit but no scheme
        return;
    }
    // The size excludes the ten-byte header. The end is clipped to the stream, so a tag that
    // claims more than the file still reads what exists.
    const int64_t end = std::min<int64_t>(10 + tag.TagSize, s.Size());
    const bool tagUnsync = (flags & 0x80) != 0;
    // Version 2.4 frame sizes count the stored bytes and mark unsynchronisation per frame. So the
    // reader restores bytes only for 2.2 and 2.3, and for 2.4 the tag flag is applied to each
    // frame below.
    TTagReader r(s, end, tagUnsync && tag.Version < 4);

    if (tag.Version >= 3 && (flags & 0x40)) {
        std::string ext = r.Read(4);
        if (ext.size() < 4) {
            tag.Error = "truncated extended header";
            return;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(ext.data());
        // version 2.3 counts the bytes after the size, version 2.4 the whole header (synchsafe)
        int64_t skip = tag.Version == 3 ? int64_t(BigEndian(p, 4)) : int64_t(Synchsafe(p)) - 4;
        // A 2.4 size below 4 gives a negative skip and is refused, as is any skip longer than the
        // tag.
        if (skip < 0 || skip > r.RawRemaining()) {
            tag.Error = "extended header runs past the tag";
            return;
        }
        r.Skip(skip);
    }

    const int headerSize = tag.Version == 2 ? 6 : 10;
    const int idSize = tag.Version == 2 ? 3 : 4;
    // Each pass reads one frame header: 6 bytes in 2.2 (3-byte id, 3-byte size), 10 bytes later
    // (4-byte id, 4-byte size, two flag bytes, the format flags last). The frame is then skipped
    // or read whole, so the reader always ends on the next header.
    while (r.RawRemaining() >= headerSize) {
        std::string fh = r.Read(headerSize);
        if (static_cast<int>(fh.size()) < headerSize) break;
        const auto* p = reinterpret_cast<const uint8_t*>(fh.data());
        if (p[0] == 0) break;  // padding
        if (!ValidId(p, idSize)) {
            tag.Error = "bad frame id";
            break;
        }
        int64_t size;
        uint8_t format = 0;
        if (tag.Version == 2) {
            size = BigEndian(p + 3, 3);
        } else {
            // some writers put plain sizes into 2.4 tags: a size that cannot be synchsafe is one
            size = tag.Version == 4 && IsSynchsafe(p + 4) ? Synchsafe(p + 4) : BigEndian(p + 4, 4);
            format = p[9];
        }
        // The size is checked against the raw bytes left, so no frame is followed past the tag's
        // end.
        if (size > r.RawRemaining()) {
            tag.Error = "frame runs past the tag";
            break;
        }
        const std::string id = FrameName(fh.data(), tag.Version);
        // Only text frames (ids starting with T) are kept; with titleOnly, every frame but TIT2 is
        // skipped.
        const bool wanted = id[0] == 'T' && (!titleOnly || id == "TIT2");
        if (!wanted) {
            r.Skip(size);
            continue;
        }
        // the format flags: grouping byte, compression, encryption, unsynchronisation, length
        bool unreadable = false, frameUnsync = false;
        int64_t prefix = 0;
        if (tag.Version == 3) {
            unreadable = (format & 0xC0) != 0;
            if (format & 0x20) prefix += 1;
        } else if (tag.Version == 4) {
            unreadable = (format & 0x0C) != 0;
            if (format & 0x40) prefix += 1;
            if (format & 0x01) prefix += 4;
            frameUnsync = (format & 0x02) != 0 || tagUnsync;
        }
        // Compressed or encrypted frames, and frames too short for their prefix bytes, are skipped
        // whole.
        if (unreadable || prefix > size) {
            r.Skip(size);
            continue;
        }
        r.Skip(prefix);
        // At most kId3TextFrameCap bytes are kept, and the rest is skipped so the next header is
        // found. Example: a 20000-byte frame with no prefix keeps 16384 bytes and skips 3616.
        const int64_t take = std::min(size - prefix, kId3TextFrameCap);
        std::string data = r.Read(take);
        r.Skip(size - prefix - take);
        // Frame-level unsynchronisation is undone after the read, so it only touches the kept
        // bytes.
        if (frameUnsync) RemoveUnsync(data);
        tag.Texts.push_back(TId3TextFrame{id, DecodeId3Text(data)});
        // With titleOnly the first kept frame is TIT2, so reading stops there.
        if (titleOnly) return;
        if (static_cast<int>(tag.Texts.size()) >= kId3MaxTextFrames) break;
    }
}

// columns a label takes on screen: full-width characters count two, half-width kana one
int DisplayColumns(std::string_view s) {
    // Decodes one UTF-8 sequence per step from its lead byte; a sequence that would run past the
    // end counts as one column. Example: "タイトル" is four code points in 2E80..A4CF, so 8 columns.
    // Half-width kana (FF61..FF9F) lie outside the wide ranges and count as one each.
    int cols = 0;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp = c;
        int n = 1;
        if (c >= 0xF0 && i + 3 < s.size()) {
            n = 4;
            cp = ((c & 7) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            n = 3;
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            n = 2;
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        }
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
        cols += wide ? 2 : 1;
        i += n;
    }
    return cols;
}

}  // namespace

void ReadId3Tag(TStream& stream, TId3Tag& tag, bool titleOnly) {
    // The tag is reset first, so a stream of under ten bytes gives Present false and no error.
    tag = TId3Tag{};
    try {
        if (stream.Size() < 10) return;
        ReadFrames(stream, tag, titleOnly);
    } catch (const std::exception& e) {
        // An exception from the stream ends the read and its message becomes Error. The frames
        // gathered so far stay in Texts.
        tag.Error = e.what();
    }
}

namespace {

bool ReadFileTag(const std::string& path, TId3Tag& tag, bool titleOnly, std::string* error) {
    tag = TId3Tag{};
    try {
        TFileStream file(path, TFileStream::fmOpenRead);
        // A 4096-byte buffer serves frame headers and small text frames; the larger skips pass
        // through as seeks.
        TBufferedStream s(file, kId3BufferSize, 0);
        ReadId3Tag(s, tag, titleOnly);
    } catch (const std::exception& e) {
        tag.Error = e.what();
    }
    // True when the tag was read without error, which includes a file with no tag at all.
    if (error) *error = tag.Error;
    return tag.Error.empty();
}

}  // namespace

std::string LoadId3Title(const std::string& path, std::string* error) {
    TId3Tag tag;
    // The result is ignored here. error carries any failure, and the title stays empty unless a
    // TIT2 frame was read before it.
    ReadFileTag(path, tag, true, error);
    for (const TId3TextFrame& f : tag.Texts)
        if (f.Id == "TIT2") return f.Value;
    return std::string();
}

std::string Id3InfoLines(const TId3Tag& tag) {
    std::string out;
    for (const TId3TextFrame& f : tag.Texts) {
        std::string label = Id3FrameLabel(f.Id);
        // Padding counts display columns, not bytes: a label of 8 columns gets 8 spaces, and one
        // of 16 or more gets none.
        const int cols = DisplayColumns(label);
        if (cols < 16) label.append(static_cast<size_t>(16 - cols), ' ');
        out += label + " : " + (f.Id == "TLEN" ? Id3LengthValue(f.Value) : f.Value) + "\r\n";
    }
    return out;
}

std::string LoadId3Info(const std::string& path, std::string* error) {
    TId3Tag tag;
    ReadFileTag(path, tag, false, error);
    return Id3InfoLines(tag);
}

std::string Id3FrameLabel(const std::string& id) {
    static const struct {
        const char* Id;
        const char* Label;
    } kLabels[] = {
        {"TALB", "アルバム"},       {"TCOM", "作曲者"},         {"TCON", "ジャンル"},
        {"TCOP", "著作権情報"},     {"TDEN", "エンコード日時"}, {"TDOR", "リリース日時"},
        {"TDRC", "録音日時"},       {"TDRL", "リース日時"},     {"TDTG", "タグ付け日時"},
        {"TENC", "エンコード"},     {"TEXT", "作詞家"},         {"TFLT", "ファイルタイプ"},
        {"TIT1", "カテゴリ"},       {"TIT2", "タイトル"},       {"TIT3", "サブタイトル"},
        {"TLAN", "言語"},           {"TLEN", "長さ"},           {"TMCL", "ミュージシャン"},
        {"TMED", "メディアタイプ"}, {"TOAL", "ｵﾘｼﾞﾅﾙ･ｱﾙﾊﾞﾑ"},    {"TOFN", "ｵﾘｼﾞﾅﾙ･ﾌｧｲﾙ名"},
        {"TOLY", "ｵﾘｼﾞﾅﾙの作詞家"}, {"TOPE", "ｵﾘｼﾞﾅﾙ･ｱｰﾃｨｽﾄ"},   {"TOWN", "所有者"},
        {"TPE1", "アーティスト"},   {"TPE2", "ﾊﾞﾝﾄﾞ/ｵｰｹｽﾄﾗ"},    {"TPE3", "指揮者"},
        {"TPE4", "翻訳者"},         {"TPUB", "出版社"},         {"TRCK", "トラック番号"},
        {"TYER", "年"},
    };
    // A linear scan of the table; an unknown id comes back as given.
    for (const auto& l : kLabels)
        if (id == l.Id) return l.Label;
    return id;
}

std::string Id3LengthText(int64_t milliseconds) {
    // A negative length shows as 00 : 00.
    if (milliseconds < 0) milliseconds = 0;
    const int64_t seconds = milliseconds / 1000;
    char buf[48];
    // "%.2lld" pads to at least two digits: 185000 ms is 185 s, shown as "03 : 05". A length of
    // 100 minutes or more shows all its digits.
    std::snprintf(buf, sizeof buf, "%.2lld : %.2lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return buf;
}

std::string Id3LengthValue(const std::string& value) {
    // Spaces around the value are trimmed. A value that is empty or only spaces is returned
    // unchanged.
    size_t b = value.find_first_not_of(' ');
    size_t e = value.find_last_not_of(' ');
    if (b == std::string::npos) return value;
    std::string_view digits(value.data() + b, e - b + 1);
    // At most 15 digits are taken, so the sum below stays far inside int64_t; longer or non-digit
    // text is shown as written. Example: " 185000 " becomes "03 : 05".
    if (digits.size() > 15 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return value;
    int64_t ms = 0;
    for (char c : digits) ms = ms * 10 + (c - '0');
    return Id3LengthText(ms);
}

}  // namespace fv
