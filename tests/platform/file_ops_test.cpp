#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/file_ops.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

struct FileOps : ::testing::Test {
    fs::path dir;
    std::string savedXdg;
    bool hadXdg = false;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("fv-fileops-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "dst");
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            savedXdg = x;
        }
        ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    }
    void TearDown() override {
        if (hadXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void Write(const fs::path& p, const std::string& s) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // an album-sized tree: nested folders, a big file, a link
    void MakeTree(const fs::path& root) {
        Write(root / "a.jpg", std::string(3 << 20, 'a'));  // spans several copy chunks
        Write(root / "b.jpg", "bbbb");
        Write(root / "sub/c.jpg", "cc");
        Write(root / "sub/deeper/d.jpg", "d");
        fs::create_symlink("../a.jpg", root / "sub/link.jpg");
        fs::last_write_time(root / "b.jpg", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
    // every entry below a folder, temporary leftovers included
    static std::vector<std::string> Entries(const fs::path& root) {
        std::vector<std::string> out;
        if (!fs::exists(root)) return out;
        for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// a small file system of our own for cross-device moves and a really full disk (needs root)
struct TinyFs {
    fs::path where;
    bool mounted = false;
    TinyFs(const fs::path& p, const char* size) : where(p) {
        fs::create_directories(p);
        std::string opts = std::string("size=") + size;
        mounted = ::mount("tmpfs", p.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~TinyFs() {
        if (mounted) ::umount2(where.c_str(), MNT_DETACH);
    }
};

}  // namespace

TEST_F(FileOps, CopyKeepsBytesTimesAndLinksAndReportsProgress) {
    MakeTree(dir / "src/Trip");
    auto before = Entries(dir / "src");
    TFileOpProgress last;
    int calls = 0;
    TFileOpOptions o;
    o.Progress = [&](const TFileOpProgress& p) {
        last = p;
        ++calls;
        return true;
    };
    CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);

    EXPECT_EQ(Entries(dir / "src"), before);  // the source is untouched
    EXPECT_EQ(Entries(dir / "dst/Trip"), Entries(dir / "src/Trip"));
    EXPECT_EQ(Read(dir / "dst/Trip/a.jpg"), std::string(3 << 20, 'a'));
    EXPECT_EQ(fs::last_write_time(dir / "dst/Trip/b.jpg"), fs::last_write_time(dir / "src/Trip/b.jpg"));
    EXPECT_TRUE(fs::is_symlink(dir / "dst/Trip/sub/link.jpg"));
    EXPECT_EQ(fs::read_symlink(dir / "dst/Trip/sub/link.jpg"), "../a.jpg");
    EXPECT_EQ(last.FilesTotal, 5u);
    EXPECT_EQ(last.FilesDone, 5u);
    EXPECT_EQ(last.BytesDone, last.BytesTotal);
    EXPECT_EQ(last.BytesTotal, (3u << 20) + 4 + 2 + 1);
    EXPECT_GT(calls, 5);
}

TEST_F(FileOps, CopyFailingMidwayLeavesNothingAtTheDestination) {
    MakeTree(dir / "src/Trip");
    Write(dir / "dst/Trip/keep.txt", "mine");  // an existing folder is merged into, and survives the failure
    auto before = Entries(dir / "src");
    for (TFileOpStep step : {TFileOpStep::Write, TFileOpStep::Sync, TFileOpStep::Rename, TFileOpStep::MakeDir}) {
        TFileOpOptions o;
        int seen = 0;
        o.Fault = [&](TFileOpStep s, const std::string& path) {
            // fail late, after some files and folders are in place ("sub/deeper" is the second folder made)
            if (s == step && ++seen == (step == TFileOpStep::MakeDir ? 2 : 3)) return ENOSPC;
            (void)path;
            return 0;
        };
        EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o), EFileOpError)
            << static_cast<int>(step);
        EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"Trip", "Trip/keep.txt"})) << static_cast<int>(step);
        EXPECT_EQ(Entries(dir / "src"), before);
    }
}

TEST_F(FileOps, ReplacedFilesComeBackWhenTheCopyFails) {
    Write(dir / "src/Trip/1.jpg", "new-1");
    Write(dir / "src/Trip/2.jpg", "new-2");
    Write(dir / "dst/Trip/1.jpg", "old-1");
    Write(dir / "dst/Trip/2.jpg", "old-2");
    TFileOpOptions o;
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o), EFileOpError);  // no replace
    o.Replace = true;
    int renames = 0;
    o.Fault = [&](TFileOpStep s, const std::string&) { return s == TFileOpStep::Rename && ++renames == 4 ? EIO : 0; };
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o), EFileOpError);
    EXPECT_EQ(Entries(dir / "dst/Trip"), (std::vector<std::string>{"1.jpg", "2.jpg"}));
    EXPECT_EQ(Read(dir / "dst/Trip/1.jpg"), "old-1");
    EXPECT_EQ(Read(dir / "dst/Trip/2.jpg"), "old-2");
    o.Fault = nullptr;
    CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
    EXPECT_EQ(Read(dir / "dst/Trip/1.jpg"), "new-1");
    EXPECT_EQ(Entries(dir / "dst/Trip"), (std::vector<std::string>{"1.jpg", "2.jpg"}));  // nothing set aside is left
}

