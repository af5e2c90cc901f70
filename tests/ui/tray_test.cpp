// The photo-book tray: its refusals, adding, ordering and taking out, the jacket page, the music
// item, drags from a grid, and a new book made from five photos against the stand-in service.
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <filesystem>

#include "fileops/drag_data.h"
#include "core/config.h"
#include "library/album.h"
#include "library/engine_folder_ops.h"
#include "library/folder.h"
#include "library/library_engine.h"
#include "platform/file_sys.h"
#include "service/start_params.h"
#include "service/upload_cache.h"
#include "service/stand_in.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/tray/frame_folvane_tray.h"
#include "ui/web/frame_folvane_home.h"
#include "ui_test_app.h"
#include "ui_test_engine.h"
#include "ui_test_items.h"

using namespace fv;
using fv::test::App;
using fv::test::TTestFolder;
using fv::test::WaitUntil;
namespace fs = std::filesystem;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

TTraySettings Book(const std::string& id, int rest, int photos, int page = tpPhotos) {
    TTraySettings s;
    s.BookId = id;
    s.RestCount = rest;
    s.PhotoCount = photos;
    s.Page = page;
    return s;
}

struct TrayFixture : ::testing::Test {
    void SetUp() override {
        App();
        folder = std::make_unique<TTestFolder>("tray");
        for (int i = 0; i < 6; ++i) photos.push_back(folder->Add("P" + std::to_string(i) + ".jpg", 640, 480));
        music = folder->Add("song.mp3", 0, 0, 0, 6);
        tray = std::make_unique<TFrameTray>();
        tray->resize(600, 200);
        tray->Initialize(nullptr);
        tray->SetTrayDialogs({[this](const QString& t) { errors << t; },
                              [this](const QString& t) {
                                  questions << t;
                                  return answer;
                              },
                              [] {}});
    }
    void TearDown() override {
        tray.reset();
        folder.reset();
    }
    std::vector<TCatalogItem*> Some(std::initializer_list<int> idx) {
        std::vector<TCatalogItem*> v;
        for (int i : idx) v.push_back(photos[static_cast<size_t>(i)]);
        return v;
    }
    std::unique_ptr<TTestFolder> folder;
    std::vector<TCatalogItem*> photos;
    TCatalogItem* music = nullptr;
    std::unique_ptr<TFrameTray> tray;
    QStringList errors, questions;
    bool answer = true;
};

}  // namespace

