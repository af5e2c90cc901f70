// The window speaks Japanese on a machine whose locale is C: Qt's own texts, key names in menus,
// weekday names, the message boxes, the folder chooser and the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <filesystem>
#include <functional>

#include "ui/dialogs/about_form.h"
#include "ui/dialogs/folder_chooser.h"
#include "ui/dialogs/message_boxes.h"
#include "ui/main/japanese_ui.h"
#include "ui_test_app.h"
#include "modal_step.h"

using namespace fv;
using fv::test::App;

namespace {

using fv::test::WhenModal;

namespace fs = std::filesystem;


// Collects the texts of every push button under the widget and sorts them, so the check does not
// depend on layout order; sorting by code unit puts "いいえ(&N)" before "はい(&Y)" and "OK" before
// "キャンセル".
QStringList ButtonTexts(QWidget* box) {
    QStringList texts;
    for (QPushButton* b : box->findChildren<QPushButton*>()) texts << b->text();
    texts.sort();
    return texts;
}

}  // namespace

TEST(JapaneseWindow, QtTextsKeyNamesAndWeekdaysAreJapaneseWhateverTheLocale) {
    App();
    // The message after << is printed only when the install returns false, naming the package that
    // provides the translations.
    EXPECT_TRUE(InstallJapaneseUi()) << "Qt's Japanese translations (qt6-translations-l10n) are not installed";
    // menus show key names in the form Japanese programs use
    EXPECT_EQ(QKeySequence(Qt::ALT | Qt::Key_Return).toString(QKeySequence::NativeText), QStringLiteral("Alt+Enter"));
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F10).toString(QKeySequence::NativeText),
              QStringLiteral("Ctrl+Shift+F10"));
    EXPECT_EQ(QKeySequence(Qt::SHIFT | Qt::Key_Delete).toString(QKeySequence::NativeText), QStringLiteral("Shift+Del"));
    // A plain function key name comes back unchanged.
    EXPECT_EQ(JapaneseKeyName(QStringLiteral("F5")), QStringLiteral("F5"));
    // the month grid's header row and dates
    EXPECT_EQ(QLocale().dayName(7, QLocale::ShortFormat), QString::fromUtf8("日"));
    // Qt numbers the days 1 for Monday through 7 for Sunday, so these two checks cover both ends
    // of the week.
    EXPECT_EQ(QLocale().dayName(1, QLocale::ShortFormat), QString::fromUtf8("月"));
    // Qt's own buttons (input boxes, file dialogs)
    QDialogButtonBox standard(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(standard.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("キャンセル"));
}

