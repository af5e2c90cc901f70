/*
 * Base for the tool panel's info frames. It defers showing a new item until a single-shot timer
 * fires, fills only while expanded, and uses FDirty to remember that a collapsed frame must fill
 * when it next expands. Start registers for catalog item change events and Stop removes the
 * registration.
 */
#include <QPointer>

#include "library/catalog_updater.h"
#include "ui/info/info_frames.h"

namespace fv {

TFrameInfoBase::TFrameInfoBase(QWidget* parent) : TCustomFrameBase(parent) {
    FNextItemTimer.setObjectName("NextItemTimer");
    FNextItemTimer.setSingleShot(true);
    FNextItemTimer.setInterval(kNextItemMs);
    connect(&FNextItemTimer, &QTimer::timeout, this, &TFrameInfoBase::ShowPending);
    // Expanding a frame that missed a fill while collapsed fills it now.
    connect(this, &TCustomFrameBase::expandedChanged, this, [this](bool on) {
        if (on && FDirty) FillIfExpanded();
    });
}

// The qualified call makes this class's Stop run, removing the registration before the frame is
// destroyed.
TFrameInfoBase::~TFrameInfoBase() { TFrameInfoBase::Stop(); }

void TFrameInfoBase::Start() {
    if (FRegistered || !CatalogUpdaterRunning()) return;
    // The callback checks the QPointer, so an event arriving after the frame is gone does nothing.
    QPointer<TFrameInfoBase> self(this);
    RegisterCatalogUpdateEvent(this, metaObject()->className(), true, [self](TCatalogItem* item, uint8_t code) {
        if (self) self->CatalogItemChanged(item, code);
    });
    FRegistered = true;
}

void TFrameInfoBase::Stop() {
    FNextItemTimer.stop();
    if (FRegistered && CatalogUpdaterRunning()) UnRegisterCatalogUpdateEvent(this);
    FRegistered = false;
}

void TFrameInfoBase::SetItem(TCatalogItem* item) {
    FPending = item;
    // every new item starts the wait again: a held arrow key fills the frame for where it stops
    FNextItemTimer.start();
}

void TFrameInfoBase::ShowPending() {
    FNextItemTimer.stop();
    // The same item with nothing outstanding is not filled again.
    if (FPending == FItem && !FDirty) return;
    FItem = FPending;
    FDirty = true;
    FillIfExpanded();
}

void TFrameInfoBase::FillIfExpanded() {
    // FDirty is set before the expanded check, so a collapsed frame keeps the fill owed; FFills
    // counts only fills actually made.
    FDirty = true;
    if (!Expanded()) return;
    FDirty = false;
    ++FFills;
    Fill();
}

void TFrameInfoBase::CatalogItemChanged(TCatalogItem* item, int code) {
    if (!item || item != FItem) return;
    ItemChanged(code);
}

void TFrameInfoBase::ItemChanged(int code) {
    if (FillsOnCode(code)) FillIfExpanded();
}

}  // namespace fv
