/*
 * Records how the program is used and sends that record to the service. A TFVBLogItem counts
 * visits and time for three pages and keeps a list of upload jobs, all under its own mutex. It
 * stores them in a little-endian binary form (Encode/Decode), read from "FVBLOG" when the
 * process-wide item is created and written back when it is freed. When the long session id
 * changes, the old session's data is written to "<old>.upl" and the item starts over. A
 * TFVBLogSaver thread wakes once per interval, counts the photo folders once per round, builds an
 * XML document for each ".upl" file with BuildLogXml and posts it, deleting the file once the post
 * reached the service.
 */
#include "service/usage_log.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/config.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "library/catalog_item.h"
#include "library/custom_folder.h"
#include "platform/os_thread.h"
#include "platform/file_replace.h"
#include "platform/file_sys.h"
#include "service/api.h"
#include "service/app_info_check.h"
#include "service/back_uploader.h"
#include "service/uploader.h"

namespace fv {
namespace fs = std::filesystem;

namespace {

// Upper bound on a log file read by ReadBounded, 16 MiB (16 << 20 bytes); a larger file is
// rejected rather than loaded.
constexpr size_t kMaxLogFileBytes = 16u << 20;

// Writes the value least significant byte first, so the file layout does not depend on the host's
// byte order.
void PutU32(std::string& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Stores the double's raw IEEE bits, little-endian, so the reader gets back the exact same value.
void PutF64(std::string& o, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// A text is a 32-bit length followed by that many bytes, with no terminator.
void PutText(std::string& o, const std::string& s) {
    PutU32(o, static_cast<uint32_t>(s.size()));
    o += s;
}

// Sequential reader over an encoded log; each read checks the remaining length first and throws
// EFVBLogItemError instead of running past the end.
struct TReader {
    const std::string& B;
    size_t Pos = 0;
    // Compares against the bytes left rather than computing Pos + n, so a huge n cannot wrap
    // around; Pos never exceeds B.size().
    void Need(size_t n) {
        if (n > B.size() - Pos) throw EFVBLogItemError("the log data ends early");
    }
    uint32_t U32() {
        Need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(B[Pos + i])) << (8 * i);
        Pos += 4;
        return v;
    }
    double F64() {
        Need(8);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(B[Pos + i])) << (8 * i);
        Pos += 8;
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // The length is capped at kMaxTextBytes before Need, so a damaged length field cannot ask for
    // a huge string.
    std::string Text() {
        uint32_t n = U32();
        if (n > TFVBLogItem::kMaxTextBytes) throw EFVBLogItemError(Format("text of %u bytes in a log file", n));
        Need(n);
        std::string s = B.substr(Pos, n);
        Pos += n;
        return s;
    }
};

// Returns false only when the file cannot be opened; a file over kMaxLogFileBytes throws, which
// the import's catch turns into a failed import.
bool ReadBounded(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.clear();
    char buf[16384];
    // The gcount test keeps the final partial block, which makes read() fail but still delivers
    // bytes.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        out.append(buf, static_cast<size_t>(f.gcount()));
        if (out.size() > kMaxLogFileBytes) throw EFVBLogItemError("log file too large: " + path);
    }
    return true;
}

// The process-wide item; the callbacks set in CreateFVBLogItem hold its raw pointer, so it must
// outlive them.
std::mutex gItemLock;
std::unique_ptr<TFVBLogItem> gItem;

// Census sources copied out by the saver thread under this lock and then called without it.
std::mutex gSourceLock;
std::function<TCensusRoots()> gRoots;
std::function<int64_t()> gCacheBytes;

std::mutex gSaverLock;
std::unique_ptr<TFVBLogSaver> gSaver;

// Photo size buckets, largest first; an item goes into the first bucket its size reaches, and the
// final 0 takes any item no earlier limit caught.
const int kBucketLimits[5] = {4096, 2048, 1024, 512, 0};
// Names of the census groups, in the same order as TFolderCensus::Groups.
const char* const kGroupNames[3] = {"default", "addUnderSystemDir", "addOtherwise"};

// True when f is parent itself or lies anywhere below it; false if either is null.
bool Within(TCustomFolder* f, TCustomFolder* parent) { return f && parent && (f == parent || f->IsChildOf(parent)); }

}  // namespace

// ---- TFVBLogItem ----

TFVBLogItem::TFVBLogItem(std::string logFolder) : FLogFolder(ExcludeTrailingPathDelimiters(logFolder)) {
    std::lock_guard g(FLock);
    ResetLocked();
}

// Starts a fresh session: counts, page times and uploads are emptied, while the URL, long session
// id and current page are kept.
void TFVBLogItem::ResetLocked() {
    FStartTime = Now();
    FLastSwitchTime = FStartTime;
    FPageCount = {};
    FPageTime = {};
    FUploads.clear();
}

// Credits the time since the last switch to the current page. The now > FLastSwitchTime test means
// a clock set back adds nothing, and the new mark is still taken.
void TFVBLogItem::BringUpToDateLocked() {
    TDateTime now = Now();
    if (now > FLastSwitchTime) FPageTime[FCurrentPage] += now - FLastSwitchTime;
    FLastSwitchTime = now;
}

// Errors are logged, not thrown; a damaged FVBLOG leaves the freshly reset data in place.
void TFVBLogItem::Initialize() {
    try {
        {
            std::lock_guard g(FLock);
            ResetLocked();
        }
        std::string file = FLogFolder + "/FVBLOG";
        if (FileExists(file)) InportDataFromFile(file);
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogItem.Initialize", e);
    }
}

// Overwrites FVBLOG with the current data, open time included through Encode.
void TFVBLogItem::Finalize() {
    try {
        ExportDataToFile(FLogFolder + "/FVBLOG", true);
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogItem.Finalize", e);
    }
}

// Pages 0 to 2 only; any other value is ignored without counting.
void TFVBLogItem::SetCurrentPage(int page) {
    if (page < 0 || page > 2) return;
    std::lock_guard g(FLock);
    // Time is credited to the page being left before the switch, so each span goes to the page
    // that was showing.
    if (page != FCurrentPage) {
        BringUpToDateLocked();
        FCurrentPage = page;
    }
    // Counted even when the page is already current, so repeated visits to one page each add one.
    ++FPageCount[page];
}

void TFVBLogItem::SetLogUrl(const std::string& url) {
    std::lock_guard g(FLock);
    FLogUrl = url;
}
std::string TFVBLogItem::LogUrl() {
    std::lock_guard g(FLock);
    return FLogUrl;
}
std::string TFVBLogItem::LongSessionId() {
    std::lock_guard g(FLock);
    return FLongSessionId;
}
TDateTime TFVBLogItem::StartTime() {
    std::lock_guard g(FLock);
    return FStartTime;
}
int32_t TFVBLogItem::GetPageCount(int page) {
    std::lock_guard g(FLock);
    return page >= 0 && page <= 2 ? FPageCount[page] : 0;
}

void TFVBLogItem::SetLongSessionId(const std::string& id) {
    std::string old;
    {
        std::lock_guard g(FLock);
        // The same id again does nothing, so no file is written and nothing is reset.
        if (id == FLongSessionId) return;
        old = FLongSessionId;
    }
    // the closed log is named by its long session: one safe file name, or nothing is written
    if (!old.empty() && IsSafePathComponent(old)) {
        std::string file = FLogFolder + "/" + old + ".upl";
        // The data is reset only if the export succeeded; if the file already exists or the write
        // fails, the counts carry over into the new session.
        if (!FileExists(file) && ExportDataToFile(file, false)) {
            std::lock_guard g(FLock);
            ResetLocked();
        }
    }
    std::lock_guard g(FLock);
    FLongSessionId = id;
}

void TFVBLogItem::Uploaded(int photoCount, int seconds) {
    try {
        // Jobs without photos leave no record.
        if (photoCount == 0) return;
        std::lock_guard g(FLock);
        FUploads.emplace_back(photoCount, seconds);
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogItem.Uploaded", e);
    }
}

int TFVBLogItem::GetPageSecond(int page) {
    try {
        if (page < 0 || page > 2) return 0;
        double span;
        {
            std::lock_guard g(FLock);
            span = FPageTime[page];
        }
        // Also returns 0 for a NaN span, since every comparison with NaN is false.
        if (!(span > 0)) return 0;
        // the count is 32-bit: a span beyond it (only a damaged file holds one) gives the most
        if (span >= 24855.0) return INT32_MAX;
        double days = std::floor(span);
        // the time part as hours, minutes, seconds and milliseconds; the milliseconds are dropped
        long long ms = std::llround((span - days) * 86400000.0);
        // Example: span 1.5 days gives days 1 and ms 43,200,000, so 86,400 + 43,200 = 129,600
        // seconds. Below 24855 days the product stays under INT32_MAX (24855 × 86400 =
        // 2,147,472,000).
        return static_cast<int>(static_cast<long long>(days) * 86400 + ms / 1000);
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogItem.GetPageSecond", e);
        return 0;
    }
}

TUploadTimeRecord TFVBLogItem::GetUploadTimeRecord() {
    TUploadTimeRecord r;
    std::lock_guard g(FLock);
    int64_t total = 0;
    for (const auto& [count, secs] : FUploads) {
        ++r.Count;
        total += secs;
        r.PhotoCounts.push_back(count);
        r.Seconds.push_back(secs);
    }
    // The sum is kept in 64 bits and then clamped, so many long jobs cannot wrap the 32-bit total.
    r.TotalSeconds = static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
    return r;
}

// Layout: version, URL text, long session text, start time, three pairs of page count and page
// time, the upload count, then per upload its version, photo count and seconds (12 bytes each).
std::string TFVBLogItem::Encode() {
    std::lock_guard g(FLock);
    // Brings the current page's time up to date first, so a saved log includes the time up to the
    // moment of saving.
    BringUpToDateLocked();
    std::string o;
    PutU32(o, kVersion);
    PutText(o, FLogUrl);
    PutText(o, FLongSessionId);
    PutF64(o, FStartTime);
    for (int i = 0; i < 3; ++i) {
        PutU32(o, static_cast<uint32_t>(FPageCount[i]));
        PutF64(o, FPageTime[i]);
    }
    PutU32(o, static_cast<uint32_t>(FUploads.size()));
    for (const auto& [count, secs] : FUploads) {
        PutU32(o, kVersion);
        PutU32(o, static_cast<uint32_t>(count));
        PutU32(o, static_cast<uint32_t>(secs));
    }
    return o;
}

// Everything is parsed into locals first and copied in under the lock at the end, so a throw
// leaves the item unchanged.
void TFVBLogItem::Decode(const std::string& bytes) {
    TReader r{bytes};
    int32_t version = static_cast<int32_t>(r.U32());
    if (version != kVersion) throw EFVBLogItemError(Format("未対応のバージョン Ver = %d", version));
    std::string url = r.Text(), ls = r.Text();
    double start = r.F64();
    // days from the year 1 to 9999 only: any other start time is damage (and no date to write)
    if (!std::isfinite(start) || start < -693593.0 || start > 2958466.0)
        throw EFVBLogItemError("the log's start time is out of range");
    std::array<int32_t, 3> counts{};
    std::array<double, 3> times{};
    for (int i = 0; i < 3; ++i) {
        counts[i] = static_cast<int32_t>(r.U32());
        times[i] = r.F64();
        // A NaN or infinite page time is read as zero rather than rejecting the whole file.
        if (!std::isfinite(times[i])) times[i] = 0;
    }
    uint32_t n = r.U32();
    // Each upload record takes 12 bytes, so a count larger than the remaining bytes allow is
    // damage; checking before reserve avoids a huge allocation. Example: 24 bytes left allows at
    // most 2 records.
    if (n > (bytes.size() - r.Pos) / 12) throw EFVBLogItemError(Format("%u upload records in a short file", n));
    std::vector<std::pair<int32_t, int32_t>> uploads;
    uploads.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t v = static_cast<int32_t>(r.U32());
        if (v != kVersion) throw EFVBUploadTimeItemError(Format("未対応のバージョン Ver = %d", v));
        int32_t count = static_cast<int32_t>(r.U32());
        int32_t secs = static_cast<int32_t>(r.U32());
        uploads.emplace_back(count, secs);
    }
    // ResetLocked restarts the switch clock at now, so the loaded page times do not gain the time
    // the file spent on disk.
    std::lock_guard g(FLock);
    ResetLocked();
    FLogUrl = url;
    FLongSessionId = ls;
    FStartTime = start;
    FPageCount = counts;
    FPageTime = times;
    FUploads = std::move(uploads);
}

