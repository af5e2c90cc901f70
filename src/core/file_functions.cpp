/*
 * Gathers the program's file utilities: path text helpers that strip or add "/" delimiters, lookup
 * of the home, data and desktop user folders from the environment and the desktop's user-dirs
 * file, folder permission checks, drive facts from the mount table, and the program's own version
 * strings. The delimiter helpers are the base the rest builds on: folder lookup, path
 * normalisation, the subfolder test and folder creation all trim or add delimiters through them.
 * Every permission check reads one attribute word built from the file facts of the folder and its
 * parent. No state is kept between calls.
 */
#include "core/file_functions.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/file_sys.h"
#include "platform/fs.h"
#include "version_info.h"

namespace fv {
namespace {

// A variable that is set but empty counts as unset, so HOME="" falls through to the system's
// record of the user.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string HomeFolder() {
    std::string h = EnvOr("HOME", "");
    if (h.empty()) h = ThisUserHomeFolder();
    // A home of "/" trims to empty, which every caller treats as having no home folder.
    return ExcludeTrailingPathDelimiters(h);
}

const char* const kVersionValues[10] = {
    "Kestrona",           "Folvane Browser", FV_VERSION_STRING,   "folvane-browser",
    "Copyright (C) Kestrona", "",            "folvane-browser",   "Folvane Browser",
    FV_VERSION_STRING,    ""};

}  // namespace

std::string GetComputerNameStr() {
    std::string name = ThisHostName();
    return name.empty() ? std::string("Unknown") : name;
}

std::string GetUserNameStr() {
    std::string name = ThisUserName();
    return name.empty() ? std::string("Unknown") : name;
}

std::string GetAppDataFolder() {
    std::string home = HomeFolder();
    if (home.empty()) return {};
    // e.g. HOME=/home/u without XDG_DATA_HOME gives "/home/u/.local/share".
    return ExcludeTrailingPathDelimiters(EnvOr("XDG_DATA_HOME", home + "/.local/share"));
}

