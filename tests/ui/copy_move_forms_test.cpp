// The copy and move dialogs: the progress dialog runs the engine on its own thread and asks
// before replacing, with the Japanese texts; screenshots of both dialogs at ratio 1 and 2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QDropEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "fileops/drag_data.h"
#include "fileops/drop_rules.h"
#include "library/exif_date_changer.h"
#include "platform/datetime.h"
#include "ui/targets/calendar_grid.h"
#include "ui/targets/frame_target_calendar.h"
#include "ui/dialogs/copy_move_forms.h"
#include "ui/targets/frame_target_commands.h"
#include "ui_test_engine.h"

namespace fs = std::filesystem;
using namespace fv;

namespace {

// Fixture for the dialog tests; `src` and `dst` stay null until SetUpPhotos runs. After that they
// are the library folders for lib/a and lib/b.
struct CopyMoveForms : test::PrivateEngineTest {
    TFolder* src = nullptr;
    TFolder* dst = nullptr;
    // Start must come first, since the folders are looked up through the engine it brings up.
    // lib/b gets its own IMG_0001.jpg, so a copy of lib/a into lib/b meets exactly one name clash,
    // and IMG_0002.jpg goes through freely. SearchFiles loads the files as items so FindItem can
    // return them.
    void SetUpPhotos() {
        Start();
        fs::create_directories(root / "lib/a");
        fs::create_directories(root / "lib/b");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg", root / "lib/a/IMG_0001.jpg");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Nikon_D70.jpg", root / "lib/a/IMG_0002.jpg");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Pentax_K10D.jpg", root / "lib/b/IMG_0001.jpg");
        src = GetFolderFromPath((root / "lib/a").string());
        dst = GetFolderFromPath((root / "lib/b").string());
        ASSERT_TRUE(src && dst);
        src->SearchFiles(nullptr);
        dst->SearchFiles(nullptr);
    }
    // Reads the whole file as raw bytes for content comparisons. A missing file gives an empty
    // string, because the failed stream's iterator equals the end iterator at once.
    static std::string Bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// an unknown result until the form sets one
constexpr int kNoResult = -100;

}  // namespace

// Copies both photos of lib/a into lib/b. Only IMG_0001.jpg exists there, so the Ask hook must run
// exactly once. It must run on the interface thread while the copy itself runs elsewhere.
TEST_F(CopyMoveForms, TheRunAsksOnTheInterfaceThreadAndCopiesOnItsOwn) {
    SetUpPhotos();
    TCatalogItem* one = src->FindItem("IMG_0001.jpg");
    TCatalogItem* two = src->FindItem("IMG_0002.jpg");
    // Gives the photo a rating so the test can later check that the replaced item in lib/b carries
    // the source's rating over.
    one->SetRating(2);
    // The third argument selects copy: the title and labels checked below are the copy texts, and
    // the move form further down passes false.
    TCopyMoveFileFrm form(nullptr, {one, two}, true, (root / "lib/b").string());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ファイルをコピーしています。"));
    EXPECT_EQ(form.LabelSource->text(), QStringLiteral("コピー元"));
    EXPECT_EQ(form.LabelDest->text(), QStringLiteral("コピー先"));
    EXPECT_TRUE(form.LabelDestFolder->text().endsWith(QStringLiteral("b/"))) << form.LabelDestFolder->text().toStdString();
    std::vector<QString> names;
    bool onUiThread = false, animationStopped = false;
    int lines = 0;
    // Ask stands in for the overwrite question. It records the asked name, whether it was called
    // on the application's main thread, and whether the progress animation was stopped while
    // asking. Returning cmaYes lets the replacement go ahead.
    form.Ask = [&](bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming) {
        EXPECT_FALSE(readOnly);
        names.push_back(fileName);
        onUiThread = QThread::currentThread() == qApp->thread();
        animationStopped = !form.Animate->Running();
        lines = static_cast<int>(existing.Lines.size());
        EXPECT_EQ(incoming.Lines.size(), existing.Lines.size());
        EXPECT_FALSE(existing.Thumb.isNull());
        EXPECT_FALSE(incoming.Thumb.isNull());
        return static_cast<int>(cmaYes);
    };
    // exec runs the dialog's event loop until the run ends. Accepted is expected once both files
    // are done, including the replaced one.
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], QStringLiteral("IMG_0001.jpg"));
    EXPECT_TRUE(onUiThread);
    EXPECT_TRUE(animationStopped);
    // Compares against the same fixed line count that the next test asserts for
    // PrepareConflictPanel, which is 103 here.
    EXPECT_EQ(lines, 8 + 95);
    // Both photos count as done: the clashing one answered Yes and the free one.
    EXPECT_EQ(form.Result().Done.size(), 2u);
    // Byte equality proves lib/b's original IMG_0001.jpg was replaced, not kept.
    EXPECT_EQ(Bytes(root / "lib/b/IMG_0001.jpg"), Bytes(root / "lib/a/IMG_0001.jpg"));
    EXPECT_EQ(dst->FindItem("IMG_0001.jpg")->GetRating(), 2);
    // The bar ends at its maximum, so progress reached the end of the run.
    EXPECT_EQ(form.ProgressBar->value(), form.ProgressBar->maximum());

    // a move onto the photos' own folder does nothing and the dialog ends with Cancel
    TCopyMoveFileFrm same(nullptr, {one}, false, (root / "lib/a").string());
    // A false third argument gives the move title.
    EXPECT_EQ(same.windowTitle(), QStringLiteral("ファイルを移動しています。"));
    // Rejected, and the photo is still in lib/a, so nothing was moved onto itself.
    EXPECT_EQ(same.exec(), QDialog::Rejected);
    EXPECT_TRUE(fs::exists(root / "lib/a/IMG_0001.jpg"));
}

