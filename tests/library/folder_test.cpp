/*
 * Exercises the folder catalog against a real temporary directory and in memory: listing files
 * into sorted items, rescans that keep item objects and mark vanished files, subfolder scans,
 * drive checks, renames, moves, purges, saving and loading the folder record, and reading an
 * exported info file. The DiskFolder fixture supplies the temporary directory and helpers that
 * build a root for its drive, reach the directory below that root, list item names and set
 * modification times; TEventLog collects folder events. Loading tests feed truncated, randomly
 * damaged and deeply nested data and require either a thrown exception or a tree that passes
 * ExpectConsistentTree, run on a small-stack thread where recursion would matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <random>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <pthread.h>

#include "core/log.h"
#include "library/export_info.h"
#include "library/folder.h"
#include "library_test_util.h"
#include "platform/collate.h"
#include "platform/datetime.h"
#include "platform/file_sys.h"

using namespace fv;
using fvtest::WriteFile;
namespace fs = std::filesystem;

namespace {

// in whole 100 ns ticks
TDateTime LocalModificationTime(const std::string& path) {
    int64_t sec = 0;
    int32_t nsec = 0;
    EXPECT_EQ(ReadModificationTime(path, sec, nsec), TFileTimeResult::Ok);
    // Integer division of nsec by 100 drops the digits below one tick before the value becomes a
    // fraction of a second: 123456789 ns gives 1234567 ticks, added as 0.1234567 s, which the
    // first test then compares with the item's recorded time.
    return UnixToLocalDateTime(static_cast<double>(sec) + static_cast<double>(nsec / 100) / 1e7);
}

struct DiskFolder : fvtest::TempDirTest {
    void SetUp() override {
        TempDirTest::SetUp();
        // Adds .MP3 as an extra registered extension for every test here; song.mp3 in the first
        // test is listed because of it, so the match ignores case.
        SetExtraExtensions(".MP3");
    }
    void TearDown() override {
        // The extension setting lives outside the fixture, so it is reset before the base fixture
        // removes the directory and no later test inherits it.
        SetExtraExtensions("");
        TempDirTest::TearDown();
    }
    // a root for the temporary folder's file system, and the folder itself below it
    std::unique_ptr<TFolderRoot> MakeRoot() {
        TDriveInfoRec info;
        fv::GetDriveInfo(Path(), info);
        // The root is built from the drive information of the temporary directory, so the
        // temporary directory lies somewhere below its full name.
        auto root = std::make_unique<TFolderRoot>(info);
        return root;
    }
    TFolder* Reach(TFolder* root) {
        TFolder* f = root;
        // The path from the root's full name down to the temporary directory, one component per
        // level; AddSubFolder returns an existing subfolder of a name instead of adding a second,
        // so reaching twice from one root gives the same folder.
        fs::path rel = fs::relative(dir, root->GetFullName());
        for (const auto& part : rel) f = f->AddSubFolder(part.string());
        return f;
    }
    // Item file names in the folder's list order, which the tests use to check sorting.
    static std::vector<std::string> Names(const TFolder& f) {
        TItemList items;
        f.GetItems(items);
        std::vector<std::string> out;
        for (auto* it : items) out.push_back(it->GetFileName());
        return out;
    }
    // Sets a file's modification time in whole Unix seconds; from_sys converts the system clock
    // time to the file clock, so a test can pick a time a rescan must notice or must treat as
    // unchanged.
    static void SetMTime(const fs::path& p, int64_t unixSec) {
        fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSec))));
    }
};

struct TEventLog {
    std::vector<std::pair<TCustomFolder*, int>> Events;
    // Records each folder event as the folder and its code; the third argument is ignored.
    void On(TCustomFolder* f, int code, intptr_t) { Events.emplace_back(f, code); }
};

}  // namespace

// Of eight directory entries six are listed: the text file is not registered and the directory
// named like a picture is skipped, while the hidden file, the raw file and the mp3 count. Names
// sort ignoring case, so C.bmp follows b.JPG.
TEST_F(DiskFolder, EnumeratesRegisteredFilesInNameOrder) {
    WriteFile(dir / "b.JPG", "12345");
    WriteFile(dir / "a.jpg", "1");
    WriteFile(dir / "C.bmp", "bmp");
    WriteFile(dir / "song.mp3", "id3");
    WriteFile(dir / "notes.txt", "x");
    WriteFile(dir / ".hidden.jpg", "h");
    WriteFile(dir / "shot.CR2", "raw");
    fs::create_directories(dir / "sub.jpg");  // a directory with a picture's name is no file
    // The folder is built from a path alone, without a root.
    TFolder f(Path());
    TItemList out;
    f.SearchFiles(&out);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(Names(f), (std::vector<std::string>{".hidden.jpg", "a.jpg", "b.JPG", "C.bmp", "shot.CR2", "song.mp3"}));
    TCatalogItem* b = f.FindItem("b.JPG");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetKind(), ikJpeg);
    EXPECT_EQ(b->GetFileSize(), 5);
    EXPECT_EQ(b->GetState(), isPresent);
    EXPECT_TRUE(b->HasFlag(ifViewable));
    EXPECT_EQ(b->GetOwner(), &f);
    EXPECT_EQ(b->GetFullPath(), Path("b.JPG"));
    // the file's modification time in local time
    EXPECT_EQ(b->GetFileTime(), LocalModificationTime(Path("b.JPG")));
    EXPECT_EQ(f.FindItem("b.jpg"), nullptr);  // lookups are exact
    TCatalogItem* song = f.FindItem("song.mp3");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetKind(), ikNotImage);
    EXPECT_EQ(song->GetCameraState(), cdNone);
    // Only the three .jpg and .JPG files are of kind ikJpeg; the bitmap, the raw file and the mp3
    // are not counted here, though GetItemCount counts all six.
    EXPECT_EQ(f.GetItemCountOfKinds(1u << ikJpeg), 3);
    EXPECT_EQ(f.GetItemCount(), 6);
}

// After one file is removed, one renamed, one added and one given a later time, the rescan keeps
// the existing objects, re-reads only the touched one, and shows a rename as a deletion plus a new
// item.
TEST_F(DiskFolder, RescanFollowsAddsTouchesDeletesAndRenames) {
    WriteFile(dir / "keep.jpg", "k");
    WriteFile(dir / "touch.jpg", "t");
    WriteFile(dir / "gone.jpg", "g");
    WriteFile(dir / "old.jpg", "o");
    // A fixed past time, so setting a different one later surely changes the file's recorded time.
    SetMTime(dir / "touch.jpg", 1600000000);
    TFolder f(Path());
    f.SearchFiles(nullptr);
    TCatalogItem* keep = f.FindItem("keep.jpg");
    TCatalogItem* touch = f.FindItem("touch.jpg");
    TCatalogItem* gone = f.FindItem("gone.jpg");
    TCatalogItem* old = f.FindItem("old.jpg");
    keep->SetSize(10, 10);
    keep->SetComment("mine");
    touch->SetSize(20, 20);
    touch->SetOrientation(6);

    fs::remove(dir / "gone.jpg");
    fs::rename(dir / "old.jpg", dir / "new.jpg");
    WriteFile(dir / "added.jpg", "a");
    SetMTime(dir / "touch.jpg", 1600000100);

    TItemList out;
    f.SearchFiles(&out);
    EXPECT_EQ(Names(f), (std::vector<std::string>{"added.jpg", "keep.jpg", "new.jpg", "touch.jpg"}));
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(f.FindItem("keep.jpg"), keep);  // the same objects carry on
    EXPECT_EQ(keep->GetWidth(), 10);
    EXPECT_EQ(keep->GetComment(), "mine");
    // The later time makes the item re-read: its width goes back to 0 while its orientation 6
    // survives; keep.jpg, untouched, keeps width 10 and its comment.
    EXPECT_EQ(touch->GetWidth(), 0);
    EXPECT_EQ(touch->GetOrientation(), 6);
    EXPECT_EQ(gone->GetState(), isDeleted);
    EXPECT_EQ(old->GetState(), isDeleted);
    TItemList removed;
    f.GetRemovedItems(removed);
    // Compared as sets, since the order of the removed list is not part of the rule.
    EXPECT_EQ(std::set<TCatalogItem*>(removed.begin(), removed.end()), (std::set<TCatalogItem*>{gone, old}));
    EXPECT_EQ(f.FindItem("new.jpg")->GetState(), isPresent);
    // a removed item still knows where it was
    EXPECT_EQ(gone->GetOwner(), &f);
}

// While a folder is listed again, other readers (the file updater's pass, a calendar listing)
// never see its present photos missing; a photo whose file went is still taken out after it.
TEST_F(DiskFolder, AListingNeverShowsItsPresentPhotosMissingMeanwhile) {
    // Two thousand files make each rescan long enough for many polls of the item states while it
    // runs.
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) WriteFile(dir / ("p" + std::to_string(i) + ".jpg"), "x");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    TItemList items;
    f.GetItems(items);
    ASSERT_EQ(items.size(), static_cast<size_t>(kFiles));
    // p7.jpg is removed before the rescans start, so they must end with that item deleted while
    // every other item stays present.
    fs::remove(dir / "p7.jpg");
    TCatalogItem* gone = f.FindItem("p7.jpg");
    std::atomic<bool> listing{true};
    // Four rescans on another thread; the atomic flag tells the polling loop when they are done.
    std::thread lister([&] {
        for (int round = 0; round < 4; ++round) f.SearchFiles(nullptr);
        listing = false;
    });
    int missingSeen = 0, looks = 0;
    while (listing) {
        // items was captured before the rescans, so this reads the same objects the rescans
        // update; the removed photo is the one item allowed to pass through isMissing.
        for (TCatalogItem* it : items)
            if (it != gone && it->GetState() == isMissing) ++missingSeen;
        ++looks;
    }
    lister.join();
    EXPECT_EQ(missingSeen, 0) << "over " << looks << " looks";
    EXPECT_EQ(gone->GetState(), isDeleted);
    EXPECT_EQ(f.GetItemCount(), kFiles - 1);
}

TEST_F(DiskFolder, TreeRescanAfterASubfolderIsRemoved) {
    WriteFile(dir / "2024" / "jan" / "a.jpg", "a");
    WriteFile(dir / "2024" / "jan" / "b.jpg", "b");
    WriteFile(dir / "2024" / "feb" / "c.jpg", "c");
    WriteFile(dir / "2024" / "top.jpg", "t");
    auto root = MakeRoot();
    // Reach creates the folders from the root down to the temporary directory; 2024 is added below
    // it as the top of the walked tree.
    TFolder* year = Reach(root.get())->AddSubFolder("2024");
    // walk the tree the way the listing does: files, then subfolders, then down
    std::function<void(TFolder*)> walk = [&](TFolder* f) {
        f->SearchFiles(nullptr);
        TFolderList subs;
        f->ScanSubFolders(&subs);
        for (auto* s : subs) walk(static_cast<TFolder*>(s));
    };
    walk(year);
    TFolder* jan = year->FindSubFolder("jan");
    TFolder* feb = year->FindSubFolder("feb");
    ASSERT_TRUE(jan && feb);
    // After the first walk the subtree holds four items: a, b, c and top.
    EXPECT_EQ(year->GetTotalItemCount(), 4);
    TCatalogItem* a = jan->FindItem("a.jpg");

    fs::remove_all(dir / "2024" / "jan");
    WriteFile(dir / "2024" / "feb" / "d.jpg", "d");
    // The second walk lists 2024 again; its subfolder scan finds jan gone and takes it offline,
    // while feb gains d.jpg.
    walk(year);
    EXPECT_TRUE(jan->IsOffline());
    EXPECT_FALSE(feb->IsOffline());
    EXPECT_EQ(Names(*feb), (std::vector<std::string>{"c.jpg", "d.jpg"}));

    // CheckExists from the root marks the items of the offline folder missing and unavailable,
    // while an item of a present folder stays available.
    root->CheckExists(true, true);
    EXPECT_TRUE(jan->IsOffline());
    EXPECT_EQ(a->GetState(), isMissing);
    EXPECT_TRUE(a->IsUnavailable());
    EXPECT_FALSE(feb->FindItem("d.jpg")->IsUnavailable());

    // enumerating the vanished folder deletes its items; a purge then drops the folder
    jan->SearchFiles(nullptr);
    EXPECT_EQ(a->GetState(), isDeleted);
    EXPECT_EQ(jan->GetRemovedItemCount(), 2);
    // Purge returns true and drops jan, which is then counted as a removed subfolder; the total
    // falls from 4 to 3: top, c and d.
    EXPECT_TRUE(year->Purge(true, true));
    EXPECT_TRUE(jan->IsRemoved());
    EXPECT_EQ(year->FindSubFolder("jan"), nullptr);
    EXPECT_EQ(year->GetRemovedSubFolderCount(), 1);
    EXPECT_EQ(year->GetTotalItemCount(), 3);
    // a removed folder and its items stay valid objects until the tree is freed
    EXPECT_EQ(a->GetOwner(), jan);
    EXPECT_EQ(jan->GetFullName(), Path("2024/jan"));
}

TEST_F(DiskFolder, ScanningOneKindLeavesOtherKindsAlone) {
    WriteFile(dir / "a.jpg", "a");
    WriteFile(dir / "b.bmp", "b");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    fs::remove(dir / "a.jpg");
    fs::remove(dir / "b.bmp");
    // Both files are gone, but only the JPEG kind is scanned, so a.jpg is dropped while b.bmp
    // stays present with no file behind it.
    f.SearchFilesEx(1u << ikJpeg, nullptr);
    EXPECT_EQ(Names(f), (std::vector<std::string>{"b.bmp"}));
    EXPECT_EQ(f.FindItem("b.bmp")->GetState(), isPresent);
    f.SearchFilesEx(0, nullptr);  // an empty set does nothing
    EXPECT_EQ(f.GetItemCount(), 1);
}

TEST_F(DiskFolder, NamesAreKeptByteForByte) {
    // A Latin-1 name and two names that differ only in case must each become their own item, found
    // by exact bytes, after a rescan and after a save and load.
    std::string latin1 = "caf\xe9.jpg";  // not UTF-8
    std::string twin1 = "Photo.jpg", twin2 = "photo.jpg";
    WriteFile(dir / latin1, "x");
    WriteFile(dir / twin1, "1");
    WriteFile(dir / twin2, "22");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    ASSERT_EQ(f.GetItemCount(), 3);
    ASSERT_NE(f.FindItem(latin1), nullptr);
    EXPECT_EQ(f.FindItem(latin1)->GetFileName(), latin1);
    EXPECT_EQ(f.FindItem(twin1)->GetFileSize(), 1);
    EXPECT_EQ(f.FindItem(twin2)->GetFileSize(), 2);
    // a rescan matches every one of them again
    f.SearchFiles(nullptr);
    EXPECT_EQ(f.GetItemCount(), 3);
    EXPECT_EQ(f.GetRemovedItemCount(), 0);
    // and they survive saving and loading
    TMemoryStream file, buffer;
    int32_t counter = 1;
    // Items are written through a buffer that FlushFolderSaveBuffer empties into the file; the
    // position is reset before loading.
    f.SaveToStream(file, buffer, counter);
    FlushFolderSaveBuffer(file, buffer);
    file.SetPosition(0);
    TFolder g;
    g.LoadFromStream(file);
    EXPECT_NE(g.FindItem(latin1), nullptr);
    EXPECT_NE(g.FindItem(twin2), nullptr);
}

TEST_F(DiskFolder, VanishedDirectoryDeletesItsItemsAndSubfoldersGoOffline) {
    fs::create_directories(dir / "pics" / "inner");
    WriteFile(dir / "pics" / "a.jpg", "a");
    TFolder f(Path("pics"));
    f.SearchFiles(nullptr);
    f.ScanSubFoldersQuiet();
    TFolder* inner = f.FindSubFolder("inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->IsOffline());
    // With the directory gone, a file scan moves its one item to the removed list without
    // throwing, and a quiet subfolder scan takes inner offline.
    fs::remove_all(dir / "pics");
    EXPECT_NO_THROW(f.SearchFiles(nullptr));
    EXPECT_EQ(f.GetItemCount(), 0);
    EXPECT_EQ(f.GetRemovedItemCount(), 1);
    EXPECT_NO_THROW(f.ScanSubFoldersQuiet());
    EXPECT_TRUE(inner->IsOffline());
}

TEST_F(DiskFolder, UnreadableDirectoryKeepsItsItemsMissing) {
    // Permissions do not stop root, so the directory would stay readable and the case could not be
    // seen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    WriteFile(dir / "a.jpg", "a");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    TCatalogItem* a = f.FindItem("a.jpg");
    a->SetComment("precious");
    // With no permissions the directory cannot be read; they are restored before any check so the
    // fixture can still delete it.
    fs::permissions(dir, fs::perms::none);
    EXPECT_NO_THROW(f.SearchFiles(nullptr));
    fs::permissions(dir, fs::perms::owner_all);
    // Unlike a directory that no longer exists, the item is kept with its comment, only missing,
    // and the folder goes offline.
    EXPECT_EQ(f.GetItemCount(), 1);
    EXPECT_EQ(a->GetState(), isMissing);
    EXPECT_TRUE(f.IsOffline());
}

TEST_F(DiskFolder, DirectoryThatCannotBeOpenedKeepsItsItemsMissing) {
    // a symbolic link loop cannot be opened (ELOOP), also not by root
    WriteFile(dir / "pics" / "a.jpg", "a");
    TFolder f(Path("pics"));
    f.SearchFiles(nullptr);
    f.FindItem("a.jpg")->SetRating(3);
    // The directory is moved away and replaced by a link named pics that points to itself, so the
    // folder's path exists yet cannot be opened.
    fs::rename(dir / "pics", dir / "elsewhere");
    fs::create_symlink("pics", dir / "pics");
    EXPECT_NO_THROW(f.SearchFiles(nullptr));
    ASSERT_EQ(f.GetItemCount(), 1);
    EXPECT_EQ(f.FindItem("a.jpg")->GetState(), isMissing);
    // The rating set before the failure survives.
    EXPECT_EQ(f.FindItem("a.jpg")->GetRating(), 3);
    EXPECT_TRUE(f.IsOffline());
    EXPECT_NO_THROW(f.ScanSubFoldersQuiet());
}

TEST_F(DiskFolder, SubfolderScanAddsSortsAndTakesOffline) {
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "c");
    WriteFile(dir / "file.jpg", "f");
    TEventLog log;
    TFolder f(Path());
    // Events reach log through the member-function adapter; each new subfolder gives one
    // feCreated.
    f.SetUpdateEvent(MakeFolderUpdateEvent<TEventLog, &TEventLog::On>(&log));
    TFolderList out;
    // Three subfolders and one file: the scan reports only the directories and sorts them ignoring
    // case, so A comes first.
    f.ScanSubFolders(&out);
    EXPECT_EQ(out.size(), 3u);
    TFolderList subs;
    f.GetSubFolders(subs);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0]->GetCaption(), "A");
    EXPECT_EQ(subs[1]->GetFullName(), Path("b"));
    EXPECT_EQ(log.Events.size(), 3u);  // event 0 for each new folder
    for (auto& e : log.Events) EXPECT_EQ(e.second, feCreated);
    EXPECT_TRUE(static_cast<TFolder*>(subs[2])->IsChildOf(&f));

    fs::remove_all(dir / "b");
    f.ScanSubFoldersQuiet();
    // subs holds the objects from the first scan; the quiet rescan marks that same b offline, and
    // recreating the directory brings it back online rather than adding a new folder.
    EXPECT_TRUE(static_cast<TFolder*>(subs[1])->IsOffline());
    EXPECT_FALSE(static_cast<TFolder*>(subs[0])->IsOffline());
    fs::create_directories(dir / "b");
    f.ScanSubFoldersQuiet();
    EXPECT_FALSE(static_cast<TFolder*>(subs[1])->IsOffline());
    EXPECT_EQ(f.FindSubFolder("b"), subs[1]);
}

// A directory whose facts are those of its last listing is not read again for its subfolders;
// a subfolder added or removed since is seen, even when the directory's modification time was
// put back to the same second (its change time moved); a directory changed less than two
// seconds before a listing is read again next time.
TEST_F(DiskFolder, UnchangedDirectoriesAreNotReadAgainForTheirSubfolders) {
    // One subfolder and a directory time a minute in the past, well outside the two seconds in
    // which a directory counts as still changing.
    fs::create_directories(dir / "a");
    const int64_t old = static_cast<int64_t>(std::time(nullptr)) - 60;
    SetMTime(dir, old);
    TFolder f(Path());
    auto names = [&] {
        TFolderList out;
        f.ScanSubFolders(&out);
        std::set<std::string> n;
        for (TCustomFolder* c : out) n.insert(c->GetCaption());
        return n;
    };
    // SubFolderListings counts directory reads; the differences from here show which scans read
    // and which reused the last listing.
    const int before = TFolder::SubFolderListings();
    EXPECT_EQ(names(), std::set<std::string>({"a"}));
    EXPECT_EQ(names(), std::set<std::string>({"a"}));
    // Two scans, one read: the second finds the directory's facts unchanged.
    EXPECT_EQ(TFolder::SubFolderListings(), before + 1);

    fs::create_directories(dir / "b");
    // The time goes back to the same second, so only the change time tells the scan that b
    // appeared.
    SetMTime(dir, old);
    EXPECT_EQ(names(), std::set<std::string>({"a", "b"}));
    EXPECT_EQ(TFolder::SubFolderListings(), before + 2);

    fs::remove_all(dir / "a");  // the directory's time is now: read every time until it settles
    EXPECT_EQ(names(), std::set<std::string>({"b"}));
    EXPECT_TRUE(f.FindSubFolder("a")->IsOffline());
    EXPECT_EQ(names(), std::set<std::string>({"b"}));
    // The removal sets the directory's time to now, within two seconds of each listing, so both
    // scans read it: from before+2 to before+4.
    EXPECT_EQ(TFolder::SubFolderListings(), before + 4);
    EXPECT_TRUE(f.FindSubFolder("a")->IsOffline());
}

TEST_F(DiskFolder, CheckExistsComparesTheRecordedVolume) {
    WriteFile(dir / "a.jpg", "a");
    WriteFile(dir / "b.jpg", "b");
    auto root = MakeRoot();
    TFolder* f = Reach(root.get());
    EXPECT_EQ(f->GetFullName(), Path());
    f->SearchFiles(nullptr);
    fs::remove(dir / "b.jpg");
    // With a root built for the real drive, CheckExists keeps the folder online, a.jpg present,
    // and b.jpg, whose file was removed, missing and unavailable.
    root->CheckExists(true, true);
    EXPECT_FALSE(f->IsOffline());
    EXPECT_EQ(f->FindItem("a.jpg")->GetState(), isPresent);
    EXPECT_EQ(f->FindItem("b.jpg")->GetState(), isMissing);
    EXPECT_FALSE(f->FindItem("a.jpg")->IsUnavailable());
    EXPECT_TRUE(f->FindItem("b.jpg")->IsUnavailable());

    // the same mount point now holds another volume: everything below goes offline
    TDriveInfoRec other;
    root->GetDriveInfo(other);
    // Flipping bits of the serial gives a drive record for the same mount point with another
    // identity.
    other.SerialNumber ^= 0x1234;
    TFolderRoot stranger(other);
    TFolder* g = Reach(&stranger);
    g->SearchFiles(nullptr);
    stranger.CheckExists(true, true);
    EXPECT_TRUE(stranger.IsOffline());
    EXPECT_TRUE(g->IsOffline());
    EXPECT_EQ(g->FindItem("a.jpg")->GetState(), isMissing);
    EXPECT_TRUE(g->FindItem("a.jpg")->IsUnavailable());
    // CompareRootIdentity tells the two roots apart and returns 0 for a root against itself.
    EXPECT_NE(CompareRootIdentity(*root, stranger), 0);
    EXPECT_EQ(CompareRootIdentity(*root, *root), 0);
    // The caption is the volume name followed by the drive in parentheses.
    EXPECT_EQ(stranger.GetCaption(), other.VolumeName + " (" + other.Drive + ")");
    EXPECT_EQ(g->GetVolumeSerial(), other.SerialNumber);
    EXPECT_EQ(g->GetDriveName(), other.Drive);

    // a folder that is gone is offline and its items missing
    fs::remove_all(dir);
    // Removing the whole directory takes the folder under the first root offline and its item
    // missing.
    root->CheckExists(true, true);
    EXPECT_TRUE(f->IsOffline());
    EXPECT_EQ(f->FindItem("a.jpg")->GetState(), isMissing);
}

TEST_F(DiskFolder, RenameMoveAndTheirEvents) {
    TEventLog log;
    TFolder root("/r");
    // The folders are built in memory below a root named /r; the Rename of b below shows that
    // subfolder events reach the handler set on the root.
    root.SetUpdateEvent(MakeFolderUpdateEvent<TEventLog, &TEventLog::On>(&log));
    TFolder* b = root.AddSubFolder("b");
    TFolder* c = root.AddSubFolder("c");
    TFolder* deep = b->AddSubFolder("deep");
    // Adding a name that exists returns the existing folder.
    EXPECT_EQ(root.AddSubFolder("b"), b);
    log.Events.clear();

    // Renaming to the current name fires nothing; renaming to B fires one event, and the
    // descendant's full name follows.
    b->Rename("b");
    EXPECT_TRUE(log.Events.empty());
    b->Rename("B");
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0].second, feNameChanged);
    EXPECT_EQ(deep->GetFullName(), "/r/B/deep");
    // c renamed to a sorts before B, so the parent's list is re-sorted to c, b.
    c->Rename("a");
    TFolderList subs;
    root.GetSubFolders(subs);
    EXPECT_EQ(subs, (TFolderList{c, b}));  // re-sorted

    // A folder cannot move below its own descendant, onto itself, onto its current parent or onto
    // null; deep may move under c.
    EXPECT_FALSE(b->CanMoveTo(deep));
    EXPECT_FALSE(b->CanMoveTo(b));
    EXPECT_FALSE(b->CanMoveTo(&root));
    EXPECT_FALSE(b->CanMoveTo(nullptr));
    EXPECT_TRUE(deep->CanMoveTo(c));

    log.Events.clear();
    // A move fires feParentChanging then feParentChanged, updates deep's full name and moves it
    // from b's list into c's; repeating it fires nothing.
    deep->SetParent(c);
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_EQ(log.Events[0].second, feParentChanging);
    EXPECT_EQ(log.Events[1].second, feParentChanged);
    EXPECT_EQ(deep->GetFullName(), "/r/a/deep");
    EXPECT_FALSE(b->HasSubFolders());
    EXPECT_EQ(c->FindSubFolder("deep"), deep);
    log.Events.clear();
    deep->SetParent(c);
    EXPECT_TRUE(log.Events.empty());
}

TEST_F(DiskFolder, ItemRenameAndOwnerChangeKeepListsSorted) {
    TFolder a("/a"), b("/b");
    bool created = false;
    // created reports whether the item is new; asking again for x.jpg returns the same item with
    // created false.
    TCatalogItem* x = a.FindOrCreateItem("x.jpg", &created);
    EXPECT_TRUE(created);
    a.FindOrCreateItem("m.jpg", &created);
    EXPECT_EQ(a.FindOrCreateItem("x.jpg", &created), x);
    EXPECT_FALSE(created);
    // Renaming an item re-sorts its owner's list and changes the name it is found by.
    x->SetFileName("a.jpg");
    EXPECT_EQ(Names(a), (std::vector<std::string>{"a.jpg", "m.jpg"}));
    EXPECT_EQ(a.FindItem("a.jpg"), x);
    EXPECT_EQ(a.FindItem("x.jpg"), nullptr);
    x->SetStoredPosition(4);
    // SetOwner with true moves x to b and resets its stored position to -1; its full path follows
    // the new owner.
    x->SetOwner(&b, true);
    EXPECT_EQ(Names(a), (std::vector<std::string>{"m.jpg"}));
    EXPECT_EQ(b.FindItem("a.jpg"), x);
    EXPECT_EQ(x->GetStoredPosition(), -1);
    EXPECT_EQ(x->GetFullPath(), "/b/a.jpg");
    // an equal name leaves the list unchanged
    TCatalogItem* dup = new TCatalogItem();
    dup->SetFileNameRaw("a.jpg");
    // b already holds a.jpg, so AddItem refuses the duplicate and the test deletes it itself.
    EXPECT_FALSE(b.AddItem(dup));
    EXPECT_EQ(b.GetItemCount(), 1);
    delete dup;
    // moving onto a folder that holds the name already leaves the item with its owner
    TCatalogItem* other = a.FindOrCreateItem("a.jpg", nullptr);
    other->SetOwner(&b, false);
    EXPECT_EQ(other->GetOwner(), &a);
    EXPECT_EQ(a.FindItem("a.jpg"), other);
    EXPECT_EQ(b.FindItem("a.jpg"), x);
}

TEST_F(DiskFolder, NamesAreFoundAndPlacedInOrderWhicheverOrderTheyComeIn) {
    // in order (each at the end), backwards (each at the front), then between and equal to the last
    TFolder a("/a");
    // The order ignores case, so img_0003.jpg falls between IMG_0002.JPG and IMG_0010.JPG.
    std::vector<std::string> names = {"IMG_0002.JPG", "img_0003.jpg", "IMG_0010.JPG", "IMG_0011.JPG"};
    for (const std::string& n : names) a.FindOrCreateItem(n, nullptr);
    for (auto it = names.rbegin(); it != names.rend(); ++it) EXPECT_NE(a.FindItem(*it), nullptr) << *it;
    TFolder b("/b");
    // b is filled backwards, each new name going to the front, and must end in the same order as
    // a.
    for (auto it = names.rbegin(); it != names.rend(); ++it) b.FindOrCreateItem(*it, nullptr);
    EXPECT_EQ(Names(a), Names(b));
    // 0001 goes to the front, 0004 between, 0012 at the end, and 0010 and 0011 already exist; each
    // is found right after, and a second FindOrCreateItem reports no creation.
    for (const char* n : {"IMG_0001.JPG", "IMG_0004.JPG", "IMG_0010.JPG", "IMG_0012.JPG", "IMG_0011.JPG"}) {
        bool created = false;
        TCatalogItem* item = b.FindOrCreateItem(n, &created);
        EXPECT_EQ(b.FindItem(n), item) << n;
        EXPECT_EQ(b.FindOrCreateItem(n, &created), item) << n;
        EXPECT_FALSE(created) << n;
    }
    EXPECT_EQ(Names(b), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "img_0003.jpg", "IMG_0004.JPG", "IMG_0010.JPG",
                                                  "IMG_0011.JPG", "IMG_0012.JPG"}));
    // Names past either end are not found.
    EXPECT_EQ(b.FindItem("IMG_0013.JPG"), nullptr);
    EXPECT_EQ(b.FindItem("IMG_0000.JPG"), nullptr);
}

// the count is kept between calls; every way a folder's marked photos change must still show
TEST_F(DiskFolder, TheMarkedCountFollowsMarksMovesRecordsAndRemovals) {
    TFolder a("/a"), b("/b");
    TCatalogItem* x = a.FindOrCreateItem("x.jpg", nullptr);
    TCatalogItem* y = a.FindOrCreateItem("y.jpg", nullptr);
    b.FindOrCreateItem("z.jpg", nullptr);
    EXPECT_EQ(a.GetMarkedItemCount(), 0);
    // Marking x raises a's count; the second query returns the kept count, and marking an already
    // marked item changes nothing.
    x->SetMarked(true);
    EXPECT_EQ(a.GetMarkedItemCount(), 1);
    EXPECT_EQ(a.GetMarkedItemCount(), 1);  // kept, then asked again
    x->SetMarked(true);                    // no change
    EXPECT_EQ(a.GetMarkedItemCount(), 1);
    // a marked photo moved out and in, with no mark changed on the way
    EXPECT_EQ(b.GetMarkedItemCount(), 0);
    // Moving marked x to b lowers a's count to 0 and raises b's to 1 with no mark set on the way.
    x->SetOwner(&b, true);
    EXPECT_EQ(a.GetMarkedItemCount(), 0);
    EXPECT_EQ(b.GetMarkedItemCount(), 1);
    // a record written whole carries its mark
    TCatalogItemRecord rec = y->GetRecord();
    // Setting ifMark in a whole record written back marks y, so a's count returns to 1.
    rec.Flags = static_cast<uint8_t>(rec.Flags | ifMark);
    y->SetRecord(rec);
    EXPECT_EQ(a.GetMarkedItemCount(), 1);
    // a marked photo taken out and an unmarked one put in: as many members, one mark fewer
    TCatalogItem* w = b.FindOrCreateItem("w.jpg", nullptr);
    EXPECT_EQ(b.GetMarkedItemCount(), 1);
    // After x is detached and v added, b holds w, z and v, as many items as before, yet none
    // marked, so the count cannot follow the number of items alone.
    b.DetachItem(x);
    b.FindOrCreateItem("v.jpg", nullptr);
    EXPECT_EQ(b.GetItemCount(), 3);
    EXPECT_EQ(b.GetMarkedItemCount(), 0);
    // x was detached, so the test deletes it.
    delete x;
    w->SetMarked(true);
    EXPECT_EQ(b.GetMarkedItemCount(), 1);
    // RemoveAllItems empties b, and the count with it.
    b.RemoveAllItems();
    EXPECT_EQ(b.GetMarkedItemCount(), 0);
}

TEST_F(DiskFolder, PurgeAndRemove) {
    TEventLog log;
    TFolder root("/r");
    root.SetUpdateEvent(MakeFolderUpdateEvent<TEventLog, &TEventLog::On>(&log));
    TFolder* empty = root.AddSubFolder("empty");
    TFolder* kept = root.AddSubFolder("kept");
    TFolder* checked = root.AddSubFolder("checked");
    TFolder* full = root.AddSubFolder("full");
    // kept has its keep flag, checked a check state, full items in three states, and empty nothing
    // at all.
    kept->SetKeep(true);
    checked->SetCheckState(csExcluded);
    TCatalogItem* dead = full->FindOrCreateItem("dead.jpg", nullptr);
    TCatalogItem* missing = full->FindOrCreateItem("missing.jpg", nullptr);
    full->FindOrCreateItem("alive.jpg", nullptr)->SetState(isPresent);
    dead->SetState(isDeleted);
    missing->SetState(isMissing);

    // Purge drops only empty: checked and kept stay for their settings, full for its items; inside
    // full the deleted item goes and the missing one stays.
    EXPECT_TRUE(root.Purge(true, true));
    TFolderList subs;
    root.GetSubFolders(subs);
    EXPECT_EQ(subs, (TFolderList{checked, full, kept}));
    EXPECT_EQ(root.GetRemovedSubFolderCount(), 1);
    EXPECT_TRUE(empty->IsRemoved());
    EXPECT_FALSE(full->IsRemoved());
    EXPECT_EQ(Names(*full), (std::vector<std::string>{"alive.jpg", "missing.jpg"}));

    // the deletion variant also drops missing items and ignores the check state
    EXPECT_TRUE(root.PurgeForDeletion(true, true));
    EXPECT_EQ(Names(*full), (std::vector<std::string>{"alive.jpg"}));
    EXPECT_EQ(missing->GetState(), isDeleted);
    EXPECT_TRUE(checked->IsRemoved());

    TFolder* inner = full->AddSubFolder("inner");
    log.Events.clear();
    // Removing full also removes the subfolder just added to it and its items; its feRemoved is
    // the last event logged.
    full->Remove();
    EXPECT_TRUE(full->IsRemoved());
    EXPECT_TRUE(inner->IsRemoved());
    EXPECT_EQ(full->GetItemCount(), 0);
    EXPECT_EQ(log.Events.back(), std::make_pair(static_cast<TCustomFolder*>(full), int(feRemoved)));

    // A root made without drive info can be removed like a folder.
    TFolderRoot r;
    EXPECT_FALSE(r.IsRemoved());
    r.Remove();
    EXPECT_TRUE(r.IsRemoved());
}

TEST_F(DiskFolder, TreeRoundTripsThroughTheFolderRecord) {
    TDriveInfoRec info;
    // Drive info is set by hand, so the saved bytes do not depend on the machine.
    info.Drive = "/media/CARD";
    info.DriveType = DRIVE_REMOVABLE;
    info.SerialNumber = 0xCAFEBABE;
    info.VolumeName = "CARD";
    TFolderRoot root(info);
    TFolder* dcim = root.AddSubFolder("DCIM");
    TFolder* sub = dcim->AddSubFolder("100CANON");
    dcim->SetCheckState(csRegistered);
    sub->SetKeep(true);
    // Three commented items in the deepest folder and one at the root.
    for (int i = 0; i < 3; ++i) sub->FindOrCreateItem("IMG_" + std::to_string(i) + ".JPG", nullptr)->SetComment("c" + std::to_string(i));
    root.FindOrCreateItem("top.jpg", nullptr);

    TMemoryStream file, buffer;
    int32_t counter = 1;
    root.SaveToStream(file, buffer, counter);
    FlushFolderSaveBuffer(file, buffer);
    // counter starts at 1 and gives each saved item the next number, root items first: top.jpg 1,
    // IMG_0 to IMG_2 numbers 2 to 4, leaving counter at 5.
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(root.FindItem("top.jpg")->GetItemNumber(), 1);
    EXPECT_EQ(sub->FindItem("IMG_2.JPG")->GetItemNumber(), 4);
    // root prefix: version 10, serial, type, volume name, then the name of the folder
    const auto& d = file.Data();
    // The first three 32-bit words are the version, the serial and the drive type.
    EXPECT_EQ(GetU32(&d[0]), 10u);
    EXPECT_EQ(GetU32(&d[4]), 0xCAFEBABEu);
    EXPECT_EQ(GetU32(&d[8]), static_cast<uint32_t>(DRIVE_REMOVABLE));

    file.SetPosition(0);
    TFolderRoot back;
    back.LoadFromStream(file);
    // Loading consumes the stream exactly.
    EXPECT_EQ(file.Remaining(), 0);
    // The caption and full names are rebuilt from the saved volume name and drive.
    EXPECT_EQ(back.GetCaption(), "CARD (/media/CARD)");
    EXPECT_EQ(back.GetVolumeSerial(), 0xCAFEBABEu);
    TFolder* bsub = back.FindSubFolder("DCIM")->FindSubFolder("100CANON");
    ASSERT_NE(bsub, nullptr);
    EXPECT_EQ(bsub->GetFullName(), "/media/CARD/DCIM/100CANON");
    EXPECT_TRUE(bsub->GetKeep());
    EXPECT_EQ(back.FindSubFolder("DCIM")->GetCheckState(), csRegistered);
    EXPECT_EQ(bsub->FindItem("IMG_1.JPG")->GetComment(), "c1");
    EXPECT_EQ(bsub->FindItem("IMG_1.JPG")->GetOwner(), bsub);
    EXPECT_EQ(bsub->GetDriveType(), DRIVE_REMOVABLE);

    // saving again gives the same bytes
    TMemoryStream file2, buffer2;
    counter = 1;
    back.SaveToStream(file2, buffer2, counter);
    FlushFolderSaveBuffer(file2, buffer2);
    // Saving the loaded tree with the counter reset gives identical bytes.
    EXPECT_EQ(file2.Data(), file.Data());
}

TEST_F(DiskFolder, DamagedFolderDataFailsCleanly) {
    TDriveInfoRec info;
    info.Drive = "/";
    TFolderRoot root(info);
    TFolder* a = root.AddSubFolder("a");
    a->AddSubFolder("b")->FindOrCreateItem("x.jpg", nullptr);
    a->FindOrCreateItem("y.jpg", nullptr);
    TMemoryStream file, buffer;
    int32_t counter = 1;
    root.SaveToStream(file, buffer, counter);
    FlushFolderSaveBuffer(file, buffer);
    const std::vector<uint8_t> good = file.Data();

    // Every strict prefix of the good data, from empty to one byte short, must raise an Exception.
    for (size_t n = 0; n < good.size(); ++n) {
        TMemoryStream cut(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        TFolderRoot r;
        EXPECT_THROW(r.LoadFromStream(cut), Exception) << n;
    }
    // another root version stops loading
    std::vector<uint8_t> v = good;
    // Changing the first byte changes the stored version, and loading aborts with
    // EFolderLoadAbort.
    v[0] = 11;
    TMemoryStream mv(v);
    TFolderRoot r1;
    EXPECT_THROW(r1.LoadFromStream(mv), EFolderLoadAbort);
    // absurd counts are refused before anything is built
    TMemoryStream absurd;
    // A folder record with name x, a zero byte and an item count of 0xFFFFFFFF: the load fails
    // with EReadError and leaves no items.
    absurd.WriteText("x");
    absurd.WriteU8(0);
    absurd.WriteU32(0xFFFFFFFFu);
    absurd.SetPosition(0);
    TFolder f;
    EXPECT_THROW(f.LoadFromStream(absurd), EReadError);
    EXPECT_EQ(f.GetItemCount(), 0);
    TMemoryStream subs;
    subs.WriteText("x");
    subs.WriteU8(0);
    subs.WriteU32(0);
    // Zero items but 0x40000000 subfolders is refused the same way.
    subs.WriteU32(0x40000000u);
    subs.SetPosition(0);
    TFolder g;
    EXPECT_THROW(g.LoadFromStream(subs), EReadError);
}

namespace {

// Runs fn on a thread with a small stack: code that recurses once per level of stored
// data overflows it, code that keeps its own stack does not.
void RunOnSmallStack(const std::function<void()>& fn, size_t stackBytes = 256 * 1024) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t t;
    // The function is copied to the heap and its pointer passed to the thread, which takes
    // ownership in a unique_ptr and frees it when the call returns.
    auto* call = new std::function<void()>(fn);
    // The capture-less lambda converts to the plain function pointer pthread_create needs.
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* p) -> void* {
                      std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                      (*f)();
                      return nullptr;
                  },
                  call),
              0);
    // Joining before returning keeps fn and whatever it captures by reference alive while the
    // thread runs.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// A chain of folder records nested `depth` levels below a plain folder record.
std::vector<uint8_t> NestedFolderBody(int depth) {
    TMemoryStream m;
    // Writes depth plus one records, each named d with a zero byte, no items and one subfolder
    // except the last, so the first record has depth levels below it; at 14 bytes a record, 70000
    // levels take 980014 bytes.
    for (int i = 0; i <= depth; ++i) {
        m.WriteText("d");
        m.WriteU8(0);
        m.WriteU32(0);                    // no items
        m.WriteU32(i < depth ? 1u : 0u);  // one subfolder, except the last
    }
    return m.Data();
}

// What must hold of any loaded tree: parents, full names, owners, sorted lists, counts,
// and that it saves and loads again to the same bytes.
void ExpectConsistentTree(TFolder& top) {
    // An explicit stack of folders replaces recursion, so deep loaded trees are checked without
    // deep calls.
    std::vector<TFolder*> todo{&top};
    int items = 0;
    while (!todo.empty()) {
        TFolder* f = todo.back();
        todo.pop_back();
        TItemList list;
        f->GetItems(list);
        items += static_cast<int>(list.size());
        // Each item must name this folder as owner and be found by its own name.
        for (TCatalogItem* it : list) {
            ASSERT_EQ(it->GetOwner(), f);
            ASSERT_NE(f->FindItem(it->GetFileName()), nullptr);
        }
        TFolderList subs;
        f->GetSubFolders(subs);
        for (size_t i = 0; i < subs.size(); ++i) {
            auto* sub = static_cast<TFolder*>(subs[i]);
            ASSERT_EQ(sub->GetParentFolder(), f);
            // A subfolder's full name must be its parent's joined with its own name, and
            // neighbours must not be out of CompareNameOrder order; equal neighbours pass.
            ASSERT_EQ(sub->GetFullName(), JoinFolderPath(f->GetFullName(), sub->GetName()));
            if (i > 0) {
                ASSERT_LE(CompareNameOrder(static_cast<TFolder*>(subs[i - 1])->GetName(), sub->GetName()), 0);
            }
            todo.push_back(sub);
        }
    }
    // The items counted in the walk must match the tree's own total.
    ASSERT_EQ(top.GetTotalItemCount(), items);
    TMemoryStream file, buffer;
    // The counter starts at 0 here and rises once per saved item, so it must end equal to the item
    // count.
    int32_t counter = 0;
    top.SaveToStream(file, buffer, counter);
    FlushFolderSaveBuffer(file, buffer);
    ASSERT_EQ(counter, items);
    file.SetPosition(0);
    TFolderRoot again;
    again.LoadFromStream(file);
    TMemoryStream file2, buffer2;
    counter = 0;
    again.SaveToStream(file2, buffer2, counter);
    FlushFolderSaveBuffer(file2, buffer2);
    // Saving the reloaded tree must give the same bytes again.
    ASSERT_EQ(file2.Data(), file.Data());
}

}  // namespace

TEST_F(DiskFolder, RandomlyDamagedFolderDataLoadsConsistentlyOrFailsCleanly) {
    // trees of several nesting depths, each damaged at random: the load raises one of our
    // exceptions or gives a tree that is consistent in every respect
    std::mt19937 rng(2024);
    for (int depth : {1, 4, 40, 400}) {
        TDriveInfoRec info;
        info.Drive = "/";
        TFolderRoot root(info);
        TFolder* f = &root;
        // Each level holds one commented item, every third level also a side folder with one item,
        // then descends into n<level>; x.jpg sits at the bottom.
        for (int level = 0; level < depth; ++level) {
            f->FindOrCreateItem("y" + std::to_string(level) + ".jpg", nullptr)->SetComment("c");
            if (level % 3 == 0) f->AddSubFolder("side" + std::to_string(level))->FindOrCreateItem("s.jpg", nullptr);
            f = f->AddSubFolder("n" + std::to_string(level));
        }
        f->FindOrCreateItem("x.jpg", nullptr);
        TMemoryStream file, buffer;
        int32_t counter = 0;
        root.SaveToStream(file, buffer, counter);
        FlushFolderSaveBuffer(file, buffer);
        const std::vector<uint8_t> good = file.Data();
        int loaded = 0, failed = 0;
        // The deepest tree gets 300 rounds, the others 1500.
        for (int round = 0; round < (depth > 100 ? 300 : 1500); ++round) {
            std::vector<uint8_t> bad = good;
            // One to four random bytes are overwritten, and in one round of four the data is also
            // cut to a random shorter length.
            int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
            if (rng() % 4 == 0) bad.resize(rng() % bad.size());
            TMemoryStream m(bad);
            TFolderRoot r;
            bool ok = true;
            try {
                r.LoadFromStream(m);
            } catch (const Exception&) {
                ok = false;
            }
            if (!ok) {
                ++failed;
                continue;
            }
            ++loaded;
            ExpectConsistentTree(r);
            // ASSERT failures inside ExpectConsistentTree return only from that helper, so the
            // test looks for them here and stops, naming depth and round.
            if (HasFatalFailure()) FAIL() << "depth " << depth << " round " << round;
        }
        // Both outcomes must occur at every depth, so neither the failing nor the loading path
        // goes untested.
        EXPECT_GT(failed, 0) << depth;
        EXPECT_GT(loaded, 0) << depth;
    }
}

TEST_F(DiskFolder, NestingDeeperThanAnyPathIsALoadErrorNotAStackOverflow) {
    // 70,000 levels in under 1 MB: refused with the load error, on a small stack
    std::vector<uint8_t> deep = NestedFolderBody(70000);
    // At 14 bytes a record, 70001 records take 980014 bytes, below 1 << 20.
    ASSERT_LT(deep.size(), 1u << 20);
    bool aborted = false;
    // On a 256 KiB stack a loader recursing once per level would crash before it could throw; only
    // EFolderLoadAbort sets aborted.
    RunOnSmallStack([&] {
        TMemoryStream m(deep);
        TFolder f;
        try {
            f.LoadFromStream(m);
        } catch (const EFolderLoadAbort&) {
            aborted = true;
        }
    });
    EXPECT_TRUE(aborted);
    // the deepest nesting a path can name still loads, one more level does not
    TMemoryStream atLimit(NestedFolderBody(TFolder::kMaxFolderDepth));
    TFolder ok;
    ok.LoadFromStream(atLimit);
    int levels = 0;
    for (TFolder* f = &ok; f->HasSubFolders(); ++levels) {
        TFolderList subs;
        f->GetSubFolders(subs);
        f = static_cast<TFolder*>(subs[0]);
    }
    EXPECT_EQ(levels, TFolder::kMaxFolderDepth);
    // One level more is refused with the same abort.
    TMemoryStream over(NestedFolderBody(TFolder::kMaxFolderDepth + 1));
    TFolder no;
    EXPECT_THROW(no.LoadFromStream(over), EFolderLoadAbort);
}

TEST_F(DiskFolder, DeepTreesAreRenamedSavedAndFreedWithoutRecursion) {
    // built level by level at run time, then walked and freed on a 256 KiB stack
    auto* top = new TFolder("/top");
    TFolder* f = top;
    for (int i = 0; i < 3000; ++i) f = f->AddSubFolder("d");
    TFolder* bottom = f;
    bool done = false;
    RunOnSmallStack([&] {
        top->Rename("/t");
        TMemoryStream file, buffer;
        int32_t counter = 0;
        top->SaveToStream(file, buffer, counter);
        FlushFolderSaveBuffer(file, buffer);
        // One record for /t of 4+2+1+4+4 = 15 bytes plus 3000 records for d of 14 bytes each:
        // 42015 bytes.
        EXPECT_EQ(file.Size(), (4 + 2 + 1 + 4 + 4) + 3000 * (4 + 1 + 1 + 4 + 4));
        // Renaming the top changes the full names below it, down to the bottom folder.
        EXPECT_EQ(bottom->GetFullName().substr(0, 5), "/t/d/");
        delete top;
        done = true;
    });
    EXPECT_TRUE(done);
}

TEST_F(DiskFolder, LargeTreesAreWrittenThroughTheBuffer) {
    TFolder root("/big");
    for (int s = 0; s < 3; ++s) {
        TFolder* sub = root.AddSubFolder("s" + std::to_string(s));
        // Three folders of 700 items, 2100 in all, enough that the file receives data before the
        // final flush.
        for (int i = 0; i < 700; ++i) sub->FindOrCreateItem("IMG_" + std::to_string(i) + ".JPG", nullptr);
    }
    TMemoryStream file, buffer;
    int32_t counter = 1;
    root.SaveToStream(file, buffer, counter);
    EXPECT_GT(file.Size(), 0);  // flushed on the way
    // The buffer may pass kSaveBufferLimit by at most 200000 bytes before the final flush.
    EXPECT_LE(buffer.Position(), TFolder::kSaveBufferLimit + 200000);
    FlushFolderSaveBuffer(file, buffer);
    file.SetPosition(0);
    TFolder back;
    back.LoadFromStream(file);
    EXPECT_EQ(back.GetTotalItemCount(), 2100);
    // numbers run in tree order: the last item of the last folder has the last number
    TItemList last;
    back.FindSubFolder("s2")->GetItems(last);
    // Numbering starts at 1, so the 2100th item, last in s2, gets 2100 and the first of s0 gets 1.
    EXPECT_EQ(last.back()->GetItemNumber(), 2100);
    EXPECT_EQ(back.FindSubFolder("s0")->FindItem("IMG_0.JPG")->GetItemNumber(), 1);
}

// --- the exported info file

namespace {
// Sample info: a fully set a.jpg, b.jpg with mark 0, an orietation of 9 and a disabled effect, an
// entry under another element name, one with no name, one naming no file, and one for a file the
// folder already lists.
const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<CorvaExportInfo>
  <file name="a.jpg" mark="1" orietation="6">
    <comment>浜辺で</comment>
    <effect meido="10" cont="15" gamma="120" red="1" green="2" blue="3" filter1="8" filter2="4" filter3="35">1</effect>
  </file>
  <file name="b.jpg" mark="0" orietation="9">
    <effect meido="50" gamma="300">0</effect>
  </file>
  <other name="c.jpg" mark="1"/>
  <file mark="1"/>
  <file name="nomatch.jpg" mark="1"/>
  <file name="old.jpg" mark="1"><comment>changed</comment></file>
</CorvaExportInfo>
)";
}  // namespace

TEST_F(DiskFolder, ExportedInfoReachesNewItemsOnly) {
    WriteFile(dir / "old.jpg", "o");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    // old.jpg is listed and given a comment before the info file exists.
    f.FindItem("old.jpg")->SetComment("mine");

    // The info file and three new pictures appear before the second scan; only the items that scan
    // creates take values from it.
    WriteFile(dir / kInfoDataFileName, kInfo);
    WriteFile(dir / "a.jpg", "a");
    WriteFile(dir / "b.jpg", "b");
    WriteFile(dir / "c.jpg", "c");
    f.SearchFiles(nullptr);
    TCatalogItem* a = f.FindItem("a.jpg");
    TCatalogItem* b = f.FindItem("b.jpg");
    TCatalogItem* c = f.FindItem("c.jpg");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->IsMarked());
    EXPECT_EQ(a->GetOrientation(), 6);
    EXPECT_TRUE(a->IsOrientationKnown());
    EXPECT_EQ(a->GetComment(), "浜辺で");
    // a's mark, orientation and comment come from its entry, and its effect element fills the
    // correction record with enabled 1.
    TCorrectionRecord ca = a->GetCorrection();
    EXPECT_EQ(ca.Enabled, 1);
    EXPECT_EQ(ca.Brightness, 10);
    EXPECT_EQ(ca.Contrast, 15);
    EXPECT_EQ(ca.Gamma, 120);
    EXPECT_EQ(ca.Blue, 3);
    EXPECT_EQ(ca.Filter3, 35);
    EXPECT_FALSE(b->IsMarked());
    // b's orietation of 9 is not taken: the orientation stays 1 and unknown, and its effect, whose
    // text is 0, leaves the correction neutral.
    EXPECT_EQ(b->GetOrientation(), 1);
    EXPECT_FALSE(b->IsOrientationKnown());
    EXPECT_EQ(b->GetCorrection(), TCorrectionRecord::Neutral());
    // c.jpg is named only under the other element, so it gets no mark.
    EXPECT_FALSE(c->IsMarked());
    EXPECT_EQ(f.FindItem("old.jpg")->GetComment(), "mine");
    EXPECT_FALSE(f.FindItem("old.jpg")->IsMarked());
}

TEST_F(DiskFolder, ExportedInfoWrittenInCp932IsDecoded) {
    // "浜辺で" and half-width "ｶﾒﾗ" in CP932, as Japanese Windows programs write their files
    std::string xml = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<CorvaExportInfo>"
                      "<file name=\"a.jpg\"><comment>\x95\x6c\x95\xd3\x82\xc5 \xb6\xd2\xd7</comment></file>"
                      "</CorvaExportInfo>";
    // The XML declares Shift_JIS; the comment must come out as the UTF-8 text in the check below.
    WriteFile(dir / kInfoDataFileName, xml);
    WriteFile(dir / "a.jpg", "a");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    EXPECT_EQ(f.FindItem("a.jpg")->GetComment(), "浜辺で ｶﾒﾗ");
}

TEST_F(DiskFolder, ExportedInfoUnderAnotherRootOrMalformedIsIgnored) {
    fs::create_directories(dir / "log");
    // Errors from reading the info file go to a log in the temporary directory, read at the end.
    OpenCorvaLog(Path("log"));
    ASSERT_TRUE(IsCorvaLogOpen());
    // A document with another root element is ignored: a.jpg gets no mark.
    WriteFile(dir / kInfoDataFileName, "<SomethingElse><file name=\"a.jpg\" mark=\"1\"/></SomethingElse>");
    WriteFile(dir / "a.jpg", "a");
    TFolder f(Path());
    f.SearchFiles(nullptr);
    EXPECT_FALSE(f.FindItem("a.jpg")->IsMarked());

    WriteFile(dir / kInfoDataFileName, "<CorvaExportInfo><file name=\"b.jpg\" mark=\"1\">");
    WriteFile(dir / "b.jpg", "b");
    // An unclosed document does not stop the scan; b.jpg is still listed, unmarked.
    EXPECT_NO_THROW(f.SearchFiles(nullptr));
    ASSERT_NE(f.FindItem("b.jpg"), nullptr);
    EXPECT_FALSE(f.FindItem("b.jpg")->IsMarked());

    // a value that is no number fails the file, not the scan
    WriteFile(dir / kInfoDataFileName, "<CorvaExportInfo><file name=\"c.jpg\" mark=\"yes\"/></CorvaExportInfo>");
    WriteFile(dir / "c.jpg", "c");
    EXPECT_NO_THROW(f.SearchFiles(nullptr));
    EXPECT_EQ(f.GetItemCount(), 3);
    std::string logText;
    {
        // The whole log file is read into a string, the stream closing at the end of the scope
        // before the log itself is closed.
        std::ifstream in(CorvaLogFileName());
        logText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    CloseCorvaLog();
    EXPECT_NE(logText.find("LoadInfoDataXml"), std::string::npos);
    EXPECT_NE(logText.find("EInfoDataXmlError"), std::string::npos);
}

TEST_F(DiskFolder, AnUnlabelledVolumeStoredWithAnEmptyNameStaysOnline) {
    TDriveInfoRec info;
    ASSERT_TRUE(fv::GetDriveInfo(Path(), info));
    // The test applies only when the drive reports its volume name as Unknown, the case of a
    // volume without a label.
    if (info.VolumeName != "Unknown") GTEST_SKIP() << "the temporary folder's volume has a label";
    info.VolumeName = "";  // as drive folders were stored before unlabelled volumes were named
    TFolderRoot root(info);
    TFolder* here = Reach(&root);
    // With the stored name empty instead, CheckExists must still accept the volume and keep the
    // folder online.
    here->CheckExists(false, false);
    EXPECT_FALSE(here->IsOffline());
}
