// Printing a wireless-card photo: its full picture comes from the card through the service (the
// stand-in), never from a file of its name, and a card that cannot be reached leaves its cell
// empty while the job still ends.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "image/image_io.h"
#include "library/catalog_item.h"
#include "library/ext_items.h"
#include "service/start_params.h"
#include "service/stand_in.h"
#include "sources/eyefi_folder.h"
#include "ui/print/pdf_page_device.h"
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

// the widths of the pictures in a PDF, from pdfimages' list (after its two heading lines)
std::vector<int> PdfImageWidths(const fs::path& pdf) {
    const std::string list = Sh("pdfimages -list " + Quote(pdf.string()) + " | tail -n +3");
    std::vector<int> out;
    std::regex row("^\\s*\\d+\\s+\\d+\\s+\\w+\\s+(\\d+)\\s+\\d+");
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) out.push_back(std::stoi(m[1]));
    }
    return out;
}

struct CardPrint : ::testing::Test {
    fs::path dir;
    std::unique_ptr<TStandInService> service;
    std::unique_ptr<TEyeFiRootFolder> root;
    std::vector<TCatalogItem*> items;

    void SetUp() override {
        EnsureGui();
        char tmpl[] = "/tmp/fv-card-print-XXXXXX";
        dir = ::mkdtemp(tmpl);
        // the card's one photo: 1600 x 1200, red on the left half and blue on the right
        TBitmap b(1600, 1200, pf24bit);
        for (int y = 0; y < 1200; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < 1600; ++x) {
                const bool left = x < 800;
                row[3 * x] = left ? 30 : 220;      // blue
                row[3 * x + 1] = 30;               // green
                row[3 * x + 2] = left ? 220 : 30;  // red
            }
        }
        fs::create_directories(dir / "card");
        SaveJpegToFile(b, (dir / "card/CARD0001.JPG").string(), 90);
        service = std::make_unique<TStandInService>(std::string(FV_BINARY_DIR) + "/fvservice",
                                                    std::vector<std::string>{"--photos", (dir / "card").string()});
        const std::string card = service->Base() + "/remote/";
        FVApiParams().Clear();
        FVApiParams().SetParams("sessionid=test-session", true);
        FVApiParams().SetParamsFromAppInfo(fvmDispPage, service->Base() + "/api/", "", service->Base() + "/getAppInfo.php",
                                           "", card, 0, 0, 0, true, true, false, false);
        root = std::make_unique<TEyeFiRootFolder>(EyeFiDriveInfo(card));
        TItemList list;
        root->EnumFiles(TExtItems(39), &list);
        items.assign(list.begin(), list.end());
        // a file where the card photo's name leads from the working folder, which printing must not take
        fs::create_directories(dir / "lookalike");
        TBitmap green(320, 240, pf24bit);
        for (int y = 0; y < 240; ++y) {
            uint8_t* row = green.ScanLine(y);
            for (int x = 0; x < 320; ++x) row[3 * x] = 0, row[3 * x + 1] = 200, row[3 * x + 2] = 0;
        }
        fs::create_directories(dir / "lookalike" / fs::path(items.empty() ? "x" : items[0]->GetFullPath()).parent_path());
        if (!items.empty()) SaveJpegToFile(green, (dir / "lookalike" / items[0]->GetFullPath()).string(), 90);
        fs::current_path(dir / "lookalike");
    }
    void TearDown() override {
        fs::current_path("/");
        items.clear();
        root.reset();
        service.reset();
        FVApiParams().Clear();
        fs::remove_all(dir);
    }
    // directory, thumbnail and resource calls with their statuses, in order
    std::vector<std::string> CardCalls() {
        std::vector<std::string> out;
        const std::string state = service->State();
        std::regex call("\"path\":\"/remote/([A-Za-z]+)\\.php\",\"status\":([0-9]+)");
        for (std::sregex_iterator it(state.begin(), state.end(), call), end; it != end; ++it)
            out.push_back((*it)[1].str() + " " + (*it)[2].str());
        return out;
    }
    TPrintJobResult Print(const fs::path& pdf) {
        TPdfFileOutput out(pdf.string(), DefaultPdfPrinterInfo(true, 150));
        TCatalogPrintPictures pictures;
        TImagePrintJob job;
        job.Setting.Columns = job.Setting.Rows = 1;
        job.Setting.Captions = false;
        job.Items = items;
        return RunImagePrintJob(job, out, pictures, [] { return false; });
    }
};

}  // namespace

