// The background uploader against the stand-in: the rest of a job sent in file-name order and
// the session closed, refused sessions, trimming that never touches reserved files or anything
// outside the cache, item files, album clean-up and an abort in mid-transfer.
#include "service/back_uploader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../temp_dir.h"
#include "image/jpeg_codec.h"
#include "library/album.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "service/uploader.h"
#include "stand_in.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The search resumes one character later, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// One service process serves the whole suite and is reset before each test. Each test points the
// API parameters and the work folder at its own temporary folder.
class BackUploaderTest : public test::TTempDirTest {
protected:
    // The service binary is taken from the build folder.
    static void SetUpTestSuite() { gService = new TStandInService(std::string(FV_BINARY_DIR) + "/fvservice"); }
    static void TearDownTestSuite() {
        delete gService;
        gService = nullptr;
    }
    void SetUp() override {
        TTempDirTest::SetUp();
        S().Reset();
        FVApiParams().Clear();
        // Both the session parameters and the app info point every request at the service's base
        // address.
        FVApiParams().SetParams("sessionid=test-session,getappinfourl=" + S().Base() + "/getAppInfo.php", true);
        FVApiParams().SetParamsFromAppInfo(fvmDispPage, S().Base() + "/api/", "", S().Base() + "/getAppInfo.php", "",
                                           S().Base() + "/remote/", 0, 0, 0, true, true, false, false);
        // The work folder must be set before the uploader restarts below.
        SetPictoriumWorkFolder((dir / "work").string());
        ReStartFolvaneBackUploader();
    }
    void TearDown() override {
        // The work folder is cleared before the temporary folder is removed.
        SetPictoriumWorkFolder("");
        TTempDirTest::TearDown();
    }
    static TStandInService& S() { return *gService; }
    // Encodes a blank bitmap of the given size at quality 80 and writes it into the test folder.
    std::string MakePhoto(const std::string& name, int w, int h) {
        TBitmap bmp(w, h);
        std::vector<uint8_t> bytes = EncodeJpeg(bmp, 80);
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // a foreground job with a long session over the photos; returns the long session
    std::string ForegroundJob(const std::vector<std::string>& photos, std::vector<std::string>* res = nullptr) {
        // Runs a job with id 1001 over the photos and waits for it to end. It collects each item's
        // ResUuid when asked to.
        TFolvaneUploader job;
        job.SetFolvaneId("1001");
        job.SetProcessorCount(2);
        for (const auto& p : photos) {
            TFolvaneUploadItem::TSource s;
            s.FilePath = p;
            job.AddItem(s);
        }
        job.Start();
        job.WaitFor();
        EXPECT_TRUE(job.Result());
        if (res)
            for (auto& i : job.Items()) res->push_back(i->ResUuid());
        return job.Info().LongSessionId();
    }
    void WriteFile(const fs::path& p, size_t size) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    }
    // The host photo1 and the id 1001 match the albums and jobs used in these tests.
    fs::path Cache() { return dir / "work" / "Cache" / "photo1" / "1001"; }
    static TStandInService* gService;
};
TStandInService* BackUploaderTest::gService = nullptr;

