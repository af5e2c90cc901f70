// fvservice: the local stand-in of the photo-book service, for tests and demos. It speaks every
// call the browser makes (application information, book check, uploads and their background
// rest, usage logs, log-out, body icon, music, the wireless-card directory with thumbnails and
// resources, the installer and the update message), keeps what it is sent, and plays faults on
// request. Loopback only.
//
//   fvservice [--port N] [--tls CERT KEY] [--photos DIR]
//
// Prints "fvservice listening on http(s)://127.0.0.1:PORT" once it accepts connections.
// Paths: /getAppInfo.php, /api/<script>.php, /log/saveLog.php, /remote/<script>.php, GET
// /installer/FVBSetup.exe and /update/message.html. Sessions: "test-session" (valid),
// "expired-session" (expired); books "1001" and "1002"; the card holds the sample photos.
//
// Admin paths (fields as query, url-encoded or multipart):
//   GET  /_admin/state        everything it holds and a journal of every request, as JSON
//   POST /_admin/fault        path=<service path or *> and one or more of: status=N (answer that
//                             HTTP status), error=CODE (an error document), delay_ms=N, rate=N (bytes
//                             per second), hang=1 [hang_ms=N] (accept and never answer), drop=1 (close
//                             in the middle of the answer), malformed=1 (cut XML), stray=1 (a 200 page
//                             that is not the service's), hostile=TEXT (every identifier of the
//                             answer), redirect=URL, count=N (only the next N requests); clear=1
//                             removes the path's fault (all faults without a path); body_rate=N
//                             (read the request body at N bytes per second), drop_after=N (close
//                             the connection after N bytes of the request body)
//   GET  /_admin/book?id=ID   one line per photo of the book: index, resource id, slots received
//   GET  /_admin/rest?longsessionid=ID   the resources that still lack their full size, one a line
//   GET  /_admin/uploads      per received picture: resource, slot, bytes, SHA-256, width, height
//   POST /_admin/limits       background=true|false, original=WxH, quality=N, thumbs=WxH,...
//   POST /_admin/reset        back to the start state
//   GET  /_admin/pagelog      what the pages' functions received, one a line; /_admin/foreign the
//                             second origin serving the same pages (/home/, /home/framed.html,
//                             /fvb/command, /boot.html, /book/..., /mypage/...)
//   POST /_admin/session      id=, state=valid|expired|loggedout   (also /_admin/longsession)
//   POST /_admin/appinfo      doc= a whole application-information document ("{base}" and
//                             "{logsession}" are filled in); empty = the built-in one
//   POST /_admin/card         revision=N (directory revision), resid=ID (bump that photo's revision);
//                             op=add|remove|rename|edit|bump|bad|generate with their fields (card_state.h),
//                             bump=0 keeps the directory's revision
//   The card: every JPEG below --photos (shooting dates from EXIF), names made unique.
//   POST /_admin/parallel     value=true|false (allowparallel in the start-upload answer)
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "image/bitmap.h"
#include "image/jpeg_codec.h"
#include "card_state.h"
#include "installer_routes.h"
#include "page_routes.h"
#include "service_state.h"
#include "service/sha256.h"
#include "upload_facts.h"

