#pragma once
// Copying, moving and deleting files and folders the way a user expects of a file manager:
// progress and cancel, nothing lost on failure, and deleting into the desktop's trash so that
// the user can restore from there.
//
// Copy and move are all or nothing: every file is written in its destination folder without a
// name (an unnamed file where the file system has them, else a hidden temporary name), flushed to
// disk with the others written meanwhile (one flush of the file system for up to 4,096 files or
// 64 MB at a time, and before each question) and only then given its real name; when anything
// fails (disk full, permission, a source that vanished, a cancel), everything this call created
// at the destination is taken away again and every source file is still in place. A move within
// one file system renames; a move across file systems copies, reads the copy back to verify it,
// and deletes the sources only after the whole copy is verified.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EFileOpError, Exception);
// the progress callback asked to stop; nothing of the operation is left behind
FV_DECLARE_EXCEPTION(EFileOpAborted, EFileOpError);

struct TFileOpProgress {
    uint64_t BytesDone = 0, BytesTotal = 0;
    uint32_t FilesDone = 0, FilesTotal = 0;
    std::string Current;  // the source file being handled
};

// The places where a file operation touches the disk; a test names one to make it fail.
// Unnamed: a copy made as an unnamed file; failing it makes the copy take a hidden name instead,
// as on a file system without unnamed files.
enum class TFileOpStep { Read, Write, Sync, Rename, Remove, MakeDir, Unnamed };

struct TFileOpOptions {
    // an existing destination file is replaced (it is kept aside until the operation succeeded);
    // otherwise an existing file refuses the operation. Existing folders are always merged into.
    bool Replace = false;
    // called after every chunk and every file; returning false cancels (EFileOpAborted)
    std::function<bool(const TFileOpProgress&)> Progress;
    // test seam: called before each step with the path it works on; a non-zero errno makes the
    // step fail as if the system had returned that error
    std::function<int(TFileOpStep, const std::string& path)> Fault;
    // CopyIntoFolder and MoveIntoFolder: asked before a file or link at the destination is
    // replaced (existing, then the file that would take its place), on the operation's thread;
    // answers a TReplaceAnswer. Instead of Replace when set. A file the answer keeps out stays
    // where it is on both sides (a move leaves it, and its folder, at the source).
    std::function<int(const std::string& existing, const std::string& incoming)> AskReplace;
};

// the answers of AskReplace ("all" and "none" hold for the rest of the operation)
enum TReplaceAnswer : int { raNo = 0, raNoToAll = 1, raYes = 2, raYesToAll = 3, raAbort = 4 };

// Copies a file or folder (with everything below it) into targetFolder under its own name.
// Symbolic links are copied as links, never followed. Modification times and permission bits
// travel with the files. Raises EFileOpError (EFileOpAborted on cancel) after undoing its work.
void CopyIntoFolder(const std::string& source, const std::string& targetFolder, const TFileOpOptions& options = {});
// Moves a file or folder into targetFolder under its own name (see above). When the sources
// cannot all be deleted after a verified cross-device copy, the error names what is left; the
// copies stay, so nothing is lost.
void MoveIntoFolder(const std::string& source, const std::string& targetFolder, const TFileOpOptions& options = {});

// One file (or symbolic link) to an exact path in an existing folder, the name may differ from
// the source's: the copy and move of photos. The same guarantees as above; with Replace only a
// file or link at the destination gives way (never a folder or special file), and it is kept
// aside until the new file is in place and its folder is flushed. A cross-device move deletes
// the source only after the copy and its folder are flushed and the copy, read back from the
// disk, equals what was read. The same file under both names (a hard link) is refused.
void CopyFileTo(const std::string& source, const std::string& dest, const TFileOpOptions& options = {});
void MoveFileTo(const std::string& source, const std::string& dest, const TFileOpOptions& options = {});

// CopyFileTo and MoveFileTo for many files whose flushes are shared (a flush of a file costs a
// journal commit and a cache flush of the disk; one per batch instead of two per file).
// Add() writes each copy beside its destination without a name (an unnamed file, or a hidden
// temporary name where the file system has no unnamed files or too many descriptors are open) and
// does not flush it; a move within one file system waits as it is. Commit() then, for the whole
// batch, either
//   - when nothing in it replaces a file and no file system got a lone file: gives each file its
//     name without replacing anything, flushes each file system written to once (syncfs: the
//     bytes and the names; folders that only got renames are flushed themselves), reads every
//     cross-device copy back from the disk and compares it with its source, and only then deletes
//     the sources of cross-device moves. A crash before the flush ends may leave a new name with
//     an empty or partial file (as a crash during "cp" does) while every source is whole;
//   - otherwise: flushes the written files (one syncfs per file system, an fsync for a lone file),
//     reads the cross-device copies back, gives each file its name (a file it may replace
//     keeps a second name meanwhile, so the name is never empty), flushes every destination
//     folder, and only then deletes the replaced files and the sources of cross-device moves. A
//     name holds the old file or the whole new one at every moment.
// Either way no source or replaced file goes before what takes its place is on the disk under its
// name. A failure takes that file back (a failing flush: every file it covers); its source and the
// file it would have replaced stay as they were. Sources' folders are flushed last.
// options.Progress reports the bytes of the file being added (BytesDone and BytesTotal of that
// file) and cancels it; options.Fault is the test seam of every step.
class TFileBatch {
public:
    explicit TFileBatch(TFileOpOptions options = {});
    ~TFileBatch();  // what was added and not committed is taken back
    TFileBatch(const TFileBatch&) = delete;
    TFileBatch& operator=(const TFileBatch&) = delete;

