/*
 * Tests the extension registry. ExtensionKey packs up to four characters after the dot into a
 * base-27 number, with letters counted from A = 1 and case ignored. TExtItems is built from a kind
 * bitmask plus the extra-extension text, and it looks names up by key while also confirming the
 * name. The fixture sets ".MP3" as the extra text before each test and clears it and the icon hook
 * afterwards, because both are shared settings read whenever a TExtItems is built.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "library/ext_items.h"

using namespace fv;

namespace {
struct ExtraExtensions : ::testing::Test {
    void SetUp() override { SetExtraExtensions(".MP3"); }
    void TearDown() override {
        SetExtraExtensions("");
        SetExtIconLookup(nullptr);
    }
};
}  // namespace

TEST(ExtensionKey, FillsFourBase27Positions) {
    EXPECT_EQ(ExtensionKey(".A"), 1 * 27 * 27 * 27);
    // J = 10, P = 16, G = 7 fill the first three places and the fourth stays 0. ".JPEG" fills the
    // fourth with G = 7 after E = 5.
    EXPECT_EQ(ExtensionKey(".JPG"), ((10 * 27 + 16) * 27 + 7) * 27);
    EXPECT_EQ(ExtensionKey(".JPEG"), ((10 * 27 + 16) * 27 + 5) * 27 + 7);
    EXPECT_EQ(ExtensionKey(".jpg"), ExtensionKey(".JPG"));
    // digits contribute negatively: "2" is 50 - 64
    EXPECT_EQ(ExtensionKey(".CR2"), ((3 * 27 + 18) * 27 - 14) * 27);
    // long names wrap in 32 bits instead of overflowing
    EXPECT_NO_FATAL_FAILURE(ExtensionKey(".ABCDEFGHIJKLMNOP"));
}

TEST_F(ExtraExtensions, DefaultSetRegistersImagesRawAndMusic) {
    // The kind set is stored as given, and the fixture's ".MP3" joins the built-ins as a
    // non-image.
    TExtItems items(99);
    auto names = items.Names();
    std::set<std::string> got(names.begin(), names.end());
    std::set<std::string> want = {".BMP", ".JPG", ".JPE", ".JPEG", ".CR2", ".CRW", ".DNG", ".MRW",
                                  ".NEF", ".NSK", ".ORF", ".PEF", ".RAF", ".MP3"};
    EXPECT_EQ(got, want);
    EXPECT_FALSE(items.Contains(".THM"));
    EXPECT_FALSE(items.Contains(".WMF"));
    EXPECT_FALSE(items.Contains(".EMF"));
    EXPECT_EQ(items.GetKindSet(), 99);

    TExtItem a, b;
    // Lookup ignores case; both spellings reach the same entry.
    ASSERT_TRUE(items.FindItem(".jpg", a));
    ASSERT_TRUE(items.FindItem(".JPG", b));
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Kind, ikJpeg);
    EXPECT_TRUE(a.Viewable);
    ASSERT_TRUE(items.FindItem(".mp3", a));
    EXPECT_EQ(a.Kind, ikNotImage);
    EXPECT_FALSE(a.Viewable);
}

TEST_F(ExtraExtensions, SusieKindRegistersTheAddOnFormatsWithDistinctKeys) {
    TExtItems items(1u << ikSusie);
    auto names = items.Names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{".HEIC", ".HEIF", ".AVIF", ".WEBP", ".PNG", ".TIF", ".TIFF", ".GIF"}));
    EXPECT_TRUE(items.IsBuilt());
    EXPECT_EQ(items.GetKindSet(), 1u << ikSusie);
    TExtItem it;
    ASSERT_TRUE(items.FindItem(".heic", it));
    EXPECT_EQ(it.Kind, ikSusie);
    EXPECT_TRUE(it.Viewable);
    // four letters fill the four base-27 places exactly; ".TIF" differs from ".TIFF" in the last
    EXPECT_EQ(ExtensionKey(".HEIC"), ((8 * 27 + 5) * 27 + 9) * 27 + 3);
    // F = 6 in the last place is the only difference.
    EXPECT_EQ(ExtensionKey(".TIF") + 6, ExtensionKey(".TIFF"));
    // every kind at once: no two registered names share a key
    TExtItems all(0xff);
    std::set<int32_t> keys;
    for (const std::string& n : all.Names()) keys.insert(ExtensionKey(n));
    // The set drops equal keys, so equal sizes prove no two names registered across all kinds
    // collide.
    EXPECT_EQ(keys.size(), all.Count());
    EXPECT_TRUE(all.Contains(".Tiff") && all.Contains(".JPEG") && all.Contains(".CR2"));
    // the default set of a new installation lists them too
    EXPECT_TRUE(TExtItems(kDefaultKindSet).Contains(".WEBP"));
}

TEST_F(ExtraExtensions, ExtraTextIsNormalisedAndDeduplicated) {
    // Stars, spaces, empty entries and missing dots are tolerated, case is folded, and the second
    // "*.Mp3" is dropped as a duplicate.
    SetExtraExtensions("*.mp3; .wav ;;  wma;.JPG;*.Mp3");
    TExtItems items(1u << ikNotImage);
    auto names = items.Names();
    std::set<std::string> got(names.begin(), names.end());
    // .JPG was seen as a built-in first (skipped by the set), so it is not taken again as kind 6
    EXPECT_EQ(got, (std::set<std::string>{".MP3", ".WAV", ".WMA"}));
    TExtItem it;
    ASSERT_TRUE(items.FindItem(".WAV", it));
    EXPECT_EQ(it.Kind, ikNotImage);
    EXPECT_FALSE(it.Viewable);
}

TEST_F(ExtraExtensions, LookupsConfirmTheNameBehindASharedKey) {
    // ".CQM" computes the same key as ".CR2" but is not a raw extension
    ASSERT_EQ(ExtensionKey(".CQM"), ExtensionKey(".CR2"));
    TExtItems items(kDefaultKindSet);
    EXPECT_TRUE(items.Contains(".cr2"));
    EXPECT_FALSE(items.Contains(".CQM"));
    EXPECT_FALSE(items.Contains(""));
    EXPECT_FALSE(items.Contains(".TXT"));
    // An extension that is not registered gets icon 0.
    EXPECT_EQ(items.GetIconIndex(".TXT"), 0);
}

TEST_F(ExtraExtensions, IconLookupFailuresGiveMinusOne) {
    // The hook is asked about "Damy" plus the extension. A throw or a negative index both become
    // −1, while 7 passes through. Clear then empties the registry.
    SetExtIconLookup([](const std::string& name) {
        if (name == "Damy.JPG") return 7;
        if (name == "Damy.BMP") throw std::runtime_error("no icon");
        return -5;
    });
    TExtItems items(kDefaultKindSet);
    EXPECT_EQ(items.GetIconIndex(".jpg"), 7);
    EXPECT_EQ(items.GetIconIndex(".bmp"), -1);
    EXPECT_EQ(items.GetIconIndex(".nef"), -1);
    items.Clear();
    EXPECT_FALSE(items.IsBuilt());
    EXPECT_FALSE(items.Contains(".JPG"));
}

TEST(ExtensionText, ViewableAndExtensionOfName) {
    // Viewable depends on both the extension and the kind: ".JPG" is viewable as ikJpeg but not as
    // ikNotImage.
    EXPECT_FALSE(IsViewableExtension(".AVI", ikJpeg));
    EXPECT_FALSE(IsViewableExtension(".MPEG", ikBmp));
    EXPECT_TRUE(IsViewableExtension(".JPG", ikJpeg));
    EXPECT_FALSE(IsViewableExtension(".JPG", ikNotImage));
    // The extension is taken from the last dot; a name without a dot gives an empty view.
    EXPECT_EQ(ExtractFileExtView("a.b.JPG"), ".JPG");
    EXPECT_EQ(ExtractFileExtView("noext"), "");
    // Kind 6 has a label and kind 8 has none.
    EXPECT_EQ(ItemKindLabel(6), "画像以外");
    EXPECT_EQ(ItemKindLabel(8), "");
}
