/*
 * A modal folder picker: a tree of folders from a read-only file-system model, plus a path field
 * that follows the tree's current row and can also be typed into. It opens on the nearest existing
 * folder to the start path, and OK is refused with a warning while the field does not name an
 * existing folder. ChooseFolder wraps it and returns an empty string on cancel.
 */
#include "ui/dialogs/folder_chooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/dialogs/message_boxes.h"

namespace fv {

namespace {

// cleanPath drops redundant separators and dot segments; an empty result becomes the root, so a
// blank path reads as "/".
QString Clean(const QString& path) {
    QString p = QDir::cleanPath(path);
    return p.isEmpty() ? QStringLiteral("/") : p;
}

}  // namespace

TFolderChooser::TFolderChooser(QWidget* parent, const QString& prompt, const QString& start) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("フォルダの選択"));
    setObjectName(QStringLiteral("FolderChooser"));
    auto* layout = new QVBoxLayout(this);
    FPrompt = new QLabel(prompt, this);
    FPrompt->setWordWrap(true);
    layout->addWidget(FPrompt);

    FModel = new QFileSystemModel(this);
    // Only folders and drives are listed, without the . and .. entries.
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FModel->setReadOnly(true);
    FModel->setRootPath(QStringLiteral("/"));
    FTree = new QTreeView(this);
    FTree->setModel(FModel);
    FTree->setHeaderHidden(true);
    // Only the name column stays visible.
    for (int c = 1; c < FModel->columnCount(); ++c) FTree->hideColumn(c);
    FTree->setUniformRowHeights(true);
    FTree->setAnimated(false);
    FTree->setMinimumSize(360, 320);
    layout->addWidget(FTree, 1);

    FPath = new QLineEdit(this);
    FPath->setObjectName(QStringLiteral("FolderPath"));
    layout->addWidget(FPath);

    auto* buttons = new QDialogButtonBox(this);
    FOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8("キャンセル"), QDialogButtonBox::RejectRole);
    FOk->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Moving in the tree writes that folder's path into the field; typing in the field does not
    // move the tree.
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        if (i.isValid()) FPath->setText(FModel->filePath(i));
    });
    // OK is enabled only while the field holds more than blanks.
    connect(FPath, &QLineEdit::textChanged, this, [this](const QString& t) { FOk->setEnabled(!t.trimmed().isEmpty()); });

    // the nearest folder that is there: a start folder that went away opens its parent
    QString first = start.isEmpty() ? QDir::homePath() : Clean(start);
    while (!QFileInfo(first).isDir() && first != QLatin1String("/")) first = Clean(QFileInfo(first).absolutePath());
    ShowPath(first);
    FTree->setFocus();
}

void TFolderChooser::ShowPath(const QString& path) {
    // The field is set first, so it shows the path even when the model has no row for it and
    // nothing gets selected.
    FPath->setText(path);
    const QModelIndex index = FModel->index(path);
    if (!index.isValid()) return;
    FTree->setCurrentIndex(index);
    FTree->expand(index);
    // the model fills folders as it reads them: the row is scrolled to once its parents are there
    QTimer::singleShot(0, this, [this, path] {
        const QModelIndex i = FModel->index(path);
        if (i.isValid()) FTree->scrollTo(i, QAbstractItemView::PositionAtCenter);
    });
}

// The typed text is trimmed and cleaned, so "  /a/b/ " yields "/a/b".
QString TFolderChooser::ChosenFolder() const { return Clean(FPath->text().trimmed()); }

void TFolderChooser::accept() {
    const QString chosen = ChosenFolder();
    // The dialog stays open after the warning so the path can be corrected.
    if (!QFileInfo(chosen).isDir()) {
        ShowWarning(this, windowTitle(), QString::fromUtf8("フォルダ \"%1\" が見つかりません。").arg(chosen));
        return;
    }
    QDialog::accept();
}

QString ChooseFolder(QWidget* parent, const QString& prompt, const QString& start) {
    TFolderChooser chooser(parent, prompt, start);
    // Cancel returns an empty string, which a chosen folder never is because Clean never returns
    // one.
    return chooser.exec() == QDialog::Accepted ? chooser.ChosenFolder() : QString();
}

}  // namespace fv