// Builds conflict panels directly and checks each button's answer, the texts, the scroll coupling
// and the read-only variant.
TEST_F(CopyMoveForms, TheQuestionsAnswersAndTexts) {
    SetUpPhotos();
    const std::string a = (root / "lib/a/IMG_0001.jpg").string(), b = (root / "lib/b/IMG_0001.jpg").string();
    // The first argument is the file on disk and the second its known item. 160 is the thumbnail
    // side; the HiDpi test scales it by the device pixel ratio.
    TConflictPanel existing = PrepareConflictPanel(b, dst->FindItem("IMG_0001.jpg"), nullptr, 160);
    TConflictPanel incoming = PrepareConflictPanel(a, src->FindItem("IMG_0001.jpg"), nullptr, 160);
    ASSERT_EQ(existing.Lines.size(), 103);
    // "%-17s:%s", "---" for what a file does not have
    EXPECT_TRUE(existing.Lines[0].contains(QStringLiteral(":IMG_0001.jpg"))) << existing.Lines[0].toStdString();
    EXPECT_TRUE(existing.Lines.filter(QStringLiteral(":---")).size() > 0);
    // a file the library never saw is described from the disk
    TConflictPanel unknown = PrepareConflictPanel(b, nullptr, src->FindItem("IMG_0001.jpg"), 160);
    EXPECT_EQ(unknown.Lines.size(), 103);
    EXPECT_FALSE(unknown.Thumb.isNull());

    // Builds a dialog and queues the action with a zero-delay timer so it runs only after exec has
    // started its loop. It then returns the answer the dialog kept. A read-only dialog gets an
    // empty incoming panel.
    auto answerOf = [&](const std::function<void(TConfirmOverWriteFrm&)>& act, bool readOnly = false) {
        TConfirmOverWriteFrm f(nullptr, readOnly, QStringLiteral("IMG_0001.jpg"), existing, readOnly ? TConflictPanel() : incoming);
        QTimer::singleShot(0, &f, [&] { act(f); });
        f.exec();
        return f.Answer();
    };
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { f.BtnYes->click(); }), cmaYes);
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { f.BtnNo->click(); }), cmaNo);
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { f.BtnAll->click(); }), cmaYesToAll);
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { f.BtnNoToAll->click(); }), cmaNoToAll);
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { f.BtnAbort->click(); }), cmaAbort);
    // Escape counts as No, while closing the window counts as Abort; these two paths differ.
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { QTest::keyClick(&f, Qt::Key_Escape); }), cmaNo);
    EXPECT_EQ(answerOf([](TConfirmOverWriteFrm& f) { f.close(); }), cmaAbort);

    TConfirmOverWriteFrm q(nullptr, false, QStringLiteral("IMG_0001.jpg"), existing, incoming);
    EXPECT_EQ(q.windowTitle(), QStringLiteral("ファイルの上書きの確認"));
    EXPECT_EQ(q.LabelTop->text(), QStringLiteral("指定されたフォルダには、既に IMG_0001.jpg が存在しています。"));
    EXPECT_EQ(q.LabelExisting->text(), QStringLiteral("現在のファイル"));
    EXPECT_EQ(q.LabelIncoming->text(), QStringLiteral("に、次の新しいファイルを上書きしますか？"));
    EXPECT_EQ(q.BtnYes->text(), QStringLiteral("はい(&Y)"));
    EXPECT_EQ(q.BtnNo->text(), QStringLiteral("いいえ(&N)"));
    EXPECT_EQ(q.BtnAll->text(), QStringLiteral("すべて"));
    EXPECT_EQ(q.BtnNoToAll->text(), QStringLiteral("全ていいえ"));
    EXPECT_EQ(q.BtnAbort->text(), QStringLiteral("中止"));
    EXPECT_EQ(q.BtnRefresh->text(), QStringLiteral("更新"));
    EXPECT_EQ(q.BtnRefresh->toolTip(), QStringLiteral("カタログ画像を更新します。"));
    EXPECT_TRUE(q.BtnYes->isDefault());
    // The box is 4 pixels wider and taller than the 160-pixel thumbnail.
    EXPECT_EQ(q.BoxExisting->size(), QSize(164, 164));
    // the two text boxes scroll together
    q.show();
    QApplication::processEvents();
    q.MemoIncoming->verticalScrollBar()->setValue(40);
    EXPECT_EQ(q.MemoExisting->verticalScrollBar()->value(), 40);

    // The read-only constructor takes only the existing panel, and the form creates no incoming
    // memo at all.
    TConfirmOverWriteFrm ro(nullptr, true, QStringLiteral("IMG_0001.jpg"), existing);
    EXPECT_EQ(ro.windowTitle(), QStringLiteral("読みとり専用ファイルの確認"));
    EXPECT_EQ(ro.LabelTop->text(), QStringLiteral("　上書きされるファイルは読みとり専用に設定されています。"));
    EXPECT_EQ(ro.LabelExisting->text(), QStringLiteral("このまま実行してよろしいですか？"));
    EXPECT_EQ(ro.MemoIncoming, nullptr);
    ro.show();
    QApplication::processEvents();
    // Both dialogs were shown, so their heights are real; the read-only one must be shorter.
    EXPECT_LT(ro.height(), q.height());  // fits the one panel it shows
}

