// The one door to libpng: its simplified reader, which gives 8-bit samples from any depth.
// Transparent pixels are laid on the backdrop here, in the same (sRGB) terms as the other
// formats; the library's own compositing works in linear light and made edges and half-
// transparent parts of a PNG look paler than the same picture as WebP.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "image/colour_primaries.h"
#include "image/picture_codecs.h"
#include "platform/byte_order.h"

namespace fv {

namespace {

// The embedded colour profile ("iCCP", before the picture data), inflated; false when there is
// none or it cannot be read. The simplified reader does not apply it.
bool PngIccProfile(const uint8_t* data, size_t size, std::vector<uint8_t>& icc) {
    constexpr size_t kMaxProfile = 4u << 20;
    size_t at = 8;
    for (int chunks = 0; chunks < 4096 && size - at >= 12 && at <= size; ++chunks) {
        const uint32_t len = GetBE32(data + at);
        const uint8_t* type = data + at + 4;
        if (len > size - at - 12) return false;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            const uint8_t* p = data + at + 8;
            // a name of 1 to 79 bytes, its NUL, the compression method (0: zlib), the profile
            const void* nul = std::memchr(p, 0, std::min<size_t>(len, 80));
            if (!nul) return false;
            const size_t head = static_cast<const uint8_t*>(nul) - p + 2;
            if (head > len || p[head - 1] != 0) return false;
            z_stream z{};
            if (inflateInit(&z) != Z_OK) return false;
            icc.resize(kMaxProfile);
            z.next_in = const_cast<Bytef*>(p + head);
            z.avail_in = static_cast<uInt>(len - head);
            z.next_out = icc.data();
            z.avail_out = static_cast<uInt>(icc.size());
            const int r = inflate(&z, Z_FINISH);
            const size_t got = z.total_out;
            inflateEnd(&z);
            if (r != Z_STREAM_END) return false;
            icc.resize(got);
            return true;
        }
        at += 12 + static_cast<size_t>(len);
    }
    return false;
}

}  // namespace

void DecodePng(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    struct TFree {
        png_image* I;
        ~TFree() { png_image_free(I); }
    } guard{&image};
    if (!png_image_begin_read_from_memory(&image, data, size))
        throw EPictureDecodeError(Format("PNG: %s", image.message));
    CheckPictureSize(image.width, image.height);
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // colours stated for other primaries (a profile from a phone or a wide-gamut screen) become sRGB's
    std::vector<uint8_t> icc;
    TMatrix3 toSrgb;
    const bool convert = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 && PngIccProfile(data, size, icc) &&
                         IccToSrgb(icc.data(), icc.size(), toSrgb);
    TBitmap out(static_cast<int>(image.width), static_cast<int>(image.height), pf24bit);
    if (!alpha) {
        image.format = PNG_FORMAT_BGR;
        if (!png_image_finish_read(&image, nullptr, out.Bits(), out.Stride(), nullptr))
            throw EPictureDecodeError(Format("PNG: %s", image.message));
        if (convert) ApplyColourMatrix(out, toSrgb);
        bitmap.Swap(out);
        return;
    }
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        throw EPictureDecodeError(Format("PNG: %s", image.message));
    const size_t row = PNG_IMAGE_ROW_STRIDE(image);
    // the colours are converted before they are laid on the backdrop, which is sRGB already
    std::optional<TColourConverter> converter;
    if (convert) converter.emplace(toSrgb);
    for (int y = 0; y < out.Height(); ++y) {
        uint8_t* s = rgba.data() + static_cast<size_t>(y) * row;
        if (converter) converter->Row(s, out.Width(), 4, true);
        CompositeRow(s, true, out.Width(), backdrop, out.ScanLine(y));
    }
    bitmap.Swap(out);
}

}  // namespace fv
