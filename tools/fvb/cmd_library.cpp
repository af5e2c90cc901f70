// fvb scan / ls / find: the library of the browser's data folder from the command line.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "../common/progress_line.h"
#include "commands.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "core/threads.h"
#include "library/catalog_list.h"
#include "library/disk_rescan.h"
#include "library/ext_items.h"
#include "library/folder.h"
#include "library/item_ops.h"
#include "library/folder_tree_list.h"
#include "library/library_engine.h"
#include "library/listup_thread.h"
#include "library_session.h"
#include "platform/datetime.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/file_sys.h"
#include "platform/os_thread.h"
#include "platform/terminal.h"
#include "platform/collate.h"
#include "sources/eyefi_folder.h"

namespace fv::fvb {

namespace {

using Clock = std::chrono::steady_clock;

// Photos counts every item found, pictures or not, and ByKind splits that count by kind name.
// MergeInto never touches NotFolders or Seconds: CmdScan fills those on the total only.
struct TScanSummary {
    int Folders = 0;
    std::map<std::string, int> ByKind;
    int Photos = 0, New = 0, Changed = 0, Missing = 0;
    std::vector<std::string> UnreadableFolders, UnreadablePhotos, BadNames, Loops, NotFolders;
    double Seconds = 0;
};

// One folder: its files read again; new and changed photos get their picture facts (and with them
// their shooting day); what was there before and is not now counts as missing.
void ScanOneFolder(TFolder* f, TScanSummary& sum) {
    // Rescans with the default kind set. An offline result puts the folder on the unreadable list,
    // while the counts still take whatever the rescan returned.
    TFolderRescan scan;
    RescanFolderItems(f, kDefaultKindSet, true, scan);
    if (scan.Offline) sum.UnreadableFolders.push_back(f->GetFullName());
    sum.New += static_cast<int>(scan.Fresh.size());
    sum.Changed += static_cast<int>(scan.Changed.size());
    sum.Missing += static_cast<int>(scan.Gone.size());
    for (TCatalogItem* it : scan.Found) {
        ++sum.Photos;
        ++sum.ByKind[KindName(it->GetKind())];
        // Names that are not valid UTF-8 are collected by full path, and still counted.
        if (!IsValidUtf8(it->GetFileName())) sum.BadNames.push_back(it->GetFullPath());
        // a picture the pipeline cannot read (empty, cut short, not what its name says) has no size
        if (it->GetKind() != ikNotImage && it->GetKind() != ikDevice && (it->GetWidth() <= 0 || it->GetHeight() <= 0))
            sum.UnreadablePhotos.push_back(it->GetFullPath());
    }
}

// Prints the scan usage and returns 2.
int ScanUsage() {
    std::fprintf(stderr, "usage: fvb scan [--json] [--threads N] DIR...\n");
    return 2;
}

// Moves the strings out of part's lists rather than copying them, so part must not be used
// afterwards. Every caller drops it right after.
void MergeInto(TScanSummary& to, TScanSummary& part) {
    to.Folders += part.Folders;
    for (auto& [kind, n] : part.ByKind) to.ByKind[kind] += n;
    to.Photos += part.Photos;
    to.New += part.New;
    to.Changed += part.Changed;
    to.Missing += part.Missing;
    auto append = [](std::vector<std::string>& a, std::vector<std::string>& b) {
        a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    };
    append(to.UnreadableFolders, part.UnreadableFolders);
    append(to.UnreadablePhotos, part.UnreadablePhotos);
    append(to.BadNames, part.BadNames);
    append(to.Loops, part.Loops);
}

// One scanned tree, walked by several workers at once: each takes a folder, reads it, and queues
// its subfolders; a round ends when nothing is queued and no worker is reading. Listing a folder
// waits on the file system most of the time, so a second worker nearly halves a rescan on two
// processors. The folders' identities are recorded, so a link back up the tree (or to a folder
// read already) ends there. Folders reached through a link wait for the next round and are
// taken in name order, so which of two ways into one folder is read never depends on the
// workers' timing.
class TTreeWalk {
public:
    // threads counts the calling thread: Run starts threads - 1 workers and does its own share of
    // the work.
    TTreeWalk(TScanSummary& sum, TProgressLine& progress, int threads)
        : FSum(sum), FProgress(progress), FThreads(threads) {}

