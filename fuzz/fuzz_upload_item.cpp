// libFuzzer target: the background-upload item file reader (TFolvaneBackUploadItem::Decode);
// whatever it accepts is written and read again to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/upload_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    TFolvaneBackUploadItem item;
    try {
        item.Decode(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EFolvaneBackUploadItemError&) {
        return 0;
    }
    TFolvaneBackUploadItem again;
    again.Decode(item.Encode());
    if (again.LongSessionId != item.LongSessionId || again.TargetFile != item.TargetFile ||
        again.OrgFilePath != item.OrgFilePath || again.ThumbId != item.ThumbId || again.IsFullSize != item.IsFullSize)
        abort();
    return 0;
}
