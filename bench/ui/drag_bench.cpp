// Drags of a large selection: a grid of 100,000 photos with 5,000 of them selected.
//   drag_start_5000_ms: the pointer move that starts the drag, until QDrag::exec has been entered
//     (the block, the file list, the picture; offscreen, exec returns at once, so the figure is
//     that time plus a return)
//   drop_5000_question_ms: the 5,000 dropped on a disk folder of the tree, until the question
//     "… 個のファイルを … へ移動します" is put
// Five rounds each; the slowest round and the median are printed.
#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "core/engine.h"
#include "fileops/drag_data.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "thumbs/engine_image_cache.h"
#include "ui/grid/catalog_grid.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui/targets/frame_target_commands.h"
#include "ui/targets/frame_target_directory.h"
#include "ui_bench_common.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

// counts the objects the grid makes: each drag makes one (its QDrag, gone again when the drag is over)
struct TDragCatcher : QObject {
    // Counts ChildAdded events reaching the grid; main resets it to zero after each pointer move,
    // so a round that started exactly one drag reads 1.
    int Made = 0;
    // Returning false lets every event, ChildAdded included, go on to the grid unchanged; the
    // filter only counts.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded) ++Made;
        return false;
    }
};

// Takes the rounds by value and sorts that copy. The last entry is the slowest round and index
// size/2 is the median: with the five rounds main passes, that is index 2, the third fastest.
// Failed rounds carry 1e9, so they show up as the slowest.
void Report(const char* name, std::vector<double> rounds) {
    std::sort(rounds.begin(), rounds.end());
    std::printf("bench: %s = %.1f ms\n", name, rounds.back());
    std::printf("bench: %s_median = %.1f ms\n", name, rounds[rounds.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    constexpr int kPhotos = 100000, kSelected = 5000, kRounds = 5;
    const fs::path work = fs::temp_directory_path() / ("fv-bench-drag-" + std::to_string(::getpid()));
    fs::create_directories(work / "a");
    fs::create_directories(work / "b");
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngineLog();
    InitCorvaEngine();
    {
        TFolder* folder = GetFolderFromPath((work / "a").string());
        std::vector<TCatalogItem*> items;
        items.reserve(kPhotos);
        // i / 100 is integer division, so each 100 neighbouring photos share one date value: photo
        // 250 gets 47002.0.
        for (int i = 0; i < kPhotos; ++i) items.push_back(bench::AddLibraryPhoto(folder, i, 47000.0 + i / 100));

        TFrameCatalogDG grid;
        grid.resize(1280, 900);
        grid.show();
        grid.SetItems(items);
        // Sorted() is indexed below, so the grid must have finished sorting all 100,000 items
        // first.
        bench::WaitUntil([&] { return !grid.IsSorting() && grid.Sorted().size() == items.size(); }, 60000);
        TDragCatcher catcher;
        grid.installEventFilter(&catcher);
        QWidget* vp = grid.viewport();

        std::vector<double> starts;
        std::vector<TCatalogItem*> selected;
        for (int r = 0; r < kRounds; ++r) {
            // 5,000 in a row, the last of them pressed
            grid.ClearSelection();
            grid.SetFocusedItem(grid.Sorted()[20000]);
            // The second call extends the selection from item 20000 to item 20000 + 5000 − 1 =
            // 24999, giving 5,000 selected. It also leaves the last of them focused, and that is
            // the cell pressed.
            grid.SetFocusedItem(grid.Sorted()[20000 + kSelected - 1], true);
            // Lets queued work from the selection change run before the focused cell's rectangle
            // is read.
            QCoreApplication::processEvents();
            const QPoint at = grid.CellRect(grid.FocusedCell()).center();
            QTest::mousePress(vp, Qt::LeftButton, {}, at);
            // Read after the press, which may itself change the selection; the drop rounds reuse
            // this list.
            selected = grid.Selection();
            QElapsedTimer t;
            t.start();
            // A 30 px move is well past Qt's default drag start distance, so this single move
            // should start the drag. Only the move is timed.
            QTest::mouseMove(vp, at + QPoint(30, 0));
            const double ms = t.nsecsElapsed() / 1e6;
            const int made = catcher.Made;
            catcher.Made = 0;
            QTest::mouseRelease(vp, Qt::LeftButton, {}, at + QPoint(30, 0));
            // A round counts only if exactly one object was made during the move and all 5,000
            // were selected.
            const bool started = made == 1 && selected.size() == static_cast<size_t>(kSelected);
            std::printf("start round %d: %zu selected, %s, %.1f ms\n", r + 1, selected.size(),
                        started ? "dragged" : "NO DRAG", ms);
            starts.push_back(started ? ms : 1e9);
        }

        TFrameTargetDirectory frame;
        frame.resize(260, 480);
        frame.SetFolderList(CorvaFolders());
        frame.SetTops({{"bench", work.string()}});
        frame.show();
        // The target folder is selected so its tree node exists and its rectangle can be looked up
        // below.
        frame.SelectPath((work / "b").string());
        QTreeWidget* tree = frame.Tree();
        const QPoint on = tree->visualItemRect(frame.NodeOfPath((work / "b").string())).center();
        QElapsedTimer t;
        double askedAt = -1;
        int askedCount = 0;
        // t is started just before the drop is sent, so askedAt is the time from the drop to the
        // question. Returning false declines, so nothing moves and later rounds see the same
        // files.
        FolderDialogs().Ask = [&](const QString& question) {
            askedAt = t.nsecsElapsed() / 1e6;
            // the question names all 5,000 photos
            if (question.startsWith(QStringLiteral("5000 個のファイルを"))) ++askedCount;
            return false;  // the question is what is timed: nothing is moved
        };
        SetDropSourceForTests(&grid);
        std::vector<double> drops;
        for (int r = 0; r < kRounds; ++r) {
            // Each round builds a fresh block with BeginDrag, and EndDrag after the drop closes it
            // again. Building the block and URI list happens before t starts and is not timed.
            const std::string block = EncodeDragBlock(BeginDrag(folder, nullptr, selected));
            std::vector<std::string> paths;
            for (TCatalogItem* it : selected) paths.push_back(it->GetFullPath());
            const std::string uris = MakeUriList(paths);
            QMimeData mime;
            mime.setData(QStringLiteral("text/uri-list"), QByteArray(uris.data(), static_cast<qsizetype>(uris.size())));
            mime.setData(QStringLiteral("application/x-folvane-catalog-items"),
                         QByteArray(block.data(), static_cast<qsizetype>(block.size())));
            // Enter and move are sent before the drop, as a real drag would send them, at the
            // centre of the target folder's row.
            QDragEnterEvent enter(on, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &enter);
            QDragMoveEvent move(on, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &move);
            // Reset before the drop so that a round whose drop asks nothing prints NOT ASKED and
            // records 1e9.
            askedAt = -1;
            QDropEvent drop(on, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            t.start();
            QApplication::sendEvent(tree->viewport(), &drop);
            EndDrag();
            std::printf("drop round %d: %s, %.1f ms\n", r + 1, askedAt >= 0 ? "asked" : "NOT ASKED", askedAt);
            drops.push_back(askedAt >= 0 ? askedAt : 1e9);
        }
        // Clears the drop source once the synthetic drops are done.
        SetDropSourceForTests(nullptr);
        std::printf("questions naming 5000 files: %d of %d\n", askedCount, kRounds);
        Report("drag_start_5000_ms", starts);
        Report("drop_5000_question_ms", drops);
    }
    FinalCorvaEngine();
    FinalCorvaEngineLog();
    DisassembleEngine();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
