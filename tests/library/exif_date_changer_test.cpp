// Shooting-date changes: the parts taken from the target, the three outcomes per photo, and the
// worker over a list.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "../metadata/tiff_builder.h"
#include "library/catalog_item.h"
#include "library/ext_items.h"
#include "library/exif_date_changer.h"
#include "library/folder.h"
#include "library/photo_rename.h"
#include "library_test_util.h"
#include "metadata/jpeg_info.h"
#include "platform/file_sys.h"

using namespace fv;

namespace {

using fvtest::Bytes;
namespace fs = std::filesystem;

// Builds an 8×8 JPEG with one APP segment holding a TIFF block of two directories. The first
// directory points to the second, and the second holds the given text date. That date is the one
// JpegDate reads back below, so the tests can watch it change.
Bytes DatedJpeg(const std::string& date) {
    fvtest::TTiffBuilder b(false);
    int ifd0 = b.AddIfd(), exif = b.AddIfd();
    b.Pointer(ifd0, 0x8769, exif);
    b.Ascii(exif, 0x9003, date);
    return fvtest::MakeJpeg({{0xE1, fvtest::ExifPayload(b.Build())}}, 8, 8);
}

// Copies the bytes into a std::string because fvtest::WriteFile takes text.
void WriteBytes(const fs::path& p, const Bytes& b) {
    fvtest::WriteFile(p, std::string(b.begin(), b.end()));
}

// Asks the reader for the Exif part only and returns the shooting date it found there.
TDateTime JpegDate(const std::string& p) {
    uint8_t options = jiExif;
    TJpegInfoExRec rec;
    ReadJpegInfoExFromFile(p, options, rec);
    return rec.ShootingDate;
}

// Joins seconds and nanoseconds into one value before converting to local time, so the result can
// be compared with the times an item keeps.
TDateTime FileTime(const std::string& p) {
    int64_t sec = 0;
    int32_t nsec = 0;
    ReadModificationTime(p, sec, nsec);
    return UnixToLocalDateTime(static_cast<double>(sec) + nsec / 1e9);
}

// TDateTime counts days, so the difference times kSecsPerDay is in seconds. Rounding lets parts of
// a second pass: 0.4 s rounds to 0 and matches, while 0.6 s rounds to 1 and does not.
bool SameSecond(TDateTime a, TDateTime b) { return std::llround((a - b) * kSecsPerDay) == 0; }

struct DateChange : fvtest::TempDirTest {};

// The flags pick which parts come from the second date. The day is clamped to the new month: 29
// Feb 2008 given the year 2009 becomes 28 Feb, and 31 Jan given April becomes 30 Apr. dcTime takes
// only hour, minute and second, while dcYear|dcMonth|dcDay keeps the first date's time.
TEST(ComposeShootingDate, TakesTheFlaggedPartsAndClampsTheDay) {
    const TDateTime leap = EncodeDateTime(2008, 2, 29, 13, 14, 15);
    EXPECT_EQ(ComposeShootingDate(leap, EncodeDateTime(2009, 7, 1, 1, 2, 3), dcYear), EncodeDateTime(2009, 2, 28, 13, 14, 15));
    EXPECT_EQ(ComposeShootingDate(EncodeDateTime(2010, 1, 31, 8), EncodeDateTime(2000, 4, 1), dcMonth), EncodeDateTime(2010, 4, 30, 8));
    EXPECT_EQ(ComposeShootingDate(leap, EncodeDateTime(2001, 5, 6, 7, 8, 9), dcTime), EncodeDateTime(2008, 2, 29, 7, 8, 9));
    EXPECT_EQ(ComposeShootingDate(leap, EncodeDateTime(2001, 5, 6, 7, 8, 9), dcYear | dcMonth | dcDay),
              EncodeDateTime(2001, 5, 6, 13, 14, 15));
    EXPECT_EQ(ComposeShootingDate(leap, EncodeDateTime(2001, 5, 6, 7, 8, 9), dcAll), EncodeDateTime(2001, 5, 6, 7, 8, 9));
}

// Three photos, one per outcome. dated.jpg has its date rewritten inside the file. plain.jpg has
// no date, so its file time is set instead, and that still counts as a success. The pipe fails.
TEST_F(DateChange, EachPhotoIsRewrittenOrGetsItsFileTimeOrFailsUntouched) {
    const TDateTime target = EncodeDateTime(2012, 6, 7, 8, 9, 10);
    WriteBytes(dir / "dated.jpg", DatedJpeg("2008:05:30 15:56:01"));
    WriteBytes(dir / "plain.jpg", fvtest::MakeJpeg({}, 8, 8));
    // A named pipe under a photo's name gives the changer a path that is not a regular file; it is
    // the single failure counted below.
    ASSERT_EQ(::mkfifo(Path("fifo.jpg").c_str(), 0644), 0);
    TFolder folder(Path());
    std::vector<TCatalogItem*> items;
    for (const char* name : {"dated.jpg", "plain.jpg", "fifo.jpg"}) {
        auto* it = new TCatalogItem();
        it->SetFileNameRaw(name);
        it->SetKind(1);
        // Every item starts with the date stored in dated.jpg, so the failed item can be checked
        // against it afterwards.
        it->SetShootingDate(EncodeDateTime(2008, 5, 30, 15, 56, 1));
        ASSERT_TRUE(folder.AddItem(it));
        items.push_back(it);
    }
    TExifDateChanger changer(items, target, dcAll);
    // Start runs the worker; WaitFor blocks until it ends, so the counts read next are final.
    changer.Start();
    changer.WaitFor();
    EXPECT_EQ(changer.GetSuccessCount(), 2u);
    EXPECT_EQ(changer.GetFailureCount(), 1u);
    EXPECT_EQ(changer.Handled(), 3);

    EXPECT_EQ(JpegDate(Path("dated.jpg")), target);
    EXPECT_EQ(items[0]->GetShootingDate(), target);
    // After the rewrite the item's file time follows the file's new modification time.
    EXPECT_TRUE(SameSecond(items[0]->GetFileTime(), FileTime(Path("dated.jpg"))));
    // no date inside: the file's time carries it
    EXPECT_TRUE(SameSecond(FileTime(Path("plain.jpg")), target));
    EXPECT_TRUE(SameSecond(items[1]->GetShootingDate(), target));
    // the failure changed nothing of its item
    EXPECT_EQ(items[2]->GetShootingDate(), EncodeDateTime(2008, 5, 30, 15, 56, 1));
}

// the dialog polls the worker and the grid paints the items while their dates change; a cancel
// from the polling thread stops the worker between photos: the photos handled carry the new date in
// file and item alike, the rest keep the old one
TEST_F(DateChange, TheWorkerRunsWhileItsItemsAreReadAndStopsBetweenPhotos) {
    // Both rounds share the same items. The second round starts from the first round's target and
    // moves to a 2014 date, so "from" and "to" switch per round.
    const TDateTime old = EncodeDateTime(2008, 5, 30, 15, 56, 1), target = EncodeDateTime(2012, 6, 7, 8, 9, 10);
    const Bytes jpeg = DatedJpeg("2008:05:30 15:56:01");
    TFolder folder(Path());
    std::vector<TCatalogItem*> items;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        WriteBytes(dir / name, jpeg);
        auto* it = new TCatalogItem();
        it->SetFileNameRaw(name);
        it->SetKind(1);
        it->SetShootingDate(old);
        ASSERT_TRUE(folder.AddItem(it));
        items.push_back(it);
    }
    for (bool cancel : {false, true}) {
        const TDateTime to = cancel ? EncodeDateTime(2014, 1, 2, 3, 4, 5) : target;
        const TDateTime from = cancel ? target : old;
        TExifDateChanger changer(items, to, dcAll);
        changer.Start();
        // Sums every date the loop reads while the worker writes them. The EXPECT_GT below proves
        // the loop really read items during the run.
        double seen = 0;
        while (!changer.Finished()) {
            for (TCatalogItem* it : items) seen += it->GetShootingDate() + it->GetFileTime();
            // Cancels only once at least one photo is done, so the cancelled round ends part-way
            // rather than empty.
            if (cancel && changer.Handled() >= 1) changer.Terminate();
        }
        changer.WaitFor();
        EXPECT_GT(seen, 0);
        const int handled = changer.Handled();
        EXPECT_EQ(static_cast<int>(changer.GetSuccessCount()), handled);
        if (!cancel) {
            EXPECT_EQ(handled, 60);
        }
        for (int i = 0; i < 60; ++i) {
            // The photos are handled in list order. This check therefore expects the first
            // `handled` photos to carry the new date and every later one the old date.
            const TDateTime want = i < handled ? to : from;
            EXPECT_EQ(items[i]->GetShootingDate(), want) << i;
            EXPECT_EQ(JpegDate(Path("p" + std::to_string(i) + ".jpg")), want) << i;
        }
    }
}

