// The info frames: the rules of the corrections lists, the 50 ms wait that fills a frame once for
// the last of quick moves, the EXIF lines read off the user-interface thread with older answers
// dropped, comments and corrections stored in the item, tags listed and removed, and pictures of
// the pages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <fstream>

#include <QApplication>

#include "library/album.h"
#include "library/catalog_item.h"
#include "ui/info/frame_info_pages.h"
#include "ui/info/info_frames.h"
#include "ui/info/info_reader.h"
#include "ui/info/info_rules.h"
#include "ui_test_app.h"
#include "ui_test_items.h"

using namespace fv;
using fv::test::WaitUntil;
namespace fs = std::filesystem;

namespace {
std::string Sample(const std::string& name) { return fv::test::TestPhotoDir() + "/" + name; }
}  // namespace

TEST(InfoRules, CorrectionListsMapOntoTheRecordBothWays) {
    using namespace info_effect;
    auto exposure = ExposureItems();
    ASSERT_EQ(exposure.size(), 21u);
    EXPECT_EQ(exposure[13], "+0.9");
    EXPECT_EQ(exposure[10], "標準");
    EXPECT_EQ(exposure[0], "-3.0");
    EXPECT_EQ(ExposureFromIndex(13), 30);
    // a stored 35 selects item 13 again; values out of range stay in the list
    EXPECT_EQ(IndexFromExposure(35), 13);
    EXPECT_EQ(IndexFromExposure(-1000), 0);
    EXPECT_EQ(IndexFromExposure(1000), 20);
    auto gamma = GammaItems();
    ASSERT_EQ(gamma.size(), 31u);
    EXPECT_EQ(gamma[10], "標準");
    EXPECT_EQ(gamma[15], "1.5");
    EXPECT_EQ(IndexFromGamma(100), 10);
    EXPECT_EQ(IndexFromGamma(5000), 30);

    // values not in a list select the standard entry ("ETC.." its first)
    TCorrectionRecord odd;
    odd.Contrast = 7;
    odd.Filter1 = 99;
    odd.Filter2 = 30;
    odd.Filter3 = 5;
    TEffectChoice c = ChoiceOf(odd);
    EXPECT_EQ(c.Contrast, 3);
    EXPECT_EQ(c.Sharp, 3);
    EXPECT_EQ(c.Color, 3);
    EXPECT_EQ(c.Etc, 0);

    // the frame's choice written back: codes of the lists, the flag from what is set, gains kept
    TCorrectionRecord old;
    old.Red = 12;
    TEffectChoice pick;
    pick.Exposure = 13;
    pick.Sharp = 0;   // "最弱" is effect 37
    pick.Etc = 6;     // code 39
    TCorrectionRecord r = RecordOf(pick, old);
    EXPECT_EQ(r.Brightness, 30);
    EXPECT_EQ(r.Filter1, 37);
    EXPECT_EQ(r.Filter3, 39);
    EXPECT_EQ(r.Red, 12);
    EXPECT_EQ(r.Enabled, 1);
    EXPECT_EQ(ChoiceOf(r), pick);
    // automatic correction is the filter '#'; it shows as the first "ETC.." entry
    pick.Automatic = true;
    r = RecordOf(pick, old);
    EXPECT_EQ(r.Filter3, '#');
    EXPECT_TRUE(ChoiceOf(r).Automatic);
    EXPECT_EQ(ChoiceOf(r).Etc, 0);
    // all standard: no corrections (the gains are not the frame's to judge)
    TCorrectionRecord none = RecordOf(TEffectChoice{}, old);
    EXPECT_EQ(none.Enabled, 0);
    EXPECT_FALSE(HasCorrections(none));
}

TEST(InfoRules, TheTagPageLivesOnTheHelpHost) {
    EXPECT_EQ(TagHelpUrl("https://help.example.jp/manual/index.html?x=1"), "https://help.example.jp/help/archives/96/?fvb=tag");
    EXPECT_EQ(TagHelpUrl("HTTP://h:8080"), "HTTP://h:8080/help/archives/96/?fvb=tag");
    // the program's own pages on the disk have no such page
    EXPECT_EQ(TagHelpUrl("/usr/share/folvane-browser/docroot/help/index.html"), "");
    EXPECT_EQ(TagHelpUrl("file:///tmp/x.html"), "");
    EXPECT_EQ(TagHelpUrl("https://"), "");
}

class InfoFrameTest : public ::testing::Test {
protected:
    void SetUp() override { fv::test::App(); }
};

