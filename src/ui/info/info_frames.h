#pragma once
// The info frames of the tool panel: each follows the focused photo through a 50 ms timer (fast
// cursor movement fills a frame once, for the last photo) and the catalog change events of its
// photo. File facts, EXIF (or ID3) lines, comment, tags and corrections. None of them reads a file
// on the user-interface thread: the EXIF frame's reader runs on a thread of its own.
#include <QLabel>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/skin/custom_frame_base.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace fv {

class TCatalogItem;
class TCustomFolder;
class TInfoReadThread;
struct TInfoReadResult;

class TFrameInfoBase : public TCustomFrameBase {
    Q_OBJECT
public:
    explicit TFrameInfoBase(QWidget* parent = nullptr);
    ~TFrameInfoBase() override;

    // registers for the catalog change events (while the updater runs); Stop undoes it
    virtual void Start();
    virtual void Stop();
    // the item becomes pending and is shown when the timer fires
    void SetItem(TCatalogItem* item);
    TCatalogItem* Item() const { return FItem; }
    TCatalogItem* PendingItem() const { return FPending; }
    // shows the pending item at once (the timer's work)
    void ShowPending();
    // a change event of the shown item
    void CatalogItemChanged(TCatalogItem* item, int code);
    // how often the frame filled itself (tests and benchmarks)
    int Fills() const { return FFills; }
    static constexpr int kNextItemMs = 50;

protected:
    // fill the controls for Item() (null: empty them)
    virtual void Fill() = 0;
    // a change event of the shown item; the default fills again for the codes of ItemCodes()
    virtual void ItemChanged(int code);
    virtual bool FillsOnCode(int) const { return false; }
    // a collapsed frame does not fill; it catches up when it is expanded
    void FillIfExpanded();

private:
    TCatalogItem* FItem = nullptr;
    TCatalogItem* FPending = nullptr;
    bool FDirty = true;
    bool FRegistered = false;
    int FFills = 0;
    QTimer FNextItemTimer;
};

class TFrameInfoFile : public TFrameInfoBase {
    Q_OBJECT
public:
    explicit TFrameInfoFile(QWidget* parent = nullptr);
    // the text of a row (0..6, in the order of FileRowLabels)
    QString RowText(int row) const;
    QPushButton* NameButton() const { return FNameButton; }
    QPushButton* DateButton() const { return FDateButton; }
    void SetThumbnailSize(int size) { FThumbSize = size; }
    // the rename and shooting-date dialogs; the window sets them
    std::function<void(TCatalogItem* item, int thumbnailSize)> OnRename;
    std::function<void(TCatalogItem* item)> OnChangeDate;

protected:
    void Fill() override;
    bool FillsOnCode(int code) const override;

private:
    std::vector<QLabel*> FValues;
    QPushButton* FNameButton = nullptr;
    QPushButton* FDateButton = nullptr;
    QPushButton* FCommentButton = nullptr;
    int FThumbSize = 120;
};

class TFrameInfoExif : public TFrameInfoBase {
    Q_OBJECT
public:
    explicit TFrameInfoExif(QWidget* parent = nullptr);
    ~TFrameInfoExif() override;
    void Start() override;
    void Stop() override;
    QPlainTextEdit* List() const { return FList; }
    QStringList Lines() const;
    // the request on its way to the reader (0: none)
    bool Reading() const { return FWaiting != 0; }
    int Delivered() const { return FDelivered; }
    int Dropped() const { return FDropped; }
    double LastReadMs() const { return FLastReadMs; }

signals:
    void linesShown();

protected:
    void Fill() override;
    bool FillsOnCode(int code) const override;

private:
    void TakeResult(const TInfoReadResult& r);
    QPlainTextEdit* FList = nullptr;
    std::unique_ptr<TInfoReadThread> FReader;
    uint64_t FGeneration = 0;
    uint64_t FWaiting = 0;
    int FDelivered = 0, FDropped = 0;
    double FLastReadMs = 0;
};

class TFrameInfoComment : public TFrameInfoBase {
    Q_OBJECT
public:
    explicit TFrameInfoComment(QWidget* parent = nullptr);
    QPlainTextEdit* Memo() const { return FMemo; }

protected:
    void Fill() override;
    bool FillsOnCode(int code) const override;

private:
    void Edited();
    QPlainTextEdit* FMemo = nullptr;
    bool FLoading = false;
};

class TFrameInfoTag : public TFrameInfoBase {
    Q_OBJECT
public:
    explicit TFrameInfoTag(QWidget* parent = nullptr);
    // the tags of the shown item, in their order
    QStringList TagNames() const;
    QLabel* HelpLink() const { return FHelp; }
    // a tag name clicked: the window shows the tag in the catalog
    std::function<void(TCustomFolder* tag)> OnShowTag;
    // the catalog shows a tag folder (no help link then)
    std::function<bool()> CatalogShowsTag;
    // opens the help page on tags
    std::function<void()> OnHelp;
    // the "タグを外す" button of a row
    QPushButton* RemoveButton(int row) const;
    // a tag was renamed, added or removed elsewhere
    void TagsChanged() { FillIfExpanded(); }

protected:
    void Fill() override;
    bool FillsOnCode(int code) const override;

private:
    void RemoveTag(TCustomFolder* tag);
    QScrollArea* FScroll = nullptr;
    QWidget* FRows = nullptr;
    QLabel* FHelp = nullptr;
    std::vector<TCustomFolder*> FTags;
    std::vector<QPushButton*> FRemoveButtons;
};

class TFrameInfoEffect : public TFrameInfoBase {
    Q_OBJECT
public:
    explicit TFrameInfoEffect(QWidget* parent = nullptr);
    QComboBox* CBExposure = nullptr;
    QComboBox* CBGamma2 = nullptr;
    QComboBox* CBCont = nullptr;
    QComboBox* CBSharp = nullptr;
    QComboBox* CBColor = nullptr;
    QComboBox* CBEtcFilter = nullptr;
    QCheckBox* CBAutoEffect = nullptr;
    QPushButton* BtnClear = nullptr;
    // the window copies the shown photo's corrections to the other selected photos
    std::function<void(TCatalogItem* item)> OnApplyToSelection;

protected:
    void Fill() override;
    bool FillsOnCode(int code) const override;

private:
    void Changed();
    void Clear();
    bool FLoading = false;
};

}  // namespace fv
