#pragma once
// The program's folder chooser: the question the caller asks above a tree of the disk's folders,
// the chosen path below it (it may be typed), "OK" and "キャンセル". The tree is read by Qt's file
// system model on its own thread, so a slow or large folder never holds the window.
#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace fv {

class TFolderChooser : public QDialog {
    Q_OBJECT
public:
    TFolderChooser(QWidget* parent, const QString& prompt, const QString& start);
    // the chosen folder (an existing folder, without a trailing slash but for "/")
    QString ChosenFolder() const;
    QTreeView* Tree() const { return FTree; }
    QLineEdit* PathEdit() const { return FPath; }

    void accept() override;

private:
    void ShowPath(const QString& path);
    QFileSystemModel* FModel = nullptr;
    QTreeView* FTree = nullptr;
    QLineEdit* FPath = nullptr;
    QLabel* FPrompt = nullptr;
    QPushButton* FOk = nullptr;
};

// modal; empty when cancelled
QString ChooseFolder(QWidget* parent, const QString& prompt, const QString& start);

}  // namespace fv