TEST(TrayRules, UploadRefusalsFollowThePageTheBookAndItsCapacity) {
    // a new book needs five photos, worded by what is being made
    EXPECT_EQ(TrayUploadRefusal(Book("", 200, 0), 4, 0, 0),
              U("新しいFolvaneを作成するためには\r\n5枚以上の写真をアップロードする必要があります。"));
    EXPECT_EQ(TrayUploadRefusal(Book("", 200, 0), 4, 0, 1), U("アルバムを作成するには、写真が5枚以上必要です。"));
    EXPECT_EQ(TrayUploadRefusal(Book("", 200, 0), 0, 1, 2), U("スライドショーを作成するには、写真が5枚以上必要です。"));
    EXPECT_TRUE(TrayUploadRefusal(Book("", 200, 0), 5, 0, 0).isEmpty());
    EXPECT_TRUE(TrayUploadRefusal(Book("", 200, 0), 5, 1, 0).isEmpty());
    // an existing book takes fewer, up to what it may still hold
    EXPECT_TRUE(TrayUploadRefusal(Book("1001", 3, 10), 1, 0, 0).isEmpty());
    EXPECT_EQ(TrayUploadRefusal(Book("1001", 3, 10), 5, 0, 0),
              U("Folvaneに追加できる枚数を越えてます。\r\n\r\nトレイから写真を2枚、出してください。"));
    EXPECT_EQ(TrayUploadRefusal(Book("", 6, 0), 9, 0, 0),
              U("Folvaneに登録できる枚数を越えてます。\r\n\r\nトレイから写真を3枚、出してください。"));
    // neither a capacity nor a photo count known: no limit
    EXPECT_TRUE(TrayUploadRefusal(Book("1001", 0, 0), 50, 0, 0).isEmpty());
    EXPECT_FALSE(TrayUploadRefusal(Book("1001", 0, 4), 1, 0, 0).isEmpty());
    // one photo for the jacket and the icon
    EXPECT_EQ(TrayUploadRefusal(Book("1001", 0, 4, tpJacket), 3, 0, 0),
              U("ジャケットに指定できるのは1枚だけです。\r\n\r\nトレイから写真を2枚、出してください。"));
    EXPECT_EQ(TrayUploadRefusal(Book("1001", 0, 4, tpBodyIcon), 2, 0, 0),
              U("アイコンに指定できるのは1枚だけです。\r\n\r\nトレイから写真を1枚、出してください。"));
    EXPECT_TRUE(TrayUploadRefusal(Book("1001", 0, 4, tpJacket), 1, 0, 0).isEmpty());
    // nothing at all, and music twice
    EXPECT_EQ(TrayUploadRefusal(Book("1001", 10, 4), 0, 0, 0), U("アップロードする写真がありません。"));
    EXPECT_EQ(TrayUploadRefusal(Book("1001", 10, 4), 1, 2, 0),
              U("登録できるBGMは1曲だけです。\r\nトレイのBGMを1曲にしてから実行してください。"));
    EXPECT_TRUE(TrayUploadRefusal(Book("1001", 10, 4), 0, 1, 0).isEmpty());
}

TEST(TrayRules, TheGaugeFillsThePartOfTheBookThatIsTaken) {
    EXPECT_EQ(TFolvaneCountGauge::FilledWidth(200, 0, 0), 0);
    EXPECT_EQ(TFolvaneCountGauge::FilledWidth(200, 50, 150), 50);
    EXPECT_EQ(TFolvaneCountGauge::FilledWidth(200, 10, 0), 200);
    EXPECT_EQ(TFolvaneCountGauge::FilledWidth(100, 2000000000, 2000000000), 50);  // no overflow
    EXPECT_EQ(TFolvaneCountGauge::CountText(12, 188), QStringLiteral("12/200"));
}

