// The main window with a print job running: the job's progress and cancel button in the bars,
// the close question against it, the printer's facts in the print frame, the printer's
// properties and printing to a PDF file from the print dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "thumbs/catalog_image_cache.h"
#include "thumbs/engine_image_cache.h"
#include "ui/grid/catalog_view.h"
#include "ui/info/frame_info_pages.h"
#include "ui/info/frame_print.h"
#include "ui/info/print_job_status.h"
#include "ui/main/main_window.h"
#include "ui_test_app.h"
#include "ui_test_engine.h"
#include "ui_test_items.h"

using namespace fv;
using fv::test::WaitUntil;
namespace fs = std::filesystem;

namespace {

// A printer whose pages wait at a gate: the job stays running until the test opens it.
class TGateOutput : public TPrintOutput {
public:
    explicit TGateOutput(bool landscape) : FLandscape(landscape) {}
    TPrinterInfoRec PrinterInfo() override {
        return PrinterInfoFromMedia("GateQueue", "A4", 21000, 29700, 500, 500, 500, 500, 150, FLandscape);
    }
    std::unique_ptr<TPageDevice> OpenDocument(const std::string&, int, bool) override;
    void CancelOwnJobs() override { ++Cancels; }
    void Open() {
        std::lock_guard g(FLock);
        FOpen = true;
        FWake.notify_all();
    }
    void Wait() {
        Drawing = true;
        std::unique_lock g(FLock);
        FWake.wait_for(g, std::chrono::seconds(20), [this] { return FOpen; });
    }
    std::atomic<bool> Drawing{false};
    std::atomic<int> Documents{0}, Discarded{0}, Cancels{0};

private:
    bool FLandscape;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FOpen = false;
};

class TGateDevice : public TPageDevice {
public:
    explicit TGateDevice(TGateOutput& out) : FOut(out), FInfo(out.PrinterInfo()) {}
    const TPrinterInfoRec& Info() const override { return FInfo; }
    void BeginDocument(const std::string&) override {}
    void NewPage() override {}
    void EndDocument() override { ++FOut.Documents; }
    void AbortDocument() override { ++FOut.Discarded; }
    void FillRect(const TPrintRect&, uint32_t) override {}
    void FrameRect(const TPrintRect&, uint32_t, bool) override {}
    void DrawPicture(const TBitmap&, const TPrintRect&, const TPrintRect&) override { FOut.Wait(); }
    void SetFont(const TPrintFontSpec&) override {}
    int TextHeight() override { return 20; }
    int TextWidth(const std::string& t) override { return 10 * static_cast<int>(t.size()); }
    void DrawText(const TPrintRect&, const std::string&, uint16_t) override {}

private:
    TGateOutput& FOut;
    TPrinterInfoRec FInfo;
};

std::unique_ptr<TPageDevice> TGateOutput::OpenDocument(const std::string&, int, bool) {
    return std::make_unique<TGateDevice>(*this);
}

struct PrintJobWindow : fv::test::PrivateEngineTest {
    fv::test::TTestFolder dir{"print-job-window"};
    std::vector<TCatalogItem*> items;
    std::shared_ptr<TGateOutput> gate;
    QStringList warnings, questions;
    bool answer = false;

