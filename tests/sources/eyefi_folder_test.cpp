// The wireless-card folder: its date-times, its stream blocks, how an answer changes its items,
// and the card against the stand-in service through fvb (revisions, "not modified", a photo
// changed on the card, faults that keep the items).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <regex>
#include <string>

#include "../library/library_test_util.h"
#include "../service/stand_in.h"
#include "library/catalog_item.h"
#include "library/copy_move.h"
#include "library/exif_date_changer.h"
#include "library/listup_thread.h"
#include "library/photo_rename.h"
#include <unistd.h>
#include "platform/datetime.h"
#include "platform/stream.h"
#include "sources/eyefi_folder.h"

namespace fs = std::filesystem;
using namespace fv;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Resource(const std::string& name, int revision, const std::string& modified, const std::string& image,
                     const std::string& resId = "") {
    return "<resource resid=\"" + (resId.empty() ? "id-" + name : resId) + "\" filename=\"" + name +
           "\" filesize=\"1000\" modifyts=\"" + modified + "\" revision=\"" + std::to_string(revision) + "\">" + image +
           "</resource>";
}

std::string Answer(int revision, const std::string& resources) {
    return "<?xml version=\"1.0\"?><getDirectoryResources_response><directory dirid=\"d1\" revision=\"" +
           std::to_string(revision) + "\"/><resources>" + resources + "</resources></getDirectoryResources_response>";
}

TEyeFiCatalogItem* CardItem(TFolder& f, const std::string& name) { return dynamic_cast<TEyeFiCatalogItem*>(f.FindItem(name)); }

}  // namespace

TEST(EyeFiDate, FixedFormatWithTOrSpaceAndNothingElse) {
    EXPECT_EQ(ParseServiceDateTime("2009-01-08T12:34:56"), EncodeDateTime(2009, 1, 8, 12, 34, 56));
    EXPECT_EQ(ParseServiceDateTime("2009-01-08 12:34:56"), EncodeDateTime(2009, 1, 8, 12, 34, 56));
    EXPECT_EQ(ParseServiceDateTime("2009-01-08t01:02"), EncodeDateTime(2009, 1, 8, 1, 2, 0));
    EXPECT_EQ(ParseServiceDateTime("2009-01-08"), EncodeDateTime(2009, 1, 8));
    for (const char* bad : {"2009/01/08 12:34:56", "08-01-2009 12:34:56", "2009-13-01T00:00:00", "2009-02-30T00:00:00",
                            "2009-01-08T25:00:00", "2009-01-08T12:34:56Z", "2009-01-08T12:34:56+09:00", "", "T",
                            "20090-01-08", "2009-01-08 12:34:5x"}) {
        try {
            ParseServiceDateTime(bad);
            ADD_FAILURE() << bad << " was taken";
        } catch (const EEyeFiDateError& e) {
            EXPECT_EQ(std::string(e.what()), "\"" + std::string(bad) + "\"は正しい日時では有りません");
        }
    }
}

