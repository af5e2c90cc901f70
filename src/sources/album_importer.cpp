/*
 * Rebuilds the imported albums from the product's data folder: each product folder with a profile
 * becomes an album, each data shelf inside it a child album, and each shelf subfolder with an
 * album file a grandchild album filled with the photos it lists. InitializeInport clears the keep
 * mark of every album under the import root, each step that reaches an album sets it again, and
 * FinalizeInport deletes the albums still unmarked, but only when the run completed;
 * InportPelmorDataFolder runs between them. Along the way folders are marked in the folder tree as
 * excluded, or as registered where their photos belong to an album, and SetState keeps a
 * registered folder outside the data folder from being lowered. Side files are read only as
 * regular files up to a size cap, and their text is taken as UTF-8 or else decoded from code page
 * 932.
 */
#include "sources/album_importer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "core/file_functions.h"
#include "core/log.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/folder.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/file_sys.h"

namespace fv {

namespace {

// The album-file layout as ParseMirabeloAlbum reads it: the album name starts at byte 12, a name
// field spans at most 261 bytes, and entry records begin at byte 4096.
constexpr size_t kAlbumNameOffset = 12;
constexpr size_t kNameBytes = 261;
constexpr size_t kFirstEntry = 4096;

// Text that already is valid UTF-8 is kept and anything else is decoded from code page 932, so a
// file may use either.
std::string Decode(const std::string& s) { return IsValidUtf8(s) ? s : Cp932ToUtf8(s); }

// Only ASCII letters are folded, so other bytes, multibyte text included, must match exactly.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// the path is the folder or lies below it
bool Contains(const std::string& folder, const std::string& path) {
    // An empty folder contains nothing and "/" contains every path; otherwise the next character
    // must be '/', so "/a/bc" is not inside "/a/b".
    if (folder.empty() || path.empty()) return false;
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::string HomeFolderPath() {
    const char* h = std::getenv("HOME");
    // HOME when set and non-empty, otherwise the platform's own lookup.
    return h && *h ? std::string(h) : ThisUserHomeFolder();
}

std::string ParentPath(const std::string& path) {
    // ParentPath("/a/b") is "/a", ParentPath("/a") is "/", and a path without '/' gives an empty
    // string.
    size_t p = path.find_last_of('/');
    if (p == std::string::npos) return {};
    return p == 0 ? std::string("/") : path.substr(0, p);
}

// a side file of the product: a regular file only (no FIFO, device or folder), and only its
// first max bytes; false when there is none
bool ReadSideFile(const std::string& path, int64_t max, std::string& out) {
    out.clear();
    TFileFacts facts;
    // The facts are read first so a FIFO or device is never opened.
    if (!ReadFileFacts(path, facts) || !facts.IsFile) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // room for what the file holds (a file that grows meanwhile is read as far as it was):
    // making room for the most ever read (16 MB for an album) zeroed that much for each file
    const int64_t want = std::clamp<int64_t>(facts.Size, 0, max);
    out.resize(static_cast<size_t>(want));
    in.read(out.data(), static_cast<std::streamsize>(want));
    // The string is cut to what was actually read, so a file that shrank after the size check
    // leaves no trailing zeros.
    out.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return true;
}

// name=value lines: the value of the first line whose name matches (letter case ignored)
std::string ValueOf(const std::vector<std::string>& lines, const std::string& name) {
    // The name must be followed directly by '=', so "bksname2=x" does not match "bksname"; the
    // first match wins even when its value is empty.
    for (const std::string& l : lines)
        if (l.size() > name.size() && StartsWithNoCase(l, name) && l[name.size()] == '=') return l.substr(name.size() + 1);
    return {};
}

}  // namespace

// Each character forbidden in a file name becomes the digit '0', so the length stays the same:
// "a/b:c" becomes "a0b0c".
std::string MakeSafeAlbumName(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '"' || c == '*' || c == '?' || c == '\\' || c == '/' || c == ':' || c == '<' || c == '>' || c == '|') c = '0';
    return r;
}

std::vector<std::string> DecodeTextLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string text = Decode(bytes);
    size_t start = 0;
    // Splits at LF and drops one CR before it: a final newline adds no empty line, an empty line
    // in the middle is kept, and empty input gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

TMirabeloAlbumFile ParseMirabeloAlbum(const std::string& bytes, const std::string& folder) {
    TMirabeloAlbumFile out;
    const size_t size = bytes.size();
    // A file no longer than the name offset gives no name and no entries.
    if (size <= kAlbumNameOffset) return out;
    // A name field ends at its first NUL, after kNameBytes bytes, or at the end of the data,
    // whichever comes first.
    auto zeroEnded = [&](size_t from) {
        size_t end = std::min(size, from + kNameBytes);
        size_t zero = bytes.find('\0', from);
        if (zero != std::string::npos && zero < end) end = zero;
        return bytes.substr(from, end - from);
    };
    out.Name = Decode(zeroEnded(kAlbumNameOffset));
    size_t pos = kFirstEntry;
    int32_t index = 0;
    while (pos < size && out.Entries.size() < static_cast<size_t>(TMirabeloAlbumInporter::kMaxEntries)) {
        // A record needs at least 8 bytes, starting with its 32-bit length; a shorter tail marks
        // the file as cut.
        if (size - pos < 8) {
            out.Cut = true;
            break;
        }
        const uint32_t length = GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + pos);
        if (length == 0 || length > 0x7FFFFFFFu) {
            out.Cut = true;  // a record that never advances ends the entries
            break;
        }
        // The name starts 8 bytes into the record; a record with exactly 8 bytes left has no name.
        std::string raw = size - pos > 8 ? zeroEnded(pos + 8) : std::string();
        if (!raw.empty()) {
            TMirabeloEntry e;
            std::string name = Decode(raw);
            // A name holding '/' is a path to a photo elsewhere and kept as is; any other name is
            // a file in the album's own folder.
            e.Linked = name.find('/') != std::string::npos;
            e.Path = e.Linked ? name : JoinFolderPath(folder, name);
            // Only named entries take an index, so a record with an empty name uses none.
            e.Index = index++;
            out.Entries.push_back(std::move(e));
        }
        // Testing before adding keeps pos + length within the data; a length reaching the end
        // stops the walk without marking the file cut.
        if (length >= size - pos) break;
        pos += length;
    }
    return out;
}