namespace {

// one folder of the desktop's user-dirs.dirs ("XDG_<key>_DIR"), else $HOME/<fallback>
std::string UserDirFolder(const std::string& key, const std::string& fallback) {
    std::string home = HomeFolder();
    if (home.empty()) return {};
    // The answer when the file is missing or holds no usable line for the key.
    std::string pictures = home + "/" + fallback;
    const std::string dirs = EnvOr("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs";
    // a small text file of the desktop's; only a regular file, and only its first 64 KB
    if (IsRegularFilePath(dirs)) {
        std::ifstream in(dirs, std::ios::binary);
        std::string text(64 * 1024, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // gcount is the number of bytes actually read, so a shorter file leaves no zero padding
        // behind for the line split.
        text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        std::istringstream lines(text);
        // The loop does not stop at a match, so a later line for the same key overrides an earlier
        // one.
        for (std::string line; std::getline(lines, line);) {
            const std::string name = "XDG_" + key + "_DIR=";
            if (line.compare(0, name.size(), name) != 0) continue;
            std::string v = line.substr(name.size());
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            // e.g. "\"$HOME/Bilder\"" loses its quotes and becomes "/home/u/Bilder"; "$HOMEX" is
            // neither expanded nor absolute, so that line is skipped.
            if (v.compare(0, 5, "$HOME") == 0 && (v.size() == 5 || v[5] == '/')) v = home + v.substr(5);
            else if (v.empty() || v[0] != '/') continue;
            pictures = v;
        }
    }
    pictures = ExcludeTrailingPathDelimiters(pictures);
    // A value of "$HOME" or "$HOME/" trims to the home folder itself and is answered as empty.
    return pictures.empty() || pictures == home ? std::string() : pictures;
}

}  // namespace

std::string GetPicturesFolder() { return UserDirFolder("PICTURES", "Pictures"); }
std::string GetDesktopFolder() { return UserDirFolder("DESKTOP", "Desktop"); }
std::string GetMusicFolder() { return UserDirFolder("MUSIC", "Music"); }

std::string ExcludeLeadingPathDelimiters(const std::string& s) {
    size_t p = s.find_first_not_of(kPathDelim);
    return p == std::string::npos ? std::string() : s.substr(p);
}

std::string ExcludeTrailingPathDelimiters(const std::string& s) {
    size_t p = s.find_last_not_of(kPathDelim);
    // Text made only of delimiters gives empty, for this helper and the leading one alike.
    return p == std::string::npos ? std::string() : s.substr(0, p + 1);
}

std::string IncludeLeadingPathDelimiter(const std::string& s) {
    return kPathDelim + ExcludeLeadingPathDelimiters(s);
}

std::string IncludeTrailingPathDelimiter(const std::string& s) {
    // e.g. "a//" becomes "a/", and "" becomes "/".
    return ExcludeTrailingPathDelimiters(s) + kPathDelim;
}

std::string ReplaceInvalidFileNameChars(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        switch (c) {
            case '"': case '*': case '?': case '\\': case '/': case ':': case '<': case '>': case '|':
                c = '-';
                break;
            default: break;
        }
    }
    return out;
}

namespace {
// Segment walk after the root: "." skipped, ".." back to the parent (never above the root),
// anything else (an empty segment included) appended after exactly one delimiter.
std::string NormalisePath(const std::string& path) {
    // Trace of "/a//b/./c/../d": segments a, "", b, ".", c, "..", d give "/a", "/a/", "/a/b",
    // unchanged, "/a/b/c", "/a/b", "/a/b/d"; the empty segment adds no second delimiter.
    std::string gathered;
    size_t pos = 0;
    // a relative text's first segment starts at 0, an absolute one's after the root
    if (!path.empty() && path[0] == kPathDelim) pos = 1;
    while (true) {
        size_t next = path.find(kPathDelim, pos);
        std::string seg = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (seg == ".") {
        } else if (seg == "..") {
            std::string t = ExcludeTrailingPathDelimiters(gathered);
            size_t cut = t.find_last_of(kPathDelim);
            // At the top, "/a" with ".." leaves empty and "" stays empty, so the walk never climbs
            // above the root.
            gathered = cut == std::string::npos ? std::string() : t.substr(0, cut);
        } else {
            if (gathered.empty() || gathered.back() != kPathDelim) gathered += kPathDelim;
            gathered += seg;
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return IncludeLeadingPathDelimiter(gathered);
}
}  // namespace

std::string ExpandRelativePath(const std::string& baseFolder, const std::string& path) {
    // e.g. "/x/../y" normalises to "/y" and is answered as "/y/".
    if (!path.empty() && path[0] == kPathDelim) return IncludeTrailingPathDelimiter(NormalisePath(path));
    // e.g. base "/home/u" with "p/../q" walks "/home/u/p/../q" to "/home/u/q"; a trailing
    // delimiter in the path survives as an empty last segment.
    return NormalisePath(IncludeTrailingPathDelimiter(baseFolder) + ExcludeLeadingPathDelimiters(path));
}

bool DirectoryExists(const std::string& path) { return IsDirectoryPath(path); }

bool FileExists(const std::string& path) { return IsRegularFilePath(path); }

bool ForceDirectories(const std::string& path) {
    std::string p = ExcludeTrailingPathDelimiters(path);
    // A path made only of delimiters means the root, which is only checked, never created.
    if (p.empty()) return DirectoryExists("/");
    if (DirectoryExists(p)) return true;
    size_t slash = p.find_last_of(kPathDelim);
    // Parents are made first, deepest call first; a slash at index 0 means the parent is the root,
    // which is not recursed into.
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash))) return false;
    return MakeDirectory(p, 0755);
}

bool GetDriveInfo(const std::string& path, TDriveInfoRec& info) {
    // The serial and name stay at their unknown values on every false return; Drive and type may
    // already be filled when only the volume facts fail.
    info.DriveType = DRIVE_NO_ROOT_DIR;
    info.SerialNumber = 0xFFFFFFFFu;
    info.VolumeName = "Unknown";
    info.Drive.clear();
    try {
        TMountEntry m;
        if (!FindMountFor(ReadMountTable(), path, m)) return false;
        // The root mount keeps "/" because trimming it would leave empty.
        info.Drive = m.MountPoint == "/" ? m.MountPoint : ExcludeTrailingPathDelimiters(m.MountPoint);
        info.DriveType = DriveTypeOf(m);
        TVolumeFacts facts;
        if (!ReadVolumeFacts(m, facts)) return false;
        info.SerialNumber = facts.Serial;
        // a volume without a label is named "Unknown", like one whose facts cannot be read
        info.VolumeName = facts.Label.empty() ? std::string("Unknown") : facts.Label;
        return true;
    } catch (...) {
        // A throw may come after the serial was already set, so both unknown values are put back.
        info.SerialNumber = 0xFFFFFFFFu;
        info.VolumeName = "Unknown";
        return false;
    }
}

