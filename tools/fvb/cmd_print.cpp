// fvb print runs fvb-print, the printing program beside fvb (in the build tree) or in
// libexec/fvb (installed): fvb itself stays free of Qt's GUI libraries.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "commands.h"

namespace fv::fvb {

int CmdPrint(const TArgs& args) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> candidates;
    if (!ec) {
        candidates.push_back(self.parent_path() / "fvb-print");
        candidates.push_back(self.parent_path().parent_path() / "libexec/fvb/fvb-print");
    }
    for (const fs::path& p : candidates) {
        if (::access(p.c_str(), X_OK) != 0) continue;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(p.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(p.c_str(), argv.data());
        std::fprintf(stderr, "fvb print: cannot run %s: %s\n", p.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "fvb print: the printing program fvb-print is not installed\n");
    return 1;
}

}  // namespace fv::fvb
