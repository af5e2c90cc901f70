#pragma once
// The one in-place write of a photo: its DateTimeOriginal text is replaced by another of the same
// length (20 bytes, or 19), without moving any byte. Everything else that changes a photo writes a new file.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace fv {

enum class TDateRewrite {
    Rewritten,  // the date text was written and read back
    NoDate,     // the file is readable but has no date field that can be rewritten safely: nothing written
    Failed,     // the file could not be opened, read or written (read-only, not a regular file, I/O)
};

// Rewrites DateTimeOriginal (0x9003 of the Exif IFD) of the photo as newDate. JPEG files (and
// ".RAF", whose preview is a JPEG) through their "Exif" APP1 segment, other files as TIFF
// structures. The field is written only when it is ASCII with count 20 (or 19: the text without
// its NUL, as some cameras write it; then 19 bytes are written), its bytes lie inside
// the APP1 payload (TIFF: the file), clear of the TIFF header and of every directory's entry table
// that was walked, and they read as a date text ("dddd:dd:dd dd:dd:dd" and a NUL, or the blank
// forms with spaces); any other file is NoDate. The file is opened without following a last link
// (a link is resolved first), must be a regular file, and is not flushed here: the caller flushes
// each file system once (FlushFileSystemOf) after a batch. `error` gets the reason of a failure.
TDateRewrite RewriteShootingDate(const std::string& fileName, bool isJpeg, TDateTime newDate, std::string* error = nullptr);

class TStream;

// The "Exif" APP1 segment of the JPEG in the stream (an XMP APP1 before it is passed by): the
// position of its TIFF header and the end of its payload. False when there is none or a segment
// length runs past the stream.
bool FindExifApp1(TStream& stream, int64_t& tiffStart, int64_t& payloadEnd);

// true for 20 bytes that hold a date text as cameras write it (see above)
bool IsExifDateField(const unsigned char* p);
// true for the 19 characters of such a text (the field of a count-19 entry, which has no NUL)
bool IsExifDateText(const unsigned char* p);

}  // namespace fv
