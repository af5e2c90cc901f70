#pragma once
// The user-interface dispatcher over the Qt event loop: calls from workers are queued to the
// application object's thread; ProcessPending runs the event loop once.
#include "platform/ui_dispatch.h"

namespace fv {

class TQtUiDispatcher : public TUiDispatcher {
public:
    bool IsUiThread() const override;
    void RunOnUiThread(std::function<void()> fn, bool wait) override;
    void ProcessPending() override;
};

// Installs one dispatcher for the process (needs the QApplication to exist), and starts Qt's
// drawing helpers from the calling (UI) thread.
void InstallQtUiDispatcher();

// Qt splits large fills, image conversions and scalings of the UI thread's paints across the
// threads of its global pool, and the paint waits for them. A thread takes its priority from the
// thread that starts it: started by a background worker (the skin pictures, a thumbnail
// reader), the helpers would run below the window and a paint would wait behind background
// work. Called on the UI thread, this starts every helper there, at the window's priority, and
// keeps them (an idle helper never ends, so no worker starts a new one). Idempotent.
void StartQtDrawingHelpers();

}  // namespace fv
