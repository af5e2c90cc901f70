// The one way a photo is written: old or new at every moment, never half, never truncated.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/photo_write.h"
#include "temp_dir.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

// Builds files in the test folder and writes over them through WritePhotoFile.
struct PhotoWrite : test::TTempDirTest {
    // chmod sets the mode exactly, whatever the umask is.
    std::string Make(const std::string& name, const std::string& content, unsigned mode = 0644) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << content;
        ::chmod(p.c_str(), mode);
        return p;
    }
    void Put(const std::string& path, const std::string& content, bool replace = true) {
        // Writes with the given replace flag and no error hook.
        WritePhotoFile(path, content.data(), content.size(), {replace, nullptr});
    }
    // the names in the folder, hidden temporary files included
    std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> out;
        // Sorted, so it can be compared with a fixed list.
        for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Keeps the permission, set-id and sticky bits; if stat fails, the mode reads as 0.
    static unsigned Mode(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(PhotoWrite, NewFilesFollowTheUmaskReplacedOnesKeepModeAndGroup) {
    // A umask of 027 clears group write and all bits for others, so the new file ends at 0640. The
    // old umask is restored right after, so other code is not affected.
    const mode_t old = ::umask(027);
    Put((dir / "new.jpg").string(), "new", false);
    ::umask(old);
    EXPECT_EQ(Mode((dir / "new.jpg").string()), 0640u);
    EXPECT_EQ(test::ReadFileText(dir / "new.jpg"), "new");

    std::string p = Make("photo.jpg", "old", 0604);
    struct stat before {};
    ::stat(p.c_str(), &before);
    Put(p, "replaced");
    struct stat after {};
    ::stat(p.c_str(), &after);
    EXPECT_EQ(test::ReadFileText(p), "replaced");
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // A changed inode shows that another file took the name.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name: the old one was never opened for writing
    // No temporary file is left beside the photos.
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"new.jpg", "photo.jpg"}));
}

TEST_F(PhotoWrite, AnExistingFileIsReplacedOnlyWhenAskedAndOnlyWhenItIsAFile) {
    std::string p = Make("photo.jpg", "old");
    // With replace false, an existing file throws and keeps its old content.
    EXPECT_THROW(Put(p, "new", false), EPhotoWriteError);
    EXPECT_EQ(test::ReadFileText(p), "old");
    fs::create_directories(dir / "folder.jpg");
    // A folder and a FIFO are refused even when replacing is allowed.
    EXPECT_THROW(Put((dir / "folder.jpg").string(), "new"), EPhotoWriteError);
    std::string fifo = (dir / "fifo.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_THROW(Put(fifo, "new"), EPhotoWriteError);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"fifo.jpg", "folder.jpg", "photo.jpg"}));
}

TEST_F(PhotoWrite, ALinkedPhotoIsReplacedAtItsTarget) {
    fs::create_directories(dir / "store");
    std::string target = (dir / "store/real.jpg").string();
    std::ofstream(target) << "old";
    std::string link = (dir / "link.jpg").string();
    ASSERT_EQ(::symlink("store/real.jpg", link.c_str()), 0);
    // The answer is the canonical target path, and the link itself stays a link.
    EXPECT_EQ(WritePhotoFile(link, "new", 3, {true, nullptr}), fs::canonical(target).string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadFileText(target), "new");
    // The temporary file is made beside the target and is gone afterwards.
    EXPECT_EQ(Names(dir / "store"), std::vector<std::string>{"real.jpg"});
}

TEST_F(PhotoWrite, AFailingStepKeepsTheOldFileAndLeavesNothingBehind) {
    // Static, so the lambda below can read it without capturing anything.
    static TPhotoWriteStep failing;
    for (TPhotoWriteStep step : {TPhotoWriteStep::Create, TPhotoWriteStep::Write, TPhotoWriteStep::Sync, TPhotoWriteStep::Rename}) {
        std::string p = Make("photo.jpg", "old");
        failing = step;
        TPhotoWriteOptions o;
        o.Replace = true;
        // The hook reports EIO at the chosen step and 0 at every other step.
        o.Fault = [](TPhotoWriteStep s) { return s == failing ? EIO : 0; };
        EXPECT_THROW(WritePhotoFile(p, "new", 3, o), EPhotoWriteError);
        EXPECT_EQ(test::ReadFileText(p), "old");
        EXPECT_EQ(Names(dir), std::vector<std::string>{"photo.jpg"});
    }
}

TEST_F(PhotoWrite, AFullDiskKeepsTheOldPhoto) {
    fs::path small = dir / "small";
    fs::create_directories(small);
    // Mounting needs privileges; without them the test is skipped.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string p = (small / "photo.jpg").string();
    // The old file holds 100 KiB. The new 400 KiB cannot fit in a 256 KiB tmpfs, so the write must
    // fail.
    std::ofstream(p) << std::string(100 << 10, 'o');
    std::string big(400 << 10, 'n');
    EXPECT_THROW(WritePhotoFile(p, big.data(), big.size(), {true, nullptr}), EPhotoWriteError);
    EXPECT_EQ(test::ReadFileText(p), std::string(100 << 10, 'o'));
    EXPECT_EQ(Names(small), std::vector<std::string>{"photo.jpg"});
    ::umount2(small.c_str(), MNT_DETACH);
}

// A save killed at any moment leaves the photo whole: the old bytes or the new ones.
TEST_F(PhotoWrite, AKilledSaveLeavesTheOldOrTheNewPhoto) {
    // The two contents differ in size and bytes, so any mix or cut is caught.
    const std::string oldBytes(3 << 20, 'o'), newBytes(4 << 20, 'n');
    std::string p = Make("photo.jpg", oldBytes);
    for (int round = 0; round < 6; ++round) {
        // The child alternates between the two contents until it is killed, and exits with 1 on
        // any error.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                try {
                    WritePhotoFile(p, newBytes.data(), newBytes.size(), {true, nullptr});
                    WritePhotoFile(p, oldBytes.data(), oldBytes.size(), {true, nullptr});
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 7000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = test::ReadFileText(p);
        EXPECT_TRUE(now == oldBytes || now == newBytes) << "round " << round << ": " << now.size() << " bytes";
    }
    // the killed writer may leave its hidden temporary file, recognisably ours
    for (const std::string& n : Names(dir)) {
        if (n == "photo.jpg") continue;
        // Any leftover must carry a name that IsPhotoTempName accepts.
        EXPECT_TRUE(IsPhotoTempName(n)) << n;
    }
}

}  // namespace
}  // namespace fv
