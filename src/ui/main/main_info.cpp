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
#include "ui/info/print_job_status.h"
#include "ui/info/printer_setup_form.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include "ui/info/info_frames.h"
#include "ui/info/info_rules.h"
#include "ui/main/main_window.h"

namespace fv {

// Wires the info pages' frame callbacks to the main window's handlers. The printer factory and the
// two print dialogs get built-in defaults only when nothing has been set for them yet, so values
// set earlier are kept.
void TFolvaneMain2::ConnectInfoPages() {
    // the page bar's back button leaves print mode as Esc does
    FCatalog->OnBack = [this] {
        if (QAction* a = Action("AcShowMain")) a->trigger();
    };
    if (CatalogUpdaterRunning()) FInfoPages->Start();
    TFrameInfoFile* file = FInfoPages->FileFrame();
    file->SetThumbnailSize(FCatalog->ThumbSize());
    // Each file and tag handler checks FReady, so requests that arrive before the window is ready
    // do nothing.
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
    // Is true only when the catalog shows an album whose album type is tags; with no shown folder
    // it is false.
    tag->CatalogShowsTag = [this] { TCustomFolder* f = ShownFolder();
        return f && f->GetCategory() == fcAlbum && f->GetAlbumType() == atTags; };
    // A failure to read the help address clears it before it goes to TagHelpUrl. If TagHelpUrl
    // returns nothing, the handler beeps and opens no page.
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
    print->OnPrinterProperties = [this] { PrinterSetup(); };
    if (!MakePrinterOutput) {
        // The default output is a spool output for the printer name and orientation. It returns
        // null when that output is not Available, and every caller treats null as "no printer".
        MakePrinterOutput = [](const std::string& printer, bool landscape) -> std::shared_ptr<TPrintOutput> {
            auto output = std::make_shared<TSpoolPrintOutput>(printer, landscape);
            if (!output->Available()) return nullptr;
            return output;
        };
    }
    if (!FDialogs.PrintDialog) {
        // Fills the dialog from the choice c and writes the accepted values back into it;
        // cancelling leaves c untouched. The range is honoured only for a page range with a start
        // page above 0. Example: with pages 4, a range of 3 to 2 gives First 3 and Last max(3,2) =
        // 3; any other case gives 1 to pages.
        FDialogs.PrintDialog = [this](int pages, TPrintChoice& c) {
            QPrinter printer;
            if (!c.Printer.empty()) printer.setPrinterName(QString::fromStdString(c.Printer));
            printer.setFromTo(1, pages);
            printer.setCopyCount(c.Copies);
            printer.setCollateCopies(c.Collate);
            QPrintDialog dialog(&printer, this);
            dialog.setMinMax(1, pages);
            dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                              QAbstractPrintDialog::PrintToFile);
            dialog.setPrintRange(QAbstractPrintDialog::AllPages);
            if (dialog.exec() != QDialog::Accepted) return false;
            if (dialog.printRange() == QAbstractPrintDialog::PageRange && printer.fromPage() > 0) {
                c.First = printer.fromPage();
                c.Last = std::max(c.First, printer.toPage());
            } else {
                c.First = 1;
                c.Last = pages;
            }
            c.Copies = std::max(1, printer.copyCount());
            c.Collate = printer.collateCopies();
            c.File = printer.outputFileName().toStdString();
            // A file name and a printer name are never both set, so an empty Printer after the
            // dialog means the output goes to File.
            c.Printer = c.File.empty() ? printer.printerName().toStdString() : std::string();
            return true;
        };
    }
    if (!FDialogs.PrinterSetup) {
        FDialogs.PrinterSetup = [this](const std::string& name, bool& landscape) {
            return AskPaperOrientation(this, QString::fromStdString(name), landscape);
        };
    }
    FInfoPages->EffectFrame()->OnApplyToSelection = [this](TCatalogItem* from) { CopyCorrectionsToSelection(from); };
}

void TFolvaneMain2::CopyCorrectionsToSelection(TCatalogItem* from) {
    // only while the viewer is closed: there the selection is not what the user looks at
    if (!from || IsViewerShown()) return;
    // The record is read once before the loop, so every selected item gets the same values. The
    // source item and items that are gone are skipped.
    const TCorrectionRecord r = from->GetCorrection();
    for (TCatalogItem* it : FCatalog->Selection()) {
        if (it == from || IsItemGone(it)) continue;
        SetItemCorrection(it, r);
        NotifyItemChanged(it, cuCorrections);
    }
}

// Returns true when closing may go on: either nothing is printing, or the user agreed to abort. It
// returns false when the user declines or when no AskWarning callback exists. After agreement the
// abort runs in the background and closing does not wait for it.
bool TFolvaneMain2::AskAbortPrintingOnClose() {
    TImagePrintThread* t = ImagePrintThread();
    if (!t || !t->IsPrinting()) return true;
    const QString text = QStringLiteral(
        "印刷処理を実行しています。\r\n印刷処理を中止してよろしいですか？\r\n\r\n（印刷を中止した場合、印刷されていないデータは失われます。）");
    if (FDialogs.Beep) FDialogs.Beep();
    if (!FDialogs.AskWarning || !FDialogs.AskWarning(text)) return false;
    // the print thread asks the spooler itself, also while it is being stopped
    t->AbortInBackground();
    return true;
}

