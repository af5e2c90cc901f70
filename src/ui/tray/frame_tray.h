#pragma once
// The photo-book tray: a catalog grid that always shows the work-tray album in its own order.
// Photos join it from the catalog (F9, a drop, a day band's direct send), move within it by a drop
// on another tray photo, leave it by its hover button or F10, and go to the service as one upload
// job whose progress is copied into the owner's bar every 100 ms. The tray page (book photos,
// jacket, body icon), the book's photo count and remaining capacity decide the limits and texts.
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/grid/catalog_grid.h"

namespace fv {

class TAlbum;
class TAlbumList;
class TCatalogItem;
class TFolvaneUploader;

// tray pages
enum : int { tpPhotos = 0, tpJacket = 1, tpBodyIcon = 2 };

// The boxes of the tray, each after its sound; tests replace them.
struct TTrayDialogs {
    std::function<void(const QString& text)> Error;       // error beep and box
    std::function<bool(const QString& text)> Ask;         // question beep, Yes/No; true for Yes
    std::function<void()> InformationBeep;
};

// What the service's parameters say about the book the tray fills.
struct TTraySettings {
    std::string BookId;
    int BodyIconWidth = 0, BodyIconHeight = 0;
    int RestCount = 0, PhotoCount = 0;
    int Page = tpPhotos;
    std::string BgmResId;
};

// The refusal of an upload of `photos` photos and `music` music items, or an empty text when it
// may start. directKind: 1 album, 2 slide show, else the tray's own upload.
QString TrayUploadRefusal(const TTraySettings& s, int photos, int music, int directKind);

class TFrameTray : public TFrameCatalogDG {
    Q_OBJECT
public:
    explicit TFrameTray(QWidget* parent = nullptr);
    ~TFrameTray() override;

    // Takes the work-tray album of the list (made when there is none) and shows it; without a list
    // the tray shows an album of its own (tests of the grid alone).
    void Initialize(TAlbumList* albums);
    // ends a running upload, the thumbnail maker and the timers
    void Finalize();
    TAlbum* TrayAlbum() const { return FTray; }
    TAlbum* BookAlbum() const { return FBook; }

    // the service's parameters after each command; a changed page empties the tray first
    void Setup(const TTraySettings& s);
    const TTraySettings& Settings() const { return FSettings; }
    // the tab shown: the upload's origin name, dropping on for the library and music tabs
    void TabChanged(int tab);
    std::string OriginName() const { return FOriginName; }
    QString MusicHint() const { return FMusicHint; }

    // Adding (refused while an upload runs): music items are offered as the book's music, the
    // photos join the tray before `target` (at the end without one); the jacket and icon pages
    // keep only the first photo. Tray photos given again only move.
    void AddItems(const std::vector<TCatalogItem*>& items, TCatalogItem* target = nullptr);
    // takes photos out of the tray (no question)
    void TakeOut(const std::vector<TCatalogItem*>& items);
    // the photos, in the tray's order (the gone ones too)
    std::vector<TCatalogItem*> TrayItems() const;
    int TrayCount() const;
    // the window's refresh: the tray shows its album's photos again as the album holds them now
    // (photos taken in or out elsewhere, their order), with the count and buttons
    void RefreshTray();
    TCatalogItem* MusicItem() const { return FMusic; }
    void ClearMusicItem();
    void ClearTray();

    // the upload button: starts, or cancels a running upload
    void UploadOrCancel();
    // Starts an upload of these photos (all the tray's when empty) plus the music item; false
    // when refused (the box was shown) or running.
    bool StartUpload(const std::vector<TCatalogItem*>& given = {}, int directKind = 0, int titleKind = 0,
                     const std::string& title = std::string());
    void CancelUpload();
    // A day band's direct send: the tray is emptied, the photos (cut to the remaining capacity)
    // join it and their upload starts. directKind: 1 album, 2 slide show.
    void SendDirect(const std::vector<TCatalogItem*>& items, int directKind, const QString& title, int titleKind);
    bool Uploading() const { return FUploader != nullptr; }
    int UploadProgress() const { return FProgress; }
    TFolvaneUploader* Uploader() const { return FUploader.get(); }

    // button states and texts
    QString UploadButtonText() const;
    bool UploadButtonRed() const { return Uploading(); }
    bool CanTakeOut() const { return !Uploading(); }
    bool CanClear() const { return !Uploading(); }
    bool CanUpload() const { return Uploading() || TrayCount() > 0 || FMusic != nullptr; }
    QString EmptyTrayText() const;
    QString TrayCountText() const;

    void SetTrayDialogs(TTrayDialogs d) { FTrayDialogs = std::move(d); }
    // tests: the job's HTTP client set-up
    std::function<void(TFolvaneUploader&)> OnUploaderCreated;

    // to the owner
    std::function<void(const std::string& description)> OnUploadStarted;
    std::function<void(bool ok, const std::string& url, const std::string& description)> OnUploadFinished;
    std::function<void()> OnLoginNeeded;
    std::function<void()> OnStateChanged;     // buttons, count, music
    std::function<void(int percent)> OnProgress;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void ApplyState();
    void SetHover(bool on);
    void UploadEnded();
    void Renumber(const std::vector<TCatalogItem*>& order);
    void ShowTrayList(bool countChanged);
    std::vector<TCatalogItem*> DroppedItems(const QDropEvent* e) const;
    void Error(const QString& text);

    TAlbumList* FAlbums = nullptr;
    TAlbum* FTray = nullptr;
    TAlbum* FBook = nullptr;
    std::unique_ptr<TAlbum> FOwnTray;  // without an album list
    TTraySettings FSettings;
    bool FSetUp = false;
    std::string FOriginName = "PhotoLibrary";
    QString FMusicHint;
    TCatalogItem* FMusic = nullptr;
    std::unique_ptr<TFolvaneUploader> FUploader;
    std::string FUploadDescription;
    QTimer FWatch;
    int FProgress = 0;
    bool FDropOn = true;
    bool FHoverOn = false;
    TTrayDialogs FTrayDialogs;
};

}  // namespace fv
