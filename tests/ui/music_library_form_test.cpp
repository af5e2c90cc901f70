// The music library dialog over real folders: the first use's folders, categories and their
// buttons, previews on a private sound server, uploads against the stand-in, the one-at-a-time
// rule and the saved folder list; with screenshots of its states.
#include <gtest/gtest.h>

#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "core/data_file.h"
#include "library/catalog_item.h"
#include "library/ext_items.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "music_test_sound.h"
#include "service/music_library.h"
#include "service/stand_in.h"
#include "service/start_params.h"
#include "temp_dir.h"
#include "ui/music/music_library_form.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui_test_app.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, a config and options that point into it; `messages` and
// `beeps` collect what the form would have shown or sounded, so the tests can check them without
// any real message box.
struct MusicLibraryForm : fv::test::TTempDirTest {
    TFolvaneConfigItem config;
    TMusicLibraryOptions options;
    QStringList messages;
    std::vector<int> beeps;

    // The base set-up runs first because `dir` comes from it; Desktop and Music are created empty
    // so that each test starts with both first-use folders present and adds only the files it
    // needs.
    void SetUp() override {
        TTempDirTest::SetUp();
        ChooseMediaBackend();
        test::App();
        InstallQtUiDispatcher();
        SetExtraExtensions(".MP3");
        options.LibraryFile = (dir / "BgmLib.tdb").string();
        options.DesktopFolder = (dir / "Desktop").string();
        options.MusicFolder = (dir / "Music").string();
        options.Config = &config;
        fs::create_directories(dir / "Desktop");
        fs::create_directories(dir / "Music");
    }
    // The message and beep hooks are replaced before Prepare, so anything raised while the form
    // prepares lands in the fixture; the default book "1001" is the one the upload test later
    // expects in the next page URL.
    std::unique_ptr<TMyBgmForm> Open(const std::string& book = "1001") {
        auto f = std::make_unique<TMyBgmForm>(nullptr, "test-session", book, options);
        f->ShowErrorMessage = [this](const QString& m) { messages << m; };
        f->Beep = [this](int kind) { beeps.push_back(kind); };
        f->Prepare();
        f->show();
        return f;
    }
    // Both parts are needed: before the first scan starts nothing is scanning yet, so
    // `!Scanning()` alone would pass too early; the count shows a scan has finished.
    static bool ScanDone(TMyBgmForm& f) { return f.Scanner()->LastScan().Scans >= 1 && !f.Scanning(); }
    // Skips the test when the encoder is missing instead of failing it, since the file cannot be
    // made.
    void Mp3(const fs::path& p, double seconds, const std::string& title) {
        if (!test::MakeMp3(p, seconds, title)) GTEST_SKIP() << "lame is not installed";
    }
};

