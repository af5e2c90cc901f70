#pragma once
// Renaming a photo's file: the name the user typed becomes the new name (its extension added when
// left out), an existing file is never replaced, and a change of case alone works on the
// case-insensitive file systems of memory cards too.
#include <string>

namespace fv {

class TCatalogItem;

// The new name for a file `oldName` when the user typed `typed`: without extension the old one is
// appended; a typed name ending in "." gets the old extension without its dot; another extension
// is kept as typed ("a.jpg": "b" -> "b.jpg", "b." -> "b.jpg", "b.png" -> "b.png").
std::string ComposeNewFileName(const std::string& oldName, const std::string& typed);

// "" when the name can name a file in a folder, else why not: empty, ".", "..", a "/" or a NUL in
// it, or longer than 255 bytes.
std::string RefusedFileName(const std::string& name);

enum class TRenameResult { Renamed, Same, Refused, Exists, Failed };

// Renames folder/oldName to folder/newName without replacing anything. When newName already
// names the same file (a case-only change on a case-insensitive file system) the file goes via a
// temporary name. `error` gets the reason of anything but Renamed.
TRenameResult RenamePhotoFile(const std::string& folder, const std::string& oldName, const std::string& newName,
                              std::string* error = nullptr);

// The rename of a catalog item: the file first, the item's name only after it succeeded, then the
// catalog event 1 for the item.
TRenameResult RenameCatalogItem(TCatalogItem* item, const std::string& newName, std::string* error = nullptr);

}  // namespace fv
