#pragma once
// What the stand-in learns of the pictures it receives: per resource and slot the size, SHA-256
// and JPEG size of the last file, the most uploads in flight at once, and (with --keep-uploads)
// the files themselves. Read back through "/_admin/uploads".
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace fvs {

struct TFormFile;

// the folder --keep-uploads names ("" keeps nothing)
void SetKeepUploadsDir(const std::string& dir);
const std::string& KeepUploadsDir();
// width and height from a JPEG's first bytes (its SOF marker); false when none is found there
bool JpegSizeOf(const std::string& prefix, int& width, int& height);
// a file received for (resource, "full" or the thumbnail id); the caller holds the state lock
void RecordReceived(const std::string& resUuid, const std::string& kind, const TFormFile& file);
// counts one upload request in flight for its lifetime
struct TInFlight {
    TInFlight();
    ~TInFlight();
};
void ResetUploadFacts();
// the upload settings the start call answers with ("/_admin/limits": background=true|false,
// original=WxH, thumbs=WxH,WxH,... up to seven, quality=N); reset gives the defaults
bool GiveLongSession();
struct TUploadLimits {
    int OrgWidth = 1600, OrgHeight = 1600, OrgQuality = 90, ThumbQuality = 85;
    std::vector<std::pair<int, int>> Thumbs = {{160, 160}, {320, 320}, {480, 480}, {640, 640},
                                               {800, 800}, {1024, 1024}, {1280, 1280}};
};
TUploadLimits UploadLimits();
void UploadAdminRoutes(httplib::Server& svr);

}  // namespace fvs