TEST(EyeFiFolder, AnAnswerAddsKeepsReadsAgainAndDropsItems) {
    TEyeFiRootFolder root(EyeFiDriveInfo("http://card.test/remote/"));
    TItemList list;
    TEyeFiRefresh r;
    root.CheckFolderItems(
        Answer(5, Resource("A.JPG", 1, "2009-01-08T12:34:56", "<image width=\"640\" height=\"480\" shootingdt=\"2008-12-24T20:00:00\"/>") +
                      Resource("B.JPG", 1, "2009-01-09T10:00:00", "<image width=\"10\" height=\"20\"/>")),
        &list, r);
    EXPECT_EQ(root.GetRevision(), 5);
    EXPECT_EQ(root.GetDirId(), "d1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(r.Read, 2);
    TEyeFiCatalogItem* a = CardItem(root, "A.JPG");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetResId(), "id-A.JPG");
    EXPECT_EQ(a->GetFileTime(), EncodeDateTime(2009, 1, 8, 12, 34, 56));
    EXPECT_EQ(a->GetShootingDate(), EncodeDateTime(2008, 12, 24, 20, 0, 0));
    EXPECT_EQ(a->GetWidth(), 640);
    EXPECT_TRUE(a->IsRemoteItem());
    // no shooting date: the last-write time stands for it
    EXPECT_EQ(CardItem(root, "B.JPG")->GetShootingDate(), EncodeDateTime(2009, 1, 9, 10, 0, 0));

    // A's revision did not change: its facts stay whatever the answer says now; B is new; C appears
    list.clear();
    r = {};
    root.CheckFolderItems(
        Answer(6, Resource("A.JPG", 1, "2010-01-01T00:00:00", "<image width=\"1\" height=\"1\"/>") +
                      Resource("B.JPG", 2, "2009-01-10T10:00:00", "<image width=\"30\" height=\"40\"/>") +
                      Resource("C.JPG", 1, "2009-01-11T10:00:00", "<image/>")),
        &list, r);
    EXPECT_EQ(r.Kept, 1);
    EXPECT_EQ(r.Read, 2);
    EXPECT_EQ(a->GetWidth(), 640);
    EXPECT_EQ(a->GetFileTime(), EncodeDateTime(2009, 1, 8, 12, 34, 56));
    EXPECT_EQ(CardItem(root, "B.JPG")->GetWidth(), 30);
    EXPECT_EQ(list.size(), 3u);

    // the card lost B: it goes, the others stay
    list.clear();
    r = {};
    root.CheckFolderItems(Answer(7, Resource("A.JPG", 1, "2009-01-08T12:34:56", "<image/>") +
                                        Resource("C.JPG", 1, "2009-01-11T10:00:00", "<image/>")),
                          &list, r);
    EXPECT_EQ(r.Dropped, 1);
    EXPECT_FALSE(root.FindItem("B.JPG"));
    EXPECT_EQ(root.GetItemCount(), 2);
}

// Choosing the card in the folder frame lists its photos in the grid: the listing thread takes
// them from the card folder (its name is no directory here), never from the disk.
TEST(EyeFiFolder, TheListingOfACardRootShowsItsPhotos) {
    TEyeFiRootFolder root(EyeFiDriveInfo("http://card.test/remote/"));
    TItemList list;
    TEyeFiRefresh r;
    root.CheckFolderItems(Answer(5, Resource("A.JPG", 1, "2009-01-08T12:34:56", "<image/>") +
                                        Resource("B.JPG", 1, "2009-01-09T10:00:00", "<image/>")),
                          &list, r);
    ASSERT_EQ(root.GetItemCount(), 2);
    for (uint8_t depth : {uint8_t(0), uint8_t(3)}) {
        std::atomic<bool> done{false};
        std::vector<std::string> names;
        auto* t = new TListupItemsThreadEx();
        t->SetTarget(&root);
        t->SetDepthCode(depth);
        t->SetKinds(kDefaultKindSet);
        t->SetSynchronize(false);
        t->SetFreeOnTerminate(true);
        t->SetReportProc(
            [&](void*, TListupItemsThreadEx*, TItemList& items, uint8_t stage, int) {
                if (stage == lsStarted) return;
                for (auto* it : items) names.push_back(it->GetFileName());
                done = true;
            },
            nullptr);
        t->Start();
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread frees itself
        ASSERT_TRUE(done.load()) << int(depth);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"A.JPG", "B.JPG"})) << int(depth);
    }
}

