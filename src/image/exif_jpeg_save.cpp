/*
 * Makes a JPEG copy of a photo that keeps the source's EXIF data. SavePhotoAs decodes, turns,
 * resizes and corrects the picture, then SaveJpegWithExif compresses it and asks BuildJpegWithExif
 * for the EXIF bytes. BuildJpegWithExif loads the source's EXIF, moves the subject area through
 * TransformSubjectArea, sets in the new image and a new thumbnail from MakeExifThumbnail, and puts
 * the source's carried segments back after the first segment. When the EXIF path yields nothing,
 * the bare compressed JPEG is written instead, in a single write either way.
 */
#include "image/exif_jpeg_save.h"

#include <cmath>
#include <cstring>

#include "image/correction.h"
#include "image/effects.h"
#include "image/image_decode.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "image/transform.h"
#include "metadata/exif_writer.h"
#include "metadata/tiff_info.h"
#include "platform/photo_write.h"
#include "platform/stream.h"

namespace fv {

std::vector<uint8_t> MakeExifThumbnail(const std::vector<uint8_t>& jpeg, int width, int height) {
    const bool portrait = width < height;
    const TSize fit = portrait ? FitSize(120, 160, width, height) : FitSize(160, 120, width, height);
    if (fit.Width <= 0 || fit.Height <= 0) return {};
    // The DCT scale is the largest of 8, 4 and 2 that the width ratio allows. For example, 4000
    // wide fitted to 160 gives a ratio of 25 and a scale of 8; the resize then brings the decode
    // to the exact fit.
    const int ratio = width / fit.Width;
    const int scale = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    TBitmap small;
    DecodeJpeg(jpeg.data(), jpeg.size(), small, scale);
    ResizeBitmap(small, fit.Width, fit.Height, {}, rmAuto);
    SharpenWeak(small);
    // A portrait picture fitted into 120 x 160 comes out at most 160 x 120 after the turn, so it
    // lies on the landscape canvas.
    if (portrait) RotateCounterClockwise(small);
    TBitmap canvas(160, 120, pf24bit);
    for (int y = 0; y < 120; ++y) std::memset(canvas.ScanLine(y), 0, 160 * 3);
    // These are centring offsets; a smaller picture leaves black bands. Rows outside the canvas
    // are skipped, each row is clipped at the right edge, and a negative ox copies nothing.
    const int ox = (160 - small.Width()) / 2, oy = (120 - small.Height()) / 2;
    for (int y = 0; y < small.Height() && y + oy < 120; ++y) {
        if (y + oy < 0) continue;
        const int w = std::min(small.Width(), 160 - ox);
        if (ox >= 0 && w > 0) std::memcpy(canvas.ScanLine(y + oy) + ox * 3, small.ScanLine(y), static_cast<size_t>(w) * 3);
    }
    return EncodeJpeg(canvas, 90);
}

void TransformSubjectArea(std::vector<uint32_t>& v, int W, int H, bool mirror, bool flipVertical, int steps,
                          int newWidth, int newHeight) {
    if (v.size() < 2) return;
    int64_t x = v[0], y = v[1];
    int64_t w = W, h = H;
    // Only the count of quarter turns matters: 5 acts as 1, and -1 acts as 3.
    steps &= 3;
    // A single step maps (x, y) to (H - y, x), a clockwise quarter turn. For example, the point
    // (100, 50) in 400 x 300 goes to (250, 100) in 300 x 400.
    if (steps == 1) {
        std::swap(w, h);
        const int64_t nx = H - y, ny = x;
        x = nx;
        y = ny;
    } else if (steps == 2) {
        x = W - x;
        y = H - y;
    } else if (steps == 3) {
        std::swap(w, h);
        const int64_t nx = y, ny = W - x;
        x = nx;
        y = ny;
    }
    // Flip and mirror come after the turn, so they use the turned sides w x h.
    if (flipVertical) y = h - y;
    if (mirror) x = w - x;
    // A quarter turn swaps a rectangle's width and height; the single diameter of a circle (3
    // values) stays as it is.
    if (v.size() == 4 && (steps == 1 || steps == 3)) std::swap(v[2], v[3]);
    // then to the new picture's size (W x H are the turned source's sides now)
    auto scaled = [](int64_t value, int64_t to, int64_t from) {
        return static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(std::trunc(static_cast<double>(to) * value / from + 0.5))));
    };
    // With a zero side nothing is scaled, and the point is only clamped.
    if (w > 0 && h > 0) {
        x = scaled(x, newWidth, w);
        y = scaled(y, newHeight, h);
        if (v.size() >= 3) v[2] = scaled(v[2], newWidth, w);
        if (v.size() >= 4) v[3] = scaled(v[3], newHeight, h);
    }
    // Coordinates that the flips made negative (values beyond W or H) become 0.
    v[0] = static_cast<uint32_t>(std::max<int64_t>(0, x));
    v[1] = static_cast<uint32_t>(std::max<int64_t>(0, y));
}

