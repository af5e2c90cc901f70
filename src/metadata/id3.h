#pragma once
// Titles and text frames of the ID3 version 2 tag at the start of a music file (versions 2.2,
// 2.3 and 2.4). The reader trusts nothing in the tag: every size is bounded by the tag and the
// file, text frames are read up to a cap, and every other frame (cover pictures above all) is
// skipped by seeking, never read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace fv {

// the most bytes of one text frame that are read (the rest of a longer frame is skipped)
constexpr int64_t kId3TextFrameCap = 16384;
// the most text frames gathered from one tag
constexpr int kId3MaxTextFrames = 256;

struct TId3TextFrame {
    std::string Id;     // four characters ("TIT2"); version 2.2 ids are given as their 2.3 names
    std::string Value;  // UTF-8; several values of one frame are joined by "/"
};

struct TId3Tag {
    bool Present = false;  // the file starts with a version 2 tag
    int Version = 0;       // 2, 3 or 4
    int64_t TagSize = 0;   // the header's size (without the header)
    std::vector<TId3TextFrame> Texts;
    std::string Error;  // why the reading stopped early ("" when the tag was read to its end)
};

// a text frame's data (encoding byte first) as UTF-8
std::string DecodeId3Text(std::string_view data);
// titleOnly: stop at the first "TIT2" frame
void ReadId3Tag(TStream& stream, TId3Tag& tag, bool titleOnly = false);

// the "TIT2" text, "" without one. A failure leaves `error` set (when given) and the title empty.
std::string LoadId3Title(const std::string& path, std::string* error = nullptr);
// every text frame as "%-16s : %s\r\n" (label padded to 16 columns, "TLEN" as minutes and
// seconds); a failure keeps the lines read before it and sets `error`
std::string LoadId3Info(const std::string& path, std::string* error = nullptr);
std::string Id3InfoLines(const TId3Tag& tag);

// the Japanese label of a text frame id; an unlisted id is its own label
std::string Id3FrameLabel(const std::string& id);
// a length in milliseconds as "mm : ss" (whole minutes, remaining seconds)
std::string Id3LengthText(int64_t milliseconds);
// the text of a "TLEN" value: a number of milliseconds shown as Id3LengthText, other text as it is
std::string Id3LengthValue(const std::string& value);

}  // namespace fv