TEST_F(InfoFrameTest, QuickMovesFillTheFrameOnceForTheLastPhotoAndAGonePhotoEmptiesTheRows) {
    fv::test::TTestFolder dir("info-file");
    std::vector<TCatalogItem*> items;
    for (int i = 0; i < 10; ++i) items.push_back(dir.Add("P" + std::to_string(i) + ".jpg", 4000 + i, 3000));
    items[9]->SetFileSize(1234567);
    items[9]->SetComment("海の\r\n写真");
    TFrameInfoFile frame;
    frame.resize(260, 200);
    frame.show();
    const int before = frame.Fills();
    for (TCatalogItem* it : items) {
        frame.SetItem(it);
        QTest::qWait(5);
    }
    EXPECT_EQ(frame.Fills(), before);  // still waiting
    ASSERT_TRUE(WaitUntil([&] { return frame.Item() == items[9]; }, 2000));
    QTest::qWait(120);
    EXPECT_EQ(frame.Fills(), before + 1);
    EXPECT_EQ(frame.RowText(0), "P9.jpg");
    EXPECT_EQ(frame.RowText(2), "1,234,567 (Bytes)");
    EXPECT_EQ(frame.RowText(3), "4009 x 3000 (Pixels)");
    EXPECT_EQ(frame.RowText(5), "海の 写真");
    EXPECT_TRUE(frame.NameButton()->isEnabled());

    // a rename event fills again; the same item set again does not
    frame.CatalogItemChanged(items[9], 1);
    EXPECT_EQ(frame.Fills(), before + 2);
    frame.SetItem(items[9]);
    QTest::qWait(120);
    EXPECT_EQ(frame.Fills(), before + 2);
    // a collapsed frame waits until it is opened
    frame.SetExpanded(false);
    frame.SetItem(items[3]);
    QTest::qWait(120);
    EXPECT_EQ(frame.Fills(), before + 2);
    frame.SetExpanded(true);
    EXPECT_EQ(frame.RowText(0), "P3.jpg");
    // the photo is gone: the rows empty and the buttons go dead
    items[3]->SetState(isMissing);
    frame.CatalogItemChanged(items[3], 2);
    for (int row = 0; row < 7; ++row) EXPECT_EQ(frame.RowText(row), "") << row;
    EXPECT_FALSE(frame.NameButton()->isEnabled());
    EXPECT_FALSE(frame.DateButton()->isEnabled());
}

#ifdef FV_HAVE_FUSE3
#include "slow_fuse.h"
#endif

// The EXIF lines come from the reader's thread: the frame's fill returns at once even from a disk
// that takes a quarter second per read, and the answer for a photo left behind never replaces the
// lines of the photo shown now.
TEST_F(InfoFrameTest, ExifLinesAreReadOffTheInterfaceThreadAndAnOlderAnswerIsDropped) {
    fv::test::TTestFolder dir("info-exif");
    TCatalogItem* fast = dir.AddCopy(Sample("Nikon_D70.jpg"), "fast.jpg");
    TCatalogItem* other = dir.AddCopy(Sample("Canon_40D.jpg"), "other.jpg");
    const TInfoReadResult fastLines = ReadInfoLines({0, fast->GetFullPath(), 1});
    ASSERT_TRUE(fastLines.Ok);
    ASSERT_GT(fastLines.Lines.size(), 20u);
    EXPECT_NE(fastLines.Lines, ReadInfoLines({0, other->GetFullPath(), 1}).Lines);

    TFrameInfoExif frame;
    frame.resize(260, 400);
    frame.show();
    frame.Start();

    TCatalogItem* slow = other;
#ifdef FV_HAVE_FUSE3
    fs::path root = fs::temp_directory_path() / ("fv-info-fuse-" + std::to_string(::getpid()));
    fs::create_directories(root / "disk");
    fs::create_directories(root / "mnt");
    fs::copy_file(Sample("Canon_40D.jpg"), root / "disk" / "slow.jpg", fs::copy_options::overwrite_existing);
    fv::test::TSlowFuse disk((root / "disk").string(), (root / "mnt").string(), 0, 250);
    std::unique_ptr<TFolder> mnt;
    if (disk.Mount()) {
        mnt = std::make_unique<TFolder>((root / "mnt").string());
        slow = mnt->FindOrCreateItem("slow.jpg", nullptr);
        slow->SetKind(1);
        slow->SetState(isPresent);
    }
#endif
    frame.SetItem(slow);
    QElapsedTimer t;
    t.start();
    frame.ShowPending();
    const qint64 fillMs = t.elapsed();
    EXPECT_EQ(frame.Title(), QStringLiteral("Exif情報"));
    EXPECT_TRUE(frame.Lines().isEmpty());  // nothing read yet on this thread
    EXPECT_TRUE(frame.Reading());
#ifdef FV_HAVE_FUSE3
    if (mnt) {
        EXPECT_LT(fillMs, 100) << "the fill waited for the disk";
        ASSERT_TRUE(WaitUntil([&] { return disk.Reads() > 0; }, 3000));
    }
#endif
    (void)fillMs;
    // the user moves on while the slow photo is read
    frame.SetItem(fast);
    frame.ShowPending();
    ASSERT_TRUE(WaitUntil([&] { return !frame.Reading(); }, 10000));
    QStringList expected;
    for (const std::string& l : fastLines.Lines) expected << QString::fromStdString(l);
    EXPECT_EQ(frame.Lines(), expected);
    // whatever the slow read brings later changes nothing
    QTest::qWait(600);
    EXPECT_EQ(frame.Lines(), expected);
    EXPECT_EQ(frame.Item(), fast);
    EXPECT_EQ(frame.Delivered(), 1);

    // no photo: the plain title and no lines
    frame.SetItem(nullptr);
    frame.ShowPending();
    EXPECT_EQ(frame.Title(), QStringLiteral("情報"));
    EXPECT_TRUE(frame.Lines().isEmpty());
    frame.Stop();
#ifdef FV_HAVE_FUSE3
    mnt.reset();
    disk.Unmount();
    std::error_code ec;
    fs::remove_all(root, ec);
#endif
}

