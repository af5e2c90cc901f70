// Real `fvb upload` and `fvb backupload` processes killed with SIGKILL at chosen points: nothing
// the service confirmed is lost. Afterwards every item file is whole, and every photo whose
// slot 1 the service confirmed has its full size there or was reported as failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "../temp_dir.h"
#include "image/jpeg_codec.h"
#include "service/upload_cache.h"
#include "stand_in.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// runs to the end, or is killed after `killAfterUs` (negative: never); true when it was killed
bool RunKilled(const std::vector<std::string>& args, long killAfterUs) {
    pid_t pid = Spawn(args);
    bool killed = false;
    if (killAfterUs >= 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(killAfterUs);
        // the child's own pace decides where the kill lands; waiting for it to end first is fine too
        while (std::chrono::steady_clock::now() < until)
            if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        killed = kill(pid, SIGKILL) == 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// "res-N" -> its resource object text in the stand-in's state
std::map<std::string, std::string> Resources(const std::string& state) {
    std::map<std::string, std::string> out;
    size_t at = state.find("\"resources\":{");
    size_t end = state.find(",\"logs\":", at);
    for (size_t p = state.find("\"res-", at); p != std::string::npos && p < end; p = state.find("\"res-", p + 1)) {
        size_t close = state.find('"', p + 1);
        size_t objEnd = state.find("}}", close);
        out[state.substr(p + 1, close - p - 1)] = state.substr(close, objEnd - close + 2);
        p = objEnd;
    }
    return out;
}

struct UploadKillTest : test::TTempDirTest {};

TEST_F(UploadKillTest, KilledJobsAndPassesLoseNothingTheServiceConfirmed) {
    TStandInService s(std::string(FV_BINARY_DIR) + "/fvservice");
    const std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    std::vector<std::string> photos;
    for (int i = 0; i < 6; ++i) {
        TBitmap bmp(1600 + 8 * i, 1200);
        std::vector<uint8_t> bytes = EncodeJpeg(bmp, 80);
        std::string path = (dir / ("p" + std::to_string(i) + ".jpg")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        photos.push_back(path);
    }
    const std::string work = (dir / "work").string();
    auto upload = [&] {
        std::vector<std::string> a = {fvb, "upload", "--service", s.Base(), "--session", "test-session",
                                      "--book", "1001", "--work", work};
        a.insert(a.end(), photos.begin(), photos.end());
        return a;
    };
    const std::vector<std::string> back = {fvb, "backupload", "--service", s.Base(), "--session", "test-session",
                                           "--work", work, "--passes", "2", "--limit", "-1"};
    // a killed pass that also trims the cache to nothing: only files no item names may go
    std::vector<std::string> trimming = back;
    trimming.back() = "0";
    // how long a whole job takes here: the kills land within it
    auto t0 = std::chrono::steady_clock::now();
    RunKilled(upload(), -1);
    long jobUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    std::mt19937 random(20261211);
    // FV_KILL_ROUNDS=n runs more by hand (each round kills a job; every other round also a pass)
    const int kKills = std::getenv("FV_KILL_ROUNDS") ? std::max(1, std::atoi(std::getenv("FV_KILL_ROUNDS"))) : 10;
    int jobKills = 0, passKills = 0;
    for (int round = 0; round < kKills; ++round) {
        s.Reset();
        fs::remove_all(work);
        long at = std::uniform_int_distribution<long>(0, jobUs)(random);
        jobKills += RunKilled(upload(), at);
        if (round % 2 == 1)
            passKills += RunKilled(round % 4 == 1 ? back : trimming,
                                   std::uniform_int_distribution<long>(0, jobUs / 2)(random));
        // every item file left is whole, and the picture it still has to send is there
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(work + "/BackUpload", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() != ".bu") continue;
            TFolvaneBackUploadItem item;
            std::ifstream in(it->path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NO_THROW(item.Decode(bytes)) << "round " << round << ": " << it->path();
            EXPECT_TRUE(fs::exists(item.TargetFile)) << "round " << round << ": " << it->path() << " names "
                                                     << item.TargetFile;
        }
        RunKilled(back, -1);
        for (const auto& [res, text] : Resources(s.State())) {
            if (text.find("\"1\":") == std::string::npos) continue;
            bool full = text.find("\"full\":") != std::string::npos;
            bool failed = text.find("\"failed\":true") != std::string::npos;
            EXPECT_TRUE(full || failed) << "round " << round << " (kill at " << at << " us of " << jobUs << "): " << res
                                        << " " << text;
        }
    }
    // most kills land in the middle of a run (some runs end before their kill time)
    std::printf("killed: %d jobs, %d passes of %d rounds (a job takes %ld us here)\n", jobKills, passKills, kKills, jobUs);
    EXPECT_GE(jobKills, kKills / 2);
}

}  // namespace
}  // namespace fv
