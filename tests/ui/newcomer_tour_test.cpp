// What a newcomer meets, screen by screen, on a machine whose locale says nothing of Japanese: the
// empty first start with its hint, a message box, the folder chooser, the input box, the about box,
// the cache settings, the menus and popups, the month grid on the focused photo's day, the grid after
// the window is made smaller and the viewer's status bar. Every screen is kept as a picture in
// <build>/screenshots ("@2x" at QT_SCALE_FACTOR=2) and its texts are listed in
// <build>/screenshots/tour-texts-<test>.txt; no English word may show in any of them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QFile>
#include <QTextStream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "image/bitmap.h"
#include "image/exif_test_jpeg.h"
#include "image/jpeg_codec.h"
#include "library/album.h"
#include "library/calendar.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/library_engine.h"
#include "platform/datetime.h"
#include "service/app_info.h"
#include "service/start_params.h"
#include "ui/dialogs/about_form.h"
#include "ui/dialogs/exif_date_forms.h"
#include "ui/dialogs/info_edit_form.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui/dialogs/folder_chooser.h"
#include "ui/dialogs/message_boxes.h"
#include "core/config.h"
#include "library/ext_items.h"
#include "ui/info/frame_info_pages.h"
#include "ui/info/frame_print.h"
#include "ui/info/info_frames.h"
#include "service/music_library.h"
#include "ui/music/music_library_form.h"
#include "ui/music/category_buttons.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/boot_error_form.h"
#include "ui/main/main_window.h"
#include "ui/targets/calendar_grid.h"
#include "ui/targets/frame_target_calendar.h"
#include "ui/targets/frame_target_commands.h"
#include "ui/targets/frame_target_directory.h"
#include "ui/targets/frame_target_folder.h"
#include "ui/targets/frame_targets.h"
#include "ui/viewer/frame_view.h"
#include "ui_test_app.h"
#include "ui_test_engine.h"
#include "ui_test_items.h"
#include "modal_step.h"

using namespace fv;
using fv::test::App;
using fv::test::WaitUntil;
namespace fs = std::filesystem;

namespace {

using fv::test::WhenModal;

// Latin words a Japanese window may show: the names of the program, the service and the sibling
// product, key names as Japanese menus write them, and captions the program's own texts give in
// Latin letters (OK, Exif, COLOR, ETC.., the tabs NET, LIB and BGM, Ver, Bytes, Pixels, QuickZoom,
// JPEG), the file sizes' units of Qt's file dialog (its Japanese translation keeps them), and the
// abbreviations Japanese texts write in Latin letters (MB, CD, MP3, EXIF, and PDF in Qt's own
// "PDF ファイルに出力").
const QSet<QString>& AllowedWords() {
    static const QSet<QString> words = {
        "Folvane", "FolvaneBrowser", "Mirabelo", "Ctrl", "Shift", "Alt", "Del", "Ins", "Enter", "Esc", "Home",
        "End", "Space", "Tab", "PgUp", "PgDown", "Backspace", "OK", "Exif", "COLOR", "ETC", "NET", "LIB", "BGM",
        "Ver", "Bytes", "Pixels", "QuickZoom", "JPEG", "KiB", "MiB", "GiB", "MB", "CD", "MP3", "EXIF", "PDF"};
    return words;
}

QString PlainText(const QString& text) {
    QString t = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    // the product's name as a whole, then the accelerator marks
    t.replace(QStringLiteral("Folvane Browser"), QStringLiteral("Folvane"));
    // the print frame's missing-printer line is the program's own caption, kept in English as the
    // printing errors and the log have it; any other English beside it still counts
    t.remove(QStringLiteral("Printer not Found"));
    t.remove(QLatin1Char('&'));
    // paths are the user's own names (the status bar's photo, a folder in a question)
    static const QRegularExpression path(QStringLiteral("/\\S*"));
    t.remove(path);
    // and so are file names (a photo's name in a dialog)
    static const QRegularExpression file(QStringLiteral("\\S*\\.[A-Za-z0-9]{2,4}\\b"));
    t.remove(file);
    return t;
}

// the words of two or more Latin letters (with the digits that end a name such as "MP3") that are
// not among the allowed ones
QStringList EnglishWords(const QStringList& texts) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}[0-9]*"));
    QStringList found;
    for (const QString& text : texts) {
        auto it = word.globalMatch(PlainText(text));
        while (it.hasNext()) {
            const QString w = it.next().captured();
            if (!AllowedWords().contains(w)) found << w + QStringLiteral(" (in \"") + text + QStringLiteral("\")");
        }
    }
    return found;
}

