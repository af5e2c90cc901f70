// The ID3 reader over tags built byte by byte: each version's frame layout, each text
// encoding, unsynchronisation, and damaged tags that must end in an empty title, not a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "id3_builder.h"
#include "metadata/buffered_stream.h"
#include "metadata/id3.h"
#include "temp_dir.h"

namespace fv {
namespace {

using namespace fvtest;

const std::string kCp932Title = "\x96\xe9\x96\xbe\x82\xaf\x82\xcc\x82\xa4\x82\xbd";  // 夜明けのうた

TId3Tag Read(const Id3Bytes& bytes, bool titleOnly = false) {
    TBytesStream s(bytes.data(), bytes.size());
    TId3Tag tag;
    ReadId3Tag(s, tag, titleOnly);
    return tag;
}

std::string TitleOf(const Id3Bytes& bytes) {
    TId3Tag tag = Read(bytes, true);
    return tag.Texts.empty() ? std::string() : tag.Texts[0].Value;
}

// counts what the reader asks of the file
class TCountingStream : public TBytesStream {
public:
    using TBytesStream::TBytesStream;
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = TBytesStream::Read(buffer, count);
        BytesRead += n;
        return n;
    }
    int64_t BytesRead = 0;
};

TEST(Id3Reader, TitlesOfEachVersionAndEncoding) {
    // 2.3 with a UTF-16 title and a byte-order mark
    EXPECT_EQ(TitleOf(Id3Tag(3, Id3Frame(3, "TIT2", Id3Utf16(u"春の歌")))), "春の歌");
    // 2.3 big-endian UTF-16 without a mark (encoding 2)
    EXPECT_EQ(TitleOf(Id3Tag(3, Id3Frame(3, "TIT2", Id3Utf16(u"海", true)))), "海");
    // 2.4 UTF-8 after a frame of more than 127 bytes: its size only reads right when synchsafe
    Id3Bytes album = Id3Text(3, std::string(300, 'a'));
    EXPECT_EQ(TitleOf(Id3Tag(4, Id3Frame(4, "TALB", album) + Id3Frame(4, "TIT2", Id3Text(3, "ゆき")))), "ゆき");
    // 2.2: three-character ids and three-byte sizes
    EXPECT_EQ(TitleOf(Id3Tag(2, Id3Frame(2, "TAL", Id3Text(0, "x")) + Id3Frame(2, "TT2", Id3Text(0, "Old")))), "Old");
    // encoding 0 from a Japanese player holds CP932; valid UTF-8 stays as it is
    EXPECT_EQ(TitleOf(Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(0, kCp932Title)))), "夜明けのうた");
    EXPECT_EQ(TitleOf(Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(0, "風の音")))), "風の音");
    // terminators end values; several values are joined
    EXPECT_EQ(TitleOf(Id3Tag(4, Id3Frame(4, "TIT2", Id3Text(3, std::string("A\0B\0", 4))))), "A/B");
}

TEST(Id3Reader, UnsynchronisedTags) {
    // 2.3: the whole tag is unsynchronised and the frame size counts the restored bytes (the
    // mark FF FE is written FF 00 FE)
    Id3Bytes frames = Id3Frame(3, "TPE1", Id3Utf16(u"ÿÿ")) + Id3Frame(3, "TIT2", Id3Utf16(u"雨"));
    Id3Bytes tag = Id3Tag(3, Id3Unsync(frames), 0x80);
    ASSERT_GT(tag.size(), Id3Tag(3, frames).size());
    TId3Tag t = Read(tag);
    ASSERT_EQ(t.Texts.size(), 2u);
    EXPECT_EQ(t.Texts[0].Value, "ÿÿ");
    EXPECT_EQ(t.Texts[1].Value, "雨");
    // 2.4: the frame's own flag, its size counting the bytes as stored
    Id3Bytes data = Id3Unsync(Id3Utf16(u"霧"));
    EXPECT_EQ(TitleOf(Id3Tag(4, Id3Frame(4, "TIT2", data, 0x0002))), "霧");
    // 2.4 with a data-length indicator in front of the text
    Id3Bytes withLength{0, 0, 0, 5};
    withLength = withLength + Id3Text(3, "Dawn");
    EXPECT_EQ(TitleOf(Id3Tag(4, Id3Frame(4, "TIT2", withLength, 0x0001))), "Dawn");
}