bool IsSubFolder(const std::string& parent, const std::string& child) {
    std::string p = IncludeTrailingPathDelimiter(parent);
    std::string c = IncludeTrailingPathDelimiter(child);
    // Delimiters are appended first so that "/a" does not count as the parent of "/ab"; equal
    // paths are not subfolders.
    if (p == c) return false;
    return c.compare(0, p.size(), p) == 0;
}

namespace {

// what may be done with a path
enum : uint32_t {
    kCanCopy = 0x00000001u,
    kCanMove = 0x00000002u,
    kCanRename = 0x00000010u,
    kCanDelete = 0x00000020u,
    kIsFolder = 0x20000000u,
    kInFileSystem = 0x40000000u,
};

uint32_t GetShellAttributes(const std::string& folder) {
    std::string f = ExcludeTrailingPathDelimiters(folder);
    // Empty text after trimming stands for the root.
    if (f.empty()) f.push_back(kPathDelim);
    TFileFacts st;
    // Unreadable facts give 0, so every folder check answers false.
    if (!ReadFileFacts(f, st)) return 0;
    uint32_t attrs = kInFileSystem;
    if (st.IsDirectory) attrs |= kIsFolder;
    // A folder must also grant execute (search) permission before its contents can be reached for
    // a copy.
    if (HasAccess(f, kAccessRead | (st.IsDirectory ? kAccessExecute : 0))) attrs |= kCanCopy;
    // moving, deleting and renaming need write access to the parent; a mount point stays put
    if (f != "/") {
        size_t slash = f.find_last_of('/');
        std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : f.substr(0, slash);
        TFileFacts pst;
        // A folder on another device than its parent is a mount root and gets no move, delete or
        // rename.
        bool mountRoot = ReadFileFacts(parent, pst) && pst.Device != st.Device;
        if (!mountRoot && HasAccess(parent, kAccessWrite | kAccessExecute))
            attrs |= kCanMove | kCanDelete | kCanRename;
    }
    return attrs;
}

bool IsFileSystemFolder(const std::string& folder) {
    uint32_t a = GetShellAttributes(folder);
    return (a & kIsFolder) && (a & kInFileSystem);
}

bool FolderWith(const std::string& folder, uint32_t bit) {
    uint32_t a = GetShellAttributes(folder);
    return (a & kIsFolder) && (a & kInFileSystem) && (a & bit);
}

bool CanCopyFolder(const std::string& folder) { return FolderWith(folder, kCanCopy); }
bool CanMoveFolder(const std::string& folder) { return FolderWith(folder, kCanMove); }

}  // namespace

bool CanDeleteFolder(const std::string& folder) { return FolderWith(folder, kCanDelete); }
bool CanRenameFolder(const std::string& folder) { return FolderWith(folder, kCanRename); }

bool CanCopyFolderTo(const std::string& source, const std::string& target) {
    // Copying "/a" into "/a/b" is refused, since the target lies below the source.
    return CanCopyFolder(source) && IsFileSystemFolder(target) && !IsSubFolder(source, target);
}

bool CanMoveFolderTo(const std::string& source, const std::string& target) {
    return CanMoveFolder(source) && IsFileSystemFolder(target) && !IsSubFolder(source, target);
}

// Resolves the /proc/self/exe link, so the answer is the real path of the running program.
std::string GetModuleFileName() { return ResolvedPath("/proc/self/exe"); }

std::string GetFileVersionString(const std::string& file, int keyIndex) {
    if (keyIndex < 0 || keyIndex > 9) return {};
    std::string self = GetModuleFileName();
    std::string real = ResolvedPath(file);
    // Both paths are resolved first, so a link to the program's file also counts as the program.
    if (self.empty() || real != self) return {};
    return kVersionValues[keyIndex];
}

}  // namespace fv
