// The kind-2 decoders on files made by Debian's own tools (ImageMagick, cwebp, img2webp,
// heif-enc) at test time, and on a few hand-made headers that lie.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/resource.h>

#include "image/image_decode.h"
#include "image/picture_codecs.h"
#include "metadata/picture_facts.h"
#include "temp_dir.h"

namespace fv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct TPixel {
    int R, G, B;
};
TPixel At(const TBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return {p[2], p[1], p[0]};
}
bool Near(TPixel p, int r, int g, int b, int tol = 40) {
    return std::abs(p.R - r) <= tol && std::abs(p.G - g) <= tol && std::abs(p.B - b) <= tol;
}
std::string Text(TPixel p) { return std::to_string(p.R) + "," + std::to_string(p.G) + "," + std::to_string(p.B); }

class PictureCodecs : public test::TTempDirTest {
protected:
    const char* DirPrefix() const override { return "fv-codecs-"; }
    // runs a tool in the test's folder; the files it makes are named relative to it
    void Run(const std::string& cmd) {
        const std::string full = "cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    }
    TBitmap Load(const std::string& name) {
        TBitmap b;
        LoadImage(b, ikSusie, (dir / name).string());
        return b;
    }
    void TearDown() override {
        SetAlphaBackdrop(TBackdrop{});
        TTempDirTest::TearDown();
    }
};

// red above, blue below, with the JPEG as the one source every format is made from
TEST_F(PictureCodecs, EveryFormatDecodesUprightInItsOwnColours) {
    Run("convert -size 48x32 xc:red xc:blue -append -quality 95 src.jpg");
    Run("convert src.jpg a.png && convert src.jpg a.gif && convert src.jpg a.tif && convert src.jpg -depth 16 a16.tif"
        " && convert src.jpg -colorspace CMYK cmyk.tif && cwebp -quiet -q 90 src.jpg -o a.webp"
        " && heif-enc -q 90 src.jpg -o a.heic && heif-enc -A -q 90 src.jpg -o a.avif");
    Run("convert src.jpg -depth 16 a16.png");
    for (const char* name : {"a.png", "a16.png", "a.gif", "a.tif", "a16.tif", "cmyk.tif", "a.webp", "a.heic", "a.avif"}) {
        SCOPED_TRACE(name);
        const TBitmap b = Load(name);
        ASSERT_EQ(b.Width(), 48);
        ASSERT_EQ(b.Height(), 64);
        EXPECT_EQ(b.PixelFormat(), pf24bit);
        EXPECT_TRUE(Near(At(b, 24, 8), 255, 0, 0)) << Text(At(b, 24, 8));
        EXPECT_TRUE(Near(At(b, 24, 56), 0, 0, 255)) << Text(At(b, 24, 56));
        TImageInfoRec info;
        GetImageInfo((dir / name).string(), ikSusie, info);
        EXPECT_EQ(info.Width, 48);
        EXPECT_EQ(info.Height, 64);
    }
    // the HEIC's own coded frame (its sequence parameters) is among the sizes held to the limit
    const Bytes heic = ReadBytes(dir / "a.heic");
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    ASSERT_TRUE(HeifGridSizes(heic.data(), heic.size(), sizes));
    EXPECT_GE(std::count(sizes.begin(), sizes.end(), std::make_pair(48u, 64u)), 2) << "extent and coded frame";
}

// A matrix profile of Display P3 (its colorants adapted to D50, as phones embed it).
Bytes DisplayP3Icc() {
    const auto put32 = [](Bytes& b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    };
    const auto fixed = [&](Bytes& b, double v) { put32(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); };
    const auto xyz = [&](double x, double y, double z) {
        Bytes b = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
        fixed(b, x), fixed(b, y), fixed(b, z);
        return b;
    };
    const Bytes curv = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 2, 0x33, 0, 0};
    const std::vector<std::pair<const char*, Bytes>> tags = {
        {"rXYZ", xyz(0.515121, 0.241196, -0.001053)}, {"gXYZ", xyz(0.291977, 0.692245, 0.041885)},
        {"bXYZ", xyz(0.157104, 0.066574, 0.784073)},  {"wtpt", xyz(0.964203, 1.0, 0.824905)},
        {"rTRC", curv}, {"gTRC", curv}, {"bTRC", curv}};
    Bytes table, data;
    put32(table, static_cast<uint32_t>(tags.size()));
    const uint32_t first = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
    for (const auto& [sig, d] : tags) {
        table.insert(table.end(), sig, sig + 4);
        put32(table, first + static_cast<uint32_t>(data.size()));
        put32(table, static_cast<uint32_t>(d.size()));
        data.insert(data.end(), d.begin(), d.end());
    }
    Bytes icc;
    put32(icc, static_cast<uint32_t>(128 + table.size() + data.size()));
    for (const char* f : {"none", "\x02\x10\0\0", "mntr", "RGB ", "XYZ "}) icc.insert(icc.end(), f, f + 4);
    icc.resize(36, 0);
    icc.insert(icc.end(), {'a', 'c', 's', 'p'});
    icc.resize(68, 0);
    fixed(icc, 0.9642), fixed(icc, 1.0), fixed(icc, 0.8249);
    icc.resize(128, 0);
    icc.insert(icc.end(), table.begin(), table.end());
    icc.insert(icc.end(), data.begin(), data.end());
    return icc;
}

// a phone's Display P3 colour is more saturated in sRGB terms: (200, 100, 100) in P3 is about
// (216, 92, 96) in sRGB; the same picture without a profile stays as it is
TEST_F(PictureCodecs, HeifColoursAreBroughtToSrgb) {
    WriteBytes(dir / "p3.icc", DisplayP3Icc());
    Run("convert -size 32x32 xc:'rgb(200,100,100)' -quality 98 flat.jpg && convert flat.jpg -profile p3.icc p3.jpg"
        " && heif-enc -q 98 p3.jpg -o p3.heic && heif-enc -q 98 flat.jpg -o flat.heic");
    const TPixel p3 = At(Load("p3.heic"), 16, 16), flat = At(Load("flat.heic"), 16, 16);
    EXPECT_TRUE(Near(flat, 200, 100, 100, 4)) << Text(flat);
    EXPECT_TRUE(Near(p3, 216, 92, 96, 4)) << Text(p3);
}

