// libFuzzer target: the sibling product's files as the album importer reads them. The first byte
// picks the file: 0 "MMalbum" (album name and entry records), 1 a text file ("Profile.dat",
// "BKSPROF.DAT", a comment: CP932 unless UTF-8), 2 an album name made safe; the rest is its body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sources/album_importer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    if (size == 0) return 0;
    const uint8_t selector = data[0] % 3;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (selector) {
        case 0: {
            TMirabeloAlbumFile f = ParseMirabeloAlbum(body, "/album");
            if (f.Entries.size() > static_cast<size_t>(TMirabeloAlbumInporter::kMaxEntries)) std::abort();
            for (const TMirabeloEntry& e : f.Entries)
                if (e.Path.empty() || e.Index < 0) std::abort();
            break;
        }
        case 1: {
            size_t total = 0;
            for (const std::string& l : DecodeTextLines(body)) total += l.size();
            (void)total;
            break;
        }
        default: {
            std::string safe = MakeSafeAlbumName(body);
            if (safe.size() != body.size() || safe.find_first_of("\"*?\\/:<>|") != std::string::npos) std::abort();
            break;
        }
    }
    return 0;
}
