// fvb update: one full pass of the browser's file updater over the library, as a refresh in the
// window runs it; Ctrl+C (or SIGTERM) cancels the pass as the window's abort button does, and what
// the pass did so far is saved. With a service (--service ROOT or $FV_SERVICE_URL) and a session
// (sessionid=ID) the pass also checks the wireless card at the service's remote photo URL.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/progress_line.h"
#include "commands.h"
#include "library_session.h"
#include "platform/exception.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/ui_dispatch.h"
#include "sources/file_updater.h"

namespace fv::fvb {

namespace {

// Exit status 2 marks a bad command line.
int UpdateUsage() {
    std::fprintf(stderr, "usage: fvb update [--json] [--service ROOT] [sessionid=ID]\n");
    return 2;
}

}  // namespace

int CmdUpdate(const TArgs& args) {
    bool json = false;
    std::string root, sessionId;
    // The environment gives the default service root; a later --service overrides it.
    if (const char* env = std::getenv("FV_SERVICE_URL")) root = env;
    // A --service with no value after it, or "sessionid=" with an empty ID, falls through to
    // usage.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") json = true;
        else if (a == "--service" && i + 1 < args.size()) root = args[++i];
        else if (a.rfind("sessionid=", 0) == 0 && a.size() > 10) sessionId = a.substr(10);
        else return UpdateUsage();
    }
    // A session without a service is refused. A service without a session is accepted, but
    // UseService is then not called, so the pass does not check the card.
    if (!sessionId.empty() && root.empty()) {
        std::fprintf(stderr, "fvb update: sessionid= needs the service (--service ROOT or FV_SERVICE_URL)\n");
        return 2;
    }
    // the card's remote photo URL comes from the service, as the browser's start parameters give it
    if (!sessionId.empty()) UseService(root, sessionId);
    // The termination pipe is installed before the session opens, so a signal during the pass is
    // caught by the loop below instead of ending the process.
    InstallTerminationPipe();
    TLibrarySession session;
    if (!session.Open()) return session.FailStatus;

    std::vector<int> phases;
    int changes = 0;
    bool finished = false;
    TFileUpdaterEx::TPassFigures figures;
    std::atomic<int32_t> done{0}, total{0};
    // Counts each phase's changes; the upPassFinished report copies the pass figures and ends the
    // wait loop.
    auto callback = [&](TFileUpdaterEx* updater, uint8_t phase, int32_t n) {
        // on this thread: the loop below runs the reports
        phases.push_back(phase);
        changes += n;
        if (phase == upPassFinished) {
            figures = updater->LastPass();
            finished = true;
        }
    };
    // Total grows by t at each tsStarted; done is overwritten by each progress or finish report.
    // Both are atomics that the loop reads for the progress line.
    auto progressHandler = [&](TCorvaThreadBase*, uint8_t state, uint32_t, int32_t d, int32_t t) {
        if (state == tsStarted) total += t;
        if (state == tsProgress || state == tsFinished) done = d;
    };
    // The progress line is shown only for text output when stderr is a terminal.
    TProgressLine progress(!json && IsTerminalErrorOutput());
    int signal = 0;
    try {
        StartFileUpdater(callback, progressHandler);
        while (!finished) {
            // Cancels once per run; the loop keeps waiting until the pass reports upPassFinished,
            // whose figures then say Cancelled.
            if (signal == 0 && DrainTerminationPipe()) {
                signal = LastTerminationSignal();
                CancelFileUpdater();
            }
            // Pending reports run here, on this thread; finished is only set from inside
            // ProcessPending.
            UiDispatcher().ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (progress.Enabled()) progress.Show("update: " + std::to_string(changes) + " changes, folder " +
                                                  std::to_string(done.load()) + " of " + std::to_string(total.load()));
        }
        StopFileUpdater();
    } catch (const Exception& e) {
        progress.Done();
        std::fprintf(stderr, "fvb update: %s: %s\n", e.ClassName(), TerminalText(e.Message()).c_str());
        session.Close(true);
        return 1;
    }
    progress.Done();
    const bool saved = session.Close(true);
    if (json) {
        std::string list = "[";
        // Phases are listed in the order they were reported.
        for (size_t i = 0; i < phases.size(); ++i) list += (i ? "," : "") + std::to_string(phases[i]);
        list += "]";
        std::printf(
            "{\"phases\":%s,\"changes\":%d,\"folders\":%d,\"photos\":%d,\"offline_roots\":%d,\"removed_folders\":%d,"
            "\"first_start_folder\":%s,\"albums\":%d,\"albums_deleted\":%d,\"import_complete\":%s,\"card_checks\":%d,"
            "\"card\":{\"roots\":%d,\"photos\":%d,\"read\":%d,\"skipped\":%d,\"not_modified\":%d,\"failed\":%d},"
            "\"cancelled\":%s,\"seconds\":%s,\"saved\":%s}\n",
            list.c_str(), changes, figures.Folders, figures.Photos, figures.OfflineRoots, figures.RemovedFolders,
            figures.FirstStartFolder.empty() ? "null" : JsonString(figures.FirstStartFolder).c_str(),
            figures.ImportedAlbums, figures.DeletedAlbums, figures.ImportComplete ? "true" : "false", figures.RemoteChecks,
            figures.CardRoots, figures.CardPhotos, figures.CardRead, figures.CardSkipped, figures.CardNotModified,
            figures.CardFailed, figures.Cancelled ? "true" : "false", JsonNumber(figures.Seconds).c_str(),
            saved ? "true" : "false");
    } else {
        std::printf("folders: %d\nphotos: %d\nchanges: %d\noffline drives: %d\nfolders gone: %d\nimported albums: %d\n"
                    "time: %.2f s\n",
                    figures.Folders, figures.Photos, changes, figures.OfflineRoots, figures.RemovedFolders,
                    figures.ImportedAlbums, figures.Seconds);
        if (figures.CardRoots > 0)
            std::printf("card: %d photos, %d read, %d left out%s%s\n", figures.CardPhotos, figures.CardRead,
                        figures.CardSkipped, figures.CardNotModified > 0 ? ", not modified" : "",
                        figures.CardFailed > 0 ? ", FAILED (the photos stay)" : "");
        if (!figures.FirstStartFolder.empty())
            std::printf("registered on the first start: %s\n", ShownName(figures.FirstStartFolder).c_str());
        if (figures.Cancelled) std::printf("cancelled: what was done is kept\n");
    }
    // Exit status follows the shell convention for signals, for example SIGINT (2) gives 130, even
    // when the save succeeded.
    if (signal != 0) return 128 + signal;
    // Otherwise the status depends only on whether closing the session saved the library.
    return saved ? 0 : 1;
}

}  // namespace fv::fvb