// the same for the profiles embedded in PNG ("iCCP"), WebP ("ICCP") and TIFF files; a transparent
// part keeps the backdrop's own colour
TEST_F(PictureCodecs, EmbeddedProfilesBringPngWebPAndTiffColoursToSrgb) {
    WriteBytes(dir / "p3.icc", DisplayP3Icc());
    Run("convert -size 32x32 xc:'rgb(200,100,100)' flat.png && convert flat.png -profile p3.icc p3.png"
        " && convert flat.png -profile p3.icc -type TrueColor p3.tif && cwebp -quiet -lossless -metadata icc p3.png -o p3.webp"
        " && convert -size 32x32 xc:none -fill 'rgb(200,100,100)' -draw 'rectangle 0,0 15,31' -profile p3.icc"
        " p3alpha.png");
    for (const char* name : {"p3.png", "p3.webp", "p3.tif"}) {
        SCOPED_TRACE(name);
        const TPixel p = At(Load(name), 16, 16);
        EXPECT_TRUE(Near(p, 216, 92, 96, 4)) << Text(p);
    }
    const TPixel flat = At(Load("flat.png"), 16, 16);
    EXPECT_TRUE(Near(flat, 200, 100, 100, 2)) << Text(flat);
    SetAlphaBackdrop(TBackdrop{10, 200, 30});
    const TBitmap half = Load("p3alpha.png");
    EXPECT_TRUE(Near(At(half, 8, 16), 216, 92, 96, 4)) << Text(At(half, 8, 16));
    EXPECT_TRUE(Near(At(half, 24, 16), 10, 200, 30, 0)) << Text(At(half, 24, 16));
}

TEST_F(PictureCodecs, TransparentPartsShowTheBackdropNeverBlack) {
    Run("convert -size 40x40 xc:none -fill red -draw 'rectangle 10,10 29,29' alpha.png"
        " && convert alpha.png alpha.gif && cwebp -quiet -lossless alpha.png -o alpha.webp"
        " && convert -size 40x40 xc:none -fill 'rgba(255,0,0,0.5)' -draw 'rectangle 0,0 39,39' half.png");
    SetAlphaBackdrop(TBackdrop{20, 200, 40});
    for (const char* name : {"alpha.png", "alpha.gif", "alpha.webp"}) {
        SCOPED_TRACE(name);
        const TBitmap b = Load(name);
        ASSERT_EQ(b.Width(), 40);
        EXPECT_TRUE(Near(At(b, 2, 2), 20, 200, 40, 2)) << Text(At(b, 2, 2));
        EXPECT_TRUE(Near(At(b, 20, 20), 255, 0, 0, 2)) << Text(At(b, 20, 20));
    }
    // half transparent red on white gives pink, not dark red
    SetAlphaBackdrop(TBackdrop{255, 255, 255});
    EXPECT_TRUE(Near(At(Load("half.png"), 5, 5), 255, 128, 128, 30)) << Text(At(Load("half.png"), 5, 5));
}

// An animated PNG made from two plain ones: the first one's chunks with the animation control and
// the first frame's control before its picture data, then the second's data as a frame ("fdAT").
Bytes AnimatedPng(const Bytes& first, const Bytes& second) {
    struct TChunk {
        std::string Type;
        Bytes Data;
    };
    const auto chunks = [](const Bytes& png) {
        std::vector<TChunk> out;
        for (size_t at = 8; at + 12 <= png.size();) {
            const uint32_t len = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
            out.push_back({std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                           Bytes(png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + len))});
            at += 12 + len;
        }
        return out;
    };
    const auto be32 = [](Bytes& b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    };
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto put = [&](const std::string& type, const Bytes& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        Bytes body(type.begin(), type.end());
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    const auto frameControl = [&](uint32_t sequence, const Bytes& ihdr) {
        Bytes fc;
        be32(fc, sequence);
        fc.insert(fc.end(), ihdr.begin(), ihdr.begin() + 8);  // width, height
        be32(fc, 0), be32(fc, 0);                            // offsets
        for (uint8_t b : {0, 1, 0, 10, 0, 0}) fc.push_back(b);  // a tenth of a second, no disposal
        return fc;
    };
    const auto a = chunks(first), b = chunks(second);
    uint32_t sequence = 0;
    for (const TChunk& c : a) {
        if (c.Type == "IDAT" && sequence == 0) {
            Bytes ac;
            be32(ac, 2), be32(ac, 0);
            put("acTL", ac);
            put("fcTL", frameControl(sequence++, a[0].Data));
        }
        if (c.Type == "IEND") {
            put("fcTL", frameControl(sequence++, a[0].Data));
            for (const TChunk& d : b) {
                if (d.Type != "IDAT") continue;
                Bytes fd;
                be32(fd, sequence++);
                fd.insert(fd.end(), d.Data.begin(), d.Data.end());
                put("fdAT", fd);
            }
        }
        put(c.Type, c.Data);
    }
    return out;
}

TEST_F(PictureCodecs, AnimationsGiveTheirFirstFrame) {
    Run("convert -delay 10 -size 16x8 xc:lime xc:blue anim.gif"
        " && convert -size 16x8 xc:lime f1.png && convert -size 16x8 xc:blue f2.png"
        " && img2webp -lossless f1.png f2.png -o anim.webp");
    WriteBytes(dir / "anim.png", AnimatedPng(ReadBytes(dir / "f1.png"), ReadBytes(dir / "f2.png")));
    for (const char* name : {"anim.gif", "anim.webp", "anim.png"}) {
        SCOPED_TRACE(name);
        const TBitmap b = Load(name);
        ASSERT_EQ(b.Width(), 16);
        ASSERT_EQ(b.Height(), 8);
        EXPECT_TRUE(Near(At(b, 8, 4), 0, 255, 0, 5)) << Text(At(b, 8, 4));
    }
}

// a PNG of an IHDR only, with the CRC the library checks
Bytes PngHeaderOnly(uint32_t w, uint32_t h) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    for (uint8_t b : {8, 2, 0, 0, 0}) out.push_back(b);
    const uLong crc = crc32(0, out.data() + 12, 17);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
    return out;
}

TEST_F(PictureCodecs, HugeDeclaredSizesAreRefusedBeforeDecoding) {
    TBitmap b;
    const Bytes png = PngHeaderOnly(100000, 100000);
    EXPECT_THROW(DecodePng(png.data(), png.size(), b, {}), EPictureDecodeError);
    const Bytes wide = PngHeaderOnly(60000, 60000);  // each side fits a bitmap, the pixels do not
    EXPECT_THROW(DecodePng(wide.data(), wide.size(), b, {}), EPictureDecodeError);
    // GIF: a 65535 x 65535 screen with one tiny frame
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b};
    EXPECT_THROW(DecodeGif(gif.data(), gif.size(), b, {}), EPictureDecodeError);
    // WebP: a lossless header of 16384 x 16384 (each side a WebP may have) and no picture data
    Run("convert -size 4x4 xc:red s.png && cwebp -quiet -lossless s.png -o s.webp");
    Bytes webp = ReadBytes(dir / "s.webp");
    ASSERT_GT(webp.size(), 25u);
    const uint32_t bits = (16383u) | (16383u << 14);
    for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<uint8_t>(bits >> (8 * i));
    EXPECT_THROW(DecodeWebP(webp.data(), webp.size(), b, {}), EPictureDecodeError);
    EXPECT_TRUE(b.Empty());
    // through the decoding door the same refusal is an ordinary load error, not a crash
    WriteBytes(dir / "huge.png", png);
    EXPECT_THROW(LoadImage(b, ikSusie, (dir / "huge.png").string()), Exception);
}

