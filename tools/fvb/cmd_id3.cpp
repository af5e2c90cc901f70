// fvb id3: the ID3 titles and text frames of music files, as the music library reads them.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "metadata/buffered_stream.h"
#include "metadata/id3.h"

namespace fv::fvb {

namespace {

// Any exception while opening or reading throws away the frames read so far, keeps only the
// message in Error and returns false.
bool ReadTag(const std::string& path, TId3Tag& tag) {
    try {
        TFileStream file(path, TFileStream::fmOpenRead);
        TBufferedStream s(file, 4096, 0);
        ReadId3Tag(s, tag);
    } catch (const std::exception& e) {
        tag = TId3Tag{};
        tag.Error = e.what();
        return false;
    }
    return true;
}

// The title is the value of the first TIT2 frame, or empty when there is none.
std::string Title(const TId3Tag& tag) {
    for (const TId3TextFrame& f : tag.Texts)
        if (f.Id == "TIT2") return f.Value;
    return std::string();
}

}  // namespace

// The arguments are read as in fvb exif: --json, a lone "-" as a file, and any other dash word is
// rejected.
int CmdId3(const TArgs& args) {
    bool json = false;
    std::vector<std::string> files;
    for (const auto& a : args) {
        if (a == "--json") json = true;
        else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "fvb id3: unknown option \"%s\"\n", a.c_str());
            return 2;
        } else files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: fvb id3 [--json] FILE...\n");
        return 2;
    }
    int status = 0;
    if (json) std::printf("[");
    bool first = true;
    for (const auto& path : files) {
        TId3Tag tag;
        const bool opened = ReadTag(path, tag);
        // Only a file that could not be read sets the status to 1. An error text left by a read
        // that did not throw is printed but does not change the status.
        if (!opened) status = 1;
        if (!tag.Error.empty()) std::fprintf(stderr, "fvb id3: %s: %s\n", path.c_str(), tag.Error.c_str());
        if (json) {
            std::printf("%s\n {\"file\": %s, \"tag\": %s, \"version\": %d, \"title\": %s, \"frames\": [", first ? "" : ",",
                        JsonString(path).c_str(), tag.Present ? "true" : "false", tag.Version,
                        JsonString(Title(tag)).c_str());
            for (size_t i = 0; i < tag.Texts.size(); ++i) {
                const TId3TextFrame& f = tag.Texts[i];
                std::printf("%s{\"id\": %s, \"label\": %s, \"value\": %s}", i ? ", " : "", JsonString(f.Id).c_str(),
                            JsonString(Id3FrameLabel(f.Id)).c_str(),
                            JsonString(f.Id == "TLEN" ? Id3LengthValue(f.Value) : f.Value).c_str());
            }
            std::printf("], \"error\": %s}", JsonString(tag.Error).c_str());
            first = false;
            continue;
        }
        // In text mode a file that could not be read prints nothing but its error.
        if (!opened) continue;
        std::printf("%s\n", path.c_str());
        std::string lines = Id3InfoLines(tag);
        std::string out;
        // Carriage returns in the info lines are dropped, so the output has plain newline line
        // ends.
        for (char c : lines)
            if (c != '\r') out += c;
        std::fputs(out.c_str(), stdout);
    }
    if (json) std::printf("\n]\n");
    return status;
}

}  // namespace fv::fvb
