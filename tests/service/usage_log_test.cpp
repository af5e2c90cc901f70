// The usage log: page visits and times on a fixed clock, the closing of a log per long session,
// its file format, the posted XML line for line, the saver's rule for files it could not post, and
// saves killed at any moment.
#include "service/usage_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "../temp_dir.h"
#include "library/folder.h"
#include "service/start_params.h"
#include "stand_in.h"
#include "../time_zone.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using fv::test::TZone;

// Each test runs on a fixed clock at 2020-05-01 10:00:00, and TearDown passes 0 to
// SetNowForTesting.
class UsageLogTest : public test::TTempDirTest {
protected:
    void SetUp() override {
        TTempDirTest::SetUp();
        SetNowForTesting(EncodeDateTime(2020, 5, 1, 10, 0, 0));
    }
    void TearDown() override {
        SetNowForTesting(0);
        TTempDirTest::TearDown();
    }
    // Moves the fixed clock to another time on the same day.
    static void At(int h, int m, int s, int ms = 0) { SetNowForTesting(EncodeDateTime(2020, 5, 1, h, m, s, ms)); }
    // The log folder is not created until a log is closed to a file.
    std::string Folder() { return (dir / "log").string(); }
};

TEST_F(UsageLogTest, EveryReportCountsAVisitAndOnlyAChangeMovesTime) {
    TFVBLogItem log(Folder());
    log.Initialize();
    log.SetCurrentPage(1);  // from page 0 at 10:00:00
    At(10, 0, 30);
    // A repeated report adds a visit but does not restart the page's timer, so page 1 is timed
    // from 10:00:00, not 10:00:30.
    log.SetCurrentPage(1);  // the same page again: one more visit, no time moved
    At(10, 1, 0);
    log.SetCurrentPage(0);
    EXPECT_EQ(log.GetPageCount(1), 2);
    EXPECT_EQ(log.GetPageCount(0), 1);
    EXPECT_EQ(log.GetPageSecond(0), 0);
    // Page 1 ran from 10:00:00 to 10:01:00, so 60 s; page 0 was left at once, so 0 s.
    EXPECT_EQ(log.GetPageSecond(1), 60);

    // a span of 1 day, 2 hours, 3 minutes and 4.7 seconds counts 93784 whole seconds
    SetNowForTesting(EncodeDateTime(2020, 5, 2, 12, 4, 4, 700));
    log.SetCurrentPage(2);
    EXPECT_EQ(log.GetPageSecond(0), 93784);
}

TEST_F(UsageLogTest, ANewLongSessionClosesTheLogOnceAndNeverOverAnExistingFile) {
    TFVBLogItem log(Folder());
    log.Initialize();
    log.SetLongSessionId("ls-1");
    // Setting the same id again does not close anything, and the first id writes no file, so the
    // folder is still absent.
    log.SetLongSessionId("ls-1");
    EXPECT_FALSE(fs::exists(dir / "log"));
    log.SetLogUrl("http://x/log");
    log.SetCurrentPage(1);
    log.Uploaded(3, 40);
    log.Uploaded(0, 5);  // no photos: no record
    At(10, 2, 0);
    // A different id closes the log into "ls-1.upl" and resets the counters.
    log.SetLongSessionId("ls-2");
    ASSERT_TRUE(fs::exists(dir / "log" / "ls-1.upl"));
    EXPECT_EQ(log.GetPageCount(1), 0) << "the closed log starts a new period";

    TFVBLogItem back(Folder());
    ASSERT_TRUE(back.InportDataFromFile((dir / "log" / "ls-1.upl").string()));
    EXPECT_EQ(back.LongSessionId(), "ls-1");
    EXPECT_EQ(back.LogUrl(), "http://x/log");
    EXPECT_EQ(back.GetPageCount(1), 1);
    // Page 1 was entered at 10:00:00 and closed at 10:02:00, so 120 s.
    EXPECT_EQ(back.GetPageSecond(1), 120);
    // Only Uploaded(3, 40) made a record; the zero-photo call did not.
    EXPECT_EQ(back.GetUploadTimeRecord().Count, 1);

    // the file of "ls-2" is there already: it stays as it is and the counters go on
    std::ofstream(dir / "log" / "ls-2.upl") << "kept";
    log.SetCurrentPage(1);
    log.SetLongSessionId("ls-3");
    EXPECT_EQ(test::ReadFileText(dir / "log" / "ls-2.upl"), "kept");
    // The count is 1, not 0, which shows the counters were not reset because the log could not be
    // closed over the existing file.
    EXPECT_EQ(log.GetPageCount(1), 1);
    // a session id that is no file name writes nothing
    log.SetLongSessionId("../../evil");
    log.SetLongSessionId("ls-4");
    // The traversal id writes no file outside the folder.
    EXPECT_FALSE(fs::exists(dir / "evil.upl"));
}

