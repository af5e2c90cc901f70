/*
 * Keeps, under one mutex, what the upload handlers report about each received file and serves it
 * back over admin routes. RecordReceived replaces a resource and slot's entry with the latest
 * file's size, hash and JPEG size, counts repeats, and can copy the bytes to a folder. TInFlight
 * objects track concurrent uploads and their peak in two atomics. The admin POST changes the flag
 * and limits that GiveLongSession and UploadLimits return, and ResetUploadFacts restores all of it
 * to defaults.
 */
#include "upload_facts.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "service_state.h"

namespace fvs {
namespace {

struct TReceived {
    uint64_t Size = 0;
    std::string Sha256;
    int Width = 0, Height = 0, Count = 0;
};

std::mutex gLock;
// Keyed by resource and kind joined with a space; std::map keeps the listing sorted by that key.
std::map<std::string, TReceived> gReceived;  // "res kind"
std::string gKeepDir;
std::atomic<int> gInFlight{0}, gMaxInFlight{0};
bool gLongSession = true;
TUploadLimits gLimits;

// admin fields come as query, url-encoded or multipart fields
bool Has(const httplib::Request& req, const char* name) { return req.has_param(name) || req.has_file(name); }
std::string Param(const httplib::Request& req, const char* name) {
    if (req.has_param(name)) return req.get_param_value(name);
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

bool ParseSize(const std::string& t, int& w, int& h) {
    return std::sscanf(t.c_str(), "%dx%d", &w, &h) == 2;
}

}  // namespace

void SetKeepUploadsDir(const std::string& dir) { gKeepDir = dir; }
const std::string& KeepUploadsDir() { return gKeepDir; }

// Walks the marker segments after the FFD8 start. Each segment is FF, a marker byte and a two-byte
// big-endian length that counts itself, so FFE0 with length 16 at offset 2 moves on to offset 20.
bool JpegSizeOf(const std::string& p, int& width, int& height) {
    auto u = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])); };
    if (p.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= p.size()) {
        if (u(i) != 0xFF) return false;
        unsigned m = u(i + 1);
        // Extra FF fill bytes before a marker are skipped one at a time.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        size_t len = (u(i + 2) << 8) | u(i + 3);
        // SOF markers; C4, C8 and CC fall in the same range but carry no frame size.
        if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // Height and width sit at i+5..i+8, after the length and precision byte, so nine bytes
            // must be present.
            if (i + 9 > p.size()) return false;
            height = static_cast<int>((u(i + 5) << 8) | u(i + 6));
            width = static_cast<int>((u(i + 7) << 8) | u(i + 8));
            return true;
        }
        // A length under 2 would not move past the segment.
        if (len < 2) return false;
        i += 2 + len;
    }
    return false;
}

void RecordReceived(const std::string& resUuid, const std::string& kind, const TFormFile& file) {
    std::lock_guard g(gLock);
    // Size, hash and dimensions describe only the last file; Count grows with each repeat.
    TReceived& r = gReceived[resUuid + " " + kind];
    r.Size = file.Size;
    r.Sha256 = file.Sha256;
    r.Width = file.JpegWidth;
    r.Height = file.JpegHeight;
    ++r.Count;
    if (!gKeepDir.empty() && !file.Bytes.empty()) {
        // The name is the same for each resource and slot, so a repeat upload overwrites the kept
        // copy.
        std::ofstream out(gKeepDir + "/" + resUuid + "_" + kind + ".jpg", std::ios::binary);
        out.write(file.Bytes.data(), static_cast<std::streamsize>(file.Bytes.size()));
    }
}

TInFlight::TInFlight() {
    int now = ++gInFlight;
    int seen = gMaxInFlight.load();
    // On failure compare_exchange_weak reloads seen; the loop ends once the peak is at least now.
    while (now > seen && !gMaxInFlight.compare_exchange_weak(seen, now)) {
    }
}
TInFlight::~TInFlight() { --gInFlight; }

void ResetUploadFacts() {
    std::lock_guard g(gLock);
    gReceived.clear();
    // The peak restarts from the uploads still running rather than from zero.
    gMaxInFlight = gInFlight.load();
    gLongSession = true;
    gLimits = TUploadLimits();
}

bool GiveLongSession() {
    std::lock_guard g(gLock);
    return gLongSession;
}
TUploadLimits UploadLimits() {
    std::lock_guard g(gLock);
    return gLimits;
}

void UploadAdminRoutes(httplib::Server& svr) {
    svr.Post("/_admin/limits", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard g(gLock);
        // Only the fields present change; the others keep their values.
        if (Has(req, "background")) gLongSession = Param(req, "background") == "true";
        if (Has(req, "original")) ParseSize(Param(req, "original"), gLimits.OrgWidth, gLimits.OrgHeight);
        // atoi gives 0 for non-numeric text.
        if (Has(req, "quality")) gLimits.OrgQuality = std::atoi(Param(req, "quality").c_str());
        if (Has(req, "thumbs")) {
            gLimits.Thumbs.clear();
            std::stringstream list(Param(req, "thumbs"));
            std::string one;
            // Entries that don't parse as WxH are skipped, and reading stops once seven are kept.
            while (std::getline(list, one, ',') && gLimits.Thumbs.size() < 7) {
                int w = 0, h = 0;
                if (ParseSize(one, w, h)) gLimits.Thumbs.emplace_back(w, h);
            }
        }
        res.set_content("{\"ok\":true}", "application/json");
    });
    // one line per received file: resource, slot, bytes, sha-256, width, height, times received
    svr.Get("/_admin/uploads", [](const httplib::Request&, httplib::Response& res) {
        std::ostringstream o;
        o << "maxinflight " << gMaxInFlight.load() << "\n";
        o << "inflight " << gInFlight.load() << "\n";
        std::lock_guard g(gLock);
        for (const auto& [k, r] : gReceived)
            o << k << " " << r.Size << " " << r.Sha256 << " " << r.Width << " " << r.Height << " " << r.Count << "\n";
        res.set_content(o.str(), "text/plain");
    });
}

}  // namespace fvs
