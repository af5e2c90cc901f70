/*
 * Keeps photos held by a remote card service as a folder tree. Card items carry a revision and
 * resource id, fetch thumbnails and pictures through service calls, and save these after the base
 * item's record. A card folder refreshes by sending its stored revision and reading the XML answer
 * into TResource values before any item changes; items are then created, updated or kept, and the
 * ones no longer listed are removed. Roots are saved with a version tag and chosen from a stream
 * by their first word. The tree list tracks the current card root under FCardLock.
 */
#include "sources/eyefi_folder.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "core/log.h"
#include "library/ext_items.h"
#include "metadata/item_kind.h"
#include "library/library_engine.h"
#include "platform/collate.h"
#include "service/api.h"
#include "service/start_params.h"

namespace fv {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// resource ids go into forms only; still, nothing unbounded is kept from a file or an answer
constexpr size_t kMaxResIdBytes = 1024;

// Reads at most maxDigits digits from i and advances i past them. It succeeds only with at least
// minDigits digits and no further digit after them, so "12345" with maxDigits 4 fails instead of
// splitting into 1234 and 5. value is reset first, so it holds only the digits read.
bool ReadNumber(const std::string& s, size_t& i, int minDigits, int maxDigits, int& value) {
    int n = 0;
    value = 0;
    while (i < s.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(s[i]))) {
        value = value * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    return n >= minDigits && !(i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])));
}

// Consumes exactly one c; on a mismatch or at the end, i stays where it was.
bool ReadSeparator(const std::string& s, size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}

// the text of one attribute, or a resource error naming it
std::string Attribute(const pugi::xml_node& node, const char* name) {
    // A missing attribute throws; a present but empty one returns an empty string.
    pugi::xml_attribute a = node.attribute(name);
    if (!a) throw EEyeFiFolderError(Format("\"%s\" がありません", name));
    return a.value();
}

// A missing attribute throws through Attribute; a present one that does not parse throws with its
// text in the message.
int32_t IntAttribute(const pugi::xml_node& node, const char* name) {
    int32_t v = 0;
    std::string text = Attribute(node, name);
    if (!ParseDecimal32(text, v)) throw EEyeFiFolderError(Format("\"%s\" は整数ではありません ( %s )", name, text.c_str()));
    return v;
}

// URLs are compared in lower case, so two spellings that differ only in letter case name the same
// card.
bool SameUrl(const std::string& a, const std::string& b) { return LowerCaseText(a) == LowerCaseText(b); }

// one resource of an answer, read whole before anything of the folder changes
struct TResource {
    // Width and Height stay -1 when the image omits them, and the size is set only when both are
    // known.
    std::string FileName, ResId;
    int32_t Revision = 0, FileSize = 0, Width = -1, Height = -1;
    TDateTime Modified = 0, Shot = 0;
};

}  // namespace

// Accepts "Y-M-D", "Y-M-D h:m" or "Y-M-D h:m:s", with 'T' or 't' allowed in place of the space.
// The year may have up to 4 digits and the other fields up to 2. A missing time counts as
// 00:00:00, and a missing second as 0.
TDateTime ParseServiceDateTime(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == 'T' || c == 't') c = ' ';
    size_t i = 0;
    int y, mo, d, h = 0, mi = 0, se = 0;
    bool ok = ReadNumber(s, i, 1, 4, y) && ReadSeparator(s, i, '-') && ReadNumber(s, i, 1, 2, mo) &&
              ReadSeparator(s, i, '-') && ReadNumber(s, i, 1, 2, d);
    // The time part is read only if text remains after the date; then it must be a space, hours, a
    // colon and minutes.
    if (ok && i < s.size()) {
        ok = ReadSeparator(s, i, ' ') && ReadNumber(s, i, 1, 2, h) && ReadSeparator(s, i, ':') && ReadNumber(s, i, 1, 2, mi);
        if (ok && i < s.size()) ok = ReadSeparator(s, i, ':') && ReadNumber(s, i, 1, 2, se);
        // Text left over after the seconds, such as a zone suffix, makes the whole value invalid.
        ok = ok && i == s.size();
    }
    TDateTime date = 0, time = 0;
    // !ok is tested first, so y, mo and d, which stay unset on a failed parse, are never passed
    // on. TryEncodeDate also rejects dates that parse but do not exist, such as a 13th month.
    if (!ok || !TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, se, 0, time))
        throw EEyeFiDateError(Format("\"%s\"は正しい日時では有りません", text.c_str()));
    return date + time;
}

