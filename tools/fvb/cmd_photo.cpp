// fvb date / rename: the changes the browser makes to one photo file, through the same code.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "core/file_functions.h"
#include "image/exif_jpeg_save.h"
#include "image/image_decode.h"
#include "library/catalog_item.h"
#include "library/exif_date_changer.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "library/photo_rename.h"
#include "library_session.h"
#include "metadata/jpeg_info.h"
#include "metadata/tiff_info.h"
#include "platform/file_sys.h"
#include "platform/photo_write.h"
#include "platform/stream.h"

namespace fv::fvb {

namespace {

// the absolute name of a file named on the command line; "" (with a message) for a relative name
// when the working folder is gone
std::string FullPath(const std::string& path) {
    // The error code keeps `current_path` from throwing when the working folder has been removed;
    // the error only matters for a relative name.
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    // Only a leading '/' counts as absolute, so an empty name is treated as relative and needs the
    // working folder.
    const bool absolute = !path.empty() && path[0] == '/';
    if (ec && !absolute) {
        std::fprintf(stderr, "fvb: %s: the working folder cannot be read: %s\n", ShownName(path).c_str(),
                     ec.message().c_str());
        return "";
    }
    // For an absolute name the base is "/", so `here` (possibly empty after an error) is not used;
    // trailing delimiters are removed so that `FolderPart` and `NamePart` split at the last real
    // name.
    return ExcludeTrailingPathDelimiters(ExpandRelativePath(absolute ? std::string(1, '/') : here.string(), path));
}

std::string FolderPart(const std::string& full) {
    // For example, "/a/b.jpg" gives "/a", while "/b.jpg" (slash at 0) or a name with no slash
    // gives "/".
    size_t p = full.rfind('/');
    return p == std::string::npos || p == 0 ? "/" : full.substr(0, p);
}

std::string NamePart(const std::string& full) {
    // For example, "/a/b.jpg" gives "b.jpg"; a name without a slash is returned whole.
    size_t p = full.rfind('/');
    return p == std::string::npos ? full : full.substr(p + 1);
}

// "yyyy-mm-dd hh:nn:ss" (the time may be left out)
bool ParseDateTime(const std::string& s, TDateTime& out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char tail = 0;
    // `sscanf` counts the fields filled: a date alone gives 3 and a full date and time gives 6; a
    // time without seconds gives 5, and any trailing character fills `tail` and gives 7, so both
    // are rejected.
    int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &se, &tail);
    if (n != 3 && n != 6) return false;
    TDateTime date = 0, time = 0;
    // Out-of-range fields fail here; a date given alone keeps h, mi and se at zero, which encodes
    // midnight.
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, se, 0, time)) return false;
    out = date + time;
    // Only a positive result is accepted, so callers can keep 0 as "no date given".
    return out > 0;
}

// the photo's shooting date as the library reads it: EXIF, else the file's time
TDateTime FileShootingDate(const std::string& path, bool isJpeg) {
    TDateTime date = 0;
    if (isJpeg) {
        // Only the EXIF part of the JPEG is asked for.
        uint8_t options = jiExif;
        TJpegInfoExRec rec;
        if (ReadJpegInfoExFromFile(path, options, rec)) date = rec.ShootingDate;
        // The record is freed whether or not the read succeeded.
        FreeJpegInfoEx(rec);
    } else {
        // A stream that cannot be opened or read throws; the exception is dropped so the file's
        // time is used instead.
        try {
            TFileStream f(path, TFileStream::fmOpenRead);
            if (FindTiffHeader(f)) {
                TTiffInfoRec rec;
                ReadTiffInfo(f, false, rec);
                date = rec.ShootingDate;
            }
        } catch (const std::exception&) {
        }
    }
    // A zero or negative EXIF date counts as missing.
    if (date > 0) return date;
    int64_t sec = 0;
    int32_t nsec = 0;
    // Only whole seconds are used; if the time cannot be read the result stays 0.
    if (ReadModificationTime(path, sec, nsec) == TFileTimeResult::Ok) date = UnixToLocalDateTime(static_cast<double>(sec));
    return date;
}

// the library's item of a file, when its folder is in the library
TCatalogItem* LibraryItem(const std::string& full) {
    // With no folder tree loaded, or a folder the library does not hold, there is no item and the
    // caller changes the file alone.
    TFolder* f = CorvaFolders() ? CorvaFolders()->FindFolderByPath(FolderPart(full)) : nullptr;
    return f ? f->FindItem(NamePart(full)) : nullptr;
}

