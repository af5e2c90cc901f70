#pragma once
// The import of the sibling product's (Mirabelo's) albums into the library: the worker class the
// file updater derives from, so the import runs inside the updater's full pass on its thread.
// Its data folder ($XDG_DATA_HOME/Kestrona/PELMOR) holds one folder per product, each with
// bookshelf folders ("data..."), each of those with album folders ("MMalbum", photos, a ".txt"
// comment per photo, "_BGM_" music). Every product, shelf and album becomes an imported album.
//
// What the product's files say is not trusted: paths are resolved, a shelf's album folder that
// is the root, the home folder or holds the home or data folder is refused, side files are read
// only when they are regular files (and only so far), walks keep their own stack and visit each
// directory once, a folder the user registered outside the data folder is never lowered, and
// imported albums are deleted only after a complete, uncancelled import.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/threads.h"
#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EMirabeloAlbumInporterError, Exception);

class TAlbum;
class TAlbumList;
class TCatalogItem;
class TFolder;
class TFolderTreeList;

// One entry of "MMalbum": the photo's path (joined to the album folder for a bare name) and its
// index among the named entries, which becomes the photo's group number in the album.
struct TMirabeloEntry {
    std::string Path;
    int32_t Index = 0;
    bool Linked = false;  // a photo elsewhere (the record named a path)
};

struct TMirabeloAlbumFile {
    std::string Name;                     // the album's name (empty: no album)
    std::vector<TMirabeloEntry> Entries;
    bool Cut = false;                     // a record ran past the end or did not advance
};

// "MMalbum" from its bytes (texts CP932 unless valid UTF-8); folder is the album folder's path.
// At most kMaxEntries entries are taken.
TMirabeloAlbumFile ParseMirabeloAlbum(const std::string& bytes, const std::string& folder);
// "name=value" lines and "ProgramName=" lines of the product's text files, decoded
std::vector<std::string> DecodeTextLines(const std::string& bytes);
// each of " * ? \ / : < > | becomes the digit 0
std::string MakeSafeAlbumName(const std::string& s);

class TMirabeloAlbumInporter : public TCorvaThreadBase {
public:
    static constexpr int64_t kMaxAlbumFileBytes = 16 << 20;  // "MMalbum" read this far at most
    static constexpr int64_t kMaxTextFileBytes = 256 << 10;  // profiles and comments
    static constexpr int kMaxEntries = 100000;

    explicit TMirabeloAlbumInporter(TFolderTreeList* tree = nullptr, TAlbumList* albums = nullptr)
        : FImportTree(tree), FImportAlbums(albums) {}
    std::string ClassName() const override { return "TMirabeloAlbumInporter"; }
    int GetThreadKind() const override { return tkAlbumInporter; }

    // true while the work may go on; every step asks before it starts and inside its loops
    virtual bool IsRunning() { return !Terminated(); }

    // $XDG_DATA_HOME/Kestrona/PELMOR: each subfolder is one of the product's folders
    static std::string GetPelmorDataFolder();
    static bool PelmorDataFolderExists();

    // figures of the last import
    int ImportedAlbums() const { return FAlbumsReached.load(); }
    int DeletedAlbums() const { return FAlbumsDeleted.load(); }
    bool LastImportComplete() const { return FLastComplete.load(); }

protected:
    // the steps of a full pass, in this order; FinalizeInport runs in any case
    virtual void InitializeInport();
    virtual void InportPelmorDataFolder();
    virtual void FinalizeInport();

private:
    TFolderTreeList* Tree() const;
    TAlbumList* Albums() const;
    void InportMirabeloData(TFolder* product);
    void InportMirabeloBookShelf(TAlbum* parent, TFolder* shelf);
    void InportMirabeloAlbum(TAlbum* parent, TFolder* folder);
    TAlbum* CreateImportAlbum(TAlbum* parent, const std::string& path, const std::string& caption);
    void MarkSubtreeExcluded(TFolder* folder);
    void SetState(TFolder* folder, int state);  // never lowers a registered folder outside the data folder
    bool InsideData(const std::string& path) const;
    bool RefusedDataDir(const std::string& resolved) const;
    void LoadItemComments(TAlbum* album, const std::string& albumFolder);

    TFolderTreeList* FImportTree;
    TAlbumList* FImportAlbums;
    TAlbum* FRoot = nullptr;
    std::string FDataFolder;  // resolved
    std::string FHome;        // resolved
    bool FComplete = false;   // this pass's import went through every folder without failing
    bool FFailed = false;     // a step failed (logged) during this pass
    std::atomic<int> FAlbumsReached{0}, FAlbumsDeleted{0};
    std::atomic<bool> FLastComplete{false};
    // The folders of linked photos listed during this import, by resolved path: the albums of a
    // shelf often link to the photos of one folder, which is read once per import (not once per
    // album). Emptied when the import ends.
    struct TLinkedFolder {
        TFolder* Folder = nullptr;
        std::map<std::string, TCatalogItem*> Items;  // by file name
    };
    std::map<std::string, TLinkedFolder> FLinkedFolders;
};

}  // namespace fv
