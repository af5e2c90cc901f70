#include "platform/file_ops.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/percent_encoding.h"

namespace fv {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int kMaxDepth = 1024;  // deeper than any real tree; links are never followed, so no loops

// a path's folder and last name as views into it (a batch takes apart two paths a file)
std::string_view ParentView(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string_view BaseView(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string BaseName(const std::string& path) { return std::string(BaseView(path)); }

std::string ParentOf(const std::string& path) { return std::string(ParentView(path)); }

std::string Join(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}


std::string ErrText(int err) { return std::strerror(err); }

// the parent resolved, the last component kept (a link to trash or move is the link itself)
std::string AbsoluteKeepLast(const std::string& path) {
    std::string parent = ParentOf(path);
    char buf[PATH_MAX];
    if (!realpath(parent.c_str(), buf)) return path;
    return Join(buf, BaseName(path));
}

std::string RealOrSelf(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return path;
    return buf;
}

bool IsBelowOrSame(const std::string& parent, const std::string& child) {
    if (child == parent) return true;
    std::string p = parent == "/" ? parent : parent + "/";
    return child.compare(0, p.size(), p) == 0;
}

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& o) noexcept : FFd(std::exchange(o.FFd, -1)) {}
    TFd& operator=(TFd&& o) noexcept {
        if (this != &o) {
            Close();
            FFd = std::exchange(o.FFd, -1);
        }
        return *this;
    }
    int Get() const { return FFd; }
    int Close() {
        int rc = 0;
        if (FFd >= 0) rc = ::close(FFd);
        FFd = -1;
        return rc;
    }

private:
    int FFd;
};

// What an operation did at the destination, so that a failure can take it back in reverse order.
class TJournal {
public:
    enum Kind { CreatedFile, CreatedDir, Renamed, SetAside, RemovedDir };
    struct Entry {
        Kind K;
        std::string A, B;
    };

    void Add(Kind k, std::string a, std::string b = {}) { FEntries.push_back({k, std::move(a), std::move(b)}); }

    // undo everything; errors here cannot be reported any better than the first failure
    void Rollback() {
        for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
            switch (it->K) {
                case CreatedFile: ::unlink(it->A.c_str()); break;
                case CreatedDir: ::rmdir(it->A.c_str()); break;
                case Renamed: ::rename(it->B.c_str(), it->A.c_str()); break;
                case SetAside: ::rename(it->B.c_str(), it->A.c_str()); break;
                case RemovedDir: ::mkdir(it->A.c_str(), 0700); break;
            }
        }
        FEntries.clear();
    }
    // the operation succeeded: files replaced by it go for good
    void Commit() {
        for (auto& e : FEntries)
            if (e.K == SetAside) ::unlink(e.B.c_str());
        FEntries.clear();
    }

private:
    std::vector<Entry> FEntries;
};

// the names in a folder without "." and ".."; false (errno set) when it cannot be read
bool ListNames(const std::string& folder, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), ::closedir);
    if (!d) return false;
    while (dirent* e = ::readdir(d.get()))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    return true;
}

std::atomic<uint32_t> gTempCounter{0};

std::string TempNameIn(const std::string& folder, const std::string& name) {
    // hidden, and recognisably ours should a crash ever leave one behind
    static const int pid = static_cast<int>(::getpid());  // a fork that copies files is a new program (exec)
    std::string shortName = name.size() > 120 ? name.substr(0, 120) : name;
    return Join(folder, Format(".%s.fvpart-%d-%u", shortName.c_str(), pid, gTempCounter.fetch_add(1) + 1));
}

// Copies are written as unnamed files (O_TMPFILE) where the file system allows it and get their
// name at the end (linkat): one entry in the folder instead of a hidden name and a rename, and a
// crash before the name leaves nothing behind (the file system frees an unnamed file when it is
// mounted again). Each waiting copy holds a descriptor, so a process keeps within a share of its
// descriptor limit; beyond it, and where /proc (through which a descriptor is named) is missing,
// copies take a hidden name as before.
std::atomic<int> gUnnamedHeld{0};

