/*
 * Decodes picture files into 24-bit bitmaps, reads their facts without decoding the pixels, and
 * makes thumbnails fitted into a box. Each public entry first turns the item kind and file name
 * into a path through RawKindOf and IsJpegLike. JPEGs, the leading JPEG of RAF files and raw
 * previews go through the JPEG decoder at a scale of 1/1, 1/2, 1/4 or 1/8, and are resampled only
 * when that scale misses the wanted size. Bitmaps, metafiles and library-decoded pictures are read
 * whole into memory by LoadFileToMemory, under ImageLoadLock and a file-size cap, and are shrunk
 * afterwards.
 */
#include "image/image_decode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "image/image_io.h"
#include "image/jpeg_codec.h"
#include "metadata/buffered_stream.h"
#include "metadata/jpeg_info.h"
#include "metadata/picture_facts.h"
#include "metadata/raw_preview.h"
#include "image/picture_codecs.h"
#include "platform/byte_order.h"
#include "platform/file_name.h"
#include "image/resample.h"
#include "image/transform.h"

namespace fv {

namespace {

const char* const kUnsupportedFormat = "未サポートの形式です。";
const char* const kUnsupportedWmf = "この形式のWMFは未対応です。";



// Size of an enhanced metafile from its header frame (hundredths of a millimetre).
struct TEmfFacts {
    int Width = 0;
    int Height = 0;
    bool HasPalette = false;
};
// Refuses fewer than 88 bytes, a first word other than 1, or a different word at offset 40. The
// sides are the differences of the signed frame values (32 minus 24, 36 minus 28). A frame that is
// inverted, empty or beyond kMaxBitmapSide raises instead of giving a zero or negative size.
TEmfFacts ReadEmfFacts(const std::vector<uint8_t>& d) {
    if (d.size() < 88 || GetU32(d.data()) != 1 || GetU32(d.data() + 40) != 0x464D4520)
        throw EImageLoadError(kUnsupportedFormat);
    const auto frame = [&](size_t at) { return static_cast<int32_t>(GetU32(d.data() + at)); };
    // The subtraction is done in 64 bits so that frame values at the ends of the int32 range
    // cannot overflow.
    const int64_t fw = static_cast<int64_t>(frame(32)) - frame(24);
    const int64_t fh = static_cast<int64_t>(frame(36)) - frame(28);
    TEmfFacts f;
    // 2540 hundredths of a millimetre make one inch. A frame 25400 wide is therefore 10 inches, or
    // 10 × kScreenPixelsPerInch pixels after rounding.
    f.Width = static_cast<int>(std::llround(static_cast<double>(fw) * kScreenPixelsPerInch / 2540.0));
    f.Height = static_cast<int>(std::llround(static_cast<double>(fh) * kScreenPixelsPerInch / 2540.0));
    f.HasPalette = GetU32(d.data() + 68) != 0;
    if (f.Width <= 0 || f.Height <= 0 || f.Width > kMaxBitmapSide || f.Height > kMaxBitmapSide)
        throw EImageLoadError(kUnsupportedFormat);
    return f;
}

// Metafiles cannot be played on this platform yet: the picture of the right size stays white.
void BlankPicture(TBitmap& bmp, int w, int h) {
    bmp.Clear();
    bmp.SetPixelFormat(pf24bit);
    // Negative sides become 0, so a WMF whose box is inverted gives an empty bitmap rather than
    // failing here.
    bmp.SetSize(std::max(w, 0), std::max(h, 0));
    bmp.Fill(255, 255, 255);
}

// Orientation and shooting date are taken only when the jiExif bit is still set in found after the
// read. An orientation of 1 or less counts as no turn.
void TakeJpegInfo(const TJpegInfoExRec& rec, uint8_t found, TImageInfoRec& info) {
    info.PixelFormat = rec.PixelFormat;
    info.Width = rec.Width;
    info.Height = rec.Height;
    info.IsExif = rec.IsExif;
    if (found & jiExif) {
        info.Orientation = rec.Orientation;
        info.HasOrientation = rec.Orientation > 1;
        info.ShootingDate = rec.ShootingDate;
    }
}

void TakeRawInfo(const TTiffInfoRec& rec, TImageInfoRec& info) {
    info.PixelFormat = rec.PixelFormat;
    info.Width = rec.Width;
    info.Height = rec.Height;
    info.IsExif = rec.ExifIfdFound != 0;
    info.Orientation = rec.Orientation;
    info.HasOrientation = rec.Orientation > 1;
    info.ShootingDate = rec.ShootingDate;
}

void SmoothOrNearest(TBitmap& src, TBitmap& dst, bool smooth) {
    // Smooth uses the triangle filter; otherwise each target pixel takes its nearest source pixel.
    if (smooth)
        FilteredResample(src, dst, fkTriangle);
    else
        Nearest(src, dst);
}

// a 24-bit picture of the size that fits the box, made from src
void ResampleIntoBox(TBitmap& src, TBitmap& dst, int maxWidth, int maxHeight, bool smooth) {
    const TSize fit = FitSize(maxWidth, maxHeight, src.Width(), src.Height());
    dst.Clear();
    dst.SetPixelFormat(pf24bit);
    dst.SetSize(fit.Width, fit.Height);
    SmoothOrNearest(src, dst, smooth);
}

// The one look at a file's name the decoders need beyond its item kind: which raw format.
int RawKindOf(int kind, const std::string& fileName) { return kind == ikRaw ? RawKind(fileName) : rkNone; }

// RAF files keep their metadata and preview in an ordinary JPEG near the start
bool IsJpegLike(int kind, int rawKind) { return kind == ikJpeg || kind == ikDcfThumb || rawKind == rkRAF; }

// The large preview of a raw file through one open of the file (a missing file raises here),
// read through the 16 KiB buffer; only the preview's bytes are copied. Under ImageLoadLock
// when locked is true.
void ReadRawPreviewFile(const std::string& fileName, int rawKind, bool locked, TTiffInfoRec& rec) {
    // The file is opened before the lock is taken, so a missing file raises without waiting. The
    // guard is declared after the file, so it is released before the file closes.
    TFileStream file(fileName, TFileStream::fmOpenRead);
    std::unique_lock<std::recursive_mutex> guard(ImageLoadLock(), std::defer_lock);
    if (locked) guard.lock();
    TBufferedStream s(file, kMetadataBufferSize);
    RawPreviewFromStream(s, rawKind, true, false, rec);
}

void TakePictureFacts(const TPictureFacts& f, TImageInfoRec& info) {
    info.PixelFormat = pf24bit;
    info.Width = f.Width;
    info.Height = f.Height;
    info.IsExif = f.IsExif;
    info.Orientation = f.Orientation;
    info.HasOrientation = f.Orientation > 1;
    info.ShootingDate = f.ShootingDate;
}

// A kind-2 picture (PNG, GIF, WebP, TIFF, HEIF) decoded from memory, with its facts. With a box,
// a scaled decode or the file's own thumbnail serves when it still covers the fitted size.
void LoadPictureFile(const std::string& fileName, TBitmap& bmp, TImageInfoRec* info, int boxWidth, int boxHeight) {
    TMemoryStream ms;
    LoadFileToMemory(fileName, ms);
    // minW and minH stay 0, meaning a full decode, when no facts are wanted, when the picture's
    // size is unknown, or when there is no box.
    int minW = 0, minH = 0;
    if (info) {
        TBytesStream bs(ms.Data().data(), ms.Data().size());
        TPictureFacts f;
        ReadPictureFacts(bs, f);
        TakePictureFacts(f, *info);
        // The fitted size becomes the smallest picture the decoder may return in place of the full
        // one.
        if (f.Width > 0 && f.Height > 0 && boxWidth > 0 && boxHeight > 0) {
            const TSize fit = FitSize(boxWidth, boxHeight, f.Width, f.Height);
            minW = fit.Width;
            minH = fit.Height;
        }
    }
    DecodePicture(ms.Data().data(), ms.Data().size(), bmp, AlphaBackdrop(), minW, minH);
}

}  // namespace


// Steps of halving: 0 gives 1, 1 gives 1/2, 2 gives 1/4, and 3 or more gives 1/8. A negative value
// means no reduction. ReduceDenominator gives the same scale as 1/denominator.
float ReduceFactor(int reduce) {
    switch (reduce) {
        case 0: return 1.0f;
        case 1: return 0.5f;
        case 2: return 0.25f;
        default: return reduce < 0 ? 1.0f : 0.125f;
    }
}

int ReduceDenominator(int reduce) {
    if (reduce <= 0) return 1;
    if (reduce == 1) return 2;
    if (reduce == 2) return 4;
    return 8;
}

// Holds ImageLoadLock for the whole read. A recursive mutex lets a thread that already holds it
// call in. When the size cannot be queried (ec set) the cap is skipped, and LoadFromFile alone
// decides. Returns false for an empty file.
bool LoadFileToMemory(const std::string& fileName, TMemoryStream& stream) {
    std::lock_guard<std::recursive_mutex> guard(ImageLoadLock());
    stream.Clear();
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileName, ec);
    if (!ec && size > kMaxPictureFileSize)
        throw EImageLoadError(Format("\"%s\" is too large to load (%llu bytes)", fileName.c_str(),
                                     static_cast<unsigned long long>(size)));
    stream.LoadFromFile(fileName);
    stream.SetPosition(0);
    return stream.Size() > 0;
}

