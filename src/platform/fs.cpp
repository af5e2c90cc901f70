/*
 * Reads the kernel's mount table from /proc/self/mountinfo, keeps it in one process-wide cache
 * guarded by a mutex, and from it answers which mount holds a path, what kind of drive a mount is,
 * and a volume's serial and label. ReadMountTable, MountTableGeneration, DriveTypeOf and
 * LinkNameFor each take the lock and call Refresh first. Refresh rereads the table only when a
 * zero-timeout poll on the open mountinfo reports a change, and each reread bumps Generation.
 * Drive types and by-uuid/by-label names are memoised in maps, and FactsOfThisTable empties those
 * maps once Generation has moved. The slow probes of /sys and /dev/disk run with the lock
 * released, and their results are stored under a second locking.
 */
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fv {

void RaiseLastOSError(const std::string& what) {
    // errno is copied before strerror and Format run, since library calls may overwrite it.
    int err = errno;
    throw EOSError(Format("System Error.  Code: %d.\r\n%s (%s)", err, std::strerror(err), what.c_str()));
}

std::string UnescapeOctal(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // The check needs three characters after the backslash, and the first digit may only be
        // 0-3 so that the value fits in a byte. For example, \040 gives 0*64 + 4*8 + 0 = 32, a
        // space. Anything else, including a trailing backslash, is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Returns -1 for a non-hex character, and callers test for a negative result.
static int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string UnescapeHex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // For example, \x41 gives 4*16 + 1 = 65. An escape that is cut short or not hex is copied
        // through character by character.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            int h = HexVal(s[i + 2]), l = HexVal(s[i + 3]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<TMountEntry> ParseMountInfo(const std::string& text) {
    std::vector<TMountEntry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        // The fixed fields run up to the options at index 5, and the "-" separator can come no
        // earlier than index 6, so shorter lines are dropped.
        if (f.size() < 7) continue;
        // Any number of optional fields may sit between the options and "-", so the separator is
        // searched for rather than indexed.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        // At least the file system type must follow the separator, while the source is optional
        // (see below).
        if (sep + 1 >= f.size()) continue;
        TMountEntry m;
        unsigned maj = 0, mnr = 0;
        // For example, "8:17" gives major 8 and minor 17. A line whose third field does not parse
        // as two numbers is skipped.
        if (std::sscanf(f[2].c_str(), "%u:%u", &maj, &mnr) != 2) continue;
        m.DevMajor = maj;
        m.DevMinor = mnr;
        m.MountPoint = UnescapeOctal(f[4]);
        // Only absolute mount points are kept.
        if (m.MountPoint.empty() || m.MountPoint[0] != '/') continue;
        m.FsType = f[sep + 1];
        m.Source = sep + 2 < f.size() ? UnescapeOctal(f[sep + 2]) : std::string();
        out.push_back(std::move(m));
    }
    return out;
}

namespace {

// The mount table, read again only after the kernel says it changed: an open mountinfo polls
// with POLLPRI|POLLERR once after each mount or unmount (and the poll clears it). The drive facts
// read from /sys and /dev/disk are kept for as long as the table is unchanged.
struct TMountCache {
    std::mutex Lock;
    // The descriptor stays open across calls because the change notice is reported on this open
    // file. It is -1 before the first open or while opening fails.
    int Fd = -1;
    bool Have = false;
    uint64_t Generation = 0;
    std::vector<TMountEntry> Table;
    using TKey = std::tuple<uint32_t, uint32_t, std::string>;
    // The key is the device numbers plus a string: the mount point and type for drive types, or
    // the /dev/disk folder for names.
    std::map<TKey, int32_t> DriveTypes;
    std::map<TKey, std::string> Labels, Uuids;
    // This is the Generation the three fact maps belong to.
    uint64_t FactsGeneration = 0;

    std::string ReadAllFromFd() {
        std::string text;
        // Rewinding makes each reread start at the first line. If the seek fails, the empty text
        // parses to an empty table.
        if (::lseek(Fd, 0, SEEK_SET) != 0) return text;
        char buf[16384];
        while (true) {
            ssize_t n = ::read(Fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > (64u << 20)) break;  // no mount table is this large
        }
        return text;
    }

