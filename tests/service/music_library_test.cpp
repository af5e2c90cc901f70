// The music library's workers: the scanner over a real folder tree (links back up the tree,
// unreadable folders, folders vanishing mid-scan, a cancel in the middle of a folder) and the
// uploader against the stand-in (the size limit at send time, progress, faults, cancel).
#include "service/music_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "id3_builder.h"
#include "library/catalog_item.h"
#include "library/ext_items.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "platform/ui_dispatch.h"
#include "service/start_params.h"
#include "stand_in.h"
#include "temp_dir.h"

namespace fv {
namespace {

namespace fs = std::filesystem;
using namespace fvtest;

void WriteBytes(const fs::path& p, const Id3Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// a tagged "MP3": the tag and some frame-like bytes (the scanner reads only the tag)
void WriteSong(const fs::path& p, const std::string& title) {
    WriteBytes(p, Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(3, title)), 0, 64) + Id3Bytes(2000, 0xFB));
}

struct TScanLog {
    std::vector<std::pair<int, std::string>> Reports;  // state, folder name
    std::function<void(TFolder*, int)> Extra;
};

struct MusicScan : fv::test::TTempDirTest {
    TFolderTreeList tree;
    TScanLog log;
    std::unique_ptr<TBgmFileUpdater> scanner;

    void SetUp() override {
        TTempDirTest::SetUp();
        UiDispatcher();  // this thread serves the scanner's reports
        SetExtraExtensions(".MP3");  // as the engine does
    }
    void TearDown() override {
        scanner.reset();
        TTempDirTest::TearDown();
    }
    TFolder* Register(const fs::path& p) {
        TFolder* f = tree.FindOrCreateFolderByPath(p.string());
        f->SetCheckState(csRegistered);
        return f;
    }
    void StartScanner() {
        scanner = std::make_unique<TBgmFileUpdater>(&tree, [this](TBgmFileUpdater*, TFolder* f, int state) {
            log.Reports.emplace_back(state, f ? f->GetName() : "");
            if (log.Extra) log.Extra(f, state);
        });
        scanner->Start();
    }
    // one whole scan, this thread serving the reports meanwhile
    void Scan() {
        if (!scanner) StartScanner();
        log.Reports.clear();
        const int before = scanner->LastScan().Scans;
        scanner->StartScan();
        WaitPumping([&] { return scanner->LastScan().Scans > before && !log.Reports.empty() &&
                                 log.Reports.back().first == bsScanFinished; }, 10);
    }
    static std::vector<std::string> Titles(TFolder* f) {
        TItemList items;
        f->GetItemsOfKinds(kBgmKindSet, items);
        std::vector<std::string> out;
        for (TCatalogItem* it : items) out.push_back(it->GetFileName() + "=" + it->GetTitle());
        return out;
    }
};

TEST_F(MusicScan, ReadsTitlesOfRegisteredFoldersOnceAndStopsAtLinkLoops) {
    WriteSong(dir / "music/a.mp3", "First");
    WriteBytes(dir / "music/plain.mp3", Id3Bytes(500, 0xFB));  // no tag: an empty title
    WriteBytes(dir / "music/notes.txt", Id3Bytes(10, 'x'));
    WriteSong(dir / "music/album/b.mp3", "Second");
    fs::create_directory_symlink(dir / "music", dir / "music/album/up");  // back to the top
    fs::create_directory_symlink(dir / "music/album", dir / "music/zz-again");
    TFolder* root = Register(dir / "music");
    Scan();

    EXPECT_EQ(Titles(root), (std::vector<std::string>{"a.mp3=First", "plain.mp3="}));
    TFolder* album = root->FindSubFolder("album");
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(Titles(album), (std::vector<std::string>{"b.mp3=Second"}));
    EXPECT_EQ(album->GetCheckState(), csRegistered);  // sub-folders take their parent's state
    TBgmFileUpdater::TScanFigures f = scanner->LastScan();
    EXPECT_EQ(f.SkippedLoops, 2);  // "zz-again" is album once more; "up" is music once more
    EXPECT_EQ(f.TitlesRead, 3);
    // started, each folder walked, finished
    ASSERT_GE(log.Reports.size(), 4u);
    EXPECT_EQ(log.Reports.front(), std::make_pair(int(bsScanStarted), std::string()));
    EXPECT_NE(std::find(log.Reports.begin(), log.Reports.end(), std::make_pair(int(bsFolderDone), std::string("album"))),
              log.Reports.end());
    EXPECT_EQ(log.Reports.back(), std::make_pair(int(bsScanFinished), std::string()));

    // an unchanged rescan reads no tag; a changed file is read again
    Scan();
    EXPECT_EQ(scanner->LastScan().TitlesRead, 0);
    WriteSong(dir / "music/a.mp3", "First, longer now");
    Scan();
    EXPECT_EQ(scanner->LastScan().TitlesRead, 1);
    EXPECT_EQ(Titles(root)[0], "a.mp3=First, longer now");
}

TEST_F(MusicScan, VanishedAndUnreadableFoldersAndFiles) {
    WriteSong(dir / "m/a/1.mp3", "one");
    WriteSong(dir / "m/b/2.mp3", "two");
    WriteSong(dir / "m/c/3.mp3", "three");
    TFolder* root = Register(dir / "m");
    Scan();
    ASSERT_EQ(Titles(root->FindSubFolder("b")).size(), 1u);

    // "b" goes while the scan is in "a", "c" cannot be read any more, a registered root is gone
    Register(dir / "gone");
    log.Extra = [&](TFolder* f, int state) {
        if (state == bsFolderDone && f && f->GetName() == "a") fs::remove_all(dir / "m/b");
    };
    fs::permissions(dir / "m/c", fs::perms::none);
    Scan();
    fs::permissions(dir / "m/c", fs::perms::owner_all);
    EXPECT_EQ(log.Reports.back().first, bsScanFinished);
    TFolder* b = root->FindSubFolder("b");
    if (b) {
        EXPECT_TRUE(Titles(b).empty() || b->IsOffline());
    }
    // the next scan drops the folder that went
    log.Extra = nullptr;
    Scan();
    EXPECT_EQ(root->FindSubFolder("b"), nullptr);
    EXPECT_EQ(Titles(root->FindSubFolder("c")), (std::vector<std::string>{"3.mp3=three"}));

    // a file whose tag is cut short mid-frame: an empty title, the scan goes on
    Id3Bytes cut = Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(3, "never")));
    cut.resize(cut.size() - 4);
    WriteBytes(dir / "m/a/cut.mp3", cut);
    Scan();
    EXPECT_EQ(Titles(root->FindSubFolder("a")), (std::vector<std::string>{"1.mp3=one", "cut.mp3="}));
}

