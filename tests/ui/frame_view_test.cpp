// The photo viewer: its loader and the frame in a real event loop with real JPEG files.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QMouseEvent>
#include <QScrollBar>
#include <atomic>
#include <fstream>

#include "image/image_decode.h"
#include "image/jpeg_codec.h"
#include "image/resample.h"
#include "image/transform.h"
#include "platform/stream.h"
#include "ui/viewer/frame_view.h"
#include "ui/viewer/frame_view_loader.h"
#include "ui_test_app.h"
#include "ui_test_items.h"

using namespace fv;
using namespace fv::view_math;
using fv::test::App;
using fv::test::WaitUntil;

namespace {
// Each test gets the shared application, a folder named after the running test so tests never
// share files, and a viewer that is sized, shown and started before the test body runs.
struct ViewFixture : ::testing::Test {
    std::unique_ptr<fv::test::TTestFolder> dir;
    std::unique_ptr<TFrameView> view;
    void SetUp() override {
        App();
        dir = std::make_unique<fv::test::TTestFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        view = std::make_unique<TFrameView>();
        // The tests read an 800 x 600 fitted box from this size, for example a 4000 x 3000 photo
        // fitted at 800 x 600 or a 640 x 480 one centred at (80, 60).
        view->resize(804, 604);
        view->show();
        view->Start();
    }
    void TearDown() override {
        // The view is destroyed first, while the folder's items it may still be showing exist.
        view.reset();
        dir.reset();
    }
    // Returns false if WaitUntil gives up, so ASSERT_TRUE(Loaded()) stops the test instead of
    // reading the state of an unfinished load.
    bool Loaded() { return WaitUntil([&] { return !view->IsLoading(); }); }
};
}  // namespace