TEST_F(PictureCodecs, CutFilesAndOnePixelPicturesNeverCrash) {
    Run("convert -size 1x1 xc:orange one.png && convert one.png one.gif && convert one.png one.tif"
        " && cwebp -quiet one.png -o one.webp && convert -size 64x64 plasma:fractal -seed 3 big.jpg"
        " && convert big.jpg big.png && convert big.jpg -interlace GIF big.gif && convert big.jpg big.tif"
        " && cwebp -quiet big.jpg -o big.webp && heif-enc big.jpg -o big.heic");
    for (const char* name : {"one.png", "one.gif", "one.tif", "one.webp"}) {
        SCOPED_TRACE(name);
        const TBitmap b = Load(name);
        ASSERT_EQ(b.Width(), 1);
        ASSERT_EQ(b.Height(), 1);
        EXPECT_TRUE(Near(At(b, 0, 0), 255, 165, 0)) << Text(At(b, 0, 0));
    }
    for (const char* name : {"big.png", "big.gif", "big.tif", "big.webp", "big.heic"}) {
        SCOPED_TRACE(name);
        const Bytes whole = ReadBytes(dir / name);
        for (size_t cut : {size_t{0}, size_t{7}, size_t{20}, whole.size() / 3, whole.size() / 2, whole.size() - 3}) {
            Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            TBitmap b;
            try {
                DecodePicture(part.data(), part.size(), b, {});
                // what a cut file still gives is a whole bitmap of the declared size
                EXPECT_EQ(b.Width(), 64);
            } catch (const Exception&) {
            }
        }
    }
}

TEST_F(PictureCodecs, ThumbnailsAreFittedAndKeepTheWholePicturesFacts) {
    Run("convert -size 400x200 xc:red a.png && cwebp -quiet a.png -o a.webp"
        " && convert -size 400x200 xc:red -quality 90 a.jpg && heif-enc -t 64 a.jpg -o a.heic");
    for (const char* name : {"a.png", "a.webp", "a.heic"}) {
        SCOPED_TRACE(name);
        TBitmap b;
        TImageInfoRec info;
        LoadThumbnail(b, (dir / name).string(), ikSusie, info, true, 100, 100);
        EXPECT_EQ(b.Width(), 100);
        EXPECT_EQ(b.Height(), 50);
        EXPECT_EQ(info.Width, 400);
        EXPECT_EQ(info.Height, 200);
        EXPECT_TRUE(info.Resized);
        EXPECT_TRUE(Near(At(b, 50, 25), 255, 0, 0));
    }
}

// A HEIC thumbnail is made from the coded planes reduced by blocks: it covers the box and shows
// the colours of the full picture (four coloured quarters, and a second file in limited range)
TEST_F(PictureCodecs, AHeicThumbnailFromItsPlanesShowsTheFullPicturesColours) {
    Run("convert -size 240x160 xc:'rgb(220,40,30)' xc:'rgb(30,180,60)' +append \\( -size 240x160 xc:'rgb(40,60,200)'"
        " xc:'rgb(250,230,120)' +append \\) -append -quality 95 q.jpg && heif-enc -q 95 q.jpg -o q.heic"
        " && heif-enc -q 95 --matrix_coefficients=1 --full_range_flag=0 q.jpg -o q709.heic");
    for (const char* name : {"q.heic", "q709.heic"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadBytes(dir / name);
        TBitmap full, thumb;
        DecodeHeif(file.data(), file.size(), full, {}, 0, 0);
        DecodeHeif(file.data(), file.size(), thumb, {}, 100, 60);
        ASSERT_EQ(full.Width(), 480);
        ASSERT_GE(thumb.Width(), 100);
        ASSERT_GE(thumb.Height(), 60);
        EXPECT_LT(thumb.Width(), 240) << "reduced, not the whole picture";
        for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, std::pair{0.75, 0.25}, std::pair{0.25, 0.75}, std::pair{0.75, 0.75}}) {
            const TPixel a = At(full, static_cast<int>(fx * full.Width()), static_cast<int>(fy * full.Height()));
            const TPixel b = At(thumb, static_cast<int>(fx * thumb.Width()), static_cast<int>(fy * thumb.Height()));
            EXPECT_TRUE(Near(b, a.R, a.G, a.B, 6)) << Text(a) << " / " << Text(b);
        }
    }
}

// the full picture reduced by whole blocks to w x h (block i of n samples: [i*n/w, (i+1)*n/w))
TBitmap BlockAverage(const TBitmap& full, int w, int h) {
    TBitmap out(w, h, pf24bit);
    for (int oy = 0; oy < h; ++oy)
        for (int ox = 0; ox < w; ++ox) {
            const int x0 = ox * full.Width() / w, x1 = std::max(x0 + 1, (ox + 1) * full.Width() / w);
            const int y0 = oy * full.Height() / h, y1 = std::max(y0 + 1, (oy + 1) * full.Height() / h);
            double sum[3] = {};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += full.ScanLine(y)[3 * x + c];
            for (int c = 0; c < 3; ++c)
                out.ScanLine(oy)[3 * ox + c] = static_cast<uint8_t>(std::lround(sum[c] / ((x1 - x0) * (y1 - y0))));
        }
    return out;
}

// PSNR in dB over all samples, and the largest difference of one sample
void Difference(const TBitmap& a, const TBitmap& b, double& psnr, int& largest) {
    double se = 0;
    largest = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < 3 * a.Width(); ++x) {
            const int d = a.ScanLine(y)[x] - b.ScanLine(y)[x];
            se += d * d;
            largest = std::max(largest, std::abs(d));
        }
    const double mse = se / (3.0 * a.Width() * a.Height());
    psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// A HEIC thumbnail is decoded without the in-loop filters and, for a picture coded as one image,
