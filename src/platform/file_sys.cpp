/*
 * Implements the declarations of file_sys.h as thin wrappers over POSIX calls, each reporting
 * failure as false, an empty string or a result code rather than raising. Stat results from
 * ReadFileFacts and ListDirectory go through FillFacts into TFileFacts. Both folder walks open the
 * folder as a descriptor and stat each entry relative to it. The time functions hold their
 * descriptor in TFd, so every early return closes it.
 */
#include "platform/file_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace fv {

namespace {

// Copies only the fields TFileFacts keeps; the nanosecond parts come from st_mtim and st_ctim.
void FillFacts(const struct stat& st, TFileFacts& f) {
    f.IsDirectory = S_ISDIR(st.st_mode);
    f.IsFile = S_ISREG(st.st_mode);
    f.Size = static_cast<int64_t>(st.st_size);
    f.MTimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    f.MTimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    // Looks only at the owner's write bit, not at who the caller is, so root still sees a file of
    // mode 0444 as read-only.
    f.ReadOnly = (st.st_mode & S_IWUSR) == 0;
    f.Device = static_cast<uint64_t>(st.st_dev);
    f.Inode = static_cast<uint64_t>(st.st_ino);
    f.CTimeSec = static_cast<int64_t>(st.st_ctim.tv_sec);
    f.CTimeNsec = static_cast<int32_t>(st.st_ctim.tv_nsec);
}

// Owns one descriptor and closes it on destruction when it is non-negative; it cannot be copied,
// so no descriptor is closed twice.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

}  // namespace

bool ReadFileFacts(const std::string& path, TFileFacts& out) {
    struct stat st;
    // An empty path fails before any system call; stat follows links, so a dangling link also
    // returns false.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    FillFacts(st, out);
    return true;
}

bool IsDirectoryPath(const std::string& path) {
    TFileFacts f;
    return ReadFileFacts(path, f) && f.IsDirectory;
}

bool IsRegularFilePath(const std::string& path) {
    TFileFacts f;
    return ReadFileFacts(path, f) && f.IsFile;
}

bool IsSymbolicLinkPath(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TDirListResult ListDirectory(const std::string& path,
                             const std::function<bool(std::string_view, bool)>& wantName,
                             const std::function<void(std::string_view, const TFileFacts&)>& onEntry) {
    // An empty path lists the root folder.
    int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // ENOENT or ENOTDIR (the path, or a part of it, is missing or not a folder) gives NotFound;
    // any other error, such as EACCES, gives Failed.
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? TDirListResult::NotFound : TDirListResult::Failed;
    // On success the DIR owns fd and closedir closes it; only when fdopendir fails is fd closed
    // here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return TDirListResult::Failed;
    }
    TDirListResult result = TDirListResult::Ok;
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) result = TDirListResult::Failed;
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        std::string_view name(n);
        // DT_UNKNOWN is counted because some file systems do not fill d_type, and DT_LNK because
        // the link may point to a folder.
        bool maybeDir = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN || e->d_type == DT_LNK;
        if (!wantName(name, maybeDir)) continue;
        struct stat st;
        if (::fstatat(fd, n, &st, 0) != 0) continue;  // vanished or a dangling link
        TFileFacts facts;
        FillFacts(st, facts);
        onEntry(name, facts);
    }
    ::closedir(dir);
    return result;
}

int64_t FolderFilesBytes(const std::string& folder) {
    if (folder.empty()) return 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int64_t total = 0;
    // "." and ".." are not skipped here, but they are folders, so the S_ISREG test leaves them out
    // of the sum.
    while (dirent* e = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
    }
    ::closedir(dir);
    return total;
}

bool MakeDirectory(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    // EEXIST counts as success only when the path is a folder; stat follows links, so a link to a
    // folder counts too.
    return errno == EEXIST && IsDirectoryPath(path);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool HasAccess(const std::string& path, int accessBits) {
    int mode = ((accessBits & kAccessRead) ? R_OK : 0) | ((accessBits & kAccessWrite) ? W_OK : 0) |
               ((accessBits & kAccessExecute) ? X_OK : 0);
    // With no bits asked for, only existence is checked (F_OK); access checks against the real
    // user, not the effective one.
    return ::access(path.c_str(), mode == 0 ? F_OK : mode) == 0;
}

std::string ResolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string ThisHostName() {
    char buf[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
    // truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

namespace {
// one field of a user's entry in the user database, "" when there is none
std::string UserField(uid_t uid, char* passwd::*field) {
    passwd pw{};
    passwd* res = nullptr;
    char buf[4096];
    // Any lookup error, a user missing from the database, or a null field all give "".
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &res) != 0 || !res || !(res->*field)) return {};
    return res->*field;
}
}  // namespace

std::string ThisUserName() { return UserField(::geteuid(), &passwd::pw_name); }

std::string ThisUserHomeFolder() { return UserField(::getuid(), &passwd::pw_dir); }

int ThisProcessId() { return static_cast<int>(::getpid()); }

TFileTimeResult ReadModificationTime(const std::string& path, int64_t& sec, int32_t& nsec) {
    // O_PATH allows fstat without read permission on the file, which is how read-only files still
    // report a time.
    TFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.Get() < 0) return TFileTimeResult::OpenFailed;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return TFileTimeResult::Failed;
    sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    return TFileTimeResult::Ok;
}

TFileTimeResult WriteModificationTime(const std::string& path, int64_t sec, int32_t nsec, int64_t& storedSec,
                                      int32_t& storedNsec) {
    // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of waiting; O_NOCTTY
    // keeps a terminal from becoming the controlling terminal.
    TFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) return TFileTimeResult::OpenFailed;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time untouched
    times[1].tv_sec = static_cast<time_t>(sec);
    times[1].tv_nsec = static_cast<long>(nsec);
    if (::futimens(fd.Get(), times) != 0) return TFileTimeResult::Failed;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return TFileTimeResult::Failed;
    storedSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    storedNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    return TFileTimeResult::Ok;
}

bool TAppendFile::Open(const std::string& path, unsigned mode) {
    // Closing first means a second Open does not leak the previous handle.
    Close();
    FHandle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
    return FHandle >= 0;
}

bool TAppendFile::Write(std::string_view text) {
    if (FHandle < 0) {
        errno = EBADF;
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(FHandle, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void TAppendFile::Close() noexcept {
    if (FHandle < 0) return;
    ::close(FHandle);
    FHandle = -1;
}

}  // namespace fv
