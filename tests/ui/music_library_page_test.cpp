// The music library from the service's page, end to end: the home page's "startmybgm" reaches the
// main window through the command frame, the dialog lists the music of the first use's folders
// (the desktop's user folders), a preview plays on a private sound server, a file one byte over the
// limit is refused, one of exactly 10 MB goes to the stand-in, and the service's next page shows on
// the service's tab.
#include <QApplication>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/config.h"
#include "core/engine.h"
#include "music_test_sound.h"
#include "service/music_library.h"
#include "service/stand_in.h"
#include "service/start_params.h"
#include "ui/main/main_window.h"
#include "ui/music/music_library_form.h"
#include "ui/web/frame_folvane_home.h"
#include "ui_test_engine.h"

using namespace fv;
namespace fs = std::filesystem;
using fv::test::WaitUntil;

namespace {

struct MusicFromThePage : fv::test::PrivateEngineTest {
    // an MP3 padded (or cut) to `size` bytes; false without lame
    static bool SizedMp3(const fs::path& p, int64_t size) {
        if (!test::MakeMp3(p, 0.3, "")) return false;
        fs::resize_file(p, static_cast<uintmax_t>(size));
        return true;
    }
};

struct TDialogRun {
    bool Seen = false, Done = false, Played = false;
    QStringList Messages;
    std::vector<int> Beeps;
    int Categories = -1;
    QStringList Captions;
};

// what the test does inside the dialog's own modal loop; the dialog is always closed at the end
void DriveDialog(TMyBgmForm& f, TDialogRun& run, bool sound) {
    f.ShowErrorMessage = [&run](const QString& m) { run.Messages << m; };
    f.Beep = [&run](int kind) { run.Beeps.push_back(kind); };
    auto scanned = [&f] { return f.Scanner() && f.Scanner()->LastScan().Scans >= 1 && !f.Scanning(); };
    if (!WaitUntil(scanned, 20000)) {
        ADD_FAILURE() << "the scan did not end";
        return;
    }
    TCategoryButtonsEx* b = f.Buttons();
    run.Categories = b->CategoryCount();
    if (run.Categories != 1 || b->Category(0).Items.size() != 3) {
        ADD_FAILURE() << "categories " << run.Categories;
        return;
    }
    for (const TButtonItem& item : b->Category(0).Items) run.Captions << item.Caption;

    // a preview of the titled piece, stopped by its play area again
    if (sound) {
        const QPoint play = f.PlayArea({0, 0}).center();
        QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, play);
        run.Played = WaitUntil([&f] { return f.Player()->playbackState() == QMediaPlayer::PlayingState; }, 8000);
        QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, play);
        EXPECT_FALSE(f.PlayingButton().Valid());
    }

    // one byte over: refused before anything is sent
    b->SelectButton({0, 2});
    QTest::mouseClick(f.OkButton(), Qt::LeftButton);
    EXPECT_EQ(f.Uploader(), nullptr);
    EXPECT_TRUE(f.isVisible());

    // exactly 10 MB: sent, and the dialog closes with the service's answer
    b->SelectButton({0, 1});
    QTest::mouseClick(f.OkButton(), Qt::LeftButton);
    EXPECT_NE(f.Uploader(), nullptr);
    EXPECT_TRUE(WaitUntil([&f] { return !f.isVisible(); }, 60000));
}

}  // namespace

