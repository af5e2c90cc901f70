// libFuzzer target: the printed page laid out from a fuzzed layout record, paper, photo sizes and
// caption texts. Input: the 524-byte record (a record the reader refuses is replaced by the
// defaults with the fuzzed grid, margins, flags and caption items forced into range), then
// paper width and height (0.01 mm, 16 bits each), dpi (8 bits, x 4), margins (8 bits each,
// 0.1 mm), a page number, and per photo its width and height (16 bits each), orientation
// (8 bits) and a name (length byte and bytes). Whatever is drawn must lie on the paper; a
// record the reader takes must be written back into one it takes again.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileops/print_layout.h"
#include "fileops/print_setting.h"

namespace {

using namespace fv;

struct TInput {
    const uint8_t* P;
    size_t N;
    uint8_t Byte() { return N ? (--N, *P++) : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

TPrintRect gPaper;
bool Inside(const TPrintRect& r) {
    return r.Width() >= 0 && r.Height() >= 0 && r.Left >= gPaper.Left && r.Top >= gPaper.Top &&
           r.Right <= gPaper.Right && r.Bottom <= gPaper.Bottom;
}

class TCheckingCanvas : public TPrintCanvas {
public:
    int Height = 10;
    void FillRect(const TPrintRect& r, uint32_t) override {
        if (!Inside(r)) __builtin_trap();
    }
    void FrameRect(const TPrintRect&, uint32_t, bool) override {}
    void DrawPicture(const TBitmap& p, const TPrintRect& src, const TPrintRect& dest) override {
        if (getenv("FV_FUZZ_SAY"))
            fprintf(stderr, "paper %d %d %d %d dest %d %d %d %d src %d %d %d %d pic %d %d\n", gPaper.Left, gPaper.Top,
                    gPaper.Right, gPaper.Bottom, dest.Left, dest.Top, dest.Right, dest.Bottom, src.Left, src.Top,
                    src.Right, src.Bottom, p.Width(), p.Height());
        if (!Inside(dest) || dest.Width() <= 0 || dest.Height() <= 0) __builtin_trap();
        if (src.Left < 0 || src.Top < 0 || src.Right > p.Width() || src.Bottom > p.Height() || src.Width() < 0 ||
            src.Height() < 0)
            __builtin_trap();
    }
    void SetFont(const TPrintFontSpec& f) override { Height = std::clamp(f.Size, 1, 500) * 300 / 72; }
    int TextHeight() override { return Height; }
    int TextWidth(const std::string& text) override { return static_cast<int>(text.size()) * Height / 2; }
    void DrawText(const TPrintRect& r, const std::string&, uint16_t) override {
        if (!Inside(r)) __builtin_trap();
    }
};

struct TPhoto {
    int W, H, Orientation;
    std::string Name;
};

class TSource : public TPrintPictureSource {
public:
    std::vector<TPhoto> Photos;
    const TPhoto& Of(TCatalogItem* item) { return Photos[reinterpret_cast<uintptr_t>(item) / 16 - 1]; }
    bool PhotoSize(TCatalogItem* item, int& w, int& h) override {
        w = Of(item).W;
        h = Of(item).H;
        return w > 0 && h > 0;
    }
    bool GetPicture(TCatalogItem*, int, int nw, int nh, const TImagePrintSetting&, TBitmap& picture) override {
        // a small stand-in of the asked shape: the layout crops it in proportion
        picture.SetSize(std::clamp(nw, 1, 64), std::clamp(nh, 1, 64));
        return true;
    }
    TPrintCaptionFacts CaptionFacts(TCatalogItem* item) override {
        TPrintCaptionFacts f;
        f.FileName = Of(item).Name;
        f.Comment = Of(item).Name;
        f.FileSize = Of(item).W * 1000LL;
        f.Width = Of(item).W;
        f.Height = Of(item).H;
        f.ExposureTime = Of(item).H / 1000.0;
        f.FNumber = Of(item).W / 100.0;
        f.ShootingDate = Of(item).W;
        return f;
    }
    int Orientation(TCatalogItem* item) override { return Of(item).Orientation; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPrintSettingSize) return 0;
    TImagePrintSetting s;
    try {
        s = ReadPrintSetting(data, kPrintSettingSize);
        const auto again = WritePrintSetting(s);
        ReadPrintSetting(again.data(), again.size());  // must not raise
    } catch (const EPrintSettingError&) {
        s = TImagePrintSetting();
        s.Columns = data[492] % 16 + 1;
        s.Rows = data[496] % 16 + 1;
        s.CellMarginX = data[17] * 8;
        s.CellMarginY = data[21] * 8;
        s.PageMarginX = data[25] * 8;
        s.PageMarginY = data[29] * 8;
        s.CaptionPosition = data[33] % 5;
        s.CaptionAutoHeight = data[34] & 1;
        s.CaptionSize = data[35] % 101;
        s.Fill = data[36] & 1;
        s.SquareAreas = data[37] & 1;
        s.Captions = data[38] & 1;
        s.Header = data[39] & 1;
        s.Footer = data[40] & 1;
        s.PageNumbers = data[41] & 1;
        s.CaptionItems = static_cast<uint16_t>(data[47] | data[48] << 8);
        s.CaptionLabels = data[49] & 1;
        s.PrintableArea = data[0] & 1;
        for (int i = 0; i < 4; ++i) s.CustomArea[static_cast<size_t>(i)] = data[1 + 4 * i] % 101;
        s.CaptionFont.Size = data[153] % 120 + 1;
    }
    TInput in{data + kPrintSettingSize, size - kPrintSettingSize};
    const int w = in.U16() % 60000 + 500, h = in.U16() % 60000 + 500;
    const int dpi = (in.Byte() % 150 + 18) * 4;
    const int ml = in.Byte() * 10, mt = in.Byte() * 10, mr = in.Byte() * 10, mb = in.Byte() * 10;
    const int page = in.Byte() % 4 + 1;
    TPrinterInfoRec info = PrinterInfoFromMedia("fuzz", "", w, h, ml, mt, mr, mb, dpi, in.Byte() & 1);
    gPaper = {-info.OffsetX, -info.OffsetY, info.PhysWidth - info.OffsetX, info.PhysHeight - info.OffsetY};
    TSource source;
    std::vector<TCatalogItem*> items;
    while (in.N >= 5 && source.Photos.size() < 300) {
        TPhoto p;
        p.W = in.U16();
        p.H = in.U16();
        p.Orientation = in.Byte() % 9;
        const size_t len = std::min<size_t>(in.Byte(), in.N);
        p.Name.assign(reinterpret_cast<const char*>(in.P), len);
        in.P += len;
        in.N -= len;
        source.Photos.push_back(p);
        items.push_back(reinterpret_cast<TCatalogItem*>(source.Photos.size() * 16));
    }
    TCheckingCanvas canvas;
    RenderPrintPage(canvas, items, page, pqPrint, s, info, source, "header", "footer");
    return 0;
}