TEST_F(UsageLogTest, TheFileReaderRefusesOtherVersionsAndDamage) {
    TFVBLogItem log(Folder());
    log.Uploaded(2, 7);
    // The round trip must not throw; each copy below changes one byte, or cuts the last one, and
    // must throw either the log error or the upload-record error shown.
    std::string bytes = log.Encode();
    TFVBLogItem t;
    EXPECT_NO_THROW(t.Decode(bytes));
    std::string v2 = bytes;
    v2[0] = '\x02';
    EXPECT_THROW(t.Decode(v2), EFVBLogItemError);
    std::string rec = bytes;
    rec[rec.size() - 12] = '\x02';
    EXPECT_THROW(t.Decode(rec), EFVBUploadTimeItemError);
    EXPECT_THROW(t.Decode(bytes.substr(0, bytes.size() - 1)), EFVBLogItemError);
    std::string count = bytes;
    count[count.size() - 16] = '\x7f';
    EXPECT_THROW(t.Decode(count), EFVBLogItemError);
    std::string text = bytes;
    text[7] = '\x7f';
    EXPECT_THROW(t.Decode(text), EFVBLogItemError);
    // a start time beyond any date (it becomes the document's date text)
    std::string when = bytes;
    when[4 + 4 + 4 + 7] = '\x49';
    EXPECT_THROW(t.Decode(when), EFVBLogItemError);
    // a page time of 100000 days still counts in 32 bits
    std::string days = bytes;
    const double span = 100000.0;
    // The double at offset 24 is a page time in days. 100000 days is 8.64e9 s, more than
    // INT32_MAX, so the reader clamps it to INT32_MAX.
    std::memcpy(&days[24], &span, 8);
    TFVBLogItem big;
    big.Decode(days);
    EXPECT_EQ(big.GetPageSecond(0), INT32_MAX);
}

