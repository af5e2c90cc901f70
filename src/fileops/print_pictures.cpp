#include "fileops/print_pictures.h"

#include <algorithm>

#include "image/correction.h"
#include "image/effects.h"
#include "image/image_decode.h"
#include "image/image_loader.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "image/transform.h"
#include "library/catalog_item.h"
#include "platform/stream.h"
#include "thumbs/catalog_image_cache.h"
#include "thumbs/engine_image_cache.h"

namespace fv {

namespace {

// fits the picture into w x h (keeping its shape) when it is larger
void ShrinkTo(TBitmap& picture, int w, int h) {
    if (picture.Width() <= w && picture.Height() <= h) return;
    const double s = std::min(w / double(picture.Width()), h / double(picture.Height()));
    TBitmap out(std::max(1, int(picture.Width() * s + 0.5)), std::max(1, int(picture.Height() * s + 0.5)), pf24bit);
    if (picture.PixelFormat() != pf24bit) picture.SetPixelFormat(pf24bit);
    Resample(picture, out, rmSinc);
    picture = std::move(out);
}

}  // namespace

int TCatalogPrintPictures::Orientation(TCatalogItem* item) {
    const int o = item ? item->GetOrientation() : 1;
    return o >= 1 && o <= 8 ? o : 1;
}

bool TCatalogPrintPictures::PhotoSize(TCatalogItem* item, int& width, int& height) {
    if (!item) return false;
    width = item->GetWidth();
    height = item->GetHeight();
    if (width > 0 && height > 0) return true;
    if (item->IsRemoteItem()) return false;
    // not known yet: the item reads its file's facts (size, orientation, shooting date)
    item->ReadImageInfo();
    width = item->GetWidth();
    height = item->GetHeight();
    return width > 0 && height > 0;
}

TPrintCaptionFacts TCatalogPrintPictures::CaptionFacts(TCatalogItem* item) {
    TPrintCaptionFacts f;
    if (!item) return f;
    f.FileName = item->GetFileName();
    f.FileSize = item->GetFileSize();
    f.Width = item->GetWidth();
    f.Height = item->GetHeight();
    f.FileDate = item->GetFileTime();
    f.ShootingDate = item->GetShootingDate();
    f.Comment = item->GetComment();
    f.Camera = item->GetModelName();
    f.TextItem = item->GetFurtherText();
    return f;
}

bool TCatalogPrintPictures::ConcurrentPicture(TCatalogItem* item) { return item && !item->IsRemoteItem(); }

void ApplyPrintEffects(TBitmap& picture, const TImagePrintSetting& s, TCatalogItem* item) {
    if (picture.PixelFormat() != pf24bit) picture.SetPixelFormat(pf24bit);
    if (s.ApplyCorrections && item) ApplyCorrections(picture, item->GetCorrection());
    if (s.Grey) Grayscale(picture);
    if (s.Negative) Invert(picture);
    if (s.Sepia) Sepia(picture);
}

bool TCatalogPrintPictures::GetPicture(TCatalogItem* item, int quality, int needW, int needH,
                                       const TImagePrintSetting& s, TBitmap& picture) {
    if (!item || needW <= 0 || needH <= 0) return false;
    const int orientation = s.ApplyOrientation ? Orientation(item) : 1;
    const bool turn = orientation >= 5;
    if (quality == pqQuick) {
        // the thumbnail as the grid shows it: already turned and corrected
        TCatalogImageCacheMaster* cache = CorvaImageCache();
        int32_t size = 0;
        if (!cache || !cache->GetCatalogImageFitted(item, &picture, size, std::max(needW, needH))) return false;
        if (picture.PixelFormat() != pf24bit) picture.SetPixelFormat(pf24bit);
        if (s.Grey) Grayscale(picture);
        if (s.Negative) Invert(picture);
        if (s.Sepia) Sepia(picture);
        return !picture.Empty();
    }
    if (quality == pqPreview && s.ApplyOrientation && s.ApplyCorrections) {
        // a cached thumbnail at least as large as the cell needs is that picture already (turned
        // and corrected): the preview need not decode the file
        TCatalogImageCacheMaster* cache = CorvaImageCache();
        int32_t size = 0;
        if (cache && cache->CachedSizeOf(item) >= std::max(needW, needH) &&
            cache->GetCatalogImageFitted(item, &picture, size, std::max(needW, needH)) &&
            picture.Width() + 1 >= needW && picture.Height() + 1 >= needH) {
            if (picture.PixelFormat() != pf24bit) picture.SetPixelFormat(pf24bit);
            if (s.Grey) Grayscale(picture);
            if (s.Negative) Invert(picture);
            if (s.Sepia) Sepia(picture);
            return !picture.Empty();
        }
        picture = TBitmap();
    }
    if (item->IsRemoteItem()) {
        // a card photo comes from the card
        TMemoryStream ms;
        if (!item->LoadRemoteResource(ms) || ms.Size() == 0) return false;
        DecodeJpeg(ms.Data().data(), ms.Data().size(), picture, 1);
        ApplyOrientation(picture, orientation);
        ShrinkTo(picture, needW, needH);
        ApplyPrintEffects(picture, s, item);
        return !picture.Empty();
    }
    const std::string path = item->GetFullPath();
    const int kind = item->GetKind();
    // the smallest DCT scale that still covers the needed size, in the file's own turn
    TViewDecodeWant want = [&](int, int, int& minW, int& minH) {
        minW = turn ? needH : needW;
        minH = turn ? needW : needH;
    };
    TViewFitSize fit = [&](int w, int h, int& fw, int& fh) {
        // never enlarged: a small photo keeps its pixels and is stretched by the device
        const double sc = std::min(1.0, std::min(needW / double(w), needH / double(h)));
        fw = std::max(1, int(w * sc + 0.5));
        fh = std::max(1, int(h * sc + 0.5));
    };
    if (!LoadViewImageFitted(picture, kind, path, 0, orientation, want, fit, fkSinc, {})) {
        // other kinds decode whole at the reduce level that still covers the cell
        int w = 0, h = 0;
        if (!PhotoSize(item, w, h)) return false;
        int reduce = 0;
        while (reduce < 3 && (w >> (reduce + 1)) >= (turn ? needH : needW) && (h >> (reduce + 1)) >= (turn ? needW : needH))
            ++reduce;
        if (int64_t(w >> reduce) * int64_t(h >> reduce) > kMaxPrintDecodePixels) return false;
        LoadViewImage(picture, kind, path, reduce, {}, {});
        if (picture.Empty()) return false;
        ApplyOrientation(picture, orientation);
        ShrinkTo(picture, needW, needH);
    }
    ApplyPrintEffects(picture, s, item);
    return !picture.Empty();
}

}  // namespace fv
