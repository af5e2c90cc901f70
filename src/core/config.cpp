/*
 * Keeps the program's settings and moves them to and from a registry store kept in a file.
 * TCorvaConfigItem holds the base settings, each group behind its own lock, so readers share a
 * lock while a writer holds it alone. TFolvaneConfigItem adds window, panel, import-path and flag
 * settings, all behind one FLock. SaveToRegistry and LoadFromRegistry open the Config key and hand
 * it to SaveValues or LoadValues; the derived versions run the base step first, then their own
 * values, then the two path lists in subkeys. A value missing from the store leaves its default,
 * which Setup sets through SetDefaults.
 */
#include "core/config.h"


#include "core/file_functions.h"
#include "platform/collate.h"
#include "platform/registry.h"

namespace fv {

// Writes the 11 fields in struct order as 4-byte little-endian words; -1 becomes FF FF FF FF and
// 0x12345678 becomes 78 56 34 12. Negative values survive because the cast to uint32_t keeps their
// bit pattern.
void EncodeWindowPlacement(const TWindowPlacement& p, unsigned char out[kWindowPlacementSize]) {
    const int32_t f[11] = {p.Length, p.Flags, p.ShowCmd, p.MinX, p.MinY, p.MaxX, p.MaxY, p.Left, p.Top, p.Right, p.Bottom};
    for (int i = 0; i < 11; ++i) {
        uint32_t u = static_cast<uint32_t>(f[i]);
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
    }
}

// Reads the layout EncodeWindowPlacement writes. Bytes past count stay zero, so a short or empty
// stored value gives zero for the missing fields instead of reading past the input.
TWindowPlacement DecodeWindowPlacement(const unsigned char* bytes, int count) {
    unsigned char buf[kWindowPlacementSize] = {};
    for (int i = 0; i < count && i < kWindowPlacementSize; ++i) buf[i] = bytes[i];
    int32_t f[11];
    for (int i = 0; i < 11; ++i) {
        uint32_t u = 0;
        // Builds each word from its highest byte down, so bytes 78 56 34 12 give 0x12345678.
        for (int b = 3; b >= 0; --b) u = (u << 8) | buf[i * 4 + b];
        f[i] = static_cast<int32_t>(u);
    }
    TWindowPlacement p;
    p.Length = f[0], p.Flags = f[1], p.ShowCmd = f[2], p.MinX = f[3], p.MinY = f[4], p.MaxX = f[5], p.MaxY = f[6];
    p.Left = f[7], p.Top = f[8], p.Right = f[9], p.Bottom = f[10];
    return p;
}

// The version string of the running module, used both to store and to compare the last successful
// version.
std::string RunningFileVersion() { return GetFileVersionString(GetModuleFileName(), fvFileVersion); }

// ---------------------------------------------------------------- TCorvaConfigItem

TCorvaConfigItem::TCorvaConfigItem() { Setup(); }

// Builds the Config key and the per-company, per-product data and log folders, then sets defaults.
// The registry file name comes from DefaultRegistryFileName, not from the key.
void TCorvaConfigItem::Setup() {
    std::string company = GetCompanyKey(), product = GetProductKey();
    FRegistryKey = "SOFTWARE\\" + company + "\\" + product + "\\Config";
    std::string base = IncludeTrailingPathDelimiter(GetAppDataFolder()) + company + "/" + product + "/";
    FDataFolder = base + "Data";
    FLogFolder = base + "Log";
    FRegistryFile = DefaultRegistryFileName();
    SetDefaults();
}

void TCorvaConfigItem::SetDefaults() {
    // BMP, JPEG, the add-on formats (PNG, GIF, WebP, TIFF, HEIF), raw and non-image files; an
    // installation that stored its own set keeps it
    SetImageTypes(103);
    {
        // Sort type and direction share one lock, so the pair is set together.
        std::unique_lock g(FSortLock);
        FSortType = 2;
        FSortUp = true;
    }
    // Default settings go through the setters, so each one is written under its own lock.
    SetCatalogSize(0);
    SetThumbnailSize(80);
    SetInfoTypes(3);
    SetMakeCatalogOptions(5);
    {
        std::unique_lock g(FCacheLock);
        FCacheKind = 1;
        FCacheMaxSizeMB = 1000;
    }
    SetDontCheckNetwork(false);
}

// Getters take a shared lock and setters an exclusive one, so many threads may read at once while
// a write waits for them.
uint8_t TCorvaConfigItem::GetImageTypes() { std::shared_lock g(FImageTypesLock); return FImageTypes; }
void TCorvaConfigItem::SetImageTypes(uint8_t v) { std::unique_lock g(FImageTypesLock); FImageTypes = v; }
uint8_t TCorvaConfigItem::GetSortType() { std::shared_lock g(FSortLock); return FSortType; }
void TCorvaConfigItem::SetSortType(uint8_t v) { std::unique_lock g(FSortLock); FSortType = v; }
bool TCorvaConfigItem::GetSortUp() { std::shared_lock g(FSortLock); return FSortUp; }
void TCorvaConfigItem::SetSortUp(bool v) { std::unique_lock g(FSortLock); FSortUp = v; }
int32_t TCorvaConfigItem::GetCatalogSize() { std::shared_lock g(FCatalogSizeLock); return FCatalogSize; }
void TCorvaConfigItem::SetCatalogSize(int32_t v) { std::unique_lock g(FCatalogSizeLock); FCatalogSize = v; }
uint8_t TCorvaConfigItem::GetThumbnailSize() { std::shared_lock g(FThumbnailSizeLock); return FThumbnailSize; }
void TCorvaConfigItem::SetThumbnailSize(uint8_t v) { std::unique_lock g(FThumbnailSizeLock); FThumbnailSize = v; }
uint16_t TCorvaConfigItem::GetInfoTypes() { std::shared_lock g(FInfoTypesLock); return FInfoTypes; }
void TCorvaConfigItem::SetInfoTypes(uint16_t v) { std::unique_lock g(FInfoTypesLock); FInfoTypes = v; }
uint8_t TCorvaConfigItem::GetMakeCatalogOptions() { std::shared_lock g(FCatalogOptionsLock); return FMakeCatalogOptions; }
void TCorvaConfigItem::SetMakeCatalogOptions(uint8_t v) { std::unique_lock g(FCatalogOptionsLock); FMakeCatalogOptions = v; }
uint8_t TCorvaConfigItem::GetCacheKind() { std::shared_lock g(FCacheLock); return FCacheKind; }
void TCorvaConfigItem::SetCacheKind(uint8_t v) { std::unique_lock g(FCacheLock); FCacheKind = v; }
uint32_t TCorvaConfigItem::GetCacheMaxSizeMB() { std::shared_lock g(FCacheLock); return FCacheMaxSizeMB; }

void TCorvaConfigItem::SetCacheMaxSizeMB(uint32_t v) {
    // The range check comes before the lock is taken, so a rejected size throws and leaves the
    // stored value unchanged.
    if (v > kCacheMaxSizeLimitMB)
        throw ERangeError(Format("キャッシュサイズが範囲を超えています。( %u )", v));
    std::unique_lock g(FCacheLock);
    FCacheMaxSizeMB = v;
}

// This flag uses a plain lock_guard, so its lock must be a type that lock_guard accepts.
bool TCorvaConfigItem::GetDontCheckNetwork() { std::lock_guard g(FNetworkLock); return FDontCheckNetwork; }
void TCorvaConfigItem::SetDontCheckNetwork(bool v) { std::lock_guard g(FNetworkLock); FDontCheckNetwork = v; }

void TCorvaConfigItem::SaveToRegistry() {
    // FSaveLoadLock keeps a save and a load from running at the same time on this object.
    std::lock_guard g(FSaveLoadLock);
    TRegistry reg(FRegistryFile);
    // Passing true creates the key when it is missing; failing to open it is an error, not a
    // silent skip.
    if (!reg.OpenKey(FRegistryKey, true))
        throw ERegistryException(Format("Failed to create key %s", FRegistryKey.c_str()));
    SaveValues(reg);
    reg.CloseKey();
}

void TCorvaConfigItem::LoadFromRegistry() {
    std::lock_guard g(FSaveLoadLock);
    try {
        TRegistry reg(FRegistryFile);
        // A missing key is the first-run case: defaults stay and nothing is thrown.
        if (!reg.OpenKeyReadOnly(FRegistryKey)) return;  // first run: defaults stay
        LoadValues(reg);
    } catch (const ERegistryException& e) {
        // a damaged store or a value of another type: the user sees this error now, and the
        // next start begins afresh while the old file is kept for inspection
        std::string aside = KeepRegistryFileAside(FRegistryFile);
        // The old file's new name is added to the message only when it was moved aside; an empty
        // result keeps the original message.
        std::string msg = aside.empty() ? e.Message() : Format("%s; it has been kept as %s", e.Message().c_str(), aside.c_str());
        // Rethrows as the same category it caught, so a caller that tells damage from other
        // registry errors still can.
        if (dynamic_cast<const ERegistryDamagedError*>(&e)) throw ERegistryDamagedError(msg);
        throw ERegistryException(msg);
    }
}

void TCorvaConfigItem::SaveValues(TRegistry& reg) {
    // One-byte settings are stored as 1-byte binary values, not integers; LoadValues accepts them
    // only in that form.
    auto byte = [&](const char* name, uint8_t v) { reg.WriteBinaryData(name, &v, 1); };
    byte("ImageTypes", GetImageTypes());
    byte("SortType", GetSortType());
    reg.WriteBool("SortUp", GetSortUp());
    reg.WriteInteger("CatalogSize", GetCatalogSize());
    byte("ThumbnailSize", GetThumbnailSize());
    uint16_t info = GetInfoTypes();
    // InfoTypes is stored low byte first, so 0x0103 is written as 03 01.
    unsigned char infoBytes[2] = {static_cast<unsigned char>(info & 0xFF), static_cast<unsigned char>(info >> 8)};
    reg.WriteBinaryData("InfoTypes", infoBytes, 2);
    byte("MakeCatalogOptions", GetMakeCatalogOptions());
    byte("CacheKind", GetCacheKind());
    reg.WriteInteger("CacheMaxSizeMB", static_cast<int32_t>(GetCacheMaxSizeMB()));
    reg.WriteBool("DontCheckNetwork", GetDontCheckNetwork());
}

void TCorvaConfigItem::LoadValues(TRegistry& reg) {
    // binary values count only when exactly the expected number of bytes was read
    auto byte = [&](const char* name, auto setter) {
        if (!reg.ValueExists(name)) return;
        unsigned char b = 0;
        if (reg.ReadBinaryData(name, &b, 1) == 1) (this->*setter)(b);
    };
    byte("ImageTypes", &TCorvaConfigItem::SetImageTypes);
    byte("SortType", &TCorvaConfigItem::SetSortType);
    if (reg.ValueExists("SortUp")) SetSortUp(reg.ReadBool("SortUp"));
    if (reg.ValueExists("CatalogSize")) {
        int32_t v = reg.ReadInteger("CatalogSize");
        // A negative CatalogSize is ignored and the current value stays.
        if (v >= 0) SetCatalogSize(v);
    }
    if (reg.ValueExists("ThumbnailSize")) {
        unsigned char b = 0;
        if (reg.ReadBinaryData("ThumbnailSize", &b, 1) == 1) SetThumbnailSize(b);
    } else {
        // Runs only when ThumbnailSize is absent. It relies on CatalogSize having been loaded just
        // above, so these two steps must stay in this order.
        try {
            // older stores kept only an index into the size table (or a pixel value)
            static const int kSizes[5] = {80, 120, 160, 200, 240};
            int32_t cs = GetCatalogSize();
            // Values 0 to 4 are indexes into the table and larger values are pixels: 2 gives 160,
            // 120 stays 120, and 300 falls outside 80 to 240 and is ignored.
            int32_t px = cs >= 0 && cs <= 4 ? kSizes[cs] : cs;
            if (px >= 80 && px <= 240) SetThumbnailSize(static_cast<uint8_t>(px));
        } catch (...) {
        }
    }
    if (reg.ValueExists("InfoTypes")) {
        unsigned char b[2] = {};
        if (reg.ReadBinaryData("InfoTypes", b, 2) == 2) SetInfoTypes(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    }
    byte("MakeCatalogOptions", &TCorvaConfigItem::SetMakeCatalogOptions);
    byte("CacheKind", &TCorvaConfigItem::SetCacheKind);
    if (reg.ValueExists("CacheMaxSizeMB")) {
        int32_t v = reg.ReadInteger("CacheMaxSizeMB");
        // Checking the range here keeps SetCacheMaxSizeMB from throwing during load; an
        // out-of-range stored value leaves the current size, 1000 by default.
        if (v >= 0 && v <= static_cast<int32_t>(kCacheMaxSizeLimitMB)) SetCacheMaxSizeMB(static_cast<uint32_t>(v));
    }
    if (reg.ValueExists("DontCheckNetwork")) SetDontCheckNetwork(reg.ReadBool("DontCheckNetwork"));
}

// ---------------------------------------------------------------- TFolvaneConfigItem

TFolvaneConfigItem::TFolvaneConfigItem() : TCorvaConfigItem(TDeferSetup{}) { Setup(); }

// Base defaults come first, then the derived fields are reset under FLock.
void TFolvaneConfigItem::SetDefaults() {
    TCorvaConfigItem::SetDefaults();
    std::lock_guard g(FLock);
    FShortCutCreated = false;
    FSampleTagAdded = false;
    FWindowPlacement = TWindowPlacement{};
    FTargetPanelW = 320;
    FToolPanelW = 320;
    FTrayHeight = 0;
    FCatalogSize2 = 1;
    FLastViewDate = 0;
    FCursorMode = 0;
    FViewImageSize = 0;
    FAlwaysShowTitleRow2 = false;
    FInportViewerPath.clear();
    FInportBackupPath.clear();
    FNeedBgmLibrarySetup = true;
    FCloseAfterUpload = false;
    FOpenUrlInHome = true;
    FClearIdAfterUpload = false;
    FShowAddrBar = false;
    FShowMainMenu = false;
}

// Makes a getter and setter pair for each field, both under the single FLock, so these fields
// never run concurrent readers.
#define FV_LOCKED_PROPERTY(Type, Name)                                   \
    Type TFolvaneConfigItem::Get##Name() {                               \
        std::lock_guard g(FLock);                                        \
        return F##Name;                                                  \
    }                                                                    \
    void TFolvaneConfigItem::Set##Name(Type v) {                         \
        std::lock_guard g(FLock);                                        \
        F##Name = v;                                                     \
    }