TEST_F(MusicScan, CancelStopsAtTheNextItemAndAScanCanStartAgain) {
    for (int i = 0; i < 40; ++i) WriteSong(dir / "many" / (std::to_string(100 + i) + ".mp3"), "t" + std::to_string(i));
    Register(dir / "many");
    StartScanner();
    std::vector<std::tuple<uint8_t, int32_t, int32_t>> items;  // state, done, total
    scanner->SetReportProc([&](TCorvaThreadBase*, uint8_t state, uint32_t, int32_t done, int32_t total) {
        items.emplace_back(state, done, total);
        if (state == tsProgress && done == 5) scanner->CancelScan();
    });
    Scan();
    ASSERT_FALSE(items.empty());
    // the items report ends with state 2 (3 only when the worker itself ends), short of the total
    EXPECT_EQ(std::get<0>(items.back()), tsFinished);
    EXPECT_LT(std::get<1>(items.back()), 40);
    EXPECT_TRUE(scanner->LastScan().Cancelled);
    EXPECT_EQ(log.Reports.back().first, bsScanFinished);

    // the dialog's restart: cancel, then start; the new scan reads the rest
    scanner->SetReportProc(nullptr);
    scanner->CancelScan();
    Scan();
    EXPECT_FALSE(scanner->LastScan().Cancelled);
    EXPECT_EQ(scanner->LastScan().Items, 40);
    EXPECT_GT(scanner->LastScan().TitlesRead, 0);
}

// ---- uploads against the stand-in

