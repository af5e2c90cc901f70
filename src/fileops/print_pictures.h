#pragma once
// The pictures of printed cells from the library's photos: the printer's and the preview's
// decoded at the size the photo rectangle needs (a JPEG is scaled in its DCT and filtered into
// that size a strip at a time, never decoded whole), the quick preview's from the thumbnail
// cache; turned, corrected and filtered as the layout record says.
#include "fileops/print_layout.h"

namespace fv {

// The largest picture a non-JPEG photo is decoded at for one cell (after its reduce level):
// anything larger leaves the cell empty rather than the memory exhausted.
constexpr int64_t kMaxPrintDecodePixels = 48LL * 1000 * 1000;

class TCatalogPrintPictures : public TPrintPictureSource {
public:
    bool PhotoSize(TCatalogItem* item, int& width, int& height) override;
    bool GetPicture(TCatalogItem* item, int quality, int neededWidth, int neededHeight,
                    const TImagePrintSetting& setting, TBitmap& picture) override;
    TPrintCaptionFacts CaptionFacts(TCatalogItem* item) override;
    int Orientation(TCatalogItem* item) override;
    // each picture is decoded on its own; the card's photos are not fetched side by side
    bool ConcurrentPicture(TCatalogItem* item) override;
};

// the filters and corrections of the record on an upright picture (made 24-bit)
void ApplyPrintEffects(TBitmap& picture, const TImagePrintSetting& setting, TCatalogItem* item);

}  // namespace fv
