#pragma once
// Which drop a target takes and what it reports: the effect codes (the system's drop effects in
// the low 16 bits, what was done above them), the default effect from the keys, and the rule of
// each target of the program, free of any toolkit.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace fv {

class TCustomFolder;

enum : uint32_t {
    kDropNone = 0,
    kDropCopy = 1,
    kDropMove = 2,
    kDropLink = 4,
    // reported by the targets
    kEffectTrayAdded = 1,            // photos added to the tray
    kEffectDatesChanged = 2,         // shooting dates changed (a calendar node)
    kEffectPhotosCopied = 0x00010001,  // copied into a disk folder, or added to an album or tag
    kEffectPhotosMoved = 0x00020002,   // moved into a disk folder; the month grid's day change too
    kEffectFolderCopied = 0x00040001,
    kEffectFolderMoved = 0x00080002,
    kEffectScroll = 0x80000000u,     // the target scrolled while the pointer was over its edge
};

// an album type whose albums stand for a disk path (their description)
constexpr int kLinkedAlbumType = 9;

// Copy when Ctrl is held or the right button drags, otherwise move; other programs' files copy
// unless Shift asks for a move (we never take another program's files away unasked).
uint32_t DefaultDropEffect(bool ctrl, bool rightButton, bool foreign = false, bool shift = false);

// The catalog grid: copy when drops are enabled, the drag carries our items, and its source
// folder is known and not the folder shown; none otherwise.
uint32_t GridDropEffect(bool enabled, bool ownItems, const TCustomFolder* source, const TCustomFolder* shown);

// A folder tree, photos: refused on their own folder, on a linked album that has subfolders or
// is the tree's root; accepted otherwise.
bool PhotosAcceptedOn(const TCustomFolder* source, const TCustomFolder* target, const TCustomFolder* treeRoot);
// A folder tree, a folder: refused on itself, its parent and any folder inside it; accepted only
// with the same category and album type, and never on a linked album.
bool FolderAcceptedOn(const TCustomFolder* source, const TCustomFolder* target);

// The paths a folder drag offers other programs (a file manager): a disk folder its own path, an
// album standing for a disk path (album type 9) that path, its description; none for any other.
std::vector<std::string> FolderDragPaths(const TCustomFolder* folder);

// what a drop of photos does on a tree node, by the node's category
enum class TPhotoDrop { None, CopyOrMove, AddToAlbum, ChangeDate };
TPhotoDrop PhotoDropOn(const TCustomFolder* target);

// The calendar month grid: our items on a cell with a date move (2), anything else none.
uint32_t MonthGridDropEffect(bool ownItems, bool cellHasDate);

// The shooting-date change a drop of photos on a calendar node (or a day of the month grid) asks
// for: the parts of the date that change (the flags of the date change) and the target, the node's
// date completed from the first photo's (its time of day always; its day for a month node, its
// month and day for a year node, the day clamped to the month's length). False for the root or a
// node that is not of the calendar.
bool CalendarDropDate(int nodeKind, TDateTime nodeDate, TDateTime firstPhoto, uint8_t& flags, TDateTime& target);

// The code a tree reports for a drop of photos it carried out (copy or move into a disk folder,
// album, calendar node).
uint32_t PhotoDropResult(TPhotoDrop action, bool copy);

// the source re-lists after its drag only on exactly this
constexpr bool SourceMustRelist(uint32_t effect) { return effect == kEffectDatesChanged; }

}  // namespace fv