// Runs one loader job synchronously through TViewLoadThread::Run, with no view or event loop
// involved, and checks the fitted result. The 402 x 302 box at ratio 2 is 804 x 604 device pixels.
// The turned 1536 x 2048 photo fits that at about 453 x 604. A 2/8 decode gives 384 x 512, which
// is too small, so 3/8 is the smallest scale that covers the box.
TEST(ViewPictures, AFittedJpegIsFilteredAsDecodedIntoItsOwnPaintedPicture) {
    fv::test::App();
    const std::string photo = std::string(FV_TESTDATA_DIR) + "/photos/Reconyx_HC500_Hyperfire.jpg";
    TViewJob job;
    job.Decode = true;
    job.Path = photo;
    job.Kind = 1;
    job.Orientation = 6;  // turned a quarter clockwise: 1536 x 2048 as shown
    job.FitDecode = true;
    job.SizeMode = vsmFit;
    job.W = 402;
    job.H = 302;
    job.Ratio = 2;
    std::shared_ptr<TViewJobResult> r = TViewLoadThread::Run(job, {});
    ASSERT_TRUE(r->FileOk);
    ASSERT_FALSE(r->Effect.isNull());
    // no decoded frame at all; the 3/8-scale decode covers the ~450 x 600 device pixels
    EXPECT_TRUE(r->Decoded);
    EXPECT_EQ(r->DecodedBitmap, nullptr);
    EXPECT_FALSE(r->Quick);
    // 2048 x 3/8 = 768 and 1536 x 3/8 = 576, which gives the 576 x 768 checked below once turned.
    EXPECT_EQ(r->Eighths, 3);
    EXPECT_EQ(QSize(r->DecodedWidth, r->DecodedHeight), QSize(576, 768));
    // the painted picture is the fitted frame's own pixels, in device pixels
    ASSERT_TRUE(r->Display);
    EXPECT_EQ(r->Display->PixelFormat(), pf32bit);
    EXPECT_EQ(r->Effect.constBits(), r->Display->Bits());
    EXPECT_EQ(r->Effect.format(), QImage::Format_RGB32);
    // The fitted layout in logical pixels. The painted picture has twice its width and height
    // because the job's ratio is 2.
    const view_math::TLayout l = view_math::Layout(vsmFit, 402, 302, 576, 768, 0, 0);
    EXPECT_EQ(r->Effect.size(), QSize(l.Width * 2, l.Height * 2));
    EXPECT_GT(l.Height, 290);
    EXPECT_DOUBLE_EQ(r->Effect.devicePixelRatio(), 2.0);
    // the same pixels as the photo decoded at that scale, turned and then fitted (a rounding
    // step at most)
    TMemoryStream file;
    ASSERT_TRUE(LoadFileToMemory(photo, file));
    TBitmap smaller;
    // The reference repeats the loader's steps by hand: a 3/8 decode, the orientation turn, then a
    // sinc resample to the painted size.
    DecodeJpegEighths(file.Data().data(), file.Data().size(), smaller, 3);
    ApplyOrientation(smaller, 6);
    TBitmap want(r->Effect.width(), r->Effect.height());
    FilteredResample(smaller, want, fkSinc);
    int worst = 0;
    for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x) {
            // The reference bitmap holds 3 bytes per pixel in blue, green, red order, matching the
            // channel compare on the next lines.
            const uint8_t* p = want.ScanLine(y) + 3 * x;
            const QRgb q = r->Effect.pixel(x, y);
            // RGB32 stores no alpha, so every pixel must read as fully opaque.
            ASSERT_EQ(qAlpha(q), 255);
            worst = std::max({worst, std::abs(qBlue(q) - p[0]), std::abs(qGreen(q) - p[1]), std::abs(qRed(q) - p[2])});
        }
    EXPECT_LE(worst, 2);
    // the picture outlives the job's frame, and a change to a copy leaves the frame alone
    const QRgb before = r->Effect.pixel(10, 10);
    // The shared pointer keeps the frame's pixels alive after the job result drops its own
    // reference.
    std::shared_ptr<const TBitmap> frame = r->Display;
    r->Display.reset();
    // A QImage copy shares its pixels until written. setPixel detaches the copy, so the original
    // and the frame's bits stay untouched.
    QImage copy = r->Effect;
    copy.setPixel(10, 10, qRgb(1, 2, 3));
    EXPECT_EQ(r->Effect.pixel(10, 10), before);
    EXPECT_EQ(r->Effect.constBits(), frame->Bits());
    // corrections are painted over a copy: the fitted frame stays as decoded for the next change
    job.Correction.Enabled = true;
    job.Correction.Brightness = 40;
    std::shared_ptr<TViewJobResult> c = TViewLoadThread::Run(job, {});
    ASSERT_FALSE(c->Effect.isNull());
    ASSERT_TRUE(c->Display);
    EXPECT_NE(c->Effect.constBits(), c->Display->Bits());
    EXPECT_TRUE(c->Display->SamePixels(*frame));
    // The point (200, 300) lies inside the roughly 452 x 604 picture, and brightness 40 must raise
    // its green channel.
    EXPECT_GT(qGreen(c->Effect.pixel(200, 300)), qGreen(r->Effect.pixel(200, 300)));
}

TEST_F(ViewFixture, LargePhotoDecodesReducedWhenFittedAndFullAtOneToOne) {
    TCatalogItem* big = dir->AddMade("big.jpg", 4000, 3000);
    view->ShowItem(big);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->CurrentItem(), big);
    // Decode scale n halves each side n times: 4000 / 2^2 = 1000 and 3000 / 2^2 = 750, which still
    // covers the 800 x 600 box.
    EXPECT_EQ(view->DecodeScaleInUse(), 2);
    EXPECT_EQ(view->DecodedSize(), QSize(1000, 750));
    EXPECT_EQ(view->PaintBox().size(), QSize(800, 600));
    EXPECT_EQ(view->EffectImage().size(), QSize(800, 600));
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    fv::test::SaveScreenshot(view->grab().toImage(), "viewer_fit");

    // At 1:1 the full 4000 x 3000 decode is needed. The box exceeds the view, so both scroll bars
    // appear, and the chosen mode becomes the remembered one.
    view->SetSizeMode(vsmActual);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->DecodeScaleInUse(), 0);
    EXPECT_EQ(view->DecodedSize(), QSize(4000, 3000));
    EXPECT_EQ(view->PaintBox().size(), QSize(4000, 3000));
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->RememberedSizeMode(), vsmActual);
}