TEST_F(TrayFixture, PhotosJoinInOrderMoveBeforeTheDropTargetAndLeave) {
    tray->Setup(Book("", 200, 0));
    EXPECT_EQ(tray->UploadButtonText(), U("Folvaneの作成"));
    EXPECT_EQ(tray->EmptyTrayText(), U("写真をここへドラッグ＆ドロップして下さい。"));
    tray->AddItems(Some({0, 1, 2}));
    tray->AddItems(Some({3, 4, 2}));  // a photo given again only moves
    EXPECT_EQ(tray->TrayItems(), Some({0, 1, 3, 4, 2}));
    EXPECT_EQ(tray->TrayCountText(), U("トレイの写真 5枚"));
    ASSERT_TRUE(WaitUntil([&] { return tray->Sorted().size() == 5u; }));
    EXPECT_EQ(tray->Sorted(), Some({0, 1, 3, 4, 2}));

    // dropped on photo 1: photos 4 and 2 go before it, the count stays
    tray->AddItems(Some({4, 2}), photos[1]);
    EXPECT_EQ(tray->TrayItems(), Some({0, 4, 2, 1, 3}));
    EXPECT_EQ(tray->TrayCount(), 5);
    ASSERT_TRUE(WaitUntil([&] { return tray->Sorted() == Some({0, 4, 2, 1, 3}); }));
    // dropped on one of the photos being moved: they go to the end
    tray->AddItems(Some({0}), photos[0]);
    EXPECT_EQ(tray->TrayItems(), Some({4, 2, 1, 3, 0}));

    tray->TakeOut(Some({2, 5}));
    EXPECT_EQ(tray->TrayItems(), Some({4, 1, 3, 0}));
    ASSERT_TRUE(WaitUntil([&] { return tray->Sorted() == Some({4, 1, 3, 0}); }));
    tray->ClearTray();
    EXPECT_EQ(tray->TrayCount(), 0);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(TrayFixture, TheJacketPageKeepsOnePhotoAndAChangedPageEmptiesTheTray) {
    tray->Setup(Book("1001", 10, 4));
    EXPECT_EQ(tray->UploadButtonText(), U("Folvaneに追加"));
    tray->AddItems(Some({0, 1}));
    tray->Setup(Book("1001", 10, 4, tpJacket));
    EXPECT_EQ(tray->TrayCount(), 0);  // the page changed
    EXPECT_EQ(tray->UploadButtonText(), U("ジャケットを変更"));
    EXPECT_EQ(tray->EmptyTrayText(), U("ジャケットにする写真をここへドラッグ＆ドロップして下さい。"));
    tray->AddItems(Some({2, 3, 4}));
    EXPECT_EQ(tray->TrayItems(), Some({2}));
    tray->AddItems(Some({5, 0}));
    EXPECT_EQ(tray->TrayItems(), Some({5}));  // replaced
    tray->Setup(Book("1001", 10, 4, tpJacket));  // the same page again keeps it
    EXPECT_EQ(tray->TrayItems(), Some({5}));
    tray->Setup(Book("1001", 10, 4, tpBodyIcon));
    EXPECT_EQ(tray->UploadButtonText(), U("アイコンを変更"));
    EXPECT_EQ(tray->EmptyTrayText(), U("アイコンにする写真をここへドラッグ＆ドロップして下さい。"));
}

TEST_F(TrayFixture, MusicIsAskedBeforeItReplacesTheBooksAndRefusalsStartNoUpload) {
    tray->Setup(Book("1001", 10, 4));
    tray->AddItems({music, photos[0]});
    EXPECT_TRUE(questions.isEmpty());  // the book has no music yet
    EXPECT_EQ(tray->MusicItem(), music);
    EXPECT_EQ(tray->TrayItems(), Some({0}));
    tray->ClearMusicItem();
    TTraySettings withMusic = Book("1001", 10, 4);
    withMusic.BgmResId = "bgm-1";
    tray->Setup(withMusic);
    answer = false;
    tray->AddItems({music});
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], U("既にBGMが登録されています。\r\n置き換えますか？"));
    EXPECT_EQ(tray->MusicItem(), nullptr);
    answer = true;
    tray->AddItems({music});
    EXPECT_EQ(tray->MusicItem(), music);

    // a new book with four photos: the box, no job
    tray->ClearTray();
    tray->Setup(Book("", 200, 0));
    tray->AddItems(Some({0, 1, 2, 3}));
    EXPECT_FALSE(tray->StartUpload());
    EXPECT_FALSE(tray->Uploading());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(U("新しいFolvaneを作成するためには")));
    // capacity 3 and five photos: two are to go
    tray->Setup(Book("1001", 3, 7));
    tray->AddItems(Some({4}));
    EXPECT_FALSE(tray->StartUpload());
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1], U("Folvaneに追加できる枚数を越えてます。\r\n\r\nトレイから写真を2枚、出してください。"));
}

TEST_F(TrayFixture, TheTrayHoldsAsManyPhotosAsItsSixteenBitPlacesCountAndSaysSo) {
    tray->Setup(Book("1001", 0, 0));
    std::vector<TCatalogItem*> many;
    for (int i = 0; i < 32770; ++i) many.push_back(folder->Add("M" + std::to_string(i) + ".jpg", 64, 48));
    tray->AddItems(std::vector<TCatalogItem*>(many.begin(), many.begin() + 32760));
    EXPECT_TRUE(errors.isEmpty());
    tray->AddItems(std::vector<TCatalogItem*>(many.begin() + 32760, many.end()));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], U("トレイに入れられる写真は32767枚までです。"));
    EXPECT_EQ(tray->TrayCount(), 32767);
    // the last place is still in order
    const std::vector<TCatalogItem*> order = tray->TrayItems();
    EXPECT_EQ(order.back(), many[32766]);
    EXPECT_EQ(order.front(), many[0]);
    tray->AddItems({photos[0]});
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(tray->TrayCount(), 32767);
}

