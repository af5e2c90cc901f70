// The one door to libheif: HEIC and AVIF pictures (and any other HEIF its decoders read). The
// library turns and mirrors the picture by the file's own transforms (irot, imir), once; the
// EXIF orientation of such a file is therefore never applied on top.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "metadata/picture_facts.h"
#include "image/colour_primaries.h"
#include "image/hevc_thumb_decoder.h"
#include "image/picture_codecs.h"
#include "image/resample.h"

namespace fv {

namespace {

[[noreturn]] void Fail(const heif_error& e) {
    throw EPictureDecodeError(Format("HEIF: %s", e.message && *e.message ? e.message : "cannot read the picture"));
}

void Check(const heif_error& e) {
    if (e.code != heif_error_Ok) Fail(e);
}

struct THandle {
    heif_image_handle* H = nullptr;
    ~THandle() {
        if (H) heif_image_handle_release(H);
    }
};

// the smallest thumbnail item that covers minW x minH, else none
heif_item_id CoveringThumbnail(heif_image_handle* primary, int minW, int minH) {
    if (minW <= 0 && minH <= 0) return 0;
    const int n = heif_image_handle_get_number_of_thumbnails(primary);
    if (n <= 0) return 0;
    heif_item_id ids[16];
    const int k = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids, std::min(n, 16));
    heif_item_id best = 0;
    int64_t bestArea = 0;
    for (int i = 0; i < k; ++i) {
        THandle t;
        if (heif_image_handle_get_thumbnail(primary, ids[i], &t.H).code != heif_error_Ok) continue;
        const int w = heif_image_handle_get_width(t.H), h = heif_image_handle_get_height(t.H);
        if (w < minW || h < minH) continue;
        const int64_t area = static_cast<int64_t>(w) * h;
        if (!best || area < bestArea) {
            best = ids[i];
            bestArea = area;
        }
    }
    return best;
}

// The matrix that brings the picture's colours to sRGB: from its ICC matrix profile or its nclx
// primaries; false when they are sRGB's already or cannot be read (HDR transfer curves are not
// sRGB's and are left alone).
bool HeifToSrgb(heif_image_handle* h, TMatrix3& m) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(h);
        if (size == 0 || size > (4u << 20)) return false;
        std::vector<uint8_t> icc(size);
        if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) return false;
        return IccToSrgb(icc.data(), icc.size(), m);
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx) return false;
    const bool known = nclx->color_primaries != heif_color_primaries_unspecified &&
                       nclx->color_primaries != heif_color_primaries_ITU_R_BT_709_5 &&
                       nclx->transfer_characteristics != heif_transfer_characteristic_ITU_R_BT_2100_0_PQ &&
                       nclx->transfer_characteristics != heif_transfer_characteristic_ITU_R_BT_2100_0_HLG;
    const double p[8] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,   nclx->color_primary_green_x,
                         nclx->color_primary_green_y, nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                         nclx->color_primary_white_x, nclx->color_primary_white_y};
    heif_nclx_color_profile_free(nclx);
    for (double v : p)
        if (!(v > 0.0 && v < 1.0)) return false;
    if (!known) return false;
    m = ToSrgbMatrix(PrimariesToXyz(p), SrgbToXyz());
    return IsColourChange(m);
}

struct TImage {
    heif_image* I = nullptr;
    ~TImage() {
        if (I) heif_image_release(I);
    }
};

// The coding of a picture's YCbCr samples as its colour box states it, else libheif's own default
// (BT.601, full range); false for a matrix the reduced decoding does not convert by.
bool YcbcrCodingOf(heif_image_handle* h, TYcbcrCoding& coding) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx) return true;
    bool known = true;
    switch (nclx->matrix_coefficients) {
        case heif_matrix_coefficients_ITU_R_BT_709_5: coding.Kr = 0.2126, coding.Kb = 0.0722; break;
        case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance: coding.Kr = 0.2627, coding.Kb = 0.0593; break;
        case heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G:
        case heif_matrix_coefficients_ITU_R_BT_601_6:
        case heif_matrix_coefficients_unspecified: break;
        default: known = false;
    }
    coding.FullRange = nclx->full_range_flag != 0;
    heif_nclx_color_profile_free(nclx);
    return known;
}