TEST(Id3Reader, InfoLinesAndLength) {
    Id3Bytes frames = Id3Frame(3, "TIT2", Id3Text(0, "Song")) + Id3Frame(3, "TLEN", Id3Text(0, "215000")) +
                      Id3Frame(3, "TXYZ", Id3Text(0, "other")) + Id3Frame(3, "TOAL", Id3Text(0, "Alb")) +
                      Id3Frame(3, "COMM", Id3Text(0, "eng\0not text")) + Id3Frame(3, "TLEN", Id3Text(0, "n/a"));
    TId3Tag t = Read(Id3Tag(3, frames));
    // labels are padded to 16 columns: full-width characters count two, half-width kana one
    EXPECT_EQ(Id3InfoLines(t),
              "タイトル         : Song\r\n"
              "長さ             : 03 : 35\r\n"
              "TXYZ             : other\r\n"
              "ｵﾘｼﾞﾅﾙ･ｱﾙﾊﾞﾑ     : Alb\r\n"
              "長さ             : n/a\r\n");
    EXPECT_EQ(Id3LengthText(215000), "03 : 35");
    EXPECT_EQ(Id3LengthText(3599999), "59 : 59");
    EXPECT_EQ(Id3LengthText(7200000), "120 : 00");  // minutes are not wrapped into hours
    EXPECT_EQ(Id3FrameLabel("TPE2"), "ﾊﾞﾝﾄﾞ/ｵｰｹｽﾄﾗ");
    EXPECT_EQ(Id3FrameLabel("WXXX"), "WXXX");
}

TEST(Id3Reader, DamagedTagsGiveWhatCameBeforeTheDamage) {
    // no tag at all, or fewer bytes than a header
    EXPECT_FALSE(Read(Id3Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0}).Present);
    EXPECT_FALSE(Read(Id3Bytes{'I', 'D', '3'}).Present);
    // an empty title frame (size 0: no encoding byte to skip)
    EXPECT_EQ(TitleOf(Id3Tag(3, Id3Frame(3, "TIT2", {}))), "");
    TId3Tag empty = Read(Id3Tag(3, Id3Frame(3, "TALB", {}) + Id3Frame(3, "TIT2", Id3Text(0, "after"))));
    ASSERT_EQ(empty.Texts.size(), 2u);
    EXPECT_EQ(empty.Texts[1].Value, "after");
    // a 4 GB frame size stops the reading; the frames before it stay
    TId3Tag huge = Read(Id3Tag(3, Id3Frame(3, "TPE1", Id3Text(0, "a")) +
                                      Id3Frame(3, "TIT2", Id3Text(0, "x"), 0, 0xFFFFFFFFll)));
    ASSERT_EQ(huge.Texts.size(), 1u);
    EXPECT_FALSE(huge.Error.empty());
    // a tag that claims more than the file holds
    Id3Bytes cut = Id3Tag(3, Id3Frame(3, "TPE1", Id3Text(0, "a")) + Id3Frame(3, "TIT2", Id3Text(0, "title")));
    cut.resize(cut.size() - 3);
    EXPECT_EQ(TitleOf(cut), "");
    // padding ends the frames: what follows it is not a frame
    Id3Bytes padded = Id3Tag(3, Id3Frame(3, "TPE1", Id3Text(0, "a")) + Id3Bytes(20, 0) +
                                    Id3Frame(3, "TIT2", Id3Text(0, "hidden")));
    EXPECT_EQ(TitleOf(padded), "");
    EXPECT_TRUE(Read(padded).Error.empty());
    // garbage where a frame id belongs; a size that is not synchsafe; an unknown version
    EXPECT_FALSE(Read(Id3Tag(3, Id3Bytes{'t', 'i', 0x01, 0x02, 0, 0, 0, 1, 0, 0, 'x'})).Error.empty());
    Id3Bytes notSafe = Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(0, "x")));
    notSafe[9] = 0x80;
    EXPECT_EQ(TitleOf(notSafe), "");
    Id3Bytes v5 = Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(0, "x")));
    v5[3] = 5;
    EXPECT_EQ(TitleOf(v5), "");
    // a text frame of a megabyte is read only up to the cap
    TId3Tag big = Read(Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(3, std::string(1 << 20, 'z')))));
    ASSERT_EQ(big.Texts.size(), 1u);
    EXPECT_EQ(big.Texts[0].Value.size(), static_cast<size_t>(kId3TextFrameCap - 1));
}