TEST_F(TrayFixture, ADragFromAGridOfThisProgramNamesItsPhotosAndNothingElseDoes) {
    TFrameCatalogDG grid;
    grid.SetItems(photos);
    // the grid's drag block of photos 3 and 1, its drag's record open as during the drag
    const std::string block = EncodeDragBlock(BeginDrag(nullptr, nullptr, {photos[3], photos[1]}));
    auto mime = [&](const std::string& bytes) {
        auto* m = new QMimeData;
        m->setData(QStringLiteral("application/x-folvane-catalog-items"), QByteArray::fromStdString(bytes));
        return std::unique_ptr<QMimeData>(m);
    };
    EXPECT_EQ(DraggedCatalogItems(mime(block).get(), &grid), Some({3, 1}));
    std::string forged = block;
    forged[12] = static_cast<char>(forged[12] ^ 1);
    EXPECT_TRUE(DraggedCatalogItems(mime(forged).get(), &grid).empty());  // not this drag's token
    EXPECT_TRUE(DraggedCatalogItems(mime(block).get(), nullptr).empty());  // not from a grid
    EndDrag();
    EXPECT_TRUE(DraggedCatalogItems(mime(block).get(), &grid).empty());  // the drag is over
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.jpg"))});
    EXPECT_TRUE(DraggedCatalogItems(&files, &grid).empty());
}

// ---------------------------------------------------------------------------------------------

namespace {
// Presses on `from`, moves far enough to start the grid's drag, and lets the drag's own loop carry
// the pointer to `to` of `target` and release it there.
void DragAndDrop(QWidget* source, QPoint from, QWidget* target, QPoint to) {
    QTimer::singleShot(60, target, [=] { QTest::mouseMove(target, to); });
    QTimer::singleShot(120, target, [=] { QTest::mouseMove(target, to + QPoint(1, 1)); });
    QTimer::singleShot(200, target, [=] { QTest::mouseRelease(target, Qt::LeftButton, {}, to + QPoint(1, 1)); });
    QTest::mousePress(source, Qt::LeftButton, {}, from);
    QTest::mouseMove(source, from + QPoint(20, 0));  // the drag runs its loop in here
    QTest::qWait(50);
}
}  // namespace

namespace {
struct TrayEndToEnd : fv::test::PrivateEngineTest {
    void SetUp() override {
        PrivateEngineTest::SetUp();
        ResetFirstIdleFlag();
    }
};
}  // namespace

