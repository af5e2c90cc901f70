/*
 * Wraps each call of the remote album and upload service as a form POST driven by one row of a
 * constant table. Guard resets the result and turns anything raised into result fields; RunCall
 * checks the row's session and URL, lets the call's fill lambda add fields or cancel the ask,
 * posts through Exchange, and hands a 200 answer to the caller's stream, to a root-only check or
 * to the call's own reader. The readers parse with pugixml through LoadAnswer, which turns an
 * "error" root into a failed result and raises on anything unusable. The upload info item guards
 * each field with its own mutex, so values written by a reader can be read from other threads.
 */
#include "service/api.h"

#include <cctype>
#include <pugixml.hpp>

#include <filesystem>
#include <memory>
#include <type_traits>

#include "core/log.h"
#include "service/start_params.h"

namespace fv {

namespace {

// Set on every client before each post, a client handed in by the caller included.
constexpr const char* kUserAgent = "Folvane Browser";
// XML answers are small; the card reads carry pictures
constexpr int64_t kMaxXmlAnswer = 4ll << 20;
// 4ll << 20 is 4 MiB for XML answers; 256ll << 20 is 256 MiB for the rows that carry pictures.
// Each row names one of them, and Exchange applies it to the client.
constexpr int64_t kMaxPictureAnswer = 256ll << 20;
// the precondition message of a missing URL, the same in every call
constexpr const char* kNoUrl = "Url = nil";

// How an exchange reports statuses and transport failures.
enum class TClassify {
    Plain,         // status number and text only, kind left unset (the upload calls)
    Kinds,         // kinds 2 / 3 with their error codes (application information, card thumbnails)
    KindsNotModified  // the same, and 304 is "not modified" (card directory and resources)
};

// raises the precondition error; the raise leaves its line in the log
[[noreturn]] void Fail(const char* label, const std::string& message) {
    // The logged exception and the thrown one carry the same message. Inside Guard that message
    // alone picks the error code, so "SessionID = nil" with a capital D ends as EE0100 while
    // "SessionId = nil" ends as EE0001.
    EFolvaneApiError e(message);
    WriteLogException(label, e);
    throw e;
}

// Gives the plain decimal text, e.g. a status of 404 becomes "404" and a thumb id of -1 becomes
// "-1".
std::string ToDecimal(long long v) { return std::to_string(v); }

// Runs one call: reset, body, and the classification of whatever the body raised.
template <class Body>
void Guard(const char* label, TFVApiResult& r, Body&& body) {
    // Reset comes first, so a call that returns early (no session on a quiet row, or nothing to
    // ask) leaves a reset result rather than an earlier call's values.
    r.Reset();
    try {
        body();
    } catch (const EFolvaneApiError& e) {
        // This handler comes before the general one, so the API's own errors get the EE codes
        // picked from their message rather than EE1000.
        r.Success = false;
        r.Code = e.ClassName();
        r.Message = e.Message();
        r.Kind = fvrkException;
        // the two precondition messages are compared exactly, letter case included
        r.ErrorCode = e.Message() == "SessionId = nil" ? "EE0001" : e.Message() == kNoUrl ? "EE0002" : "EE0100";
        // Nothing is rethrown: callers learn of the failure only through r and the log.
        WriteLogFailed(label, e);
    } catch (const std::exception& e) {
        // Any other std::exception becomes EE1000; an exception not derived from std::exception is
        // not caught here and leaves the call.
        r.Success = false;
        r.Code = ExceptionClassName(e);
        r.Message = e.what();
        r.Kind = fvrkException;
        r.ErrorCode = "EE1000";
        WriteLogFailed(label, e);
    }
}

// Posts the form; true when the service answered 200 (the body is in `answer`).
bool Exchange(const char* label, const std::string& url, const THttpForm& form, TStream& answer, TFVApiResult& r,
              TClassify classify, int64_t maxAnswer, THttpClient* given) {
    // A client made here lives only for this exchange. A client handed in is reused, and its user
    // agent and answer limit are overwritten.
    std::unique_ptr<THttpClient> own;
    THttpClient* client = given;
    if (!client) {
        own = std::make_unique<THttpClient>();
        client = own.get();
    }
    client->SetUserAgent(kUserAgent);
    // Set on every exchange because a shared client may last have served a row with another limit,
    // e.g. 256 MiB for a picture before 4 MiB for an XML answer.
    client->SetMaxAnswerBytes(maxAnswer);
    // Read only after Post has returned, so the -1 never reaches the result.
    int status = -1;
    try {
        status = client->Post(url, form, answer);
    } catch (const EHttpError& e) {
        WriteLogExceptionDetail(label, url, e);
        r.Success = false;
        // Plain rows report the client's last response code and text even for a transport failure;
        // Kind and ErrorCode keep their reset values.
        if (classify == TClassify::Plain) {
            r.Code = ToDecimal(client->ResponseCode());
            r.Message = client->ResponseText();
            return false;
        }
        // Kinds rows report the exception's class and message, with an ES code chosen by
        // TransportErrorCode.
        r.Code = e.ClassName();
        r.Message = e.Message();
        r.Kind = fvrkSocketError;
        r.ErrorCode = TransportErrorCode(e);
        return false;
    }
    // Only 200 counts: any other 2xx status takes the failure path below.
    if (status == 200) return true;
    r.Success = false;
    r.Code = ToDecimal(status);
    r.Message = client->ResponseText();
    // 304 counts as "not modified" only on KindsNotModified rows, with no error code. On the other
    // Kinds rows any non-200 status, 304 included, is ER1000. Example: 404 on the card directory
    // row gives Code "404", Kind fvrkRequestFailed and ER1000.
    if (classify == TClassify::KindsNotModified && status == 304) {
        r.Kind = fvrkNotModified;
    } else if (classify != TClassify::Plain) {
        r.Kind = fvrkRequestFailed;
        r.ErrorCode = "ER1000";
    }
    return false;
}

bool IsHtmlRoot(const char* name) {
    std::string n(name);
    // The comparison ignores letter case, so "HTML" and "Html" both count as an HTML page.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n == "html";
}

// Loads the answer and decides by its root: an "error" document fills the result and gives no
// node; the expected root gives itself; anything else cannot be used. Without an expected root
// (calls whose answer is a result only) any root is the service's yes, except an HTML page's.
pugi::xml_node LoadAnswer(const char* stepLabel, const std::string& bytes, const char* root, pugi::xml_document& doc,
                          TFVApiResult& r) {
    try {
        pugi::xml_parse_result pr = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
        // A parse failure raises with pugixml's description in the message. The catch below logs
        // it and rethrows, and Guard gives it EE0100.
        if (!pr) throw EFolvaneApiError(Format("%s Raised ( %s )", "EXmlParseError", pr.description()));
        pugi::xml_node top = doc.document_element();
        // A document with no element at all, e.g. only a comment, gets here.
        if (!top) throw EFolvaneApiError("GetApiResultFromElement : XmlNode = nil");
        // Only the exact lower-case name "error" is the service's refusal.
        if (std::string(top.name()) == "error") {
            r.Success = false;
            // pugixml gives empty text for a missing child, so a bare <error/> still fails, with
            // empty code and message.
            r.Code = top.child("code").text().get();
            r.Message = top.child("message").text().get();
            r.Kind = fvrkRequestFailed;
            r.ErrorCode = "ER0001";
            // No raise here: the result already says why, and callers stop on the null node.
            return pugi::xml_node();
        }
        // a stray page must not count as the service's yes
        if (root ? std::string(top.name()) != root : IsHtmlRoot(top.name()))
            throw EFolvaneApiError(Format("Unexpected response root ( %s )", top.name()));
        r.Success = true;
        // On success Code holds the root's name, e.g. "upload_response".
        r.Code = top.name();
        r.Kind = fvrkSuccess;
        return top;
    } catch (const EFolvaneApiError& e) {
        // Logged under the step's label, then rethrown so that Guard logs again under the call's
        // label and classifies it.
        WriteLogFailed(stepLabel, e);
        throw;
    }
}

// A missing attribute reads as an empty string.
std::string Attr(const pugi::xml_node& n, const char* name) { return n.attribute(name).value(); }

// an identifier that will name a folder or a file
std::string SafeId(const char* what, const std::string& id) {
    // Raises rather than skipping, so one unsafe value stops the whole reader and Guard reports
    // EE0100.
    if (!IsSafePathComponent(id)) throw EFolvaneApiError(Format("Unsafe identifier in the answer ( %s )", what));
    return id;
}

int32_t DecimalOr(const std::string& text, int32_t fallback) {
    int32_t v = 0;
    // Empty or malformed text gives the fallback: "" and "12x" give it, "12" gives 12.
    return ParseDecimal32(text, v) ? v : fallback;
}

std::string FileNameOf(const std::string& path) {
    // Only '/' separates: "dir/x.png" gives "x.png", "a\b.png" stays whole, and a trailing slash
    // gives "".
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A list answer: the root's first child must be the list, and `take` reads each entry of it into
// `found` (or leaves one out). The output grows only once every entry has been read, so an entry
// that raises leaves it as it was.
template <class T, class Take>
void ReadListAnswer(const char* stepLabel, const std::string& bytes, const char* root, const char* listName,
                    const char* entryName, std::vector<T>& out, TFVApiResult& r, Take&& take) {
    pugi::xml_document doc;
    pugi::xml_node top = LoadAnswer(stepLabel, bytes, root, doc, r);
    if (!top) return;
    pugi::xml_node list = top.first_child();
    // The list has to be the first child. If it comes later, or the root has no children (the null
    // node's name is ""), nothing is read and the result stays a success.
    if (std::string(list.name()) != listName) return;
    std::vector<T> found;
    for (pugi::xml_node n = list.child(entryName); n; n = n.next_sibling(entryName)) take(n, found);
    // Reached only when no entry raised, so the caller's vector gains every entry or none.
    out.insert(out.end(), found.begin(), found.end());
}

// ---- the call table ----

// Where a call's session comes from: the start parameters' session, sent as "sessionid", or the
// long session the caller hands in, sent as "longsessionid".
enum TCallSession : uint8_t { csParams, csGiven };
// Where its URL comes from: the start parameters' service base, application-information URL or
// card-service base, or the URL the caller hands in.
enum TCallUrl : uint8_t { cuBase, cuAppInfo, cuRemotePhoto, cuGiven };
// Whether an empty URL raises "Url = nil", and whether before or after the session's check.
enum TCallUrlCheck : uint8_t { ucNone, ucAfterSession, ucBeforeSession };
// What becomes of a 200 answer.
enum TCallAnswer : uint8_t {
    caReader,      // the call's own reader takes the document
    caResult,      // a result document only: any root but "error" and an HTML page's is the yes
    caCaller,      // the bytes stay in the caller's stream; the exchange itself is the success
    caCallerRoot,  // the same, and the document's root gives the result
};

// One row of the call table: everything RunCall needs to check, send and read one call. A row
// holds no per-call state.
struct TCallDesc {
    const char* Label;      // the call's name in the log
    TCallSession Session;
    const char* NoSession;  // the message of a missing session; nullptr: the call quietly asks nothing
    TCallUrl Url;
    // On ucNone an empty URL is never refused, and the script is appended to the empty string.
    TCallUrlCheck UrlCheck;
    const char* Script;     // appended to the URL
    TCallAnswer Answer;
    TClassify Classify;
    // The byte limit handed to the client for this call's answer.
    int64_t MaxAnswer;
};

// Each id indexes kCalls, and ciCallCount sizes it, so a new call needs its row at the same
// position as its id.
enum TCallId : uint8_t {
    ciGetAppInfo, ciCheckFolvane, ciStartUpload, ciFinishedUpload, ciUploadEx, ciUploadBodyIcon, ciUploadBgm,
    ciUploadBack, ciGetRestUploadBack, ciUploadFailBack, ciFinishedUploadBack, ciSaveLog, ciLogOut,
    ciGetDirectoryResources, ciLoadThumbnail, ciLoadResource, ciEyeFiUpload, ciCallCount
};

// Short names that keep the table's rows on two lines each.
constexpr TClassify kPlain = TClassify::Plain, kKinds = TClassify::Kinds, kNotModified = TClassify::KindsNotModified;

// Every call once. The message texts differ in letter case from call to call; the result's error
// code depends on them, so they are written here exactly as the calls raise them.
constexpr TCallDesc kCalls[ciCallCount] = {
    // label                        session   message on no session  URL            URL check
    //   script                       answer        statuses      answer limit
    {"FVApi_GetAppInfo",            csParams, "SessionId = nil",     cuAppInfo,     ucAfterSession,
         "",                          caCaller,     kKinds,       kMaxXmlAnswer},
    {"FVApi_CheckFolvane",          csParams, "SessionID = nil",     cuBase,        ucAfterSession,
         "checkFolvane.php",          caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_StartUpload",           csParams, "SessionId = nil",     cuBase,        ucAfterSession,
         "startUpload.php",           caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_FinishedUpload",        csParams, "SessionID = nil",     cuBase,        ucAfterSession,
         "finishedUpload.php",        caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_UploadEx",              csParams, "SessionID = nil",     cuBase,        ucAfterSession,
         "upload.php",                caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_UploadBodyIcon",        csParams, "SessionId = nil",     cuBase,        ucNone,
         "uploadBodyicon.php",        caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_UploadBgm",             csParams, "SessionID = nil",     cuBase,        ucAfterSession,
         "uploadBgm.php",             caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_UploadBack",            csGiven,  "LongSessionId = nil", cuBase,        ucAfterSession,
         "uploadBack.php",            caResult,     kPlain,       kMaxXmlAnswer},
    {"FVApi_GetRestUploadBack",     csGiven,  "LongSessionId = nil", cuBase,        ucNone,
         "getRestUploadBack.php",     caReader,     kPlain,       kMaxXmlAnswer},
    {"FVApi_UploadFailBack",        csGiven,  "LongSessionId = nil", cuBase,        ucNone,
         "uploadFailBack.php",        caResult,     kPlain,       kMaxXmlAnswer},
    {"FVApi_FinishedUploadBack",    csGiven,  "LongSessionId = nil", cuBase,        ucNone,
         "finishedUploadBack.php",    caResult,     kPlain,       kMaxXmlAnswer},
    {"FVApi_SaveLog",               csGiven,  "LongSessionID = nil", cuGiven,       ucBeforeSession,
         "",                          caResult,     kPlain,       kMaxXmlAnswer},
    {"FVApi_LogOut",                csParams, "SessionID = nil",     cuBase,        ucAfterSession,
         "logout.php",                caResult,     kPlain,       kMaxXmlAnswer},
    {"EyeFi_GetDirectoryResources", csParams, nullptr,               cuRemotePhoto, ucBeforeSession,
         "getDirectoryResources.php", caCallerRoot, kNotModified, kMaxXmlAnswer},
    {"EyeFi_loadThumbnail",         csParams, nullptr,               cuRemotePhoto, ucBeforeSession,
         "loadThumbnail.php",         caCaller,     kKinds,       kMaxPictureAnswer},
    {"EyeFi_loadResource",          csParams, nullptr,               cuRemotePhoto, ucBeforeSession,
         "loadResource.php",          caCaller,     kNotModified, kMaxPictureAnswer},
    {"EyeFi_Upload",                csParams, "SessionId = nil",     cuRemotePhoto, ucAfterSession,
         "upload.php",                caResult,     kPlain,       kMaxXmlAnswer},
};

// What a call hands in beside its own fields: the long session or the URL its row says are given,
// and the caller's stream of the answers that stay with the caller.
struct TCallIn {
    // Each pointer is dereferenced only when the call's row says so. A csGiven row needs Session,
    // cuGiven needs Url, and caCaller or caCallerRoot needs Answer; there is no null check.
    const std::string* Session = nullptr;
    const std::string* Url = nullptr;
    TStream* Answer = nullptr;
};

// A call's own part: its checks after the session's and the URL's, and its fields after the session.
class TCallStep {
public:
    explicit TCallStep(const TCallDesc& call) : FCall(call) {}
    // RunCall has already added the session field when fill receives the step.
    THttpForm Form;
    bool Ask = true;  // false: there is nothing to ask, the result stays reset

    // Raises through Fail under the call's label; these messages match neither precondition text,
    // so Guard reports EE0100.
    void Require(bool present, const char* message) const {
        if (!present) Fail(FCall.Label, message);
    }
    void RequireFile(const std::string& path) const {
        // The error_code form keeps a missing or unreadable path from raising a filesystem error.
        // A directory fails like a missing file, and the path goes into the message.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) Fail(FCall.Label, "File not Exists : " + path);
    }

private:
    // A reference into the static table, so it outlives every step.
    const TCallDesc& FCall;
};

// The default reader type: RunCall's if constexpr drops the reader call when it is in place.
struct TNoReader {};

std::string UrlOf(TCallUrl from, const TCallIn& in) {
    switch (from) {
        // The start parameters are read afresh on every call, so a change there applies to the
        // next call.
        case cuBase: return FVApiParams().BaseUrl();
        case cuAppInfo: return FVApiParams().AppInfoUrl();
        case cuRemotePhoto: return FVApiParams().RemotePhotoUrl();
        case cuGiven: break;
    }
    // Only cuGiven reaches here, and only then is in.Url dereferenced.
    return *in.Url;
}

// The one path of every call: the row's session and URL checks, the call's own checks and fields,
// the exchange, and the answer as the row says; Guard classifies whatever is raised on the way.
template <class Fill, class Read = TNoReader>
void RunCall(TCallId id, const TCallIn& in, TFVApiResult& r, THttpClient* client, Fill&& fill, Read&& read = Read()) {
    const TCallDesc& call = kCalls[id];
    Guard(call.Label, r, [&] {
        // Copied, so the session cannot change during the exchange.
        std::string session = call.Session == csParams ? FVApiParams().SessionId() : *in.Session;
        std::string url = UrlOf(call.Url, in);
        // Rows that check the URL first refuse an empty URL even without a session. Example: card
        // directory with no URL and no session raises "Url = nil" (EE0002), while no session with
        // a URL set returns quietly.
        if (call.UrlCheck == ucBeforeSession && url.empty()) Fail(call.Label, kNoUrl);
        if (session.empty()) {
            // The result stays as Reset left it, and nothing is sent.
            if (!call.NoSession) return;  // nothing to ask without a session
            Fail(call.Label, call.NoSession);
        }
        // Here the session's message wins when both are missing, e.g. log-out with neither gives
        // "SessionID = nil" and EE0100.
        if (call.UrlCheck == ucAfterSession && url.empty()) Fail(call.Label, kNoUrl);
        TCallStep step(call);
        // The session field always comes first in the form, ahead of every field fill adds.
        step.Form.AddField(call.Session == csParams ? "sessionid" : "longsessionid", session);
        // A Require inside fill raises straight to Guard, so no exchange happens.
        fill(step);
        // Checked after fill, so a call's own checks still run when there is nothing to ask.
        if (!step.Ask) return;
        // The script is appended as it stands; no separator is inserted.
        url += call.Script;
        if (call.Answer == caCaller) {
            // The answer is written into the caller's stream. On success only Success and Kind are
            // set, and Code stays as reset.
            if (Exchange(call.Label, url, step.Form, *in.Answer, r, call.Classify, call.MaxAnswer, client)) {
                r.Success = true;
                r.Kind = fvrkSuccess;
            }
            return;
        }
        if (call.Answer == caCallerRoot) {
            TStream& answer = *in.Answer;
            // The stream may already hold data; only what this exchange wrote after this position
            // is read back.
            int64_t start = answer.Position();
            if (!Exchange(call.Label, url, step.Form, answer, r, call.Classify, call.MaxAnswer, client)) return;
            // the document stays in the stream for the caller; the result comes from its root
            std::string bytes(static_cast<size_t>(answer.Size() - start), '\0');
            // Rewound to the start of the answer both before the copy and after it, so the caller
            // reads the document from its first byte.
            answer.Seek(start, soBeginning);
            answer.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            answer.Seek(start, soBeginning);
            // With no expected root, any root but "error" or an HTML page's is a success; a parse
            // error raises to Guard while the bytes stay in the stream.
            ReadDirectoryAnswerRoot(bytes, r);
            return;
        }
        TMemoryStream answer;
        if (!Exchange(call.Label, url, step.Form, answer, r, call.Classify, call.MaxAnswer, client)) return;
        std::string bytes(answer.Data().begin(), answer.Data().end());
        // Result rows take any root except "error" and an HTML page's as the yes; reader rows with
        // no reader keep the reset result even after a 200.
        if (call.Answer == caResult) {
            ReadResultAnswer(bytes, nullptr, r);
        } else if constexpr (!std::is_same_v<std::decay_t<Read>, TNoReader>) {
            read(bytes);
        }
    });
}

// The fill of calls that send nothing but the session.
void NoFields(TCallStep&) {}

}  // namespace

const char* ResultKindName(int kind) {
    switch (kind) {
        case fvrkSuccess: return "Successed";
        case fvrkSocketError: return "socketeEror";
        case fvrkRequestFailed: return "requestFalied";
        case fvrkException: return "exception";
        case fvrkNotModified: return "Not Modified";
        // Any value not listed gives "UnKnown".
        default: return "UnKnown";
    }
}

const char* TransportErrorCode(const std::exception& e) {
    // dynamic_cast checks the dynamic type, so a subclass of one of these types gets that type's
    // code, and the first test that matches wins.
    if (dynamic_cast<const EHttpSocketError*>(&e)) return "ES0001";
    if (dynamic_cast<const EHttpUnknownProtocol*>(&e)) return "ES0002";
    if (dynamic_cast<const EHttpProtocolError*>(&e)) return "ES0003";
    return "ES1000";
}

std::string GetFolvaneSourceTypeString(int sourceType) {
    switch (sourceType) {
        // fvastNone gives an empty string, which FVApi_FinishedUpload still sends as direct_type.
        case fvastNone: return "";
        case fvastCalendar: return "calendar";
        case fvastFolder: return "folder";
        case fvastMirabelo: return "mirabelo";
        case fvastTag: return "tag";
        // Fail never returns, so the switch needs no return after it; inside a call this ends as
        // EE0100.
        default: Fail("GetFolvaneSourceTypeString", Format("UnKnown FolvaneApiSourceType. (fvast = %d)", sourceType));
    }
}

std::string GetFolvaneCreateModeString(int createMode) {
    switch (createMode) {
        case fvcmDefault: return "default";
        case fvcmDirectAlbum: return "direct_album";
        case fvcmDirectSlideshow: return "direct_slideshow";
        default: Fail("GetFolvaneCreateModeString", Format("UnKnown FolvaneCreateMode. (fvcm = %d)", createMode));
    }
}

bool IsSafePathComponent(const std::string& id) {
    // Accepts 1 to 128 bytes, other than "." and "..". "..." and "a b" pass, and so do bytes of
    // 0x80 and above, so UTF-8 names pass.
    if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
    for (char ch : id) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes, DEL and either slash refuse the whole identifier, e.g. "a/b" or a name
        // holding a tab.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

bool ParseDecimal32(const std::string& text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    // At most one sign; "+" or "-" alone fails the next check.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // More than ten digits fails before any arithmetic, so a long long cannot overflow; leading
    // zeros count, so "00000000001" fails.
    if (i >= text.size() || text.size() - i > 10) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    // Ten digits can still exceed 32 bits: "2147483648" fails, while "-2147483648" fits and is
    // accepted.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// ---- upload info item ----

#define FV_LOCKED_FIELD(Type, Name, Field)          \
    Type TFolvaneUploadInfoItem::Name() {           \
        std::lock_guard<std::mutex> lock(FLock);    \
        return Field;                               \
    }                                               \
    void TFolvaneUploadInfoItem::Set##Name(const Type& v) { \
        std::lock_guard<std::mutex> lock(FLock);    \
        Field = v;                                  \
    }
// Each getter copies the field out under the item's lock, and each setter writes under it, so no
// reader sees a half-written string.
FV_LOCKED_FIELD(std::string, FolvaneId, FFolvaneId)
FV_LOCKED_FIELD(std::string, HostName, FHostName)
FV_LOCKED_FIELD(std::string, LongSessionId, FLongSessionId)
#undef FV_LOCKED_FIELD

bool TFolvaneUploadInfoItem::AllowParallel() {
    std::lock_guard<std::mutex> lock(FLock);
    return FAllowParallel;
}
void TFolvaneUploadInfoItem::SetAllowParallel(bool v) {
    std::lock_guard<std::mutex> lock(FLock);
    FAllowParallel = v;
}
void TFolvaneUploadInfoItem::GetOriginalMax(int32_t& width, int32_t& height, int32_t& jpegQuality) {
    // All three values are read under one lock, so they always come from the same SetOriginalMax.
    std::lock_guard<std::mutex> lock(FLock);
    width = FOrgWidth;
    height = FOrgHeight;
    jpegQuality = FOrgQuality;
}
void TFolvaneUploadInfoItem::SetOriginalMax(int32_t width, int32_t height, int32_t jpegQuality) {
    std::lock_guard<std::mutex> lock(FLock);
    FOrgWidth = width;
    FOrgHeight = height;
    FOrgQuality = jpegQuality;
}
TFolvaneThumbSpec TFolvaneUploadInfoItem::Thumb(int slot) {
    std::lock_guard<std::mutex> lock(FLock);
    // Slots are numbered from 1; an out-of-range slot gives a default spec rather than raising.
    return slot >= 1 && slot <= kThumbSlotCount ? FThumbs[slot - 1] : TFolvaneThumbSpec();
}
void TFolvaneUploadInfoItem::SetThumb(int slot, const TFolvaneThumbSpec& spec) {
    std::lock_guard<std::mutex> lock(FLock);
    // An out-of-range slot is quietly ignored.
    if (slot >= 1 && slot <= kThumbSlotCount) FThumbs[slot - 1] = spec;
}

// ---- answer readers ----

void ReadResultAnswer(const std::string& bytes, const char* root, TFVApiResult& r) {
    pugi::xml_document doc;
    // Only the result matters here: the root is checked and the node thrown away.
    LoadAnswer("GetApiResultFromStream", bytes, root, doc, r);
}

void ReadAlbumsAnswer(const std::string& bytes, std::vector<TFolvaneAlbum>& albums, TFVApiResult& r) {
    ReadListAnswer("GetAlbumsFromStream", bytes, "checkFolvane_response", "folvanes", "folvane", albums, r,
                   [](const pugi::xml_node& f, std::vector<TFolvaneAlbum>& found) {
                       pugi::xml_attribute id = f.attribute("folvaneid");
                       // Entries without the attribute are skipped. An id that is present but
                       // unsafe raises, and then no album is added.
                       if (!id) return;  // the id is required
                       // Title and preview URL may be empty.
                       found.push_back({SafeId("folvaneid", id.value()), Attr(f, "title"), Attr(f, "previewurl")});
                   });
}

void ReadUploadInfoAnswer(const std::string& bytes, TFolvaneUploadInfoItem& info, TFVApiResult& r) {
    pugi::xml_document doc;
    pugi::xml_node top = LoadAnswer("GetFolvaneInfoFromStream", bytes, "startUpload_response", doc, r);
    if (!top) return;
    // everything is checked before the item changes
    std::string folvaneId, hostName, longSessionId;
    bool haveFolvane = false, haveBackground = false;
    if (pugi::xml_node f = top.child("folvane")) {
        haveFolvane = true;
        folvaneId = Attr(f, "folvaneid");
        hostName = Attr(f, "hostname");
        // An empty id is allowed and is later stored as empty; SafeId's return value is dropped
        // because only its check is wanted.
        if (!folvaneId.empty()) SafeId("folvaneid", folvaneId);
        if (!hostName.empty()) SafeId("hostname", hostName);
    }
    if (pugi::xml_node b = top.child("background")) {
        haveBackground = true;
        longSessionId = Attr(b, "longsessionid");
        if (!longSessionId.empty()) SafeId("longsessionid", longSessionId);
    }
    // Set only after both checks, and together: a folvane element without attributes clears both
    // earlier values.
    if (haveFolvane) {
        info.SetFolvaneId(folvaneId);
        info.SetHostName(hostName);
    }
    if (haveBackground) info.SetLongSessionId(longSessionId);
    // Only the exact text "true" allows it; "True" or "1" turn it off.
    if (pugi::xml_node p = top.child("allowparallel")) info.SetAllowParallel(Attr(p, "value") == "true");
    // A missing or malformed width or height gives 0, and quality gives 90.
    if (pugi::xml_node o = top.child("originalmax"))
        info.SetOriginalMax(DecimalOr(Attr(o, "width"), 0), DecimalOr(Attr(o, "height"), 0),
                            DecimalOr(Attr(o, "jpegquality"), 90));
    if (pugi::xml_node t = top.child("thumbnails")) {
        for (pugi::xml_node n = t.child("thumbnail"); n; n = n.next_sibling("thumbnail")) {
            TFolvaneThumbSpec s;
            // An id that is missing or outside 1..kThumbSlotCount skips the entry; a later entry
            // with the same id replaces the earlier one. Nothing from here on can raise, so the
            // item never ends half-updated by a raise.
            s.ThumbId = DecimalOr(Attr(n, "thumbid"), -1);
            s.Width = DecimalOr(Attr(n, "width"), -1);
            s.Height = DecimalOr(Attr(n, "height"), -1);
            s.JpegQuality = DecimalOr(Attr(n, "jpegquality"), 85);
            if (s.ThumbId >= 1 && s.ThumbId <= kThumbSlotCount) info.SetThumb(s.ThumbId, s);
        }
    }
}

void ReadNextPageAnswer(const std::string& bytes, const char* root, std::string& nextPageUrl, TFVApiResult& r) {
    pugi::xml_document doc;
    pugi::xml_node top = LoadAnswer("GetApiResultFromStream", bytes, root, doc, r);
    if (!top) return;
    // the first child of that name: the music answer carries its resource first
    pugi::xml_node next = top.child("nextpage");
    // With no nextpage child the caller's URL is left as it was.
    if (next) nextPageUrl = Attr(next, "url");
}

void ReadResourceIdAnswer(const std::string& bytes, const char* root, std::string& resUuid, TFVApiResult& r) {
    pugi::xml_document doc;
    pugi::xml_node top = LoadAnswer("GetResourceUUIDFromStream", bytes, root, doc, r);
    if (!top) return;
    pugi::xml_node res = top.child("resource");
    // A resource element without resuuid reads as empty, which SafeId refuses; with no resource
    // element the caller's id stays as it was.
    if (res) resUuid = SafeId("resuuid", Attr(res, "resuuid"));
}

void ReadRestItemsAnswer(const std::string& bytes, std::vector<TFolvaneRestItem>& items, TFVApiResult& r) {
    ReadListAnswer("GetRestResItems", bytes, "getRestUploadBack_response", "resources", "resource", items, r,
                   [](const pugi::xml_node& n, std::vector<TFolvaneRestItem>& found) {
                       pugi::xml_attribute res = n.attribute("resuuid"), host = n.attribute("hostname");
                       // Both attributes are required, and entries missing either are skipped. An
                       // unsafe value in either raises, and the list stays unchanged.
                       if (!res || !host) return;
                       found.emplace_back(SafeId("hostname", host.value()), SafeId("resuuid", res.value()));
                   });
}

void ReadDirectoryAnswerRoot(const std::string& bytes, TFVApiResult& r) {
    pugi::xml_document doc;
    LoadAnswer("GetApiResultFromStream", bytes, nullptr, doc, r);
}

// ---- the calls ----

void FVApi_GetAppInfo(const std::string& logLongSessionId, TStream& answer, TFVApiResult& r, THttpClient* client) {
    // A caCaller row: success depends only on the status, and the application information stays in
    // the caller's stream unparsed.
    RunCall(ciGetAppInfo, {.Answer = &answer}, r, client,
            [&](TCallStep& c) { c.Form.AddField("loglongsessionid", logLongSessionId); });
}

void FVApi_CheckFolvane(const std::string& folvaneIdList, std::vector<TFolvaneAlbum>* albums, TFVApiResult& r,
                        THttpClient* client) {
    RunCall(
        ciCheckFolvane, {}, r, client,
        [&](TCallStep& c) {
            // The pointer is checked before the empty-list case, so a null albums raises even when
            // nothing would be asked. Found albums are appended; the vector is not cleared.
            c.Require(albums, "Albums = nil");
            c.Ask = !folvaneIdList.empty();  // an empty list asks nothing
            c.Form.AddField("folvaneidary", folvaneIdList);
        },
        [&](const std::string& bytes) { ReadAlbumsAnswer(bytes, *albums, r); });
}

void FVApi_StartUpload(TFolvaneUploadInfoItem* info, TFVApiResult& r, THttpClient* client) {
    RunCall(
        ciStartUpload, {}, r, client,
        [&](TCallStep& c) {
            // A null item raises before it is dereferenced on the next line, and the reader later
            // writes the answer's values back into the same item.
            c.Require(info, "UploadInfo = nil");
            c.Form.AddField("folvaneid", info->FolvaneId());
            c.Form.AddField("backtest", "true");
        },
        [&](const std::string& bytes) { ReadUploadInfoAnswer(bytes, *info, r); });
}

void FVApi_FinishedUpload(const std::string& folvaneId, const std::string& directName, const std::string& tabName,
                          bool isComplete, int createMode, int sourceType, std::string& nextPageUrl, TFVApiResult& r,
                          THttpClient* client) {
    RunCall(
        ciFinishedUpload, {}, r, client,
        [&](TCallStep& c) {
            c.Require(!folvaneId.empty(), "FolvaneID = nil");
            c.Form.AddField("folvaneid", folvaneId);
            c.Form.AddField("iscomplete", isComplete ? "true" : "false");
            c.Form.AddField("tabname", tabName);
            // Converted first, so an unknown mode raises before any direct field is sent. Example:
            // direct_album with calendar sends direct_type "calendar" and direct_photoday.
            c.Form.AddField("createmode", GetFolvaneCreateModeString(createMode));
            if (createMode != fvcmDefault) {
                c.Form.AddField("direct_type", GetFolvaneSourceTypeString(sourceType));
                // fvastNone sends neither direct_photoday nor direct_name.
                if (sourceType == fvastCalendar)
                    c.Form.AddField("direct_photoday", directName);
                else if (sourceType >= fvastFolder && sourceType <= fvastTag)
                    c.Form.AddField("direct_name", directName);
            }
        },
        [&](const std::string& bytes) { ReadNextPageAnswer(bytes, "finishedUpload_response", nextPageUrl, r); });
}

void FVApi_UploadEx(const std::string& folvaneId, const std::string& filePath, const std::string& comment,
                    const std::vector<std::string>& tags, const std::string& orgFileName, bool cover,
                    int32_t orgHeight, int32_t orgWidth, int32_t thumbId, int32_t photoIndex, std::string& resUuid,
                    TFVApiResult& r, THttpClient* client) {
    RunCall(
        ciUploadEx, {}, r, client,
        [&](TCallStep& c) {
            c.Require(!folvaneId.empty(), "FolvaneID = nil");
            // The file is checked before any field is added, so a missing file sends nothing.
            c.RequireFile(filePath);
            c.Form.AddField("folvaneid", folvaneId);
            c.Form.AddField("editmode", cover ? "jacket" : "contents");
            c.Form.AddField("photoindex", ToDecimal(photoIndex));
            // resUuid is both input and output: it is sent as given, even when empty, and replaced
            // by the answer's resource id.
            c.Form.AddField("resuuid", resUuid);
            c.Form.AddField("comment", comment);
            // The original size goes out only with a thumb id of 0 or more.
            if (thumbId >= 0) {
                c.Form.AddField("thumbid", ToDecimal(thumbId));
                c.Form.AddField("orgwidth", ToDecimal(orgWidth));
                c.Form.AddField("orgheight", ToDecimal(orgHeight));
            }
            // Tags are numbered from zero: phototag0, phototag1 and so on.
            for (size_t i = 0; i < tags.size(); ++i)
                c.Form.AddField(Format("phototag%d", static_cast<int>(i)), tags[i]);
            c.Form.AddField("orgfilename", orgFileName);
            c.Form.AddFile("data", filePath, FileNameOf(filePath), ContentTypeOfFileName(filePath));
        },
        [&](const std::string& bytes) { ReadResourceIdAnswer(bytes, "upload_response", resUuid, r); });
}

void FVApi_UploadBodyIcon(const std::string& fileName, const std::string* iconBytes, std::string& nextPageUrl,
                          TFVApiResult& r, THttpClient* client) {
    RunCall(
        ciUploadBodyIcon, {}, r, client,
        [&](TCallStep& c) {
            // The null check has to come before the empty check, which dereferences the pointer.
            c.Require(iconBytes, "IconStream = nil");
            c.Require(!iconBytes->empty(), "IconStream is Empty");
            // the file name goes in UTF-8; libcurl builds the boundary, so no data can break the body
            c.Form.AddData("data", *iconBytes, FileNameOf(fileName), ContentTypeOfFileName(fileName));
        },
        [&](const std::string& bytes) { ReadNextPageAnswer(bytes, "uploadBodyicon_response", nextPageUrl, r); });
}

void FVApi_UploadBgm(const std::string& folvaneId, const std::string& fileName, const std::string& title,
                     const std::string* bgmBytes, TBgmUploadForm which, std::string& output, TFVApiResult& r,
                     THttpClient* client) {
    RunCall(
        ciUploadBgm, {}, r, client,
        [&](TCallStep& c) {
            c.Require(!folvaneId.empty(), "FolvaneID = nil");
            c.Require(bgmBytes, "BgmStream = nil");
            c.Require(!bgmBytes->empty(), "BgmStream is Empty");
            c.Form.AddField("folvaneid", folvaneId);
            // The ResourceId form always sends a title, even an empty one; the other form sends it
            // only when it is non-empty.
            if (which == TBgmUploadForm::ResourceId || !title.empty()) c.Form.AddField("title", title);
            c.Form.AddData("data", *bgmBytes, FileNameOf(fileName), ContentTypeOfFileName(fileName));
        },
        [&](const std::string& bytes) {
            // The form also picks the reader: the resource id or the next page URL goes into
            // output.
            if (which == TBgmUploadForm::ResourceId)
                ReadResourceIdAnswer(bytes, "uploadBgm_response", output, r);
            else
                ReadNextPageAnswer(bytes, "uploadBgm_response", output, r);
        });
}

void FVApi_UploadBgmFile(const std::string& folvaneId, const std::string& filePath, const std::string& title,
                         TBgmUploadForm which, std::string& output, TFVApiResult& r, THttpClient* client) {
    // Shares the UploadBgm row, so the label, messages and limits are the same; only the data
    // comes from a file on disk.
    RunCall(
        ciUploadBgm, {}, r, client,
        [&](TCallStep& c) {
            c.Require(!folvaneId.empty(), "FolvaneID = nil");
            c.RequireFile(filePath);
            c.Form.AddField("folvaneid", folvaneId);
            if (which == TBgmUploadForm::ResourceId || !title.empty()) c.Form.AddField("title", title);
            c.Form.AddFile("data", filePath, FileNameOf(filePath), ContentTypeOfFileName(filePath));
        },
        [&](const std::string& bytes) {
            if (which == TBgmUploadForm::ResourceId)
                ReadResourceIdAnswer(bytes, "uploadBgm_response", output, r);
            else
                ReadNextPageAnswer(bytes, "uploadBgm_response", output, r);
        });
}

void FVApi_UploadBack(const std::string& longSessionId, const std::string& resUuid, const std::string& filePath,
                      int32_t thumbId, const std::string& orgFileName, TFVApiResult& r, THttpClient* client) {
    RunCall(ciUploadBack, {.Session = &longSessionId}, r, client, [&](TCallStep& c) {
        c.Require(!resUuid.empty(), "ResUuid = nil");
        c.RequireFile(filePath);
        c.Form.AddField("resuuid", resUuid);
        // The thumb id and the original name are optional, and a caResult row only checks the
        // answer's root.
        if (thumbId >= 0) c.Form.AddField("thumbid", ToDecimal(thumbId));
        if (!orgFileName.empty()) c.Form.AddField("orgfilename", orgFileName);
        c.Form.AddFile("data", filePath, FileNameOf(filePath), ContentTypeOfFileName(filePath));
    });
}

void FVApi_GetRestUploadBack(const std::string& longSessionId, std::vector<TFolvaneRestItem>* items,
                             TFVApiResult& r, THttpClient* client) {
    // Cleared before the call, so every failure, precondition errors included, leaves an empty
    // list; null passes on to the Require below.
    if (items) items->clear();
    RunCall(
        ciGetRestUploadBack, {.Session = &longSessionId}, r, client,
        [&](TCallStep& c) { c.Require(items, "RestItems = nil"); },
        [&](const std::string& bytes) { ReadRestItemsAnswer(bytes, *items, r); });
}

void FVApi_UploadFailBack(const std::string& longSessionId, const std::string& resUuid, TFVApiResult& r,
                          THttpClient* client) {
    RunCall(ciUploadFailBack, {.Session = &longSessionId}, r, client, [&](TCallStep& c) {
        c.Require(!resUuid.empty(), "ResUuid = nil");
        c.Form.AddField("resuuid", resUuid);
    });
}

void FVApi_FinishedUploadBack(const std::string& longSessionId, bool isComplete, TFVApiResult& r,
                              THttpClient* client) {
    RunCall(ciFinishedUploadBack, {.Session = &longSessionId}, r, client,
            [&](TCallStep& c) { c.Form.AddField("iscomplete", isComplete ? "true" : "false"); });
}

void FVApi_SaveLog(const std::string& logUrl, const std::string& longSessionId, const std::string& logData,
                   TFVApiResult& r, THttpClient* client) {
    // The URL is checked before the session, so an empty logUrl raises "Url = nil" (EE0002) even
    // with no session. The row's script is empty, so the URL is used as given.
    RunCall(ciSaveLog, {.Session = &longSessionId, .Url = &logUrl}, r, client, [&](TCallStep& c) {
        c.Require(!logData.empty(), "Data = nil");
        c.Form.AddField("logdata", logData);
    });
}

// Sends only the session id, and the answer needs any root but "error" or an HTML page's.
void FVApi_LogOut(TFVApiResult& r, THttpClient* client) { RunCall(ciLogOut, {}, r, client, NoFields); }

void EyeFi_GetDirectoryResources(const std::string& dirId, int32_t revision, TStream& answer, TFVApiResult& r,
                                 THttpClient* client) {
    // Without a session nothing is asked and the result stays reset; a 304 reports "not modified".
    RunCall(ciGetDirectoryResources, {.Answer = &answer}, r, client, [&](TCallStep& c) {
        c.Form.AddField("dirid", dirId);
        c.Form.AddField("revision", ToDecimal(revision));
    });
}

void EyeFi_loadThumbnail(const std::string& resId, int32_t width, int32_t height, TStream& answer, TFVApiResult& r,
                         THttpClient* client) {
    // Uses the 256 MiB picture limit, and any non-200 status, 304 included, is a failed request.
    RunCall(ciLoadThumbnail, {.Answer = &answer}, r, client, [&](TCallStep& c) {
        c.Form.AddField("resid", resId);
        c.Form.AddField("width", ToDecimal(width));
        c.Form.AddField("height", ToDecimal(height));
    });
}

void EyeFi_loadResource(const std::string& resId, int32_t revision, TStream& answer, TFVApiResult& r,
                        THttpClient* client) {
    RunCall(ciLoadResource, {.Answer = &answer}, r, client, [&](TCallStep& c) {
        c.Form.AddField("resid", resId);
        // The revision is sent only when positive, so 0 asks for the resource without one.
        if (revision > 0) c.Form.AddField("revision", ToDecimal(revision));
    });
}

void EyeFi_Upload(const std::string& folvaneId, int32_t photoIndex, const std::string& resId, TFVApiResult& r,
                  THttpClient* client) {
    RunCall(ciEyeFiUpload, {}, r, client, [&](TCallStep& c) {
        c.Require(!folvaneId.empty(), "FolvaneID = nil");
        c.Form.AddField("folvaneid", folvaneId);
        c.Form.AddField("photoindex", ToDecimal(photoIndex));
        // resId is sent as given, even when empty; only the album id is required.
        c.Form.AddField("resid", resId);
    });
}

}  // namespace fv
