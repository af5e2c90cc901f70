/*
 * Tests the background file updater against a temporary library. Each test builds folders and
 * photos on disk, marks folders registered or excluded, and then starts the updater. The updater's
 * progress reports are recorded through a callback under a lock. A fake facts provider stands in
 * for reading photos: it counts the reads, can slow them down, and records which threads read and
 * at what priority. WaitFor polls on the test thread and runs pending UI work while it waits, so
 * tests wait for passes by counting `upPassFinished` reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/engine.h"
#include "core/file_functions.h"
#include "library/calendar.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/image_facts.h"
#include "library/library_engine.h"
#include "../library/library_test_util.h"
#include "platform/os_thread.h"
#include "platform/ui_dispatch.h"
#include "sources/file_updater.h"

using namespace fv;
using namespace fvtest;

namespace {

// picture facts by file name: a date for the names it knows, "no camera data" for the others
class TDatesByName : public TImageFactsProvider {
public:
    // Shooting dates are keyed by file name alone, so two files with the same name in different
    // folders get the same date.
    std::map<std::string, TDateTime> Dates;
    std::atomic<int> Reads{0};
    std::atomic<int> DelayMs{0};
    // Starts at 100, above any real nice value, so a value of 19 or less proves that at least one
    // read happened since the last reset.
    std::atomic<int> ReaderNice{100};  // the highest priority (lowest nice) any reader had
    std::mutex ReadersLock;
    std::set<std::thread::id> Readers;  // the threads that read
    bool ReadImageFacts(const std::string& path, uint8_t, TImageFacts& out) override {
        ++Reads;
        // Lowers ReaderNice to the smallest nice seen. On failure compare_exchange_weak reloads
        // `was`, and the loop stops once `n` is no longer lower. For example, readers with nice 10
        // and then 15 leave 10.
        for (int n = GetCurrentThreadNice(), was = ReaderNice.load(); n < was && !ReaderNice.compare_exchange_weak(was, n);) {
        }
        {
            std::lock_guard g(ReadersLock);
            Readers.insert(std::this_thread::get_id());
        }
        // A nonzero DelayMs stretches each read so that a test can act mid-pass or spread folders
        // over threads.
        if (int d = DelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        out.Width = 640;
        out.Height = 480;
        auto it = Dates.find(fs::path(path).filename().string());
        // Only names in Dates count as having camera data; other files still read successfully at
        // 640x480.
        out.HasCameraData = it != Dates.end();
        if (out.HasCameraData) out.ShootingDate = it->second;
        return true;
    }
    bool GetExifTextLines(const std::string&, uint8_t, const std::vector<std::string>&, std::vector<std::string>&) override {
        return false;
    }
};

// Every test date falls at 10:30:00, so only the day matters for the calendar.
TDateTime D(int y, int m, int d) { return EncodeDateTime(y, m, d, 10, 30, 0); }

struct TReport {
    uint8_t Phase;
    int32_t Changes;
};

// Reports accumulate across passes and restarts until a test clears them. Count and Changes
// therefore total everything since SetUp or the last clear.
struct FileUpdater : EngineTest {
    std::shared_ptr<TDatesByName> facts = std::make_shared<TDatesByName>();
    std::mutex lock;
    std::vector<TReport> reports;
    TFileUpdaterEx::TOptions options;

    void SetUp() override {
        EngineTest::SetUp();
        SetImageFactsProvider(facts);
        InitCorvaEngine();
        // Turns off first-start registration and uses a 20 ms cycle so passes follow each other
        // quickly; the first-start test replaces these options.
        options.FirstStart = false;
        options.CycleMs = 20;
    }
    void TearDown() override {
        // StopFileUpdater throws when no updater exists, so it is only called if one is running.
        // The engine is torn down before the provider is cleared.
        if (CurrentFileUpdater()) StopFileUpdater();
        EngineTest::TearDown();
        SetImageFactsProvider(nullptr);
    }
    void Start() {
        StartFileUpdater(
            [this](TFileUpdaterEx*, uint8_t phase, int32_t changes) {
                std::lock_guard g(lock);
                reports.push_back({phase, changes});
            },
            {}, &options);
    }
    int Count(uint8_t phase) {
        std::lock_guard g(lock);
        int n = 0;
        for (auto& r : reports) n += r.Phase == phase;
        return n;
    }
    // Sums the change counts of all recorded reports, whatever their phase.
    int Changes() {
        std::lock_guard g(lock);
        int n = 0;
        for (auto& r : reports) n += r.Changes;
        return n;
    }
    // the test's thread is the UI thread: it runs the reports while it waits
    bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Polls every 5 ms. The final call to done() lets a condition met right at the deadline
        // still count.
        while (!done() && std::chrono::steady_clock::now() < end) {
            UiDispatcher().ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // The count is cumulative, so after a second pass without clearing, callers must wait for 2.
    bool WaitPasses(int n) { return WaitFor([&] { return Count(upPassFinished) >= n; }); }
    void Reset() {
        ResetFileUpdater();
    }
    TCatalogItem* Item(const std::string& rel) {
        // Resolves the parent folder first, then the file in it; the result is null when the
        // folder is not in the library.
        TFolder* f = GetFolderFromPath(Path(fs::path(rel).parent_path().string()));
        return f ? f->FindItem(fs::path(rel).filename().string()) : nullptr;
    }
    TFolder* Registered(const std::string& rel) {
        TFolder* f = GetFolderFromPath(Path(rel));
        // Returns null without changing anything when the path has no folder.
        if (f) f->SetCheckState(csRegistered);
        return f;
    }
};

}  // namespace

// "photos" is registered and "other" is excluded, but x.jpg in "other" was put in the calendar by
// hand. The pass must file a.jpg and c.jpg and remove x.jpg, which is at least 3 changes.
TEST_F(FileUpdater, APassFilesTheRegisteredPhotosAndAPassWithoutChangeReportsOnlyItsStartAndEnd) {
    WriteFile(dir / "photos/a.jpg", "a");
    WriteFile(dir / "photos/trip/c.jpg", "c");
    WriteFile(dir / "other/x.jpg", "x");
    facts->Dates = {{"a.jpg", D(2024, 5, 1)}, {"c.jpg", D(2023, 8, 9)}, {"x.jpg", D(2022, 1, 1)}};
    ASSERT_NE(Registered("photos"), nullptr);
    TFolder* other = GetFolderFromPath(Path("other"));
    other->SearchFiles(nullptr);
    other->FindItem("x.jpg")->ReadImageInfo();
    other->FindItem("x.jpg")->SetInCalendar(true);  // filed once, its folder since taken out
    other->SetCheckState(csExcluded);
    // Reset because the ReadImageInfo call above ran on the test thread and would otherwise set
    // the lowest nice seen.
    facts->ReaderNice = 100;  // (the read above was the test's own)

    Start();
    ASSERT_TRUE(WaitPasses(1));
    EXPECT_EQ(Count(upPassStarted), 1);
    ASSERT_NE(Item("photos/trip/c.jpg"), nullptr);  // the undecided folder below followed its parent
    EXPECT_EQ(GetFolderFromPath(Path("photos/trip"))->GetCheckState(), csRegistered);
    EXPECT_TRUE(Item("photos/a.jpg")->IsInCalendar());
    EXPECT_TRUE(Item("photos/trip/c.jpg")->IsInCalendar());
    EXPECT_FALSE(Item("other/x.jpg")->IsInCalendar());
    EXPECT_GE(Changes(), 3);
    TFileUpdaterEx::TPassFigures first = CurrentFileUpdater()->LastPass();
    EXPECT_EQ(first.Photos, 2);
    EXPECT_FALSE(first.Cancelled);
    // the pass runs below the window's priority (its helper lower still): no photo was read higher
    EXPECT_GE(facts->ReaderNice.load(), std::min(19, GetCurrentThreadNice() + kBackgroundNice));
    EXPECT_LE(facts->ReaderNice.load(), 19);

    {
        std::lock_guard g(lock);
        reports.clear();
    }
    // After clearing the reports, the second pass must report only its start and end, with zero
    // changes and no new reads.
    const int reads = facts->Reads.load();
    Reset();
    ASSERT_TRUE(WaitPasses(1));
    EXPECT_EQ(Count(upPassStarted), 1);
    EXPECT_EQ(Count(upChanged), 0);
    EXPECT_EQ(Changes(), 0);
    EXPECT_EQ(facts->Reads.load(), reads);  // nothing is read again
}

TEST_F(FileUpdater, ARemovedDrivesPhotosLeaveTheCalendarAndItsFoldersStayOffline) {
    WriteFile(dir / "drive/a.jpg", "a");
    WriteFile(dir / "drive/sub/b.jpg", "b");
    facts->Dates = {{"a.jpg", D(2024, 5, 1)}, {"b.jpg", D(2024, 5, 2)}};
    TDriveInfoRec info;
    // Takes the drive info of the temporary directory and points its Drive at "drive" so that
    // folder becomes a root of its own.
    ASSERT_TRUE(fv::GetDriveInfo(Path(), info));
    info.Drive = Path("drive");
    TFolderRoot* root = CorvaFolders()->CreateRoot(info);
    root->SetCheckState(csRegistered);
    Start();
    ASSERT_TRUE(WaitPasses(1));
    TFolder* sub = root->FindSubFolder("sub");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub->FindItem("b.jpg"), nullptr);
    EXPECT_TRUE(sub->FindItem("b.jpg")->IsInCalendar());
    EXPECT_TRUE(root->FindItem("a.jpg")->IsInCalendar());

    // Renaming the folder makes the root's path vanish. Reports are not cleared, so the pass after
    // the reset is the second one counted.
    fs::rename(dir / "drive", dir / "away");
    Reset();
    ASSERT_TRUE(WaitPasses(2));
    EXPECT_TRUE(root->IsOffline());
    EXPECT_FALSE(root->FindItem("a.jpg")->IsInCalendar());
    EXPECT_FALSE(sub->FindItem("b.jpg")->IsInCalendar());
    // The subfolder object survives as the same pointer: an offline root keeps its tree and only
    // its photos leave the calendar.
    EXPECT_EQ(root->FindSubFolder("sub"), sub);  // still in the tree
    EXPECT_EQ(CurrentFileUpdater()->LastPass().OfflineRoots, 1);
}

TEST_F(FileUpdater, OnlyAVanishedFolderLeavesTheTreeAndALinkLoopEndsThePass) {
    WriteFile(dir / "lib/keep/a.jpg", "a");
    WriteFile(dir / "lib/gone/b.jpg", "b");
    WriteFile(dir / "lib/locked/inner/c.jpg", "c");
    WriteFile(dir / "reg/d.jpg", "d");
    // reg/loop points back at reg, so following links would descend forever; the pass must still
    // finish and file d.jpg.
    fs::create_directory_symlink(dir / "reg", dir / "reg/loop");
    TFolder* lib = GetFolderFromPath(Path("lib"));
    // lib and lib/locked are scanned before lib is excluded, so the tree already knows keep, gone,
    // locked and inner.
    lib->ScanSubFolders(nullptr);
    GetFolderFromPath(Path("lib/locked"))->ScanSubFolders(nullptr);
    lib->SetCheckState(csExcluded);
    Registered("reg");
    fs::remove_all(dir / "lib/gone");
    // a folder that cannot be read is not gone (only checkable when permissions hold)
    const bool permissionsHold = ::geteuid() != 0;
    if (permissionsHold) fs::permissions(dir / "lib/locked", fs::perms::none);
    Start();
    ASSERT_TRUE(WaitPasses(1));
    // Restored right after the pass, because a folder with no permissions cannot be listed or
    // removed even by its owner.
    if (permissionsHold) fs::permissions(dir / "lib/locked", fs::perms::owner_all);
    EXPECT_EQ(lib->FindSubFolder("gone"), nullptr);
    EXPECT_NE(lib->FindSubFolder("keep"), nullptr);
    EXPECT_NE(lib->FindSubFolder("locked"), nullptr);
    if (permissionsHold) {
        EXPECT_NE(GetFolderFromPath(Path("lib/locked/inner")), nullptr);
    }
    // Only "gone" counts as removed; the unreadable "locked" folder and its "inner" child stay in
    // the tree.
    EXPECT_EQ(CurrentFileUpdater()->LastPass().RemovedFolders, 1);
    ASSERT_NE(Item("reg/d.jpg"), nullptr);
}

TEST_F(FileUpdater, AResetStopsThePassAtItsNextCheckAndACancelEndsItWithItsLastReport) {
    // Forty folders with one photo each. At 20 ms per read a whole pass takes at least 800 ms,
    // long enough to interrupt it.
    for (int i = 0; i < 40; ++i) WriteFile(dir / ("photos/f" + std::to_string(i) + "/p.jpg"), "p");
    Registered("photos");
    facts->DelayMs = 20;
    Start();
    ASSERT_TRUE(WaitFor([&] { return facts->Reads.load() >= 3; }));
    Reset();  // mid-pass: no end report for it, a new pass starts
    // The interrupted pass sends no finished report, so zero finished reports with two started
    // proves the reset cut it off.
    ASSERT_TRUE(WaitFor([&] { return Count(upPassStarted) >= 2; }));
    EXPECT_EQ(Count(upPassFinished), 0);
    ASSERT_TRUE(WaitFor([&] { return facts->Reads.load() >= 8; }));
    const auto asked = std::chrono::steady_clock::now();
    CancelFileUpdater();
    ASSERT_TRUE(WaitPasses(1));
    // A cancel must end the running pass within 2 seconds, with its finished report marked
    // Cancelled and fewer than 40 photos read.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_TRUE(CurrentFileUpdater()->LastPass().Cancelled);
    EXPECT_LT(facts->Reads.load(), 40);
    // the next reset resumes: the photos not reached are filed
    facts->DelayMs = 0;
    Reset();
    // With no delay the next pass completes uncancelled. Total reads reaching 40 shows the photos
    // the cancelled pass missed were read.
    ASSERT_TRUE(WaitPasses(2));
    EXPECT_FALSE(CurrentFileUpdater()->LastPass().Cancelled);
    EXPECT_EQ(facts->Reads.load() >= 40, true);
    // a cancel between passes is nothing to cancel: the next pass runs whole
    CancelFileUpdater();
    Reset();
    ASSERT_TRUE(WaitPasses(3));
    EXPECT_FALSE(CurrentFileUpdater()->LastPass().Cancelled);
    EXPECT_EQ(CurrentFileUpdater()->LastPass().Photos, 40);
}

// The folders of a pass are read by two threads when there are two cores: every photo is read
// once and filed, every folder is counted once, and the figures are those one thread would give.
TEST_F(FileUpdater, TwoReadersShareThePassAndItsFiguresStayExact) {
    // 30 folders of 4 photos give 120 photos. Dates cycle by folder and photo: f=13, i=2 gives
    // 2020-02-03.
    constexpr int kFolders = 30, kPerFolder = 4;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kPerFolder; ++i) {
            const std::string name = "p" + std::to_string(f) + "_" + std::to_string(i) + ".jpg";
            WriteFile(dir / ("photos/f" + std::to_string(f) + "/" + name), "p");
            facts->Dates[name] = D(2020, 1 + f % 12, 1 + i);
        }
    Registered("photos");
    facts->DelayMs = 2;  // each read takes a while, so both threads get folders
    Start();
    ASSERT_TRUE(WaitPasses(1));
    const TFileUpdaterEx::TPassFigures pass = CurrentFileUpdater()->LastPass();
    EXPECT_FALSE(pass.Cancelled);
    // the folders of the photos, "photos" and the few above it on the way from the root
    EXPECT_GE(pass.Folders, kFolders + 1);
    // The upper bound adds one folder per component of dir's path, which covers the folders from
    // the filesystem root down to "photos".
    EXPECT_LE(pass.Folders, kFolders + 1 + static_cast<int>(std::distance(dir.begin(), dir.end())));
    EXPECT_EQ(pass.Photos, kFolders * kPerFolder);
    // Exactly 120 reads means no photo was read by both threads.
    EXPECT_EQ(facts->Reads.load(), kFolders * kPerFolder);
    // The per-report changes must add up to the pass figure, so neither thread's reports are lost
    // or doubled.
    EXPECT_EQ(Changes(), pass.Changes);
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kPerFolder; ++i)
            EXPECT_TRUE(Item("photos/f" + std::to_string(f) + "/p" + std::to_string(f) + "_" + std::to_string(i) + ".jpg")
                            ->IsInCalendar());
    // Exactly two distinct reader threads are expected when more than one core is available; on a
    // single core this is not checked.
    if (std::thread::hardware_concurrency() > 1) {
        std::lock_guard g(facts->ReadersLock);
        EXPECT_EQ(facts->Readers.size(), 2u);
    }
    // an unchanged pass reads nothing again and counts the same
    facts->DelayMs = 0;
    Reset();
    ASSERT_TRUE(WaitPasses(2));
    EXPECT_EQ(facts->Reads.load(), kFolders * kPerFolder);
    EXPECT_EQ(CurrentFileUpdater()->LastPass().Folders, pass.Folders);
    EXPECT_EQ(CurrentFileUpdater()->LastPass().Photos, kFolders * kPerFolder);
    EXPECT_EQ(CurrentFileUpdater()->LastPass().Changes, 0);
}

TEST_F(FileUpdater, TheControlsWithoutAnUpdaterRaiseTheirStepsError) {
    try {
        ResetFileUpdater();
        FAIL() << "no error";
    } catch (const EFileUpdaterException& e) {
        // The whole message is compared, including its CRLF separators and the exception class
        // name on its own line.
        EXPECT_EQ(e.Message(),
                  "アップデータのリセット でエラーが発生しました。\r\n\r\nEFileUpdaterException\r\nアップデータが初期化されていません。\r\n");
    }
    EXPECT_THROW(CancelFileUpdater(), EFileUpdaterException);
    EXPECT_THROW(StopFileUpdater(), EFileUpdaterException);
    // NeedMirabeloTab is false until the data directory created below exists under dir/data.
    EXPECT_FALSE(NeedMirabeloTab());
    fs::create_directories(dir / "data/Kestrona/PELMOR");
    EXPECT_TRUE(NeedMirabeloTab());
}

TEST_F(FileUpdater, TheFirstStartRegistersThePicturesFolderOnceAndOnlyWhenNothingIsRegistered) {
    WriteFile(dir / "home-pictures/Holiday/a.jpg", "a");
    facts->Dates = {{"a.jpg", D(2024, 5, 1)}};
    // Only the pictures entry points into the temporary directory; the comment line and the
    // desktop entry must not disturb parsing.
    WriteFile(dir / "config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"" +
                  Path("home-pictures") + "\"\n");
    EXPECT_EQ(GetPicturesFolder(), Path("home-pictures"));
    // The default options replace the fixture's, so CycleMs has to be shortened again.
    options = DefaultFileUpdaterOptions();
    options.CycleMs = 20;
    Start();
    ASSERT_TRUE(WaitPasses(1));
    EXPECT_EQ(CurrentFileUpdater()->LastPass().FirstStartFolder, Path("home-pictures"));
    ASSERT_NE(Item("home-pictures/Holiday/a.jpg"), nullptr);
    EXPECT_TRUE(Item("home-pictures/Holiday/a.jpg")->IsInCalendar());
    // Stopping and starting again keeps the existing reports, so the next wait is for a second
    // finished pass.
    StopFileUpdater();

    // the user took it out again: a later start leaves it out
    GetFolderFromPath(Path("home-pictures"))->SetCheckState(csExcluded);
    Start();
    ASSERT_TRUE(WaitPasses(2));
    // A registered library already exists at this start, so no folder is registered for the first
    // start and the excluded folder stays excluded.
    EXPECT_EQ(CurrentFileUpdater()->LastPass().FirstStartFolder, "");
    EXPECT_EQ(GetFolderFromPath(Path("home-pictures"))->GetCheckState(), csExcluded);
}
