// The copy and move of photos with their questions: what is asked, what is never replaced, and
// the library data that follows a moved or copied photo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/engine.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/copy_move.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "library_test_util.h"

using namespace fv;
using namespace fvtest;

namespace {

// answers from a script, records what was asked
struct TScriptedHost : TCopyMoveHost {
    std::vector<int> Answers;  // taken in turn; the last one repeats
    std::vector<TCopyMoveConflict> Asked, AskedReadOnly;
    std::vector<std::string> Groups;
    std::function<void(uint64_t, uint64_t)> OnBytes;
    // An empty script answers cmaNo. The last answer stays in place, so it repeats.
    int Next() {
        if (Answers.empty()) return cmaNo;
        int a = Answers.front();
        if (Answers.size() > 1) Answers.erase(Answers.begin());
        return a;
    }
    int AskOverwrite(const TCopyMoveConflict& c) override {
        Asked.push_back(c);
        return Next();
    }
    int AskReadOnly(const TCopyMoveConflict& c) override {
        AskedReadOnly.push_back(c);
        return Next();
    }
    // Each group is recorded as its first item's destination name, "x" and the group size, e.g.
    // "a.jpgx2".
    void NameCollisions(const std::vector<std::vector<TCopyMoveItem*>>& groups) override {
        for (auto& g : groups) Groups.push_back(g.front()->DestName + "x" + std::to_string(g.size()));
    }
    void FileProgress(uint64_t done, uint64_t total) override {
        if (OnBytes) OnBytes(done, total);
    }
};

// The source folder holds a.jpg, b.jpg and c.jpg, plus a subfolder x with a second a.jpg. The
// subfolder is scanned so that its item exists.
struct CopyMove : TwoFoldersTest {
    TFolder* sub = nullptr;
    void SetUp() override {
        TwoFoldersTest::SetUp();
        StartWith({{"a.jpg", "first a"}, {"b.jpg", "bb"}, {"c.jpg", "ccc"}, {"x/a.jpg", "second a"}});
        sub = GetFolderFromPath(Path("lib/Trip/x"));
        ASSERT_NE(sub, nullptr);
        sub->SearchFiles(nullptr);
        ASSERT_NE(sub->FindItem("a.jpg"), nullptr);
    }
    // The setup hook runs before Run, so a test can install a fault on the thread first.
    TCopyMoveResult RunWith(const std::vector<TCatalogItem*>& items, bool copy, const std::string& dest,
                            TScriptedHost& host, const std::function<void(TCopyMoveThread&)>& setup = {}) {
        TCopyMoveThread run(items, copy, dest, &host);
        if (setup) setup(run);
        run.Run();
        return run.Result();
    }
};

}  // namespace