// Three tracks: one untitled, one titled, one in a subfolder; the desktop holds only a text file,
// so it must be registered yet get no category.
TEST_F(MusicLibraryForm, FirstUseRegistersDesktopAndMusicAndListsTheirMusic) {
    Mp3(dir / "Music/b-side.mp3", 0.5, "");
    Mp3(dir / "Music/a.mp3", 0.5, "朝の歌");
    Mp3(dir / "Music/Album/c.mp3", 0.5, "Third");
    std::ofstream(dir / "Desktop/notes.txt") << "no music here";
    auto f = Open();
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*f); }));
    EXPECT_FALSE(config.GetNeedBgmLibrarySetup());
    // both folders registered; the desktop without music gets no category
    EXPECT_EQ(f->Folders()->FindOrCreateFolderByPath(options.DesktopFolder)->GetCheckState(), csRegistered);
    TCategoryButtonsEx* b = f->Buttons();
    // Music's own files form one category and Album the other; the desktop has no music, so two
    // and not three.
    ASSERT_EQ(b->CategoryCount(), 2);
    EXPECT_EQ(b->Category(0).Caption, "Music");
    EXPECT_EQ(b->Category(1).Caption, "Album");
    EXPECT_EQ(b->Category(0).Colour, QColor(0x92, 0xb0, 0xca));  // 13283474
    // Only a.mp3 and b-side.mp3 sit directly in Music; c.mp3 counts under Album.
    ASSERT_EQ(b->Category(0).Items.size(), 2u);
    const TButtonItem& first = b->Category(0).Items[0];
    // the title when there is one, else the name without its extension; the size in MB
    EXPECT_TRUE(first.Caption.startsWith(QStringLiteral("朝の歌  [ 0.00MB ]"))) << first.Caption.toStdString();
    EXPECT_TRUE(b->Category(0).Items[1].Caption.startsWith(QStringLiteral("b-side  [ "))) << b->Category(0).Items[1].Caption.toStdString();
    EXPECT_TRUE(first.Hint.startsWith(QStringLiteral("名前　： a.mp3\r\n場所　： ") + QString::fromStdString((dir / "Music").string())));
    EXPECT_TRUE(first.Hint.endsWith(QStringLiteral("\r\n情報　： 朝の歌")));
    // b-side.mp3 has no title, so its hint ends without the information line.
    EXPECT_FALSE(b->Category(0).Items[1].Hint.contains(QStringLiteral("情報")));
    EXPECT_EQ(b->Selected(), (TButtonRef{0, 0}));  // the first button added
    EXPECT_EQ(static_cast<QStackedWidget*>(b->parentWidget())->currentWidget(), b);

    // hints: the play area, the rest of a button, a category header
    const QRect r0 = b->ButtonRect({0, 0});
    // Ten pixels in from the right edge falls inside the play area, whose hint differs from the
    // rest of the button.
    EXPECT_EQ(f->HintAt(QPoint(r0.right() - 10, r0.center().y())), QStringLiteral("試聴"));
    // HintAt gives the hint with "\n" where the button's own Hint above uses "\r\n".
    EXPECT_TRUE(f->HintAt(QPoint(10, r0.center().y())).startsWith(QStringLiteral("名前　： a.mp3\n")));
    EXPECT_EQ(f->HintAt(QPoint(10, b->HeaderRect(1).center().y())),
              QStringLiteral("場所： %1\n曲数： 1").arg(QString::fromStdString((dir / "Music/Album").string())));

    // the keyboard moves through the open categories' buttons
    b->setFocus();
    // From {0,0} the first Down reaches {0,1}, the last button of Music, and the second crosses
    // into Album at {1,0}; Up crosses back to {0,1}.
    QTest::keyClick(b, Qt::Key_Down);
    QTest::keyClick(b, Qt::Key_Down);
    EXPECT_EQ(b->Selected(), (TButtonRef{1, 0}));
    QTest::keyClick(b, Qt::Key_Up);
    EXPECT_EQ(b->Selected(), (TButtonRef{0, 1}));

    // the folder list is saved on clean-up and read back by the next dialog
    f->close();
    f->CleanUp();
    f.reset();
    ASSERT_TRUE(fs::exists(options.LibraryFile));
    auto again = Open();
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*again); }));
    EXPECT_EQ(again->Buttons()->CategoryCount(), 2);
    again->close();
    again->CleanUp();
    again.reset();
    // Saving a second time may leave the list under the backup name or the main name; either
    // counts as kept.
    EXPECT_TRUE(fs::exists(DataFileBackupName(options.LibraryFile)) || fs::exists(options.LibraryFile));
}

// A library file that cannot be read must not stop the dialog: it starts with no list, and with no
// music the empty picture shows.
TEST_F(MusicLibraryForm, NoMusicShowsThePictureAndAnUnreadableListStartsEmpty) {
    std::ofstream(options.LibraryFile) << "not a data file";
    auto f = Open();
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*f); }));
    EXPECT_EQ(f->Buttons()->CategoryCount(), 0);
    EXPECT_TRUE(f->NoMusicPanel()->isVisible());
    test::SaveScreenshot(f->grab().toImage(), "music_library_empty");
    // a click on the splitter's grip hides the folder tree and the next one brings it back
    QSplitterHandle* grip = f->Splitter()->handle(1);
    const QPoint middle(grip->width() / 2, grip->height() / 2);
    const int treeWidth = f->Splitter()->sizes().value(0);
    ASSERT_GT(treeWidth, 0);
    QTest::mouseClick(grip, Qt::LeftButton, {}, middle);
    EXPECT_FALSE(f->Splitter()->LeftShown());
    EXPECT_EQ(f->Splitter()->sizes().value(0), 0);
    EXPECT_TRUE(grip->isVisible());
    QTest::mouseClick(grip, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(f->Splitter()->LeftShown());
    EXPECT_EQ(f->Splitter()->sizes().value(0), treeWidth);
    // Enter and Space with nothing listed do nothing
    QTest::keyClick(f->Buttons(), Qt::Key_Return);
    QTest::keyClick(f->Buttons(), Qt::Key_Space);
    EXPECT_EQ(f->Uploader(), nullptr);
    EXPECT_TRUE(messages.isEmpty());
}