TEST(EyeFiFolder, BadResourcesAreLeftOutAndKeepWhatTheCardHadAndABrokenAnswerChangesNothing) {
    TEyeFiRootFolder root(EyeFiDriveInfo("http://card.test/remote/"));
    TItemList list;
    TEyeFiRefresh r;
    root.CheckFolderItems(Answer(1, Resource("A.JPG", 1, "2009-01-08T12:34:56", "<image/>") +
                                        Resource("B.JPG", 1, "2009-01-08T12:34:56", "<image/>") +
                                        Resource("C.JPG", 1, "2009-01-08T12:34:56", "<image/>")),
                          &list, r);
    ASSERT_EQ(root.GetItemCount(), 3);

    // names that are no single safe component never become items
    list.clear();
    r = {};
    std::string answer = Answer(2, Resource("../../evil.jpg", 1, "2009-01-08T12:34:56", "<image/>") +
                                       Resource("sub/x.jpg", 1, "2009-01-08T12:34:56", "<image/>") +
                                       Resource("..", 1, "2009-01-08T12:34:56", "<image/>") +
                                       Resource("", 1, "2009-01-08T12:34:56", "<image/>") +
                                       // bad values in resources the card had: the items stay as they were
                                       Resource("A.JPG", 2, "2009/01/08 12:34:56", "<image/>") +
                                       Resource("B.JPG", 2, "2009-01-08T12:34:56", "<thumb/>") +
                                       "<resource resid=\"x\" filename=\"C.JPG\" filesize=\"1\" modifyts=\"2009-01-08T12:34:56\" "
                                       "revision=\"two\"><image/></resource>");
    root.CheckFolderItems(answer, &list, r);
    EXPECT_EQ(r.Skipped, 7);
    EXPECT_EQ(r.Read, 0);
    EXPECT_EQ(root.GetItemCount(), 3);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(CardItem(root, "A.JPG")->GetRevision(), 1);
    EXPECT_EQ(CardItem(root, "C.JPG")->GetRevision(), 1);

    // an answer that is no XML, or a directory revision that is no number: nothing changes
    for (const std::string& broken :
         {std::string("<getDirectoryResources_response><resources><resource"),
          std::string("<r><directory revision=\"abc\"/><resources>") + Resource("D.JPG", 1, "2009-01-08", "<image/>") +
              "</resources></r>"}) {
        r = {};
        EXPECT_THROW(root.CheckFolderItems(broken, &list, r), EEyeFiFolderError);
        EXPECT_EQ(root.GetItemCount(), 3);
        EXPECT_FALSE(root.FindItem("D.JPG"));
        EXPECT_EQ(root.GetRevision(), 2);
    }
}

TEST(EyeFiFolder, CardRootsAndItemsGoThroughTheFolderDataAndAWrongVersionStopsTheLoad) {
    TMemoryStream data;
    {
        TFolderTreeListEyeFi tree;
        tree.SetRootUrl("http://Card.test/remote/");
        TEyeFiRootFolder* root = tree.CurrentRoot();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetName(), "http---Card.test-remote-");
        EXPECT_EQ(root->GetDriveType(), kEyeFiDriveType);
        // the same URL in other letters is the same root; an empty URL forgets it but keeps it
        tree.SetRootUrl("HTTP://card.test/REMOTE/");
        EXPECT_EQ(tree.CurrentRoot(), root);
        tree.SetRootUrl("");
        EXPECT_FALSE(tree.CurrentRoot());
        EXPECT_EQ(tree.GetRootCount(), 1);
        tree.SetRootUrl("http://card.test/remote/");
        EXPECT_EQ(tree.CurrentRoot(), root);
        TItemList list;
        TEyeFiRefresh r;
        root->CheckFolderItems(Answer(9, Resource("A.JPG", 4, "2009-01-08T12:34:56", "<image width=\"7\" height=\"8\"/>", "res-a")),
                               &list, r);
        int32_t count = 0;
        tree.SaveTree(data, count);
        EXPECT_EQ(count, 1);
    }
    data.SetPosition(0);
    TFolderTreeListEyeFi loaded;
    loaded.LoadTree(data);
    ASSERT_EQ(loaded.GetRootCount(), 1);
    auto* root = dynamic_cast<TEyeFiRootFolder*>(loaded.GetRoot(0));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetUrl(), "http://Card.test/remote/");
    EXPECT_EQ(root->GetRevision(), 9);
    TEyeFiCatalogItem* a = CardItem(*root, "A.JPG");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetRevision(), 4);
    EXPECT_EQ(a->GetResId(), "res-a");
    EXPECT_EQ(a->GetWidth(), 7);
    // the loaded root is found again by its URL, not made twice
    loaded.SetRootUrl("http://card.test/remote/");
    EXPECT_EQ(loaded.CurrentRoot(), root);
    EXPECT_EQ(loaded.GetRootCount(), 1);

    // the item block's version (after the item record) damaged: the load stops, nothing half-read shows
    std::vector<uint8_t> bytes = data.Data();
    const uint8_t marker[4] = {0x01, 0x00, 0x0B, 0x00};
    auto at = std::search(bytes.begin(), bytes.end(), marker, marker + 4);
    ASSERT_NE(at, bytes.end());
    at[0] = 0x02;
    TMemoryStream damaged;
    damaged.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    damaged.SetPosition(0);
    TFolderTreeListEyeFi other;
    EXPECT_ANY_THROW(other.LoadTree(damaged));
    EXPECT_EQ(other.GetRootCount(), 0);
}