TEST_F(UsageLogTest, TheXmlGoesLineForLineWithTheRealLocalOffset) {
    // TZone sets the time zone for this scope. In POSIX TZ syntax "JST-9" means UTC+9, so the
    // start time reads +09:00.
    TZone zone("JST-9");
    TFVBLogItem log(Folder());
    log.SetCurrentPage(1);
    At(10, 0, 20);
    // Page 1 (PhotoLibrary) ran 20 s; returning to page 0 counts one FolvaneDotNet visit of 0 s.
    log.SetCurrentPage(0);
    log.Uploaded(4, 30);
    TFolderCensus c;
    // Each group holds folder count, photo count, then counts for the 4096, 2048, 1024, 512 and 0
    // buckets. The totals are 2+0+1 = 3 folders and 10+0+5 = 15 photos.
    c.Groups[0] = {2, 10, 1, 2, 3, 4, 0};
    c.Groups[2] = {1, 5, 0, 0, 0, 0, 5};
    std::string xml = BuildLogXml(log, c, 4096 + 1023, "1,2,3,4");
    const std::string want =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<FolvaneBrowserLog applicationversion=\"1.2.3.4\" starttime=\"2020-05-01T10:00:00+09:00\">\r\n"
        "<browselogs>\r\n"
        "<browselog mode=\"FolvaneDotNet\" number=\"1\" totalsecond=\"0\"/>\r\n"
        "<browselog mode=\"PhotoLibrary\" number=\"1\" totalsecond=\"20\"/>\r\n"
        "<browselog mode=\"BgmLibrary\" number=\"0\" totalsecond=\"0\"/>\r\n"
        "<browselog mode=\"PhotoLibraryUploader\" number=\"1\" totalsecond=\"30\">\r\n"
        "<uploadlog photonum=\"4\" totalsecond=\"30\"/>\r\n"
        "</browselog>\r\n"
        "</browselogs>\r\n"
        "<photoindexs dirnum=\"3\" totalnum=\"15\">\r\n"
        "<position name=\"default\" dirnum=\"2\" totalnum=\"10\">\r\n"
        "<photoindex size=\"4096\" totalnum=\"1\"/>\r\n"
        "<photoindex size=\"2048\" totalnum=\"2\"/>\r\n"
        "<photoindex size=\"1024\" totalnum=\"3\"/>\r\n"
        "<photoindex size=\"512\" totalnum=\"4\"/>\r\n"
        "<photoindex size=\"0\" totalnum=\"0\"/>\r\n"
        "</position>\r\n"
        "<position name=\"addUnderSystemDir\" dirnum=\"0\" totalnum=\"0\">\r\n"
        "<photoindex size=\"4096\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"2048\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"1024\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"512\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"0\" totalnum=\"0\"/>\r\n"
        "</position>\r\n"
        "<position name=\"addOtherwise\" dirnum=\"1\" totalnum=\"5\">\r\n"
        "<photoindex size=\"4096\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"2048\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"1024\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"512\" totalnum=\"0\"/>\r\n"
        "<photoindex size=\"0\" totalnum=\"5\"/>\r\n"
        "</position>\r\n"
        "</photoindexs>\r\n"
        "<cash kbyes=\"4\"/>\r\n"
        "</FolvaneBrowserLog>\r\n";
    EXPECT_EQ(xml, want);
    {
        TZone utc("EST5");
        EXPECT_EQ(LocalUtcOffsetText(EncodeDateTime(2020, 1, 1)), "-05:00");
    }
}

