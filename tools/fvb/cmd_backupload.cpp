// fvb backupload: passes of the background uploader, one after the other without its waits.
//   --service ROOT, --session ID, --work DIR   as for fvb upload
//   --passes N       how many passes (1)
//   --limit KB       the cache limit (negative: unlimited; else the application information's)
// Prints the item files and cache files left afterwards.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "service/back_uploader.h"
#include "service/upload_cache.h"

namespace fv::fvb {

namespace {

int BackUploadUsage() {
    std::fprintf(stderr, "usage: fvb backupload [--service ROOT] [--work DIR] [--passes N] [--limit KB] --session ID\n");
    return 2;
}

int CountFiles(const std::string& folder, const char* ext) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && (!ext || it->path().extension() == ext)) ++n;
    return n;
}

}  // namespace

int CmdBackUpload(const TArgs& args) {
    std::string root, session, work;
    int passes = 1;
    bool limitSet = false;
    int limitKb = 0;
    if (const char* env = std::getenv("FV_SERVICE_URL")) root = env;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        bool more = i + 1 < args.size();
        if (s == "--service" && more) root = args[++i];
        else if (s == "--session" && more) session = args[++i];
        else if (s == "--work" && more) work = args[++i];
        else if (s == "--passes" && more) {
            if (!ParseInt(args[++i], 1, 1000000, passes)) return BackUploadUsage();
        } else if (s == "--limit" && more) {
            if (!ParseInt(args[++i], -1, 2000000000, limitKb)) return BackUploadUsage();
            limitSet = true;
        } else return BackUploadUsage();
    }
    if (root.empty() || session.empty()) return BackUploadUsage();
    UseService(root, session);
    if (!work.empty()) SetPictoriumWorkFolder(work);
    TFolvaneBackUploader up;
    if (limitSet) up.SetCacheLimit([limitKb] { return limitKb < 0 ? int64_t(-1) : int64_t(limitKb) * 1024; });
    else up.SetCacheLimit([] { return int64_t(-1); });
    for (int i = 0; i < passes; ++i) up.RunPass();
    std::printf("items\t%d\ncachefiles\t%d\n", CountFiles(BackUploadFolder(), ".bu"), CountFiles(UploadCacheFolder(), nullptr));
    return 0;
}

}  // namespace fv::fvb
