#pragma once
// The window speaks Japanese whatever the machine's locale: Qt's own texts (file dialogs, context
// menus of edits, standard buttons) come from Qt's Japanese translations, dates and weekday names
// from the Japanese locale, and key names in menus take the form Japanese desktop programs show
// ("Alt+Enter", "Ctrl+Shift+F10").
#include <QString>

class QFileDialog;

namespace fv {

// once, after the QApplication exists and before any window is built; true when Qt's Japanese
// translations were found (without them Qt's few own texts stay English, ours are Japanese anyway)
bool InstallJapaneseUi();

// the key name as our menus show it, for the names Qt's translation leaves English or gets wrong
// ("Return" -> "Enter"); other names come back as they are
QString JapaneseKeyName(const QString& qtName);

// Qt's file dialog lists the files' dates in the machine's locale ("13 Dec 2026 16:21" on C.UTF-8);
// this puts a view over its list that writes them in Japanese. Call before the dialog is shown.
void UseJapaneseDatesIn(QFileDialog& dialog);

}  // namespace fv
