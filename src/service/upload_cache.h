#pragma once
// The upload cache shared by the foreground uploader and the background uploader: the work
// folder with its "BackUpload" (item files per long session) and "Cache" (prepared JPEGs per host
// and book) folders, the file names of prepared pictures, the item files (".bu"), and the
// reader/writer lock per cached resource. Lock files live in "Locks", beside "Cache", so that they
// are never counted, trimmed or keep a cache folder alive.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/resource_lock.h"

namespace fv {

FV_DECLARE_EXCEPTION(EFolvaneBackUploadItemError, Exception);

// "$XDG_DATA_HOME/Kestrona/Pictorium" unless a test or fvb set another (empty = the default)
std::string PictoriumWorkFolder();
void SetPictoriumWorkFolder(const std::string& folder);
std::string BackUploadFolder();
std::string UploadCacheFolder();
std::string UploadLockFolder();

// An identifier as one cache folder name: "Unknown" for an empty one, "" when it is not a safe
// path component (the caller then writes nothing).
std::string CacheComponent(const std::string& id);
// "Cache/host/book/", or "" when either is unsafe
std::string UploadCachePath(const std::string& hostName, const std::string& folvaneId);

// prepared picture names: slot 0 = the full-size image, 1..7 the thumbnail slots
std::string BeforeUploadName(const std::string& longSessionId, int32_t photoIndex, int slot);
std::string AfterUploadName(const std::string& resUuid, int slot, int32_t width, int32_t height);
// item file name: "%s_org.bu" for the full size (slot outside 1..7), "%s_%d.bu" for a thumbnail slot
std::string BackUploadItemName(const std::string& resUuid, int slot);

// The image-library lock of one cached resource (host name, book id, resource id).
class TPictoriumLock {
public:
    TPictoriumLock(const std::string& hostName, const std::string& folvaneId, const std::string& resUuid);
    // time-out in ms, negative = without end; false when not obtained (also for unsafe names)
    bool BeginRead(int timeoutMs);
    bool BeginWrite(int timeoutMs);
    void End();

private:
    std::unique_ptr<TResourceLock> FLock;
};

struct TFolvaneBackUploadItem {
    static constexpr const char* kSignature = "Folvane BackUploader Item Data";
    static constexpr int32_t kVersion = 0xA002;
    static constexpr int32_t kOldVersion = 0xA001;
    // an item file is a few short strings; anything larger is damage
    static constexpr uint32_t kMaxStringBytes = 4096;

    std::string LongSessionId, HostName, FolvaneId, ResUuid;
    bool IsFullSize = false;
    uint8_t ThumbId = 0;
    std::string TargetFile, OrgFilePath;
    std::string FileName;  // the item file itself

    std::string Encode() const;
    // raises EFolvaneBackUploadItemError for a wrong signature, version or length
    void Decode(const std::string& bytes);
    // through a temporary file renamed into place, so that a crash leaves the old file or the new
    // one, never half of one; raises "Directory not exists : " when the folder is missing
    bool SaveToFile(const std::string& path);
    bool LoadFromFile(const std::string& path);
    // removes the item file and, when asked and that worked, the target file (only inside "Cache")
    bool Delete(bool withTarget);
};

// The target file of an item may be sent or deleted only when it lies inside the cache folder,
// is a regular file and no link on the way leads elsewhere.
bool IsInsideUploadCache(const std::string& path);

// Registers a background item for a renamed cache file; false (logged) when it could not be written.
bool SaveBackUploadItem(const std::string& longSessionId, const std::string& hostName, const std::string& folvaneId,
                        int slot, const std::string& orgFilePath, const std::string& targetFile,
                        const std::string& resUuid);
// Deletes the session's item folder with everything in it.
void ClearBackUploadFolder(const std::string& longSessionId);

// Pause and continue of the background uploader (its reset event), for the foreground jobs.
void ResetFolvaneBackUploader();
void ReStartFolvaneBackUploader();
bool FolvaneBackUploaderPaused();

// Removes a folder tree without following links (a link is removed, never what it points to).
bool RemoveTreeNoFollow(const std::string& path);

}  // namespace fv
