// libFuzzer target: the program's own drag block as a drop target reads it (DecodeDragBlock)
// against a drag of 5 photos; the first 4 bytes pick the token the target expects. A block it
// takes must have exactly the stated length, the token, and ids within the drag; it must encode
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fileops/drag_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    if (size < 4) return 0;
    const uint32_t token = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    const uint8_t* block = data + 4;
    const size_t n = size - 4;
    TDragBlock out;
    TDragBlockCheck check = DecodeDragBlock(block, n, token, 5, 2, out);
    if (check != TDragBlockCheck::Ok) return 0;
    if (token == 0 || out.Token != token) __builtin_trap();
    if (n != 16 + 4 * out.ItemIds.size() || out.ItemIds.size() > 5) __builtin_trap();
    for (uint32_t id : out.ItemIds)
        if (id == 0 || id > 5) __builtin_trap();
    if (out.FolderId > 2 || out.RootId > 2) __builtin_trap();
    if (EncodeDragBlock(out) != std::string(reinterpret_cast<const char*>(block), n)) __builtin_trap();
    return 0;
}