FV_LOCKED_PROPERTY(bool, ShortCutCreated)
FV_LOCKED_PROPERTY(bool, SampleTagAdded)
FV_LOCKED_PROPERTY(int32_t, TargetPanelW)
FV_LOCKED_PROPERTY(int32_t, ToolPanelW)
FV_LOCKED_PROPERTY(int32_t, TrayHeight)
FV_LOCKED_PROPERTY(uint8_t, CatalogSize2)
FV_LOCKED_PROPERTY(double, LastViewDate)
FV_LOCKED_PROPERTY(uint8_t, CursorMode)
FV_LOCKED_PROPERTY(uint8_t, ViewImageSize)
FV_LOCKED_PROPERTY(bool, AlwaysShowTitleRow2)
FV_LOCKED_PROPERTY(bool, NeedBgmLibrarySetup)
FV_LOCKED_PROPERTY(bool, CloseAfterUpload)
FV_LOCKED_PROPERTY(bool, OpenUrlInHome)
FV_LOCKED_PROPERTY(bool, ClearIdAfterUpload)
FV_LOCKED_PROPERTY(bool, ShowAddrBar)
FV_LOCKED_PROPERTY(bool, ShowMainMenu)
#undef FV_LOCKED_PROPERTY

TWindowPlacement TFolvaneConfigItem::GetWindowPlacement() {
    std::lock_guard g(FLock);
    return FWindowPlacement;
}
void TFolvaneConfigItem::SetWindowPlacement(const TWindowPlacement& v) {
    std::lock_guard g(FLock);
    FWindowPlacement = v;
}
void TFolvaneConfigItem::GetInportViewerPaths(std::vector<std::string>& out) {
    std::lock_guard g(FLock);
    out = FInportViewerPath;
}
void TFolvaneConfigItem::SetInportViewerPaths(const std::vector<std::string>& v) {
    std::lock_guard g(FLock);
    FInportViewerPath = v;
}
void TFolvaneConfigItem::GetInportBackupPaths(std::vector<std::string>& out) {
    std::lock_guard g(FLock);
    out = FInportBackupPath;
}
void TFolvaneConfigItem::SetInportBackupPaths(const std::vector<std::string>& v) {
    std::lock_guard g(FLock);
    FInportBackupPath = v;
}

