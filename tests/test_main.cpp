// Entry of every test program: GoogleTest plus a private $HOME/$XDG_* per run so
// that no test touches the user's own registry, data or log folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// LeakSanitizer (the sanitizer builds): the HEVC encoder that libheif loads to write the tests' HEIC
// files keeps a few blocks for the life of the process; they are the library's, not ours
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/fv-test-home-XXXXXX";
    if (const char* home = mkdtemp(tmpl)) {
        std::string h = home;
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
    }
    // the web views of the UI tests (and of the browsers they start) run without a GPU, and as root
    // without the engine's sandbox, which refuses to start there; the program itself sets neither
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::string cleanup = std::string("rm -rf '") + tmpl + "'";
    if (std::system(cleanup.c_str()) != 0) {
        // leaving a temporary folder behind is not a test failure
    }
    return rc;
}