TEST_F(FileOps, CancelUndoesAndRefusesIntoItself) {
    MakeTree(dir / "src/Trip");
    TFileOpOptions o;
    int calls = 0;
    o.Progress = [&](const TFileOpProgress&) { return ++calls < 4; };
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o), EFileOpAborted);
    EXPECT_TRUE(Entries(dir / "dst").empty());
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "src/Trip/sub").string()), EFileOpError);
    EXPECT_THROW(MoveIntoFolder((dir / "src/Trip").string(), (dir / "src/Trip").string()), EFileOpError);
    EXPECT_THROW(CopyIntoFolder((dir / "src/none").string(), (dir / "dst").string()), EFileOpError);
    EXPECT_FALSE(fs::exists(dir / "src/Trip/sub/Trip"));
}

TEST_F(FileOps, MoveWithinOneFileSystemMergesAndRollsBack) {
    MakeTree(dir / "src/Trip");
    MoveIntoFolder((dir / "src/Trip").string(), (dir / "dst").string());
    EXPECT_FALSE(fs::exists(dir / "src/Trip"));
    EXPECT_EQ(Read(dir / "dst/Trip/sub/c.jpg"), "cc");

    // merging into an existing folder; a clash without replace puts everything back
    Write(dir / "src/Trip/new.jpg", "n");
    Write(dir / "src/Trip/sub/c.jpg", "other");
    auto srcBefore = Entries(dir / "src");
    auto dstBefore = Entries(dir / "dst");
    EXPECT_THROW(MoveIntoFolder((dir / "src/Trip").string(), (dir / "dst").string()), EFileOpError);
    EXPECT_EQ(Entries(dir / "src"), srcBefore);
    EXPECT_EQ(Entries(dir / "dst"), dstBefore);
    EXPECT_EQ(Read(dir / "dst/Trip/sub/c.jpg"), "cc");

    TFileOpOptions o;
    o.Replace = true;
    MoveIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
    EXPECT_FALSE(fs::exists(dir / "src/Trip"));
    EXPECT_EQ(Read(dir / "dst/Trip/sub/c.jpg"), "other");
    EXPECT_EQ(Read(dir / "dst/Trip/new.jpg"), "n");
    EXPECT_EQ(Read(dir / "dst/Trip/sub/deeper/d.jpg"), "d");
}

TEST_F(FileOps, MoveAcrossFileSystemsCopiesVerifiesThenDeletes) {
    TinyFs other(dir / "other", "16m");
    if (!other.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    MakeTree(dir / "src/Trip");
    auto before = Entries(dir / "src/Trip");

    TFileOpOptions o;
    int reads = 0;
    o.Fault = [&](TFileOpStep s, const std::string&) { return s == TFileOpStep::Read && ++reads == 6 ? EIO : 0; };
    EXPECT_THROW(MoveIntoFolder((dir / "src/Trip").string(), (dir / "other").string(), o), EFileOpError);
    EXPECT_EQ(Entries(dir / "src/Trip"), before);  // the source vanished nowhere
    EXPECT_TRUE(Entries(dir / "other").empty());

    MoveIntoFolder((dir / "src/Trip").string(), (dir / "other").string());
    EXPECT_FALSE(fs::exists(dir / "src/Trip"));
    EXPECT_EQ(Entries(dir / "other/Trip"), before);
    EXPECT_EQ(Read(dir / "other/Trip/a.jpg"), std::string(3 << 20, 'a'));
}

TEST_F(FileOps, DiskFullKeepsTheSourceAndLeavesNoPartialFile) {
    TinyFs small(dir / "small", "1m");
    if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    Write(dir / "src/Trip/small.jpg", "s");
    Write(dir / "src/Trip/big.jpg", std::string(2 << 20, 'b'));
    auto before = Entries(dir / "src");
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "small").string()), EFileOpError);
    EXPECT_TRUE(Entries(dir / "small").empty());
    EXPECT_THROW(MoveIntoFolder((dir / "src/Trip").string(), (dir / "small").string()), EFileOpError);
    EXPECT_TRUE(Entries(dir / "small").empty());
    EXPECT_EQ(Entries(dir / "src"), before);
    EXPECT_EQ(Read(dir / "src/Trip/big.jpg").size(), 2u << 20);
}

