// The one door to libwebp: still pictures through the decoder (scaled while decoding when a
// smaller picture will do), animations through the demuxer, their first frame on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "image/colour_primaries.h"
#include "image/picture_codecs.h"
#include "platform/byte_order.h"

namespace fv {

namespace {

// the smallest size at the picture's own proportions that still covers minW x minH
void CoverSize(int w, int h, int minW, int minH, int& outW, int& outH) {
    outW = w;
    outH = h;
    if (minW <= 0 && minH <= 0) return;
    const double s = std::max(minW > 0 ? static_cast<double>(minW) / w : 0.0, minH > 0 ? static_cast<double>(minH) / h : 0.0);
    if (s >= 1.0) return;
    outW = std::clamp(static_cast<int>(std::ceil(w * s)), 1, w);
    outH = std::clamp(static_cast<int>(std::ceil(h * s)), 1, h);
}

// The file's colour profile chunk ("ICCP" of an extended file) as a matrix to sRGB; false when
// there is none or nothing is to change.
bool WebPToSrgb(const uint8_t* data, size_t size, TMatrix3& m) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) return false;
    size_t at = 12;
    for (int chunks = 0; chunks < 1024 && at <= size && size - at >= 8; ++chunks) {
        const uint32_t len = GetU32(data + at + 4);
        if (len > size - at - 8) return false;
        if (std::memcmp(data + at, "ICCP", 4) == 0) return IccToSrgb(data + at + 8, len, m);
        // the profile comes before the picture data
        if (std::memcmp(data + at, "VP8 ", 4) == 0 || std::memcmp(data + at, "VP8L", 4) == 0 ||
            std::memcmp(data + at, "ANMF", 4) == 0)
            return false;
        at += 8 + static_cast<size_t>(len) + (len & 1);
    }
    return false;
}

// one still bitstream decoded to out (already sized outW x outH at the given place) on the backdrop,
// its colours through the converter when there is one
void DecodeStill(const uint8_t* data, size_t size, int outW, int outH, bool scaled, TBitmap& out, int left, int top,
                 const TBackdrop& backdrop, const TColourConverter* colours) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EPictureDecodeError("WebP: the library does not match");
    if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) throw EPictureDecodeError("WebP: not a WebP picture");
    if (scaled) {
        config.options.use_scaling = 1;
        config.options.scaled_width = outW;
        config.options.scaled_height = outH;
        // the loop filter smooths block edges at the full size, which the reduction averages away
        config.options.bypass_filtering = 1;
    } else {
        outW = config.input.width;
        outH = config.input.height;
    }
    CheckPictureSize(outW, outH);
    if (!config.input.has_alpha && left == 0 && top == 0 && out.Width() == outW && out.Height() == outH) {
        // no transparency: straight into the bitmap's rows
        config.output.colorspace = MODE_BGR;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = out.Bits();
        config.output.u.RGBA.stride = out.Stride();
        config.output.u.RGBA.size = static_cast<size_t>(out.Stride()) * static_cast<size_t>(outH);
        const VP8StatusCode status = WebPDecode(data, size, &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) throw EPictureDecodeError(Format("WebP: cannot decode the picture (%d)", status));
        if (colours)
            for (int y = 0; y < outH; ++y) colours->Row(out.ScanLine(y), outW, 3, true);
        return;
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(outW) * static_cast<size_t>(outH) * 4);
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = outW * 4;
    config.output.u.RGBA.size = rgba.size();
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw EPictureDecodeError(Format("WebP: cannot decode the picture (%d)", status));
    std::vector<uint8_t> row(static_cast<size_t>(outW) * 3);
    for (int y = 0; y < outH; ++y) {
        const int ty = top + y;
        if (ty < 0 || ty >= out.Height()) continue;
        const int from = std::max(0, -left), to = std::min(outW, out.Width() - left);
        if (to <= from) continue;
        uint8_t* s = rgba.data() + static_cast<size_t>(y) * outW * 4 + from * 4;
        if (colours) colours->Row(s, to - from, 4, true);
        CompositeRow(s, true, to - from, backdrop, out.ScanLine(ty) + 3 * (left + from));
    }
}

}  // namespace

void DecodeWebP(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth,
                int minHeight) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) throw EPictureDecodeError("WebP: not a WebP picture");
    CheckPictureSize(f.width, f.height);
    TMatrix3 toSrgb;
    std::optional<TColourConverter> converter;
    if (WebPToSrgb(data, size, toSrgb)) converter.emplace(toSrgb);
    const TColourConverter* colours = converter ? &*converter : nullptr;
    if (!f.has_animation) {
        int w = 0, h = 0;
        CoverSize(f.width, f.height, minWidth, minHeight, w, h);
        TBitmap out(w, h, pf24bit);
        DecodeStill(data, size, w, h, w != f.width || h != f.height, out, 0, 0, backdrop, colours);
        bitmap.Swap(out);
        return;
    }
    WebPData whole{data, size};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (!demux) throw EPictureDecodeError("WebP: the animation cannot be read");
    struct TDelete {
        WebPDemuxer* D;
        ~TDelete() { WebPDemuxDelete(D); }
    } del{demux};
    const int cw = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
    const int ch = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    CheckPictureSize(cw, ch);
    WebPIterator it;
    if (!WebPDemuxGetFrame(demux, 1, &it)) throw EPictureDecodeError("WebP: the animation has no frame");
    struct TRelease {
        WebPIterator* I;
        ~TRelease() { WebPDemuxReleaseIterator(I); }
    } rel{&it};
    TBitmap out(cw, ch, pf24bit);
    out.Fill(backdrop.B, backdrop.G, backdrop.R);
    DecodeStill(it.fragment.bytes, it.fragment.size, it.width, it.height, false, out, it.x_offset, it.y_offset,
                backdrop, colours);
    bitmap.Swap(out);
}

}  // namespace fv