    // Prepares one file (a regular file or a symbolic link) for the exact path dest in an existing
    // folder. Raises EFileOpError (EFileOpAborted on cancel) leaving nothing of this file behind;
    // files added before stay in the batch.
    void Add(const std::string& source, const std::string& dest, bool move, bool replace);
    // What the caller found by lstat just before, so that the batch does not look again: the
    // source's status and the destination's (DestExists false: nothing was there).
    struct TSeen {
        struct stat Source {};
        bool DestExists = false;
        struct stat Dest {};
    };
    void Add(const std::string& source, const std::string& dest, bool move, bool replace, const TSeen& seen);
    size_t Count() const { return FEntries.size(); }
    // bytes written since the last commit
    uint64_t Bytes() const { return FBytes; }

    struct TOutcome {
        std::string Source, Dest;
        std::string Error;    // empty: the file is at Dest (and a moved source is gone)
        bool Placed = false;  // at Dest even with an error (a cross-device source that could not be removed)
    };
    // every file added since the last commit, in order
    std::vector<TOutcome> Commit();
    // takes back everything added since the last commit
    void Discard();

private:
    struct TEntry {
        TOutcome Out;
        bool Move = false, Replace = false;
        bool SameDevice = false;  // a move by rename
        bool Link = false;        // a symbolic link (copied as a link, nothing to read back)
        std::string Temp;         // the unflushed copy under a hidden name (empty for a move by rename)
        int Fd = -1;              // or the unflushed copy as an unnamed file, open until it has its name
        std::string Aside;        // the replaced file while it is set aside
        uint64_t Size = 0;
        uint64_t DestDevice = 0;
        std::string DestFolder, SourceFolder;
        bool Failed() const { return !Out.Error.empty(); }
    };
    bool Faulted(TFileOpStep step, const std::string& path);
    void WriteCopy(TEntry& e, const struct stat& st);
    void KeepDevice(const TEntry& e, int fd, const std::string& dst);
    bool Verify(TEntry& e, int back, int openErr);
    void TakeBack(TEntry& e);
    void Fail(TEntry& e, const std::string& what, const std::string& path, int err);

    // a descriptor on each destination file system, open before anything was written there, so
    // that its flush reports every write-back error since
    struct TDevice {
        uint64_t Device = 0;
        int Fd = -1;
        size_t Written = 0;
    };
    void CloseDevices();
    // the steps of Commit: the written files flushed (the file systems whose flush succeeded),
    // the cross-device copies read back, the files put under their names, the folders flushed
    // (those on a file system in flushed are on the disk already)
    std::vector<uint64_t> FlushWritten();
    void ReadBackMoves();
    void PlaceAll();
    void FlushFolders(const std::vector<uint64_t>& flushed);
    void AddSeen(const std::string& source, const std::string& dest, bool move, bool replace, const TSeen* seen);
    // a folder resolved (links and "..") with its status and whether this process may take files
    // out of it; each folder once a batch (its files share one or two)
    struct TFolderInfo {
        std::string Real;
        int StatErr = 0;  // errno of its stat, 0 when it is there
        struct stat St {};
        int WriteErr = -1;  // errno of access(W_OK), 0 when writable, -1 not asked yet
    };
    TFolderInfo& Folder(std::string_view folder);
    std::map<std::string, TFolderInfo, std::less<>> FFolders;  // since the last commit

    TFileOpOptions FOpt;
    std::vector<TEntry> FEntries;
    std::unordered_set<std::string> FDests;  // the entries' destinations
    std::vector<TDevice> FDevices;
    std::vector<uint8_t> FBuf, FBuf2;
    uint64_t FBytes = 0;
};

// freedesktop.org trash: the home trash ($XDG_DATA_HOME/Trash) for paths on its file system,
// otherwise the volume's "$topdir/.Trash/$uid" (when that folder is set up by the administrator:
// sticky, not a link) or "$topdir/.Trash-$uid". Writes the ".trashinfo" entry (Path, DeletionDate)
// before moving the file, and removes it again when the move fails. Returns the path of the file
// inside the trash's "files" folder. Raises EFileOpError when no trash can take the path.
std::string MoveToTrash(const std::string& path);
// The name of the n-th try (1 = the name itself, then ".2", ".3", ...) for a file in the trash,
// shortened when needed so that it and its ".trashinfo" stay within one file name's length.
std::string TrashEntryName(const std::string& name, int n);
// the home trash folder ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash)
std::string HomeTrashFolder();
// "%"-escaping of a path for the trash info file (RFC 2396 style: "/" and !*'() are kept too)
std::string TrashEscapePath(const std::string& path);

}  // namespace fv

namespace fv {

// Flushes a written file to the disk (data and size); false with errno set on failure.
bool FlushFileToDisk(int fd);
// Puts a completely written and flushed file `temp` in place of `path` in one rename, so that
// `path` is at every moment either the old or the new file. The file it replaces is kept as
// `backup` (the previous backup goes): a second link to it where the file system has links,
// otherwise a rename just before the new file comes in. Errors while keeping the backup are
// ignored; a failing final rename raises EFileOpError and removes `temp`.
void InstallFileWithBackup(const std::string& temp, const std::string& path, const std::string& backup);

}  // namespace fv

namespace fv {

// The identity of the file or folder a path names (links followed): device and inode. Walks
// over folders use it to notice a folder they have been in already (a link back up the tree).
struct TFileIdentity {
    uint64_t Device = 0, Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
    bool operator<(const TFileIdentity& o) const { return Device != o.Device ? Device < o.Device : Inode < o.Inode; }
};
bool GetFileIdentity(const std::string& path, TFileIdentity& out);

}  // namespace fv

namespace fv {

// Renames a file or folder without replacing anything at the new name; false with errno set.
bool RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace fv
