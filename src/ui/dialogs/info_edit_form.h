#pragma once
// The dialogs that act on one photo and show its thumbnail beside their controls: renaming its
// file and saving a copy of it as a JPEG file.
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace fv {

class TCatalogItem;

// The common base: the thumbnail area PBox on the left, Panel1 with the title band and the buttons
// on the right. The thumbnail is made on a worker and drawn in device pixels.
class TInfoEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TInfoEditForm(QWidget* parent = nullptr);
    ~TInfoEditForm() override;
    void SetItem(TCatalogItem* item);
    TCatalogItem* Item() const { return FItem; }
    void SetThumbnailSize(int size);
    int ThumbnailSize() const { return FThumbSize; }
    // true once the worker delivered the thumbnail (tests wait for it)
    bool HasThumbnail() const { return !FThumb.isNull(); }

    QWidget* PBox = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* PanelTitle = nullptr;
    QLabel* LabelOldTitle = nullptr;
    QLabel* LabelOldValue = nullptr;
    QLabel* LabelNewTitle = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;
    // how an error reaches the user (tests catch it): the error beep and a message box
    std::function<void(const QString&)> ShowError;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void LoadThumbnail();
    void PaintThumbnail();
    QGridLayout* Grid = nullptr;  // Panel1's rows between the title band and the buttons

private:
    void JoinLoader();
    TCatalogItem* FItem = nullptr;
    int FThumbSize = 80;
    QImage FThumb;
    std::thread FLoader;
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

class TRenameFormEx : public TInfoEditForm {
    Q_OBJECT
public:
    explicit TRenameFormEx(QWidget* parent = nullptr);
    QLineEdit* EditNewName = nullptr;
    // the typed name is put into effect (what OK does); false when the dialog stays open
    bool Apply();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void TextChanged();
};

// the save-as settings remembered for the rest of the run
struct TSaveAsMemory {
    bool KeepSize = true;
    int Width = 0, Height = 0;
    bool KeepAspect = true;
    int Quality = 90;
};
TSaveAsMemory& SaveAsMemory();

class TSaveImageForm : public TInfoEditForm {
    Q_OBJECT
public:
    explicit TSaveImageForm(QWidget* parent = nullptr);
    QRadioButton* RBOriginalSize = nullptr;
    QRadioButton* RBResize = nullptr;
    QSpinBox* SpinW = nullptr;
    QSpinBox* SpinH = nullptr;
    QCheckBox* CBInSize = nullptr;
    QSpinBox* SpinCompress = nullptr;
    // the name the save dialog proposes in the photo's folder
    std::string SuggestedName() const;
    // saves to the file on a worker while the dialog waits (events keep flowing); false after an
    // error was shown. Remembers the settings on success.
    bool SaveTo(const std::string& file, bool replace);
    // test seam: the file chooser's answer instead of the dialog ("" cancels)
    std::function<std::string(const QString& folder, const QString& name)> ChooseFile;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void UpdateEnabled();
    void Ok();
};

// The dialogs as the commands open them: false at once without an owner or an item
bool ShowRenameDialog(QWidget* owner, TCatalogItem* item, int thumbnailSize);
bool ShowSaveImageDialog(QWidget* owner, TCatalogItem* item, int thumbnailSize);

}  // namespace fv