int UnnamedBudget() {
    static const int budget = [] {
        if (::access("/proc/self/fd", X_OK) != 0) return 0;
        struct rlimit rl;
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
        if (rl.rlim_cur == RLIM_INFINITY) return 4096;
        // half of what is left above a reserve for everything else the program opens
        const rlim_t spare = rl.rlim_cur > 512 ? (rl.rlim_cur - 512) / 2 : 0;
        return static_cast<int>(std::min<rlim_t>(spare, 4096));
    }();
    return budget;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// gives an unnamed file its name; false with errno set (EEXIST: the name is taken, nothing replaced)
bool NameUnnamed(int fd, const std::string& path) {
    return ::linkat(AT_FDCWD, DescriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// an unnamed file no longer waiting: named now, or to vanish with its descriptor
void CloseUnnamed(int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    gUnnamedHeld.fetch_sub(1);
}

[[noreturn]] void ThrowFileError(bool move, const char* what, const std::string& path, int err) {
    throw EFileOpError(Format("Could not %s \"%s\": %s (%s)", move ? "move" : "copy", path.c_str(), ErrText(err).c_str(), what));
}

// fails like a system call would when the test seam asks for it
bool FaultAt(const TFileOpOptions& o, TFileOpStep step, const std::string& path) {
    if (!o.Fault) return false;
    int err = o.Fault(step, path);
    if (err == 0) return false;
    errno = err;
    return true;
}

// reads up to size bytes, fewer only at the end of the file; -1 with errno on failure
ssize_t ReadFull(int fd, uint8_t* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A regular file copied beside its destination, not flushed: as an unnamed file in the destination
// folder (see above) or under a hidden temporary name there; the source opened without following a
// link, its bytes (copied inside the kernel where the two file systems allow it, so no page passes
// through this process and a file system that can share blocks shares them), its permission bits
// and times. The copy goes again unless Keep() or KeepUnnamed() is called; every failure raises
// EFileOpError naming the step.
class TTempCopy {
public:
    TTempCopy(const TFileOpOptions& opt, bool move) : FOpt(opt), FMove(move) {}
    ~TTempCopy() {
        if (FUnnamed) CloseUnnamed(FOut);
        else if (FOut >= 0) ::close(FOut);
        if (!FPath.empty()) ::unlink(FPath.c_str());
    }
    TTempCopy(const TTempCopy&) = delete;
    TTempCopy& operator=(const TTempCopy&) = delete;

    // chunk: after each chunk with the bytes copied so far (it may raise to cancel); unnamed: an
    // unnamed file is wanted (it may still get a hidden name, see Unnamed())
    void Write(const std::string& src, const struct stat& st, const std::string& destFolder, const std::string& dst,
               std::vector<uint8_t>& buf, const std::function<void(uint64_t)>& chunk, bool unnamed = false) {
        TFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (in.Get() < 0 || FaultAt(FOpt, TFileOpStep::Read, src)) ThrowFileError(FMove, "open", src, errno);
        if (unnamed && FaultAt(FOpt, TFileOpStep::Unnamed, dst)) unnamed = false;
        if (unnamed && gUnnamedHeld.fetch_add(1) < UnnamedBudget()) {
            FOut = ::open(destFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            // a file system without unnamed files (or an old kernel) takes a hidden name
            if (FOut >= 0) FUnnamed = true;
            else gUnnamedHeld.fetch_sub(1);
        } else if (unnamed) {
            gUnnamedHeld.fetch_sub(1);
        }
        if (!FUnnamed) {
            std::string temp = TempNameIn(destFolder, BaseName(dst));
            int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (out < 0) ThrowFileError(FMove, "create", dst, errno);
            FOut = out;
            FPath = std::move(temp);
        }
        bool kernel = true;  // until the kernel declines (another file system, or a kind of file it cannot copy)
        for (;;) {
            if (FaultAt(FOpt, TFileOpStep::Read, src)) ThrowFileError(FMove, "read", src, errno);
            if (kernel) {
                if (FaultAt(FOpt, TFileOpStep::Write, dst)) ThrowFileError(FMove, "write", dst, errno);
                ssize_t n = ::copy_file_range(in.Get(), nullptr, FOut, nullptr, kChunk, 0);
                if (n > 0) {
                    FSize += static_cast<uint64_t>(n);
                    if (chunk) chunk(FSize);
                    // the size it had is copied: no call to hear the end (the size is checked below)
                    if (S_ISREG(st.st_mode) && st.st_size > 0 && FSize >= static_cast<uint64_t>(st.st_size)) break;
                    continue;
                }
                if (n == 0 && FSize > 0) break;  // the end
                if (n < 0 && errno == EINTR) continue;
                // nothing copied yet: a file system that cannot (or a file whose size says nothing, as
                // some virtual files) is read and written here; once bytes went, an error is one
                if (n < 0 && (FSize > 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                                            errno != EBADF && errno != EPERM && errno != ETXTBSY)))
                    ThrowFileError(FMove, errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? "write" : "read",
                                   errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? dst : src, errno);
                kernel = false;
                continue;
            }
            if (buf.size() < kChunk) buf.resize(kChunk);
            ssize_t n = ::read(in.Get(), buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                ThrowFileError(FMove, "read", src, errno);
            }
            if (n == 0) break;
            size_t off = 0;
            while (off < static_cast<size_t>(n)) {
                if (FaultAt(FOpt, TFileOpStep::Write, dst)) ThrowFileError(FMove, "write", dst, errno);
                ssize_t w = ::write(FOut, buf.data() + off, static_cast<size_t>(n) - off);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    ThrowFileError(FMove, "write", dst, errno);
                }
                off += static_cast<size_t>(w);
            }
            FSize += static_cast<uint64_t>(n);
            if (chunk) chunk(FSize);
        }
        // a source that changed size under us is not a faithful copy
        struct stat after;
        if (::fstat(in.Get(), &after) == 0 && static_cast<uint64_t>(after.st_size) != FSize)
            throw EFileOpError(Format("\"%s\" changed while it was copied", src.c_str()));
        ::fchmod(FOut, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(FOut, times);
    }
    // the written file, open until Close
    int Fd() const { return FOut; }
    void Close(const std::string& dst) {
        int rc = FOut >= 0 ? ::close(FOut) : 0;
        FOut = -1;
        if (rc != 0) ThrowFileError(FMove, "close", dst, errno);
    }
    const std::string& Path() const { return FPath; }
    uint64_t Size() const { return FSize; }
    // the copy is an unnamed file: KeepUnnamed, not Close and Keep
    bool Unnamed() const { return FUnnamed; }
    // the caller owns the temporary file from now on
    std::string Keep() {
        if (FOut >= 0) ::close(FOut);
        FOut = -1;
        return std::exchange(FPath, std::string());
    }
    // the caller owns the unnamed file's descriptor from now on (to name it, or CloseUnnamed)
    int KeepUnnamed() {
        FUnnamed = false;
        return std::exchange(FOut, -1);
    }

private:
    const TFileOpOptions& FOpt;
    bool FMove;
    bool FUnnamed = false;
    int FOut = -1;
    std::string FPath;
    uint64_t FSize = 0;
};

// Opens a flushed copy for reading it back from the disk: its cached pages are dropped, then asked
// for again ahead of the reading (so that the disk can work on several files at once); -1 with errno.
int OpenForReadBack(const std::string& copy) {
    int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    }
    return fd;
}

// Whether a flushed copy, read back from the disk (back: from OpenForReadBack, -1 with openErr when
// it could not be opened), equals its source byte for byte; what failed is set otherwise ("read
// back" of the copy, "read" of the source).
bool ReadsBackEqual(const TFileOpOptions& opt, int back, int openErr, const std::string& dest, const std::string& src,
                    uint64_t size, std::vector<uint8_t>& a, std::vector<uint8_t>& b, const char*& failed, int& err) {
    failed = nullptr;
    err = 0;
    if (back < 0) {
        failed = "read back";
        err = openErr;
        return false;
    }
    TFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.Get() < 0) {
        failed = "read";
        err = errno;
        return false;
    }
    if (a.size() < kChunk) a.resize(kChunk);
    if (b.size() < kChunk) b.resize(kChunk);
    uint64_t total = 0;
    for (;;) {
        ssize_t x = FaultAt(opt, TFileOpStep::Read, dest) ? -1 : ReadFull(back, a.data(), kChunk);
        if (x < 0) {
            failed = "read back";
            err = errno;
            return false;
        }
        ssize_t y = ReadFull(in.Get(), b.data(), kChunk);
        if (y < 0) {
            failed = "read";
            err = errno;
            return false;
        }
        if (x != y || std::memcmp(a.data(), b.data(), static_cast<size_t>(x)) != 0) return false;
        total += static_cast<uint64_t>(x);
        if (x == 0) return total == size;
    }
}

// a folder's copy shares its flushes as the photos' batch does: so many files, bytes or time
constexpr size_t kPendingFiles = 4096;
constexpr uint64_t kPendingBytes = 64u << 20;
constexpr auto kPendingTime = std::chrono::seconds(1);

class TOperation {
public:
    TOperation(const TFileOpOptions& o, const char* verb) : FOpt(o), FVerb(verb) {}
    ~TOperation() { DiscardPending(); }
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

    // fails like a system call would when the test seam asks for it
    bool Faulted(TFileOpStep step, const std::string& path) {
        if (!FOpt.Fault) return false;
        int err = FOpt.Fault(step, path);
        if (err == 0) return false;
        errno = err;
        return true;
    }

    [[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
        throw EFileOpError(Format("Could not %s \"%s\": %s (%s)", FVerb, path.c_str(), ErrText(err).c_str(), what.c_str()));
    }

    void Report() {
        if (FOpt.Progress && !FOpt.Progress(FProgress)) throw EFileOpAborted(Format("The %s was cancelled.", FVerb));
    }

    // totals for the progress report; refuses what cannot be copied before anything is written
    void Measure(const std::string& path, int depth) {
        if (depth > kMaxDepth) throw EFileOpError(Format("Folder nesting too deep: \"%s\"", path.c_str()));
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) Fail("stat", path, errno);
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            if (!ListNames(path, names)) Fail("open folder", path, errno);
            for (auto& n : names) Measure(Join(path, n), depth + 1);
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            FProgress.FilesTotal++;
            if (S_ISREG(st.st_mode)) FProgress.BytesTotal += static_cast<uint64_t>(st.st_size);
        } else {
            throw EFileOpError(Format("Not a file or folder: \"%s\"", path.c_str()));
        }
    }

    // renames without replacing; false with errno EEXIST when the name is taken
    bool RenameNoReplace(const std::string& from, const std::string& to) {
        if (Faulted(TFileOpStep::Rename, to)) return false;
        return fv::RenameNoReplace(from, to);
    }

    // whether the file at dst gives way to src: the caller's answer, or Replace when nobody is asked
    bool MayReplace(const std::string& dst, const std::string& src) {
        if (!FOpt.AskReplace) return FOpt.Replace;
        if (FSticky == raYesToAll) return true;
        if (FSticky == raNoToAll) return false;
        FlushPending();  // nothing waits unflushed while a person thinks
        const int a = FOpt.AskReplace(dst, src);
        if (a == raNoToAll || a == raYesToAll) FSticky = a;
        if (a == raYes || a == raYesToAll) return true;
        if (a == raNo || a == raNoToAll) return false;
        throw EFileOpAborted(Format("The %s was cancelled.", FVerb));
    }

    // a file the answer kept out: it stays at the source, and counts as done
    void Keep(const std::string& src, const struct stat& st) {
        FKept.push_back(src);
        FProgress.FilesDone++;
        if (S_ISREG(st.st_mode)) FProgress.BytesDone += static_cast<uint64_t>(st.st_size);
        Report();
    }
    // whether a kept file is this path or below it
    bool KeptAtOrBelow(const std::string& path) const {
        for (const std::string& k : FKept)
            if (IsBelowOrSame(path, k)) return true;
        return false;
    }

    // Before a file or link is copied to dst: false when it is to stay out (what is there is kept);
    // replace: whether the file there may give way. A folder or special file there fails the copy.
    bool ComeIn(const std::string& src, const struct stat& st, const std::string& dst, bool& replace) {
        replace = FOpt.Replace;
        if (!FOpt.AskReplace) return true;
        struct stat dt;
        if (::lstat(dst.c_str(), &dt) != 0) return true;
        if (S_ISDIR(dt.st_mode)) Fail("a folder of that name exists", dst, EISDIR);
        if (!S_ISREG(dt.st_mode) && !S_ISLNK(dt.st_mode)) Fail("a special file of that name exists", dst, EEXIST);
        replace = MayReplace(dst, src);
        if (!replace) Keep(src, st);
        return replace;
    }

    // puts a finished temporary file (a link's) in place under its final name
    void Place(const std::string& temp, const std::string& final, bool replace) {
        Touched(ParentOf(final));
        if (RenameNoReplace(temp, final)) {
            FJournal.Add(TJournal::CreatedFile, final);
            return;
        }
        PlaceOver(temp, final, replace, errno);
    }

    // the copy's hidden name could not become its final name (err): a file there that may give way
    // is set aside, anything else fails the operation
    void PlaceOver(const std::string& temp, const std::string& final, bool replace, int err) {
        if (err != EEXIST || !replace) {
            ::unlink(temp.c_str());
            Fail("the destination exists", final, err);
        }
        struct stat st;
        if (::lstat(final.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            // only a file (or a link) ever gives way; a folder or a device node is never replaced
            ::unlink(temp.c_str());
            Fail(S_ISDIR(st.st_mode) ? "a folder of that name exists" : "a special file of that name exists", final,
                 S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
        }
        std::string aside = TempNameIn(ParentOf(final), BaseName(final) + ".old");
        if (Faulted(TFileOpStep::Rename, final) || ::rename(final.c_str(), aside.c_str()) != 0) {
            err = errno;
            ::unlink(temp.c_str());
            Fail("set the old file aside", final, err);
        }
        FJournal.Add(TJournal::SetAside, final, aside);
        if (!RenameNoReplace(temp, final)) {
            err = errno;
            ::unlink(temp.c_str());
            Fail("rename", final, err);
        }
        FJournal.Add(TJournal::CreatedFile, final);
    }

    // A file's copy is written beside its destination and waits, unflushed and without its name,
    // until FlushPending: so many at a time, before a question and at the end
    void CopyRegular(const std::string& src, const struct stat& st, const std::string& dst, bool verify, bool replace) {
        const bool move = std::strcmp(FVerb, "move") == 0;
        TTempCopy copy(FOpt, move);
        const uint64_t before = FProgress.BytesDone;
        const std::string folder = ParentOf(dst);
        copy.Write(
            src, st, folder, dst, FBuf,
            [&](uint64_t done) {
                FProgress.BytesDone = before + done;
                Report();
            },
            true);
        TPending p;
        p.Source = src;
        p.Dest = dst;
        p.Replace = replace;
        p.Verify = verify;
        p.Size = copy.Size();
        p.Device = FolderDevice(folder);
        // the first file written to a file system since the last flush keeps a descriptor for the
        // flush of it: opened before the bytes were written, so the flush reports every write-back
        // error since
        auto dev = std::find_if(FDevices.begin(), FDevices.end(), [&](const TDeviceFd& d) { return d.Device == p.Device; });
        if (dev == FDevices.end()) {
            int dup = ::fcntl(copy.Fd(), F_DUPFD_CLOEXEC, 0);
            if (dup < 0) Fail("create", dst, errno);
            FDevices.push_back({p.Device, dup, 0});
            dev = FDevices.end() - 1;
        }
        dev->Written++;
        if (FPending.empty()) FPendingStart = std::chrono::steady_clock::now();
        if (copy.Unnamed()) {
            p.Fd = copy.KeepUnnamed();
        } else {
            copy.Close(dst);
            p.Temp = copy.Keep();
        }
        FPending.push_back(std::move(p));
        FPendingBytes += FPending.back().Size;
        if (FPending.size() >= kPendingFiles || FPendingBytes >= kPendingBytes ||
            std::chrono::steady_clock::now() - FPendingStart >= kPendingTime)
            FlushPending();
    }

    // The waiting copies reach the disk together: one flush of each file system written to (a lone
    // file: its own fsync), a move's copies read back from the disk and compared with their
    // sources, and only then each gets its name. So a name holds the whole new file from the
    // moment it shows; the folders' flush at the end of the operation takes the names to the disk.
    void FlushPending() {
        if (FPending.empty()) return;
        for (TDeviceFd& d : FDevices) {
            const int rc = d.Written == 1 ? ::fsync(d.Fd) : ::syncfs(d.Fd);
            const int err = errno;
            ::close(d.Fd);
            d.Fd = -1;
            if (rc != 0)
                for (const TPending& p : FPending)
                    if (p.Device == d.Device) {
                        CloseDevices();
                        Fail("flush", p.Dest, err);
                    }
        }
        CloseDevices();
        for (const TPending& p : FPending)
            if (Faulted(TFileOpStep::Sync, p.Dest)) Fail("flush", p.Dest, errno);
        // the copies asked for from the disk a window ahead of the comparison
        std::vector<size_t> check;
        for (size_t i = 0; i < FPending.size(); ++i)
            if (FPending[i].Verify) check.push_back(i);
        constexpr size_t kAhead = 32;
        std::vector<TFd> backs(check.size());
        std::vector<int> openErrs(check.size(), 0);
        auto ask = [&](size_t k) {
            const TPending& p = FPending[check[k]];
            backs[k] = TFd(OpenForReadBack(p.Fd >= 0 ? DescriptorPath(p.Fd) : p.Temp));
            openErrs[k] = backs[k].Get() < 0 ? errno : 0;
        };
        for (size_t k = 0; k < check.size() && k < kAhead; ++k) ask(k);
        for (size_t k = 0; k < check.size(); ++k) {
            if (k + kAhead < check.size()) ask(k + kAhead);
            const TPending& p = FPending[check[k]];
            const char* failed = nullptr;
            int err = 0;
            if (!ReadsBackEqual(FOpt, backs[k].Get(), openErrs[k], p.Dest, p.Source, p.Size, FBuf, FBuf2, failed, err)) {
                if (failed) Fail(failed, std::strcmp(failed, "read") == 0 ? p.Source : p.Dest, err);
                throw EFileOpError(Format("The copy of \"%s\" differs from the original", p.Source.c_str()));
            }
            backs[k].Close();
        }
        for (TPending& p : FPending) PlacePending(p);
        FPending.clear();
        FPendingBytes = 0;
    }

    // what waits unflushed goes (the operation failed)
    void DiscardPending() {
        for (TPending& p : FPending) {
            CloseUnnamed(p.Fd);
            if (!p.Temp.empty()) ::unlink(p.Temp.c_str());
        }
        FPending.clear();
        FPendingBytes = 0;
        CloseDevices();
    }

    void CopyLink(const std::string& src, const std::string& dst, bool replace) {
        std::vector<char> target(PATH_MAX + 1);
        ssize_t n = ::readlink(src.c_str(), target.data(), PATH_MAX);
        if (n < 0 || Faulted(TFileOpStep::Read, src)) Fail("read link", src, errno);
        std::string temp = TempNameIn(ParentOf(dst), BaseName(dst));
        if (Faulted(TFileOpStep::Write, dst) || ::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), temp.c_str()) != 0)
            Fail("create link", dst, errno);
        Place(temp, dst, replace);
    }

    void CopyTree(const std::string& src, const std::string& dst, bool verify, int depth) {
        if (depth > kMaxDepth) throw EFileOpError(Format("Folder nesting too deep: \"%s\"", src.c_str()));
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0) Fail("stat", src, errno);
        FProgress.Current = src;
        bool replace = false;
        if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && !ComeIn(src, st, dst, replace)) return;
        if (S_ISREG(st.st_mode)) {
            CopyRegular(src, st, dst, verify, replace);
        } else if (S_ISLNK(st.st_mode)) {
            CopyLink(src, dst, replace);
        } else if (S_ISDIR(st.st_mode)) {
            struct stat dt;
            bool created = false;
            if (::lstat(dst.c_str(), &dt) == 0) {
                if (!S_ISDIR(dt.st_mode)) Fail("a file of that name exists", dst, EEXIST);
            } else {
                if (Faulted(TFileOpStep::MakeDir, dst) || ::mkdir(dst.c_str(), 0700) != 0) Fail("create folder", dst, errno);
                FJournal.Add(TJournal::CreatedDir, dst);
                Touched(ParentOf(dst));
                created = true;
            }
            std::vector<std::string> names;
            if (!ListNames(src, names)) Fail("open folder", src, errno);
            for (auto& n : names) CopyTree(Join(src, n), Join(dst, n), verify, depth + 1);
            // its permissions and times once its files are in (they may wait for their flush)
            if (created) FCreatedFolders.push_back({dst, st});
            return;
        } else {
            throw EFileOpError(Format("Not a file or folder: \"%s\"", src.c_str()));
        }
        FProgress.FilesDone++;
        Report();
    }

    // a move within one file system: rename, merging into folders that exist already
    void RenameTree(const std::string& src, const std::string& dst, int depth) {
        if (depth > kMaxDepth) throw EFileOpError(Format("Folder nesting too deep: \"%s\"", src.c_str()));
        FProgress.Current = src;
        Touched(ParentOf(dst));
        Touched(ParentOf(src));
        if (RenameNoReplace(src, dst)) {
            FJournal.Add(TJournal::Renamed, src, dst);
            return;
        }
        int err = errno;
        struct stat ss, ds;
        if ((err != EEXIST && err != ENOTEMPTY) || ::lstat(src.c_str(), &ss) != 0 || ::lstat(dst.c_str(), &ds) != 0)
            Fail("move", src, err);
        if (S_ISDIR(ss.st_mode) && S_ISDIR(ds.st_mode)) {
            std::vector<std::string> names;
            if (!ListNames(src, names)) Fail("open folder", src, errno);
            for (auto& n : names) RenameTree(Join(src, n), Join(dst, n), depth + 1);
            if (KeptAtOrBelow(src)) return;  // what was kept out stays in its folder
            if (Faulted(TFileOpStep::Remove, src) || ::rmdir(src.c_str()) != 0) Fail("remove folder", src, errno);
            FJournal.Add(TJournal::RemovedDir, src);
            return;
        }
        if (S_ISDIR(ss.st_mode) || S_ISDIR(ds.st_mode)) Fail("the destination exists", dst, EEXIST);
        if (!S_ISREG(ds.st_mode) && !S_ISLNK(ds.st_mode)) Fail("a special file of that name exists", dst, EEXIST);
        if (!MayReplace(dst, src)) {
            if (!FOpt.AskReplace) Fail("the destination exists", dst, EEXIST);
            Keep(src, ss);
            return;
        }
        std::string aside = TempNameIn(ParentOf(dst), BaseName(dst) + ".old");
        if (Faulted(TFileOpStep::Rename, dst) || ::rename(dst.c_str(), aside.c_str()) != 0) Fail("set the old file aside", dst, errno);
        FJournal.Add(TJournal::SetAside, dst, aside);
        if (!RenameNoReplace(src, dst)) Fail("move", src, errno);
        FJournal.Add(TJournal::Renamed, src, dst);
    }

    // after a verified copy: sources go, files first, folders when empty
    void RemoveTree(const std::string& path, std::string& firstLeft, int depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return;
        if (!FKept.empty() && KeptAtOrBelow(path)) {
            // a file kept out of the copy stays, with the folders it is in
            if (!S_ISDIR(st.st_mode) || depth > kMaxDepth) return;
            std::vector<std::string> names;
            ListNames(path, names);
            for (auto& n : names) RemoveTree(Join(path, n), firstLeft, depth + 1);
            return;
        }
        if (S_ISDIR(st.st_mode) && depth <= kMaxDepth) {
            std::vector<std::string> names;
            ListNames(path, names);
            for (auto& n : names) RemoveTree(Join(path, n), firstLeft, depth + 1);
            if ((Faulted(TFileOpStep::Remove, path) || ::rmdir(path.c_str()) != 0) && firstLeft.empty()) firstLeft = path;
        } else if ((Faulted(TFileOpStep::Remove, path) || ::unlink(path.c_str()) != 0) && firstLeft.empty()) {
            firstLeft = path;
        }
    }

    void Touched(const std::string& folder) {
        if (std::find(FTouched.begin(), FTouched.end(), folder) == FTouched.end()) FTouched.push_back(folder);
    }

    // the folders this copy made take their source's permissions and times, the deepest first
    void SetFolderAttributes() {
        for (const auto& [folder, st] : FCreatedFolders) {
            ::chmod(folder.c_str(), st.st_mode & 07777);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        FCreatedFolders.clear();
    }

    // the names this operation put in (or took out of) folders reach the disk; before anything it
    // replaced or copied from goes for good
    void SyncFolders() {
        for (const std::string& folder : FTouched) {
            TFd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (d.Get() < 0 && errno == ENOENT) continue;  // a source folder this move emptied and removed
            if (d.Get() < 0 || Faulted(TFileOpStep::Sync, folder) || ::fsync(d.Get()) != 0) Fail("flush folder", folder, errno);
        }
    }

    TJournal FJournal;
    TFileOpProgress FProgress;
    std::vector<std::string> FTouched;
    std::vector<std::string> FKept;  // sources the answers kept out (they stay where they are)
    int FSticky = -1;                // "all" or "none" once given
    std::vector<uint8_t> FBuf, FBuf2;

private:
    // a file's copy waiting for the flush, unnamed (Fd) or under a hidden name (Temp)
    struct TPending {
        std::string Source, Dest, Temp;
        int Fd = -1;
        bool Replace = false, Verify = false;
        uint64_t Size = 0, Device = 0;
    };
    struct TDeviceFd {
        uint64_t Device = 0;
        int Fd = -1;
        size_t Written = 0;
    };

    void PlacePending(TPending& p) {
        if (p.Fd < 0) {
            Place(std::exchange(p.Temp, std::string()), p.Dest, p.Replace);
            return;
        }
        Touched(ParentOf(p.Dest));
        const bool in = !Faulted(TFileOpStep::Rename, p.Dest) && NameUnnamed(p.Fd, p.Dest);
        const int err = errno;
        if (in) {
            CloseUnnamed(p.Fd);
            FJournal.Add(TJournal::CreatedFile, p.Dest);
            return;
        }
        if (err != EEXIST || !p.Replace) Fail("the destination exists", p.Dest, err);
        // a file there gives way by a rename: the copy takes a hidden name first
        std::string temp = TempNameIn(ParentOf(p.Dest), BaseName(p.Dest));
        if (!NameUnnamed(p.Fd, temp)) Fail("create", p.Dest, errno);
        CloseUnnamed(p.Fd);
        PlaceOver(temp, p.Dest, p.Replace, err);
    }

    uint64_t FolderDevice(const std::string& folder) {
        auto it = FFolderDevices.find(folder);
        if (it != FFolderDevices.end()) return it->second;
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0) Fail("stat", folder, errno);
        return FFolderDevices.emplace(folder, static_cast<uint64_t>(st.st_dev)).first->second;
    }

    void CloseDevices() {
        for (TDeviceFd& d : FDevices)
            if (d.Fd >= 0) ::close(d.Fd);
        FDevices.clear();
    }

    const TFileOpOptions& FOpt;
    const char* FVerb;
    std::vector<TPending> FPending;
    uint64_t FPendingBytes = 0;
    std::chrono::steady_clock::time_point FPendingStart;
    std::vector<TDeviceFd> FDevices;
    std::map<std::string, uint64_t> FFolderDevices;
    std::vector<std::pair<std::string, struct stat>> FCreatedFolders;
};