void AddAction(QAction* a, QStringList& out);

// a menu as it opens: its visible entries with their shortcut texts, and its submenus
void AddMenu(QMenu* m, QStringList& out) {
    if (!m) return;
    if (!m->title().isEmpty()) out << m->title();
    for (QAction* a : m->actions()) AddAction(a, out);
}

void AddAction(QAction* a, QStringList& out) {
    if (!a || a->isSeparator() || !a->isVisible()) return;
    QString line = a->text();
    const QKeySequence key = a->shortcut();
    if (!key.isEmpty()) line += QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
    out << line;
    if (!a->toolTip().isEmpty() && a->toolTip() != a->text()) out << a->toolTip();
    if (QMenu* sub = a->menu()) AddMenu(sub, out);
}

// the texts a window shows: its title and those of its visible labels, buttons, fields, tool tips
// and menus. Tree rows are left out: they are the user's folder names.
QStringList WindowTexts(QWidget* w) {
    QStringList out;
    if (!w) return out;
    if (!w->windowTitle().isEmpty()) out << w->windowTitle();
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.prepend(w);
    for (QWidget* c : all) {
        if (!c->isVisibleTo(w) && c != w) continue;
        if (!c->toolTip().isEmpty()) out << c->toolTip();
        if (auto* l = qobject_cast<QLabel*>(c); l && !l->text().isEmpty()) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(c); b && !b->text().isEmpty()) out << b->text();
        if (auto* e = qobject_cast<QLineEdit*>(c); e && !e->placeholderText().isEmpty()) out << e->placeholderText();
        if (auto* g = qobject_cast<QGroupBox*>(c); g && !g->title().isEmpty()) out << g->title();
        if (auto* box = qobject_cast<QComboBox*>(c))
            for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        if (auto* bar = qobject_cast<QMenuBar*>(c))
            for (QAction* a : bar->actions()) AddAction(a, out);
    }
    // the window's own actions are its shortcuts: their captions show in the menus, listed apart
    return out;
}

// the list of every screen's texts, written as the tour goes: one file per test,
// <build>/screenshots/tour-texts-<test>.txt
void ListTexts(const QString& screen, const QStringList& texts) {
    const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const QString file = QStringLiteral(FV_BINARY_DIR "/screenshots/tour-texts-") + test + QStringLiteral(".txt");
    QDir().mkpath(QStringLiteral(FV_BINARY_DIR "/screenshots"));
    static QString written;  // the test whose file was begun
    QFile f(file);
    if (!f.open(written != test ? (QIODevice::WriteOnly | QIODevice::Truncate) : (QIODevice::WriteOnly | QIODevice::Append)))
        return;
    written = test;
    QTextStream s(&f);
    s << "== " << screen << " (" << texts.size() << " texts)\n";
    for (const QString& t : texts) s << "  " << QString(t).replace(QLatin1Char('\n'), QStringLiteral(" / ")) << '\n';
}

void ExpectJapanese(const QString& screen, const QStringList& texts) {
    ListTexts(screen, texts);
    EXPECT_FALSE(texts.isEmpty()) << screen.toStdString();
    const QStringList english = EnglishWords(texts);
    EXPECT_TRUE(english.isEmpty()) << screen.toStdString() << ": " << english.join(QStringLiteral("; ")).toStdString();
}


// the box's texts and picture once it has painted, then Esc
void TakeBox(QWidget* box, const QString& screen, QStringList& texts) {
    QTest::qWait(100);
    texts = WindowTexts(box);
    fv::test::SaveScreenshot(box->grab().toImage(), screen);
    QTest::keyClick(box, Qt::Key_Escape);
}

