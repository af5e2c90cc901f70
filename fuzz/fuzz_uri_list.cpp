// libFuzzer target: a text/uri-list dropped by another program (ParseUriList): schemes, hosts,
// escapes cut short, NUL bytes, line ends; every path it keeps must be absolute, free of NUL and
// travel back unchanged through MakeUriList.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileops/drag_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> paths = ParseUriList(text);
    size_t bytes = 0;
    for (const std::string& p : paths) {
        if (p.empty() || p[0] != '/') __builtin_trap();
        if (p.find('\0') != std::string::npos) __builtin_trap();
        bytes += p.size();
    }
    // decoding never makes a path longer than its URL
    if (bytes > size) __builtin_trap();
    if (ParseUriList(MakeUriList(paths)) != paths) __builtin_trap();
    if (ParseUriList(text, 2).size() > 2) __builtin_trap();
    return 0;
}