// ---- the importer

std::string TMirabeloAlbumInporter::GetPelmorDataFolder() {
    std::string data = GetAppDataFolder();
    // Empty when there is no app data folder, which callers treat as nothing to import.
    return data.empty() ? std::string() : data + "/Kestrona/PELMOR";
}

bool TMirabeloAlbumInporter::PelmorDataFolderExists() {
    std::string folder = GetPelmorDataFolder();
    return !folder.empty() && DirectoryExists(folder);
}

// An import tree or album list set on the importer comes first; otherwise CorvaFolders or
// CorvaAlbums supplies it.
TFolderTreeList* TMirabeloAlbumInporter::Tree() const { return FImportTree ? FImportTree : CorvaFolders(); }
TAlbumList* TMirabeloAlbumInporter::Albums() const { return FImportAlbums ? FImportAlbums : CorvaAlbums(); }

void TMirabeloAlbumInporter::InitializeInport() {
    try {
        // Every flag and counter starts from zero for this run.
        FComplete = false;
        FFailed = false;
        FAlbumsReached = 0;
        FAlbumsDeleted = 0;
        FLinkedFolders.clear();
        FRoot = Albums() ? Albums()->GetRootAlbum(atMirabelo) : nullptr;
        // Without an import root nothing is marked, and FinalizeInport later deletes nothing.
        if (!FRoot) return;
        // Every album below the root, at any depth, loses its keep mark through an explicit stack;
        // only the root itself stays kept.
        std::vector<TAlbum*> stack = FRoot->GetSubAlbums();
        while (!stack.empty()) {
            TAlbum* a = stack.back();
            stack.pop_back();
            a->SetKeep(false);
            a->SetCheckState(csUndecided);
            for (TAlbum* s : a->GetSubAlbums()) stack.push_back(s);
        }
        FRoot->SetKeep(true);
        FRoot->SetCheckState(csUndecided);
    } catch (const std::exception& e) {
        WriteLogException("TMirabeloAlbumInporter.InitializeInport", e);
        throw;
    }
}

