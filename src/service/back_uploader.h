#pragma once
// The background uploader: a low-priority thread for the program's life that sends the item
// files the foreground jobs left (the rest of each photo), answers the service's rest lists,
// closes each long session, keeps the upload cache under its limit, removes empty cache folders
// and the book albums the service no longer knows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/exception.h"
#include "platform/http.h"
#include "platform/sync.h"
#include "service/api.h"
#include "service/upload_cache.h"

namespace fv {

class TAlbumList;

FV_DECLARE_EXCEPTION(EFolvaneBackUploaderError, Exception);

// The call reached the service: it answered, yes or with its own error document.
bool ReachedService(const TFVApiResult& r);

class TFolvaneBackUploader : public TThreadObject {
public:
    TFolvaneBackUploader();
    ~TFolvaneBackUploader() override;
    std::string ClassName() const override { return "TFolvaneBackUploader"; }

    void SetAlbumList(TAlbumList* albums) { FAlbums = albums; }
    void SetIntervalMs(int ms) { FIntervalMs = ms; }
    // bytes; negative = unlimited. Unset: the start parameters' PictoriumCacheMax x 1024
    void SetCacheLimit(std::function<int64_t()> fn) { FLimit = std::move(fn); }
    void SetClientSetup(const std::function<void(THttpClient&)>& fn) {
        if (fn) fn(FClient);
    }

    // one pass on the calling thread (fvb, tests); the thread runs the same every interval
    void RunPass();
    // ends the thread and the transfer it runs
    void Abort();

    // the steps, each catching and logging its own failures
    void CheckBackUploadItems();
    void CheckCacheSize(int64_t limit);
    void CheckEmptyCacheFolder();
    void CleanupFolvaneAlbum();
    bool DeleteCacheFile(const std::string& path);

    int PassCount() const { return FPasses.load(); }

protected:
    void Execute() override;

private:
    bool MayContinue();
    void DoBackUpload(const std::string& folder);
    void UploadBuItems(std::vector<TFolvaneBackUploadItem>& items, const std::string& longSession);
    // true: sent; false with the target still there: try again later
    bool UploadItem(TFolvaneBackUploadItem& item);
    void DeleteTarget(TFolvaneBackUploadItem& item);
    void FinishBackUpload(const std::string& longSession);
    void CheckRestItems(const std::string& longSession);
    void RetryRestItem(const std::string& longSession, const TFolvaneRestItem& rest);
    std::set<std::string> ListupReservedFiles();
    void ClearEmptyCacheDirectory(const std::string& folder);

    TEventHandle FCancel, FReset;
    THttpClient FClient;
    TAlbumList* FAlbums = nullptr;
    int FIntervalMs = 10000;
    std::function<int64_t()> FLimit;
    std::string FRememberedSession;
    std::vector<std::string> FFailed;
    std::set<std::string> FRefused;
    std::set<std::string> FFinished;  // sessions closed by this thread: their empty folder just goes
    std::atomic<int> FPasses{0};
};

// process-wide: one thread, started once at start-up and aborted at the end
void StartFolvaneBackUploader(TAlbumList* albums = nullptr);
void AbortFolvaneBackUploader();

}  // namespace fv
