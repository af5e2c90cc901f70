#pragma once
// The pictures the add-on libraries decode (item kind 2): one door per library (libpng, libtiff,
// giflib, libwebp, libheif), each taking the file's bytes and giving a 24-bit bitmap. Transparent
// parts are laid on the backdrop colour, never left black; animated files give their first frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/bitmap.h"
#include "metadata/picture_facts.h"

namespace fv {

FV_DECLARE_EXCEPTION(EPictureDecodeError, Exception);

// the colour transparent pixels are laid on
struct TBackdrop {
    uint8_t R = 255, G = 255, B = 255;
};
// Process-wide: the user interface sets the grid's cell colour. Thumbnails and the viewer both
// use it, so that a picture looks the same in both places.
void SetAlphaBackdrop(TBackdrop backdrop);
TBackdrop AlphaBackdrop();

// Raises EPictureDecodeError ("cannot show") for a side beyond kMaxBitmapSide or more pixels than
// kMaxBitmapPixels, before anything is allocated for them.
void CheckPictureSize(int64_t width, int64_t height);
// Lowers the pixel limit of these decoders (0: back to the program's own). The fuzzer's runs use
// it: under the address sanitizer a picture at the program's limit takes more memory and time per
// input than a run allows, and what is searched for (sizes that lie, cut data) does not need one.
void SetDecodedPixelLimitForTesting(int64_t pixels);
int64_t DecodedPixelLimit();

// Lays straight (not premultiplied) RGBA or BGRA pixels on the backdrop into a 24-bit row.
void CompositeRow(const uint8_t* src, bool bgra, int width, const TBackdrop& backdrop, uint8_t* dst);

// Each decoder: the file's bytes, the bitmap to fill (pf24bit). minWidth / minHeight, when
// positive, allow a smaller picture that still covers that box (a scaled decode, an embedded
// thumbnail); the result is never smaller than asked unless the picture itself is. A PNG is always
// decoded whole; with a box its checksums are not verified.
void DecodePng(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth = 0,
               int minHeight = 0);
void DecodeTiff(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop);
void DecodeGif(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop);
void DecodeWebP(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth = 0,
                int minHeight = 0);
void DecodeHeif(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth = 0,
                int minHeight = 0);

// The door by the format the bytes name; EPictureDecodeError for an unknown one.
void DecodePicture(const uint8_t* data, size_t size, TBitmap& bitmap, const TBackdrop& backdrop, int minWidth = 0,
                   int minHeight = 0);

}  // namespace fv
