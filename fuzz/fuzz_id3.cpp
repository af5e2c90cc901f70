// libFuzzer target: the ID3 reader, title and full read, over the bytes as a file. The first byte
// picks a header (none, 2.2, 2.3, 2.4, each with or without unsynchronisation) put in front of the
// rest with a size that matches it, so that the frame walk is reached from the first run.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "metadata/buffered_stream.h"
#include "metadata/id3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    if (size < 1) return 0;
    const int pick = data[0] % 7;
    std::vector<uint8_t> file;
    if (pick > 0) {
        const uint32_t n = static_cast<uint32_t>(size - 1);
        file = {'I', 'D', '3', static_cast<uint8_t>(2 + (pick - 1) % 3), 0,
                static_cast<uint8_t>(pick > 3 ? 0x80 : 0), static_cast<uint8_t>((n >> 21) & 0x7F),
                static_cast<uint8_t>((n >> 14) & 0x7F), static_cast<uint8_t>((n >> 7) & 0x7F),
                static_cast<uint8_t>(n & 0x7F)};
    }
    file.insert(file.end(), data + 1, data + size);
    for (bool titleOnly : {true, false}) {
        TBytesStream inner(file.data(), file.size());
        TBufferedStream s(inner, 4096, 0);
        TId3Tag tag;
        ReadId3Tag(s, tag, titleOnly);
        if (tag.Texts.size() > static_cast<size_t>(kId3MaxTextFrames)) __builtin_trap();
        for (const TId3TextFrame& f : tag.Texts)
            if (f.Value.size() > static_cast<size_t>(kId3TextFrameCap) * 3) __builtin_trap();
        if (!titleOnly) Id3InfoLines(tag);
    }
    return 0;
}