namespace {
// This question is shared by PrintAbort and CancelPrintJob. The close question adds a first line
// saying that printing is running.
const QString kAbortQuestion = QStringLiteral(
    "印刷処理を中止してよろしいですか？\r\n\r\n（印刷を中止した場合、印刷されていないデータは失われます。）");
}  // namespace

// Asks for confirmation whenever a print thread exists, even an idle one. Declining returns early,
// so print mode stays on.
void TFolvaneMain2::PrintAbort() {
    if (TImagePrintThread* t = ImagePrintThread()) {
        if (FDialogs.Beep) FDialogs.Beep();
        if (!FDialogs.AskWarning || !FDialogs.AskWarning(kAbortQuestion)) return;
        t->AbortInBackground();
        UpdatePrintStatus();
    }
    // with or without a print thread, print mode ends
    if (FToolMode == tmPrint) SetToolMode(tmNone);
}

// Unlike PrintAbort, this acts only while a job is printing and leaves the tool mode as it is.
void TFolvaneMain2::CancelPrintJob() {
    TImagePrintThread* t = ImagePrintThread();
    if (!t || !t->IsPrinting()) return;
    if (FDialogs.Beep) FDialogs.Beep();
    if (!FDialogs.AskWarning || !FDialogs.AskWarning(kAbortQuestion)) return;
    t->AbortInBackground();
    UpdatePrintStatus();
}

// Each status widget is visible only while printing. It shows done and total while the thread's
// state is at or before tsProgress, and 0 of 0 after that. Once printing ends the poll timer
// stops; PrintPrint starts it again.
void TFolvaneMain2::UpdatePrintStatus() {
    TImagePrintThread* t = ImagePrintThread();
    const bool printing = t && t->IsPrinting();
    for (TPrintJobStatus* status : FPrintStatus) {
        if (printing) {
            const bool running = t->GetState() <= tsProgress;
            status->SetProgress(running ? t->GetDone() : 0, running ? t->GetTotal() : 0);
        }
        status->setVisible(printing);
    }
    if (auto* frame = FInfoPages ? FInfoPages->PrintPage()->findChild<TFramePrint*>() : nullptr)
        frame->SetPrinting(printing);
    if (!printing) FPrintStatusTimer.stop();
}

// Runs on the UI thread through the queued call posted by the job-done callback. A failure warns
// with the job's message, an abort leaves a status message for 5000 ms, and any other end only
// refreshes the status.
void TFolvaneMain2::PrintJobEnded(int end, const QString& message) {
    UpdatePrintStatus();
    if (end == pjFailed) {
        if (FDialogs.Beep) FDialogs.Beep();
        FDialogs.Warning(QStringLiteral("印刷できませんでした。\r\n\r\n%1").arg(message));
    } else if (end == pjAborted) {
        FCatalog->StatusBar()->showMessage(QStringLiteral("印刷を中止しました。"), 5000);
    }
}

// Exceptions from the factory are logged and turned into null, so callers only need to check for
// null.
std::shared_ptr<TPrintOutput> TFolvaneMain2::PrinterOutput(const std::string& printer) {
    try {
        return MakePrinterOutput ? MakePrinterOutput(printer, FPrinterLandscape) : nullptr;
    } catch (const std::exception& e) {
        WriteLogFailed("TFolvaneMain2.PrinterOutput", e);
        return nullptr;
    }
}

// Each call numbers its question with ++FPrinterQuery and first joins the previous worker, so at
// most one runs at a time. That join can block the UI thread until the earlier query ends. The
// worker uses copies of the factory, name and orientation, and posts its answer to qApp's thread;
// the QPointer drops the answer if the window is gone.
void TFolvaneMain2::QueryPrinterFacts() {
    if (!MakePrinterOutput) return;
    const int query = ++FPrinterQuery;
    if (FPrinterThread.joinable()) FPrinterThread.join();
    QPointer<TFolvaneMain2> self(this);
    FPrinterThread = std::thread([self, query, make = MakePrinterOutput, name = FPrinterName,
                                  landscape = FPrinterLandscape] {
        bool ok = false;
        TPrinterInfoRec info;
        try {
            if (auto output = make(name, landscape)) {
                info = output->PrinterInfo();
                ok = true;
            }
        } catch (const std::exception& e) {
            WriteLogFailed("TFolvaneMain2.QueryPrinterFacts", e);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, query, ok, info] {
                if (self) self->PrinterFactsArrived(query, ok, info);
            },
            Qt::QueuedConnection);
    });
}

