// fvb update on a library of its own: the first start's pictures folder, a pass without change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../library/library_test_util.h"

namespace fs = std::filesystem;

namespace {

struct FvbUpdate : fvtest::TempDirTest {
    std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(fs::exists(fvb)) << "fvb is missing beside the tests (it is built with them)";
        fs::create_directories(dir / "home/Pictures/2004");
        for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Fujifilm_FinePix6900ZOOM.jpg"})
            fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos" / name, dir / "home/Pictures" / name);
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_DIGITAL_IXUS_400.jpg", dir / "home/Pictures/2004/ixus.jpg");
    }
    std::string Env() const {
        return "HOME='" + Path("home") + "' XDG_DATA_HOME='" + Path("data") + "' XDG_CONFIG_HOME='" + Path("config") + "' ";
    }
    int Run(const std::string& args, std::string& out) {
        std::string cmd = Env() + fvb + " " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        out.clear();
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(FvbUpdate, TheFirstPassFilesThePicturesFolderAndTheNextChangesNothing) {
    std::string out;
    ASSERT_EQ(Run("update --json", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"phases\":[0,")) << out;
    EXPECT_TRUE(Has(out, "\"photos\":4,")) << out;
    EXPECT_TRUE(Has(out, "\"first_start_folder\":\"" + Path("home/Pictures") + "\"")) << out;
    EXPECT_TRUE(Has(out, "\"cancelled\":false")) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    EXPECT_TRUE(Has(out, "2001/02/19  1")) << out;
    EXPECT_TRUE(Has(out, "2004/08/27  1")) << out;

    ASSERT_EQ(Run("update --json", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"phases\":[0,2],\"changes\":0,")) << out;
    EXPECT_TRUE(Has(out, "\"first_start_folder\":null")) << out;
}
