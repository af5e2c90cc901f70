#pragma once
// The import of the sibling product's (Mirabelo's) albums into the library: the worker class the
// file updater derives from, so the import runs inside the updater's full pass on its thread.
#include <string>

#include "core/threads.h"
#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EMirabeloAlbumInporterError, Exception);

class TMirabeloAlbumInporter : public TCorvaThreadBase {
public:
    TMirabeloAlbumInporter() = default;
    std::string ClassName() const override { return "TMirabeloAlbumInporter"; }
    int GetThreadKind() const override { return tkAlbumInporter; }

    // true while the work may go on; every step asks before it starts and inside its loops
    virtual bool IsRunning() { return !Terminated(); }

    // $XDG_DATA_HOME/Kestrona/PELMOR: each subfolder is one of the product's folders
    static std::string GetPelmorDataFolder();
    static bool PelmorDataFolderExists();

protected:
    // the steps of a full pass, in this order; FinalizeInport runs in any case
    virtual void InitializeInport() {}
    virtual void InportPelmorDataFolder() {}
    virtual void FinalizeInport() {}
};

}  // namespace fv
