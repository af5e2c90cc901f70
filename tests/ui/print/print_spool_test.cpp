// Printing on the private test scheduler: what fvb print hands over, what an abort cancels (only
// our own queued jobs) and what a queue that goes away mid-job leaves behind (nothing).
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <chrono>
#include <filesystem>
#include <regex>

#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "image/image_io.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/image_facts.h"
#include "platform/print_spool.h"
#include "thumbs/image_facts_provider.h"
#include "ui/print/pdf_page_device.h"
#include "ui/print/print_preview.h"
#include "ui/print/test_printer.h"

using namespace fv;
using namespace fvtest;

namespace {

void EnsureGui() {
    static int argc = 1;
    static char name[] = "print_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QGuiApplication(argc, argv);
    }
}

// camera-size photos of our own: a gradient, so that they compress as photos do
void MakePhotos(const fs::path& dir, int count, int w, int h) {
    fs::create_directories(dir);
    for (int n = 0; n < count; ++n) {
        TBitmap b(w, h, pf24bit);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                row[3 * x] = static_cast<uint8_t>(x * 255 / w);
                row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h);
                row[3 * x + 2] = static_cast<uint8_t>(40 * n);
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "photo%02d.jpg", n + 1);
        SaveJpegToFile(b, (dir / name).string(), 85);
    }
}

struct TPrintSpool : ::testing::Test {
    std::unique_ptr<TTestPrinter> printer;
    fs::path dir, tmp;
    void SetUp() override {
        EnsureGui();
        if (!GetImageFactsProvider()) SetImageFactsProvider(MakeImageFactsProvider());
        printer = std::make_unique<TTestPrinter>();
        ASSERT_TRUE(printer->Started()) << printer->Error();
        dir = printer->Dir() / "photos";
        // our temporary documents land here, where the test can see what is left
        tmp = printer->Dir() / "tmp";
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        printer.reset();
    }
    std::vector<fs::path> LeftInTmp() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(tmp)) out.push_back(e.path());
        return out;
    }
};

}  // namespace