// n camera files on consecutive days of March (009.jpg the first of the month, 000.jpg the 10th)
void WriteDailyPhotos(const fs::path& dir, int n, int year) {
    fs::create_directories(dir);
    TBitmap pic(96, 72);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 96; ++x) {
            uint8_t* px = pic.ScanLine(y) + x * 3;
            px[0] = static_cast<uint8_t>(60 + y * 2);
            px[1] = static_cast<uint8_t>(90 + x);
            px[2] = static_cast<uint8_t>(200 - y);
        }
    std::vector<uint8_t> jpeg = EncodeJpeg(pic, 85);
    for (int i = 0; i < n; ++i) {
        char date[32], name[16];
        std::snprintf(date, sizeof date, "%04d:03:%02d 10:%02d:00", year, 1 + (i / 4) % 28, i % 60);
        std::snprintf(name, sizeof name, "%03d.jpg", i);
        std::vector<uint8_t> file = testutil::WrapWithExif(jpeg, 1, {}, date);
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    }
}

struct NewcomerTour : fv::test::PrivateEngineTest {
    void SetUp() override {
        PrivateEngineTest::SetUp();
        ResetFirstIdleFlag();
        // a start without parameters (another test of the program may have left some)
        FVApiParams().Clear();
    }
    void TearDown() override {
        FVApiParams().Clear();
        PrivateEngineTest::TearDown();
    }
};

// the first idle, then the library tab, as the newcomer clicks it
void FirstIdleOnTheLibrary(TFolvaneMain2& w) {
    w.IdleStep();
    w.SetActiveTab(1);
}

// the window's picture once what it shows has been painted
void Shot(TFolvaneMain2& w, const QString& name) {
    QTest::qWait(150);
    fv::test::SaveScreenshot(w.grab().toImage(), name);
}

}  // namespace

