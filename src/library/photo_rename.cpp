/*
 * Turns a typed name into a full file name, checks that it can name a file, and renames a photo's
 * file without replacing another one. RenamePhotoFile does the file work. A case-only change,
 * where the new name already resolves to the same file, goes through a temporary name.
 * RenameCatalogItem renames the file first and updates the item only after that succeeds.
 */
#include "library/photo_rename.h"

#include <cerrno>
#include <cstring>

#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "platform/exception.h"
#include "platform/file_ops.h"
#include "platform/file_sys.h"
#include "platform/photo_write.h"

namespace fv {

namespace {

// the extension with its dot ("" when there is none; a leading dot starts no extension)
size_t ExtensionStart(const std::string& name) {
    size_t dot = name.rfind('.');
    // A dot at position 0 (".hidden") gives npos, so such a name is treated as having no
    // extension.
    if (dot == std::string::npos || dot == 0) return std::string::npos;
    return dot;
}

std::string JoinName(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // A folder that already ends in "/" gets no second slash; an empty folder leaves the name
    // relative.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Writes the reason only when the caller passed an error string, then hands the result back
// unchanged.
TRenameResult Result(std::string* error, TRenameResult r, const std::string& why) {
    if (error) *error = why;
    return r;
}

}  // namespace

std::string ComposeNewFileName(const std::string& oldName, const std::string& typed) {
    const size_t oldDot = ExtensionStart(oldName);
    const std::string oldExt = oldDot == std::string::npos ? "" : oldName.substr(oldDot);
    const size_t dot = ExtensionStart(typed);
    if (dot == std::string::npos) return typed + oldExt;
    // A trailing dot takes the old extension without its dot: "a.jpg" with "b." gives dot 1, size
    // 2, so "b." + "jpg". With no old extension, "b." stays as typed.
    if (dot + 1 == typed.size()) return typed + (oldExt.empty() ? "" : oldExt.substr(1));
    return typed;
}

std::string RefusedFileName(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (name == "." || name == "..") return "the name \"" + name + "\" names a folder";
    if (name.find('/') != std::string::npos) return "a name cannot hold \"/\"";
    if (name.find('\0') != std::string::npos) return "a name cannot hold a NUL";
    if (name.size() > 255) return "the name is longer than 255 bytes";
    return "";
}

TRenameResult RenamePhotoFile(const std::string& folder, const std::string& oldName, const std::string& newName,
                              std::string* error) {
    if (std::string why = RefusedFileName(newName); !why.empty()) return Result(error, TRenameResult::Refused, why);
    if (newName == oldName) return Result(error, TRenameResult::Same, "the old and the new name are the same");
    const std::string from = JoinName(folder, oldName), to = JoinName(folder, newName);
    if (RenameNoReplace(from, to)) return TRenameResult::Renamed;
    int err = errno;
    // Only EEXIST leads on to the same-file check; any other errno is reported as Failed with its
    // text.
    if (err != EEXIST) return Result(error, TRenameResult::Failed, std::strerror(err));
    // the new name may be the file itself under another case: then it goes via a temporary name
    TFileIdentity a, b;
    // Both paths must resolve to one identity and the target must not be a symlink; otherwise a
    // genuinely different file owns the name.
    if (!GetFileIdentity(from, a) || !GetFileIdentity(to, b) || !(a == b) || IsSymbolicLinkPath(to))
        return Result(error, TRenameResult::Exists, "a file of that name exists");
    std::string temp;
    bool aside = false;
    // Temporary names 1..99 are tried. A name that is taken moves on to the next; any other error
    // stops the search.
    for (unsigned n = 1; n < 100 && !aside; ++n) {
        temp = PhotoTempName(to, n);
        aside = RenameNoReplace(from, temp);
        if (!aside && errno != EEXIST) break;
    }
    if (!aside) return Result(error, TRenameResult::Failed, std::strerror(errno));
    if (RenameNoReplace(temp, to)) return TRenameResult::Renamed;
    err = errno;
    // the old name comes back; the file is never left under the temporary name when it can be helped
    if (!RenameNoReplace(temp, from)) return Result(error, TRenameResult::Failed, "the file is now " + temp);
    return Result(error, err == EEXIST ? TRenameResult::Exists : TRenameResult::Failed, std::strerror(err));
}

TRenameResult RenameCatalogItem(TCatalogItem* item, const std::string& newName, std::string* error) {
    if (!item) return Result(error, TRenameResult::Failed, "no photo");
    // a remote photo (the wireless card's) has no file here to rename
    if (item->IsRemoteItem()) return Result(error, TRenameResult::Failed, "not a file of this computer");
    std::string folder = item->GetFolderPath();
    TRenameResult r = RenamePhotoFile(folder, item->GetFileName(), newName, error);
    if (r != TRenameResult::Renamed) return r;
    // The item's name changes only after the file rename succeeded, so a failure leaves the item
    // and the disk in agreement.
    item->SetFileName(newName);
    RaiseCatalogUpdateEvent(item, 1);
    return r;
}

}  // namespace fv