void TMirabeloAlbumInporter::FinalizeInport() {
    try {
        FLinkedFolders.clear();
        // The run counts as complete only when the import step set FComplete and the run is still
        // going.
        const bool complete = FComplete && IsRunning();
        FLastComplete = complete;
        // an import cut short (a cancel, a failing step) keeps every album it did not reach
        if (!FRoot || !complete) return;
        // All albums below the root are collected first, so deleting cannot disturb the walk.
        std::vector<TAlbum*> order, stack = FRoot->GetSubAlbums();
        while (!stack.empty()) {
            TAlbum* a = stack.back();
            stack.pop_back();
            order.push_back(a);
            for (TAlbum* s : a->GetSubAlbums()) stack.push_back(s);
        }
        // children before parents
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (!(*it)->GetKeep()) {
                (*it)->DeleteAlbum();
                ++FAlbumsDeleted;
            }
    } catch (const std::exception& e) {
        WriteLogException("TMirabeloAlbumInporter.FinalizeInport", e);
        throw;
    }
}

// True for the resolved data folder itself or any path below it.
bool TMirabeloAlbumInporter::InsideData(const std::string& path) const { return Contains(FDataFolder, path); }

bool TMirabeloAlbumInporter::RefusedDataDir(const std::string& resolved) const {
    // the root or a folder holding the home or the data folder would make every folder an album
    return resolved.empty() || resolved == "/" || Contains(resolved, FHome) || Contains(resolved, FDataFolder);
}

// Lowering a registered folder outside the data folder is skipped, so a linked photo folder
// registered by one album is not excluded by a later step; registering always goes through.
void TMirabeloAlbumInporter::SetState(TFolder* folder, int state) {
    if (!folder) return;
    if (state != csRegistered && folder->GetCheckState() == csRegistered && !InsideData(folder->GetFullName())) return;
    folder->SetCheckState(state);
}

void TMirabeloAlbumInporter::MarkSubtreeExcluded(TFolder* folder) {
    // Marks a folder and everything below it excluded; file identities keep a folder reached
    // twice, as through a link loop, from being walked again, while a folder without an identity
    // is still walked.
    std::vector<TFolder*> stack{folder};
    std::set<TFileIdentity> visited;
    while (!stack.empty() && IsRunning()) {
        TFolder* f = stack.back();
        stack.pop_back();
        TFileIdentity id;
        if (GetFileIdentity(f->GetFullName(), id) && !visited.insert(id).second) continue;
        SetState(f, csExcluded);
        TFolderList subs;
        // A folder still on disk is rescanned; one that is gone falls back to the subfolders the
        // tree already holds.
        if (DirectoryExists(f->GetFullName())) f->ScanSubFolders(&subs);
        else f->GetSubFolders(subs);
        for (TCustomFolder* s : subs)
            if (auto* sub = dynamic_cast<TFolder*>(s)) stack.push_back(sub);
    }
}

TAlbum* TMirabeloAlbumInporter::CreateImportAlbum(TAlbum* parent, const std::string& path, const std::string& caption) {
    // A null parent means the import root; with no root nothing is created.
    if (!parent) parent = FRoot;
    if (!parent) return nullptr;
    // the short path is the path here: an album is named after its folder's path
    const std::string name = MakeSafeAlbumName(path.empty() ? caption : ExcludeTrailingPathDelimiters(path));
    TAlbum* album = parent->FindOrCreateChild(name);
    if (!album) return nullptr;
    album->SetTitle(caption);
    album->SetDescription(path);
    return album;
}

void TMirabeloAlbumInporter::InportPelmorDataFolder() {
    try {
        const std::string data = GetPelmorDataFolder();
        if (data.empty() || !DirectoryExists(data)) {
            FComplete = IsRunning();  // no data folder: no imported album stays
            return;
        }
        // Both are resolved paths so RefusedDataDir and InsideData compare resolved forms.
        FDataFolder = ResolvedPath(data);
        FHome = ResolvedPath(HomeFolderPath());
        TFolder* folder = FDataFolder.empty() ? nullptr : Tree()->FindOrCreateFolderByPath(FDataFolder);
        // Thrown only to reach the handler below, which logs it and leaves FComplete unset by this
        // run, so nothing is deleted.
        if (!folder || !IsRunning()) throw EMirabeloAlbumInporterError("フォルダオブジェクトの取得に失敗しました。");
        // The data folder itself never becomes a photo folder.
        SetState(folder, csExcluded);
        TFolderList subs;
        folder->ScanSubFolders(&subs);
        bool failed = false;
        for (TCustomFolder* s : subs) {
            if (!IsRunning()) break;
            auto* product = dynamic_cast<TFolder*>(s);
            if (!product) continue;
            try {
                // An exception from one product folder is caught so the next still imports, but
                // the run then is not complete.
                InportMirabeloData(product);
            } catch (const std::exception&) {
                failed = true;  // logged; the other product folders still come
            }
        }
        // FFailed comes from album steps that caught their own errors, so those also keep
        // FinalizeInport from deleting.
        FComplete = !failed && !FFailed && IsRunning();
    } catch (const std::exception& e) {
        WriteLogFailed("TMirabeloAlbumInporter.InportPelmorDataFolder", e);
    }
}