// Two same-named items moved in one run form a single collision group. The later one becomes
// a(2).jpg without a question, and both items move with their own data.
TEST_F(CopyMove, TwoSameNamedPhotosMovedWithYesToAllAreBothKeptWithTheirItems) {
    TCatalogItem* a1 = src->FindItem("a.jpg");
    TCatalogItem* a2 = sub->FindItem("a.jpg");
    a1->SetRating(1);
    a2->SetRating(3);
    a2->SetComment("the second one");
    TScriptedHost host;
    host.Answers = {cmaYesToAll};
    TCopyMoveResult r = RunWith({a1, a2}, false, Path("lib/Other"), host);
    EXPECT_TRUE(r.Failed.empty()) << r.Failed[0];
    ASSERT_EQ(r.Done.size(), 2u);
    // the later one never replaces what this run put there, and nobody is asked about it
    EXPECT_TRUE(host.Asked.empty());
    EXPECT_EQ(host.Groups, std::vector<std::string>{"a.jpgx2"});
    EXPECT_EQ(ReadFile(dir / "lib/Other/a.jpg"), "first a");
    EXPECT_EQ(ReadFile(dir / "lib/Other/a(2).jpg"), "second a");
    EXPECT_FALSE(fs::exists(dir / "lib/Trip/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "lib/Trip/x/a.jpg"));
    EXPECT_EQ(dst->FindItem("a.jpg"), a1);
    EXPECT_EQ(dst->FindItem("a(2).jpg"), a2);
    EXPECT_EQ(a2->GetRating(), 3);
    EXPECT_EQ(a2->GetComment(), "the second one");
    EXPECT_EQ(a2->GetFullPath(), Path("lib/Other/a(2).jpg"));
    EXPECT_EQ(sub->FindItem("a.jpg"), nullptr);

    // copies likewise: a third a.jpg joins as a(3).jpg when asked to keep both ... by a new run it
    // is an existing file like any other and is asked about
    WriteFile(dir / "lib/Trip/a.jpg", "third a");
    src->SearchFiles(nullptr);
    TScriptedHost again;
    again.Answers = {cmaNo};
    // In a new run, the a.jpg already at the destination belongs to a1, so the question names a1
    // as the existing item. The answer No keeps the file.
    r = RunWith({src->FindItem("a.jpg")}, true, Path("lib/Other"), again);
    ASSERT_EQ(again.Asked.size(), 1u);
    EXPECT_EQ(again.Asked[0].Existing, a1);
    EXPECT_EQ(r.Declined.size(), 1u);
    EXPECT_EQ(ReadFile(dir / "lib/Other/a.jpg"), "first a");
}

// A destination file with no library item is reported with a null Existing and its path. On No,
// the source's full path is listed as declined.
TEST_F(CopyMove, AFileTheLibraryNeverSawIsAskedAboutAndKeptOnNo) {
    TCatalogItem* b = src->FindItem("b.jpg");
    b->SetRating(2);
    b->SetMarked(true);
    WriteFile(dir / "lib/Other/b.jpg", "someone else's");  // not in the library
    TScriptedHost host;
    host.Answers = {cmaNo};
    TCopyMoveResult r = RunWith({b}, true, Path("lib/Other"), host);
    ASSERT_EQ(host.Asked.size(), 1u);
    EXPECT_EQ(host.Asked[0].Existing, nullptr);
    EXPECT_EQ(host.Asked[0].ExistingPath, Path("lib/Other/b.jpg"));
    EXPECT_EQ(host.Asked[0].Incoming, b);
    EXPECT_TRUE(r.Done.empty());
    EXPECT_EQ(r.Declined, std::vector<std::string>{b->GetFullPath()});
    EXPECT_EQ(ReadFile(dir / "lib/Other/b.jpg"), "someone else's");

    // yes: replaced, and the copy's item takes the source's data
    host.Answers = {cmaYes};
    r = RunWith({b}, true, Path("lib/Other"), host);
    ASSERT_EQ(r.Done.size(), 1u);
    EXPECT_EQ(ReadFile(dir / "lib/Other/b.jpg"), "bb");
    TCatalogItem* copy = dst->FindItem("b.jpg");
    ASSERT_NE(copy, nullptr);
    // A copy gets its own new item, and the source item stays in its folder.
    EXPECT_NE(copy, b);
    EXPECT_EQ(copy->GetRating(), 2);
    EXPECT_TRUE(copy->IsMarked());
    EXPECT_EQ(copy->GetState(), isPresent);
    EXPECT_EQ(b->GetOwner(), src);
    // no leftovers of the replaced file or of the temporary one
    int entries = 0;
    // Counts the entries whose names start with '.'.
    for (auto& e : fs::directory_iterator(dir / "lib/Other")) entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

// A directory or a FIFO under the destination name, and a source that has vanished, each fail
// without a question, even under YesToAll. Each failure is named with the source path.
TEST_F(CopyMove, FoldersAndSpecialFilesAreNeverReplacedAndFailuresAreNamed) {
    fs::create_directories(dir / "lib/Other/a.jpg");
    ASSERT_EQ(::mkfifo(Path("lib/Other/b.jpg").c_str(), 0644), 0);
    fs::remove(dir / "lib/Trip/c.jpg");  // vanished since it was listed
    TScriptedHost host;
    host.Answers = {cmaYesToAll};
    TCopyMoveResult r =
        RunWith({src->FindItem("a.jpg"), src->FindItem("b.jpg"), src->FindItem("c.jpg")}, false, Path("lib/Other"), host);
    EXPECT_TRUE(host.Asked.empty());
    EXPECT_TRUE(r.Done.empty());
    ASSERT_EQ(r.Failed.size(), 3u);
    EXPECT_EQ(r.Failed[0], Path("lib/Trip/a.jpg") + ": 同じ名前のフォルダがあります。");
    EXPECT_EQ(r.Failed[1], Path("lib/Trip/b.jpg") + ": 同じ名前の特殊なファイルがあります。");
    // Only the start of the vanished file's message is fixed, because the rest comes from the
    // failing call.
    EXPECT_EQ(r.Failed[2].rfind(Path("lib/Trip/c.jpg") + ": ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "lib/Other/a.jpg"));
    EXPECT_TRUE(fs::is_fifo(dir / "lib/Other/b.jpg"));
    EXPECT_EQ(ReadFile(dir / "lib/Trip/a.jpg"), "first a");
}

TEST_F(CopyMove, NoToAllAndAbortAnswersAndTheReadOnlyQuestion) {
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WriteFile(dir / "lib/Other" / n, "old");
    std::vector<TCatalogItem*> all = {src->FindItem("a.jpg"), src->FindItem("b.jpg"), src->FindItem("c.jpg")};
    // "no" once, then "no to all": the third is not asked
    TScriptedHost host;
    // NoToAll answers the second question, so the script's later Yes is never used for the third
    // file.
    host.Answers = {cmaNo, cmaNoToAll, cmaYes};
    TCopyMoveResult r = RunWith(all, true, Path("lib/Other"), host);
    EXPECT_EQ(host.Asked.size(), 2u);
    EXPECT_EQ(r.Declined.size(), 3u);
    EXPECT_EQ(ReadFile(dir / "lib/Other/c.jpg"), "old");

    // "yes", then "abort": the first is moved, the run stops, the rest stays
    TScriptedHost stop;
    // After the abort, the second and third sources stay where they are.
    stop.Answers = {cmaYes, cmaAbort};
    r = RunWith(all, false, Path("lib/Other"), stop);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Done, std::vector<TCatalogItem*>{all[0]});
    EXPECT_EQ(ReadFile(dir / "lib/Other/a.jpg"), "first a");
    EXPECT_EQ(ReadFile(dir / "lib/Other/b.jpg"), "old");
    EXPECT_TRUE(fs::exists(dir / "lib/Trip/b.jpg") && fs::exists(dir / "lib/Trip/c.jpg"));

    // a read-only file is asked about a second time; "no" keeps it, "yes" replaces it without chmod
    ::chmod(Path("lib/Other/b.jpg").c_str(), 0444);
    TScriptedHost ro;
    // Yes answers the overwrite question and No the read-only one.
    ro.Answers = {cmaYes, cmaNo};
    r = RunWith({all[1]}, true, Path("lib/Other"), ro);
    EXPECT_EQ(ro.Asked.size(), 1u);
    ASSERT_EQ(ro.AskedReadOnly.size(), 1u);
    EXPECT_EQ(ro.AskedReadOnly[0].ExistingPath, Path("lib/Other/b.jpg"));
    EXPECT_EQ(ReadFile(dir / "lib/Other/b.jpg"), "old");
    // A script of only Yes answers both questions, and the read-only file is replaced.
    ro.Answers = {cmaYes};
    r = RunWith({all[1]}, true, Path("lib/Other"), ro);
    EXPECT_EQ(r.Done.size(), 1u);
    EXPECT_EQ(ReadFile(dir / "lib/Other/b.jpg"), "bb");
}

// The destination is a link to the source folder, so the file would land on itself. Nothing is
// moved, failed or asked.
TEST_F(CopyMove, APhotoReachedThroughALinkToItsOwnFolderStaysPut) {
    fs::create_directory_symlink(dir / "lib/Trip", dir / "lib/Link");
    TCatalogItem* a = src->FindItem("a.jpg");
    TScriptedHost host;
    host.Answers = {cmaYesToAll};
    TCopyMoveResult r = RunWith({a}, false, Path("lib/Link"), host);
    EXPECT_TRUE(r.Done.empty());
    EXPECT_TRUE(r.Failed.empty());
    EXPECT_TRUE(host.Asked.empty());
    EXPECT_EQ(ReadFile(dir / "lib/Trip/a.jpg"), "first a");
    EXPECT_EQ(a->GetOwner(), src);
}

TEST_F(CopyMove, AMovedPhotoKeepsItsAlbumsCommentAndCalendarDay) {
    fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg", dir / "lib/Trip/canon.jpg");
    src->SearchFiles(nullptr);
    TCatalogItem* canon = src->FindItem("canon.jpg");
    ASSERT_NE(canon, nullptr);
    canon->SetComment("春");
    canon->SetMarked(true);
    // A new album under the root of ordinary albums, holding the photo.
    TAlbum* album = CorvaAlbums()->CreateAlbum(CorvaAlbums()->GetRootAlbum(atAlbum), atAlbum, "", "Best");
    ASSERT_NE(album->AddItem(canon, 0), nullptr);
    const bool inCalendar = canon->IsInCalendar();
    const double shot = canon->GetShootingDate();
    TScriptedHost host;
    // No answers are scripted: with no conflict, nothing is asked.
    TCopyMoveResult r = RunWith({canon}, false, Path("lib/Other"), host);
    ASSERT_EQ(r.Done.size(), 1u);
    // The same item object now belongs to the destination folder, with its path, comment, mark,
    // album entry and calendar data unchanged.
    EXPECT_EQ(dst->FindItem("canon.jpg"), canon);
    EXPECT_EQ(canon->GetFullPath(), Path("lib/Other/canon.jpg"));
    EXPECT_EQ(canon->GetComment(), "春");
    EXPECT_TRUE(canon->IsMarked());
    EXPECT_EQ(album->FindEntry(canon) != nullptr, true);
    EXPECT_EQ(canon->GetAlbums(), std::vector<TCustomFolder*>{album});
    EXPECT_EQ(canon->IsInCalendar(), inCalendar);
    EXPECT_EQ(canon->GetShootingDate(), shot);
    EXPECT_EQ(canon->GetState(), isPresent);
}

TEST_F(CopyMove, ACrossDeviceMoveThatCannotBeVerifiedOrIsCancelledKeepsTheSource) {
    struct stat a, b;
    const std::string other = "/dev/shm/fv-copymove-" + std::to_string(::getpid());
    fs::create_directories(other);
    // The test needs a second device, so it is skipped when either stat fails or /dev/shm shares
    // the library's device.
    if (::stat(other.c_str(), &a) != 0 || ::stat(Path("lib").c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "no second file system";
    }
    TCatalogItem* c = src->FindItem("c.jpg");
    // the copy reads back wrong: the source stays whole, nothing shows at the destination
    TScriptedHost host;
    TCopyMoveResult r = RunWith({c}, false, other, host, [&](TCopyMoveThread& run) {
        // Reading back the copy at the destination fails with EIO, and every other step returns 0,
        // which means no fault.
        run.Fault = [&](TFileOpStep step, const std::string& path) {
            return step == TFileOpStep::Read && path == other + "/c.jpg" ? EIO : 0;
        };
    });
    EXPECT_TRUE(r.Done.empty());
    ASSERT_EQ(r.Failed.size(), 1u);
    // The failure text carries the error's system message.
    EXPECT_NE(r.Failed[0].find("Input/output error"), std::string::npos) << r.Failed[0];
    EXPECT_EQ(ReadFile(dir / "lib/Trip/c.jpg"), "ccc");
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_EQ(c->GetOwner(), src);

    // Cancel in the middle of a large file: the file is taken back, the source stays
    WriteFile(dir / "lib/Trip/big.jpg", std::string(5 << 20, 'x'));
    src->SearchFiles(nullptr);
    TCatalogItem* big = src->FindItem("big.jpg");
    ASSERT_NE(big, nullptr);
    TCopyMoveThread* running = nullptr;
    TScriptedHost cancel;
    // Terminate is called once some but not all bytes of a file are done.
    cancel.OnBytes = [&](uint64_t done, uint64_t total) {
        if (done > 0 && done < total && running) running->Terminate();
    };
    // Built directly, not through RunWith, so the progress callback can reach the running thread.
    TCopyMoveThread run({big, c}, false, other, &cancel);
    running = &run;
    run.Run();
    EXPECT_TRUE(run.Result().Aborted);
    EXPECT_TRUE(run.Result().Done.empty());
    // The big file keeps its full 5 MiB at the source, and c.jpg is never reached.
    EXPECT_EQ(fs::file_size(dir / "lib/Trip/big.jpg"), 5u << 20);
    EXPECT_TRUE(fs::exists(dir / "lib/Trip/c.jpg"));
    EXPECT_TRUE(fs::is_empty(other));

    // and without a fault the move goes through, the item following
    TScriptedHost plain;
    r = RunWith({c}, false, other, plain);
    EXPECT_EQ(r.Done.size(), 1u);
    EXPECT_EQ(ReadFile(other + "/c.jpg"), "ccc");
    EXPECT_FALSE(fs::exists(dir / "lib/Trip/c.jpg"));
    EXPECT_EQ(c->GetFullPath(), other + "/c.jpg");
    fs::remove_all(other);
}

// The number goes before the last dot. A name whose only dot is the leading one gets the number at
// its end.
TEST(KeepBothName, NumbersBeforeTheExtension) {
    EXPECT_EQ(KeepBothName("a.jpg", 2), "a(2).jpg");
    EXPECT_EQ(KeepBothName("a.b.JPG", 3), "a.b(3).JPG");
    EXPECT_EQ(KeepBothName("noext", 2), "noext(2)");
    EXPECT_EQ(KeepBothName(".hidden", 2), ".hidden(2)");
}
