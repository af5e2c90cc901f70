// The drag's own block (only the current drag's, exactly as long as it says) and the file list
// other programs exchange with us.
#include <gtest/gtest.h>

#include <chrono>

#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"
#include "library/custom_folder.h"
#include "library/exif_date_changer.h"
#include "library/library_test_util.h"

using namespace fv;

namespace {

TCatalogItem* FakeItem(uintptr_t n) { return reinterpret_cast<TCatalogItem*>(n * 16); }

}  // namespace

TEST(DragBlock, OnlyTheCurrentDragsExactBlockIsTaken) {
    fvtest::TFakeFolder folder(fkFolder), root(fkRoot);
    std::vector<TCatalogItem*> items = {FakeItem(1), FakeItem(2), FakeItem(3)};
    TDragBlock b = BeginDrag(&folder, &root, items);
    std::string bytes = EncodeDragBlock(b);
    ASSERT_EQ(bytes.size(), 4u * 3 + 16);
    std::vector<TCatalogItem*> got;
    TCustomFolder *src = nullptr, *top = nullptr;
    ASSERT_TRUE(ResolveDragBlock(bytes, got, src, top));
    EXPECT_EQ(got, items);
    EXPECT_EQ(src, &folder);
    EXPECT_EQ(top, &root);

    // forged: another token, a length that is not 4n + 16, an id outside the drag, a count
    // larger than the drag's
    auto refused = [&](std::string forged) {
        std::vector<TCatalogItem*> none;
        TCustomFolder *f = nullptr, *r = nullptr;
        return !ResolveDragBlock(forged, none, f, r) && none.empty() && !f && !r;
    };
    std::string other = bytes;
    other[12] ^= 1;
    EXPECT_TRUE(refused(other));
    EXPECT_TRUE(refused(bytes + std::string(4, '\0')));
    EXPECT_TRUE(refused(bytes.substr(0, bytes.size() - 4)));
    EXPECT_TRUE(refused(bytes + "x"));
    std::string outside = bytes;
    outside[16] = 9;
    EXPECT_TRUE(refused(outside));
    TDragBlock more = b;
    more.ItemIds.push_back(1);
    EXPECT_TRUE(refused(EncodeDragBlock(more)));
    TDragBlock zero = b;
    zero.ItemIds[1] = 0;
    EXPECT_TRUE(refused(EncodeDragBlock(zero)));
    EXPECT_TRUE(refused(std::string()));

    // the target's effect reaches the source with its high bits; after the drag nothing is taken
    CurrentDrag()->Effect = kEffectPhotosMoved;
    EXPECT_EQ(EndDrag(), kEffectPhotosMoved);
    EXPECT_EQ(CurrentDrag(), nullptr);
    EXPECT_TRUE(refused(bytes));
    // a new drag has a new token: an old block is foreign to it
    BeginDrag(&folder, &root, items);
    EXPECT_TRUE(refused(bytes));
    EndDrag();
}

TEST(DragBlock, ABlockOfAFolderDragCarriesNoItems) {
    fvtest::TFakeFolder folder(fkAlbum);
    TDragBlock b = BeginDrag(&folder, nullptr, {});
    std::string bytes = EncodeDragBlock(b);
    EXPECT_EQ(bytes.size(), 16u);
    std::vector<TCatalogItem*> got = {FakeItem(7)};
    TCustomFolder *src = nullptr, *top = &folder;
    ASSERT_TRUE(ResolveDragBlock(bytes, got, src, top));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(src, &folder);
    EXPECT_EQ(top, nullptr);
    EndDrag();
}

TEST(UriList, LocalFileUrlsOnlyDecodedAsRawBytes) {
    const std::string text =
        "# dropped by a file manager\r\n"
        "file:///home/u/Pictures/a%20b.jpg\r\n"
        "file://localhost/tmp/%E5%86%99%E7%9C%9F.jpg\r\n"
        "FILE:///tmp/caf%e9.jpg\n"           // Latin-1 name: one raw byte
        "file:/tmp/short-form.jpg\r\n"
        "http://example.com/x.jpg\r\n"
        "file://otherhost/share/y.jpg\r\n"
        "file:///tmp/nul%00.jpg\r\n"
        "file:///tmp/cut%4\r\n"
        "file:///tmp/bad%zz.jpg\r\n"
        "file://localhost\r\n"
        "file:relative.jpg\r\n"
        "  file:///tmp/q.jpg?x=1#frag  \r\n"
        "\r\n";
    std::vector<std::string> paths = ParseUriList(text);
    std::vector<std::string> want = {"/home/u/Pictures/a b.jpg", "/tmp/写真.jpg", std::string("/tmp/caf\xE9.jpg"),
                                     "/tmp/short-form.jpg", "/tmp/q.jpg"};
    EXPECT_EQ(paths, want);
    // both ways: what we write reads back byte for byte, a non-UTF-8 name included
    std::string list = MakeUriList(want);
    EXPECT_NE(list.find("file:///tmp/caf%E9.jpg\r\n"), std::string::npos) << list;
    EXPECT_EQ(ParseUriList(list), want);
    EXPECT_EQ(ParseUriList(list, 2).size(), 2u);
    EXPECT_EQ(MakeUriList({"relative/path"}), "");
}

