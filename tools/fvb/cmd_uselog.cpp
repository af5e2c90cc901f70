// fvb uselog: the usage log of the browser's log folder, the running one ("FVBLOG") and the
// closed ones (".upl") waiting to be posted.
//   --json     one JSON object
//   --send     post the closed logs once (what the log saver does each round)
//   --folder DIR   another log folder
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "core/config.h"
#include "service/usage_log.h"

namespace fv::fvb {

namespace {

// Builds one log's entry from the upload record and page counters read through the item, either as
// one JSON object or as a header line followed by one tab-separated line per page kind and per
// upload. Page kinds are the indices 0, 1 and 2 in both forms, and kPages labels them in that same
// order.
std::string Describe(TFVBLogItem& log, const std::string& name, bool json) {
    TUploadTimeRecord up = log.GetUploadTimeRecord();
    if (json) {
        std::string s = "{\"file\":" + JsonString(name) + ",\"longsessionid\":" + JsonString(log.LongSessionId()) +
                        ",\"logurl\":" + JsonString(log.LogUrl()) + ",\"pages\":[";
        // A comma is put only before the second and later elements, so three pages give
        // "[{..},{..},{..}]" and an upload record with Count 0 gives an empty "uploads" array.
        for (int p = 0; p < 3; ++p)
            s += (p ? "," : "") + std::string("{\"number\":") + std::to_string(log.GetPageCount(p)) +
                 ",\"seconds\":" + std::to_string(log.GetPageSecond(p)) + "}";
        s += "],\"uploads\":[";
        for (int i = 0; i < up.Count; ++i)
            s += (i ? "," : "") + std::string("{\"photos\":") + std::to_string(up.PhotoCounts[i]) +
                 ",\"seconds\":" + std::to_string(up.Seconds[i]) + "}";
        return s + "]}";
    }
    std::string s = name + "\tlongsession " + log.LongSessionId() + "\tlogurl " + log.LogUrl() + "\n";
    static const char* const kPages[3] = {"FolvaneDotNet", "PhotoLibrary", "BgmLibrary"};
    for (int p = 0; p < 3; ++p)
        s += std::string("  ") + kPages[p] + "\t" + std::to_string(log.GetPageCount(p)) + " visits\t" +
             std::to_string(log.GetPageSecond(p)) + " s\n";
    for (int i = 0; i < up.Count; ++i)
        s += "  upload\t" + std::to_string(up.PhotoCounts[i]) + " photos\t" + std::to_string(up.Seconds[i]) + " s\n";
    return s;
}

}  // namespace

// Exit status: 2 for an unknown argument or a "--folder" without a value, 1 when at least one log
// file could not be read, else 0. The listing is printed only after every file has been read.
int CmdUseLog(const TArgs& args) {
    bool json = false, send = false;
    std::string folder;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") json = true;
        else if (args[i] == "--send") send = true;
        else if (args[i] == "--folder" && i + 1 < args.size()) folder = args[++i];
        else {
            std::fprintf(stderr, "usage: fvb uselog [--json] [--send] [--folder DIR]\n");
            return 2;
        }
    }
    // Without "--folder" the configured log folder is used. Trailing slashes are trimmed, but a
    // folder of just "/" keeps its slash because of the size check.
    if (folder.empty()) folder = TFolvaneConfigItem().GetLogFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The posting round runs before the folder is listed, so the listing shows the logs that are
    // still there after it.
    if (send) TFVBLogSaver(folder).SaveAll();
    std::vector<std::string> out;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // The error-code form never throws: a missing or unreadable folder gives no files, and an
    // error while stepping ends the listing at that point.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == "FVBLOG" || it->path().extension() == ".upl") files.push_back(it->path());
    // Sorting by full path makes the order of the output the same on every run, whatever order the
    // directory gives.
    std::sort(files.begin(), files.end());
    int bad = 0;
    for (const auto& f : files) {
        // A fresh item for each file, so nothing read from one log carries over into the next.
        TFVBLogItem log(folder);
        if (!log.InportDataFromFile(f.string())) {
            ++bad;
            // An unreadable file still gets an entry, in the chosen format, so the output accounts
            // for every file found.
            out.push_back(json ? "{\"file\":" + JsonString(f.filename().string()) + ",\"error\":\"unreadable\"}"
                               : f.filename().string() + "\tunreadable\n");
            continue;
        }
        out.push_back(Describe(log, f.filename().string(), json));
    }
    if (json) {
        // JSON mode wraps every entry in one object with the folder; text mode prints each entry's
        // lines as Describe built them.
        std::printf("{\"folder\":%s,\"logs\":[", JsonString(folder).c_str());
        for (size_t i = 0; i < out.size(); ++i) std::printf("%s%s", i ? "," : "", out[i].c_str());
        std::printf("]}\n");
    } else {
        for (const auto& s : out) std::printf("%s", s.c_str());
    }
    return bad ? 1 : 0;
}

}  // namespace fv::fvb