// Thumbnails are prepared at the screen's device pixel ratio. For example, ratio 2 gives a
// 320-pixel side for the 160-pixel box. The grabbed images must keep that ratio.
TEST_F(CopyMoveForms, HiDpiScreenshotsOfTheDialogs) {
    SetUpPhotos();
    const qreal dpr = qApp->devicePixelRatio();
    const int side = static_cast<int>(160 * dpr);
    const std::string a = (root / "lib/a/IMG_0001.jpg").string(), b = (root / "lib/b/IMG_0001.jpg").string();
    TConflictPanel existing = PrepareConflictPanel(b, dst->FindItem("IMG_0001.jpg"), nullptr, side);
    TConflictPanel incoming = PrepareConflictPanel(a, src->FindItem("IMG_0001.jpg"), nullptr, side);
    {
        TConfirmOverWriteFrm q(nullptr, false, QStringLiteral("IMG_0001.jpg"), existing, incoming);
        q.show();
        QApplication::processEvents();
        QImage shot = q.grab().toImage();
        EXPECT_EQ(shot.devicePixelRatio(), dpr);
        test::SaveScreenshot(shot, QStringLiteral("confirm_overwrite_dialog"));
    }
    {
        TConfirmOverWriteFrm ro(nullptr, true, QStringLiteral("IMG_0001.jpg"), existing);
        ro.show();
        QApplication::processEvents();
        test::SaveScreenshot(ro.grab().toImage(), QStringLiteral("confirm_readonly_dialog"));
    }
    {
        // A move of IMG_0002.jpg into lib/b, which has no file of that name, so the run needs no
        // question.
        TCopyMoveFileFrm form(nullptr, {src->FindItem("IMG_0002.jpg")}, false, (root / "lib/b").string());
        form.show();
        // The labels and progress are filled by hand so the screenshot shows a typical state
        // before the run writes its own.
        form.LabelSourcePath->setText(QString::fromStdString((root / "lib/a/").string()));
        form.LabelSourceFileName->setText(QStringLiteral("IMG_0002.jpg"));
        form.LabelDestFileName->setText(QStringLiteral("IMG_0002.jpg"));
        form.ProgressBar->setValue(400);
        // the screenshot before the run's first event reaches the form
        QImage shot = form.grab().toImage();
        test::SaveScreenshot(shot, QStringLiteral("copy_move_progress_dialog"));
        // exec then performs the move itself; the file's presence in lib/b afterwards shows it
        // ran.
        form.exec();
        EXPECT_TRUE(fs::exists(root / "lib/b/IMG_0002.jpg"));
    }
}