// reduced by the decoder straight from its planes; it must still look like the full picture
// reduced by the same blocks: a camera photo in 4:2:0, at 10 bits, in grey (monochrome) and with
// full-size chroma (4:4:4), and at an odd size (libheif writes that as a one-tile grid, reduced
// from the library's RGB). Cut copies of the files asked for a thumbnail stay errors, not crashes.
TEST_F(PictureCodecs, AHeicThumbnailIsTheFullPictureReduced) {
    const std::string photo = std::string(FV_TESTDATA_DIR) + "/photos/Nikon_D70.jpg";
    Run("convert '" + photo + "' -resize 1000x752! -quality 95 cam.jpg && heif-enc -q 90 cam.jpg -o cam.heic"
        " && convert cam.jpg -depth 16 cam16.png && heif-enc -b 10 -q 90 cam16.png -o cam10.heic"
        " && convert cam.jpg -colorspace Gray gray.jpg && heif-enc -q 90 gray.jpg -o gray.heic"
        " && heif-enc -q 90 -p chroma=444 cam.jpg -o cam444.heic"
        " && convert cam.jpg -resize 1001x751! odd.jpg && heif-enc -q 90 odd.jpg -o odd.heic"
        " && convert odd.jpg -colorspace Gray oddgray.jpg && heif-enc -q 90 oddgray.jpg -o oddgray.heic");
    for (const char* name : {"cam.heic", "cam10.heic", "gray.heic", "cam444.heic", "odd.heic", "oddgray.heic"}) {
        SCOPED_TRACE(name);
        const bool odd = name[0] == 'o';
        const Bytes file = ReadBytes(dir / name);
        TBitmap full, thumb;
        DecodeHeif(file.data(), file.size(), full, {}, 0, 0);
        DecodeHeif(file.data(), file.size(), thumb, {}, 120, 90);
        ASSERT_EQ(full.Width(), odd ? 1001 : 1000);
        ASSERT_EQ(full.Height(), odd ? 751 : 752);
        // eight by eight blocks: the box covered, at most twice over
        EXPECT_EQ(thumb.Width(), 125);
        EXPECT_EQ(thumb.Height(), odd ? 93 : 94);
        double psnr = 0;
        int largest = 0;
        Difference(BlockAverage(full, thumb.Width(), thumb.Height()), thumb, psnr, largest);
        EXPECT_GT(psnr, 40.0) << "largest difference " << largest;
        EXPECT_LE(largest, 8);
        for (size_t cut : {file.size() / 4, file.size() / 2, file.size() - 100}) {
            const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            TBitmap b;
            try {
                DecodeHeif(part.data(), part.size(), b, {}, 120, 90);
                EXPECT_EQ(b.Width(), 125) << "a cut file still gives the whole thumbnail";
            } catch (const EPictureDecodeError&) {
            }
        }
    }
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// A lossy WebP's thumbnail is decoded without the loop filter and reduced by blocks from its YUV
// planes: it must look like the full picture reduced by the same blocks, at an even and an odd
// size, with a colour profile (Display P3, brought to sRGB in both) and with blocks taller than
// the 257 rows one pass of 16-bit sums holds. Cut files stay errors.
TEST_F(PictureCodecs, AWebPThumbnailIsTheFullPictureReduced) {
    const std::string photo = std::string(FV_TESTDATA_DIR) + "/photos/Nikon_D70.jpg";
    WriteBytes(dir / "p3.icc", DisplayP3Icc());
    Run("convert '" + photo + "' -resize 1000x752! -quality 95 cam.jpg && cwebp -quiet -q 85 cam.jpg -o cam.webp"
        " && convert cam.jpg -resize 1001x751! odd.jpg && cwebp -quiet -q 85 odd.jpg -o odd.webp"
        " && convert cam.jpg -profile p3.icc p3.jpg"
        " && cwebp -quiet -q 85 -metadata icc p3.jpg -o p3.webp"
        " && convert cam.jpg -resize 6000x600! wide.jpg && cwebp -quiet -q 85 wide.jpg -o wide.webp");
    struct TCase {
        const char* Name;
        int FullWidth, BoxWidth, BoxHeight, ThumbWidth, ThumbHeight;
    };
    for (const TCase& c : {TCase{"cam.webp", 1000, 120, 90, 125, 94}, TCase{"odd.webp", 1001, 120, 90, 125, 93},
                           TCase{"p3.webp", 1000, 120, 90, 125, 94}, TCase{"wide.webp", 6000, 20, 2, 20, 2}}) {
        SCOPED_TRACE(c.Name);
        const Bytes file = ReadBytes(dir / c.Name);
        TBitmap full, thumb;
        DecodeWebP(file.data(), file.size(), full, {}, 0, 0);
        DecodeWebP(file.data(), file.size(), thumb, {}, c.BoxWidth, c.BoxHeight);
        ASSERT_EQ(full.Width(), c.FullWidth);
        EXPECT_EQ(thumb.Width(), c.ThumbWidth);
        EXPECT_EQ(thumb.Height(), c.ThumbHeight);
        double psnr = 0;
        int largest = 0;
        Difference(BlockAverage(full, thumb.Width(), thumb.Height()), thumb, psnr, largest);
        EXPECT_GT(psnr, 40.0) << "largest difference " << largest;
        EXPECT_LE(largest, 12);
        for (size_t cut : {file.size() / 4, file.size() / 2, file.size() - 100}) {
            const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            TBitmap b;
            EXPECT_THROW(DecodeWebP(part.data(), part.size(), b, {}, c.BoxWidth, c.BoxHeight), EPictureDecodeError);
        }
    }
}

// The thumbnail of a lossy WebP comes from the built-in copy of libwebp's VP8 decoder, row by row:
// it must be exactly the system library's unfiltered planes reduced by the same blocks (even and
// odd sizes, a tiny picture, blocks taller than a batch of sums, an extended file whose profile
// chunk comes before the frame). A frame whose size differs from the file's header, or a frame
// cut anywhere, is an error.
TEST_F(PictureCodecs, AWebPThumbnailIsTheSystemDecodersPlanesReducedExactly) {
    const std::string photo = std::string(FV_TESTDATA_DIR) + "/photos/Nikon_D70.jpg";
    WriteBytes(dir / "p3.icc", DisplayP3Icc());
    Run("convert '" + photo + "' -resize 1000x752! -quality 95 cam.jpg && cwebp -quiet -q 85 cam.jpg -o cam.webp"
        " && convert cam.jpg -resize 1001x751! odd.jpg && cwebp -quiet -q 85 odd.jpg -o odd.webp"
        " && convert cam.jpg -resize 35x33! tiny.jpg && cwebp -quiet -q 85 tiny.jpg -o tiny.webp"
        " && convert cam.jpg -resize 6000x600! wide.jpg && cwebp -quiet -q 85 wide.jpg -o wide.webp"
        " && cwebp -quiet -q 85 -metadata icc -metadata exif '" + photo + "' -o ext.webp");
    struct TCase {
        const char* Name;
        int BoxWidth, BoxHeight;
    };
    for (const TCase& c : {TCase{"cam.webp", 120, 90}, TCase{"odd.webp", 100, 75}, TCase{"tiny.webp", 16, 16},
                           TCase{"wide.webp", 20, 2}, TCase{"ext.webp", 30, 30}}) {
        SCOPED_TRACE(c.Name);
        const Bytes file = ReadBytes(dir / c.Name);
        int w = 0, h = 0;
        ASSERT_TRUE(WebPGetInfo(file.data(), file.size(), &w, &h));
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
        WebPDecoderConfig config;
        ASSERT_TRUE(WebPInitDecoderConfig(&config));
        config.options.bypass_filtering = 1;
        config.output.colorspace = MODE_YUV;
        config.output.is_external_memory = 1;
        config.output.u.YUVA = {y.data(), u.data(), v.data(), nullptr, w, cw, cw, 0, y.size(), u.size(), v.size(), 0};
        ASSERT_EQ(WebPDecode(file.data(), file.size(), &config), VP8_STATUS_OK);
        TBitmap thumb;
        DecodeWebP(file.data(), file.size(), thumb, {}, c.BoxWidth, c.BoxHeight);
        const int factor = std::min(w / c.BoxWidth, h / c.BoxHeight);
        ASSERT_GE(factor, 2);
        const int ow = w / factor, oh = h / factor;
        ASSERT_EQ(thumb.Width(), ow);
        ASSERT_EQ(thumb.Height(), oh);
        // the blocks' mean of one plane
        const auto mean = [](const std::vector<uint8_t>& plane, int pw, int ph, int ow, int oh, int bx, int by) {
            const int x0 = static_cast<int>(static_cast<int64_t>(bx) * pw / ow), x1 = static_cast<int>(static_cast<int64_t>(bx + 1) * pw / ow);
            const int y0 = static_cast<int>(static_cast<int64_t>(by) * ph / oh), y1 = static_cast<int>(static_cast<int64_t>(by + 1) * ph / oh);
            uint64_t sum = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) sum += plane[static_cast<size_t>(yy) * pw + xx];
            return static_cast<double>(sum) / ((y1 - y0) * (x1 - x0));
        };
        const bool withProfile = std::string(c.Name) == "ext.webp";
        int largest = 0;
        for (int by = 0; by < oh; ++by)
            for (int bx = 0; bx < ow; ++bx) {
                const double yv = 1.164383 * (mean(y, w, h, ow, oh, bx, by) - 16.0);
                const double cb = mean(u, cw, ch, ow, oh, bx, by) - 128.0, cr = mean(v, cw, ch, ow, oh, bx, by) - 128.0;
                const double want[3] = {yv + 2.017232 * cb, yv - 0.391762 * cb - 0.812968 * cr, yv + 1.596027 * cr};
                const uint8_t* got = thumb.ScanLine(by) + 3 * bx;
                for (int k = 0; k < 3; ++k)
                    largest = std::max(largest, static_cast<int>(std::abs(got[k] - std::clamp(std::lround(want[k]), 0L, 255L))));
            }
        // the camera's file carries an sRGB profile: nothing to convert, the same values
        EXPECT_LE(largest, withProfile ? 1 : 0);
        for (size_t cut : {size_t{40}, file.size() / 3, file.size() - 30}) {
            const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            TBitmap b;
            EXPECT_THROW(DecodeWebP(part.data(), part.size(), b, {}, c.BoxWidth, c.BoxHeight), EPictureDecodeError) << cut;
        }
    }
    // the extended header states a canvas one pixel narrower than the frame
    Bytes ext = ReadBytes(dir / "ext.webp");
    ASSERT_EQ(std::memcmp(&ext[12], "VP8X", 4), 0);
    const uint32_t canvasW = (ext[24] | ext[25] << 8 | ext[26] << 16) + 1;
    ext[24] = static_cast<uint8_t>(canvasW - 2);
    ext[25] = static_cast<uint8_t>((canvasW - 2) >> 8);
    TBitmap b;
    EXPECT_THROW(DecodeWebP(ext.data(), ext.size(), b, {}, 30, 30), EPictureDecodeError);
}