// ---------------------------------------------------------------------------
// TEyeFiCatalogItem

int32_t TEyeFiCatalogItem::GetRevision() const {
    // The id and revision are read and written under FLock, so a reader on another thread never
    // sees a half-assigned string.
    Guard g(FLock);
    return FRevision;
}

void TEyeFiCatalogItem::SetRevision(int32_t v) {
    Guard g(FLock);
    FRevision = v;
}

std::string TEyeFiCatalogItem::GetResId() const {
    Guard g(FLock);
    return FResId;
}

void TEyeFiCatalogItem::SetResId(const std::string& v) {
    Guard g(FLock);
    FResId = v;
}

// Asks the service for a size by size thumbnail of this item's resource. It returns 1 only when
// the call succeeded and wrote at least one byte; the third argument is ignored.
int TEyeFiCatalogItem::LoadRemoteImage(TStream& stream, int size, int) {
    TFVApiResult r;
    EyeFi_loadThumbnail(GetResId(), size, size, stream, r);
    return r.Success && stream.Size() > 0 ? 1 : 0;
}

bool TEyeFiCatalogItem::LoadResource(TStream& stream) {
    TFVApiResult r;
    // A revision of zero or less is sent as 0, which asks for the picture without claiming a copy.
    const int32_t revision = GetRevision();
    // Only bytes written after this position count, so a stream that already held data is not
    // taken as a result.
    const int64_t start = stream.Position();
    EyeFi_loadResource(GetResId(), revision > 0 ? revision : 0, stream, r);
    if (r.Success && stream.Size() > start) return true;
    // "not modified": the service takes the revision for a copy we hold, but no copy of a card
    // photo is kept here, so the picture is asked for once more without it
    if (r.Kind != fvrkNotModified || revision <= 0) return false;
    // Truncating back to start drops any partial bytes of the first try before the retry writes
    // again.
    stream.SetSize(start);
    stream.SetPosition(start);
    TFVApiResult again;
    EyeFi_loadResource(GetResId(), 0, stream, again);
    return again.Success && stream.Size() > start;
}

// Writes the base record, then the version, revision and resource id, in the order LoadFromStream
// reads them. The fields are copied under the lock and written outside it. Any exception is
// rethrown with the class and method names.
void TEyeFiCatalogItem::SaveToStream(TStream& stream) {
    try {
        TCatalogItem::SaveToStream(stream);
        int32_t revision;
        std::string resId;
        {
            Guard g(FLock);
            revision = FRevision;
            resId = FResId;
        }
        stream.WriteU32(kEyeFiItemVersion);
        stream.WriteI32(revision);
        stream.WriteText(resId);
    } catch (const std::exception& e) {
        throw EEyeFiCatalogItemError(
            Format("%s.%s : %s Raised. (%s)", ClassName(), "SaveToStream", ExceptionClassName(e).c_str(), e.what()));
    }
}

void TEyeFiCatalogItem::LoadFromStream(TStream& stream) {
    try {
        TCatalogItem::LoadFromStream(stream);
        // Everything is read and checked before the fields are assigned, so a load that fails
        // leaves this item's revision and id as they were.
        const uint32_t version = stream.ReadU32();
        if (version != kEyeFiItemVersion)
            throw EEyeFiCatalogItemError(Format("データの形式に互換性がありません。( Version = %x )", version));
        const int32_t revision = stream.ReadI32();
        std::string resId = stream.ReadText();
        // Caps the id length, as a stream is not trusted to be bounded.
        if (resId.size() > kMaxResIdBytes) throw EEyeFiCatalogItemError("不明なデータ");
        Guard g(FLock);
        FRevision = revision;
        FResId = std::move(resId);
    } catch (const std::exception& e) {
        throw EEyeFiCatalogItemError(
            Format("%s.%s : %s Raised. (%s)", ClassName(), "LoadFromStream", ExceptionClassName(e).c_str(), e.what()));
    }
}

