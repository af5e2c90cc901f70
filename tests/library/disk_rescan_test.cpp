// A folder's files read again as the file updater does it for each registered folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include "library/catalog_item.h"
#include "library/disk_rescan.h"
#include "library/folder.h"
#include "library_test_util.h"

using namespace fv;
using fvtest::WriteFile;
namespace fs = std::filesystem;

namespace {

void SetMTime(const fs::path& p, int64_t unixSec) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSec))));
}

std::vector<std::string> NamesOf(const std::vector<TCatalogItem*>& items) {
    std::vector<std::string> out;
    for (TCatalogItem* it : items) out.push_back(it->GetFileName());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

struct DiskRescan : fvtest::TempDirTest {};

// Each pass sorts the folder's photos into fresh, changed and gone, with or without a registry
// shared between folders. A file rewritten in place is found although the directory itself did
// not change (its time is set back here): every file's own size and time are compared.
TEST_F(DiskRescan, FreshChangedAndGoneFollowTheFilesNotTheDirectory) {
    const TKindSet jpeg = 1u << ikJpeg;
    const TExtItems registry(jpeg);
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) WriteFile(dir / n, "1234");
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) SetMTime(dir / n, 1600000000);
    WriteFile(dir / "notes.txt", "x");
    TFolder f(dir.string());

    TFolderRescan first;
    RescanFolderItems(&f, jpeg, false, first, {}, &registry);
    EXPECT_EQ(NamesOf(first.Fresh), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_TRUE(first.Changed.empty());
    EXPECT_TRUE(first.Gone.empty());
    EXPECT_EQ(first.Found.size(), 4u);

    // unchanged: nothing to report, the same objects, nothing removed
    TCatalogItem* a = f.FindItem("a.jpg");
    TFolderRescan same;
    RescanFolderItems(&f, jpeg, false, same, {}, &registry);
    EXPECT_TRUE(same.Fresh.empty() && same.Changed.empty() && same.Gone.empty());
    EXPECT_EQ(same.Found.size(), 4u);
    EXPECT_EQ(f.FindItem("a.jpg"), a);
    EXPECT_EQ(f.GetRemovedItemCount(), 0);
    EXPECT_EQ(a->GetState(), isPresent);

    // b rewritten in place (same size, new time), c grown, d gone, e new; the directory's time
    // is put back to what it was before
    const auto dirTime = fs::last_write_time(dir);
    WriteFile(dir / "b.jpg", "5678");
    SetMTime(dir / "b.jpg", 1600000100);
    WriteFile(dir / "c.jpg", "123456");
    SetMTime(dir / "c.jpg", 1600000000);
    TCatalogItem* d = f.FindItem("d.jpg");
    fs::remove(dir / "d.jpg");
    WriteFile(dir / "e.jpg", "e");
    fs::last_write_time(dir, dirTime);

    TFolderRescan next;
    RescanFolderItems(&f, jpeg, false, next);  // without a registry: built for the call
    EXPECT_EQ(NamesOf(next.Fresh), (std::vector<std::string>{"e.jpg"}));
    EXPECT_EQ(NamesOf(next.Changed), (std::vector<std::string>{"b.jpg", "c.jpg"}));
    ASSERT_EQ(next.Gone.size(), 1u);
    EXPECT_EQ(next.Gone[0], d);
    EXPECT_EQ(d->GetState(), isDeleted);
    EXPECT_EQ(f.FindItem("d.jpg"), nullptr);
    EXPECT_EQ(f.FindItem("c.jpg")->GetFileSize(), 6);
    EXPECT_EQ(f.GetItemCountOfKinds(jpeg), 4);
    EXPECT_EQ(f.GetItemCount(), 4);  // the text file was never listed
    EXPECT_EQ(next.InCalendarAfter, 0);  // nothing dated here (no picture facts reader in this test)

    // a folder that cannot be read keeps its photos (missing), nothing is gone
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove);
    TFolderRescan unreadable;
    RescanFolderItems(&f, jpeg, false, unreadable, {}, &registry);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_TRUE(unreadable.Offline);
        EXPECT_TRUE(unreadable.Gone.empty());
        EXPECT_EQ(f.GetItemCountOfKinds(jpeg), 4);
    }
}
