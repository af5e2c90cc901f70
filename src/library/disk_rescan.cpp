#include "library/disk_rescan.h"

#include <algorithm>
#include <string>

#include "library/catalog_item.h"
#include "library/folder.h"

namespace fv {

void RescanFolderItems(TFolder* folder, TKindSet kinds, bool registerInCalendar, TFolderRescan& out,
                       const std::function<bool()>& cancelled, const TExtItems* registry) {
    out = TFolderRescan{};
    if (!folder || kinds == 0) return;
    // what each item was before, sorted by item so that the listing's items are found by a
    // binary search (a folder pass over thousands of unchanged files allocates nothing per file)
    struct TSeen {
        TCatalogItem* Item;
        TDateTime Time;
        int32_t Size;
        uint8_t State;
        bool Found;
    };
    std::vector<TSeen> before;
    {
        TItemList items;
        folder->GetItemsOfKinds(kinds, items);
        before.reserve(items.size());
        for (TCatalogItem* it : items) {
            const TCatalogItem::TScanFacts f = it->GetScanFacts();
            before.push_back({it, f.FileTime, f.FileSize, f.State, false});
            out.InCalendarBefore += f.InCalendar ? 1 : 0;
        }
        std::sort(before.begin(), before.end(), [](const TSeen& a, const TSeen& b) { return a.Item < b.Item; });
    }
    TItemList found;
    if (registry) folder->EnumFiles(*registry, &found);
    else folder->SearchFilesEx(kinds, &found);
    out.Offline = folder->IsOffline();
    out.Found.assign(found.begin(), found.end());

    int inCalendarAfter = 0;
    for (TCatalogItem* it : found) {
        auto was = std::lower_bound(before.begin(), before.end(), it,
                                    [](const TSeen& s, const TCatalogItem* key) { return s.Item < key; });
        const bool fresh = was == before.end() || was->Item != it;
        const TCatalogItem::TScanFacts now = it->GetScanFacts();
        bool changed = false;
        if (!fresh) {
            was->Found = true;
            changed = was->Time != now.FileTime || was->Size != now.FileSize || was->State == isMissing ||
                      was->State == isDeleted;
        }
        if (fresh) out.Fresh.push_back(it);
        if (changed) out.Changed.push_back(it);
        if (cancelled && cancelled()) {  // the facts wait for the next scan (they stay unread)
            inCalendarAfter += now.InCalendar ? 1 : 0;
            continue;
        }
        if (fresh || changed || now.CameraState == cdNotRead) {
            it->ReadImageInfo();
            if (registerInCalendar && it->GetShootingDate() > 0 && it->GetKind() != ikNotImage) it->SetInCalendar(true);
            inCalendarAfter += it->IsInCalendar() ? 1 : 0;
        } else if (registerInCalendar && !now.InCalendar && now.ShootingDate > 0 && now.Kind != ikNotImage) {
            it->SetInCalendar(true);
            ++inCalendarAfter;
        } else {
            inCalendarAfter += now.InCalendar ? 1 : 0;
        }
    }
    // an unreadable folder keeps what it had (missing, not deleted): nothing is gone for sure
    if (out.Offline) return;
    // a read folder holds exactly the items it listed (the others of the kinds were removed)
    out.InCalendarAfter = inCalendarAfter;
    for (const TSeen& was : before)
        if (!was.Found && was.State != isMissing && was.State != isDeleted) out.Gone.push_back(was.Item);
}

}  // namespace fv
