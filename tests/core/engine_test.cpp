/*
 * Tests the lifecycle of the global engine. InitCorvaEngine and FinalCorvaEngine drive a body
 * installed with SetCorvaEngineBody through its steps, in order and with failures injected. The
 * fixture points XDG_DATA_HOME and XDG_CONFIG_HOME at a temporary folder for this process and
 * opens the log there. TearDown ends any engine still running and clears the body. The tests also
 * cover the data-folder lock seen by a second process, reads of the engine's objects from another
 * thread, and the lazily started print thread.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/data_file.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/threads.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {

// The steps in their order, as a body sees them; any of them can be told to fail.
struct TRecordingBody : TCorvaEngineBody {
    // Refers to the test's own vector, so the record outlives the body, which the engine owns and
    // frees.
    std::vector<std::string>& Calls;
    // Names the step that throws; an empty name means no step fails.
    std::string FailIn;
    explicit TRecordingBody(std::vector<std::string>& calls, std::string failIn = {}) : Calls(calls), FailIn(std::move(failIn)) {}
    void Do(const char* name) {
        Calls.push_back(name);
        if (FailIn == name) throw Exception(std::string(name) + " broke");
    }
    void Create(TFolvaneConfigItem&) override { Do("Create"); }
    void Load(TFolvaneConfigItem&) override {
        Do("Load");
    }
    void StartBeforeThreads() override { Do("StartBefore"); }
    void StartAfterThreads() override {
        // The text shows whether the thread master exists at this step. It does exist after
        // StartBeforeThreads, and it is already gone when StopAfterThreads runs.
        Calls.push_back(CorvaThreadMaster() ? "StartAfter+threads" : "StartAfter-threads");
        if (FailIn == "StartAfter") throw Exception("StartAfter broke");
    }
    void StopBeforeThreads() override { Do("StopBefore"); }
    void StopAfterThreads() override { Calls.push_back(CorvaThreadMaster() ? "StopAfter+threads" : "StopAfter-threads"); }
    void Save(TFolvaneConfigItem&) override { Do("Save"); }
    void Free() override { Do("Free"); }
};

struct Engine : ::testing::Test {
    // The folder name carries the process id, so separate test processes never share a folder.
    fs::path dir = fs::temp_directory_path() / ("fv-engine-" + std::to_string(::getpid()));
    std::vector<std::string> calls;
    std::string savedData, savedConfig;
    void SetUp() override {
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedData = v;
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) savedConfig = v;
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // Once the log is opened in the temporary folder, tests can read logged failures back
        // through Log().
        OpenCorvaLog(dir.string());
    }
    void TearDown() override {
        // Ends an engine that a failed assertion left running, so the next test can start one.
        if (CorvaEngineExists()) FinalCorvaEngine();
        SetCorvaEngineBody(nullptr);
        CloseCorvaLog();
        setenv("XDG_DATA_HOME", savedData.c_str(), 1);
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        fs::remove_all(dir);
    }
    std::string Log() {
        // Read in binary mode so that the "\r\n" in logged messages is kept for the searches.
        std::ifstream in(CorvaLogFileName(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST_F(Engine, BodyJoinsTheSixStepsInOrder) {
    SetCorvaEngineBody(std::make_unique<TRecordingBody>(calls));
    InitCorvaEngine();
    EXPECT_EQ(CorvaDataFolder(), (dir / "data/Kestrona/FolvaneBrowser/Data").string());
    // The body cannot be replaced while the engine runs; the call throws ECorvaEngineError.
    EXPECT_THROW(SetCorvaEngineBody(nullptr), ECorvaEngineError);  // not while it runs
    FinalCorvaEngine();
    EXPECT_EQ(calls, (std::vector<std::string>{"Create", "Load", "StartBefore", "StartAfter+threads", "StopBefore",
                                               "StopAfter-threads", "Save", "Free"}));
    EXPECT_FALSE(CorvaEngineExists());
    EXPECT_TRUE(CorvaDataFolder().empty());
}

// A failure in Load is written to the log and does not stop the start. A failure in StopBefore
// makes FinalCorvaEngine throw ECorvaEngineError, but the remaining steps still run.
TEST_F(Engine, LoadAndStartFailuresAreLoggedAndSwallowedButStopStillSaves) {
    SetCorvaEngineBody(std::make_unique<TRecordingBody>(calls, "Load"));
    InitCorvaEngine();  // a library that cannot be read never stops the start
    EXPECT_TRUE(CorvaEngineExists());
    FinalCorvaEngine();
    EXPECT_NE(Log().find("CorvaEngine のデータの読込に失敗しました。\r\n\r\nException\r\nLoad broke"), std::string::npos);
    EXPECT_EQ(calls.back(), "Free");

    calls.clear();
    SetCorvaEngineBody(std::make_unique<TRecordingBody>(calls, "StopBefore"));
    InitCorvaEngine();
    EXPECT_THROW(FinalCorvaEngine(), ECorvaEngineError);
    // the thread master still ends, the data is still saved, everything is still freed
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"StopBefore", "StopAfter-threads", "Save", "Free"}));
    EXPECT_FALSE(CorvaEngineExists());
}

TEST_F(Engine, ACreateFailureFreesWhatWasMadeAndPropagates) {
    SetCorvaEngineBody(std::make_unique<TRecordingBody>(calls, "Create"));
    try {
        InitCorvaEngine();
        FAIL();
    } catch (const ECorvaEngineInitializeError& e) {
        // The message nests the failing exception's class name and text after the engine's own
        // line, with each part separated by "\r\n".
        EXPECT_EQ(e.Message(), "CorvaEngine の初期化に失敗しました。\r\n\r\nException\r\nCreate broke\r\n");
    }
    // Only Create and then Free run, so the later steps are skipped and what was made is freed.
    EXPECT_EQ(calls, (std::vector<std::string>{"Create", "Free"}));
    EXPECT_FALSE(CorvaEngineExists());
}

TEST_F(Engine, ASecondProcessOnTheSameLibraryRefusesCleanly) {
    InitCorvaEngine();
    std::string folder = CorvaDataFolder();
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The forked child tries to start an engine on the same data folder while the parent holds its
    // lock.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        std::string text = "started";
        try {
            InitCorvaEngine();
        } catch (const ECorvaEngineInitializeError& e) {
            text = e.Message();
        }
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string got;
    char buf[512];
    // Reading ends at end of file, which comes once the child exits. The parent closed its own
    // write end first, so nothing else keeps the pipe open.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    ::waitpid(child, nullptr, 0);
    // The expected text nests two initialisation errors around the folder-in-use message for this
    // folder.
    EXPECT_EQ(got, "CorvaEngine の初期化に失敗しました。\r\n\r\nECorvaEngineInitializeError\r\n"
                   "CorvaDataFolder の初期化に失敗しました。\r\n\r\nECorvaEngineError\r\n" +
                       DataFolderInUseText(folder) + "\r\n\r\n");
    FinalCorvaEngine();
    // Once the engine has ended, a new lock on the folder can be acquired.
    TDataFolderLock after(folder);
    EXPECT_TRUE(after.TryAcquire());  // the end of the engine gives the folder back
}

TEST_F(Engine, ObjectsAreReadSafelyWhileTheEngineComesAndGoes) {
    // other threads ask for the engine's objects while it starts and ends (ThreadSanitizer checks the race)
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    // The reader polls both objects throughout five start and end cycles, so any unsynchronised
    // access shows up under ThreadSanitizer.
    std::thread reader([&] {
        while (!stop) seen += (CorvaConfig() != nullptr) + (CorvaThreadMaster() != nullptr);
    });
    for (int i = 0; i < 5; ++i) {
        InitCorvaEngine();
        EXPECT_NE(CorvaConfig(), nullptr);
        EXPECT_NE(CorvaThreadMaster(), nullptr);
        FinalCorvaEngine();
        EXPECT_EQ(CorvaConfig(), nullptr);
        EXPECT_EQ(CorvaThreadMaster(), nullptr);
    }
    stop = true;
    reader.join();
}

namespace {

// a print thread stand-in: sleeps until told to end, counts its endings
struct TSleepyPrinter : TCorvaThreadBase {
    std::atomic<int>* Ended;
    explicit TSleepyPrinter(std::atomic<int>* ended) : Ended(ended) {}
    int GetThreadKind() const override { return tkImagePrintThread; }
    // Polls Terminated every 5 ms and counts one ending when asked to stop, so the test can tell
    // how many times the thread was stopped.
    void Execute() override {
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++*Ended;
    }
};

}  // namespace

TEST_F(Engine, ThePrintThreadIsMadeOnceAndStoppedByTheFreeStep) {
    std::atomic<int> ended{0};
    int made = 0;
    auto make = [&]() -> std::unique_ptr<TCorvaThreadBase> {
        ++made;
        return std::make_unique<TSleepyPrinter>(&ended);
    };
    // With no engine running, the maker is not called and no thread is returned.
    EXPECT_EQ(StartImagePrinter(make), nullptr);  // no engine, no thread
    SetCorvaEngineBody(std::make_unique<TRecordingBody>(calls));
    InitCorvaEngine();
    TCorvaThreadBase* t = StartImagePrinter(make);
    ASSERT_NE(t, nullptr);
    // A second call returns the same thread without calling the maker again, so made stays at 1.
    EXPECT_EQ(StartImagePrinter(make), t);
    EXPECT_EQ(CorvaImagePrinter(), t);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(ended, 0);
    // Ending the engine stops the print thread and clears the pointer to it.
    FinalCorvaEngine();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(CorvaImagePrinter(), nullptr);
    // a maker that fails is the initialisation error of the print thread, and the next start tries again
    InitCorvaEngine();
    try {
        // A maker that throws surfaces as ECorvaEngineInitializeError naming the print thread. No
        // thread is kept, so the next call makes one.
        StartImagePrinter([]() -> std::unique_ptr<TCorvaThreadBase> { throw Exception("no printer thread"); });
        ADD_FAILURE() << "no error";
    } catch (const ECorvaEngineInitializeError& e) {
        EXPECT_NE(e.Message().find("CorvaImagePrinter"), std::string::npos);
    }
    EXPECT_NE(StartImagePrinter(make), nullptr);
    FinalCorvaEngine();
    EXPECT_EQ(ended, 2);
}
