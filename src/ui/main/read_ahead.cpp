#include "ui/main/read_ahead.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "core/log.h"
#include "platform/os_thread.h"

namespace fv {
namespace {

// the first show's fonts (the window's own family, plain and bold); their configuration is loaded
// on the way, which Qt's font database then finds done
std::vector<std::string> UiFontFiles() {
    std::vector<std::string> out;
    if (!FcInit()) return out;
    for (const char* name : {"Noto Sans CJK JP", "Noto Sans CJK JP:bold", "sans-serif"}) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
        if (!pattern) continue;
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                out.emplace_back(reinterpret_cast<const char*>(file));
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    return out;
}

std::string ReadProcMaps() {
    std::ifstream in("/proc/self/maps");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// the plug-ins a window's first show loads: the platform, its integrations, the image formats,
// the platform theme and the input context
std::vector<std::string> PluginFiles() {
    std::vector<std::string> out;
    const QString top = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QString platform = QGuiApplication::platformName();
    for (const char* sub : {"platforms", "xcbglintegrations", "imageformats", "platformthemes", "platforminputcontexts",
                            "iconengines", "styles"}) {
        const QDir dir(top + QLatin1Char('/') + QLatin1String(sub));
        for (const QString& name : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            // of the platforms only the one in use
            if (QLatin1String(sub) == QLatin1String("platforms") && !platform.isEmpty() && !name.contains(platform)) continue;
            out.push_back(dir.filePath(name).toStdString());
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> MappedFiles(const std::string& mapsText) {
    std::vector<std::string> code, data;
    std::unordered_set<std::string> seen;
    std::istringstream lines(mapsText);
    std::string line;
    while (std::getline(lines, line)) {
        // "start-end perms offset dev inode path"; only mappings of files (a path starting with "/")
        std::istringstream f(line);
        std::string range, perms, offset, dev, inode;
        if (!(f >> range >> perms >> offset >> dev >> inode)) continue;
        std::string path;
        std::getline(f >> std::ws, path);
        if (path.empty() || path.front() != '/' || inode == "0") continue;
        if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) continue;
        if (!seen.insert(path).second) {
            // a file mapped for its code after a first data mapping moves to the code list
            if (perms.size() > 2 && perms[2] == 'x') {
                auto at = std::find(data.begin(), data.end(), path);
                if (at != data.end()) {
                    data.erase(at);
                    code.push_back(path);
                }
            }
            continue;
        }
        (perms.size() > 2 && perms[2] == 'x' ? code : data).push_back(path);
    }
    code.insert(code.end(), data.begin(), data.end());
    return code;
}

TReadAheadFigures ReadAheadFiles(const std::vector<std::string>& files, int64_t capBytes, const std::atomic<bool>* stop) {
    TReadAheadFigures fig;
    const auto t0 = std::chrono::steady_clock::now();
    std::unordered_set<std::string> seen;
    for (const std::string& path : files) {
        if (stop && stop->load()) break;
        if (path.empty() || !seen.insert(path).second) continue;
        // never blocks on a FIFO or a device: regular files only, opened without waiting
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const int64_t len = std::min<int64_t>(st.st_size, capBytes);
            // the kernel reads the pages in large requests; nothing is copied here
            if (::posix_fadvise(fd, 0, static_cast<off_t>(len), POSIX_FADV_WILLNEED) == 0) {
                ++fig.Files;
                fig.Bytes += len;
            }
        }
        ::close(fd);
    }
    fig.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return fig;
}

TFirstShowReadAhead::TFirstShowReadAhead() {
    // asked of Qt here, on its thread; the worker only touches files
    std::vector<std::string> plugins = PluginFiles();
    FThread = std::thread([this, plugins = std::move(plugins)] {
        SetCurrentThreadName("FvReadAhead");
        try {
            // in the order the first show needs them: fonts, plug-ins, then the libraries' pages
            std::vector<std::string> files = UiFontFiles();
            files.insert(files.end(), plugins.begin(), plugins.end());
            const std::vector<std::string> mapped = MappedFiles(ReadProcMaps());
            files.insert(files.end(), mapped.begin(), mapped.end());
            constexpr int64_t kCap = 64ll << 20;
            FFigures = ReadAheadFiles(files, kCap, &FStop);
        } catch (const std::exception& e) {
            WriteLogFailed("TFirstShowReadAhead", e);
        }
    });
}

TFirstShowReadAhead::~TFirstShowReadAhead() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
}

TReadAheadFigures TFirstShowReadAhead::Wait() {
    if (FThread.joinable()) FThread.join();
    return FFigures;
}

}  // namespace fv