// the byte offset of a PNG's first chunk of the type (its length field), or 0
size_t PngChunkAt(const Bytes& png, const char* type) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        at += 12 + len;
    }
    return 0;
}

// the chunk at `at` given a correct CRC again after its data were changed
void FixPngCrc(Bytes& png, size_t at) {
    const uint32_t len = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[at + 4], 4 + len));
    for (int i = 0; i < 4; ++i) png[at + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// 8-bit RGB and RGBA files in sRGB terms are read row by row: the same pixels as the lossless TIFF
// of the same picture, interlaced too. A thumbnail's decode does not verify the checksums, so a
// wrong CRC or Adler-32 still gives the picture there while the viewer's decode refuses it; a
// gamma other than sRGB's still goes through the library's conversion; cut files stay errors.
TEST_F(PictureCodecs, APlainPngIsReadAsStoredAndAThumbnailSkipsItsChecksums) {
    const std::string photo = std::string(FV_TESTDATA_DIR) + "/photos/Nikon_D70.jpg";
    Run("convert '" + photo + "' -resize 300x200! rgb.png && convert rgb.png rgb.tif"
        " && convert rgb.png -interlace PNG inter.png"
        " && convert rgb.png \\( +clone -fx 'i/w' \\) -alpha off -compose CopyOpacity -composite rgba.png"
        " && convert rgba.png rgba.tif");
    for (const auto& [png, tif] : {std::pair{"rgb.png", "rgb.tif"}, std::pair{"inter.png", "rgb.tif"},
                                   std::pair{"rgba.png", "rgba.tif"}}) {
        SCOPED_TRACE(png);
        const Bytes file = ReadBytes(dir / png), tiff = ReadBytes(dir / tif);
        TBitmap expected, full, thumb;
        DecodeTiff(tiff.data(), tiff.size(), expected, {});
        DecodePng(file.data(), file.size(), full, {});
        DecodePng(file.data(), file.size(), thumb, {}, 30, 20);
        ASSERT_EQ(full.Width(), 300);
        ASSERT_EQ(full.Height(), 200);
        ASSERT_EQ(thumb.Width(), 300);
        int largest = 0, largestThumb = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 900; ++x) {
                largest = std::max(largest, std::abs(full.ScanLine(y)[x] - expected.ScanLine(y)[x]));
                largestThumb = std::max(largestThumb, std::abs(thumb.ScanLine(y)[x] - expected.ScanLine(y)[x]));
            }
        EXPECT_EQ(largest, 0);
        EXPECT_EQ(largestThumb, 0);
        // cut in the middle and within the last picture data (text chunks follow them: a cut there
        // leaves the picture whole)
        size_t end = PngChunkAt(file, "IDAT");
        while (end + 12 <= file.size() && std::memcmp(&file[end + 4], "IDAT", 4) == 0)
            end += 12 + (uint32_t{file[end]} << 24 | uint32_t{file[end + 1]} << 16 | uint32_t{file[end + 2]} << 8 | file[end + 3]);
        for (size_t cut : {file.size() / 2, end - 12}) {
            const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            TBitmap b;
            EXPECT_THROW(DecodePng(part.data(), part.size(), b, {}), EPictureDecodeError);
            EXPECT_THROW(DecodePng(part.data(), part.size(), b, {}, 30, 20), EPictureDecodeError);
        }
    }
    const Bytes good = ReadBytes(dir / "rgb.png");
    TBitmap want;
    DecodePng(good.data(), good.size(), want, {});
    Bytes badCrc = good;
    const size_t idat = PngChunkAt(badCrc, "IDAT");
    ASSERT_GT(idat, 0u);
    const uint32_t idatLen = uint32_t{good[idat]} << 24 | uint32_t{good[idat + 1]} << 16 | uint32_t{good[idat + 2]} << 8 | good[idat + 3];
    badCrc[idat + 8 + idatLen] ^= 0xff;  // the chunk's CRC
    // the zlib stream's Adler-32 is its last four bytes, in the last IDAT chunk (before IEND)
    Bytes badAdler = good;
    size_t last = 0;
    for (size_t at = idat; at + 12 <= badAdler.size() && std::memcmp(&badAdler[at + 4], "IDAT", 4) == 0;) {
        last = at;
        at += 12 + (uint32_t{badAdler[at]} << 24 | uint32_t{badAdler[at + 1]} << 16 | uint32_t{badAdler[at + 2]} << 8 | badAdler[at + 3]);
    }
    const uint32_t lastLen = uint32_t{badAdler[last]} << 24 | uint32_t{badAdler[last + 1]} << 16 | uint32_t{badAdler[last + 2]} << 8 | badAdler[last + 3];
    ASSERT_GE(lastLen, 4u);
    badAdler[last + 8 + lastLen - 1] ^= 0x5a;
    FixPngCrc(badAdler, last);
    for (const Bytes* bad : {&badCrc, &badAdler}) {
        SCOPED_TRACE(bad == &badCrc ? "wrong CRC" : "wrong Adler-32");
        TBitmap b;
        EXPECT_THROW(DecodePng(bad->data(), bad->size(), b, {}), EPictureDecodeError);
        DecodePng(bad->data(), bad->size(), b, {}, 30, 20);
        ASSERT_EQ(b.Height(), 200);
        EXPECT_EQ(std::memcmp(b.ScanLine(199), want.ScanLine(199), 900), 0);
    }
    // a declared size beyond the limits, with picture data following: refused before the bitmap is made
    for (uint32_t side : {60000u, 100000u}) {
        Bytes huge = PngHeaderOnly(side, side);
        const size_t at = huge.size();
        huge.insert(huge.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
        FixPngCrc(huge, at);
        TBitmap b;
        EXPECT_THROW(DecodePng(huge.data(), huge.size(), b, {}), EPictureDecodeError);
        EXPECT_THROW(DecodePng(huge.data(), huge.size(), b, {}, 30, 20), EPictureDecodeError);
    }
    // gamma 1.0 stated: the library brings the samples to sRGB, so mid-grey comes out lighter
    Run("convert -size 8x8 xc:'rgb(50,50,50)' grey.png");
    Bytes linear = ReadBytes(dir / "grey.png");
    const size_t gama = PngChunkAt(linear, "gAMA");
    ASSERT_GT(gama, 0u);
    linear[gama + 8] = 0;
    linear[gama + 9] = 0x01;
    linear[gama + 10] = 0x86;
    linear[gama + 11] = 0xa0;  // 100000
    FixPngCrc(linear, gama);
    const Bytes srgb = ReadBytes(dir / "grey.png");
    TBitmap asStored, converted;
    DecodePng(srgb.data(), srgb.size(), asStored, {});
    DecodePng(linear.data(), linear.size(), converted, {}, 4, 4);
    EXPECT_TRUE(Near(At(asStored, 4, 4), 50, 50, 50, 1)) << Text(At(asStored, 4, 4));
    EXPECT_GT(At(converted, 4, 4).R, 100) << Text(At(converted, 4, 4));
}

// A chunk whose length field claims more than the file holds (1.7 GB in a file of a few hundred
// bytes): libpng would allocate and zero that much before finding the bytes missing. Before or
// among the picture data the file cannot be read; after it, the picture is still given. Neither
// takes the memory (the process's peak stays within 200 MB of what it was).
TEST_F(PictureCodecs, APngChunkLongerThanTheFileTakesNoMemoryForIt) {
    Run("convert -size 6x4 xc:orange small.png && convert -size 6x4 xc:orange -depth 16 small16.png");
    const auto withLyingText = [](Bytes png, bool afterData) {
        const size_t at = afterData ? PngChunkAt(png, "IEND") : PngChunkAt(png, "IDAT");
        const Bytes text = {0x66, 0x64, 0x61, 0x25, 't', 'E', 'X', 't', 'd', 'a', 't', 'e'};
        png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), text.begin(), text.end());
        if (afterData) png.resize(at + text.size());  // the claimed bytes are not there
        return png;
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const char* name : {"small.png", "small16.png"}) {
        SCOPED_TRACE(name);
        const Bytes good = ReadBytes(dir / name);
        const Bytes early = withLyingText(good, false), late = withLyingText(good, true);
        TBitmap b;
        EXPECT_THROW(DecodePng(early.data(), early.size(), b, {}), EPictureDecodeError);
        EXPECT_THROW(DecodePng(early.data(), early.size(), b, {}, 4, 4), EPictureDecodeError);
        for (int box : {0, 4}) {
            TBitmap late1;
            try {
                DecodePng(late.data(), late.size(), late1, {}, box, box);
            } catch (const EPictureDecodeError&) {
                // the simplified reader (16 bits) wants the chunks up to IEND
            }
            if (std::string(name) == "small.png") {
                ASSERT_EQ(late1.Width(), 6);
                EXPECT_TRUE(Near(At(late1, 2, 2), 255, 165, 0, 2)) << Text(At(late1, 2, 2));
            }
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200L * 1024) << "peak grew by " << (after.ru_maxrss - before.ru_maxrss) << " KB";
}

