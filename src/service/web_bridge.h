#pragma once
// The logic of the bridge between the service's pages and the program, without a browser: the
// command a page puts into the address of its "fvb_command" frame, the session it announces in
// its top-level addresses, which pages may do either (the service's own origins and the pages
// shipped in docroot), the automation command "callax" (no automation object here: it answers
// "false"), and the script texts the program runs in a page (names checked, arguments written as
// string literals, so nothing a page or the service sends is ever run as code of its own).
#include <functional>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace fv {

FV_DECLARE_EXCEPTION(EKSSC_Error, Exception);

// Splits the text at every separator character, keeps empty pieces, and joins the pieces as a
// comma text (pieces with a space, comma or quotation mark quoted, inner marks doubled). Values
// stay as they are (no URL decoding).
std::string CommandToCSV(char separator, const std::string& text);
// The command in an address's query as a comma text: the query split at "&", except that an
// item from "&url=" on is kept whole to the end of the address (quoted). Empty without "?".
std::string GetUrlCommandEx(const std::string& url);

// Which documents may send commands and sessions: those of the service's origins (UrlOrigin of
// the updater: scheme, host and port) and the program's own pages inside docroot.
class TBridgeOrigins {
public:
    // base, boot and application-information addresses (their origins count; empty ones are skipped)
    void SetServiceUrls(const std::vector<std::string>& urls);
    void SetDocroot(const std::string& folder);
    std::vector<std::string> Origins() const { return FOrigins; }
    // true for an address of an accepted origin, or a "file://" page below docroot
    bool Accepts(const std::string& url) const;

private:
    std::vector<std::string> FOrigins;
    std::string FDocroot;
};

// Text as a JavaScript string literal in apostrophes: quotes, backslashes, control characters,
// U+2028/U+2029 and "<" are escaped, so the literal stays one literal in any script or page.
// Bytes that are not valid UTF-8 become U+FFFD.
std::string JsStringLiteral(const std::string& text);
// An ASCII JavaScript identifier (letters, digits, "_", "$", not starting with a digit, at most
// 128 characters, no reserved word).
bool IsJsIdentifier(const std::string& name);
// "name('argument')" with the argument as a literal; raises EKSSC_Error when the name is no identifier.
std::string ScriptCallText(const std::string& name, const std::string& argument);

// A "javascript:" address's code accepted only as one call of a named function with literal
// arguments (strings, numbers, true, false, null) and an optional ";". Fills the name and the
// call text (re-spaced, strings kept as the literals they were); false for anything else.
bool ParseScriptCall(const std::string& code, std::string& name, std::string& call);

// The function name of a script text: up to its first "(" (the whole text when "(" is missing
// or first), spaces trimmed.
std::string ScriptFunctionName(const std::string& code);

// What a "callax" command asks for.
struct TActiveXCommand {
    std::string AxFunc, ResultFunc;
    std::vector<std::string> Params;
};
// Parses a "callax" command; raises EKSSC_Error "Mode Error ( %s )" for any other mode.
TActiveXCommand ParseActiveXCommand(const std::string& text);
// Carries out a "callax" command. The maker's automation object does not exist on this
// platform, so the call fails (logged under "CallActiveXFunction") and the page's result
// function, when it is an identifier, is answered with "false". Returns whether the automation
// call succeeded (never, here); a command that does not parse is logged under
// "KSSC_ActiveXCommand" and answers nothing.
bool KSSC_ActiveXCommand(const std::string& currentUrl, const std::string& text,
                         const std::function<bool(const std::string& func, const std::string& arg)>& resultCallback);

// The page side of the bridge for one home frame: commands of the command frame and sessions of
// top-level addresses, each accepted only from an accepted document. Refusals are logged with the
// origin that tried.
class TWebBridge {
public:
    std::function<void(const std::string& text)> OnFolvaneCommand;
    std::function<void(const std::string& id)> OnSessionIdChanged;

    TBridgeOrigins& Origins() { return FOrigins; }
    const TBridgeOrigins& Origins() const { return FOrigins; }
    // The command frame's navigations come in twice: when the request starts (with the document
    // that started it and the page that holds the frame) and when the frame has loaded (with the
    // page that holds it). A command is carried out once, at the first of the two that comes.
    //
    // A navigation of the command frame to url is starting, started by the document at initiator,
    // with the page at document around the frame. Both must be accepted. Its load, when it comes,
    // is the same command and carries out nothing. True when a command was fired.
    bool CommandFrameRequested(const std::string& url, const std::string& initiator, const std::string& document);
    // The command frame has loaded url inside the document at source. A command already taken at
    // its request is not carried out again. True when a command was fired.
    bool CommandFrameNavigated(const std::string& url, const std::string& source);
    // A new page (or a new view): the loads still awaited will not come.
    void ForgetRequests() { FRequested.clear(); }
    // the requests whose loads are still awaited (tests)
    size_t AwaitedLoads() const { return FRequested.size(); }
    // A top-level navigation to url started by the document at source (empty when the program
    // or the user started it). True when a new session was reported.
    bool TopLevelNavigated(const std::string& url, const std::string& source);
    std::string LastSessionId() const { return FLastSession; }
    // the refusals so far (tests and the debug address panel)
    int Refused() const { return FRefused; }

private:
    bool Accept(const std::string& url, const std::string& source, const char* what);

    TBridgeOrigins FOrigins;
    // addresses (without the fragment) of the requests taken, oldest first, at most kMaxAwaited
    std::vector<std::string> FRequested;
    static constexpr size_t kMaxAwaited = 64;
    std::string FLastSession;
    int FRefused = 0;
};

}  // namespace fv