namespace fvs {
namespace {

TServiceState gState;
// Where the card's photos come from: set from --photos or FV_DEFAULT_PHOTOS_DIR in main, and read
// again on every /_admin/reset.
std::string gPhotosDir;
// Set once shutdown starts. SleepMs, the paced body reader and the paced writer check it so that
// no request keeps the service alive.
std::atomic<bool> gStopping{false};
constexpr const char* kXml = "text/xml; charset=utf-8";

// Sleeps in 20 ms steps instead of one long wait, so a delay or hang of many seconds ends within
// about 20 ms of gStopping turning true.
void SleepMs(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!gStopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// What a handler answers.
struct TReply {
    // An answer starts as an empty XML page with status 200. Handlers set only what differs, such
    // as a 304 with no body or a JPEG type.
    int Status = 200;
    std::string Body;
    std::string Type = kXml;
};

// What a handler gets: the form and the fault playing on this request (hostile identifiers).
struct TCall {
    // The request's fields and files as ReadForm collected them, before the state lock is taken
    // for the handler.
    TForm Form;
    TFault Fault;
    // True when TakeFault gave this request a fault. Fault is only meaningful then.
    bool HasFault = false;
    // Every identifier a handler writes passes through here. While a fault with hostile text
    // plays, every identifier of the answer becomes that same text, e.g. hostile=<x> turns the
    // book id, host name and resource id all into "<x>".
    std::string Id(const std::string& real) const { return HasFault && !Fault.Hostile.empty() ? Fault.Hostile : real; }
};

using THandler = std::function<void(const TCall&, TReply&)>;

// The service's error page: the code and message are escaped and wrapped in error/code and
// error/message.
std::string ErrorDoc(const std::string& code, const std::string& message) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<error><code>" + XmlEscape(code) + "</code><message>" +
           XmlEscape(message) + "</message></error>\n";
}

// A whole answer document whose root element wraps already built inner XML. Inner is not escaped,
// so callers escape each value they put in it.
std::string Doc(const std::string& root, const std::string& inner = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">" + inner + "</" + root + ">\n";
}

// body faults: read the body at a rate, or stop reading (the connection goes) after some bytes
TForm ReadForm(const httplib::Request& req, const httplib::ContentReader& reader, const TFault* fault = nullptr) {
    // Filled while the body streams in. Dropped marks a body that was cut short on purpose, and
    // Route answers such a request with a bare 400.
    TForm f;
    // Running count of body bytes over all pieces. Both the drop limit and the pacing are measured
    // against it.
    int64_t seen = 0;
    const auto bodyStart = std::chrono::steady_clock::now();
    // Called for every piece of a multipart body before it is stored. Returning false makes the
    // reader stop, which ends reading the request.
    auto bodyFault = [&](size_t len) {
        seen += static_cast<int64_t>(len);
        // A negative DropAfterBytes leaves this off. With drop_after=1000, reading stops at the
        // first piece that pushes the total past 1000 bytes, so that piece is not stored either.
        if (fault && fault->DropAfterBytes >= 0 && seen > fault->DropAfterBytes) {
            f.Dropped = true;
            return false;
        }
        // Example: at body_rate=1000, once 500 bytes are in, the reader sleeps until 0.5 s after
        // the body began. Large pieces wait longer, small ones less, so the average rate holds.
        if (fault && fault->BodyRateBytesPerSec > 0) {
            // paced from the body's start, whatever the size of the pieces the reader hands over
            const auto due = bodyStart + std::chrono::microseconds(seen * 1000000 / fault->BodyRateBytesPerSec);
            std::this_thread::sleep_until(due);
        }
        return !gStopping.load();
    };
    // Only multipart bodies pass through bodyFault. A url-encoded body below is read in full, so
    // body_rate and drop_after have no effect on it.
    if (req.is_multipart_form_data()) {
        std::map<std::string, fv::TSha256> sha;
        std::map<std::string, std::string> prefix;
        std::string current;
        bool isFile = false;
        // The first callback opens each part and the second gets its bytes. current and isFile
        // carry over from one to the other, so data always goes to the part opened last.
        reader(
            [&](const httplib::MultipartFormData& part) {
                f.Order.push_back(part.name);
                current = part.name;
                // A part with a file name is a file; anything else is a text field whose value is
                // rebuilt from its data pieces.
                isFile = !part.filename.empty();
                if (isFile) {
                    TFormFile file;
                    file.FileName = part.filename;
                    file.ContentType = part.content_type;
                    f.Files[current] = file;
                } else {
                    // Clearing the value means a field sent twice keeps only its last value, not
                    // both joined.
                    f.Text[current].clear();
                }
                return true;
            },
            [&](const char* data, size_t len) {
                // The fault check comes before any state changes, so a piece past the drop limit
                // is counted nowhere.
                if (!bodyFault(len)) return false;
                if (isFile) {
                    TFormFile& file = f.Files[current];
                    file.Size += len;
                    // An FNV-1a style step with the 64-bit FNV prime, run over every byte. The
                    // starting value comes from TFormFile.
                    for (size_t i = 0; i < len; ++i) {
                        file.Hash ^= static_cast<unsigned char>(data[i]);
                        file.Hash *= 1099511628211ull;
                    }
                    // The first 16 bytes are kept, even when they arrive over several pieces.
                    if (file.Head.size() < 16) file.Head.append(data, std::min<size_t>(len, 16 - file.Head.size()));
                    sha[current].Update(data, len);
                    std::string& pre = prefix[current];
                    // At most the first 64 KiB are kept per file. After the body ends, JpegSizeOf
                    // reads the picture's width and height from this prefix.
                    if (pre.size() < 65536) pre.append(data, std::min<size_t>(len, 65536 - pre.size()));
                    // The whole file is held in memory only when uploads are being kept on disk.
                    // Otherwise only its size, hashes and head remain.
                    if (!KeepUploadsDir().empty()) file.Bytes.append(data, len);
                } else {
                    f.Text[current].append(data, len);
                }
                return true;
            });
        // Runs once the whole body has been read, because the SHA-256 can only be finished after
        // the last byte.
        for (auto& [name, file] : f.Files) {
            file.Sha256 = sha[name].FinalHex();
            JpegSizeOf(prefix[name], file.JpegWidth, file.JpegHeight);
        }
    } else {
        // The whole url-encoded body is gathered first and then split into fields. Order keeps the
        // order parse_query_text gives.
        std::string body;
        reader([&](const char* data, size_t len) {
            body.append(data, len);
            return true;
        });
        httplib::Params params;
        httplib::detail::parse_query_text(body, params);
        for (const auto& [k, v] : params) {
            f.Order.push_back(k);
            f.Text[k] = v;
        }
    }
    return f;
}

// ---- session checks (under the state lock) ----

bool SessionOk(const TCall& c, TReply& reply) {
    // A missing sessionid is looked up as an empty name. It passes only if that name is in the
    // table as "valid".
    auto it = gState.Sessions.find(c.Form.Get("sessionid"));
    if (it != gState.Sessions.end() && it->second == "valid") return true;
    // An unknown id gets "unknown session". A known one names its state, e.g. "session expired" or
    // "session loggedout".
    reply.Body = ErrorDoc("BadSessionid", it == gState.Sessions.end() ? "unknown session" : "session " + it->second);
    return false;
}

bool LongSessionOk(const TCall& c, TReply& reply) {
    auto it = gState.LongSessions.find(c.Form.Get("longsessionid"));
    if (it != gState.LongSessions.end() && it->second == "valid") return true;
    reply.Body = ErrorDoc("BadLongSessionid", it == gState.LongSessions.end() ? "unknown long session" : "long session " + it->second);
    return false;
}

bool BookOk(const TCall& c, TReply& reply) {
    // The book must already exist. Only StartUpload creates books.
    if (gState.Books.count(c.Form.Get("folvaneid"))) return true;
    reply.Body = ErrorDoc("BadFolvaneid", "unknown book");
    return false;
}

// Gives ids in a single sequence shared by every prefix, e.g. res-7 and then bgm-8; no two
// prefixes ever get the same number.
std::string NewResource(const std::string& prefix) { return prefix + std::to_string(gState.NextRes++); }

// Reads a whole decimal field. Empty text or trailing characters give the fallback, e.g. "12" is
// 12, while "12px" and "" give the fallback.
int IntField(const TCall& c, const std::string& name, int fallback = 0) {
    const std::string v = c.Form.Get(name);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return v.empty() || *end ? fallback : static_cast<int>(n);
}

// ---- the service's scripts ----

void GetAppInfo(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    // Only a valid session gets the document; every other case has its error page set by
    // SessionOk.
    reply.Body = gState.AppInfoDocument();
}

void CheckFolvane(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    // folvaneidary is a comma list. Known ids are answered and unknown ones are skipped without an
    // error.
    std::string list = c.Form.Get("folvaneidary"), inner = "<folvanes>";
    size_t start = 0;
    // The <= bound lets the text after the last comma count too. "1001,1002" yields "1001" and
    // "1002", and an empty list is looked up once as "".
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto it = gState.Books.find(id);
        if (it != gState.Books.end())
            inner += "<folvane folvaneid=\"" + XmlEscape(c.Id(id)) + "\" title=\"" + XmlEscape(it->second.Title) +
                     "\" previewurl=\"" + XmlEscape(it->second.PreviewUrl) + "\"/>";
        // With no comma left, the piece just read was the last one.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    reply.Body = Doc("checkFolvane_response", inner + "</folvanes>");
}

void StartUpload(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    std::string id = c.Form.Get("folvaneid");
    // An empty folvaneid starts a new book with the next number, whose preview page lies under the
    // service's base URL.
    if (id.empty()) {
        id = std::to_string(gState.NextBook++);
        TBook b;
        b.Title = "新しいフォトブック";
        b.PreviewUrl = gState.BaseUrl + "/book/" + id + "/preview.html";
        b.Session = c.Form.Get("sessionid");
        gState.Books[id] = b;
    } else if (!BookOk(c, reply)) {
        return;
    }
    std::string inner = "<folvane folvaneid=\"" + XmlEscape(c.Id(id)) + "\" hostname=\"" + XmlEscape(c.Id("photo1")) + "\"/>";
    // A long session is handed out only when the client asks with backtest=true and
    // GiveLongSession() agrees. Each one gets a fresh "ls-N" name.
    if (c.Form.Get("backtest") == "true" && GiveLongSession()) {
        std::string ls = "ls-" + std::to_string(gState.NextLong++);
        gState.LongSessions[ls] = "valid";
        inner += "<background longsessionid=\"" + XmlEscape(c.Id(ls)) + "\"/>";
    }
    // Set by /_admin/parallel.
    inner += std::string("<allowparallel value=\"") + (gState.AllowParallel ? "true" : "false") + "\"/>";
    const TUploadLimits lim = UploadLimits();
    inner += "<originalmax width=\"" + std::to_string(lim.OrgWidth) + "\" height=\"" + std::to_string(lim.OrgHeight) +
             "\" jpegquality=\"" + std::to_string(lim.OrgQuality) + "\"/><thumbnails>";
    // Thumbnail ids count from 1 in the order of the configured sizes.
    for (size_t i = 0; i < lim.Thumbs.size(); ++i)
        inner += "<thumbnail thumbid=\"" + std::to_string(i + 1) + "\" width=\"" + std::to_string(lim.Thumbs[i].first) +
                 "\" height=\"" + std::to_string(lim.Thumbs[i].second) + "\" jpegquality=\"" +
                 std::to_string(lim.ThumbQuality) + "\"/>";
    reply.Body = Doc("startUpload_response", inner + "</thumbnails>");
}

std::string NextPage(const std::string& root, const std::string& url, const std::string& before = std::string()) {
    return Doc(root, before + "<nextpage url=\"" + XmlEscape(url) + "\"/>");
}

void FinishedUpload(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply) || !BookOk(c, reply)) return;
    TBook& b = gState.Books[c.Form.Get("folvaneid")];
    b.Finished = true;
    // Only the exact text "true" counts as complete.
    b.Complete = c.Form.Get("iscomplete") == "true";
    b.TabName = c.Form.Get("tabname");
    b.CreateMode = c.Form.Get("createmode");
    b.DirectType = c.Form.Get("direct_type");
    // When direct_photoday is sent it wins over direct_name, even if its value is empty.
    b.DirectName = c.Form.Has("direct_photoday") ? c.Form.Get("direct_photoday") : c.Form.Get("direct_name");
    reply.Body = NextPage("finishedUpload_response", gState.BaseUrl + "/book/" + c.Form.Get("folvaneid") + "/edit.html");
}

