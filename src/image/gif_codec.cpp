// The one door to giflib: the first frame of a GIF, on its logical screen, with its transparent
// index (from the graphic control block before it) laid on the backdrop.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/picture_codecs.h"

namespace fv {

namespace {

struct TMemoryGif {
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
};

// Gives giflib up to n bytes from the read position. It returns 0 at the end or for n of 0 or
// less, so a cut file reads short and the callback itself raises no error.
int ReadGifBytes(GifFileType* gif, GifByteType* buf, int n) {
    auto* m = static_cast<TMemoryGif*>(gif->UserData);
    if (n <= 0 || m->Pos >= m->Size) return 0;
    const size_t k = std::min<size_t>(static_cast<size_t>(n), m->Size - m->Pos);
    std::memcpy(buf, m->Data + m->Pos, k);
    m->Pos += k;
    return static_cast<int>(k);
}

// Falls back to a fixed text when giflib has no string for the code.
[[noreturn]] void Fail(int code) {
    const char* text = GifErrorString(code);
    throw EPictureDecodeError(Format("GIF: %s", text ? text : "cannot read the picture"));
}

}  // namespace

void DecodeGif(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop) {
    TMemoryGif m{data, size};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, ReadGifBytes, &error);
    if (!gif) Fail(error);
    // The guard closes the file on every exit, including the exceptions raised by Fail.
    struct TClose {
        GifFileType* G;
        ~TClose() {
            int e = 0;
            DGifCloseFile(G, &e);
        }
    } closeGif{gif};
    // A value of -1 means no transparent index; each graphic control block sets it anew.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) Fail(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) throw EPictureDecodeError("GIF: no picture in the file");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) Fail(gif->Error);
            // Byte 0 is the block's length. Bit 0 of byte 1 says whether byte 4 is the transparent
            // index.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
            // The remaining sub-blocks are read out so that the next record type starts in the
            // right place.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) Fail(gif->Error);
            }
            continue;
        }
        // Only the first image descriptor is decoded; both exits below return.
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) Fail(gif->Error);
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors) throw EPictureDecodeError("GIF: the picture has no colour table");
        // a screen of 0 x 0 (some writers) is the frame's own size
        const int sw = gif->SWidth > 0 ? gif->SWidth : d.Left + d.Width;
        const int sh = gif->SHeight > 0 ? gif->SHeight : d.Top + d.Height;
        CheckPictureSize(sw, sh);
        // The frame is checked apart from the screen; parts of it off the screen are dropped pixel
        // by pixel below.
        if (d.Width <= 0 || d.Height <= 0 || d.Width > kMaxBitmapSide || d.Height > kMaxBitmapSide)
            throw EPictureDecodeError("GIF: the frame has no size");
        TBitmap out(sw, sh, pf24bit);
        out.Fill(backdrop.B, backdrop.G, backdrop.R);
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        // An interlaced frame comes in four passes: every 8th row from row 0, every 8th from row
        // 4, every 4th from row 2, then every 2nd from row 1.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        int done = 0;
        for (int p = 0; p < passes; ++p) {
            for (int y = d.Interlace ? kStart[p] : 0; y < d.Height; y += d.Interlace ? kStep[p] : 1) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
                    // a cut file keeps the rows it has
                    if (done == 0) Fail(gif->Error);
                    bitmap.Swap(out);
                    return;
                }
                ++done;
                const int row = d.Top + y;
                if (row < 0 || row >= sh) continue;
                uint8_t* dst = out.ScanLine(row);
                for (int x = 0; x < d.Width; ++x) {
                    const int col = d.Left + x;
                    if (col < 0 || col >= sw) continue;
                    const int index = line[static_cast<size_t>(x)];
                    // Transparent indices and indices past the colour table leave the backdrop
                    // showing.
                    if (index == transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    dst[3 * col] = c.Blue;
                    dst[3 * col + 1] = c.Green;
                    dst[3 * col + 2] = c.Red;
                }
            }
        }
        bitmap.Swap(out);
        return;
    }
}

}  // namespace fv
