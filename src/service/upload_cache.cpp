/*
 * Keeps the upload cache's paths, file names and background item files. Folder paths derive from
 * one work folder, which a setter can override under a mutex. Host, book, session and resource
 * identifiers become path parts only after they pass the safe-component check. Item files use a
 * fixed binary layout: a 32-byte signature header, a 4-byte little-endian version, then
 * length-prefixed strings and two flag bytes. A bounded reader checks lengths before every read.
 * Deletions and the cache-containment check refuse paths that leave the cache folder or resolve
 * through links.
 */
#include "service/upload_cache.h"

#include <cstring>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/file_functions.h"
#include "core/log.h"
#include "platform/file_replace.h"
#include "platform/file_sys.h"
#include "platform/sync.h"
#include "service/api.h"

namespace fv {
namespace fs = std::filesystem;

namespace {

// Guards gWorkFolder; an empty value means the default under the application data folder.
std::mutex gFolderLock;
std::string gWorkFolder;

void PutInt(std::string& out, uint32_t v) {
    // Little-endian: 0x0000A002 is written as the bytes 02 A0 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& s) {
    // Each string is a 4-byte length followed by its bytes, with no terminator.
    PutInt(out, static_cast<uint32_t>(s.size()));
    out += s;
}

struct TReader {
    const std::string& Bytes;
    size_t Pos = 0;
    void Need(size_t n) {
        // The check is written as n > size − Pos rather than Pos + n > size, so a huge n cannot
        // wrap around and pass.
        if (n > Bytes.size() - Pos) throw EFolvaneBackUploadItemError("the item data ends early");
    }
    uint32_t Int() {
        Need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(Bytes[Pos + i])) << (8 * i);
        Pos += 4;
        return v;
    }
    uint8_t Byte() {
        Need(1);
        return static_cast<uint8_t>(Bytes[Pos++]);
    }
    std::string Text() {
        uint32_t n = Int();
        // The length is limited before Need, so a damaged length cannot make substr allocate a
        // large string.
        if (n > TFolvaneBackUploadItem::kMaxStringBytes)
            throw EFolvaneBackUploadItemError(Format("text of %u bytes in an item file", n));
        Need(n);
        std::string s = Bytes.substr(Pos, n);
        Pos += n;
        return s;
    }
};

bool ReadSmallFile(const std::string& path, std::string& out, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.clear();
    char buf[8192];
    // The last read fails with a partial chunk still in the buffer; checking gcount keeps those
    // bytes.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        out.append(buf, static_cast<size_t>(f.gcount()));
        // Reading stops as soon as the limit is passed, so an oversized file is never read whole.
        if (out.size() > limit) return false;
    }
    return true;
}

TEventHandle ResetEvent() {
    // One process-wide event, created on first use; the function-local static makes that creation
    // happen once even when threads race.
    static TEventHandle e = CreateNamedEvent("FolvaneBackUploaderResetEvent");
    return e;
}

}  // namespace

std::string PictoriumWorkFolder() {
    std::lock_guard g(gFolderLock);
    // An override wins. Otherwise an empty application data folder yields "" rather than a path at
    // the root.
    if (!gWorkFolder.empty()) return gWorkFolder;
    std::string base = GetAppDataFolder();
    return base.empty() ? std::string() : base + "/Kestrona/Pictorium";
}

void SetPictoriumWorkFolder(const std::string& folder) {
    std::lock_guard g(gFolderLock);
    // Trailing delimiters are dropped, because every caller appends "/" and a name.
    gWorkFolder = ExcludeTrailingPathDelimiters(folder);
}

std::string BackUploadFolder() { return PictoriumWorkFolder() + "/BackUpload"; }
std::string UploadCacheFolder() { return PictoriumWorkFolder() + "/Cache"; }
std::string UploadLockFolder() { return PictoriumWorkFolder() + "/Locks"; }

std::string CacheComponent(const std::string& id) {
    // "Unknown" keeps files with an empty id in one folder. An unsafe id gives "", which callers
    // treat as "write nothing".
    if (id.empty()) return "Unknown";
    return IsSafePathComponent(id) ? id : std::string();
}

std::string UploadCachePath(const std::string& hostName, const std::string& folvaneId) {
    std::string h = CacheComponent(hostName), b = CacheComponent(folvaneId);
    if (h.empty() || b.empty()) return std::string();
    return UploadCacheFolder() + "/" + h + "/" + b + "/";
}

std::string BeforeUploadName(const std::string& longSessionId, int32_t photoIndex, int slot) {
    // For example, session "S" and photo 3 give "S-3.jpg" for the full size and "S-3-2.jpg" for
    // slot 2.
    if (slot < 1 || slot > kThumbSlotCount) return Format("%s-%d.jpg", longSessionId.c_str(), photoIndex);
    return Format("%s-%d-%d.jpg", longSessionId.c_str(), photoIndex, slot);
}