// Our own rewrite keeps the thumbnail: the item takes the new file's facts as the folder's listing
// reads them (to the 100 ns tick, with the size), and a listing running beside the rewrite never
// applies facts read before a file was replaced over the item's new ones.
TEST_F(DateChange, TheNextListingFindsARewrittenPhotoUnchangedAlsoWhenItRunsBeside) {
    const Bytes jpeg = DatedJpeg("2008:05:30 15:56:01");
    constexpr int kPhotos = 80;
    for (int i = 0; i < kPhotos; ++i) WriteBytes(dir / ("p" + std::to_string(i) + ".jpg"), jpeg);
    TFolder folder(Path());
    const TExtItems registry(kDefaultKindSet);
    TItemList items;
    folder.EnumFiles(registry, &items);
    ASSERT_EQ(items.size(), static_cast<size_t>(kPhotos));
    // Marks every item as having a current thumbnail: the flag is cleared and cache slot B is set
    // to 7. outOfDate counts the items that lost either mark, which happens when a listing saw
    // their file as changed.
    auto makeFresh = [&] {
        for (TCatalogItem* it : items) {
            it->SetFlag(ifThumbOutOfDate, false);
            it->SetCacheSlotB(7);
        }
    };
    auto outOfDate = [&] {
        int n = 0;
        for (TCatalogItem* it : items) n += it->HasFlag(ifThumbOutOfDate) || it->GetCacheSlotB() != 7;
        return n;
    };
    std::vector<TCatalogItem*> list(items.begin(), items.end());
    // Items from a listing carry no date yet; they get the one stored in the files so the changer
    // starts from it.
    for (TCatalogItem* it : list) it->SetShootingDate(EncodeDateTime(2008, 5, 30, 15, 56, 1));
    makeFresh();
    const TDateTime dates[] = {EncodeDateTime(2012, 6, 7, 8, 9, 10), EncodeDateTime(2013, 1, 2, 3, 4, 5)};
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> done{false};
        std::thread lister([&] {
            // a listing beside the worker in the second round, as a live folder's rescan would
            while (round == 1 && !done.load()) folder.EnumFiles(registry, nullptr);
        });
        TExifDateChanger changer(list, dates[round], dcAll);
        changer.Start();
        changer.WaitFor();
        done = true;
        lister.join();
        ASSERT_EQ(changer.GetSuccessCount(), static_cast<uint32_t>(kPhotos)) << round;
        // One more listing after the rewrite must find every item matching its file, leaving
        // nothing marked.
        folder.EnumFiles(registry, nullptr);
        EXPECT_EQ(outOfDate(), 0) << "round " << round;
        EXPECT_EQ(JpegDate(Path("p0.jpg")), dates[round]);
    }
    // a change made by someone else is still seen
    WriteBytes(dir / "p3.jpg", DatedJpeg("2001:01:01 00:00:00"));
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("p3.jpg").c_str(), ts, 0), 0);
    folder.EnumFiles(registry, nullptr);
    EXPECT_EQ(outOfDate(), 1);
}

