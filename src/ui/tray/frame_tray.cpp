// The photo-book tray: adding, ordering, taking out, the music item, the upload and its end.
#include "ui/tray/frame_tray.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "library/album.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/engine_folder_ops.h"
#include "library/item_ops.h"
#include "service/uploader.h"
#include "ui/common_images.h"

namespace fv {

namespace {
// AddItems and StartUpload treat items of this kind as music and every other item as a photo.
constexpr int kMusicKind = 6;
// album entries keep their place in 16 bits
constexpr size_t kMaxTrayPhotos = 32767;
const char* const kClass = "TFrameTray";
constexpr int kTrayOutIcon = ciTrayOut;

QString Utf(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// The checks run in order and the first message found is returned; an empty string allows the
// upload. Jacket and icon pages allow one photo, and the photos page allows RestCount. When
// RestCount and PhotoCount are both zero, no upper limit applies.
QString TrayUploadRefusal(const TTraySettings& s, int photos, int music, int directKind) {
    const bool newBook = s.BookId.empty();
    const bool onePhotoPage = s.Page == tpJacket || s.Page == tpBodyIcon;
    const int limit = onePhotoPage ? 1 : s.RestCount;
    // For a new book on the photos page, four or fewer photos are refused before any other check.
    // directKind 1 and 2 choose their own wording.
    if (newBook && s.Page == tpPhotos && photos <= 4) {
        if (directKind == 1) return Utf("アルバムを作成するには、写真が5枚以上必要です。");
        if (directKind == 2) return Utf("スライドショーを作成するには、写真が5枚以上必要です。");
        return Utf("新しいFolvaneを作成するためには\r\n5枚以上の写真をアップロードする必要があります。");
    }
    // For example, with RestCount 10 and 12 photos, the message asks to take 2 out. On a jacket
    // page with 3 photos, it asks to take 2 out, which is photos minus the single allowed photo.
    if (photos > limit && (limit != 0 || s.PhotoCount != 0)) {
        if (onePhotoPage)
            return Utf("%1に指定できるのは1枚だけです。\r\n\r\nトレイから写真を%2枚、出してください。")
                .arg(Utf(s.Page == tpJacket ? "ジャケット" : "アイコン"))
                .arg(photos - 1);
        return Utf("Folvaneに%1できる枚数を越えてます。\r\n\r\nトレイから写真を%2枚、出してください。")
            .arg(Utf(newBook ? "登録" : "追加"))
            .arg(photos - limit);
    }
    // This is checked only after the limits, so an upload of music alone, with no photos, passes.
    if (photos + music == 0) return Utf("アップロードする写真がありません。");
    if (music >= 2) return Utf("登録できるBGMは1曲だけです。\r\nトレイのBGMを1曲にしてから実行してください。");
    return {};
}

// A manual, ascending sort makes the grid follow the Position values that Renumber writes.
TFrameTray::TFrameTray(QWidget* parent) : TFrameCatalogDG(parent) {
    setObjectName("FolvaneTray");
    SetSortType(stManual);
    SetAscending(true);
    SetAlwaysGroup(false);
    SetThumbSize(80);
    SetInfoLines(gilTrayState);
    SetStatusBarVisible(false);
    SetSliderVisible(false);
    SetCreateMode(false);  // never grouped: no day bands, no direct sends from here
    SetDragEnabled(true);
    SetDropEnabled(true);
    SetThumbnailBudget(1 << 20);
    SetHover(true);
    SetShowEmptyText(true, EmptyTrayText());
    FWatch.setObjectName("UploadWatchTimer");
    FWatch.setInterval(100);
    // The timer reads the job's progress on the UI thread every 100 ms while an upload runs, and
    // does nothing once no job is held.
    connect(&FWatch, &QTimer::timeout, this, [this] {
        if (!FUploader) return;
        FProgress = FUploader->Progress();
        if (OnProgress) OnProgress(FProgress);
    });
}

TFrameTray::~TFrameTray() { Finalize(); }

// The tray album is the first child of the library's tray root, created if there is none. Without
// a list, or when creation throws, a private album owned through FOwnTray stands in, so FTray is
// never null afterwards.
void TFrameTray::Initialize(TAlbumList* albums) {
    FAlbums = albums;
    if (albums) {
        TAlbum* root = albums->GetRootAlbum(atTray);
        FTray = root ? root->FirstChild() : nullptr;
        if (!FTray) {
            try {
                FTray = CreateNewTrayAlbum();
            } catch (const std::exception& e) {
                WriteLogFailed(std::string(kClass) + ".Initialize", e);
            }
        }
    }
    if (!FTray) {
        FOwnTray = std::make_unique<TAlbum>(nullptr, TFolderUpdateEvent(), "", "CorvaTray", atTray);
        FTray = FOwnTray.get();
    }
    if (albums) {
        // the library's thumbnails, made by a maker of the tray's own; the updater's change events
        UseEngineProducers();
        // Start runs only when the catalog updater reports that it is running; without a list,
        // neither producers nor Start are set up.
        if (CatalogUpdaterRunning()) Start();
    }
    SetFolder(FTray);
    ShowTrayList(true);
    ApplyState();
}

// The timer stops first, so it cannot poll a job being torn down. Cancel and WaitFor block until
// the job's thread ends, and reset then leaves UploadEnded's null check to discard the queued end.
void TFrameTray::Finalize() {
    FWatch.stop();
    if (FUploader) {
        // its end, queued meanwhile, finds no job
        FUploader->Cancel();
        FUploader->WaitFor();
        FUploader.reset();
    }
    Stop();
}

void TFrameTray::Error(const QString& text) {
    if (FTrayDialogs.Error) FTrayDialogs.Error(text);
}

// pageChanged is false on the first call, so the first Setup never clears the tray. FBook is
// looked up, or created, from the BookId; if that throws, the failure is logged and FBook stays
// null.
void TFrameTray::Setup(const TTraySettings& s) {
    const bool pageChanged = FSetUp && s.Page != FSettings.Page;
    FSettings = s;
    FSetUp = true;
    FBook = nullptr;
    if (FAlbums && !s.BookId.empty()) {
        try {
            if (TAlbum* root = FAlbums->GetRootAlbum(atAlbum)) FBook = root->FindOrCreateChild(s.BookId);
        } catch (const std::exception& e) {
            WriteLogFailed(std::string(kClass) + ".Setup", e);
        }
    }
    // An upload in progress keeps its items even when the page changes.
    if (pageChanged && !Uploading()) ClearTray();
    ApplyState();
}

// FOriginName goes to the uploader as its tab name. Tab 0 keeps the previous music hint, and drops
// are only ever switched on here, never off.
void TFrameTray::TabChanged(int tab) {
    if (tab == 0) {
        FOriginName = "FolvaneDotNet";
    } else if (tab == 1) {
        FOriginName = "PhotoLibrary";
        FMusicHint = Utf("BGMライブラリから追加できます。");
    } else if (tab == 2) {
        FOriginName = "BgmLibrary";
        FMusicHint = Utf("BGMをここへドラッグ&ドロップしてください。");
    }
    if (tab == 1 || tab == 2) FDropOn = true;
    ApplyState();
}

// Positions are compared as unsigned 16-bit values, so a negative place such as -1 becomes 65535
// and sorts after every numbered entry. The stable sort keeps album order among equal positions,
// and entries with no item are skipped.
std::vector<TCatalogItem*> TFrameTray::TrayItems() const {
    std::vector<TCatalogItem*> out;
    if (!FTray) return out;
    std::vector<TAlbumItem*> entries = FTray->GetEntries();
    std::stable_sort(entries.begin(), entries.end(), [](const TAlbumItem* a, const TAlbumItem* b) {
        // entries without a place yet go last
        return static_cast<uint16_t>(a->Position) < static_cast<uint16_t>(b->Position);
    });
    out.reserve(entries.size());
    for (TAlbumItem* e : entries)
        if (e && e->Item) out.push_back(e->Item);
    return out;
}

// The count comes from the album itself, not from the list that TrayItems filters.
int TFrameTray::TrayCount() const { return FTray ? FTray->GetItemCount() : 0; }

void TFrameTray::RefreshTray() {
    if (!FTray) return;
    ShowTrayList(true);
    ApplyState();
}

// Found entries get 0, 1, 2 and so on in the given order; items not in the tray use no number.
// With at most 32767 photos, the highest place is 32766, which fits in int16_t.
void TFrameTray::Renumber(const std::vector<TCatalogItem*>& order) {
    std::lock_guard g(FTray->Lock());
    int16_t n = 0;
    for (TCatalogItem* item : order) {
        if (TAlbumItem* e = FTray->FindEntry(item)) {
            e->Position = n;
            item->SetManualPosition(n);
            ++n;
        }
    }
}

// When the count changed, the list is rebuilt from the album in position order.
void TFrameTray::ShowTrayList(bool countChanged) {
    if (countChanged) {
        SetItems(TrayItems());
    } else {
        // only the order changed: the photos shown take their new places
        std::vector<TCatalogItem*> items = Loaded();
        SetItems(items);
    }
}

// Nothing is added during an upload. Null and repeated items are skipped, and music never enters
// the album: the last accepted music item becomes FMusic. Replacing it asks first only when the
// book already has music and an Ask hook is set; otherwise the replacement is taken silently.
void TFrameTray::AddItems(const std::vector<TCatalogItem*>& items, TCatalogItem* target) {
    if (Uploading() || !FTray) return;
    std::vector<TCatalogItem*> photos;
    std::unordered_set<TCatalogItem*> seen;
    for (TCatalogItem* item : items) {
        if (!item || !seen.insert(item).second) continue;
        if (item->GetKind() == kMusicKind) {
            bool take = true;
            if (!FSettings.BgmResId.empty() && FTrayDialogs.Ask)
                take = FTrayDialogs.Ask(Utf("既にBGMが登録されています。\r\n置き換えますか？"));
            if (take) FMusic = item;
            continue;
        }
        photos.push_back(item);
    }
    // Only music, or nothing, was given, so just the state is refreshed, which updates the music
    // label.
    if (photos.empty()) {
        ApplyState();
        return;
    }
    const int before = TrayCount();
    // A jacket or icon page holds one photo, so the tray is emptied and only the first given photo
    // is kept, at place 0.
    if (FSettings.Page == tpJacket || FSettings.Page == tpBodyIcon) {
        TCatalogItem* first = photos.front();
        {
            std::lock_guard g(FTray->Lock());
            FTray->ClearItems();
            FTray->AddItem(first, 0);
        }
        Renumber({first});
        ShowTrayList(true);
        ApplyState();
        return;
    }
    // The order drops the given photos first, so dragging photos already in the tray moves them
    // instead of doubling them.
    std::vector<TCatalogItem*> order = TrayItems();
    std::unordered_set<TCatalogItem*> moving(photos.begin(), photos.end());
    std::erase_if(order, [&](TCatalogItem* it) { return moving.count(it) != 0; });
    // For example, with 32760 photos remaining in the order and 10 given, the error is shown and
    // only 7 are added; with the tray already full, none are added.
    if (order.size() + photos.size() > kMaxTrayPhotos) {
        Error(Utf("トレイに入れられる写真は%1枚までです。").arg(kMaxTrayPhotos));
        if (order.size() >= kMaxTrayPhotos) return;
        photos.resize(kMaxTrayPhotos - order.size());
    }
    {
        std::lock_guard g(FTray->Lock());
        // Place 0 is provisional; Renumber writes the real places below.
        for (TCatalogItem* p : photos) FTray->AddItem(p, 0);
    }
    // The photos go before the target when it is still in the order and is not one of the moved
    // photos; otherwise they go at the end. For example, order A, B, C with C dropped on A becomes
    // C, A, B.
    auto at = target && !moving.count(target) ? std::find(order.begin(), order.end(), target) : order.end();
    order.insert(at, photos.begin(), photos.end());
    Renumber(order);
    // A pure reorder keeps the photos already shown and only moves them to their new places.
    ShowTrayList(TrayCount() != before);
    ApplyState();
}

// Only items found in the tray are removed, and places are renumbered so no gaps remain.
void TFrameTray::TakeOut(const std::vector<TCatalogItem*>& items) {
    if (Uploading() || !FTray) return;
    bool changed = false;
    {
        std::lock_guard g(FTray->Lock());
        for (TCatalogItem* it : items)
            if (it && FTray->FindEntry(it)) {
                FTray->RemoveItem(it);
                changed = true;
            }
    }
    if (changed) {
        Renumber(TrayItems());
        ShowTrayList(true);
    }
    ApplyState();
}

// Only the held pointer is cleared; the music item was never in the tray album.
void TFrameTray::ClearMusicItem() {
    FMusic = nullptr;
    ApplyState();
}

// Clearing also drops the music item.
void TFrameTray::ClearTray() {
    if (Uploading() || !FTray) return;
    FMusic = nullptr;
    {
        std::lock_guard g(FTray->Lock());
        FTray->ClearItems();
    }
    ShowTrayList(true);
    ApplyState();
}

// The text depends on whether an upload runs, then on the page, then on whether the book already
// exists.
QString TFrameTray::UploadButtonText() const {
    if (Uploading()) return Utf("キャンセル");
    if (FSettings.Page == tpJacket) return Utf("ジャケットを変更");
    if (FSettings.Page == tpBodyIcon) return Utf("アイコンを変更");
    if (!FSettings.BookId.empty()) return Utf("Folvaneに追加");
    return Utf("Folvaneの作成");
}

QString TFrameTray::EmptyTrayText() const {
    if (FSettings.Page == tpJacket) return Utf("ジャケットにする写真をここへドラッグ＆ドロップして下さい。");
    if (FSettings.Page == tpBodyIcon) return Utf("アイコンにする写真をここへドラッグ＆ドロップして下さい。");
    return Utf("写真をここへドラッグ＆ドロップして下さい。");
}

QString TFrameTray::TrayCountText() const { return Utf("トレイの写真 %1枚").arg(TrayCount()); }

// Repeated calls with the same value do nothing. Turning hover off removes the take-out button
// shown over a hovered photo.
void TFrameTray::SetHover(bool on) {
    if (on == FHoverOn) return;
    FHoverOn = on;
    if (!on) {
        SetHoverButtons({});
        return;
    }
    SetHoverButtons({{kTrayOutIcon, Utf("トレイから出す"), [this](TCatalogItem* hovered) {
                          // the hovered photo, with the rest of the selection when it is part of it
                          std::vector<TCatalogItem*> list = Selection();
                          if (hovered && !IsSelected(hovered)) list = {hovered};
                          TakeOut(list);
                      }}});
}

// Drag, drop, hover and the progress timer all follow whether an upload is running. The frame is
// notified last, so it reads the final state.
void TFrameTray::ApplyState() {
    const bool up = Uploading();
    SetShowEmptyText(true, EmptyTrayText());
    SetDragEnabled(!up);
    SetDropEnabled(!up && FDropOn);
    SetHover(!up);
    if (up && !FWatch.isActive()) FWatch.start();
    if (!up) FWatch.stop();
    if (OnStateChanged) OnStateChanged();
}

void TFrameTray::UploadOrCancel() {
    if (Uploading())
        CancelUpload();
    else
        StartUpload();
}

void TFrameTray::CancelUpload() {
    if (FUploader) FUploader->Cancel();
}

// Items that are null or gone are removed, and the held music item is added if it is missing.
// Photos and music are then counted for the refusal check. Pages 0 to 2 pass through as the upload
// kind, and any other page is sent as 3.
bool TFrameTray::StartUpload(const std::vector<TCatalogItem*>& given, int directKind, int titleKind,
                             const std::string& title) {
    if (Uploading()) return false;
    std::vector<TCatalogItem*> list = given.empty() ? TrayItems() : given;
    std::erase_if(list, [](TCatalogItem* it) { return !it || IsItemGone(it); });
    if (FMusic && std::find(list.begin(), list.end(), FMusic) == list.end()) list.push_back(FMusic);
    int photos = 0, music = 0;
    for (TCatalogItem* it : list) (it->GetKind() == kMusicKind ? music : photos)++;
    const QString refusal = TrayUploadRefusal(FSettings, photos, music, directKind);
    if (!refusal.isEmpty()) {
        Error(refusal);
        return false;
    }
    auto job = std::make_unique<TFolvaneUploader>();
    job->SetFolvaneId(FSettings.BookId);
    const int page = FSettings.Page;
    job->SetUploadKind(static_cast<uint8_t>(page >= 0 && page <= 2 ? page : 3));
    job->SetBodyIconSize(FSettings.BodyIconWidth, FSettings.BodyIconHeight);
    job->SetDirect(titleKind, directKind, title);
    job->SetTabName(FOriginName);
    job->SetAlbumList(FAlbums);
    for (TCatalogItem* it : list) job->AddItem(TFolvaneUploadItem::FromCatalogItem(it, FAlbums));
    if (OnUploaderCreated) OnUploaderCreated(*job);
    // For example, a new book with 12 photos and music gives the creation text followed by " : 12枚
    // + BGM".
    FUploadDescription = (FSettings.BookId.empty() ? "Folvaneの作成" : "Folvaneに追加") + std::string(" : ") +
                         std::to_string(photos) + "枚" + (music ? " + BGM" : "");
    // The end callback runs on the job's thread; invokeMethod with this as context moves
    // UploadEnded onto the UI thread, and Qt drops the call once the tray is destroyed.
    job->SetEndCallback([this](TFolvaneUploader&) {
        // on the job's thread: the end is handled on the UI thread (dropped once the tray is gone)
        QMetaObject::invokeMethod(this, [this] { UploadEnded(); }, Qt::QueuedConnection);
    });
    // The job is stored before Start, so an end that arrives quickly still finds it in
    // UploadEnded.
    FUploader = std::move(job);
    FProgress = 0;
    ApplyState();
    if (OnProgress) OnProgress(0);
    if (OnUploadStarted) OnUploadStarted(FUploadDescription);
    WriteLogText(std::string(kClass) + ".StartUpload", FUploadDescription);
    FUploader->Start();
    return true;
}

// A missing job means Finalize already ended it. The job moves into a local, so it is freed on
// return.
void TFrameTray::UploadEnded() {
    if (!FUploader) return;
    FUploader->WaitFor();  // the job's thread has only its last lines left
    std::unique_ptr<TFolvaneUploader> job = std::move(FUploader);
    FWatch.stop();
    const bool ok = job->Result();
    const std::string url = job->NextPageUrl();
    // Only sent photos still in the tray are removed, and the music item is dropped. A failure
    // other than a bad session shows nothing here and keeps the tray as it was.
    if (ok) {
        if (FTrayDialogs.InformationBeep) FTrayDialogs.InformationBeep();
        std::vector<TCatalogItem*> sent;
        for (TFolvaneUploadItem* item : job->UploadedItems())
            if (TCatalogItem* ci = item->Source().CatalogItem) sent.push_back(ci);
        {
            std::lock_guard g(FTray->Lock());
            for (TCatalogItem* ci : sent)
                if (FTray->FindEntry(ci)) FTray->RemoveItem(ci);
        }
        Renumber(TrayItems());
        FMusic = nullptr;
        ShowTrayList(true);
    } else if (job->BadSession()) {
        Error(Utf("%1するためにはFolvaneにログインしている必要があります。")
                  .arg(Utf(FSettings.BookId.empty() ? "Folvaneを作成" : "Folvaneに写真を追加")));
        if (OnLoginNeeded) OnLoginNeeded();
    }
    FProgress = 0;
    ApplyState();
    WriteLogText(std::string(kClass) + ".UploadEnded", std::string(ok ? "Success " : "Failed ") + url);
    // The description is passed on, so the listener can name the job that ended.
    if (OnUploadFinished) OnUploadFinished(ok, url, FUploadDescription);
}

// While uploading, this only beeps. Otherwise the tray is emptied and refilled with the items,
// then uploaded at once.
void TFrameTray::SendDirect(const std::vector<TCatalogItem*>& items, int directKind, const QString& title,
                            int titleKind) {
    if (Uploading()) {
        QApplication::beep();
        return;
    }
    ClearTray();
    std::vector<TCatalogItem*> list = items;
    // The list is cut to RestCount, as in TrayUploadRefusal: a negative RestCount, or both counts
    // at zero, means no cut. For example, RestCount 20 with 25 items sends the first 20.
    if (FSettings.RestCount >= 0 && list.size() > static_cast<size_t>(FSettings.RestCount) &&
        (FSettings.RestCount != 0 || FSettings.PhotoCount != 0))
        list.resize(static_cast<size_t>(FSettings.RestCount));
    AddItems(list);
    // directKind becomes 1 or 2, and a titleKind outside 1 to 4 becomes 0. An empty list makes
    // StartUpload send the tray's contents.
    StartUpload({}, directKind == 2 ? 2 : 1, titleKind >= 1 && titleKind <= 4 ? titleKind : 0, title.toStdString());
}

// ---------------------------------------------------------------------------------------------
// dragging within the tray orders it; a drop from the catalog adds before the photo under it

std::vector<TCatalogItem*> TFrameTray::DroppedItems(const QDropEvent* e) const {
    return DraggedCatalogItems(e->mimeData(), e->source());
}

// The enter is accepted only when there are catalog items to take and drops are allowed. It is
// always accepted as a copy, so the drag's source keeps its items.
void TFrameTray::dragEnterEvent(QDragEnterEvent* e) {
    if (!Uploading() && FDropOn && !DroppedItems(e).empty()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

// The items were already checked on enter, so a move only re-checks the upload and drop state.
void TFrameTray::dragMoveEvent(QDragMoveEvent* e) {
    if (Uploading() || !FDropOn) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void TFrameTray::dropEvent(QDropEvent* e) {
    std::vector<TCatalogItem*> items = DroppedItems(e);
    if (Uploading() || !FDropOn || items.empty()) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // the scroll area hands the viewport's drops on in the viewport's coordinates
    TCatalogItem* target = Model().CellItem(CellAt(e->position().toPoint()));
    AddItems(items, target);
}

// Delete with no modifiers takes out the selection; every other key goes to the catalog grid.
void TFrameTray::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier) {
        TakeOut(Selection());
        return;
    }
    TFrameCatalogDG::keyPressEvent(e);
}

}  // namespace fv
