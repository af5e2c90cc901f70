// The sample camera photos through real `fvb upload` and `fvb backupload` processes to book 1001
// of the stand-in: every slot and the full size arrive at the sizes the service asked for, turned
// upright, one transfer at a time when the service forbids parallel uploads; Ctrl+C on a job
// tells the service the upload is incomplete and leaves no prepared file behind; a lost photo
// makes the command fail.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../temp_dir.h"
#include "image/bitmap.h"
#include "image/jpeg_codec.h"
#include "image/transform.h"
#include "stand_in.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

struct TProcess {
    pid_t Pid = -1;
    std::string OutFile;
    int Wait() {
        int status = 0;
        waitpid(Pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TProcess Spawn(const std::vector<std::string>& args, const std::string& outFile) {
    TProcess p;
    p.OutFile = outFile;
    p.Pid = fork();
    if (p.Pid == 0) {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return p;
}

struct TReceived {
    int Width = 0, Height = 0, Count = 0;
};

// "res slot" -> what the stand-in received; also the most uploads it had in flight at once
std::map<std::string, TReceived> Received(TStandInService& s, int& maxInFlight) {
    std::stringstream in(s.Get("/_admin/uploads"));
    std::map<std::string, TReceived> m;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("inflight ", 0) == 0) continue;
        if (line.rfind("maxinflight ", 0) == 0) {
            maxInFlight = std::stoi(line.substr(12));
            continue;
        }
        std::stringstream l(line);
        std::string res, kind, sha;
        uint64_t size = 0;
        TReceived r;
        l >> res >> kind >> size >> sha >> r.Width >> r.Height >> r.Count;
        m[res + " " + kind] = r;
    }
    return m;
}

// photo index -> resource id, from the stand-in's book
std::map<int, std::string> BookPhotos(TStandInService& s, const std::string& book) {
    std::stringstream in(s.Get("/_admin/book?id=" + book));
    std::map<int, std::string> m;
    int index;
    std::string res, rest;
    while (in >> index >> res) {
        m[index] = res;
        std::getline(in, rest);
    }
    return m;
}

std::string ReadText(const std::string& path) { return test::ReadFileText(path); }

TBitmap DecodeFile(const std::string& path) {
    std::string bytes = ReadText(path);
    TBitmap bmp;
    DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bmp);
    return bmp;
}

// mean absolute difference per sample of two pictures of the same size
double MeanDifference(const TBitmap& a, const TBitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* ra = a.ScanLine(y);
        const uint8_t* rb = b.ScanLine(y);
        for (int x = 0; x < a.Width() * 3; ++x) sum += std::abs(int(ra[x]) - int(rb[x]));
    }
    return sum / (double(a.Width()) * a.Height() * 3);
}

struct TSample {
    std::string Path;
    int Width = 0, Height = 0, Orientation = 1;
};

struct UploadSamplesTest : test::TTempDirTest {
    const std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    std::vector<std::string> Args(const std::string& command, TStandInService& s) {
        return {fvb, command, "--service", s.Base(), "--session", "test-session", "--work", (dir / "work").string()};
    }
    std::vector<std::string> CacheFiles() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir / "work" / "Cache", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path().filename().string());
        return out;
    }
};

