/*
 * Tests the UI-thread stall watch: StartStallWatch takes a threshold in ms and a callback that
 * receives one TStallRecord per stall, and TStallActivity marks name the work in progress. Each
 * test queues deliberate sleeps onto the UI thread through BlockUi and spins a local event loop
 * with RunLoop, so the work runs as an ordinary event the watch can sample and describe by event
 * type, receiver, owner and object name. The fixture stops the watch and clears
 * FOLVANE_STALL_LOG_MS after every test, so a failing test does not leave either behind. A last
 * test checks that Qt's drawing helper threads keep the window's priority.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "platform/os_thread.h"
#include "platform/stall_activity.h"
#include "ui/main/stall_watch.h"
#include "ui/qt_ui_dispatcher.h"
#include "ui_test_app.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

// Queued calls and timers only run while an event loop spins; this one quits itself after ms.
void RunLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The sleep runs inside delivery of a queued call, so the stall's event is a MetaCall to receiver;
// activity is captured as a pointer and must outlive the call, as string literals do.
void BlockUi(QObject* receiver, int ms, const char* activity) {
    QMetaObject::invokeMethod(receiver, [ms, activity] {
        TStallActivity mark(activity);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }, Qt::QueuedConnection);
}

struct StallWatch : ::testing::Test {
    void SetUp() override { test::App(); }
    void TearDown() override {
        StopStallWatch();
        unsetenv("FOLVANE_STALL_LOG_MS");
    }
};

}  // namespace

TEST_F(StallWatch, ADeliberateStallIsReportedOnceWithItsActivityAndEventAndShortOnesAreNot) {
    // a loaded machine may stall the thread on its own: only the records of our marks count
    std::vector<TStallRecord> seen;
    auto of = [&](const char* activity) {
        std::vector<TStallRecord> out;
        for (const auto& r : seen)
            if (r.Activity && std::string(r.Activity) == activity) out.push_back(r);
        return out;
    };
    StartStallWatch(80, [&](const TStallRecord& r) { seen.push_back(r); });
    QWidget owner;
    auto* label = new QLabel(&owner);
    // The loop runs once before any work is queued, so the short blocks below start from a running
    // loop.
    RunLoop(50);
    // short pieces of work, apart from each other
    for (int i = 0; i < 4; ++i)
        QTimer::singleShot(40 * i, label, [label] { BlockUi(label, 15, "ShortWork"); });
    RunLoop(250);
    // The streamed message is only evaluated when the expectation fails, that is when the list is
    // not empty, so front() is valid there.
    EXPECT_TRUE(of("ShortWork").empty()) << StallLogText(of("ShortWork").front());

    BlockUi(label, 300, "DeliberateStall");
    RunLoop(350);
    ASSERT_EQ(of("DeliberateStall").size(), 1u);
    const TStallRecord r = of("DeliberateStall").front();
    // The bounds leave slack on both sides of the 300 ms slept.
    EXPECT_GE(r.Ms, 200);
    EXPECT_LT(r.Ms, 5000);
    // The event, receiver and owner fields are only checked once the record says it was sampled.
    ASSERT_TRUE(r.Sampled);
    EXPECT_EQ(r.EventType, static_cast<int>(QEvent::MetaCall));
    EXPECT_STREQ(r.Receiver, "QLabel");
    // The owner is the class of the label's parent.
    EXPECT_STREQ(r.Owner, "QWidget");
    const std::string text = StallLogText(r);
    EXPECT_NE(text.find("activity DeliberateStall, event MetaCall to QLabel of QWidget"), std::string::npos) << text;
    // the activity ended with its scope
    EXPECT_EQ(CurrentStallActivity(), nullptr);
}

TEST_F(StallWatch, AMemberTimerIsNamedByItsObjectName) {
    std::vector<TStallRecord> seen;
    StartStallWatch(80, [&](const TStallRecord& r) { seen.push_back(r); });
    QTimer named;  // a member timer: no parent
    named.setObjectName("SlowRefreshTimer");
    named.setSingleShot(true);
    QObject::connect(&named, &QTimer::timeout, [] {
        TStallActivity mark("NamedTimerWork");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    RunLoop(50);
    // Interval 0 fires the timer on the loop's next pass; the 400 ms loop covers the 300 ms sleep.
    named.start(0);
    RunLoop(400);
    const TStallRecord* r = nullptr;
    for (const auto& s : seen)
        if (s.Activity && std::string(s.Activity) == "NamedTimerWork") r = &s;
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->Sampled);
    EXPECT_STREQ(r->Receiver, "QTimer");
    EXPECT_EQ(r->Owner, nullptr);
    EXPECT_STREQ(r->Name, "SlowRefreshTimer");
    EXPECT_NE(StallLogText(*r).find("to QTimer SlowRefreshTimer"), std::string::npos) << StallLogText(*r);
    // a name changed later is a new text; the one noted stays readable
    named.setObjectName("Renamed");
    // The record is expected to keep the text as it was noted rather than follow the object's
    // current name.
    EXPECT_STREQ(r->Name, "SlowRefreshTimer");
}

TEST_F(StallWatch, MarksCountOnlyOnTheWatchedThreadAndOnlyWhileWatching) {
    {
        // A mark made before any watch is running leaves no current activity.
        TStallActivity idle("NotWatched");
        EXPECT_EQ(CurrentStallActivity(), nullptr);
    }
    StartStallWatch(50, [](const TStallRecord&) {});
    TStallActivity outer("Outer");
    {
        TStallActivity inner("Inner");
        EXPECT_STREQ(CurrentStallActivity(), "Inner");
        // A mark on another thread does not replace the watched thread's current activity.
        std::thread other([] { TStallActivity worker("Worker"); });
        other.join();
        EXPECT_STREQ(CurrentStallActivity(), "Inner");
    }
    EXPECT_STREQ(CurrentStallActivity(), "Outer");
    // TearDown calls StopStallWatch again afterwards, so stopping a watch that is not running has
    // to be harmless.
    StopStallWatch();
    EXPECT_FALSE(StallWatchRunning());
}

TEST_F(StallWatch, TheVariableStartsTheWatchAndStallsGoToTheLog) {
    fs::path dir = fs::temp_directory_path() / ("fv-stall-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The log goes into a private folder so the test can read back exactly what the watch wrote.
    OpenCorvaLog(dir.string());
    unsetenv("FOLVANE_STALL_LOG_MS");
    EXPECT_EQ(StartStallWatchFromEnvironment(), 0);
    EXPECT_FALSE(StallWatchRunning());
    // Non-numbers, negatives, zero, trailing text and an over-large value are each rejected:
    // nothing starts and the result is 0.
    for (const char* bad : {"abc", "-5", "0", "12ms", "999999"}) {
        setenv("FOLVANE_STALL_LOG_MS", bad, 1);
        EXPECT_EQ(StartStallWatchFromEnvironment(), 0) << bad;
        EXPECT_FALSE(StallWatchRunning()) << bad;
    }
    setenv("FOLVANE_STALL_LOG_MS", "80", 1);
    EXPECT_EQ(StartStallWatchFromEnvironment(), 80);
    ASSERT_TRUE(StallWatchRunning());
    QWidget owner;
    RunLoop(50);
    BlockUi(&owner, 200, "LoggedStall");
    RunLoop(250);
    // The watch is stopped and the file name taken before the log closes, so nothing is written
    // after the close.
    StopStallWatch();
    std::string logFile = CorvaLogFileName();
    CloseCorvaLog();
    std::ifstream in(logFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string log = ss.str();
    EXPECT_NE(log.find("FOLVANE_STALL_LOG_MS ignored ( abc )"), std::string::npos);
    EXPECT_NE(log.find("Logging UI-thread stalls over 80 ms"), std::string::npos);
    EXPECT_NE(log.find("activity LoggedStall, event MetaCall to QWidget"), std::string::npos) << log;
    // A second search starting after the first hit must fail: the stall is logged once.
    EXPECT_EQ(log.find("LoggedStall", log.find("LoggedStall") + 1), std::string::npos);  // once
    fs::remove_all(dir);
}

// Qt's drawing helpers (the threads its paints hand large fills and scalings to) run at the
// window's priority and stay, whoever asks them for work later: work from a background thread
// does not start helpers at the background's priority, which the window's paints would then
// wait for.
TEST(DrawingHelpers, RunAtTheWindowsPriorityWhoeverAsksThemForWork) {
    fv::test::App();
    fv::StartQtDrawingHelpers();
    QThreadPool* pool = QThreadPool::globalInstance();
    // An expiry of -1 keeps idle pool threads alive, so threads started at the window's priority
    // are the ones reused later.
    EXPECT_EQ(pool->expiryTimeout(), -1);
    const int window = fv::GetCurrentThreadNice();
    const int n = pool->maxThreadCount();
    std::mutex lock;
    std::vector<int> nices;
    std::thread background([&] {
        // The asking thread lowers its own priority before it hands the pool any work.
        fv::LowerCurrentThreadPriority(fv::kBackgroundNice);
        QSemaphore started, release;
        // Each task holds its thread until release, so all n run at once and together occupy every
        // pool thread.
        for (int i = 0; i < n; ++i)
            pool->start([&] {
                {
                    std::lock_guard g(lock);
                    nices.push_back(fv::GetCurrentThreadNice());
                }
                started.release();
                // The 5-second limits keep a failure from hanging the test.
                release.tryAcquire(1, 5000);
            });
        started.tryAcquire(n, 5000);
        release.release(n);
        pool->waitForDone(5000);
    });
    background.join();
    ASSERT_EQ(static_cast<int>(nices.size()), n);
    // Every pool thread reports the window's nice value, not the background's.
    for (int nice : nices) EXPECT_EQ(nice, window);
}