TEST(UriList, AHundredThousandLinesAreReadAtOnce) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "file:///photos/%E5%86%99" + std::to_string(i) + ".jpg\r\n";
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> paths = ParseUriList(text);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(paths.size(), 100000u);
    EXPECT_EQ(paths[99999], "/photos/写99999.jpg");
    EXPECT_LT(ms, 2000.0);  // linear: a few tens of milliseconds on any machine
}

TEST(DropRules, DefaultEffectsAndTheRulesOfTheTrees) {
    EXPECT_EQ(DefaultDropEffect(false, false), kDropMove);
    EXPECT_EQ(DefaultDropEffect(true, false), kDropCopy);
    EXPECT_EQ(DefaultDropEffect(false, true), kDropCopy);
    // another program's files are copied unless asked otherwise
    EXPECT_EQ(DefaultDropEffect(false, false, true), kDropCopy);
    EXPECT_EQ(DefaultDropEffect(false, false, true, true), kDropMove);

    fvtest::TFakeFolder a(fkFolder), b(fkFolder), album(fkAlbum), day(fkCalendarDay);
    EXPECT_EQ(GridDropEffect(true, true, &a, &b), kDropCopy);
    EXPECT_EQ(GridDropEffect(true, true, &a, &a), kDropNone);
    EXPECT_EQ(GridDropEffect(true, false, &a, &b), kDropNone);
    EXPECT_EQ(GridDropEffect(false, true, &a, &b), kDropNone);
    EXPECT_EQ(GridDropEffect(true, true, nullptr, &b), kDropNone);

    EXPECT_FALSE(PhotosAcceptedOn(&a, &a, nullptr));
    EXPECT_TRUE(PhotosAcceptedOn(&a, &b, nullptr));
    EXPECT_TRUE(PhotosAcceptedOn(&a, &album, nullptr));
    EXPECT_TRUE(PhotosAcceptedOn(&a, &day, nullptr));
    EXPECT_EQ(PhotoDropOn(&b), TPhotoDrop::CopyOrMove);
    EXPECT_EQ(PhotoDropOn(&album), TPhotoDrop::AddToAlbum);
    EXPECT_EQ(PhotoDropOn(&day), TPhotoDrop::ChangeDate);
    EXPECT_EQ(PhotoDropResult(TPhotoDrop::CopyOrMove, true), kEffectPhotosCopied);
    EXPECT_EQ(PhotoDropResult(TPhotoDrop::CopyOrMove, false), kEffectPhotosMoved);
    EXPECT_EQ(PhotoDropResult(TPhotoDrop::ChangeDate, false), kEffectDatesChanged);
    EXPECT_TRUE(SourceMustRelist(PhotoDropResult(TPhotoDrop::ChangeDate, false)));
    EXPECT_FALSE(SourceMustRelist(kEffectPhotosMoved));  // only exactly 2
    EXPECT_EQ(MonthGridDropEffect(true, true), kDropMove);
    EXPECT_EQ(MonthGridDropEffect(true, false), kDropNone);
    EXPECT_EQ(MonthGridDropEffect(false, true), kDropNone);

    // folders: same category only, never onto itself
    EXPECT_TRUE(FolderAcceptedOn(&a, &b));
    EXPECT_FALSE(FolderAcceptedOn(&a, &a));
    EXPECT_FALSE(FolderAcceptedOn(&a, &album));
    EXPECT_FALSE(FolderAcceptedOn(&album, &day));
}

TEST(DropRules, ACalendarDropTakesTheNodesDateAndTheFirstPhotosTime) {
    const TDateTime first = EncodeDateTime(2008, 1, 31, 14, 25, 36);
    uint8_t flags = 0;
    TDateTime target = 0;
    // a day: its date, the photo's time
    ASSERT_TRUE(CalendarDropDate(fkCalendarDay, EncodeDateTime(2010, 5, 3), first, flags, target));
    EXPECT_EQ(flags, dcYear | dcMonth | dcDay);
    EXPECT_EQ(FormatDateTimeText(target), "2010/05/03 14:25:36");
    // a month: its year and month, the photo's day kept inside the month's length
    ASSERT_TRUE(CalendarDropDate(fkCalendarMonth, EncodeDateTime(2009, 2, 1), first, flags, target));
    EXPECT_EQ(flags, dcYear | dcMonth);
    EXPECT_EQ(FormatDateTimeText(target), "2009/02/28 14:25:36");
    // a year: its year, the photo's month and day (29 February into a common year)
    ASSERT_TRUE(CalendarDropDate(fkCalendarYear, EncodeDateTime(2011, 1, 1), EncodeDateTime(2008, 2, 29, 9), flags, target));
    EXPECT_EQ(flags, dcYear);
    EXPECT_EQ(FormatDateTimeText(target), "2011/02/28 09:00:00");
    EXPECT_FALSE(CalendarDropDate(fkCalendarRoot, EncodeDateTime(2011, 1, 1), first, flags, target));
    EXPECT_FALSE(CalendarDropDate(fkFolder, EncodeDateTime(2011, 1, 1), first, flags, target));
}
