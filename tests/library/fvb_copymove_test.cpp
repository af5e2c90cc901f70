// fvb cp / mv on a library of its own: same-named photos kept side by side, the question about a
// file the library never saw, a cross-device move flushed before the source goes, and the library
// data (marks, comments, albums, calendar days) following the moved photos.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "core/engine.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/library_engine.h"
#include "library_test_util.h"

using namespace fv;
using namespace fvtest;

namespace {

struct FvbCopyMove : EngineTest {
    std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    std::string other;  // a folder on another file system (empty when there is none)
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(fs::exists(fvb));
        fs::create_directories(dir / "photos/a");
        fs::create_directories(dir / "photos/b");
        fs::create_directories(dir / "dest");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg", dir / "photos/a/IMG.jpg");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Nikon_D70.jpg", dir / "photos/b/IMG.jpg");
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Fujifilm_FinePix6900ZOOM.jpg", dir / "photos/a/fuji.jpg");
        other = "/dev/shm/fv-fvbmv-" + std::to_string(::getpid());
        fs::create_directories(other);
        struct stat x, y;
        if (::stat(other.c_str(), &x) != 0 || ::stat(Path().c_str(), &y) != 0 || x.st_dev == y.st_dev) {
            fs::remove_all(other);
            other.clear();
        }
    }
    void TearDown() override {
        if (!other.empty()) fs::remove_all(other);
        EngineTest::TearDown();
    }
    static std::string Sh(const std::string& cmd, int* status = nullptr) {
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int st = p ? pclose(p) : -1;
        if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return out;
    }
    std::string Env() const { return "XDG_DATA_HOME='" + Path("data") + "' XDG_CONFIG_HOME='" + Path("config") + "' "; }
    // fvb with its standard output (and standard error with err), its exit status
    int Fvb(const std::string& args, std::string& out, bool err = false) {
        int status;
        out = Sh(Env() + fvb + " " + args + (err ? " 2>&1 </dev/null" : " 2>/dev/null </dev/null"), &status);
        return status;
    }
    // the sorted sha256 sums of the files below the folders
    static std::string Sums(const std::vector<std::string>& folders) {
        std::string cmd = "find";
        for (auto& f : folders) cmd += " '" + f + "'";
        std::string out = Sh(cmd + " -type f -exec sha256sum {} + | cut -d' ' -f1 | sort");
        return out;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(FvbCopyMove, MoveWithAnswerAllKeepsBothSameNamedPhotosAndAnUnknownFileIsAskedAbout) {
    std::string out;
    ASSERT_EQ(Fvb("scan " + Path("photos"), out), 0) << out;
    const std::string before = Sums({Path("photos")});
    ASSERT_EQ(Fvb("mv --answer all " + Path("photos/a/IMG.jpg") + " " + Path("photos/b/IMG.jpg") + " " + Path("dest"), out, true), 0)
        << out;
    EXPECT_TRUE(fs::exists(dir / "dest/IMG.jpg") && fs::exists(dir / "dest/IMG(2).jpg")) << out;
    EXPECT_FALSE(fs::exists(dir / "photos/a/IMG.jpg") || fs::exists(dir / "photos/b/IMG.jpg"));
    EXPECT_EQ(Sums({Path("photos"), Path("dest")}), before);

    // a file the library never saw: asked about, and "no" keeps its bytes
    fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Pentax_K10D.jpg", dir / "dest/fuji.jpg");
    const std::string theirs = Sums({Path("dest/fuji.jpg")});
    int status = Fvb("cp --answer no " + Path("photos/a/fuji.jpg") + " " + Path("dest"), out, true);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "kept where it is")) << out;
    EXPECT_EQ(Sums({Path("dest/fuji.jpg")}), theirs);
    // without an answer and without a terminal nothing is replaced either, and it says so
    Fvb("mv " + Path("photos/a/fuji.jpg") + " " + Path("dest"), out, true);
    EXPECT_TRUE(Has(out, "replace it with")) << out;
    EXPECT_EQ(Sums({Path("dest/fuji.jpg")}), theirs);
    EXPECT_TRUE(fs::exists(dir / "photos/a/fuji.jpg"));
    // at a terminal the question is asked and answered there
    const std::string inner = Env() + fvb + " cp " + Path("photos/a/fuji.jpg") + " " + Path("dest");
    out = Sh("printf 'y\\n' | script -qec \"" + inner + "\" /dev/null");
    EXPECT_TRUE(Has(out, "[y]es, [n]o, [a]ll, n[o]ne, a[b]ort")) << out;
    EXPECT_EQ(Sums({Path("dest/fuji.jpg")}), Sums({Path("photos/a/fuji.jpg")}));
}

