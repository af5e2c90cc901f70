// The one door to libwebp: still pictures through the decoder (scaled while decoding when a
// smaller picture will do; a lossy thumbnail through the built-in copy of its VP8 decoder, reduced
// row by row), animations through the demuxer, their first frame on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <fvvp8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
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

// One plane reduced by whole blocks as its rows arrive, top to bottom: each finished row of
// blocks (the sums of its samples) is queued until the caller takes it.
class TPlaneReducer {
public:
    TPlaneReducer(int n, int rows, int outW, int outH) : N(n), Rows(rows) {
        BlockBounds(n, outW, From, To);
        BlockBounds(rows, outH, RowFrom, RowTo);
        Columns.resize(static_cast<size_t>(n));
        Sums.assign(static_cast<size_t>(outW), 0);
    }

    // row y of the plane (rows come in order; the blocks tile the plane's rows without a gap)
    void Row(const uint8_t* row, int y) {
        if (y < 0 || y >= Rows || Block >= RowFrom.size()) return;
        if (Batch == 0)
            SetColumns(row, N, Columns.data());
        else
            AddToColumns(row, N, Columns.data());
        ++Batch;
        const bool blockEnds = y + 1 == RowTo[Block];
        if (Batch == kRowsPerBatch || blockEnds) {
            AddBlocks(Columns.data(), From, To, Sums);
            Batch = 0;
        }
        if (blockEnds) {
            Done.push_back(Sums);
            std::fill(Sums.begin(), Sums.end(), 0);
            ++Block;
        }
    }

    bool HasRow() const { return !Done.empty(); }
    const std::vector<uint64_t>& FirstRow() const { return Done.front(); }
    void DropRow() { Done.pop_front(); }
    int BlockRows(size_t r) const { return RowTo[r] - RowFrom[r]; }
    int BlockColumns(size_t x) const { return To[x] - From[x]; }

private:
    int N, Rows;
    std::vector<int> From, To, RowFrom, RowTo;
    std::vector<uint16_t> Columns;
    std::vector<uint64_t> Sums;
    std::deque<std::vector<uint64_t>> Done;
    size_t Block = 0;
    int Batch = 0;
};

// The payload of the "VP8 " chunk of a lossy file (simple or extended); false when there is none.
// A file shorter than its RIFF header says, or a frame chunk longer than the file, is refused as
// libwebp refuses it (the viewer's decode), so that a thumbnail never shows what the viewer cannot.
bool FindVp8Frame(const uint8_t* data, size_t size, const uint8_t*& frame, size_t& frameSize) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) return false;
    const uint32_t riff = GetU32(data + 4);
    if (riff < 12 || riff > size - 8) throw EPictureDecodeError("WebP: the file is shorter than its header says");
    const size_t end = static_cast<size_t>(riff) + 8;
    size_t at = 12;
    for (int chunks = 0; chunks < 1024 && at <= end && end - at >= 8; ++chunks) {
        const uint32_t len = GetU32(data + at + 4);
        if (len > end - at - 8) throw EPictureDecodeError("WebP: a chunk is longer than the file");
        if (std::memcmp(data + at, "VP8 ", 4) == 0) {
            frame = data + at + 8;
            frameSize = len;
            return true;
        }
        at += 8 + static_cast<size_t>(len) + (len & 1);
    }
    return false;
}

// A thumbnail of an opaque lossy picture: the decoder hands over each row of macroblocks as it is
// made (without the loop filter, which smooths block edges the reduction averages away); the rows
// go straight into column sums, reduced by whole blocks of factor x factor and only then made RGB
// (BT.601, limited range, as libwebp converts). The full-size planes are never written, so the
// decode stays in the cache; libwebp's scaled decoding runs every full-size row through its
// rescaler and filters as it goes.
class TReducedDecode {
public:
    TReducedDecode(int w, int h, int factor)
        : W(w), H(h), OutW(std::max(1, w / factor)), OutH(std::max(1, h / factor)),
          Luma(w, h, OutW, OutH), U((w + 1) / 2, (h + 1) / 2, OutW, OutH), V((w + 1) / 2, (h + 1) / 2, OutW, OutH),
          Out(OutW, OutH, pf24bit) {}

