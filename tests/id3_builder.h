#pragma once
// ID3 version 2 tags put together byte by byte for the tests of the tag reader and the music
// library: frames of each version, text in each encoding, and the header in front.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fvtest {

using Id3Bytes = std::vector<uint8_t>;

inline void PutBE(Id3Bytes& b, uint32_t v, int n) {
    for (int s = (n - 1) * 8; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void PutSynchsafe(Id3Bytes& b, uint32_t v) {
    for (int s = 21; s >= 0; s -= 7) b.push_back(static_cast<uint8_t>((v >> s) & 0x7F));
}

// the frame's data: the encoding byte, then the bytes as given
inline Id3Bytes Id3Text(uint8_t encoding, const std::string& bytes) {
    Id3Bytes b(bytes.size() + 1);
    b[0] = encoding;
    std::copy(bytes.begin(), bytes.end(), b.begin() + 1);
    return b;
}
// encoding 1: a byte-order mark and little-endian units
inline Id3Bytes Id3Utf16(const std::u16string& text, bool bigEndian = false) {
    Id3Bytes b;
    b.reserve(3 + text.size() * 2);
    b.push_back(static_cast<uint8_t>(bigEndian ? 2 : 1));
    if (!bigEndian) {
        b.push_back(0xFF);
        b.push_back(0xFE);
    }
    for (char16_t c : text) {
        if (bigEndian) PutBE(b, c, 2);
        else {
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    return b;
}

// version 2 takes three-character ids and three-byte sizes; version 4 synchsafe sizes
inline Id3Bytes Id3Frame(int version, const std::string& id, const Id3Bytes& data, uint16_t flags = 0,
                         int64_t statedSize = -1) {
    Id3Bytes b(id.begin(), id.end());
    const uint32_t size = statedSize >= 0 ? static_cast<uint32_t>(statedSize) : static_cast<uint32_t>(data.size());
    if (version == 2) PutBE(b, size, 3);
    else if (version == 4 && statedSize < 0) PutSynchsafe(b, size);
    else PutBE(b, size, 4);
    if (version != 2) PutBE(b, flags, 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Id3Bytes Id3Tag(int version, const Id3Bytes& frames, uint8_t flags = 0, size_t padding = 0) {
    Id3Bytes b{'I', 'D', '3', static_cast<uint8_t>(version), 0, flags};
    PutSynchsafe(b, static_cast<uint32_t>(frames.size() + padding));
    b.insert(b.end(), frames.begin(), frames.end());
    b.insert(b.end(), padding, 0);
    return b;
}

// the unsynchronisation scheme: a zero after every 0xFF
inline Id3Bytes Id3Unsync(const Id3Bytes& in) {
    Id3Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || (in[i + 1] & 0xE0) == 0xE0)) out.push_back(0);
    }
    return out;
}

inline Id3Bytes operator+(Id3Bytes a, const Id3Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace fvtest