// ---------------------------------------------------------------------------
// the card folder

template <class Base>
std::string TEyeFiFolderImpl<Base>::GetDirId() const {
    // FCardLock guards FDirId and FLast, which EnumFiles and CheckFolderItems write from the
    // refresh.
    std::lock_guard g(FCardLock);
    return FDirId;
}

template <class Base>
TEyeFiRefresh TEyeFiFolderImpl<Base>::LastRefresh() const {
    std::lock_guard g(FCardLock);
    return FLast;
}

// Writes the folder version and revision; LoadOptions reads them back in the same order and
// rejects any other version.
template <class Base>
void TEyeFiFolderImpl<Base>::SaveOptions(TStream& stream) {
    try {
        stream.WriteU32(kEyeFiFolderVersion);
        stream.WriteI32(GetRevision());
    } catch (const std::exception& e) {
        throw EEyeFiFolderError(Format("%s.%s : %s Raised. (%s)", this->ClassName(), "SaveOptionsToStream",
                                       ExceptionClassName(e).c_str(), e.what()));
    }
}

template <class Base>
void TEyeFiFolderImpl<Base>::LoadOptions(TStream& stream) {
    try {
        const uint32_t version = stream.ReadU32();
        if (version != kEyeFiFolderVersion)
            throw EEyeFiFolderError(Format("データの形式に互換性がありません。( Version = %x )", version));
        SetRevision(stream.ReadI32());
    } catch (const std::exception& e) {
        throw EEyeFiFolderError(Format("%s.%s : %s Raised. (%s)", this->ClassName(), "LoadOptionsFromStream",
                                       ExceptionClassName(e).c_str(), e.what()));
    }
}

// Refreshes the folder under the scan lock. The folder's items are always updated, but they are
// listed in out only when JPEG is among the registry's kinds. Otherwise list is null and nothing
// is listed.
template <class Base>
void TEyeFiFolderImpl<Base>::EnumFiles(const TExtItems& registry, TItemList* out) {
    auto scan = this->LockScan();
    if (out) out->clear();
    TItemList* list = KindInSet(ikJpeg, registry.GetKindSet()) ? out : nullptr;
    TEyeFiRefresh figures;
    // what the folder holds now, for the answers that change nothing
    auto keepCurrent = [&] {
        if (!list) return;
        TItemList items;
        this->GetItems(items);
        for (TCatalogItem* it : items)
            if (it->GetState() != isDeleted) list->push_back(it);
    };
    try {
        TDriveInfoRec info;
        this->GetDriveInfo(info);
        // a root of an earlier remote photo URL is not asked at the current one's service
        if (!SameUrl(info.VolumeName, FVApiParams().RemotePhotoUrl()))
            throw EEyeFiFolderError(Format("%s is not the current card ( %s )", info.VolumeName.c_str(),
                                           FVApiParams().RemotePhotoUrl().c_str()));
        TMemoryStream answer;
        TFVApiResult r;
        // The stored revision lets the service reply "not modified" instead of sending the listing
        // again.
        EyeFi_GetDirectoryResources(GetDirId(), GetRevision(), answer, r);
        figures.NotModified = r.Kind == fvrkNotModified;
        // "Not modified" is not a failure: only an unsuccessful call of another kind sets Failed.
        figures.Failed = !r.Success && !figures.NotModified;
        // A successful but empty answer also takes the else branch, so the items stay and are
        // listed.
        if (r.Success && answer.Size() > 0) {
            const auto& bytes = answer.Data();
            CheckFolderItems(std::string(bytes.begin(), bytes.end()), list, figures);
        } else {
            // not modified, or a failure the result carries: the items stay, and so does the list
            keepCurrent();
            if (figures.Failed)
                WriteLogText("SearchFiles", Format("%s : %s %s", this->GetFullName().c_str(), r.Code.c_str(), r.Message.c_str()));
        }
    } catch (const std::exception& e) {
        // the items the folder had stay (and are listed): a failed refresh removes nothing
        WriteLogFailed("SearchFiles", e);
        figures.Failed = true;
        // The list is emptied first, so keepCurrent does not list an item twice if some were added
        // before the throw.
        if (list) list->clear();
        keepCurrent();
    }
    // The error mark and the figures are stored on every path, failures included.
    FErrorMark.store(figures.Failed);
    std::lock_guard g(FCardLock);
    FLast = figures;
}