TEST_F(ViewFixture, SmallPhotoAtOneToOneInShrinkFitAndEnlargedInFit) {
    TCatalogItem* small = dir->AddMade("small.jpg", 640, 480);
    view->ShowItem(small);
    ASSERT_TRUE(Loaded());
    // The photo is not enlarged, only centred: (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60.
    EXPECT_EQ(view->PaintBox(), QRect(80, 60, 640, 480));
    EXPECT_EQ(view->DecodeScaleInUse(), 0);
    // the centre pixel is the picture, the corner the black background
    QImage shot = view->viewport()->grab().toImage();
    EXPECT_NE(shot.pixelColor(400, 300), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::black));
    // Fit enlarges the photo, and the enlarged picture itself is built at 800 x 600, unlike the
    // 1.5 zoom further down.
    view->SetSizeMode(vsmFit);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->PaintBox().size(), QSize(800, 600));
    EXPECT_EQ(view->EffectImage().size(), QSize(800, 600));
}

TEST_F(ViewFixture, ZoomStepsFromFitAndNextPhotoStartsInTheRememberedMode) {
    // fit scale 0.3: 780 / 2600
    view->resize(784, 604);
    // At 0.3 the photo becomes 780 x 585, which fits under the 600 available height, so width
    // decides the scale.
    TCatalogItem* a = dir->AddMade("a.jpg", 2600, 1950);
    TCatalogItem* b = dir->AddMade("b.jpg", 640, 480);
    view->ShowItem(a);
    ASSERT_TRUE(Loaded());
    EXPECT_NEAR(view->EffectiveScale(), 0.3, 0.001);
    // One step in from 0.3 lands on half size. A decode at scale 1 gives exactly 1300 x 975, so no
    // resample is needed.
    view->ZoomIn();
    EXPECT_EQ(view->SizeMode(), vsmHalf);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->DecodeScaleInUse(), 1);
    EXPECT_EQ(view->PaintBox().size(), QSize(1300, 975));
    view->ZoomIn();
    EXPECT_EQ(view->SizeMode(), vsmActual);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->PaintBox().size(), QSize(2600, 1950));
    view->ZoomOut();
    EXPECT_EQ(view->SizeMode(), vsmHalf);
    ASSERT_TRUE(Loaded());
    // the menu zoom set the remembered mode; QuickZoom does not
    view->SetSizeMode(vsmFitShrink);
    view->ZoomIn();
    EXPECT_EQ(view->RememberedSizeMode(), vsmHalf);
    // SetSizeMode also sets the remembered mode. The next photo therefore starts in shrink-fit at
    // once, before its load ends, and 640 x 480 stays unenlarged.
    view->SetSizeMode(vsmFitShrink);
    view->ShowItem(b);
    EXPECT_EQ(view->SizeMode(), vsmFitShrink);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->PaintBox().size(), QSize(640, 480));
}