TEST_F(FileOps, TrashWritesTheInfoFileAndKeepsNamesApart) {
    Write(dir / "src/My Photo%.jpg", "1");
    Write(dir / "src/Trip/x.jpg", "x");
    std::string t1 = MoveToTrash((dir / "src/My Photo%.jpg").string());
    Write(dir / "src/My Photo%.jpg", "2");
    std::string t2 = MoveToTrash((dir / "src/My Photo%.jpg").string());
    std::string t3 = MoveToTrash((dir / "src/Trip").string());

    fs::path trash = dir / "share/Trash";
    EXPECT_EQ(HomeTrashFolder(), trash.string());
    EXPECT_EQ(t1, (trash / "files/My Photo%.jpg").string());
    EXPECT_EQ(t2, (trash / "files/My Photo%.jpg.2").string());
    EXPECT_EQ(Read(t1), "1");
    EXPECT_EQ(Read(t2), "2");
    EXPECT_EQ(Read(fs::path(t3) / "x.jpg"), "x");
    EXPECT_FALSE(fs::exists(dir / "src/Trip"));

    std::string info = Read(trash / "info/My Photo%.jpg.2.trashinfo");
    std::string want = "[Trash Info]\nPath=" + (dir / "src").string() + "/My%20Photo%25.jpg\nDeletionDate=";
    ASSERT_EQ(info.compare(0, want.size(), want), 0) << info;
    std::string date = info.substr(want.size());
    ASSERT_EQ(date.size(), 20u);  // "YYYY-MM-DDThh:mm:ss\n"
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date.back(), '\n');
    EXPECT_TRUE(fs::exists(trash / "info/Trip.trashinfo"));
    EXPECT_THROW(MoveToTrash((dir / "src/none").string()), EFileOpError);
}

TEST_F(FileOps, TrashTakesNamesOfTheLongestLength) {
    // 255 bytes: "あ" (3 bytes) 82 times, then "xxxxx.jpg"; the info file name would be 265 bytes
    std::string name;
    for (int i = 0; i < 82; ++i) name += "\xE3\x81\x82";
    name += "xxxxx.jpg";
    ASSERT_EQ(name.size(), 255u);
    Write(dir / "src" / name, "1");
    std::string t1 = MoveToTrash((dir / "src" / name).string());
    Write(dir / "src" / name, "2");
    std::string t2 = MoveToTrash((dir / "src" / name).string());
    ASSERT_NE(t1, t2);
    EXPECT_EQ(Read(t1), "1");
    EXPECT_EQ(Read(t2), "2");
    fs::path trash = dir / "share/Trash";
    for (const std::string& t : {t1, t2}) {
        std::string base = fs::path(t).filename().string();
        EXPECT_LE(base.size() + 10, 255u) << base;
        EXPECT_EQ(base.substr(base.size() - 4), ".jpg");
        // cut between characters, never inside one
        size_t stem = base.find('.');
        EXPECT_EQ(stem % 3, 0u) << base;
        EXPECT_EQ(base.compare(0, stem, name, 0, stem), 0);
        std::string info = Read(trash / "info" / (base + ".trashinfo"));
        // the info file keeps the full original path
        EXPECT_NE(info.find("Path=" + TrashEscapePath((dir / "src" / name).string()) + "\n"), std::string::npos);
    }
    EXPECT_EQ(TrashEntryName("a.jpg", 3), "a.jpg.3");
    EXPECT_LE(TrashEntryName(std::string(255, 'x'), 12345).size(), 245u);
}

