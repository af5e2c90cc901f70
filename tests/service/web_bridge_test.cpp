#include "service/web_bridge.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "service/start_params.h"
#include "temp_dir.h"

namespace fv {
namespace {

using Items = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(WebBridge, CommandAddressesBecomeCommaTexts) {
    EXPECT_EQ(GetUrlCommandEx("http://s/cmd"), "");
    EXPECT_EQ(GetUrlCommandEx("http://s/cmd?mode=startcreatefolvane&folvaneid=7"), "mode=startcreatefolvane,folvaneid=7");
    // the named address keeps its own query whole, up to the end
    const std::string text = GetUrlCommandEx("http://s/cmd?mode=disppage&url=http://s/p?a=1&b=\"2\"");
    EXPECT_EQ(text, "mode=disppage,\"url=http://s/p?a=1&b=\"\"2\"\"\"");
    EXPECT_EQ(SplitCommaText(text), (Items{"mode=disppage", "url=http://s/p?a=1&b=\"2\""}));
    // empty pieces stay, pieces with separators are quoted, nothing is decoded
    EXPECT_EQ(CommandToCSV('&', "a=1&&b=x y&c=%2C,"), "a=1,,\"b=x y\",\"c=%2C,\"");
    EXPECT_EQ(SplitCommaText(CommandToCSV('&', "t=say \"hi\"&u=日本語")), (Items{"t=say \"hi\"", "u=日本語"}));
}

struct OriginsTest : test::TTempDirTest {};

TEST_F(OriginsTest, OnlyServiceOriginsAndDocrootPagesAreAccepted) {
    TBridgeOrigins o;
    o.SetServiceUrls({"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/boot", "", "https://info.example/a"});
    o.SetDocroot((dir / "docroot").string());
    EXPECT_EQ(o.Origins(), (Items{"http://127.0.0.1:8080", "https://info.example:443"}));
    EXPECT_FALSE(o.Accepts("http://127.0.0.1:8080@evil.example/"));
    EXPECT_FALSE(o.Accepts("http://evil.example\\@127.0.0.1:8080/"));
    EXPECT_TRUE(o.Accepts("http://127.0.0.1:8080/other/page?x=1"));
    EXPECT_TRUE(o.Accepts("https://INFO.example:443/"));
    EXPECT_FALSE(o.Accepts("http://127.0.0.1:8081/base/"));
    EXPECT_FALSE(o.Accepts("http://info.example/"));  // another scheme is another origin
    EXPECT_FALSE(o.Accepts(""));
    EXPECT_FALSE(o.Accepts("about:blank"));
    const std::string root = "file://" + (dir / "docroot").string();
    EXPECT_TRUE(o.Accepts(root + "/error/index.html?value=networkError"));
    EXPECT_FALSE(o.Accepts(root + "/../secret.html"));
    EXPECT_FALSE(o.Accepts(root + "/%2E%2E/secret.html"));
    EXPECT_FALSE(o.Accepts(root + "x/page.html"));
    EXPECT_FALSE(o.Accepts("file:///etc/passwd"));
}

TEST(WebBridge, ScriptLiteralsSurviveHostileText) {
    EXPECT_EQ(JsStringLiteral("FolvaneDotNet"), "'FolvaneDotNet'");
    EXPECT_EQ(JsStringLiteral("it's \\ \"x\""), "'it\\'s \\\\ \\\"x\\\"'");
    EXPECT_EQ(JsStringLiteral("</script><script>alert(1)"), "'\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)'");
    EXPECT_EQ(JsStringLiteral("a\u2028b\u2029c\nd\r\x01"), "'a\\u2028b\\u2029c\\nd\\r\\x01'");
    EXPECT_EQ(JsStringLiteral("写真"), "'写真'");
    EXPECT_EQ(JsStringLiteral(std::string("a\xff\xc3", 3)), "'a\\uFFFD\\uFFFD'");
    EXPECT_EQ(ScriptCallText("changedFolvaneBrowserTab", "PhotoLibrary"), "changedFolvaneBrowserTab('PhotoLibrary')");
    EXPECT_THROW(ScriptCallText("alert(1);f", ""), EKSSC_Error);

    EXPECT_TRUE(IsJsIdentifier("onResult_2"));
    EXPECT_TRUE(IsJsIdentifier("$cb"));
    for (const char* bad : {"", "2f", "a.b", "a b", "f()", "eval", "this", "a-b", "関数"}) EXPECT_FALSE(IsJsIdentifier(bad)) << bad;
    EXPECT_FALSE(IsJsIdentifier(std::string(129, 'a')));
}

TEST(WebBridge, JavascriptAddressesAreOnlyCallsWithLiterals) {
    std::string name, call;
    ASSERT_TRUE(ParseScriptCall(" showPage( 'a,b' ,2, -1.5,true,null, \"it\\'s\" ); ", name, call));
    EXPECT_EQ(name, "showPage");
    EXPECT_EQ(call, "showPage('a,b', 2, -1.5, true, null, \"it\\'s\")");
    ASSERT_TRUE(ParseScriptCall("reload()", name, call));
    EXPECT_EQ(call, "reload()");
    for (const char* bad : {"alert(1);evil()", "f(g())", "f(x)", "f('a'+b)", "f('unterminated)", "f('a\\",
                            "f(1", "f", "a.b()", "f(1);;", "f('\n')", "f('a\xe2\x80\xa8')", "f(`t`)", "eval('1')"})
        EXPECT_FALSE(ParseScriptCall(bad, name, call)) << bad;
    EXPECT_EQ(ScriptFunctionName("closingFolvaneBrowser('')"), "closingFolvaneBrowser");
    EXPECT_EQ(ScriptFunctionName("(x)"), "(x)");
    EXPECT_EQ(ScriptFunctionName("name"), "name");
}

struct CallAxTest : test::TTempDirTest {
    void SetUp() override {
        TTempDirTest::SetUp();
        fs::create_directories(dir / "log");
        OpenCorvaLog((dir / "log").string());
    }
    void TearDown() override {
        const std::string file = CorvaLogFileName();
        CloseCorvaLog();
        log = test::ReadFileText(file);
        TTempDirTest::TearDown();
    }
    std::string log;
};

TEST_F(CallAxTest, AnswersThePagesResultFunctionWithFalse) {
    std::vector<std::pair<std::string, std::string>> calls;
    auto cb = [&](const std::string& f, const std::string& a) {
        calls.emplace_back(f, a);
        return true;
    };
    // without the automation object every command answers "false", with or without axfunc
    EXPECT_FALSE(KSSC_ActiveXCommand("http://s/p", "mode=callax,axfunc=Open,axparam_1=a,resultfunc=onDone", cb));
    EXPECT_FALSE(KSSC_ActiveXCommand("http://s/p", "MODE=CallAx,resultfunc=onDone2", cb));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("onDone"), std::string("false")));
    EXPECT_EQ(calls[1].first, "onDone2");
    // a result "function" that is code runs nothing; another mode calls nothing at all
    EXPECT_FALSE(KSSC_ActiveXCommand("http://s/p", "mode=callax,\"resultfunc=alert(document.cookie)\"", cb));
    EXPECT_FALSE(KSSC_ActiveXCommand("http://s/p", "mode=disppage,resultfunc=onDone", cb));
    EXPECT_EQ(calls.size(), 2u);

