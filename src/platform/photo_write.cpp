/*
 * Writes a photo by creating a new hidden file beside the target with O_EXCL, writing and fsyncing
 * all bytes into it, renaming it over the name, then fsyncing the folder. When a file is replaced,
 * its group and mode are copied onto the new file first. Temporary names combine the photo's name,
 * the process id and a process-wide atomic counter, so concurrent writers in one or several
 * processes try different names. Once the temporary file exists, every failure closes and unlinks
 * it before EPhotoWriteError is raised. An optional Fault callback is consulted before the create,
 * write, sync and rename steps and can make that step fail with a chosen errno.
 */
#include "platform/photo_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/file_ops.h"

namespace fv {

namespace {

// This counter is shared by all threads, and fetch_add gives each try its own number.
std::atomic<unsigned> gPhotoTempCounter{0};

std::string FolderOf(const std::string& path) {
    size_t p = path.rfind('/');
    // A bare name lives in the current folder.
    if (p == std::string::npos) return ".";
    if (p == 0) return "/";
    return path.substr(0, p);
}

std::string NameOf(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
    throw EPhotoWriteError(Format("Could not %s \"%s\": %s", what, path.c_str(), std::strerror(err)));
}

// errno is set so the Fail or fail call that follows reports the injected error.
bool Faulted(const TPhotoWriteOptions& o, TPhotoWriteStep step) {
    if (!o.Fault) return false;
    int err = o.Fault(step);
    if (err == 0) return false;
    errno = err;
    return true;
}

// Flushing the folder makes the rename itself durable. Failures here are ignored because the photo
// is already in place.
void SyncFolder(const std::string& folder) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

std::string PhotoTempName(const std::string& path, unsigned n) {
    std::string name = NameOf(path);
    // the temporary name must stay within one name's length (255 bytes)
    if (name.size() > 200) name.resize(200);
    std::string folder = FolderOf(path);
    std::string temp = Format(".%s.fvpart-%d-%u", name.c_str(), static_cast<int>(::getpid()), n);
    return folder == "/" ? "/" + temp : folder + "/" + temp;
}

bool IsPhotoTempName(const std::string& name) {
    // This matches any dot-name that contains ".fvpart-".
    return !name.empty() && name[0] == '.' && name.find(".fvpart-") != std::string::npos;
}

bool FlushFileSystemOf(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int rc = ::syncfs(fd);
    // errno is saved across close so a syncfs failure is what callers see.
    int err = errno;
    ::close(fd);
    errno = err;
    return rc == 0;
}

std::string WritePhotoFile(const std::string& path, const void* data, size_t size, const TPhotoWriteOptions& options) {
    if (path.empty()) throw EPhotoWriteError("Could not write a photo: no file name");
    std::string target = path;
    struct stat st {};
    bool exists = false;
    // lstat is used so that a symbolic link is seen as a link rather than as its target.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // the photo is the link's target; the link itself stays as it is
            char real[PATH_MAX];
            if (!::realpath(path.c_str(), real)) Fail("follow the link", path, errno);
            target = real;
            if (::stat(target.c_str(), &st) != 0) Fail("follow the link", path, errno);
        }
        if (!S_ISREG(st.st_mode)) Fail("write", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        exists = true;
        // The name being taken is an error unless Replace was asked for.
        if (!options.Replace) Fail("write", path, EEXIST);
    } else if (errno != ENOENT) {
        Fail("write", path, errno);
    }

    std::string temp;
    int fd = -1;
    // Up to 100 names are tried. EEXIST moves on to the next counter value, and any other error
    // stops at once.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        // The +1 makes the first n equal to 1.
        temp = PhotoTempName(target, gPhotoTempCounter.fetch_add(1) + 1);
        if (Faulted(options, TPhotoWriteStep::Create)) Fail("create a file beside", target, errno);
        // a new photo gets 0666 less the umask from open itself; a replaced one its old bits below
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) Fail("create a file beside", target, errno);
    }
    if (fd < 0) Fail("create a file beside", target, EEXIST);
    auto fail = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        Fail(what, target, err);
    };
    if (exists) {
        // the group first: changing it may clear set-id bits that fchmod then puts back
        if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) fail("keep the group of", errno);
        if (::fchmod(fd, st.st_mode & 07777) != 0) fail("keep the permissions of", errno);
    }
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        if (Faulted(options, TPhotoWriteStep::Write)) fail("write", errno);
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is treated as EIO, so the loop cannot spin.
        if (n <= 0) fail("write", n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (Faulted(options, TPhotoWriteStep::Sync) || ::fsync(fd) != 0) fail("flush", errno);
    // close can report a write error that was deferred, so a failure here still removes the
    // temporary file.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        Fail("flush", target, err);
    }
    bool renamed = false;
    if (!Faulted(options, TPhotoWriteStep::Rename))
        renamed = exists ? ::rename(temp.c_str(), target.c_str()) == 0 : RenameNoReplace(temp, target);
    if (!renamed) {
        int err = errno;
        ::unlink(temp.c_str());
        Fail("put in place", target, err);
    }
    SyncFolder(FolderOf(target));
    return target;
}

}  // namespace fv