TEST_F(NewcomerTour, TheEmptyFirstStartItsBoxesMenusAndChooserShowNoEnglishWord) {
    Start();
    TFolvaneMain2 w;
    w.resize(1024, 768);
    w.show();
    FirstIdleOnTheLibrary(w);
    ASSERT_TRUE(WaitUntil([&] {
        w.IdleStep();
        return w.FirstStartHint() && w.FirstStartHint()->isVisible();
    }, 10000));
    Shot(w, QStringLiteral("tour-first-start"));
    ExpectJapanese(QStringLiteral("main window, empty first start"), WindowTexts(&w));

    // the menu bar with every menu, the catalog's popup and the side trees' popups
    w.Action(QStringLiteral("AcDebugShowMainMenu"))->trigger();
    ASSERT_NE(w.MainMenu(), nullptr);
    QStringList menus;
    for (QAction* a : w.MainMenu()->actions()) AddAction(a, menus);
    ExpectJapanese(QStringLiteral("menu bar and its menus"), menus);
    w.SetupActions();
    QStringList popup;
    AddMenu(w.PopupMenu(), popup);
    ExpectJapanese(QStringLiteral("catalog popup"), popup);
    QStringList trees;
    for (QMenu* m : w.TargetsFrame()->findChildren<QMenu*>()) AddMenu(m, trees);
    ExpectJapanese(QStringLiteral("side tree popups"), trees);

    // a question, a notice, the folder chooser, the input box, the cache settings and the about box
    QStringList texts;
    fs::create_directories(root / "lib" / "旅行" / "2019");
    WhenModal([&](QWidget* box) { TakeBox(box, QStringLiteral("tour-message-box"), texts); });
    EXPECT_FALSE(AskYesNo(&w, w.windowTitle(), DeleteQuestion(GetFolderFromPath(Lib("旅行/2019")), false)));
    ExpectJapanese(QStringLiteral("question box"), texts);
    WhenModal([&](QWidget* box) { TakeBox(box, QStringLiteral("tour-notice-box"), texts); });
    ShowWarning(&w, w.windowTitle(), QString::fromUtf8("サムネイルキャッシュの設定は変更されていません。"));
    ExpectJapanese(QStringLiteral("warning box"), texts);

    WhenModal([&](QWidget* box) {
        auto* chooser = qobject_cast<TFolderChooser*>(box);
        ASSERT_NE(chooser, nullptr);
        // the tree is read on Qt's own thread; the picture waits for its rows
        WaitUntil([&] { return chooser->Tree()->model()->rowCount(chooser->Tree()->rootIndex()) > 0; }, 3000);
        TakeBox(box, QStringLiteral("tour-folder-chooser"), texts);
    });
    EXPECT_TRUE(ChooseFolder(&w, QString::fromUtf8("コピー先のフォルダを指定してください。"), QString::fromStdString(Lib("旅行")))
                    .isEmpty());
    ExpectJapanese(QStringLiteral("folder chooser"), texts);
    EXPECT_TRUE(texts.contains(QString::fromUtf8("コピー先のフォルダを指定してください。")));

    WhenModal([&](QWidget* box) { TakeBox(box, QStringLiteral("tour-input-box"), texts); });
    QString name = QString::fromUtf8("新しいタグ");
    EXPECT_FALSE(FolderDialogs().Input(QString::fromUtf8("新規作成"), QString::fromUtf8("作成するタグの名前を入力してください。"), name));
    ExpectJapanese(QStringLiteral("input box"), texts);

    WhenModal([&](QWidget* box) { TakeBox(box, QStringLiteral("tour-cache-settings"), texts); });
    w.Action(QStringLiteral("AcToolUseFileCache"))->trigger();
    ExpectJapanese(QStringLiteral("thumbnail cache settings"), texts);

    {
        TAboutForm about(&w);
        QTimer::singleShot(0, &about, [&] {
            QTest::qWait(100);
            fv::test::SaveScreenshot(about.grab().toImage(), QStringLiteral("tour-about"));
            texts = WindowTexts(&about);
            texts << about.VersionText();
            QTest::keyClick(&about, Qt::Key_Return);
        });
        about.exec();
        ExpectJapanese(QStringLiteral("about box"), texts);
    }

    // F1 (and the band's "?" button, which runs the same command) opens the shipped Japanese pages
    // as the browser of the build tree finds them (its docroot beside it)
    const TAppInfoEnvironment kept = CurrentAppInfoEnvironment();
    TAppInfoEnvironment env = kept;
    env.ProgramFolder = FV_BINARY_DIR;
    SetAppInfoEnvironment(env);
    QString opened;
    w.Dialogs().OpenUrl = [&](const QString& url) {
        opened = url;
        return true;
    };
    w.Action(QStringLiteral("AcHelpShow"))->trigger();
    EXPECT_TRUE(opened.endsWith(QStringLiteral("docroot/help/index.html"))) << "[" << opened.toStdString() << "]";
    std::ifstream page(opened.toStdString());
    std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<html lang=\"ja\">"), std::string::npos);
    EXPECT_NE(html.find("キー操作"), std::string::npos);
    SetAppInfoEnvironment(kept);
    w.close();
}