// Reads the 22-byte placeable header and fills h even when it then returns false. The key must
// match, and the XOR of the first ten 16-bit words (bytes 0 to 19) must equal the word at offset
// 20.
bool ReadPlaceableWmfHeader(const uint8_t* d, size_t size, TPlaceableWmfHeader& h) {
    if (d == nullptr || size < 22) return false;
    h.Key = GetU32(d);
    h.Handle = GetU16(d + 4);
    h.Left = static_cast<int16_t>(GetU16(d + 6));
    h.Top = static_cast<int16_t>(GetU16(d + 8));
    h.Right = static_cast<int16_t>(GetU16(d + 10));
    h.Bottom = static_cast<int16_t>(GetU16(d + 12));
    h.UnitsPerInch = GetU16(d + 14);
    h.Reserved = GetU32(d + 16);
    h.Checksum = GetU16(d + 20);
    if (h.Key != 0x9AC6CDD7u) return false;
    uint16_t x = 0;
    for (int i = 0; i < 10; ++i) x ^= GetU16(d + 2 * i);
    return x == h.Checksum;
}

namespace {

// A metafile read whole: a WMF's placeable box (in its own units) and units per inch, or an EMF's
// header frame; false for a WMF without a valid placeable header.
struct TMetafileFacts {
    bool Wmf = false;
    // UnitsPerInch stays 96 when the header gives 0, so the size conversions never divide by zero.
    double BoxWidth = 0, BoxHeight = 0, UnitsPerInch = 96.0;
    TEmfFacts Emf;
};

// Any extension but .WMF is read as an enhanced metafile, and ReadEmfFacts raises when it is not
// one. The box sides are right minus left and bottom minus top, so an inverted box comes out
// negative.
bool ReadMetafileFacts(const std::string& fileName, TMetafileFacts& m) {
    TMemoryStream ms;
    LoadFileToMemory(fileName, ms);
    const auto& d = ms.Data();
    if (UpperFileExt(fileName) != ".WMF") {
        m.Emf = ReadEmfFacts(d);
        return true;
    }
    m.Wmf = true;
    TPlaceableWmfHeader h;
    if (!ReadPlaceableWmfHeader(d.data(), d.size(), h)) return false;
    m.BoxWidth = h.Right - h.Left;
    m.BoxHeight = h.Bottom - h.Top;
    m.UnitsPerInch = h.UnitsPerInch == 0 ? 96.0 : h.UnitsPerInch;
    return true;
}

}  // namespace