TEST_F(BackUploaderTest, SendsTheRestInFileNameOrderClosesTheSessionAndThenDropsItsFolder) {
    // slots 2 and 7 and the full size stay for the background
    S().Admin("/_admin/limits", {{"thumbs", "160x160,320x320,0x0,0x0,0x0,0x0,1000x1000"}});
    std::vector<std::string> res;
    std::string ls = ForegroundJob({MakePhoto("a.jpg", 1200, 900)}, &res);
    fs::path folder = dir / "work" / "BackUpload" / ls;
    // Item files are named after the resource and the slot, with _org marking the full size.
    ASSERT_TRUE(fs::exists(folder / (res[0] + "_2.bu")));
    ASSERT_TRUE(fs::exists(folder / (res[0] + "_7.bu")));
    ASSERT_TRUE(fs::exists(folder / (res[0] + "_org.bu")));

    TFolvaneBackUploader up;
    // A limit of -1 is used where the test expects the cache kept whole.
    up.SetCacheLimit([] { return int64_t(-1); });
    up.RunPass();
    std::string state = S().State();
    // The service state lists requests in arrival order, so positions give the send order. _2.bu
    // sorts before _7.bu, so slot 2 must come first.
    size_t p2 = state.find("\"thumbid\":\"2\"}"), p7 = state.find("\"thumbid\":\"7\"}");
    // The full size is searched only after slot 7, so it must follow the thumbnails.
    size_t full = state.find("\"path\":\"/api/uploadBack.php\"", p7);
    ASSERT_NE(p2, std::string::npos);
    ASSERT_NE(p7, std::string::npos);
    EXPECT_LT(p2, p7);
    ASSERT_NE(full, std::string::npos);
    // The rest is asked for before the session is closed.
    EXPECT_LT(state.find("/api/getRestUploadBack.php", full), state.find("/api/finishedUploadBack.php", full));
    EXPECT_TRUE(Has(state, "{\"longsessionid\":\"" + ls + "\",\"iscomplete\":true}"));
    EXPECT_TRUE(Has(state, "\"bytes\":{\"1\":"));
    // The first pass empties the session folder but leaves the folder itself.
    EXPECT_TRUE(fs::is_empty(folder));
    // the cache keeps the sent files (the trimming decides) under their resource names
    EXPECT_TRUE(fs::exists(Cache() / (res[0] + ".jpg")));

    up.RunPass();
    // The second pass removes the emptied folder.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Count(S().State(), "/api/finishedUploadBack.php"), 1u) << "a session closed once is not closed again";
}

TEST_F(BackUploaderTest, AnEmptySessionFolderLeftByACrashAsksTheServiceForWhatItLacks) {
    // slot 1 confirmed, then the job died before any item file: the full size is there by its id
    S().Admin("/_admin/limits", {{"thumbs", "160x160"}});
    std::vector<std::string> res;
    std::string ls = ForegroundJob({MakePhoto("a.jpg", 1200, 900)}, &res);
    // Recreating the folder empty leaves a session with no item files.
    fs::remove_all(dir / "work" / "BackUpload" / ls);
    fs::create_directories(dir / "work" / "BackUpload" / ls);
    ASSERT_TRUE(fs::exists(Cache() / (res[0] + ".jpg")));
    TFolvaneBackUploader up;
    up.SetCacheLimit([] { return int64_t(-1); });
    up.RunPass();
    // With no item files, the pass still sends slot 1 and the full size, then drops the folder.
    EXPECT_TRUE(Has(S().State(), "\"bytes\":{\"1\":")) << S().State().substr(0, 2000);
    EXPECT_TRUE(Has(S().State(), "\"full\":"));
    EXPECT_FALSE(fs::exists(dir / "work" / "BackUpload" / ls));
}

TEST_F(BackUploaderTest, ARefusedLongSessionDeletesItsFilesAndEndsIncomplete) {
    S().Admin("/_admin/limits", {{"thumbs", "160x160,320x320"}});
    std::vector<std::string> res;
    std::string ls = ForegroundJob({MakePhoto("a.jpg", 1200, 900), MakePhoto("b.jpg", 1200, 900)}, &res);
    // The service refuses the first background upload only.
    S().Fault("/api/uploadBack.php", {{"error", "BadLongSessionid"}, {"count", "1"}});
    TFolvaneBackUploader up;
    up.SetCacheLimit([] { return int64_t(-1); });
    up.RunPass();
    std::string state = S().State();
    EXPECT_TRUE(Has(state, "{\"longsessionid\":\"" + ls + "\",\"iscomplete\":false}")) << state.substr(0, 1500);
    // one refusal drops every item of the session: one request only reached the service
    EXPECT_EQ(state.find("/api/uploadBack.php", state.find("/api/uploadBack.php") + 1), std::string::npos);
    for (const auto& r : res) {
        EXPECT_FALSE(fs::exists(Cache() / (r + ".jpg")));
        // 1200x900 scaled into 320x320 gives 320x240, the name of the second size in the cache.
        EXPECT_FALSE(fs::exists(Cache() / (r + "_320_240.jpg")));
    }
}