TEST_F(UploadSamplesTest, EverySlotAndFullSizeArriveAtTheAskedSizesUprightAndOneAtATime) {
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    TStandInService s(std::string(FV_BINARY_DIR) + "/fvservice", {"--keep-uploads", kept.string()});
    s.Admin("/_admin/parallel", {{"value", "false"}});
    // the camera samples (orientation 1) and one picture in each of the eight orientations, both ways
    std::vector<TSample> samples;
    const fs::path photos = fs::path(FV_SOURCE_DIR) / "tests" / "data" / "photos";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(photos))
        if (e.path().extension() == ".jpg" && e.path().filename() != "corrupted.jpg") files.push_back(e.path());
    for (const auto& e : fs::directory_iterator(photos / "orientation")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        TSample t;
        t.Path = f.string();
        std::string bytes = ReadText(t.Path);
        TJpegHeader h = ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        t.Width = h.Width, t.Height = h.Height;
        std::string stem = f.stem().string();
        if (f.parent_path().filename() == "orientation") t.Orientation = stem.back() - '0';
        samples.push_back(t);
    }
    ASSERT_GE(samples.size(), 30u);

    std::vector<std::string> up = Args("upload", s);
    up.insert(up.end(), {"--book", "1001"});
    for (const auto& t : samples) up.push_back(t.Path);
    TProcess job = Spawn(up, (dir / "upload.out").string());
    ASSERT_EQ(job.Wait(), 0) << ReadText(job.OutFile);
    EXPECT_NE(ReadText(job.OutFile).find("result\ttrue"), std::string::npos);
    // the foreground sent slot 1 of each photo; the rest waits as item files
    std::map<int, std::string> book = BookPhotos(s, "1001");
    ASSERT_EQ(book.size(), samples.size());
    std::vector<std::string> back = Args("backupload", s);
    back.insert(back.end(), {"--passes", "2", "--limit", "-1"});
    TProcess pass = Spawn(back, (dir / "back.out").string());
    ASSERT_EQ(pass.Wait(), 0);
    EXPECT_NE(ReadText(pass.OutFile).find("items\t0"), std::string::npos) << ReadText(pass.OutFile);

    int maxInFlight = -1;
    std::map<std::string, TReceived> got = Received(s, maxInFlight);
    EXPECT_EQ(maxInFlight, 1);
    const int slots[] = {160, 320, 480, 640, 800, 1024, 1280};
    size_t expected = 0;
    std::map<std::string, std::string> fullOf;  // file stem -> kept full-size file
    for (size_t i = 0; i < samples.size(); ++i) {
        const TSample& t = samples[i];
        const std::string& res = book[int(i)];
        SCOPED_TRACE(t.Path + " " + res);
        int uw = t.Width, uh = t.Height;
        if (t.Orientation >= 5) std::swap(uw, uh);
        TSize full{uw, uh};
        if (uw > 1600 || uh > 1600) full = FitSize(1600, 1600, uw, uh);
        ASSERT_TRUE(got.count(res + " full"));
        EXPECT_EQ(got[res + " full"].Width, full.Width);
        EXPECT_EQ(got[res + " full"].Height, full.Height);
        EXPECT_EQ(got[res + " full"].Count, 1);
        ++expected;
        for (int n = 1; n <= 7; ++n) {
            std::string key = res + " " + std::to_string(n);
            int box = slots[n - 1];
            if (full.Width <= box && full.Height <= box) {
                EXPECT_FALSE(got.count(key)) << "slot " << n;
                continue;
            }
            TSize fit = FitSize(box, box, full.Width, full.Height);
            ASSERT_TRUE(got.count(key)) << "slot " << n;
            EXPECT_EQ(got[key].Width, fit.Width) << "slot " << n;
            EXPECT_EQ(got[key].Height, fit.Height) << "slot " << n;
            EXPECT_EQ(got[key].Count, 1) << "slot " << n;
            ++expected;
        }
        fullOf[fs::path(t.Path).stem().string()] = (kept / (res + "_full.jpg")).string();
    }
    EXPECT_EQ(got.size(), expected);
    // the service lacks nothing of the long session
    std::string out = ReadText(job.OutFile);
    size_t at = out.find("longsession\t");
    ASSERT_NE(at, std::string::npos);
    std::string ls = out.substr(at + 12, out.find('\n', at) - at - 12);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(s.Get("/_admin/rest?longsessionid=" + ls), "");

    // upright: each orientation's picture shows what the plain one shows (but the digit each
    // carries, about 15 of 255 on average); a mirrored or turned one is 40 and more away
    for (const char* kind : {"landscape", "portrait"}) {
        TBitmap plain = DecodeFile(fullOf[std::string(kind) + "_1"]);
        for (int o = 2; o <= 8; ++o) {
            TBitmap turned = DecodeFile(fullOf[std::string(kind) + "_" + std::to_string(o)]);
            ASSERT_EQ(turned.Width(), plain.Width()) << kind << " " << o;
            ASSERT_EQ(turned.Height(), plain.Height()) << kind << " " << o;
            EXPECT_LT(MeanDifference(plain, turned), 25.0) << kind << " " << o;
        }
    }
}

TEST_F(UploadSamplesTest, CtrlCOnAJobSendsIncompleteAndLeavesNoPreparedFiles) {
    TStandInService s(std::string(FV_BINARY_DIR) + "/fvservice");
    // slow bodies: the job is still sending when it is interrupted
    s.Fault("/api/upload.php", {{"body_rate", "20000"}});
    const fs::path photos = fs::path(FV_SOURCE_DIR) / "tests" / "data" / "photos";
    s.Admin("/_admin/limits", {{"background", "false"}});
    std::vector<std::string> up = Args("upload", s);
    up.insert(up.end(), {"--book", "1001"});
    for (const char* f : {"Reconyx_HC500_Hyperfire.jpg", "Canon_PowerShot_S40.jpg", "orientation/landscape_6.jpg",
                          "orientation/portrait_3.jpg"})
        up.push_back((photos / f).string());
    TProcess job = Spawn(up, (dir / "upload.out").string());
    // until the first picture is on its way
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.Get("/_admin/uploads").find("\ninflight 1") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto interrupted = std::chrono::steady_clock::now();
    kill(job.Pid, SIGINT);
    EXPECT_EQ(job.Wait(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));
    EXPECT_NE(ReadText(job.OutFile).find("result\tfalse"), std::string::npos) << ReadText(job.OutFile);
    std::string state = s.State();
    EXPECT_NE(state.find("\"finished\":true,\"complete\":false"), std::string::npos) << state.substr(0, 600);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>());
}

TEST_F(UploadSamplesTest, AJobThatLostAPhotoIsNoSuccessForTheCommandLine) {
    TStandInService s(std::string(FV_BINARY_DIR) + "/fvservice");
    const fs::path photos = fs::path(FV_SOURCE_DIR) / "tests" / "data" / "photos";
    std::vector<std::string> up = Args("upload", s);
    // a JPEG cut off after its first bytes
    std::string head = ReadText((photos / "Canon_40D.jpg").string()).substr(0, 200);
    std::ofstream((dir / "cut.jpg").string(), std::ios::binary) << head;
    up.insert(up.end(), {"--book", "1001", (photos / "Canon_40D.jpg").string(), (dir / "cut.jpg").string()});
    TProcess job = Spawn(up, (dir / "upload.out").string());
    EXPECT_EQ(job.Wait(), 1);
    std::string out = ReadText(job.OutFile);
    // the service took the job and the good photo; the damaged one is reported, not hidden
    EXPECT_NE(out.find("0\tuploaded\t"), std::string::npos) << out;
    EXPECT_NE(out.find("1\tfailed\t"), std::string::npos) << out;
    EXPECT_NE(out.find("result\ttrue"), std::string::npos) << out;
}

}  // namespace
}  // namespace fv
