#pragma once
// The wireless-card folder: the photos a wireless memory card sent to the user's space on the
// photo-book service, shown as one extra root of the folder tree. Nothing of it is a local file:
// the folder lists its photos from the service (the directory's revision answers "not modified"
// when nothing changed), thumbnails and full pictures are fetched on demand, and the names the
// service gives are only ever item names (one safe component), never paths handed to the disk.
//
// Stream blocks (little-endian):
//   item    after the base item data: 0x000B0001, revision, resource id (length + bytes)
//   folder  after the base folder data, with the options-follow flag: 0x000A0001, revision
//   root    before the base folder data: 0x0000E001, drive type (254), serial (0), URL
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace fv {

FV_DECLARE_EXCEPTION(EEyeFiCatalogItemError, Exception);
FV_DECLARE_EXCEPTION(EEyeFiFolderError, Exception);
FV_DECLARE_EXCEPTION(EEyeFiRootFolderError, Exception);
// a service date-time that is not "YYYY-MM-DD[T| ]HH:MM:SS"
FV_DECLARE_EXCEPTION(EEyeFiDateError, Exception);

constexpr int32_t kEyeFiDriveType = 254;
constexpr uint32_t kEyeFiItemVersion = 0x000B0001;
constexpr uint32_t kEyeFiFolderVersion = 0x000A0001;
constexpr uint32_t kEyeFiRootVersion = 0x0000E001;

// "YYYY-MM-DD HH:MM:SS" with "T" (any case) allowed for the space; the time may be left out.
// The format is fixed (never the user's locale). Raises EEyeFiDateError
// "\"%s\"は正しい日時では有りません" otherwise.
TDateTime ParseServiceDateTime(const std::string& text);

class TEyeFiCatalogItem : public TCatalogItem {
public:
    const char* ClassName() const override { return "TEyeFiCatalogItem"; }
    bool IsRemoteItem() const override { return true; }
    // there is no local file to read camera data from
    bool GetExifTextLines(const std::vector<std::string>&, std::vector<std::string>&) override { return false; }
    // the thumbnail from the service, size x size; 1 when the stream holds a picture
    int LoadRemoteImage(TStream& stream, int size, int kind) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    // the full picture from the service (viewer, print); false when none came
    bool LoadResource(TStream& stream);
    bool LoadRemoteResource(TStream& stream) override { return LoadResource(stream); }

    int32_t GetRevision() const;
    void SetRevision(int32_t v);
    std::string GetResId() const;
    void SetResId(const std::string& v);

private:
    int32_t FRevision = 0;
    std::string FResId;
};

// What one refresh of a card folder did (tests, fvb, the log).
struct TEyeFiRefresh {
    int Resources = 0;     // resources the answer listed
    int Read = 0;          // items whose data was read again (new or a new revision)
    int Kept = 0;          // items whose revision did not change
    int Skipped = 0;       // resources left out (bad name, no picture, bad values)
    int Dropped = 0;       // items no longer on the card
    bool NotModified = false;
    bool Failed = false;   // the call or the answer failed: the items stay as they were
};

// The card folder's behaviour, shared by its folders and its root (which must be a tree root).
template <class Base>
class TEyeFiFolderImpl : public Base {
public:
    using Base::Base;
    TCatalogItem* CreateItem() override { return new TEyeFiCatalogItem(); }
    // refreshes the folder from the service; the list receives the items when the registry
    // includes JPEG photos
    void EnumFiles(const TExtItems& registry, TItemList* out) override;
    // a card folder is not on any disk: nothing to look at there
    void CheckExists(bool, bool) override {}
    void ScanSubFolders(TFolderList*) override {}
    bool IsOnDisk() const override { return false; }

    int32_t GetRevision() const { return FRevision.load(); }
    void SetRevision(int32_t v) { FRevision.store(v); }
    std::string GetDirId() const;
    bool GetErrorMark() const { return FErrorMark.load(); }
    TEyeFiRefresh LastRefresh() const;

    // the resources of an answer applied to the folder (the items that stay go to out)
    void CheckFolderItems(const std::string& answer, TItemList* out, TEyeFiRefresh& figures);

protected:
    void SaveOptions(TStream& stream) override;
    void LoadOptions(TStream& stream) override;

    std::atomic<int32_t> FRevision{0};
    std::atomic<bool> FErrorMark{false};
    mutable std::mutex FCardLock;  // DirId and the last figures
    std::string FDirId;
    TEyeFiRefresh FLast;
};

class TEyeFiFolder : public TEyeFiFolderImpl<TFolder> {
public:
    explicit TEyeFiFolder(const std::string& name = std::string()) : TEyeFiFolderImpl<TFolder>(name) {
        SetOptionsFollow(true);
    }
    const char* ClassName() const override { return "TEyeFiFolder"; }
    TFolder* CreateSubFolder(const std::string& name) override { return new TEyeFiFolder(name); }
};

class TEyeFiRootFolder : public TEyeFiFolderImpl<TFolderRoot> {
public:
    TEyeFiRootFolder() { SetOptionsFollow(true); }
    explicit TEyeFiRootFolder(const TDriveInfoRec& info) : TEyeFiFolderImpl<TFolderRoot>(info) { SetOptionsFollow(true); }
    const char* ClassName() const override { return "TEyeFiRootFolder"; }
    TFolder* CreateSubFolder(const std::string& name) override { return new TEyeFiFolder(name); }
    void SaveToStream(TStream& file, TMemoryStream& buffer, int32_t& itemCounter) override;
    void LoadFromStream(TStream& stream) override;
    // the remote photo URL the root stands for
    std::string GetUrl() const { return GetVolumeName(); }
};

// The drive facts of the root for a remote photo URL: type 254, serial 0, label = the URL,
// name = the URL with each of " * ? \ / : < > | replaced by "-".
TDriveInfoRec EyeFiDriveInfo(const std::string& url);

class TFolderTreeListEyeFi : public TFolderTreeList {
public:
    // An empty URL only forgets the current root (it stays in the tree). Another URL (letter case
    // ignored) makes the root with its drive facts current, found in the tree or added to it.
    void SetRootUrl(const std::string& url);
    // the start parameters' remote photo URL
    void SetRootUrlFromStartParams();
    std::string GetRootUrl() const;
    TEyeFiRootFolder* CurrentRoot() const;

protected:
    TFolderRoot* CreateRootFromStream(TStream& stream) override;

private:
    mutable std::mutex FCardLock;
    TEyeFiRootFolder* FCurrent = nullptr;  // not owned
};

// The engine's folder tree becomes the card-aware form, so card roots in the data file load
// (call before the engine is made).
void InstallWirelessCardFolders();
// The start stage: the current card root from the start parameters (nothing without an engine).
void SetWirelessRootFromStartParams();
// every card root of the tree
std::vector<TEyeFiRootFolder*> EyeFiRoots(TFolderTreeList* tree);

// What the folder frame calls a card root: its own name is the service URL with its slashes
// and colons replaced ("http---…"), which the user never typed and does not know.
extern const char* const kWirelessCardCaption;  // "ワイヤレスカード"
// The place of an item as the user knows it (the grid's status bar): a card photo is the card's
// caption, the folders below the card root and its name; any other item its full path.
std::string ItemPathForDisplay(const TCatalogItem* item);

}  // namespace fv
