#pragma once
// The program's message boxes: Japanese buttons whatever the locale ("はい(&Y)", "いいえ(&N)",
// "OK"), the program's title, Esc answering no.
#include <QString>

class QWidget;

namespace fv {

// a yes/no question; true for yes. Esc and closing the box answer no; noByDefault puts the focus on no.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text, bool noByDefault = true);
// the same with a warning sign, yes by default
bool AskYesNoWarning(QWidget* parent, const QString& title, const QString& text);
// the three kinds of notice, each with one "OK"
void ShowInformation(QWidget* parent, const QString& title, const QString& text);
void ShowWarning(QWidget* parent, const QString& title, const QString& text);
void ShowError(QWidget* parent, const QString& title, const QString& text);

}  // namespace fv