void ReduceBitmap(TBitmap& bmp, int reduce) {
    // Does nothing for reduce 0 or below and for an empty bitmap.
    if (reduce <= 0 || bmp.Empty()) return;
    const float s = ReduceFactor(reduce);
    // a side never shrinks to nothing
    const int w = std::max(1, static_cast<int>(std::trunc(bmp.Width() * s + 0.5)));
    const int h = std::max(1, static_cast<int>(std::trunc(bmp.Height() * s + 0.5)));
    TBitmap out(w, h);
    FilteredResample(bmp, out, fkTriangle);
    bmp.Swap(out);
}

void GetImageInfo(const std::string& fileName, int kind, TImageInfoRec& info) {
    // Resetting first means that any kind or failure giving no facts leaves the defaults.
    info = TImageInfoRec();
    const int rawKind = RawKindOf(kind, fileName);
    if (IsJpegLike(kind, rawKind)) {
        // options is passed in and updated by the read; TakeJpegInfo then learns from it whether
        // EXIF was found. FreeJpegInfoEx runs whether or not the read succeeded.
        uint8_t options = jiExif;
        TJpegInfoExRec rec;
        if (ReadJpegInfoExFromFile(fileName, options, rec)) TakeJpegInfo(rec, options, info);
        FreeJpegInfoEx(rec);
        return;
    }
    switch (kind) {
        case ikBmp: {
            // the headers are enough: the pixels are never decoded to learn a size
            TFileStream file(fileName, TFileStream::fmOpenRead);
            uint8_t head[kBmpHeaderBytes];
            const int64_t n = file.Read(head, sizeof head);
            int w = 0, h = 0;
            TPixelFormat pf = pf24bit;
            // A failed or empty read passes a length of 0 instead of a negative count.
            ReadBmpFacts(head, n > 0 ? static_cast<size_t>(n) : 0, w, h, pf);
            info.PixelFormat = pf;
            info.Width = w;
            info.Height = h;
            return;
        }
        case ikMetafile: {
            TMetafileFacts m;
            // An invalid WMF aborts here with an empty message, whereas LoadImage raises
            // EImageLoadError for the same case.
            if (!ReadMetafileFacts(fileName, m)) throw EImageAbort("");
            if (m.Wmf) {
                // an inverted box gives unknown sides, never negative ones
                info.Width = std::max(0, static_cast<int32_t>(std::trunc(m.BoxWidth * kScreenPixelsPerInch / m.UnitsPerInch + 0.5)));
                info.Height = std::max(0, static_cast<int32_t>(std::trunc(m.BoxHeight * kScreenPixelsPerInch / m.UnitsPerInch + 0.5)));
                info.PixelFormat = pf24bit;
            } else {
                info.Width = m.Emf.Width;
                info.Height = m.Emf.Height;
                info.PixelFormat = m.Emf.HasPalette ? pf8bit : pf24bit;
            }
            return;
        }
        case ikRaw: {
            TTiffInfoRec rec;
            RawPreviewInfo(fileName, false, false, rec);
            TakeRawInfo(rec, info);
            return;
        }
        case ikSusie: {
            TPictureFacts f;
            // The file is probed only when reading fails and the format is unknown. Then info
            // keeps its defaults, but a missing file still raises. A failed read whose format was
            // recognised still passes its facts on.
            if (!ReadPictureFactsFromFile(fileName, f) && f.Format == TPictureFormat::Unknown) {
                TFileStream probe(fileName, TFileStream::fmOpenRead);  // a missing file raises as for other kinds
                return;
            }
            TakePictureFacts(f, info);
            return;
        }
        default:
            // Kinds at or above ikNotImage are marked pfDevice; other kinds not listed keep the
            // defaults.
            if (kind >= ikNotImage) info.PixelFormat = pfDevice;
            return;
    }
}

