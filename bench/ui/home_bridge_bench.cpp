// The service tab's bridge against the stand-in, in a real web view (offscreen):
//   bridge_command_ms      a page command (the page navigates its command frame) until the window has it, p95
//   bridge_over_fetch_ms   its p95 above the p95 of the page fetching that address itself (both from a
//                          script call of the program, so the call's own cost is in both)
//   script_call_ms         a page function called by the program until its answer is back, p95; the
//                          function keeps its argument in the page
//   script_call_logged_ms  the same with the stand-in's onAxResult, which posts its argument to the
//                          service synchronously before it returns (one HTTP round trip inside the call)
// Offscreen unless QT_QPA_PLATFORM names another platform (xvfb-run with QT_QPA_PLATFORM=xcb for a real X server).
#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "service/start_params.h"
#include "service/stand_in.h"
#include "ui/web/frame_folvane_home.h"
#include "ui_bench_common.h"

using namespace fv;

namespace {

double Pct(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * q))];
}
double P95(const std::vector<double>& v) { return Pct(v, 0.95); }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/", base + "/boot.html", base + "/getAppInfo.php", "", "", 0,
                                       0, 0, true, true, false, false);
    TFrameFolvaneHome home;
    home.resize(1024, 700);
    home.show();
    home.Initialize();
    int commands = 0;
    home.OnFolvaneCommand = [&](const std::string&) { ++commands; };
    home.SetPreviewUrl(base + "/home/index.html");
    if (!bench::WaitUntil([&] { return home.CheckJavaScript("fvbCommand") && home.CheckJavaScript("fvbKeep") &&
                                       home.CommandFrameLoads() > 0; }, 30000)) {
        std::printf("bench: bridge_command_ms = - (the home page did not load)\n");
        return 1;
    }
    QWebEnginePage* page = home.View()->page();
    std::vector<double> bridge, frame, fetch, script, logged;
    QElapsedTimer t;
    for (int i = 0; i < 60; ++i) {
        const int before = commands;
        t.start();
        page->runJavaScript(QStringLiteral("fvbCommand('mode=startcreatefolvane&n=%1')").arg(i));
        if (!bench::WaitUntil([&] { return commands > before; }, 5000)) break;
        bridge.push_back(t.nsecsElapsed() / 1e6);

        // the command frame's load as the page sees it (no channel to the program)
        QString ftitle = QStringLiteral("l%1").arg(i);
        t.start();
        page->runJavaScript(QStringLiteral("(function () { var f = document.getElementById('fvb_command'); "
                                           "f.addEventListener('load', function h() { f.removeEventListener('load', h); "
                                           "document.title = '%2'; }); fvbCommand('mode=none&n=%1'); })()")
                                .arg(i)
                                .arg(ftitle));
        if (!bench::WaitUntil([&] { return page->title() == ftitle; }, 5000)) break;
        frame.push_back(t.nsecsElapsed() / 1e6);

        QString title = QStringLiteral("f%1").arg(i);
        t.start();
        page->runJavaScript(QStringLiteral("fetch('/fvb/command?mode=startcreatefolvane&n=%1').then(function (r) { return "
                                           "r.text(); }).then(function () { document.title = '%2'; })")
                                .arg(i)
                                .arg(title));
        if (!bench::WaitUntil([&] { return page->title() == title; }, 5000)) break;
        fetch.push_back(t.nsecsElapsed() / 1e6);

        bool answered = false, ran = false;
        t.start();
        home.DoScriptEx("fvbKeep", "x", [&](bool ok) { answered = true; ran = ok; });
        if (!bench::WaitUntil([&] { return answered; }, 5000) || !ran) break;
        script.push_back(t.nsecsElapsed() / 1e6);

        answered = ran = false;
        t.start();
        home.DoScriptEx("onAxResult", "x", [&](bool ok) { answered = true; ran = ok; });
        if (!bench::WaitUntil([&] { return answered; }, 5000) || !ran) break;
        logged.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("platform %s, runs: %zu; medians: command %.2f ms, fetch %.2f ms, script %.2f ms, logged script %.2f ms\n",
                qPrintable(QGuiApplication::platformName()), bridge.size(), Pct(bridge, 0.5), Pct(fetch, 0.5),
                Pct(script, 0.5), Pct(logged, 0.5));
    std::printf("command frame load seen by the page: median %.2f ms, p95 %.2f ms\n", Pct(frame, 0.5), P95(frame));
    std::printf("commands taken when their navigation started: %d of %d\n", home.EarlyCommands(), commands);
    if (logged.size() != 60) {
        std::printf("bench: bridge_command_ms = - (a round did not finish)\n");
        return 1;
    }
    std::printf("bench: bridge_command_ms = %.2f ms\n", P95(bridge));
    std::printf("bench: bridge_fetch_ms = %.2f ms\n", P95(fetch));
    std::printf("bench: bridge_over_fetch_ms = %.2f ms\n", P95(bridge) - P95(fetch));
    std::printf("bench: script_call_ms = %.2f ms\n", P95(script));
    std::printf("bench: script_call_logged_ms = %.2f ms\n", P95(logged));
    home.Finalize();
    return 0;
}