// The sound server is private to the test, so previews play without a real audio device; without
// it the test is skipped.
TEST_F(MusicLibraryForm, PreviewPlaysOnTheNullSinkAndStopsAtTheEnd) {
    test::TPrivateSoundServer sound(dir);
    if (!sound.Ok()) GTEST_SKIP() << sound.Reason();
    Mp3(dir / "Music/short.mp3", 0.6, "Short");
    Mp3(dir / "Music/long.mp3", 4, "Long");
    std::ofstream(dir / "Music/broken.mp3") << "ID3 this is no music at all";
    auto f = Open();
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*f); }));
    TCategoryButtonsEx* b = f->Buttons();
    ASSERT_EQ(b->CategoryCount(), 1);
    // Three buttons listed, one per file, including the one that cannot play.
    ASSERT_EQ(b->Category(0).Items.size(), 3u);  // broken, long, short
    auto playArea = [&](int i) { return f->PlayArea({0, i}).center(); };

    // a click outside the right 64 pixels only selects
    QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, QPoint(20, b->ButtonRect({0, 1}).center().y()));
    EXPECT_EQ(b->Selected(), (TButtonRef{0, 1}));
    EXPECT_FALSE(f->PlayingButton().Valid());

    // the long one plays; its play area stops it again
    QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, playArea(1));
    EXPECT_EQ(f->PlayingButton(), (TButtonRef{0, 1}));
    ASSERT_TRUE(test::WaitUntil([&] { return f->Player()->playbackState() == QMediaPlayer::PlayingState; }));
    QTest::mouseMove(b->viewport(), playArea(1));
    test::SaveScreenshot(f->grab().toImage(), "music_library_playing");
    // While a button plays, its play area's hint changes from 試聴 to 停止.
    EXPECT_EQ(f->HintAt(playArea(1)), QStringLiteral("停止"));
    QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, playArea(1));
    EXPECT_FALSE(f->PlayingButton().Valid());
    EXPECT_EQ(f->Player()->playbackState(), QMediaPlayer::StoppedState);

    // the short one plays to its end, which stops the preview (Space starts it)
    b->SelectButton({0, 2});
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Space);
    EXPECT_EQ(f->PlayingButton(), (TButtonRef{0, 2}));
    ASSERT_TRUE(test::WaitUntil([&] { return f->Player()->playbackState() == QMediaPlayer::PlayingState; }));
    // The 0.6 second file ends well inside the 6000 ms wait, and reaching the end must clear the
    // playing button on its own.
    EXPECT_TRUE(test::WaitUntil([&] { return !f->PlayingButton().Valid(); }, 6000));

    // a file that is no music: no sound, no crash, the dialog goes on
    QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, playArea(0));
    // The unplayable file fails to play, and the preview must clear itself rather than stay marked
    // as playing.
    EXPECT_TRUE(test::WaitUntil([&] { return !f->PlayingButton().Valid(); }, 6000));
    // another preview starting stops the one before; closing the dialog stops it too
    QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, playArea(1));
    // Starting the short one while the long one plays leaves only the short one marked.
    QTest::mouseClick(b->viewport(), Qt::LeftButton, {}, playArea(2));
    EXPECT_EQ(f->PlayingButton(), (TButtonRef{0, 2}));
    f->close();
    f->CleanUp();
    // Checked before `f` is destroyed so that Player() is still there; CleanUp is what stops the
    // sound.
    EXPECT_EQ(f->Player()->playbackState(), QMediaPlayer::StoppedState);
}

// ---- uploads

class MusicUpload : public MusicLibraryForm {
protected:
    // One service process serves the whole suite; its program is taken from the build folder.
    static void SetUpTestSuite() { gService = new TStandInService(std::string(FV_BINARY_DIR) + "/fvservice"); }
    static void TearDownTestSuite() {
        delete gService;
        gService = nullptr;
    }
    void SetUp() override {
        MusicLibraryForm::SetUp();
        // Reset before every test so that faults and recorded state from an earlier test do not
        // carry over.
        gService->Reset();
        FVApiParams().Clear();
        // The session id matches the "test-session" that Open passes to the form.
        FVApiParams().SetParams("sessionid=test-session,getappinfourl=" + gService->Base() + "/getAppInfo.php", true);
        FVApiParams().SetParamsFromAppInfo(fvmDispPage, gService->Base() + "/api/", "", gService->Base() + "/getAppInfo.php",
                                           "", gService->Base() + "/remote/", 0, 0, 0, true, true, false, false);
    }
    // A short track is made and then cut or padded to the exact byte count;
    // std::filesystem::resize_file fills any added bytes with zeros.
    void SizedMp3(const fs::path& p, int64_t size) {
        Mp3(p, 0.3, "");
        fs::resize_file(p, static_cast<uintmax_t>(size));
    }
    static TStandInService* gService;
};
TStandInService* MusicUpload::gService = nullptr;

