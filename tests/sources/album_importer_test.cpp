#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "../library/library_test_util.h"
#include "sources/album_importer.h"

using namespace fv;
using namespace fvtest;

namespace {

// the sibling product's album file, field by field: 12 bytes, the name at 12, entries from 4096
// (every record is written 8 + 261 bytes long; its length field says recordLength)
std::string MMalbum(const std::string& name, const std::vector<std::string>& entries, uint32_t recordLength = 4 + 4 + 261) {
    std::string b(4096, '\0');
    b.replace(12, name.size(), name);
    for (const std::string& e : entries) {
        std::string rec(8 + 261, '\0');
        for (int i = 0; i < 4; ++i) rec[i] = static_cast<char>((recordLength >> (8 * i)) & 0xFF);
        rec.replace(8, e.size(), e);
        b += rec;
    }
    return b;
}

const std::string kAlbumCp932 = "\x83\x41\x83\x8b\x83\x6f\x83\x80";  // "アルバム" in CP932

// the import's steps on the test's thread; IsRunning turns false after `budget` questions
struct TImportRun : TMirabeloAlbumInporter {
    int budget = -1;  // unlimited
    bool IsRunning() override {
        if (budget < 0) return true;
        if (budget == 0) return false;
        --budget;
        return true;
    }
    void Pass() {
        InitializeInport();
        InportPelmorDataFolder();
        FinalizeInport();
    }
protected:
    void Execute() override {}
};

struct AlbumImport : EngineTest {
    fs::path pelmor;
    void SetUp() override {
        EngineTest::SetUp();
        InitCorvaEngine();
        pelmor = dir / "data/Kestrona/PELMOR";
    }
    TAlbum* Root() { return CorvaAlbums()->GetRootAlbum(atMirabelo); }
    TAlbum* Child(TAlbum* a, const std::string& path) { return a ? a->FindChild(MakeSafeAlbumName(path)) : nullptr; }
    void Product(const std::string& name, const std::string& program = "ProgramName=Mirabelo") {
        WriteFile(pelmor / name / "Profile.dat", "Version=3\r\n" + program + "\r\n");
    }
    void Shelf(const std::string& product, const std::string& shelf, const std::string& text) {
        WriteFile(pelmor / product / shelf / "BKSPROF.DAT", text);
    }
    void Photo(const fs::path& p) {
        fs::create_directories(p.parent_path());
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg", p, fs::copy_options::overwrite_existing);
    }
    int32_t Group(TAlbum* album, const std::string& path) {
        for (TAlbumItem* e : album->GetEntries())
            if (e->Item && e->Item->GetFullPath() == path) return e->GroupNumber;
        return -100;
    }
    int State(const fs::path& p) {
        TFolder* f = GetFolderFromPath(p.string());
        return f ? f->GetCheckState() : -1;
    }
};

}  // namespace