    // under Lock: brings the table up to date
    void Refresh() {
        // The open is tried again on every refresh while it keeps failing.
        if (Fd < 0) Fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        // Before the first read, or without a descriptor, the table is always reread, so with no
        // descriptor every call goes through the ifstream path.
        bool changed = !Have || Fd < 0;
        if (!changed) {
            // A timeout of 0 means the check never blocks the caller.
            pollfd p{Fd, POLLPRI, 0};
            changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL));
        }
        if (!changed) return;
        std::string text;
        if (Fd >= 0) {
            text = ReadAllFromFd();
        } else {
            std::ifstream in("/proc/self/mountinfo");
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
        }
        Table = ParseMountInfo(text);
        Have = true;
        ++Generation;
    }

    // under Lock: forgets the drive facts of an older table
    void FactsOfThisTable() {
        if (FactsGeneration == Generation) return;
        DriveTypes.clear();
        Labels.clear();
        Uuids.clear();
        FactsGeneration = Generation;
    }
};

TMountCache& MountCache() {
    static TMountCache* cache = new TMountCache;  // never destroyed: used by threads up to the exit
    return *cache;
}

}  // namespace

std::vector<TMountEntry> ReadMountTable() {
    TMountCache& c = MountCache();
    std::lock_guard g(c.Lock);
    c.Refresh();
    // A copy is returned so callers can use it after the lock is released.
    return c.Table;
}

uint64_t MountTableGeneration() {
    TMountCache& c = MountCache();
    std::lock_guard g(c.Lock);
    c.Refresh();
    return c.Generation;
}

static bool IsPrefixFolder(const std::string& mount, const std::string& path) {
    // "/" is handled first because the general test below would demand a second "/" after it.
    if (mount == "/") return true;
    // For example, "/media" matches "/media" and "/media/x" but not "/mediax".
    if (path.compare(0, mount.size(), mount) != 0) return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}