void LoadImage(TBitmap& bmp, int kind, const std::string& fileName, const TProgressEvent& progress, int reduce) {
    const int rawKind = RawKindOf(kind, fileName);
    // A RAF file's leading JPEG is decoded by the default JPEG branch.
    if (rawKind == rkRAF) kind = ikJpeg;
    if (kind > ikRaw) throw EImageLoadError(kUnsupportedFormat);
    // The JPEG branches scale while decoding through this denominator. The others decode at full
    // size and shrink afterwards with ReduceBitmap.
    const int denom = ReduceDenominator(reduce);
    switch (kind) {
        case ikBmp: {
            TMemoryStream ms;
            LoadFileToMemory(fileName, ms);
            TProgressReporter rep(progress, 0);
            LoadBmpFromMemory(ms.Data().data(), ms.Data().size(), bmp);
            ReduceBitmap(bmp, reduce);
            return;
        }
        case ikMetafile: {
            TMetafileFacts m;
            if (!ReadMetafileFacts(fileName, m)) throw EImageLoadError(kUnsupportedWmf);
            if (m.Wmf) {
                const double s = ReduceFactor(reduce);
                // The WMF size is computed directly at the reduced scale and truncated, not
                // rounded.
                const int w = static_cast<int>(std::trunc(m.BoxWidth * kScreenPixelsPerInch * s / m.UnitsPerInch));
                const int hh = static_cast<int>(std::trunc(m.BoxHeight * kScreenPixelsPerInch * s / m.UnitsPerInch));
                BlankPicture(bmp, w, hh);
            } else {
                BlankPicture(bmp, m.Emf.Width, m.Emf.Height);
                ReduceBitmap(bmp, reduce);
            }
            return;
        }
        case ikRaw: {
            TTiffInfoRec rec;
            // Passing false means ImageLoadLock is not taken for this read.
            ReadRawPreviewFile(fileName, rawKind, false, rec);
            if (!rec.ThumbStream) throw EImageLoadError(Format("No preview picture in \"%s\"", fileName.c_str()));
            FindJpegStart(*rec.ThumbStream);
            DecodeJpegStream(*rec.ThumbStream, bmp, denom, progress);
            return;
        }
        case ikSusie: {
            TProgressReporter rep(progress, 0);
            LoadPictureFile(fileName, bmp, nullptr, 0, 0);
            ReduceBitmap(bmp, reduce);
            return;
        }
        default: {
            TMemoryStream ms;
            LoadFileToMemory(fileName, ms);
            FindJpegStart(ms);
            DecodeJpegStream(ms, bmp, denom, progress);
            return;
        }
    }
}