using CardNames = fvtest::TempDirTest;

TEST_F(CardNames, ACardPhotosNameIsNeverAPathOfThisComputer) {
    // a local folder that happens to be named like the card root, holding a file named like its photo
    const fs::path lookalike = dir / "http---card.test-remote-";
    fs::create_directories(lookalike);
    fvtest::WriteFile(lookalike / "A.JPG", "local file");
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    TEyeFiRootFolder root(EyeFiDriveInfo("http://card.test/remote/"));
    TItemList list;
    TEyeFiRefresh r;
    root.CheckFolderItems(Answer(1, Resource("A.JPG", 1, "2009-01-08T12:34:56", "<image/>")), &list, r);
    TCatalogItem* item = root.FindItem("A.JPG");
    ASSERT_TRUE(item);
    std::string error;
    const TRenameResult renamed = RenameCatalogItem(item, "B.JPG", &error);
    // the file system and the folder are not asked either
    root.CheckExists(true, true);
    item->ReadImageInfo();
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
    EXPECT_EQ(renamed, TRenameResult::Failed);
    EXPECT_TRUE(fs::exists(lookalike / "A.JPG"));
    EXPECT_FALSE(fs::exists(lookalike / "B.JPG"));
    EXPECT_EQ(item->GetFileName(), "A.JPG");
    EXPECT_FALSE(root.IsOffline());
    EXPECT_EQ(item->GetState(), isPresent);
    EXPECT_FALSE(root.IsOnDisk());
}

namespace {
// answers every question with "no"; the runs below must never get as far as asking
struct TNoHost : TCopyMoveHost {
    int Asked = 0;
    int AskOverwrite(const TCopyMoveConflict&) override { return ++Asked, cmaNo; }
    int AskReadOnly(const TCopyMoveConflict&) override { return ++Asked, cmaNo; }
};
}  // namespace

using CardPhotosInTheLibrary = fvtest::TwoFoldersTest;

// A card photo beside disk photos in one run: copying, moving and changing the shooting date
// refuse the card photo, do the disk photo, and never touch a local file that happens to sit
// where the card photo's name would lead.
TEST_F(CardPhotosInTheLibrary, CopyMoveAndDateChangeRefuseACardPhotoAndNeverTouchALookalikeFile) {
    const std::string jpeg = fvtest::ReadFile(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg");
    ASSERT_FALSE(jpeg.empty());
    StartWith({{"disk.jpg", jpeg}});
    const fs::path lookalike = dir / "http---card.test-remote-";
    fvtest::WriteFile(lookalike / "A.JPG", jpeg);
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    TEyeFiRootFolder root(EyeFiDriveInfo("http://card.test/remote/"));
    TItemList list;
    TEyeFiRefresh r;
    root.CheckFolderItems(
        Answer(1, Resource("A.JPG", 1, "2009-01-08T12:34:56", "<image shootingdt=\"2008-12-24T20:00:00\"/>")), &list, r);
    TCatalogItem* card = root.FindItem("A.JPG");
    TCatalogItem* disk = src->FindItem("disk.jpg");
    ASSERT_TRUE(card && disk);

    TNoHost host;
    TCopyMoveThread copy({card, disk}, true, Path("lib/Other"), &host);
    copy.Run();
    TCopyMoveThread move({card}, false, Path("lib/Other"), &host);
    move.Run();
    const TDateTime target = EncodeDateTime(2001, 2, 3, 4, 5, 6);
    TExifDateChanger changer({card}, target, dcAll);
    changer.Start();
    changer.WaitFor();
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);

    ASSERT_EQ(copy.Result().Failed.size(), 1u);
    EXPECT_TRUE(Has(copy.Result().Failed[0], "このコンピュータのファイルではありません。")) << copy.Result().Failed[0];
    ASSERT_EQ(copy.Result().Done.size(), 1u);
    EXPECT_EQ(copy.Result().Done[0], disk);
    EXPECT_TRUE(fs::exists(dir / "lib/Other/disk.jpg"));
    EXPECT_FALSE(fs::exists(dir / "lib/Other/A.JPG"));
    EXPECT_TRUE(move.Result().Done.empty());
    EXPECT_EQ(move.Result().Failed.size(), 1u);
    EXPECT_EQ(host.Asked, 0);
    EXPECT_EQ(changer.GetFailureCount(), 1u);
    EXPECT_EQ(changer.GetSuccessCount(), 0u);
    // the card keeps its photo and its date; the local file is as it was
    EXPECT_EQ(root.FindItem("A.JPG"), card);
    EXPECT_EQ(card->GetShootingDate(), EncodeDateTime(2008, 12, 24, 20, 0, 0));
    EXPECT_EQ(fvtest::ReadFile(lookalike / "A.JPG"), jpeg);
}