TEST_F(ViewFixture, ZoomKeepsThePointUnderTheMouse) {
    TCatalogItem* a = dir->AddMade("a.jpg", 1600, 1200);
    view->ShowItem(a);
    ASSERT_TRUE(Loaded());
    // 1600 x 1200 into 800 x 600 gives 0.5 on both sides.
    double k = view->EffectiveScale();
    EXPECT_DOUBLE_EQ(k, 0.5);
    QPoint at(600, 150);  // box coordinates
    QPoint screenBefore = at + view->PaintBox().topLeft();
    // The box point (600, 150) at 0.5 is image pixel (1200, 300). After zooming to 1:1 that pixel
    // must sit under the same screen point, within 2 pixels.
    QPoint image(qRound(at.x() / k), qRound(at.y() / k));
    view->ZoomStep(at, true, false);
    EXPECT_EQ(view->SizeMode(), vsmActual);
    ASSERT_TRUE(Loaded());
    QPoint screenAfter = image + view->PaintBox().topLeft();
    EXPECT_LE((screenAfter - screenBefore).manhattanLength(), 2);
    // and once more, to 1.5
    at = screenBefore - view->PaintBox().topLeft();
    view->ZoomStep(at, true, false);
    EXPECT_EQ(view->SizeMode(), vsmOneAndHalf);
    ASSERT_TRUE(Loaded());
    // At 1.5 the image pixel (1200, 300) lies at (1800, 450) within the box.
    screenAfter = QPoint(qRound(image.x() * 1.5), qRound(image.y() * 1.5)) + view->PaintBox().topLeft();
    EXPECT_LE((screenAfter - screenBefore).manhattanLength(), 2);
    // the enlargement is not materialised: the painted picture stays at 1:1
    EXPECT_EQ(view->EffectImage().size(), QSize(1600, 1200));
    EXPECT_EQ(view->PaintBox().size(), QSize(2400, 1800));
    fv::test::SaveScreenshot(view->grab().toImage(), "viewer_zoom150");
}

TEST_F(ViewFixture, NoPhotoShowsTheLabelAndAnEmptyBox) {
    EXPECT_TRUE(view->LabelNoItem()->isVisible());
    EXPECT_EQ(view->LabelNoItem()->text(), QStringLiteral("(表示できる写真はありません。)"));
    TCatalogItem* a = dir->AddMade("a.jpg", 320, 240);
    view->ShowItem(a);
    // The label hides as soon as an item is requested, before its load has finished.
    EXPECT_FALSE(view->LabelNoItem()->isVisible());
    ASSERT_TRUE(Loaded());
    // Showing nothing clears the item, the picture and the box once the pending load settles.
    view->ShowItem(nullptr);
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(view->LabelNoItem()->isVisible());
    EXPECT_EQ(view->CurrentItem(), nullptr);
    EXPECT_TRUE(view->EffectImage().isNull());
    EXPECT_TRUE(view->PaintBox().isEmpty());
}

TEST_F(ViewFixture, MissingUndecodableAndVanishedFilesLeaveAnEmptyView) {
    // Add registers a catalogue item without writing a file, so the load finds nothing on disk.
    TCatalogItem* gone = dir->Add("never-there.jpg", 800, 600);
    view->ShowItem(gone);
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(view->EffectImage().isNull());
    {
        std::ofstream garbage(dir->Path("broken.jpg"), std::ios::binary);
        // The file starts with the JPEG start marker but holds no valid image data after it.
        garbage << "\xff\xd8 this is no picture at all";
    }
    TCatalogItem* broken = dir->Add("broken.jpg", 1000, 1000);
    view->ShowItem(broken);
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(view->EffectImage().isNull());
    // shown, then deleted on disk and reloaded
    TCatalogItem* a = dir->AddMade("a.jpg", 320, 240);
    view->ShowItem(a);
    ASSERT_TRUE(Loaded());
    EXPECT_FALSE(view->EffectImage().isNull());
    std::filesystem::remove(dir->Path("a.jpg"));
    // The change notice makes the view reload the current item. Because the file is gone, the
    // earlier picture is dropped.
    view->CatalogItemChanged(a, 17);
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(view->EffectImage().isNull());
}

TEST_F(ViewFixture, ABurstOfShowRequestsDecodesOncePerTick) {
    std::vector<TCatalogItem*> items;
    // All files are made before the decode count is read, so only decodes caused by the show
    // requests are counted.
    for (int i = 0; i < 20; ++i) items.push_back(dir->AddMade("p" + std::to_string(i) + ".jpg", 400, 300));
    int before = view->DecodeCount();
    for (auto* it : items) view->ShowItem(it);  // faster than any timer tick
    ASSERT_TRUE(Loaded());
    // the first at once, the newest when the tick ends; nothing in between
    EXPECT_EQ(view->DecodeCount() - before, 2);
    EXPECT_EQ(view->CurrentItem(), items.back());
}