TEST_F(TrayEndToEnd, FivePhotosPutInTheTrayMakeANewBookTheTrayEmptiesAndTheServiceTabShowsTheNextPage) {
    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    // each picture arrives slowly enough to watch the job
    svc.Admin("/_admin/fault", {{"path", "/api/upload.php"}, {"delay_ms", "150"}});
    SetPictoriumWorkFolder((root / "pictorium").string());
    fs::create_directories(Lib("book"));
    const char* samples[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Kodak_CX7530.jpg", "Fujifilm_FinePix_E500.jpg",
                             "Canon_PowerShot_S40.jpg"};
    for (const char* s : samples) fs::copy_file(fv::test::TestPhotoDir() + "/" + s, Lib("book") + "/" + s);
    Start();
    FVApiParams().Clear();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/api/", base + "/boot.html", base + "/getAppInfo.php", "",
                                       base + "/remote/", 0, 0, 0, true, true, false, false);
    ASSERT_TRUE(FVApiParams().SetParams("sessionid=test-session,mode=disppage,url=" + base + "/home/index.html", false));
    {
        TFolvaneMain2 w;
        w.SetAppInfoRecheck([] { return true; });
        w.resize(1024, 768);
        w.show();
        ASSERT_TRUE(w.Ready());
        auto idle = [&](const std::function<bool()>& done, int ms = 30000) {
            return WaitUntil([&] {
                w.IdleStep();
                return done();
            }, ms);
        };
        TFrameFolvaneHome* home = w.HomeFrame();
        home->OpenExternal = [](const std::string&) {};  // the foreign frame's new window
        TFrameFolvaneTray* frame = w.TrayFrame();
        ASSERT_NE(frame, nullptr);
        TFrameTray* tray = frame->Tray();
        w.IdleStep();
        ASSERT_EQ(w.ActiveTab(), 0);
        // the page's "make a book" link: the library tab with the tray on its photos page
        ASSERT_TRUE(idle([&] { return home->CheckJavaScript("changedFolvaneBrowserTab") && home->CommandFrameLoads() > 0; }));
        home->View()->page()->runJavaScript(QStringLiteral("document.getElementById('create').click()"));
        ASSERT_TRUE(idle([&] { return w.ActiveTab() == 1; }));
        EXPECT_EQ(tray->Settings().Page, tpPhotos);
        EXPECT_EQ(tray->Settings().RestCount, 200);
        EXPECT_TRUE(tray->Settings().BookId.empty());
        EXPECT_EQ(frame->UploadButton()->text(), U("Folvaneの作成"));
        EXPECT_EQ(frame->RestCountLabel()->text(), U("追加可能： 200枚"));

        // the folder's five photos, selected: dragged into the tray on a display (the offscreen
        // platform ends a drag without a drop), F9 otherwise
        TFolder* book = GetFolderFromPath(Lib("book"));
        w.ShowFolder(book);
        ASSERT_TRUE(idle([&] { return !w.CatalogView()->IsListing() && w.CatalogView()->Sorted().size() == 5u; }));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        w.CatalogView()->setFocus();
        w.CatalogView()->SelectAll();
        w.SetupActions();
        ASSERT_TRUE(w.Action("AcTrayIn")->isVisible());
        ASSERT_TRUE(w.Action("AcTrayIn")->isEnabled());
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            QTest::keyClick(w.CatalogView(), Qt::Key_F9);
        } else {
            TFrameCatalogView* grid = w.CatalogView();
            DragAndDrop(grid->viewport(), grid->CellRect(grid->CellOf(grid->Sorted()[0])).center(), tray->viewport(),
                        tray->viewport()->rect().center());
        }
        ASSERT_EQ(tray->TrayCount(), 5);
        EXPECT_EQ(frame->CountLabel()->text(), U("トレイの写真 5枚"));
        ASSERT_TRUE(idle([&] { return tray->Sorted().size() == 5u; }));
        // F10 with the tray focused takes its focused photo out; F9 puts it back at the end
        tray->setFocus();
        tray->SetFocusedItem(tray->Sorted()[0]);
        TCatalogItem* first = tray->Sorted()[0];
        QTest::keyClick(tray, Qt::Key_F10);
        EXPECT_EQ(tray->TrayCount(), 4);
        w.CatalogView()->setFocus();
        w.CatalogView()->SetFocusedItem(first);
        QTest::keyClick(w.CatalogView(), Qt::Key_F9);
        ASSERT_EQ(tray->TrayCount(), 5);
        EXPECT_EQ(tray->TrayItems().back(), first);

        // the upload button starts the job: cancel in red, the bar, tabs held, the tray closed
        w.SetupActions();
        ASSERT_TRUE(w.Action("AcTrayUpload")->isEnabled());
        QTest::mouseClick(frame->UploadButton(), Qt::LeftButton);
        ASSERT_TRUE(tray->Uploading());
        EXPECT_TRUE(w.Busy());
        EXPECT_EQ(frame->UploadButton()->text(), U("キャンセル"));
        EXPECT_TRUE(frame->UploadButton()->styleSheet().contains(QStringLiteral("red")));
        EXPECT_TRUE(frame->UploadProgressBar()->isVisible());
        EXPECT_TRUE(frame->MusicLabel()->text().isEmpty());  // no drop now, and no room for the hint
        EXPECT_FALSE(frame->ClearButton()->isEnabled());
        EXPECT_FALSE(frame->TakeOutButton()->isEnabled());
        w.SetupActions();
        EXPECT_FALSE(w.Action("AcTrayClear")->isEnabled());
        w.SetActiveTab(0);
        EXPECT_EQ(w.ActiveTab(), 1);
        tray->TakeOut({first});
        EXPECT_EQ(tray->TrayCount(), 5);
        // the bar follows the job
        ASSERT_TRUE(idle([&] { return frame->UploadProgressBar()->value() > 0 || !tray->Uploading(); }, 60000));
        if (tray->Uploading()) {
            QTest::qWait(50);
            fv::test::SaveScreenshot(w.grab().toImage(), "tray_uploading");
        }

        // the end: the tray empties, the service's next page shows on its tab
        ASSERT_TRUE(idle([&] { return !tray->Uploading(); }, 120000));
        EXPECT_EQ(tray->TrayCount(), 0);
        EXPECT_FALSE(w.Busy());
        EXPECT_FALSE(frame->UploadProgressBar()->isVisible());
        EXPECT_EQ(frame->MusicLabel()->text(), U("BGMライブラリから追加できます。"));
        EXPECT_EQ(frame->UploadButton()->text(), U("Folvaneの作成"));
        ASSERT_TRUE(idle([&] { return w.ActiveTab() == 0 && home->LocationUrl().find("/book/") != std::string::npos; }));
        EXPECT_NE(home->LocationUrl().find(base + "/book/2001/edit.html"), std::string::npos) << home->LocationUrl();
        // the service holds the book's five photos, in the tray's order
        const std::string lines = svc.Get("/_admin/book?id=2001");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << lines;
        // the book's album records what was sent
        TAlbum* album = CorvaAlbums()->GetRootAlbum(atAlbum)->FindChild("2001");
        ASSERT_NE(album, nullptr);
        EXPECT_EQ(album->GetItemCount(), 5);
        QTest::qWait(300);
        fv::test::SaveScreenshot(w.grab().toImage(), "tray_done_home_tab");
        w.ForceClose();
    }
    SetPictoriumWorkFolder("");
    FVApiParams().Clear();
    Stop();
}

