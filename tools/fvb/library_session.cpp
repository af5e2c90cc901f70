/*
 * Opens and closes the browser's library for fvb commands and holds the small text helpers they
 * share. Open first checks the data folder's lock, then starts the engine log and the engine, and
 * refuses a library that was read only in part, leaving its exit status in FailStatus. Close ends
 * the engine and then the log, each only when it was started, and the destructor calls Close, so a
 * session left open is still saved. The helpers turn item kinds, dates, program messages and file
 * names into text for a terminal or for JSON.
 */
#include "library_session.h"

#include <cstdio>

#include "core/config.h"
#include "core/data_file.h"
#include "core/engine.h"
#include "core/file_functions.h"
#include "library/ext_items.h"
#include "library/library_engine.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace fv::fvb {

TLibrarySession::~TLibrarySession() { Close(); }

bool TLibrarySession::Open() {
    std::string folder;
    {
        // The braces limit the config object's life to reading the data folder's location.
        TFolvaneConfigItem config;  // only for its folder locations
        folder = ExcludeTrailingPathDelimiters(config.GetDataFolder());
    }
    // a friendlier word than the engine's for the common case: the browser is running
    if (DirectoryExists(folder)) {
        // A data folder that does not exist yet is not probed; the engine is started directly.
        TDataFolderLock probe(folder);
        if (!probe.TryAcquire()) {
            std::fprintf(stderr,
                         "fvb: the library in %s is in use by another program (the browser or another fvb).\n"
                         "     Nothing was changed; try again when it has finished.\n",
                         folder.c_str());
            FailStatus = 3;
            return false;
        }
    }
    // A log that cannot start is not fatal: the command goes on, and FLogOpen stays false, so
    // Close does not end a log that never began.
    try {
        InitCorvaEngineLog();
        FLogOpen = true;
    } catch (const Exception& e) {
        std::fprintf(stderr, "fvb: working without a log: %s\n", TerminalText(e.Message()).c_str());
    }
    try {
        InitCorvaEngine();
    } catch (const Exception& e) {
        std::fprintf(stderr, "fvb: the library could not be opened:\n%s\n", TerminalText(e.Message()).c_str());
        // The log is ended here and its flag cleared, so a later Close or the destructor does not
        // end it a second time.
        if (FLogOpen) FinalCorvaEngineLog();
        FLogOpen = false;
        FailStatus = 3;
        return false;
    }
    // FOpen is set before the load check so that Close(false) below ends the engine that has just
    // started.
    FOpen = true;
    std::string problem = CorvaLibraryLoadProblem();
    if (!problem.empty()) {
        // nothing is done on a library that was read only in part; the files stay as they are
        std::fprintf(stderr,
                     "fvb: the library in %s could not be read completely; nothing was done and the\n"
                     "     data files were left as they are (see the log):\n%s\n",
                     folder.c_str(), TerminalText(problem).c_str());
        // Closing with save false keeps the partly read library from being written over the data
        // files.
        Close(false);
        FailStatus = 4;
        return false;
    }
    return true;
}

// Each flag is cleared before its end call, so a second Close, or the destructor after an explicit
// Close, does nothing. An error while ending the log is swallowed and does not change the result.
bool TLibrarySession::Close(bool save) {
    bool ok = true;
    if (FOpen) {
        FOpen = false;
        // The engine is told whether to save before it is ended, since the save happens as part of
        // the end.
        SetCorvaEngineSavesLibrary(save);
        try {
            FinalCorvaEngine();
        } catch (const Exception& e) {
            std::fprintf(stderr, "fvb: the library could not be saved completely:\n%s\n", TerminalText(e.Message()).c_str());
            ok = false;
        }
    }
    if (FLogOpen) {
        FLogOpen = false;
        try {
            FinalCorvaEngineLog();
        } catch (const Exception&) {
        }
    }
    return ok;
}

const char* KindName(int kind) {
    switch (kind) {
        case ikBmp: return "bmp";
        case ikJpeg: return "jpeg";
        case ikSusie: return "image";
        case ikMetafile: return "metafile";
        case ikDcfThumb: return "thm";
        case ikRaw: return "raw";
        case ikNotImage: return "media";
        case ikDevice: return "device";
        default: return "other";
    }
}

// Zero, negative values and NaN all fail the test and show as "-".
std::string DateText(double value) { return value > 0 ? FormatDateTimeText(value) : "-"; }

std::string JsonDate(double value) {
    // Written as a negated test so that NaN, as well as zero and negative values, gives null.
    if (!(value > 0)) return "null";
    const TDateTimeParts p = DecodeDateTime(value);
    char buf[40];
    std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
    return buf;
}

// Every CR is removed wherever it stands, then trailing LFs are dropped: "a\r\nb\r\n" becomes
// "a\nb".
std::string TerminalText(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Valid UTF-8 is returned unchanged. Otherwise every byte outside printable ASCII, whether a
// control byte or any byte from 0x80 up, becomes \xNN in upper-case hex: byte 0xE9 gives "\xE9"
// and a tab gives "\x09".
std::string ShownName(const std::string& s) {
    if (IsValidUtf8(s)) return s;
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80 && c >= 0x20) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace fv::fvb