TEST_F(ViewFixture, OrientationChangeReloadsAndCorrectionsReapply) {
    TCatalogItem* a = dir->AddMade("a.jpg", 400, 200);
    view->ShowItem(a);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->DecodedSize(), QSize(400, 200));
    // Orientation 6 swaps the sides, so the 400 x 200 photo is decoded again as 200 x 400.
    a->SetOrientation(6);
    view->CatalogItemChanged(a, 12);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->DecodedSize(), QSize(200, 400));
    // (150, 250) lies inside the unenlarged 200 x 400 picture.
    QColor before = view->EffectImage().pixelColor(150, 250);
    TCorrectionRecord c = a->GetCorrection();
    c.Enabled = 1;
    c.Brightness = 60;
    a->SetCorrection(c);
    int decodes = view->DecodeCount();
    view->CatalogItemChanged(a, 14);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->DecodeCount(), decodes);  // corrections only: no new decode
    EXPECT_NE(view->EffectImage().pixelColor(150, 250), before);
    // and off again: the picture without corrections comes back, still without a decode
    c.Enabled = 0;
    a->SetCorrection(c);
    view->CatalogItemChanged(a, 14);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(view->DecodeCount(), decodes);
    // The same pixels return exactly, because the uncorrected picture was kept and corrections
    // were only painted over a copy.
    EXPECT_EQ(view->EffectImage().pixelColor(150, 250), before);
}

TEST_F(ViewFixture, CursorModesActOnTheMouse) {
    TCatalogItem* a = dir->AddMade("a.jpg", 1600, 1200);
    view->ShowItem(a);
    ASSERT_TRUE(Loaded());
    QWidget* vp = view->viewport();
    // zoom mode: left release zooms in at the pointer, right zooms out
    view->SetCursorMode(vcmZoom);
    // From fit at 0.5, a left click steps in to 1:1 and a right click steps back out to half.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(view->SizeMode(), vsmActual);
    QTest::mouseClick(vp, Qt::RightButton, {}, QPoint(400, 300));
    EXPECT_EQ(view->SizeMode(), vsmHalf);
    // next/previous mode calls the owner's handlers with wrapping
    int next = 0, prev = 0;
    // Each handler counts only calls that carry the current item and ask for wrapping.
    view->SetNextHandler([&](TCatalogItem* cur, bool wrap) { next += cur == a && wrap; });
    view->SetPrevHandler([&](TCatalogItem* cur, bool wrap) { prev += cur == a && wrap; });
    view->SetCursorMode(vcmNextPrev);
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseClick(vp, Qt::RightButton, {}, QPoint(400, 300));
    EXPECT_EQ(next, 1);
    EXPECT_EQ(prev, 1);
    // QuickZoom: fit, full decoding, 1:1 while held, fit again on release
    view->SetCursorMode(vcmQuickZoom);
    // Switching to QuickZoom forces shrink-fit and turns reduced decoding off, so the full picture
    // is already decoded when the button goes down.
    EXPECT_EQ(view->SizeMode(), vsmFitShrink);
    EXPECT_FALSE(view->ReducedDecodingAllowed());
    ASSERT_TRUE(Loaded());
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(view->SizeMode(), vsmActual);
    // Holding the button shows 1:1 but leaves the remembered mode alone, so releasing it returns
    // to shrink-fit.
    EXPECT_EQ(view->RememberedSizeMode(), vsmFitShrink);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(view->SizeMode(), vsmFitShrink);
    // drag mode pans with the pointer
    view->SetCursorMode(vcmDrag);
    view->SetSizeMode(vsmActual);
    ASSERT_TRUE(Loaded());
    int h0 = view->horizontalScrollBar()->value();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(400, 300));
    // A move to 100 pixels left of the press point, with the left button held, must scroll the
    // picture by 100.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 300), vp->mapToGlobal(QPointF(300, 300)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(view->horizontalScrollBar()->value(), h0 + 100);
}