// Only the newest question's answer is used. Example: answer 5 arriving after FPrinterQuery became
// 6 is dropped.
void TFolvaneMain2::PrinterFactsArrived(int query, bool ok, const TPrinterInfoRec& info) {
    if (query != FPrinterQuery) return;  // a later question is on its way
    auto* frame = FInfoPages ? FInfoPages->PrintPage()->findChild<TFramePrint*>() : nullptr;
    if (frame) frame->SetPrinter(ok, info);
    // the preview draws the paper that will be printed on
    if (ok) FCatalog->SetPrinter(info);
}

// Refused while a job prints. The orientation is edited in a local copy, so a cancelled dialog
// keeps the old value. An accepted dialog stores the new orientation and queries the printer facts
// again.
void TFolvaneMain2::PrinterSetup() {
    if (TImagePrintThread* t = ImagePrintThread(); t && t->IsPrinting()) {
        if (FDialogs.Beep) FDialogs.Beep();
        FDialogs.Warning(QStringLiteral("現在印刷処理中です。いましばらくお待ち下さい。"));
        return;
    }
    bool landscape = FPrinterLandscape;
    if (!FDialogs.PrinterSetup || !FDialogs.PrinterSetup(FPrinterName, landscape)) return;
    FPrinterLandscape = landscape;
    QueryPrinterFacts();
}

void TFolvaneMain2::PrintPrint() {
    auto* frame = FInfoPages ? FInfoPages->PrintPage()->findChild<TFramePrint*>() : nullptr;
    if (!frame) return;
    std::shared_ptr<TPrintOutput> output = PrinterOutput(FPrinterName);
    // When the stored printer cannot be opened, it tries once more with the name cleared, and the
    // cleared name is kept.
    if (!output && !FPrinterName.empty()) output = PrinterOutput(FPrinterName = {});  // the chosen one went
    if (!output) {
        FDialogs.Beep();
        FDialogs.Warning(QStringLiteral("プリンターがインストールされていません。"));
        frame->SetPrinter(false, {});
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
    // At least one page, so the dialog's range and the clamps below always have a valid upper
    // bound.
    const int pages = std::max(1, PrintPageCount(static_cast<int>(items.size()), s));
    TPrintChoice c;
    c.First = 1;
    c.Last = pages;
    c.Copies = std::max(1, s.Copies);
    c.Collate = s.Collate;
    c.Printer = FPrinterName;
    if (!FDialogs.PrintDialog || !FDialogs.PrintDialog(pages, c)) return;
    // Example: with pages 4, First 6 and Last 2 become FirstPage 4 and LastPage clamp(2,4,4) = 4.
    // The number of copies is kept between 1 and kMaxPrintCopies.
    s.FirstPage = std::clamp(c.First, 1, pages);
    s.LastPage = std::clamp(c.Last, s.FirstPage, pages);
    s.Copies = std::clamp(c.Copies, 1, kMaxPrintCopies);
    s.Collate = c.Collate;
    // the printer facts again: the dialog may have chosen another printer
    TPrinterInfoRec info;
    try {
        // Switches output only when printing to a printer other than the stored one. If that
        // printer cannot be opened, the earlier output and name stay.
        if (c.File.empty() && c.Printer != FPrinterName) {
            std::shared_ptr<TPrintOutput> chosen = PrinterOutput(c.Printer);
            if (chosen) {
                output = std::move(chosen);
                FPrinterName = c.Printer;
            }
        }
        // Any exception from switching or from PrinterInfo warns with its text and ends the print
        // before a thread starts.
        info = output->PrinterInfo();
    } catch (const std::exception& e) {
        FDialogs.Beep();
        FDialogs.Warning(QStringLiteral("印刷できませんでした。\r\n\r\n%1").arg(QString::fromStdString(e.what())));
        return;
    }
    frame->SetPrinter(true, info);
    FCatalog->SetPrinter(info);
    // to a file: the same pages as on the printer, as PDF
    if (!c.File.empty()) output = std::make_shared<TPdfFileOutput>(c.File, info);
    TImagePrintThread* t = StartImagePrintThread(output, std::make_shared<TCatalogPrintPictures>());
    if (!t) return;
    QPointer<TFolvaneMain2> self(this);
    // The callback copies the result into plain values and posts PrintJobEnded to qApp's thread as
    // a queued call. It is skipped if the window is gone by then.
    t->SetJobDone([self](const TPrintJobResult& r) {
        const int end = r.End;
        const QString message = QString::fromStdString(r.Message);
        QMetaObject::invokeMethod(
            qApp,
            [self, end, message] {
                if (self) self->PrintJobEnded(end, message);
            },
            Qt::QueuedConnection);
    });
    TImagePrintJob job{s, std::move(items), "", "", output};
    t->QueueJob(std::move(job));
    UpdatePrintStatus();
    // The status timer keeps polling until UpdatePrintStatus sees that printing has ended.
    FPrintStatusTimer.start();
    QApplication::beep();
}

}  // namespace fv
