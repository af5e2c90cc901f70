/*
 * Runs the library's share of the engine: it owns the folder tree, the album list, the calendar
 * root, the history list and an optional part from a higher layer, and takes each through create,
 * load, start, stop, save and free. Load reads the folder data first, because the albums, calendar
 * and history turn stored item numbers into items through an index built from that tree; Save
 * writes the folders first for the same reason. The three Unread flags carry a failed read from
 * Load to Save, so a file this run could not read is not overwritten. The free functions reach the
 * body through Body() and return null when the installed body is not this class.
 */
#include "library/library_engine.h"

#include <memory>
#include <mutex>

#include "core/config.h"
#include "core/data_file.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "library/album.h"
#include "library/calendar.h"
#include "library/ext_items.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/history_list.h"

namespace fv {

namespace {

// every item by its item number (none where a number has no item)
std::vector<TCatalogItem*> CatalogOf(const TItemIndex* index) {
    // Position i holds index->Get(i), so a vector position equals an item number; a null index
    // gives an empty vector.
    std::vector<TCatalogItem*> catalog;
    if (!index) return catalog;
    catalog.reserve(static_cast<size_t>(index->Count()));
    for (int32_t i = 0; i < index->Count(); ++i) catalog.push_back(index->Get(i));
    return catalog;
}

// runs every piece even when one fails; the last failure of the engine's family is raised at the end
class TKeepGoing {
public:
    // Only ECorvaEngineError and classes derived from it are caught; any other exception leaves at
    // once and skips the remaining pieces. Each catch overwrites FLast, so when two pieces fail,
    // the second one's error is raised.
    template <class F>
    void operator()(F&& fn) {
        try {
            fn();
        } catch (const ECorvaEngineError&) {
            FLast = std::current_exception();  // logged by its wrapper
        }
    }
    // Returns quietly when no piece failed.
    void Finish() {
        if (FLast) std::rethrow_exception(FLast);
    }

private:
    std::exception_ptr FLast;
};

class TLibraryEngine : public TCorvaEngineBody {
public:
    // The objects are made in a fixed order, and the part comes last, after the library objects it
    // works beside.
    void Create(TFolvaneConfigItem& config) override {
        // music files of the photo books are listed beside the photos
        SetExtraExtensions(".MP3");
        FDataFile = config.GetFolderDataFile();
        FAlbumFile = config.GetAlbumDataFile();
        FHistoryFile = config.GetHistoryDataFile();
        RunLabelled<ECorvaEngineInitializeError>(kEngineInitFailed, "CorvaFolders",
                                                 [&] { FFolders = MakeFolderTreeList(); });
        RunLabelled<ECorvaEngineInitializeError>(kEngineInitFailed, "CorvaAlbums",
                                                 [&] { FAlbums = std::make_unique<TAlbumList>(); });
        RunLabelled<ECorvaEngineInitializeError>(kEngineInitFailed, "CorvaCalendars",
                                                 [&] { FCalendar = AcquireCalendarRoot(); });
        RunLabelled<ECorvaEngineInitializeError>(kEngineInitFailed, "CorvaHistorys", [&] {
            FHistory = std::make_unique<THistoryList>();
            FHistory->SetCapacity(kCorvaHistoryCapacity);
        });
        if (FPart) FPart->Create(config, config.GetDataFolder());
    }

