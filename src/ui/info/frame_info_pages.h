#pragma once
// The tool panel right of the catalog: pages whose tabs are hidden, one per tool mode. "TSExif"
// holds the file, EXIF, comment and tag frames (the EXIF and tag frames share the lower part:
// expanding one collapses the other), "TSEffect" the corrections, "TSPrint" the print frame.
#include <QStackedWidget>
#include <QWidget>

namespace fv {

class TCatalogItem;
class TFrameInfoBase;
class TFrameInfoFile;
class TFrameInfoExif;
class TFrameInfoComment;
class TFrameInfoTag;
class TFrameInfoEffect;

class TFrameInfoPages : public QWidget {
    Q_OBJECT
public:
    enum TPage { tsExif = 0, tsEffect = 1, tsPrint = 2 };
    explicit TFrameInfoPages(QWidget* parent = nullptr);
    ~TFrameInfoPages() override;

    void Start();
    void Stop();
    // the focused item for every frame (each waits its 50 ms)
    void SetItem(TCatalogItem* item);
    TCatalogItem* Item() const { return FItem; }
    void SetThumbnailSize(int size);
    void ShowPage(int page);
    int Page() const;
    // the print page's frame (the print frame comes with the print mode)
    void SetPrintFrame(QWidget* frame);
    QWidget* PrintPage() const { return FPrint; }

    QStackedWidget* PCTool() const { return FPages; }
    TFrameInfoFile* FileFrame() const { return FFile; }
    TFrameInfoExif* ExifFrame() const { return FExif; }
    TFrameInfoComment* CommentFrame() const { return FComment; }
    TFrameInfoTag* TagFrame() const { return FTag; }
    TFrameInfoEffect* EffectFrame() const { return FEffect; }

private:
    void ShareLowerPart(TFrameInfoBase* expanded);
    QStackedWidget* FPages = nullptr;
    QWidget* FPrint = nullptr;
    TFrameInfoFile* FFile = nullptr;
    TFrameInfoExif* FExif = nullptr;
    TFrameInfoComment* FComment = nullptr;
    TFrameInfoTag* FTag = nullptr;
    TFrameInfoEffect* FEffect = nullptr;
    TCatalogItem* FItem = nullptr;
};

}  // namespace fv
