/*
 * Keeps the card's photo list for the service and turns it into XML and JSON. BuildCard reads
 * every JPEG under a folder into TCardPhoto records, with resource ids r0001, r0002, ... and file
 * names unique on the card. CardAdmin changes that list, its revision and NextCardRes from a map
 * of admin fields, returning an error text or "". CardResourceXml writes one photo as a resource
 * element, bending one attribute when the photo is marked bad, and CardJson reports the whole
 * card. All of this state lives in the TServiceState passed in.
 */
#include "card_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "image/jpeg_codec.h"
#include "metadata/jpeg_info.h"
#include "platform/datetime.h"

namespace fvs {

namespace fs = std::filesystem;

namespace {

// Moves the file clock's time onto the system clock by adding the difference between the two
// clocks' current times, truncates it to whole seconds and formats it as local time with no zone
// suffix.
std::string IsoTime(fs::file_time_type t) {
    auto sys = std::chrono::time_point_cast<std::chrono::seconds>(t - fs::file_time_type::clock::now() +
                                                                  std::chrono::system_clock::now());
    std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// The same "YYYY-MM-DDTHH:MM:SS" form, from a TDateTime instead of a file time.
std::string IsoDateTime(fv::TDateTime d) {
    fv::TDateTimeParts p = fv::DecodeDateTime(d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
    return buf;
}

// the facts of one JPEG file; false when it is not a picture the card would have sent
bool ReadCardPhoto(const fs::path& path, TCardPhoto& c) {
    // A file whose size cannot be read is not a card photo.
    std::error_code ec;
    c.Path = path.string();
    c.Size = fs::file_size(path, ec);
    if (ec) return false;
    c.ModifyTs = IsoTime(fs::last_write_time(path, ec));
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into memory because the header parser works on a byte buffer.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    try {
        // Any std::exception from the parser, such as a file that is no JPEG, leaves the file off
        // the card.
        fv::TJpegHeader h = fv::ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        c.Width = h.Width;
        c.Height = h.Height;
    } catch (const std::exception&) {
        return false;
    }
    uint8_t options = fv::jiExif;
    fv::TJpegInfoExRec rec;
    c.ShootingDt.clear();
    // A shooting date is set only when the EXIF read succeeds and gives a date above 0; otherwise
    // it stays empty. The record is freed after the read whether the read succeeded or not.
    if (fv::ReadJpegInfoExFromFile(c.Path, options, rec) && rec.ShootingDate > 0) c.ShootingDt = IsoDateTime(rec.ShootingDate);
    fv::FreeJpegInfoEx(rec);
    return true;
}

// name, or name with " (n)" before its extension, whichever no photo of the card has yet
std::string UniqueName(const std::vector<TCardPhoto>& card, const std::string& name) {
    // Numbers from 2 upward before the last dot: with "IMG.JPG" and "IMG (2).JPG" taken, the
    // result is "IMG (3).JPG". "a.b.jpg" gives "a.b (2).jpg", and a name without a dot gets " (2)"
    // at its end.
    std::set<std::string> taken;
    for (const TCardPhoto& p : card) taken.insert(p.FileName);
    if (!taken.count(name)) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken.count(candidate)) return candidate;
    }
}

// 1 gives "r0001"; from 10000 upward the number simply grows wider, so 10000 gives "r10000".
std::string ResIdOf(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "r%04d", n);
    return id;
}

// A linear search by id. The pointer it returns stays valid only until state.Card is changed.
TCardPhoto* FindPhoto(TServiceState& state, const std::string& resId) {
    for (TCardPhoto& p : state.Card)
        if (p.ResId == resId) return &p;
    return nullptr;
}

std::string Get(const std::map<std::string, std::string>& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

bool Has(const std::map<std::string, std::string>& f, const char* name) { return f.count(name) != 0; }

// The whole string must be a number: "12x" and "" fail. strtoll accepts leading blanks and a sign,
// so "-5" passes, and callers check ranges where one matters.
bool Number(const std::string& s, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return *end == 0;
}

}  // namespace

// Walks the folder tree and matches ".jpg" and ".jpeg" in any case. The paths are sorted, so the
// ids come out the same on every run. Files that fail ReadCardPhoto take no id, which keeps the
// ids consecutive.
std::vector<TCardPhoto> BuildCard(const std::string& photosDir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(photosDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        std::error_code fe;
        if (it->is_regular_file(fe) && (ext == ".jpg" || ext == ".jpeg")) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::vector<TCardPhoto> card;
    for (const fs::path& p : files) {
        TCardPhoto c;
        if (!ReadCardPhoto(p, c)) continue;  // not a picture the card would have sent
        c.ResId = ResIdOf(static_cast<int>(card.size()) + 1);
        // Photos with the same name in different subfolders get " (2)", " (3)", ... in the order
        // of their sorted paths.
        c.FileName = UniqueName(card, p.filename().string());
        card.push_back(c);
    }
    return card;
}

// Only ResId and the normal file name go through id. A "filename" mark writes BadText, or "../"
// before the plain name, without id. A "modifyts" mark with no text turns "2024-05-01T09:00:00"
// into "2024/05/01 09:00:00". A "revision" mark with no text writes revision 3 as "r3". An "image"
// mark writes a zero-length movie element in place of the image.
std::string CardResourceXml(const TCardPhoto& p, const std::function<std::string(const std::string&)>& id) {
    std::string fileName = id(p.FileName), modifyTs = p.ModifyTs, revision = std::to_string(p.Revision);
    bool image = true;
    if (p.Bad == "filename") fileName = p.BadText.empty() ? "../" + p.FileName : p.BadText;
    if (p.Bad == "modifyts") {
        modifyTs = p.BadText;
        if (modifyTs.empty()) {
            modifyTs = p.ModifyTs;  // the same moment with slashes
            std::replace(modifyTs.begin(), modifyTs.end(), '-', '/');
            std::replace(modifyTs.begin(), modifyTs.end(), 'T', ' ');
        }
    }
    if (p.Bad == "revision") revision = p.BadText.empty() ? "r" + revision : p.BadText;
    if (p.Bad == "image") image = false;
    std::string xml = "<resource resid=\"" + XmlEscape(id(p.ResId)) + "\" filename=\"" + XmlEscape(fileName) +
                      "\" filesize=\"" + std::to_string(p.Size) + "\" modifyts=\"" + XmlEscape(modifyTs) +
                      "\" revision=\"" + XmlEscape(revision) + "\">";
    if (image) {
        xml += "<image width=\"" + std::to_string(p.Width) + "\" height=\"" + std::to_string(p.Height) + "\"";
        // A photo with no shooting date gets no shootingdt attribute at all.
        if (!p.ShootingDt.empty()) xml += " shootingdt=\"" + XmlEscape(p.ShootingDt) + "\"";
        xml += "/>";
    } else {
        xml += "<movie length=\"0\"/>";  // a resource that is no picture
    }
    return xml + "</resource>";
}

// Returns "" on success and an error text otherwise; an error returned before the end leaves
// CardRevision unchanged. Without "op", only the older fields are handled and the card revision is
// not bumped at the end.
std::string CardAdmin(TServiceState& state, const std::map<std::string, std::string>& f) {
    const std::string op = Get(f, "op");
    long long n = 0;
    if (op.empty()) {
        // the older fields: the directory's revision, or one photo's revision bumped
        if (Has(f, "revision")) {
            if (!Number(Get(f, "revision"), n)) return "revision is not a number";
            // The value is narrowed to int and stored as given, with no range check.
            state.CardRevision = static_cast<int>(n);
        }
        if (Has(f, "resid")) {
            TCardPhoto* p = FindPhoto(state, Get(f, "resid"));
            if (!p) return "no such resid";
            ++p->Revision;
        }
        return "";
    }
    if (op == "generate") {
        // count must lie within 0..1000000. A count of 0 is allowed even on an empty card and
        // leaves the card empty.
        if (!Number(Get(f, "count"), n) || n < 0 || n > 1000000) return "count must be 0..1000000";
        std::vector<TCardPhoto> samples = state.Card;
        if (samples.empty() && n > 0) return "no sample photo to generate from";
        std::vector<TCardPhoto> card;
        card.reserve(static_cast<size_t>(n));
        // a fixed start, one photo a minute: the same card on every machine and every day
        const fv::TDateTime start = fv::EncodeDateTime(2024, 5, 1, 9, 0, 0);
        for (long long i = 0; i < n; ++i) {
            TCardPhoto c = samples[static_cast<size_t>(i) % samples.size()];
            char name[32];
            std::snprintf(name, sizeof name, "GEN_%06lld.JPG", i + 1);
            c.FileName = name;
            c.ResId = ResIdOf(static_cast<int>(i) + 1);
            c.Revision = 1;
            c.ModifyTs = IsoDateTime(start + static_cast<double>(i) / 1440.0);
            c.ShootingDt = c.ModifyTs;
            c.Bad.clear();
            c.BadText.clear();
            card.push_back(std::move(c));
        }
        state.Card = std::move(card);
        // New ids continue after the generated ones.
        state.NextCardRes = static_cast<int>(n) + 1;
    } else if (op == "add") {
        const std::string file = Get(f, "file");
        TCardPhoto c;
        if (file.empty() || !ReadCardPhoto(file, c)) return "file is no JPEG";
        // NextCardRes only grows, so the id of a removed photo is never handed out again.
        c.ResId = ResIdOf(state.NextCardRes++);
        c.FileName = UniqueName(state.Card, Has(f, "name") ? Get(f, "name") : fs::path(file).filename().string());
        state.Card.push_back(c);
    } else {
        TCardPhoto* p = FindPhoto(state, Get(f, "resid"));
        if (!p) return "no such resid";
        if (op == "remove") {
            // The index comes from the pointer's distance from the start of the vector's storage.
            state.Card.erase(state.Card.begin() + (p - state.Card.data()));
        } else if (op == "rename") {
            const std::string name = Get(f, "name");
            if (name.empty()) return "name is empty";
            p->FileName = name;
            ++p->Revision;
        } else if (op == "edit") {
            if (Has(f, "modifyts")) p->ModifyTs = Get(f, "modifyts");
            // "none" clears the shooting date, so the photo's XML then has no shootingdt
            // attribute.
            if (Has(f, "shootingdt")) p->ShootingDt = Get(f, "shootingdt") == "none" ? std::string() : Get(f, "shootingdt");
            // A width, height or file size that is not a number is silently ignored; the photo's
            // revision is still bumped.
            if (Has(f, "width") && Number(Get(f, "width"), n)) p->Width = static_cast<int>(n);
            if (Has(f, "height") && Number(Get(f, "height"), n)) p->Height = static_cast<int>(n);
            if (Has(f, "filesize") && Number(Get(f, "filesize"), n) && n >= 0) p->Size = static_cast<uint64_t>(n);
            ++p->Revision;
        } else if (op == "bump") {
            ++p->Revision;
        } else if (op == "bad") {
            const std::string value = Get(f, "value");
            if (value != "filename" && value != "modifyts" && value != "image" && value != "revision" && value != "none")
                return "value must be filename, modifyts, image, revision or none";
            // "none" clears the mark, and BadText is replaced with the "text" field in every case.
            p->Bad = value == "none" ? std::string() : value;
            p->BadText = Get(f, "text");
        } else {
            return "unknown op";
        }
    }
    // A successful op bumps the card's revision unless the field "bump" is exactly "0".
    if (Get(f, "bump") != "0") ++state.CardRevision;
    return "";
}

std::string CardJson(const TServiceState& state) {
    std::string out = "{\"dirid\":" + JsonString(state.CardDirId) + ",\"revision\":" + std::to_string(state.CardRevision) +
                      ",\"count\":" + std::to_string(state.Card.size()) + ",\"photos\":[";
    // a generated card of many photos is counted, not listed
    if (state.Card.size() <= 1000)
        for (size_t i = 0; i < state.Card.size(); ++i) {
            const TCardPhoto& p = state.Card[i];
            out += std::string(i ? "," : "") + "{\"resid\":" + JsonString(p.ResId) + ",\"filename\":" +
                   JsonString(p.FileName) + ",\"revision\":" + std::to_string(p.Revision) + ",\"modifyts\":" +
                   JsonString(p.ModifyTs) + ",\"shootingdt\":" + JsonString(p.ShootingDt) + ",\"bad\":" +
                   JsonString(p.Bad) + "}";
        }
    return out + "]}";
}

}  // namespace fvs
