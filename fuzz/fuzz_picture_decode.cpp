// libFuzzer target: the decoder door of each add-on format. The first byte selects the door
// (PNG, TIFF, GIF, WebP, HEIF, or the door the bytes name themselves), the rest is the file.
// A size within the limit still must not make a decoder take more than its picture's memory.
#include <cstddef>
#include <cstdint>

#include "image/picture_codecs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // 16 megapixels: a decode at the limit stays within the run's memory under the sanitizers
    fv::SetDecodedPixelLimitForTesting(1LL << 24);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    TBitmap b;
    const TBackdrop backdrop{10, 20, 30};
    try {
        switch (selector % 6) {
            case 0: DecodePng(file, n, b, backdrop, (selector & 0x80) ? 16 : 0, (selector & 0x80) ? 16 : 0); break;
            case 1: DecodeTiff(file, n, b, backdrop); break;
            case 2: DecodeGif(file, n, b, backdrop); break;
            case 3: DecodeWebP(file, n, b, backdrop, (selector & 0x80) ? 16 : 0, (selector & 0x80) ? 16 : 0); break;
            case 4: DecodeHeif(file, n, b, backdrop, (selector & 0x80) ? 16 : 0, (selector & 0x80) ? 16 : 0); break;
            default: DecodePicture(file, n, b, backdrop); break;
        }
        if (!b.Empty() && b.PixelFormat() != pf24bit) __builtin_trap();
    } catch (const Exception&) {
        // bad files raise our own errors; anything else (or a crash) is a finding
    }
    return 0;
}
