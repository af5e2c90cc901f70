// Print mode's preview: the page drawn through the print layout at the paper's screen size (twice
// as many pixels at ratio 2), rendered on the viewer's loader thread, with the page bar counting
// and stepping pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>

#include "fileops/print_pictures.h"
#include "library/catalog_item.h"
#include "library/custom_folder.h"
#include "ui/grid/catalog_view.h"
#include "ui/grid/print_preview.h"
#include "ui/viewer/bitmap_qimage.h"
#include "ui/viewer/frame_view.h"
#include "ui_test_app.h"
#include "ui_test_items.h"

using namespace fv;
using fv::test::WaitUntil;

namespace {
// Joins the test photo directory and a file name; nothing checks that the file exists.
std::string Sample(const std::string& name) { return fv::test::TestPhotoDir() + "/" + name; }

// A flat folder with no parent and no subfolders. Every item query, whatever kinds it asks for,
// returns the public Items list as it stands, so the view shows exactly the items the test pushed,
// in push order. The marked count is always zero.
class TPrintListFolder : public TCustomFolder {
public:
    int GetFolderKind() const override { return fkCalendarDay; }
    int GetAlbumType() const override { return 13; }
    std::string GetCaption() const override { return "print"; }
    std::string GetFullName() const override { return "print"; }
    bool HasSubFolders() const override { return false; }
    TCustomFolder* GetParent() const override { return nullptr; }
    int GetItemCount() const override { return static_cast<int>(Items.size()); }
    int GetItemCountOfKinds(TKindSet) const override { return GetItemCount(); }
    int GetMarkedItemCount() const override { return 0; }
    bool IsChildOf(const TCustomFolder*) const override { return false; }
    void GetSubFolders(TFolderList&) const override {}
    void GetRemovedSubFolders(TFolderList&) const override {}
    // Replaces the caller's list with a copy of Items rather than appending to it.
    void GetItems(TItemList& list) const override { list = Items; }
    void GetItemsOfKinds(TKindSet, TItemList& list) const override { list = Items; }
    TItemList Items;
};

// the catalog's pictures, remembering which threads asked for them
class TThreadRecordingPictures : public TCatalogPrintPictures {
public:
    // Counts each request, and separately those made on the thread that built this object, then
    // hands the request unchanged to the catalog so decoding behaves as in the real view.
    bool GetPicture(TCatalogItem* item, int quality, int w, int h, const TImagePrintSetting& s, TBitmap& out) override {
        if (std::this_thread::get_id() == FUi) OnUi.fetch_add(1);
        Asked.fetch_add(1);
        return TCatalogPrintPictures::GetPicture(item, quality, w, h, s, out);
    }
    // Captured at construction, which the test does on the interface thread, so OnUi counts
    // interface-thread requests. The counters are atomic because the loader thread increments them
    // while the test thread reads them.
    std::thread::id FUi = std::this_thread::get_id();
    std::atomic<int> OnUi{0}, Asked{0};
};

// every picture a mid grey of the size asked for; counts the qualities asked for
class TGreyPictures : public TCatalogPrintPictures {
public:
    // Every request succeeds with a w × h bitmap at 128 in all three channels, with no file read.
    // Requests are split into pqQuick and every other quality.
    bool GetPicture(TCatalogItem*, int quality, int w, int h, const TImagePrintSetting&, TBitmap& out) override {
        (quality == pqQuick ? Quick : Other).fetch_add(1);
        out = TBitmap(w, h, pf24bit);
        for (int y = 0; y < h; ++y) std::fill_n(out.ScanLine(y), 3 * w, uint8_t(128));
        return true;
    }
    std::atomic<int> Quick{0}, Other{0};
};

// Exact match with pure white, so any blended edge pixel counts as ink.
bool IsWhite(const QImage& img, int x, int y) { return img.pixel(x, y) == qRgb(255, 255, 255); }

// share of non-white pixels in a rectangle of the picture
double Inked(const QImage& img, QRect r) {
    // Samples every second pixel in both directions, both edges inclusive; a 100 × 100 rectangle
    // checks 50 × 50 = 2500 points. An empty rectangle returns 0 rather than dividing by zero.
    int n = 0, ink = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            ++n;
            ink += IsWhite(img, x, y) ? 0 : 1;
        }
    return n ? static_cast<double>(ink) / n : 0;
}
}  // namespace