void TMirabeloAlbumInporter::InportMirabeloData(TFolder* product) {
    try {
        SetState(product, csExcluded);
        std::string bytes;
        std::vector<std::string> lines;
        // A missing, unreadable or non-regular Profile.dat gives no lines.
        if (ReadSideFile(JoinFolderPath(product->GetFullName(), "Profile.dat"), kMaxTextFileBytes, bytes))
            lines = DecodeTextLines(bytes);
        if (lines.empty()) {
            // not one of the product's folders: it skips itself, the others are imported
            WriteLogText("TMirabeloAlbumInporter.InportMirabeloData",
                         "MirabeloAlbum の取得に失敗しました。 ( " + product->GetFullName() + " )");
            MarkSubtreeExcluded(product);
            return;
        }
        // The default caption stays when no ProgramName line has a value: the line must be longer
        // than the 12 characters of "ProgramName=", and the first such line wins.
        std::string caption = "不明なデータ";
        for (const std::string& l : lines)
            if (l.size() > 12 && StartsWithNoCase(l, "ProgramName=")) {
                caption = l.substr(12);
                break;
            }
        TAlbum* album = CreateImportAlbum(nullptr, product->GetFullName(), caption);
        // The handler below logs and rethrows to the per-product handler in
        // InportPelmorDataFolder.
        if (!album || !IsRunning()) throw EMirabeloAlbumInporterError("MirabeloAlbum の取得に失敗しました。");
        album->SetKeep(true);
        ++FAlbumsReached;
        TFolderList subs;
        product->ScanSubFolders(&subs);
        for (TCustomFolder* s : subs) {
            if (!IsRunning()) break;
            if (auto* shelf = dynamic_cast<TFolder*>(s)) InportMirabeloBookShelf(album, shelf);
        }
    } catch (const std::exception& e) {
        WriteLogException("TMirabeloAlbumInporter.InportMirabeloData", e);
        throw;
    }
}

void TMirabeloAlbumInporter::InportMirabeloBookShelf(TAlbum* parent, TFolder* shelf) {
    SetState(shelf, csExcluded);
    std::string bytes;
    std::vector<std::string> lines;
    // Only a subfolder whose name begins with "data", in any case, and holds a BKSPROF.DAT is a
    // shelf; any other is excluded with everything under it.
    if (StartsWithNoCase(shelf->GetName(), "data") &&
        ReadSideFile(JoinFolderPath(shelf->GetFullName(), "BKSPROF.DAT"), kMaxTextFileBytes, bytes))
        lines = DecodeTextLines(bytes);
    if (lines.empty()) {
        MarkSubtreeExcluded(shelf);
        return;
    }
    std::string shelfName = ValueOf(lines, "bksname");
    if (shelfName.empty()) shelfName = "名前のない本棚";
    // DataDir may point the shelf's albums at another folder; a relative value is taken from the
    // shelf folder.
    std::string dataDir = ValueOf(lines, "DataDir");
    TFolder* target = shelf;
    if (!dataDir.empty()) {
        if (dataDir[0] != '/') dataDir = JoinFolderPath(shelf->GetFullName(), dataDir);
        const std::string resolved = ResolvedPath(dataDir);
        // A DataDir resolving to the root, to a folder holding the home or data folder, or to no
        // existing folder is refused and the whole shelf is excluded.
        if (RefusedDataDir(resolved) || !DirectoryExists(resolved)) {
            WriteLogText("TMirabeloAlbumInporter.InportMirabeloBookShelf",
                         "DataDir refused ( " + dataDir + " ) in " + shelf->GetFullName());
            MarkSubtreeExcluded(shelf);
            return;
        }
        target = Tree()->FindOrCreateFolderByPath(resolved);
        SetState(target, csExcluded);
    }
    if (!target || !IsRunning()) return;
    // The shelf album is named after the target folder, which is the DataDir folder when one is
    // given.
    TAlbum* album = CreateImportAlbum(parent, target->GetFullName(), shelfName);
    if (!album) return;
    album->SetKeep(true);
    ++FAlbumsReached;
    TFolderList subs;
    target->ScanSubFolders(&subs);
    for (TCustomFolder* s : subs) {
        if (!IsRunning()) break;
        if (auto* f = dynamic_cast<TFolder*>(s)) InportMirabeloAlbum(album, f);
    }
}