// ---- against the stand-in, through fvb

namespace {

struct CardThroughFvb : fvtest::TempDirTest {
    std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    std::unique_ptr<TStandInService> service;
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(fs::exists(fvb));
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "photos/2004");
        for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"})
            fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos" / name, dir / "photos" / name);
        // below the photos folder, and a name the card has already
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_DIGITAL_IXUS_400.jpg", dir / "photos/2004/Nikon_D70.jpg");
        service = std::make_unique<TStandInService>(std::string(FV_BINARY_DIR) + "/fvservice",
                                                    std::vector<std::string>{"--photos", Path("photos")});
    }
    std::string Card() const { return service->Base() + "/remote/"; }
    int Run(const std::string& args, std::string& out) {
        std::string cmd = "HOME='" + Path("home") + "' XDG_DATA_HOME='" + Path("data") + "' XDG_CONFIG_HOME='" +
                          Path("config") + "' FV_SERVICE_URL='" + service->Base() + "' " + fvb + " " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        out.clear();
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // the statuses of the directory calls the service saw, in order
    std::vector<int> DirectoryStatuses() {
        std::vector<int> out;
        std::string state = service->State();
        std::regex call("\"path\":\"/remote/getDirectoryResources.php\",\"status\":([0-9]+)");
        for (std::sregex_iterator it(state.begin(), state.end(), call), end; it != end; ++it)
            out.push_back(std::stoi((*it)[1]));
        return out;
    }
};

}  // namespace

TEST_F(CardThroughFvb, TheCardRootIsAddedListedWithDatesAskedWithItsRevisionAndOnlyAChangedPhotoIsReadAgain) {
    std::string out;
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"card\":{\"roots\":1,\"photos\":4,\"read\":4,\"skipped\":0,\"not_modified\":0,\"failed\":0}")) << out;

    ASSERT_EQ(Run("ls --json " + Card(), out), 0) << out;
    // the shooting dates are the photos' own (from EXIF, through the service)
    EXPECT_TRUE(Has(out, "\"name\":\"Canon_40D.jpg\"")) << out;
    EXPECT_TRUE(Has(out, "\"shot\":\"2008-05-30T15:56:01\"")) << out;
    EXPECT_TRUE(Has(out, "\"name\":\"Nikon_D70 (2).jpg\"")) << out;
    EXPECT_TRUE(Has(out, "\"in_calendar\":true")) << out;
    EXPECT_FALSE(Has(out, "\"in_calendar\":false")) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    EXPECT_TRUE(Has(out, "2008/05/30  1")) << out;

    // nothing changed: the revision is sent and the answer is "not modified"
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"read\":0,\"skipped\":0,\"not_modified\":1,\"failed\":0")) << out;
    EXPECT_EQ(DirectoryStatuses(), (std::vector<int>{200, 304}));
    EXPECT_TRUE(Has(service->State(), "\"revision\",\"1\"") || Has(service->State(), "\"revision\":\"1\"")) << service->State();

    // one photo changed on the card: that one is read again, the others keep theirs
    service->Admin("/_admin/card", {{"op", "edit"}, {"resid", "r0002"}, {"shootingdt", "2011-11-11T11:11:11"}});
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"photos\":4,\"read\":1,\"skipped\":0,\"not_modified\":0")) << out;
    ASSERT_EQ(Run("ls --json " + Card(), out), 0) << out;
    EXPECT_TRUE(Has(out, "\"shot\":\"2011-11-11T11:11:11\"")) << out;

    // a change without a new directory revision is not seen (the service says nothing changed)
    service->Admin("/_admin/card", {{"op", "remove"}, {"resid", "r0001"}, {"bump", "0"}});
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"photos\":4,\"read\":0")) << out;
    // with one it is: the photo leaves the card root and the calendar
    service->Admin("/_admin/card", {{"op", "bump"}, {"resid", "r0003"}});
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"photos\":3,\"read\":1")) << out;
    ASSERT_EQ(Run("ls --json " + Card(), out), 0) << out;
    EXPECT_FALSE(Has(out, "\"resid\":\"r0001\"")) << out;
}

