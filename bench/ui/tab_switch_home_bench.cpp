// Switching the main window to the service tab: the real window (offscreen, engine on a temporary
// data folder) in "disppage" mode against the stand-in service, its home page loaded; from the
// library tab, tab 0 is chosen and timed until the home frame's web view has had a paint event and the window
// has been painted as a screenshot paints it. 30 rounds, the library tab shown between them.
// Before that, the window's start on an empty library until the home page is loaded and painted,
// with the UI-thread stall probe running from the window's construction (the start shows the home
// page in this mode; the web engine is started before the window, as the program does).
//   bench: tab_switch_home_ms (p95), tab_switch_home_median_ms, tab_switch_home_max_ms,
//          web_engine_start_ms, web_engine_start_cpu_ms (UI thread),
//          home_start_ms (engine start included), ui_stall_max_ms_start_home, ui_stall_p99_ms_start_home
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/engine.h"
#include "library/library_engine.h"
#include "thumbs/engine_image_cache.h"
#include "service/stand_in.h"
#include "service/start_params.h"
#include "ui/main/main_window.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui/web/frame_folvane_home.h"
#include "stall_probe.h"
#include "ui_bench_common.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

// counts the paint events of the web view and its descendants (the page's own surface among them)
class TPaintCounter : public QObject {
public:
    // root: the widget whose paints count, asked at each paint (none yet: nothing counts)
    explicit TPaintCounter(std::function<QWidget*()> root) : FRoot(std::move(root)) {}
    int Count() const { return FCount; }
    const char* LastClass() const { return FLastClass; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Paint && obj->isWidgetType()) {
            auto* w = static_cast<QWidget*>(obj);
            QWidget* root = FRoot();
            if (root && (w == root || root->isAncestorOf(w))) {
                ++FCount;
                FLastClass = w->metaObject()->className();
            }
        }
        return false;
    }

private:
    std::function<QWidget*()> FRoot;
    int FCount = 0;
    const char* FLastClass = "";
};

// the UI thread's CPU time (on a shared machine the wall clock mostly measures the other programs)
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Pct(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * q))];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    constexpr int kRounds = 30;
    const fs::path work = fs::temp_directory_path() / ("fv-bench-tab-home-" + std::to_string(::getpid()));
    fs::create_directories(work);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

    TStandInService svc(FV_BINARY_DIR "/fvservice");
    const std::string base = svc.Base();
    FVApiParams().SetParamsFromAppInfo(fvmDispPage, base + "/api/", base + "/boot.html", base + "/getAppInfo.php", "",
                                       base + "/remote/", 0, 0, 0, true, true, false, false);
    if (!FVApiParams().SetParams("sessionid=test-session,mode=disppage,url=" + base + "/home/index.html", false)) {
        std::printf("bench: tab_switch_home_ms = - (the start parameters were refused)\n");
        return 1;
    }
    InstallQtUiDispatcher();
    AssembleEngine();
    InitCorvaEngine();
    std::vector<double> rounds;
    int unpainted = 0;
    {
        ResetFirstIdleFlag();
        bench::TProbe probe;
        StartStallWatch(20, [&](const TStallRecord& r) { probe.Stall(r); });
        TFolvaneMain2* window = nullptr;
        TPaintCounter first([&]() -> QWidget* {
            return window && window->HomeFrame() ? window->HomeFrame()->View() : nullptr;
        });
        app.installEventFilter(&first);
        QElapsedTimer start;
        start.start();
        // as the program starts on the home page: the web engine before the window (the splash
        // shows then, and the program's stall watch starts after it); its cost is printed on its own
        double engineCpu = ThreadCpuMs();
        QElapsedTimer engine;
        engine.start();
        PrepareFolvaneWebEngine();
        const double engineMs = engine.nsecsElapsed() / 1e6;
        engineCpu = ThreadCpuMs() - engineCpu;
        std::printf("bench: web_engine_start_ms = %.1f ms\n", engineMs);
        std::printf("bench: web_engine_start_cpu_ms = %.1f ms\n", engineCpu);
        probe.Begin("start_home");
        TFolvaneMain2 w;
        window = &w;
        w.SetAppInfoRecheck([] { return true; });
        w.resize(1280, 900);
        w.show();
        TFrameFolvaneHome* home = w.HomeFrame();
        home->OpenExternal = [](const std::string&) {};
        // the window's own idle timer starts the page; loaded when its functions answer and it was painted
        bool loaded = bench::WaitUntil([&] {
            return w.Ready() && home->CheckJavaScript("changedFolvaneBrowserTab") && home->CommandFrameLoads() > 0 &&
                   first.Count() > 0;
        }, 60000);
        app.removeEventFilter(&first);
        if (loaded) bench::Paint(w);
        const double startMs = start.nsecsElapsed() / 1e6;
        probe.End(loaded, "home page loaded and painted");
        StopStallWatch();
        std::printf("bench: home_start_ms = %.1f ms\n", startMs);
        if (!loaded) {
            std::printf("bench: tab_switch_home_ms = - (the home page did not load)\n");
            return 1;
        }
        TPaintCounter paints([&]() -> QWidget* { return home->View(); });
        app.installEventFilter(&paints);
        for (int r = 0; r < kRounds; ++r) {
            w.SetActiveTab(1);
            bench::WaitUntil([] { return false; }, 150);
            if (w.ActiveTab() != 1) break;
            const int before = paints.Count();
            QElapsedTimer t;
            t.start();
            w.SetActiveTab(0);
            if (!bench::WaitUntil([&] { return paints.Count() > before; }, 2000)) ++unpainted;
            bench::Paint(w);
            rounds.push_back(t.nsecsElapsed() / 1e6);
            bench::WaitUntil([] { return false; }, 100);
        }
        app.removeEventFilter(&paints);
        std::printf("%zu switches to the home tab (%s), %d without a paint of its web view within 2 s (painted: %s)\n",
                    rounds.size(), home->LocationUrl().c_str(), unpainted, paints.LastClass());
        w.ForceClose();
    }
    FinalCorvaEngine();
    DisassembleEngine();
    FVApiParams().Clear();
    std::printf("bench: tab_switch_home_ms = %.1f ms\n", Pct(rounds, 0.95));
    std::printf("bench: tab_switch_home_median_ms = %.1f ms\n", Pct(rounds, 0.5));
    std::printf("bench: tab_switch_home_max_ms = %.1f ms\n", rounds.empty() ? 0.0 : *std::max_element(rounds.begin(), rounds.end()));
    std::error_code ec;
    fs::remove_all(work, ec);
    return unpainted == 0 && rounds.size() == size_t(kRounds) ? 0 : 1;
}