namespace {
// Deletes every existing value under the key before writing, so a shorter list leaves no stale
// entries. Names are Data_ and at least two digits: item 7 becomes Data_07 and item 123 becomes
// Data_123.
void SavePathList(TRegistry& reg, const std::string& key, const std::vector<std::string>& list) {
    if (!reg.OpenKey(key, true)) throw ERegistryException(Format("Failed to create key %s", key.c_str()));
    for (const auto& n : reg.GetValueNames()) reg.DeleteValue(n);
    for (size_t i = 0; i < list.size(); ++i) reg.WriteString(Format("Data_%.2d", static_cast<int>(i)), list[i]);
}

// Clears the output first, so a missing key gives an empty list. Every value under the key is read
// in the order GetValueNames returns, whatever its name.
void LoadPathList(TRegistry& reg, const std::string& key, std::vector<std::string>& list) {
    list.clear();
    if (!reg.OpenKeyReadOnly(key)) return;
    for (const auto& n : reg.GetValueNames()) list.push_back(reg.ReadString(n));
}
}  // namespace

void TFolvaneConfigItem::SaveValues(TRegistry& reg) {
    TCorvaConfigItem::SaveValues(reg);
    // The lists are copied under FLock and written after the lock is released.
    std::vector<std::string> viewers, backups;
    {
        std::lock_guard g(FLock);
        reg.WriteBool("ShortCutCreated", FShortCutCreated);
        reg.WriteBool("SampleTagAdded", FSampleTagAdded);
        unsigned char wp[kWindowPlacementSize];
        EncodeWindowPlacement(FWindowPlacement, wp);
        reg.WriteBinaryData("WindowPlacement", wp, kWindowPlacementSize);
        reg.WriteInteger("TargetPanelW", FTargetPanelW);
        reg.WriteInteger("ToolPanelW", FToolPanelW);
        reg.WriteInteger("TrayHeight", FTrayHeight);
        // Byte fields are written straight from their storage as one byte, matching the one-byte
        // reads in LoadValues.
        reg.WriteBinaryData("CatalogSize2", &FCatalogSize2, 1);
        reg.WriteFloat("LastViewDate", FLastViewDate);
        reg.WriteBinaryData("CursorMode", &FCursorMode, 1);
        reg.WriteBinaryData("ViewImageSize", &FViewImageSize, 1);
        reg.WriteBool("AlwaysShowTitleRow2", FAlwaysShowTitleRow2);
        reg.WriteBool("NeedBgmLibrarySetup", FNeedBgmLibrarySetup);
        reg.WriteBool("CloseAfterUpload", FCloseAfterUpload);
        reg.WriteBool("OpenUrlInHome", FOpenUrlInHome);
        reg.WriteBool("ClearIdAfterUpload", FClearIdAfterUpload);
        reg.WriteBool("ShowAddrBar", FShowAddrBar);
        reg.WriteBool("ShowMainMenu", FShowMainMenu);
        viewers = FInportViewerPath;
        backups = FInportBackupPath;
    }
    // The subkeys are written last, after every value of the Config key, because each call opens
    // another key on the same reg.
    SavePathList(reg, GetRegistryKey() + "\\InportViewerPath", viewers);
    SavePathList(reg, GetRegistryKey() + "\\InportBackupPath", backups);
}