// an interleaved RGB picture reduced by block averages to ow x oh, as the bitmap's BGR
void ReduceRgb(const uint8_t* plane, int stride, int w, int h, int ow, int oh, TBitmap& bitmap) {
    std::vector<int> colFrom, colTo, rowFrom, rowTo;
    BlockBounds(w, ow, colFrom, colTo);
    BlockBounds(h, oh, rowFrom, rowTo);
    TBitmap out(ow, oh, pf24bit);
    std::vector<uint64_t> sums(static_cast<size_t>(ow) * 3);
    for (int r = 0; r < oh; ++r) {
        std::fill(sums.begin(), sums.end(), uint64_t{0});
        const size_t ri = static_cast<size_t>(r);
        for (int y = rowFrom[ri]; y < rowTo[ri]; ++y) {
            const uint8_t* row = plane + static_cast<size_t>(y) * stride;
            for (size_t x = 0; x < static_cast<size_t>(ow); ++x) {
                uint32_t sr = 0, sg = 0, sb = 0;
                for (const uint8_t* p = row + 3 * colFrom[x]; p < row + 3 * colTo[x]; p += 3) sr += p[0], sg += p[1], sb += p[2];
                sums[3 * x] += sr, sums[3 * x + 1] += sg, sums[3 * x + 2] += sb;
            }
        }
        uint8_t* d = out.ScanLine(r);
        for (size_t x = 0; x < static_cast<size_t>(ow); ++x, d += 3) {
            const uint64_t n = static_cast<uint64_t>(rowTo[ri] - rowFrom[ri]) * static_cast<uint64_t>(colTo[x] - colFrom[x]);
            d[2] = static_cast<uint8_t>((sums[3 * x] + n / 2) / n);
            d[1] = static_cast<uint8_t>((sums[3 * x + 1] + n / 2) / n);
            d[0] = static_cast<uint8_t>((sums[3 * x + 2] + n / 2) / n);
        }
    }
    bitmap.Swap(out);
}

// the whole-block factor by which a w x h picture still covers minW x minH
int CoverFactor(int w, int h, int minW, int minH) {
    return std::min(minW > 0 ? w / minW : h, minH > 0 ? h / minH : w);
}

// A thumbnail's decode of a picture larger than twice the box: reduced by whole blocks to the
// smallest size that still covers it. An HEVC picture that is one coded image is reduced by the
// decoder itself, before anything is made of it at full size (hevc_thumb_decoder.h); any other
// (a grid, AV1) as RGB from the library. False when the picture is not of that kind (transparent,
// or not large enough: the caller decodes as usual).
bool DecodeHeifReduced(heif_context* ctx, heif_image_handle* source, bool grid, int minW, int minH, TBitmap& bitmap) {
    if (minW <= 0 && minH <= 0) return false;
    if (heif_image_handle_has_alpha_channel(source)) return false;
    const int k = CoverFactor(heif_image_handle_get_width(source), heif_image_handle_get_height(source), minW, minH);
    if (k < 2) return false;
    Check(heif_register_decoder(ctx, ThumbnailHevcDecoder()));
    TYcbcrCoding coding;
    std::optional<TReducedHevcDecoding> reducing;
    if (!grid && YcbcrCodingOf(source, coding)) reducing.emplace(k, coding);
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    TImage img;
    const heif_error e = heif_decode_image(source, &img.I, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    reducing.reset();
    if (e.code != heif_error_Ok) Fail(e);
    const int w = heif_image_get_width(img.I, heif_channel_interleaved);
    const int h = heif_image_get_height(img.I, heif_channel_interleaved);
    CheckPictureSize(w, h);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img.I, heif_channel_interleaved, &stride);
    if (!plane || stride < w * 3) throw EPictureDecodeError("HEIF: the decoder gave no picture");
    // the decoder's reduction leaves the picture at the box or a little above; AV1, grids and
    // HEVC not reduced by it come at full size
    const int more = std::max(1, CoverFactor(w, h, minW, minH));
    ReduceRgb(plane, stride, w, h, std::max(1, w / more), std::max(1, h / more), bitmap);
    return true;
}

}  // namespace