TEST_F(TPrintSpool, FvbPrintsSevenPhotosInTwoByTwoAsOneDocumentAndCollatedCopiesAsTwo) {
    MakePhotos(dir, 7, 2400, 1600);
    std::string files;
    for (int n = 1; n <= 7; ++n) files += " " + Quote((dir / ("photo0" + std::to_string(n) + ".jpg")).string());
    const std::string fvb = Quote(std::string(FV_BINARY_DIR) + "/fvb");
    int rc = -1;
    std::string out = Sh(fvb + " print --grid 2x2 --captions name --page-numbers" + files + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    auto docs = printer->Documents();
    ASSERT_EQ(docs.size(), 1u) << out;
    EXPECT_EQ(PdfInfoField(docs[0], "Title"), "Folvane Browser");
    EXPECT_EQ(PdfInfoField(docs[0], "Pages"), "2");
    // A4 landscape at 300 dpi, 5 mm margins, 2 x 2: square areas of at most 1157 pixels hold each
    // 3:2 photo at the printer's 300 ppi, not at the file's 2400 pixels
    const std::string images = Sh("pdfimages -list " + Quote(docs[0].string()));
    std::regex row(R"(^\s*(\d+)\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+(\d+)\s+(\d+))");
    int count = 0;
    std::istringstream lines(images);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        ++count;
        const int w = std::stoi(m[2]), h = std::stoi(m[3]);
        EXPECT_GT(w, 1000) << line;  // the caption line takes its height from the square
        EXPECT_LE(w, 1160) << line;
        EXPECT_NEAR(h, w * 2 / 3, 2) << line;
        EXPECT_NEAR(std::stoi(m[4]), 300, 8) << line;
        EXPECT_NEAR(std::stoi(m[5]), 300, 8) << line;
    }
    EXPECT_EQ(count, 7) << images;
    // the captions are text, in an embedded font
    const std::string fonts = Sh("pdffonts " + Quote(docs[0].string()));
    EXPECT_NE(fonts.find("yes"), std::string::npos) << fonts;
    EXPECT_TRUE(LeftInTmp().empty());

    out = Sh(fvb + " print --grid 2x2 --copies 2 --collate" + files + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    docs = printer->Documents();
    ASSERT_EQ(docs.size(), 3u) << out;
    EXPECT_EQ(PdfInfoField(docs[1], "Title"), "Folvane Browser (1/2)");
    EXPECT_EQ(PdfInfoField(docs[2], "Title"), "Folvane Browser (2/2)");
    EXPECT_EQ(PdfInfoField(docs[2], "Pages"), "2");

    // a paper without a common name is described by its size
    TSpoolPrintOutput odd("FvOdd", false);
    EXPECT_EQ(odd.PrinterInfo().PaperName, "( 99.8mm x 149.9mm )");
}

TEST_F(TPrintSpool, AnAbortCancelsOnlyOurQueuedJobsAndLeavesTheReservationsAsTheyWere) {
    MakePhotos(dir, 3, 800, 600);
    TFolder folder(dir.string());
    folder.SearchFiles(nullptr);
    TItemList items;
    folder.GetItems(items);
    ASSERT_EQ(items.size(), 3u);
    for (TCatalogItem* it : items) it->SetPrintReservation(2);
    // another program's job with our title, held in the queue
    int rc = -1;
    {
        TPdfFileOutput pdf((printer->Dir() / "other.pdf").string(), DefaultPdfPrinterInfo(true, 72));
        auto dev = pdf.OpenDocument("other", 1, true);
        dev->BeginDocument("other");
        dev->FillRect({0, 0, 10, 10}, 0);
        dev->EndDocument();
    }
    const std::string other = Sh("lp -d FvTest -t 'Folvane Browser' -H indefinite " +
                                 Quote((printer->Dir() / "other.pdf").string()) + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << other;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(other, m, std::regex(R"(FvTest-(\d+))")));
    const int otherId = std::stoi(m[1]);

    auto output = std::make_shared<TSpoolPrintOutput>("FvTest");
    TCatalogPrintPictures pictures;
    TImagePrintJob job;
    job.Setting.Columns = job.Setting.Rows = 2;
    job.Setting.ByReservation = true;
    job.Setting.FirstPage = 1;
    job.Setting.LastPage = 2;
    job.Items.assign(items.begin(), items.end());
    // aborted after the second photo: the document is thrown away, nothing is lowered
    bool stop = false, sawPrivateTemp = false;
    TPrintJobResult r = RunImagePrintJob(job, *output, pictures, [&] { return stop; }, [&](int done, int) {
        for (auto& p : LeftInTmp())
            if ((fs::status(p).permissions() & fs::perms::all) == (fs::perms::owner_read | fs::perms::owner_write))
                sawPrivateTemp = true;
        stop = done >= 2;
    });
    EXPECT_EQ(r.End, pjAborted);
    EXPECT_TRUE(sawPrivateTemp);
    EXPECT_EQ(r.Documents, 0);
    for (TCatalogItem* it : items) EXPECT_EQ(it->GetPrintReservation(), 2);
    EXPECT_EQ(printer->Documents().size(), 1u);  // only the other program's
    EXPECT_TRUE(LeftInTmp().empty());

    // every job held from now on: ours stays queued until the abort
    Sh("lpadmin -p FvTest -o job-hold-until-default=indefinite 2>&1");
    TImagePrintThread thread(output, std::make_shared<TCatalogPrintPictures>());
    std::atomic<bool> ended{false};
    TPrintJobResult done;
    thread.SetJobDone([&](const TPrintJobResult& res) {
        done = res;
        ended = true;
    });
    thread.Start();
    thread.QueueJob(job);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ended);
    EXPECT_EQ(done.End, pjDone);
    EXPECT_EQ(done.Documents, 1);
    // each photo printed twice: its two reservations used once the document was with the printer
    for (TCatalogItem* it : items) EXPECT_EQ(it->GetPrintReservation(), 0);
    const std::vector<int> ours = output->Jobs().Ids();
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(SpoolJobState("FvTest", ours[0]), sjHeld);
    EXPECT_TRUE(thread.Output().OwnJobsQueued());
    thread.Abort();
    EXPECT_EQ(SpoolJobState("FvTest", ours[0]), sjCancelled);
    EXPECT_EQ(SpoolJobState("FvTest", otherId), sjHeld);
    EXPECT_FALSE(thread.IsPrinting());
}

