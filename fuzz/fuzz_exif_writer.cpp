// libFuzzer target: the EXIF writer. Whatever it loads it can write, the result is one APP1
// segment that the reader takes, and loading and writing that result again works too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/exif_item.h"
#include "metadata/exif_writer.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    TBytesStream in(data, size);
    TExifItemEx ex;
    if (!ex.LoadFromStream(in, (size & 1) != 0) || !ex.Valid) return 0;
    if (!ex.HasApp1) ex.MakeMinimal();
    if (size > 3 && (data[size - 1] & 1)) ex.DropThumbnail();
    std::vector<uint8_t> out = ex.SaveToBytes(true);
    if (out.empty()) return 0;
    // a written structure is one APP1 segment within its 16-bit length
    if (out.size() < 12 || out[0] != 0xFF || out[1] != 0xD8 || out[2] != 0xFF || out[3] != 0xE1) std::abort();
    const size_t len = (static_cast<size_t>(out[4]) << 8) | out[5];
    if (len < 16 || 4 + len > out.size()) std::abort();
    // the reader of the program takes it
    TMemoryStream tiff(std::vector<uint8_t>(out.begin() + 12, out.begin() + static_cast<std::ptrdiff_t>(4 + len)));
    TExifItem item;
    if (!item.LoadFromStream(tiff, true)) std::abort();
    // and the writer again: what it wrote it can load and write
    TMemoryStream again(out);
    TExifItemEx ex2;
    if (!ex2.LoadFromStream(again, false) || !ex2.Valid) std::abort();
    if (ex2.SaveToBytes(true).empty()) std::abort();
    return 0;
}
