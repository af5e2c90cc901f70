// The photo-book upload job end to end against the stand-in: the prepared sizes and their
// names, the foreground and background split, parallel limits, cancel, refused sessions and
// names from the service that must not become paths.
#include "service/uploader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../temp_dir.h"
#include "image/jpeg_codec.h"
#include "library/album.h"
#include "library/folder.h"
#include "library/catalog_item.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "stand_in.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

struct TReceived {
    uint64_t Size = 0;
    int Width = 0, Height = 0, Count = 0;
};

class UploaderTest : public test::TTempDirTest {
protected:
    static void SetUpTestSuite() { gService = new TStandInService(std::string(FV_BINARY_DIR) + "/fvservice"); }
    static void TearDownTestSuite() {
        delete gService;
        gService = nullptr;
    }
    void SetUp() override {
        TTempDirTest::SetUp();
        // Resets the shared service before each test so that limits, faults and uploads set by an
        // earlier test through Admin and Fault do not carry over into this one.
        S().Reset();
        UseSession("test-session");
        // The cache and BackUpload paths the tests check are built under this same work folder, so
        // every file the job writes lands inside the temporary directory.
        SetPictoriumWorkFolder((dir / "work").string());
    }
    void TearDown() override {
        // Cleared before the base class removes the temporary directory, so the uploader is never
        // left pointing at a deleted folder.
        SetPictoriumWorkFolder("");
        TTempDirTest::TearDown();
    }
    static TStandInService& S() { return *gService; }
    // Clear comes first so nothing from a previous session mixes into the new one; the app-info,
    // API and remote addresses are all built from the one service base URL.
    static void UseSession(const std::string& session) {
        FVApiParams().Clear();
        FVApiParams().SetParams("sessionid=" + session + ",getappinfourl=" + S().Base() + "/getAppInfo.php", true);
        FVApiParams().SetParamsFromAppInfo(fvmDispPage, S().Base() + "/api/", "", S().Base() + "/getAppInfo.php", "",
                                           S().Base() + "/remote/", 0, 0, 0, true, true, false, false);
    }
    // a plain gradient photo of the size, as a JPEG file
    std::string MakePhoto(const std::string& name, int w, int h) {
        // Each row holds three bytes per pixel; channel values are x, y and x+y cut to 8 bits, so
        // on a 4000-pixel-wide photo the gradient repeats every 256 pixels.
        TBitmap bmp(w, h);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bmp.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                row[x * 3] = static_cast<uint8_t>(x);
                row[x * 3 + 1] = static_cast<uint8_t>(y);
                row[x * 3 + 2] = static_cast<uint8_t>(x + y);
            }
        }
        std::vector<uint8_t> bytes = EncodeJpeg(bmp, 80);
        std::string path = (dir / name).string();
        // The ofstream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed to the job.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // resource + " " + slot -> what the stand-in received
    std::map<std::string, TReceived> Received(int* maxInFlight = nullptr) {
        THttpClient c;
        TMemoryStream out;
        c.Get(S().Base() + "/_admin/uploads", out);
        std::stringstream in(std::string(out.Data().begin(), out.Data().end()));
        std::map<std::string, TReceived> m;
        std::string line;
        while (std::getline(in, line)) {
            std::stringstream l(line);
            std::string res, kind, sha;
            if (line.rfind("inflight ", 0) == 0) continue;
            if (line.rfind("maxinflight ", 0) == 0) {
                // Offset 12 is the length of "maxinflight " including its space.
                if (maxInFlight) *maxInFlight = std::stoi(line.substr(12));
                continue;
            }
            TReceived r;
            // The hash is read only to reach the fields after it.
            l >> res >> kind >> r.Size >> sha >> r.Width >> r.Height >> r.Count;
            m[res + " " + kind] = r;
        }
        return m;
    }
    // Every source gets the same orientation and the comment "c"; each HTTP client the job creates
    // goes through the setup lambda, which sets its low-speed limit.
    std::unique_ptr<TFolvaneUploader> Job(const std::vector<std::string>& photos, int orientation = 1) {
        auto job = std::make_unique<TFolvaneUploader>();
        job->SetFolvaneId("1001");
        job->SetProcessorCount(2);
        // Without this lower limit, a transfer the service holds open would make the job wait on
        // the client's usual timeout.
        job->SetClientSetup([](THttpClient& c) { c.SetLowSpeedLimit(1, 2); });
        for (const auto& p : photos) {
            TFolvaneUploadItem::TSource s;
            s.FilePath = p;
            s.Orientation = orientation;
            s.Comment = "c";
            job->AddItem(s);
        }
        return job;
    }
    static void Run(TFolvaneUploader& job) {
        job.Start();
        job.WaitFor();
    }
    // The error_code form of the iterator yields the end iterator on a missing folder, so an
    // absent folder gives an empty list instead of throwing; sorting makes the result independent
    // of directory order.
    std::vector<std::string> FilesBelow(const fs::path& p) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) out.push_back(fs::relative(it->path(), p).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The folder is built from host "photo1" and book "1001"; the album test checks the same host
    // name.
    fs::path Cache() { return dir / "work" / "Cache" / "photo1" / "1001"; }
    static TStandInService* gService;
};
TStandInService* UploaderTest::gService = nullptr;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(UploaderTest, PreparesUprightPicturesAtTheServiceSizesAndNamesThemByResource) {
    // no long session: every slot and the full size go in the foreground
    S().Admin("/_admin/limits", {{"background", "false"},
                                 {"original", "1600x1200"},
                                 {"thumbs", "160x160,640x640,2000x2000,0x0,-1x-1"}});
    std::string photo = MakePhoto("big.jpg", 4000, 3000);
    // Orientation 6 is a quarter turn. The cap turns to 1200x1600, and 4000x3000 scales by
    // min(1200/4000, 1600/3000) = 0.3 to 1200x900, which stands upright as 900x1200. Slot 1 gives
    // 160x120, upright 120x160.
    auto job = Job({photo}, 6);
    Run(*job);
    ASSERT_TRUE(job->Result());
    auto& item = *job->Items()[0];
    ASSERT_TRUE(item.Uploaded());
    std::string res = item.ResUuid();
    auto got = Received();
    // the limit turns with the photo: 1200 x 900 before the quarter turn, upright 900 x 1200
    EXPECT_EQ(got[res + " full"].Width, 900);
    EXPECT_EQ(got[res + " full"].Height, 1200);
    EXPECT_EQ(got[res + " 1"].Width, 120);
    EXPECT_EQ(got[res + " 1"].Height, 160);
    EXPECT_EQ(got[res + " 2"].Width, 480);
    EXPECT_EQ(got[res + " 2"].Height, 640);
    // a slot that already holds the picture, and empty slots, are not made
    EXPECT_EQ(got.count(res + " 3"), 0u);
    EXPECT_EQ(got.count(res + " 4"), 0u);
    // The full size is named by resource alone; each slot file carries its upright width and
    // height.
    EXPECT_EQ(FilesBelow(Cache()), (std::vector<std::string>{res + ".jpg", res + "_120_160.jpg", res + "_480_640.jpg"}));
    // The service's JSON state shows the upload session closed as complete.
    EXPECT_TRUE(Has(S().State(), "\"complete\":true"));
}