TEST_F(BackUploaderTest, TrimmingTakesSmallImagesFirstOldestFirstAndNeverReservedOrForeignFiles) {
    using namespace std::chrono_literals;
    auto now = fs::file_time_type::clock::now();
    struct TFile {
        const char* Name;
        size_t Size;
        int AgeMinutes;
    };
    // Two small images and two full ones, 5 MiB in all.
    const TFile files[] = {{"a_160_120.jpg", 1 << 20, 30}, {"b_160_120.jpg", 1 << 20, 20},
                           {"c.jpg", 2 << 20, 50},        {"d.jpg", 1 << 20, 10}};
    for (const auto& f : files) {
        WriteFile(Cache() / f.Name, f.Size);
        fs::last_write_time(Cache() / f.Name, now - std::chrono::minutes(f.AgeMinutes));
    }
    TFolvaneBackUploader up;
    // At 3 MiB, removing a and b brings 5 MiB down to 3 MiB. c is older than both yet stays,
    // because small images go first; a goes before b because it is older.
    up.CheckCacheSize(3 << 20);
    EXPECT_FALSE(fs::exists(Cache() / "a_160_120.jpg"));
    EXPECT_FALSE(fs::exists(Cache() / "b_160_120.jpg"));
    EXPECT_TRUE(fs::exists(Cache() / "c.jpg"));
    EXPECT_TRUE(fs::exists(Cache() / "d.jpg"));

    // a reserved file stays at a limit of 0; a link into the user's photos and an item naming a
    // user's photo cost no photo
    fs::path photos = dir / "photos";
    WriteFile(photos / "mine.jpg", 1000);
    fs::create_directory_symlink(photos, Cache() / "linked");
    fs::create_symlink(photos / "mine.jpg", Cache() / "mine_1_1.jpg");
    // This item names d.jpg as its target, which reserves it.
    ASSERT_TRUE(SaveBackUploadItem("ls-9", "photo1", "1001", 0, "/x.jpg", (Cache() / "d.jpg").string(), "d"));
    // This item names the user's photo as its target file.
    ASSERT_TRUE(SaveBackUploadItem("ls-9", "photo1", "1001", 2, "/x.jpg", (photos / "mine.jpg").string(), "mine"));
    // At a limit of 0, c.jpg goes, while the reserved d.jpg and the linked photo stay.
    up.CheckCacheSize(0);
    EXPECT_FALSE(fs::exists(Cache() / "c.jpg"));
    EXPECT_TRUE(fs::exists(Cache() / "d.jpg"));
    EXPECT_TRUE(fs::exists(photos / "mine.jpg"));
    up.CheckBackUploadItems();
    EXPECT_TRUE(fs::exists(photos / "mine.jpg"));
    up.CheckCacheSize(-1);
    up.CheckEmptyCacheFolder();
    EXPECT_TRUE(fs::exists(photos / "mine.jpg"));
    // lock files live outside the cache, so they never keep a folder
    EXPECT_FALSE(fs::exists(Cache() / "d.jpg.lock"));
}

TEST_F(BackUploaderTest, ItemFilesRoundTripReadTheOldVersionAndRefuseDamage) {
    TFolvaneBackUploadItem item;
    item.LongSessionId = "ls-1";
    item.HostName = "photo1";
    item.FolvaneId = "1001";
    item.ResUuid = "res-1";
    item.ThumbId = 3;
    item.TargetFile = "/c/res-1_3.jpg";
    item.OrgFilePath = "/p/写真.jpg";
    // The round trip includes a non-ASCII source path.
    std::string bytes = item.Encode();
    TFolvaneBackUploadItem back;
    back.Decode(bytes);
    EXPECT_EQ(back.OrgFilePath, item.OrgFilePath);
    EXPECT_EQ(back.ThumbId, 3);
    EXPECT_EQ(back.TargetFile, item.TargetFile);

    // version 0xA001: no source path at the end
    std::string old = bytes.substr(0, bytes.size() - 4 - item.OrgFilePath.size());
    // Byte 32 is changed so the header matches the older version without that tail.
    old[32] = '\x01';
    TFolvaneBackUploadItem o;
    o.Decode(old);
    EXPECT_EQ(o.TargetFile, item.TargetFile);
    EXPECT_EQ(o.OrgFilePath, "");
    // the signature compares without letter case; another one, a cut file or a huge length fail
    std::string upper = bytes;
    // Only the letter case of the signature changes here, so decoding succeeds.
    upper[0] = 'f';
    EXPECT_NO_THROW(TFolvaneBackUploadItem().Decode(upper));
    std::string wrong = bytes;
    wrong[1] = 'x';
    EXPECT_THROW(TFolvaneBackUploadItem().Decode(wrong), EFolvaneBackUploadItemError);
    // A file cut 3 bytes short is refused.
    EXPECT_THROW(TFolvaneBackUploadItem().Decode(bytes.substr(0, bytes.size() - 3)), EFolvaneBackUploadItemError);
    std::string huge = bytes;
    // A byte of the length field at offset 36 is raised so the length exceeds the data.
    huge[36 + 3] = '\x7f';
    EXPECT_THROW(TFolvaneBackUploadItem().Decode(huge), EFolvaneBackUploadItemError);

    // a session folder holding a bad item file: deleted without any upload
    fs::path folder = dir / "work" / "BackUpload" / "ls-1";
    fs::create_directories(folder);
    std::ofstream(folder / "res-1_2.bu", std::ios::binary) << wrong;
    TFolvaneBackUploader up;
    up.CheckBackUploadItems();
    // The damaged item file is deleted and nothing is uploaded.
    EXPECT_FALSE(fs::exists(folder / "res-1_2.bu"));
    EXPECT_FALSE(Has(S().State(), "/api/uploadBack.php"));
}