TEST_F(InfoFrameTest, ADamagedOrMissingFileListsNothingAndAMusicFileItsTagTitle) {
    fv::test::TTestFolder dir("info-bad");
    {
        std::ofstream cut(dir.Path("cut.jpg"), std::ios::binary);
        cut << "\xFF\xD8\xFF\xE1\x00\x40" "Exif\0\0II*\0" << std::string(10, '\xFF');
    }
    TCatalogItem* cut = dir.Add("cut.jpg", 100, 100);
    TCatalogItem* missing = dir.Add("none.jpg", 100, 100);
    TCatalogItem* music = dir.Add("song.mp3", 0, 0, 0, 6);
    {
        std::ofstream f(dir.Path("song.mp3"), std::ios::binary);
        f << "no tag here";
    }
    TFrameInfoExif frame;
    frame.Start();
    for (TCatalogItem* it : {cut, missing}) {
        frame.SetItem(it);
        frame.ShowPending();
        ASSERT_TRUE(WaitUntil([&] { return !frame.Reading(); }, 5000));
        EXPECT_TRUE(frame.Lines().isEmpty()) << it->GetFileName();
    }
    frame.SetItem(music);
    frame.ShowPending();
    EXPECT_EQ(frame.Title(), QStringLiteral("BGM情報"));
    ASSERT_TRUE(WaitUntil([&] { return !frame.Reading(); }, 5000));
    frame.Stop();
}

TEST_F(InfoFrameTest, CommentsAndCorrectionsAreStoredInThePhotoAtOnce) {
    fv::test::TTestFolder dir("info-edit");
    TCatalogItem* a = dir.Add("a.jpg", 640, 480);
    TCatalogItem* b = dir.Add("b.jpg", 640, 480);
    b->SetComment("前から");

    TFrameInfoComment comment;
    comment.SetItem(a);
    comment.ShowPending();
    EXPECT_EQ(comment.Title(), QStringLiteral("写真の文章"));
    comment.Memo()->setPlainText(QStringLiteral("夕焼け"));
    EXPECT_EQ(a->GetComment(), "夕焼け");
    // loading another photo's comment is no edit of it
    comment.SetItem(b);
    comment.ShowPending();
    EXPECT_EQ(comment.Memo()->toPlainText(), QStringLiteral("前から"));
    EXPECT_EQ(b->GetComment(), "前から");
    EXPECT_EQ(a->GetComment(), "夕焼け");

    TFrameInfoEffect effect;
    std::vector<TCatalogItem*> copied;
    effect.OnApplyToSelection = [&](TCatalogItem* it) { copied.push_back(it); };
    // without a photo the controls show the defaults and change nothing
    EXPECT_EQ(effect.CBExposure->currentIndex(), 10);
    EXPECT_EQ(effect.CBGamma2->currentIndex(), 10);
    EXPECT_FALSE(effect.CBExposure->isEnabled());
    effect.SetItem(a);
    effect.ShowPending();
    EXPECT_TRUE(copied.empty());  // loading is no change
    effect.CBExposure->setCurrentIndex(13);
    EXPECT_EQ(a->GetCorrection().Brightness, 30);
    EXPECT_EQ(a->GetCorrection().Enabled, 1);
    EXPECT_EQ(copied.size(), 1u);
    effect.CBAutoEffect->setChecked(true);
    EXPECT_EQ(a->GetCorrection().Filter3, '#');
    EXPECT_FALSE(effect.CBEtcFilter->isEnabled());
    // clearing leaves no corrections and no flag
    effect.BtnClear->click();
    EXPECT_EQ(a->GetCorrection(), TCorrectionRecord::Neutral());
    EXPECT_EQ(a->GetCorrection().Enabled, 0);
    EXPECT_EQ(effect.CBExposure->currentIndex(), 10);
    EXPECT_FALSE(effect.CBAutoEffect->isChecked());
    EXPECT_TRUE(effect.CBEtcFilter->isEnabled());
    // a record changed elsewhere is shown when its event comes
    TCorrectionRecord r;
    r.Brightness = 35;
    r.Enabled = 1;
    a->SetCorrection(r);
    effect.CatalogItemChanged(a, 14);
    EXPECT_EQ(effect.CBExposure->currentIndex(), 13);
    EXPECT_EQ(a->GetCorrection().Brightness, 35);  // showing it wrote nothing back
}