// With no limits set, the service's defaults apply, including the long session that moves work to
// the background.
TEST_F(UploaderTest, WithALongSessionOnlySlotOneGoesAtOnceAndTheRestBecomesItemFiles) {
    std::string a = MakePhoto("a.jpg", 1200, 900), b = MakePhoto("b.jpg", 900, 1200);
    auto job = Job({a, b});
    Run(*job);
    ASSERT_TRUE(job->Result());
    std::string ls = job->Info().LongSessionId();
    ASSERT_FALSE(ls.empty());
    auto got = Received();
    for (auto& item : job->Items()) {
        std::string res = item->ResUuid();
        ASSERT_TRUE(item->Uploaded()) << item->Source().FilePath;
        EXPECT_EQ(got.count(res + " 1"), 1u);
        EXPECT_EQ(got.count(res + " 2"), 0u);
        EXPECT_EQ(got.count(res + " full"), 0u);
        // default slots: 160, 320, 480, 640, 800, 1024 (1280 holds the picture already)
        fs::path folder = dir / "work" / "BackUpload" / ls;
        // Slots 2 to 6 are 320, 480, 640, 800 and 1024. Slot 7, 1280, is not written because both
        // 1200x900 and 900x1200 already fit within it.
        for (int n = 2; n <= 6; ++n) EXPECT_TRUE(fs::exists(folder / BackUploadItemName(res, n))) << n;
        EXPECT_FALSE(fs::exists(folder / BackUploadItemName(res, 7)));
        TFolvaneBackUploadItem full;
        // Item number 0 is the full size. Its target is the cache file the background upload will
        // fill, and OrgFilePath leads back to the source photo.
        ASSERT_TRUE(full.LoadFromFile((folder / BackUploadItemName(res, 0)).string()));
        EXPECT_TRUE(full.IsFullSize);
        EXPECT_EQ(full.TargetFile, (Cache() / (res + ".jpg")).string());
        EXPECT_EQ(full.OrgFilePath, item->Source().FilePath);
        EXPECT_TRUE(IsInsideUploadCache(full.TargetFile));
    }
}