    void Prepare(TFolvaneMain2& w) {
        w.resize(1280, 900);  // the page bar's job status beside its buttons, as on a desktop
        w.show();
        for (int i = 0; i < 3; ++i) items.push_back(dir.AddMade("p" + std::to_string(i) + ".jpg", 320, 240));
        w.CatalogView()->SetItems(items);
        w.CatalogView()->SelectAll();
        w.MakePrinterOutput = [this](const std::string& name, bool landscape) -> std::shared_ptr<TPrintOutput> {
            if (!name.empty() && name != "GateQueue") return nullptr;
            if (!gate) gate = std::make_shared<TGateOutput>(landscape);
            return gate;
        };
        w.Dialogs().Beep = [] {};
        w.Dialogs().Warning = [this](const QString& t) { warnings << t; };
        w.Dialogs().AskWarning = [this](const QString& t) {
            questions << t;
            // the pages go on only once the abort is asked for (the window waits for the job then)
            if (answer && gate) QTimer::singleShot(100, [g = gate] { g->Open(); });
            return answer;
        };
    }
    static TFramePrint* Frame(TFolvaneMain2& w) { return w.InfoPages()->PrintPage()->findChild<TFramePrint*>(); }
};

const QString kCloseQuestion = QStringLiteral(
    "印刷処理を実行しています。\r\n印刷処理を中止してよろしいですか？\r\n\r\n（印刷を中止した場合、印刷されていないデータは失われます。）");
const QString kAbortQuestion =
    QStringLiteral("印刷処理を中止してよろしいですか？\r\n\r\n（印刷を中止した場合、印刷されていないデータは失われます。）");

}  // namespace

TEST_F(PrintJobWindow, ARunningJobShowsItsProgressAndClosingAsksBeforeItIsAbortedAndThrownAway) {
    Start();
    {
        TFolvaneMain2 w;
        Prepare(w);
        int dialogs = 0;
        w.Dialogs().PrintDialog = [&](int pages, TPrintChoice& c) {
            ++dialogs;
            EXPECT_EQ(pages, 3);  // 1 x 1: a page a photo
            return c.File.empty();
        };
        w.SetToolMode(tmPrint);
        w.PrintPrint();
        ASSERT_EQ(dialogs, 1);
        ASSERT_TRUE(WaitUntil([&] { return gate && gate->Drawing.load(); }, 10000));
        // print mode shows the page bar: the job is there, with its photo count
        TPrintJobStatus* bar = w.PrintJobStatus(1);
        EXPECT_TRUE(WaitUntil([&] { return bar->isVisible() && bar->Text() == QStringLiteral("印刷中 0 / 3"); }, 3000))
            << bar->Text().toStdString();
        EXPECT_FALSE(Frame(w)->BtnProperty->isEnabled());  // refused while printing
        QTest::qWait(50);
        fv::test::SaveScreenshot(w.grab().toImage(), "print_mode_job_running");
        // a second print is refused while the first runs
        w.PrintPrint();
        EXPECT_EQ(warnings, QStringList{QStringLiteral("現在印刷処理中です。いましばらくお待ち下さい。")});
        EXPECT_EQ(dialogs, 1);

        // the cancel button and the close both ask; No keeps the job and the window
        QTest::mouseClick(bar->BtnCancel, Qt::LeftButton);
        EXPECT_FALSE(w.FormCloseQuery());
        EXPECT_EQ(questions, (QStringList{kAbortQuestion, kCloseQuestion}));
        ASSERT_NE(ImagePrintThread(), nullptr);
        EXPECT_TRUE(ImagePrintThread()->IsPrinting());
        EXPECT_TRUE(w.isVisible());

        // Yes: the window closes (the ended print thread does not hold it), the document is thrown
        // away and this program's queued documents are cancelled
        answer = true;
        EXPECT_TRUE(w.FormCloseQuery());
        EXPECT_EQ(questions.size(), 3);
        EXPECT_TRUE(WaitUntil([&] { return !ImagePrintThread()->IsPrinting(); }, 5000));
        EXPECT_EQ(gate->Documents.load(), 0);
        EXPECT_EQ(gate->Discarded.load(), 1);
        EXPECT_TRUE(WaitUntil([&] { return gate->Cancels.load() >= 1; }, 5000));
        w.close();
    }
    Stop();
}