bool TFVBLogItem::ExportDataToFile(const std::string& path, bool overwrite) {
    try {
        // Creates the parent folder if needed; a bare file name has an empty parent and skips
        // this.
        std::string folder = fs::path(path).parent_path().string();
        if (!folder.empty() && !ForceDirectories(folder)) throw EFVBLogItemError("no folder " + folder);
        if (!overwrite && FileExists(path)) return false;
        std::string bytes = Encode();
        // Overwrite mode writes the file with mode 0600, owner read and write only.
        if (overwrite) {
            ReplaceFileContents(path, bytes.data(), bytes.size(), 0600);
            return true;
        }
        // whole or absent, and never over a file that appeared meanwhile: the temporary file
        // is linked under the name, which fails when the name exists
        std::string temp = path + ".tmp";
        // The temporary file is removed whether or not the link worked; on success the data stays
        // reachable under path.
        ReplaceFileContents(temp, bytes.data(), bytes.size(), 0600);
        std::error_code ec;
        fs::create_hard_link(temp, path, ec);
        fs::remove(temp);
        return !ec;
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogItem.ExportDataToFile", e);
        return false;
    }
}

// Refuses anything that is not a regular file; read or decode errors are logged and give false,
// leaving the item as it was.
bool TFVBLogItem::InportDataFromFile(const std::string& path) {
    try {
        if (!IsRegularFilePath(path)) return false;
        std::string bytes;
        if (!ReadBounded(path, bytes)) return false;
        Decode(bytes);
        return true;
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogItem.InportDataFromFile", e);
        return false;
    }
}

