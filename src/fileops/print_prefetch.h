#pragma once
// A page's pictures decoded side by side before the page is drawn. A dry run of the page's cells
// on a canvas that only measures text asks for every picture with the sizes the real run will
// ask for; the pictures are then decoded on the machine's cores and handed out in the real run.
// Card photos, and anything the dry run did not ask for, come from the source as before; so does
// everything when the source cannot decode on several threads or there is one core.
#include <functional>
#include <vector>

#include "fileops/print_layout.h"
#include "image/bitmap.h"

namespace fv {

class TPrefetchedPictures : public TPrintPictureSource {
public:
    explicit TPrefetchedPictures(TPrintPictureSource& source, int threads = 0);

    // asks the cells of items (one a cell, from cell 0) in area for their pictures and decodes
    // them; stops early when stop() says so. Replaces what an earlier page left.
    void Prefetch(TPrintCanvas& canvas, const TPrintRect& area, const std::vector<TCatalogItem*>& items, int quality,
                  const TImagePrintSetting& s, const TPrinterInfoRec& info, const std::function<bool()>& stop);
    void Clear() { FWanted.clear(); }
    // pictures prefetched (made, whether or not they could be had)
    int Prefetched() const { return static_cast<int>(FWanted.size()); }

    bool PhotoSize(TCatalogItem* item, int& width, int& height) override { return FSource.PhotoSize(item, width, height); }
    bool GetPicture(TCatalogItem* item, int quality, int neededWidth, int neededHeight, const TImagePrintSetting& setting,
                    TBitmap& picture) override;
    TPrintCaptionFacts CaptionFacts(TCatalogItem* item) override { return FSource.CaptionFacts(item); }
    int Orientation(TCatalogItem* item) override { return FSource.Orientation(item); }

private:
    struct TWanted {
        TCatalogItem* Item = nullptr;
        int Quality = 0, Width = 0, Height = 0;
        TBitmap Picture;
        bool Done = false, Ok = false, Taken = false;
    };
    TPrintPictureSource& FSource;
    int FThreads;
    bool FRecording = false;
    std::vector<TWanted> FWanted;
};

}  // namespace fv