TEST_F(PrintJobWindow, PrintModeShowsThePrintersPaperItsPropertiesTurnItAndTheDialogPrintsToAFile) {
    Start();
    {
        TFolvaneMain2 w;
        Prepare(w);
        TFramePrint* frame = Frame(w);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->LabelPrinter->text(), QStringLiteral("Printer not Found"));
        // entering print mode asks for the printer off the interface thread
        w.SetToolMode(tmPrint);
        ASSERT_TRUE(WaitUntil([&] { return frame->LabelPrinter->text() == QStringLiteral("GateQueue"); }, 5000));
        EXPECT_EQ(frame->LabelPaper->text(), QStringLiteral("A4\nランドスケープ （横）"));
        EXPECT_TRUE(frame->BtnProperty->isEnabled());

        // the properties turn the paper upright; the frame follows
        gate.reset();
        w.Dialogs().PrinterSetup = [](const std::string& printer, bool& landscape) {
            EXPECT_EQ(printer, "");
            EXPECT_TRUE(landscape);
            landscape = false;
            return true;
        };
        QTest::mouseClick(frame->BtnProperty, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return frame->LabelPaper->text() == QStringLiteral("A4\nポートレイト（縦）"); }, 5000));

        // print to file: the pages go into the PDF, nothing to the printer
        const fs::path pdf = root / "out" / "photos.pdf";
        fs::create_directories(pdf.parent_path());
        w.Dialogs().PrintDialog = [&](int, TPrintChoice& c) {
            c.File = pdf.string();
            return true;
        };
        gate.reset();
        w.PrintPrint();
        ASSERT_NE(gate, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return ImagePrintThread() && !ImagePrintThread()->IsPrinting(); }, 20000));
        EXPECT_TRUE(WaitUntil([&] { return !w.PrintJobStatus(1)->isVisible(); }, 2000));
        ASSERT_TRUE(fs::exists(pdf));
        std::ifstream in(pdf, std::ios::binary);
        char head[5] = {};
        in.read(head, 4);
        EXPECT_STREQ(head, "%PDF");
        EXPECT_FALSE(gate->Drawing.load());
        EXPECT_EQ(gate->Documents.load(), 0);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("|").toStdString();
        w.close();
    }
    Stop();
}

// The preview's pictures: a thumbnail in the catalog cache that covers the cell is taken as it is
// (it is turned and corrected already); a larger need, or a record without the corrections, decodes
// the photo.
TEST_F(PrintJobWindow, ThePreviewTakesACachedThumbnailThatCoversTheCellAndDecodesOtherwise) {
    Start();
    {
        TCatalogItem* item = dir.AddMade("t.jpg", 640, 480);
        TBitmap grey(160, 120, pf24bit);
        for (int y = 0; y < grey.Height(); ++y) std::fill_n(grey.ScanLine(y), 3 * grey.Width(), uint8_t(200));
        ASSERT_NE(CorvaImageCache(), nullptr);
        ASSERT_TRUE(CorvaImageCache()->AddCatalogImage(item, &grey, 160));
        const auto flat = [](const TBitmap& b) {
            if (b.Empty()) return false;
            for (auto [x, y] : {std::pair{0, 0}, {b.Width() - 1, 0}, {b.Width() / 2, b.Height() / 2}, {0, b.Height() - 1},
                                {b.Width() - 1, b.Height() - 1}})
                for (int c = 0; c < 3; ++c)
                    if (std::abs(b.ScanLine(y)[3 * x + c] - 200) > 12) return false;
            return true;
        };
        TCatalogPrintPictures pictures;
        TImagePrintSetting s = DefaultPrintSetting();
        TBitmap p;
        ASSERT_TRUE(pictures.GetPicture(item, pqPreview, 80, 60, s, p));
        EXPECT_TRUE(flat(p));
        EXPECT_GE(p.Width(), 79);
        ASSERT_TRUE(pictures.GetPicture(item, pqPreview, 400, 300, s, p));
        EXPECT_FALSE(flat(p));
        EXPECT_EQ(p.Width(), 400);
        s.ApplyCorrections = false;
        ASSERT_TRUE(pictures.GetPicture(item, pqPreview, 80, 60, s, p));
        EXPECT_FALSE(flat(p));
    }
    Stop();
}