// ---------------------------------------------------------------------------------------------


TEST(TrayDrag, PhotosDraggedFromTheCatalogJoinTheTrayAndDraggedWithinItMoveBeforeThePhotoUnderThem) {
    App();
    // the offscreen platform ends every drag at once, without a drop: this one needs a display
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "drags need a display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ResetFirstIdleFlag();
    TTestFolder folder("tray-drag");
    std::vector<TCatalogItem*> items;
    for (int i = 0; i < 5; ++i) items.push_back(folder.Add("D" + std::to_string(i) + ".jpg", 640, 480));
    TFolvaneMain2 w;
    w.resize(1024, 768);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    TFrameTray* tray = w.TrayFrame()->Tray();
    TFrameCatalogView* grid = w.CatalogView();
    grid->SetItems(items);
    ASSERT_TRUE(WaitUntil([&] { return grid->Sorted().size() == 5u && grid->RowCount() > 0; }));
    grid->SelectAll();
    DragAndDrop(grid->viewport(), grid->CellRect(grid->CellOf(items[0])).center(), tray->viewport(),
                tray->viewport()->rect().center());
    ASSERT_EQ(tray->TrayCount(), 5);
    ASSERT_TRUE(WaitUntil([&] { return tray->Sorted().size() == 5u && !tray->IsSorting(); }));
    EXPECT_EQ(tray->TrayItems(), items);

    // photo 3 dragged onto photo 0 inside the tray goes before it; the tray still holds five
    tray->SetFocusedItem(items[3]);
    ASSERT_EQ(tray->Selection(), std::vector<TCatalogItem*>{items[3]});
    DragAndDrop(tray->viewport(), tray->CellRect(tray->CellOf(items[3])).center(), tray->viewport(),
                tray->CellRect(tray->CellOf(items[0])).center());
    EXPECT_EQ(tray->TrayCount(), 5);
    EXPECT_EQ(tray->TrayItems(), (std::vector<TCatalogItem*>{items[3], items[0], items[1], items[2], items[4]}));
    EXPECT_EQ(w.TrayFrame()->CountLabel()->text(), U("トレイの写真 5枚"));
    w.ForceClose();
}