TEST_F(NewcomerTour, TheMonthGridFollowsTheFocusedPhotoTheGridKeepsItsScrollBarAndTheViewerShowsNoLoneSliderEnds) {
    WriteDailyPhotos(Lib("pictures"), 80, 2019);
    Start();
    TFolvaneMain2 w;
    w.resize(1280, 900);
    w.show();
    FirstIdleOnTheLibrary(w);
    w.RegisterInCalendar(GetFolderFromPath(Lib("pictures")), true);
    ASSERT_TRUE(WaitUntil([&] {
        w.IdleStep();
        return !w.RegistrationRunning() && CorvaCalendars()->HasItems();
    }, 30000));
    // the month of the photos, as a click in the calendar tree shows it
    TCalendar* month = CorvaCalendars()->FindOrCreateNode(false, EncodeDateTime(2019, 3, 1, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] {
        month = CorvaCalendars()->FindOrCreateNode(false, EncodeDateTime(2019, 3, 1, 0, 0, 0));
        return month && month->GetFolderKind() == fkCalendarDay;
    }, 5000));
    TCalendar* monthNode = static_cast<TCalendar*>(month->GetParent());
    w.ShowFolder(monthNode);
    TFrameCatalogView* grid = w.CatalogView();
    ASSERT_TRUE(WaitUntil([&] { return w.ShownFolder() == monthNode && !grid->IsListing() && grid->Sorted().size() == 80u; },
                          20000));
    // the focus on a photo of the 13th: the month grid marks that day, not today
    TCatalogItem* photo = nullptr;
    for (TCatalogItem* it : grid->Sorted())
        if (DecodeDateTime(it->GetShootingDate()).Day == 13) photo = it;
    ASSERT_NE(photo, nullptr);
    grid->SetFocusedItem(photo);
    TCalendarGrid* monthGrid = w.TargetsFrame()->CalendarFrame()->Grid();
    EXPECT_EQ(monthGrid->Year(), 2019);
    EXPECT_EQ(monthGrid->Month(), 3);
    EXPECT_EQ(monthGrid->Day(), 13);
    // the tag frame folded, so that the month grid shows below the calendar tree
    w.TargetsFrame()->TagFrame()->SetExpanded(false);
    ASSERT_TRUE(WaitUntil([&] { return grid->HasThumbnail(photo); }, 20000));
    Shot(w, QStringLiteral("tour-month-grid"));

    // made smaller: the rows that do not fit are reached by a scroll bar that shows, and the last
    // row can be scrolled wholly into view
    auto expectBar = [&](const char* size) {
        ASSERT_TRUE(WaitUntil([&] { return grid->RowCount() > 0; }, 2000));
        const std::vector<TCatalogItem*>& sorted = grid->Sorted();
        const bool taller = grid->CellRect(grid->CellOf(sorted.back())).bottom() >= grid->viewport()->height() ||
                            grid->TopRow() > 0;
        ASSERT_TRUE(taller) << size;
        EXPECT_TRUE(grid->verticalScrollBar()->isVisible()) << size;
        EXPECT_GT(grid->verticalScrollBar()->maximum(), 0) << size;
        grid->SetTopRow(grid->MaxTopRow());
        const QRect last = grid->CellRect(grid->CellOf(sorted.back()));
        EXPECT_LE(last.bottom(), grid->viewport()->height()) << size;
        EXPECT_GE(last.top(), 0) << size;
        grid->SetTopRow(0);
    };
    // on a screen whose work area is smaller than the window's least size the window is as small as
    // the work area (its least size is clipped to it)
    w.setMinimumSize(QSize(640, 480));
    for (QSize size : {QSize(1000, 650), QSize(800, 600)}) {
        w.resize(size);
        ASSERT_TRUE(WaitUntil([&] { return w.size() == size; }, 3000)) << size.width();
        QTest::qWait(100);
        const QString name = QStringLiteral("tour-grid-%1x%2").arg(size.width()).arg(size.height());
        expectBar(name.toLatin1().constData());
        Shot(w, name);
    }

    // the viewer: its status bar has no size slider, and so no ends of one either
    w.resize(1280, 900);
    grid->SetFocusedItem(photo);
    w.SetupActions();
    w.Action(QStringLiteral("AcShowViewer"))->trigger();
    ASSERT_TRUE(w.IsViewerShown());
    ASSERT_TRUE(WaitUntil([&] { return grid->Viewer()->CurrentItem() == photo && !grid->Viewer()->IsLoading(); }, 20000));
    EXPECT_FALSE(grid->SizeSlider()->isVisible());
    for (const char* end : {"SmallSizeIcon", "LargeSizeIcon"}) {
        auto* icon = grid->StatusBar()->findChild<QLabel*>(QString::fromLatin1(end));
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(!icon->isVisible() || icon->pixmap().isNull() || icon->width() <= 1) << end;
    }
    Shot(w, QStringLiteral("tour-viewer"));
    fv::test::SaveScreenshot(grid->StatusBar()->grab().toImage(), QStringLiteral("tour-viewer-status"));
    ExpectJapanese(QStringLiteral("main window with the viewer"), WindowTexts(&w));

    // back in the grid, smaller: the slider, its ends and the scroll bar are all there again
    w.Action(QStringLiteral("AcShowMain"))->trigger();
    ASSERT_FALSE(w.IsViewerShown());
    w.resize(1000, 650);
    QTest::qWait(100);
    EXPECT_TRUE(grid->SizeSlider()->isVisible());
    EXPECT_FALSE(grid->StatusBar()->findChild<QLabel*>(QStringLiteral("SmallSizeIcon"))->pixmap().isNull());
    expectBar("1000x650 after the viewer");
    ExpectJapanese(QStringLiteral("main window with a month of photos"), WindowTexts(&w));
    w.close();
}