void Upload(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply) || !BookOk(c, reply)) return;
    // The file must come in the part named "data" and hold at least one byte.
    auto file = c.Form.Files.find("data");
    if (file == c.Form.Files.end() || file->second.Size == 0) {
        reply.Body = ErrorDoc("NoData", "no file");
        return;
    }
    const std::string bookId = c.Form.Get("folvaneid");
    TBook& b = gState.Books[bookId];
    std::string res = c.Form.Get("resuuid");
    // An unknown or missing resuuid starts a new resource. Its background rest is tied to the last
    // valid "ls-" long session in the map's key order, if there is one.
    if (res.empty() || !gState.Resources.count(res)) {
        res = NewResource("res-");
        TResource r;
        r.Book = bookId;
        r.HostName = "photo1";
        r.Kind = "photo";
        // the background rest of this photo belongs to the book's newest long session
        for (const auto& [ls, st] : gState.LongSessions)
            if (st == "valid" && ls.rfind("ls-", 0) == 0) r.LongSession = ls;
        gState.Resources[res] = r;
    }
    // Without thumbid the bytes count as the full-size image. Sizes add up, so repeated sends of
    // the same slot grow the total.
    std::string kind = c.Form.Has("thumbid") ? c.Form.Get("thumbid") : "full";
    gState.Resources[res].BytesByThumb[kind] += file->second.Size;
    RecordReceived(res, kind, file->second);
    // A missing photoindex is slot 0. A later upload for the same index overwrites the photo's
    // fields, including its tags.
    TPhoto& p = b.Photos[IntField(c, "photoindex")];
    p.ResUuid = res;
    p.EditMode = c.Form.Get("editmode");
    p.Comment = c.Form.Get("comment");
    p.OrgFileName = c.Form.Get("orgfilename");
    p.OrgWidth = IntField(c, "orgwidth");
    p.OrgHeight = IntField(c, "orgheight");
    p.Tags.clear();
    // Tags are read from phototag0 upward and stop at the first number not sent, so phototag0 and
    // phototag2 yield only the first.
    for (int i = 0; c.Form.Has("phototag" + std::to_string(i)); ++i) p.Tags.push_back(c.Form.Get("phototag" + std::to_string(i)));
    reply.Body = Doc("upload_response", "<resource resuuid=\"" + XmlEscape(c.Id(res)) + "\"/>");
}

