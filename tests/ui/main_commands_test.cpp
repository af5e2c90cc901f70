// The main window's queue of service commands without a web page: repeats from the home page,
// modes, a session change whose check fails, and commands that cannot run.
#include <QTest>
#include <gtest/gtest.h>

#include "service/start_params.h"
#include "ui/main/main_window.h"
#include "ui_test_app.h"

using namespace fv;
using fv::test::App;

namespace {

struct CommandWindow {
    bool app = (App(), true);
    TFolvaneMain2 w;
    int rechecks = 0;
    bool recheckOk = true;
    CommandWindow() {
        FVApiParams().Clear();
        FVApiParams().SetParams("mode=dontboot,disptab=enable", true);
        w.SetAppInfoRecheck([this] {
            ++rechecks;
            return recheckOk;
        });
        w.resize(1024, 768);
        w.show();
    }
    ~CommandWindow() { FVApiParams().Clear(); }
    void Run() {
        for (int i = 0; i < 8 && !w.PendingCommands().empty(); ++i) w.IdleStep();
    }
};

}  // namespace

TEST(MainWindowCommands, RepeatsFromTheHomePageDropOnlyPlainPageCommands) {
    CommandWindow cw;
    TFolvaneMain2& w = cw.w;
    ResetFirstIdleFlag();
    w.IdleStep();  // the first idle
    EXPECT_TRUE(w.NetTabEnabled());
    EXPECT_TRUE(w.LibTabEnabled());
    w.HomeCommand("mode=disppage,\"url=http://s/p?a=1\"");
    w.HomeCommand("mode=disppage,\"url=http://s/p?a=1\"");
    w.HomeCommand("mode=startchangejacket,folvaneid=1");
    w.HomeCommand("mode=startchangejacket,folvaneid=1");
    w.HomeCommand("");
    EXPECT_EQ(w.PendingCommands().size(), 3u);
    // the home page's own disppage shows nothing new; the jacket command opens the tray's jacket page
    w.SetActiveTab(0);
    cw.Run();
    EXPECT_EQ(w.ActiveTab(), 1);
    EXPECT_EQ(w.TrayPage(), 1);
    // the same session twice is queued once, as a quoted item
    w.HomeSessionId("S\"1");
    w.HomeSessionId("S\"1");
    ASSERT_EQ(w.PendingCommands().size(), 1u);
    EXPECT_EQ(w.PendingCommands()[0], "\"sessionid=S\"\"1\"");
    cw.Run();
    EXPECT_EQ(FVApiParams().SessionId(), "S\"1");
    EXPECT_EQ(cw.rechecks, 1);
    // a session alone does not run the last mode again
    EXPECT_EQ(w.ActiveTab(), 1);
    EXPECT_EQ(DispPageCommand("http://s/a\"b"), "\"mode=disppage\",\"url=http://s/a\"\"b\"");
    w.ForceClose();
}

TEST(MainWindowCommands, ModesTabsTrayFlagsAndWhatCloses) {
    CommandWindow cw;
    TFolvaneMain2& w = cw.w;
    ResetFirstIdleFlag();
    w.IdleStep();
    // a second start's command with a mode word nobody knows changes nothing and closes nothing
    w.ReceiveForwarded("\"mode=nosuchmode\"", true);
    cw.Run();
    EXPECT_TRUE(w.isVisible());
    // tray page 2, the tray folded and disabled by the display switch; tabs off together
    w.ReceiveForwarded("mode=startchangebodyicon,dispfolvanetray=disable,disptab=disable", true);
    cw.Run();
    EXPECT_EQ(w.TrayPage(), 2);
    EXPECT_FALSE(w.TrayEnabled());
    EXPECT_FALSE(w.NetTabEnabled());
    EXPECT_FALSE(w.LibTabEnabled());
    w.ReceiveForwarded("mode=startcreatefolvane,dispfolvanetray=enable,disptab=enable", true);
    cw.Run();
    EXPECT_EQ(w.TrayPage(), 0);
    EXPECT_TRUE(w.TrayEnabled());
    EXPECT_TRUE(w.NetTabEnabled());
    // the music tab by its command
    w.ReceiveForwarded("mode=startappendfolvanebgm", true);
    cw.Run();
    EXPECT_EQ(w.ActiveTab(), 2);
    // a changed session whose check fails closes the window
    cw.recheckOk = false;
    w.ReceiveForwarded("sessionid=other", true);
    cw.Run();
    w.IdleStep();
    EXPECT_EQ(cw.rechecks, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST(MainWindowCommands, DontbootClosesAndAnEmptyCommandDoesNotBlockTheQueue) {
    CommandWindow cw;
    TFolvaneMain2& w = cw.w;
    ResetFirstIdleFlag();
    w.IdleStep();
    w.QueueCommand("", coNone);
    w.QueueCommand("mode=startchangejacket", coNone);
    cw.Run();
    EXPECT_TRUE(w.PendingCommands().empty());
    EXPECT_EQ(w.TrayPage(), 1);
    w.QueueCommand("mode=dontboot", coNone);
    cw.Run();
    w.IdleStep();
    EXPECT_FALSE(w.isVisible());
}
