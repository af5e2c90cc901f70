/*
 * Runs the registrar's worker: it first walks every folder below the roots, then applies the
 * chosen state to each found folder in turn, summing photos and calendar moves.
 */
#include "library/calendar_register.h"

#include "core/log.h"
#include "library/calendar_walk.h"
#include "library/folder.h"

namespace fv {

TCalendarRegistrar::TCalendarRegistrar(std::vector<TFolder*> roots, bool registered, TKindSet kinds)
    : FRoots(std::move(roots)), FRegistered(registered), FKinds(kinds) {}

TCalendarRegistrar::~TCalendarRegistrar() { TerminateAndWait(); }

void TCalendarRegistrar::Execute() {
    SetThreadName();
    try {
        TCalendarWalkOptions options;
        // A forced state makes each folder found below a root take the root's state and stores it
        // as that folder's check state.
        options.ForcedState = FRegistered ? csRegistered : csExcluded;
        auto stop = [this] { return Terminated(); };
        std::vector<TCalendarWalkFolder> folders = CollectCalendarFolders(FRoots, options, stop);
        // The total is the number of folders, so each folder advances progress by one.
        DoStart(static_cast<int32_t>(folders.size()));
        for (const TCalendarWalkFolder& f : folders) {
            if (Terminated()) break;
            ++FFolders;
            TCalendarStep step = ApplyCalendarState(f.Folder, f.State, FKinds, stop);
            FPhotos += step.Photos;
            FChanged += step.CalendarMoves;
            DoProgress(1);
        }
        DoFinish(Terminated() ? tsCancelled : tsFinished);
    } catch (const std::exception& e) {
        WriteLogFailed(ClassName() + ".Execute", e);
        DoFinish(tsFailed);
    }
}

}  // namespace fv
