#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>
// The quick facts of the picture files decoded by the add-on libraries (PNG, GIF, WebP, TIFF,
// HEIF/AVIF): which format the first bytes name, the size, orientation and shooting date, and
// where the EXIF block lies, all read from the headers without touching a pixel.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "platform/stream.h"

namespace fv {

enum class TPictureFormat : uint8_t { Unknown, Png, Gif, WebP, Tiff, Heif };

// bytes SniffPictureFormat needs to tell every format apart
constexpr size_t kPictureSniffBytes = 32;
TPictureFormat SniffPictureFormat(const uint8_t* head, size_t size);
const char* PictureFormatName(TPictureFormat format);

struct TPictureFacts {
    TPictureFormat Format = TPictureFormat::Unknown;
    // the size the decoded picture has (for HEIF after its rotation); 0 when unknown
    int32_t Width = 0;
    int32_t Height = 0;
    bool HasAlpha = false;
    bool Animated = false;
    bool IsExif = false;  // the file states camera data (an EXIF block, a PNG's tIME)
    // the rotation the decoded pixels still need (1..8); HEIF pictures come out of the
    // decoder already turned by their own transforms, so their EXIF orientation is not used
    int32_t Orientation = 1;
    TDateTime ShootingDate = 0;
    // the EXIF block from its TIFF header, as an absolute position in the file; -1 for none
    int64_t ExifOffset = -1;
    int64_t ExifLength = 0;
};

// The stream is at the file's first byte. Never raises; false when the format is unknown or
// its header is broken (the facts then hold what was read).
bool ReadPictureFacts(TStream& stream, TPictureFacts& facts);
// The sizes a HEIF file declares for the pictures the decoder may make: the output size of each
// grid image from its grid data (the canvas is made by these, whatever size the image states
// elsewhere), every spatial extent ("ispe") of the file, tiles, thumbnails and alpha planes among
// them (a tile is decoded whole before it is laid on the canvas), and the frame size each HEVC
// configuration's sequence parameters state (the decoder makes its frames by that). False for a
// grid whose data lies outside the file. gridCount, when given, receives the number of grid items.
bool HeifGridSizes(const uint8_t* data, size_t size, std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                   size_t* gridCount = nullptr);
bool ReadPictureFactsFromFile(const std::string& fileName, TPictureFacts& facts);
// The EXIF block of a PNG, WebP or HEIF file, from its TIFF header; false when there is none
// (TIFF files are their own EXIF structure and are read as such).
bool ExtractPictureExif(const std::string& fileName, TMemoryStream& tiff);

}  // namespace fv