TEST_F(FileOps, TrashOnAnotherVolumeUsesItsOwnTrashFolder) {
    TinyFs card(dir / "card", "1m");
    if (!card.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    Write(dir / "card/DCIM/p.jpg", "p");
    std::string t = MoveToTrash((dir / "card/DCIM/p.jpg").string());
    fs::path own = dir / "card" / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(t, (own / "files/p.jpg").string());
    // paths in a volume's trash are relative to its top folder, so they survive another mount point
    EXPECT_EQ(Read(own / "info/p.jpg.trashinfo").substr(0, 34), "[Trash Info]\nPath=DCIM/p.jpg\nDelet");
    EXPECT_EQ(TrashEscapePath("/a b/ü"), "/a%20b/%C3%BC");
}

TEST_F(FileOps, OneFileToAPathReplacesOnlyFilesAndKeepsTheOldOneUntilTheNewIsIn) {
    Write(dir / "src/a.jpg", "new");
    Write(dir / "dst/a.jpg", "old");
    fs::create_directories(dir / "dst/dir.jpg");
    ASSERT_EQ(::mkfifo((dir / "dst/pipe.jpg").c_str(), 0644), 0);
    TFileOpOptions replace;
    replace.Replace = true;
    // without Replace an existing name refuses; with it a folder or special file still does
    EXPECT_THROW(CopyFileTo((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string()), EFileOpError);
    EXPECT_THROW(CopyFileTo((dir / "src/a.jpg").string(), (dir / "dst/dir.jpg").string(), replace), EFileOpError);
    EXPECT_THROW(MoveFileTo((dir / "src/a.jpg").string(), (dir / "dst/pipe.jpg").string(), replace), EFileOpError);
    EXPECT_TRUE(fs::is_directory(dir / "dst/dir.jpg"));
    EXPECT_TRUE(fs::is_fifo(dir / "dst/pipe.jpg"));
    // a failing flush of the folder takes the new file back and brings the old one back
    TFileOpOptions failing = replace;
    failing.Fault = [&](TFileOpStep s, const std::string& p) { return s == TFileOpStep::Sync && p == (dir / "dst").string() ? EIO : 0; };
    EXPECT_THROW(CopyFileTo((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), failing), EFileOpError);
    EXPECT_EQ(Read(dir / "dst/a.jpg"), "old");
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "dir.jpg", "pipe.jpg"}));
    // a hard link of the source is the same file: never copied onto itself
    ASSERT_EQ(::link((dir / "src/a.jpg").c_str(), (dir / "dst/same.jpg").c_str()), 0);
    EXPECT_THROW(MoveFileTo((dir / "src/a.jpg").string(), (dir / "dst/same.jpg").string(), replace), EFileOpError);
    EXPECT_EQ(Read(dir / "src/a.jpg"), "new");
    // and under another name the copy goes in, the old file gone only now
    CopyFileTo((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), replace);
    EXPECT_EQ(Read(dir / "dst/a.jpg"), "new");
    MoveFileTo((dir / "src/a.jpg").string(), (dir / "dst/b(2).jpg").string());
    EXPECT_EQ(Read(dir / "dst/b(2).jpg"), "new");
    EXPECT_FALSE(fs::exists(dir / "src/a.jpg"));
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b(2).jpg", "dir.jpg", "pipe.jpg", "same.jpg"}));
    // an empty file, where the kernel copies nothing, comes across too
    Write(dir / "src/empty.jpg", "");
    CopyFileTo((dir / "src/empty.jpg").string(), (dir / "dst/empty.jpg").string());
    EXPECT_TRUE(fs::is_regular_file(dir / "dst/empty.jpg"));
    EXPECT_EQ(fs::file_size(dir / "dst/empty.jpg"), 0u);
}