// Picks the largest of 8, 4 and 2 that does not exceed the width ratio, so the scaled decode is
// not narrower than the fit. For example, 4000 to 300 is a ratio of 13.3, so 8 is chosen: the JPEG
// decodes 500 wide, then it is resampled to 300.
int ThumbnailScaleDenominator(int srcWidth, int fittedWidth) {
    if (fittedWidth <= 0) return 1;
    const float f = static_cast<float>(srcWidth) / static_cast<float>(fittedWidth);
    if (f >= 8.0f) return 8;
    if (f >= 4.0f) return 4;
    if (f >= 2.0f) return 2;
    return 1;
}

// The parameter order mixes widths and heights: callers pass maxWidth, smooth, srcHeight,
// srcWidth, maxHeight. Returns true only when the picture was resampled after decoding. If both
// source sides are unknown, the call aborts.
bool FitJpegStream(TStream& stream, TBitmap& bmp, int maxWidth, bool smooth, int srcHeight, int srcWidth,
                   int maxHeight) {
    if (srcWidth < 1 && srcHeight < 1) throw EImageAbort("");
    if (srcWidth < 1 || srcHeight < 1 || srcWidth > kMaxJpegSide || srcHeight > kMaxJpegSide) {
        // a size the header readers could not make sense of: the JPEG's own frame header decides
        const TJpegHeader h = ReadJpegHeaderStream(stream);
        srcWidth = h.Width;
        srcHeight = h.Height;
    }
    // A picture already inside the box is decoded at full size and left as it is.
    if (maxWidth >= srcWidth && maxHeight >= srcHeight) {
        DecodeJpegStream(stream, bmp, 1);
        return false;
    }
    const TSize fit = FitSize(maxWidth, maxHeight, srcWidth, srcHeight);
    TBitmap tmp;
    DecodeJpegStream(stream, tmp, ThumbnailScaleDenominator(srcWidth, fit.Width));
    // A scaled decode can land on the fit exactly. For example, 1600×1200 at 1/8 gives 200×150,
    // and it is then taken without resampling.
    if (tmp.Width() == fit.Width && tmp.Height() == fit.Height) {
        bmp.Swap(tmp);
        return false;
    }
    bmp.Clear();
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(fit.Width, fit.Height);
    SmoothOrNearest(tmp, bmp, smooth);
    return true;
}