TEST_F(BackUploaderTest, LostBookAlbumsLoseTheirCacheFirstAndOnlyAfterAWellFormedAnswer) {
    TAlbumList albums;
    TAlbum* root = albums.GetRootAlbum(atAlbum);
    ASSERT_NE(root, nullptr);
    TAlbum* known = root->FindOrCreateChild("1001");
    TAlbum* lost = root->FindOrCreateChild("9999");
    known->SetHostName("photo1");
    lost->SetHostName("photo1");
    fs::path lostCache = dir / "work" / "Cache" / "photo1" / "9999";
    WriteFile(lostCache / "res-5.jpg", 100);
    TFolvaneBackUploader up;
    up.SetAlbumList(&albums);

    // A malformed answer, once: nothing is deleted and both albums stay.
    S().Fault("/api/checkFolvane.php", {{"malformed", "1"}, {"count", "1"}});
    up.CleanupFolvaneAlbum();
    EXPECT_TRUE(fs::exists(lostCache / "res-5.jpg"));
    EXPECT_EQ(root->GetSubAlbums().size(), 2u);

    // After a well-formed answer, the lost album's cache files go, while the album itself stays
    // for now.
    up.CleanupFolvaneAlbum();
    EXPECT_FALSE(fs::exists(lostCache / "res-5.jpg"));
    EXPECT_EQ(root->FindChild("9999"), lost);
    EXPECT_FALSE(known->GetTitle().empty());
    up.CheckEmptyCacheFolder();
    // In this sequence, album 9999 goes only after CheckEmptyCacheFolder has run.
    up.CleanupFolvaneAlbum();
    EXPECT_EQ(root->FindChild("9999"), nullptr);
    EXPECT_EQ(root->FindChild("1001"), known);
}

TEST_F(BackUploaderTest, AbortEndsATransferToASilentService) {
    S().Admin("/_admin/limits", {{"thumbs", "160x160,320x320"}});
    ForegroundJob({MakePhoto("a.jpg", 1200, 900)});
    // Each background upload hangs for 15 s.
    S().Fault("/api/uploadBack.php", {{"hang", "1"}, {"hang_ms", "15000"}});
    TFolvaneBackUploader up;
    // A 1 ms interval starts the pass at once.
    up.SetIntervalMs(1);
    up.Start();
    // wait until the pass is inside the transfer
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the service for up to 10 s until one upload is in flight.
    while (std::chrono::steady_clock::now() < until) {
        THttpClient c;
        TMemoryStream out;
        c.Get(S().Base() + "/_admin/uploads", out);
        if (Has(std::string(out.Data().begin(), out.Data().end()), "\ninflight 1\n")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    auto t0 = std::chrono::steady_clock::now();
    up.Abort();
    up.WaitFor();
    // Well under the 15 s hang, so Abort must have cut the transfer short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace fv