int DateUsage() {
    std::fprintf(stderr, "usage: fvb date --to \"yyyy-mm-dd hh:nn:ss\" [--year] [--month] [--day] [--time] FILE...\n"
                         "  without a part option the whole date and time is taken\n");
    // Status 2 marks a usage error, as in the other commands.
    return 2;
}

const char* OutcomeText(TDateChange c) {
    switch (c) {
    case TDateChange::Unchanged: return "unchanged";
    case TDateChange::Rewritten: return "rewritten";
    case TDateChange::FileTimeSet: return "file-time";
    case TDateChange::Failed: return "failed";
    }
    // Reached only for a value outside the four cases.
    return "?";
}

}  // namespace

int CmdDate(const TArgs& args) {
    TDateTime target = 0;
    uint8_t flags = 0;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A "--to" with no value after it falls through to the '-' branch and so to the usage
        // text.
        if (a == "--to" && i + 1 < args.size()) {
            if (!ParseDateTime(args[++i], target)) return DateUsage();
        } else if (a == "--year") flags |= dcYear;
        else if (a == "--month") flags |= dcMonth;
        else if (a == "--day") flags |= dcDay;
        else if (a == "--time") flags |= dcTime;
        else if (!a.empty() && a[0] == '-') return DateUsage();
        else files.push_back(a);
    }
    // A `target` of 0 means "--to" was never given.
    if (target <= 0 || files.empty()) return DateUsage();
    // With no part option, every part of the date and time is changed.
    if (flags == 0) flags = dcAll;
    // photos of the library move to their new day in its calendar; other files are changed alone
    TLibrarySession session;
    // The session's own failure status becomes the exit status.
    if (!session.Open()) return session.FailStatus;
    const bool library = true;
    int failed = 0;
    std::vector<std::string> written;
    for (const std::string& file : files) {
        const std::string full = FullPath(file);
        // `FullPath` has already printed the reason.
        if (full.empty()) {
            ++failed;
            continue;
        }
        std::string error;
        TFileLayout layout = SniffFile(full, error);
        if (layout == flUnreadable) {
            std::fprintf(stderr, "fvb: %s: %s\n", ShownName(file).c_str(), error.c_str());
            ++failed;
            continue;
        }
        TCatalogItem* item = library ? LibraryItem(full) : nullptr;
        const bool isJpeg = layout == flJpeg;
        // The library's stored date wins when it is positive; otherwise the date is read from the
        // file the same way the library reads it, and this becomes the old date the change starts
        // from.
        const TDateTime old = item && item->GetShootingDate() > 0 ? item->GetShootingDate() : FileShootingDate(full, isJpeg);
        TDateChangeResult r = ChangeFileShootingDate(full, isJpeg, old, target, flags);
        // A failed file is counted and reported, and the remaining files are still processed.
        if (r.Outcome == TDateChange::Failed) {
            std::fprintf(stderr, "fvb: %s: the shooting date could not be changed: %s\n", ShownName(file).c_str(),
                         r.Error.c_str());
            ++failed;
            continue;
        }
        // An unchanged file is neither flushed nor written back to its library item.
        if (r.Outcome != TDateChange::Unchanged) {
            written.push_back(full);
            if (item) {
                item->SetShootingDate(r.NewDate);
                // The item's file time is updated only when the change reports a positive one.
                if (r.FileTime > 0) item->SetFileTime(r.FileTime);
            }
        }
        // One tab-separated line per file that did not fail: shown name, outcome and new date.
        std::printf("%s\t%s\t%s\n", ShownName(file).c_str(), OutcomeText(r.Outcome), DateText(r.NewDate).c_str());
    }
    FlushFileSystemsOf(written);
    // The session is told whether anything was written; a failing close makes the exit status 1
    // even when every file succeeded.
    if (library && !session.Close(!written.empty())) return 1;
    return failed ? 1 : 0;
}

