/*
 * Turns a drag of catalog items into a small binary block and a text/uri-list, and turns both
 * back. BeginDrag refills the one shared record under gDragLock with a fresh nonzero token and the
 * non-null items, and returns a block whose ids are 1-based positions in that record.
 * ResolveDragBlock decodes a block through DecodeDragBlock against the same record and maps the
 * ids back to pointers. EndDrag clears the record and returns the effect stored in it. The
 * uri-list side keeps no state: MakeUriList writes file URLs, and ParseUriList reads them back to
 * local paths through LocalPathOf.
 */
#include "fileops/drag_data.h"

#include <mutex>
#include <random>

#include "platform/percent_encoding.h"

namespace fv {

namespace {

// Appends v as four bytes, lowest first, so the block is little-endian on any host; 0x01020304
// becomes the bytes 04 03 02 01.
void PutWord(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reverses PutWord, byte 0 being the lowest; the caller must make sure four bytes are there.
uint32_t GetWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The single drag record and whether it is live; every read and write of them in this file happens
// under gDragLock.
std::mutex gDragLock;
TDragRecord gDrag;
bool gDragActive = false;

// Draws again while the value is 0, because DecodeDragBlock refuses token 0 and a cleared record's
// token is 0, so a live drag never shares its token with "no drag".
uint32_t NewToken() {
    std::random_device rd;
    uint32_t t = 0;
    while (t == 0) t = rd();
    return t;
}

// Gives -1 for anything that is not a hex digit, and LocalPathOf refuses the whole URL on that.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the capitals of s are folded, not those of prefix, so prefix must be given in lower case,
// as "file:" and "localhost" are.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// the path of one file: URL, empty when it is not a local one or cannot be decoded
std::string LocalPathOf(std::string_view url) {
    if (!StartsWithNoCase(url, "file:")) return {};
    std::string_view rest = url.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return {};  // another machine's
        rest.remove_prefix(slash);
    }
    // Both forms must reach an absolute path, so "file:x" or a bare "file:" give empty.
    if (rest.empty() || rest[0] != '/') return {};
    // a query or fragment is no part of a file's name
    size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    std::string path;
    path.reserve(rest.size());
    // Escapes become raw bytes and other bytes are copied as they are: "%41%42" gives "AB".
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            if (i + 2 >= rest.size()) return {};  // an escape cut short
            int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return {};
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL byte, written or decoded from "%00", makes the whole URL give no path.
        if (c == '\0') return {};
        path += c;
    }
    return path;
}

}  // namespace

// Header words go in the order DecodeDragBlock reads them, then the ids; two items make 16 + 8 =
// 24 bytes, which is what the reserve asks for.
std::string EncodeDragBlock(const TDragBlock& block) {
    std::string out;
    out.reserve(16 + 4 * block.ItemIds.size());
    PutWord(out, block.FolderId);
    PutWord(out, block.RootId);
    PutWord(out, static_cast<uint32_t>(block.ItemIds.size()));
    PutWord(out, block.Token);
    for (uint32_t id : block.ItemIds) PutWord(out, id);
    return out;
}

// Checks length, then token, then ids, returning the first failure; out is assigned only at the
// end, so any failure leaves it untouched.
TDragBlockCheck DecodeDragBlock(const uint8_t* data, size_t size, uint32_t token, uint32_t itemCount,
                                uint32_t folderCount, TDragBlock& out) {
    // Four header words at least, and whole words only: 18 bytes is BadLength.
    if (!data || size < 16 || size % 4 != 0) return TDragBlockCheck::BadLength;
    const uint32_t n = GetWord(data + 8);
    // exactly the length the count states, and never more items than the drag holds
    if (n > itemCount || (size - 16) / 4 != n) return TDragBlockCheck::BadLength;
    // A block carrying 0 never matches, even when token is also 0.
    if (token == 0 || GetWord(data + 12) != token) return TDragBlockCheck::BadToken;
    TDragBlock b;
    b.FolderId = GetWord(data);
    b.RootId = GetWord(data + 4);
    b.Token = token;
    // Folder ids may be 0 (none) up to folderCount, while item ids start at 1.
    if (b.FolderId > folderCount || b.RootId > folderCount) return TDragBlockCheck::BadId;
    b.ItemIds.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = GetWord(data + 16 + 4 * i);
        // With itemCount 3, ids 1 to 3 pass and 0 or 4 give BadId.
        if (id == 0 || id > itemCount) return TDragBlockCheck::BadId;
        b.ItemIds.push_back(id);
    }
    out = std::move(b);
    return TDragBlockCheck::Ok;
}