TEST(MessageBoxes, JapaneseButtonsEscAnswersNoAndYesIsYes) {
    App();
    QStringList seen;
    // The handler is registered before AskYesNo because that call does not return until the box is
    // answered.
    WhenModal([&](QWidget* box) {
        seen = ButtonTexts(box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Esc answers the question with false.
    EXPECT_FALSE(AskYesNo(nullptr, QStringLiteral("Folvane Browser"), QString::fromUtf8("削除しますか？")));
    EXPECT_EQ(seen, (QStringList{QString::fromUtf8("いいえ(&N)"), QString::fromUtf8("はい(&Y)")}));

    // Alt+Y is the yes button's key
    WhenModal([](QWidget* box) {
        // the offscreen platform activates no window by itself; a mnemonic needs an active one
        QApplication::setActiveWindow(box);
        // Alt+Y fires the "&Y" mnemonic of the yes button, which answers true.
        QTest::keyClick(box, Qt::Key_Y, Qt::AltModifier);
    });
    EXPECT_TRUE(AskYesNoWarning(nullptr, QStringLiteral("Folvane Browser"), QString::fromUtf8("続けますか？")));
    // the default button of a warning question is yes, of a plain one no
    WhenModal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_TRUE(AskYesNoWarning(nullptr, QStringLiteral("Folvane Browser"), QString::fromUtf8("続けますか？")));
    WhenModal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    // Return presses the default button, which here is no.
    EXPECT_FALSE(AskYesNo(nullptr, QStringLiteral("Folvane Browser"), QString::fromUtf8("続けますか？")));

    WhenModal([&](QWidget* box) {
        seen = ButtonTexts(box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    ShowError(nullptr, QStringLiteral("Folvane Browser"), QString::fromUtf8("失敗しました。"));
    // An error box offers only the single OK button.
    EXPECT_EQ(seen, QStringList{QStringLiteral("OK")});
}

TEST(FolderChooser, AsksItsQuestionStartsAtTheNearestFolderAndTakesOnlyAFolderThatIsThere) {
    App();
    // The process id in the folder name keeps concurrent runs of this test apart.
    const fs::path dir = fs::temp_directory_path() / ("fv-chooser-" + std::to_string(::getpid()));
    fs::create_directories(dir / "photos");
    {
        TFolderChooser chooser(nullptr, QString::fromUtf8("コピー先のフォルダを指定してください。"),
                               QString::fromStdString((dir / "photos" / "gone" / "deeper").string()));
        bool prompt = false;
        for (QLabel* l : chooser.findChildren<QLabel*>())
            prompt = prompt || l->text() == QString::fromUtf8("コピー先のフォルダを指定してください。");
        EXPECT_TRUE(prompt);
        EXPECT_EQ(chooser.PathEdit()->text(), QString::fromStdString((dir / "photos").string()));
        EXPECT_EQ(ButtonTexts(&chooser), (QStringList{QStringLiteral("OK"), QString::fromUtf8("キャンセル")}));
    }
    // a typed folder that is not there is refused with a box, and the chooser stays
    QString chosen = QStringLiteral("unset");
    // The outer handler types a missing folder and presses Return. The inner handler catches the
    // warning that opens over the chooser, dismisses it, and then tries again with a folder that
    // exists.
    WhenModal([&](QWidget* w) {
        auto* chooser = qobject_cast<TFolderChooser*>(w);
        ASSERT_NE(chooser, nullptr);
        chooser->PathEdit()->setText(QString::fromStdString((dir / "missing").string()));
        WhenModal([chooser, &dir](QWidget* box) {
            EXPECT_NE(box, chooser);  // the warning over the chooser
            QTest::keyClick(box, Qt::Key_Return);
            // The 50 ms delay lets the warning's own loop end before the retry. Using chooser as
            // the context object means the timer is dropped if the chooser is destroyed first.
            QTimer::singleShot(50, chooser, [chooser, &dir] {
                EXPECT_TRUE(chooser->isVisible());
                chooser->PathEdit()->setText(QString::fromStdString((dir / "photos").string() + "/"));
                QTest::keyClick(chooser->PathEdit(), Qt::Key_Return);
            });
        });
        QTest::keyClick(chooser->PathEdit(), Qt::Key_Return);
    });
    chosen = ChooseFolder(nullptr, QString::fromUtf8("移動先のフォルダを指定してください。"), QString());
    EXPECT_EQ(chosen, QString::fromStdString((dir / "photos").string()));
    // cancelled: nothing chosen
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    // Cancelling with Esc returns an empty string even when the start folder exists.
    EXPECT_TRUE(ChooseFolder(nullptr, QStringLiteral("?"), QString::fromStdString(dir.string())).isEmpty());
    fs::remove_all(dir);
}

TEST(AboutBox, ClosesWithEscEnterOrAClickAndKeepsOtherKeysToItself) {
    App();
    // The loop runs three times: pass 0 closes with Esc, pass 1 with Return, pass 2 with a mouse
    // click.
    for (int way = 0; way < 3; ++way) {
        TAboutForm about;
        bool stillOpenAfterF5 = false;
        // A zero-delay timer fires only once exec() below has started its event loop, so the keys
        // reach an open dialog.
        QTimer::singleShot(0, &about, [&] {
            QTest::keyClick(&about, Qt::Key_F5);
            QTest::keyClick(&about, Qt::Key_A, Qt::ControlModifier);
            // F5 and Ctrl+A must leave the box open; this is recorded before the closing key is
            // sent.
            stillOpenAfterF5 = about.isVisible();
            if (way == 0) QTest::keyClick(&about, Qt::Key_Escape);
            if (way == 1) QTest::keyClick(&about, Qt::Key_Return);
            if (way == 2) QTest::mouseClick(&about, Qt::LeftButton);
        });
        about.exec();
        EXPECT_TRUE(stillOpenAfterF5) << way;
        EXPECT_FALSE(about.isVisible()) << way;
        EXPECT_TRUE(about.VersionText().startsWith(QStringLiteral("Ver "))) << way;
        EXPECT_EQ(about.windowTitle(), QString::fromUtf8("バージョン情報"));
    }
}