void UploadBodyIcon(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    auto file = c.Form.Files.find("data");
    if (file == c.Form.Files.end() || file->second.Size == 0) {
        reply.Body = ErrorDoc("NoData", "no file");
        return;
    }
    // Only the icon's size is kept.
    gState.BodyIcons.push_back(file->second.Size);
    reply.Body = NextPage("uploadBodyicon_response", gState.BaseUrl + "/mypage/bodyicon.html");
}

void UploadBgm(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply) || !BookOk(c, reply)) return;
    auto file = c.Form.Files.find("data");
    if (file == c.Form.Files.end() || file->second.Size == 0) {
        reply.Body = ErrorDoc("NoData", "no file");
        return;
    }
    // Each music file gets its own resource, sized at once as a full upload.
    std::string res = NewResource("bgm-");
    TResource r;
    r.Book = c.Form.Get("folvaneid");
    r.Kind = "bgm";
    r.BytesByThumb["full"] = file->second.Size;
    gState.Resources[res] = r;
    // A book keeps every music resource in the order they arrived.
    gState.Books[r.Book].Bgm.push_back(res);
    // both readers find their child: the resource first, the next page after it
    reply.Body = NextPage("uploadBgm_response", gState.BaseUrl + "/book/" + r.Book + "/bgm.html",
                          "<resource resuuid=\"" + XmlEscape(c.Id(res)) + "\"/>");
}

void UploadBack(const TCall& c, TReply& reply) {
    if (!LongSessionOk(c, reply)) return;
    // An unknown resource is reported before a missing file.
    auto it = gState.Resources.find(c.Form.Get("resuuid"));
    auto file = c.Form.Files.find("data");
    if (it == gState.Resources.end()) {
        reply.Body = ErrorDoc("BadResuuid", "unknown resource");
        return;
    }
    // Same rule as Upload: the part named "data" with at least one byte.
    if (file == c.Form.Files.end() || file->second.Size == 0) {
        reply.Body = ErrorDoc("NoData", "no file");
        return;
    }
    // Adds to the same per-slot totals that Upload writes, so a resource is complete once either
    // path has delivered "full".
    std::string kind = c.Form.Has("thumbid") ? c.Form.Get("thumbid") : "full";
    it->second.BytesByThumb[kind] += file->second.Size;
    RecordReceived(it->first, kind, file->second);
    reply.Body = Doc("uploadBack_response");
}

void GetRestUploadBack(const TCall& c, TReply& reply) {
    if (!LongSessionOk(c, reply)) return;
    std::string inner = "<resources>";
    // What this long session still owes: its resources that neither failed nor received a
    // full-size image. /_admin/rest lists the same set.
    for (const auto& [id, r] : gState.Resources)
        if (r.LongSession == c.Form.Get("longsessionid") && !r.Failed && !r.BytesByThumb.count("full"))
            inner += "<resource resuuid=\"" + XmlEscape(c.Id(id)) + "\" hostname=\"" + XmlEscape(c.Id(r.HostName)) + "\"/>";
    reply.Body = Doc("getRestUploadBack_response", inner + "</resources>");
}

void UploadFailBack(const TCall& c, TReply& reply) {
    if (!LongSessionOk(c, reply)) return;
    auto it = gState.Resources.find(c.Form.Get("resuuid"));
    // An unknown id is ignored and still answered with success.
    if (it != gState.Resources.end()) it->second.Failed = true;
    reply.Body = Doc("uploadFailBack_response");
}

void FinishedUploadBack(const TCall& c, TReply& reply) {
    if (!LongSessionOk(c, reply)) return;
    // Every report is appended, so a long session finished twice appears twice.
    gState.FinishedBack.emplace_back(c.Form.Get("longsessionid"), c.Form.Get("iscomplete") == "true");
    reply.Body = Doc("finishedUploadBack_response");
}