// Another program's drop: a forged block of our type (no drag of ours behind it) is taken for what
// it is, a file list; its file is copied into the folder through the engine and joins the library.
TEST_F(CopyMoveForms, AForeignDropWithAForgedBlockIsAFileListAndItsFileIsCopied) {
    // The drop carries a file list plus a block of the catalog item type. No drag source is
    // registered, so the block must not be trusted.
    SetUpPhotos();
    fs::create_directories(root / "outside");
    // a name that is not UTF-8, as another program may hand it over
    const std::string odd = std::string("caf\xE9") + ".jpg";
    fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Kodak_CX7530.jpg", root / "outside" / odd);
    const std::string oddPath = (root / "outside" / odd).string();
    // The test owns the mime data and deletes it at the end; the drop event only points to it.
    auto* mime = new QMimeData;
    const std::string list = MakeUriList({oddPath, (root / "lib/a/IMG_0002.jpg").string()});
    mime->setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(list));
    // a forger's block: words that name the photo of the current drag, but no drag of ours is on
    TDragBlock forged = BeginDrag(src, nullptr, {src->FindItem("IMG_0001.jpg")});
    mime->setData(QStringLiteral("application/x-folvane-catalog-items"), QByteArray::fromStdString(EncodeDragBlock(forged)));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    // ReadDrop must set Own to false and take the URI list as Foreign paths in list order. The
    // block's items are ignored, and EndDrag then closes the record BeginDrag opened.
    TDropContents c = ReadDrop(&drop);  // no source in this process: foreign
    EndDrag();
    EXPECT_FALSE(c.Own);
    EXPECT_TRUE(c.Items.empty());
    ASSERT_EQ(c.Foreign.size(), 2u);
    EXPECT_EQ(c.Foreign[0], oddPath);
    // albums take only what the library knows
    EXPECT_EQ(DroppedItems(c), std::vector<TCatalogItem*>{src->FindItem("IMG_0002.jpg")});

    // The dialog hooks are global, so they are saved and restored. Ask answers yes, and Error
    // collects messages that should never come.
    TFolderDialogs saved = FolderDialogs();
    QStringList asked, errors;
    FolderDialogs().Ask = [&](const QString& q) {
        asked << q;
        return true;
    };
    FolderDialogs().Error = [&](const QString& e) { errors << e; };
    TFolder* target = GetFolderFromPath((root / "lib/b").string());
    // Only the outside file is passed as a foreign path, with no library items, and true asks for
    // a copy.
    EXPECT_TRUE(DropItemsOnFolder(c.Items, target, true, {c.Foreign[0]}));
    FolderDialogs() = saved;
    ASSERT_EQ(asked.size(), 1);
    // One confirmation, worded for a single file.
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("1 個のファイルを"))) << asked[0].toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Bytes(root / "lib/b" / odd), Bytes(root / "outside" / odd));
    EXPECT_TRUE(fs::exists(root / "outside" / odd));  // copied, never taken from the other program
    // The copied file is found as an item of lib/b, so it joined the library.
    EXPECT_NE(dst->FindItem(odd), nullptr);
    delete mime;
}

