#pragma once
// Saving a picture as a JPEG copy of a photo: the source's EXIF data comes along, updated for the
// new picture (size, orientation 1, subject area, a new 160 x 120 thumbnail, the modification
// date), with its ICC profile, XMP and IPTC segments. The file is written the one safe way
// (platform/photo_write.h): a photo is never truncated, not even when it is the source itself.
#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "metadata/correction_record.h"

namespace fv {

// The EXIF thumbnail picture of a JPEG of width x height: fitted into 160 x 120 (portrait: 120 x
// 160, then turned counter-clockwise onto its side), sharpened, centred on black 160 x 120, as a
// JPEG of quality 90. The JPEG is decoded at the DCT scale its size allows.
std::vector<uint8_t> MakeExifThumbnail(const std::vector<uint8_t>& jpeg, int width, int height);

// SubjectArea values (2: point, 3: circle, 4: rectangle) of a W x H source moved with the user's
// transform and scaled to the new picture size.
void TransformSubjectArea(std::vector<uint32_t>& values, int sourceWidth, int sourceHeight, bool mirror,
                          bool flipVertical, int rotationSteps, int newWidth, int newHeight);

struct TJpegSaveOptions {
    int Quality = 90;
    bool Replace = false;  // the user chose to replace an existing file at dest
};

// The bytes of the copy (the EXIF path); empty when the source's EXIF cannot be carried over.
std::vector<uint8_t> BuildJpegWithExif(const std::vector<uint8_t>& jpeg, int width, int height,
                                       const std::string& sourceFile, bool mirror, bool flipVertical, int rotationSteps);

// Compresses the picture and writes it to dest with the source's EXIF data: the size of the file
// written, or -1 when the EXIF data could not be carried and the picture was written plainly.
// Raises EPhotoWriteError when the file could not be written (dest is then as it was).
int64_t SaveJpegWithExif(const TBitmap& image, const std::string& sourceFile, const std::string& destFile,
                         bool mirror, bool flipVertical, int rotationSteps, const TJpegSaveOptions& options = {});

// The save-as of one photo: decoded whole (at a DCT scale that still gives at least twice the
// asked size when resizing), turned upright by its orientation, resized (keeping the aspect ratio
// inside the box, or covering it and cutting the middle), corrected, compressed and written.
struct TSaveAsRequest {
    std::string Source;
    int Kind = 1;         // the item kind of the source (1 JPEG)
    int Orientation = 1;  // the photo's orientation (the catalog's, or the file's)
    TCorrectionRecord Correction;
    bool Resize = false;
    int Width = 0, Height = 0;  // the box; 0 takes the photo's own side
    bool KeepAspect = true;
    TJpegSaveOptions Save;
};
// what SaveJpegWithExif returns; 0 when the photo decoded to nothing (nothing written)
int64_t SavePhotoAs(const TSaveAsRequest& request, const std::string& destFile);

}  // namespace fv