void SyncFolder(const std::string& folder) {
    TFd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.Get() >= 0) ::fsync(d.Get());
}

struct TPrepared {
    std::string Source, Target, Dest;
};

TPrepared Prepare(const std::string& source, const std::string& targetFolder, const char* verb) {
    TPrepared p;
    p.Source = AbsoluteKeepLast(source);
    p.Target = RealOrSelf(targetFolder);
    struct stat st;
    if (::lstat(p.Source.c_str(), &st) != 0)
        throw EFileOpError(Format("Could not %s \"%s\": %s", verb, source.c_str(), ErrText(errno).c_str()));
    struct stat tt;
    if (::stat(p.Target.c_str(), &tt) != 0 || !S_ISDIR(tt.st_mode))
        throw EFileOpError(Format("The destination folder \"%s\" does not exist", targetFolder.c_str()));
    if (S_ISDIR(st.st_mode) && IsBelowOrSame(RealOrSelf(p.Source), p.Target))
        throw EFileOpError(Format("Cannot %s \"%s\" into itself", verb, source.c_str()));
    p.Dest = Join(p.Target, BaseName(p.Source));
    return p;
}

}  // namespace

namespace {

void RunCopy(const TPrepared& p, const TFileOpOptions& options) {
    TOperation op(options, "copy");
    try {
        op.Measure(p.Source, 0);
        op.Report();
        op.CopyTree(p.Source, p.Dest, false, 0);
        op.FlushPending();
        op.SetFolderAttributes();
        op.SyncFolders();
    } catch (...) {
        op.DiscardPending();
        op.FJournal.Rollback();
        throw;
    }
    op.FJournal.Commit();
}

void RunMove(const TPrepared& p, const std::string& source, const TFileOpOptions& options) {
    struct stat ss, ts;
    if (::lstat(p.Source.c_str(), &ss) != 0 || ::stat(p.Target.c_str(), &ts) != 0)
        throw EFileOpError(Format("Could not move \"%s\": %s", source.c_str(), ErrText(errno).c_str()));
    // the source's folder must let us take it away before anything is copied
    if (::access(ParentOf(p.Source).c_str(), W_OK) != 0)
        throw EFileOpError(Format("Could not move \"%s\": %s", source.c_str(), ErrText(errno).c_str()));
    TOperation op(options, "move");
    try {
        op.Measure(p.Source, 0);
        op.Report();
        if (ss.st_dev == ts.st_dev) {
            op.RenameTree(p.Source, p.Dest, 0);
            op.FProgress.FilesDone = op.FProgress.FilesTotal;
            op.FProgress.BytesDone = op.FProgress.BytesTotal;
            op.Report();
        } else {
            // copied, flushed and read back from the disk before anything of the source goes
            op.CopyTree(p.Source, p.Dest, true, 0);
            op.FlushPending();
            op.SetFolderAttributes();
        }
        op.SyncFolders();
    } catch (...) {
        op.DiscardPending();
        op.FJournal.Rollback();
        throw;
    }
    op.FJournal.Commit();
    if (ss.st_dev != ts.st_dev) {
        std::string left;
        op.RemoveTree(p.Source, left, 0);
        SyncFolder(ParentOf(p.Source));
        if (!left.empty())
            throw EFileOpError(Format("\"%s\" was copied to \"%s\", but \"%s\" could not be removed: %s", source.c_str(),
                                      p.Dest.c_str(), left.c_str(), ErrText(errno).c_str()));
    }
}

}  // namespace

