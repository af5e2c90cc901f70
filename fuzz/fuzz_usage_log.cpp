// libFuzzer target: the usage-log file reader (TFVBLogItem::Decode, the format of "FVBLOG" and the
// ".upl" files); whatever it accepts becomes the posted XML and is written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/usage_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    SetNowForTesting(45000.5);
    TFVBLogItem log;
    try {
        log.Decode(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EFVBLogItemError&) {
        return 0;
    }
    BuildLogXml(log, TFolderCensus(), 0, "1.0.0.0");
    TFVBLogItem again;
    again.Decode(log.Encode());
    if (again.GetUploadTimeRecord().Count != log.GetUploadTimeRecord().Count) abort();
    return 0;
}