    TActiveXCommand c = ParseActiveXCommand("mode=callax,axfunc=F,AXPARAM_x=no,axparam_b=2,axparam_a=1");
    EXPECT_EQ(c.AxFunc, "F");
    EXPECT_EQ(c.Params, (Items{"2", "1"}));  // exact letter case, in item order
    TearDown();
    EXPECT_NE(log.find("Mode Error ( disppage )"), std::string::npos) << log;
    EXPECT_NE(log.find("CallActiveXFunction"), std::string::npos);
    EXPECT_NE(log.find("Not a function name ( alert(document.cookie) )"), std::string::npos);
    SetUp();
}

TEST_F(CallAxTest, CommandsAndSessionsOnlyFromAcceptedDocuments) {
    TWebBridge b;
    b.Origins().SetServiceUrls({"http://127.0.0.1:8080/"});
    b.Origins().SetDocroot((dir / "docroot").string());
    Items commands, sessions;
    b.OnFolvaneCommand = [&](const std::string& t) { commands.push_back(t); };
    b.OnSessionIdChanged = [&](const std::string& t) { sessions.push_back(t); };

    const std::string cmd = "http://127.0.0.1:8080/fvb/command?mode=disppage&url=http://127.0.0.1:8080/tray?x=1&y=2";
    EXPECT_TRUE(b.CommandFrameNavigated(cmd, "http://127.0.0.1:8080/home"));
    // a foreign page (or a foreign frame inside the home page) aiming a service address at the frame
    EXPECT_FALSE(b.CommandFrameNavigated(cmd, "http://127.0.0.1:8081/home"));
    EXPECT_FALSE(b.CommandFrameNavigated(cmd, ""));
    // a service page aiming the frame at a foreign address
    EXPECT_FALSE(b.CommandFrameNavigated("http://evil.example/c?mode=close", "http://127.0.0.1:8080/home"));
    // the program's own pages may command
    EXPECT_TRUE(b.CommandFrameNavigated("file://" + (dir / "docroot/cmd.html").string() + "?mode=close",
                                        "file://" + (dir / "docroot/error.html").string()));
    EXPECT_FALSE(b.CommandFrameNavigated("http://127.0.0.1:8080/fvb/command", "http://127.0.0.1:8080/home"));  // no query
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(SplitCommaText(commands[0]), (Items{"mode=disppage", "url=http://127.0.0.1:8080/tray?x=1&y=2"}));
    EXPECT_EQ(commands[1], "mode=close");

    // a session is reported once; a foreign page cannot set one
    EXPECT_TRUE(b.TopLevelNavigated("http://127.0.0.1:8080/home?sessionid=S1&a=b", ""));
    EXPECT_FALSE(b.TopLevelNavigated("http://127.0.0.1:8080/home?sessionid=S1&a=b", ""));
    EXPECT_FALSE(b.TopLevelNavigated("http://127.0.0.1:8080/home?SessionId=S2", "http://127.0.0.1:8081/x"));
    EXPECT_FALSE(b.TopLevelNavigated("http://127.0.0.1:8081/home?sessionid=S3", ""));
    EXPECT_FALSE(b.TopLevelNavigated("http://127.0.0.1:8080/home?other=1", ""));
    EXPECT_TRUE(b.TopLevelNavigated("http://127.0.0.1:8080/p?SESSIONID=S4", "http://127.0.0.1:8080/home"));
    EXPECT_EQ(sessions, (Items{"S1", "S4"}));
    EXPECT_EQ(b.LastSessionId(), "S4");
    EXPECT_EQ(b.Refused(), 5);
    TearDown();
    EXPECT_NE(log.find("Refused command from ( http://127.0.0.1:8081 )"), std::string::npos) << log;
    EXPECT_NE(log.find("Refused session from ( http://127.0.0.1:8081 )"), std::string::npos);
    SetUp();
}

