/*
 * Runs a modal dialog that names the printer, with the default printer's caption when the name is
 * empty, and offers a portrait and a landscape radio button. The button matching the incoming
 * landscape flag starts checked and focused. Cancel or closing the dialog returns false and leaves
 * landscape untouched. OK writes the checked choice back into landscape and returns true.
 */
#include "ui/info/printer_setup_form.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace fv {

bool AskPaperOrientation(QWidget* owner, const QString& printer, bool& landscape) {
    QDialog dialog(owner);
    dialog.setObjectName("PrinterSetupForm");
    dialog.setWindowTitle(QStringLiteral("プリンターの設定"));
    auto* v = new QVBoxLayout(&dialog);
    v->addWidget(new QLabel(printer.isEmpty() ? QStringLiteral("通常使うプリンター") : printer, &dialog));
    auto* box = new QGroupBox(QStringLiteral("印刷の向き"), &dialog);
    auto* bv = new QVBoxLayout(box);
    auto* portrait = new QRadioButton(QStringLiteral("ポートレイト（縦）"), box);
    portrait->setObjectName("RBPortrait");
    auto* land = new QRadioButton(QStringLiteral("ランドスケープ （横）"), box);
    land->setObjectName("RBLandscape");
    bv->addWidget(portrait);
    bv->addWidget(land);
    (landscape ? land : portrait)->setChecked(true);
    v->addWidget(box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    v->addWidget(buttons);
    (landscape ? land : portrait)->setFocus();
    if (dialog.exec() != QDialog::Accepted) return false;
    // Only land is read, because with two exclusive buttons its state fully decides the choice.
    // The stack-held dialog and its child buttons still exist at this point.
    landscape = land->isChecked();
    return true;
}

}  // namespace fv