TEST_F(MusicFromThePage, StartMyBgmListsPlaysRefusesOneByteOverSendsTenMegabytesAndShowsTheNextPage) {
    ChooseMediaBackend();
    // a short folder: the server's socket path must stay within 108 bytes
    const fs::path soundDir = fs::temp_directory_path() / ("fv-snd-" + std::to_string(::getpid()));
    fs::create_directories(soundDir);
    auto server = std::make_unique<test::TPrivateSoundServer>(soundDir);
    test::TPrivateSoundServer& sound = *server;
    // the first use registers the user's desktop and music folders, as the desktop names them
    const fs::path desktop = root / "Desktop", music = root / "Music";
    fs::create_directories(desktop);
    fs::create_directories(root / "config");
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << desktop.string() << "\"\n"
                                                  << "XDG_MUSIC_DIR=\"" << music.string() << "\"\n";
    std::ofstream(desktop / "todo.txt") << "not music";
    if (!test::MakeMp3(music / "a-song.mp3", 3, "朝の歌")) GTEST_SKIP() << "lame is not installed";
    ASSERT_TRUE(SizedMp3(music / "b-exact.mp3", kBgmMaxFileBytes));
    ASSERT_TRUE(SizedMp3(music / "c-over.mp3", kBgmMaxFileBytes + 1));
    Start();

    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    FVApiParams().Clear();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/api/", base + "/boot.html", base + "/getAppInfo.php", "",
                                       "", 0, 0, 0, true, true, false, false);
    ASSERT_TRUE(FVApiParams().SetParams("mode=disppage,sessionid=test-session,url=" + base + "/home/index.html", false));
    ResetFirstIdleFlag();
    {
        TFolvaneMain2 w;
        w.SetAppInfoRecheck([] { return true; });
        w.resize(1024, 768);
        w.show();
        ASSERT_TRUE(w.Ready());
        TFrameFolvaneHome* home = w.HomeFrame();
        ASSERT_NE(home, nullptr);
        auto idle = [&](const std::function<bool()>& done, int ms = 15000) {
            return WaitUntil([&] {
                w.IdleStep();
                return done();
            }, ms);
        };
        w.IdleStep();
        ASSERT_TRUE(idle([&] { return home->CheckJavaScript("changedFolvaneBrowserTab") && home->CommandFrameLoads() > 0; }));

        // the dialog is modal: the test goes on inside its loop once it is up
        TDialogRun run;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* f = qobject_cast<TMyBgmForm*>(QApplication::activeModalWidget());
            if (!f || run.Seen) return;
            run.Seen = true;
            poll.stop();
            EXPECT_TRUE(MusicLibraryOpen());
            DriveDialog(*f, run, sound.Ok());
            if (f->isVisible()) {
                f->CancelUpload();
                f->done(QDialog::Rejected);
            }
            run.Done = true;
        });
        poll.start();
        home->View()->page()->runJavaScript(QStringLiteral("document.getElementById('mybgm').click()"));
        ASSERT_TRUE(idle([&] { return run.Done; }, 90000)) << "the music library did not open";
        EXPECT_EQ(FVApiParams().Mode(), fvmStartMyBgm);
        EXPECT_EQ(FVApiParams().FolvaneId(), "1001");

        // the registered folders' music: the desktop had none, so one category
        EXPECT_EQ(run.Categories, 1);
        ASSERT_EQ(run.Captions.size(), 3);
        EXPECT_TRUE(run.Captions[0].startsWith(QStringLiteral("朝の歌  [ 0.01MB ]"))) << run.Captions[0].toStdString();
        EXPECT_EQ(run.Captions[1], QStringLiteral("b-exact  [ 10.00MB ]"));
        EXPECT_EQ(run.Captions[2], QStringLiteral("c-over  [ 10.00MB ]"));
        if (sound.Ok()) EXPECT_TRUE(run.Played);
        else std::printf("no preview: %s\n", sound.Reason().c_str());
        EXPECT_EQ(run.Messages, QStringList{QString::fromUtf8(kBgmTooLargeMessage)});
        EXPECT_EQ(run.Beeps, std::vector<int>{16});

        // the stand-in holds the whole file for the book, and its next page is on the service's tab
        EXPECT_NE(svc.Get("/_admin/state").find("\"full\":10485760"), std::string::npos);
        const std::string next = base + "/book/1001/bgm.html";
        EXPECT_TRUE(idle([&] { return home->LocationUrl().rfind(next, 0) == 0; })) << home->LocationUrl();
        EXPECT_EQ(w.ActiveTab(), 0);
        EXPECT_FALSE(MusicLibraryOpen());
        QTest::qWait(300);
        fv::test::SaveScreenshot(w.grab().toImage(), "music_library_next_page");
        w.ForceClose();
    }
    // the folder list the dialog kept, in the program's data folder
    ASSERT_NE(CorvaConfig(), nullptr);
    EXPECT_TRUE(fs::exists(CorvaConfig()->GetMusicLibraryFile())) << CorvaConfig()->GetMusicLibraryFile();
    EXPECT_FALSE(CorvaConfig()->GetNeedBgmLibrarySetup());
    Stop();
    FVApiParams().Clear();
    server.reset();
    std::error_code ec;
    fs::remove_all(soundDir, ec);
}