TEST_F(TPrintSpool, AQueueDeletedOrStoppedOrASchedulerGoneMidJobFailsClearlyAndLeavesNothing) {
    MakePhotos(dir, 2, 800, 600);
    TFolder folder(dir.string());
    folder.SearchFiles(nullptr);
    TItemList items;
    folder.GetItems(items);
    ASSERT_EQ(items.size(), 2u);
    TCatalogPrintPictures pictures;
    struct Case {
        const char* Printer;
        std::string Damage;  // run after the first photo
    };
    const Case cases[] = {
        {"FvOdd", "cupsdisable FvOdd"},
        {"FvOther", "lpadmin -x FvOther"},
        {"FvTest", ""},  // the scheduler stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Printer);
        for (TCatalogItem* it : items) it->SetPrintReservation(1);
        auto output = std::make_shared<TSpoolPrintOutput>(c.Printer);
        TImagePrintJob job;
        job.Setting.ByReservation = true;
        job.Setting.LastPage = 2;
        job.Items.assign(items.begin(), items.end());
        int polls = 0;
        TPrintJobResult r = RunImagePrintJob(job, *output, pictures, [&] {
            if (++polls == 3) {
                if (c.Damage.empty()) printer->Stop();
                else Sh(c.Damage + " 2>&1");
            }
            return false;
        });
        EXPECT_EQ(r.End, pjFailed);
        EXPECT_FALSE(r.Message.empty());
        EXPECT_EQ(r.Documents, 0);
        for (TCatalogItem* it : items) EXPECT_EQ(it->GetPrintReservation(), 1);
        EXPECT_TRUE(LeftInTmp().empty());
        // an abort with the queue gone or the scheduler stopped ends at once
        const auto t0 = std::chrono::steady_clock::now();
        output->CancelOwnJobs();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    EXPECT_EQ(printer->Documents().size(), 0u);
}

TEST(PdfFileOutput, DocumentsAppearOnlyWhenCompleteAndAnAbortedOneLeavesNoFile) {
    EnsureGui();
    char tmpl[] = "/tmp/fv-pdf-XXXXXX";
    const fs::path d = ::mkdtemp(tmpl);
    TPdfFileOutput out((d / "out.pdf").string(), DefaultPdfPrinterInfo(true, 150));
    {
        auto dev = out.OpenDocument("t", 1, true);
        dev->BeginDocument("t");
        dev->FillRect({0, 0, 100, 100}, 0xFF0000);
        EXPECT_FALSE(fs::exists(d / "out.pdf"));
        dev->AbortDocument();
    }
    EXPECT_TRUE(fs::is_empty(d));
    {
        auto dev = out.OpenDocument("t", 1, true);
        dev->BeginDocument("Folvane Browser");
        TPrintFontSpec f;
        dev->SetFont(f);
        EXPECT_GT(dev->TextHeight(), 20);  // 9 pt at 150 dpi: about 19 pixels and the leading
        dev->DrawText({0, 0, 800, 100}, "日本語のキャプション", kDtLeft);
        dev->NewPage();
        dev->EndDocument();
    }
    EXPECT_EQ(PdfInfoField(d / "out.pdf", "Pages"), "2");
    EXPECT_NE(PdfInfoField(d / "out.pdf", "Page size").find("(A4)"), std::string::npos);
    // the caption is text in an embedded font, not a picture of it
    EXPECT_NE(Sh("pdffonts " + Quote((d / "out.pdf").string())).find("NotoSansCJK"), std::string::npos);
    EXPECT_EQ(Sh("pdfimages -list " + Quote((d / "out.pdf").string())).find(" image "), std::string::npos);
    fs::remove_all(d);
}

TEST(PrintPreview, ThePreviewDrawsThePrintedLayoutScaledWithTheAreaOutlined) {
    EnsureGui();
    char tmpl[] = "/tmp/fv-prev-XXXXXX";
    const fs::path d = ::mkdtemp(tmpl);
    if (!GetImageFactsProvider()) SetImageFactsProvider(MakeImageFactsProvider());
    MakePhotos(d, 3, 1200, 800);
    TFolder folder(d.string());
    folder.SearchFiles(nullptr);
    TItemList list;
    folder.GetItems(list);
    std::vector<TCatalogItem*> items(list.begin(), list.end());
    const TPrinterInfoRec info = DefaultPdfPrinterInfo(true, 300);
    TImagePrintSetting s;
    s.Columns = s.Rows = 2;
    ApplyGridDefaults(s);
    s.Captions = false;
    TCatalogPrintPictures pictures;
    const QSize size = PrintPreviewSize(info, 960, 960);
    EXPECT_EQ(size.width(), 960);
    EXPECT_NEAR(size.height(), 960 * 210 / 297, 1);
    QImage img(size, QImage::Format_RGB32);
    ASSERT_TRUE(DrawPrintPreviewPage(img, items, 1, pqPreview, s, info, pictures));
    // the first cell's photo where the layout puts it: the centre of the top-left quarter is photo,
    // the bottom-right quarter (no fourth photo) is paper
    const QRgb photo = img.pixel(img.width() / 4, img.height() / 4);
    EXPECT_NE(photo, qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(img.width() * 3 / 4, img.height() * 3 / 4), qRgb(255, 255, 255));
    img.save(QString::fromStdString(std::string(FV_BINARY_DIR) + "/screenshots/print_preview_2x2.png"));
    // stopped between cells: the drawing says so
    int asked = 0;
    EXPECT_FALSE(DrawPrintPreviewPage(img, items, 1, pqPreview, s, info, pictures, [&] { return ++asked > 1; }));
    fs::remove_all(d);
}

TEST(PrintPictures, DamagedMissingAndHugeDeclaredPhotosLeaveTheirCellsEmptyAndTheJobEnds) {
    EnsureGui();
    char tmpl[] = "/tmp/fv-bad-XXXXXX";
    const fs::path d = ::mkdtemp(tmpl);
    if (!GetImageFactsProvider()) SetImageFactsProvider(MakeImageFactsProvider());
    MakePhotos(d, 2, 640, 480);
    const std::string good = ReadFile(d / "photo01.jpg");
    std::ofstream(d / "empty.jpg", std::ios::binary);
    std::ofstream(d / "cut.jpg", std::ios::binary) << good.substr(0, good.size() / 3);
    std::ofstream(d / "noise.jpg", std::ios::binary) << std::string(5000, '\x5a');
    // a frame header that declares 65535 x 65535
    std::string huge = good;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (static_cast<uint8_t>(huge[i]) == 0xFF && static_cast<uint8_t>(huge[i + 1]) == 0xC0) {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = '\xff';
            break;
        }
    std::ofstream(d / "huge.jpg", std::ios::binary) << huge;
    std::ofstream(d / "bad.bmp", std::ios::binary) << std::string("BM") + std::string(60, '\xff');
    std::ofstream(d / "gone.jpg", std::ios::binary) << good;
    TFolder folder(d.string());
    folder.SearchFiles(nullptr);
    TItemList list;
    folder.GetItems(list);
    std::vector<TCatalogItem*> items(list.begin(), list.end());
    ASSERT_EQ(items.size(), 8u);
    fs::remove(d / "gone.jpg");  // listed, then gone before it is printed
    TPdfFileOutput out((d / "out.pdf").string(), DefaultPdfPrinterInfo(true, 150));
    TCatalogPrintPictures pictures;
    TImagePrintJob job;
    job.Setting.Columns = job.Setting.Rows = 3;
    job.Setting.CaptionItems = pcFileName | pcExtension;
    job.Items = items;
    const TPrintJobResult r = RunImagePrintJob(job, out, pictures, [] { return false; });
    EXPECT_EQ(r.End, pjDone) << r.Message;
    EXPECT_EQ(r.Documents, 1);
    // all but the two good photos and the cut one, which prints what it holds (grey below, as the
    // viewer shows it)
    EXPECT_EQ(r.EmptyCells, 5);
    EXPECT_EQ(PdfInfoField(d / "out.pdf", "Pages"), "1");
    const std::string images = Sh("pdfimages -list " + Quote((d / "out.pdf").string()) + " | tail -n +3 | wc -l");
    EXPECT_EQ(images, "3\n");
    fs::remove_all(d);
}