TEST_F(MusicUpload, ExactlyTenMegabytesUploadsAndOneByteMoreIsRefused) {
    // The names sort the exact-size file to index 0 and the oversized one to index 1, which the
    // selections below rely on.
    SizedMp3(dir / "Music/a-exact.mp3", kBgmMaxFileBytes);
    SizedMp3(dir / "Music/b-over.mp3", kBgmMaxFileBytes + 1);
    auto f = Open();
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*f); }));
    ASSERT_EQ(f->Buttons()->Category(0).Items.size(), 2u);

    f->Buttons()->SelectButton({0, 1});
    QTest::mouseClick(f->OkButton(), Qt::LeftButton);
    // The oversized file is refused before any upload: one message, one beep, no uploader, and the
    // dialog stays open.
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(kBgmTooLargeMessage)});
    EXPECT_EQ(beeps, std::vector<int>{16});
    EXPECT_EQ(f->Uploader(), nullptr);
    EXPECT_TRUE(f->isVisible());

    f->Buttons()->SelectButton({0, 0});
    f->Buttons()->setFocus();
    QTest::keyClick(f->Buttons(), Qt::Key_Return);  // Enter registers
    ASSERT_NE(f->Uploader(), nullptr);
    // The whole upload may take up to 30 seconds; success closes the dialog as accepted.
    ASSERT_TRUE(test::WaitUntil([&] { return !f->isVisible(); }, 30000));
    EXPECT_EQ(f->result(), QDialog::Accepted);
    EXPECT_EQ(f->NextPageUrl(), QString::fromStdString(gService->Base() + "/book/1001/bgm.html"));
    // The service must record the full size as 10485760 bytes, which is 10 × 1024 × 1024, so the
    // file at the limit went up whole.
    EXPECT_NE(gService->State().find("\"full\":10485760"), std::string::npos);
}

TEST_F(MusicUpload, CancelKeepsTheDialogOpenAndAFailureSaysSo) {
    SizedMp3(dir / "Music/song.mp3", 4000000);
    // For one request the service slows the body, so the 4,000,000-byte upload is still running
    // when progress shows and Cancel is pressed.
    gService->Fault("/api/uploadBgm.php", {{"body_rate", "400000"}, {"count", "1"}});
    auto f = Open();
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*f); }));
    QTest::mouseClick(f->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(test::WaitUntil([&] { return f->UploadPanel()->isVisible() && f->ProgressBar()->value() > 0; }, 8000));
    test::SaveScreenshot(f->grab().toImage(), "music_library_uploading");
    QTest::mouseClick(f->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(f->Uploader(), nullptr);
    EXPECT_TRUE(f->isVisible());  // the first cancel ends the upload only
    // a dropped connection: the failure message, the dialog stays
    gService->Fault("/api/uploadBgm.php", {{"drop_after", "50000"}, {"count", "1"}});
    QTest::mouseClick(f->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(test::WaitUntil([&] { return !messages.isEmpty(); }, 15000));
    EXPECT_EQ(messages.back(), QString::fromUtf8(kBgmUploadFailedMessage));
    EXPECT_EQ(beeps.back(), 48);
    EXPECT_TRUE(f->isVisible());
    // With no upload running, Cancel closes the dialog and its result is Rejected.
    QTest::mouseClick(f->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), QDialog::Rejected);
}

// The timer fires inside the first dialog's modal loop; the nested call must return at once
// without opening, so the lambda can go on to close the first dialog through activeModalWidget.
// Both calls give empty strings, and afterwards no dialog counts as open.
TEST_F(MusicLibraryForm, OneDialogAtATime) {
    options.Config = &config;
    QString second = QStringLiteral("not asked");
    bool secondDone = false;
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(MusicLibraryOpen());
        second = ShowMusicLibrary(nullptr, "s", "1001", options);
        secondDone = true;
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    const QString first = ShowMusicLibrary(nullptr, "s", "1001", options);
    EXPECT_TRUE(secondDone);
    EXPECT_TRUE(second.isEmpty());
    EXPECT_TRUE(first.isEmpty());
    EXPECT_FALSE(MusicLibraryOpen());
}

// screenshots at the screen's ratio (the suite runs again at ratio 2): scanning a big folder
TEST_F(MusicLibraryForm, HiDpiScanningScreenshot) {
    // One track plus 1500 copies named copy1000 to copy2499 gives the 1501 buttons expected below.
    Mp3(dir / "Music/one.mp3", 0.3, "One");
    for (int i = 0; i < 1500; ++i)
        fs::copy_file(dir / "Music/one.mp3", dir / "Music" / ("copy" + std::to_string(1000 + i) + ".mp3"));
    auto f = Open();
    // The scanning panel may disappear before the wait sees it, so that screenshot is taken only
    // if it was seen, while the finished scan is required.
    bool seen = test::WaitUntil([&] { return f->SearchPanel()->isVisible(); }, 5000);
    if (seen) test::SaveScreenshot(f->grab().toImage(), "music_library_scanning");
    ASSERT_TRUE(test::WaitUntil([&] { return ScanDone(*f); }, 30000));
    EXPECT_EQ(f->Buttons()->Category(0).Items.size(), 1501u);
    EXPECT_FALSE(f->SearchPanel()->isVisible());
    test::SaveScreenshot(f->grab().toImage(), "music_library_list");
}

}  // namespace
}  // namespace fv
