/*
 * Message boxes built with no standard buttons and only labelled buttons added here, so the labels
 * stay the same whatever Qt's translation. Notice gives one OK; Ask gives yes and no and returns
 * whether yes was pressed; the public functions only choose the icon and the default.
 */
#include "ui/dialogs/message_boxes.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace fv {

namespace {

// OK is both default and escape button, so Enter, Esc and closing all dismiss the box.
void Notice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

bool Ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool noByDefault) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QString::fromUtf8("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8("いいえ(&N)"), QMessageBox::NoRole);
    box.setDefaultButton(noByDefault ? no : yes);
    // Esc and closing the window report the escape button, so they answer no.
    box.setEscapeButton(no);
    box.exec();
    // True only when yes was clicked.
    return box.clickedButton() == yes;
}

}  // namespace

bool AskYesNo(QWidget* parent, const QString& title, const QString& text, bool noByDefault) {
    return Ask(parent, QMessageBox::Question, title, text, noByDefault);
}

bool AskYesNoWarning(QWidget* parent, const QString& title, const QString& text) {
    // The warning question takes yes as its default, unlike AskYesNo's default of no.
    return Ask(parent, QMessageBox::Warning, title, text, false);
}

void ShowInformation(QWidget* parent, const QString& title, const QString& text) {
    Notice(parent, QMessageBox::Information, title, text);
}

void ShowWarning(QWidget* parent, const QString& title, const QString& text) {
    Notice(parent, QMessageBox::Warning, title, text);
}

void ShowError(QWidget* parent, const QString& title, const QString& text) {
    Notice(parent, QMessageBox::Critical, title, text);
}

}  // namespace fv
