// The one door to libpng: its simplified reader, which gives 8-bit samples from any depth, and
// for the common 8-bit RGB or RGBA file in sRGB terms the library's row reader, which gives the
// rows as stored without the simplified reader's copies of every row, and which a thumbnail asks
// not to verify the checksums (the chunks' CRCs and zlib's Adler-32: about a tenth of the time).
// Transparent pixels are laid on the backdrop here, in the same (sRGB) terms as the other
// formats; the library's own compositing works in linear light and made edges and half-
// transparent parts of a PNG look paler than the same picture as WebP.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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


// The state of one read by the row reader. Its error function jumps back to PlainPngRead, which
// creates no object with a destructor after its setjmp.
struct TPlainRead {
    const uint8_t* Data;
    size_t Size, At;
    char Message[160];
};

void PlainReadData(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<TPlainRead*>(png_get_io_ptr(png));
    if (n > r->Size - r->At) png_error(png, "the file ends early");
    std::memcpy(out, r->Data + r->At, n);
    r->At += n;
}

[[noreturn]] void PlainError(png_structp png, png_const_charp message) {
    auto* r = static_cast<TPlainRead*>(png_get_error_ptr(png));
    std::snprintf(r->Message, sizeof r->Message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void PlainWarning(png_structp, png_const_charp) {}

enum class TPlain { Done, NotPlain, Failed };

// A file the simplified reader would give unchanged: 8 bits, RGB or RGBA without a tRNS chunk,
// and a gamma (if stated) that the simplified reader takes as sRGB's, like libpng's own test
// (the stated gamma times 2.2 within 5 % of 1). Its rows are read into out (made here at the
// file's size after CheckPictureSize, through make) as BGR or BGRA; with verify false the CRCs
// and the Adler-32 are not checked.
template <typename TMake>
TPlain PlainPngRead(const uint8_t* data, size_t size, bool verify, TPlainRead& state, png_bytepp& rows,
                    const TMake& make) {
    state = TPlainRead{data, size, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PlainError, PlainWarning);
    if (!png) return TPlain::NotPlain;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return TPlain::NotPlain;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return TPlain::Failed;
    }
    png_set_read_fn(png, &state, PlainReadData);
    if (!verify) {
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    }
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    png_fixed_point gamma = 0;
    const bool srgbGamma = !png_get_gAMA_fixed(png, info, &gamma) ||
                           (gamma > 0 && std::abs((static_cast<int64_t>(gamma) * 11 + 2) / 5 - 100000) <= 5000);
    if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_valid(png, info, PNG_INFO_tRNS) || !srgbGamma) {
        png_destroy_read_struct(&png, &info, nullptr);
        return TPlain::NotPlain;
    }
    // make raises for a size beyond the limits; the library's structures go first
    try {
        make(png_get_image_width(png, info), png_get_image_height(png, info), type == PNG_COLOR_TYPE_RGB_ALPHA, rows);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // what follows the picture data (text, EXIF) is not read: the facts come from the bytes
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return TPlain::Done;
}

// colours stated for other primaries (a profile from a phone or a wide-gamut screen) become sRGB's
bool PngToSrgb(const uint8_t* data, size_t size, TMatrix3& toSrgb) {
    std::vector<uint8_t> icc;
    return PngIccProfile(data, size, icc) && IccToSrgb(icc.data(), icc.size(), toSrgb);
}

// BGRA rows with their colours converted (when a converter is given) laid on the backdrop
void CompositeRows(const uint8_t* rgba, size_t stride, const TColourConverter* converter, const TBackdrop& backdrop,
                   TBitmap& out) {
    for (int y = 0; y < out.Height(); ++y) {
        uint8_t* s = const_cast<uint8_t*>(rgba) + static_cast<size_t>(y) * stride;
        if (converter) converter->Row(s, out.Width(), 4, true);
        CompositeRow(s, true, out.Width(), backdrop, out.ScanLine(y));
    }
}

}  // namespace

void DecodePng(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth,
               int minHeight) {
    // libpng allocates (and zeroes) what a chunk's length field states before it finds the bytes
    // missing: 1.7 GB for a file of 185 bytes. So no chunk may claim more than the file holds: one
    // among or before the picture data makes the file unreadable, one after it ends the file there.
    bool sawData = false;
    for (size_t at = 8; at <= size && size - at >= 8;) {
        const uint32_t len = GetBE32(data + at);
        const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        if (len > size - at - 8 || size - at - 8 - len < 4) {
            if (!sawData || idat) throw EPictureDecodeError("PNG: a chunk is longer than the file");
            size = at;
            break;
        }
        sawData = sawData || idat;
        at += 12 + static_cast<size_t>(len);
    }
    {
        TPlainRead state;
        png_bytepp rows = nullptr;
        TBitmap out;
        std::vector<uint8_t> rgba;
        std::vector<png_bytep> rowPointers;
        bool alpha = false;
        const auto make = [&](png_uint_32 w, png_uint_32 h, bool hasAlpha, png_bytepp& r) {
            CheckPictureSize(w, h);
            alpha = hasAlpha;
            out = TBitmap(static_cast<int>(w), static_cast<int>(h), pf24bit);
            rowPointers.resize(h);
            if (hasAlpha) {
                rgba.resize(static_cast<size_t>(w) * h * 4);
                for (png_uint_32 y = 0; y < h; ++y) rowPointers[y] = rgba.data() + static_cast<size_t>(y) * w * 4;
            } else {
                for (png_uint_32 y = 0; y < h; ++y) rowPointers[y] = out.ScanLine(static_cast<int>(y));
            }
            r = rowPointers.data();
        };
        const bool thumbnail = minWidth > 0 || minHeight > 0;
        switch (PlainPngRead(data, size, !thumbnail, state, rows, make)) {
            case TPlain::Failed: throw EPictureDecodeError(Format("PNG: %s", state.Message));
            case TPlain::NotPlain: break;
            case TPlain::Done: {
                TMatrix3 toSrgb;
                const bool convert = PngToSrgb(data, size, toSrgb);
                if (!alpha) {
                    if (convert) ApplyColourMatrix(out, toSrgb);
                } else {
                    std::optional<TColourConverter> converter;
                    if (convert) converter.emplace(toSrgb);
                    CompositeRows(rgba.data(), static_cast<size_t>(out.Width()) * 4, converter ? &*converter : nullptr,
                                  backdrop, out);
                }
                bitmap.Swap(out);
                return;
            }
        }
    }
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
    TMatrix3 toSrgb;
    const bool convert = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 && PngToSrgb(data, size, toSrgb);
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
    // the colours are converted before they are laid on the backdrop, which is sRGB already
    std::optional<TColourConverter> converter;
    if (convert) converter.emplace(toSrgb);
    CompositeRows(rgba.data(), PNG_IMAGE_ROW_STRIDE(image), converter ? &*converter : nullptr, backdrop, out);
    bitmap.Swap(out);
}

}  // namespace fv