TEST(Id3Reader, ExtendedHeadersAreSkipped) {
    // 2.3: the size counts the bytes after itself; 2.4: the whole header, synchsafe
    Id3Bytes ext3{0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TitleOf(Id3Tag(3, ext3 + Id3Frame(3, "TIT2", Id3Text(0, "e3")), 0x40)), "e3");
    Id3Bytes ext4{0, 0, 0, 6, 1, 0};
    EXPECT_EQ(TitleOf(Id3Tag(4, ext4 + Id3Frame(4, "TIT2", Id3Text(3, "e4")), 0x40)), "e4");
    Id3Bytes bad{0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(TitleOf(Id3Tag(4, bad + Id3Frame(4, "TIT2", Id3Text(3, "e4")), 0x40)), "");
}

TEST(Id3Reader, CoverPicturesAreSeekedOverNotRead) {
    Id3Bytes picture{0};
    picture.resize(500 * 1024, 0xAB);
    Id3Bytes frames = Id3Frame(3, "TPE1", Id3Text(0, "Artist")) + Id3Frame(3, "APIC", picture) +
                      Id3Frame(3, "TALB", Id3Text(0, "Album")) + Id3Frame(3, "TIT2", Id3Text(0, "Last"));
    Id3Bytes file = Id3Tag(3, frames, 0, 2048) + Id3Bytes(100000, 0x55);
    TCountingStream inner(file.data(), file.size());
    TBufferedStream s(inner, 4096, 0);
    TId3Tag tag;
    ReadId3Tag(s, tag);
    ASSERT_EQ(tag.Texts.size(), 3u);
    EXPECT_EQ(tag.Texts[2].Value, "Last");
    EXPECT_LT(inner.BytesRead, 32 * 1024);
}

struct Id3Files : fv::test::TTempDirTest {};

TEST_F(Id3Files, FilesAndMissingFiles) {
    const std::string path = (dir / "a.mp3").string();
    Id3Bytes bytes = Id3Tag(4, Id3Frame(4, "TIT2", Id3Text(3, "曲")) + Id3Frame(4, "TLEN", Id3Text(3, "215000")));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string error = "x";
    EXPECT_EQ(LoadId3Title(path, &error), "曲");
    EXPECT_EQ(error, "");
    EXPECT_EQ(LoadId3Info(path), "タイトル         : 曲\r\n長さ             : 03 : 35\r\n");
    EXPECT_EQ(LoadId3Title((dir / "gone.mp3").string(), &error), "");
    EXPECT_NE(error, "");
    EXPECT_EQ(LoadId3Info((dir / "gone.mp3").string()), "");
}


// standard output of a shell command, -1 as the status when it could not run
int Shell(const std::string& cmd, std::string& out) {
    out.clear();
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool Have(const char* program) {
    std::string out;
    return Shell(std::string("command -v ") + program, out) == 0;
}

// A real MP3 (lame over a WAV written here) behind tags built byte by byte: fvb id3 reads the
// UTF-16 and UTF-8 titles as exiftool does, a CP932 title (encoding 0) as Japanese text, and a
// length of 215000 ms as minutes and seconds.
TEST_F(Id3Files, FvbReadsLameFilesAsExiftoolDoes) {
    if (!Have("lame")) GTEST_SKIP() << "lame is not installed";
    const std::string fvb = std::string(FV_BINARY_DIR) + "/fvb";
    ASSERT_TRUE(std::filesystem::exists(fvb)) << "fvb is built with the tests";
    {
        const uint32_t rate = 22050, n = rate / 2;
        std::ofstream w(dir / "tone.wav", std::ios::binary);
        auto u32 = [&](uint32_t v) { w.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { w.write(reinterpret_cast<const char*>(&v), 2); };
        w.write("RIFF", 4);
        u32(36 + n * 2);
        w.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        w.write("data", 4);
        u32(n * 2);
        for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin(i * 0.125))));
    }
    std::string out;
    ASSERT_EQ(Shell("lame --quiet -b 32 '" + (dir / "tone.wav").string() + "' '" + (dir / "tone.mp3").string() + "'", out), 0);
    std::ifstream in(dir / "tone.mp3", std::ios::binary);
    const Id3Bytes audio((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(audio.size(), 1000u);
    struct Case {
        const char* Name;
        Id3Bytes Tag;
        std::string Title;
        bool Exiftool;  // exiftool reads encoding 0 as Latin-1: no peer for CP932
    };
    const Id3Bytes length = Id3Text(0, "215000");
    const Case cases[] = {
        {"utf16.mp3", Id3Tag(3, Id3Frame(3, "TIT2", Id3Utf16(u"春の小川")) + Id3Frame(3, "TLEN", length), 0, 256), "春の小川", true},
        {"utf16be.mp3", Id3Tag(4, Id3Frame(4, "TIT2", Id3Utf16(u"海辺の朝", true))), "海辺の朝", true},
        {"utf8.mp3", Id3Tag(4, Id3Frame(4, "TIT2", Id3Text(3, "夜明けのうた")) + Id3Frame(4, "TLEN", length)), "夜明けのうた", true},
        {"cp932.mp3", Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(0, kCp932Title)) + Id3Frame(3, "TLEN", length)), "夜明けのうた", false},
        {"latin.mp3", Id3Tag(3, Id3Frame(3, "TIT2", Id3Text(0, "Morning Song"))), "Morning Song", true},
    };
    const bool exiftool = Have("exiftool");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = (dir / c.Name).string();
        const Id3Bytes file = c.Tag + audio;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        ASSERT_EQ(Shell(fvb + " id3 --json '" + path + "'", out), 0);
        EXPECT_NE(out.find("\"title\": \"" + c.Title + "\""), std::string::npos) << out;
        EXPECT_EQ(LoadId3Title(path), c.Title);
        if (exiftool && c.Exiftool) {
            ASSERT_EQ(Shell("exiftool -s3 -Title '" + path + "'", out), 0);
            EXPECT_EQ(out, c.Title + "\n");
        }
    }
    // the plain listing: a label padded to 16 columns, the length as minutes and seconds
    ASSERT_EQ(Shell(fvb + " id3 '" + (dir / "cp932.mp3").string() + "'", out), 0);
    EXPECT_EQ(out, (dir / "cp932.mp3").string() + "\nタイトル         : 夜明けのうた\n長さ             : 03 : 35\n");
    if (!exiftool) std::printf("exiftool is not installed: titles checked against the written ones only\n");
}

}  // namespace
}  // namespace fv
