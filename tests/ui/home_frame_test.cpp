// The service tab end to end: the main window with its home frame in a real web view, against the
// stand-in service and its second, foreign origin.
#include <QComboBox>
#include <QTcpServer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "service/start_params.h"
#include "service/stand_in.h"
#include "ui/main/main_window.h"
#include "ui/web/frame_folvane_home.h"
#include "ui_test_app.h"
#include "ui_test_items.h"

using namespace fv;
using fv::test::App;
using fv::test::WaitUntil;

namespace {

void Click(TFrameFolvaneHome* home, const char* id) {
    home->View()->page()->runJavaScript(QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
}

bool HasLine(TStandInService& svc, const std::string& line) {
    return svc.Get("/_admin/pagelog").find(line + "\n") != std::string::npos;
}

}  // namespace

TEST(HomeFrameWeb, PagesCommandTheWindowTabsReachThePageAndForeignOriginsChangeNothing) {
    App();
    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    const std::string foreign = svc.Get("/_admin/foreign");
    ASSERT_FALSE(foreign.empty());
    FVApiParams().Clear();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/", base + "/boot.html", base + "/getAppInfo.php", "", "", 0,
                                       0, 0, true, true, false, false);
    ASSERT_TRUE(FVApiParams().SetParams("mode=disppage,url=" + base + "/home/index.html", false));
    ResetFirstIdleFlag();

    TFolvaneMain2 w;
    int rechecks = 0;
    w.SetAppInfoRecheck([&] {
        ++rechecks;
        return true;
    });
    w.resize(1024, 768);
    w.show();
    ASSERT_TRUE(w.Ready());
    TFrameFolvaneHome* home = w.HomeFrame();
    std::vector<std::string> external;
    home->OpenExternal = [&](const std::string& url) { external.push_back(url); };
    auto idle = [&](const std::function<bool()>& done, int ms = 15000) {
        return WaitUntil([&] {
            w.IdleStep();
            return done();
        }, ms);
    };
    // disppage at the start: tab 0 shows the home page with its functions known
    w.IdleStep();
    EXPECT_EQ(w.ActiveTab(), 0);
    EXPECT_TRUE(w.NetTabEnabled());
    ASSERT_TRUE(idle([&] { return home->CheckJavaScript("changedFolvaneBrowserTab"); }));
    EXPECT_EQ(home->LocationUrl().rfind(base + "/home/index.html?version=", 0), 0u) << home->LocationUrl();
    EXPECT_EQ(home->HomeUrl(), home->LocationUrl());

    // the foreign frame inside the home page aimed at the command frame at once: the engine itself
    // refuses a foreign frame navigating its sibling, and the new window it asks for instead goes
    // to the desktop browser, never to the command frame
    ASSERT_TRUE(idle([&] { return !external.empty(); }));
    EXPECT_NE(external[0].find("mode=startchangebodyicon"), std::string::npos);

    // tab switches reach the page
    w.SetActiveTab(1);
    w.SetActiveTab(0);
    ASSERT_TRUE(idle([&] { return HasLine(svc, "changedFolvaneBrowserTab:FolvaneDotNet"); }));
    EXPECT_TRUE(HasLine(svc, "changedFolvaneBrowserTab:PhotoLibrary"));

    // a page command opens the tray page it names (once the command frame is in)
    ASSERT_TRUE(idle([&] { return home->CommandFrameLoads() > 0; }));
    Click(home, "jacket");
    ASSERT_TRUE(idle([&] { return w.ActiveTab() == 1; }));
    EXPECT_EQ(w.TrayPage(), 1);
    EXPECT_EQ(FVApiParams().Mode(), fvmStartChangeJacket);
    w.SetActiveTab(0);
    Click(home, "create");
    ASSERT_TRUE(idle([&] { return w.ActiveTab() == 1; }));
    EXPECT_EQ(w.TrayPage(), 0);
    EXPECT_EQ(FVApiParams().RestCount(), 200);

    // "callax" answers the page's result function with false
    w.SetActiveTab(0);
    Click(home, "callax");
    ASSERT_TRUE(idle([&] { return HasLine(svc, "onAxResult:false"); }));

    // the session a service link announces is taken once and checked again
    Click(home, "session");
    ASSERT_TRUE(idle([&] { return FVApiParams().SessionId() == "test-session"; }));
    EXPECT_EQ(rechecks, 1);
    ASSERT_TRUE(idle([&] { return home->LocationUrl().find("sessionid=") != std::string::npos && home->CheckJavaScript("fvbCommand"); }));