void SaveLog(const TCall& c, TReply& reply) {
    if (!LongSessionOk(c, reply)) return;
    // An empty or missing logdata is refused and nothing is stored.
    if (c.Form.Get("logdata").empty()) {
        reply.Body = ErrorDoc("NoData", "empty log");
        return;
    }
    gState.Logs.push_back(c.Form.Get("logdata"));
    reply.Body = Doc("saveLog_response");
}

void LogOut(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    // The session stays known as "loggedout", so its next call gets "session loggedout" rather
    // than "unknown session".
    gState.Sessions[c.Form.Get("sessionid")] = "loggedout";
    reply.Body = Doc("logout_response");
}

void GetDirectoryResources(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    // A client that sends the current revision gets 304 with no body. A missing revision reads as
    // -1 and so always gets the list while the revision is not -1.
    if (IntField(c, "revision", -1) == gState.CardRevision) {
        reply.Status = 304;
        reply.Body.clear();
        return;
    }
    // The directory's id passes through the hostile filter; the revision number does not.
    std::string inner = "<directory dirid=\"" + XmlEscape(c.Id(gState.CardDirId)) + "\" revision=\"" +
                        std::to_string(gState.CardRevision) + "\"/><resources>";
    for (const TCardPhoto& p : gState.Card)
        inner += CardResourceXml(p, [&c](const std::string& id) { return c.Id(id); });
    reply.Body = Doc("getDirectoryResources_response", inner + "</resources>");
}

// Linear search; the pointer stays valid only while the card is unchanged, which the held state
// lock ensures during a handler.
const TCardPhoto* FindCard(const std::string& resId) {
    for (const TCardPhoto& p : gState.Card)
        if (p.ResId == resId) return &p;
    return nullptr;
}

// the card photo a read names, or a 404 answer
const TCardPhoto* CardOr404(const TCall& c, TReply& reply) {
    // A missing resid is looked up as an empty id.
    const TCardPhoto* p = FindCard(c.Form.Get("resid"));
    if (!p) {
        reply.Status = 404;
        reply.Body = "no such resource";
        reply.Type = "text/plain";
    }
    return p;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void LoadThumbnail(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    const TCardPhoto* p = CardOr404(c, reply);
    if (!p) return;
    // The requested box defaults to 160x160, and values below 1 become 1.
    int w = std::max(1, IntField(c, "width", 160)), h = std::max(1, IntField(c, "height", 160));
    // the smallest DCT scale that still covers the asked box
    int denom = 1;
    // denom doubles while the picture at half the current scale would still cover the box, and
    // stops at 8. If even the 1/8 sides cover 160x160, denom ends at 8; if halving would make a
    // side smaller than asked, denom stays 1.
    while (denom < 8 && fv::JpegScaledSide(p->Width, denom * 2) >= w && fv::JpegScaledSide(p->Height, denom * 2) >= h)
        denom *= 2;
    std::string bytes = ReadWhole(p->Path);
    fv::TBitmap bmp;
    // The photo is read from disk again on every call and decoded at 1/denom of its size.
    fv::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bmp, denom);
    // The scaled picture goes back out as a JPEG at quality 85, whatever the original's quality.
    std::vector<uint8_t> jpeg = fv::EncodeJpeg(bmp, 85);
    reply.Body.assign(jpeg.begin(), jpeg.end());
    reply.Type = "image/jpeg";
}

void LoadResource(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply)) return;
    const TCardPhoto* p = CardOr404(c, reply);
    if (!p) return;
    // 304 is given only when a revision is sent and equals the photo's own revision, so a request
    // without one always gets the bytes.
    if (c.Form.Has("revision") && IntField(c, "revision", -1) == p->Revision) {
        reply.Status = 304;
        return;
    }
    // The file as it is on disk, with no re-encoding.
    reply.Body = ReadWhole(p->Path);
    reply.Type = "image/jpeg";
}

void CardUpload(const TCall& c, TReply& reply) {
    if (!SessionOk(c, reply) || !BookOk(c, reply)) return;
    // Looks the photo up without the 404 of the read paths: an unknown id gets an error page
    // instead.
    const TCardPhoto* p = FindCard(c.Form.Get("resid"));
    if (!p) {
        reply.Body = ErrorDoc("BadResid", "unknown card resource");
        return;
    }
    // No bytes travel for a card photo. The new resource is marked as fully received with the card
    // photo's size.
    std::string res = NewResource("res-");
    TResource r;
    r.Book = c.Form.Get("folvaneid");
    r.Kind = "card";
    // With full already present, this resource never appears in a background rest list.
    r.BytesByThumb["full"] = p->Size;
    gState.Resources[res] = r;
    // Same slot rule as Upload: a missing photoindex is 0, and an existing slot is overwritten.
    TPhoto& photo = gState.Books[r.Book].Photos[IntField(c, "photoindex")];
    photo.ResUuid = res;
    photo.OrgFileName = p->FileName;
    // The answer names no resource.
    reply.Body = Doc("upload_response");
}

// ---- plumbing ----