void CopyIntoFolder(const std::string& source, const std::string& targetFolder, const TFileOpOptions& options) {
    TPrepared p = Prepare(source, targetFolder, "copy");
    if (p.Dest == p.Source) throw EFileOpError(Format("Cannot copy \"%s\" onto itself", source.c_str()));
    RunCopy(p, options);
}

void MoveIntoFolder(const std::string& source, const std::string& targetFolder, const TFileOpOptions& options) {
    TPrepared p = Prepare(source, targetFolder, "move");
    if (p.Dest == p.Source) return;  // already there
    RunMove(p, source, options);
}

void CopyFileTo(const std::string& source, const std::string& dest, const TFileOpOptions& options) {
    TFileBatch batch(options);
    batch.Add(source, dest, false, options.Replace);
    TFileBatch::TOutcome out = batch.Commit().front();
    if (!out.Error.empty()) throw EFileOpError(out.Error);
}

void MoveFileTo(const std::string& source, const std::string& dest, const TFileOpOptions& options) {
    TFileBatch batch(options);
    batch.Add(source, dest, true, options.Replace);
    TFileBatch::TOutcome out = batch.Commit().front();
    if (!out.Error.empty()) throw EFileOpError(out.Error);
}

// ---- single files in batches

TFileBatch::TFileBatch(TFileOpOptions options) : FOpt(std::move(options)) {}