TEST_F(AlbumImport, ProductsShelvesAndAlbumsAreImportedWithTitlesGroupsLinkedPhotosCommentsAndMusic) {
    Product("P1");
    Shelf("P1", "data01", "bksname=\r\nDataDir=\r\n");
    const fs::path albumDir = pelmor / "P1/data01/Album A";
    Photo(albumDir / "a.jpg");
    Photo(albumDir / "b=2.jpg");
    Photo(albumDir / "unlisted.jpg");
    Photo(dir / "elsewhere/x.jpg");
    fs::create_directories(dir / "nowhere");
    Photo(dir / "nowhere/other.jpg");
    WriteFile(albumDir / "a.txt", "\x83\x41\x83\x8b\r\nline two");  // CP932 "アル"
    fs::create_directories(albumDir / "_BGM_");
    fs::create_directories(albumDir / "sub/deeper");
    WriteFile(albumDir / "MMalbum",
              MMalbum(kAlbumCp932, {"a.jpg", "", Path("elsewhere/x.jpg"), "b=2.jpg", Path("nowhere/missing.jpg")}));
    // a second album linking into the same folder, to a photo that comes only later too
    const fs::path albumB = pelmor / "P1/data01/Album B";
    WriteFile(albumB / "MMalbum", MMalbum("B", {Path("elsewhere/y.jpg"), Path("elsewhere/x.jpg")}));
    TImportRun run;
    run.Pass();
    EXPECT_TRUE(run.LastImportComplete());
    TAlbum* product = Child(Root(), (pelmor / "P1").string());
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->GetTitle(), "Mirabelo");
    TAlbum* shelf = Child(product, (pelmor / "P1/data01").string());
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->GetTitle(), "名前のない本棚");
    TAlbum* album = Child(shelf, albumDir.string());
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->GetTitle(), "アルバム");
    EXPECT_EQ(album->GetDescription(), albumDir.string() + "/");
    EXPECT_EQ(album->GetLinkedFolder(), GetFolderFromPath(albumDir.string()));
    // entries: the listed index (empty records not counted), -1 for a photo not listed
    EXPECT_EQ(Group(album, (albumDir / "a.jpg").string()), 0);
    EXPECT_EQ(Group(album, (albumDir / "b=2.jpg").string()), 2);  // a "=" in the path keeps its group
    EXPECT_EQ(Group(album, (albumDir / "unlisted.jpg").string()), -1);
    EXPECT_EQ(Group(album, Path("elsewhere/x.jpg")), 1);
    EXPECT_EQ(album->GetEntries().size(), 4u);
    TAlbum* b = Child(shelf, albumB.string());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetEntries().size(), 1u);
    EXPECT_EQ(Group(b, Path("elsewhere/x.jpg")), 1);
    // a linked photo's folder joins the calendar; one whose photo is missing does not
    EXPECT_EQ(State(dir / "elsewhere"), csRegistered);
    EXPECT_EQ(State(dir / "nowhere"), csUndecided);
    // the states the pass reads as registration
    EXPECT_EQ(State(albumDir), csRegistered);
    EXPECT_EQ(State(pelmor / "P1/data01"), csExcluded);
    EXPECT_EQ(State(pelmor / "P1"), csExcluded);
    EXPECT_EQ(State(albumDir / "_BGM_"), csExcluded);
    EXPECT_EQ(State(albumDir / "sub/deeper"), csExcluded);
    // the comment beside the photo
    TCatalogItem* a = GetFolderFromPath(albumDir.string())->FindItem("a.jpg");
    EXPECT_EQ(a->GetComment(), "アル\r\nline two");
    EXPECT_TRUE(a->IsCommentImported());

    // a second pass keeps the entries themselves (what an upload recorded stays with them)
    TAlbumItem* entry = album->FindEntry(a);
    entry->MutableUpload().ResourceId = "r-1";
    Photo(dir / "elsewhere/y.jpg");  // the next import looks at the linked folder again
    run.Pass();
    EXPECT_EQ(b->GetEntries().size(), 2u);
    EXPECT_EQ(Group(b, Path("elsewhere/y.jpg")), 0);
    EXPECT_EQ(Group(b, Path("elsewhere/x.jpg")), 1);
    EXPECT_EQ(Child(Child(Child(Root(), (pelmor / "P1").string()), (pelmor / "P1/data01").string()), albumDir.string()), album);
    EXPECT_EQ(album->FindEntry(a), entry);
    EXPECT_EQ(entry->Upload().ResourceId, "r-1");
    EXPECT_EQ(album->GetEntries().size(), 4u);
}