std::string AfterUploadName(const std::string& resUuid, int slot, int32_t width, int32_t height) {
    if (slot < 1 || slot > kThumbSlotCount) return resUuid + ".jpg";
    // Thumbnails carry their pixel size, not the slot number: resource "R" at 640×480 gives
    // "R_640_480.jpg", and the full size is "R.jpg".
    return Format("%s_%d_%d.jpg", resUuid.c_str(), width, height);
}

std::string BackUploadItemName(const std::string& resUuid, int slot) {
    // "R_org.bu" sorts after "R_1.bu" to "R_7.bu", because 'o' comes after the digits.
    if (slot < 1 || slot > kThumbSlotCount) return resUuid + "_org.bu";
    return Format("%s_%d.bu", resUuid.c_str(), slot);
}

TPictoriumLock::TPictoriumLock(const std::string& hostName, const std::string& folvaneId,
                               const std::string& resUuid) {
    std::string h = CacheComponent(hostName), b = CacheComponent(folvaneId);
    // Unsafe names leave FLock empty, so every Begin call returns false and End does nothing.
    if (h.empty() || b.empty() || !IsSafePathComponent(resUuid)) return;
    std::string folder = UploadLockFolder() + "/" + h + "/" + b;
    if (!ForceDirectories(folder)) return;
    FLock = std::make_unique<TResourceLock>(folder + "/" + resUuid);
}

bool TPictoriumLock::BeginRead(int timeoutMs) { return FLock && FLock->BeginRead(timeoutMs); }
bool TPictoriumLock::BeginWrite(int timeoutMs) { return FLock && FLock->BeginWrite(timeoutMs); }
void TPictoriumLock::End() {
    if (FLock) FLock->EndRead();
}

std::string TFolvaneBackUploadItem::Encode() const {
    // The header is 32 zero bytes with the signature copied over the start, so the signature is
    // always NUL-padded.
    std::string out(32, '\0');
    std::memcpy(out.data(), kSignature, std::strlen(kSignature));
    PutInt(out, kVersion);
    PutText(out, LongSessionId);
    PutText(out, HostName);
    PutText(out, FolvaneId);
    PutText(out, ResUuid);
    // The two flag bytes sit between ResUuid and TargetFile; Decode reads them in the same place.
    out.push_back(IsFullSize ? 1 : 0);
    out.push_back(static_cast<char>(ThumbId));
    PutText(out, TargetFile);
    PutText(out, OrgFilePath);
    return out;
}

void TFolvaneBackUploadItem::Decode(const std::string& bytes) {
    TReader r{bytes};
    r.Need(32);
    // The signature ends at the first NUL within the header and is compared case-insensitively.
    std::string sig(bytes.data(), strnlen(bytes.data(), 32));
    if (strcasecmp(sig.c_str(), kSignature) != 0) throw EFolvaneBackUploadItemError("not an item file (signature)");
    r.Pos = 32;
    int32_t version = static_cast<int32_t>(r.Int());
    // Any version from kOldVersion up is accepted. Only kVersion and above carry OrgFilePath, so
    // an old file loads with it empty.
    if (version < kOldVersion) throw EFolvaneBackUploadItemError(Format("unknown item file version %d", version));
    // Decoding goes into a temporary that is moved in at the end. A throw part way leaves *this
    // unchanged, and FileName is carried over because it is not in the data.
    TFolvaneBackUploadItem t;
    t.LongSessionId = r.Text();
    t.HostName = r.Text();
    t.FolvaneId = r.Text();
    t.ResUuid = r.Text();
    t.IsFullSize = r.Byte() != 0;
    t.ThumbId = r.Byte();
    t.TargetFile = r.Text();
    if (version >= kVersion) t.OrgFilePath = r.Text();
    t.FileName = FileName;
    *this = std::move(t);
}

bool TFolvaneBackUploadItem::SaveToFile(const std::string& path) {
    try {
        std::string folder = fs::path(path).parent_path().string();
        if (!DirectoryExists(folder)) throw EFolvaneBackUploadItemError("Directory not exists : " + folder);
        std::string bytes = Encode();
        // Owner-only permissions (0600).
        ReplaceFileContents(path, bytes.data(), bytes.size(), 0600);
        // FileName changes only after a successful write.
        FileName = path;
        return true;
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploadItem.SaveToFile", e);
        return false;
    }
}