TEST(TrayService, ACancelledJobKeepsTheTrayAndALostSessionAsksForTheLogInAndTheBootPage) {
    App();
    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    TTestFolder folder("tray-service");
    std::vector<TCatalogItem*> photos;
    for (int i = 0; i < 3; ++i) photos.push_back(folder.AddMade("S" + std::to_string(i) + ".jpg", 800, 600));
    const std::string work = folder.Path("pictorium");
    SetPictoriumWorkFolder(work);
    FVApiParams().Clear();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/api/", base + "/boot.html", base + "/getAppInfo.php", "",
                                       base + "/remote/", 0, 0, 0, true, true, false, false);
    ASSERT_TRUE(FVApiParams().SetParams("sessionid=test-session", false));
    {
        TFrameFolvaneTray frame;
        frame.resize(900, 240);
        frame.show();
        frame.Initialize(nullptr);
        TFrameTray* tray = frame.Tray();
        QStringList errors;
        int boots = 0, finished = 0;
        bool lastOk = true;
        tray->SetTrayDialogs({[&](const QString& t) { errors << t; }, [](const QString&) { return true; }, [] {}});
        frame.OnBootPageRequested = [&] { ++boots; };
        frame.OnUploadFinished = [&](bool ok, const std::string&) {
            ++finished;
            lastOk = ok;
        };
        frame.Setup(Book("1001", 10, 4), "");
        tray->AddItems(photos);
        EXPECT_EQ(frame.UploadButton()->text(), U("Folvaneに追加"));

        // the button cancels the running job: nothing is lost, no box
        svc.Admin("/_admin/fault", {{"path", "/api/upload.php"}, {"delay_ms", "2000"}});
        QTest::mouseClick(frame.UploadButton(), Qt::LeftButton);
        ASSERT_TRUE(tray->Uploading());
        EXPECT_EQ(frame.UploadButton()->text(), U("キャンセル"));
        QTest::qWait(300);
        QTest::mouseClick(frame.UploadButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !tray->Uploading(); }, 30000));
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(lastOk);
        EXPECT_EQ(tray->TrayItems(), photos);
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_EQ(frame.UploadButton()->text(), U("Folvaneに追加"));
        EXPECT_TRUE(frame.ClearButton()->isEnabled());
        svc.Admin("/_admin/fault", {{"clear", "1"}});

        // an expired session: the log-in box names what was being done, then the boot page is asked for
        svc.Admin("/_admin/session", {{"id", "test-session"}, {"state", "expired"}});
        ASSERT_TRUE(tray->StartUpload());
        ASSERT_TRUE(WaitUntil([&] { return !tray->Uploading(); }, 30000));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], U("Folvaneに写真を追加するためにはFolvaneにログインしている必要があります。"));
        EXPECT_EQ(boots, 1);
        EXPECT_EQ(finished, 2);
        EXPECT_EQ(tray->TrayCount(), 3);
        frame.Finalize();
    }
    SetPictoriumWorkFolder("");
    FVApiParams().Clear();
}