TEST_F(InfoFrameTest, TagsAreListedInOrderEachCanBeTakenOffAndAnUntaggedPhotoGetsTheHelpLink) {
    fv::test::TTestFolder dir("info-tag");
    TCatalogItem* item = dir.Add("a.jpg", 640, 480);
    TAlbumList albums;
    TAlbum* root = albums.GetRootAlbum(atTags);
    ASSERT_NE(root, nullptr);
    TAlbum* sea = albums.CreateAlbum(root, atTags, "", "海");
    TAlbum* family = albums.CreateAlbum(root, atTags, "", "Family");
    TAlbum* alps = albums.CreateAlbum(root, atTags, "", "alps");
    for (TAlbum* t : {sea, family, alps}) t->AddItem(item, 0);

    TFrameInfoTag frame;
    frame.resize(260, 300);
    frame.show();
    TCustomFolder* shown = nullptr;
    int helps = 0;
    frame.OnShowTag = [&](TCustomFolder* f) { shown = f; };
    frame.OnHelp = [&] { ++helps; };
    frame.SetItem(item);
    frame.ShowPending();
    ASSERT_EQ(frame.TagNames().size(), 3);
    EXPECT_EQ(frame.TagNames()[2], QStringLiteral("海"));
    EXPECT_EQ(QString::compare(frame.TagNames()[0], QStringLiteral("alps"), Qt::CaseInsensitive), 0);
    EXPECT_EQ(frame.HelpLink(), nullptr);
    QPushButton* remove = frame.RemoveButton(2);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), QStringLiteral("写真から海タグを外します。"));
    remove->click();
    EXPECT_EQ(sea->FindEntry(item), nullptr);
    EXPECT_NE(family->FindEntry(item), nullptr);
    ASSERT_EQ(frame.TagNames().size(), 2);
    EXPECT_FALSE(frame.TagNames().contains(QStringLiteral("海")));

    // no tags left: the help link, unless the catalog shows a tag
    family->RemoveItem(item);
    alps->RemoveItem(item);
    frame.CatalogItemChanged(item, 4);
    ASSERT_NE(frame.HelpLink(), nullptr);
    EXPECT_EQ(frame.HelpLink()->text(), QStringLiteral("写真にタグを付けて\n整理する方法"));
    QTest::mouseClick(frame.HelpLink(), Qt::LeftButton);
    EXPECT_EQ(helps, 1);
    frame.CatalogShowsTag = [] { return true; };
    frame.CatalogItemChanged(item, 4);
    EXPECT_EQ(frame.HelpLink(), nullptr);
    (void)shown;
}