TFileBatch::~TFileBatch() { Discard(); }

bool TFileBatch::Faulted(TFileOpStep step, const std::string& path) { return FaultAt(FOpt, step, path); }

void TFileBatch::Fail(TEntry& e, const std::string& what, const std::string& path, int err) {
    if (e.Out.Error.empty())
        e.Out.Error = Format("Could not %s \"%s\": %s (%s)", e.Move ? "move" : "copy", path.c_str(), ErrText(err).c_str(), what.c_str());
}

void TFileBatch::CloseDevices() {
    for (TDevice& d : FDevices)
        if (d.Fd >= 0) ::close(d.Fd);
    FDevices.clear();
}

TFileBatch::TFolderInfo& TFileBatch::Folder(std::string_view folder) {
    auto it = FFolders.find(folder);
    if (it != FFolders.end()) return it->second;
    TFolderInfo info;
    info.Real = RealOrSelf(std::string(folder));
    if (::stat(info.Real.c_str(), &info.St) != 0) info.StatErr = errno;
    return FFolders.emplace(folder, std::move(info)).first->second;
}

void TFileBatch::Add(const std::string& source, const std::string& dest, bool move, bool replace) {
    AddSeen(source, dest, move, replace, nullptr);
}

void TFileBatch::Add(const std::string& source, const std::string& dest, bool move, bool replace, const TSeen& seen) {
    AddSeen(source, dest, move, replace, &seen);
}