void TMirabeloAlbumInporter::InportMirabeloAlbum(TAlbum* parent, TFolder* folder) {
    // made records whether an album was created; after the try block it decides between
    // registering and excluding the folder, even when a later step threw.
    bool made = false;
    const std::string path = folder->GetFullName();
    try {
        std::string bytes;
        TMirabeloAlbumFile file;
        // Without a readable album file, or with an empty name in it, no album is made and the
        // folder is excluded below.
        if (ReadSideFile(JoinFolderPath(path, "MMalbum"), kMaxAlbumFileBytes, bytes)) file = ParseMirabeloAlbum(bytes, path);
        // The trailing '/' is stripped again for the name by CreateImportAlbum but stays in the
        // description.
        TAlbum* album = file.Name.empty() ? nullptr : CreateImportAlbum(parent, path + "/", file.Name);
        if (album && IsRunning()) {
            album->SetKeep(true);
            ++FAlbumsReached;
            album->SetLinkedFolder(folder);
            made = true;
            // path -> entry index; a path listed twice keeps its first index
            std::map<std::string, int32_t> listed;
            for (const TMirabeloEntry& e : file.Entries)
                if (!e.Linked) listed.emplace(e.Path, e.Index);
            std::vector<std::pair<TCatalogItem*, int32_t>> items;
            TItemList found;
            // Every photo found in the folder joins the album; one not listed in the album file
            // gets index -1.
            folder->SearchFilesEx(kDefaultKindSet, &found);
            for (TCatalogItem* it : found) {
                auto l = listed.find(it->GetFullPath());
                items.emplace_back(it, l == listed.end() ? -1 : l->second);
            }
            // linked photos: a folder elsewhere joins the calendar only for a photo found in it
            for (const TMirabeloEntry& e : file.Entries) {
                if (!e.Linked || !IsRunning()) continue;
                const std::string resolved = ResolvedPath(e.Path);
                // A linked entry counts only when its path resolves to an existing regular file.
                if (resolved.empty() || !IsRegularFilePath(resolved)) continue;
                const std::string dir = ParentPath(resolved);
                // Each folder of linked photos is listed once per run: FLinkedFolders keeps its
                // items by file name and is cleared at the start and end of the run.
                auto [slot, fresh] = FLinkedFolders.try_emplace(dir);
                TLinkedFolder& linked = slot->second;
                if (fresh) {
                    linked.Folder = Tree()->FindOrCreateFolderByPath(dir);
                    TItemList list;
                    if (linked.Folder) linked.Folder->SearchFilesEx(kDefaultKindSet, &list);
                    for (TCatalogItem* it : list) linked.Items[it->GetFileName()] = it;
                }
                // The photo is looked up by its file name among the items of its resolved folder.
                auto hit = linked.Items.find(resolved.substr(resolved.find_last_of('/') + 1));
                // (a listing of the same folder since then may have found the photo gone)
                if (hit == linked.Items.end() || hit->second->GetState() == isDeleted) continue;
                items.emplace_back(hit->second, e.Index);
                // Only an undecided linked folder becomes registered, so an excluded one stays
                // excluded.
                if (linked.Folder && linked.Folder->GetCheckState() == csUndecided) linked.Folder->SetCheckState(csRegistered);
            }
            // the contents change in one step: the album is never seen empty meanwhile
            if (album->ReplaceItems(items)) album->NotifyItemsChanged();
            // Comments load after the contents are replaced, so they reach the album's current
            // items.
            LoadItemComments(album, path);
            const std::string bgm = JoinFolderPath(path, "_BGM_");
            if (DirectoryExists(bgm))
                if (TFolder* music = folder->AddSubFolder("_BGM_")) SetState(music, csExcluded);
        }
    } catch (const std::exception& e) {
        WriteLogException("TMirabeloAlbumInporter.InportMirabeloAlbum", e);
        // The other albums still import, but the run is marked failed, so FinalizeInport deletes
        // nothing.
        FFailed = true;
    }
    if (made) {
        // Only an undecided folder becomes registered; one that another step already excluded
        // keeps that state.
        if (folder->GetCheckState() == csUndecided) folder->SetCheckState(csRegistered);
    } else {
        SetState(folder, csExcluded);
    }
    // what lies below an album folder is not the album's
    try {
        TFolderList subs;
        folder->ScanSubFolders(&subs);
        // Each subtree below an album folder is excluded; errors here are logged on their own and
        // do not mark the run failed.
        for (TCustomFolder* s : subs)
            if (auto* sub = dynamic_cast<TFolder*>(s)) MarkSubtreeExcluded(sub);
    } catch (const std::exception& e) {
        WriteLogException("TMirabeloAlbumInporter.CheckAlbumSubFolder", e);
    }
}