bool TFolvaneBackUploadItem::LoadFromFile(const std::string& path) {
    try {
        // A link is refused even when it points to a regular file.
        if (!IsRegularFilePath(path) || IsSymbolicLinkPath(path))
            throw EFolvaneBackUploadItemError("File not exists : " + path);
        std::string bytes;
        // Item files are small; anything over 64 KiB is refused unread.
        if (!ReadSmallFile(path, bytes, 64 * 1024)) throw EFolvaneBackUploadItemError("File not readable : " + path);
        try {
            Decode(bytes);
        } catch (const std::exception& e) {
            WriteLogFailed("TFolvaneBackUploadItem.LoadFromStream", e);
            return false;
        }
        FileName = path;
        return true;
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploadItem.LoadFromFile", e);
        return false;
    }
}

bool TFolvaneBackUploadItem::Delete(bool withTarget) {
    // Fails only when the item file could not be removed and still exists; a file that was already
    // gone counts as deleted.
    if (!FileName.empty() && !RemoveFile(FileName) && FileExists(FileName)) return false;
    // The target is removed only when it is inside the cache, and the result of that removal is
    // ignored.
    if (withTarget && IsInsideUploadCache(TargetFile)) RemoveFile(TargetFile);
    return true;
}

bool IsInsideUploadCache(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::path p(path);
    if (!p.is_absolute()) return false;
    // Any ".." part is refused before resolving, so the text itself cannot climb out.
    for (const auto& part : p)
        if (part == "..") return false;
    // symlink_status does not follow the last part: a link to a file is not a regular file here.
    if (fs::symlink_status(p, ec).type() != fs::file_type::regular) return false;
    // the folder chain as it resolves must be the cache folder's own
    std::string cache = ResolvedPath(UploadCacheFolder());
    std::string real = ResolvedPath(p.parent_path().string());
    if (cache.empty() || real.empty()) return false;
    // The resolved parent has to be strictly below the resolved cache folder. For example, with
    // cache "/d/Cache", "/d/Cache/h/b" passes, while "/d/CacheX/h" fails the '/' check and
    // "/d/Cache" itself fails the length check.
    return real.size() > cache.size() && real.compare(0, cache.size(), cache) == 0 && real[cache.size()] == '/';
}

bool SaveBackUploadItem(const std::string& longSessionId, const std::string& hostName, const std::string& folvaneId,
                        int slot, const std::string& orgFilePath, const std::string& targetFile,
                        const std::string& resUuid) {
    try {
        // Both ids become path parts below and are checked first.
        if (!IsSafePathComponent(longSessionId) || !IsSafePathComponent(resUuid))
            throw EFolvaneBackUploadItemError("unsafe long session or resource id");
        std::string folder = BackUploadFolder() + "/" + longSessionId;
        if (!ForceDirectories(folder)) throw EFolvaneBackUploadItemError("Directory not Exists : " + folder);
        TFolvaneBackUploadItem item;
        item.LongSessionId = longSessionId;
        item.HostName = hostName;
        item.FolvaneId = folvaneId;
        item.ResUuid = resUuid;
        // A slot outside 1..7 marks the full size and leaves ThumbId at 0; a thumbnail slot leaves
        // IsFullSize false.
        if (slot < 1 || slot > kThumbSlotCount) item.IsFullSize = true;
        else item.ThumbId = static_cast<uint8_t>(slot);
        item.TargetFile = targetFile;
        item.OrgFilePath = orgFilePath;
        return item.SaveToFile(folder + "/" + BackUploadItemName(resUuid, slot));
    } catch (const std::exception& e) {
        WriteLogFailed(Format("SaveBackUploadItem( LongSessionId=%s : ResUuid=%s : ThumbId=%d : TargetFile=%s : "
                              "OrgFilePath=%s )",
                              longSessionId.c_str(), resUuid.c_str(), slot, targetFile.c_str(), orgFilePath.c_str()),
                       e);
        return false;
    }
}

bool RemoveTreeNoFollow(const std::string& path) {
    // remove_all removes links themselves and does not walk into linked folders
    std::error_code ec;
    // remove_all is used with an error_code, so a failure is returned as false instead of thrown.
    fs::remove_all(path, ec);
    return !ec;
}

void ClearBackUploadFolder(const std::string& longSessionId) {
    try {
        // An unsafe session id is ignored without logging.
        if (!IsSafePathComponent(longSessionId)) return;
        std::string folder = BackUploadFolder() + "/" + longSessionId;
        if (DirectoryExists(folder) && !RemoveTreeNoFollow(folder))
            throw EFolvaneBackUploadItemError("could not delete " + folder);
    } catch (const std::exception& e) {
        WriteLogFailed(Format("ClearBackUploadFolder( LongSessionId=%s )", longSessionId.c_str()), e);
    }
}

// A signalled event means paused: Reset pauses the background uploader, ReStart lets it continue,
// and Paused reads the state.
void ResetFolvaneBackUploader() { ResetEvent()->SetEvent(); }
void ReStartFolvaneBackUploader() { ResetEvent()->ResetEvent(); }
bool FolvaneBackUploaderPaused() { return ResetEvent()->IsSignalled(); }

}  // namespace fv