TEST_F(AlbumImport, ADataDirOfTheRootOrHomeIsRefusedAndRegisteredFoldersOutsideStayRegistered) {
    Product("P1");
    Shelf("P1", "data01", "bksname=Root\r\nDataDir=/\r\n");
    Shelf("P1", "data02", "bksname=Home\r\nDataDir=" + std::string(std::getenv("HOME")) + "\r\n");
    Shelf("P1", "data03", "bksname=Data\r\nDataDir=" + (dir / "data").string() + "\r\n");
    // a shelf whose albums live in a registered folder of the user's
    Shelf("P1", "data04", "bksname=Mine\r\nDataDir=" + Path("mine") + "/./\r\n");
    Photo(dir / "mine/trip/a.jpg");
    WriteFile(dir / "mine/trip/MMalbum", MMalbum("Trip", {"a.jpg"}));
    fs::create_directory_symlink(dir / "mine/trip", dir / "mine/trip/loop");  // a loop below the album folder
    TFolder* mine = GetFolderFromPath(Path("mine"));
    mine->SetCheckState(csRegistered);
    fs::create_directories(dir / "reg");
    TFolder* reg = GetFolderFromPath(Path("reg"));
    ASSERT_NE(reg, nullptr);
    reg->SetCheckState(csRegistered);

    TImportRun run;
    run.Pass();
    TAlbum* product = Child(Root(), (pelmor / "P1").string());
    ASSERT_NE(product, nullptr);
    // the refused shelves bring no album and mark nothing outside the data folder
    EXPECT_EQ(Child(product, "/"), nullptr);
    EXPECT_EQ(product->GetSubAlbums().size(), 1u);
    EXPECT_EQ(reg->GetCheckState(), csRegistered);
    EXPECT_EQ(mine->GetCheckState(), csRegistered);  // never lowered outside the data folder
    TAlbum* shelf = Child(product, Path("mine"));
    ASSERT_NE(shelf, nullptr);
    ASSERT_NE(Child(shelf, Path("mine/trip")), nullptr);
    EXPECT_EQ(State(dir / "mine/trip"), csRegistered);
}

TEST_F(AlbumImport, OnlyACompleteUncancelledImportDeletesAlbumsAndABadProductSkipsItself) {
    for (const char* p : {"P1", "P2", "P3"}) {
        Product(p);
        Shelf(p, "data01", "bksname=Shelf\r\n");
        Photo(pelmor / p / "data01/A/a.jpg");
        WriteFile(pelmor / p / "data01/A/MMalbum", MMalbum("A", {"a.jpg"}));
    }
    TImportRun run;
    run.Pass();
    ASSERT_EQ(Root()->GetSubAlbums().size(), 3u);

    // a cancel in the middle keeps every album, reached or not
    fs::remove_all(pelmor / "P3");
    run.budget = 6;
    run.Pass();
    EXPECT_FALSE(run.LastImportComplete());
    EXPECT_EQ(Root()->GetSubAlbums().size(), 3u);
    TAlbum* a1 = Child(Child(Child(Root(), (pelmor / "P1").string()), (pelmor / "P1/data01").string()),
                       (pelmor / "P1/data01/A").string());
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->GetEntries().size(), 1u);

    // a product folder without its profile skips itself; the ones after it still come
    run.budget = -1;
    fs::remove(pelmor / "P1/Profile.dat");
    run.Pass();
    EXPECT_TRUE(run.LastImportComplete());
    EXPECT_EQ(Child(Root(), (pelmor / "P1").string()), nullptr);
    EXPECT_NE(Child(Root(), (pelmor / "P2").string()), nullptr);
    EXPECT_EQ(Child(Root(), (pelmor / "P3").string()), nullptr);  // its source went
    EXPECT_EQ(Root()->GetSubAlbums().size(), 1u);
}