// A TIFF's orientation tag is applied once, by the pipeline as for a JPEG: the decoder gives the
// rows as they are stored and the facts carry the tag.
TEST_F(PictureCodecs, TiffRowsComeAsStoredAndTheOrientationIsInTheFacts) {
    Run("convert -size 40x20 xc:red xc:blue +append -orient BottomRight o3.tif"
        " && convert -size 40x20 xc:red xc:blue +append -orient RightTop o6.tif");
    for (const auto& [name, orientation] : {std::pair{"o3.tif", 3}, std::pair{"o6.tif", 6}}) {
        SCOPED_TRACE(name);
        const TBitmap b = Load(name);
        ASSERT_EQ(b.Width(), 80);
        ASSERT_EQ(b.Height(), 20);
        EXPECT_TRUE(Near(At(b, 5, 2), 255, 0, 0, 2)) << Text(At(b, 5, 2));
        EXPECT_TRUE(Near(At(b, 75, 17), 0, 0, 255, 2)) << Text(At(b, 75, 17));
        TImageInfoRec info;
        GetImageInfo((dir / name).string(), ikSusie, info);
        EXPECT_EQ(info.Orientation, orientation);
    }
}

}  // namespace
}  // namespace fv

namespace fv {

// A grid image whose grid data states a canvas of 64004 x 64251 (the image itself says 64 x 64):
// refused before the decoder allocates four gigabytes for it.
TEST(HeifGrid, ACanvasBeyondTheLimitIsRefusedBeforeItIsMade) {
    static const uint8_t kFile[] = {
    0x00, 0x00, 0x00, 0x1c, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63, 0x00, 0x00, 0x00, 0x00, 0x6d, 0x69,
    0x66, 0x31, 0x68, 0x65, 0x69, 0x63, 0x6d, 0x69, 0x61, 0x66, 0x00, 0x00, 0x01, 0xaa, 0x6d, 0x65, 0x74, 0x61,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x68, 0x64, 0x6c, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x70, 0x69, 0x63, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0e, 0x70, 0x69, 0x74, 0x6d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x10, 0x69, 0x64, 0x61, 0x74, 0x00, 0x00, 0x00, 0x00, 0xfa, 0x04, 0xfa, 0xfb, 0x00, 0x00, 0x00, 0x38, 0x69,
    0x6c, 0x6f, 0x63, 0x01, 0x00, 0x00, 0x00, 0x44, 0x40, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0xce, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x02, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x38, 0x69, 0x69, 0x6e, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x15, 0x69, 0x6e, 0x66,
    0x65, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x68, 0x76, 0x63, 0x31, 0x00, 0x00, 0x00, 0x00, 0x15,
    0x69, 0x6e, 0x66, 0x65, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x67, 0x72, 0x69, 0x64, 0x00, 0x00,
    0x00, 0x00, 0xd5, 0x69, 0x70, 0x72, 0x70, 0x00, 0x00, 0x00, 0xb3, 0x69, 0x70, 0x63, 0x6f, 0x00, 0x00, 0x00,
    0x73, 0x68, 0x76, 0x63, 0x43, 0x01, 0x03, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e,
    0xf0, 0x00, 0xfc, 0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f, 0x03, 0x20, 0x00, 0x01, 0x00, 0x18, 0x40, 0x01, 0x0c,
    0x01, 0xff, 0xff, 0x03, 0x70, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e,
    0xba, 0x02, 0x40, 0x21, 0x00, 0x01, 0x00, 0x27, 0x42, 0x01, 0x01, 0x03, 0x70, 0x00, 0x00, 0x03, 0x00, 0x90,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0xea, 0xae, 0x9a, 0xe6, 0xc0,
    0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x03, 0x00, 0x84, 0x22, 0x00, 0x01, 0x00, 0x06, 0x44, 0x01,
    0xc1, 0x73, 0xc1, 0x89, 0x00, 0x00, 0x00, 0x14, 0x69, 0x73, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65,
    0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x14, 0x69, 0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x70, 0x69, 0x78, 0x69, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x1a, 0x69, 0x70, 0x6d, 0x61, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x81, 0x02, 0x00, 0x02, 0x02, 0x03, 0x84, 0x00, 0x00, 0x00, 0x1a,
    0x69, 0x72, 0x65, 0x66, 0x00, 0x00, 0xf7, 0xff, 0x00, 0x00, 0x00, 0x0e, 0x64, 0x69, 0x6d, 0x67, 0x00, 0x02,
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x33, 0x6d, 0x64, 0x61, 0x74, 0x00, 0x00, 0x00, 0x27, 0x28, 0x01,
    0xaf, 0x19, 0x21, 0x60, 0x42, 0x40, 0xef, 0x5d, 0xa5, 0xbf, 0xff, 0x88, 0xca, 0xff, 0x98, 0x81, 0x7f, 0xae,
    0xd6, 0xdf, 0x29, 0x92, 0x80, 0xa6, 0x97, 0x04, 0xd7, 0x88, 0x99, 0x0b, 0x03, 0x81, 0x80, 0x8d, 0x91, 0x9d, 0x38
    };
    std::vector<std::pair<uint32_t, uint32_t>> grids;
    ASSERT_TRUE(HeifGridSizes(kFile, sizeof kFile, grids));
    EXPECT_NE(std::find(grids.begin(), grids.end(), std::make_pair(64004u, 64251u)), grids.end());
    TBitmap b;
    EXPECT_THROW(DecodeHeif(kFile, sizeof kFile, b, {}, 0, 0), Exception);
    EXPECT_TRUE(b.Empty());
}

// A grid of 6 x 4 whose one tile decodes to a frame of 16960 x 61277, whatever the file says
// elsewhere (three gigabytes and 14 seconds for a file of 505 bytes, found by fuzzing): the
// decoder's own per-side limit refuses it before the frame is made.
TEST(HeifGrid, ATileBeyondTheLimitIsRefusedBeforeItIsDecoded) {
    static const uint8_t kFile[] = {
    0x00, 0x00, 0x00, 0x1c, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63, 0x00, 0x00, 0x00, 0x00, 0x6d, 0x69,
    0x66, 0x31, 0x68, 0x65, 0x69, 0x63, 0x6d, 0x69, 0x61, 0x66, 0x00, 0x00, 0x01, 0xaa, 0x6d, 0x65, 0x74, 0x61,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x68, 0x64, 0x6c, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x70, 0x69, 0x63, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0e, 0x70, 0x69, 0x74, 0x6d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x10, 0x69, 0x64, 0x61, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x38, 0x69,
    0x6c, 0x6f, 0x63, 0x01, 0x00, 0x00, 0x00, 0x44, 0x40, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0xce, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x02, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x38, 0x69, 0x69, 0x6e, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x15, 0x69, 0x6e, 0x66,
    0x65, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x69, 0x6f, 0x76, 0x6c, 0x00, 0x00, 0x00, 0x00, 0x15,
    0x69, 0x6e, 0x66, 0x65, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x67, 0x72, 0x69, 0x64, 0x00, 0x00,
    0x00, 0x00, 0xd5, 0x69, 0x70, 0x72, 0x70, 0x00, 0x00, 0x00, 0xb3, 0x69, 0x70, 0x63, 0x6f, 0x00, 0x00, 0x00,
    0x73, 0x68, 0x76, 0x63, 0x43, 0x01, 0x03, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e,
    0xf0, 0x00, 0xfc, 0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f, 0x03, 0x20, 0x00, 0x01, 0x00, 0x18, 0x40, 0x01, 0x0c,
    0x01, 0xff, 0xff, 0x03, 0x70, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e,
    0xba, 0x02, 0x40, 0x21, 0x00, 0x01, 0x00, 0x27, 0x3a, 0x01, 0x01, 0x03, 0x70, 0x00, 0x00, 0x03, 0x00, 0x90,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0xea, 0xae, 0x9a, 0xe6, 0xc0,
    0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x03, 0x00, 0x84, 0x22, 0x00, 0x01, 0x00, 0x06, 0x44, 0x01,
    0xc1, 0x72, 0xc1, 0x89, 0x00, 0x00, 0x00, 0x14, 0x69, 0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x14, 0x69, 0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x70, 0x69, 0x78, 0x69, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x1a, 0x69, 0x70, 0x6d, 0x61, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x81, 0x02, 0x00, 0x02, 0x02, 0x03, 0x84, 0x00, 0x00, 0x00, 0x1a,
    0x69, 0x72, 0x65, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x64, 0x69, 0x6d, 0x67, 0x00, 0x02,
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x33, 0x6d, 0x64, 0x61, 0x7c, 0x00, 0x00, 0x00, 0x27, 0x28, 0x01,
    0xaf, 0x19, 0x21, 0x60, 0x42, 0x40, 0xef, 0x5d, 0xa5, 0xbf, 0xff, 0x88, 0xca, 0xff, 0x98, 0x81, 0x7f, 0xae,
    0xd6, 0xdf, 0x29, 0x92, 0x80, 0xa6, 0x97, 0x88, 0xd7, 0x0b, 0x99, 0x04, 0x03, 0x81, 0x80, 0x8d, 0x91, 0x9d,
    0x38,
    };
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    ASSERT_TRUE(HeifGridSizes(kFile, sizeof kFile, sizes));
    // the file says 64 x 64 and 6 x 4 everywhere; only the decoder learns the size it makes
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(64u, 64u)), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(6u, 4u)), sizes.end());
    TBitmap b;
    EXPECT_THROW(DecodeHeif(kFile, sizeof kFile, b, {}, 0, 0), EPictureDecodeError);
    EXPECT_TRUE(b.Empty());
}

}  // namespace fv