void TFileBatch::AddSeen(const std::string& source, const std::string& dest, bool move, bool replace, const TSeen* seen) {
    // the folders resolved once a batch, the names kept as given
    const char* verb = move ? "move" : "copy";
    TPrepared p;
    TFolderInfo& from = Folder(ParentView(source));
    p.Source = Join(from.Real, BaseView(source));
    struct stat ss, dt;
    if (seen) {
        ss = seen->Source;
    } else if (::lstat(p.Source.c_str(), &ss) != 0) {
        throw EFileOpError(Format("Could not %s \"%s\": %s", verb, source.c_str(), ErrText(errno).c_str()));
    }
    if (!S_ISREG(ss.st_mode) && !S_ISLNK(ss.st_mode))
        throw EFileOpError(Format("Could not %s \"%s\": not a file", verb, source.c_str()));
    const TFolderInfo& target = Folder(ParentView(dest));
    p.Target = target.Real;
    const struct stat& ts = target.St;
    if (target.StatErr != 0 || !S_ISDIR(ts.st_mode))
        throw EFileOpError(Format("The destination folder \"%s\" does not exist", ParentOf(dest).c_str()));
    p.Dest = Join(p.Target, BaseView(dest));
    if (FDests.count(p.Dest)) ThrowFileError(move, "the destination is taken by another file of the batch", dest, EEXIST);
    // what is at the destination now: nothing is written when it could never give way; the same
    // file under another name (a hard link, a bind mount) is never copied onto itself. (Whatever
    // comes there meanwhile is never replaced unasked: the final rename does not replace.)
    const bool destExists = seen ? seen->DestExists : ::lstat(p.Dest.c_str(), &dt) == 0;
    if (seen && destExists) dt = seen->Dest;
    if (destExists) {
        if (dt.st_dev == ss.st_dev && dt.st_ino == ss.st_ino)
            throw EFileOpError(Format("Cannot %s \"%s\" onto itself", verb, source.c_str()));
        if (!replace) ThrowFileError(move, "the destination exists", p.Dest, EEXIST);
        if (S_ISDIR(dt.st_mode)) ThrowFileError(move, "a folder of that name exists", p.Dest, EISDIR);
        if (!S_ISREG(dt.st_mode) && !S_ISLNK(dt.st_mode)) ThrowFileError(move, "a special file of that name exists", p.Dest, EEXIST);
    }
    // the source's folder must let us take it away before anything is copied
    if (move) {
        if (from.WriteErr < 0) from.WriteErr = ::access(from.Real.c_str(), W_OK) == 0 ? 0 : errno;
        if (from.WriteErr != 0) ThrowFileError(move, "remove from its folder", source, from.WriteErr);
    }
    TEntry e;
    e.Out.Source = p.Source;
    e.Out.Dest = p.Dest;
    e.Move = move;
    e.Replace = replace;
    e.DestFolder = p.Target;
    e.SourceFolder = from.Real;  // p.Source's folder
    e.DestDevice = static_cast<uint64_t>(ts.st_dev);
    e.SameDevice = move && ss.st_dev == ts.st_dev;
    if (e.SameDevice) {
        FDests.insert(e.Out.Dest);
        FEntries.push_back(std::move(e));
        return;
    }
    if (S_ISLNK(ss.st_mode)) {
        std::vector<char> link(PATH_MAX + 1);
        ssize_t n = ::readlink(p.Source.c_str(), link.data(), PATH_MAX);
        if (n < 0 || Faulted(TFileOpStep::Read, p.Source)) ThrowFileError(move, "read link", source, errno);
        std::string temp = TempNameIn(p.Target, BaseName(p.Dest));
        if (Faulted(TFileOpStep::Write, p.Dest) ||
            ::symlink(std::string(link.data(), static_cast<size_t>(n)).c_str(), temp.c_str()) != 0)
            ThrowFileError(move, "create link", p.Dest, errno);
        e.Temp = temp;
        e.Link = true;
    } else {
        WriteCopy(e, ss);
    }
    FDests.insert(e.Out.Dest);
    FEntries.push_back(std::move(e));
}

void TFileBatch::WriteCopy(TEntry& e, const struct stat& st) {
    const std::string& src = e.Out.Source;
    const std::string& dst = e.Out.Dest;
    TTempCopy copy(FOpt, e.Move);
    TFileOpProgress progress;
    progress.BytesTotal = static_cast<uint64_t>(st.st_size);
    progress.FilesTotal = 1;
    progress.Current = src;
    copy.Write(
        src, st, e.DestFolder, dst, FBuf,
        [&](uint64_t done) {
            progress.BytesDone = done;
            if (FOpt.Progress && !FOpt.Progress(progress))
                throw EFileOpAborted(Format("The %s was cancelled.", e.Move ? "move" : "copy"));
        },
        true);
    // the first file written to a file system keeps a descriptor for the batch's flush of it: its
    // open file was opened before its bytes were written, so the flush reports every write-back
    // error since
    KeepDevice(e, copy.Fd(), dst);
    if (!copy.Unnamed()) copy.Close(dst);
    progress.FilesDone = 1;
    if (FOpt.Progress) FOpt.Progress(progress);
    e.Size = copy.Size();
    if (copy.Unnamed()) e.Fd = copy.KeepUnnamed();
    else e.Temp = copy.Keep();
    for (TDevice& d : FDevices)
        if (d.Device == e.DestDevice) d.Written++;
    FBytes += e.Size;
}

void TFileBatch::KeepDevice(const TEntry& e, int fd, const std::string& dst) {
    for (const TDevice& d : FDevices)
        if (d.Device == e.DestDevice) return;
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) ThrowFileError(e.Move, "create", dst, errno);
    FDevices.push_back({e.DestDevice, dup, 0});
}

// the copy, read back from the disk, equals its source byte for byte
bool TFileBatch::Verify(TEntry& e, int back, int openErr) {
    const char* failed = nullptr;
    int err = 0;
    if (ReadsBackEqual(FOpt, back, openErr, e.Out.Dest, e.Out.Source, e.Size, FBuf, FBuf2, failed, err)) return true;
    if (failed) Fail(e, failed, std::strcmp(failed, "read") == 0 ? e.Out.Source : e.Out.Dest, err);
    else e.Out.Error = Format("The copy of \"%s\" differs from the original", e.Out.Source.c_str());
    return false;
}

void TFileBatch::TakeBack(TEntry& e) {
    if (e.Out.Placed) {
        if (e.SameDevice) ::rename(e.Out.Dest.c_str(), e.Out.Source.c_str());
        else ::unlink(e.Out.Dest.c_str());
        e.Out.Placed = false;
    } else if (!e.Temp.empty()) {
        ::unlink(e.Temp.c_str());
    }
    CloseUnnamed(e.Fd);  // an unnamed copy vanishes with its descriptor
    e.Temp.clear();
    if (!e.Aside.empty()) {
        // the old file back under its name; when the new one never took the name, the old one is
        // still there and its second name just goes (a rename between two names of one file does nothing)
        struct stat a, d;
        if (::lstat(e.Aside.c_str(), &a) == 0 && ::lstat(e.Out.Dest.c_str(), &d) == 0 && a.st_dev == d.st_dev && a.st_ino == d.st_ino)
            ::unlink(e.Aside.c_str());
        else
            ::rename(e.Aside.c_str(), e.Out.Dest.c_str());
    }
    e.Aside.clear();
}

void TFileBatch::Discard() {
    for (TEntry& e : FEntries) TakeBack(e);
    FEntries.clear();
    FDests.clear();
    FFolders.clear();
    FBytes = 0;
    CloseDevices();
}