TEST_F(NewcomerTour, AClickOnTheTreesCurrentNodeShowsItsFolderAgainAfterATag) {
    WriteDailyPhotos(Lib("pictures"), 4, 2019);
    Start();
    TFolvaneMain2 w;
    w.resize(1024, 768);
    w.show();
    FirstIdleOnTheLibrary(w);
    ASSERT_EQ(w.ShownFolder(), CorvaCalendars());
    // a tag shown from the tag frame: the calendar tree keeps its node highlighted
    TAlbum* tags = CorvaAlbums()->GetRootAlbum(atTags);
    ASSERT_NE(tags, nullptr);
    TCustomFolder* tag = CreateChildFolder(tags, "家族");
    ASSERT_NE(tag, nullptr);
    w.ShowFolder(tag);
    ASSERT_EQ(w.ShownFolder(), tag);
    QTreeWidget* tree = w.TargetsFrame()->CalendarFrame()->Tree();
    QTreeWidgetItem* node = tree->currentItem();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->isSelected());
    const QPoint at = tree->visualItemRect(node).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(w.ShownFolder(), CorvaCalendars());

    // the same with the disk folders' tree
    w.ShowFolder(GetFolderFromPath(Lib("pictures")));
    ASSERT_EQ(w.ShownFolder(), GetFolderFromPath(Lib("pictures")));
    w.ShowFolder(tag);
    ASSERT_EQ(w.ShownFolder(), tag);
    QTreeWidget* dirs = w.TargetsFrame()->DirectoryFrame()->Tree();
    ASSERT_NE(dirs->currentItem(), nullptr);
    dirs->scrollToItem(dirs->currentItem());
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, dirs->visualItemRect(dirs->currentItem()).center());
    EXPECT_EQ(w.ShownFolder(), GetFolderFromPath(Lib("pictures")));
    w.close();
}

TEST(NewcomerTourDialogs, TheRenameSaveAsAndShootingDateDialogsShowNoEnglishWord) {
    App();
    InstallQtUiDispatcher();
    fv::test::TTestFolder folder("tour-dialogs");
    TCatalogItem* item = folder.AddCopy(fv::test::TestPhotoDir() + "/Canon_40D.jpg", "IMG_0001.jpg",
                                        EncodeDateTime(2008, 5, 30, 15, 56, 1));
    {
        TRenameFormEx f;
        f.SetItem(item);
        f.SetThumbnailSize(120);
        f.show();
        ASSERT_TRUE(WaitUntil([&] { return f.HasThumbnail(); }));
        QTest::qWait(50);
        fv::test::SaveScreenshot(f.grab().toImage(), QStringLiteral("tour-rename"));
        ExpectJapanese(QStringLiteral("rename dialog"), WindowTexts(&f));
    }
    {
        TSaveImageForm f;
        f.SetItem(item);
        f.SetThumbnailSize(240);
        f.show();
        ASSERT_TRUE(WaitUntil([&] { return f.HasThumbnail(); }));
        QTest::qWait(50);
        fv::test::SaveScreenshot(f.grab().toImage(), QStringLiteral("tour-save-as"));
        ExpectJapanese(QStringLiteral("save-as dialog"), WindowTexts(&f));
        // OK opens Qt's own file dialog (Japanese from Qt's translations): its texts, then Esc
        QStringList fileDialogTexts;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            fv::test::WhenModal([&](QWidget* box) {
                seen = true;
                QTest::qWait(100);
                fileDialogTexts = WindowTexts(box);
                // the file list's rows as shown (names, sizes, kinds, dates), the file's own name left out
                if (auto* view = box->findChild<QTreeView*>(QStringLiteral("treeView"))) {
                    QAbstractItemModel* m = view->model();
                    const QModelIndex top = view->rootIndex();
                    for (int r = 0; r < m->rowCount(top); ++r)
                        for (int c = 1; c < m->columnCount(top); ++c) fileDialogTexts << m->index(r, c, top).data().toString();
                }
                fv::test::SaveScreenshot(box->grab().toImage(), QStringLiteral("tour-save-as-file"));
                box->close();
            });
        });
        f.BtnOk->click();
        EXPECT_TRUE(seen);
        ExpectJapanese(QStringLiteral("save-as file dialog"), fileDialogTexts);
    }
    {
        TEditExifDateFormSimple f(nullptr, {item}, 15, item->GetShootingDate());
        f.show();
        ASSERT_TRUE(WaitUntil([&] { return f.ReportedCount() == 1; }));
        QTest::qWait(50);
        fv::test::SaveScreenshot(f.grab().toImage(), QStringLiteral("tour-shooting-date"));
        ExpectJapanese(QStringLiteral("shooting-date dialog"), WindowTexts(&f));
    }
}

