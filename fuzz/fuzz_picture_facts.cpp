// libFuzzer target: the quick facts of PNG, GIF, WebP, TIFF and HEIF files. The first byte selects
// the format whose signature is put in front of the rest (or none: the bytes as they are), so that
// every reader is reached from the first run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "metadata/picture_facts.h"

namespace {

const char* const kHeads[] = {"", "\x89PNG\r\n\x1a\n", "GIF89a", "II*\0", "MM\0*", "RIFF\0\0\0\0WEBP",
                              ("\0\0\0\x18" "ftypheic")};
const size_t kHeadSizes[] = {0, 8, 6, 4, 4, 12, 12};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    if (size < 1) return 0;
    const size_t k = data[0] % (sizeof kHeadSizes / sizeof kHeadSizes[0]);
    std::vector<uint8_t> file(kHeads[k], kHeads[k] + kHeadSizes[k]);
    if (k == 5 && size > 1) {
        // the RIFF size as the input gives it would rarely match: the rest's own length
        const uint32_t riff = static_cast<uint32_t>(size - 1 + 4);
        std::memcpy(file.data() + 4, &riff, 4);
    }
    file.insert(file.end(), data + 1, data + size);
    TBytesStream s(file.data(), file.size());
    TPictureFacts f;
    ReadPictureFacts(s, f);
    if (f.Width < 0 || f.Height < 0 || f.Orientation < 1 || f.Orientation > 8) __builtin_trap();
    if (f.ExifOffset >= 0 && (f.ExifLength < 0 || f.ExifOffset + f.ExifLength > static_cast<int64_t>(file.size())))
        __builtin_trap();
    return 0;
}