void LoadJpegThumbnail(TMemoryStream& ms, TBitmap& bmp, TImageInfoRec& info, bool smooth, int maxHeight,
                       int maxWidth) {
    info = TImageInfoRec();
    // Rewinds for the metadata read. FindJpegStart then places the stream at the JPEG itself,
    // which for RAF is not at offset 0.
    ms.SetPosition(0);
    uint8_t options = jiExif;
    TJpegInfoExRec rec;
    ReadJpegInfoEx(ms, options, rec);
    TakeJpegInfo(rec, options, info);
    FreeJpegInfoEx(rec);
    FindJpegStart(ms);
    info.Resized = FitJpegStream(ms, bmp, maxWidth, smooth, info.Height, info.Width, maxHeight);
}

void LoadRawThumbnail(TTiffInfoRec& rec, TBitmap& bmp, TImageInfoRec& info, bool smooth, int maxHeight, int maxWidth) {
    info = TImageInfoRec();
    TakeRawInfo(rec, info);
    // Without a preview stream, bmp is left untouched and Resized stays false. After decoding, the
    // stream is released.
    if (rec.ThumbStream) {
        FindJpegStart(*rec.ThumbStream);
        info.Resized = FitJpegStream(*rec.ThumbStream, bmp, maxWidth, smooth, info.Height, info.Width, maxHeight);
        rec.ThumbStream.reset();
    }
}

void LoadThumbnail(TBitmap& bmp, const std::string& fileName, int kind, TImageInfoRec& info, bool smooth,
                   int maxHeight, int maxWidth) {
    info = TImageInfoRec();
    const int rawKind = RawKindOf(kind, fileName);
    if (IsJpegLike(kind, rawKind)) {
        TMemoryStream ms;
        LoadFileToMemory(fileName, ms);
        LoadJpegThumbnail(ms, bmp, info, smooth, maxHeight, maxWidth);
        return;
    }
    if (kind == ikRaw) {
        TTiffInfoRec rec;
        // Unlike LoadImage, the raw preview here is read under ImageLoadLock.
        ReadRawPreviewFile(fileName, rawKind, true, rec);
        LoadRawThumbnail(rec, bmp, info, smooth, maxHeight, maxWidth);
        return;
    }
    if (kind >= ikNotImage) throw EImageAbort("");
    if (kind == ikSusie) {
        // a picture that cannot be read raises, as a JPEG does; a scaled decode or the file's
        // own thumbnail serves when it covers the box
        TBitmap tmp;
        LoadPictureFile(fileName, tmp, &info, maxWidth, maxHeight);
        // the facts give the size of the whole picture (a thumbnail item may have been decoded)
        if (info.Width <= 0 || info.Height <= 0) {
            info.Width = tmp.Width();
            info.Height = tmp.Height();
        }
        // tmp may already be a scaled decode or the file's thumbnail, so it is resampled only if
        // it still exceeds the box.
        if (maxWidth < tmp.Width() || maxHeight < tmp.Height()) {
            ResampleIntoBox(tmp, bmp, maxWidth, maxHeight, smooth);
            info.Resized = true;
        } else {
            bmp.Swap(tmp);
            // A decoder result smaller than the full picture counts as resized. For example, a
            // 4000×3000 picture given as 500×375 inside a 600 box has Resized set even though
            // nothing is resampled here.
            info.Resized = bmp.Width() != info.Width || bmp.Height() != info.Height;
        }
        return;
    }
    // bitmaps and metafiles: every failure leaves the defaults and an empty bitmap
    try {
        TBitmap tmp;
        // The load uses no progress reporting and no reduction; only the box decides the size.
        LoadImage(tmp, kind, fileName, {}, 0);
        info.PixelFormat = tmp.PixelFormat();
        info.Width = tmp.Width();
        info.Height = tmp.Height();
        // A side of 0, as from an inverted WMF box, leaves bmp untouched, with the zero size and
        // pixel format recorded in info.
        if (info.Width == 0 || info.Height == 0) return;
        if (maxWidth < info.Width || maxHeight < info.Height) {
            ResampleIntoBox(tmp, bmp, maxWidth, maxHeight, smooth);
            info.Resized = true;
        } else {
            bmp.Swap(tmp);
        }
    } catch (const std::exception&) {
        // A failure caught here restores the default facts, even those set before the failure.
        info = TImageInfoRec();
        bmp.Clear();
    }
}

}  // namespace fv