TEST_F(UsageLogTest, TheCensusBucketsPhotosByWidthOrMoreThanHeightAndMovesTheUsersFoldersToDefault) {
    TFolder top("top");
    auto add = [](TFolder* f, const std::string& name, int w, int h, uint8_t kind = 1) {
        TCatalogItem* item = f->FindOrCreateItem(name, nullptr);
        item->SetKind(kind);
        item->SetSize(w, h);
    };
    add(&top, "a.jpg", 5000, 300);  // 4096
    // A width equal to 4096 counts as 4096, but a height must exceed it, so 300x4096 falls to
    // 2048.
    add(&top, "b.jpg", 300, 4096);  // the height must exceed the limit: 2048
    add(&top, "c.jpg", 4096, 300);  // 4096
    add(&top, "d.mp3", 0, 0, 6);    // music counts for nothing
    TFolder* pictures = top.AddSubFolder("Pictures");
    add(pictures, "e.jpg", 100, 100);  // 0
    TFolder* excluded = top.AddSubFolder("excluded");
    add(excluded, "f.jpg", 600, 600);
    // Check state 2 keeps this folder and its photo out of the census.
    excluded->SetCheckState(2);
    TCensusRoots roots;
    roots.Others = {&top};
    roots.Special[1] = pictures;
    TFolderCensus c = SetupFolderData(roots);
    // Top has one folder with three photos; the music file is not counted: two at 4096 and one at
    // 2048.
    EXPECT_EQ(c.Groups[2], (std::array<int32_t, 7>{1, 3, 2, 1, 0, 0, 0}));
    // The folder in Special[1] is counted in group 0, with its 100x100 photo in the 0 bucket.
    EXPECT_EQ(c.Groups[0], (std::array<int32_t, 7>{1, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(c.Groups[1], (std::array<int32_t, 7>{}));
}

TEST_F(UsageLogTest, AFileStaysUntilThePostReachesTheServiceAndAnUnreadableOneStays) {
    TStandInService s(std::string(FV_BINARY_DIR) + "/fvservice");
    s.Admin("/_admin/longsession", {{"id", "ls-7"}, {"state", "valid"}});
    TFVBLogItem log(Folder());
    log.SetLogUrl(s.Base() + "/log/saveLog.php");
    log.SetLongSessionId("ls-7");
    log.SetCurrentPage(1);
    log.SetLongSessionId("ls-8");
    ASSERT_TRUE(fs::exists(dir / "log" / "ls-7.upl"));
    std::string v2 = test::ReadFileText(dir / "log" / "ls-7.upl");
    // A version byte of 2 makes the copy unreadable; the saver must leave it in place.
    v2[0] = '\x02';
    std::ofstream(dir / "log" / "old.upl", std::ios::binary) << v2;

    TFVBLogSaver saver(Folder());
    // Only the first post gets a 503, so the first round keeps ls-7.upl and the second deletes it.
    s.Fault("/log/saveLog.php", {{"status", "503"}, {"count", "1"}});
    saver.SaveAll();
    EXPECT_TRUE(fs::exists(dir / "log" / "ls-7.upl"));
    saver.SaveAll();
    EXPECT_FALSE(fs::exists(dir / "log" / "ls-7.upl"));
    EXPECT_TRUE(fs::exists(dir / "log" / "old.upl"));
    std::string state = s.State();
    // The state is JSON, so the quotes inside the posted XML appear escaped.
    EXPECT_TRUE(Has(state, "\\\"PhotoLibrary\\\" number=\\\"1\\\"")) << state.substr(0, 800);
    // The posted logs sit between "logs":[ and ],"finishedback"; a single <browselogs> inside
    // shows ls-7 was posted once.
    size_t from = state.find("\"logs\":["), to = state.find("],\"finishedback\"");
    ASSERT_NE(from, std::string::npos);
    std::string logs = state.substr(from, to - from);
    size_t first = logs.find("<browselogs>");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(logs.find("<browselogs>", first + 1), std::string::npos) << "posted once";
}

TEST_F(UsageLogTest, ALogWaitsWhileTheServiceIsDownAndIsPostedOnceWhenItIsBack) {
    const std::string program = std::string(FV_BINARY_DIR) + "/fvservice";
    auto s = std::make_unique<TStandInService>(program);
    const std::string base = s->Base();
    // The port is kept so the service can be started again at the same base URL.
    const std::string port = base.substr(base.rfind(':') + 1);
    TFVBLogItem log(Folder());
    log.SetLogUrl(base + "/log/saveLog.php");
    log.SetLongSessionId("ls-9");
    log.SetCurrentPage(1);
    At(10, 0, 42);
    log.SetCurrentPage(0);
    log.Uploaded(3, 17);
    log.SetLongSessionId("ls-10");
    ASSERT_TRUE(fs::exists(dir / "log" / "ls-9.upl"));
    s->Stop();
    s.reset();

    // nobody listens: the post never reached the service, so the file stays, round after round
    TFVBLogSaver saver(Folder());
    saver.SaveAll();
    saver.SaveAll();
    EXPECT_TRUE(fs::exists(dir / "log" / "ls-9.upl"));

    s = std::make_unique<TStandInService>(program, std::vector<std::string>{"--port", port});
    ASSERT_EQ(s->Base(), base);
    // the service takes a log only with a long session it knows
    s->Admin("/_admin/longsession", {{"id", "ls-9"}, {"state", "valid"}});
    saver.SaveAll();
    EXPECT_FALSE(fs::exists(dir / "log" / "ls-9.upl"));
    // The second round finds no file, so nothing is posted twice.
    saver.SaveAll();
    std::string state = s->State();
    size_t from = state.find("\"logs\":["), to = state.find("],\"finishedback\"");
    ASSERT_NE(from, std::string::npos);
    std::string logs = state.substr(from, to - from);
    size_t first = logs.find("<FolvaneBrowserLog ");
    ASSERT_NE(first, std::string::npos) << logs.substr(0, 600);
    EXPECT_EQ(logs.find("<FolvaneBrowserLog ", first + 1), std::string::npos) << "posted once";
    EXPECT_TRUE(Has(logs, "starttime=\\\"2020-05-01T10:00:00")) << logs.substr(0, 600);
    // Page 1 ran from 10:00:00 to 10:00:42, which gives the expected 42.
    EXPECT_TRUE(Has(logs, "<browselog mode=\\\"PhotoLibrary\\\" number=\\\"1\\\" totalsecond=\\\"42\\\"/>"))
        << logs.substr(0, 600);
    EXPECT_TRUE(Has(logs, "<uploadlog photonum=\\\"3\\\" totalsecond=\\\"17\\\"/>")) << logs.substr(0, 600);
}

TEST_F(UsageLogTest, ASaveKilledAtAnyMomentLeavesEveryClosedLogAndTheRunningOneWhole) {
    // The fixed seed makes each run use the same kill times.
    std::mt19937 random(20261213);
    int kills = 0;
    for (int round = 0; round < 30; ++round) {
        fs::remove_all(dir / "log");
        int confirmed[2];
        ASSERT_EQ(pipe(confirmed), 0);
        pid_t child = fork();
        if (child == 0) {
            close(confirmed[0]);
            TFVBLogItem log(Folder());
            log.SetLogUrl("http://127.0.0.1:9/log/saveLog.php");
            log.SetLongSessionId("ls-0");
            // The child leaves this loop only through _exit, so it is still alive when the parent
            // kills it, which is what the test's count of 30 kills relies on.
            for (int i = 1;; ++i) {
                log.SetCurrentPage(i % 3);
                // Finalize runs on every pass, so a kill can land during any save.
                log.Uploaded(i, i);
                log.Finalize();
                if (i % 4 == 0) {
                    log.SetLongSessionId("ls-" + std::to_string(i / 4));
                    // "ls-(i/4 - 1).upl" is written when the call returns
                    int closed = i / 4 - 1;
                    if (write(confirmed[1], &closed, sizeof closed) != sizeof closed) _exit(1);
                }
            }
        }
        // The parent closes its copy of the write end, so reads hit end of file once the child is
        // dead.
        close(confirmed[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        if (kill(child, SIGKILL) == 0) ++kills;
        waitpid(child, nullptr, 0);
        std::vector<int> closed;
        int n;
        while (read(confirmed[0], &n, sizeof n) == sizeof n) closed.push_back(n);
        close(confirmed[0]);
        for (int c : closed) EXPECT_TRUE(fs::exists(dir / "log" / ("ls-" + std::to_string(c) + ".upl"))) << round;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "log", ec)) {
            std::string name = e.path().filename().string();
            if (name != "FVBLOG" && e.path().extension() != ".upl") continue;
            TFVBLogItem back;
            EXPECT_TRUE(back.InportDataFromFile(e.path().string())) << "round " << round << ": " << name;
            if (name != "FVBLOG") {
                // Each closed log holds exactly the four Uploaded calls from i = 4k+1 to 4k+4, so
                // a log that was only partly written would show up here.
                EXPECT_EQ(back.GetUploadTimeRecord().Count, 4) << "round " << round << ": " << name;
            }
        }
    }
    EXPECT_EQ(kills, 30);
}

}  // namespace
}  // namespace fv
