// The one door to libpng: its simplified reader, which gives 8-bit samples from any depth.
// Transparent pixels are laid on the backdrop here, in the same (sRGB) terms as the other
// formats; the library's own compositing works in linear light and made edges and half-
// transparent parts of a PNG look paler than the same picture as WebP.
#include <png.h>

#include <cstring>
#include <vector>

#include "image/picture_codecs.h"

namespace fv {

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
    TBitmap out(static_cast<int>(image.width), static_cast<int>(image.height), pf24bit);
    if (!alpha) {
        image.format = PNG_FORMAT_BGR;
        if (!png_image_finish_read(&image, nullptr, out.Bits(), out.Stride(), nullptr))
            throw EPictureDecodeError(Format("PNG: %s", image.message));
        bitmap.Swap(out);
        return;
    }
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        throw EPictureDecodeError(Format("PNG: %s", image.message));
    const size_t row = PNG_IMAGE_ROW_STRIDE(image);
    for (int y = 0; y < out.Height(); ++y)
        CompositeRow(rgba.data() + static_cast<size_t>(y) * row, true, out.Width(), backdrop, out.ScanLine(y));
    bitmap.Swap(out);
}

}  // namespace fv