std::vector<uint8_t> BuildJpegWithExif(const std::vector<uint8_t>& jpeg, int width, int height,
                                       const std::string& sourceFile, bool mirror, bool flipVertical, int rotationSteps) {
    try {
        TExifItemEx ex;
        // A load failure or invalid EXIF gives empty bytes, which SaveJpegWithExif takes as the
        // plain path.
        if (!ex.LoadFromFile(sourceFile, false) || !ex.Valid) return {};
        const bool app1 = ex.HasApp1;
        if (!app1) ex.MakeMinimal();
        // The area is rewritten only when it holds 2 to 4 SHORT values and both source sides are
        // read as nonzero; otherwise it stays as found.
        if (TTiffRecItem* area = ex.ExifIfd.Find(0x9214); area && area->Type() == ttShort && area->Count() >= 2 &&
                                                         area->Count() <= 4) {
            TTiffRecItem* sw = ex.ExifIfd.Find(0xA002);
            TTiffRecItem* sh = ex.ExifIfd.Find(0xA003);
            const int W = sw ? static_cast<int>(sw->Number(0)) : 0, H = sh ? static_cast<int>(sh->Number(0)) : 0;
            std::vector<uint32_t> v;
            for (uint32_t i = 0; i < area->Count(); ++i) v.push_back(area->Number(i));
            if (W > 0 && H > 0) {
                TransformSubjectArea(v, W, H, mirror, flipVertical, rotationSteps, width, height);
                // Values beyond a SHORT's range are cut to 0xFFFF.
                for (uint32_t i = 0; i < area->Count(); ++i) area->SetNumber(i, std::min<uint32_t>(v[i], 0xFFFF));
            }
        }
        const bool hadThumbnail = ex.Thumbnail.Size() > 0;
        ex.SetImage(jpeg, height, width);
        // A new thumbnail is made only when the source had one; otherwise the thumbnail is
        // dropped.
        if (hadThumbnail) ex.SetThumbnailJpeg(MakeExifThumbnail(jpeg, width, height), width < height);
        else ex.DropThumbnail();
        std::vector<uint8_t> out = ex.SaveToBytes(true);
        // Output shorter than 256 bytes is treated as a failed build, so the plain path is taken.
        if (out.size() < 256) return {};
        // the profile, XMP and IPTC of a JPEG source follow the EXIF segment
        if (app1) {
            TFileStream src(sourceFile, TFileStream::fmOpenRead);
            std::vector<uint8_t> carried = CarriedSegments(src);
            // Bytes 4 and 5 are the big-endian length of the first segment after SOI, and that
            // length counts its own two bytes. So 4 + length is the offset just past the segment:
            // a length of 0x1234 puts the carried segments at offset 4664.
            const size_t afterApp1 = 4 + ((static_cast<size_t>(out[4]) << 8) | out[5]);
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(afterApp1), carried.begin(), carried.end());
        }
        return out;
    } catch (const Exception&) {
        return {};
    }
}

int64_t SaveJpegWithExif(const TBitmap& image, const std::string& sourceFile, const std::string& destFile,
                         bool mirror, bool flipVertical, int rotationSteps, const TJpegSaveOptions& options) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(image, options.Quality, false);
    std::vector<uint8_t> out = BuildJpegWithExif(jpeg, image.Width(), image.Height(), sourceFile, mirror, flipVertical, rotationSteps);
    const bool plain = out.empty();
    const std::vector<uint8_t>& bytes = plain ? jpeg : out;
    // one write of the finished bytes: the source may be the destination itself
    WritePhotoFile(destFile, bytes.data(), bytes.size(), {options.Replace, nullptr});
    // -1 means a file was still written, but without the EXIF data.
    return plain ? -1 : static_cast<int64_t>(bytes.size());
}

int64_t SavePhotoAs(const TSaveAsRequest& r, const std::string& destFile) {
    const int steps = RotationStepsOf(r.Orientation);
    const bool flip = NeedsFlipVertical(r.Orientation), mirror = NeedsMirror(r.Orientation);
    // reduce runs from 0 to 3. Example: 4000 x 3000 fitted to 500 x 375 gives 2000 and 1000, both
    // at least twice the fit, so reduce ends at 2; 500 then falls short and the loop stops.
    int reduce = 0;
    if (r.Resize && r.Kind == 1) {
        TImageInfoRec info;
        GetImageInfo(r.Source, r.Kind, info);
        int w = info.Width, h = info.Height;
        // An odd step count puts the picture on its side, so the box is compared with the turned
        // sides.
        if (steps & 1) std::swap(w, h);
        const int boxW = r.Width > 0 ? r.Width : w, boxH = r.Height > 0 ? r.Height : h;
        const TSize want = r.KeepAspect ? FitSize(boxW, boxH, w, h) : CoverSize(boxW, boxH, w, h);
        // a smaller DCT scale only while it still gives twice the pixels the result keeps
        while (reduce < 3 && want.Width > 0 && want.Height > 0 && w / (2 << reduce) >= 2 * want.Width &&
               h / (2 << reduce) >= 2 * want.Height)
            ++reduce;
    }
    TBitmap bm;
    LoadImage(bm, r.Kind, r.Source, {}, reduce);
    ApplyUserTransform(steps, flip, mirror, {}, bm);
    // A picture that decodes to nothing writes no file and returns 0.
    if (bm.Empty()) return 0;
    if (r.Resize) {
        const int boxW = r.Width > 0 ? r.Width : bm.Width(), boxH = r.Height > 0 ? r.Height : bm.Height();
        if (r.KeepAspect) {
            const TSize s = FitSize(boxW, boxH, bm.Width(), bm.Height());
            if (s.Width > 0 && s.Height > 0 && (s.Width != bm.Width() || s.Height != bm.Height()))
                ResizeBitmap(bm, s.Width, s.Height, {}, rmSinc);
        } else {
            CropFit(bm, boxW, boxH, {}, rmSinc);
        }
    }
    // The corrections work on the picture at its final size.
    ApplyCorrections(bm, r.Correction);
    return SaveJpegWithExif(bm, r.Source, destFile, mirror, flip, steps, r.Save);
}

}  // namespace fv