// Seven items at 2 × 2 give ceil(7 / 4) = 2 pages, so page 2 holds items 5 and 6 and then 7 in its
// first three cells, with the fourth empty.
TEST(PrintPreview, SevenPhotosInTwoByTwoMakeTwoPagesTheSecondWithThreeCellsAtTwiceThePixelsForRatioTwo) {
    fv::test::App();
    fv::test::TTestFolder dir("print-preview");
    TPrintPreviewState st;
    // Seven copies of one photo, so every filled cell holds the same picture and the ink
    // thresholds apply to each cell alike.
    for (int i = 0; i < 7; ++i) st.Items.push_back(dir.AddCopy(Sample("Canon_40D.jpg"), "P" + std::to_string(i) + ".jpg"));
    st.Setting.Columns = 2;
    st.Setting.Rows = 2;
    st.Setting.Captions = false;
    st.Printer = PreviewStandInPrinter();
    EXPECT_EQ(PrintPageCount(7, st.Setting), 2);
    TCatalogPrintPictures pictures;
    TBitmap page1, page2, page2x;
    // The second argument selects the mode, here whole pages, and the third selects the page.
    ASSERT_TRUE(RenderPrintPreview(st, 2, 1, pictures, page1));
    ASSERT_TRUE(RenderPrintPreview(st, 2, 2, pictures, page2));
    // A4 landscape at 96 per inch
    EXPECT_NEAR(page1.Width(), 1123, 1);
    // 297 mm / 25.4 × 96 ≈ 1122.5 gives width 1123, and 210 mm / 25.4 × 96 ≈ 793.7 gives height
    // 794.
    EXPECT_NEAR(page1.Height(), 794, 1);
    // Ratio 2 doubles both sides of the render, about 2246 × 1588, at the same layout.
    st.Ratio = 2;
    ASSERT_TRUE(RenderPrintPreview(st, 2, 2, pictures, page2x));
    EXPECT_NEAR(page2x.Width(), 2 * page2.Width(), 1);
    EXPECT_NEAR(page2x.Height(), 2 * page2.Height(), 1);

    // Both pages share one size, so the quadrant rectangles computed from page 1 also fit page 2.
    QImage a = BitmapToQImage(page1), b = BitmapToQImage(page2);
    const int w = a.width(), h = a.height();
    // quarters of the printable area: page 1 fills all four cells, page 2 leaves the fourth white
    QRect q[4] = {QRect(w / 8, h / 8, w / 4, h / 4), QRect(5 * w / 8, h / 8, w / 4, h / 4),
                  QRect(w / 8, 5 * h / 8, w / 4, h / 4), QRect(5 * w / 8, 5 * h / 8, w / 4, h / 4)};
    for (int i = 0; i < 4; ++i) EXPECT_GT(Inked(a, q[i]), 0.5) << "page 1 cell " << i;
    for (int i = 0; i < 3; ++i) EXPECT_GT(Inked(b, q[i]), 0.5) << "page 2 cell " << i;
    // Below 1 % rather than exactly zero, so that a stray outline or margin pixel inside the empty
    // quadrant does not fail the test.
    EXPECT_LT(Inked(b, q[3]), 0.01);
    // the printable area's outline is blue, inside the paper's white margin
    bool blue = false;
    // Scans a 40-row band around the vertical middle across the left eighth of the page, where the
    // margin and the area's left outline lie. The scan stops at the first pixel whose blue exceeds
    // 200 with red and green each at least 40 below it.
    for (int y = h / 2 - 20; y < h / 2 + 20 && !blue; ++y)
        for (int x = 0; x < w / 8 && !blue; ++x) {
            QRgb c = a.pixel(x, y);
            blue = qBlue(c) > 200 && qRed(c) + 40 < qBlue(c) && qGreen(c) + 40 < qBlue(c);
        }
    EXPECT_TRUE(blue);
    fv::test::SaveScreenshot(BitmapToQImage(page2x), "print_preview_page2_ratio2_render");

    // mode 1 without a photo shows nothing
    TBitmap none;
    // With st.Shown still unset, mode 1 draws nothing and reports false.
    EXPECT_FALSE(RenderPrintPreview(st, 1, 1, pictures, none));
    // mode 1 shows the page the shown photo is on (its thumbnails: grey here), or the photo alone
    TGreyPictures grey;
    // Mode 1 picks its page from st.Shown, not from the 7 passed as the page: items[1] lands on
    // page 1 and items[5] on page 2 with the same argument.
    const auto cellsInked = [&](TCatalogItem* shown) {
        st.Shown = shown;
        TBitmap out;
        EXPECT_TRUE(RenderPrintPreview(st, 1, 7, grey, out));
        QImage img = BitmapToQImage(out);
        const int iw = img.width(), ih = img.height();
        QRect c[4] = {QRect(iw / 8, ih / 8, iw / 4, ih / 4), QRect(5 * iw / 8, ih / 8, iw / 4, ih / 4),
                      QRect(iw / 8, 5 * ih / 8, iw / 4, ih / 4), QRect(5 * iw / 8, 5 * ih / 8, iw / 4, ih / 4)};
        int n = 0;
        for (const QRect& r : c) n += Inked(img, r) > 0.5 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(cellsInked(st.Items[1]), 4);
    EXPECT_EQ(cellsInked(st.Items[5]), 3);
    TCatalogItem* outside = dir.AddCopy(Sample("Canon_40D.jpg"), "Q.jpg");
    // A photo outside st.Items is shown alone, so exactly one quadrant passes the 0.5 threshold.
    EXPECT_EQ(cellsInked(outside), 1);
    // Mode 1 requests only the quick quality from the pictures.
    EXPECT_GT(grey.Quick.load(), 0);
    EXPECT_EQ(grey.Other.load(), 0);
}

TEST(PrintPreview, TheViewerRendersThePagesOnItsLoaderAndThePageBarCountsAndSteps) {
    fv::test::App();
    fv::test::TTestFolder dir("print-mode");
    TPrintListFolder folder;
    for (int i = 0; i < 7; ++i)
        folder.Items.push_back(dir.AddCopy(Sample(i % 2 ? "Nikon_D70.jpg" : "Canon_40D.jpg"), "P" + std::to_string(i) + ".jpg",
                                           39600 + i / 1440.0));
    TFrameCatalogView view;
    view.SetDialogs({});
    view.resize(1000, 700);
    view.show();
    auto pictures = std::make_shared<TThreadRecordingPictures>();
    view.Preview()->SetPictures(pictures);
    int backs = 0;
    view.OnBack = [&] { ++backs; };
    view.SetFolder(&folder);
    // SetFolder fills the view asynchronously, so selecting before the seven items are sorted
    // would select fewer.
    ASSERT_TRUE(WaitUntil([&] { return view.Sorted().size() == 7; }));
    view.SelectAll();
    TImagePrintSetting s = DefaultPrintSetting();
    s.Columns = 2;
    s.Rows = 2;
    view.SetPrintSetting(s);
    view.SetViewerMode(2);
    view.OpenViewer();
    auto* bar = view.PagePanel();
    ASSERT_TRUE(bar->isVisible());
    // The first label in the bar is taken as the page counter: 7 photos at 4 per page give "1 /
    // 2".
    auto* label = bar->findChildren<QLabel*>().value(0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("1 / 2"));
    QPushButton *back = nullptr, *prev = nullptr, *next = nullptr;
    // The buttons are found by caption and object name; if either text changes, the ASSERT that
    // follows fails.
    for (QPushButton* b : bar->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("前のページ")) prev = b;
        if (b->text() == QStringLiteral("次のページ")) next = b;
        if (b->objectName() == "AcShowMain") back = b;
    }
    ASSERT_TRUE(prev && next && back);
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    // The first page renders asynchronously; the wait ends only once the loader is idle and an
    // image exists.
    ASSERT_TRUE(WaitUntil([&] { return !view.Viewer()->IsLoading() && !view.Viewer()->EffectImage().isNull(); }, 15000));
    EXPECT_GT(pictures->Asked.load(), 0);
    EXPECT_EQ(pictures->OnUi.load(), 0) << "a cell's picture was decoded on the interface thread";
    fv::test::SaveScreenshot(view.grab().toImage(), "print_mode_page1");

    next->click();
    EXPECT_EQ(label->text(), QStringLiteral("2 / 2"));
    EXPECT_EQ(view.Viewer()->PrintPage(), 2);
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    // Stepping past the last page leaves the viewer on page 2.
    view.ShowNext();  // no page 3
    EXPECT_EQ(view.Viewer()->PrintPage(), 2);
    ASSERT_TRUE(WaitUntil([&] { return !view.Viewer()->IsLoading(); }, 15000));
    QTest::qWait(50);
    fv::test::SaveScreenshot(view.grab().toImage(), "print_mode_page2");
    // three per page: the second page's count follows at once
    s.Columns = 3;
    s.Rows = 1;
    view.SetPrintSetting(s);
    EXPECT_EQ(label->text(), QStringLiteral("2 / 3"));
    view.ShowPrev();
    EXPECT_EQ(view.Viewer()->PrintPage(), 1);
    back->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(pictures->OnUi.load(), 0);
    view.CloseViewer();
}

