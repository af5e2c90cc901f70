// Tells JPEG from TIFF-structured files by their first bytes, and the item kind of a file
// by the library's file-type registry.
#include <cerrno>
#include <cstring>

#include "commands.h"
#include "library/ext_items.h"
#include "metadata/jpeg_info.h"
#include "metadata/picture_facts.h"
#include "platform/file_name.h"
#include "platform/stream.h"

namespace fv::fvb {

// The checks run in a fixed order: the TIFF byte-order header ("II" then 42, 0 or "MM" then 0,
// 42), then the picture formats sniffed from the same head, and last a JPEG start searched from
// the beginning. A short file leaves the rest of head zero. Any std::exception from opening or
// reading gives flUnreadable with its text in error.
TFileLayout SniffFile(const std::string& path, std::string& error) {
    try {
        TFileStream f(path, TFileStream::fmOpenRead);
        uint8_t head[kPictureSniffBytes] = {};
        int64_t n = f.Read(head, sizeof head);
        if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                       (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
            return flTiff;
        if (SniffPictureFormat(head, n > 0 ? static_cast<size_t>(n) : 0) != TPictureFormat::Unknown) return flPicture;
        // Reading the head moved the position, so the stream is rewound before the JPEG start is
        // searched for.
        f.SetPosition(0);
        try {
            FindJpegStart(f);
            return flJpeg;
        } catch (const EJpegStartNotFound&) {
            return flOther;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return flUnreadable;
    }
}

bool RegisteredKind(const std::string& path, uint8_t& kind) {
    // Built once, on the first call, and used by every later call.
    static const TExtItems registry(0xFF);
    TExtItem item;
    if (!registry.FindItem(FileExtView(path), item)) return false;
    kind = item.Kind;
    return true;
}

}  // namespace fv::fvb