    void Run(TFolder* top);

private:
    // Entered is true only for the folders Run has queued itself. Subfolders are queued with false
    // and entered when a worker takes them.
    struct TTask {
        TFolder* Folder;
        bool Entered;  // identity recorded already (the folders that start a round)
    };
    // A worker thread that only runs the shared Work loop. Its destructor waits for it, so
    // dropping the vector at the end of a round cannot leave a thread running.
    class TWorker : public TThreadObject {
    public:
        explicit TWorker(TTreeWalk& walk) : FWalk(walk) {}
        ~TWorker() override { TerminateAndWait(); }

    protected:
        void Execute() override {
            SetCurrentThreadName("fvb scan");
            FWalk.Work();
        }

    private:
        TTreeWalk& FWalk;
    };

    void Work();
    bool Enter(TFolder* f, TScanSummary& part);
    void ScanFolder(const TTask& task, TScanSummary& part, std::vector<TFolder*>& subs, std::vector<TFolder*>& linked);

    // FLock guards the queue, FLinked, FBusy, FVisited, the merges into FSum and the progress
    // line.
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<TTask> FQueue;
    std::vector<TFolder*> FLinked;  // for the next round
    // Workers reading a folder right now. An empty queue with FBusy at 0 means nothing more can be
    // queued, which ends the round.
    int FBusy = 0;
    // Lasts for one walk only. CmdScan makes a new walk for each argument, so a folder reached
    // from two arguments is read under each of them.
    std::set<TFileIdentity> FVisited;
    TScanSummary& FSum;
    TProgressLine& FProgress;
    const int FThreads;
};

// The first round is the top folder alone; each later round is the linked folders the round before
// it found.
void TTreeWalk::Run(TFolder* top) {
    std::vector<TFolder*> round{top};
    while (!round.empty()) {
        std::vector<std::pair<std::string, TFolder*>> named;
        for (TFolder* f : round) named.emplace_back(f->GetFullName(), f);
        // Sorted by full name, so the round's start order depends only on the names.
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [name, f] : named) {
            TScanSummary part;
            // Entered before queueing: a folder met twice in a round, or already read, goes on the
            // links list and is not queued again.
            if (Enter(f, part)) FQueue.push_back({f, true});
            MergeInto(FSum, part);
        }
        std::reverse(FQueue.begin(), FQueue.end());  // taken from the back: in name order
        // read before the first worker starts: from then on the queue is only touched under the lock
        const bool anyQueued = !FQueue.empty();
        std::vector<std::unique_ptr<TWorker>> workers;
        // For example, 4 threads start 3 workers. No workers are started when nothing was queued.
        for (int i = 1; i < FThreads && anyQueued; ++i) {
            workers.push_back(std::make_unique<TWorker>(*this));
            workers.back()->Start();
        }
        // The calling thread works too, and returns once the round is finished.
        Work();
        for (auto& w : workers) w->WaitFor();
        // FLinked is moved into the next round, then cleared, since a moved-from vector is not
        // guaranteed to be empty.
        round = std::move(FLinked);
        FLinked.clear();
    }
}

// A worker waits until there is a task or nobody is busy. With an empty queue nobody can add more,
// so it returns.
void TTreeWalk::Work() {
    for (;;) {
        TTask task;
        {
            std::unique_lock<std::mutex> g(FLock);
            FWake.wait(g, [this] { return !FQueue.empty() || FBusy == 0; });
            if (FQueue.empty()) return;
            task = FQueue.back();
            FQueue.pop_back();
            // Counted as busy before the lock is released, so a waiting worker cannot see an empty
            // queue with FBusy at 0 and quit while this folder may still queue subfolders.
            ++FBusy;
        }
        TScanSummary part;
        std::vector<TFolder*> subs, linked;
        ScanFolder(task, part, subs, linked);
        {
            std::lock_guard<std::mutex> g(FLock);
            MergeInto(FSum, part);
            // Pushed in reverse because tasks are taken from the back. Subfolders a, b, c are
            // pushed as c, b, a, so a is read next, depth-first in listing order.
            for (auto it = subs.rbegin(); it != subs.rend(); ++it) FQueue.push_back({*it, false});
            FLinked.insert(FLinked.end(), linked.begin(), linked.end());
            --FBusy;
            // Shown under the lock, so the counters match one another and two workers never write
            // the line at once.
            FProgress.Show(Format("scanning: %d folders, %d files, %d new - %s", FSum.Folders, FSum.Photos, FSum.New,
                                  ShownName(task.Folder->GetFullName()).c_str()));
        }
        // Wakes every waiter after the lock is released, whether new tasks arrived or FBusy
        // reached 0 and the waiters must return.
        FWake.notify_all();
    }
}

// records the folder's identity; false (and the folder listed as a link skipped) when it was read already
bool TTreeWalk::Enter(TFolder* f, TScanSummary& part) {
    // The file identity tells one folder apart even when it is reached through different paths.
    std::string path = f->GetFullName();
    TFileIdentity id;
    if (!GetFileIdentity(path, id)) return true;  // it cannot be reached: the scan reports it unreadable
    std::lock_guard<std::mutex> g(FLock);
    // insert reports true only for an identity not seen before in this walk.
    if (FVisited.insert(id).second) return true;
    part.Loops.push_back(path);
    return false;
}

// Exceptions from any step become an unreadable folder, so one bad folder never stops the walk.
void TTreeWalk::ScanFolder(const TTask& task, TScanSummary& part, std::vector<TFolder*>& subs,
                           std::vector<TFolder*>& linked) {
    TFolder* f = task.Folder;
    std::string path = f->GetFullName();
    try {
        // Subfolders taken from the queue are entered here, which is how a link back up the tree
        // is caught before anything in it is read again.
        if (!task.Entered && !Enter(f, part)) return;
        ++part.Folders;
        f->SetCheckState(csRegistered);  // the user asked for this folder: its photos belong to the calendar
        if (!IsValidUtf8(f->GetName())) part.BadNames.push_back(path);
        ScanOneFolder(f, part);
        TFolderList found;
        // Symbolic links go to the next round and plain subfolders to this one, so every plain
        // path is read before any path through a link.
        f->ScanSubFolders(&found);
        for (TCustomFolder* c : found)
            if (auto* sub = dynamic_cast<TFolder*>(c)) (IsSymbolicLinkPath(sub->GetFullName()) ? linked : subs).push_back(sub);
    } catch (const std::exception& e) {
        // one folder that fails is reported; the rest of the tree is still read
        WriteLogFailed("fvb scan " + path, e);
        part.UnreadableFolders.push_back(path);
        // Emptied so that a listing cut short by the exception queues nothing.
        subs.clear();
        linked.clear();
    }
}

// Uses the processor count capped at 4, or 1 when the count is unknown: 8 gives 4 and 2 gives 2.
int DefaultScanThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n < 4 ? n : 4);
}

