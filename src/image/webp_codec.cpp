// The one door to libwebp: still pictures through the decoder (scaled while decoding when a
// smaller picture will do), animations through the demuxer, their first frame on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "image/colour_primaries.h"
#include "image/picture_codecs.h"
#include "image/resample.h"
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

// Rows are added column by column into 16-bit sums, which hold up to 257 rows of 8-bit samples;
// a taller block takes several such batches.
constexpr int kRowsPerBatch = 257;

FV_VECTORISED void SetColumns(const uint8_t* row, int n, uint16_t* c) {
    for (int x = 0; x < n; ++x) c[x] = row[x];
}

FV_VECTORISED void AddToColumns(const uint8_t* row, int n, uint16_t* c) {
    for (int x = 0; x < n; ++x) c[x] = static_cast<uint16_t>(c[x] + row[x]);
}

// out[x] += the column sums [from[x], to[x]) (at most 65,535 columns of 16-bit sums each)
FV_VECTORISED void AddBlocks(const uint16_t* c, const std::vector<int>& from, const std::vector<int>& to,
                            std::vector<uint64_t>& out) {
    for (size_t x = 0; x < out.size(); ++x) {
        uint32_t s = 0;
        for (int i = from[x]; i < to[x]; ++i) s += c[i];
        out[x] += s;
    }
}

// block sums of the rows [rowFrom, rowTo) of a plane n samples wide: out[x] = the samples of
// columns [from[x], to[x]); the rows are added column by column first (cols: n sums)
void SumBlocks(const uint8_t* plane, int stride, int n, int rowFrom, int rowTo, const std::vector<int>& from,
               const std::vector<int>& to, std::vector<uint16_t>& cols, std::vector<uint64_t>& out) {
    std::fill(out.begin(), out.end(), 0);
    cols.resize(static_cast<size_t>(n));
    for (int y0 = rowFrom; y0 < rowTo; y0 += kRowsPerBatch) {
        const int y1 = std::min(rowTo, y0 + kRowsPerBatch);
        SetColumns(plane + static_cast<size_t>(y0) * stride, n, cols.data());
        for (int y = y0 + 1; y < y1; ++y) AddToColumns(plane + static_cast<size_t>(y) * stride, n, cols.data());
        AddBlocks(cols.data(), from, to, out);
    }
}

// A thumbnail of an opaque lossy picture: its YUV planes at full size, without the loop filter
// (it smooths block edges the reduction averages away), reduced by whole blocks of factor x factor
// and only then made RGB, by the decoder's own conversion (BT.601, limited range). libwebp's
// scaled decoding runs every full-size row through its rescaler and filters as it goes; this
// takes about a tenth less.
void DecodeReduced(const uint8_t* data, size_t size, int w, int h, int factor, TBitmap& bitmap,
                   const TColourConverter* colours) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // left uninitialised: the decoder writes every sample
    const size_t ySize = static_cast<size_t>(w) * h, cSize = static_cast<size_t>(cw) * ch;
    const std::unique_ptr<uint8_t[]> planes(new uint8_t[ySize + 2 * cSize]);
    uint8_t* const yp = planes.get();
    uint8_t* const up = yp + ySize;
    uint8_t* const vp = up + cSize;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EPictureDecodeError("WebP: the library does not match");
    config.options.bypass_filtering = 1;
    config.output.colorspace = MODE_YUV;
    config.output.is_external_memory = 1;
    config.output.u.YUVA.y = yp;
    config.output.u.YUVA.y_stride = w;
    config.output.u.YUVA.y_size = ySize;
    config.output.u.YUVA.u = up;
    config.output.u.YUVA.u_stride = cw;
    config.output.u.YUVA.u_size = cSize;
    config.output.u.YUVA.v = vp;
    config.output.u.YUVA.v_stride = cw;
    config.output.u.YUVA.v_size = cSize;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw EPictureDecodeError(Format("WebP: cannot decode the picture (%d)", status));
    const int ow = std::max(1, w / factor), oh = std::max(1, h / factor);
    std::vector<int> yFrom, yTo, cFrom, cTo, yRowFrom, yRowTo, cRowFrom, cRowTo;
    BlockBounds(w, ow, yFrom, yTo);
    BlockBounds(cw, ow, cFrom, cTo);
    BlockBounds(h, oh, yRowFrom, yRowTo);
    BlockBounds(ch, oh, cRowFrom, cRowTo);
    TBitmap out(ow, oh, pf24bit);
    std::vector<uint64_t> sy(static_cast<size_t>(ow)), su(static_cast<size_t>(ow)), sv(static_cast<size_t>(ow));
    std::vector<uint16_t> cols;
    const auto clamp8 = [](double x) { return static_cast<uint8_t>(std::clamp(x + 0.5, 0.0, 255.0)); };
    for (int r = 0; r < oh; ++r) {
        const size_t ri = static_cast<size_t>(r);
        SumBlocks(yp, w, w, yRowFrom[ri], yRowTo[ri], yFrom, yTo, cols, sy);
        SumBlocks(up, cw, cw, cRowFrom[ri], cRowTo[ri], cFrom, cTo, cols, su);
        SumBlocks(vp, cw, cw, cRowFrom[ri], cRowTo[ri], cFrom, cTo, cols, sv);
        uint8_t* d = out.ScanLine(r);
        for (size_t x = 0; x < static_cast<size_t>(ow); ++x, d += 3) {
            const double yv = 1.164383 * (static_cast<double>(sy[x]) / ((yRowTo[ri] - yRowFrom[ri]) * (yTo[x] - yFrom[x])) - 16.0);
            const double cn = static_cast<double>((cRowTo[ri] - cRowFrom[ri]) * (cTo[x] - cFrom[x]));
            const double cb = su[x] / cn - 128.0, cr = sv[x] / cn - 128.0;
            d[2] = clamp8(yv + 1.596027 * cr);
            d[1] = clamp8(yv - 0.391762 * cb - 0.812968 * cr);
            d[0] = clamp8(yv + 2.017232 * cb);
        }
        if (colours) colours->Row(out.ScanLine(r), ow, 3, true);
    }
    bitmap.Swap(out);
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
        // 1: lossy; a lossless picture would be turned into YUV first
        const int factor = std::min(minWidth > 0 ? f.width / minWidth : f.height, minHeight > 0 ? f.height / minHeight : f.width);
        if (f.format == 1 && !f.has_alpha && (minWidth > 0 || minHeight > 0) && factor >= 2) {
            DecodeReduced(data, size, f.width, f.height, factor, bitmap, colours);
            return;
        }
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
