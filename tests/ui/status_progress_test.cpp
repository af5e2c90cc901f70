// The status bar's progress: drawn once per shown percentage, painted with the next frame, and a
// report that changes nothing draws nothing.
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/main/status_progress.h"
#include "ui_test_app.h"

using namespace fv;

TEST(StatusProgress, DrawsOncePerShownPercentageAndShowsTheShareDone) {
    fv::test::App();
    QMainWindow window;
    window.resize(800, 200);
    auto* bar = new TStatusProgress(window.statusBar());
    bar->setMaximumWidth(200);
    window.statusBar()->addPermanentWidget(bar);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    const int atStart = bar->PicturesDrawn();
    EXPECT_GE(atStart, 1);

    // reports of the same percentage: no new picture, however often they come
    for (int i = 0; i < 20; ++i) bar->SetPercent(0);
    bar->repaint();
    EXPECT_EQ(bar->PicturesDrawn(), atStart);

    // several reports before the next frame: one picture, of the last one
    bar->SetPercent(10);
    bar->SetPercent(30);
    bar->SetPercent(50);
    QApplication::processEvents();
    EXPECT_EQ(bar->PicturesDrawn(), atStart + 1);
    EXPECT_EQ(bar->Percent(), 50);

    // a paint for another reason (the window exposed again) uses the kept picture
    bar->repaint();
    EXPECT_EQ(bar->PicturesDrawn(), atStart + 1);

    // out of range is clamped
    bar->SetPercent(250);
    EXPECT_EQ(bar->Percent(), 100);
    bar->SetPercent(-3);
    EXPECT_EQ(bar->Percent(), 0);

    // the share done is what the picture shows: at 0 % the left and right quarters look alike,
    // at 100 % the whole bar is filled, unlike the empty one
    auto quarterPixels = [&](int percent) {
        bar->SetPercent(percent);
        QApplication::processEvents();
        const QImage img = bar->grab().toImage();
        const int y = img.height() / 2;
        return std::pair{img.pixel(img.width() / 4, y), img.pixel(img.width() * 3 / 4, y)};
    };
    const auto empty = quarterPixels(0);
    EXPECT_EQ(empty.first, empty.second);
    const auto full = quarterPixels(100);
    EXPECT_NE(full.first, empty.first);
    EXPECT_NE(full.second, empty.second);
    const auto half = quarterPixels(50);
    EXPECT_EQ(half.first, full.first);
    EXPECT_EQ(half.second, empty.second);
}
