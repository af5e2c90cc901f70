#include "sources/file_updater.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/file_functions.h"
#include "core/log.h"
#include "library/calendar.h"
#include "library/calendar_walk.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "platform/os_thread.h"
#include "platform/registry.h"
#include "platform/ui_dispatch.h"
#include "sources/eyefi_folder.h"

namespace fv {

namespace {

constexpr const char* kUpdaterKey = "SOFTWARE\\Kestrona\\FolvaneBrowser\\FileUpdater";
constexpr const char* kFirstStartValue = "FirstStartDone";

int64_t TickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool AnyFolderRegistered(TFolderTreeList* tree) {
    std::vector<TFolder*> stack;
    // the wireless card is registered by the updater itself: it says nothing about the user's folders
    for (TFolderRoot* r : tree->GetRoots())
        if (r->IsOnDisk()) stack.push_back(r);
    while (!stack.empty()) {
        TFolder* f = stack.back();
        stack.pop_back();
        if (f->GetCheckState() == csRegistered) return true;
        TFolderList subs;
        f->GetSubFolders(subs);
        for (TCustomFolder* s : subs)
            if (auto* sub = dynamic_cast<TFolder*>(s)) stack.push_back(sub);
    }
    return false;
}

}  // namespace

TFileUpdaterEx::TFileUpdaterEx(TFolderTreeList* tree) : TFileUpdaterEx(tree, DefaultFileUpdaterOptions()) {}

TFileUpdaterEx::TFileUpdaterEx(TFolderTreeList* tree, TOptions options)
    : TMirabeloAlbumInporter(tree), FTree(tree), FOptions(std::move(options)) {}

TFileUpdaterEx::~TFileUpdaterEx() {
    RequestStop();
    WaitFor();
}

TFolderTreeList* TFileUpdaterEx::Tree() const { return FTree ? FTree : CorvaFolders(); }

bool TFileUpdaterEx::IsRunning() {
    if (Terminated()) return false;
    std::lock_guard g(FRequestLock);
    return !FResetRequested && !FCancelRequested;
}

void TFileUpdaterEx::RequestUpdate() {
    std::lock_guard g(FRequestLock);
    FResetRequested = true;
    FWake.notify_all();
}

void TFileUpdaterEx::RequestCancel() {
    std::lock_guard g(FRequestLock);
    // between passes there is nothing to cancel: a request then would stop the next pass at once
    if (FPassRunning) FCancelRequested = true;
}

void TFileUpdaterEx::RequestStop() {
    Terminate();
    std::lock_guard g(FRequestLock);
    FStopRequested = true;
    FWake.notify_all();
}

void TFileUpdaterEx::SetProgressCallback(TFileUpdaterCallback callback) {
    std::lock_guard g(FCallbackLock);
    FCallback = std::move(callback);
}

TFileUpdaterEx::TPassFigures TFileUpdaterEx::LastPass() const {
    std::lock_guard g(FFiguresLock);
    return FLast;
}

std::vector<TUpdateFolderItem> TFileUpdaterEx::TrackedFolders() const {
    std::lock_guard g(FFiguresLock);
    return FTrackedCopy;
}

void TFileUpdaterEx::AddChanges(int n) {
    if (n > 0) FChangeCount += n;
    if (n > 0) FRunning.Changes += n;
}

bool TFileUpdaterEx::WaitCycle() {
    std::unique_lock g(FRequestLock);
    // a reset or the end cuts the wait short, so a refresh starts at once
    FWake.wait_for(g, std::chrono::milliseconds(FOptions.CycleMs), [this] { return FStopRequested || FResetRequested; });
    return !Terminated();
}

void TFileUpdaterEx::Execute() {
    SetThreadName();
    // A pass is background work that keeps a core busy for seconds: at the window's own priority
    // it took turns with the UI thread, whose paints then waited for it (this system gives a
    // window's thread no boost of its own). Below the window, like the other background workers.
    LowerCurrentThreadPriority(kBackgroundNice);
    try {
        FDateChanging = CreateNamedEvent(kCalendarDateChangingEventName);
        RequestUpdate();  // the first cycle runs a full pass
        while (!Terminated()) {
            bool reset = false;
            {
                std::lock_guard g(FRequestLock);
                reset = FResetRequested;
                FResetRequested = false;
            }
            if (reset) {
                RunPass();
            } else if (FIdleCycles < FOptions.IdleCycles) {
                ++FIdleCycles;
            } else {
                FLastReportMs = TickMs();
                CheckRemoteFolder();
                ReportProgress(upChanged);
            }
            {
                std::lock_guard g(FRequestLock);
                FCancelRequested = false;
            }
            if (!WaitCycle()) break;
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFileUpdaterEx.Execute", e);
    }
}

void TFileUpdaterEx::RunPass() {
    const auto startedAt = std::chrono::steady_clock::now();
    const int64_t started = TickMs();
    FLastReportMs = started;
    {
        std::lock_guard g(FRequestLock);
        FPassRunning = true;
    }
    const int passes = FRunning.Passes;
    const int remoteChecks = FRunning.RemoteChecks;
    FRunning = TPassFigures{};
    FRunning.Passes = passes;
    FRunning.RemoteChecks = remoteChecks;
    ReportProgress(upPassStarted);
    auto finish = [&] {
        FRunning.Passes++;
        FRunning.Cancelled = !IsRunning();
        FRunning.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
        FRunning.ImportedAlbums = ImportedAlbums();
        FRunning.DeletedAlbums = DeletedAlbums();
        FRunning.ImportComplete = LastImportComplete();
        std::lock_guard g(FFiguresLock);
        FLast = FRunning;
        FTrackedCopy = FTracked;
    };
    // before the import registers album folders: the first start looks at the user's own folders
    if (!FFirstStartChecked && Tree()) {
        FFirstStartChecked = true;
        RegisterFirstStartFolder();
    }
    try {
        InitializeInport();
        try {
            CheckRemoteFolder();
            InportPelmorDataFolder();
            InportNormalFolder();
        } catch (...) {
            FinalizeInport();
            throw;
        }
        FinalizeInport();
    } catch (...) {
        finish();
        ReportProgress(upPassFinished);
        std::lock_guard g(FRequestLock);
        FPassRunning = false;
        throw;
    }
    finish();
    ReportProgress(upPassFinished);
    std::lock_guard g(FRequestLock);
    FPassRunning = false;
}

void TFileUpdaterEx::ReportProgress(uint8_t phase) {
    auto cancelPending = [this] {
        std::lock_guard g(FRequestLock);
        return FCancelRequested;
    };
    if (phase == upChanged && FChangeCount.load() <= 0) return;
    if (!cancelPending() && !IsRunning()) return;
    // the calendar files its queued shooting-date changes first (at most 5 s), so the views see
    // them: at once, and the report follows as soon as they are filed
    if (FDateChanging && FDateChanging->IsSignalled()) WaitForCalendarFiling(5000, [this] { return !IsRunning(); });
    if (!cancelPending() && !IsRunning()) return;
    FReportPhase.store(phase);
    TFileUpdaterCallback callback;
    {
        std::lock_guard g(FCallbackLock);
        callback = FCallback;
    }
    const int32_t changes = FChangeCount.exchange(0);
    if (!callback) return;
    try {
        Synchronize([&] { callback(this, phase, changes); });
    } catch (const std::exception& e) {
        WriteLogFailed("TFileUpdaterEx.ReportProgress", e);
    }
}

void TFileUpdaterEx::CheckRemoteFolder() {
    FIdleCycles = 0;
    if (!IsRunning()) return;
    FRunning.RemoteChecks++;
    try {
        auto* tree = dynamic_cast<TFolderTreeListEyeFi*>(Tree());
        if (!tree) return;  // the plain tree knows no card
        tree->SetRootUrlFromStartParams();
        auto stop = [this] { return !IsRunning(); };
        for (TEyeFiRootFolder* root : EyeFiRoots(tree)) {
            if (!IsRunning()) break;
            try {
                const bool offline = root != tree->CurrentRoot();
                root->SetOffline(offline);
                if (offline) {
                    RemoveNoExistsDriveFromCalendar(root);
                    continue;
                }
                root->SetCheckState(csRegistered);
                TCalendarStep step = ApplyCalendarState(root, csRegistered, FKinds, stop);
                const TEyeFiRefresh r = root->LastRefresh();
                FRunning.CardRoots++;
                FRunning.CardPhotos += step.Photos;
                FRunning.CardRead += r.Read;
                FRunning.CardSkipped += r.Skipped;
                if (r.NotModified) FRunning.CardNotModified++;
                if (r.Failed) FRunning.CardFailed++;
                AddChanges(step.CalendarMoves + r.Read + r.Dropped);
                if (root != tree->CurrentRoot()) RemoveNoExistsDriveFromCalendar(root);
            } catch (const std::exception&) {
                // one card root's failure leaves the others to be done
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFileUpdaterEx.CheckRemoteFolder", e);
    }
}

void TFileUpdaterEx::RegisterFirstStartFolder() {
    if (!FOptions.FirstStart) return;
    try {
        TRegistry reg;
        if (!reg.OpenKey(kUpdaterKey, true) || reg.ValueExists(kFirstStartValue)) return;
        const std::string& folder = FOptions.FirstStartFolder;
        // a newcomer's library knows no folder yet: the pictures folder is registered, so the
        // first pass brings its photos into the calendar even before the user opens it
        if (!folder.empty() && !AnyFolderRegistered(Tree()) && DirectoryExists(folder)) {
            if (TFolder* f = Tree()->FindOrCreateFolderByPath(folder)) {
                f->SetCheckState(csRegistered);
                FRunning.FirstStartFolder = folder;
                WriteLogText("TFileUpdaterEx.FirstStart", "Registered ( " + folder + " )");
            }
        }
        reg.WriteInteger(kFirstStartValue, 1);
        reg.CloseKey();
    } catch (const std::exception& e) {
        WriteLogFailed("TFileUpdaterEx.FirstStart", e);
    }
}

void TFileUpdaterEx::BuildUpdateQueue() {
    std::vector<TFolderRoot*> roots = Tree()->GetRoots();
    std::vector<TFolder*> current(roots.begin(), roots.end());
    std::sort(current.begin(), current.end());
    // roots that left the tree are forgotten; the others keep their last update time
    auto gone = [&](TFolder* f) { return !std::binary_search(current.begin(), current.end(), f); };
    std::erase_if(FTracked, [&](const TUpdateFolderItem& r) { return gone(r.Folder); });
    std::erase_if(FQueue, gone);
    for (TFolder* f : current) {
        auto it = std::lower_bound(FTracked.begin(), FTracked.end(), f,
                                   [](const TUpdateFolderItem& r, TFolder* key) { return r.Folder < key; });
        if (it == FTracked.end() || it->Folder != f) FTracked.insert(it, TUpdateFolderItem{f, 0});
        if (std::find(FQueue.begin(), FQueue.end(), f) == FQueue.end()) FQueue.push_back(f);
    }
    auto lastUpdate = [&](TFolder* f) {
        auto it = std::lower_bound(FTracked.begin(), FTracked.end(), f,
                                   [](const TUpdateFolderItem& r, TFolder* key) { return r.Folder < key; });
        return it != FTracked.end() && it->Folder == f ? it->LastUpdate : 0.0;
    };
    // least recently updated first: an interrupted pass resumes with the roots it did not reach
    std::stable_sort(FQueue.begin(), FQueue.end(), [&](TFolder* a, TFolder* b) { return lastUpdate(a) < lastUpdate(b); });
}

void TFileUpdaterEx::InportNormalFolder() {
    if (!Tree()) return;  // no library (a window without its engine)
    try {
        BuildUpdateQueue();
        while (IsRunning() && !FQueue.empty()) {
            TFolder* folder = FQueue.front();
            FQueue.erase(FQueue.begin());
            auto* root = dynamic_cast<TFolderRoot*>(folder);
            // the card roots are the card check's, which ran already
            if (!root || !root->IsOnDisk()) continue;
            try {
                root->CheckExists(false, false);
                if (root->IsOffline()) {
                    ++FRunning.OfflineRoots;
                    RemoveNoExistsDriveFromCalendar(root);
                } else {
                    auto it = std::lower_bound(FTracked.begin(), FTracked.end(), folder,
                                               [](const TUpdateFolderItem& r, TFolder* key) { return r.Folder < key; });
                    if (it != FTracked.end() && it->Folder == folder) it->LastUpdate = Now();
                    UpdateRoot(root);
                }
            } catch (const std::exception&) {
                // one root's failure leaves the others to be done
            }
        }
    } catch (const std::exception& e) {
        WriteLogFailed("TFileUpdaterEx.InportNormalFolder", e);
    }
}

void TFileUpdaterEx::UpdateRoot(TFolderRoot* root) {
    TCalendarWalkOptions options;
    options.RemoveVanished = true;
    auto stop = [this] { return !IsRunning(); };
    int removed = 0;
    std::vector<TCalendarWalkFolder> folders = CollectCalendarFolders({root}, options, stop, &removed);
    FRunning.RemovedFolders += removed;
    AddChanges(removed);
    if (folders.empty() || !IsRunning()) return;
    const TExtItems registry(FKinds);  // built once for the root's folders
    DoStart(static_cast<int32_t>(folders.size()));

    // The folders are read by this thread and, with more than one core, by one helper: each takes
    // the next folder nobody took yet. A pass is mostly the file system answering file by file
    // (a stat of every photo, the headers of new ones), which two threads get in about half the
    // time. What a folder did is counted here, on the updater's thread, as folders end.
    struct TDone {
        size_t Index;
        TCalendarStep Step;
        bool Handled;  // not skipped (undecided) and not failed
        bool Failed;
    };
    std::atomic<size_t> next{0};
    auto handle = [&](size_t i) {
        TDone d{i, {}, false, false};
        const TCalendarWalkFolder& f = folders[i];
        // below no registered or excluded folder: what is filed there came by another way (a
        // scan, a date read) and stays
        if (f.State == csUndecided) return d;
        try {
            d.Step = ApplyCalendarState(f.Folder, f.State, FKinds, stop, &registry);
            d.Handled = true;
        } catch (const std::exception& e) {
            WriteLogException("TFileUpdaterEx.UpdateFolder( " + f.Folder->GetFullName() + " )", e);
            d.Failed = true;
        }
        return d;
    };
    std::mutex lock;
    std::condition_variable ended;
    std::vector<TDone> helperDone;  // under lock
    bool helperRunning = false;     // under lock
    std::thread helper;
    if (folders.size() > 1 && std::thread::hardware_concurrency() > 1) try {
        helperRunning = true;
        helper = std::thread([&] {
            SetCurrentThreadName("TFileUpdaterEx2");
            // below the updater's own lowered priority (which it keeps from this thread): it is
            // meant for a core nobody else wants, and yields to the window before the updater does
            LowerCurrentThreadPriority(kBackgroundNice);
            try {
                for (size_t i = next++; i < folders.size() && IsRunning(); i = next++) {
                    TDone d = handle(i);
                    std::lock_guard g(lock);
                    helperDone.push_back(d);
                    ended.notify_all();
                }
            } catch (...) {
                // handle() keeps its failures to itself; nothing else is expected here
            }
            std::lock_guard g(lock);
            helperRunning = false;
            ended.notify_all();
        });
    } catch (const std::system_error&) {
        helperRunning = false;  // no second thread now: this one reads every folder
    }
    auto account = [&](const TDone& d) {
        const TCalendarWalkFolder& f = folders[d.Index];
        ++FRunning.Folders;
        if (d.Handled) IncSuccessCount();
        if (d.Failed) IncFailureCount();
        if (f.State == csRegistered) FRunning.Photos += d.Step.Photos;
        AddChanges(d.Step.CalendarMoves + d.Step.FileChanges);
        DoProgress(1);
        if (TickMs() - FLastReportMs > FOptions.ReportMs) {
            ReportProgress(upChanged);
            FLastReportMs = TickMs();
        }
    };
    auto drain = [&](bool wait) {
        std::vector<TDone> done;
        bool running;
        {
            std::unique_lock g(lock);
            if (wait) ended.wait(g, [&] { return !helperDone.empty() || !helperRunning; });
            done.swap(helperDone);
            running = helperRunning;
        }
        for (const TDone& d : done) account(d);
        return running;
    };
    try {
        for (size_t i = next++; i < folders.size() && IsRunning(); i = next++) {
            account(handle(i));
            drain(false);
        }
        // the helper's last folders (it stops taking new ones on a cancel too)
        if (helper.joinable()) {
            while (drain(true)) {
            }
            helper.join();
            drain(false);
        }
        DoFinish(Terminated() ? tsCancelled : tsFinished);
    } catch (...) {
        if (helper.joinable()) {
            next = folders.size();
            helper.join();
        }
        DoFinish(tsFailed);
        throw;
    }
}

void TFileUpdaterEx::RemoveNoExistsDriveFromCalendar(TFolder* folder) {
    try {
        std::vector<TFolder*> stack{folder};
        while (!stack.empty()) {
            TFolder* f = stack.back();
            stack.pop_back();
            TItemList items;
            f->GetItemsOfKinds(FKinds, items);
            int n = 0;
            for (TCatalogItem* it : items)
                if (it->IsInCalendar()) {
                    it->SetInCalendar(false);
                    ++n;
                }
            AddChanges(n);
            TFolderList subs;
            f->GetSubFolders(subs);
            for (TCustomFolder* s : subs)
                if (auto* sub = dynamic_cast<TFolder*>(s)) stack.push_back(sub);
        }
    } catch (const std::exception& e) {
        WriteLogException("FileUpdaterEx.RemoveNoExistsDriveFromCalendar( " + folder->GetFullName() + " )", e);
    }
}

// ---- the process's updater

namespace {

std::recursive_mutex gUpdaterLock;  // a report run while Stop waits may call back in
TFileUpdaterEx* gUpdater = nullptr;

template <class F>
auto Guarded(const char* label, F&& body) {
    std::lock_guard g(gUpdaterLock);
    try {
        return body();
    } catch (const std::exception& e) {
        throw EFileUpdaterException(Format("%s でエラーが発生しました。\r\n\r\n%s\r\n%s\r\n", label,
                                           ExceptionClassName(e).c_str(), e.what()));
    }
}

TFileUpdaterEx* RequireFileUpdater() {
    if (!gUpdater) throw EFileUpdaterException("アップデータが初期化されていません。");
    return gUpdater;
}

}  // namespace

TFileUpdaterEx::TOptions DefaultFileUpdaterOptions() {
    TFileUpdaterEx::TOptions o;
    o.FirstStartFolder = GetPicturesFolder();
    return o;
}

void StartFileUpdater(TFileUpdaterCallback callback, TThreadReportProc progressHandler,
                      const TFileUpdaterEx::TOptions* options) {
    Guarded("アップデータの初期化", [&] {
        if (gUpdater) return;
        auto* u = new TFileUpdaterEx(nullptr, options ? *options : DefaultFileUpdaterOptions());
        if (progressHandler) u->SetReportProc(std::move(progressHandler));
        u->SetProgressCallback(std::move(callback));
        gUpdater = u;
        u->Start();
    });
}

void StopFileUpdater() {
    Guarded("アップデータの終了", [&] {
        TFileUpdaterEx* u = RequireFileUpdater();
        u->RequestStop();
        u->WaitFor();  // in 50 ms slices on the UI thread, its pending reports running meanwhile
        gUpdater = nullptr;
        delete u;
    });
}

void ResetFileUpdater() {
    Guarded("アップデータのリセット", [&] { RequireFileUpdater()->RequestUpdate(); });
}

void CancelFileUpdater() {
    Guarded("アップデータのキャンセル", [&] { RequireFileUpdater()->RequestCancel(); });
}

bool NeedMirabeloTab() {
    return Guarded("NeedMirabeloTab", [] { return TMirabeloAlbumInporter::PelmorDataFolderExists(); });
}

TFileUpdaterEx* CurrentFileUpdater() {
    std::lock_guard g(gUpdaterLock);
    return gUpdater;
}

}  // namespace fv