    void Run(const uint8_t* frame, size_t frameSize, const TColourConverter* colours) {
        Colours = colours;
        FvVp8Rows rows{this, &Start, &Rows};
        const char* message = "";
        const int status = FvVp8DecodeRows(frame, frameSize, 1, &rows, &message);
        if (Failure) std::rethrow_exception(Failure);
        if (status != 0) throw EPictureDecodeError(Format("WebP: cannot decode the picture (%d: %s)", status, message));
        if (Next != OutH) throw EPictureDecodeError("WebP: the picture ended early");
    }

    TBitmap& Bitmap() { return Out; }

private:
    static int Start(void* self, int width, int height) {
        const auto* d = static_cast<TReducedDecode*>(self);
        // the frame must be the size the file's header gave
        return width == d->W && height == d->H ? 1 : 0;
    }

    static int Rows(void* self, int y, int count, const uint8_t* luma, int lumaStride, const uint8_t* u,
                    const uint8_t* v, int chromaStride) {
        auto* d = static_cast<TReducedDecode*>(self);
        try {
            for (int j = 0; j < count; ++j) d->Luma.Row(luma + static_cast<ptrdiff_t>(j) * lumaStride, y + j);
            const int c0 = y / 2, c1 = (y + count + 1) / 2;
            for (int j = c0; j < c1; ++j) {
                d->U.Row(u + static_cast<ptrdiff_t>(j - c0) * chromaStride, j);
                d->V.Row(v + static_cast<ptrdiff_t>(j - c0) * chromaStride, j);
            }
            d->Emit();
            return 1;
        } catch (...) {
            d->Failure = std::current_exception();
            return 0;
        }
    }

    // every output row whose three planes are complete
    void Emit() {
        const auto clamp8 = [](double x) { return static_cast<uint8_t>(std::clamp(x + 0.5, 0.0, 255.0)); };
        while (Luma.HasRow() && U.HasRow() && V.HasRow() && Next < OutH) {
            const size_t r = static_cast<size_t>(Next);
            const std::vector<uint64_t>&sy = Luma.FirstRow(), &su = U.FirstRow(), &sv = V.FirstRow();
            const double yRows = Luma.BlockRows(r), cRows = U.BlockRows(r);
            uint8_t* d = Out.ScanLine(Next);
            for (size_t x = 0; x < static_cast<size_t>(OutW); ++x, d += 3) {
                const double yv = 1.164383 * (static_cast<double>(sy[x]) / (yRows * Luma.BlockColumns(x)) - 16.0);
                const double cn = cRows * U.BlockColumns(x);
                const double cb = static_cast<double>(su[x]) / cn - 128.0, cr = static_cast<double>(sv[x]) / cn - 128.0;
                d[2] = clamp8(yv + 1.596027 * cr);
                d[1] = clamp8(yv - 0.391762 * cb - 0.812968 * cr);
                d[0] = clamp8(yv + 2.017232 * cb);
            }
            if (Colours) Colours->Row(Out.ScanLine(Next), OutW, 3, true);
            Luma.DropRow();
            U.DropRow();
            V.DropRow();
            ++Next;
        }
    }

    int W, H, OutW, OutH;
    TPlaneReducer Luma, U, V;
    TBitmap Out;
    const TColourConverter* Colours = nullptr;
    int Next = 0;
    std::exception_ptr Failure;
};

// false when the file has no plain lossy frame to decode this way
bool DecodeReduced(const uint8_t* data, size_t size, int w, int h, int factor, TBitmap& bitmap,
                   const TColourConverter* colours) {
    const uint8_t* frame = nullptr;
    size_t frameSize = 0;
    if (!FindVp8Frame(data, size, frame, frameSize)) return false;
    TReducedDecode decode(w, h, factor);
    decode.Run(frame, frameSize, colours);
    bitmap.Swap(decode.Bitmap());
    return true;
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
            if (DecodeReduced(data, size, f.width, f.height, factor, bitmap, colours)) return;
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
