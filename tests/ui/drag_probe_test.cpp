// Real drags between this program and another one on the same display (the drag probe, a small Qt
// program): our grid's drag reaches it as a file list, its file list dropped on a disk folder of the
// tree is copied there, and a block of our type it forges is refused. They need a display (the X-only
// run under xvfb-run); on the offscreen platform they are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "fileops/drag_data.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "ui/grid/catalog_grid.h"
#include "ui/targets/frame_target_commands.h"
#include "ui/targets/frame_target_directory.h"
#include "ui_test_engine.h"
#include "ui_test_items.h"

namespace fs = std::filesystem;
using namespace fv;

namespace {

// the probe's window, away from ours (there is no window manager to place them)
constexpr int kProbeX = 700, kProbeY = 100;

struct DragProbe : test::PrivateEngineTest {
    TFolder* src = nullptr;
    TFolder* dst = nullptr;
    QProcess probe;
    const std::string oddName = std::string("caf\xE9") + ".jpg";  // not UTF-8, as another program may have it

    void SetUp() override {
        PrivateEngineTest::SetUp();
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            GTEST_SKIP() << "drags between programs need a display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        Start();
        fs::create_directories(root / "lib/a");
        fs::create_directories(root / "lib/b");
        fs::create_directories(root / "outside");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg", root / "lib/a/IMG_0001.jpg");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Nikon_D70.jpg", root / "lib/a" / oddName);
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Kodak_CX7530.jpg", root / "outside" / oddName);
        src = GetFolderFromPath((root / "lib/a").string());
        dst = GetFolderFromPath((root / "lib/b").string());
        ASSERT_TRUE(src && dst);
        src->SearchFiles(nullptr);
        dst->SearchFiles(nullptr);
    }
    void TearDown() override {
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(3000);
        }
        PrivateEngineTest::TearDown();
    }
    // starts the probe and keeps our own events flowing until its window is up
    bool StartProbe(const QStringList& args) {
        probe.start(QStringLiteral(FV_BINARY_DIR "/drag_probe"), args);
        if (!probe.waitForStarted(5000)) return false;
        QByteArray out;
        return test::WaitUntil([&] {
            out += probe.readAllStandardOutput();
            return out.contains("ready");
        }, 10000);
    }
    // what the probe wrote when the drag was over (empty when it never came)
    std::string ProbeReport(const fs::path& file) {
        test::WaitUntil([&] { return fs::exists(file); }, 15000);
        return Bytes(file);
    }
    static std::string Bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static QString Q(const fs::path& p) { return QString::fromLocal8Bit(p.c_str()); }
};

}  // namespace