    // a foreign page: its own command and its aim at the service's command frame change nothing
    const int refused = home->Bridge().Refused();
    const int refusedFrames = home->RefusedFrameNavigations();
    const int loads = home->CommandFrameLoads();
    home->SetPreviewUrl(foreign + "/home/index.html");
    // the page and its command frame are in
    ASSERT_TRUE(idle([&] {
        return home->LocationUrl().rfind(foreign, 0) == 0 && home->CheckJavaScript("fvbCommand") && home->CommandFrameLoads() > loads;
    }));
    Click(home, "create");
    ASSERT_TRUE(idle([&] { return home->Bridge().Refused() > refused; }));
    Click(home, "attack");
    ASSERT_TRUE(idle([&] { return home->RefusedFrameNavigations() > refusedFrames; }));
    QTest::qWait(300);
    for (int i = 0; i < 5; ++i) w.IdleStep();
    EXPECT_EQ(w.ActiveTab(), 0);
    EXPECT_EQ(FVApiParams().Mode(), fvmStartCreateFolvane);
    EXPECT_EQ(FVApiParams().AppInfoUrl(), base + "/getAppInfo.php");
    EXPECT_EQ(FVApiParams().SessionId(), "test-session");
    EXPECT_EQ(rechecks, 1);

    // back on the service's page without its title band: the page is asked before the window closes
    home->SetPreviewUrl(base + "/home/index.html");
    ASSERT_TRUE(idle([&] {
        return home->LocationUrl().rfind(base + "/home/", 0) == 0 && home->CheckJavaScript("closingFolvaneBrowser");
    }));
    w.SetTitleBandShown(false);
    w.close();
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(idle([&] { return HasLine(svc, "closingFolvaneBrowser:"); }));
    QTest::qWait(300);  // the page's last frame is painted
    fv::test::SaveScreenshot(w.grab().toImage(), "home_tab");
    w.ForceClose();
    EXPECT_FALSE(w.isVisible());
    FVApiParams().Clear();
}