// Our photos dropped on a day of the month grid take that day, each keeping its own time (the
// target carries the first photo's); the day is marked only while our drag is over it, only a day
// of the month takes the drop, another program's drag (a forged block without a drag of ours) never.
TEST_F(CopyMoveForms, OurPhotosDroppedOnADayOfTheMonthGridTakeThatDay) {
    // Drops two photos on day 3 of a May 2010 month grid.
    SetUpPhotos();
    TCatalogItem* a = src->FindItem("IMG_0001.jpg");
    TCatalogItem* b = src->FindItem("IMG_0002.jpg");
    ASSERT_TRUE(a && b);
    // Only the first photo gets a known time, 10:20:30 on 2008-07-01. The drop's target must
    // combine that time with the dropped day: 2010/05/03 10:20:30.
    a->SetShootingDate(EncodeDateTime(2008, 7, 1, 10, 20, 30));
    TFrameTargetCalendar frame;
    frame.resize(220, 400);
    frame.Grid()->SetDate(2010, 5, 1);
    std::vector<std::vector<TCatalogItem*>> changed;
    std::vector<std::pair<int, TDateTime>> targets;
    // The hook replaces the real date change and records each call's items, flags and target.
    frame.ChangeDates = [&](const std::vector<TCatalogItem*>& items, uint8_t flags, TDateTime target) {
        changed.push_back(items);
        targets.push_back({flags, target});
        return true;
    };
    // CellOfDay fills the column and row of day 3. Cell (0,0) is used later as a point that takes
    // no drop.
    int col = 0, row = 0;
    ASSERT_TRUE(frame.Grid()->CellOfDay(3, col, row));
    const QPointF day3 = QRectF(frame.Grid()->CellRect(col, row)).center();
    const QPointF weekdays = QRectF(frame.Grid()->CellRect(0, 0)).center();
    auto mimeOf = [](const TDragBlock& block) {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("application/x-folvane-catalog-items"), QByteArray::fromStdString(EncodeDragBlock(block)));
        return mime;
    };
    // Sends a synchronous enter, move or drop event to the grid. For a drop, success means
    // accepted with the Move action.
    auto send = [&](QEvent::Type type, QPointF at, QMimeData* mime) {
        if (type == QEvent::DragEnter) {
            QDragEnterEvent e(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(frame.Grid(), &e);
            return e.isAccepted();
        }
        if (type == QEvent::DragMove) {
            QDragMoveEvent e(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(frame.Grid(), &e);
            return e.isAccepted();
        }
        QDropEvent e(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame.Grid(), &e);
        return e.isAccepted() && e.dropAction() == Qt::MoveAction;
    };

    // another program's drag claiming our type: no mark, no drop
    QMimeData* forged = mimeOf(BeginDrag(src, nullptr, {a, b}));
    EXPECT_FALSE(send(QEvent::DragEnter, day3, forged));
    EXPECT_EQ(frame.DropHoverDay(), 0);
    EXPECT_FALSE(send(QEvent::Drop, day3, forged));
    EndDrag();
    delete forged;
    EXPECT_TRUE(changed.empty());

    // ours
    QObject source;
    SetDropSourceForTests(&source);
    QMimeData* mime = mimeOf(BeginDrag(src, nullptr, {a, b}));
    EXPECT_TRUE(send(QEvent::DragEnter, day3, mime));
    EXPECT_EQ(frame.DropHoverDay(), 3);
    // Moving over cell (0,0) is refused and clears the marked day; returning to day 3 marks it
    // again.
    EXPECT_FALSE(send(QEvent::DragMove, weekdays, mime));  // not a day
    EXPECT_EQ(frame.DropHoverDay(), 0);
    EXPECT_TRUE(send(QEvent::DragMove, day3, mime));
    EXPECT_EQ(frame.DropHoverDay(), 3);
    EXPECT_TRUE(send(QEvent::Drop, day3, mime));
    // The drop clears the mark.
    EXPECT_EQ(frame.DropHoverDay(), 0);
    ASSERT_NE(CurrentDrag(), nullptr);
    // The drag record is still open after the drop and holds the effect the grid reports.
    EXPECT_EQ(CurrentDrag()->Effect, kEffectPhotosMoved);  // what our grid reads after its drag
    EndDrag();
    SetDropSourceForTests(nullptr);
    delete mime;
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], (std::vector<TCatalogItem*>{a, b}));
    // The day was chosen, so year, month and day all change.
    EXPECT_EQ(targets[0].first, dcYear | dcMonth | dcDay);
    EXPECT_EQ(FormatDateTimeText(targets[0].second), "2010/05/03 10:20:30");
}

