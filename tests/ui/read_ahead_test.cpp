// The read-ahead of a cold start: which files it asks for and that it never blocks on or reads
// anything but regular files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ui/main/read_ahead.h"
#include "ui_test_app.h"

using namespace fv;
namespace fs = std::filesystem;

TEST(ReadAhead, MappedFilesAreThePathsOfFileMappingsCodeFirstEachOnce) {
    const std::string maps =
        "55d0c0000000-55d0c0100000 r--p 00000000 08:01 100 /usr/bin/folvane-browser\n"
        "55d0c0100000-55d0c0200000 r-xp 00100000 08:01 100 /usr/bin/folvane-browser\n"
        "7f0000000000-7f0000100000 r--p 00000000 08:01 200 /usr/share/locale/ja/data file.bin\n"
        "7f0000100000-7f0000200000 r-xp 00000000 08:01 300 /usr/lib/libQt6Core.so.6\n"
        "7f0000200000-7f0000300000 rw-p 00000000 00:00 0 \n"
        "7f0000300000-7f0000400000 rw-p 00000000 00:00 0 [heap]\n"
        "7f0000400000-7f0000500000 r--s 00000000 00:05 400 /memfd:wayland (deleted)\n"
        "7f0000500000-7f0000600000 r--p 00000000 08:01 500 /tmp/gone.so (deleted)\n"
        "7f0000600000-7f0000700000 r--p 00000000 00:00 0 /dev/zero\n"
        "broken line\n";
    EXPECT_EQ(MappedFiles(maps), (std::vector<std::string>{"/usr/bin/folvane-browser", "/usr/lib/libQt6Core.so.6",
                                                           "/usr/share/locale/ja/data file.bin"}));
    EXPECT_TRUE(MappedFiles("").empty());
}

TEST(ReadAhead, OnlyRegularFilesEachOnceAndAStopEndsTheList) {
    const fs::path dir = fs::temp_directory_path() / ("fv-readahead-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "a.bin", std::ios::binary) << std::string(10000, 'a'); }
    { std::ofstream(dir / "b.bin", std::ios::binary) << std::string(300, 'b'); }
    { std::ofstream(dir / "empty.bin", std::ios::binary); }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it for reading would wait for a writer
    const std::vector<std::string> files = {(dir / "a.bin").string(), (dir / "fifo").string(), (dir / "a.bin").string(),
                                            dir.string(), (dir / "missing").string(), (dir / "empty.bin").string(),
                                            (dir / "b.bin").string(), "/dev/zero", ""};
    TReadAheadFigures f = ReadAheadFiles(files, 4096);
    EXPECT_EQ(f.Files, 2);
    EXPECT_EQ(f.Bytes, 4096 + 300);  // a.bin up to the cap
    std::atomic<bool> stop{true};
    f = ReadAheadFiles(files, 4096, &stop);
    EXPECT_EQ(f.Files, 0);
    fs::remove_all(dir);
}

TEST(ReadAhead, TheFirstShowsWorkerAsksForTheProgramsOwnLibrariesAndEnds) {
    test::App();
    TFirstShowReadAhead ahead;
    const TReadAheadFigures f = ahead.Wait();
    // at least the test program itself and Qt's libraries are mapped
    EXPECT_GE(f.Files, 3);
    EXPECT_GT(f.Bytes, 1 << 20);
    // a second wait and the destructor find the worker gone
    EXPECT_EQ(ahead.Wait().Files, f.Files);
}
