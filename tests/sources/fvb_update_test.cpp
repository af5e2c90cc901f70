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

// Runs the built fvb binary in a shell with HOME and the XDG data and config directories inside
// the temporary directory, so its library and settings stay there. SetUp puts three sample photos
// in home/Pictures and a fourth under its 2004 subfolder.
struct FvbUpdate : fvtest::TempDirTest {
    std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    void SetUp() override {
        TempDirTest::SetUp();
        // Fails early with a message instead of letting every Run report a shell error.
        ASSERT_TRUE(fs::exists(fvb)) << "fvb is missing beside the tests (it is built with them)";
        fs::create_directories(dir / "home/Pictures/2004");
        for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Fujifilm_FinePix6900ZOOM.jpg"})
            fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos" / name, dir / "home/Pictures" / name);
        fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Canon_DIGITAL_IXUS_400.jpg", dir / "home/Pictures/2004/ixus.jpg");
    }
    std::string Env() const {
        // Each path is wrapped in single quotes and the assignments prefix the command, so they
        // apply only to that fvb process.
        return "HOME='" + Path("home") + "' XDG_DATA_HOME='" + Path("data") + "' XDG_CONFIG_HOME='" + Path("config") + "' ";
    }
    int Run(const std::string& args, std::string& out) {
        // stderr is discarded, so `out` holds only what fvb printed to stdout.
        std::string cmd = Env() + fvb + " " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        out.clear();
        char buf[4096];
        // Reads in 4096-byte chunks until fread returns 0, appending the exact byte count each
        // time.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = pclose(p);
        // Returns fvb's exit code, or -1 when the process did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(FvbUpdate, TheFirstPassFilesThePicturesFolderAndTheNextChangesNothing) {
    std::string out;
    // The first run registers home/Pictures as its first-start folder and files all four photos.
    ASSERT_EQ(Run("update --json", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"phases\":[0,")) << out;
    EXPECT_TRUE(Has(out, "\"photos\":4,")) << out;
    EXPECT_TRUE(Has(out, "\"first_start_folder\":\"" + Path("home/Pictures") + "\"")) << out;
    EXPECT_TRUE(Has(out, "\"cancelled\":false")) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    // The calendar output lists a date followed by its photo count.
    EXPECT_TRUE(Has(out, "2001/02/19  1")) << out;
    EXPECT_TRUE(Has(out, "2004/08/27  1")) << out;

    ASSERT_EQ(Run("update --json", out), 0) << out;
    // The second run reports exactly two phases and zero changes, and names no first-start folder.
    EXPECT_TRUE(Has(out, "\"phases\":[0,2],\"changes\":0,")) << out;
    EXPECT_TRUE(Has(out, "\"first_start_folder\":null")) << out;
}

TEST_F(FvbUpdate, AlbumsOfTheSiblingProductShowWithTitlesGroupsAndCommentsAndABadDataDirEndsTheImport) {
    const fs::path pelmor = dir / "data/Kestrona/PELMOR";
    fvtest::WriteFile(pelmor / "P1/Profile.dat", "ProgramName=Mirabelo Photo\r\n");
    // The empty DataDir is accepted, while the "/" of the next shelf is refused.
    fvtest::WriteFile(pelmor / "P1/data01/BKSPROF.DAT", "bksname=Trips\r\nDataDir=\r\n");
    fvtest::WriteFile(pelmor / "P1/data02/BKSPROF.DAT", "bksname=Everything\r\nDataDir=/\r\n");
    const fs::path album = pelmor / "P1/data01/Sea";
    fs::create_directories(album);
    fs::copy_file(fs::path(FV_TESTDATA_DIR) / "photos/Nikon_D70.jpg", album / "sea.jpg");
    fvtest::WriteFile(album / "sea.txt", "by the sea");
    // A 4096-byte zero block with "Sea" at offset 12, followed by one 269-byte record. The
    // record's first two bytes hold its length low byte first (0x0D, 0x01), and "sea.jpg" sits at
    // offset 8.
    std::string mm(4096, '\0');
    mm.replace(12, 3, "Sea");
    std::string rec(8 + 261, '\0');
    rec[0] = static_cast<char>(rec.size());
    rec[1] = static_cast<char>(rec.size() >> 8);
    rec.replace(8, 7, "sea.jpg");
    fvtest::WriteFile(album / "MMalbum", mm + rec);
    // A link from the album back to itself; the import must still finish.
    fs::create_directory_symlink(album, album / "loop");

    std::string out;
    ASSERT_EQ(Run("update --json", out), 0) << out;
    EXPECT_TRUE(Has(out, "\"albums\":3,")) << out;  // product, shelf, album; the shelf of "/" is refused
    EXPECT_TRUE(Has(out, "\"import_complete\":true")) << out;
    ASSERT_EQ(Run("albums --json", out), 0);
    EXPECT_TRUE(Has(out, "\"title\":\"Mirabelo Photo\"")) << out;
    EXPECT_TRUE(Has(out, "\"title\":\"Trips\"")) << out;
    // The album's description is its folder path with a trailing slash, and its single item has
    // group 0.
    EXPECT_TRUE(Has(out, "\"title\":\"Sea\",\"description\":\"" + (album.string() + "/") + "\"")) << out;
    EXPECT_TRUE(Has(out, "\"items\":[{\"path\":\"" + (album / "sea.jpg").string() + "\",\"group\":0}]")) << out;
    EXPECT_FALSE(Has(out, "\"title\":\"Everything\"")) << out;
    ASSERT_EQ(Run("ls --json '" + album.string() + "'", out), 0);
    // The text file beside the photo, with the same base name, becomes the photo's comment.
    EXPECT_TRUE(Has(out, "\"comment\":\"by the sea\"")) << out;
    ASSERT_EQ(Run("calendar", out), 0);
    EXPECT_TRUE(Has(out, "2008/03/15  2")) << out;  // the album's photo and the pictures folder's
    // the pictures folder (registered on the first start) keeps its photos in the calendar
    EXPECT_TRUE(Has(out, "2004/08/27  1")) << out;
}