#include <libheif/heif.h>

namespace fv {
namespace {

// A HEIC as a phone writes it: the pixels as the sensor gave them (red left, blue right), the
// file's own transforms (irot/imir) turning them, and an EXIF orientation that states the same
// turn again. libheif's encoder writes the transforms here, as heif-enc of Debian 12 cannot.
void WriteTurnedHeic(const fs::path& path, heif_orientation turn, uint16_t exifOrientation) {
    heif_context* ctx = heif_context_alloc();
    struct TFree {
        heif_context* C;
        ~TFree() { heif_context_free(C); }
    } freeCtx{ctx};
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* img = nullptr;
    ASSERT_EQ(heif_image_create(64, 32, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code, heif_error_Ok);
    ASSERT_EQ(heif_image_add_plane(img, heif_channel_interleaved, 64, 32, 8).code, heif_error_Ok);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = plane + y * stride + 3 * x;
            p[0] = x < 32 ? 230 : 20;
            p[1] = 20;
            p[2] = x < 32 ? 20 : 230;
        }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = turn;
    heif_image_handle* handle = nullptr;
    const heif_error e = heif_context_encode_image(ctx, img, encoder, options, &handle);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_image_release(img);
    ASSERT_EQ(e.code, heif_error_Ok) << e.message;
    // a TIFF header and IFD0 with the one orientation entry
    const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                        static_cast<uint8_t>(exifOrientation), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size())).code, heif_error_Ok);
    heif_image_handle_release(handle);
    ASSERT_EQ(heif_context_write_to_file(ctx, path.string().c_str()).code, heif_error_Ok);
}