// Works in two phases: the whole answer is parsed and checked first, and a failure there throws
// before any item changes. Only then are items created or updated, kept items marked present, and
// the rest removed.
template <class Base>
void TEyeFiFolderImpl<Base>::CheckFolderItems(const std::string& answer, TItemList* out, TEyeFiRefresh& figures) {
    pugi::xml_document doc;
    std::string dirId;
    bool haveDirId = false, haveRevision = false;
    int32_t revision = 0;
    std::vector<TResource> resources;
    // resources left out for a bad value whose name is sound: their items stay as they were
    std::vector<std::string> keptNames;
    std::unordered_set<std::string> keptResIds;  // and those named by their resource id
    try {
        pugi::xml_parse_result pr = doc.load_buffer(answer.data(), answer.size(), pugi::parse_default);
        if (!pr) throw EEyeFiFolderError(Format("XML : %s", pr.description()));
        pugi::xml_node top = doc.document_element();
        if (!top) throw EEyeFiFolderError("XML : no root element");
        pugi::xml_node resourcesNode;
        // Only "directory" and "resources" children of the root element count. A later "resources"
        // replaces an earlier one, and a "revision" that is not an integer aborts the whole
        // answer.
        for (pugi::xml_node child : top.children()) {
            if (child.type() != pugi::node_element) continue;
            if (std::string(child.name()) == "directory") {
                if (pugi::xml_attribute a = child.attribute("dirid")) {
                    dirId = a.value();
                    haveDirId = true;
                }
                if (child.attribute("revision")) {
                    revision = IntAttribute(child, "revision");
                    haveRevision = true;
                }
            } else if (std::string(child.name()) == "resources") {
                resourcesNode = child;
            }
        }
        if (resourcesNode) {
            for (pugi::xml_node res : resourcesNode.children()) {
                // Resource elements are matched by name in any letter case.
                if (res.type() != pugi::node_element || LowerCaseText(res.name()) != "resource") continue;
                // A resource without children or without an image is counted and skipped. Its safe
                // file name and its resource id are remembered so that an existing item of that
                // name or id survives.
                if (!res.first_child() || !res.child("image")) {
                    ++figures.Resources;
                    ++figures.Skipped;
                    if (IsSafePathComponent(res.attribute("filename").value())) keptNames.push_back(res.attribute("filename").value());
                    keptResIds.insert(res.attribute("resid").value());
                    WriteLogText("CheckFolderItems", Format("no picture in resource \"%s\"", res.attribute("filename").value()));
                    continue;
                }
                ++figures.Resources;
                TResource r;
                // A resource with a bad value is left out, but its safe name and id still keep the
                // old item, as for the skipped ones above.
                try {
                    r.FileName = Attribute(res, "filename");
                    // an item name and nothing else: one safe component, or the resource is left out
                    if (!IsSafePathComponent(r.FileName))
                        throw EEyeFiFolderError(Format("unsafe file name \"%s\"", r.FileName.c_str()));
                    // A resource must carry filename, revision, resid, filesize and modifyts,
                    // which are checked in that order.
                    r.Revision = IntAttribute(res, "revision");
                    r.ResId = Attribute(res, "resid");
                    if (r.ResId.empty() || r.ResId.size() > kMaxResIdBytes)
                        throw EEyeFiFolderError("resid の長さが正しくありません");
                    r.FileSize = IntAttribute(res, "filesize");
                    r.Modified = ParseServiceDateTime(Attribute(res, "modifyts"));
                    pugi::xml_node image = res.child("image");
                    if (image.attribute("width")) r.Width = IntAttribute(image, "width");
                    if (image.attribute("height")) r.Height = IntAttribute(image, "height");
                    // Without a shooting date, the modification time stands in.
                    r.Shot = image.attribute("shootingdt") ? ParseServiceDateTime(image.attribute("shootingdt").value())
                                                           : r.Modified;
                    resources.push_back(std::move(r));
                } catch (const std::exception& e) {
                    ++figures.Skipped;
                    if (IsSafePathComponent(r.FileName)) keptNames.push_back(r.FileName);
                    keptResIds.insert(res.attribute("resid").value());
                    WriteLogException("CheckFolderItems", e);
                }
            }
        }
    } catch (const std::exception& e) {
        // Errors of the whole answer are rethrown wrapped. Nothing of the folder has changed yet,
        // and EnumFiles then keeps and lists the current items.
        throw EEyeFiFolderError(Format("%s.%s : %s Raised. (%s)", this->ClassName(), "CheckFolderItems",
                                       ExceptionClassName(e).c_str(), e.what()));
    }

    // the answer is read: only now does the folder change
    std::unordered_set<TCatalogItem*> seen;
    // seen collects every item that stays; anything outside it is removed below.
    seen.reserve(resources.size() * 2);
    bool changed = false;
    for (const TResource& r : resources) {
        bool created = false;
        // An item found under this name that is not a card item is skipped and not added to seen,
        // so it is removed below.
        TCatalogItem* base = this->FindOrCreateItem(r.FileName, &created);
        auto* item = dynamic_cast<TEyeFiCatalogItem*>(base);
        if (!item) continue;
        item->SetState(isPresent);
        // A file name repeated in the answer is listed once. A later entry with another revision
        // overwrites the earlier entry's facts.
        if (seen.insert(item).second && out) out->push_back(item);
        // An existing item with an unchanged revision keeps its facts; a newly created item is
        // always filled in.
        if (!created && item->GetRevision() == r.Revision) {
            ++figures.Kept;
            continue;
        }
        ++figures.Read;
        changed = true;
        item->SetRevision(r.Revision);
        item->SetResId(r.ResId);
        item->SetKind(ikJpeg);
        item->SetFileSize(r.FileSize);
        item->SetFileTime(r.Modified);
        if (r.Width >= 0 && r.Height >= 0) item->SetSize(r.Width, r.Height);
        item->SetShootingDate(r.Shot);
        // nothing of a card photo is read from a disk: its facts are the service's
        item->SetCameraState(cdNone);
        item->SetFlag(ifViewable, true);
        // Marks the thumbnail stale so it is fetched again for the new revision.
        item->SetFlag(ifThumbOutOfDate, true);
    }
    // A kept name only keeps an item that already exists; no item is created for it.
    for (const std::string& name : keptNames)
        if (TCatalogItem* it = this->FindItem(name); it && seen.insert(it).second) {
            it->SetState(isPresent);
            if (out) out->push_back(it);
        }
    // An absent resid attribute reads as an empty string; erasing it keeps such resources from
    // matching items whose id is empty.
    keptResIds.erase(std::string());
    if (!keptResIds.empty()) {
        TItemList items;
        this->GetItems(items);
        for (TCatalogItem* it : items)
            if (auto* card = dynamic_cast<TEyeFiCatalogItem*>(it);
                card && keptResIds.count(card->GetResId()) && seen.insert(card).second) {
                card->SetState(isPresent);
                if (out) out->push_back(card);
            }
    }
    // items the card no longer lists go, as a disk folder's vanished files do
    int dropped = 0;
    // Removes every item not in seen, including items whose resources were skipped but whose names
    // and ids match nothing.
    this->RemoveItemsWhere([&](TCatalogItem* it) {
        const bool gone = !seen.count(it);
        if (gone) ++dropped;
        return gone;
    });
    figures.Dropped = dropped;
    // The directory id and revision change only after the items, so the next refresh sends the
    // revision that matches them.
    if (haveDirId) {
        std::lock_guard g(FCardLock);
        FDirId = dirId;
    }
    if (haveRevision) SetRevision(revision);
    // Observers are told only when an item's facts changed or an item was removed.
    if (changed || dropped > 0) this->NotifyItemsChanged();
}

