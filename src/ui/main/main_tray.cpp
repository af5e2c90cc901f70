// The main window and its photo-book tray: the set-up after each command, the tray actions, the
// catalog's direct sends and the upload's start and end.
#include <QApplication>
#include <QSplitter>

#include "core/engine.h"
#include "core/log.h"
#include "library/library_engine.h"
#include "service/start_params.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui/tray/frame_folvane_tray.h"

namespace fv {

void TFolvaneMain2::SetupTray() {
    if (!FTrayFrame) return;
    try {
        TFVApiParams& p = FVApiParams();
        TTraySettings s;
        s.BookId = p.FolvaneId();
        s.BodyIconWidth = p.BodyIconWidth();
        s.BodyIconHeight = p.BodyIconHeight();
        s.RestCount = p.RestCount();
        s.PhotoCount = p.PhotoCount();
        s.Page = FTrayPage;
        s.BgmResId = p.BgmResUuid();
        FTrayFrame->Setup(s, p.PreviewUrl());
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneMain2.SetupTray", e);
    }
}

void TFolvaneMain2::ConnectTray() {
    FTrayFrame->Initialize(CorvaEngineExists() ? CorvaAlbums() : nullptr);
    FTrayFrame->OnUploadStarted = [this](const std::string&) {
        FBusy = true;
        ApplyDisplayOptions();
        SetupActions();
    };
    FTrayFrame->OnUploadFinished = [this](bool ok, const std::string& url) {
        FBusy = false;
        // the service's next page shows on its tab
        if (ok && FReady && !url.empty()) {
            QueueCommand(DispPageCommand(url), coWindow);
            FLastHomeCommand.clear();
        }
        ApplyDisplayOptions();
        SetupActions();
    };
    FTrayFrame->OnBootPageRequested = [this] {
        std::string boot;
        try {
            boot = FVApiParams().BootUrl();
        } catch (const std::exception& e) {
            WriteLogFailed("TFolvaneMain2.TrayBootPage", e);
        }
        if (!boot.empty()) QueueCommand(DispPageCommand(boot), coWindow);
    };
    connect(FTrayFrame, &TCustomFrameBase::expandedChanged, this, [this](bool on) {
        FTrayExpanded = on;
        FSplFolvane->handle(1)->setEnabled(on);
    });
    // a day band's album or slide-show button sends its photos at once
    FCatalog->OnSendGroup = [this](const std::vector<TCatalogItem*>& items, const QString& title, int titleKind,
                                   int which) {
        if (!FTrayFrame->isEnabled()) return;
        FTrayFrame->SetExpanded(true);
        FTrayFrame->Tray()->SendDirect(items, which == 1 ? 2 : 1, title, titleKind);
    };
    TTraySettings s;
    s.Page = FTrayPage;
    FTrayFrame->Tray()->Setup(s);
    FTrayFrame->TabChanged(1);
}

void TFolvaneMain2::TrayAction(int which) {
    if (!FTrayFrame || !FTrayFrame->isEnabled()) return;
    TFrameTray* tray = FTrayFrame->Tray();
    switch (which) {
        case 0:  // in: the catalog's selection joins the tray
            FTrayFrame->SetExpanded(true);
            tray->AddItems(FCatalog->ItemList(0, true));
            break;
        case 1:  // out: the tray's selection when it has the focus, else the catalog's
            if (tray->hasFocus())
                tray->TakeOut(tray->Selection());
            else if (ActiveTab() != 1 && tray->MusicItem() && FCatalog->FocusedItem() == tray->MusicItem())
                tray->ClearMusicItem();
            else
                tray->TakeOut(FCatalog->Selection());
            break;
        case 2:
            tray->ClearTray();
            break;
        case 3:
            tray->UploadOrCancel();
            break;
        default:
            break;
    }
    SetupActions();
}

}  // namespace fv
