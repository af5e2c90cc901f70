#pragma once
// The usage log for the service: visits and time per main page and the upload jobs, kept in
// "FVBLOG" between runs; each change of long session closes it into "<id>.upl", which the log
// saver thread turns into an XML document and posts to the log URL.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/http.h"
#include "platform/sync.h"

namespace fv {

class TCustomFolder;

FV_DECLARE_EXCEPTION(EFVBLogItemError, Exception);
FV_DECLARE_EXCEPTION(EFVBUploadTimeItemError, EFVBLogItemError);

struct TUploadTimeRecord {
    int32_t Count = 0, TotalSeconds = 0;
    std::vector<int32_t> PhotoCounts, Seconds;
};

class TFVBLogItem {
public:
    static constexpr int32_t kVersion = 0xA001;
    static constexpr uint32_t kMaxTextBytes = 64 * 1024;
    static constexpr uint32_t kMaxUploadRecords = 1000000;

    explicit TFVBLogItem(std::string logFolder = std::string());
    const std::string& LogFolder() const { return FLogFolder; }

    void Initialize();
    void Finalize();
    void SetCurrentPage(int page);
    void SetLogUrl(const std::string& url);
    std::string LogUrl();
    std::string LongSessionId();
    void SetLongSessionId(const std::string& id);
    void Uploaded(int photoCount, int seconds);
    int GetPageSecond(int page);
    int32_t GetPageCount(int page);
    TDateTime StartTime();
    TUploadTimeRecord GetUploadTimeRecord();
    // written through a temporary file renamed into place; overwrite false keeps an existing file
    bool ExportDataToFile(const std::string& path, bool overwrite);
    bool InportDataFromFile(const std::string& path);
    // the file format, for the readers above and the fuzz target; Decode raises EFVBLogItemError
    std::string Encode();
    void Decode(const std::string& bytes);

private:
    void ResetLocked();
    void BringUpToDateLocked();
    std::mutex FLock;
    std::string FLogFolder;
    std::string FLogUrl, FLongSessionId;
    TDateTime FStartTime = 0, FLastSwitchTime = 0;
    int FCurrentPage = 0;
    std::array<int32_t, 3> FPageCount{};
    std::array<double, 3> FPageTime{};
    std::vector<std::pair<int32_t, int32_t>> FUploads;
};

// The process-wide log item (null before it is made).
TFVBLogItem* FVBLogItem();
void CreateFVBLogItem(const std::string& logFolder);
void FreeFVBLogItem();

// "+09:00": the local offset from UTC at that local time
std::string LocalUtcOffsetText(TDateTime local);

// The folder census of a log: per group ("default", "addUnderSystemDir", "addOtherwise") the
// folder count, the photo count and five size buckets (4096, 2048, 1024, 512, 0).
struct TFolderCensus {
    std::array<std::array<int32_t, 7>, 3> Groups{};
};
// the folders the census counts; Documents, Pictures, Desktop may be null
struct TCensusRoots {
    TCustomFolder* System = nullptr;
    std::vector<TCustomFolder*> Others;
    std::array<TCustomFolder*, 3> Special{};
};
void CountUpFolder(TCustomFolder* folder, std::array<int32_t, 7>& counts, const std::function<bool()>& cancelled);
TFolderCensus SetupFolderData(const TCensusRoots& roots, const std::function<bool()>& cancelled = {});

std::string BuildLogXml(TFVBLogItem& item, const TFolderCensus& census, int64_t thumbnailCacheBytes,
                        const std::string& applicationVersion);

class TFVBLogSaver : public TThreadObject {
public:
    explicit TFVBLogSaver(std::string folder);
    ~TFVBLogSaver() override;
    std::string ClassName() const override { return "TFVBLogSaver"; }
    void Cancel();
    void SetIntervalMs(int ms) { FIntervalMs = ms; }
    // one round on the calling thread: every ".upl" file of the folder
    void SaveAll();

protected:
    void Execute() override;

private:
    void DoSaveLog(const std::string& file, const TFolderCensus& census);
    std::string FFolder;
    TEventHandle FCancel;
    THttpClient FClient;
    int FIntervalMs = 10000;
};

// What the saver asks the rest of the program (set by start-up; empty = nothing to count).
void SetLogCensusSources(std::function<TCensusRoots()> roots, std::function<int64_t()> cacheBytes);
void StartLogSaver(const std::string& folder);
void FinishLogSaver();

}  // namespace fv