// Both folder bases are instantiated here because the template members are defined in this file.
template class TEyeFiFolderImpl<TFolder>;
template class TEyeFiFolderImpl<TFolderRoot>;

// ---------------------------------------------------------------------------
// the root

void TEyeFiRootFolder::SaveToStream(TStream& file, TMemoryStream& buffer, int32_t& itemCounter) {
    // Writes the version, drive type, serial number and URL to the buffer, followed by the folder
    // record. LoadFromStream reads them back in this order.
    try {
        TDriveInfoRec info;
        GetDriveInfo(info);
        buffer.WriteU32(kEyeFiRootVersion);
        buffer.WriteI32(info.DriveType);
        buffer.WriteU32(info.SerialNumber);
        buffer.WriteText(info.VolumeName);
        SaveFolderRecord(file, buffer, itemCounter);
    } catch (const std::exception& e) {
        throw EEyeFiRootFolderError(
            Format("%s.%s : %s Raised. (%s)", ClassName(), "SaveToStream", ExceptionClassName(e).c_str(), e.what()));
    }
}

// The drive type must be the card type. The drive facts and path are set only after the folder
// record loads.
void TEyeFiRootFolder::LoadFromStream(TStream& stream) {
    try {
        const uint32_t version = stream.ReadU32();
        if (version != kEyeFiRootVersion)
            throw EEyeFiRootFolderError(Format("データの形式に互換性がありません。(Version = %x)", version));
        TDriveInfoRec info;
        info.DriveType = stream.ReadI32();
        info.SerialNumber = stream.ReadU32();
        info.VolumeName = stream.ReadText();
        if (info.DriveType != kEyeFiDriveType) throw EEyeFiRootFolderError("不明なデータ");
        TFolder::LoadFromStream(stream);
        SetDriveFacts(info);
        RecomputePath();
    } catch (const EFolderLoadAbort&) {
        throw;
    } catch (const std::exception& e) {
        // the tree's load stops, as for any root that cannot be read
        throw EFolderLoadAbort(
            Format("%s.%s : %s Raised. (%s)", ClassName(), "LoadFromStream", ExceptionClassName(e).c_str(), e.what()));
    }
}