TEST(HomeFrameWeb, ACommandIsTakenWhenItsNavigationStartsOnceAndThePageStillGetsItsAnswer) {
    App();
    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    const std::string foreign = svc.Get("/_admin/foreign");
    FVApiParams().Clear();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/", base + "/boot.html", base + "/getAppInfo.php", "", "", 0,
                                       0, 0, true, true, false, false);
    TFrameFolvaneHome home;
    home.resize(600, 400);
    home.show();
    home.Initialize();
    std::vector<std::string> commands;
    home.OnFolvaneCommand = [&](const std::string& t) {
        commands.push_back(t);
        if (t.rfind("mode=callax", 0) == 0) home.DoActiveXCommand(t);
    };
    home.SetPreviewUrl(base + "/home/index.html");
    ASSERT_TRUE(WaitUntil([&] {
        return home.CheckJavaScript("onAxResult") && home.CommandAddressKnown() && home.CommandFrameLoads() > 0;
    }, 20000));

    // one click, one command, taken at the navigation's start; the frame still loads and adds nothing
    int loads = home.CommandFrameLoads();
    Click(&home, "jacket");
    ASSERT_TRUE(WaitUntil([&] { return !commands.empty() && home.CommandFrameLoads() > loads; }, 10000));
    QTest::qWait(200);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "mode=startchangejacket,folvaneid=1001");
    EXPECT_EQ(home.EarlyCommands(), 1);
    // the same link again right after is a second command, not the first one's load
    Click(&home, "jacket");
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 2; }, 10000));
    Click(&home, "jacket");
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 3; }, 10000));
    loads = home.CommandFrameLoads();
    ASSERT_TRUE(WaitUntil([&] { return home.CommandFrameLoads() > loads; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[2], commands[0]);

    // "callax" taken early: the page's result function still gets its answer
    Click(&home, "callax");
    ASSERT_TRUE(WaitUntil([&] { return HasLine(svc, "onAxResult:false"); }, 10000));
    EXPECT_EQ(commands.size(), 4u);
    EXPECT_EQ(home.EarlyCommands(), 4);

    // a command still on its way from a view that has been replaced changes nothing
    const unsigned old = home.PageSerial();
    home.RenewIECompo();
    EXPECT_FALSE(home.CommandAddressKnown());
    home.CommandFrameRequested(base + "/fvb/command?mode=startmybgm&folvaneid=1", base, old);
    EXPECT_EQ(home.StaleCommands(), 1);
    EXPECT_EQ(commands.size(), 4u);

    // a foreign page's command frame is never taken early, even when it names the service's address
    loads = home.CommandFrameLoads();
    home.SetPreviewUrl(foreign + "/home/index.html");
    ASSERT_TRUE(WaitUntil([&] { return home.CheckJavaScript("fvbCommand") && home.CommandFrameLoads() > loads; }, 20000));
    home.CommandFrameFound(base + "/fvb/command", foreign + "/home/index.html");
    EXPECT_FALSE(home.CommandAddressKnown());
    const int refused = home.Bridge().Refused();
    Click(&home, "create");
    ASSERT_TRUE(WaitUntil([&] { return home.Bridge().Refused() > refused; }, 10000));
    EXPECT_EQ(commands.size(), 4u);
    home.Finalize();
    FVApiParams().Clear();
}

TEST(HomeFrameWeb, OnlyTheHomeAddressFailingAsksForTheLocalPageAndOnlyOnce) {
    App();
    TStandInService svc(FV_BINARY_DIR "/fvservice");
    FVApiParams().Clear();
    TFrameFolvaneHome home;
    home.resize(400, 300);
    home.show();
    home.Initialize();
    std::vector<std::string> failed;
    home.OnHomeNavigateError = [&](const std::string& url) { failed.push_back(url); };
    // nothing listens on port 9 of the loopback: the first page shown is the home address
    home.SetPreviewUrl("http://127.0.0.1:9/home/");
    ASSERT_TRUE(WaitUntil([&] { return !failed.empty(); }, 20000));
    EXPECT_EQ(failed[0].rfind("http://127.0.0.1:9/home/?version=", 0), 0u) << failed[0];
    // another page failing is the browser's business, and the home address fails only once
    bool loaded = false;
    QObject::connect(&home, &TFrameFolvaneHome::pageLoaded, [&](bool) { loaded = true; });
    home.SetPreviewUrl("http://127.0.0.1:9/other.html");
    ASSERT_TRUE(WaitUntil([&] { return loaded; }, 20000));
    loaded = false;
    home.SetPreviewUrl("http://127.0.0.1:9/home/");
    ASSERT_TRUE(WaitUntil([&] { return loaded; }, 20000));
    EXPECT_EQ(failed.size(), 1u);
    // a "javascript:" address runs only a call of a function the page has; the stand-in's page is in
    loaded = false;
    home.SetPreviewUrl(svc.Base() + "/book/1/preview.html");
    ASSERT_TRUE(WaitUntil([&] { return home.CheckJavaScript("changedFolvaneBrowserTab"); }, 20000));
    home.SetPreviewUrl("JAVASCRIPT:changedFolvaneBrowserTab('it\\'s </script>')");
    home.SetPreviewUrl("javascript:changedFolvaneBrowserTab(fvbLog('injected'))");
    home.SetPreviewUrl("javascript:notDefined('x')");
    ASSERT_TRUE(WaitUntil([&] { return svc.Get("/_admin/pagelog").find("it's </script>") != std::string::npos; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(svc.Get("/_admin/pagelog").find("injected"), std::string::npos);
    home.Finalize();
}

TEST(HomeFrameWeb, AHomePageThatNeverAnswersCountsAsNotReachable) {
    App();
    // a server that takes the connection and never answers
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) held.push_back(s);
    });
    TFrameFolvaneHome home;
    home.resize(400, 300);
    home.show();
    home.Initialize();
    home.SetHomeTimeoutMs(1500);
    int failed = 0;
    home.OnHomeNavigateError = [&](const std::string&) { ++failed; };
    home.SetPreviewUrl("http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/home/");
    ASSERT_TRUE(WaitUntil([&] { return failed == 1; }, 15000));
    EXPECT_FALSE(held.empty());
    home.Finalize();
}

TEST(HomeFrameAddressPanel, MadeWhenFirstShownAboveThePageAndListingTheAddressesWhileShown) {
    App();
    TFrameFolvaneHome home;
    home.resize(800, 600);
    home.show();
    home.Initialize();
    EXPECT_FALSE(home.AddressPanelShown());
    home.SetAddressPanelShown(false);
    // an address while there is no panel: nothing to list it in
    home.TopNavigation("https://a.example/1", true);
    home.SetAddressPanelShown(true);
    EXPECT_TRUE(home.AddressPanelShown());
    auto* box = home.findChild<QComboBox*>(QStringLiteral("CBAddr"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEditable());
    QTest::qWait(20);
    QWidget* panel = home.findChild<QWidget*>(QStringLiteral("Panel1"));
    QWidget* page = home.findChild<QWidget*>(QStringLiteral("PanelBase"));
    ASSERT_TRUE(panel && page);
    EXPECT_LE(panel->geometry().bottom(), page->geometry().top());
    home.TopNavigation("https://a.example/2", true);
    home.TopNavigation("https://a.example/3", true);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("https://a.example/3"));
    EXPECT_EQ(box->currentText(), QStringLiteral("https://a.example/3"));
    home.SetAddressPanelShown(false);
    EXPECT_FALSE(home.AddressPanelShown());
    home.TopNavigation("https://a.example/4", true);
    EXPECT_EQ(box->count(), 2);
    // shown again: the same panel, its list kept
    home.SetAddressPanelShown(true);
    EXPECT_EQ(home.findChildren<QComboBox*>().size(), 1);
    EXPECT_EQ(box->count(), 2);
    home.Finalize();
}
