// libFuzzer target: the page side of the bridge. The input is an address of the command frame or a
// top-level page (commands taken at their request or their load, sessions, origins), a "callax" command, and a "javascript:" call; every
// literal the program makes must stay one literal and every accepted call must parse again to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/start_params.h"
#include "service/web_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static TWebBridge bridge = [] {
        TWebBridge b;
        b.Origins().SetServiceUrls({"http://127.0.0.1:8080/", "https://folvane.example/boot"});
        b.Origins().SetDocroot("/opt/folvane/docroot");
        return b;
    }();
    bridge.OnFolvaneCommand = [](const std::string& t) { (void)SplitCommaText(t); };
    bridge.OnSessionIdChanged = [](const std::string& id) {
        if (id.empty()) __builtin_trap();
    };
    (void)bridge.CommandFrameNavigated(text, "http://127.0.0.1:8080/home");
    (void)bridge.CommandFrameNavigated("http://127.0.0.1:8080/c?" + text, text);
    // a command taken at its request is never carried out again at its load
    {
        int fired = 0;
        bridge.OnFolvaneCommand = [&](const std::string& t) {
            (void)SplitCommaText(t);
            ++fired;
        };
        const std::string url = "http://127.0.0.1:8080/c?" + text;
        (void)bridge.CommandFrameRequested(url, "http://127.0.0.1:8080", text);
        (void)bridge.CommandFrameNavigated(url, "http://127.0.0.1:8080/home");
        if (fired > 1) __builtin_trap();
        bridge.OnFolvaneCommand = [](const std::string& t) { (void)SplitCommaText(t); };
        if (bridge.AwaitedLoads() > 64) __builtin_trap();
    }
    (void)bridge.TopLevelNavigated(text, "");
    (void)bridge.Origins().Accepts(text);
    (void)KSSC_ActiveXCommand(text, text, [](const std::string& f, const std::string& a) {
        if (!IsJsIdentifier(f)) __builtin_trap();
        return !a.empty();
    });

    const std::string literal = JsStringLiteral(text);
    std::string name, call;
    if (!ParseScriptCall("f(" + literal + ")", name, call) || call != "f(" + literal + ")") __builtin_trap();
    if (literal.find('<') != std::string::npos || literal.find('\n') != std::string::npos) __builtin_trap();
    if (ParseScriptCall(text, name, call)) {
        std::string again, call2;
        if (!IsJsIdentifier(name) || !ParseScriptCall(call, again, call2) || call2 != call) __builtin_trap();
    }
    (void)ScriptFunctionName(text);
    return 0;
}
