/*
 * Lays out the job's label, a text-free bar capped at 120 pixels and the cancel button in one
 * margin-free row. The button's click is passed on to OnCancel only when a handler is set.
 * SetProgress is the one place that writes the label and the bar.
 */
#include "ui/info/print_job_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace fv {

TPrintJobStatus::TPrintJobStatus(QWidget* parent) : QWidget(parent) {
    setObjectName("PrintJobStatus");
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    LabelJob = new QLabel(this);
    LabelJob->setObjectName("LabelPrintJob");
    BarJob = new QProgressBar(this);
    BarJob->setObjectName("BarPrintJob");
    BarJob->setMaximumWidth(120);
    BarJob->setTextVisible(false);
    BtnCancel = new QPushButton(QStringLiteral("印刷を中止"), this);
    BtnCancel->setObjectName("BtnPrintCancel");
    BtnCancel->setAutoDefault(false);
    h->addWidget(LabelJob);
    h->addWidget(BarJob);
    h->addWidget(BtnCancel);
    connect(BtnCancel, &QPushButton::clicked, this, [this] {
        if (OnCancel) OnCancel();
    });
    // Starts the strip in the preparing state, so a new strip never shows an empty label or a
    // stale bar.
    SetProgress(0, 0);
}

void TPrintJobStatus::SetProgress(int done, int total) {
    // A zero or negative total sets the range to 0..0, which Qt draws as a busy bar with no end.
    // The label then says the job is being prepared, and done is ignored.
    if (total <= 0) {
        LabelJob->setText(QStringLiteral("印刷の準備中"));
        BarJob->setRange(0, 0);
        return;
    }
    // done is held within 0..total, so SetProgress(15, 12) shows "12 / 12" with a full bar, and
    // SetProgress(-3, 12) shows "0 / 12".
    done = std::clamp(done, 0, total);
    LabelJob->setText(QStringLiteral("印刷中 %1 / %2").arg(done).arg(total));
    BarJob->setRange(0, total);
    BarJob->setValue(done);
}

QString TPrintJobStatus::Text() const { return LabelJob->text(); }

}  // namespace fv
