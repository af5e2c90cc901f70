#pragma once
// The page preview: the paper drawn into a bitmap at screen resolution (times the viewer's decode
// factor) through the same layout as the printer's pages, in the printer's device pixels, with
// the printable area outlined in blue dots and a custom page area in red. Run it on a worker
// thread: the cells decode their photos.
#include <QImage>
#include <functional>
#include <vector>

#include "fileops/print_layout.h"

namespace fv {

// The bitmap size for a paper shown at most maxWidth x maxHeight pixels (its shape kept).
QSize PrintPreviewSize(const TPrinterInfoRec& info, int maxWidth, int maxHeight);

// Draws grid page `page` (1-based) of items into image (white paper first). quality pqPreview
// or pqQuick. cancelled is asked between cells; answers false when it stopped the drawing.
bool DrawPrintPreviewPage(QImage& image, const std::vector<TCatalogItem*>& items, int page, int quality,
                          const TImagePrintSetting& setting, const TPrinterInfoRec& info, TPrintPictureSource& source,
                          const std::function<bool()>& cancelled = {});

}  // namespace fv
