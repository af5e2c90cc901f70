#pragma once
// What a drag of photos or of a folder carries, in plain C++ (the Qt drag in ui/ wraps it):
//
// - the program's own block: 32-bit little-endian words
//       0 source folder id, 1 source root id, 2 item count n, 3 the drag's random token,
//       4 .. 3+n item ids
//   4n + 16 bytes. The ids are positions in the current drag's record (1-based, 0 for none), never
//   addresses: a block is worth something only to the process that started the drag, only during
//   that drag, and only when every id is one of the record's.
// - the file list for other programs, as text/uri-list: local "file:" URLs, each byte of a path
//   that is not unreserved percent-encoded, so that names which are not UTF-8 travel byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

class TCatalogItem;
class TCustomFolder;

struct TDragBlock {
    uint32_t FolderId = 0, RootId = 0, Token = 0;
    std::vector<uint32_t> ItemIds;
};

std::string EncodeDragBlock(const TDragBlock& block);

enum class TDragBlockCheck { Ok, BadLength, BadToken, BadId };
// Reads a block and checks it against the current drag (its token and the number of items and
// folders its record holds). Only Ok fills out.
TDragBlockCheck DecodeDragBlock(const uint8_t* data, size_t size, uint32_t token, uint32_t itemCount,
                                uint32_t folderCount, TDragBlock& out);

// The current drag started by this process: what its block refers to. One at a time (the drag
// loop is modal); the record lives from BeginDrag to EndDrag.
struct TDragRecord {
    uint32_t Token = 0;
    TCustomFolder* SourceFolder = nullptr;
    TCustomFolder* SourceRoot = nullptr;
    std::vector<TCatalogItem*> Items;  // empty for a folder drag
    // what the drop target did (the effect code with its high bits), for the source to read
    uint32_t Effect = 0;
};

// Starts a record with a fresh random token and returns the block that names it.
TDragBlock BeginDrag(TCustomFolder* sourceFolder, TCustomFolder* sourceRoot, const std::vector<TCatalogItem*>& items);
// The record of the drag in progress, null when none; the target writes Effect into it.
TDragRecord* CurrentDrag();
// Ends the record; returns the effect the target reported (0 when none).
uint32_t EndDrag();
// The items and folders of a block of the current drag: false (and nothing set) for anything
// that is not exactly a block of it.
bool ResolveDragBlock(const std::string& bytes, std::vector<TCatalogItem*>& items, TCustomFolder*& sourceFolder,
                      TCustomFolder*& sourceRoot);

// text/uri-list of local paths (absolute), lines ended by CR LF
std::string MakeUriList(const std::vector<std::string>& paths);
// The local paths of a text/uri-list: "file:" URLs with no host or "localhost", percent-decoded
// as raw bytes; comments, other schemes, remote hosts, relative paths, paths with a NUL byte or
// a bad escape are left out. maxPaths bounds the result (the rest is left out too).
std::vector<std::string> ParseUriList(std::string_view text, size_t maxPaths = 1000000);

}  // namespace fv