// A commit takes one of two orders. Either way nothing replaced and no source of a cross-device
// move goes before what takes its place is on the disk under its name, and a failure takes back
// only the files it touched.
//
// A copy waits for the commit as an unnamed file (O_TMPFILE, named by linkat, which never
// replaces anything), or where that cannot be under a hidden ".fvpart" name (named by a rename that
// does not replace). A copy that is to replace a file takes a hidden name first and is renamed over
// it.
//
// One flush (the usual case: nothing in the batch replaces a file, and each file system that was
// written to got more than one file): the copies get their names first, then one flush of each
// file system (syncfs) takes their bytes and their names to the disk together; a file system that
// only got renames has its folders flushed. Then the cross-device copies are read back from the
// disk, and only then their sources are removed. What a crash leaves:
//   - before the names: the sources as they were; at the destination nothing (the file system
//     frees unnamed files when it is mounted again), or hidden ".fvpart" files;
//   - after some names, before the flush ends: a new name may hold an empty or partly written
//     file (the file system may write the name before the bytes), exactly as after "cp"; every
//     source is whole, nothing at the destination was replaced, so nothing is lost;
//   - after the flush: every copy whole under its name; a move's sources are still there (a file
//     twice, not lost) until each is removed after its copy read back equal.
// Two flushes (a batch that replaces a file, or a lone file): the bytes are flushed first, the
// cross-device copies read back, then the names go in (a replaced file keeps a second name until
// the end), then the folders are flushed, and only then the old files and moved sources go. A
// crash leaves each name with the old file or the whole new one; never an empty file in place of
// one that was whole. One flush would save little here: a replace is asked about, one at a time.
std::vector<TFileBatch::TOutcome> TFileBatch::Commit() {
    bool oneFlush = true;
    for (const TEntry& e : FEntries)
        if (!e.Failed() && e.Replace) oneFlush = false;
    for (const TDevice& d : FDevices)
        if (d.Written == 1) oneFlush = false;
    if (oneFlush) {
        PlaceAll();
        std::vector<uint64_t> flushed = FlushWritten();
        FlushFolders(flushed);
        ReadBackMoves();
    } else {
        FlushWritten();
        ReadBackMoves();
        PlaceAll();
        FlushFolders({});
    }
    CloseDevices();
    // only now what was replaced and the sources of cross-device moves go
    std::vector<std::string> sourceFolders;
    for (TEntry& e : FEntries) {
        if (e.Failed()) {
            TakeBack(e);
            continue;
        }
        if (!e.Aside.empty()) ::unlink(e.Aside.c_str());
        e.Aside.clear();
        if (!e.Move) continue;
        if (std::find(sourceFolders.begin(), sourceFolders.end(), e.SourceFolder) == sourceFolders.end())
            sourceFolders.push_back(e.SourceFolder);
        if (!e.SameDevice && (Faulted(TFileOpStep::Remove, e.Out.Source) || ::unlink(e.Out.Source.c_str()) != 0))
            e.Out.Error = Format("\"%s\" was copied to \"%s\", but could not be removed: %s", e.Out.Source.c_str(),
                                 e.Out.Dest.c_str(), ErrText(errno).c_str());
    }
    for (const std::string& folder : sourceFolders) SyncFolder(folder);
    std::vector<TOutcome> outcomes;
    outcomes.reserve(FEntries.size());
    for (TEntry& e : FEntries) outcomes.push_back(std::move(e.Out));
    FEntries.clear();
    FDests.clear();
    FFolders.clear();
    FBytes = 0;
    return outcomes;
}

std::vector<uint64_t> TFileBatch::FlushWritten() {
    // one flush of each file system written to (a lone file: its own); its descriptor was opened
    // before the first write, so the flush reports every write-back error since
    std::vector<uint64_t> flushed;
    for (TDevice& d : FDevices) {
        if (d.Written == 0) continue;
        int rc = d.Written == 1 ? ::fsync(d.Fd) : ::syncfs(d.Fd);
        int err = errno;
        if (rc == 0) flushed.push_back(d.Device);
        for (TEntry& e : FEntries) {
            if (e.SameDevice || e.DestDevice != d.Device || e.Failed()) continue;
            if (rc != 0) Fail(e, "flush", e.Out.Dest, err);
            else if (Faulted(TFileOpStep::Sync, e.Out.Dest)) Fail(e, "flush", e.Out.Dest, errno);
        }
    }
    return flushed;
}

void TFileBatch::ReadBackMoves() {
    // cross-device moves: the copy is read back from the disk before its source may go; the files
    // are asked for a window ahead of the comparison
    std::vector<TEntry*> check;
    for (TEntry& e : FEntries)
        if (!e.Failed() && e.Move && !e.SameDevice && !e.Link && (e.Out.Placed || !e.Temp.empty() || e.Fd >= 0))
            check.push_back(&e);
    constexpr size_t kAhead = 32;
    std::vector<int> backs(check.size(), -1), openErrs(check.size(), 0);
    auto ask = [&](size_t i) {
        const TEntry& e = *check[i];
        backs[i] = OpenForReadBack(e.Out.Placed ? e.Out.Dest : e.Fd >= 0 ? DescriptorPath(e.Fd) : e.Temp);
        openErrs[i] = backs[i] < 0 ? errno : 0;
    };
    for (size_t i = 0; i < check.size() && i < kAhead; ++i) ask(i);
    for (size_t i = 0; i < check.size(); ++i) {
        if (i + kAhead < check.size()) ask(i + kAhead);
        Verify(*check[i], backs[i], openErrs[i]);
        if (backs[i] >= 0) ::close(backs[i]);
    }
}

