/*
 * Provides a libheif decoder plugin over libde265, with deblocking and SAO turned off. libheif
 * creates a decoder, pushes the NAL units through PushData, then calls DecodeImage. DecodeImage
 * flushes, decodes until a picture appears, and returns either the YCbCr planes copied as they are
 * or, when the factor is 2 or more, an RGB picture already reduced by block averages. The factor
 * and the YCbCr coding reach the plugin through thread-local state that a TReducedHevcDecoding
 * sets and restores, so that object must be alive across the decode call. GetBuffer refuses
 * pictures beyond the side and pixel limits.
 */
#include "image/hevc_thumb_decoder.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/picture_codecs.h"
#include "image/resample.h"
#include "platform/byte_order.h"

namespace fv {

namespace {

// A factor of 1 means the planes are handed over unreduced. The state is per thread, so decodes on
// different threads do not share settings.
thread_local int tReduceFactor = 1;
thread_local TYcbcrCoding tCoding;

heif_error Ok() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

// Error text is always a string literal, so the message pointer libheif keeps stays valid.
heif_error Bad(const char* message) { return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message}; }

struct TDecoder {
    de265_decoder_context* Ctx = nullptr;
};

const char* PluginName() { return "libde265 for thumbnails (no deblocking, no SAO)"; }

// above libheif's own libde265 decoder (100), for the contexts it is registered on
int Supports(heif_compression_format format) { return format == heif_compression_HEVC ? 200 : 0; }

// libde265 allocates a picture at the size the stream's parameter set states, whatever the file
// says elsewhere: refused here beyond the limits every other picture is held to
int GetBuffer(de265_decoder_context* ctx, de265_image_spec* spec, de265_image* img, void* userdata) {
    // A return of 0 reports a failed allocation to libde265 instead of allocating a picture of the
    // stated size.
    if (spec->width <= 0 || spec->height <= 0 || spec->width > kMaxBitmapSide || spec->height > kMaxBitmapSide ||
        static_cast<int64_t>(spec->width) * spec->height > DecodedPixelLimit())
        return 0;
    return de265_get_default_image_allocation_functions()->get_buffer(ctx, spec, img, userdata);
}

void ReleaseBuffer(de265_decoder_context* ctx, de265_image* img, void* userdata) {
    de265_get_default_image_allocation_functions()->release_buffer(ctx, img, userdata);
}

// NewDecoder installs this on each context, with no user data.
de265_image_allocation kAllocation{GetBuffer, ReleaseBuffer};

heif_error NewDecoder(void** out) {
    // Allocation failure becomes a heif_error instead of an exception crossing the C plugin
    // interface.
    auto* d = new (std::nothrow) TDecoder;
    if (!d) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    d->Ctx = de265_new_decoder();
    if (!d->Ctx) {
        delete d;
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    }
    de265_set_parameter_bool(d->Ctx, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
    de265_set_parameter_bool(d->Ctx, DE265_DECODER_PARAM_DISABLE_SAO, 1);
    de265_set_image_allocation_functions(d->Ctx, &kAllocation, nullptr);
    *out = d;
    return Ok();
}

// A null decoder is ignored.
void FreeDecoder(void* decoder) {
    auto* d = static_cast<TDecoder*>(decoder);
    if (!d) return;
    de265_free_decoder(d->Ctx);
    delete d;
}

// libheif hands over the parameter sets and the picture's data, each NAL unit after its 4-byte length
heif_error PushData(void* decoder, const void* data, size_t size) {
    auto* d = static_cast<TDecoder*>(decoder);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t at = 0;
    // Walks the units, each a 4-byte length followed by that many bytes; fewer than 4 trailing
    // bytes are ignored. The check on n keeps at within size, so size - at cannot wrap.
    while (size - at >= 4) {
        const uint32_t n = GetBE32(p + at);
        at += 4;
        // A length past the buffer fails the whole push instead of passing on a cut unit.
        if (n > size - at) return Bad("HEVC: a NAL unit runs past the picture's data");
        if (de265_push_NAL(d->Ctx, p + at, static_cast<int>(n), 0, nullptr) != DE265_OK)
            return Bad("HEVC: the decoder takes no more data");
        at += n;
    }
    return Ok();
}


// One decoded plane, with the bounds of the blocks that map it onto the output grid.
struct TPlane {
    const uint8_t* Data = nullptr;
    int Stride = 0, Width = 0, Height = 0, Bits = 8;
    std::vector<int> ColFrom, ColTo, RowFrom, RowTo;
};

// the rows of a plane added column by column into cols (vectorised by the compiler at -O3; the
// build's -O2 keeps it a loop of single samples)
template <typename T>
FV_VECTORISED void AddColumns(const TPlane& p, int rowFrom, int rowTo, uint32_t* cols) {
    const int n = p.Width;  // a local: the sums could alias the plane's fields
    for (int y = rowFrom; y < rowTo; ++y) {
        const T* row = reinterpret_cast<const T*>(p.Data + static_cast<size_t>(y) * p.Stride);
        // Each column's sum over a block's rows; cols must start at zero, which AddRows ensures.
        // Samples over 8 bits are read as 16-bit values.
        for (int x = 0; x < n; ++x) cols[x] += row[x];
    }
}

// block sums of output row r: sums[x] = the samples of the plane's block (x, r)
void AddRows(const TPlane& p, int r, std::vector<uint32_t>& cols, std::vector<uint64_t>& sums) {
    cols.assign(static_cast<size_t>(p.Width), 0u);
    const size_t ri = static_cast<size_t>(r);
    if (p.Bits > 8)
        AddColumns<uint16_t>(p, p.RowFrom[ri], p.RowTo[ri], cols.data());
    else
        AddColumns<uint8_t>(p, p.RowFrom[ri], p.RowTo[ri], cols.data());
    // Then each output block adds its run of column sums, so each sample is read only once.
    for (size_t x = 0; x < sums.size(); ++x) {
        uint64_t s = 0;
        for (int c = p.ColFrom[x]; c < p.ColTo[x]; ++c) s += cols[static_cast<size_t>(c)];
        sums[x] = s;
    }
}

// The picture reduced by whole blocks of factor x factor luma samples (the chroma planes by the
// blocks that cover the same part of the picture), made RGB at that size: an RGB 4:4:4 image.
heif_error ReducedRgb(const de265_image* pic, int factor, const TYcbcrCoding& coding, heif_image** out) {
    // Only the planes up to chromaPlanes are filled; a monochrome picture leaves planes 1 and 2
    // unused.
    TPlane planes[3];
    const int chromaPlanes = de265_get_chroma_format(pic) == de265_chroma_mono ? 0 : 2;
    for (int c = 0; c <= chromaPlanes; ++c) {
        TPlane& p = planes[c];
        p.Data = de265_get_image_plane(pic, c, &p.Stride);
        p.Width = de265_get_image_width(pic, c);
        p.Height = de265_get_image_height(pic, c);
        p.Bits = de265_get_bits_per_pixel(pic, c);
        if (!p.Data || p.Width <= 0 || p.Height <= 0 || p.Bits < 8 || p.Bits > 16 ||
            p.Stride < p.Width * (p.Bits > 8 ? 2 : 1))
            return Bad("HEVC: the decoder gave no picture");
    }
    const int w = planes[0].Width, h = planes[0].Height;
    // The two chroma planes must match each other and be no larger than luma.
    if (chromaPlanes && (planes[1].Width != planes[2].Width || planes[1].Height != planes[2].Height ||
                         planes[1].Width > w || planes[1].Height > h))
        return Bad("HEVC: the decoder gave no picture");
    // For example, 4032 x 3024 at factor 8 gives 504 x 378; each side is at least 1.
    const int ow = std::max(1, w / factor), oh = std::max(1, h / factor);
    for (int c = 0; c <= chromaPlanes; ++c) {
        // Each plane is divided over its own size onto the same ow x oh grid, so a 4:2:0 chroma
        // block spans half the samples each way.
        BlockBounds(planes[c].Width, ow, planes[c].ColFrom, planes[c].ColTo);
        BlockBounds(planes[c].Height, oh, planes[c].RowFrom, planes[c].RowTo);
    }
    heif_image* img = nullptr;
    heif_error e = heif_image_create(ow, oh, heif_colorspace_RGB, heif_chroma_444, &img);
    if (e.code != heif_error_Ok) return e;
    static constexpr heif_channel kRgb[3] = {heif_channel_R, heif_channel_G, heif_channel_B};
    uint8_t* dst[3];
    int dstStride[3];
    for (int c = 0; c < 3; ++c) {
        e = heif_image_add_plane(img, kRgb[c], ow, oh, 8);
        dst[c] = e.code == heif_error_Ok ? heif_image_get_plane(img, kRgb[c], &dstStride[c]) : nullptr;
        if (!dst[c]) {
            heif_image_release(img);
            return e.code != heif_error_Ok ? e : Bad("HEVC: out of memory");
        }
    }
    // R = Y + 2(1 - Kr)Cr and B = Y + 2(1 - Kb)Cb, and G is solved from Y = Kr R + Kg G + Kb B.
    // With Kr = 0.2126, crR is 1.5748.
    const double kr = coding.Kr, kb = coding.Kb, kg = 1.0 - kr - kb;
    const bool full = coding.FullRange;
    // Limited range stretches Y from 16..235 by 255/219 and chroma around 128 by 255/224.
    const double yScale = full ? 1.0 : 255.0 / 219.0, cScale = full ? 1.0 : 255.0 / 224.0, yOff = full ? 0.0 : 16.0;
    const double crR = 2 * (1 - kr) * cScale, cbB = 2 * (1 - kb) * cScale;
    const double cbG = 2 * kb * (1 - kb) / kg * cScale, crG = 2 * kr * (1 - kr) / kg * cScale;
    // samples of more than 8 bits are brought to 8 by their scale
    double unit[3];
    // A 10-bit sample is scaled by 1/4, so 1020 becomes 255.
    for (int c = 0; c < 3; ++c) unit[c] = c <= chromaPlanes ? 1.0 / (1 << (planes[c].Bits - 8)) : 1.0;
    std::vector<uint64_t> sy(static_cast<size_t>(ow)), sb(static_cast<size_t>(ow)), sr(static_cast<size_t>(ow));
    std::vector<uint32_t> cols;
    const auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (int r = 0; r < oh; ++r) {
        AddRows(planes[0], r, cols, sy);
        if (chromaPlanes) {
            AddRows(planes[1], r, cols, sb);
            AddRows(planes[2], r, cols, sr);
        }
        const size_t ri = static_cast<size_t>(r);
        const int yRows = planes[0].RowTo[ri] - planes[0].RowFrom[ri];
        // Monochrome uses 1 here so nothing divides by zero; cb and cr stay 0, which gives R = G =
        // B = Y.
        const int cRows = chromaPlanes ? planes[1].RowTo[ri] - planes[1].RowFrom[ri] : 1;
        uint8_t* dr = dst[0] + static_cast<size_t>(r) * dstStride[0];
        uint8_t* dg = dst[1] + static_cast<size_t>(r) * dstStride[1];
        uint8_t* db = dst[2] + static_cast<size_t>(r) * dstStride[2];
        for (int x = 0; x < ow; ++x) {
            const size_t i = static_cast<size_t>(x);
            // n is the number of luma samples in the block, so yv is the block's mean, moved to
            // the range's offset and scaled.
            const double n = yRows * (planes[0].ColTo[i] - planes[0].ColFrom[i]);
            const double yv = (sy[i] * unit[0] / n - yOff) * yScale;
            double cb = 0, cr = 0;
            if (chromaPlanes) {
                const double cn = cRows * (planes[1].ColTo[i] - planes[1].ColFrom[i]);
                cb = sb[i] * unit[1] / cn - 128.0;
                cr = sr[i] * unit[2] / cn - 128.0;
            }
            dr[x] = clamp8(yv + crR * cr);
            dg[x] = clamp8(yv - cbG * cb - crG * cr);
            db[x] = clamp8(yv + cbB * cb);
        }
    }
    *out = img;
    return Ok();
}

heif_error DecodeImage(void* decoder, heif_image** out) {
    auto* d = static_cast<TDecoder*>(decoder);
    *out = nullptr;
    // The flush marks the end of the pushed data, so libde265 decodes all of it.
    if (de265_flush_data(d->Ctx) != DE265_OK) return Bad("HEVC: cannot decode the picture");
    const de265_image* pic = nullptr;
    int more = 1;
    // Decodes until a picture is ready or the decoder reports nothing more; after a decode error,
    // one last fetch is still tried.
    while (more && !pic) {
        more = 0;
        if (de265_decode(d->Ctx, &more) != DE265_OK) break;
        pic = de265_get_next_picture(d->Ctx);
    }
    if (!pic) pic = de265_get_next_picture(d->Ctx);
    if (!pic) return Bad("HEVC: the data holds no picture");
    if (tReduceFactor >= 2) {
        const heif_error e = ReducedRgb(pic, tReduceFactor, tCoding, out);
        de265_release_next_picture(d->Ctx);
        return e;
    }

    // Unreduced path: each plane is copied at its own bit depth and chroma layout, and libheif
    // converts it.
    heif_chroma chroma = heif_chroma_420;
    int planes = 3;
    switch (de265_get_chroma_format(pic)) {
        case de265_chroma_mono: chroma = heif_chroma_monochrome, planes = 1; break;
        case de265_chroma_420: chroma = heif_chroma_420; break;
        case de265_chroma_422: chroma = heif_chroma_422; break;
        case de265_chroma_444: chroma = heif_chroma_444; break;
        default: return Bad("HEVC: an unknown chroma format");
    }
    const int w = de265_get_image_width(pic, 0), h = de265_get_image_height(pic, 0);
    if (w <= 0 || h <= 0) return Bad("HEVC: the data holds no picture");
    heif_image* img = nullptr;
    heif_error e = heif_image_create(w, h, planes == 1 ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chroma, &img);
    if (e.code != heif_error_Ok) return e;
    static constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < planes; ++c) {
        const int pw = de265_get_image_width(pic, c), ph = de265_get_image_height(pic, c);
        const int bits = de265_get_bits_per_pixel(pic, c);
        int srcStride = 0;
        const uint8_t* src = de265_get_image_plane(pic, c, &srcStride);
        const size_t rowBytes = static_cast<size_t>(pw) * (bits > 8 ? 2 : 1);
        // Checks that each plane has data, no larger sides than luma, a depth of 1 to 16 bits, and
        // a stride that holds a full row.
        if (!src || pw <= 0 || ph <= 0 || pw > w || ph > h || bits < 1 || bits > 16 || srcStride < 0 ||
            static_cast<size_t>(srcStride) < rowBytes) {
            heif_image_release(img);
            return Bad("HEVC: the decoder gave no picture");
        }
        e = heif_image_add_plane(img, kChannels[c], pw, ph, bits);
        if (e.code != heif_error_Ok) {
            heif_image_release(img);
            return e;
        }
        int dstStride = 0;
        uint8_t* dst = heif_image_get_plane(img, kChannels[c], &dstStride);
        if (!dst || dstStride < 0 || static_cast<size_t>(dstStride) < rowBytes) {
            heif_image_release(img);
            return Bad("HEVC: the decoder gave no picture");
        }
        for (int y = 0; y < ph; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * dstStride, src + static_cast<size_t>(y) * srcStride, rowBytes);
    }
    de265_release_next_picture(d->Ctx);
    *out = img;
    return Ok();
}

// Built once; the fields not set here stay zero.
const heif_decoder_plugin kPlugin = [] {
    heif_decoder_plugin p{};
    p.plugin_api_version = 1;
    p.get_plugin_name = PluginName;
    p.does_support_format = Supports;
    p.new_decoder = NewDecoder;
    p.free_decoder = FreeDecoder;
    p.push_data = PushData;
    p.decode_image = DecodeImage;
    return p;
}();

}  // namespace

const heif_decoder_plugin* ThumbnailHevcDecoder() { return &kPlugin; }

// Saves the thread's current settings so that nested objects restore them in turn.
TReducedHevcDecoding::TReducedHevcDecoding(int factor, TYcbcrCoding coding)
    : FSavedFactor(tReduceFactor), FSavedCoding(tCoding) {
    tReduceFactor = factor;
    tCoding = coding;
}

// Restores the settings that were active before construction.
TReducedHevcDecoding::~TReducedHevcDecoding() {
    tReduceFactor = FSavedFactor;
    tCoding = FSavedCoding;
}

}  // namespace fv