void Send(httplib::Response& res, const TReply& reply, const TFault* fault) {
    // The status is set first, so a drop or a slow answer still carries the handler's status.
    res.status = reply.Status;
    if (fault && fault->Drop) {
        // headers promise the body, then the connection goes away
        size_t len = std::max<size_t>(reply.Body.size(), 64);
        // The provider fails on its first call, so the headers go out and the connection closes
        // before any body byte.
        res.set_content_provider(len, reply.Type, [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    // A slow answer: the provider is called again for the rest until the whole body is written.
    if (fault && fault->RateBytesPerSec > 0) {
        auto body = std::make_shared<std::string>(reply.Body);
        int rate = fault->RateBytesPerSec;
        res.set_content_provider(body->size(), reply.Type,
                                 [body, rate](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // a tenth of a second's worth at a time
                                     size_t n = std::min<size_t>(length, std::max(1, rate / 10));
                                     // Example: rate=1000 sends 100 bytes every 100 ms. Any rate
                                     // below 10 still sends 1 byte per step.
                                     SleepMs(100);
                                     if (gStopping) return false;
                                     return sink.write(body->data() + offset, n);
                                 });
        return;
    }
    // The whole answer goes out at once.
    res.set_content(reply.Body, reply.Type);
}

void Route(httplib::Server& svr, const std::string& path, THandler handler) {
    // Every service path is POST only, and the body is read through the content reader, which lets
    // ReadForm pace it or stop reading it.
    svr.Post(path, [path, handler](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        // Created only for the two picture upload paths and destroyed when the request ends.
        std::unique_ptr<TInFlight> inFlight;
        if (path == "/api/upload.php" || path == "/api/uploadBack.php") inFlight = std::make_unique<TInFlight>();
        TCall call;
        {
            // The fault is taken before the body is read, because body_rate and drop_after act
            // while reading. A fault with a count is used up here even if the request later fails.
            std::lock_guard<std::mutex> lock(gState.Lock);
            call.HasFault = gState.TakeFault(path, call.Fault);
        }
        const TFault* fault = call.HasFault ? &call.Fault : nullptr;
        // The state lock is not held while the body streams in or while delays and hangs sleep, so
        // slow requests do not hold up others.
        call.Form = ReadForm(req, reader, fault);
        // A request cut short on purpose gets neither a handler run nor a journal entry.
        if (call.Form.Dropped) {
            res.status = 400;
            return;
        }
        // A delay is followed by the hang when both are set. A hang waits HangMs, or until
        // shutdown.
        if (fault && fault->DelayMs > 0) SleepMs(fault->DelayMs);
        if (fault && fault->Hang) SleepMs(fault->HangMs);
        TReply reply;
        // Only one reply fault applies, in this order: redirect, then status, then error code,
        // then stray page. Only without any of these does the handler run.
        if (fault && !fault->Redirect.empty()) {
            reply.Status = 302;
        } else if (fault && fault->Status) {
            reply.Status = fault->Status;
            reply.Body = "<html><body>fault " + std::to_string(fault->Status) + "</body></html>";
            reply.Type = "text/html";
        } else if (fault && !fault->ErrorCode.empty()) {
            reply.Body = ErrorDoc(fault->ErrorCode, "fault injected");
        } else if (fault && fault->Stray) {
            reply.Body = "<html><head><title>Maintenance</title></head><body>back soon</body></html>";
            reply.Type = "text/html";
        } else {
            std::lock_guard<std::mutex> lock(gState.Lock);
            try {
                handler(call, reply);
            } catch (const std::exception& e) {
                reply.Status = 500;
                reply.Body = e.what();
                reply.Type = "text/plain";
            }
        }
        // Applies to any reply, including fault pages: half the body is kept and an unclosed tag
        // is appended. An empty body becomes just the tag.
        if (fault && fault->Malformed) reply.Body = reply.Body.substr(0, reply.Body.size() / 2) + "<unclosed attr=\"";
        {
            std::lock_guard<std::mutex> lock(gState.Lock);
            TJournalEntry j;
            j.Method = "POST";
            j.Path = path;
            j.Fields = call.Form.Order;
            j.Text = call.Form.Text;
            j.Files = call.Form.Files;
            // The journal keeps file facts but not file contents, so kept uploads do not stay in
            // memory through it.
            for (auto& [n, file] : j.Files) file.Bytes.clear();
            j.Status = reply.Status;
            gState.Journal.push_back(std::move(j));
            // Above 10000 entries the oldest is dropped.
            if (gState.Journal.size() > 10000) gState.Journal.erase(gState.Journal.begin());
        }
        // The journal recorded 302 above. The redirect itself is set last and replaces any body.
        if (fault && !fault->Redirect.empty()) {
            res.set_redirect(fault->Redirect);
            return;
        }
        Send(res, reply, fault);
    });
}

// admin fields come as query, url-encoded or multipart fields
bool HasParam(const httplib::Request& req, const char* name) { return req.has_param(name) || req.has_file(name); }
std::string Param(const httplib::Request& req, const char* name) {
    // A query or url-encoded value wins over a multipart field of the same name.
    if (req.has_param(name)) return req.get_param_value(name);
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

bool Flag(const httplib::Request& req, const char* name) {
    // Only "1" and "true" count; anything else, including a missing field, is false.
    std::string v = Param(req, name);
    return v == "1" || v == "true";
}

// what a book and a long session hold, for the upload tests and scripts
void UploadStateRoutes(httplib::Server& svr) {
    // A missing id is looked up as an empty name, and an unknown book gets a bare 404.
    svr.Get("/_admin/book", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        auto it = gState.Books.find(req.get_param_value("id"));
        if (it == gState.Books.end()) {
            res.status = 404;
            return;
        }
        std::string out;
        // Photos come in index order; after each resource id follow the slots it received, e.g. "0
        // res-3 1 2 full".
        for (const auto& [index, p] : it->second.Photos) {
            out += std::to_string(index) + " " + p.ResUuid;
            auto r = gState.Resources.find(p.ResUuid);
            if (r != gState.Resources.end())
                for (const auto& [kind, bytes] : r->second.BytesByThumb) out += " " + kind;
            out += "\n";
        }
        res.set_content(out, "text/plain");
    });
    svr.Get("/_admin/rest", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        std::string ls = req.get_param_value("longsessionid"), out;
        // Same selection as getRestUploadBack, but the long session is not checked for validity.
        for (const auto& [id, r] : gState.Resources)
            if (r.LongSession == ls && !r.Failed && !r.BytesByThumb.count("full")) out += id + "\n";
        res.set_content(out, "text/plain");
    });
}

void AdminRoutes(httplib::Server& svr) {
    UploadStateRoutes(svr);
    svr.Get("/_admin/state", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        res.set_content(gState.StateJson(), "application/json");
    });
    svr.Post("/_admin/fault", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        std::string path = Param(req, "path");
        // clear wins over every other field. Without a path it removes every fault; with one it
        // removes that path's fault only.
        if (Flag(req, "clear")) {
            if (path.empty())
                gState.Faults.clear();
            else
                gState.Faults.erase(path);
            res.set_content("{\"ok\":true}", "application/json");
            return;
        }
        if (path.empty()) {
            res.status = 400;
            res.set_content("{\"error\":\"path missing\"}", "application/json");
            return;
        }
        TFault f;
        // Numbers are read with atoi, so missing or non-numeric values give 0, which leaves that
        // effect off.
        f.Status = std::atoi(Param(req, "status").c_str());
        f.ErrorCode = Param(req, "error");
        f.DelayMs = std::atoi(Param(req, "delay_ms").c_str());
        f.RateBytesPerSec = std::atoi(Param(req, "rate").c_str());
        f.Hang = Flag(req, "hang");
        // Values below 0 become 0. Without hang_ms, HangMs keeps TFault's own value.
        if (HasParam(req, "hang_ms")) f.HangMs = std::max(0, std::atoi(Param(req, "hang_ms").c_str()));
        f.Drop = Flag(req, "drop");
        if (HasParam(req, "body_rate")) f.BodyRateBytesPerSec = std::atoi(Param(req, "body_rate").c_str());
        if (HasParam(req, "drop_after")) f.DropAfterBytes = std::atoll(Param(req, "drop_after").c_str());
        f.Malformed = Flag(req, "malformed");
        f.Stray = Flag(req, "stray");
        f.Hostile = Param(req, "hostile");
        f.Redirect = Param(req, "redirect");
        // A count below 1 is raised to 1. Without count, Remaining keeps TFault's own value.
        if (HasParam(req, "count")) f.Remaining = std::max(1, std::atoi(Param(req, "count").c_str()));
        gState.Faults[path] = f;
        res.set_content("{\"ok\":true}", "application/json");
    });
    svr.Post("/_admin/reset", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        gState.Reset(gPhotosDir);
        ResetUploadFacts();
        res.set_content("{\"ok\":true}", "application/json");
    });
    svr.Post("/_admin/session", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        gState.Sessions[Param(req, "id")] = HasParam(req, "state") ? Param(req, "state") : "valid";
        res.set_content("{\"ok\":true}", "application/json");
    });
    svr.Post("/_admin/longsession", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        gState.LongSessions[Param(req, "id")] = HasParam(req, "state") ? Param(req, "state") : "valid";
        res.set_content("{\"ok\":true}", "application/json");
    });
    svr.Post("/_admin/appinfo", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        gState.AppInfoTemplate = Param(req, "doc");
        res.set_content("{\"ok\":true}", "application/json");
    });
    svr.Post("/_admin/card", [](const httplib::Request& req, httplib::Response& res) {
        // Only the listed names are passed on, and the fields are collected before the state lock
        // is taken.
        std::map<std::string, std::string> fields;
        for (const char* name : {"op", "revision", "resid", "file", "name", "modifyts", "shootingdt", "width", "height",
                                 "filesize", "value", "text", "count", "bump"})
            if (HasParam(req, name)) fields[name] = Param(req, name);
        // CardAdmin expects to run under the state lock.
        std::lock_guard<std::mutex> lock(gState.Lock);
        const std::string error = CardAdmin(gState, fields);
        if (!error.empty()) {
            res.status = 400;
            res.set_content("{\"ok\":false,\"error\":" + JsonString(error) + "}", "application/json");
            return;
        }
        // After a change, the new directory revision and the number of photos are returned.
        res.set_content("{\"ok\":true,\"revision\":" + std::to_string(gState.CardRevision) + ",\"count\":" +
                            std::to_string(gState.Card.size()) + "}",
                        "application/json");
    });
    svr.Post("/_admin/parallel", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gState.Lock);
        gState.AllowParallel = Flag(req, "value");
        res.set_content("{\"ok\":true}", "application/json");
    });
}