namespace {
// a modal box's texts and picture, then closed; `seen` tells that it came up. `open` first clicks
// the button of that caption (a part the box shows only on request)
void TakeModal(const QString& shot, QStringList& texts, bool& seen, const QString& open = {}) {
    fv::test::WhenModal([&texts, &seen, shot, open](QWidget* box) {
        seen = true;
        if (!open.isEmpty())
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->text().startsWith(open)) b->click();
        QTest::qWait(150);
        texts = WindowTexts(box);
        fv::test::SaveScreenshot(box->grab().toImage(), shot);
        box->close();
    });
}
}  // namespace

TEST_F(NewcomerTour, TheInfoPagesPrintModeAndItsDialogsShowNoEnglishWord) {
    WriteDailyPhotos(Lib("pictures"), 5, 2019);
    // a camera's own photo, whose EXIF lines the info page shows
    fs::copy_file(fv::test::TestPhotoDir() + "/Canon_40D.jpg", Lib("pictures/IMG_0001.jpg"));
    Start();
    TFolvaneMain2 w;
    w.resize(1280, 900);
    w.show();
    FirstIdleOnTheLibrary(w);
    TCustomFolder* pictures = GetFolderFromPath(Lib("pictures"));
    ASSERT_NE(pictures, nullptr);
    w.ShowFolder(pictures);
    TFrameCatalogView* grid = w.CatalogView();
    ASSERT_TRUE(WaitUntil([&] { return w.ShownFolder() == pictures && !grid->IsListing() && grid->Sorted().size() == 6u; },
                          20000));
    TCatalogItem* photo = nullptr;
    for (TCatalogItem* it : grid->Sorted())
        if (it->GetFileName() == "IMG_0001.jpg") photo = it;
    ASSERT_NE(photo, nullptr);
    grid->SetFocusedItem(photo);
    grid->SelectAll();

    // the info pages: file, EXIF (its lines too), comment, and the tag frame with its help link
    w.SetToolMode(tmExifInfo);
    TFrameInfoPages* pages = w.InfoPages();
    ASSERT_TRUE(pages->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return pages->ExifFrame()->Item() == photo && !pages->ExifFrame()->Reading(); }, 10000));
    // the EXIF lines are listed but not held to the rule: beside the camera's own words (maker,
    // model, software) they keep the Latin terms of their labels ("Exif Version", "(Apex)",
    // "マニュアル（Manual Exposure）") as they have always read
    EXPECT_GE(pages->ExifFrame()->Lines().size(), 10) << "the camera's lines";
    ListTexts(QStringLiteral("info pages, EXIF lines (listed only)"), pages->ExifFrame()->Lines());
    Shot(w, QStringLiteral("tour-info-exif"));
    ExpectJapanese(QStringLiteral("info pages, EXIF"), WindowTexts(pages));
    pages->TagFrame()->SetExpanded(true);
    ASSERT_TRUE(WaitUntil([&] { return pages->TagFrame()->HelpLink() != nullptr; }, 5000));
    Shot(w, QStringLiteral("tour-info-tags"));
    ExpectJapanese(QStringLiteral("info pages, tags"), WindowTexts(pages));
    w.SetToolMode(tmEffect);
    Shot(w, QStringLiteral("tour-info-effect"));
    ExpectJapanese(QStringLiteral("info pages, corrections"), WindowTexts(pages));

    // print mode: the page preview with its page bar, and the print frame
    w.SetToolMode(tmPrint);
    ASSERT_TRUE(grid->PagePanel()->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !grid->Viewer()->IsLoading() && !grid->Viewer()->EffectImage().isNull(); }, 20000));
    Shot(w, QStringLiteral("tour-print-mode"));
    ExpectJapanese(QStringLiteral("print mode"), WindowTexts(&w));

    // the frame's font buttons open Qt's font dialog; the fonts' own names are left out
    auto* frame = pages->PrintPage()->findChild<TFramePrint*>();
    ASSERT_NE(frame, nullptr);
    QStringList fontTexts;
    bool seen = false;
    TakeModal(QStringLiteral("tour-print-font"), fontTexts, seen);
    frame->BtnPagesFont->click();
    EXPECT_TRUE(seen);
    ExpectJapanese(QStringLiteral("font dialog"), fontTexts);

    // Qt's print dialog, as the print button asks it when a printer is there
    QStringList printTexts;
    seen = false;
    // with its options open (pages, copies)
    TakeModal(QStringLiteral("tour-print-dialog"), printTexts, seen, QString::fromUtf8("オプション"));
    fv::TPrintChoice choice;
    choice.Last = 2;
    ASSERT_TRUE(static_cast<bool>(w.Dialogs().PrintDialog));
    EXPECT_FALSE(w.Dialogs().PrintDialog(2, choice));
    EXPECT_TRUE(seen);
    ExpectJapanese(QStringLiteral("print dialog"), printTexts);
    w.SetToolMode(tmNone);
    w.close();
}

