/*
 * Tests how TFolvaneConfigItem loads settings from, and saves them to, the store file named by
 * DefaultRegistryFileName(). They check the defaults on first run, round trips, values derived
 * from old entries, range checks, and what happens to damaged or mistyped entries. Each test
 * starts with no store and no ".bad" copy. Where a test needs an old or faulty store, it writes
 * raw values with its own TRegistry inside a block. The block closes that TRegistry before the
 * item under test opens the same file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "platform/registry.h"

using namespace fv;
namespace fs = std::filesystem;

namespace {
struct Config : ::testing::Test {
    std::string file = DefaultRegistryFileName();
    // The store and its ".bad" sibling are removed both before and after each test, so no test
    // sees another's leftovers and each load begins as a first run.
    void SetUp() override {
        fs::remove(file);
        fs::remove(file + ".bad");
    }
    void TearDown() override {
        fs::remove(file);
        fs::remove(file + ".bad");
    }
    // Opens the key, creating it if absent. A failed open is only recorded by EXPECT_TRUE, so the
    // caller still gets the registry back and the test goes on. The default key is the one the
    // config item reports as its own.
    TRegistry& Key(TRegistry& reg, const std::string& key = "SOFTWARE\\Kestrona\\FolvaneBrowser\\Config") {
        EXPECT_TRUE(reg.OpenKey(key, true));
        return reg;
    }
};
}  // namespace

TEST_F(Config, FirstRunHasEveryDefaultAndTheDerivedLocations) {
    TFolvaneConfigItem c;
    c.LoadFromRegistry();
    // The derived locations sit under XDG_DATA_HOME, with the Data and Log folders and the Data
    // file names appended to it.
    std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Kestrona/FolvaneBrowser/";
    EXPECT_EQ(c.GetRegistryKey(), "SOFTWARE\\Kestrona\\FolvaneBrowser\\Config");
    EXPECT_EQ(c.GetDataFolder(), data + "Data");
    EXPECT_EQ(c.GetLogFolder(), data + "Log");
    EXPECT_EQ(c.GetFolderDataFile(), data + "Data/CorvaData.tdb");
    EXPECT_EQ(c.GetAlbumDataFile(), data + "Data/CorvaGroup.tdb");
    EXPECT_EQ(c.GetHistoryDataFile(), data + "Data/CorvaHistory.tdb");
    EXPECT_EQ(c.GetMusicLibraryFile(), data + "Data/BgmLib.tdb");
    EXPECT_EQ(c.GetImageTypes(), 103);
    EXPECT_EQ(c.GetSortType(), 2);
    EXPECT_TRUE(c.GetSortUp());
    EXPECT_EQ(c.GetCatalogSize(), 0);
    EXPECT_EQ(c.GetThumbnailSize(), 80);
    EXPECT_EQ(c.GetInfoTypes(), 3);
    EXPECT_EQ(c.GetMakeCatalogOptions(), 5);
    EXPECT_EQ(c.GetCacheKind(), 1);
    EXPECT_EQ(c.GetCacheMaxSizeMB(), 1000u);
    EXPECT_FALSE(c.GetDontCheckNetwork());
    EXPECT_EQ(c.GetTargetPanelW(), 320);
    EXPECT_EQ(c.GetToolPanelW(), 320);
    EXPECT_EQ(c.GetCatalogSize2(), 1);
    EXPECT_TRUE(c.GetNeedBgmLibrarySetup());
    EXPECT_TRUE(c.GetOpenUrlInHome());
    EXPECT_FALSE(c.GetShowMainMenu());
    EXPECT_EQ(c.GetWindowPlacement(), TWindowPlacement{});
    EXPECT_FALSE(fs::exists(file));  // loading never creates the store

    // The base item answers with a key of its own, so the derived item's key is not the one the
    // base item uses.
    TCorvaConfigItem base;
    EXPECT_EQ(base.GetRegistryKey(), "SOFTWARE\\Kestrona\\Corva\\Config");
}

// One item saves inside the block and a fresh item loads afterwards, so every value checked below
// must come back from the store, not from memory.
TEST_F(Config, EverySettingSurvivesSaveAndLoad) {
    {
        TFolvaneConfigItem c;
        c.SetImageTypes(7);
        c.SetSortType(4);
        c.SetSortUp(false);
        c.SetCatalogSize(2);
        c.SetThumbnailSize(200);
        c.SetInfoTypes(0x1234);
        c.SetCacheKind(0);
        c.SetCacheMaxSizeMB(16000);
        c.SetDontCheckNetwork(true);
        TWindowPlacement wp;
        wp.Length = 44, wp.ShowCmd = 3, wp.Left = -10, wp.Bottom = 700;
        c.SetWindowPlacement(wp);
        c.SetTrayHeight(123);
        c.SetLastViewDate(45123.5);
        c.SetCursorMode(2);
        c.SetShowAddrBar(true);
        // A path with non-ASCII characters checks that text survives the store byte for byte.
        c.SetInportViewerPaths({"/usr/bin/gimp", "/opt/写真"});
        c.SaveToRegistry();
    }
    TFolvaneConfigItem c;
    c.LoadFromRegistry();
    EXPECT_EQ(c.GetImageTypes(), 7);
    EXPECT_EQ(c.GetSortType(), 4);
    EXPECT_FALSE(c.GetSortUp());
    EXPECT_EQ(c.GetCatalogSize(), 2);
    EXPECT_EQ(c.GetThumbnailSize(), 200);
    EXPECT_EQ(c.GetInfoTypes(), 0x1234);
    EXPECT_EQ(c.GetCacheKind(), 0);
    EXPECT_EQ(c.GetCacheMaxSizeMB(), 16000u);
    EXPECT_TRUE(c.GetDontCheckNetwork());
    EXPECT_EQ(c.GetWindowPlacement().Left, -10);
    EXPECT_EQ(c.GetWindowPlacement().Bottom, 700);
    EXPECT_EQ(c.GetTrayHeight(), 123);
    EXPECT_DOUBLE_EQ(c.GetLastViewDate(), 45123.5);
    EXPECT_EQ(c.GetCursorMode(), 2);
    EXPECT_TRUE(c.GetShowAddrBar());
    // The list is seeded with "stale" to show that the getter replaces the caller's contents
    // rather than appending to them.
    std::vector<std::string> paths{"stale"};
    c.GetInportViewerPaths(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/usr/bin/gimp", "/opt/写真"}));
}

// CatalogSize 3 gives a thumbnail of 200 and 4 gives 240. A value such as 150 is taken as the size
// itself, while 0, 79, 300 and -1 fall back to 80. A negative catalog size is itself stored as 0.
TEST_F(Config, ThumbnailSizeIsDerivedFromAnOldCatalogSize) {
    struct Case {
        int32_t catalog;
        int want;
    } cases[] = {{3, 200}, {0, 80}, {4, 240}, {150, 150}, {300, 80}, {79, 80}, {-1, 80}};
    for (auto cs : cases) {
        {
            // The scope ends this TRegistry before LoadFromRegistry reads the file.
            TRegistry reg(file);
            Key(reg).WriteInteger("CatalogSize", cs.catalog);
        }
        TFolvaneConfigItem c;
        c.LoadFromRegistry();
        EXPECT_EQ(c.GetThumbnailSize(), cs.want) << cs.catalog;
        EXPECT_EQ(c.GetCatalogSize(), cs.catalog >= 0 ? cs.catalog : 0);
    }
}

// 16000 is accepted by the setter in the round-trip test, so 20000 is over the limit and the load
// keeps the default of 1000. The setter refuses 16001 with ERangeError and leaves the value as it
// was. A zero-length binary SortType has the wrong width, so SortType keeps its default of 2.
TEST_F(Config, CacheSizeOutOfRangeIsIgnoredOnLoadAndRefusedBySetter) {
    {
        TRegistry reg(file);
        Key(reg).WriteInteger("CacheMaxSizeMB", 20000);
        reg.WriteInteger("CatalogSize", -3);
        unsigned char none = 0;
        reg.WriteBinaryData("SortType", &none, 0);  // wrong width: not taken
    }
    TFolvaneConfigItem c;
    c.LoadFromRegistry();
    EXPECT_EQ(c.GetCacheMaxSizeMB(), 1000u);
    EXPECT_EQ(c.GetSortType(), 2);
    try {
        c.SetCacheMaxSizeMB(16001);
        FAIL();
    } catch (const ERangeError& e) {
        EXPECT_EQ(e.Message(), "キャッシュサイズが範囲を超えています。( 16001 )");
    }
    EXPECT_EQ(c.GetCacheMaxSizeMB(), 1000u);
}

// Saving a list of two after a list of five must remove Data_02 to Data_04. Entry names are
// zero-padded to two digits.
TEST_F(Config, ShorterPathListLeavesOnlyItsOwnValues) {
    TFolvaneConfigItem c;
    c.SetInportViewerPaths({"a", "b", "c", "d", "e"});
    c.SaveToRegistry();
    c.SetInportViewerPaths({"x", "y"});
    c.SaveToRegistry();
    TRegistry reg(file);
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Kestrona\\FolvaneBrowser\\Config\\InportViewerPath"));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Data_00", "Data_01"}));
    EXPECT_EQ(reg.ReadString("Data_01"), "y");
    // from index 100 the names have three digits
    std::vector<std::string> many(101, "p");
    // With 101 entries the last index is 100, so the padding grows to three digits.
    c.SetInportBackupPaths(many);
    c.SaveToRegistry();
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Kestrona\\FolvaneBrowser\\Config\\InportBackupPath"));
    EXPECT_EQ(reg.GetValueNames().back(), "Data_100");
}

// A string where a flag is expected makes the load throw ERegistryException. The store is then
// renamed to ".bad", so the original file no longer exists.
TEST_F(Config, AValueOfAnotherTypeFailsTheLoadAndKeepsTheFileAside) {
    {
        TRegistry reg(file);
        Key(reg).WriteString("SortUp", "yes");
        reg.WriteInteger("TrayHeight", 5);
    }
    TFolvaneConfigItem c;
    EXPECT_THROW(c.LoadFromRegistry(), ERegistryException);
    EXPECT_TRUE(fs::exists(file + ".bad"));
    EXPECT_FALSE(fs::exists(file));
    // a larger binary value than expected fails the same way
    {
        TRegistry reg(file);
        // 45 bytes is one more than the 44-byte placement record.
        unsigned char big[45] = {};
        Key(reg).WriteBinaryData("WindowPlacement", big, 45);
    }
    // Clearing the first ".bad" copy puts the second failing load in the same state as the first.
    fs::remove(file + ".bad");
    TFolvaneConfigItem d;
    EXPECT_THROW(d.LoadFromRegistry(), ERegistryException);
}

// The marker lives in the parent key. A missing, empty or non-string marker counts as unchanged,
// and any other text that differs from the running version counts as changed.
// StoreSuccessedVersion writes the running version, which is why the check turns false right after
// it.
TEST_F(Config, VersionMarkerComparesWithoutCase) {
    TFolvaneConfigItem c;
    EXPECT_FALSE(c.IsVersionChanged());  // missing
    {
        TRegistry reg(file);
        Key(reg, "SOFTWARE\\Kestrona\\FolvaneBrowser").WriteString("SuccessedVersion", "");
    }
    EXPECT_FALSE(c.IsVersionChanged());  // empty
    {
        TRegistry reg(file);
        Key(reg, "SOFTWARE\\Kestrona\\FolvaneBrowser").WriteString("SuccessedVersion", "0.9.ALPHA");
    }
    EXPECT_TRUE(c.IsVersionChanged());
    c.StoreSuccessedVersion();
    EXPECT_FALSE(c.IsVersionChanged());
    std::string running;
    {
        TRegistry reg(file);
        running = Key(reg, "SOFTWARE\\Kestrona\\FolvaneBrowser").ReadString("SuccessedVersion");
        ASSERT_FALSE(running.empty());
        // Appending ".beta" shows that a text beginning with the running version still counts as a
        // change, so a prefix is not enough.
        Key(reg, "SOFTWARE\\Kestrona\\FolvaneBrowser").WriteString("SuccessedVersion", running + ".beta");
    }
    EXPECT_TRUE(c.IsVersionChanged());  // a longer text that begins with the running version
    {
        TRegistry reg(file);
        Key(reg, "SOFTWARE\\Kestrona\\FolvaneBrowser").WriteInteger("SuccessedVersion", 1);
    }
    EXPECT_FALSE(c.IsVersionChanged());  // unreadable counts as missing
}

// The record is 11 int32 fields, 44 bytes in all. Flags starts at byte 4 and Right at byte 36, and
// -2 is stored as FE FF FF FF. Decoding only 8 bytes fills Length and Flags and leaves every later
// field at 0.
TEST(WindowPlacementRecord, IsElevenLittleEndianIntegers) {
    TWindowPlacement p;
    p.Length = 44, p.Flags = 1, p.Right = -2;
    unsigned char b[44];
    EncodeWindowPlacement(p, b);
    EXPECT_EQ(b[0], 44);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[36], 0xFE);
    EXPECT_EQ(b[39], 0xFF);
    EXPECT_EQ(DecodeWindowPlacement(b, 44), p);
    TWindowPlacement shortRead = DecodeWindowPlacement(b, 8);
    EXPECT_EQ(shortRead.Flags, 1);
    EXPECT_EQ(shortRead.Right, 0);
}

TEST_F(Config, VersionMarkerLeavesADamagedStoreForTheLoadToReport) {
    // The store's folder may not exist yet, so it is created before the damaged text is written.
    fs::create_directories(fs::path(file).parent_path());
    // The quoted string is never closed, which makes the file unreadable.
    const std::string damaged = "[SOFTWARE\\Kestrona\\FolvaneBrowser]\n\"SuccessedVersion\"=sz:\"1.0\n";
    std::ofstream(file) << damaged;
    TFolvaneConfigItem c;
    // On a damaged store the version check reports no change, and StoreSuccessedVersion leaves the
    // file exactly as it was. Only LoadFromRegistry reports the damage, with
    // ERegistryDamagedError, and moves the file aside.
    EXPECT_FALSE(c.IsVersionChanged());
    c.StoreSuccessedVersion();
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
    EXPECT_THROW(c.LoadFromRegistry(), ERegistryDamagedError);
    EXPECT_TRUE(fs::exists(file + ".bad"));
}