void PageRoutes(httplib::Server& svr) {
    // the installer the update check downloads: a fixed, recognisable body
    svr.Get("/installer/FVBSetup.exe", [](const httplib::Request& req, httplib::Response& res) {
        // Example: "MZ-FVBSetup version=3\n" is 22 bytes, so padding starts with 'A'+22 = 'W' and
        // goes on through the alphabet until the body is exactly 64 KiB.
        std::string body = "MZ-FVBSetup version=" + req.get_param_value("version") + "\n";
        while (body.size() < 65536) body += static_cast<char>('A' + body.size() % 26);
        res.set_content(body, "application/octet-stream");
    });
    svr.Get("/update/message.html", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("<html><head><meta charset=\"utf-8\"><title>更新</title></head><body><p>新しいバージョン " +
                            XmlEscape(req.get_param_value("version")) +
                            " があります。</p></body></html>",
                        "text/html; charset=utf-8");
    });
    // false: this server is the service's own origin; the second server in main passes true.
    WebPageRoutes(svr, false);
}

void ServiceRoutes(httplib::Server& svr) {
    // Each path gets Route's fault handling and journal entry around its handler.
    Route(svr, "/getAppInfo.php", GetAppInfo);
    Route(svr, "/api/checkFolvane.php", CheckFolvane);
    Route(svr, "/api/startUpload.php", StartUpload);
    Route(svr, "/api/finishedUpload.php", FinishedUpload);
    Route(svr, "/api/upload.php", Upload);
    Route(svr, "/api/uploadBodyicon.php", UploadBodyIcon);
    Route(svr, "/api/uploadBgm.php", UploadBgm);
    Route(svr, "/api/uploadBack.php", UploadBack);
    Route(svr, "/api/getRestUploadBack.php", GetRestUploadBack);
    Route(svr, "/api/uploadFailBack.php", UploadFailBack);
    Route(svr, "/api/finishedUploadBack.php", FinishedUploadBack);
    Route(svr, "/api/logout.php", LogOut);
    Route(svr, "/log/saveLog.php", SaveLog);
    Route(svr, "/remote/getDirectoryResources.php", GetDirectoryResources);
    Route(svr, "/remote/loadThumbnail.php", LoadThumbnail);
    Route(svr, "/remote/loadResource.php", LoadResource);
    Route(svr, "/remote/upload.php", CardUpload);
}

