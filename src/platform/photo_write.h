#pragma once
// The one way a photo file is written: never in place, never truncated. The new bytes go to a
// hidden temporary file beside the photo (".name.fvpart-..."; its extension is no picture type, so
// scans and live folders pass it by), are flushed to the disk, and the temporary file is renamed
// to the photo's name; the folder is flushed after the rename. At every moment the name holds the
// old file or the whole new one.
#include <cstddef>
#include <string>

#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EPhotoWriteError, Exception);

// the test seam: the step about to run; a non-zero errno makes it fail as the system would
enum class TPhotoWriteStep { Create, Write, Sync, Rename };

struct TPhotoWriteOptions {
    // an existing file at the name is replaced (the user chose so); otherwise it refuses the write
    bool Replace = false;
    int (*Fault)(TPhotoWriteStep step) = nullptr;
};

// Writes the bytes as the photo `path`. A replaced file keeps its permission bits and group; a new
// one gets 0666 less the umask. A symbolic link is followed: its target is replaced, the link stays.
// Anything at the name that is not a regular file (a folder, a FIFO, a device) is refused. Raises
// EPhotoWriteError with the name and the system's reason; the temporary file never stays behind.
// Returns the path that was written (the link's target for a link).
std::string WritePhotoFile(const std::string& path, const void* data, size_t size,
                           const TPhotoWriteOptions& options = {});

// The name of the temporary file WritePhotoFile writes first for `path` (n distinguishes tries).
std::string PhotoTempName(const std::string& path, unsigned n);
// True for a name (without folder) such a temporary file has.
bool IsPhotoTempName(const std::string& name);

// Flushes the file system that holds `path` (syncfs); false with errno set when it failed.
bool FlushFileSystemOf(const std::string& path);

}  // namespace fv