// Prints at most 20 entries and then a count, so 25 entries give 20 lines and "... and 5 more".
// Nothing is printed for an empty list.
void PrintList(const char* title, const std::vector<std::string>& list) {
    if (list.empty()) return;
    std::printf("%s (%zu):\n", title, list.size());
    size_t n = 0;
    for (const auto& s : list) {
        if (++n > 20) {
            std::printf("  ... and %zu more\n", list.size() - 20);
            break;
        }
        std::printf("  %s\n", ShownName(s).c_str());
    }
}

// Each entry goes through JsonString.
std::string JsonList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += JsonString(list[i]);
    }
    return out + "]";
}

}  // namespace

// Each DIR becomes a library folder and is walked with its subfolders. A summary follows, in text
// or as one JSON object.
int CmdScan(const TArgs& args) {
    bool json = false;
    int threads = DefaultScanThreads();
    std::vector<std::string> dirs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") json = true;
        else if (a == "--threads" && i + 1 < args.size()) {
            // --threads takes 1 to 64; anything else is a usage error.
            if (!ParseInt(args[++i], 1, 64, threads)) return ScanUsage();
        } else if (!a.empty() && a[0] == '-') return ScanUsage();
        else dirs.push_back(a);
    }
    if (dirs.empty()) return ScanUsage();

    TLibrarySession session;
    if (!session.Open()) return session.FailStatus;
    TFolderTreeList* tree = CorvaFolders();
    TScanSummary sum;
    // the progress line goes to a terminal only, and never beside JSON
    TProgressLine progress(!json && IsTerminalErrorOutput());
    auto start = Clock::now();
    for (const std::string& d : dirs) {
        // Relative arguments are taken from the current folder, and trailing delimiters are
        // dropped.
        std::string path = ExcludeTrailingPathDelimiters(ExpandRelativePath(std::filesystem::current_path().string(), d));
        if (!DirectoryExists(path)) {
            // Listed as typed, not as the expanded path.
            sum.NotFolders.push_back(d);
            continue;
        }
        // The folder is added to the library tree if it is not there yet.
        TFolder* top = tree->FindOrCreateFolderByPath(path);
        if (!top) {
            sum.NotFolders.push_back(d);
            continue;
        }
        // A fresh walk for each argument, so links and identities are tracked within one argument
        // only.
        TTreeWalk(sum, progress, threads).Run(top);
    }
    // the workers finish folders in any order: the lists are shown sorted
    for (auto* list : {&sum.UnreadableFolders, &sum.UnreadablePhotos, &sum.BadNames, &sum.Loops})
        std::sort(list->begin(), list->end());
    // The progress line is ended before the summary is printed.
    progress.Done();
    sum.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The result tells whether the library was saved. It goes into the JSON and the exit status.
    bool saved = session.Close(true);

    if (json) {
        std::string kinds = "{";
        for (auto& [k, n] : sum.ByKind) {
            if (kinds.size() > 1) kinds += ',';
            kinds += JsonString(k) + ":" + std::to_string(n);
        }
        kinds += "}";
        std::printf(
            "{\"folders\":%d,\"files\":%d,\"kinds\":%s,\"new\":%d,\"changed\":%d,\"missing\":%d,"
            "\"unreadable_folders\":%s,\"unreadable_photos\":%s,\"names_not_utf8\":%s,\"links_skipped\":%s,"
            "\"not_folders\":%s,\"seconds\":%s,\"saved\":%s}\n",
            sum.Folders, sum.Photos, kinds.c_str(), sum.New, sum.Changed, sum.Missing, JsonList(sum.UnreadableFolders).c_str(),
            JsonList(sum.UnreadablePhotos).c_str(), JsonList(sum.BadNames).c_str(), JsonList(sum.Loops).c_str(),
            JsonList(sum.NotFolders).c_str(), JsonNumber(sum.Seconds).c_str(), saved ? "true" : "false");
    } else {
        std::string kinds;
        for (auto& [k, n] : sum.ByKind) {
            if (!kinds.empty()) kinds += ", ";
            kinds += std::to_string(n) + " " + k;
        }
        // Kinds are listed as "count kind" pairs in brackets after the file count, in the map's
        // name order.
        std::printf("folders: %d\nfiles: %d%s\nnew: %d\nchanged: %d\nmissing: %d\ntime: %.2f s\n", sum.Folders, sum.Photos,
                    kinds.empty() ? "" : (" (" + kinds + ")").c_str(), sum.New, sum.Changed, sum.Missing, sum.Seconds);
        PrintList("not a folder", sum.NotFolders);
        PrintList("folders that could not be read", sum.UnreadableFolders);
        PrintList("photos whose picture facts could not be read", sum.UnreadablePhotos);
        PrintList("names that are not UTF-8", sum.BadNames);
        PrintList("links to folders already scanned, skipped", sum.Loops);
    }
    // Unsaved changes, arguments that were not folders, unreadable folders or unreadable photos
    // give 1. Bad names and skipped links are reported but do not.
    if (!saved) return 1;
    return sum.NotFolders.empty() && sum.UnreadableFolders.empty() && sum.UnreadablePhotos.empty() ? 0 : 1;
}