TDriveInfoRec EyeFiDriveInfo(const std::string& url) {
    TDriveInfoRec info;
    info.DriveType = kEyeFiDriveType;
    info.SerialNumber = 0;
    info.VolumeName = url;
    std::string name = url;
    for (char& c : name)
        if (c == '"' || c == '*' || c == '?' || c == '\\' || c == '/' || c == ':' || c == '<' || c == '>' || c == '|')
            c = '-';
    info.Drive = name;
    return info;
}

// ---------------------------------------------------------------------------
// the tree list

TFolderRoot* TFolderTreeListEyeFi::CreateRootFromStream(TStream& stream) {
    // Peeks at the first four bytes and restores the position, so whichever loader runs reads from
    // the start. A stream with fewer than four bytes goes to the base loader.
    const int64_t at = stream.Position();
    if (stream.Remaining() >= 4) {
        const uint32_t first = stream.ReadU32();
        stream.SetPosition(at);
        if (first == kEyeFiRootVersion) {
            auto root = std::make_unique<TEyeFiRootFolder>();
            root->LoadFromStream(stream);
            return root.release();
        }
    }
    return TFolderTreeList::CreateRootFromStream(stream);
}

TEyeFiRootFolder* TFolderTreeListEyeFi::CurrentRoot() const {
    std::lock_guard g(FCardLock);
    return FCurrent;
}

