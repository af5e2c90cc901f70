// libFuzzer target: the in-place date rewrite. On any file it changes at most the 19 characters of
// one date text, which then read as a date; otherwise the file stays byte for byte as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metadata/exif_date_rewrite.h"

namespace {

std::string TempPath() {
    static std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_date_rewrite_" + std::to_string(::getpid()) + ".jpg";
    }();
    return path;
}

std::vector<uint8_t> ReadAll(const std::string& p) {
    std::vector<uint8_t> out;
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    uint8_t buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    ::close(fd);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    const std::string p = TempPath();
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
    const bool jpeg = size > 1 && data[0] == 0xFF && data[1] == 0xD8;
    const TDateRewrite r = RewriteShootingDate(p, jpeg, EncodeDateTime(2011, 3, 4, 5, 6, 7));
    const std::vector<uint8_t> after = ReadAll(p);
    if (after.size() != size) std::abort();
    size_t first = size, last = 0;
    for (size_t i = 0; i < size; ++i)
        if (after[i] != data[i]) {
            if (first == size) first = i;
            last = i;
        }
    if (r != TDateRewrite::Rewritten) {
        if (first != size) std::abort();  // nothing may change unless rewritten
        return 0;
    }
    if (first != size) {
        if (last - first >= 20) std::abort();
        // the changed bytes lie inside a date text that reads as one
        bool inside = false;
        for (size_t start = last >= 19 ? last - 19 : 0; start <= first && start + 19 <= size; ++start) {
            if (start + 20 <= size && IsExifDateField(after.data() + start) && IsExifDateField(data + start)) inside = true;
            // a count-19 field: the 19 characters alone
            if (last < start + 19 && IsExifDateText(after.data() + start) && IsExifDateText(data + start)) inside = true;
        }
        if (!inside) std::abort();
    }
    return 0;
}
