/*
 * Decides which drops the program's targets take and what code they report, with no toolkit types
 * involved. The default effect comes from the keys; the grid, folder tree, month grid and calendar
 * each have their own rule, and FolderDragPaths gives the paths a folder drag offers outside. Each
 * function reads only its arguments and the folders passed in. PhotoDropOn's choice by category is
 * used by PhotosAcceptedOn and names the actions PhotoDropResult turns into codes.
 */
#include "fileops/drop_rules.h"

#include <algorithm>

#include "library/album.h"
#include "library/custom_folder.h"
#include "library/exif_date_changer.h"

namespace fv {

// Foreign files copy unless Shift without Ctrl asks to move, so Shift+Ctrl still copies; our own
// items move unless Ctrl or the right button asks to copy.
uint32_t DefaultDropEffect(bool ctrl, bool rightButton, bool foreign, bool shift) {
    if (foreign) return shift && !ctrl ? kDropMove : kDropCopy;
    return ctrl || rightButton ? kDropCopy : kDropMove;
}

uint32_t GridDropEffect(bool enabled, bool ownItems, const TCustomFolder* source, const TCustomFolder* shown) {
    // A drag shown in its own source folder, or with no known source, gives none.
    return enabled && ownItems && source && source != shown ? kDropCopy : kDropNone;
}

bool PhotosAcceptedOn(const TCustomFolder* source, const TCustomFolder* target, const TCustomFolder* treeRoot) {
    if (!target || target == source) return false;
    // A linked album takes photos only as a leaf that is not the tree's root.
    if (target->GetCategory() == fcAlbum && target->GetAlbumType() == kLinkedAlbumType &&
        (target->HasSubFolders() || target == treeRoot))
        return false;
    return PhotoDropOn(target) != TPhotoDrop::None;
}

bool FolderAcceptedOn(const TCustomFolder* source, const TCustomFolder* target) {
    if (!source || !target || source == target) return false;
    if (source->GetParent() == target) return false;  // already there
    if (target->IsChildOf(source)) return false;      // into itself
    if (source->GetCategory() != target->GetCategory()) return false;
    if (source->GetAlbumType() != target->GetAlbumType()) return false;
    // Reached only with equal album types, so a linked album as source is refused as well.
    return target->GetAlbumType() != kLinkedAlbumType;
}

std::vector<std::string> FolderDragPaths(const TCustomFolder* folder) {
    if (!folder) return {};
    std::string path;
    // An album counts as linked by its type, but its path is read only when the folder really is a
    // TAlbum; an empty path gives no entry.
    if (folder->GetCategory() == fcDiskFolder) path = folder->GetFullName();
    else if (folder->GetAlbumType() == kLinkedAlbumType)
        if (const auto* album = dynamic_cast<const TAlbum*>(folder)) path = album->GetDescription();
    if (path.empty()) return {};
    return {path};
}

TPhotoDrop PhotoDropOn(const TCustomFolder* target) {
    if (!target) return TPhotoDrop::None;
    switch (target->GetCategory()) {
        case fcDiskFolder: return TPhotoDrop::CopyOrMove;
        case fcAlbum: return TPhotoDrop::AddToAlbum;
        case fcCalendar: return TPhotoDrop::ChangeDate;
        default: return TPhotoDrop::None;
    }
}

uint32_t MonthGridDropEffect(bool ownItems, bool cellHasDate) { return ownItems && cellHasDate ? kDropMove : kDropNone; }

// The year always comes from the node; month from the node for day and month nodes, else from the
// photo. For a month node of February in a non-leap year and a first photo on day 31, the day
// becomes min(31, 28) = 28, and the photo's time of day is kept. False too when either encode
// fails.
bool CalendarDropDate(int nodeKind, TDateTime nodeDate, TDateTime firstPhoto, uint8_t& flags, TDateTime& target) {
    switch (nodeKind) {
        case fkCalendarDay: flags = dcYear | dcMonth | dcDay; break;
        case fkCalendarMonth: flags = dcYear | dcMonth; break;
        case fkCalendarYear: flags = dcYear; break;
        default: return false;
    }
    const TDateTimeParts node = DecodeDateTime(nodeDate);
    const TDateTimeParts first = DecodeDateTime(firstPhoto);
    const int month = flags & dcMonth ? node.Month : first.Month;
    const int day = flags & dcDay ? node.Day : std::min(first.Day, DaysInMonth(node.Year, month));
    TDateTime date, time;
    if (!TryEncodeDate(node.Year, month, day, date) ||
        !TryEncodeTime(first.Hour, first.Minute, first.Second, first.MilliSecond, time))
        return false;
    target = date + time;
    return true;
}

// AddToAlbum reports copied whatever copy says; None gives 0.
uint32_t PhotoDropResult(TPhotoDrop action, bool copy) {
    switch (action) {
        case TPhotoDrop::CopyOrMove: return copy ? kEffectPhotosCopied : kEffectPhotosMoved;
        case TPhotoDrop::AddToAlbum: return kEffectPhotosCopied;
        case TPhotoDrop::ChangeDate: return kEffectDatesChanged;
        default: return 0;
    }
}

}  // namespace fv
