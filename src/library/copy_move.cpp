#include "library/copy_move.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/file_functions.h"
#include "core/log.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/folder.h"
#include "library/ext_items.h"
#include "library/folder_tree_list.h"
#include "library/item_ops.h"
#include "library/library_engine.h"
#include "platform/collate.h"
#include "platform/file_ops.h"
#include "platform/os_thread.h"

namespace fv {

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string ParentFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Exists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// the library's item of a file, its folder read when the library does not know the file yet;
// folders: the library folder of each folder path met so far (files come in whole folders)
TCatalogItem* ItemOfFile(const std::string& path, std::map<std::string, TFolder*>& folders) {
    TFolderTreeList* tree = CorvaFolders();
    struct stat st;
    if (!tree || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::string parent = ParentFolder(path);
    auto known = folders.find(parent);
    if (known == folders.end()) known = folders.emplace(parent, tree->FindOrCreateFolderByPath(parent)).first;
    TFolder* folder = known->second;
    if (!folder) return nullptr;
    const std::string name = path.substr(path.rfind('/') + 1);
    TCatalogItem* item = folder->FindItem(name);
    if (!item || IsItemGone(item)) {
        folder->SearchFilesEx(kDefaultKindSet, nullptr);
        item = folder->FindItem(name);
    }
    return item && !IsItemGone(item) ? item : nullptr;
}

}  // namespace

std::string KeepBothName(const std::string& name, int n) {
    // the extension stays an extension: "a.jpg" -> "a(2).jpg"; a leading dot is no extension
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    return Format("%s(%d)%s", name.substr(0, dot).c_str(), n, name.substr(dot).c_str());
}

// ---- the work list

void TCopyMoveItemList::Sort(TOrder order) {
    // a traversal in progress finishes first
    while (FBusy.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto byPosition = [](const TCopyMoveItem& a, const TCopyMoveItem& b) { return a.Position < b.Position; };
    switch (order) {
        case ByPosition: std::stable_sort(FItems.begin(), FItems.end(), byPosition); break;
        case ByDestName: {
            auto byName = [](const TCopyMoveItem& a, const TCopyMoveItem& b) {
                int c = CompareTextIgnoreCase(a.DestName, b.DestName);
                return c != 0 ? c < 0 : a.Position < b.Position;
            };
            // photos come mostly in name order already (a folder's): one pass says so
            if (!std::is_sorted(FItems.begin(), FItems.end(), byName)) std::stable_sort(FItems.begin(), FItems.end(), byName);
            break;
        }
        case BySourceName:
            std::stable_sort(FItems.begin(), FItems.end(), [](const TCopyMoveItem& a, const TCopyMoveItem& b) {
                int c = CompareTextIgnoreCase(a.Source ? a.Source->GetFileName() : std::string(),
                                              b.Source ? b.Source->GetFileName() : std::string());
                return c != 0 ? c < 0 : a.Position < b.Position;
            });
            break;
    }
}

std::vector<std::vector<TCopyMoveItem*>> TCopyMoveItemList::NameCollisions() {
    Sort(ByDestName);
    std::vector<std::vector<TCopyMoveItem*>> groups;
    BeginTraversal();
    for (size_t i = 0; i < FItems.size();) {
        size_t j = i + 1;
        while (j < FItems.size() && CompareTextIgnoreCase(FItems[i].DestName, FItems[j].DestName) == 0) ++j;
        if (j - i > 1) {
            std::vector<TCopyMoveItem*> group;
            for (size_t k = i; k < j; ++k) group.push_back(&FItems[k]);
            groups.push_back(std::move(group));
        }
        i = j;
    }
    EndTraversal();
    return groups;
}

// ---- the run

TCopyMoveThread::TCopyMoveThread(const std::vector<TCatalogItem*>& items, bool copy, const std::string& destFolder,
                                 TCopyMoveHost* host)
    : FCopy(copy), FDestPath(ExcludeTrailingPathDelimiters(destFolder)), FHost(host) {
    for (TCatalogItem* it : items)
        if (it) FInput.push_back(it);
}

void TCopyMoveThread::Execute() {
    SetCurrentThreadName(FCopy ? "copy photos" : "move photos");
    Run();
}

bool TCopyMoveThread::Prepare() {
    struct stat st;
    if (FDestPath.empty() || ::stat(FDestPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        FSetupError = Format("%s に%sすることはできません。", FDestPath.c_str(), FCopy ? "コピー" : "移動");
        return false;
    }
    if (TFolderTreeList* tree = CorvaFolders()) {
        try {
            FDest = tree->FindOrCreateFolderByPath(FDestPath);
        } catch (const std::exception& e) {
            WriteLog(Format("TCopyMoveThread: %s\r\n%s\r\n", FDestPath.c_str(), e.what()));
            FDest = nullptr;
        }
    }
    // other programs' files: the library's items of them
    std::map<std::string, TFolder*> folders;
    std::set<TCatalogItem*> taken(FInput.begin(), FInput.end());
    for (const std::string& path : FFiles) {
        TCatalogItem* item = nullptr;
        try {
            item = ItemOfFile(path, folders);
        } catch (const std::exception& e) {
            WriteLog(Format("TCopyMoveThread: %s\r\n%s\r\n", path.c_str(), e.what()));
        }
        if (item && taken.insert(item).second) FInput.push_back(item);
        else if (!item) FResult.Failed.push_back(path + ": 写真として扱えないファイルです。");
    }
    TFileIdentity dest;
    GetFileIdentity(FDestPath, dest);
    int position = 0;
    std::map<std::string, bool> inDest;  // each source folder looked at once
    for (TCatalogItem* it : FInput) {
        TCopyMoveItem item;
        item.Source = it;
        item.Position = position++;
        item.DestName = it->GetFileName();
        // a photo already in the destination (by another way in: a link, a bind mount) stays
        const std::string folder = it->GetFolderPath();
        auto known = inDest.find(folder);
        if (known == inDest.end()) {
            TFileIdentity own;
            known = inDest.emplace(folder, GetFileIdentity(folder, own) && own == dest).first;
        }
        if (known->second) continue;
        FWork.Add(std::move(item));
    }
    auto groups = FWork.NameCollisions();
    if (!groups.empty() && FHost) FHost->NameCollisions(groups);
    FWork.Sort(TCopyMoveItemList::ByPosition);
    return true;
}

std::string TCopyMoveThread::FreeName(const std::string& name) {
    for (int n = 2;; ++n) {
        std::string candidate = KeepBothName(name, n);
        struct stat st;
        if (!FPlaced.count(candidate) &&
            !Exists(JoinPath(FDestPath, candidate), st))
            return candidate;
    }
}

bool TCopyMoveThread::Ask(int& answer, const TCopyMoveConflict& c, bool readOnly) {
    int& sticky = readOnly ? FReadOnly : FOverwrite;
    if (sticky == cmaNoToAll || sticky == cmaYesToAll) {
        answer = sticky;
        return true;
    }
    // nobody to ask: nothing is replaced
    int a = FHost ? (readOnly ? FHost->AskReadOnly(c) : FHost->AskOverwrite(c)) : cmaNo;
    if (a < cmaNo || a > cmaAbort) a = cmaAbort;  // a question closed any other way
    if (a == cmaAbort) return false;
    if (a == cmaNoToAll || a == cmaYesToAll) sticky = a;
    answer = a;
    return true;
}

void TCopyMoveThread::ProcessItem(TCopyMoveItem& item, size_t index) {
    TCatalogItem* source = item.Source;
    const std::string sourcePath = source->GetFullPath();
    int percent = static_cast<int>((index + 1) * 100 / FWork.Count());
    if (FHost) FHost->Progress(item, percent, sourcePath);
    auto fail = [&](const std::string& why) { FResult.Failed.push_back(sourcePath + ": " + why); };

    TFolder* owner = source->GetOwner();
    if (!owner || owner->IsOffline()) return fail("フォルダがオフラインです。");
    // a remote photo (the wireless card's) is no file of this computer
    if (source->IsRemoteItem()) return fail("このコンピュータのファイルではありません。");
    TFileBatch::TSeen seen;  // what lstat finds here is handed to the batch, which need not look again
    struct stat& sst = seen.Source;
    if (!Exists(sourcePath, sst)) return fail("ファイルが見つかりません。");
    // nothing this run put here is ever replaced: the later photo is kept beside it
    if (FPlaced.count(item.DestName)) item.DestName = FreeName(item.DestName);
    std::string destPath = JoinPath(FDestPath, item.DestName);

    bool replace = false;
    struct stat& dst = seen.Dest;
    seen.DestExists = Exists(destPath, dst);
    if (seen.DestExists) {
        if (S_ISDIR(dst.st_mode)) return fail("同じ名前のフォルダがあります。");
        if (!S_ISREG(dst.st_mode) && !S_ISLNK(dst.st_mode)) return fail("同じ名前の特殊なファイルがあります。");
        if (dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino) return fail("同じファイルです。");
        // nothing waits unflushed while a person thinks
        CommitBatch();
        TCopyMoveConflict c;
        c.ExistingPath = destPath;
        c.Existing = FDest ? FDest->FindItem(item.DestName) : nullptr;
        c.Incoming = source;
        c.SourcePath = sourcePath;
        int answer;
        if (!Ask(answer, c, false)) {
            FResult.Aborted = true;
            Terminate();
            return;
        }
        if (answer != cmaYes && answer != cmaYesToAll) {
            FResult.Declined.push_back(sourcePath);
            return;
        }
        // a read-only file (the user may not write it, or nobody may): asked again; its
        // permissions are left as they are, the new file comes in with the source's
        if (S_ISREG(dst.st_mode) && ((dst.st_mode & 0222) == 0 || ::access(destPath.c_str(), W_OK) != 0)) {
            if (!Ask(answer, c, true)) {
                FResult.Aborted = true;
                Terminate();
                return;
            }
            if (answer != cmaYes && answer != cmaYesToAll) {
                FResult.Declined.push_back(sourcePath);
                return;
            }
        }
        replace = true;
        // the answer may have taken a while: the batch looks at both files again itself
        if (!Exists(sourcePath, sst)) return fail("ファイルが見つかりません。");
        seen.DestExists = Exists(destPath, dst);
    }

    try {
        FBatch->Add(sourcePath, destPath, !FCopy, replace, seen);
    } catch (const EFileOpAborted&) {
        // Cancel took the current file back: neither copied nor moved
        FResult.Aborted = true;
        return fail("中止されました。");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // the name is this run's from now on, though the file gets it only when its batch is flushed
    FPlaced.insert(item.DestName);
    if (FPending.empty()) FBatchStart = std::chrono::steady_clock::now();
    FPending.push_back(&item);
    if (FPending.size() >= kBatchFiles || FBatch->Bytes() >= kBatchBytes ||
        std::chrono::steady_clock::now() - FBatchStart >= kBatchTime)
        CommitBatch();
}

void TCopyMoveThread::CommitBatch() {
    if (FPending.empty()) return;
    std::vector<TFileBatch::TOutcome> outcomes = FBatch->Commit();
    // moved photos leave their folders' lists together, one pass over each list
    if (!FCopy && FDest) {
        std::map<TFolder*, std::vector<TCatalogItem*>> leaving;
        for (size_t i = 0; i < FPending.size() && i < outcomes.size(); ++i)
            if (outcomes[i].Error.empty())
                if (TFolder* old = FPending[i]->Source->GetOwner()) leaving[old].push_back(FPending[i]->Source);
        for (auto& [folder, items] : leaving) folder->DetachItems(items);
    }
    for (size_t i = 0; i < FPending.size() && i < outcomes.size(); ++i) {
        TCopyMoveItem& item = *FPending[i];
        const TFileBatch::TOutcome& out = outcomes[i];
        if (!out.Error.empty()) {
            FResult.Failed.push_back(item.Source->GetFullPath() + ": " + out.Error);
            continue;
        }
        const std::string destPath = JoinPath(FDestPath, item.DestName);
        FResult.Done.push_back(item.Source);
        FResult.DestPaths.push_back(destPath);
        try {
            if (FCopy) FollowCopy(item, destPath);
            else FollowMove(item, destPath);
        } catch (const std::exception& e) {
            // the file is where it should be; only the library lags behind until the folder is read again
            WriteLog(Format("TCopyMoveThread: %s\r\n%s\r\n", destPath.c_str(), e.what()));
        }
    }
    FPending.clear();
}

void TCopyMoveThread::FollowCopy(TCopyMoveItem& item, const std::string&) {
    if (!FDest) {
        FResult.Copies.push_back(nullptr);
        return;
    }
    bool created = false;
    TCatalogItem* twin = FDest->FindOrCreateItem(item.DestName, &created);
    if (!created && twin->GetState() == isDeleted) {
        // a deleted item of that name gives way to a new one
        FDest->RemoveItem(twin);
        twin = FDest->FindOrCreateItem(item.DestName, nullptr);
    }
    // the copy has the source's bytes and file time: its record, marks and texts come along
    twin->CopyDataFrom(*item.Source);
    twin->SetState(isPresent);
    FResult.Copies.push_back(twin);
    RaiseCatalogUpdateEvent(twin, cuCopiedOrMoved);
}

void TCopyMoveThread::FollowMove(TCopyMoveItem& item, const std::string&) {
    TCatalogItem* it = item.Source;
    FResult.Copies.push_back(nullptr);
    TFolder* old = it->GetOwner();
    if (!FDest) {
        // moved out of the library's reach: missing from where it was
        it->SetState(isMissing);
        RaiseCatalogUpdateEvent(it, cuCopiedOrMoved);
        return;
    }
    // an item the destination had for the file this one replaced gives way
    TCatalogItem* stale = FDest->FindItem(item.DestName);
    if (stale && stale != it) {
        stale->SetState(isDeleted);
        FDest->RemoveItem(stale);
    }
    // the same item (marks, comment, albums, calendar day, thumbnail) under its new folder and name;
    // CommitBatch took it out of its old folder's list already
    it->SetOwnerRaw(nullptr);
    const std::string oldName = it->GetFileName();
    it->SetFileName(item.DestName);
    if (!FDest->AddItem(it)) {
        it->SetFileName(oldName);
        if (old) old->AddItem(it);
        it->SetState(isMissing);
        throw EFileOpError(Format("\"%s\" has an item already", item.DestName.c_str()));
    }
    it->SetOwner(FDest, true);  // the position it had in the old folder means nothing here
    it->SetState(isPresent);
    RaiseCatalogUpdateEvent(it, cuCopiedOrMoved);
}

void TCopyMoveThread::Run() {
    try {
        if (Prepare()) {
            struct THold {
                TCopyMoveItemList& L;
                explicit THold(TCopyMoveItemList& l) : L(l) { L.BeginTraversal(); }
                ~THold() { L.EndTraversal(); }
            } hold(FWork);
            TFileOpOptions options;
            options.Fault = Fault;
            options.Progress = [this](const TFileOpProgress& p) {
                if (FHost) FHost->FileProgress(p.BytesDone, p.BytesTotal);
                return !Terminated();
            };
            FBatch = std::make_unique<TFileBatch>(std::move(options));
            for (size_t i = 0; i < FWork.Count() && !Terminated(); ++i) ProcessItem(FWork[i], i);
            // what was answered and written before a Cancel is finished: those files are whole
            CommitBatch();
            FBatch.reset();
            if (!FResult.Done.empty() && FDest) FDest->UpdateCounts(true);
        }
    } catch (const std::exception& e) {
        // whatever was done stays done; the rest is reported as not done
        try {
            CommitBatch();
        } catch (const std::exception&) {
        }
        FBatch.reset();
        WriteLog(Format("TCopyMoveThread: %s\r\n", e.what()));
        FResult.Failed.push_back(e.what());
    }
    if (FHost) FHost->Finished();
}

}  // namespace fv
