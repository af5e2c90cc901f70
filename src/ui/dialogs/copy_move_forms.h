#pragma once
// The copy and move of photos into a folder: the progress dialog that runs the engine's run on its
// own thread, and the question asked before a file at the destination is replaced (or before a
// read-only one is).
#include <QDialog>
#include <QImage>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/copy_move.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace fv {

class TCatalogItem;
class TCustomFolder;

// One side of the question: the file's thumbnail and its lines (8 of the catalog, 95 of EXIF).
struct TConflictPanel {
    QString Path;
    QImage Thumb;
    QStringList Lines;
    int Kind = 1;         // the item kind the thumbnail is made as
    int Orientation = 0;  // 0: the file's own
};

// The 8 catalog lines and the 95 EXIF lines, each "%-17s:%s" ("---" for a missing value).
QStringList ConflictInfoLines(const std::string& path, TCatalogItem* item);
// The thumbnail of a file within side x side device pixels, upright; null when it cannot be read.
QImage ConflictThumbnail(const std::string& path, int kind, int orientation, int side);
// Everything of one side, read from the disk: call it away from the user-interface thread.
TConflictPanel PrepareConflictPanel(const std::string& path, TCatalogItem* item, TCatalogItem* kindFrom, int side);

class TConfirmOverWriteFrm : public QDialog {
    Q_OBJECT
public:
    // readOnly: the read-only question (the existing file alone)
    TConfirmOverWriteFrm(QWidget* parent, bool readOnly, const QString& fileName, const TConflictPanel& existing,
                         const TConflictPanel& incoming = {});
    ~TConfirmOverWriteFrm() override;
    // the answer (TCopyMoveAnswer); abort when the dialog was closed any other way
    int Answer() const { return FAnswer; }

    QLabel* LabelTop = nullptr;
    QLabel* LabelExisting = nullptr;
    QLabel* LabelIncoming = nullptr;
    QPlainTextEdit* MemoExisting = nullptr;
    QPlainTextEdit* MemoIncoming = nullptr;
    QWidget* BoxExisting = nullptr;
    QWidget* BoxIncoming = nullptr;
    QToolButton* BtnRefresh = nullptr;
    QPushButton* BtnYes = nullptr;
    QPushButton* BtnNo = nullptr;
    QPushButton* BtnAll = nullptr;
    QPushButton* BtnNoToAll = nullptr;
    QPushButton* BtnAbort = nullptr;
    // true while the thumbnails are remade
    bool Refreshing() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Finish(int answer);
    void Refresh();
    bool FReadOnly;
    int FAnswer = cmaAbort;
    TConflictPanel FExisting, FIncoming;
    struct TLoader;
    std::shared_ptr<TLoader> FLoader;
};

// A small animation of sheets flying from one folder to the other, drawn by us.
class TCopyAnimation : public QWidget {
    Q_OBJECT
public:
    explicit TCopyAnimation(QWidget* parent);
    void Start();
    void Stop();
    bool Running() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* FTimer;
    int FStep = 0;
};

// The widgets of the progress dialog's face, for photos and folders alike (made by the dialog)
struct TCopyMoveFace {
    QLabel* LabelSource = nullptr;
    QLabel* LabelSourcePath = nullptr;
    QLabel* LabelSourceFileName = nullptr;
    QLabel* LabelDest = nullptr;
    QLabel* LabelDestFolder = nullptr;
    QLabel* LabelDestFileName = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* BtnCancel = nullptr;
    TCopyAnimation* Animate = nullptr;
};

class TCopyMoveFileFrm : public QDialog, public TCopyMoveFace {
    Q_OBJECT
public:
    // files: other programs' files, taken after the items (see TCopyMoveThread::AddFiles)
    TCopyMoveFileFrm(QWidget* parent, const std::vector<TCatalogItem*>& items, bool copy, const std::string& destPath,
                     const std::vector<std::string>& files = {});
    ~TCopyMoveFileFrm() override;
    const TCopyMoveResult& Result() const;
    // the setup error of the run (an unusable destination), empty otherwise
    std::string SetupError() const;
    // the two questions, shown on this thread (tests replace them)
    std::function<int(bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming)> Ask;


protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    class THost;
    void StartRun();
    void ShowProgress(const QString& sourcePath, const QString& sourceName, const QString& destName, int percent);
    void ShowBytes(uint64_t done, uint64_t total);
    int AskOnUiThread(bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming);
    void RunEnded();
    QString Elided(const QString& text, QLabel* label) const;

    bool FCopy;
    std::string FDestPath;
    std::unique_ptr<THost> FHost;
    std::unique_ptr<TCopyMoveThread> FThread;
    bool FStarted = false, FEnded = false;
    int FPercent = 0, FPrevPercent = 0;
    int FSide = 160;  // thumbnail side in device pixels
};

// A disk folder (with everything below it) copied or moved into another disk folder on a thread
// of its own, behind the same progress dialog as photos and with the same questions before a file
// there is replaced: the window stays live, Cancel takes the whole operation back (every source
// file, or its verified copy, is whole), and the library follows (the copies' items take their
// sources' data, moved photos keep their items).
class TCopyMoveFolderFrm : public QDialog, public TCopyMoveFace {
    Q_OBJECT
public:
    TCopyMoveFolderFrm(QWidget* parent, TCustomFolder* source, TCustomFolder* target, bool copy);
    ~TCopyMoveFolderFrm() override;
    // why it failed or was refused once the run ended (empty: done, or cancelled)
    const std::string& Error() const { return FError; }
    bool Cancelled() const { return FCancelled; }
    // the two questions, shown on this thread (tests replace them)
    std::function<int(bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming)> Ask;


protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    class TRun;
    void ShowProgress(const QString& sourcePath, const QString& sourceName, int permille);
    int AskOnUiThread(bool readOnly, const QString& fileName, const TConflictPanel& existing, const TConflictPanel& incoming);
    void RunEnded();

    std::string FSourcePath, FTargetPath;
    std::unique_ptr<TRun> FRun;
    bool FStarted = false, FEnded = false, FCancelled = false;
    std::string FError;
    int FSide = 160;
};

// Copies or moves a folder into target behind the progress dialog (a disk folder on its thread, an
// album at once). True when it was done; error gets the refusal or failure (empty on a cancel).
bool RunCopyMoveFolder(QWidget* parent, TCustomFolder* source, TCustomFolder* target, bool copy, std::string* error = nullptr);

// Copies or moves the photos into destPath behind the progress dialog, with its questions.
// True when at least one photo was copied or moved; result gets the run's outcome.
bool RunCopyMoveFiles(QWidget* parent, const std::vector<TCatalogItem*>& items, bool copy, const std::string& destPath,
                      TCopyMoveResult* result = nullptr, const std::vector<std::string>& files = {});

}  // namespace fv