class BgmUpload : public fv::test::TTempDirTest {
protected:
    static void SetUpTestSuite() { gService = new TStandInService(std::string(FV_BINARY_DIR) + "/fvservice"); }
    static void TearDownTestSuite() {
        delete gService;
        gService = nullptr;
    }
    void SetUp() override {
        TTempDirTest::SetUp();
        UiDispatcher();
        S().Reset();
        FVApiParams().Clear();
        FVApiParams().SetParams("sessionid=test-session,getappinfourl=" + S().Base() + "/getAppInfo.php", true);
        FVApiParams().SetParamsFromAppInfo(fvmDispPage, S().Base() + "/api/", "", S().Base() + "/getAppInfo.php", "",
                                           S().Base() + "/remote/", 0, 0, 0, true, true, false, false);
    }
    static TStandInService& S() { return *gService; }
    std::string File(int64_t size) {
        const fs::path p = dir / ("song" + std::to_string(size) + ".mp3");
        Id3Bytes b = Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(3, "s")));
        b.resize(static_cast<size_t>(size), 0xFB);
        WriteBytes(p, b);
        return p.string();
    }
    struct TOutcome {
        bool Ended = false, Result = false;
        std::string Next, Error;
        int64_t Progress = 0;
        int32_t Total = 0;
        uint8_t LastState = 255;
        double Seconds = 0;
    };
    // runs one upload to its end callback; `during` runs on this thread once it has started
    TOutcome Upload(const std::string& path, const std::string& book = "1001",
                    const std::function<void(TBgmUploader*)>& during = nullptr,
                    const std::function<void(THttpClient&)>& setup = nullptr) {
        TOutcome o;
        auto* u = new TBgmUploader();
        u->SetInputs("test-session", book, path, "Title");
        if (setup) setup(u->Client());
        u->SetReportProc([&o](TCorvaThreadBase*, uint8_t state, uint32_t, int32_t done, int32_t total) {
            o.LastState = state;
            o.Progress = done;
            o.Total = total;
        });
        u->SetEndProc([&o](TBgmUploader* up) {
            o.Ended = true;
            o.Result = up->Result();
            o.Next = up->NextPageUrl();
            o.Error = up->ErrorMessage();
        });
        u->SetFreeOnTerminate(true);
        const auto t0 = std::chrono::steady_clock::now();
        u->Start();
        if (during) during(u);
        WaitPumping([&] { return o.Ended; }, 10);
        o.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return o;
    }
    static TStandInService* gService;
};
TStandInService* BgmUpload::gService = nullptr;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(BgmUpload, TheLimitIsExactlyTenMegabytesAtSendTime) {
    TOutcome ok = Upload(File(kBgmMaxFileBytes));
    ASSERT_TRUE(ok.Result) << ok.Error;
    EXPECT_EQ(ok.Next, S().Base() + "/book/1001/bgm.html");
    EXPECT_TRUE(Has(S().State(), "\"full\":10485760"));
    // progress in file bytes, ending with the whole file and state 2
    EXPECT_EQ(ok.Total, kBgmMaxFileBytes);
    EXPECT_EQ(ok.Progress, kBgmMaxFileBytes);
    EXPECT_EQ(ok.LastState, tsFinished);

    S().Reset();
    TOutcome big = Upload(File(kBgmMaxFileBytes + 1));
    EXPECT_FALSE(big.Result);
    EXPECT_EQ(big.Error, kBgmTooLargeMessage);
    EXPECT_FALSE(Has(S().State(), "uploadBgm"));  // nothing was sent

    // a file that grows past the limit after the dialog looked at it is still refused
    const std::string grows = File(1000);
    TOutcome grown = Upload(grows, "1001", nullptr, [&](THttpClient&) { fs::resize_file(grows, kBgmMaxFileBytes + 5); });
    EXPECT_EQ(grown.Error, kBgmTooLargeMessage);
}

TEST_F(BgmUpload, MissingInputsAndFaultsEndWithoutResult) {
    EXPECT_EQ(Upload(File(100), "").Error, "FolvaneId is Empty.");
    EXPECT_EQ(Upload((dir / "none.mp3").string()).Error, "File not found.");
    // the connection goes in the middle of the body
    S().Fault("/api/uploadBgm.php", {{"drop_after", "100000"}});
    TOutcome dropped = Upload(File(2000000));
    EXPECT_FALSE(dropped.Result);
    EXPECT_TRUE(dropped.Next.empty());
    // a service that never answers, with a client that gives up after a second
    S().Fault("/api/uploadBgm.php", {{"hang", "1"}, {"hang_ms", "20000"}});
    TOutcome silent = Upload(File(1000), "1001", nullptr, [](THttpClient& c) { c.SetLowSpeedLimit(1, 1); });
    EXPECT_FALSE(silent.Result);
    EXPECT_LT(silent.Seconds, 10);
}

TEST_F(BgmUpload, CancelEndsTheTransferAtOnce) {
    // the service reads the body slowly: 10 MB would take minutes
    S().Fault("/api/uploadBgm.php", {{"body_rate", "200000"}});
    TOutcome o = Upload(File(kBgmMaxFileBytes), "1001", [](TBgmUploader* u) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        u->Cancel();
    });
    EXPECT_FALSE(o.Result);
    EXPECT_LT(o.Seconds, 3);
    EXPECT_EQ(o.LastState, tsCancelled);
}

}  // namespace
}  // namespace fv