    void Load(TFolvaneConfigItem&) override {
        // nothing is loaded unless the folder data file exists: the others refer to its items
        if (!FileExists(FDataFile)) return;
        TKeepGoing keep;
        // Each flag is set before its load and cleared only after the load returns, so an
        // exception leaves it true for Save to see.
        FFolderFileUnread = FAlbumFileUnread = FHistoryFileUnread = false;
        keep([&] {
            FFolderFileUnread = true;
            RunLabelled<ECorvaEngineLoadDataError>(kEngineLoadFailed, "CorvaFolders", [&] {
                LoadDataFileWithBackup(
                    FDataFile,
                    [&](TStream& s) {
                        if (!ReadDataFileHeader(s).MagicOk) throw ECorvaEngineError("データファイルのマーカが異常です。");
                        FFolders->LoadTree(s);
                    },
                    [&] { FFolders = MakeFolderTreeList(); });
            });
            FFolderFileUnread = false;
        });
        keep([&] {
            // A missing album file leaves FAlbumFileUnread false, so Save writes a fresh file.
            if (!FileExists(FAlbumFile)) return;
            FAlbumFileUnread = true;
            RunLabelled<ECorvaEngineLoadDataError>(kEngineLoadFailed, "CorvaAlbums", [&] {
                LoadDataFileWithBackup(
                    FAlbumFile,
                    [&](TStream& s) {
                        if (!ReadDataFileHeader(s).MagicOk)
                            throw ECorvaEngineError("CorvaAlbums:データファイルのマーカが異常です。");
                        FAlbums->LoadFromStream(s);
                    },
                    [&] { FAlbums = std::make_unique<TAlbumList>(); });
            });
            FAlbumFileUnread = false;
        });
        // This piece runs even when the folder load failed, since each piece is kept separate; an
        // empty index skips album, calendar and part setup.
        keep([&] {
            // the index turns the stored item numbers back into items
            std::unique_ptr<TItemIndex> index = FFolders->BuildItemIndex();
            if (!index || index->Count() == 0) return;
            RunLabelled<ECorvaEngineError>(kEngineSetupFailed, "CorvaAlbums", [&] { FAlbums->SetupFromIDList(*index); });
            RunLabelled<ECorvaEngineError>(kEngineSetupFailed, "CorvaCalendars", [&] { FCalendar->RegisterItems(*index); });
            if (FPart) FPart->Load(CatalogOf(index.get()));
        });
        keep([&] {
            if (!FileExists(FHistoryFile)) return;
            FHistoryFileUnread = true;
            RunLabelled<ECorvaEngineLoadDataError>(kEngineLoadFailed, "CorvaHistorys", [&] {
                LoadDataFileWithBackup(
                    FHistoryFile,
                    [&](TStream& s) {
                        if (!ReadDataFileHeader(s).MagicOk)
                            throw ECorvaEngineError("CorvaHistorys:データファイルのマーカが異常です。");
                        // The resolver reads the folders, calendar and albums, so the history must
                        // be loaded after those are loaded and set up.
                        THistoryResolver resolver = THistoryList::LibraryResolver(FFolders.get(), FCalendar, FAlbums.get());
                        FHistory->LoadAndResolve(s, resolver);
                        // the calendar nodes the user kept open follow as a second history
                        if (s.Remaining() <= 0) return;
                        THistoryList kept;
                        kept.LoadAndResolve(s, resolver);
                        // Only entries resolving to calendar-category folders get the keep flag;
                        // other entries of the second list are ignored.
                        for (const THistoryItem& e : kept.Entries())
                            if (e.Folder && e.Folder->GetCategory() == fcCalendar) e.Folder->SetKeep(true);
                    },
                    [&] { FHistory->Clear(); });
            });
            FHistoryFileUnread = false;
        });
        keep.Finish();
    }

    // the tree's and the albums' relays exist with them; views subscribe through SetUpdateEvent
    // and SetAlbumUpdatedProc, the calendar's through its master
    void StartBeforeThreads() override {}
    void StartAfterThreads() override {
        if (FPart) FPart->StartAfterThreads();
    }
    // Each subscriber is cleared with an empty TFolderUpdateEvent in its own piece, so a failure
    // on one does not leave the others still calling views.
    void StopBeforeThreads() override {
        TKeepGoing keep;
        keep([&] {
            RunLabelled<ECorvaEngineError>(kEngineReleaseFailed, "CorvaFolderUpdateMaster", [&] {
                if (FFolders) FFolders->SetUpdateEvent(TFolderUpdateEvent{});
            });
        });
        keep([&] {
            RunLabelled<ECorvaEngineError>(kEngineReleaseFailed, "CorvaAlbumUpdateMaster", [&] {
                if (FAlbums) FAlbums->SetAlbumUpdatedProc(TFolderUpdateEvent{});
            });
        });
        keep([&] {
            RunLabelled<ECorvaEngineError>(kEngineReleaseFailed, "CorvaCalendarUpdateMaster", [&] {
                if (FCalendar) FCalendar->SetUpdateEvent(TFolderUpdateEvent{});
            });
        });
        keep.Finish();
    }
    void StopAfterThreads() override {
        if (FPart) FPart->StopAfterThreads();
    }