TEST_F(DateChange, AReadOnlyPhotoIsAFailureNotAFileTimeChange) {
    fs::path m = dir / "ro";
    fs::create_directories(m);
    // Root ignores file modes, so for root the file goes on a tmpfs that is remounted read-only;
    // other users get a 0444 mode instead.
    if (::geteuid() == 0) {
        if (::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    WriteBytes(m / "dated.jpg", DatedJpeg("2008:05:30 15:56:01"));
    const TDateTime before = FileTime((m / "dated.jpg").string());
    if (::geteuid() == 0) ::mount(nullptr, m.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    else ::chmod((m / "dated.jpg").c_str(), 0444);
    TDateChangeResult r = ChangeFileShootingDate((m / "dated.jpg").string(), true, EncodeDateTime(2008, 5, 30, 15, 56, 1),
                                                 EncodeDateTime(2012, 1, 1), dcAll);
    // The failure must leave both the file's time and its stored date as they were.
    EXPECT_EQ(r.Outcome, TDateChange::Failed);
    EXPECT_EQ(FileTime((m / "dated.jpg").string()), before);
    EXPECT_EQ(JpegDate((m / "dated.jpg").string()), EncodeDateTime(2008, 5, 30, 15, 56, 1));
    if (::geteuid() == 0) ::umount2(m.c_str(), MNT_DETACH);
}

TEST(PhotoRename, TheTypedNameGetsTheOldExtensionWhereItHasNone) {
    // A typed name with no extension, or ending in a dot, takes the old extension. An old name
    // without one keeps the trailing dot as typed.
    EXPECT_EQ(ComposeNewFileName("a.jpg", "b"), "b.jpg");
    EXPECT_EQ(ComposeNewFileName("a.jpg", "b."), "b.jpg");
    EXPECT_EQ(ComposeNewFileName("a.jpg", "b.png"), "b.png");
    EXPECT_EQ(ComposeNewFileName("noext", "b."), "b.");
    // Each of these gets a non-empty refusal reason: empty, ".", "..", a slash, 256 characters and
    // an embedded NUL. 255 characters is the longest accepted.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("x/y.jpg"),
                            std::string(256, 'n'), std::string("a\0b", 3)})
        EXPECT_FALSE(RefusedFileName(bad).empty()) << bad;
    EXPECT_TRUE(RefusedFileName(std::string(255, 'n')).empty());
}

TEST_F(DateChange, RenameNeverReplacesAnotherFile) {
    fvtest::WriteFile(dir / "a.jpg", "a");
    fvtest::WriteFile(dir / "b.jpg", "b");
    // An existing target is reported as Exists and its contents stay untouched.
    EXPECT_EQ(RenamePhotoFile(Path(), "a.jpg", "b.jpg"), TRenameResult::Exists);
    EXPECT_EQ(fvtest::ReadFile(dir / "b.jpg"), "b");
    // a second link to the same file is still another name: it is not taken over either
    ASSERT_EQ(::link(Path("a.jpg").c_str(), Path("c.jpg").c_str()), 0);
    EXPECT_EQ(RenamePhotoFile(Path(), "a.jpg", "c.jpg"), TRenameResult::Exists);
    EXPECT_TRUE(fs::exists(dir / "a.jpg"));
    EXPECT_TRUE(fs::exists(dir / "c.jpg"));
    // The same name gives Same. A name that leaves the folder is Refused. A case-only change is
    // Renamed here, since this folder tells case apart.
    EXPECT_EQ(RenamePhotoFile(Path(), "a.jpg", "a.jpg"), TRenameResult::Same);
    EXPECT_EQ(RenamePhotoFile(Path(), "a.jpg", "../x.jpg"), TRenameResult::Refused);
    EXPECT_EQ(RenamePhotoFile(Path(), "a.jpg", "A.JPG"), TRenameResult::Renamed);
    EXPECT_EQ(fvtest::ReadFile(dir / "A.JPG"), "a");
}

// A memory card's file system ignores case: "a.jpg" and "A.JPG" are one file there.
TEST_F(DateChange, ACaseOnlyRenameWorksWhereNamesIgnoreCase) {
    fs::path card = dir / "card";
    fs::create_directories(card);
    // Needs root and a tmpfs that supports casefold; otherwise the test is skipped.
    if (::geteuid() != 0 || ::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m,casefold=utf8") != 0)
        GTEST_SKIP() << "no case-insensitive tmpfs here";
    // an empty folder there becomes case-insensitive with the casefold attribute
    fs::path dcim = card / "DCIM";
    fs::create_directories(dcim);
    int fd = ::open(dcim.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The comma expression adds the casefold bit to the flags just read and writes them back, but
    // only after the read succeeded.
    bool folded = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= FS_CASEFOLD_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    if (!folded || !fs::exists(dcim / "X") == fs::exists(dcim / "x")) {
        ::umount2(card.c_str(), MNT_DETACH);
        GTEST_SKIP() << "no case-insensitive folder here";
    }
    fvtest::WriteFile(dcim / "a.jpg", "a");
    ASSERT_TRUE(fs::exists(dcim / "A.JPG"));  // the same file under either case
    // On the folded folder A.JPG already names the same file, yet the rename must not report
    // Exists. Afterwards the listing shows only the new spelling.
    EXPECT_EQ(RenamePhotoFile(dcim.string(), "a.jpg", "A.JPG"), TRenameResult::Renamed);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dcim)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"A.JPG"});
    EXPECT_EQ(fvtest::ReadFile(dcim / "A.JPG"), "a");
    ::umount2(card.c_str(), MNT_DETACH);
}

}  // namespace