TEST_F(FvbCopyMove, ACrossDeviceMoveFlushesFileAndFolderBeforeTheSourceGoes) {
    if (other.empty()) GTEST_SKIP() << "no second file system";
    if (Sh("command -v strace").empty()) GTEST_SKIP() << "strace is not installed";
    std::string out;
    ASSERT_EQ(Fvb("scan " + Path("photos"), out), 0);
    // a lone photo (its own flush), then three at once, the first of them replacing the photo of
    // the first run: both flush the bytes before the names and the folder after them. Last three
    // new photos: their names go in first, then one flush of the file system takes bytes and names
    const std::vector<std::vector<std::string>> runs = {
        {Path("photos/a/IMG.jpg")},
        {Path("photos/b/IMG.jpg"), Path("photos/a/fuji.jpg"), Path("photos/b/x.jpg")},
        {Path("photos/c/p1.jpg"), Path("photos/c/p2.jpg"), Path("photos/c/p3.jpg")}};
    fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Pentax_K10D.jpg", dir / "photos/b/x.jpg");
    fs::create_directories(dir / "photos/c");
    for (const char* n : {"p1.jpg", "p2.jpg", "p3.jpg"})
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_40D.jpg", dir / "photos/c" / n);
    ASSERT_EQ(Fvb("scan " + Path("photos"), out), 0);
    for (size_t r = 0; r < runs.size(); ++r) {
        const bool oneFlush = r == 2;
        const std::string trace = Path("trace" + std::to_string(r) + ".txt");
        std::string args;
        for (const std::string& f : runs[r]) args += " " + f;
        int status;
        // the leak check of a sanitizer build stops the world through ptrace, which a traced
        // process cannot do: it is off for the traced runs
        Sh(Env() + "ASAN_OPTIONS=detect_leaks=0 strace -f -y -qq -o '" + trace +
               "' -e trace=openat,fsync,fdatasync,syncfs,unlink,unlinkat,rename,renameat2,linkat " + fvb + " mv --answer all" + args +
               " " + other + " 2>&1",
           &status);
        ASSERT_EQ(status, 0);
        std::istringstream in(ReadFile(trace));
        std::string line;
        int fileSync = -1, folderSync = -1, placed = -1, lastPlaced = -1, n = 0;
        bool truncated = false;
        std::vector<int> unlinks(runs[r].size(), -1);
        while (std::getline(in, line)) {
            ++n;
            if (Has(line, "O_TRUNC") && (Has(line, other) || Has(line, Path("photos")))) truncated = true;
            // the written copies reach the disk: each by itself (a hidden or an unnamed file), or
            // all with their file system
            if ((Has(line, "fsync(") && Has(line, "<" + other + "/")) || (Has(line, "syncfs(") && Has(line, "<" + other + "/")))
                if (fileSync < 0) fileSync = n;
            // a copy gets its name: a hidden one renamed, or an unnamed one linked
            if ((Has(line, "renameat2(") && Has(line, "\"" + other + "/.")) ||
                (Has(line, "linkat(") && Has(line, "\"" + other + "/") && !Has(line, "= -1"))) {
                if (placed < 0) placed = n;
                lastPlaced = n;
            }
            if (Has(line, "fsync(") && Has(line, "<" + other + ">")) folderSync = n;
            for (size_t i = 0; i < runs[r].size(); ++i)
                if ((Has(line, "unlink(\"" + runs[r][i] + "\"") || Has(line, "unlinkat(AT_FDCWD, \"" + runs[r][i] + "\"")) &&
                    unlinks[i] < 0)
                    unlinks[i] = n;
        }
        const std::string lines = ReadFile(trace);
        EXPECT_FALSE(truncated) << lines;
        ASSERT_GT(fileSync, 0) << lines;
        ASSERT_GT(placed, 0) << lines;
        if (oneFlush) {
            // one flush of the file system (bytes, names and folder) after every name went in
            EXPECT_TRUE(Has(lines, "syncfs(")) << lines;
            EXPECT_GT(fileSync, lastPlaced) << lines;
            folderSync = fileSync;
        } else {
            // nothing gets its name before its bytes are flushed
            ASSERT_GT(folderSync, 0) << lines;
            EXPECT_LT(fileSync, placed) << lines;
        }
        // no source goes before its copy's bytes and name are on the disk
        for (size_t i = 0; i < runs[r].size(); ++i) {
            EXPECT_GT(unlinks[i], 0) << runs[r][i] << lines;
            EXPECT_LT(folderSync, unlinks[i]) << runs[r][i] << lines;
            EXPECT_FALSE(fs::exists(runs[r][i]));
        }
        if (r == 1) {
            EXPECT_TRUE(Has(lines, "syncfs(")) << lines;
        }
    }
    // the second run's IMG.jpg replaced the first's (answered "all"), the old one set aside until then
    EXPECT_EQ(Sums({other + "/IMG.jpg"}), Sums({std::string(FV_TESTDATA_DIR) + "/photos/Nikon_D70.jpg"}));
    EXPECT_TRUE(fs::exists(other + "/fuji.jpg") && fs::exists(other + "/x.jpg"));
    EXPECT_EQ(Sums({other + "/p1.jpg", other + "/p2.jpg", other + "/p3.jpg"}), Sums({std::string(FV_TESTDATA_DIR) + "/photos/Canon_40D.jpg"}) +
                  Sums({std::string(FV_TESTDATA_DIR) + "/photos/Canon_40D.jpg"}) + Sums({std::string(FV_TESTDATA_DIR) + "/photos/Canon_40D.jpg"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 6);
}

TEST_F(FvbCopyMove, MarksCommentsAlbumsAndCalendarDaysFollowAMove) {
    WriteFile(dir / "photos/a/CorvaExportInfo.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CorvaExportInfo>"
              "<file name=\"IMG.jpg\" mark=\"1\"><comment>桜の下で</comment></file>"
              "</CorvaExportInfo>");
    // the library with an album holding the photo, saved as the browser saves it
    InitCorvaEngine();
    TFolder* a = GetFolderFromPath(Path("photos/a"));
    ASSERT_NE(a, nullptr);
    a->SearchFiles(nullptr);
    TCatalogItem* img = a->FindItem("IMG.jpg");
    ASSERT_NE(img, nullptr);
    ASSERT_TRUE(img->IsMarked());
    ASSERT_EQ(img->GetComment(), "桜の下で");
    TAlbum* album = CorvaAlbums()->CreateAlbum(CorvaAlbums()->GetRootAlbum(atAlbum), atAlbum, "", "Spring");
    ASSERT_NE(album->AddItem(img, 0), nullptr);
    FinalCorvaEngine();

    std::string out, cal;
    // fvb's scan files the shooting days in the calendar
    ASSERT_EQ(Fvb("scan " + Path("photos"), out), 0) << out;
    ASSERT_EQ(Fvb("calendar --json", cal), 0);
    ASSERT_TRUE(Has(cal, "\"" + Path("photos/a/IMG.jpg") + "\"")) << cal;
    const std::string dest = other.empty() ? Path("dest") : other;
    ASSERT_EQ(Fvb("mv " + Path("photos/a/IMG.jpg") + " " + dest, out, true), 0) << out;

    ASSERT_EQ(Fvb("ls --json " + dest, out), 0) << out;
    EXPECT_TRUE(Has(out, "\"name\":\"IMG.jpg\"")) << out;
    EXPECT_TRUE(Has(out, "\"mark\":true")) << out;
    EXPECT_TRUE(Has(out, "\"comment\":\"桜の下で\"")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\"albums\":\\[\"[^\"]*Spring\"\\]"))) << out;
    ASSERT_EQ(Fvb("albums --json", out), 0);
    EXPECT_TRUE(Has(out, "\"path\":\"" + dest + "/IMG.jpg\"")) << out;
    EXPECT_FALSE(Has(out, Path("photos/a/IMG.jpg"))) << out;
    std::string after;
    ASSERT_EQ(Fvb("calendar --json", after), 0);
    EXPECT_TRUE(Has(after, "\"" + dest + "/IMG.jpg\"")) << after;
    EXPECT_FALSE(Has(after, Path("photos/a/IMG.jpg"))) << after;
    // the same days, with the same counts
    EXPECT_EQ(std::regex_replace(after, std::regex("\"/[^\"]*\""), "P"), std::regex_replace(cal, std::regex("\"/[^\"]*\""), "P"));
}
