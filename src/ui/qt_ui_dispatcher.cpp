#include "ui/qt_ui_dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <exception>
#include <memory>

namespace fv {

bool TQtUiDispatcher::IsUiThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void TQtUiDispatcher::RunOnUiThread(std::function<void()> fn, bool wait) {
    auto* app = QCoreApplication::instance();
    if (!app || IsUiThread()) {
        fn();
        return;
    }
    if (!wait) {
        QMetaObject::invokeMethod(app, [fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                // nobody waits for this call: nothing to report to
            }
        }, Qt::QueuedConnection);
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(app, [&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    }, Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

void TQtUiDispatcher::ProcessPending() {
    if (IsUiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void InstallQtUiDispatcher() {
    static TQtUiDispatcher dispatcher;
    SetUiDispatcher(&dispatcher);
    StartQtDrawingHelpers();
}

void StartQtDrawingHelpers() {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool) return;
    pool->setExpiryTimeout(-1);
    // One task per helper, each held until all have started: a held task keeps its thread busy,
    // so the pool starts a new thread, from this one, for each task. Bounded waits: a pool that
    // is busy elsewhere (a second call) only gets what is free.
    const int n = pool->maxThreadCount();
    auto started = std::make_shared<QSemaphore>(), release = std::make_shared<QSemaphore>();
    for (int i = 0; i < n; ++i)
        pool->start([started, release] {
            started->release();
            release->tryAcquire(1, 2000);
        });
    started->tryAcquire(n, 2000);
    release->release(n);
}

}  // namespace fv