std::string TFolderTreeListEyeFi::GetRootUrl() const {
    std::lock_guard g(FCardLock);
    return FCurrent ? FCurrent->GetUrl() : std::string();
}

// An empty URL only clears the current root. Otherwise an existing card root with that URL, in any
// letter case, is reused; a new root is added only when none exists.
void TFolderTreeListEyeFi::SetRootUrl(const std::string& url) {
    std::lock_guard g(FCardLock);
    if (url.empty()) {
        FCurrent = nullptr;  // the root stays in the tree
        return;
    }
    // a root loaded since (or removed) is looked up again
    if (FCurrent) {
        // FCurrent may point to a root that has since left the tree, so it is kept only while
        // GetRoots still holds it.
        std::vector<TFolderRoot*> roots = GetRoots();
        if (std::find(roots.begin(), roots.end(), FCurrent) == roots.end()) FCurrent = nullptr;
    }
    if (FCurrent && SameUrl(FCurrent->GetUrl(), url)) return;
    // the card root of that URL in any letter case: one root per card, not one per spelling
    for (TEyeFiRootFolder* card : EyeFiRoots(this))
        if (SameUrl(card->GetUrl(), url)) {
            FCurrent = card;
            return;
        }
    auto* root = new TEyeFiRootFolder(EyeFiDriveInfo(url));
    AddRoot(root);
    FCurrent = root;
}

void TFolderTreeListEyeFi::SetRootUrlFromStartParams() { SetRootUrl(FVApiParams().RemotePhotoUrl()); }

// A null tree gives an empty list, as does a tree without card roots.
std::vector<TEyeFiRootFolder*> EyeFiRoots(TFolderTreeList* tree) {
    std::vector<TEyeFiRootFolder*> out;
    if (!tree) return out;
    for (TFolderRoot* r : tree->GetRoots())
        if (auto* card = dynamic_cast<TEyeFiRootFolder*>(r)) out.push_back(card);
    return out;
}

const char* const kWirelessCardCaption = "ワイヤレスカード";

// A local item shows its full path. A card item shows the caption followed by its folder names
// from the root down; for example, "a.jpg" in folder "f" under a card root gives caption/f/a.jpg.
// The root's own name, which is built from the URL, is left out.
std::string ItemPathForDisplay(const TCatalogItem* item) {
    if (!item) return {};
    if (!item->IsRemoteItem()) return item->GetFullPath();
    std::vector<std::string> parts{item->GetFileName()};
    for (TFolder* f = item->GetOwner(); f; f = f->GetParentFolder()) {
        if (dynamic_cast<TEyeFiRootFolder*>(f)) {
            std::string path = kWirelessCardCaption;
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += "/" + *it;
            return path;
        }
        parts.push_back(f->GetName());
    }
    // a card photo outside any card root (not in the tree yet): its name alone, never a URL
    return item->GetFileName();
}

// Every folder tree list made from here on is a TFolderTreeListEyeFi.
void InstallWirelessCardFolders() {
    SetFolderTreeListFactory([] { return std::unique_ptr<TFolderTreeList>(new TFolderTreeListEyeFi()); });
}

// Does nothing when the current tree is not a card tree. Failures are logged and not passed on.
void SetWirelessRootFromStartParams() {
    try {
        if (auto* tree = dynamic_cast<TFolderTreeListEyeFi*>(CorvaFolders())) tree->SetRootUrlFromStartParams();
    } catch (const std::exception& e) {
        WriteLogFailed("TFolderTreeListEyeFi.SetRootUrl", e);
    }
}

}  // namespace fv