// The base values load first. The derived fields are then read straight into the members under
// FLock, so they change under that lock.
void TFolvaneConfigItem::LoadValues(TRegistry& reg) {
    TCorvaConfigItem::LoadValues(reg);
    std::vector<std::string> viewers, backups;
    {
        std::lock_guard g(FLock);
        auto boolean = [&](const char* name, bool& field) {
            if (reg.ValueExists(name)) field = reg.ReadBool(name);
        };
        auto integer = [&](const char* name, int32_t& field) {
            if (reg.ValueExists(name)) field = reg.ReadInteger(name);
        };
        auto byte = [&](const char* name, uint8_t& field) {
            if (!reg.ValueExists(name)) return;
            unsigned char b = 0;
            if (reg.ReadBinaryData(name, &b, 1) == 1) field = b;
        };
        boolean("ShortCutCreated", FShortCutCreated);
        boolean("SampleTagAdded", FSampleTagAdded);
        if (reg.ValueExists("WindowPlacement")) {
            unsigned char wp[kWindowPlacementSize] = {};
            int n = reg.ReadBinaryData("WindowPlacement", wp, kWindowPlacementSize);
            // Passes the number of bytes actually read, so a short stored value is padded with
            // zeros by DecodeWindowPlacement.
            FWindowPlacement = DecodeWindowPlacement(wp, n);
        }
        integer("TargetPanelW", FTargetPanelW);
        integer("ToolPanelW", FToolPanelW);
        integer("TrayHeight", FTrayHeight);
        byte("CatalogSize2", FCatalogSize2);
        if (reg.ValueExists("LastViewDate")) FLastViewDate = reg.ReadFloat("LastViewDate");
        byte("CursorMode", FCursorMode);
        byte("ViewImageSize", FViewImageSize);
        boolean("AlwaysShowTitleRow2", FAlwaysShowTitleRow2);
        boolean("NeedBgmLibrarySetup", FNeedBgmLibrarySetup);
        boolean("CloseAfterUpload", FCloseAfterUpload);
        boolean("OpenUrlInHome", FOpenUrlInHome);
        boolean("ClearIdAfterUpload", FClearIdAfterUpload);
        boolean("ShowAddrBar", FShowAddrBar);
        boolean("ShowMainMenu", FShowMainMenu);
    }
    // The lists are read into locals without holding FLock and moved in under the lock afterward.
    // A missing subkey replaces the current list with an empty one.
    LoadPathList(reg, GetRegistryKey() + "\\InportViewerPath", viewers);
    LoadPathList(reg, GetRegistryKey() + "\\InportBackupPath", backups);
    std::lock_guard g(FLock);
    FInportViewerPath = std::move(viewers);
    FInportBackupPath = std::move(backups);
}

