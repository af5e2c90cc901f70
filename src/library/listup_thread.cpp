#include "library/listup_thread.h"
#include "platform/os_thread.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/file_functions.h"
#include "library/album.h"
#include "library/calendar.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/item_ops.h"

namespace fv {

TListupItemsThreadEx::TListupItemsThreadEx() = default;

TListupItemsThreadEx::~TListupItemsThreadEx() { TerminateAndWait(); }

void TListupItemsThreadEx::Report(uint8_t stage) {
    if (!FReport) return;
    const int newCount = static_cast<int>(FList.size() - std::min(FLastReported, FList.size()));
    // the count moves on also when the callback raised
    struct TMark {
        TListupItemsThreadEx& T;
        ~TMark() { T.FLastReported = T.FList.size(); }
    } mark{*this};
    if (FSynchronize)
        Synchronize([&] { FReport(FContext, this, FList, stage, newCount); });
    else
        FReport(FContext, this, FList, stage, newCount);
}

void TListupItemsThreadEx::Execute() {
    SetThreadName();
    LowerCurrentThreadPriority(kBackgroundNice);
    try {
        Report(lsStarted);
        ListTarget();
        Report(Terminated() ? lsTerminated : lsCompleted);
    } catch (const Exception&) {
        try {
            Report(lsFailed);
        } catch (...) {
            // the owner's callback failed on the failure report: nothing more to tell
        }
    } catch (...) {
        // not ours: the thread ends without a report
    }
}

void TListupItemsThreadEx::ListTarget() {
    if (!FTarget) throw EListupItemsError("ターゲットが指定されていません。");
    if (auto* folder = dynamic_cast<TFolder*>(FTarget)) {
        ListFolder(folder);
        return;
    }
    if (auto* album = dynamic_cast<TAlbum*>(FTarget)) {
        ListAlbum(album);
        return;
    }
    if (auto* node = dynamic_cast<TCalendar*>(FTarget)) {
        if (FFirstPart > 0) {
            ListCalendarPart(node);
            if (Terminated()) return;
            Report(lsPartial);
        }
        ListCalendar(node);
        return;
    }
    throw EListupItemsError(std::string("ターゲットは不明な形式です。(") + FTarget->ClassName() + ")");
}

void TListupItemsThreadEx::ListFolder(TFolder* folder) {
    FList.clear();
    FSkippedLoops = 0;
    if (FKinds == 0 || Terminated()) return;
    // a removable drive without its medium simply has no directory: an empty list, no error
    // (a wireless card's folder has no directory here: its listing comes from its service)
    const bool onDisk = folder->IsOnDisk();
    if (onDisk && !DirectoryExists(folder->GetFullName())) return;

    // depth first, the folder's own items before its subfolders', with our own stack: the depth
    // can be unlimited, and a link back up the tree must not make the walk endless
    std::vector<std::pair<TFolder*, int>> stack{{folder, LevelsOf(FDepthCode)}};
    std::set<TFileIdentity> visited;
    while (!stack.empty() && !Terminated()) {
        auto [f, levels] = stack.back();
        stack.pop_back();
        TFileIdentity id;
        if (onDisk && GetFileIdentity(f->GetFullName(), id) && !visited.insert(id).second) {
            ++FSkippedLoops;
            continue;
        }
        // a card folder clears the list it is given: its items join after the others
        TItemList own;
        f->SearchFilesEx(FKinds, onDisk ? &FList : &own);
        FList.insert(FList.end(), own.begin(), own.end());
        if (Terminated() || levels < 1) continue;
        TFolderList subs;
        // a card folder's name is no path of this computer: its subfolders are the ones it knows
        if (onDisk) f->ScanSubFolders(&subs);
        else f->GetSubFolders(subs);
        for (auto it = subs.rbegin(); it != subs.rend(); ++it)
            if (auto* sub = dynamic_cast<TFolder*>(*it)) stack.emplace_back(sub, levels - 1);
    }
    if (FOrder && !Terminated())
        for (TCatalogItem* item : FList) item->SetManualPosition(item->GetStoredPosition());
}

void TListupItemsThreadEx::DropGone() {
    std::erase_if(FList, [](TCatalogItem* item) { return IsItemGone(item); });
}

void TListupItemsThreadEx::ListAlbum(TAlbum* album) {
    FList.clear();
    if (Terminated()) return;
    // subalbums are not listed, whatever the depth
    std::vector<TAlbumItem*> entries;
    album->GetEntriesOfKinds(FKinds, entries);
    const bool tray = album->GetAlbumType() == atTray;
    for (TAlbumItem* e : entries) {
        if (Terminated()) break;
        if (!e || !e->Item) continue;
        if (FOrder) {
            if (tray) e->Item->SetManualPosition(e->Position);
            else e->Item->SetGroupNumber(e->GroupNumber);
        }
        FList.push_back(e->Item);
    }
    if (FDropGone) DropGone();
}

void TListupItemsThreadEx::ListCalendar(TCalendar* node) {
    FList.clear();
    if (Terminated()) return;
    // the node's entries, then its children's in slot order, depth first, as deep as asked
    std::vector<TCalendarItem> entries;
    std::vector<std::pair<TCalendar*, int>> stack{{node, LevelsOf(FDepthCode)}};
    while (!stack.empty() && !Terminated()) {
        auto [n, levels] = stack.back();
        stack.pop_back();
        std::vector<TCalendarItem> own = n->GetCalendarItems();
        entries.insert(entries.end(), own.begin(), own.end());
        if (levels < 1) continue;
        TFolderList children;
        n->GetSubFolders(children);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (auto* c = dynamic_cast<TCalendar*>(*it)) stack.emplace_back(c, levels - 1);
    }
    for (const TCalendarItem& e : entries) {
        if (Terminated()) break;
        TCatalogItem* item = e.Item;
        if (!item || !KindInSet(item->GetKind(), FKinds) || IsItemGone(item)) continue;
        if (FOrder) {
            item->SetGroupNumber(static_cast<int32_t>(item->GetShootingDate()));  // the whole days
            item->SetManualPosition(static_cast<int16_t>(e.Position));
        }
        FList.push_back(item);
    }
    if (FDropGone) DropGone();
}

void TListupItemsThreadEx::ListCalendarPart(TCalendar* node) {
    FList.clear();
    // Depth first from the chosen end: the children from the first slot (from the last one,
    // fromEnd), a node's entries all taken or none, until the part is large enough. Only the
    // days are visited that the part takes, so a large calendar gives its part at once.
    std::vector<std::pair<TCalendar*, int>> stack{{node, LevelsOf(FDepthCode)}};
    const auto wholeDay = [](TDateTime d) { return static_cast<int64_t>(std::floor(d)); };
    const int64_t fromDay = wholeDay(FFirstPartDay);
    while (!stack.empty() && !Terminated() && FList.size() < FFirstPart) {
        auto [n, levels] = stack.back();
        stack.pop_back();
        // the days on the far side of the day to start at are passed by (their items not copied)
        const bool before = FFirstPartDay != 0 && n->IsLeaf() &&
                            (FFirstPartFromEnd ? wholeDay(n->GetDate()) > fromDay : wholeDay(n->GetDate()) < fromDay);
        if (!before) {
            for (const TCalendarItem& e : n->GetCalendarItems()) {
                TCatalogItem* item = e.Item;
                if (!item || !KindInSet(item->GetKind(), FKinds) || IsItemGone(item)) continue;
                if (FOrder) {
                    item->SetGroupNumber(static_cast<int32_t>(item->GetShootingDate()));
                    item->SetManualPosition(static_cast<int16_t>(e.Position));
                }
                FList.push_back(item);
            }
        }
        if (levels < 1) continue;
        TFolderList children;
        n->GetSubFolders(children);
        // the stack's top is visited next
        if (FFirstPartFromEnd) {
            for (TCustomFolder* c : children)
                if (auto* cal = dynamic_cast<TCalendar*>(c)) stack.emplace_back(cal, levels - 1);
        } else {
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if (auto* cal = dynamic_cast<TCalendar*>(*it)) stack.emplace_back(cal, levels - 1);
        }
    }
}

}  // namespace fv