TEST_F(UploaderTest, ParallelOffMeansOneUploadWorkerAndOneTransferAtATime) {
    S().Admin("/_admin/parallel", {{"value", "false"}});
    S().Admin("/_admin/limits", {{"background", "false"}, {"thumbs", "160x160,320x320"}});
    std::vector<std::string> photos;
    for (int i = 0; i < 4; ++i) photos.push_back(MakePhoto("p" + std::to_string(i) + ".jpg", 800, 600));
    auto job = Job(photos);
    // Four processors give four cache workers, while turning parallel off still limits uploading
    // to one worker.
    job->SetProcessorCount(4);
    Run(*job);
    ASSERT_TRUE(job->Result());
    EXPECT_EQ(job->UploadWorkerCount(), 1);
    EXPECT_EQ(job->CacheWorkerCount(), 4);
    int inFlight = 0;
    // Four photos each send slot 1, slot 2 and the full size, which makes 12 entries.
    EXPECT_EQ(Received(&inFlight).size(), 4u * 3u);
    EXPECT_EQ(inFlight, 1);
    EXPECT_EQ(job->Progress(), 100);
}

TEST_F(UploaderTest, CancelEndsAHangingTransferSendsIncompleteAndLeavesNoFiles) {
    // Every upload request hangs in the service, so preparing finishes but no transfer can end by
    // itself.
    S().Fault("/api/upload.php", {{"hang", "1"}, {"hang_ms", "15000"}});
    std::string a = MakePhoto("a.jpg", 1200, 900), b = MakePhoto("b.jpg", 1200, 900);
    auto job = Job({a, b});
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    job->SetEndCallback([&](TFolvaneUploader&) {
        std::lock_guard g(m);
        ended = true;
        cv.notify_all();
    });
    job->Start();
    // both photos prepared: the uploads now hang in the service
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop polls every 10 ms, capped at 20 s, so a stalled job fails the assert below instead
    // of hanging the test.
    while (job->Progress() < 50 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 50 is the progress value this test takes to mean both photos are prepared while the uploads
    // hang.
    ASSERT_EQ(job->Progress(), 50);
    auto cancelled = std::chrono::steady_clock::now();
    job->Cancel();
    {
        std::unique_lock g(m);
        // the hang holds its connection for a minute: only a cancel that ends the transfer is quick
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return ended; }));
    }
    job->WaitFor();
    // The time is measured from the Cancel call, so it also covers WaitFor.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
    EXPECT_FALSE(job->Result());
    std::string state = S().State();
    // The cancelled job still tells the service that it finished, marked incomplete.
    EXPECT_TRUE(Has(state, "\"finished\":true,\"complete\":false")) << state.substr(0, 600);
    // Cancelling removes the prepared cache files and the long session's BackUpload folder.
    EXPECT_EQ(FilesBelow(dir / "work" / "Cache"), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(dir / "work" / "BackUpload" / job->Info().LongSessionId()));
}