bool FindMountFor(const std::vector<TMountEntry>& mounts, const std::string& path, TMountEntry& out) {
    if (path.empty() || path[0] != '/') return false;
    // resolve symbolic links in the part of the path that exists
    std::string probe = path;
    std::string rest;
    char buf[PATH_MAX];
    std::string resolved;
    // Names are peeled off the end until realpath succeeds, then re-attached. For "/a/b/c" with no
    // c, rest becomes "c" and probe becomes "/a/b"; if that resolves to "/x/b", the result is
    // "/x/b/c".
    while (true) {
        if (::realpath(probe.c_str(), buf)) {
            resolved = buf;
            // This avoids a double slash when the existing part resolves to the root.
            if (!rest.empty()) resolved += (resolved == "/" ? "" : "/") + rest;
            break;
        }
        size_t slash = probe.find_last_of('/');
        // When nothing resolves, the path is matched as given.
        if (slash == std::string::npos || probe == "/") {
            resolved = path;
            break;
        }
        std::string leaf = probe.substr(slash + 1);
        rest = rest.empty() ? leaf : leaf + "/" + rest;
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    // The longest matching mount point wins. For /home/u/f, both "/" and "/home" match, and
    // "/home" is chosen.
    const TMountEntry* best = nullptr;
    for (const auto& m : mounts) {
        if (!IsPrefixFolder(m.MountPoint, resolved)) continue;
        // later entries of the same mount point cover earlier ones
        if (!best || m.MountPoint.size() >= best->MountPoint.size()) best = &m;
    }
    if (!best) return false;
    out = *best;
    return true;
}

static bool BlockDeviceRemovable(uint32_t major, uint32_t minor) {
    // A device number with major 0 is answered false without looking in /sys.
    if (major == 0) return false;
    std::string sys = Format("/sys/dev/block/%u:%u", major, minor);
    char buf[PATH_MAX];
    // realpath turns the /sys/dev/block link into the device's folder, so for a partition the
    // parent folder is its disk.
    if (!::realpath(sys.c_str(), buf)) return false;
    std::string dev = buf;
    for (int up = 0; up < 2; ++up) {  // the partition, then its disk
        std::ifstream in(dev + "/removable");
        int v = 0;
        if (in >> v) return v == 1;
        size_t slash = dev.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        dev.resize(slash);
    }
    return false;
}

// The order decides overlaps: the file system type is checked first, so a tmpfs under /media is a
// RAM disk. The /media path test runs before the /sys probe.
static int32_t DriveTypeOfUncached(const TMountEntry& m) {
    const std::string& t = m.FsType;
    if (t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse.sshfs" ||
        t == "sshfs" || t == "9p" || t == "afs")
        return DRIVE_REMOTE;
    if (t == "iso9660" || t == "udf") return DRIVE_CDROM;
    if (t == "tmpfs" || t == "ramfs") return DRIVE_RAMDISK;
    if (IsPrefixFolder("/media", m.MountPoint) || IsPrefixFolder("/run/media", m.MountPoint)) return DRIVE_REMOVABLE;
    if (BlockDeviceRemovable(m.DevMajor, m.DevMinor)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

int32_t DriveTypeOf(const TMountEntry& m) {
    TMountCache& c = MountCache();
    const TMountCache::TKey key{m.DevMajor, m.DevMinor, m.MountPoint + '\n' + m.FsType};
    {
        std::lock_guard g(c.Lock);
        c.Refresh();
        c.FactsOfThisTable();
        auto it = c.DriveTypes.find(key);
        if (it != c.DriveTypes.end()) return it->second;
    }
    const int32_t type = DriveTypeOfUncached(m);
    std::lock_guard g(c.Lock);
    // This is called again because the table may have changed during the probe, which empties the
    // maps before the store.
    c.FactsOfThisTable();
    c.DriveTypes[key] = type;
    return type;
}

// the by-uuid or by-label name whose link points at the mounted device
static bool LinkNameForUncached(const std::string& folder, const TMountEntry& m, std::string& name) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        // This skips ".", ".." and any hidden name.
        if (e->d_name[0] == '.') continue;
        std::string link = folder + "/" + e->d_name;
        struct stat st {};
        // stat follows the link to the device node, and entries that are not block devices are
        // ignored.
        if (::stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        if (major(st.st_rdev) == m.DevMajor && minor(st.st_rdev) == m.DevMinor) {
            name = e->d_name;
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// the same, remembered while the mount table stays as it is (an empty name: none found)
static bool LinkNameFor(const std::string& folder, const TMountEntry& m, std::string& name) {
    TMountCache& c = MountCache();
    const TMountCache::TKey key{m.DevMajor, m.DevMinor, folder};
    // The folder name picks which of the two name maps is used.
    const bool labels = folder.find("by-label") != std::string::npos;
    {
        std::lock_guard g(c.Lock);
        c.Refresh();
        c.FactsOfThisTable();
        auto& names = labels ? c.Labels : c.Uuids;
        auto it = names.find(key);
        if (it != names.end()) {
            name = it->second;
            // An empty stored name records that none was found, so the directory is not scanned
            // again for this table.
            return !name.empty();
        }
    }
    std::string found;
    if (!LinkNameForUncached(folder, m, found)) found.clear();
    std::lock_guard g(c.Lock);
    c.FactsOfThisTable();
    (labels ? c.Labels : c.Uuids)[key] = found;
    name = found;
    return !found.empty();
}

bool ReadVolumeFacts(const TMountEntry& m, TVolumeFacts& out) {
    struct statvfs sv {};
    if (::statvfs(m.MountPoint.c_str(), &sv) != 0) return false;
    // The 64-bit fsid is folded by XOR-ing its halves: 0x0000000100000002 gives 1 ^ 2 = 3.
    uint64_t fsid = static_cast<uint64_t>(sv.f_fsid);
    out.Serial = static_cast<uint32_t>(fsid ^ (fsid >> 32));
    std::string uuid;
    // Only a 9-character name with a dash at index 4 is taken as a FAT-style serial.
    if ((m.FsType == "vfat" || m.FsType == "exfat" || m.FsType == "msdos") &&
        LinkNameFor("/dev/disk/by-uuid", m, uuid) && uuid.size() == 9 && uuid[4] == '-') {
        // FAT and exFAT volume serials appear as "ABCD-1234"
        uint32_t v = 0;
        bool ok = true;
        for (char c : uuid) {
            if (c == '-') continue;
            int h = HexVal(c);
            if (h < 0) ok = false;
            // For example, "ABCD-1234" gives 0xABCD1234.
            v = v * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
        }
        // If any character is not hex, the fsid-based serial is kept.
        if (ok) out.Serial = v;
    }
    std::string label;
    // Label names in /dev/disk/by-label carry \xNN escapes, which are decoded here.
    if (LinkNameFor("/dev/disk/by-label", m, label)) out.Label = UnescapeHex(label);
    return true;
}

}  // namespace fv
