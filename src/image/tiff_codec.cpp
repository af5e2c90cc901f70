// The one door to libtiff: a TIFF read from memory through its RGBA reader, which turns every
// photometric (grey, palette, RGB, CMYK, YCbCr, 16-bit samples) into 8-bit RGBA.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "image/colour_primaries.h"
#include "image/picture_codecs.h"

namespace fv {

namespace {

struct TMemoryTiff {
    const uint8_t* Data;
    toff_t Size;
    toff_t Pos = 0;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TMemoryTiff*>(h);
    if (n <= 0 || m->Pos >= m->Size) return 0;
    const toff_t k = std::min<toff_t>(static_cast<toff_t>(n), m->Size - m->Pos);
    std::memcpy(buf, m->Data + m->Pos, k);
    m->Pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TMemoryTiff*>(h);
    toff_t base = whence == SEEK_CUR ? m->Pos : (whence == SEEK_END ? m->Size : 0);
    // offsets are unsigned: a "negative" one wraps and is refused as past the end
    if (off > m->Size * 2 + (1u << 20) || base + off < base) return static_cast<toff_t>(-1);
    m->Pos = base + off;
    return m->Pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TMemoryTiff*>(h)->Size; }
int MapProc(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<TMemoryTiff*>(h);
    *base = const_cast<uint8_t*>(m->Data);
    *size = m->Size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// the library's messages: the first error is kept for the exception, warnings are dropped
int OnError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) {
        char buf[256];
        vsnprintf(buf, sizeof buf, fmt, ap);
        *text = buf;
    }
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

constexpr uint32_t kRowsPerPass = 128;

}  // namespace

void DecodeTiff(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop) {
    TMemoryTiff m{data, static_cast<toff_t>(size)};
    std::string error;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, nullptr);
    // a strip or tile claiming gigabytes is refused by the library instead of allocated
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 256 << 20);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &m, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) throw EPictureDecodeError(Format("TIFF: %s", error.empty() ? "not a TIFF file" : error.c_str()));
    struct TClose {
        TIFF* T;
        ~TClose() { TIFFClose(T); }
    } closeTif{tif};
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    CheckPictureSize(w, h);
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) throw EPictureDecodeError(Format("TIFF: %s", emsg));
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) throw EPictureDecodeError(Format("TIFF: %s", emsg));
    struct TEnd {
        TIFFRGBAImage* I;
        ~TEnd() { TIFFRGBAImageEnd(I); }
    } endImg{&img};
    // the rows as they are stored: the orientation tag is applied once, later, like a JPEG's
    img.req_orientation = img.orientation;
    // an RGB scan's embedded profile (a wide-gamut scanner's, Adobe RGB) brought to sRGB
    std::optional<TColourConverter> colours;
    {
        uint32_t iccSize = 0;
        const uint8_t* icc = nullptr;
        TMatrix3 toSrgb;
        uint16_t photometric = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        if ((photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE) && TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc &&
            IccToSrgb(icc, iccSize, toSrgb))
            colours.emplace(toSrgb);
    }
    TBitmap out(static_cast<int>(w), static_cast<int>(h), pf24bit);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * std::min(h, kRowsPerPass));
    for (uint32_t y = 0; y < h; y += kRowsPerPass) {
        const uint32_t rows = std::min(kRowsPerPass, h - y);
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), w, rows))
            throw EPictureDecodeError(Format("TIFF: %s", error.empty() ? "cannot read the picture" : error.c_str()));
        // the reader gives premultiplied R, G, B, A bytes
        for (uint32_t r = 0; r < rows; ++r) {
            auto* row = reinterpret_cast<uint8_t*>(raster.data() + static_cast<size_t>(r) * w);
            if (colours) colours->Row(row, static_cast<int>(w), 4, false);
            const uint8_t* s = row;
            uint8_t* d = out.ScanLine(static_cast<int>(y + r));
            for (uint32_t x = 0; x < w; ++x, s += 4, d += 3) {
                const unsigned na = 255u - s[3];
                const auto mix = [&](unsigned c, unsigned back) {
                    const unsigned t = back * na + 128;
                    return static_cast<uint8_t>(std::min(255u, c + ((t + (t >> 8)) >> 8)));
                };
                d[0] = mix(s[2], backdrop.B);
                d[1] = mix(s[1], backdrop.G);
                d[2] = mix(s[0], backdrop.R);
            }
        }
    }
    bitmap.Swap(out);
}

}  // namespace fv
