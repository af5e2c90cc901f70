#pragma once
// The one door to the print spooler (CUPS): the printers and their paper, documents handed
// over as finished PDF files, and the jobs this process handed over (only those are ever
// looked at or cancelled). The scheduler is the one CUPS_SERVER names, else the system's.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EPrintSpoolError, Exception);

struct TSpoolMedia {
    std::string Name;            // the paper's name ("iso_a4_210x297mm", "A4"); may be empty
    int WidthMm100 = 0, LengthMm100 = 0;
    int LeftMm100 = 0, TopMm100 = 0, RightMm100 = 0, BottomMm100 = 0;
    int Dpi = 300;
    bool Landscape = false;      // the queue's default orientation
};

struct TSpoolPrinter {
    std::string Name;
    bool IsDefault = false;
};

// the printers of the scheduler (empty when it cannot be reached)
std::vector<TSpoolPrinter> SpoolPrinters();
// the default printer's name, else the first printer's, else empty
std::string SpoolDefaultPrinter();
// the printer's default paper with its margins and resolution; raises EPrintSpoolError
TSpoolMedia SpoolPrinterMedia(const std::string& printer);

// job states as the spooler reports them (IPP)
enum TSpoolJobState : int {
    sjPending = 3, sjHeld = 4, sjProcessing = 5, sjStopped = 6, sjCancelled = 7, sjAborted = 8, sjCompleted = 9
};

// The jobs one process handed over. Every call talks to the scheduler without holding the
// object's lock, so a slow or stopped scheduler never blocks another thread's call here.
class TSpoolJobs {
public:
    // Hands a finished PDF file to the printer; answers the job id. Raises EPrintSpoolError
    // when the printer is gone, stopped or refuses jobs, or the scheduler cannot be reached.
    int Submit(const std::string& printer, const std::string& pdfFile, const std::string& title, int copies, bool collate);
    // whether any of our jobs is still pending, held, processing or stopped in the queue
    bool AnyQueued();
    // cancels our jobs that are still pending, held, processing or stopped; completed, cancelled
    // and aborted ones are left alone, and so is every job we did not submit. Answers how many.
    int CancelQueued();
    std::vector<int> Ids();

private:
    std::mutex FLock;
    std::vector<std::pair<std::string, int>> FJobs;  // printer, id
};

// the state of a job of a printer (0 when the scheduler does not know it)
int SpoolJobState(const std::string& printer, int id);

}  // namespace fv
