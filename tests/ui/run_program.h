/*
 * Runs the built browser as a separate process in a throw-away set of XDG folders so each test
 * starts with no earlier data or settings. TProgramHome creates a temporary root with data,
 * config, rt and home folders, and an environment that points the XDG variables and HOME into it
 * and selects the offscreen platform. Start forks and execs the program with that environment and
 * sends its stderr to a file under the root. Wait and WaitFor then poll for the process's end or
 * for a file to appear, and LogText reads back the daily logs. The destructor removes the whole
 * root, so the object must outlive every process it started and every file read from it.
 */
#pragma once
// Starting the built browser as a user would, in a private set of XDG folders.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fvtest {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, because the stream copy then extracts
// nothing.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct TProgramHome {
    fs::path Root;
    std::map<std::string, std::string> Env;

    TProgramHome() {
        // mkdtemp fills in the X's of this writable array in place and creates the folder.
        char tmpl[] = "/tmp/fv-run-XXXXXX";
        Root = ::mkdtemp(tmpl);
        for (const char* d : {"data", "config", "rt", "home"}) fs::create_directories(Root / d);
        // The XDG runtime folder must be accessible to its owner only.
        fs::permissions(Root / "rt", fs::perms::owner_all);
        Env["XDG_DATA_HOME"] = (Root / "data").string();
        Env["XDG_CONFIG_HOME"] = (Root / "config").string();
        Env["XDG_RUNTIME_DIR"] = (Root / "rt").string();
        Env["HOME"] = (Root / "home").string();
        Env["QT_QPA_PLATFORM"] = "offscreen";
        Env["FOLVANE_TEST_DIALOG_MS"] = "200";
    }
    ~TProgramHome() { fs::remove_all(Root); }

    fs::path LogFolder() const { return Root / "data/Kestrona/FolvaneBrowser/Log"; }
    fs::path RegistryFile() const { return Root / "config/Kestrona/registry.ini"; }
    fs::path SocketFile() const { return Root / "rt/{21357E10-BDCB-4CDD-B2A3-905DD7ED653D}.sock"; }
    std::string LogText() const {
        std::string all;
        if (fs::is_directory(LogFolder()))
            // the daily logs only: the folder also keeps the usage log ("FVBLOG", ".upl")
            for (auto& e : fs::directory_iterator(LogFolder()))
                if (e.path().extension() == ".log") all += ReadFile(e.path());
        return all;
    }

    // starts the program with these parameters; stderr goes to <root>/stderr-<n>
    pid_t Start(const std::vector<std::string>& params, const std::string& stderrName = "stderr") {
        std::vector<std::string> envs;
        // The parent's variables are kept except those Env sets and any starting with FOLVANE_, so
        // switches in the test's own environment never reach the child; rfind with position 0 is a
        // prefix test.
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            std::string key = s.substr(0, s.find('='));
            if (!Env.count(key) && key.rfind("FOLVANE_", 0) != 0) envs.push_back(s);
        }
        for (auto& [k, v] : Env) envs.push_back(k + "=" + v);
        std::vector<std::string> args{FV_BINARY_DIR "/folvane-browser"};
        args.insert(args.end(), params.begin(), params.end());
        // argv and envp point into args and envs, which stay alive until execve in the forked
        // copy.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string err = (Root / stderrName).string();
        // A failed fork returns -1, which goes straight back to the caller.
        pid_t pid = ::fork();
        if (pid == 0) {
            FILE* f = std::freopen(err.c_str(), "w", stderr);
            (void)f;
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    // exit code, or -1 when it had to be killed after the time-out
    static int Wait(pid_t pid, int timeoutMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (true) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            // A process ended by a signal is reported the way a shell does, as 128 plus the
            // signal, so SIGKILL gives 137.
            if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Polls every 20 ms and succeeds as soon as the path exists, even while the file may still be
    // being written.
    bool WaitFor(const fs::path& p, int timeoutMs) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!fs::exists(p)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" in "aaa"
    // gives 2.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace fvtest