TFVBLogItem* FVBLogItem() {
    std::lock_guard g(gItemLock);
    return gItem.get();
}

// The item is fully initialized before it is published, so FVBLogItem never returns one that is
// still loading.
void CreateFVBLogItem(const std::string& logFolder) {
    auto item = std::make_unique<TFVBLogItem>(logFolder);
    item->Initialize();
    TFVBLogItem* raw = item.get();
    {
        std::lock_guard g(gItemLock);
        gItem = std::move(item);
    }
    // The recorders capture the raw pointer; FreeFVBLogItem removes them before destroying the
    // item.
    SetUploadTimeRecorder([raw](int count, int seconds) { raw->Uploaded(count, seconds); });
    TUploadLogLink link;
    link.LongSessionId = [raw] { return raw->LongSessionId(); };
    // The URL is set before the session switch, so the export of the old session in
    // SetLongSessionId already carries the new URL.
    link.SetTarget = [raw](const std::string& url, const std::string& ls) {
        raw->SetLogUrl(url);
        raw->SetLongSessionId(ls);
    };
    SetUploadLogLink(link);
}

void FreeFVBLogItem() {
    // The links are cleared first so no callback can reach the item after it leaves gItem.
    SetUploadLogLink(TUploadLogLink());
    SetUploadTimeRecorder({});
    std::unique_ptr<TFVBLogItem> item;
    {
        std::lock_guard g(gItemLock);
        item = std::move(gItem);
    }
    if (item) item->Finalize();
}

