/*
 * Writes print documents as PDF files with QPdfWriter and a QPainter, and supplies the two outputs
 * that open them: one hands each finished file to the printer spooler, the other writes files
 * under a name the caller chose. A document runs BeginDocument, then NewPage between pages, then
 * EndDocument or AbortDocument. Drawing goes through the canvas that BeginDocument makes, so
 * drawing before it throws. The spooled and file documents add removal of their temporary or
 * ".part" file after success, failure, abort or destruction.
 */
#include "ui/print/pdf_page_device.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fv {

namespace {

// a private temporary file (0600) for one document
std::string MakeTempPdf() {
    // TMPDIR is used only when it is set and not empty, else /tmp.
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/folvane-print-XXXXXX";
    // mkstemp rewrites the trailing X characters in place, so it needs a writable buffer ending in
    // a terminator rather than the string's own storage.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The descriptor is closed at once because QPdfWriter later opens the file again by its name.
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw EPrintSpoolError("印刷用の一時ファイルを作れません: " + tmpl);
    ::close(fd);
    return buf.data();
}

// The error_code overload keeps removal from throwing, since it runs in destructors and in catch
// blocks that rethrow.
void RemoveQuietly(const std::string& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// A spooled document: handed to the spooler once its file is complete, and the file removed
// whatever became of it.
class TSpooledDocument : public TPdfPageDevice {
public:
    // Owns one spool job's temporary PDF, which is removed after submitting, after a failure,
    // after an abort and once more in the destructor.
    TSpooledDocument(std::string file, const TPrinterInfoRec& info, TSpoolJobs& jobs, std::string printer,
                     std::string title, int copies, bool collate)
        : TPdfPageDevice(std::move(file), info), FJobs(jobs), FPrinter(std::move(printer)), FTitle(std::move(title)),
          FCopies(copies), FCollate(collate) {}
    // This covers a document dropped without EndDocument or AbortDocument; for the others the file
    // is already gone and removing it again does nothing.
    ~TSpooledDocument() override { RemoveQuietly(FileName()); }
    void EndDocument() override {
        // If finishing the PDF or submitting it throws, the file is removed before the exception
        // goes on to the caller.
        try {
            TPdfPageDevice::EndDocument();
            FJobs.Submit(FPrinter, FileName(), FTitle, FCopies, FCollate);
        } catch (...) {
            RemoveQuietly(FileName());
            throw;
        }
        RemoveQuietly(FileName());
    }
    void AbortDocument() override {
        TPdfPageDevice::AbortDocument();
        RemoveQuietly(FileName());
    }

private:
    // A reference to the output's job list, so that output must outlive every document it opened.
    TSpoolJobs& FJobs;
    std::string FPrinter, FTitle;
    int FCopies;
    bool FCollate;
};

// Writes to "<final>.part" and renames it onto the final name only once the PDF is complete, so a
// half-written document never takes the final name.
class TFileDocument : public TPdfPageDevice {
public:
    TFileDocument(std::string finalName, const TPrinterInfoRec& info, std::vector<std::string>& written)
        : TPdfPageDevice(finalName + ".part", info), FFinal(std::move(finalName)), FWritten(written) {}
    ~TFileDocument() override {
        if (!FDone) RemoveQuietly(FileName());
    }
    void EndDocument() override {
        TPdfPageDevice::EndDocument();
        std::error_code ec;
        // When the rename fails, the .part file is removed and the error names the final file.
        std::filesystem::rename(FileName(), FFinal, ec);
        if (ec) {
            RemoveQuietly(FileName());
            throw EPrintSpoolError("PDF ファイルを書けません: " + FFinal + " (" + ec.message() + ")");
        }
        FDone = true;
        // Adding a name only after success makes FWritten the count of finished documents, which
        // OpenDocument uses to number the next name.
        FWritten.push_back(FFinal);
    }

private:
    std::string FFinal;
    std::vector<std::string>& FWritten;
    bool FDone = false;
};

}  // namespace

TPdfPageDevice::TPdfPageDevice(std::string fileName, const TPrinterInfoRec& info)
    : FFileName(std::move(fileName)), FInfo(info) {}

// Ending the painter here, in the body, happens before the members are destroyed (canvas, then
// painter, then writer).
TPdfPageDevice::~TPdfPageDevice() {
    if (FPainter && FPainter->isActive()) FPainter->end();
}

TQtPrintCanvas& TPdfPageDevice::Canvas() {
    if (!FCanvas) throw EPrintSpoolError("no document begun");
    return *FCanvas;
}

void TPdfPageDevice::Origin() {
    // device pixels from the printable area's corner, as a printer's are
    FPainter->resetTransform();
    FPainter->translate(FInfo.OffsetX, FInfo.OffsetY);
}

void TPdfPageDevice::BeginDocument(const std::string& title) {
    FWriter = std::make_unique<QPdfWriter>(QString::fromStdString(FFileName));
    // With no positive DpiX the writer falls back to 300 dpi, and its device pixels are the units
    // the canvas draws in.
    FWriter->setResolution(FInfo.DpiX > 0 ? FInfo.DpiX : 300);
    FWriter->setTitle(QString::fromStdString(title));
    FWriter->setCreator(QStringLiteral("Folvane Browser"));
    // Dividing tenths of a millimetre by 10 gives millimetres: 2100 x 2970 becomes 210 x 297 mm.
    // ExactMatch keeps that size rather than snapping to a standard one.
    const QSizeF mm(FInfo.PhysWidthMm10 / 10.0, FInfo.PhysHeightMm10 / 10.0);
    QPageLayout layout(QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch), QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0));
    // Full-page mode with zero margins puts the painter's origin at the paper's corner, which
    // Origin then moves to the printable area.
    layout.setMode(QPageLayout::FullPageMode);
    FWriter->setPageLayout(layout);
    FPainter = std::make_unique<QPainter>();
    if (!FPainter->begin(FWriter.get())) throw EPrintSpoolError("PDF を書き始められません: " + FFileName);
    FCanvas = std::make_unique<TQtPrintCanvas>(*FPainter, FInfo, 1.0);
    Origin();
}