TEST_F(ViewFixture, SamplePhotoFittedAndAtOneToOne) {
    TCatalogItem* a = dir->AddCopy(fv::test::TestPhotoDir() + "/Reconyx_HC500_Hyperfire.jpg", "reconyx.jpg");
    view->ShowItem(a);
    ASSERT_TRUE(Loaded());
    // 2048 / 800 >= 2; on a high-density screen the box has twice the pixels
    EXPECT_EQ(view->DecodeScaleInUse(), view->devicePixelRatioF() >= 2 ? 0 : 1);
    fv::test::SaveScreenshot(view->grab().toImage(), "viewer_sample_fit");
    view->SetSizeMode(vsmActual);
    ASSERT_TRUE(Loaded());
    fv::test::SaveScreenshot(view->grab().toImage(), "viewer_sample_1to1");
    // At 1:1 the picture is the photo's own 2048 x 1536 pixels.
    EXPECT_EQ(view->EffectImage().size(), QSize(2048, 1536));
}

namespace {
// a photo whose full picture comes from a source that is no file of this computer (the wireless
// card's): the picture it hands out, and how often it was asked
class TRemotePhoto : public TCatalogItem {
public:
    // The encoded picture handed to the loader. When it is empty, the source fails.
    QByteArray Picture;
    // Counts every request, including those that return no picture.
    std::atomic<int> Asked{0};
    bool IsRemoteItem() const override { return true; }
    // Writes the whole picture into the given stream, or writes nothing and returns false when
    // there is none.
    bool LoadRemoteResource(TStream& stream) override {
        ++Asked;
        if (Picture.isEmpty()) return false;
        stream.WriteBuffer(Picture.constData(), Picture.size());
        return true;
    }
};
class TRemoteFolder : public TFolder {
public:
    using TFolder::TFolder;
    // Makes every item this folder creates a remote photo, so FindOrCreateItem returns one.
    TCatalogItem* CreateItem() override { return new TRemotePhoto(); }
};
}  // namespace

TEST_F(ViewFixture, ARemotePhotoShowsThePictureItsSourceGivesNeverAFileOfItsName) {
    // a file of this computer sits exactly where the remote photo's name leads
    dir->AddMade("card.jpg", 640, 480);
    TRemoteFolder folder(dir->Path(""));
    bool created = false;
    auto* remote = dynamic_cast<TRemotePhoto*>(folder.FindOrCreateItem("card.jpg", &created));
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(remote->GetFullPath(), dir->Path("card.jpg"));
    remote->SetKind(1);
    remote->SetSize(320, 200);
    remote->SetState(isPresent);
    QImage img(320, 200, QImage::Format_RGB32);
    img.fill(qRgb(200, 30, 30));
    QBuffer buf(&remote->Picture);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "JPEG", 90));

    view->ShowItem(remote);
    ASSERT_TRUE(Loaded());
    EXPECT_GE(remote->Asked.load(), 1);
    EXPECT_EQ(view->DecodedSize(), QSize(320, 200));
    ASSERT_FALSE(view->EffectImage().isNull());
    // JPEG compression shifts the fill colour slightly, so the centre pixel is only checked to be
    // clearly red.
    const QRgb mid = view->EffectImage().pixel(view->EffectImage().width() / 2, view->EffectImage().height() / 2);
    EXPECT_GT(qRed(mid), 150);
    EXPECT_LT(qGreen(mid), 80);

    // the source gives nothing: the view stays empty although the file is there
    TRemotePhoto* other = dynamic_cast<TRemotePhoto*>(folder.FindOrCreateItem("other.jpg", &created));
    ASSERT_NE(other, nullptr);
    dir->AddMade("other.jpg", 640, 480);
    other->SetKind(1);
    other->SetSize(640, 480);
    other->SetState(isPresent);
    view->ShowItem(other);
    ASSERT_TRUE(Loaded());
    EXPECT_GE(other->Asked.load(), 1);
    EXPECT_TRUE(view->EffectImage().isNull());
    // The folder is local and is destroyed before TearDown, so the view must let go of its items
    // first.
    view->ShowItem(nullptr);
    ASSERT_TRUE(Loaded());
}