void TFileBatch::PlaceAll() {
    // each file under its name, never replacing anything but a file it may replace
    for (TEntry& e : FEntries) {
        if (e.Failed()) continue;
        bool in = false;
        if (!Faulted(TFileOpStep::Rename, e.Out.Dest)) {
            if (e.Fd >= 0) {
                // an unnamed copy gets its name (never replacing anything); to replace a file it
                // takes a hidden name first, the rename below putting it in place
                in = NameUnnamed(e.Fd, e.Out.Dest);
                if (!in && errno == EEXIST && e.Replace) {
                    std::string temp = TempNameIn(e.DestFolder, BaseName(e.Out.Dest));
                    if (NameUnnamed(e.Fd, temp)) e.Temp = temp;
                    else Fail(e, "create", e.Out.Dest, errno);
                    errno = EEXIST;
                }
                if (in || !e.Temp.empty()) CloseUnnamed(e.Fd);
            } else {
                in = fv::RenameNoReplace(e.SameDevice ? e.Out.Source : e.Temp, e.Out.Dest);
            }
        }
        const std::string& from = e.SameDevice ? e.Out.Source : e.Temp;
        if (!in && !e.Failed() && errno == EEXIST && e.Replace) {
            struct stat st;
            if (::lstat(e.Out.Dest.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
                Fail(e, S_ISDIR(st.st_mode) ? "a folder of that name exists" : "a special file of that name exists", e.Out.Dest,
                     S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
            } else {
                // the old file keeps a second name until the batch is done, and the new one takes
                // the name in one step, so the name never stands empty; where the file system has
                // no links, the old file is renamed aside just before
                std::string aside = TempNameIn(e.DestFolder, BaseName(e.Out.Dest) + ".old");
                if (::link(e.Out.Dest.c_str(), aside.c_str()) == 0) {
                    e.Aside = aside;
                    in = !Faulted(TFileOpStep::Rename, e.Out.Dest) && ::rename(from.c_str(), e.Out.Dest.c_str()) == 0;
                } else if (::rename(e.Out.Dest.c_str(), aside.c_str()) != 0) {
                    Fail(e, "set the old file aside", e.Out.Dest, errno);
                } else {
                    e.Aside = aside;
                    in = !Faulted(TFileOpStep::Rename, e.Out.Dest) && fv::RenameNoReplace(from, e.Out.Dest);
                }
            }
        }
        if (in) {
            e.Out.Placed = true;
            e.Temp.clear();
        } else {
            Fail(e, e.Replace ? "rename" : "the destination exists", e.Out.Dest, errno);
        }
        if (e.Failed()) TakeBack(e);
    }
}

void TFileBatch::FlushFolders(const std::vector<uint64_t>& flushed) {
    // the new names reach the disk, each destination folder once; a folder on a file system the
    // batch flushed whole is on the disk already
    std::vector<std::string> folders;
    for (TEntry& e : FEntries)
        if (e.Out.Placed && std::find(folders.begin(), folders.end(), e.DestFolder) == folders.end()) folders.push_back(e.DestFolder);
    for (const std::string& folder : folders) {
        bool covered = false;
        for (const TEntry& e : FEntries)
            if (e.DestFolder == folder)
                covered = std::find(flushed.begin(), flushed.end(), e.DestDevice) != flushed.end();
        if (!Faulted(TFileOpStep::Sync, folder)) {
            if (covered) continue;
            TFd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (d.Get() >= 0 && ::fsync(d.Get()) == 0) continue;
        }
        int err = errno;
        for (TEntry& e : FEntries)
            if (e.Out.Placed && e.DestFolder == folder) {
                Fail(e, "flush folder", folder, err);
                TakeBack(e);
            }
    }
}

// ---- trash ----

std::string HomeTrashFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        base = std::string(home) + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Trash";
}

std::string TrashEscapePath(const std::string& path) { return PercentEncode(path, "/!*'()"); }

namespace {

bool MakeDirs(const std::string& path, mode_t mode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = ParentOf(path);
    if (parent != path && !MakeDirs(parent, 0700)) return false;
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// the device of the nearest existing folder of a path
bool DeviceOf(const std::string& path, dev_t& dev) {
    std::string p = path;
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        std::string parent = ParentOf(p);
        if (parent == p) return false;
        p = parent;
    }
}

// a usable trash folder (files/ and info/ made when missing); false when it cannot be used
bool ReadyTrash(const std::string& trash) {
    if (!MakeDirs(trash, 0700)) return false;
    struct stat st;
    if (::lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return MakeDirs(trash + "/files", 0700) && MakeDirs(trash + "/info", 0700);
}

struct TTrashChoice {
    std::string Folder;
    std::string TopDir;  // empty for the home trash (absolute paths in the info file)
};

bool ChooseTrash(const std::string& path, const struct stat& st, TTrashChoice& out) {
    std::string home = HomeTrashFolder();
    dev_t homeDev;
    if (!home.empty() && DeviceOf(home, homeDev) && homeDev == st.st_dev && ReadyTrash(home)) {
        out.Folder = home;
        return true;
    }
    TMountEntry mount;
    if (!FindMountFor(ReadMountTable(), path, mount)) return false;
    std::string top = mount.MountPoint;
    std::string uid = std::to_string(::getuid());
    // the administrator's shared ".Trash": a real folder with the sticky bit
    struct stat ts;
    std::string shared = Join(top, ".Trash");
    if (::lstat(shared.c_str(), &ts) == 0 && S_ISDIR(ts.st_mode) && (ts.st_mode & S_ISVTX)) {
        std::string mine = shared + "/" + uid;
        if (ReadyTrash(mine)) {
            out.Folder = mine;
            out.TopDir = top;
            return true;
        }
    }
    std::string own = Join(top, ".Trash-" + uid);
    if (ReadyTrash(own)) {
        out.Folder = own;
        out.TopDir = top;
        return true;
    }
    return false;
}

std::string IsoLocalNow() {
    time_t t = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

}  // namespace

std::string TrashEntryName(const std::string& name, int n) {
    // the info file adds ".trashinfo", and both names must stay within one file name's length
    constexpr size_t kInfoSuffix = sizeof(".trashinfo") - 1;
    constexpr size_t kLimit = NAME_MAX - kInfoSuffix;
    std::string suffix = n == 1 ? std::string() : Format(".%d", n);
    if (name.size() + suffix.size() <= kLimit) return name + suffix;
    // too long: the stem is cut (never inside a UTF-8 character), a short extension is kept
    std::string stem = name, ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    size_t room = kLimit - suffix.size() - ext.size();
    size_t cut = std::min(room, stem.size());
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return stem.substr(0, cut) + suffix + ext;
}

std::string MoveToTrash(const std::string& path) {
    std::string abs = AbsoluteKeepLast(path);
    struct stat st;
    if (::lstat(abs.c_str(), &st) != 0)
        throw EFileOpError(Format("Could not move \"%s\" to the trash: %s", path.c_str(), ErrText(errno).c_str()));
    TTrashChoice trash;
    if (!ChooseTrash(abs, st, trash))
        throw EFileOpError(Format("There is no trash for \"%s\" on its volume", path.c_str()));

    std::string shown = abs;
    if (!trash.TopDir.empty() && IsBelowOrSame(trash.TopDir, abs) && abs != trash.TopDir)
        shown = abs.substr(trash.TopDir == "/" ? 1 : trash.TopDir.size() + 1);
    const std::string body =
        "[Trash Info]\nPath=" + TrashEscapePath(shown) + "\nDeletionDate=" + IsoLocalNow() + "\n";

    // the info file claims the name first (exclusive create), so two programs never collide
    std::string name = BaseName(abs);
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = TrashEntryName(name, n);
        std::string info = trash.Folder + "/info/" + candidate + ".trashinfo";
        std::string inTrash = trash.Folder + "/files/" + candidate;
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw EFileOpError(Format("Could not write the trash entry \"%s\": %s", info.c_str(), ErrText(errno).c_str()));
        }
        bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && ::fsync(fd) == 0;
        int err = errno;
        ::close(fd);
        if (!written) {
            ::unlink(info.c_str());
            throw EFileOpError(Format("Could not write the trash entry \"%s\": %s", info.c_str(), ErrText(err).c_str()));
        }
        struct stat existing;
        if (::lstat(inTrash.c_str(), &existing) == 0) {  // a stray file without its info: leave it alone
            ::unlink(info.c_str());
            continue;
        }
        if (::rename(abs.c_str(), inTrash.c_str()) != 0) {
            err = errno;
            ::unlink(info.c_str());
            throw EFileOpError(Format("Could not move \"%s\" to the trash: %s", path.c_str(), ErrText(err).c_str()));
        }
        return inTrash;
    }
    throw EFileOpError(Format("Could not find a free name for \"%s\" in the trash", path.c_str()));
}

}  // namespace fv

namespace fv {

bool FlushFileToDisk(int fd) {
    return ::fsync(fd) == 0;
}

void InstallFileWithBackup(const std::string& temp, const std::string& path, const std::string& backup) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        ::unlink(backup.c_str());
        if (::link(path.c_str(), backup.c_str()) != 0) ::rename(path.c_str(), backup.c_str());
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw EFileOpError(Format("Could not put \"%s\" in place: %s", path.c_str(), ErrText(err).c_str()));
    }
    // the rename itself reaches the disk with the folder
    int dfd = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace fv

namespace fv {

bool GetFileIdentity(const std::string& path, TFileIdentity& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    out.Device = static_cast<uint64_t>(st.st_dev);
    out.Inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace fv

namespace fv {

bool RenameNoReplace(const std::string& from, const std::string& to) {
    // file systems without the flag: check, then rename (nobody else writes our new names)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace fv
