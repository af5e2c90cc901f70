/*
 * Runs the background uploader's passes, one per interval on a thread or on demand through
 * RunPass. Each pass needs a session: when the session differs from the last pass it first
 * reconciles the book albums with the service, then sends the item files left in each session
 * folder of the back-upload folder, answers that session's rest list and closes it, trims the
 * upload cache oldest-first and removes empty cache folders. One HTTP client is shared by every
 * call so that Abort can cancel the transfer in flight. The refused and finished session sets live
 * as long as the thread. Start and abort of the single process-wide thread go through one lock.
 */
#include "service/back_uploader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/file_functions.h"
#include "core/log.h"
#include "library/album.h"
#include "platform/os_thread.h"
#include "platform/file_sys.h"
#include "service/start_params.h"

namespace fv {
namespace fs = std::filesystem;

namespace {

// entries of a folder without following links: folders and regular files only
struct TEntry {
    std::string Path, Name;
    bool IsDir = false;
    int64_t Size = 0;
    fs::file_time_type Time;
};
// Uses symlink_status, so a link is neither a folder nor a regular file and is skipped. An error
// opening or stepping the folder ends the listing with what was gathered so far. Size and time are
// filled only for regular files.
std::vector<TEntry> ListNoFollow(const std::string& folder) {
    std::vector<TEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        fs::file_status st = it->symlink_status(ec);
        if (ec) continue;
        TEntry e;
        e.Path = it->path().string();
        e.Name = it->path().filename().string();
        if (fs::is_directory(st)) e.IsDir = true;
        else if (fs::is_regular_file(st)) {
            e.Size = static_cast<int64_t>(it->file_size(ec));
            e.Time = it->last_write_time(ec);
        } else {
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Links are never followed, so there are no loops; files more than eight folder levels below the
// start are not listed.
void ListFilesBelow(const std::string& folder, std::vector<TEntry>& out, int depth = 0) {
    if (depth > 8) return;
    for (auto& e : ListNoFollow(folder)) {
        if (e.IsDir) ListFilesBelow(e.Path, out, depth + 1);
        else out.push_back(std::move(e));
    }
}

// Case-insensitive, so "0001.BU" matches ".bu".
bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

std::mutex gGlobalLock;
std::unique_ptr<TFolvaneBackUploader> gThread;

}  // namespace

// An "ER0001" error code also counts as reaching the service, not only a success.
bool ReachedService(const TFVApiResult& r) { return r.Success || r.ErrorCode == "ER0001"; }

// The cancel event is cleared so a new thread does not stop at once. The default limit reads the
// start parameters on every pass, so a change takes effect on the next pass: 2048 kB gives 2097152
// bytes, and any negative value gives -1, which means no limit.
TFolvaneBackUploader::TFolvaneBackUploader() {
    FCancel = CreateNamedEvent("FolvaneBackUploaderCancelEvent");
    FCancel->ResetEvent();
    FReset = CreateNamedEvent("FolvaneBackUploaderResetEvent");
    FLimit = [] {
        int32_t kb = FVApiParams().PictoriumCacheMax();
        return kb < 0 ? int64_t(-1) : int64_t(kb) * 1024;
    };
}

TFolvaneBackUploader::~TFolvaneBackUploader() {
    Abort();
    WaitFor();
}

// Setting the cancel event wakes Execute's wait at once instead of at the end of the interval.
void TFolvaneBackUploader::Abort() {
    Terminate();
    FCancel->SetEvent();
    // a transfer to a silent service ends now, not at its own deadline
    FClient.Cancel();
}

// The steps check this between items, so a stop takes effect after the current item rather than
// mid-step.
bool TFolvaneBackUploader::MayContinue() {
    return !Terminated() && !FCancel->IsSignalled() && !FReset->IsSignalled();
}

void TFolvaneBackUploader::Execute() {
    // it runs for the whole program life beside the user's work: the lowest priority
    LowerCurrentThreadPriority(kLowestNice);
    try {
        for (;;) {
            // WaitFor returns true when the event is signalled, so the first pass runs only after
            // one full interval. An exception escaping a pass is logged below and ends the loop.
            if (FCancel->WaitFor(FIntervalMs) || Terminated()) break;
            RunPass();
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.Execute", e);
    }
}

// Counted even when the pass stops early. FRememberedSession starts empty, so the first pass with
// a session also runs the album cleanup.
void TFolvaneBackUploader::RunPass() {
    ++FPasses;
    if (!MayContinue()) return;
    std::string session = FVApiParams().SessionId();
    if (session.empty()) return;
    if (session != FRememberedSession) {
        FRememberedSession = session;
        CleanupFolvaneAlbum();
    }
    CheckBackUploadItems();
    // With no limit function set, -1 skips the size check.
    if (MayContinue()) CheckCacheSize(FLimit ? FLimit() : -1);
    if (MayContinue()) CheckEmptyCacheFolder();
}

// Only subfolders of the back-upload folder are treated as session folders; plain files there are
// ignored.
void TFolvaneBackUploader::CheckBackUploadItems() {
    try {
        FFailed.clear();
        for (auto& e : ListNoFollow(BackUploadFolder())) {
            if (!MayContinue()) return;
            if (e.IsDir) DoBackUpload(e.Path);
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.CheckBackUploadItems", e);
    }
}

void TFolvaneBackUploader::DoBackUpload(const std::string& folder) {
    try {
        std::vector<TFolvaneBackUploadItem> items;
        // Item files that cannot be read are removed so they are not read again on every pass.
        for (auto& e : ListNoFollow(folder)) {
            if (e.IsDir || !EndsWith(e.Name, ".bu")) continue;
            TFolvaneBackUploadItem item;
            if (item.LoadFromFile(e.Path)) items.push_back(std::move(item));
            else RemoveFile(e.Path);
        }
        std::string session = fs::path(folder).filename().string();
        if (items.empty()) {
            // A folder made by a job that ended before its first item file (a crash) still asks
            // the service for what it lacks once; a session this thread closed itself just goes.
            if (IsSafePathComponent(session) && !FFinished.count(session)) {
                if (!MayContinue()) return;
                FinishBackUpload(session);
                // The close did not reach the service, so the folder is kept and the close is
                // tried again next pass.
                if (!FFinished.count(session)) return;
            }
            RemoveTreeNoFollow(folder);
            return;
        }
        // The session that gets closed is the first item's, not the folder name.
        UploadBuItems(items, items.front().LongSessionId);
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.DoBackUpload", e);
    }
}

// Items go in case-insensitive file-name order. An item counts as handled when it was sent or when
// its target is outside the cache. Only when every item was handled is the session closed: with
// three items and one left to retry, handled is 2 and the close waits for a later pass. An
// exception also leaves the session open.
void TFolvaneBackUploader::UploadBuItems(std::vector<TFolvaneBackUploadItem>& items, const std::string& longSession) {
    size_t handled = 0;
    try {
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return strcasecmp(a.FileName.c_str(), b.FileName.c_str()) < 0;
        });
        for (auto& item : items) {
            if (!MayContinue()) return;
            bool sent = UploadItem(item);
            if (!sent && IsInsideUploadCache(item.TargetFile)) continue;
            ++handled;
            item.Delete(false);
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.UploadBuItems", e);
    }
    if (handled == items.size() && MayContinue()) FinishBackUpload(longSession);
}

bool TFolvaneBackUploader::UploadItem(TFolvaneBackUploadItem& item) {
    try {
        // an item file may name any path: only a picture of the cache is ever sent or deleted
        if (!IsInsideUploadCache(item.TargetFile)) return false;
        // Once a session has been refused, its remaining pictures are deleted without being sent.
        if (FRefused.count(item.LongSessionId)) {
            DeleteTarget(item);
            return false;
        }
        TPictoriumLock lock(item.HostName, item.FolvaneId, item.ResUuid);
        // If the read lock is not free within 500 ms, the item stays for a later pass.
        if (!lock.BeginRead(500)) return false;
        TFVApiResult r;
        FVApi_UploadBack(item.LongSessionId, item.ResUuid, item.TargetFile, item.IsFullSize ? -1 : item.ThumbId,
                         item.OrgFilePath, r, &FClient);
        lock.End();
        if (r.Success) return true;
        // Compared case-insensitively. The refusal lasts for the thread's life and makes the
        // session close with isComplete false.
        if (strcasecmp(r.Code.c_str(), "BadLongSessionid") == 0) {
            FRefused.insert(item.LongSessionId);
            DeleteTarget(item);
        } else {
            FFailed.push_back(item.TargetFile);
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.UploadItem", e);
    }
    return false;
}

// The write lock keeps the picture from being removed while another holder of the lock is reading
// it.
void TFolvaneBackUploader::DeleteTarget(TFolvaneBackUploadItem& item) {
    if (!IsInsideUploadCache(item.TargetFile)) return;
    TPictoriumLock lock(item.HostName, item.FolvaneId, item.ResUuid);
    if (!lock.BeginWrite(500)) return;
    RemoveFile(item.TargetFile);
    lock.End();
}

// The rest list is answered before the close. A session is marked finished only when the close
// reached the service, so a network failure leaves it to be closed on a later pass.
void TFolvaneBackUploader::FinishBackUpload(const std::string& longSession) {
    try {
        CheckRestItems(longSession);
    } catch (const std::exception&) {
        // logged by the step
    }
    TFVApiResult r;
    FVApi_FinishedUploadBack(longSession, !FRefused.count(longSession), r, &FClient);
    if (ReachedService(r)) FFinished.insert(longSession);
}

// Any failure is logged here with its class name and rethrown as EFolvaneBackUploaderError, which
// FinishBackUpload swallows.
void TFolvaneBackUploader::CheckRestItems(const std::string& longSession) {
    try {
        std::vector<TFolvaneRestItem> rest;
        TFVApiResult r;
        FVApi_GetRestUploadBack(longSession, &rest, r, &FClient);
        for (const auto& item : rest) {
            if (!MayContinue()) return;
            RetryRestItem(longSession, item);
        }
    } catch (const std::exception& e) {
        EFolvaneBackUploaderError wrapped(Format("%s Raised ( %s )", ExceptionClassName(e).c_str(), e.what()));
        WriteLogException("CheckRestItems", wrapped);
        throw wrapped;
    }
}

// Looks for "<ResUuid>.jpg" in every book folder under the host's cache folder and sends the first
// copy that succeeds, at full size (-1). If the host component is empty, the id is unsafe, no copy
// exists, the locks are busy or every send fails, the service is told the item failed.
void TFolvaneBackUploader::RetryRestItem(const std::string& longSession, const TFolvaneRestItem& rest) {
    try {
        std::string host = CacheComponent(rest.HostName);
        if (!host.empty() && IsSafePathComponent(rest.ResUuid)) {
            for (auto& book : ListNoFollow(UploadCacheFolder() + "/" + host)) {
                if (!book.IsDir) continue;
                std::string file = book.Path + "/" + rest.ResUuid + ".jpg";
                if (!IsInsideUploadCache(file)) continue;
                TPictoriumLock lock(rest.HostName, book.Name, rest.ResUuid);
                if (!lock.BeginRead(500)) continue;
                TFVApiResult r;
                FVApi_UploadBack(longSession, rest.ResUuid, file, -1, std::string(), r, &FClient);
                if (r.Success) return;
            }
        }
        TFVApiResult r;
        FVApi_UploadFailBack(longSession, rest.ResUuid, r, &FClient);
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.RetryRestItem", e);
    }
}

// The targets named by readable item files are still waiting to be sent, so the cache trim must
// not delete them. Unreadable item files are removed here too.
std::set<std::string> TFolvaneBackUploader::ListupReservedFiles() {
    std::set<std::string> reserved;
    try {
        for (auto& folder : ListNoFollow(BackUploadFolder())) {
            if (!folder.IsDir) continue;
            for (auto& e : ListNoFollow(folder.Path)) {
                if (e.IsDir || !EndsWith(e.Name, ".bu")) continue;
                TFolvaneBackUploadItem item;
                if (item.LoadFromFile(e.Path)) reserved.insert(item.TargetFile);
                else RemoveFile(e.Path);
            }
        }
    } catch (const std::exception& e) {
        EFolvaneBackUploaderError wrapped(Format("%s Raised ( %s )", ExceptionClassName(e).c_str(), e.what()));
        WriteLogException("ListupReservedFiles", wrapped);
        throw wrapped;
    }
    return reserved;
}

void TFolvaneBackUploader::CheckCacheSize(int64_t limit) {
    try {
        if (limit < 0) return;
        std::vector<TEntry> files;
        ListFilesBelow(UploadCacheFolder(), files);
        int64_t total = 0;
        for (auto& f : files) total += f.Size;
        if (total <= limit) return;
        std::set<std::string> reserved = ListupReservedFiles();
        // Oldest write time first. Pass 0 deletes only files whose names contain '_', pass 1 the
        // rest. A deleted file's size becomes -1 so pass 1 skips it. For a limit of 100 and a
        // total of 130 with A_1 (20, oldest), B (30) and C_2 (15): pass 0 deletes A_1, giving 110,
        // then C_2, giving 95, and B stays.
        std::stable_sort(files.begin(), files.end(), [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
        for (int pass = 0; pass < 2 && total > limit; ++pass) {
            for (auto& f : files) {
                if (total <= limit) break;
                if (!MayContinue()) return;
                bool small = f.Name.find('_') != std::string::npos;
                if (small != (pass == 0) || f.Size < 0) continue;
                if (reserved.count(f.Path)) continue;
                if (DeleteCacheFile(f.Path)) {
                    total -= f.Size;
                    f.Size = -1;
                }
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.CheckCacheSize", e);
    }
}

// Reads the path as host/book/res[_suffix].ext: "/c/h/b/abc_2.jpg" gives res "abc", book "b", host
// "h". A busy lock (1000 ms) or a failed removal returns false, so the caller keeps that size in
// its total.
bool TFolvaneBackUploader::DeleteCacheFile(const std::string& path) {
    try {
        fs::path p(path);
        std::string stem = p.stem().string();
        std::string res = stem.substr(0, stem.find('_'));
        std::string book = p.parent_path().filename().string();
        std::string host = p.parent_path().parent_path().filename().string();
        if (res.empty() || book.empty() || host.empty()) return false;
        if (!IsInsideUploadCache(path)) return false;
        TPictoriumLock lock(host, book, res);
        if (!lock.BeginWrite(1000)) return false;
        bool done = RemoveFile(path);
        lock.End();
        return done;
    } catch (const std::exception& e) {
        WriteLogException(Format("%s.DeleteCacheFile( %s )", ClassName().c_str(), path.c_str()), e);
        return false;
    }
}

// Children are emptied first, so a tree of empty folders goes in one call; a folder is removed
// only when empty.
void TFolvaneBackUploader::ClearEmptyCacheDirectory(const std::string& folder) {
    try {
        for (auto& e : ListNoFollow(folder))
            if (e.IsDir) ClearEmptyCacheDirectory(e.Path);
        std::error_code ec;
        if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.ClearEmptyCacheDirectory", e);
    }
}

// Only the subfolders are cleared; the cache folder itself is never removed.
void TFolvaneBackUploader::CheckEmptyCacheFolder() {
    try {
        for (auto& e : ListNoFollow(UploadCacheFolder())) {
            if (!MayContinue()) return;
            if (e.IsDir) ClearEmptyCacheDirectory(e.Path);
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.CheckEmptyCacheFolder", e);
    }
}

// Sends the names of the root album's sub-albums. Any answer that is not a success changes
// nothing. Albums the service returns are retitled and kept. FindOrCreateChild may create an album
// for an id that had no local album.
void TFolvaneBackUploader::CleanupFolvaneAlbum() {
    try {
        if (!FAlbums) return;
        TAlbum* root = FAlbums->GetRootAlbum(atAlbum);
        if (!root) return;
        std::vector<TAlbum*> local = root->GetSubAlbums();
        if (local.empty()) return;
        std::string list;
        for (auto* a : local) {
            if (!list.empty()) list += ',';
            list += a->GetName();
        }
        std::vector<TFolvaneAlbum> known;
        TFVApiResult r;
        FVApi_CheckFolvane(list, &known, r, &FClient);
        // only a well-formed yes may cost the user an album
        if (!r.Success) return;
        for (const auto& k : known) {
            TAlbum* a = root->FindOrCreateChild(k.FolvaneId);
            if (!a) continue;
            local.erase(std::remove(local.begin(), local.end(), a), local.end());
            a->SetTitle(k.Title);
            a->SetDescription(k.PreviewUrl);
        }
        for (auto* a : local) {
            if (!MayContinue()) return;
            try {
                // An unknown album whose cache folder still exists loses only its files now. The
                // album itself goes on a later cleanup, once the empty folder has been removed and
                // the session changes again.
                std::string cache = UploadCachePath(a->GetHostName(), a->GetName());
                if (!cache.empty() && DirectoryExists(cache)) {
                    for (auto& f : ListNoFollow(cache))
                        if (!f.IsDir) DeleteCacheFile(f.Path);
                } else {
                    a->DeleteAlbum();
                }
            } catch (const std::exception& e) {
                WriteLogFailed(Format("%s.ClearLostAlbumData( %s )", ClassName().c_str(), a->GetName().c_str()), e);
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneBackUploader.CleanupFolvaneAlbum", e);
    }
}

// A second start while a thread exists does nothing; after an abort, a new thread can be started.
void StartFolvaneBackUploader(TAlbumList* albums) {
    try {
        std::lock_guard g(gGlobalLock);
        if (gThread) return;
        gThread = std::make_unique<TFolvaneBackUploader>();
        gThread->SetAlbumList(albums);
        gThread->Start();
    } catch (const std::exception& e) {
        WriteLogFailed("StartFolvaneBackUploader", e);
    }
}

// The thread is taken out under the lock but waited for outside it, so a concurrent start does not
// block for the whole wait.
void AbortFolvaneBackUploader() {
    try {
        std::unique_ptr<TFolvaneBackUploader> t;
        {
            std::lock_guard g(gGlobalLock);
            t = std::move(gThread);
        }
        if (!t) return;
        t->Abort();
        t->WaitFor();
    } catch (const std::exception& e) {
        WriteLogFailed("AbortFolvaneBackUploader", e);
    }
}

}  // namespace fv