    void Save(TFolvaneConfigItem&) override {
        // A file that neither it nor its ".bak" could be read is not saved over: what this run
        // holds of it is partial at best. Without the folder data nothing is saved, as the
        // others store its item numbers.
        if (FFolderFileUnread) {
            WriteLog(Format("%s を読み込めなかったため、ライブラリを保存しません。", FDataFile.c_str()));
            return;
        }
        // Each file below is saved in its own piece: a failure on one does not stop the next.
        TKeepGoing keep;
        // the folders first: the albums store the item numbers this save assigns
        keep([&] {
            RunLabelled<ECorvaEngineError>(kEngineSaveFailed, "CorvaFolders", [&] {
                if (!FFolders) return;
                FFolders->PurgeAll(true, false);
                // The lambda returns the item count SaveTree reports, for SaveDataFile to store;
                // the album and history writers return 0.
                SaveDataFile(FDataFile, [&](TStream& s) {
                    int32_t count = 0;
                    FFolders->SaveTree(s, count);
                    return static_cast<uint32_t>(count);
                });
            });
        });
        keep([&] {
            RunLabelled<ECorvaEngineError>(kEngineSaveFailed, "CorvaAlbums", [&] {
                // A file whose load failed is skipped on its own, unlike the folder file, which
                // stops the whole save.
                if (!FAlbums || FAlbumFileUnread) return;
                // search results and work trays are not kept between runs; their roots are
                FAlbums->DeleteAlbumEx(FAlbums->GetRootAlbum(atFileInfoSearch), atUnknown);
                FAlbums->DeleteAlbumEx(FAlbums->GetRootAlbum(atTray), atUnknown);
                SaveDataFile(
                    FAlbumFile,
                    [&](TStream& s) {
                        FAlbums->SaveToStream(s);
                        return 0u;
                    },
                    TAlbumList::kBodySaveTimeAt);
            });
        });
        keep([&] {
            RunLabelled<ECorvaEngineError>(kEngineSaveFailed, "CorvaHistorys", [&] {
                if (!FHistory || FHistoryFileUnread) return;
                FHistory->RemoveFolder(nullptr);
                SaveDataFile(FHistoryFile, [&](TStream& s) {
                    FHistory->SaveToStream(s);
                    // The kept calendar nodes are written as a second history list after the
                    // first, only when there are any, matching Load's check of the remaining
                    // stream.
                    std::vector<TCalendar*> kept;
                    if (FCalendar) FCalendar->CollectKept(kept);
                    if (!kept.empty()) {
                        THistoryList second;
                        for (TCalendar* node : kept) second.Add(node);
                        second.SaveToStream(s);
                    }
                    return 0u;
                });
            });
        });
        keep([&] {
            if (!FPart || !FFolders) return;
            // The index is built after the folder save, so the part is given the item numbers now
            // in the file.
            std::unique_ptr<TItemIndex> index = FFolders->BuildItemIndex();
            FPart->Save(CatalogOf(index.get()));
        });
        keep.Finish();
    }

    // The part is freed first and any exception from it, of whatever type, is held until every
    // library object is released, then raised.
    void Free() override {
        std::exception_ptr last;
        if (FPart) {
            try {
                FPart->Free();
            } catch (...) {
                last = std::current_exception();
            }
        }
        // Released in the reverse of the order Create made them; the calendar root is a raw
        // pointer and goes back through ReleaseCalendarRoot rather than being deleted here.
        FHistory.reset();
        if (FCalendar) ReleaseCalendarRoot(FCalendar);
        FCalendar = nullptr;
        FAlbums.reset();
        FFolders.reset();
        if (last) std::rethrow_exception(last);
    }