TEST_F(CardThroughFvb, AnUnreachableCardOrABadResourceKeepsThePhotosAndAnUnsafeNameNeverBecomesAFile) {
    std::string out;
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    ASSERT_TRUE(Has(out, "\"photos\":4,\"read\":4")) << out;

    service->Fault("/remote/getDirectoryResources.php", {{"status", "500"}});
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"photos\":4,\"read\":0,\"skipped\":0,\"not_modified\":0,\"failed\":1")) << out;
    service->Fault("/remote/getDirectoryResources.php", {{"clear", "1"}});

    // bad values in single resources: each is left out, its photo stays as it was
    service->Admin("/_admin/card", {{"op", "bad"}, {"resid", "r0001"}, {"value", "filename"}, {"text", "../../escape.jpg"}});
    service->Admin("/_admin/card", {{"op", "bad"}, {"resid", "r0002"}, {"value", "modifyts"}});
    service->Admin("/_admin/card", {{"op", "bad"}, {"resid", "r0003"}, {"value", "image"}});
    service->Admin("/_admin/card", {{"op", "bad"}, {"resid", "r0004"}, {"value", "revision"}});
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"read\":0,\"skipped\":4,\"not_modified\":0,\"failed\":0")) << out;
    ASSERT_EQ(Run("ls --json " + Card(), out), 0) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '{'), 4) << out;
    EXPECT_FALSE(Has(out, "escape")) << out;
    EXPECT_FALSE(fs::exists(dir / "escape.jpg"));
}

TEST_F(CardThroughFvb, AGeneratedCardOfManyPhotosIsReadWhole) {
    ASSERT_TRUE(Has(service->Admin("/_admin/card", {{"op", "generate"}, {"count", "300"}}), "\"count\":300"));
    std::string out;
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"photos\":300,\"read\":300")) << out;
    ASSERT_EQ(Run("ls --json " + Card(), out), 0) << out;
    EXPECT_TRUE(Has(out, "\"name\":\"GEN_000300.JPG\"")) << out;
    EXPECT_TRUE(Has(out, "\"shot\":\"2024-05-01T09:00:00\"")) << out;
}

TEST_F(CardThroughFvb, ACardRootThatIsNotTheCurrentOneLeavesTheCalendarAndComesBackWithItsUrl) {
    std::string out;
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    ASSERT_TRUE(Has(out, "2008/05/30  1")) << out;
    // a pass without the service: the card root stays in the tree with its photos, out of the calendar
    ASSERT_EQ(Run("update --json --service ''", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"card\":{\"roots\":0,")) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    EXPECT_FALSE(Has(out, "2008/05/30")) << out;
    ASSERT_EQ(Run("ls --json " + Card(), out), 0) << out;
    EXPECT_TRUE(Has(out, "\"name\":\"Canon_40D.jpg\"")) << out;
    // the card's URL again: the same root, its photos filed again without being read again
    ASSERT_EQ(Run("update --json sessionid=test-session", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"card\":{\"roots\":1,\"photos\":4,\"read\":0,\"skipped\":0,\"not_modified\":1")) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    EXPECT_TRUE(Has(out, "2008/05/30  1")) << out;
}