// ---- ls

namespace {

// Prints the ls usage and returns 2.
int LsUsage() {
    std::fprintf(stderr, "usage: fvb ls [--json] [--sort name|mtime|date|manual] [--desc] PATH|CARD-URL\n");
    return 2;
}

// Both forms cut the file size to 32 bits. JSON adds albums, marks, rating and comment; the text
// form gives a fixed-width row for each item.
void PrintItems(const std::vector<TCatalogItem*>& items, bool json) {
    if (json) {
        std::printf("[");
        bool first = true;
        for (TCatalogItem* it : items) {
            std::string albums = "[";
            for (TCustomFolder* a : it->GetAlbums()) {
                if (albums.size() > 1) albums += ',';
                albums += JsonString(a->GetFullName());
            }
            albums += "]";
            std::printf("%s{\"name\":%s,\"path\":%s,\"kind\":%s,\"size\":%u,\"modified\":%s,\"shot\":%s,\"width\":%d,"
                        "\"height\":%d,\"state\":%d,\"mark\":%s,\"rating\":%d,\"comment\":%s,\"albums\":%s",
                        first ? "" : ",", JsonString(it->GetFileName()).c_str(), JsonString(it->GetFullPath()).c_str(),
                        JsonString(KindName(it->GetKind())).c_str(), static_cast<uint32_t>(it->GetFileSize()),
                        JsonDate(it->GetFileTime()).c_str(), JsonDate(it->GetShootingDate()).c_str(),
                        it->GetWidth(), it->GetHeight(), it->GetState(), it->IsMarked() ? "true" : "false",
                        static_cast<int>(it->GetRating()), JsonString(it->GetComment()).c_str(), albums.c_str());
            // a card photo: the service's revision and resource, and whether the calendar has it
            if (auto* card = dynamic_cast<TEyeFiCatalogItem*>(it))
                std::printf(",\"revision\":%d,\"resid\":%s,\"in_calendar\":%s", card->GetRevision(),
                            JsonString(card->GetResId()).c_str(), card->IsInCalendar() ? "true" : "false");
            std::printf("}");
            first = false;
        }
        std::printf("]\n");
        return;
    }
    // a person reading at a terminal gets the columns named; a pipe gets the rows alone
    if (::isatty(STDOUT_FILENO) && !items.empty())
        std::printf("%-19s  %-19s  %10s  %-11s  %-5s  %s\n", "shot", "modified", "bytes", "size", "kind", "name");
    // Width and height take up to five digits on each side of the x.
    for (TCatalogItem* it : items)
        std::printf("%-19s  %-19s  %10u  %5dx%-5d  %-5s  %s\n", DateText(it->GetShootingDate()).c_str(),
                    DateText(it->GetFileTime()).c_str(), static_cast<uint32_t>(it->GetFileSize()), it->GetWidth(),
                    it->GetHeight(), KindName(it->GetKind()), ShownName(it->GetFileName()).c_str());
}

// Maps a --sort word to its sort order; any other word returns false and leaves out alone.
bool ParseSort(const std::string& s, int& out) {
    if (s == "name") out = stFileName;
    else if (s == "mtime") out = stFileTime;
    else if (s == "date") out = stShootingDate;
    else if (s == "manual") out = stManual;
    else return false;
    return true;
}

// the items as a view shows them: present ones, in the chosen order
std::vector<TCatalogItem*> SortedPresent(const TItemList& items, int sort, bool ascending) {
    // Items that are gone are dropped before sorting, so they never show, whichever order is
    // chosen.
    TCorvaSortList list;
    for (TCatalogItem* it : items)
        if (!IsItemGone(it)) list.Add(it);
    list.SetOrder(sort, ascending, false, false);
    list.Sort();
    return list.Items();
}

}  // namespace

