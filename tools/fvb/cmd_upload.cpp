// fvb upload: one photo-book upload job, as the tray starts it, on the given photos.
//   --service ROOT   the service root (else $FV_SERVICE_URL)
//   --session ID     the service session;  --book ID  the book (empty: the service makes one)
//   --kind pages|cover|icon   (icon: --icon WxH, the first photo only)
//   --work DIR       the upload work folder (else $XDG_DATA_HOME/Kestrona/Pictorium)
// Prints the progress, then one line per photo and the result. Ctrl+C cancels the job (the
// service is told the upload is incomplete and the prepared files go). Exit status 0 only when
// the service confirmed the finished upload and every photo went; 1 otherwise.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "commands.h"
#include "image/image_decode.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "service/uploader.h"

namespace fv::fvb {

namespace {

volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

int UploadUsage() {
    std::fprintf(stderr, "usage: fvb upload [--service ROOT] [--kind pages|cover|icon] [--icon WxH] [--work DIR] "
                         "--session ID [--book ID] PATH...\n");
    return 2;
}

}  // namespace

void UseService(const std::string& rootIn, const std::string& session) {
    std::string root = rootIn;
    while (!root.empty() && root.back() == '/') root.pop_back();
    TFVApiParams& p = FVApiParams();
    p.SetParams(CommandLineToCSV({"sessionid=" + session, "getappinfourl=" + root + "/getAppInfo.php"}), true);
    p.SetParamsFromAppInfo(fvmDispPage, root + "/api/", "", root + "/getAppInfo.php", "", root + "/remote/", 0, 0, 0,
                           true, true, false, false);
}

int CmdUpload(const TArgs& args) {
    std::string root, session, book, kind = "pages", work;
    int iconW = 0, iconH = 0;
    std::vector<std::string> paths;
    if (const char* env = std::getenv("FV_SERVICE_URL")) root = env;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        bool more = i + 1 < args.size();
        if (s == "--service" && more) root = args[++i];
        else if (s == "--session" && more) session = args[++i];
        else if (s == "--book" && more) book = args[++i];
        else if (s == "--kind" && more) kind = args[++i];
        else if (s == "--work" && more) work = args[++i];
        else if (s == "--icon" && more) {
            if (std::sscanf(args[++i].c_str(), "%dx%d", &iconW, &iconH) != 2) return UploadUsage();
        } else if (!s.empty() && s[0] == '-') return UploadUsage();
        else paths.push_back(s);
    }
    if (root.empty() || session.empty() || paths.empty()) return UploadUsage();
    if (kind != "pages" && kind != "cover" && kind != "icon") return UploadUsage();
    UseService(root, session);
    if (!work.empty()) SetPictoriumWorkFolder(work);

    auto job = std::make_unique<TFolvaneUploader>();
    job->SetFolvaneId(book);
    job->SetUploadKind(kind == "pages" ? 0 : kind == "cover" ? 1 : 2);
    job->SetBodyIconSize(iconW, iconH);
    for (const auto& path : paths) {
        TFolvaneUploadItem::TSource s;
        s.FilePath = path;
        uint8_t k = 1;
        if (!RegisteredKind(path, k)) k = 6;
        s.Kind = k;
        if (k != 6) {
            try {
                TImageInfoRec info;
                GetImageInfo(path, k, info);
                if (info.HasOrientation) s.Orientation = info.Orientation;
            } catch (const std::exception&) {
            }
        }
        job->AddItem(s);
    }
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    job->SetEndCallback([&](TFolvaneUploader&) {
        std::lock_guard g(m);
        ended = true;
        cv.notify_all();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    job->Start();
    int shown = -1;
    bool cancelled = false;
    for (;;) {
        {
            std::unique_lock g(m);
            if (cv.wait_for(g, std::chrono::milliseconds(100), [&] { return ended; })) break;
        }
        if (gInterrupted && !cancelled) {
            cancelled = true;
            std::fprintf(stderr, "fvb upload: cancelling\n");
            job->Cancel();
        }
        int p = job->Progress();
        if (p != shown) {
            std::fprintf(stderr, "progress %d%%\n", p);
            shown = p;
        }
    }
    job->WaitFor();
    for (auto& item : job->Items())
        std::printf("%d\t%s\t%s\t%s\n", item->PhotoIndex(), item->Uploaded() ? "uploaded" : "failed",
                    item->ResUuid().c_str(), item->Source().FilePath.c_str());
    std::printf("book\t%s\nlongsession\t%s\nresult\t%s\nnextpage\t%s\n", job->Info().FolvaneId().c_str(),
                job->Info().LongSessionId().c_str(), job->Result() ? "true" : "false", job->NextPageUrl().c_str());
    if (job->BadSession()) std::fprintf(stderr, "fvb upload: the service refused the session\n");
    // the job itself counts as done with photos the service did not take: a script must see them
    size_t failed = 0;
    for (auto& item : job->Items()) failed += !item->Uploaded();
    if (job->Result() && failed) std::fprintf(stderr, "fvb upload: %zu of %zu photos failed\n", failed, job->Items().size());
    return job->Result() && !failed ? 0 : 1;
}

}  // namespace fv::fvb