#include <QCheckBox>
#include <QSpinBox>

#include "ui/info/frame_print.h"

// The print frame: its controls make the record (captions exactly when one item is chosen, labels
// off; the 1 x 1 grid without margins and squares), loading tells nobody, and without a printer the
// printer line says so in red with its button dead. The record outlives the frame for the run.
TEST(PrintFrame, ControlsMakeTheRecordLoadingTellsNobodyAndAMissingPrinterIsSaid) {
    fv::test::App();
    // The frame writes the process-wide default record (Rows is 4 once the frame is gone), so the
    // test saves it here and restores it at the end.
    const TImagePrintSetting saved = DefaultPrintSetting();
    std::vector<TImagePrintSetting> told;
    {
        TFramePrint frame;
        frame.OnSettingChanged = [&](const TImagePrintSetting& s) { told.push_back(s); };
        EXPECT_EQ(frame.Title(), QStringLiteral("写真の印刷"));
        EXPECT_EQ(frame.LabelPrinter->text(), QStringLiteral("Printer not Found"));
        EXPECT_TRUE(frame.LabelPrinter->styleSheet().contains("red"));
        EXPECT_FALSE(frame.BtnProperty->isEnabled());

        TImagePrintSetting s = DefaultPrintSetting();
        s.Columns = 3;
        s.Rows = 2;
        s.CaptionItems = pcFileName | pcExtension | pcShootingDate;
        s.Captions = true;
        // Loading a record fills the controls without calling OnSettingChanged.
        frame.LoadSetting(s);
        EXPECT_TRUE(told.empty());
        EXPECT_TRUE(frame.CBFileName->isChecked());
        EXPECT_TRUE(frame.CBShootingDate->isChecked());

        // The file-name box clears both the pcFileName and pcExtension bits. Captions stays on
        // while the shooting date remains, and labels stay off.
        frame.CBFileName->setChecked(false);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told.back().CaptionItems & (pcFileName | pcExtension), 0);
        EXPECT_TRUE(told.back().CaptionItems & pcShootingDate);
        EXPECT_TRUE(told.back().Captions);
        EXPECT_FALSE(told.back().CaptionLabels);
        // Clearing the last caption item turns Captions off.
        frame.CBShootingDate->setChecked(false);
        EXPECT_FALSE(told.back().Captions);

        // A 1 × 1 grid gets no cell margin and no square areas; moving to 1 × 4 restores margin 10
        // and square areas.
        frame.SpinCol->setValue(1);
        frame.SpinRow->setValue(1);
        EXPECT_EQ(told.back().Columns, 1);
        EXPECT_EQ(told.back().CellMarginX, 0);
        EXPECT_FALSE(told.back().SquareAreas);
        frame.SpinRow->setValue(4);
        EXPECT_EQ(told.back().CellMarginX, 10);
        EXPECT_TRUE(told.back().SquareAreas);
        EXPECT_EQ(frame.SpinCol->maximum(), 16);

        TPrinterInfoRec info = PreviewStandInPrinter();
        info.PrinterName = "Office";
        // the button stays off while no dialog for the printer's settings is set
        frame.SetPrinter(true, info);
        EXPECT_FALSE(frame.BtnProperty->isEnabled());
        frame.OnPrinterProperties = [] {};
        frame.SetPrinter(true, info);
        EXPECT_EQ(frame.LabelPrinter->text(), QStringLiteral("Office"));
        EXPECT_TRUE(frame.BtnProperty->isEnabled());
        // Printing disables the button even while a handler is set.
        frame.SetPrinting(true);
        EXPECT_FALSE(frame.BtnProperty->isEnabled());
    }
    EXPECT_EQ(DefaultPrintSetting().Rows, 4);
    SetDefaultPrintSetting(saved);
}

