#pragma once
// Documents as PDF files at the printer's resolution: the paper's physical size, the drawing
// origin at the printable area's corner as on a printer, photos as pictures of the size they
// were drawn at, captions and page numbers as text.
#include <QPainter>
#include <QPdfWriter>
#include <memory>
#include <string>

#include "fileops/print_thread.h"
#include "platform/print_spool.h"
#include "ui/print/qt_print_canvas.h"

namespace fv {

class TPdfPageDevice : public TPageDevice {
public:
    // the document is written to fileName; nothing is there until BeginDocument
    TPdfPageDevice(std::string fileName, const TPrinterInfoRec& info);
    ~TPdfPageDevice() override;
    const TPrinterInfoRec& Info() const override { return FInfo; }
    void BeginDocument(const std::string& title) override;
    void NewPage() override;
    void EndDocument() override;
    void AbortDocument() override;

    void FillRect(const TPrintRect& r, uint32_t rgb) override { Canvas().FillRect(r, rgb); }
    void FrameRect(const TPrintRect& r, uint32_t rgb, bool dotted) override { Canvas().FrameRect(r, rgb, dotted); }
    void DrawPicture(const TBitmap& p, const TPrintRect& src, const TPrintRect& dest) override { Canvas().DrawPicture(p, src, dest); }
    void SetFont(const TPrintFontSpec& font) override { Canvas().SetFont(font); }
    int TextHeight() override { return Canvas().TextHeight(); }
    int TextWidth(const std::string& text) override { return Canvas().TextWidth(text); }
    void DrawText(const TPrintRect& r, const std::string& text, uint16_t flags) override { Canvas().DrawText(r, text, flags); }

    const std::string& FileName() const { return FFileName; }

private:
    TQtPrintCanvas& Canvas();
    void Origin();
    std::string FFileName;
    TPrinterInfoRec FInfo;
    std::unique_ptr<QPdfWriter> FWriter;
    std::unique_ptr<QPainter> FPainter;
    std::unique_ptr<TQtPrintCanvas> FCanvas;
};

// The printer through the spooler: each document is made in a private temporary file (0600)
// and handed over only when complete; the file goes once the spooler has it (or failed).
class TSpoolPrintOutput : public TPrintOutput {
public:
    // printer empty: the scheduler's default printer; landscape as the print frame starts
    explicit TSpoolPrintOutput(std::string printer = {}, bool landscape = true);
    // whether the scheduler has the printer (false: "プリンターがインストールされていません。")
    bool Available() const { return !FPrinter.empty(); }
    const std::string& Printer() const { return FPrinter; }
    void SetLandscape(bool on);
    TPrinterInfoRec PrinterInfo() override;
    std::unique_ptr<TPageDevice> OpenDocument(const std::string& title, int copies, bool collate) override;
    bool OwnJobsQueued() override { return FJobs.AnyQueued(); }
    void CancelOwnJobs() override { FJobs.CancelQueued(); }
    TSpoolJobs& Jobs() { return FJobs; }

private:
    std::string FPrinter;
    bool FLandscape;
    TSpoolJobs FJobs;
};

// Documents into a PDF file of the caller's choosing: the first document is the file itself,
// later ones (collated copies, one document per photo) "name (2).pdf" and so on. Each is
// written beside its name and renamed into place only when complete.
class TPdfFileOutput : public TPrintOutput {
public:
    TPdfFileOutput(std::string fileName, const TPrinterInfoRec& info);
    TPrinterInfoRec PrinterInfo() override { return FInfo; }
    std::unique_ptr<TPageDevice> OpenDocument(const std::string& title, int copies, bool collate) override;
    const std::vector<std::string>& Written() const { return FWritten; }

private:
    std::string FFileName;
    TPrinterInfoRec FInfo;
    std::vector<std::string> FWritten;
};

// a PWG or PPD media name as the user knows it ("A4"); empty for a paper without a common name
std::string PaperDisplayName(const std::string& media);
// A4 landscape at 300 dpi with 5 mm margins: the PDF output's paper without a printer
TPrinterInfoRec DefaultPdfPrinterInfo(bool landscape = true, int dpi = 300);

}  // namespace fv