int Usage() {
    // Exit code 2 for any unknown argument or a flag without its value.
    std::fprintf(stderr, "usage: fvservice [--port N] [--tls CERT KEY] [--photos DIR] [--keep-uploads DIR]\n");
    return 2;
}

}  // namespace
}  // namespace fvs

int main(int argc, char** argv) {
    using namespace fvs;
    // Port 0 means any free port the system picks.
    int port = 0;
    std::string cert, key;
    // Used when --photos is not given.
    gPhotosDir = FV_DEFAULT_PHOTOS_DIR;
    // Flags may come in any order, and a later repeat wins.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--tls" && i + 2 < argc) {
            cert = argv[++i];
            key = argv[++i];
        } else if (a == "--keep-uploads" && i + 1 < argc)
            SetKeepUploadsDir(argv[++i]);
        else if (a == "--photos" && i + 1 < argc)
            gPhotosDir = argv[++i];
        else
            return Usage();
    }
    // SIGINT / SIGTERM end the service through a watcher thread (stop() is not signal-safe)
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked here before any thread starts, so every thread inherits the mask and only the
    // watcher's sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a closed connection then fails as an error instead of ending the process, which
    // the drop faults and hung clients need.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> svr;
    if (!cert.empty()) {
        svr = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!svr->is_valid()) {
            std::fprintf(stderr, "fvservice: cannot load the certificate or key\n");
            return 1;
        }
    } else {
        svr = std::make_unique<httplib::Server>();
    }
    // 32 worker threads, so hanging or slow requests do not block the remaining calls until that
    // many are busy.
    svr->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // an answer goes out at once: with Nagle's algorithm a kept-alive connection waits for the
    // client's delayed acknowledgement (about 40 ms) before the body of every second answer
    svr->set_tcp_nodelay(true);
    // Bodies up to 256 MiB are accepted.
    svr->set_payload_max_length(256ull << 20);
    // A client that sends nothing for 30 seconds is cut off; a body paced slower than that by
    // body_rate may hit this limit.
    svr->set_read_timeout(30, 0);
    svr->set_write_timeout(30, 0);
    ServiceRoutes(*svr);
    AdminRoutes(*svr);
    UploadAdminRoutes(*svr);
    PageRoutes(*svr);
    InstallerRoutes(*svr);

    const char* host = "127.0.0.1";
    // With a given port a failed bind is turned into -1, so both failures reach the same message.
    if (port == 0)
        port = svr->bind_to_any_port(host);
    else if (!svr->bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "fvservice: cannot listen on %s\n", host);
        return 1;
    }
    // The base URL needs the bound port, so it is formed only after binding and before the first
    // request is served.
    gState.BaseUrl = std::string(cert.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port);
    gState.Reset(gPhotosDir);
    SetServiceBase(gState.BaseUrl);
    // the same pages on a second loopback port: another origin, for the bridge's refusals
    httplib::Server foreignSvr;
    foreignSvr.set_tcp_nodelay(true);
    WebPageRoutes(foreignSvr, true);
    // The foreign server is optional: if it cannot bind, its base is not set and no thread runs
    // it.
    const int foreignPort = foreignSvr.bind_to_any_port(host);
    std::thread foreignThread;
    if (foreignPort > 0) {
        SetForeignBase("http://127.0.0.1:" + std::to_string(foreignPort));
        foreignThread = std::thread([&] { foreignSvr.listen_after_bind(); });
    }

    // Stops both servers on SIGINT or SIGTERM. It also wakes when main sends SIGTERM after the
    // server ended by itself.
    std::thread watcher([&] {
        int sig = 0;
        sigwait(&set, &sig);
        gStopping = true;
        svr->stop();
        foreignSvr.stop();
    });
    // Tests wait for this line, so it is flushed at once, once the port is bound and just before
    // serving starts.
    std::printf("fvservice listening on %s\n", gState.BaseUrl.c_str());
    std::fflush(stdout);
    svr->listen_after_bind();
    // Set here as well, so waits still running end when the server stops for a reason other than a
    // signal.
    gStopping = true;
    // wake the watcher when the server ended by itself
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    // Stopped again here, since the watcher only stops it after a signal; then its thread, if one
    // was started, is joined.
    foreignSvr.stop();
    if (foreignThread.joinable()) foreignThread.join();
    return 0;
}