TEST_F(FileOps, ABatchShowsNothingBeforeItsFlushAndTakesBackOnlyWhatFailed) {
    Write(dir / "src/a.jpg", "A");
    Write(dir / "src/b.jpg", "B");
    Write(dir / "src/c.jpg", "C");
    Write(dir / "dst/b.jpg", "old b");
    auto visible = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const std::string& n : Entries(folder))
            if (n[0] != '.') names.push_back(n);
        return names;
    };
    {
        TFileOpOptions o;
        o.Fault = [&](TFileOpStep s, const std::string& p) { return s == TFileOpStep::Sync && p == (dir / "dst/c.jpg").string() ? EIO : 0; };
        TFileBatch batch(o);
        batch.Add((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), false, false);
        batch.Add((dir / "src/b.jpg").string(), (dir / "dst/b.jpg").string(), true, true);
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/c.jpg").string(), false, false);
        // a name the batch is about to fill, or one that exists without leave to replace, is refused now
        EXPECT_THROW(batch.Add((dir / "src/c.jpg").string(), (dir / "dst/a.jpg").string(), false, true), EFileOpError);
        EXPECT_THROW(batch.Add((dir / "src/c.jpg").string(), (dir / "dst/b.jpg").string(), false, false), EFileOpError);
        EXPECT_EQ(batch.Count(), 3u);
        // before the flush no new name shows and nothing is replaced or gone
        EXPECT_EQ(visible(dir / "dst"), std::vector<std::string>{"b.jpg"});
        EXPECT_EQ(Read(dir / "dst/b.jpg"), "old b");
        EXPECT_TRUE(fs::exists(dir / "src/b.jpg"));
        auto out = batch.Commit();
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].Error, "");
        EXPECT_EQ(out[1].Error, "");
        EXPECT_NE(out[2].Error.find("Input/output error"), std::string::npos) << out[2].Error;
        EXPECT_FALSE(out[2].Placed);
    }
    // the failed file left nothing, the replaced one and the temporary names are gone
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(Read(dir / "dst/b.jpg"), "B");
    EXPECT_EQ(Entries(dir / "src"), (std::vector<std::string>{"a.jpg", "c.jpg"}));

    // a failing flush of the folder takes back every file of the batch in it, bringing the old one back
    Write(dir / "src/a.jpg", "A2");
    {
        TFileOpOptions o;
        o.Fault = [&](TFileOpStep s, const std::string& p) { return s == TFileOpStep::Sync && p == (dir / "dst").string() ? EIO : 0; };
        TFileBatch batch(o);
        batch.Add((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), true, true);
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/c.jpg").string(), true, false);
        for (const auto& r : batch.Commit()) EXPECT_NE(r.Error, "");
    }
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(Read(dir / "dst/a.jpg"), "A");
    EXPECT_EQ(Read(dir / "src/a.jpg"), "A2");
    EXPECT_EQ(Read(dir / "src/c.jpg"), "C");

    // the new file failing to take the name of the one it replaces: the old one stays, and no
    // second name of it is left behind
    {
        int renames = 0;
        TFileOpOptions o;
        o.Fault = [&](TFileOpStep s, const std::string& p) {
            return s == TFileOpStep::Rename && p == (dir / "dst/a.jpg").string() && ++renames == 2 ? EIO : 0;
        };
        TFileBatch batch(o);
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/a.jpg").string(), false, true);
        auto out = batch.Commit();
        EXPECT_NE(out[0].Error, "");
        EXPECT_EQ(renames, 2);
    }
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(Read(dir / "dst/a.jpg"), "A");

    // a batch never committed takes its files back
    {
        TFileBatch batch;
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/c.jpg").string(), false, false);
        EXPECT_EQ(batch.Bytes(), 1u);
    }
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg"}));

    // across file systems: a copy that reads back wrong keeps its source, the others move
    TinyFs other(dir / "other", "4m");
    if (!other.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    TFileOpOptions o;
    o.Fault = [&](TFileOpStep s, const std::string& p) { return s == TFileOpStep::Read && p == (dir / "other/c.jpg").string() ? EIO : 0; };
    TFileBatch batch(o);
    batch.Add((dir / "src/a.jpg").string(), (dir / "other/a.jpg").string(), true, false);
    batch.Add((dir / "src/c.jpg").string(), (dir / "other/c.jpg").string(), true, false);
    auto out = batch.Commit();
    EXPECT_EQ(out[0].Error, "");
    EXPECT_NE(out[1].Error.find("read back"), std::string::npos) << out[1].Error;
    EXPECT_EQ(Entries(dir / "other"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(Read(dir / "other/a.jpg"), "A2");
    EXPECT_EQ(Entries(dir / "src"), std::vector<std::string>{"c.jpg"});
}

TEST_F(FileOps, ABatchOfNewNamesFlushesOnceAfterItsRenamesAndAReplacingOneFlushesBytesFirst) {
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "m.jpg"}) Write(dir / "src" / n, n);
    // the steps in the order the batch takes them, as its test seam sees them
    std::vector<std::string> steps;
    auto record = [&](TFileOpStep s, const std::string& p) {
        if (s == TFileOpStep::Rename || s == TFileOpStep::Sync)
            steps.push_back((s == TFileOpStep::Rename ? "rename " : "sync ") + fs::path(p).filename().string());
        return 0;
    };
    auto indexOf = [&](const std::string& step) {
        return static_cast<int>(std::find(steps.begin(), steps.end(), step) - steps.begin());
    };
    {
        // nothing replaced: every name goes in before the one flush, which covers the folder too
        TFileOpOptions o;
        o.Fault = record;
        TFileBatch batch(o);
        batch.Add((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), false, false);
        batch.Add((dir / "src/b.jpg").string(), (dir / "dst/b.jpg").string(), false, false);
        batch.Add((dir / "src/m.jpg").string(), (dir / "dst/m.jpg").string(), true, false);  // a rename
        for (const auto& r : batch.Commit()) EXPECT_EQ(r.Error, "");
        ASSERT_EQ(steps.size(), 6u);
        EXPECT_LT(indexOf("rename a.jpg"), indexOf("sync a.jpg"));
        EXPECT_LT(indexOf("rename b.jpg"), indexOf("sync a.jpg"));
        EXPECT_LT(indexOf("rename m.jpg"), indexOf("sync a.jpg"));
        EXPECT_LT(indexOf("sync b.jpg"), indexOf("sync dst"));
        EXPECT_EQ(Read(dir / "dst/m.jpg"), "m.jpg");
        EXPECT_FALSE(fs::exists(dir / "src/m.jpg"));
    }
    {
        // one file replaces another: the bytes are flushed before any name goes in
        steps.clear();
        Write(dir / "src/a.jpg", "a2");
        TFileOpOptions o;
        o.Fault = record;
        TFileBatch batch(o);
        batch.Add((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), false, true);
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/c.jpg").string(), false, false);
        for (const auto& r : batch.Commit()) EXPECT_EQ(r.Error, "");
        EXPECT_LT(indexOf("sync a.jpg"), indexOf("rename a.jpg"));
        EXPECT_LT(indexOf("sync c.jpg"), indexOf("rename a.jpg"));
        EXPECT_LT(indexOf("rename c.jpg"), indexOf("sync dst"));
        EXPECT_EQ(Read(dir / "dst/a.jpg"), "a2");
        EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "m.jpg"}));
    }
    fs::remove(dir / "dst/c.jpg");
    Write(dir / "src/m.jpg", "m2");
    fs::rename(dir / "dst/m.jpg", dir / "src/m-moved.jpg");
    // a failing flush after the names went in takes back what it covers: the copy's new name goes,
    // the moved file goes back where it was, the files outside it stay
    for (const bool folderFails : {false, true}) {
        TFileOpOptions o;
        o.Fault = [&](TFileOpStep s, const std::string& p) {
            if (s != TFileOpStep::Sync) return 0;
            return p == (folderFails ? (dir / "dst").string() : (dir / "dst/c.jpg").string()) ? EIO : 0;
        };
        TFileBatch batch(o);
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/c.jpg").string(), false, false);
        batch.Add((dir / "src/m.jpg").string(), (dir / "dst/m.jpg").string(), false, false);
        batch.Add((dir / "src/m-moved.jpg").string(), (dir / "dst/moved.jpg").string(), true, false);
        auto out = batch.Commit();
        ASSERT_EQ(out.size(), 3u);
        EXPECT_NE(out[0].Error, "");
        EXPECT_EQ(out[1].Error != "", folderFails);
        EXPECT_EQ(out[2].Error != "", folderFails);
        EXPECT_FALSE(fs::exists(dir / "dst/c.jpg"));
        EXPECT_EQ(fs::exists(dir / "dst/moved.jpg"), !folderFails);
        EXPECT_EQ(fs::exists(dir / "src/m-moved.jpg"), folderFails);
        EXPECT_EQ(Read(dir / "src/c.jpg"), "c.jpg");
        if (!folderFails) {
            fs::remove(dir / "dst/m.jpg");
            fs::rename(dir / "dst/moved.jpg", dir / "src/m-moved.jpg");
        }
    }
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(FileOps, AFolderCopyOrMoveAsksBeforeEachFileThereAndLeavesWhatTheAnswersKept) {
    auto makeSource = [&] {
        Write(dir / "src/Trip/a.jpg", "new a");
        Write(dir / "src/Trip/b.jpg", "new b");
        Write(dir / "src/Trip/sub/c.jpg", "new c");
    };
    auto makeDest = [&](const fs::path& root) {
        fs::remove_all(root / "Trip");
        Write(root / "Trip/a.jpg", "old a");
        Write(root / "Trip/sub/c.jpg", "old c");
    };
    makeSource();
    makeDest(dir / "dst");
    std::vector<std::string> asked;
    std::map<std::string, int> answers;
    TFileOpOptions o;
    o.AskReplace = [&](const std::string& existing, const std::string& incoming) {
        asked.push_back(fs::path(existing).filename().string());
        EXPECT_EQ(fs::path(existing).filename(), fs::path(incoming).filename());
        EXPECT_EQ(Read(incoming).substr(0, 3), "new");
        return answers[fs::path(existing).filename().string()];
    };
    // "no" keeps the file there, "yes" replaces it, the rest comes in
    answers = {{"a.jpg", raNo}, {"c.jpg", raYes}};
    CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
    EXPECT_EQ(asked, (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(Read(dir / "dst/Trip/a.jpg"), "old a");
    EXPECT_EQ(Read(dir / "dst/Trip/b.jpg"), "new b");
    EXPECT_EQ(Read(dir / "dst/Trip/sub/c.jpg"), "new c");
    // "abort" takes the whole copy back; "none" is asked once and holds for the rest
    for (int first : {raAbort, raNoToAll}) {
        makeDest(dir / "dst");
        asked.clear();
        answers = {{"a.jpg", first}, {"c.jpg", raYes}};
        if (first == raAbort) EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o), EFileOpAborted);
        else CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(Read(dir / "dst/Trip/a.jpg"), "old a");
        EXPECT_EQ(Read(dir / "dst/Trip/sub/c.jpg"), "old c");
        EXPECT_EQ(fs::exists(dir / "dst/Trip/b.jpg"), first == raNoToAll);
    }

    // a move within the file system: what was kept stays at the source with its folder
    makeDest(dir / "dst");
    answers = {{"a.jpg", raNo}, {"c.jpg", raYes}};
    MoveIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
    EXPECT_EQ(Entries(dir / "src/Trip"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(Read(dir / "src/Trip/a.jpg"), "new a");
    EXPECT_EQ(Read(dir / "dst/Trip/a.jpg"), "old a");
    EXPECT_EQ(Read(dir / "dst/Trip/b.jpg"), "new b");
    EXPECT_EQ(Read(dir / "dst/Trip/sub/c.jpg"), "new c");

    // across file systems the kept file is never deleted with the copied ones
    TinyFs other(dir / "other", "4m");
    if (!other.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::remove_all(dir / "src/Trip");
    makeSource();
    makeDest(dir / "other");
    MoveIntoFolder((dir / "src/Trip").string(), (dir / "other").string(), o);
    EXPECT_EQ(Entries(dir / "src/Trip"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(Read(dir / "src/Trip/a.jpg"), "new a");
    EXPECT_EQ(Read(dir / "other/Trip/a.jpg"), "old a");
    EXPECT_EQ(Read(dir / "other/Trip/b.jpg"), "new b");
    EXPECT_EQ(Read(dir / "other/Trip/sub/c.jpg"), "new c");
}

TEST_F(FileOps, AFolderCopyFlushesItsFilesTogetherBeforeAnyGetsItsName) {
    for (const char* n : {"1.jpg", "2.jpg", "3.jpg", "sub/4.jpg", "sub/5.jpg", "sub/ro/6.jpg"}) Write(dir / "src/Trip" / n, n);
    // a read-only folder gets its files before it takes its permissions
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(dir / "src/Trip/sub/ro", readOnly);
    // the steps in the order the copy takes them, as its test seam sees them: "write", "sync",
    // "name" and "read" of a file, "sync folder" of a folder
    std::vector<std::pair<std::string, std::string>> steps;
    auto record = [&](TFileOpStep s, const std::string& p) {
        const bool file = fs::path(p).extension() == ".jpg";
        if (s == TFileOpStep::Write) steps.push_back({"write", p});
        if (s == TFileOpStep::Sync) steps.push_back({file ? "sync" : "sync folder", p});
        if (s == TFileOpStep::Rename) steps.push_back({"name", p});
        if (s == TFileOpStep::Read) steps.push_back({"read", p});
        return 0;
    };
    // the first and last step of a kind whose path starts with below, and how many there are
    auto find = [&](const std::string& kind, const fs::path& below, bool wantLast) {
        int at = -1;
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].first == kind && steps[i].second.rfind(below.string(), 0) == 0) {
                at = static_cast<int>(i);
                if (!wantLast) break;
            }
        return at;
    };
    auto count = [&](const std::string& kind, const fs::path& below) {
        return std::count_if(steps.begin(), steps.end(),
                             [&](const auto& s) { return s.first == kind && s.second.rfind(below.string(), 0) == 0; });
    };
    TFileOpOptions o;
    o.Fault = record;
    CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
    // every file written, then all flushed, then all named, then the folders flushed: no file is
    // flushed or named by itself
    EXPECT_EQ(count("write", dir / "dst"), 6);
    EXPECT_EQ(count("sync", dir / "dst"), 6);
    EXPECT_EQ(count("name", dir / "dst"), 6);
    EXPECT_LT(find("write", dir, true), find("sync", dir, false));
    EXPECT_LT(find("sync", dir, true), find("name", dir, false));
    EXPECT_LT(find("name", dir, true), find("sync folder", dir, false));
    EXPECT_EQ(Entries(dir / "dst/Trip"), Entries(dir / "src/Trip"));  // no hidden name left
    EXPECT_EQ(Read(dir / "dst/Trip/sub/ro/6.jpg"), "sub/ro/6.jpg");
    EXPECT_EQ(fs::status(dir / "dst/Trip/sub/ro").permissions(), readOnly);
    fs::permissions(dir / "dst/Trip/sub/ro", fs::perms::owner_all);

    // a question waits for nothing unflushed: what was written before it has its name by then
    fs::remove_all(dir / "dst/Trip");
    Write(dir / "dst/Trip/sub/4.jpg", "theirs");
    steps.clear();
    std::vector<std::string> unnamedAtQuestion;
    int questions = 0;
    o.AskReplace = [&](const std::string&, const std::string&) {
        ++questions;
        for (const auto& [kind, path] : steps)
            if (kind == "write" && !fs::exists(path)) unnamedAtQuestion.push_back(path);
        return static_cast<int>(raYes);
    };
    CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(unnamedAtQuestion.empty()) << unnamedAtQuestion.front();
    EXPECT_EQ(Read(dir / "dst/Trip/sub/4.jpg"), "sub/4.jpg");
    EXPECT_EQ(Entries(dir / "dst/Trip"), Entries(dir / "src/Trip"));
    o.AskReplace = nullptr;
    fs::permissions(dir / "dst/Trip/sub/ro", fs::perms::owner_all);

    // a failing flush takes everything back: the copies still waiting and the folders made
    fs::remove_all(dir / "dst/Trip");
    o.Fault = [&](TFileOpStep s, const std::string& p) { return s == TFileOpStep::Sync && p == (dir / "dst/Trip/sub/5.jpg").string() ? EIO : 0; };
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), o), EFileOpError);
    EXPECT_TRUE(Entries(dir / "dst").empty());

    // across file systems: flushed, read back from the disk, named, and only then the sources go
    fs::permissions(dir / "src/Trip/sub/ro", fs::perms::owner_all);
    TinyFs other(dir / "other", "4m");
    if (!other.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    steps.clear();
    o.Fault = record;
    MoveIntoFolder((dir / "src/Trip").string(), (dir / "other").string(), o);
    EXPECT_EQ(count("sync", dir / "other"), 6);
    EXPECT_EQ(count("read", dir / "other"), 12);  // each file's one chunk and its end
    EXPECT_LT(find("write", dir, true), find("sync", dir, false));
    EXPECT_LT(find("sync", dir, true), find("read", dir / "other", false));
    EXPECT_LT(find("read", dir / "other", true), find("name", dir, false));
    EXPECT_FALSE(fs::exists(dir / "src/Trip"));
    EXPECT_EQ(Read(dir / "other/Trip/sub/ro/6.jpg"), "sub/ro/6.jpg");
}

TEST_F(FileOps, WithoutUnnamedFilesCopiesWaitUnderHiddenNamesAndLeaveNoneBehind) {
    // as on a file system without unnamed files (a memory card's): every copy takes a hidden name
    auto hidden = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const std::string& n : Entries(folder))
            if (fs::path(n).filename().string()[0] == '.') names.push_back(n);
        return names;
    };
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) Write(dir / "src" / n, n);
    Write(dir / "dst/b.jpg", "old b");
    TFileOpOptions o;
    o.Fault = [](TFileOpStep s, const std::string&) { return s == TFileOpStep::Unnamed ? EOPNOTSUPP : 0; };
    {
        // a new name, one replacing a file, one moved by rename; one whose flush fails
        TFileOpOptions failing = o;
        failing.Fault = [&](TFileOpStep s, const std::string& p) {
            if (s == TFileOpStep::Unnamed) return EOPNOTSUPP;
            return s == TFileOpStep::Sync && p == (dir / "dst/d.jpg").string() ? EIO : 0;
        };
        TFileBatch batch(failing);
        batch.Add((dir / "src/a.jpg").string(), (dir / "dst/a.jpg").string(), false, false);
        batch.Add((dir / "src/b.jpg").string(), (dir / "dst/b.jpg").string(), false, true);
        batch.Add((dir / "src/c.jpg").string(), (dir / "dst/c.jpg").string(), true, false);
        batch.Add((dir / "src/d.jpg").string(), (dir / "dst/d.jpg").string(), false, false);
        EXPECT_EQ(hidden(dir / "dst").size(), 3u);  // the three copies wait under hidden names
        auto out = batch.Commit();
        EXPECT_EQ(out[0].Error, "");
        EXPECT_EQ(out[1].Error, "");
        EXPECT_EQ(out[2].Error, "");
        EXPECT_NE(out[3].Error, "");
    }
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(Read(dir / "dst/b.jpg"), "b.jpg");
    EXPECT_EQ(Entries(dir / "src"), (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg"}));
    // a batch dropped before its commit takes its hidden copies with it
    {
        TFileBatch batch(o);
        batch.Add((dir / "src/d.jpg").string(), (dir / "dst/d.jpg").string(), false, false);
        EXPECT_EQ(hidden(dir / "dst").size(), 1u);
    }
    EXPECT_TRUE(hidden(dir / "dst").empty());

    // a folder: copied whole, replacing a file when asked to; a failing flush takes back everything
    MakeTree(dir / "src/Trip");
    Write(dir / "dst/Trip/b.jpg", "old");
    TFileOpOptions replace = o;
    replace.Replace = true;
    CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), replace);
    EXPECT_EQ(Entries(dir / "dst/Trip"), Entries(dir / "src/Trip"));
    EXPECT_EQ(Read(dir / "dst/Trip/b.jpg"), "bbbb");
    EXPECT_EQ(Read(dir / "dst/Trip/a.jpg"), std::string(3 << 20, 'a'));
    fs::remove_all(dir / "dst/Trip");
    replace.Fault = [&](TFileOpStep s, const std::string& p) {
        if (s == TFileOpStep::Unnamed) return EOPNOTSUPP;
        return s == TFileOpStep::Sync && p == (dir / "dst/Trip/sub/c.jpg").string() ? EIO : 0;
    };
    EXPECT_THROW(CopyIntoFolder((dir / "src/Trip").string(), (dir / "dst").string(), replace), EFileOpError);
    EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}