TEST(NewcomerTourDialogs, TheMusicLibraryShowsNoEnglishWord) {
    App();
    InstallQtUiDispatcher();
    ChooseMediaBackend();
    SetExtraExtensions(".MP3");
    fv::test::TTestFolder folder("tour-music");
    const fs::path dir = folder.Path("");
    fs::create_directories(dir / "Desktop");
    fs::create_directories(dir / "Music");
    TFolvaneConfigItem config;
    TMusicLibraryOptions options;
    options.LibraryFile = (dir / "BgmLib.tdb").string();
    options.DesktopFolder = (dir / "Desktop").string();
    options.MusicFolder = (dir / "Music").string();
    options.Config = &config;
    {
        // no music yet: the empty list's picture
        TMyBgmForm f(nullptr, "tour", "1001", options);
        f.Prepare();
        f.show();
        ASSERT_TRUE(WaitUntil([&] { return f.Scanner()->LastScan().Scans >= 1 && !f.Scanning(); }, 20000));
        QTest::qWait(100);
        fv::test::SaveScreenshot(f.grab().toImage(), QStringLiteral("tour-music-empty"));
        QStringList texts = WindowTexts(&f);
        for (QMenu* m : f.findChildren<QMenu*>()) AddMenu(m, texts);
        ExpectJapanese(QStringLiteral("music library, no music"), texts);
        f.close();
        f.CleanUp();
    }
    // one piece: its button's hints as the mouse shows them
    std::ofstream(dir / "Music" / "song.mp3", std::ios::binary) << std::string(4096, '\0');
    TMyBgmForm f(nullptr, "tour", "1001", options);
    f.Prepare();
    f.show();
    ASSERT_TRUE(WaitUntil([&] { return f.Scanner()->LastScan().Scans >= 1 && !f.Scanning(); }, 20000));
    ASSERT_GE(f.Buttons()->CategoryCount(), 1);
    QTest::qWait(100);
    fv::test::SaveScreenshot(f.grab().toImage(), QStringLiteral("tour-music-list"));
    QStringList texts = WindowTexts(&f);
    const QRect b = f.Buttons()->ButtonRect({0, 0});
    texts << f.HintAt(QPoint(b.right() - 10, b.center().y())) << f.HintAt(QPoint(b.left() + 10, b.center().y()));
    ExpectJapanese(QStringLiteral("music library with a piece"), texts);
    f.close();
    f.CleanUp();
}

TEST(NewcomerTourDialogs, TheStartUpErrorBoxShowsNoEnglishWord) {
    App();
    TBootErrorForm f;
    f.show();
    QTest::qWait(100);
    fv::test::SaveScreenshot(f.grab().toImage(), QStringLiteral("tour-boot-error"));
    ExpectJapanese(QStringLiteral("start-up error box"), WindowTexts(&f));
}