// The print frame from the keyboard: Tab walks it top to bottom, the two commands first, and
// Enter on a focused button presses it.
TEST(PrintFrame, TabWalksTheFrameFromItsCommandsDownAndEnterPressesAButton) {
    fv::test::App();
    TFramePrint frame;
    int prints = 0, aborts = 0;
    frame.OnPrint = [&] { ++prints; };
    frame.OnAbort = [&] { ++aborts; };
    frame.OnPrinterProperties = [] {};
    frame.SetPrinter(true, PreviewStandInPrinter());
    frame.resize(260, 700);
    frame.show();
    frame.activateWindow();
    // Key clicks go to the focus widget, which only receives them once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    frame.BtnPrint->setFocus();
    QStringList walked{QApplication::focusWidget()->objectName()};
    // Twelve Tab presses from the print button visit thirteen widgets; the two command buttons
    // appear under their action names.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(walked, (QStringList{"AcPrintPrint", "AcPrintAbort", "SpinCol", "SpinRow", "CBRotate", "CBEffect",
                                   "CBPageNumber", "BtnPagesFont", "CBFill", "CBFileName", "CBShootingDate",
                                   "BtnFontInfo", "BtnProperty"}));
    frame.BtnPrint->setFocus();
    // Return on one button and the keypad Enter on the other each press that button exactly once.
    QTest::keyClick(frame.BtnPrint, Qt::Key_Return);
    frame.BtnAbort->setFocus();
    QTest::keyClick(frame.BtnAbort, Qt::Key_Enter);
    EXPECT_EQ(prints, 1);
    EXPECT_EQ(aborts, 1);
}
