// The one door to libheif: HEIC and AVIF pictures (and any other HEIF its decoders read). The
// library turns and mirrors the picture by the file's own transforms (irot, imir), once; the
// EXIF orientation of such a file is therefore never applied on top.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "metadata/picture_facts.h"
#include "image/colour_primaries.h"
#include "image/picture_codecs.h"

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
    if (!HeifGridSizes(data, size, grids)) throw EPictureDecodeError("HEIF: the grid data lies outside the file");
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
    TMatrix3 toSrgb;
    if (HeifToSrgb(primary.H, toSrgb)) ApplyColourMatrix(out, toSrgb);
    bitmap.Swap(out);
}

}  // namespace fv
