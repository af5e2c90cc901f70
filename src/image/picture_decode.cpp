#include "image/picture_codecs.h"

#include <algorithm>
#include <atomic>

namespace fv {

namespace {

// the backdrop packed as 0x00RRGGBB, so that the decoder threads read it without a lock
std::atomic<uint32_t> gBackdrop{0xffffff};

// Pictures beyond this many pixels are refused by these decoders even when a bitmap could hold
// them: the libraries take working memory of their own besides (a TIFF's strips, a HEIF's
// planes, a transparent picture's 32-bit rows), and 134 megapixels is more than any camera makes.
constexpr int64_t kMaxDecodedPixels = 1LL << 27;
std::atomic<int64_t> gDecodedPixelLimit{kMaxDecodedPixels};

}  // namespace

int64_t DecodedPixelLimit() { return gDecodedPixelLimit.load(std::memory_order_relaxed); }

void SetDecodedPixelLimitForTesting(int64_t pixels) {
    gDecodedPixelLimit.store(pixels > 0 ? std::min(pixels, kMaxDecodedPixels) : kMaxDecodedPixels);
}

void SetAlphaBackdrop(TBackdrop b) {
    gBackdrop.store((static_cast<uint32_t>(b.R) << 16) | (static_cast<uint32_t>(b.G) << 8) | b.B,
                    std::memory_order_relaxed);
}

TBackdrop AlphaBackdrop() {
    const uint32_t v = gBackdrop.load(std::memory_order_relaxed);
    TBackdrop b;
    b.R = static_cast<uint8_t>(v >> 16);
    b.G = static_cast<uint8_t>(v >> 8);
    b.B = static_cast<uint8_t>(v);
    return b;
}

void CheckPictureSize(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
        width * height > std::min(kMaxBitmapPixels, gDecodedPixelLimit.load(std::memory_order_relaxed)))
        throw EPictureDecodeError(Format("The picture cannot be shown: its size %lld x %lld is beyond what it may take",
                                         static_cast<long long>(width), static_cast<long long>(height)));
}

void CompositeRow(const uint8_t* s, bool bgra, int width, const TBackdrop& bd, uint8_t* d) {
    const int ri = bgra ? 2 : 0, bi = bgra ? 0 : 2;
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
        const unsigned a = s[3];
        if (a == 255) {
            d[0] = s[bi];
            d[1] = s[1];
            d[2] = s[ri];
        } else {
            const unsigned na = 255 - a;
            // rounded division by 255
            const auto mix = [&](unsigned c, unsigned back) {
                const unsigned t = c * a + back * na + 128;
                return static_cast<uint8_t>((t + (t >> 8)) >> 8);
            };
            d[0] = mix(s[bi], bd.B);
            d[1] = mix(s[1], bd.G);
            d[2] = mix(s[ri], bd.R);
        }
    }
}

void DecodePicture(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth,
                   int minHeight) {
    switch (SniffPictureFormat(data, size)) {
        case TPictureFormat::Png: DecodePng(data, size, bitmap, backdrop, minWidth, minHeight); return;
        case TPictureFormat::Tiff: DecodeTiff(data, size, bitmap, backdrop); return;
        case TPictureFormat::Gif: DecodeGif(data, size, bitmap, backdrop); return;
        case TPictureFormat::WebP: DecodeWebP(data, size, bitmap, backdrop, minWidth, minHeight); return;
        case TPictureFormat::Heif: DecodeHeif(data, size, bitmap, backdrop, minWidth, minHeight); return;
        default: throw EPictureDecodeError("未サポートの形式です。");
    }
}

}  // namespace fv