void DecodeHeif(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth,
                int minHeight) {
    heif_context* ctx = heif_context_alloc();
    if (!ctx) throw EPictureDecodeError("HEIF: out of memory");
    struct TFree {
        heif_context* C;
        ~TFree() { heif_context_free(C); }
    } freeCtx{ctx};
    // a grid's canvas is made at the size its grid data states, past the decoder's own limit:
    // refused here before the decoder allocates it
    std::vector<std::pair<uint32_t, uint32_t>> grids;
    size_t gridItems = 0;
    if (!HeifGridSizes(data, size, grids, &gridItems)) throw EPictureDecodeError("HEIF: the grid data lies outside the file");
    for (const auto& [gw, gh] : grids) CheckPictureSize(gw, gh);
    // The decoder makes each picture at the size its coded stream states (not the size the file
    // says elsewhere) and holds it to a limit per side only: 32768, which keeps a phone's panorama,
    // or less where the pixel limit is lower. A 505-byte file stating 16960 x 61277 took three
    // gigabytes under a limit of 65535.
    const int64_t pixels = DecodedPixelLimit();
    int side = 32768;
    while (side > 256 && static_cast<int64_t>(side) * side / 4 > pixels) side /= 2;
    heif_context_set_maximum_image_size_limit(ctx, side);
    Check(heif_context_read_from_memory_without_copy(ctx, data, size, nullptr));
    THandle primary;
    Check(heif_context_get_primary_image_handle(ctx, &primary.H));
    CheckPictureSize(heif_image_handle_get_width(primary.H), heif_image_handle_get_height(primary.H));
    THandle thumb;
    heif_image_handle* source = primary.H;
    if (const heif_item_id id = CoveringThumbnail(primary.H, minWidth, minHeight)) {
        if (heif_image_handle_get_thumbnail(primary.H, id, &thumb.H).code == heif_error_Ok) source = thumb.H;
    }
    TMatrix3 toSrgb;
    TBitmap reduced;
    if (DecodeHeifReduced(ctx, source, gridItems > 0, minWidth, minHeight, reduced)) {
        if (HeifToSrgb(primary.H, toSrgb)) ApplyColourMatrix(reduced, toSrgb);
        bitmap.Swap(reduced);
        return;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(source) != 0;
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* img = nullptr;
    const heif_error e = heif_decode_image(source, &img, heif_colorspace_RGB,
                                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    if (e.code != heif_error_Ok) {
        if (img) heif_image_release(img);
        Fail(e);
    }
    struct TRelease {
        heif_image* I;
        ~TRelease() { heif_image_release(I); }
    } releaseImg{img};
    const int w = heif_image_get_width(img, heif_channel_interleaved);
    const int h = heif_image_get_height(img, heif_channel_interleaved);
    CheckPictureSize(w, h);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    if (!plane || stride < w * (alpha ? 4 : 3)) throw EPictureDecodeError("HEIF: the decoder gave no picture");
    TBitmap out(w, h, pf24bit);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = plane + static_cast<size_t>(y) * stride;
        uint8_t* d = out.ScanLine(y);
        if (alpha) {
            CompositeRow(s, false, w, backdrop, d);
        } else {
            for (int x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
    }
    if (HeifToSrgb(primary.H, toSrgb)) ApplyColourMatrix(out, toSrgb);
    bitmap.Swap(out);
}

}  // namespace fv
