#pragma once
// Answering a modal box from a test: the box runs its own event loop, so the step waits for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace fv::test {

// runs `step` on the modal box once it is up (the box's own loop runs meanwhile)
inline void WhenModal(const std::function<void(QWidget*)>& step) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [step, tries, poll] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            QPointer<QWidget> box(w);
            step(w);
            // a step that failed to close its box must not hold the test for good
            QTimer::singleShot(3000, [box] {
                if (box && box->isVisible() && box == QApplication::activeModalWidget()) {
                    ADD_FAILURE() << "a box stayed open";
                    box->close();
                }
            });
            return;
        }
        if (++*tries < 500) QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

}  // namespace fv::test
