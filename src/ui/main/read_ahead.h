#pragma once
// Read-ahead of what the window's first show touches, for a start on a cold disk (after a reboot
// the page cache is empty): the fonts and their configuration, the Qt plug-ins the window loads and
// the program's own libraries. A worker asks the kernel for the files' pages (no copy is made) in the
// order the first show needs them, so the user-interface thread's page faults find them in memory
// instead of waiting for the disk one small read at a time. Nothing here is needed for correctness.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fv {

struct TReadAheadFigures {
    int Files = 0;        // files whose pages were asked for
    int64_t Bytes = 0;    // their bytes (each file up to the cap)
    double Ms = 0;        // the worker's time
};

// the regular files mapped into this process (its libraries and the program), executables first
std::vector<std::string> MappedFiles(const std::string& mapsText);

// Files: each once, only regular files, each up to capBytes (the rest of a large file is left).
TReadAheadFigures ReadAheadFiles(const std::vector<std::string>& files, int64_t capBytes,
                                 const std::atomic<bool>* stop = nullptr);

class TFirstShowReadAhead {
public:
    // starts the worker; call on the user-interface thread once the application object exists
    // (the plug-in folder is asked of Qt there)
    TFirstShowReadAhead();
    // stops the worker between two files and waits for it
    ~TFirstShowReadAhead();
    TFirstShowReadAhead(const TFirstShowReadAhead&) = delete;
    TFirstShowReadAhead& operator=(const TFirstShowReadAhead&) = delete;
    // waits for the worker (benchmarks, tests)
    TReadAheadFigures Wait();

private:
    std::atomic<bool> FStop{false};
    TReadAheadFigures FFigures;
    std::thread FThread;
};

}  // namespace fv