TEST_F(CardPrint, ACardPhotoPrintsItsFullPictureFromTheCardNeverAFileOfItsName) {
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0]->IsRemoteItem());
    auto* card = dynamic_cast<TEyeFiCatalogItem*>(items[0]);
    ASSERT_TRUE(card);
    ASSERT_GT(card->GetRevision(), 0);  // the card's listing gave it a revision
    EXPECT_EQ(items[0]->GetWidth(), 1600);

    // the printed picture: the card's photo at the cell's size (red left, blue right), larger than
    // any thumbnail; not the green look-alike file
    TCatalogPrintPictures pictures;
    TImagePrintSetting s;
    TBitmap picture;
    ASSERT_TRUE(pictures.GetPicture(items[0], pqPrint, 1000, 750, s, picture));
    EXPECT_EQ(picture.Width(), 1000);
    EXPECT_EQ(picture.Height(), 750);
    if (picture.PixelFormat() != pf24bit) picture.SetPixelFormat(pf24bit);
    const uint8_t* mid = picture.ScanLine(375);
    EXPECT_GT(mid[3 * 200 + 2], 180);  // red on the left
    EXPECT_LT(mid[3 * 200 + 1], 80);
    EXPECT_GT(mid[3 * 800], 180);  // blue on the right
    EXPECT_LT(mid[3 * 800 + 1], 80);
    // asked a second time (the printer after the preview): the card gives it again
    TBitmap again;
    ASSERT_TRUE(pictures.GetPicture(items[0], pqPrint, 400, 300, s, again));
    EXPECT_EQ(again.Width(), 400);

    // a whole job: one page, the one picture at the cell's size, nothing left empty
    const TPrintJobResult r = Print(dir / "card.pdf");
    EXPECT_EQ(r.End, pjDone) << r.Message;
    EXPECT_EQ(r.EmptyCells, 0);
    EXPECT_EQ(PdfInfoField(dir / "card.pdf", "Pages"), "1");
    const std::vector<int> widths = PdfImageWidths(dir / "card.pdf");
    ASSERT_EQ(widths.size(), 1u);
    EXPECT_GT(widths[0], 600);
    // every full picture came through the card's resource call, answered in full
    const std::vector<std::string> calls = CardCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "loadResource 200"), 3) << ::testing::PrintToString(calls);
}

TEST_F(CardPrint, ACardThatCannotBeReachedLeavesTheCellEmptyAndTheJobEnds) {
    ASSERT_EQ(items.size(), 1u);
    // the service fails the resource call: the cell stays empty, the job goes on to its end
    service->Fault("/remote/loadResource.php", {{"status", "500"}});
    TPrintJobResult r = Print(dir / "fault.pdf");
    EXPECT_EQ(r.End, pjDone) << r.Message;
    EXPECT_EQ(r.Documents, 1);
    EXPECT_EQ(r.EmptyCells, 1);
    EXPECT_EQ(PdfInfoField(dir / "fault.pdf", "Pages"), "1");
    EXPECT_TRUE(PdfImageWidths(dir / "fault.pdf").empty());

    // the service gone altogether (nothing listens at its address)
    service.reset();
    r = Print(dir / "gone.pdf");
    EXPECT_EQ(r.End, pjDone) << r.Message;
    EXPECT_EQ(r.EmptyCells, 1);
    EXPECT_EQ(PdfInfoField(dir / "gone.pdf", "Pages"), "1");
    EXPECT_TRUE(PdfImageWidths(dir / "gone.pdf").empty());
}
