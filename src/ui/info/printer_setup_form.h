#pragma once
// The print frame's printer properties: which way the paper lies on the chosen printer. The paper
// itself is the printer queue's default paper.
#include <QString>

class QWidget;

namespace fv {

// asks for the orientation (landscape in and out); false when cancelled
bool AskPaperOrientation(QWidget* owner, const QString& printer, bool& landscape);

}  // namespace fv