// Replaces any earlier record outright, so only the latest drag's block resolves. Null items are
// dropped before numbering, so ids stay dense: items {a, null, b} give Items {a, b} and ids {1,
// 2}.
TDragBlock BeginDrag(TCustomFolder* sourceFolder, TCustomFolder* sourceRoot, const std::vector<TCatalogItem*>& items) {
    std::lock_guard<std::mutex> g(gDragLock);
    gDrag = TDragRecord();
    gDrag.Token = NewToken();
    gDrag.SourceFolder = sourceFolder;
    gDrag.SourceRoot = sourceRoot;
    for (TCatalogItem* it : items)
        if (it) gDrag.Items.push_back(it);
    gDragActive = true;
    TDragBlock b;
    b.Token = gDrag.Token;
    // Folder id 1 and root id 2 are the fixed values ResolveDragBlock compares against; 0 when the
    // pointer is null.
    b.FolderId = sourceFolder ? 1 : 0;
    b.RootId = sourceRoot ? 2 : 0;
    for (size_t i = 0; i < gDrag.Items.size(); ++i) b.ItemIds.push_back(static_cast<uint32_t>(i + 1));
    return b;
}

// The address is that of the one shared record, the same for every drag.
TDragRecord* CurrentDrag() {
    std::lock_guard<std::mutex> g(gDragLock);
    return gDragActive ? &gDrag : nullptr;
}

// Effect is read before the record is cleared; the cleared token 0 makes the ended drag's blocks
// fail to resolve.
uint32_t EndDrag() {
    std::lock_guard<std::mutex> g(gDragLock);
    uint32_t effect = gDragActive ? gDrag.Effect : 0;
    gDrag = TDragRecord();
    gDragActive = false;
    return effect;
}

bool ResolveDragBlock(const std::string& bytes, std::vector<TCatalogItem*>& items, TCustomFolder*& sourceFolder,
                      TCustomFolder*& sourceRoot) {
    std::lock_guard<std::mutex> g(gDragLock);
    if (!gDragActive) return false;
    TDragBlock b;
    // folder ids: 1 the source folder, 2 the source root
    if (DecodeDragBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), gDrag.Token,
                        static_cast<uint32_t>(gDrag.Items.size()), 2, b) != TDragBlockCheck::Ok)
        return false;
    // The folder ids must agree with the record exactly: a block naming folder 1 when the record
    // has no source folder is refused.
    if (b.FolderId != (gDrag.SourceFolder ? 1u : 0u) || b.RootId != (gDrag.SourceRoot ? 2u : 0u)) return false;
    // The list is built apart and the outputs are set only after every check, so false leaves them
    // as they were.
    std::vector<TCatalogItem*> list;
    // Decoding bounded each id to 1..Items.size(), so id - 1 is always a valid index.
    for (uint32_t id : b.ItemIds) list.push_back(gDrag.Items[id - 1]);
    items = std::move(list);
    sourceFolder = gDrag.SourceFolder;
    sourceRoot = gDrag.SourceRoot;
    return true;
}

std::string MakeUriList(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) {
        // Empty or relative paths are skipped; a kept path starts with '/', giving a URL with the
        // empty host that LocalPathOf accepts.
        if (p.empty() || p[0] != '/') continue;
        out += "file://";
        out += PercentEncode(p, "/");
        out += "\r\n";
    }
    return out;
}

// Lines end at LF, and a last line with no LF is read too. Reading stops once maxPaths paths are
// gathered; lines that give no path do not count toward that bound.
std::vector<std::string> ParseUriList(std::string_view text, size_t maxPaths) {
    std::vector<std::string> paths;
    size_t pos = 0;
    while (pos < text.size() && paths.size() < maxPaths) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // end + 1 may pass the size on a last line with no LF; the loop test then ends the loop.
        pos = end + 1;
        // CR LF or LF alone; blanks around the URL are no part of it
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Lines starting with '#' are comments in a uri-list.
        if (line.empty() || line[0] == '#') continue;
        std::string path = LocalPathOf(line);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace fv