TEST_F(CallAxTest, ACommandIsCarriedOutOnceAtItsRequestOrAtItsLoad) {
    TWebBridge b;
    b.Origins().SetServiceUrls({"http://127.0.0.1:8080/"});
    Items commands;
    b.OnFolvaneCommand = [&](const std::string& t) { commands.push_back(t); };
    const std::string home = "http://127.0.0.1:8080/home";
    const std::string a = "http://127.0.0.1:8080/fvb/command?mode=startmybgm&n=1";

    // taken at the request; its load (with or without the fragment the request had) is the same command
    EXPECT_TRUE(b.CommandFrameRequested(a + "#f", home, home));
    EXPECT_FALSE(b.CommandFrameNavigated(a, home));
    // the same address sent twice is two commands, also when both requests come before either load
    EXPECT_TRUE(b.CommandFrameRequested(a, home, home));
    EXPECT_TRUE(b.CommandFrameRequested(a, home, home));
    EXPECT_FALSE(b.CommandFrameNavigated(a, home));
    EXPECT_FALSE(b.CommandFrameNavigated(a, home));
    EXPECT_EQ(b.AwaitedLoads(), 0u);
    // a load nobody saw start (the frame's own first address, a page of docroot) is carried out at the load
    EXPECT_TRUE(b.CommandFrameNavigated(a, home));
    EXPECT_EQ(commands.size(), 4u);

    // a foreign document starting it, or the frame inside a foreign page, is refused, and the load
    // that follows (which names only the page around the frame) is no second chance
    const std::string c = "http://127.0.0.1:8080/fvb/command?mode=startchangebodyicon&getappinfourl=http://evil.example/";
    EXPECT_FALSE(b.CommandFrameRequested(c, "http://127.0.0.1:8081", home));
    EXPECT_FALSE(b.CommandFrameNavigated(c, home));
    EXPECT_FALSE(b.CommandFrameRequested(c, "http://127.0.0.1:8080", "http://127.0.0.1:8081/home"));
    EXPECT_FALSE(b.CommandFrameNavigated(c, home));
    EXPECT_EQ(commands.size(), 4u);
    EXPECT_EQ(b.Refused(), 2);

    // a new page: the loads awaited from the old one will not come, and the same address loaded now is a command
    EXPECT_TRUE(b.CommandFrameRequested(a, home, home));
    b.ForgetRequests();
    EXPECT_TRUE(b.CommandFrameNavigated(a, home));
    EXPECT_EQ(commands.size(), 6u);
    // requests whose loads never come (a 204 answer) are kept to a bound
    for (int i = 0; i < 1000; ++i) b.CommandFrameRequested(a + "&k=" + std::to_string(i), home, home);
    EXPECT_LE(b.AwaitedLoads(), 64u);
    EXPECT_TRUE(b.CommandFrameNavigated(a + "&k=0", home));
    EXPECT_FALSE(b.CommandFrameNavigated(a + "&k=999", home));
    TearDown();
    EXPECT_NE(log.find("Refused command from ( http://127.0.0.1:8081 )"), std::string::npos) << log;
    SetUp();
}

}  // namespace
}  // namespace fv