// Takes exactly one path; a second path is a usage error.
int CmdLs(const TArgs& args) {
    bool json = false, ascending = true;
    int sort = stFileName;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") json = true;
        else if (a == "--desc") ascending = false;
        else if (a == "--sort" && i + 1 < args.size()) {
            if (!ParseSort(args[++i], sort)) return LsUsage();
        } else if (!a.empty() && a[0] == '-') return LsUsage();
        else if (path.empty()) path = a;
        else return LsUsage();
    }
    if (path.empty()) return LsUsage();
    TLibrarySession session;
    if (!session.Open()) return session.FailStatus;
    TFolder* f = nullptr;
    std::string full;
    // Anything containing "://" is taken as a card URL. It is matched without regard to case, and
    // the last card that matches wins.
    if (path.find("://") != std::string::npos) {
        // a wireless-card root, named by its remote photo URL
        full = path;
        for (TEyeFiRootFolder* card : EyeFiRoots(CorvaFolders()))
            if (LowerCaseText(card->GetUrl()) == LowerCaseText(path)) f = card;
    } else {
        full = ExcludeTrailingPathDelimiters(ExpandRelativePath(std::filesystem::current_path().string(), path));
        f = CorvaFolders()->FindFolderByPath(full);
    }
    // Not found: the message gives the scan command to run, and the library is closed with false,
    // as find closes it.
    if (!f) {
        std::fprintf(stderr, "fvb: %s is not in the library (scan it first: fvb scan %s)\n", full.c_str(), path.c_str());
        session.Close(false);
        return 1;
    }
    TItemList items;
    f->GetItems(items);
    PrintItems(SortedPresent(items, sort, ascending), json);
    session.Close(false);
    return 0;
}