TEST_F(UploaderTest, ARefusedSessionEndsTheJobBeforeAnyFileAndAHostileNameWritesNothing) {
    // The service does not know this session, so the job stops before it creates the Cache folder.
    UseSession("no-such-session");
    auto job = Job({MakePhoto("a.jpg", 640, 480)});
    Run(*job);
    EXPECT_FALSE(job->Result());
    EXPECT_TRUE(job->BadSession());
    EXPECT_FALSE(fs::exists(dir / "work" / "Cache"));

    UseSession("test-session");
    // The service's start answer now carries a name that climbs two levels up. The job fails
    // without blaming the session, writes nothing under work or beside it, and sends nothing.
    S().Fault("/api/startUpload.php", {{"hostile", "../../escaped"}});
    auto hostile = Job({MakePhoto("b.jpg", 640, 480)});
    Run(*hostile);
    EXPECT_FALSE(hostile->Result());
    EXPECT_FALSE(hostile->BadSession());
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_EQ(FilesBelow(dir / "work"), std::vector<std::string>());
    EXPECT_TRUE(Received().empty());
}

TEST_F(UploaderTest, MusicGoesFromItsFileAndABodyIconIsOneJpegOfTheIconSize) {
    std::string music = (dir / "song.mp3").string();
    // The 300000 bytes of 'm' are not a picture, so the reported full size equals the file length,
    // sent as it is.
    std::string bytes(300000, 'm');
    std::ofstream(music, std::ios::binary) << bytes;
    auto job = std::make_unique<TFolvaneUploader>();
    job->SetFolvaneId("1001");
    TFolvaneUploadItem::TSource s;
    s.FilePath = music;
    // Kind 6 goes to the service's bgm list rather than through the photo slots.
    s.Kind = 6;
    s.Title = "曲";
    job->AddItem(s);
    Run(*job);
    ASSERT_TRUE(job->Result());
    EXPECT_TRUE(job->Items()[0]->Uploaded());
    EXPECT_TRUE(Has(S().State(), "\"bgm\":[\"" + job->Items()[0]->ResUuid() + "\"]"));
    EXPECT_TRUE(Has(S().State(), "\"bytes\":{\"full\":300000}"));

    auto icon = Job({MakePhoto("face.jpg", 1000, 700)});
    // Upload kind 2 with a body icon size makes the photo appear in the service's bodyicons list;
    // the test requires that list to be non-empty.
    icon->SetUploadKind(2);
    icon->SetBodyIconSize(96, 64);
    Run(*icon);
    ASSERT_TRUE(icon->Result());
    std::string state = S().State();
    EXPECT_TRUE(Has(state, "\"bodyicons\":[")) << state;
    EXPECT_FALSE(Has(state, "\"bodyicons\":[]"));
}