// The tool panel at its width with a real photo: the EXIF page and the corrections page, kept as
// pictures (also at ratio 2 in the ratio-2 run).
TEST_F(InfoFrameTest, HiDpiInfoPagesPictures) {
    fv::test::TTestFolder dir("info-shot");
    TCatalogItem* item = dir.AddCopy(Sample("Canon_40D.jpg"), "IMG_0001.jpg", 39600.5);
    item->SetFileSize(static_cast<int32_t>(fs::file_size(dir.Path("IMG_0001.jpg"))));
    item->SetComment("テストの写真");
    TFrameInfoPages pages;
    pages.resize(260, 700);
    pages.show();
    pages.Start();
    pages.SetItem(item);
    ASSERT_TRUE(WaitUntil([&] { return pages.ExifFrame()->Item() == item && !pages.ExifFrame()->Reading(); }, 5000));
    QTest::qWait(50);
    EXPECT_FALSE(pages.ExifFrame()->Lines().isEmpty());
    EXPECT_EQ(pages.PCTool()->currentWidget()->objectName(), "TSExif");
    fv::test::SaveScreenshot(pages.grab().toImage(), "info_pages_exif");
    // the EXIF and tag frames share the lower part: opening the tags closes the EXIF list
    pages.TagFrame()->SetExpanded(true);
    EXPECT_FALSE(pages.ExifFrame()->Expanded());
    pages.ExifFrame()->SetExpanded(true);
    EXPECT_FALSE(pages.TagFrame()->Expanded());
    pages.ShowPage(TFrameInfoPages::tsEffect);
    QTest::qWait(20);
    EXPECT_EQ(pages.PCTool()->currentWidget()->objectName(), "TSEffect");
    fv::test::SaveScreenshot(pages.grab().toImage(), "info_pages_effect");
    pages.Stop();
}

// Tab walks each page's frames top to bottom (a frame's title, then its controls) and comes round
// again without leaving the page; Enter on a title folds the frame.
TEST_F(InfoFrameTest, TabWalksEachPageTopToBottom) {
    fv::test::TTestFolder dir("info-keys");
    TCatalogItem* item = dir.AddCopy(Sample("Canon_40D.jpg"), "IMG_0001.jpg", 39600.5);
    TFrameInfoPages pages;
    pages.resize(260, 700);
    pages.show();
    pages.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pages));
    pages.Start();
    pages.SetItem(item);
    ASSERT_TRUE(WaitUntil([&] { return pages.ExifFrame()->Item() == item && !pages.ExifFrame()->Reading(); }, 5000));
    for (int page : {TFrameInfoPages::tsExif, TFrameInfoPages::tsEffect}) {
        pages.ShowPage(page);
        QTest::qWait(20);
        QWidget* shown = pages.PCTool()->currentWidget();
        QWidget* first = nullptr;
        for (QWidget* c : shown->findChildren<QWidget*>())
            if ((c->focusPolicy() & Qt::TabFocus) && c->isVisible() && c->isEnabled() && !c->focusProxy()) {
                first = c;
                break;
            }
        ASSERT_NE(first, nullptr);
        first->setFocus();
        first = QApplication::focusWidget();
        ASSERT_NE(first, nullptr);
        QStringList walk;
        QWidget* w = first;
        for (int i = 0; i < 40; ++i) {
            walk << QString::fromLatin1(w->metaObject()->className()) + ":" + w->objectName();
            EXPECT_TRUE(shown->isAncestorOf(w)) << walk.join(" ").toStdString();
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
            if (w == first) break;
        }
        const QStringList want =
            page == TFrameInfoPages::tsExif
                ? QStringList{"fv::TFrameInfoFile:FrameInfoFile1", "QPushButton:", "QPushButton:", "QPushButton:",
                              "fv::TFrameInfoExif:FrameInfoExif1", "QPlainTextEdit:ExifList",
                              "fv::TFrameInfoComment:FrameInfoComment1", "QPlainTextEdit:MemoComment",
                              "fv::TFrameInfoTag:FrameInfoTag1"}
                : QStringList{"fv::TFrameInfoEffect:FrameInfoEffect1", "QComboBox:CBExposure", "QComboBox:CBGamma2",
                              "QComboBox:CBCont", "QComboBox:CBSharp", "QComboBox:CBColor", "QComboBox:CBEtcFilter",
                              "QCheckBox:CBAutoEffect", "QPushButton:BtnClear"};
        EXPECT_EQ(walk, want);
    }
    // Enter on a frame's title folds and unfolds it
    pages.ShowPage(TFrameInfoPages::tsExif);
    QTest::qWait(20);
    TFrameInfoExif* exif = pages.ExifFrame();
    const bool open = exif->Expanded();
    exif->setFocus();
    QTest::keyClick(exif, Qt::Key_Return);
    EXPECT_NE(exif->Expanded(), open);
    QTest::keyClick(exif, Qt::Key_Return);
    EXPECT_EQ(exif->Expanded(), open);
    pages.Stop();
}