// The transforms are made once, by the decoder, in the full picture and in a thumbnail alike; the
// facts give the turned size and nothing left to turn, so the EXIF orientation is not applied on
// top (a phone photo would otherwise lie on its side or upside down).
TEST_F(PictureCodecs, AHeicIsTurnedByItsOwnTransformsOnceWhateverItsExifSays) {
    struct TCase {
        heif_orientation Turn;
        int Width, Height;
        int RedX, RedY, BlueX, BlueY;  // where each half is, in eighths of the turned picture
    };
    const TCase cases[] = {
        {heif_orientation_rotate_90_cw, 32, 64, 4, 2, 4, 6},   // the left half comes to the top
        {heif_orientation_rotate_270_cw, 32, 64, 4, 6, 4, 2},  // to the bottom
        {heif_orientation_flip_horizontally, 64, 32, 6, 4, 2, 4},
        {heif_orientation_rotate_180, 64, 32, 6, 4, 2, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Turn));
        const fs::path file = dir / "turned.heic";
        WriteTurnedHeic(file, c.Turn, static_cast<uint16_t>(c.Turn));
        if (HasFatalFailure()) return;
        TImageInfoRec info;
        GetImageInfo(file.string(), ikSusie, info);
        EXPECT_EQ(info.Width, c.Width);
        EXPECT_EQ(info.Height, c.Height);
        EXPECT_EQ(info.Orientation, 1);
        EXPECT_FALSE(info.HasOrientation);
        const auto check = [&](const TBitmap& b, const char* what) {
            SCOPED_TRACE(what);
            ASSERT_GT(b.Width(), 0);
            ASSERT_EQ(b.Width() * c.Height, b.Height() * c.Width) << b.Width() << " x " << b.Height();
            const TPixel red = At(b, c.RedX * b.Width() / 8, c.RedY * b.Height() / 8);
            const TPixel blue = At(b, c.BlueX * b.Width() / 8, c.BlueY * b.Height() / 8);
            EXPECT_TRUE(Near(red, 230, 20, 20)) << Text(red);
            EXPECT_TRUE(Near(blue, 20, 20, 230)) << Text(blue);
        };
        check(Load("turned.heic"), "full picture");
        // a box small enough that the thumbnail is made from the reduced planes
        TBitmap thumb;
        TImageInfoRec thumbInfo;
        LoadThumbnail(thumb, file.string(), ikSusie, thumbInfo, true, 16, 16);
        EXPECT_EQ(thumbInfo.Orientation, 1);
        check(thumb, "thumbnail");
    }
}

}  // namespace
}  // namespace fv
