#pragma once
// The "OK" / "キャンセル" row at the bottom right of the photo dialogs: OK is the default button and
// starts disabled (the dialog enables it once its input is valid).
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace fv {

inline QHBoxLayout* MakeOkCancelRow(QWidget* parent, QPushButton*& ok, QPushButton*& cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ok = new QPushButton(QStringLiteral("OK"), parent);
    ok->setObjectName("BtnOk");
    ok->setDefault(true);
    ok->setEnabled(false);
    ok->setIcon(parent->style()->standardIcon(QStyle::SP_DialogOkButton));
    cancel = new QPushButton(QString::fromUtf8("キャンセル"), parent);
    cancel->setObjectName("BtnCancel");
    cancel->setIcon(parent->style()->standardIcon(QStyle::SP_DialogCancelButton));
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

}  // namespace fv