int CmdRename(const TArgs& args) {
    // Exactly FILE and NAME are required, and a FILE starting with '-' is read as an option.
    if (args.size() != 2 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr, "usage: fvb rename FILE NAME   (NAME without extension keeps the old one)\n");
        return 2;
    }
    const std::string full = FullPath(args[0]);
    if (full.empty()) return 1;
    // The usage text says a NAME without an extension keeps the old one.
    const std::string newName = ComposeNewFileName(NamePart(full), args[1]);
    TLibrarySession session;
    if (!session.Open()) return session.FailStatus;
    const bool library = true;
    TCatalogItem* item = library ? LibraryItem(full) : nullptr;
    std::string error;
    // A library item is renamed through the catalog so the library follows the change; any other
    // file is renamed on disk alone.
    TRenameResult r = item ? RenameCatalogItem(item, newName, &error) : RenamePhotoFile(FolderPart(full), NamePart(full), newName, &error);
    // The session closes before the outcome is reported, and the result of closing is not checked
    // here.
    if (library) session.Close(r == TRenameResult::Renamed);
    if (r != TRenameResult::Renamed) {
        std::fprintf(stderr, "fvb: %s: the file could not be renamed to %s: %s\n", ShownName(args[0]).c_str(),
                     ShownName(newName).c_str(), error.c_str());
        return 1;
    }
    std::printf("%s\n", ShownName(newName).c_str());
    return 0;
}

namespace {

int SaveAsUsage() {
    std::fprintf(stderr, "usage: fvb save-as FILE OUT [--size WxH [--crop]] [--quality Q] [--replace]\n"
                         "  the photo upright as a JPEG with its camera data; --size fits it into the box (0 for a\n"
                         "  side takes the photo's own), --crop covers the box and cuts the middle; quality 10..100\n"
                         "  (90); an existing OUT is replaced only with --replace\n");
    return 2;
}

}  // namespace

int CmdSaveAs(const TArgs& args) {
    TSaveAsRequest r;
    std::vector<std::string> names;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--size" && i + 1 < args.size()) {
            int w = 0, h = 0;
            char tail = 0;
            // "800x600" fills 2 fields and passes; "800x600x" fills 3 and fails; "0x600" is
            // allowed, but "0x0" and sides above 16000 are refused.
            if (std::sscanf(args[++i].c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 0 || h < 0 || w > 16000 || h > 16000 ||
                (w == 0 && h == 0))
                return SaveAsUsage();
            r.Resize = true;
            r.Width = w;
            r.Height = h;
        } else if (a == "--crop") r.KeepAspect = false;
        else if (a == "--quality" && i + 1 < args.size()) {
            // The quality must lie between 10 and 100.
            if (!ParseInt(args[++i], 10, 100, r.Save.Quality)) return SaveAsUsage();
        } else if (a == "--replace") r.Save.Replace = true;
        else if (!a.empty() && a[0] == '-') return SaveAsUsage();
        else names.push_back(a);
    }
    // Without exactly two names the request is refused, as is "--crop" without "--size".
    if (names.size() != 2 || (!r.KeepAspect && !r.Resize)) return SaveAsUsage();
    r.Source = FullPath(names[0]);
    const std::string dest = FullPath(names[1]);
    if (r.Source.empty() || dest.empty()) return 1;
    uint8_t kind = 0;
    // Only picture types with a registered kind can be saved.
    if (!RegisteredKind(r.Source, kind)) {
        std::fprintf(stderr, "fvb: %s: not a picture type the browser knows\n", ShownName(names[0]).c_str());
        return 1;
    }
    r.Kind = kind;
    try {
        TImageInfoRec info;
        GetImageInfo(r.Source, r.Kind, info);
        // A pixel format of 0 or a width of 0 or less means nothing could be decoded.
        if (info.PixelFormat == 0 || info.Width <= 0) {
            std::fprintf(stderr, "fvb: %s: no picture could be read\n", ShownName(names[0]).c_str());
            return 1;
        }
        // The source orientation is passed on so the saved JPEG comes out upright.
        r.Orientation = info.Orientation;
        const int64_t size = SavePhotoAs(r, dest);
        // `SavePhotoAs` returns 0 for an empty picture, a negative value when the JPEG was written
        // without camera data, and the byte size otherwise.
        if (size == 0) {
            std::fprintf(stderr, "fvb: %s: the picture is empty\n", ShownName(names[0]).c_str());
            return 1;
        }
        if (size < 0) std::printf("%s\twithout camera data\n", ShownName(names[1]).c_str());
        else std::printf("%s\t%lld bytes\n", ShownName(names[1]).c_str(), static_cast<long long>(size));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fvb: %s: %s\n", ShownName(names[0]).c_str(), TerminalText(e.what()).c_str());
        return 1;
    }
}

}  // namespace fv::fvb