// The product key sits one level above Config, and the stored version lives here rather than in
// Config.
std::string TFolvaneConfigItem::GetProductRegistryKey() const {
    return "SOFTWARE\\" + GetCompanyKey() + "\\" + GetProductKey();
}

// Any failure, missing key, missing value or empty stored string counts as no change, so the
// caller sees true only for a stored version that differs.
bool TFolvaneConfigItem::IsVersionChanged() {
    try {
        TRegistry reg(GetRegistryFileName());
        if (!reg.OpenKeyReadOnly(GetProductRegistryKey())) return false;
        if (!reg.ValueExists("SuccessedVersion")) return false;
        std::string stored = reg.ReadString("SuccessedVersion");
        if (stored.empty()) return false;
        std::string running = RunningFileVersion();
        // Both sides are upper-cased in ASCII before comparing, so only a real difference in the
        // version counts.
        return UpperCaseAscii(stored) != UpperCaseAscii(running);  // "1.0.0.0", compared without regard to case
    } catch (...) {
        return false;
    }
}

// Errors are swallowed, so failing to record the version never interrupts the caller.
void TFolvaneConfigItem::StoreSuccessedVersion() {
    try {
        TRegistry reg(GetRegistryFileName());
        if (!reg.OpenKey(GetProductRegistryKey(), true)) return;
        reg.WriteString("SuccessedVersion", RunningFileVersion());
        reg.CloseKey();
    } catch (...) {
    }
}

}  // namespace fv
