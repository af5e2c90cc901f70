#include "library/calendar_walk.h"

#include <cerrno>
#include <cstdlib>
#include <set>

#include "core/file_functions.h"
#include "library/catalog_item.h"
#include "library/disk_rescan.h"
#include "library/folder.h"
#include "platform/file_ops.h"
#include "platform/file_sys.h"

namespace fv {

namespace {

// gone for sure: nothing at the path (an unreadable or unmounted folder is not gone)
bool DirectoryVanished(const std::string& path) {
    TFileFacts facts;
    if (ReadFileFacts(path, facts)) return !facts.IsDirectory;
    return errno == ENOENT || errno == ENOTDIR;
}

int CountInCalendar(TFolder* folder, TKindSet kinds) {
    TItemList items;
    folder->GetItemsOfKinds(kinds, items);
    int n = 0;
    for (TCatalogItem* it : items) n += it->IsInCalendar() ? 1 : 0;
    return n;
}

}  // namespace

std::vector<TCalendarWalkFolder> CollectCalendarFolders(const std::vector<TFolder*>& roots,
                                                        const TCalendarWalkOptions& options,
                                                        const std::function<bool()>& cancelled, int* removed) {
    std::vector<TCalendarWalkFolder> out;
    std::vector<TCalendarWalkFolder> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        if (*it) stack.push_back({*it, options.ForcedState >= 0 ? options.ForcedState : (*it)->GetCheckState()});
    std::set<TFileIdentity> visited;
    while (!stack.empty()) {
        if (cancelled && cancelled()) break;
        TCalendarWalkFolder f = stack.back();
        stack.pop_back();
        // a folder whose name is no local path (the wireless card's) is never looked up on the disk
        const bool onDisk = f.Folder->IsOnDisk();
        // one look at the directory tells both who it is and that it is there
        TFileFacts facts;
        const bool there = onDisk && ReadFileFacts(f.Folder->GetFullName(), facts);
        if (there && !visited.insert(TFileIdentity{facts.Device, facts.Inode}).second) continue;
        out.push_back(f);
        TFolderList subs;
        // a registered folder looks at the disk (new folders become library folders); others do not
        if (there && facts.IsDirectory && f.State == csRegistered)
            f.Folder->ScanSubFolders(&subs);
        else
            f.Folder->GetSubFolders(subs);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
            auto* sub = dynamic_cast<TFolder*>(*it);
            if (!sub) continue;
            if (onDisk && options.RemoveVanished && f.State != csRegistered && DirectoryVanished(sub->GetFullName())) {
                sub->Remove();
                if (removed) ++*removed;
                continue;
            }
            int state = sub->GetCheckState();
            if (options.ForcedState >= 0) {
                state = options.ForcedState;  // folders found below follow their registered parent
                sub->SetCheckState(state);
            } else if (state == csUndecided) {
                state = f.State;
                if (state != csUndecided) sub->SetCheckState(state);
            }
            stack.push_back({sub, state});
        }
    }
    return out;
}

TCalendarStep ApplyCalendarState(TFolder* folder, int state, TKindSet kinds, const std::function<bool()>& cancelled,
                                 const TExtItems* registry) {
    TCalendarStep step;
    int before = 0, after = -1;
    if (state == csRegistered) {
        // the files on disk now, the shooting dates not known yet, and the dated photos filed
        TFolderRescan scan;
        RescanFolderItems(folder, kinds, true, scan, cancelled, registry);
        before = scan.InCalendarBefore;
        after = scan.InCalendarAfter;
        step.Photos = static_cast<int>(scan.Found.size());
        step.FileChanges = static_cast<int>(scan.Fresh.size() + scan.Changed.size() + scan.Gone.size());
        step.Offline = scan.Offline;
    } else {
        before = CountInCalendar(folder, kinds);
        TItemList items;
        folder->GetItemsOfKinds(kinds, items);
        for (TCatalogItem* item : items)
            if (item->IsInCalendar()) item->SetInCalendar(false);
        step.Photos = static_cast<int>(items.size());
    }
    step.CalendarMoves = std::abs((after >= 0 ? after : CountInCalendar(folder, kinds)) - before);
    if (step.FileChanges > 0) folder->NotifyItemsChanged();
    return step;
}

}  // namespace fv
