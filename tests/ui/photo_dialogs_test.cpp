// The dialogs that change one photo (rename, save-as) and the shooting date of several.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include <filesystem>
#include <fstream>

#include "library/catalog_item.h"
#include "library/exif_date_changer.h"
#include "metadata/jpeg_info.h"
#include "ui/dialogs/exif_date_forms.h"
#include "ui/dialogs/info_edit_form.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui_test_app.h"
#include "ui_test_items.h"

namespace fv {
namespace {

namespace fs = std::filesystem;
using test::TTestFolder;

// Fixture for the dialog tests: SetUp builds the test application and installs the Qt UI
// dispatcher before any dialog is made, and errors gathers whatever a form hands to its ShowError.
struct PhotoDialogs : ::testing::Test {
    void SetUp() override {
        test::App();
        InstallQtUiDispatcher();
    }
    // Filled in order by ShowError, so errors.value(i) reads the i-th message and gives an empty
    // string if fewer were reported.
    QStringList errors;
};

TEST_F(PhotoDialogs, RenameTakesTheOldExtensionRefusesTheSameNameAndNeverReplaces) {
    TTestFolder folder("rename");
    TCatalogItem* item = folder.AddMade("a.jpg", 64, 48);
    // A one-byte c.jpg that a rename to "c" must not overwrite; its size is checked again after
    // the refused rename.
    std::ofstream(folder.Path("c.jpg")) << "c";
    TRenameFormEx f;
    f.ShowError = [this](const QString& t) { errors << t; };
    f.SetItem(item);
    f.SetThumbnailSize(120);
    f.show();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("ファイル名の変更"));
    EXPECT_EQ(f.LabelOldValue->text(), QStringLiteral("a.jpg"));
    EXPECT_EQ(f.EditNewName->selectedText(), QStringLiteral("a"));  // the name without its extension
    EXPECT_FALSE(f.BtnOk->isEnabled());
    // A backslash in the new name keeps OK disabled, just as the untouched name does.
    f.EditNewName->setText(QStringLiteral("x\\y"));
    EXPECT_FALSE(f.BtnOk->isEnabled());
    f.EditNewName->setText(QStringLiteral("a."));  // the old extension again: the same name
    ASSERT_TRUE(f.BtnOk->isEnabled());
    // Apply reports a refusal through ShowError and returns false, so the dialog stays open.
    EXPECT_FALSE(f.Apply());
    EXPECT_EQ(errors.value(0), QStringLiteral("古い名前と新しい名前が同じです。"));
    // "c" takes the old extension and becomes c.jpg, which already exists, so the rename fails
    // instead of replacing it.
    f.EditNewName->setText(QStringLiteral("c"));
    EXPECT_FALSE(f.Apply());
    EXPECT_EQ(errors.value(1), QStringLiteral("ファイル名の変更に失敗しました。"));
    EXPECT_EQ(fs::file_size(folder.Path("c.jpg")), 1u);
    f.EditNewName->setText(QStringLiteral("b"));
    EXPECT_TRUE(f.Apply());
    // Only "b" was typed; the item's name gains the old ".jpg".
    EXPECT_EQ(item->GetFileName(), "b.jpg");
    EXPECT_TRUE(fs::exists(folder.Path("b.jpg")));
    EXPECT_FALSE(fs::exists(folder.Path("a.jpg")));
}

TEST_F(PhotoDialogs, SaveAsSuggestsAFreeNameResizesAndRemembersTheSettings) {
    TTestFolder folder("saveas");
    TCatalogItem* item = folder.AddMade("x.jpg", 400, 300);
    // x(1).jpg already exists, so the first free suggestion is x(2).jpg.
    folder.AddMade("x(1).jpg", 8, 8);
    // The save-as settings are shared across the run, so they are reset here to keep earlier tests
    // from changing the defaults checked below.
    SaveAsMemory() = TSaveAsMemory();
    {
        TSaveImageForm f;
        f.SetItem(item);
        f.show();
        EXPECT_EQ(f.SuggestedName(), "x(2).jpg");
        EXPECT_EQ(f.LabelOldValue->text(), QStringLiteral("400 x 300"));
        EXPECT_TRUE(f.RBOriginalSize->isChecked());
        EXPECT_FALSE(f.SpinW->isEnabled());
        EXPECT_EQ(f.SpinCompress->value(), 90);
        f.RBResize->setChecked(true);
        EXPECT_TRUE(f.SpinW->isEnabled());
        f.SpinW->setValue(200);
        // A height of 0 with the aspect box ticked leaves the height to the ratio: 200 * 300 / 400
        // = 150, the size checked after saving.
        f.SpinH->setValue(0);
        f.CBInSize->setChecked(false);
        // Replaces the file chooser, answering with the suggested name inside the test folder so
        // that OK saves without a real file dialog.
        f.ChooseFile = [&](const QString&, const QString& name) { return folder.Path(name.toStdString()); };
        f.CBInSize->setChecked(true);
        // Clicking OK writes the file and accepts the dialog.
        f.BtnOk->click();
        EXPECT_EQ(f.result(), QDialog::Accepted);
    }
    // Read after the dialog's scope has closed, so the file is already complete on disk.
    QImage saved(QString::fromStdString(folder.Path("x(2).jpg")));
    EXPECT_EQ(saved.size(), QSize(200, 150));
    // the next dialog of the run starts from what was saved, the aspect box ticked
    TSaveImageForm g;
    g.SetItem(item);
    g.show();
    EXPECT_TRUE(g.RBResize->isChecked());
    EXPECT_EQ(g.SpinW->value(), 200);
    EXPECT_TRUE(g.CBInSize->isChecked());
}

// Saved over the photo itself, the corrections are in its pixels: the item's go back to neutral.
TEST_F(PhotoDialogs, SavingOverThePhotoItselfResetsItsCorrections) {
    TTestFolder folder("own");
    TCatalogItem* item = folder.AddMade("p.jpg", 80, 60);
    TCorrectionRecord c;
    c.Enabled = 1;
    c.Brightness = 30;
    item->SetCorrection(c);
    TSaveImageForm f;
    f.SetItem(item);
    f.show();
    // "./p.jpg" is a different spelling of the photo's own path and still counts as saving over
    // it.
    ASSERT_TRUE(f.SaveTo(folder.Path("./p.jpg"), true));
    EXPECT_EQ(item->GetCorrection(), TCorrectionRecord::Neutral());
}

TEST(EasyAnimater, SizesStepsAndTheWipeMask) {
    TEasyAnimater a;
    // 202 is refused by throwing, while 200 is accepted.
    EXPECT_THROW(a.SetSize(202), EEasyAnimaterError);
    EXPECT_NO_THROW(a.SetSize(200));
    a.SetSteps(1);
    EXPECT_EQ(a.Steps(), 4);  // fewer steps would divide by zero in the mask
    a.SetDelay(-5);
    // A negative delay is clamped to 0.
    EXPECT_EQ(a.Delay(), 0);
    const int s = 200;
    // Step 0 of 48 gives a fully set mask and the last step, 47, a fully cleared one.
    EXPECT_EQ(AnimaterMask(s, 48, 0), std::vector<uint8_t>(s, 255));
    EXPECT_EQ(AnimaterMask(s, 48, 47), std::vector<uint8_t>(s, 0));
    std::vector<uint8_t> mid = AnimaterMask(s, 48, 23);
    EXPECT_EQ(mid.front(), 255);
    EXPECT_EQ(mid.back(), 0);
    // Read from back to front it never falls, so from front to back the mask only goes from 255
    // down to 0, a single wipe edge.
    EXPECT_TRUE(std::is_sorted(mid.rbegin(), mid.rend()));
    // For the smallest step counts, every step still yields one byte per pixel.
    for (int steps : {4, 5})
        for (int i = 0; i < steps; ++i) EXPECT_EQ(AnimaterMask(8, steps, i).size(), 8u);
}

TEST_F(PhotoDialogs, TheDateDialogTakesItsFlagsAndTheChangeCountsItsFailures) {
    TTestFolder folder("dates");
    std::vector<TCatalogItem*> items = {folder.AddMade("a.jpg", 64, 48, EncodeDateTime(2008, 5, 30, 15, 56, 1)),
                                        folder.AddMade("b.jpg", 64, 48, EncodeDateTime(2008, 5, 30, 15, 56, 1))};
    {
        TEditExifDateFormSimple f(nullptr, items, 7, items[0]->GetShootingDate());
        f.show();
        EXPECT_TRUE(f.CBDate->isChecked());
        EXPECT_FALSE(f.CBTime->isChecked());  // several photos keep their own times
        EXPECT_FALSE(f.DTTime->isEnabled());
        EXPECT_TRUE(f.BtnOk->isEnabled());
        f.CBDate->setChecked(false);
        // With neither the date box nor the time box ticked there is nothing to change, so OK
        // turns off.
        EXPECT_FALSE(f.BtnOk->isEnabled());
        f.CBTime->setChecked(true);
        f.DTTime->setTime(QTime(9, 10, 11));
        EXPECT_EQ(f.ChangeFlags(), dcTime);
        // Only the time is replaced; the date stays 2008-05-30.
        EXPECT_EQ(f.NewDate(), EncodeDateTime(2008, 5, 30, 9, 10, 11));
        // The photos are reported asynchronously, so the test waits until both have come in.
        ASSERT_TRUE(test::WaitUntil([&] { return f.ReportedCount() == 2; }));
    }
    // one photo is a folder in disguise: it fails, the other changes
    fs::remove(folder.Path("b.jpg"));
    // A directory now stands where b.jpg was, so writing its date must fail.
    fs::create_directories(folder.Path("b.jpg"));
    TExifdateChangeFormEx f(nullptr, items, dcAll, EncodeDateTime(2010, 1, 2, 3, 4, 5));
    QString error;
    f.ShowError = [&](const QString& t) { error = t; };
    // A partial failure still accepts the dialog; the count of failures goes through ShowError.
    EXPECT_EQ(f.exec(), QDialog::Accepted);
    EXPECT_EQ(error, QStringLiteral("1枚の写真は撮影日時の変更に失敗しました。"));
    // The tolerance, 1/86400 of a day, is one second.
    EXPECT_TRUE(std::abs(items[0]->GetShootingDate() - EncodeDateTime(2010, 1, 2, 3, 4, 5)) < 1.0 / 86400);
    EXPECT_EQ(items[1]->GetShootingDate(), EncodeDateTime(2008, 5, 30, 15, 56, 1));
}

// The three dialogs as they look (at ratio 1, and at ratio 2 in the ratio-2 run)
TEST(HiDpiPhotoDialogs, TheThreeDialogsDrawTheirPhoto) {
    // Not part of the fixture, so it sets up the application and dispatcher itself.
    test::App();
    InstallQtUiDispatcher();
    TTestFolder folder("looks");
    TCatalogItem* item = folder.AddCopy(test::TestPhotoDir() + "/Canon_40D.jpg", "IMG_0001.jpg", EncodeDateTime(2008, 5, 30, 15, 56, 1));
    {
        TRenameFormEx f;
        f.SetItem(item);
        f.SetThumbnailSize(120);
        f.show();
        ASSERT_TRUE(test::WaitUntil([&] { return f.HasThumbnail(); }));
        // Gives the loaded thumbnail a moment to be painted before the grab.
        QTest::qWait(20);
        test::SaveScreenshot(f.grab().toImage(), QStringLiteral("rename_dialog"));
    }
    {
        TSaveImageForm f;
        f.SetItem(item);
        f.SetThumbnailSize(240);
        f.show();
        ASSERT_TRUE(test::WaitUntil([&] { return f.HasThumbnail(); }));
        QTest::qWait(20);
        test::SaveScreenshot(f.grab().toImage(), QStringLiteral("save_as_dialog"));
    }
    {
        TEditExifDateFormSimple f(nullptr, {item}, 15, item->GetShootingDate());
        f.show();
        ASSERT_TRUE(test::WaitUntil([&] { return f.ReportedCount() == 1; }));
        // the dates in the program's Japanese whatever the system's locale, without a time zone
        EXPECT_EQ(f.LabelOlddate->text(), QStringLiteral("2008年5月30日"));
        EXPECT_EQ(f.LabelOldTime->text(), QStringLiteral("15:56:01"));
        EXPECT_EQ(f.DTDate->text(), QStringLiteral("2008年5月30日"));
        QTest::qWait(50);
        QImage shot = f.grab().toImage();
        test::SaveScreenshot(shot, QStringLiteral("shooting_date_dialog"));
        // the photo is in the preview: not all black
        QImage box = f.PBox->grab().toImage();
        QRgb centre = box.pixel(box.width() / 2, box.height() / 2);
        // Masking with 0xFFFFFF drops alpha, so any nonzero colour at the centre means the preview
        // is not black.
        EXPECT_NE(centre & 0xFFFFFF, 0u);
    }
}

}  // namespace
}  // namespace fv
