/*
 * Turns the query of a command-frame or top-level address into a comma text, decides from the
 * service origins and the docroot folder which documents may send it, and builds or vets the
 * script text that goes back into a page. TWebBridge ties these together. CommandFrameRequested
 * records each command address in FRequested before checking origins, so that
 * CommandFrameNavigated, on the later load of the same address, finds and drops it instead of
 * firing the command twice. TopLevelNavigated pulls a sessionid item out of the same comma text
 * and reports it only when it differs from FLastSession. KSSC_ActiveXCommand parses a callax
 * command and answers the page's result function with "false".
 */
#include "service/web_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/file_functions.h"
#include "core/log.h"
#include "platform/collate.h"
#include "service/start_params.h"
#include "service/update.h"  // UrlOrigin

namespace fv {

namespace {

// one piece of a comma text: quoted when it holds a space, a comma or a quotation mark
std::string CommaItem(const std::string& piece) {
    // A piece with no space, comma or quotation mark goes out bare; otherwise it is wrapped in
    // quotation marks with each inner mark doubled, so a"b c becomes "a""b c".
    if (piece.find_first_of(" ,\"") == std::string::npos) return piece;
    std::string out = "\"";
    for (char c : piece) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// The same doubling as CommaItem but always quoted, so the url= tail is one item even when it
// holds no special character.
std::string Quoted(const std::string& piece) {
    std::string out = "\"";
    for (char c : piece) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// The value of one hexadecimal digit, or -1 for any other character, which lets PercentDecoded
// leave a malformed escape as it is.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded: "%2F" becomes '/', while "%2G" or a
        // trailing "%4" is copied unchanged; i + 2 < size makes sure both digits exist.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // Together with the loop's ++i this moves past all three characters of the escape.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// the code point of the UTF-8 sequence at i and its length; length 0 for an invalid sequence
uint32_t NextCodePoint(const std::string& s, size_t i, size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 0;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    size_t need;
    uint32_t cp, min;
    // The lead byte gives the sequence length and its payload bits; min is the smallest code point
    // that length may carry, so an overlong form is rejected below.
    if ((b0 & 0xE0) == 0xC0) {
        need = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte or any other lead byte cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + need > s.size()) return 0;
    for (size_t k = 1; k < need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and UTF-16 surrogate halves are refused, leaving len at
    // 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    len = need;
    return cp;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IsIdentPart(char c) { return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Only blanks and tabs are skipped: a newline stops the skip, and ParseScriptCall then refuses it
// as an unexpected character.
void SkipSpaces(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// one string literal at i (quote included); false when it is not a well-formed one-line literal
bool ReadStringLiteral(const std::string& s, size_t& i, std::string& token) {
    // The opening quote decides which quote closes the literal; the other kind may appear inside
    // unescaped.
    const char quote = s[i];
    size_t j = i + 1;
    while (j < s.size()) {
        const char c = s[j];
        if (c == quote) {
            token = s.substr(i, j + 1 - i);
            i = j + 1;
            return true;
        }
        // Raw control characters, a newline among them, and DEL end the attempt, so the literal
        // never spans lines.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        size_t len;
        const uint32_t cp = NextCodePoint(s, j, len);
        // Invalid UTF-8 and the separators U+2028 and U+2029 are refused like a newline.
        if (len == 0 || cp == 0x2028 || cp == 0x2029) return false;
        if (c == '\\') {
            // an escape stands for one character; a line continuation or a bad byte is refused
            if (j + 1 >= s.size()) return false;
            // The escaped character is taken as a whole code point, so an escaped multibyte
            // character is skipped in one step and \' skips two bytes without closing the literal.
            const uint32_t next = NextCodePoint(s, j + 1, len);
            if (len == 0 || next < 0x20 || next == 0x2028 || next == 0x2029) return false;
            j += 1 + len;
            continue;
        }
        j += len;
    }
    // Reaching the end without the closing quote means the literal is unterminated.
    return false;
}

// Accepts an optional minus, one or more digits and an optional fraction of at least one digit:
// "-12.5" and "7" pass, while "-" and "3." fail; an exponent such as "1e5" leaves "e5" for the
// caller to refuse.
bool ReadNumberLiteral(const std::string& s, size_t& i, std::string& token) {
    size_t j = i;
    if (j < s.size() && s[j] == '-') ++j;
    const size_t digits = j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == digits) return false;
    if (j < s.size() && s[j] == '.') {
        ++j;
        const size_t frac = j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == frac) return false;
    }
    token = s.substr(i, j - i);
    i = j;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- commands

std::string CommandToCSV(char separator, const std::string& text) {
    // Any exception while building the text is logged and gives an empty result, which TWebBridge
    // treats as no command.
    try {
        std::string out;
        size_t start = 0;
        // a UTF-8 sequence never holds an ASCII byte, so the separator is found whole
        while (true) {
            const size_t pos = text.find(separator, start);
            // Without a further separator the rest of the text is the last piece, so "a&&b" yields
            // a, an empty piece and b.
            const std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
            // start is 0 only for the first piece, so commas go only between pieces.
            if (start > 0) out += ',';
            out += CommaItem(piece);
            if (pos == std::string::npos) break;
            start = pos + 1;
        }
        return out;
    } catch (const std::exception& e) {
        WriteLogFailed("TFrameFolvaneHome.CommandToCSV", e);
        return {};
    }
}

std::string GetUrlCommandEx(const std::string& url) {
    // Everything after the first '?' is the query, a '#' part included.
    const size_t q = url.find('?');
    if (q == std::string::npos) return {};
    const std::string query = url.substr(q + 1);
    const size_t u = query.find("&url=");
    if (u == std::string::npos) return CommandToCSV('&', query);
    // the address a page names keeps its own query: everything from "url=" on is one item
    return CommandToCSV('&', query.substr(0, u)) + "," + Quoted(query.substr(u + 1));
}

void TBridgeOrigins::SetServiceUrls(const std::vector<std::string>& urls) {
    // Rebuilt on each call; origins keep their input order without duplicates, and an address
    // whose UrlOrigin is empty adds nothing.
    FOrigins.clear();
    for (const std::string& u : urls) {
        std::string o = UrlOrigin(u);
        if (!o.empty() && std::find(FOrigins.begin(), FOrigins.end(), o) == FOrigins.end()) FOrigins.push_back(o);
    }
}

// Trailing delimiters are dropped so IsSubFolder compares the folder itself.
void TBridgeOrigins::SetDocroot(const std::string& folder) { FDocroot = ExcludeTrailingPathDelimiters(folder); }

bool TBridgeOrigins::Accepts(const std::string& url) const {
    if (LowerCaseText(url.substr(0, 7)) == "file://") {
        // Without a docroot no file page is accepted.
        if (FDocroot.empty()) return false;
        std::string rest = url.substr(7);
        // Query and fragment are cut before decoding, so an encoded "%3F" in a file name stays
        // part of the path.
        const size_t cut = rest.find_first_of("?#");
        if (cut != std::string::npos) rest.resize(cut);
        rest = PercentDecoded(rest);
        if (rest.empty() || rest.front() != '/' || rest.find('\0') != std::string::npos) return false;
        // Containment is judged on the decoded path as ExpandRelativePath expands it against
        // FDocroot, not on the raw address text.
        return IsSubFolder(FDocroot, ExpandRelativePath(FDocroot, rest));
    }
    // Any other scheme is accepted only when its origin exactly equals one set by SetServiceUrls.
    const std::string o = UrlOrigin(url);
    return !o.empty() && std::find(FOrigins.begin(), FOrigins.end(), o) != FOrigins.end();
}

// ---------------------------------------------------------------- scripts

std::string JsStringLiteral(const std::string& text) {
    // The text is walked by code point, so a multibyte character is copied whole and only single
    // characters are escaped.
    std::string out = "'";
    size_t i = 0;
    while (i < text.size()) {
        size_t len;
        const uint32_t cp = NextCodePoint(text, i, len);
        // Each invalid byte becomes its own U+FFFD escape and the walk resumes at the next byte,
        // so two stray bytes give two replacements.
        if (len == 0) {
            out += "\\uFFFD";
            ++i;
            continue;
        }
        switch (cp) {
            // Both quote kinds are escaped, not only the apostrophe that delimits the literal.
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // a literal written into a page's markup must not end its script element
            case '<': out += "\\x3C"; break;
            case '>': out += "\\x3E"; break;
            case 0x2028: out += "\\u2028"; break;
            case 0x2029: out += "\\u2029"; break;
            default:
                // Remaining control characters use a two-digit hex escape: the byte 0x01 becomes
                // \x01 and DEL becomes \x7F.
                if (cp < 0x20 || cp == 0x7F)
                    out += Format("\\x%02X", static_cast<unsigned>(cp));
                else
                    out.append(text, i, len);
        }
        i += len;
    }
    return out + "'";
}

bool IsJsIdentifier(const std::string& name) {
    static const char* const kReserved[] = {
        "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
        "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "import",
        "in", "instanceof", "new", "null", "return", "super", "switch", "this", "throw", "true",
        "try", "typeof", "var", "void", "while", "with", "yield", "let", "static", "await",
        "implements", "interface", "package", "private", "protected", "public", "eval", "arguments"};
    // Examples: "$x1" and "_" pass, while "1x", "a-b" and an empty name fail before the reserved
    // words are checked.
    if (name.empty() || name.size() > 128 || !IsIdentStart(name[0])) return false;
    if (!std::all_of(name.begin(), name.end(), IsIdentPart)) return false;
    // Reserved words match exactly and with case, so "Class" is accepted while "class" is refused.
    for (const char* r : kReserved)
        if (name == r) return false;
    return true;
}

std::string ScriptCallText(const std::string& name, const std::string& argument) {
    // The name goes into the script unquoted, so it is checked; the argument needs no check
    // because JsStringLiteral escapes it.
    if (!IsJsIdentifier(name)) throw EKSSC_Error(Format("Not a function name ( %s )", name.c_str()));
    return name + "(" + JsStringLiteral(argument) + ")";
}

std::string ScriptFunctionName(const std::string& code) {
    const size_t p = code.find('(');
    // With '(' at position 0 or no '(' at all the whole text is the name: "  foo (1)" gives "foo",
    // while "(x)" gives "(x)".
    std::string name = (p == std::string::npos || p == 0) ? code : code.substr(0, p);
    const size_t a = name.find_first_not_of(" \t");
    const size_t b = name.find_last_not_of(" \t");
    // A text of nothing but blanks and tabs gives an empty name.
    return a == std::string::npos ? std::string() : name.substr(a, b + 1 - a);
}

// Reads a name, '(', zero or more literal arguments separated by commas, ')', an optional ';' and
// nothing after; any other character returns false and leaves name and call untouched.
bool ParseScriptCall(const std::string& code, std::string& name, std::string& call) {
    size_t i = 0;
    SkipSpaces(code, i);
    const size_t nameStart = i;
    while (i < code.size() && IsIdentPart(code[i])) ++i;
    std::string fn = code.substr(nameStart, i - nameStart);
    if (!IsJsIdentifier(fn)) return false;
    SkipSpaces(code, i);
    if (i >= code.size() || code[i] != '(') return false;
    ++i;
    std::vector<std::string> args;
    SkipSpaces(code, i);
    // An immediate ')' is a call without arguments; otherwise an argument is required before each
    // comma, so "f(,1)" and "f(1,)" fail.
    if (i < code.size() && code[i] == ')') {
        ++i;
    } else {
        while (true) {
            SkipSpaces(code, i);
            if (i >= code.size()) return false;
            std::string token;
            const char c = code[i];
            if (c == '\'' || c == '"') {
                if (!ReadStringLiteral(code, i, token)) return false;
            } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
                if (!ReadNumberLiteral(code, i, token)) return false;
            } else {
                // Any other argument must be exactly true, false or null; a word such as "x" or
                // "a.b" ends the parse.
                const size_t w = i;
                while (i < code.size() && std::isalpha(static_cast<unsigned char>(code[i]))) ++i;
                token = code.substr(w, i - w);
                if (token != "true" && token != "false" && token != "null") return false;
            }
            args.push_back(token);
            // A 65th argument makes the call refused.
            if (args.size() > 64) return false;
            SkipSpaces(code, i);
            if (i >= code.size()) return false;
            if (code[i] == ')') {
                ++i;
                break;
            }
            if (code[i] != ',') return false;
            ++i;
        }
    }
    SkipSpaces(code, i);
    if (i < code.size() && code[i] == ';') ++i;
    SkipSpaces(code, i);
    // Leftover text, such as a second statement after ';', makes the code refused.
    if (i != code.size()) return false;
    name = fn;
    call = fn + "(";
    // The call is rebuilt from the tokens with ", " between them, so f( 1 ,"a" ) becomes f(1, "a")
    // while each string keeps its quotes and escapes.
    for (size_t k = 0; k < args.size(); ++k) call += (k ? ", " : "") + args[k];
    call += ")";
    return true;
}

// ---------------------------------------------------------------- callax

TActiveXCommand ParseActiveXCommand(const std::string& text) {
    // Items without '=' are ignored and a repeated key replaces the earlier value; axparam_ items
    // are all kept, in their order.
    TActiveXCommand cmd;
    bool modeSeen = false;
    for (const std::string& item : SplitCommaText(text)) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string rawKey = item.substr(0, eq);
        // Keys are compared without case, but the axparam_ prefix is matched as written, so
        // "AxParam_1" is ignored.
        const std::string key = LowerCaseText(rawKey);
        const std::string value = item.substr(eq + 1);
        if (key == "mode") {
            // A mode other than callax raises at once, even after other items were read.
            if (LowerCaseText(value) != "callax") throw EKSSC_Error(Format("Mode Error ( %s )", value.c_str()));
            modeSeen = true;
        } else if (key == "axfunc") {
            cmd.AxFunc = value;
        } else if (key == "resultfunc") {
            cmd.ResultFunc = value;
        } else if (rawKey.starts_with("axparam_")) {
            cmd.Params.push_back(value);
        }
    }
    // A command with no mode item is refused too, with an empty mode in the message.
    if (!modeSeen) throw EKSSC_Error("Mode Error (  )");
    return cmd;
}

bool KSSC_ActiveXCommand(const std::string& currentUrl, const std::string& text,
                         const std::function<bool(const std::string& func, const std::string& arg)>& resultCallback) {
    try {
        // A parse failure throws to the handler below, so the page's result function is not
        // called.
        TActiveXCommand cmd = ParseActiveXCommand(text);
        // the maker's service-client tool has no counterpart here: creating its object fails,
        // which is the path the page is answered "false" on
        bool ok = false;
        WriteLogException("CallActiveXFunction",
                          EKSSC_Error(Format("KestronaServiceClientTool.Opener is not available ( %s, %s )",
                                             cmd.AxFunc.c_str(), currentUrl.c_str())));
        // only a function name of the page is answered; anything else is never run
        if (resultCallback && !cmd.ResultFunc.empty()) {
            // The result name goes into script code, so it must pass IsJsIdentifier; otherwise it
            // is only logged.
            if (IsJsIdentifier(cmd.ResultFunc))
                resultCallback(cmd.ResultFunc, "false");
            else
                WriteLogText("KSSC_ActiveXCommand", "Not a function name ( " + cmd.ResultFunc + " )");
        }
        // ok is never set, so every command returns false.
        return ok;
    } catch (const std::exception& e) {
        WriteLogFailed("KSSC_ActiveXCommand", e);
        return false;
    }
}

// ---------------------------------------------------------------- the page side

bool TWebBridge::Accept(const std::string& url, const std::string& source, const char* what) {
    // Both the address being loaded and the document that caused it must pass; each refusal raises
    // FRefused once and is logged once.
    const bool sourceOk = FOrigins.Accepts(source);
    const bool urlOk = FOrigins.Accepts(url);
    if (sourceOk && urlOk) return true;
    ++FRefused;
    std::string from = UrlOrigin(source);
    // The log shows the origin, or for an address without one, such as a file page, its first 200
    // characters.
    if (from.empty()) from = source.substr(0, std::min<size_t>(source.size(), 200));
    WriteLogText("TFrameFolvaneHome.BeforeNavigate2",
                 Format("Refused %s from ( %s ) to ( %s )", what, from.c_str(),
                        url.substr(0, std::min<size_t>(url.size(), 200)).c_str()));
    return false;
}

namespace {

// the address a request and its load share: the engine keeps the fragment in one and not always in the other
std::string WithoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

}  // namespace

bool TWebBridge::CommandFrameRequested(const std::string& url, const std::string& initiator,
                                       const std::string& document) {
    // An address without a command text is neither handled nor remembered.
    const std::string text = GetUrlCommandEx(url);
    if (text.empty()) return false;
    // remembered even when refused: the load of a refused request is no second chance
    if (FRequested.size() >= kMaxAwaited) FRequested.erase(FRequested.begin());
    FRequested.push_back(WithoutFragment(url));
    // the document that started the navigation first, then the page the frame is in
    if (!Accept(url, initiator, "command")) return false;
    if (!Accept(url, document, "command")) return false;
    // The handler gets the comma text, not the raw address.
    if (OnFolvaneCommand) OnFolvaneCommand(text);
    return true;
}

bool TWebBridge::CommandFrameNavigated(const std::string& url, const std::string& source) {
    const std::string text = GetUrlCommandEx(url);
    if (text.empty()) return false;
    // Matching ignores the fragment, and one load consumes one remembered request, so two requests
    // of the same address cover two loads.
    const auto taken = std::find(FRequested.begin(), FRequested.end(), WithoutFragment(url));
    if (taken != FRequested.end()) {
        FRequested.erase(taken);
        // This load was already handled or refused at its request, so it fires nothing.
        return false;
    }
    if (!Accept(url, source, "command")) return false;
    if (OnFolvaneCommand) OnFolvaneCommand(text);
    return true;
}

bool TWebBridge::TopLevelNavigated(const std::string& url, const std::string& source) {
    // A case-insensitive pre-check skips any address without "sessionid" before parsing.
    if (LowerCaseText(url).find("sessionid") == std::string::npos) return false;
    const std::string text = GetUrlCommandEx(url);
    if (text.empty()) return false;
    std::string id;
    // The first item named sessionid, in any letter case, wins; its value is taken as written.
    for (const std::string& item : SplitCommaText(text)) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos && LowerCaseText(item.substr(0, eq)) == "sessionid") {
            id = item.substr(eq + 1);
            break;
        }
    }
    // An empty id or the last reported id gives nothing, so repeated loads of one session address
    // report once.
    if (id.empty() || id == FLastSession) return false;
    // a link of the program itself has no source: then the address alone must be the service's
    if (!Accept(url, source.empty() ? url : source, "session")) return false;
    // FLastSession changes only after acceptance, so a refused address cannot block a later
    // accepted report of the same id.
    FLastSession = id;
    if (OnSessionIdChanged) OnSessionIdChanged(id);
    return true;
}

}  // namespace fv