TEST(TraySettings, TheTraysHeightIsKeptOnlyWhileOpenAndNotLowerThanItsDesignHeight) {
    App();
    ResetFirstIdleFlag();
    TFolvaneMain2 w;
    w.resize(1024, 768);
    w.show();
    TFolvaneConfigItem config;
    config.SetTrayHeight(120);  // too low: ignored
    w.LoadWindowSettings(&config);
    QTest::qWait(20);
    const int design = w.TrayFrame()->height();
    EXPECT_LT(std::abs(design - 164), 8) << design;
    config.SetTrayHeight(260);
    w.LoadWindowSettings(&config);
    QTest::qWait(20);
    EXPECT_EQ(w.TrayFrame()->height(), 260);
    config.SetTrayHeight(0);
    w.SaveWindowSettings(&config);
    EXPECT_EQ(config.GetTrayHeight(), 260);
    // folded: the stored height stays what it was
    w.TrayFrame()->SetExpanded(false);
    QTest::qWait(20);
    config.SetTrayHeight(0);
    w.SaveWindowSettings(&config);
    EXPECT_EQ(config.GetTrayHeight(), 0);
    w.ForceClose();
}

TEST(TraySettings, ThePreviewWidthIsWrittenOnlyWhileItShowsAndNoStoredWidthMovesIt) {
    App();
    ResetFirstIdleFlag();
    TFolvaneMain2 w;
    w.resize(1024, 768);
    w.show();
    QTest::qWait(20);
    QWidget* preview = w.TrayFrame()->PanelPreview();
    ASSERT_TRUE(preview->isVisible());
    const int design = preview->width();
    EXPECT_GE(design, 200);
    TFolvaneConfigItem config;
    config.SetToolPanelW(0);
    w.SaveWindowSettings(&config);
    EXPECT_EQ(config.GetToolPanelW(), design);
    // whatever the settings hold, the panel keeps its width
    for (int stored : {-7, 0, 120, 5000}) {
        config.SetToolPanelW(stored);
        w.LoadWindowSettings(&config);
        QTest::qWait(20);
        EXPECT_EQ(preview->width(), design) << stored;
    }
    // folded, the panel does not show: the stored width stays what it was
    w.TrayFrame()->SetExpanded(false);
    QTest::qWait(20);
    config.SetToolPanelW(321);
    w.SaveWindowSettings(&config);
    EXPECT_EQ(config.GetToolPanelW(), 321);
    w.ForceClose();
}

TEST(TrayRefresh, TheWindowsRefreshShowsTheTrayAlbumAsItIsNow) {
    App();
    ResetFirstIdleFlag();
    TTestFolder folder("trayrefresh");
    std::vector<TCatalogItem*> p;
    for (int i = 0; i < 4; ++i) p.push_back(folder.Add("R" + std::to_string(i) + ".jpg", 640, 480));
    TFolvaneMain2 w;
    w.resize(1024, 768);
    w.show();
    QTest::qWait(20);
    ASSERT_EQ(w.ActiveTab(), 1);
    TFrameTray* tray = w.TrayFrame()->Tray();
    tray->AddItems({p[0], p[1]});
    ASSERT_TRUE(WaitUntil([&] { return tray->Sorted() == std::vector<TCatalogItem*>{p[0], p[1]}; }));
    // the album changes behind the tray: one photo leaves, two join after the one that stays
    TAlbum* album = tray->TrayAlbum();
    album->RemoveItem(p[0]);
    for (int i : {3, 2}) {
        TAlbumItem* e = album->AddItem(p[static_cast<size_t>(i)], 0);
        ASSERT_NE(e, nullptr);
        e->Position = static_cast<int16_t>(i);
        p[static_cast<size_t>(i)]->SetManualPosition(i);
    }
    QTest::qWait(20);
    EXPECT_EQ(tray->Sorted().size(), 2u);  // nothing told the tray yet
    w.SetupActions();
    ASSERT_TRUE(w.Action("AcShowUpdate")->isEnabled());
    w.Action("AcShowUpdate")->trigger();
    EXPECT_TRUE(WaitUntil([&] { return tray->Sorted() == std::vector<TCatalogItem*>{p[1], p[2], p[3]}; }))
        << tray->Sorted().size();
    EXPECT_EQ(w.TrayFrame()->CountLabel()->text(), U("トレイの写真 3枚"));
    w.ForceClose();
}
