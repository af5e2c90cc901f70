#pragma once
// The private test scheduler (scripts/test-cupsd.sh) for one test: started in a fresh folder,
// CUPS_SERVER pointing at it for this process and the programs it starts, stopped at the end.
// Its queues keep every document they were given (DIR/spool/d<job>-001).
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fvtest {

namespace fs = std::filesystem;

// runs a shell command line; its standard output (and error with 2>&1 in the line)
inline std::string Sh(const std::string& line, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TTestPrinter {
public:
    TTestPrinter() {
        char tmpl[] = "/tmp/fv-cups-XXXXXX";
        FDir = ::mkdtemp(tmpl);
        int rc = 0;
        const std::string out = Sh(Quote(Script()) + " start " + Quote(FDir.string()) + " 2>&1", &rc);
        FStarted = rc == 0;
        if (!FStarted) {
            FError = out;
            return;
        }
        ::setenv("CUPS_SERVER", (FDir / "cups.sock").c_str(), 1);
        // libcups keeps the server per thread from its first call: this thread's anew
        cupsSetServer((FDir / "cups.sock").c_str());
    }
    ~TTestPrinter() {
        Stop();
        ::unsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    void Stop() { Sh(Quote(Script()) + " stop " + Quote(FDir.string()) + " 2>&1"); }
    bool Started() const { return FStarted; }
    const std::string& Error() const { return FError; }
    const fs::path& Dir() const { return FDir; }
    // the documents the scheduler was given, in job order
    std::vector<fs::path> Documents() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(FDir / "spool", ec))
            if (e.path().filename().string().rfind("d", 0) == 0) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string Script() { return std::string(FV_SOURCE_DIR) + "/scripts/test-cupsd.sh"; }

private:
    fs::path FDir;
    bool FStarted = false;
    std::string FError;
};

// "Title:  Folvane Browser" -> "Folvane Browser"
inline std::string PdfInfoField(const fs::path& pdf, const std::string& field) {
    const std::string info = Sh("pdfinfo " + Quote(pdf.string()) + " 2>/dev/null");
    const size_t at = info.find(field + ":");
    if (at == std::string::npos) return {};
    size_t b = info.find_first_not_of(' ', at + field.size() + 1);
    const size_t e = info.find('\n', at);
    return info.substr(b, e - b);
}

}  // namespace fvtest