void TPdfPageDevice::NewPage() {
    // A page requested before BeginDocument throws instead of using the null writer.
    if (!FWriter || !FWriter->newPage()) throw EPrintSpoolError("PDF のページを足せません: " + FFileName);
    Origin();
}

void TPdfPageDevice::EndDocument() {
    if (!FPainter || !FPainter->isActive()) throw EPrintSpoolError("no document begun");
    const bool ok = FPainter->end();
    // The canvas holds the painter, so it is reset before the writer is destroyed.
    FCanvas.reset();
    FWriter.reset();  // the file is complete and closed only now
    std::error_code ec;
    // An empty file, or one whose size cannot be read, counts as a failed write just as a failed
    // end() does.
    if (!ok || std::filesystem::file_size(FFileName, ec) == 0 || ec)
        throw EPrintSpoolError("PDF を書けません: " + FFileName);
}

// Works at any stage, including before BeginDocument or after a failed begin, and removes whatever
// file exists.
void TPdfPageDevice::AbortDocument() {
    if (FPainter && FPainter->isActive()) FPainter->end();
    FCanvas.reset();
    FWriter.reset();
    RemoveQuietly(FFileName);
}

TSpoolPrintOutput::TSpoolPrintOutput(std::string printer, bool landscape)
    : FPrinter(printer.empty() ? SpoolDefaultPrinter() : std::move(printer)), FLandscape(landscape) {}

void TSpoolPrintOutput::SetLandscape(bool on) { FLandscape = on; }

TPrinterInfoRec TSpoolPrintOutput::PrinterInfo() {
    if (FPrinter.empty()) throw EPrintSpoolError("Printer not Found");
    // The media is asked for on each call, so a change of paper or of orientation shows in the
    // next document.
    const TSpoolMedia m = SpoolPrinterMedia(FPrinter);
    return PrinterInfoFromMedia(FPrinter, PaperDisplayName(m.Name), m.WidthMm100, m.LengthMm100, m.LeftMm100,
                                m.TopMm100, m.RightMm100, m.BottomMm100, m.Dpi, FLandscape);
}

std::unique_ptr<TPageDevice> TSpoolPrintOutput::OpenDocument(const std::string& title, int copies, bool collate) {
    const TPrinterInfoRec info = PrinterInfo();
    // PrinterInfo runs before the temporary file is made, so a missing printer throws without
    // leaving a file behind.
    return std::make_unique<TSpooledDocument>(MakeTempPdf(), info, FJobs, FPrinter, title, copies, collate);
}

TPdfFileOutput::TPdfFileOutput(std::string fileName, const TPrinterInfoRec& info)
    : FFileName(std::move(fileName)), FInfo(info) {}

std::unique_ptr<TPageDevice> TPdfFileOutput::OpenDocument(const std::string&, int, bool) {
    // numbered by the documents written: a thrown-away one takes no number
    std::string name = FFileName;
    // With "out/book.pdf", the first document is written as "out/book.pdf" and the next, after one
    // is written, as "out/book (2).pdf".
    const size_t n = FWritten.size() + 1;
    if (n > 1) {
        std::filesystem::path p(FFileName);
        name = (p.parent_path() / (p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string())).string();
    }
    return std::make_unique<TFileDocument>(name, FInfo, FWritten);
}

std::string PaperDisplayName(const std::string& media) {
    static const std::pair<const char*, const char*> known[] = {
        {"iso_a3_", "A3"}, {"iso_a4_", "A4"}, {"iso_a5_", "A5"}, {"iso_a6_", "A6"}, {"iso_b5_", "B5 (ISO)"},
        {"jis_b4_", "B4"}, {"jis_b5_", "B5"}, {"na_letter_", "Letter"}, {"na_legal_", "Legal"},
        {"jpn_hagaki_", "はがき"}, {"na_index-4x6_", "4x6"}, {"oe_photo-l_", "L判"},
    };
    // PWG names match by prefix and the first match wins, so "iso_a4_210x297mm" gives "A4"; plain
    // PPD names must match exactly, and anything else gives an empty string.
    for (const auto& [prefix, name] : known)
        if (media.rfind(prefix, 0) == 0) return name;
    for (const char* plain : {"A3", "A4", "A5", "A6", "B4", "B5", "Letter", "Legal"})
        if (media == plain) return plain;
    return std::string();
}

TPrinterInfoRec DefaultPdfPrinterInfo(bool landscape, int dpi) {
    // Sizes are in hundredths of a millimetre: 21000 x 29700 is 210 x 297 mm, and each 500 margin
    // is 5 mm.
    return PrinterInfoFromMedia("PDF", "A4", 21000, 29700, 500, 500, 500, 500, dpi, landscape);
}

}  // namespace fv