TEST_F(UploaderTest, ADroppedOrRefusedTransferFailsOnlyItsPicture) {
    S().Admin("/_admin/limits", {{"background", "false"}, {"thumbs", "160x160"}});
    // With parallel off, transfers go one at a time, so the single dropped request is the first
    // one sent.
    S().Admin("/_admin/parallel", {{"value", "false"}});
    // the first request body is cut after a few bytes; the next answer is an error document
    S().Fault("/api/upload.php", {{"drop_after", "2000"}, {"count", "1"}});
    auto job = Job({MakePhoto("a.jpg", 1200, 900), MakePhoto("b.jpg", 1200, 900)});
    Run(*job);
    EXPECT_TRUE(job->Result());
    int uploaded = 0;
    for (auto& i : job->Items()) uploaded += i->Uploaded();
    EXPECT_EQ(uploaded, 2) << "a failed slot stays unsent; the full size still goes";
    auto got = Received();
    // Two photos with slot 1 and the full size make 4 transfers; the dropped one leaves 3.
    EXPECT_EQ(got.size(), 3u);

    // Without a count, every upload in this job is refused, so the one photo stays unsent.
    S().Fault("/api/upload.php", {{"error", "UploadFailed"}});
    auto refused = Job({MakePhoto("c.jpg", 1200, 900)});
    Run(*refused);
    EXPECT_FALSE(refused->Items()[0]->Uploaded());
    // nothing of a photo the service never took stays in the cache
    for (const auto& f : FilesBelow(Cache())) EXPECT_NE(f[0], '-') << f;
}

TEST_F(UploaderTest, ACatalogPhotoGoesWithItsTagsAndLandsInTheBookAlbumWithItsUploadData) {
    S().Admin("/_admin/limits", {{"background", "false"}, {"thumbs", "160x160"}});
    TAlbumList albums;
    TFolder folder(dir.string());
    MakePhoto("t.jpg", 800, 600);
    TCatalogItem* item = folder.FindOrCreateItem("t.jpg", nullptr);
    item->SetKind(1);
    item->SetComment("浜辺");
    for (const char* tag : {"海", "夏"}) {
        // Each tag is a child album under the tags root; adding the item to it gives the item that
        // tag.
        TAlbum* t = albums.GetRootAlbum(atTags)->FindOrCreateChild(tag);
        t->AddItem(item, 0);
    }
    TFolvaneUploader job;
    job.SetFolvaneId("1001");
    job.SetAlbumList(&albums);
    job.AddItem(TFolvaneUploadItem::FromCatalogItem(item, &albums));
    job.Start();
    job.WaitFor();
    ASSERT_TRUE(job.Result());
    std::string state = S().State();
    // The expected order, "夏" then "海", is the reverse of the order the tags were added.
    EXPECT_TRUE(Has(state, "\"tags\":[\"夏\",\"海\"]")) << state.substr(0, 800);
    // After the upload, the job records the book as album "1001" under the album root, holding the
    // item's resource id and comment.
    TAlbum* book = albums.GetRootAlbum(atAlbum)->FindChild("1001");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->GetHostName(), "photo1");
    TAlbumItem* entry = book->FindEntry(item);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Upload().ResourceId, job.Items()[0]->ResUuid());
    EXPECT_EQ(entry->Upload().Comment, "浜辺");
    // the tray draws the states; the job leaves them idle
    EXPECT_EQ(item->GetUploadByte(), usIdle);
}

TEST_F(UploaderTest, TheDecodeScaleIsTheCoarsestThatStillCoversTheSize) {
    // Halving 6000x4000 gives 3000x2000, which still covers 1600x1067, while a quarter gives
    // 1500x1000, which does not; so the answer is 2.
    EXPECT_EQ(UploadDecodeScale(6000, 4000, 1600, 1067), 2);
    // An eighth is exactly 750x500, which still covers, so 8.
    EXPECT_EQ(UploadDecodeScale(6000, 4000, 750, 500), 8);
    // Asking for one more pixel, 751, makes the eighth too small, so 4.
    EXPECT_EQ(UploadDecodeScale(6000, 4000, 751, 500), 4);
    EXPECT_EQ(UploadDecodeScale(1000, 800, 1000, 800), 1);
}

}  // namespace
}  // namespace fv