void TMirabeloAlbumInporter::LoadItemComments(TAlbum* album, const std::string&) {
    // Each item without a comment gets the text of a same-named ".txt" file beside it, so
    // "/p/IMG1.jpg" reads "/p/IMG1.txt", with its lines joined by CR LF.
    TItemList items;
    album->GetItems(items);
    // Most photos have no comment file: each photo folder's ".txt" names come from one listing
    // (not one look per photo), and only a name found there has its path resolved.
    struct TCommentFolder {
        std::set<std::string> Texts;  // names of the regular ".txt" files
        std::string Resolved;         // the folder's resolved path, when asked
        bool ResolvedKnown = false;
    };
    std::map<std::string, TCommentFolder> folders;
    for (TCatalogItem* it : items) {
        if (!IsRunning()) return;
        // An item with a comment, or whose comment was already imported, is left as it is.
        if (it->IsCommentImported() || !it->GetComment().empty()) continue;
        const std::string full = it->GetFullPath();
        const std::string dir = ParentPath(full);
        // The file name after its folder; for a file directly in "/" there is no separator to
        // skip.
        std::string name = full.substr(dir.size() + (dir == "/" ? 0 : 1));
        size_t dot = name.find_last_of('.');
        // The last extension is replaced, or ".txt" is appended when there is none: "a.b.jpg"
        // looks for "a.b.txt".
        const std::string txtName = (dot == std::string::npos ? name : name.substr(0, dot)) + ".txt";
        auto [slot, fresh] = folders.try_emplace(dir);
        TCommentFolder& folder = slot->second;
        if (fresh) {
            ListDirectory(
                dir, [](std::string_view n, bool) { return n.size() > 4 && n.substr(n.size() - 4) == ".txt"; },
                [&](std::string_view n, const TFileFacts& facts) {
                    if (facts.IsFile) folder.Texts.emplace(n);
                });
        }
        if (!folder.Texts.count(txtName)) continue;
        // a comment file beside the photo: a link that leads out of the photo's folder is not read
        const std::string txt = JoinFolderPath(dir, txtName);
        const std::string resolved = ResolvedPath(txt);
        // The folder is resolved once, and only when one of its photos has a comment file.
        if (!folder.ResolvedKnown) {
            folder.Resolved = ResolvedPath(dir);
            folder.ResolvedKnown = true;
        }
        // A comment file that cannot be resolved, or that resolves into another folder, is
        // skipped.
        if (resolved.empty() || ParentPath(resolved) != folder.Resolved) continue;
        std::string bytes;
        if (!ReadSideFile(resolved, kMaxTextFileBytes, bytes)) continue;
        std::string comment;
        for (const std::string& l : DecodeTextLines(bytes)) comment += (comment.empty() ? "" : "\r\n") + l;
        it->SetComment(comment);
        // The imported mark makes later runs skip this item, even if its comment is cleared
        // afterwards.
        it->SetCommentImported(true);
    }
}

}  // namespace fv