    // These fields are public so the free functions of this file can reach them through Body().
    std::unique_ptr<TFolderTreeList> FFolders;
    // the data files whose load failed (main file and ".bak"): this run does not save over them
    bool FFolderFileUnread = false, FAlbumFileUnread = false, FHistoryFileUnread = false;
    std::unique_ptr<TAlbumList> FAlbums;
    TCalendarRoot* FCalendar = nullptr;
    std::unique_ptr<THistoryList> FHistory;
    std::unique_ptr<TEngineLibraryPart> FPart;

private:
    std::string FDataFile, FAlbumFile, FHistoryFile;
};

// dynamic_cast gives null both when no body is installed and when the installed body is another
// class.
TLibraryEngine* Body() { return dynamic_cast<TLibraryEngine*>(CorvaEngineBody()); }

}  // namespace

namespace {
// Guards gTreeFactory, which may be set from one thread while another makes a tree.
std::mutex gTreeFactoryLock;
std::function<std::unique_ptr<TFolderTreeList>()> gTreeFactory;
}  // namespace

void SetFolderTreeListFactory(std::function<std::unique_ptr<TFolderTreeList>()> factory) {
    std::lock_guard g(gTreeFactoryLock);
    gTreeFactory = std::move(factory);
}

// The factory is copied under the lock and called after it is released, so the lock is not held
// while a tree is built.
std::unique_ptr<TFolderTreeList> MakeFolderTreeList() {
    std::function<std::unique_ptr<TFolderTreeList>()> factory;
    {
        std::lock_guard g(gTreeFactoryLock);
        factory = gTreeFactory;
    }
    // With no factory set, the plain TFolderTreeList is made.
    return factory ? factory() : std::make_unique<TFolderTreeList>();
}

void InstallLibraryEngine() {
    // Installs only when the current body is not a TLibraryEngine; one already installed keeps its
    // objects and part.
    if (!Body()) SetCorvaEngineBody(std::make_unique<TLibraryEngine>());
}

void SetLibraryEnginePart(std::unique_ptr<TEngineLibraryPart> part) {
    InstallLibraryEngine();
    // The check follows the install, so the part is stored only while no engine exists; otherwise
    // nothing changes.
    if (CorvaEngineExists()) throw ECorvaEngineError("The engine's parts cannot change while the engine exists");
    Body()->FPart = std::move(part);
}

TEngineLibraryPart* LibraryEnginePart() {
    TLibraryEngine* b = Body();
    return b ? b->FPart.get() : nullptr;
}

TFolderTreeList* CorvaFolders() {
    TLibraryEngine* b = Body();
    return b ? b->FFolders.get() : nullptr;
}

TAlbumList* CorvaAlbums() {
    TLibraryEngine* b = Body();
    return b ? b->FAlbums.get() : nullptr;
}

TCalendarRoot* CorvaCalendars() {
    TLibraryEngine* b = Body();
    return b ? b->FCalendar : nullptr;
}

THistoryList* CorvaHistorys() {
    TLibraryEngine* b = Body();
    return b ? b->FHistory.get() : nullptr;
}

TFolder* GetFolderFromPath(const std::string& path) {
    // Trailing delimiters are removed first, so the existence check and the tree lookup see the
    // same path form.
    std::string folder = ExcludeTrailingPathDelimiters(path);
    if (!DirectoryExists(folder)) RaiseEngineRefusal(Format("セットされたFolderPath( %s )は存在しません。", folder.c_str()));
    TFolderTreeList* tree = CorvaFolders();
    // A null tree is refused with the same message as a failed lookup.
    TFolder* f = tree ? tree->FindOrCreateFolderByPath(folder) : nullptr;
    if (!f) RaiseEngineRefusal(Format("%s のフォルダオブジェクトの取得に失敗しました。", folder.c_str()));
    return f;
}

}  // namespace fv