// Unix seconds are turned into days on the same scale as local, so their difference is the offset.
// Example: a difference of 0.375 days is 540 minutes, giving "+09:00".
std::string LocalUtcOffsetText(TDateTime local) {
    double unix = LocalDateTimeToUnix(local);
    double utc = unix / 86400.0 + 25569.0;
    long minutes = std::lround((local - utc) * 1440.0);
    char sign = minutes < 0 ? '-' : '+';
    minutes = std::labs(minutes);
    return Format("%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
}

// ---- census ----

void CountUpFolder(TCustomFolder* folder, std::array<int32_t, 7>& counts, const std::function<bool()>& cancelled) {
    // A cancelled census stops descending, so the counts are partial.
    if (!folder || (cancelled && cancelled())) return;
    try {
        // A folder in check state 2 adds none of its own items, but its subfolders are still
        // walked.
        if (folder->GetCheckState() != 2) {
            TItemList items;
            folder->GetItems(items);
            // counts[0] is the number of folders that have at least one item; counts[1] counts
            // items other than kind 6.
            if (!items.empty()) ++counts[0];
            for (TCatalogItem* item : items) {
                if (!item || item->GetKind() == 6) continue;
                ++counts[1];
                int w = item->GetWidth(), h = item->GetHeight();
                // Example: 3000 × 2000 misses 4096, then meets 2048 by width and goes into
                // counts[3].
                for (int i = 0; i < 5; ++i)
                    if (w >= kBucketLimits[i] || h > kBucketLimits[i]) {
                        ++counts[2 + i];
                        break;
                    }
            }
        }
        TFolderList subs;
        folder->GetSubFolders(subs);
        for (TCustomFolder* sub : subs) CountUpFolder(sub, counts, cancelled);
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogSaver.CountUpFolder", e);
    }
}

// Group 1 is the tree under System and group 2 the other roots. The special folders are then moved
// out of whichever group holds them into group 0, the "default" group.
TFolderCensus SetupFolderData(const TCensusRoots& roots, const std::function<bool()>& cancelled) {
    TFolderCensus c;
    try {
        // Others entries equal to System are skipped so the system tree is not counted twice.
        CountUpFolder(roots.System, c.Groups[1], cancelled);
        for (TCustomFolder* f : roots.Others)
            if (f != roots.System) CountUpFolder(f, c.Groups[2], cancelled);
        const auto& s = roots.Special;  // Documents, Pictures, Desktop
        for (int i = 0; i < 3; ++i) {
            TCustomFolder* f = s[i];
            if (!f) continue;
            bool inside = false;
            // A special folder inside another special folder is skipped, since the outer one's
            // walk already counted it.
            for (int j = 0; j < 3; ++j)
                if (j != i && s[j] && f != s[j] && Within(f, s[j])) inside = true;
            if (inside) continue;
            std::array<int32_t, 7> counts{};
            CountUpFolder(f, counts, cancelled);
            // The counts are taken from group 1 if the folder is under System, else from group 2,
            // so each folder ends up in a single group.
            int from = Within(f, roots.System) ? 1 : 2;
            for (int k = 0; k < 7; ++k) {
                c.Groups[0][k] += counts[k];
                c.Groups[from][k] -= counts[k];
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogSaver.SetupFolderData", e);
    }
    return c;
}

std::string BuildLogXml(TFVBLogItem& item, const TFolderCensus& census, int64_t thumbnailCacheBytes,
                        const std::string& applicationVersion) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\r\n"; };
    std::string version = applicationVersion;
    for (char& ch : version)
        if (ch == ',') ch = '.';
    // The start time is written as local time plus its UTC offset, e.g.
    // "2000-01-02T03:04:05+09:00".
    TDateTime start = item.StartTime();
    TDateTimeParts t = DecodeDateTime(start);
    std::string when = Format("%04d-%02d-%02dT%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) +
                       LocalUtcOffsetText(start);
    line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    line(Format("<FolvaneBrowserLog applicationversion=\"%s\" starttime=\"%s\">", version.c_str(), when.c_str()));
    line("<browselogs>");
    line(Format("<browselog mode=\"FolvaneDotNet\" number=\"%d\" totalsecond=\"%d\"/>", item.GetPageCount(0),
                item.GetPageSecond(0)));
    line(Format("<browselog mode=\"PhotoLibrary\" number=\"%d\" totalsecond=\"%d\"/>", item.GetPageCount(1),
                item.GetPageSecond(1)));
    line(Format("<browselog mode=\"BgmLibrary\" number=\"%d\" totalsecond=\"%d\"/>", item.GetPageCount(2),
                item.GetPageSecond(2)));
    // The upload summary is taken once, so Count and the two lists always match in length.
    TUploadTimeRecord up = item.GetUploadTimeRecord();
    line(Format("<browselog mode=\"PhotoLibraryUploader\" number=\"%d\" totalsecond=\"%d\">", up.Count,
                up.TotalSeconds));
    for (int i = 0; i < up.Count; ++i)
        line(Format("<uploadlog photonum=\"%d\" totalsecond=\"%d\"/>", up.PhotoCounts[i], up.Seconds[i]));
    line("</browselog>");
    line("</browselogs>");
    // The overall totals are the sums of the three groups' folder and photo counts.
    int dirs = 0, photos = 0;
    for (const auto& g : census.Groups) dirs += g[0], photos += g[1];
    line(Format("<photoindexs dirnum=\"%d\" totalnum=\"%d\">", dirs, photos));
    for (int gi = 0; gi < 3; ++gi) {
        const auto& g = census.Groups[gi];
        line(Format("<position name=\"%s\" dirnum=\"%d\" totalnum=\"%d\">", kGroupNames[gi], g[0], g[1]));
        for (int b = 0; b < 5; ++b) line(Format("<photoindex size=\"%d\" totalnum=\"%d\"/>", kBucketLimits[b], g[2 + b]));
        line("</position>");
    }
    line("</photoindexs>");
    // The cache size is written in whole KiB, truncated.
    line(Format("<cash kbyes=\"%d\"/>", static_cast<int>(thumbnailCacheBytes / 1024)));
    line("</FolvaneBrowserLog>");
    return out;
}

// ---- TFVBLogSaver ----

TFVBLogSaver::TFVBLogSaver(std::string folder) : FFolder(ExcludeTrailingPathDelimiters(folder)) {
    // The event is reset so a signal left from an earlier saver does not stop this one at once.
    FCancel = CreateNamedEvent("FVBLogSaverCancelEvent");
    FCancel->ResetEvent();
}

// The thread is stopped and joined before its members go away.
TFVBLogSaver::~TFVBLogSaver() {
    Cancel();
    WaitFor();
}

// Sets the terminate flag, wakes the interval wait and aborts any HTTP post in progress, so the
// thread ends promptly.
void TFVBLogSaver::Cancel() {
    Terminate();
    FCancel->SetEvent();
    FClient.Cancel();
}

// The first round runs only after one full interval; a signal during the wait ends the loop.
void TFVBLogSaver::Execute() {
    LowerCurrentThreadPriority(kIdleNice);
    while (!Terminated() && !FCancel->IsSignalled()) {
        if (FCancel->WaitFor(FIntervalMs)) break;
        SaveAll();
    }
}

void TFVBLogSaver::SaveAll() {
    std::vector<std::string> files;
    std::error_code ec;
    // Listing errors end the scan, and whatever was found so far is still sent.
    for (fs::directory_iterator it(FFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status means links are skipped even when they point to regular files.
        if (!fs::is_regular_file(it->symlink_status(ec))) continue;
        if (it->path().extension() == ".upl") files.push_back(it->path().string());
    }
    if (files.empty()) return;
    // Sorted by path, so files are sent in a fixed name order.
    std::sort(files.begin(), files.end());
    std::function<TCensusRoots()> roots;
    {
        std::lock_guard g(gSourceLock);
        roots = gRoots;
    }
    auto cancelled = [this] { return Terminated() || FCancel->IsSignalled(); };
    // One census per round, shared by every file in it; with no roots set, all counts are zero.
    TFolderCensus census = roots ? SetupFolderData(roots(), cancelled) : TFolderCensus();
    for (const auto& f : files) {
        if (cancelled()) return;
        DoSaveLog(f, census);
    }
}

void TFVBLogSaver::DoSaveLog(const std::string& file, const TFolderCensus& census) {
    try {
        // A separate item just for this file; the process-wide log is not touched.
        TFVBLogItem item(FFolder);
        if (!item.InportDataFromFile(file)) throw EFVBLogItemError("the log file could not be read: " + file);
        std::function<int64_t()> cacheBytes;
        {
            std::lock_guard g(gSourceLock);
            cacheBytes = gCacheBytes;
        }
        // With no cache source set, the cache size is written as 0.
        std::string xml = BuildLogXml(item, census, cacheBytes ? cacheBytes() : 0, RunningFileVersion());
        TFVApiResult r;
        // The post uses the URL and long session stored in the file, not the current ones.
        FVApi_SaveLog(item.LogUrl(), item.LongSessionId(), xml, r, &FClient);
        // a post that never reached the service keeps its file for the next round
        if (ReachedService(r)) RemoveFile(file);
    } catch (const std::exception& e) {
        WriteLogFailed("TFVBLogSaver.DoSaveLog", e);
    }
}

// Either function may be empty; the saver then sends zero counts or a zero cache size.
void SetLogCensusSources(std::function<TCensusRoots()> roots, std::function<int64_t()> cacheBytes) {
    std::lock_guard g(gSourceLock);
    gRoots = std::move(roots);
    gCacheBytes = std::move(cacheBytes);
}

void StartLogSaver(const std::string& folder) {
    try {
        std::lock_guard g(gSaverLock);
        // Only one saver runs; a second call keeps the first and ignores the new folder.
        if (gSaver) return;
        gSaver = std::make_unique<TFVBLogSaver>(folder);
        gSaver->Start();
    } catch (const std::exception& e) {
        WriteLogFailed("StartLogSaver", e);
    }
}

void FinishLogSaver() {
    try {
        std::unique_ptr<TFVBLogSaver> s;
        {
            std::lock_guard g(gSaverLock);
            // Taken out under the lock but joined outside it, so a concurrent StartLogSaver is not
            // blocked during the wait.
            s = std::move(gSaver);
        }
        if (s) {
            s->Cancel();
            s->WaitFor();
        }
    } catch (const std::exception& e) {
        WriteLogFailed("FinishLogSaver", e);
    }
}

}  // namespace fv
