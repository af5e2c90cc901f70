// The main window's side of the info pages: the file frame's dialogs, the tag frame's links and
// help page, and the corrections copied to the other selected photos.
#include "core/log.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/item_ops.h"
#include "service/start_params.h"
#include "ui/dialogs/exif_date_forms.h"
#include "ui/dialogs/info_edit_form.h"
#include "ui/grid/catalog_view.h"
#include "ui/info/frame_info_pages.h"
#include "ui/info/frame_print.h"
#include "fileops/print_pictures.h"
#include "fileops/print_thread.h"
#include "ui/print/pdf_page_device.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include "ui/info/info_frames.h"
#include "ui/info/info_rules.h"
#include "ui/main/main_window.h"

namespace fv {

void TFolvaneMain2::ConnectInfoPages() {
    // the page bar's back button leaves print mode as Esc does
    FCatalog->OnBack = [this] {
        if (QAction* a = Action("AcShowMain")) a->trigger();
    };
    if (CatalogUpdaterRunning()) FInfoPages->Start();
    TFrameInfoFile* file = FInfoPages->FileFrame();
    file->SetThumbnailSize(FCatalog->ThumbSize());
    file->OnRename = [this](TCatalogItem* item, int thumb) {
        if (FReady) ShowRenameDialog(this, item, thumb);
    };
    file->OnChangeDate = [this](TCatalogItem* item) {
        // this one photo, its whole date and time, starting at its date
        if (FReady) ChangeDateSimple(this, {item}, 15, item->GetShootingDate());
    };
    TFrameInfoTag* tag = FInfoPages->TagFrame();
    tag->OnShowTag = [this](TCustomFolder* f) {
        if (FReady) ShowFolder(f);
    };
    tag->CatalogShowsTag = [this] { TCustomFolder* f = ShownFolder();
        return f && f->GetCategory() == fcAlbum && f->GetAlbumType() == atTags; };
    tag->OnHelp = [this] {
        std::string help;
        try {
            help = FVApiParams().HelpUrl();
        } catch (const std::exception&) {
            help.clear();
        }
        std::string url = TagHelpUrl(help);
        if (url.empty())
            FDialogs.Beep();
        else
            FDialogs.OpenUrl(QString::fromStdString(url));
    };
    // the print page: its record goes to the preview, keeping the page shown
    auto* print = new TFramePrint;
    FInfoPages->SetPrintFrame(print);
    FCatalog->SetPrintSetting(print->ReadSetting());
    print->OnSettingChanged = [this](const TImagePrintSetting& s) { FCatalog->SetPrintSetting(s); };
    print->OnAbort = [this] { PrintAbort(); };
    print->OnPrint = [this] { PrintPrint(); };
    if (!FDialogs.PrintDialog) {
        FDialogs.PrintDialog = [this](int pages, int& first, int& last, int& copies, bool& collate) {
            QPrinter printer;
            printer.setFromTo(1, pages);
            printer.setCopyCount(copies);
            printer.setCollateCopies(collate);
            QPrintDialog dialog(&printer, this);
            dialog.setMinMax(1, pages);
            dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies);
            dialog.setPrintRange(QAbstractPrintDialog::AllPages);
            if (dialog.exec() != QDialog::Accepted) return false;
            if (dialog.printRange() == QAbstractPrintDialog::PageRange && printer.fromPage() > 0) {
                first = printer.fromPage();
                last = std::max(first, printer.toPage());
            } else {
                first = 1;
                last = pages;
            }
            copies = std::max(1, printer.copyCount());
            collate = printer.collateCopies();
            return true;
        };
    }
    FInfoPages->EffectFrame()->OnApplyToSelection = [this](TCatalogItem* from) { CopyCorrectionsToSelection(from); };
}

void TFolvaneMain2::CopyCorrectionsToSelection(TCatalogItem* from) {
    // only while the viewer is closed: there the selection is not what the user looks at
    if (!from || IsViewerShown()) return;
    const TCorrectionRecord r = from->GetCorrection();
    for (TCatalogItem* it : FCatalog->Selection()) {
        if (it == from || IsItemGone(it)) continue;
        SetItemCorrection(it, r);
        NotifyItemChanged(it, cuCorrections);
    }
}

bool TFolvaneMain2::AskAbortPrintingOnClose() {
    TImagePrintThread* t = ImagePrintThread();
    if (!t || !t->IsPrinting()) return true;
    const QString text = QStringLiteral(
        "印刷処理を実行しています。\r\n印刷処理を中止してよろしいですか？\r\n\r\n（印刷を中止した場合、印刷されていないデータは失われます。）");
    if (!FDialogs.AskWarning || !FDialogs.AskWarning(text)) return false;
    t->Abort();
    return true;
}

void TFolvaneMain2::PrintAbort() {
    if (TImagePrintThread* t = ImagePrintThread()) {
        const QString text = QStringLiteral(
            "印刷処理を中止してよろしいですか？\r\n\r\n（印刷を中止した場合、印刷されていないデータは失われます。）");
        if (!FDialogs.AskWarning || !FDialogs.AskWarning(text)) return;
        t->Abort();
    }
    // with or without a print thread, print mode ends
    if (FToolMode == tmPrint) SetToolMode(tmNone);
}

void TFolvaneMain2::PrintPrint() {
    auto* frame = FInfoPages ? FInfoPages->PrintPage()->findChild<TFramePrint*>() : nullptr;
    if (!frame) return;
    auto output = std::make_shared<TSpoolPrintOutput>();
    if (!output->Available()) {
        FDialogs.Beep();
        FDialogs.Warning(QStringLiteral("プリンターがインストールされていません。"));
        return;
    }
    if (TImagePrintThread* t = ImagePrintThread(); t && t->IsPrinting()) {
        FDialogs.Beep();
        FDialogs.Warning(QStringLiteral("現在印刷処理中です。いましばらくお待ち下さい。"));
        return;
    }
    std::vector<TCatalogItem*> items = FCatalog->PrintList();
    if (items.empty()) return;
    TImagePrintSetting s = frame->ReadSetting();
    const int pages = std::max(1, PrintPageCount(static_cast<int>(items.size()), s));
    int first = 1, last = pages, copies = std::max(1, s.Copies);
    bool collate = s.Collate;
    if (!FDialogs.PrintDialog || !FDialogs.PrintDialog(pages, first, last, copies, collate)) return;
    s.FirstPage = std::clamp(first, 1, pages);
    s.LastPage = std::clamp(last, s.FirstPage, pages);
    s.Copies = std::clamp(copies, 1, kMaxPrintCopies);
    s.Collate = collate;
    frame->SetPrinter(true, output->PrinterInfo());
    TImagePrintThread* t = StartImagePrintThread(output, std::make_shared<TCatalogPrintPictures>());
    if (!t) return;
    t->QueueJob({s, std::move(items), "", ""});
    QApplication::beep();
}

}  // namespace fv