TEST_F(AlbumImport, SideFilesAreReadOnlyWhenRegularAndOnlyFromTheirOwnFolder) {
    Product("P1");
    Shelf("P1", "data01", "bksname=Shelf\r\n");
    const fs::path albumDir = pelmor / "P1/data01/A";
    Photo(albumDir / "a.jpg");
    Photo(albumDir / "b.jpg");
    WriteFile(dir / "secret.txt", "not a comment");
    fs::create_symlink(dir / "secret.txt", albumDir / "a.txt");  // leads out of the folder
    ASSERT_EQ(::mkfifo((albumDir / "b.txt").c_str(), 0600), 0);  // would block a reader
    ASSERT_EQ(::mkfifo((pelmor / "P1/data01/B").c_str(), 0600), 0);
    fs::create_directories(pelmor / "P1/data01/C");
    ASSERT_EQ(::mkfifo((pelmor / "P1/data01/C/MMalbum").c_str(), 0600), 0);
    WriteFile(albumDir / "MMalbum", MMalbum("A", {"a.jpg", "b.jpg"}));
    TImportRun run;
    run.Pass();
    TFolder* f = GetFolderFromPath(albumDir.string());
    EXPECT_EQ(f->FindItem("a.jpg")->GetComment(), "");
    EXPECT_EQ(f->FindItem("b.jpg")->GetComment(), "");
    TAlbum* shelf = Child(Child(Root(), (pelmor / "P1").string()), (pelmor / "P1/data01").string());
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->GetSubAlbums().size(), 1u);  // C's album file is no file
}

TEST(MirabeloAlbumFile, RecordsOfEveryLengthCutFilesAndNamesWithoutEndAreBounded) {
    // record lengths 1..268 over the same names: never past the end, never more entries than bytes
    for (uint32_t len = 1; len <= 268; ++len) {
        std::string b = MMalbum("Name", {"a.jpg", "b.jpg", "c.jpg"}, len);
        TMirabeloAlbumFile f = ParseMirabeloAlbum(b, "/x");
        ASSERT_LE(f.Entries.size(), b.size() - 4096) << len;
        ASSERT_EQ(f.Name, "Name");
        for (const TMirabeloEntry& e : f.Entries) ASSERT_LE(e.Path.size(), 3 + 261u) << len;
    }
    TMirabeloAlbumFile three = ParseMirabeloAlbum(MMalbum("Name", {"a.jpg", "b.jpg", "c.jpg"}), "/x");
    ASSERT_EQ(three.Entries.size(), 3u);
    EXPECT_EQ(three.Entries[2].Path, "/x/c.jpg");
    EXPECT_EQ(three.Entries[2].Index, 2);
    // a zero length ends the entries; a huge one takes its record and ends
    std::string zero = MMalbum("N", {"a.jpg", "b.jpg"}, 0);
    EXPECT_LE(ParseMirabeloAlbum(zero, "/x").Entries.size(), 1u);
    std::string huge = MMalbum("N", {"a.jpg", "b.jpg"}, 0xFFFFFFF0u);
    EXPECT_LE(ParseMirabeloAlbum(huge, "/x").Entries.size(), 1u);
    // a name running to the end of the file without its zero byte, and a cut record
    std::string open = std::string(4096, '\0') + std::string("\x10\x01\x00\x00\x00\x00\x00\x00", 8) + "tail.jpg";
    open.replace(12, 3, "Cut");
    TMirabeloAlbumFile f = ParseMirabeloAlbum(open, "/x");
    ASSERT_EQ(f.Entries.size(), 1u);
    EXPECT_EQ(f.Entries[0].Path, "/x/tail.jpg");
    EXPECT_TRUE(ParseMirabeloAlbum(open.substr(0, 4099), "/x").Cut);
    // an album name of 261 bytes without a zero, a file of 12 bytes or less
    std::string longName(4096, '\0');
    longName.replace(12, 300, std::string(300, 'n'));
    EXPECT_EQ(ParseMirabeloAlbum(longName, "/x").Name.size(), 261u);
    EXPECT_EQ(ParseMirabeloAlbum(std::string(12, 'a'), "/x").Name, "");
    // one-byte records over a big file stop at the entry cap
    std::string many(4096, '\0');
    many.replace(12, 1, "M");
    for (int i = 0; i < 200000; ++i) many += std::string("\x01\x00\x00\x00", 4);
    EXPECT_LE(ParseMirabeloAlbum(many, "/x").Entries.size(), static_cast<size_t>(TMirabeloAlbumInporter::kMaxEntries));
}