// Our photos dragged to another program: it is offered the file list with each name byte for byte (and
// our block, worth nothing to it); its Move answer deletes nothing of ours.
TEST_F(DragProbe, AGridDragReachesAnotherProgramAsAFileListAndItsMoveAnswerDeletesNothing) {
    TFrameCatalogDG grid;
    grid.setGeometry(0, 0, 600, 500);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    std::vector<TCatalogItem*> items{src->FindItem("IMG_0001.jpg"), src->FindItem(oddName)};
    ASSERT_TRUE(items[0] && items[1]);
    grid.SetItems(items);
    ASSERT_TRUE(test::WaitUntil([&] { return grid.Sorted().size() == 2u && grid.RowCount() > 0; }));
    grid.SelectAll();

    const fs::path report = root / "taken.txt";
    ASSERT_TRUE(StartProbe({QStringLiteral("take"), Q(report), QString::number(kProbeX), QString::number(kProbeY),
                            QStringLiteral("move")}));
    QWidget* vp = grid.viewport();
    const QPoint to = vp->mapFromGlobal(QPoint(kProbeX + 100, kProbeY + 100));
    const QPoint from = grid.CellRect(grid.CellOf(items[0])).center();
    // the drag's own loop carries the pointer over to the probe, waits there for its answer and lets go
    for (int i = 1; i <= 4; ++i) {
        const QPoint at = from + (to - from) * i / 4;
        QTimer::singleShot(100 * i, vp, [vp, at] { QTest::mouseMove(vp, at); });
    }
    QTimer::singleShot(700, vp, [vp, to] { QTest::mouseMove(vp, to + QPoint(1, 1)); });
    QTimer::singleShot(1300, vp, [vp, to] { QTest::mouseRelease(vp, Qt::LeftButton, {}, to + QPoint(1, 1)); });
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QTest::mouseMove(vp, from + QPoint(20, 0));  // the drag starts and runs in here

    const std::string got = ProbeReport(report);
    ASSERT_FALSE(got.empty()) << "the probe took no drop";
    const size_t split = got.find("--\n");
    ASSERT_NE(split, std::string::npos) << got;
    const std::string formats = got.substr(0, split), list = got.substr(split + 3);
    EXPECT_NE(formats.find("text/uri-list\n"), std::string::npos) << formats;
    EXPECT_NE(formats.find("application/x-folvane-catalog-items\n"), std::string::npos) << formats;
    // the grid's order, each name byte for byte
    std::vector<std::string> paths;
    for (TCatalogItem* it : grid.Sorted()) paths.push_back(it->GetFullPath());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(list, MakeUriList(paths));
    EXPECT_NE(list.find("/lib/a/caf%E9.jpg\r\n"), std::string::npos) << list;
    EXPECT_EQ(ParseUriList(list), paths);
    // the other program answered Move: our files, their items and the drag's record stay as they were
    EXPECT_TRUE(fs::exists(root / "lib/a/IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(root / "lib/a" / oddName));
    EXPECT_EQ(src->FindItem("IMG_0001.jpg"), items[0]);
    EXPECT_EQ(src->FindItem(oddName), items[1]);
    EXPECT_EQ(CurrentDrag(), nullptr);
}

// Another program's files dropped on a disk folder of the tree go through the engine as a copy (asked
// first); a block of our type that it forges, even one naming the photos of a drag of ours that is
// still on, is refused and changes nothing.
TEST_F(DragProbe, AnotherProgramsFileDroppedOnAFolderNodeIsCopiedAndItsForgedBlockIsRefused) {
    TFrameTargetDirectory frame;
    frame.setGeometry(0, 0, 260, 480);
    frame.SetFolderList(CorvaFolders());
    frame.SetTops({{"lib", (root / "lib").string()}});
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(frame.SelectPath((root / "lib/b").string()));
    QTreeWidget* tree = frame.Tree();
    QTreeWidgetItem* node = frame.NodeOfPath((root / "lib/b").string());
    ASSERT_NE(node, nullptr);
    tree->scrollToItem(node);
    QApplication::processEvents();
    const QPoint target = tree->viewport()->mapToGlobal(tree->visualItemRect(node).center());

    TFolderDialogs saved = FolderDialogs();
    QStringList asked, errors;
    FolderDialogs().Ask = [&](const QString& q) {
        asked << q;
        return true;
    };
    FolderDialogs().Error = [&](const QString& e) { errors << e; };
    auto give = [&](const fs::path& report, const QString& data) {
        return StartProbe({QStringLiteral("give"), Q(report), QString::number(kProbeX), QString::number(kProbeY),
                           QString::number(target.x()), QString::number(target.y()), data});
    };

    // a file manager's file list
    const fs::path list = root / "list.txt";
    { std::ofstream(list, std::ios::binary) << MakeUriList({(root / "outside" / oddName).string()}); }
    ASSERT_TRUE(give(root / "copied.txt", QStringLiteral("text/uri-list=") + Q(list)));
    EXPECT_EQ(ProbeReport(root / "copied.txt"), "copy");
    // the drop comes after the drag's answer: the engine copies while the probe hands the data over
    ASSERT_TRUE(test::WaitUntil([&] { return probe.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(test::WaitUntil([&] { return dst->FindItem(oddName) != nullptr; }));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("1 個のファイルを"))) << asked[0].toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Bytes(root / "lib/b" / oddName), Bytes(root / "outside" / oddName));
    EXPECT_TRUE(fs::exists(root / "outside" / oddName));  // copied, never taken from the other program
    EXPECT_NE(dst->FindItem(oddName), nullptr);

    // a forger's block: the exact bytes of a drag of ours that is still on, but from another program
    TCatalogItem* photo = src->FindItem("IMG_0001.jpg");
    ASSERT_NE(photo, nullptr);
    const std::string block = EncodeDragBlock(BeginDrag(src, nullptr, {photo}));
    const fs::path forged = root / "forged.bin";
    { std::ofstream(forged, std::ios::binary) << block; }
    ASSERT_TRUE(give(root / "forged.txt", QStringLiteral("application/x-folvane-catalog-items=") + Q(forged)));
    EXPECT_EQ(ProbeReport(root / "forged.txt"), "ignore");  // refused already while over the folder
    ASSERT_TRUE(test::WaitUntil([&] { return probe.state() == QProcess::NotRunning; }));
    ASSERT_NE(CurrentDrag(), nullptr);
    EXPECT_EQ(CurrentDrag()->Effect, 0u);
    EndDrag();
    EXPECT_EQ(asked.size(), 1);  // nothing asked, nothing copied or moved
    EXPECT_FALSE(fs::exists(root / "lib/b/IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(root / "lib/a/IMG_0001.jpg"));
    EXPECT_EQ(src->FindItem("IMG_0001.jpg"), photo);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    FolderDialogs() = saved;
}