// ---- find

namespace {

// One text used by both FindUsage and CommandDetails.
const char* const kFindCriteria =
    "  --name T, --folder T, --comment T, --title T, --text T   keywords separated by \";\"\n"
    "  --shot FROM..TO, --modified FROM..TO                    dates yyyy-mm-dd (TO included)\n"
    "  --marked, --rated, --corrected\n";

int FindUsage() {
    std::fprintf(stderr, "usage: fvb find [--json] [--sort name|mtime|date|manual] [--desc] [criteria]\n%s", kFindCriteria);
    return 2;
}

// The trailing %c catches any extra characters: text after the day gives 4 conversions and is
// rejected. TryEncodeDate rejects days that do not exist.
bool ParseDay(const std::string& s, TDateTime& out) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
    return TryEncodeDate(y, m, d, out);
}

// Both ends must be given, around "..". Since To is moved a day on, a range whose two ends are the
// same day covers that whole day.
bool ParseRange(const std::string& s, TFilterRange& r) {
    size_t dots = s.find("..");
    if (dots == std::string::npos) return false;
    TDateTime from = 0, to = 0;
    if (!ParseDay(s.substr(0, dots), from) || !ParseDay(s.substr(dots + 2), to)) return false;
    r.Enabled = true;
    r.From = from;
    r.To = to + 1;  // the whole last day
    return true;
}

}  // namespace

// Every criterion given narrows the search. Without criteria, every item under every root is
// listed.
int CmdFind(const TArgs& args) {
    TCatalogFilter filter;
    bool json = false, ascending = true;
    int sort = stFileName;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Turns the text criterion on and takes the next argument as its keywords.
        auto text = [&](TFilterText& t) {
            t.Enabled = true;
            t.Text = args[++i];
        };
        if (a == "--json") json = true;
        else if (a == "--desc") ascending = false;
        else if (a == "--marked") filter.MarkedOnly = true;
        else if (a == "--rated") filter.RatedOnly = true;
        else if (a == "--corrected") filter.CorrectedOnly = true;
        else if (a == "--sort" && hasValue) {
            if (!ParseSort(args[++i], sort)) return FindUsage();
        } else if (a == "--name" && hasValue) text(filter.Name);
        else if (a == "--folder" && hasValue) text(filter.Folder);
        else if (a == "--comment" && hasValue) text(filter.Comment);
        else if (a == "--title" && hasValue) text(filter.Title);
        else if (a == "--text" && hasValue) text(filter.FurtherText);
        else if (a == "--shot" && hasValue) {
            if (!ParseRange(args[++i], filter.ShootingDate)) return FindUsage();
        } else if (a == "--modified" && hasValue) {
            if (!ParseRange(args[++i], filter.FileTime)) return FindUsage();
        } else return FindUsage();
    }
    TLibrarySession session;
    if (!session.Open()) return session.FailStatus;
    TItemList all;
    std::vector<TFolder*> stack;
    // Walks every root depth-first with an explicit stack.
    for (TFolderRoot* r : CorvaFolders()->GetRoots()) stack.push_back(r);
    while (!stack.empty()) {
        TFolder* f = stack.back();
        stack.pop_back();
        f->GetItems(all);
        TFolderList subs;
        f->GetSubFolders(subs);
        // Pushed in reverse, so subfolders are popped in listing order.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it)
            if (auto* sub = dynamic_cast<TFolder*>(*it)) stack.push_back(sub);
    }
    TItemList hits;
    // The filter runs over every item collected; SortedPresent then drops the gone ones.
    for (TCatalogItem* it : all)
        if (ItemPassesFilter(filter, it)) hits.push_back(it);
    PrintItems(SortedPresent(hits, sort, ascending), json);
    session.Close(false);
    return 0;
}

// Extra help text for a command. Only find has any; every other command gets nullptr.
const char* CommandDetails(const std::string& command) {
    if (command == "find") return kFindCriteria;
    return nullptr;
}

}  // namespace fv::fvb