// Copies and moves a 150-file folder through the folder form: a timing check, a question that is
// cancelled, a move answered No, and the commands entry point.
TEST_F(CopyMoveForms, AFolderIsCopiedAndMovedOnItsOwnThreadWithItsQuestionsAndCancel) {
    Start();
    // 150 photos of 256 KB in a folder and its subfolder: long enough for the window to tick meanwhile
    std::string photo = Bytes(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg");
    // Each copy is padded with zero bytes to 262144 bytes, so the run lasts long enough to
    // measure.
    photo.resize(256 << 10, '\0');
    const fs::path trip = root / "lib/trip";
    for (int i = 0; i < 150; ++i) {
        char name[32];
        // The first 100 files go in trip and the rest in trip/day2. For example, i = 5 gives
        // IMG_005.jpg and i = 120 gives day2/IMG_120.jpg.
        std::snprintf(name, sizeof name, "%sIMG_%03d.jpg", i < 100 ? "" : "day2/", i);
        fs::create_directories((trip / name).parent_path());
        std::ofstream(trip / name, std::ios::binary) << photo;
    }
    for (const char* f : {"box", "shelf", "full/trip"}) fs::create_directories(root / "lib" / f);
    // lib/full/trip already has IMG_050.jpg with other contents, so any copy or move into lib/full
    // meets one clash.
    std::ofstream(root / "lib/full/trip/IMG_050.jpg", std::ios::binary) << "theirs";
    TFolder* tripFolder = GetFolderFromPath(trip.string());
    TFolder* box = GetFolderFromPath((root / "lib/box").string());
    TFolder* shelf = GetFolderFromPath((root / "lib/shelf").string());
    TFolder* full = GetFolderFromPath((root / "lib/full").string());
    ASSERT_TRUE(tripFolder && box && shelf && full);
    tripFolder->SearchFiles(nullptr);
    TCatalogItem* first = tripFolder->FindItem("IMG_000.jpg");
    ASSERT_NE(first, nullptr);
    first->SetRating(3);
    // Counts regular files at any depth below a path.
    auto filesBelow = [](const fs::path& p) {
        int n = 0;
        for (auto& e : fs::recursive_directory_iterator(p)) n += e.is_regular_file();
        return n;
    };

    // the copy: the window's timer keeps ticking while the files go, the copies take the ratings
    int ticks = 0, ticksAtFirstProgress = -1, ticksAtLastProgress = -1;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    {
        TCopyMoveFolderFrm form(nullptr, tripFolder, box, true);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("ファイルをコピーしています。"));
        EXPECT_EQ(form.LabelSource->text(), QStringLiteral("コピー元"));
        EXPECT_EQ(form.LabelDestFileName->text(), QStringLiteral("trip"));
        // Records the tick count at the first progress change and at the last change below 1000.
        QObject::connect(form.ProgressBar, &QProgressBar::valueChanged, [&](int v) {
            if (ticksAtFirstProgress < 0) ticksAtFirstProgress = ticks;
            if (v < 1000) ticksAtLastProgress = ticks;
        });
        tick.start();
        EXPECT_EQ(form.exec(), QDialog::Accepted) << form.Error();
        tick.stop();
        EXPECT_EQ(form.Error(), "");
    }
    EXPECT_GT(ticksAtLastProgress - ticksAtFirstProgress, 0) << ticksAtFirstProgress << " " << ticksAtLastProgress;
    EXPECT_EQ(filesBelow(root / "lib/box/trip"), 150);
    EXPECT_EQ(Bytes(root / "lib/box/trip/day2/IMG_120.jpg"), photo);
    TFolder* copied = GetFolderFromPath((root / "lib/box/trip").string());
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->FindItem("IMG_000.jpg"), nullptr);
    EXPECT_EQ(copied->FindItem("IMG_000.jpg")->GetRating(), 3);

    // the question before a file there is replaced; Cancel meanwhile takes the whole copy back
    {
        // The Ask hook clicks Cancel while the question is open and still answers Yes. The form
        // must end Rejected and undo the whole copy: lib/full keeps only its own file.
        TCopyMoveFolderFrm form(nullptr, tripFolder, full, true);
        QStringList asked;
        form.Ask = [&](bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming) {
            EXPECT_FALSE(readOnly);
            EXPECT_FALSE(incoming.Thumb.isNull());
            EXPECT_EQ(existing.Lines.size(), 8 + 95);
            asked << fileName;
            form.BtnCancel->click();  // Cancel while the question is up
            return static_cast<int>(cmaYes);
        };
        EXPECT_EQ(form.exec(), QDialog::Rejected);
        EXPECT_TRUE(form.Cancelled());
        EXPECT_EQ(form.Error(), "");
        EXPECT_EQ(asked, QStringList{QStringLiteral("IMG_050.jpg")});
    }
    EXPECT_EQ(filesBelow(root / "lib/full"), 1);
    EXPECT_EQ(Bytes(root / "lib/full/trip/IMG_050.jpg"), "theirs");
    EXPECT_EQ(filesBelow(trip), 150);

    // a move answered "no": the rest goes, the kept photo stays at the source, the moved photo's
    // item (with its rating) is now the new folder's
    {
        // Answering No keeps IMG_050.jpg in trip. The other 149 move and join lib/full/trip's own
        // file, giving 150 there and 1 left in trip.
        TCopyMoveFolderFrm form(nullptr, tripFolder, full, false);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("ファイルを移動しています。"));
        form.Ask = [&](bool, const QString&, const TConflictPanel&, const TConflictPanel&) { return static_cast<int>(cmaNo); };
        EXPECT_EQ(form.exec(), QDialog::Accepted) << form.Error();
    }
    EXPECT_EQ(Bytes(root / "lib/full/trip/IMG_050.jpg"), "theirs");
    EXPECT_EQ(filesBelow(root / "lib/full/trip"), 150);
    EXPECT_EQ(Bytes(trip / "IMG_050.jpg"), photo);
    EXPECT_EQ(filesBelow(trip), 1);
    // The moved photo's item is the same object, now under the new folder's path, with its rating
    // kept.
    ASSERT_NE(first->GetOwner(), nullptr);
    EXPECT_EQ(first->GetFullPath(), (root / "lib/full/trip/IMG_000.jpg").string());
    EXPECT_EQ(first->GetRating(), 3);

    // through the commands' door: a refusal is told without a dialog; a whole move goes
    std::string error;
    TFolder* moved = GetFolderFromPath((root / "lib/full/trip").string());
    ASSERT_NE(moved, nullptr);
    // Moving the folder into its own subfolder is refused. With no parent window, the reason comes
    // back through the error string.
    EXPECT_FALSE(RunCopyMoveFolder(nullptr, moved, GetFolderFromPath((root / "lib/full/trip/day2").string()), false, &error));
    EXPECT_NE(error, "");
    // A full move to lib/shelf empties and removes lib/full/trip, and the item follows to its new
    // path.
    EXPECT_TRUE(RunCopyMoveFolder(nullptr, moved, shelf, false, &error)) << error;
    EXPECT_EQ(filesBelow(root / "lib/shelf/trip"), 150);
    EXPECT_FALSE(fs::exists(root / "lib/full/trip"));
    EXPECT_EQ(first->GetFullPath(), (root / "lib/shelf/trip/IMG_000.jpg").string());
}
