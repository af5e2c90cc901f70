/*
 * Builds the print-setting frame and derives a TImagePrintSetting from its controls. FSetting
 * holds the last loaded setting plus what has no control (fonts, grid defaults); ReadSetting
 * overlays the controls on a copy of it, and Changed reports that copy through OnSettingChanged.
 * FLoading suppresses reports while LoadSetting moves the controls. SetPrinter and SetPrinting
 * decide, with whether OnPrinterProperties is set, if the printer button is enabled. TFramePrint
 * adds print and abort buttons above the same body and forwards them to OnPrint and OnAbort.
 */
#include "ui/info/frame_print.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace fv {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Enter on a focused button presses it, as Space does (a frame has no default button)
class TEnterPresses : public QObject {
public:
    using QObject::QObject;
    // Handles only key presses on enabled push buttons; the event is consumed after the click, and
    // every other event goes to the default filter.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            auto* b = qobject_cast<QPushButton*>(o);
            if (b && (key == Qt::Key_Return || key == Qt::Key_Enter) && b->isEnabled()) {
                b->click();
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }
};
// Both bits are set and cleared together by the file-name check box.
constexpr uint16_t kNameBits = pcFileName | pcExtension;
}  // namespace

TFramePrintSetting::TFramePrintSetting(QWidget* parent) : TCustomFrameBase(parent) {
    setObjectName("FramePrintSetting");
    SetTitle(QStringLiteral("印刷設定"));
    SetTitleEnabled(false);
    setFocusPolicy(Qt::NoFocus);  // its title folds nothing: no stop for Tab
    auto* v = new QVBoxLayout(Body());
    v->setContentsMargins(6, 6, 6, 6);

    FLayoutBox = new QGroupBox(QStringLiteral("レイアウト"), Body());
    auto* g = new QGridLayout(FLayoutBox);
    SpinCol = new QSpinBox(FLayoutBox);
    SpinCol->setObjectName("SpinCol");
    SpinCol->setRange(1, kMaxPrintGrid);
    SpinRow = new QSpinBox(FLayoutBox);
    SpinRow->setObjectName("SpinRow");
    SpinRow->setRange(1, kMaxPrintGrid);
    auto* grid = new QHBoxLayout;
    auto* lc = new QLabel(QStringLiteral("横"), FLayoutBox);
    lc->setBuddy(SpinCol);
    auto* lr = new QLabel(QStringLiteral("X   縦"), FLayoutBox);
    lr->setBuddy(SpinRow);
    grid->addWidget(lc);
    grid->addWidget(SpinCol);
    grid->addWidget(lr);
    grid->addWidget(SpinRow);
    grid->addStretch();
    g->addLayout(grid, 0, 0, 1, 2);
    CBRotate = new QCheckBox(QStringLiteral("回転を反映させる"), FLayoutBox);
    CBEffect = new QCheckBox(QStringLiteral("補正を反映させる"), FLayoutBox);
    CBPageNumber = new QCheckBox(QStringLiteral("ページ番号"), FLayoutBox);
    BtnPagesFont = new QPushButton(QStringLiteral("フォント..."), FLayoutBox);
    BtnPagesFont->setObjectName("BtnPagesFont");
    CBFill = new QCheckBox(QStringLiteral("領域一杯に印刷する"), FLayoutBox);
    CBRotate->setObjectName("CBRotate");
    CBEffect->setObjectName("CBEffect");
    CBPageNumber->setObjectName("CBPageNumber");
    CBFill->setObjectName("CBFill");
    g->addWidget(CBRotate, 1, 0, 1, 2);
    g->addWidget(CBEffect, 2, 0, 1, 2);
    g->addWidget(CBPageNumber, 3, 0);
    g->addWidget(BtnPagesFont, 3, 1);
    g->addWidget(CBFill, 4, 0, 1, 2);
    v->addWidget(FLayoutBox);

    FInfoBox = new QGroupBox(QStringLiteral("写真情報"), Body());
    auto* gi = new QGridLayout(FInfoBox);
    CBFileName = new QCheckBox(QStringLiteral("ファイル名"), FInfoBox);
    CBShootingDate = new QCheckBox(QStringLiteral("撮影日時"), FInfoBox);
    BtnFontInfo = new QPushButton(QStringLiteral("フォント..."), FInfoBox);
    BtnFontInfo->setObjectName("BtnFontInfo");
    CBFileName->setObjectName("CBFileName");
    CBShootingDate->setObjectName("CBShootingDate");
    gi->addWidget(CBFileName, 0, 0);
    gi->addWidget(CBShootingDate, 1, 0);
    gi->addWidget(BtnFontInfo, 1, 1);
    v->addWidget(FInfoBox);

    FPrinterBox = new QGroupBox(QStringLiteral("プリンター"), Body());
    auto* gp = new QVBoxLayout(FPrinterBox);
    LabelPrinter = new QLabel(FPrinterBox);
    LabelPrinter->setObjectName("LabelPrinter");
    LabelPrinter->setWordWrap(true);
    LabelPaper = new QLabel(FPrinterBox);
    LabelPaper->setObjectName("LabelPaper");
    LabelPaper->setWordWrap(true);
    BtnProperty = new QPushButton(QStringLiteral("プロパティ..."), FPrinterBox);
    BtnProperty->setObjectName("BtnProperty");
    gp->addWidget(LabelPrinter);
    gp->addWidget(LabelPaper);
    gp->addWidget(BtnProperty, 0, Qt::AlignRight);
    v->addWidget(FPrinterBox);
    v->addStretch();

    // FLoading keeps LoadSetting's setValue calls from rewriting FSetting and applying grid
    // defaults over the loaded record.
    for (QSpinBox* s : {SpinCol, SpinRow}) connect(s, &QSpinBox::valueChanged, this, [this] {
        if (FLoading) return;
        // 1 x 1 takes the whole cell; bigger grids get margins and square areas
        FSetting.Columns = SpinCol->value();
        FSetting.Rows = SpinRow->value();
        ApplyGridDefaults(FSetting);
        Changed();
    });
    for (QCheckBox* c : {CBRotate, CBEffect, CBPageNumber, CBFill, CBFileName, CBShootingDate})
        connect(c, &QCheckBox::toggled, this, [this] { Changed(); });
    // The font buttons edit FSetting's fonts in place; ReadSetting keeps them because it starts
    // from FSetting.
    connect(BtnPagesFont, &QPushButton::clicked, this, [this] { ChooseFont(FSetting.PageNumberFont); });
    connect(BtnFontInfo, &QPushButton::clicked, this, [this] { ChooseFont(FSetting.CaptionFont); });
    connect(BtnProperty, &QPushButton::clicked, this, [this] {
        // The button also does nothing during printing or with no handler set, even if the button
        // is enabled.
        if (!FPrinting && OnPrinterProperties) OnPrinterProperties();
    });

    // Tab goes down the frame as it is laid out
    const QList<QWidget*> order{SpinCol, SpinRow, CBRotate, CBEffect, CBPageNumber, BtnPagesFont, CBFill,
                                CBFileName, CBShootingDate, BtnFontInfo, BtnProperty};
    // Each widget is chained after the one before it in the list.
    for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    auto* enter = new TEnterPresses(this);
    for (QPushButton* b : {BtnPagesFont, BtnFontInfo, BtnProperty}) b->installEventFilter(enter);

    // Starts from the default setting and no printer, which shows the red "not found" text and
    // disables the printer button.
    LoadSetting(DefaultPrintSetting());
    SetPrinter(false, {});
}

TFramePrintSetting::~TFramePrintSetting() {
    // the settings last for the run
    try {
        // Any exception is dropped here, as a destructor must not throw.
        SetDefaultPrintSetting(ReadSetting());
    } catch (const std::exception&) {
    }
}

TImagePrintSetting TFramePrintSetting::ReadSetting() const {
    // Fields without a control are kept from FSetting.
    TImagePrintSetting s = FSetting;
    s.Columns = SpinCol->value();
    s.Rows = SpinRow->value();
    s.ApplyOrientation = CBRotate->isChecked();
    s.ApplyCorrections = CBEffect->isChecked();
    s.PageNumbers = CBPageNumber->isChecked();
    s.Fill = CBFill->isChecked();
    // Clears only the name and shooting-date bits, then sets them from the boxes; other caption
    // bits pass through unchanged.
    uint16_t items = static_cast<uint16_t>(s.CaptionItems & ~(kNameBits | pcShootingDate));
    if (CBFileName->isChecked()) items |= kNameBits;
    if (CBShootingDate->isChecked()) items |= pcShootingDate;
    s.CaptionItems = items;
    // captions exactly when one of the two is chosen, without labels
    s.Captions = CBFileName->isChecked() || CBShootingDate->isChecked();
    s.CaptionLabels = false;
    return s;
}

void TFramePrintSetting::LoadSetting(const TImagePrintSetting& s) {
    FLoading = true;
    FSetting = s;
    // Out-of-range grid counts are clamped to the spin boxes' range, 1 through kMaxPrintGrid.
    SpinCol->setValue(std::clamp(s.Columns, 1, kMaxPrintGrid));
    SpinRow->setValue(std::clamp(s.Rows, 1, kMaxPrintGrid));
    CBRotate->setChecked(s.ApplyOrientation);
    CBEffect->setChecked(s.ApplyCorrections);
    CBPageNumber->setChecked(s.PageNumbers);
    CBFill->setChecked(s.Fill);
    // Each box shows checked only when captions are on and its bit is set; the file-name box looks
    // only at pcFileName, not the extension bit.
    CBFileName->setChecked(s.Captions && (s.CaptionItems & pcFileName));
    CBShootingDate->setChecked(s.Captions && (s.CaptionItems & pcShootingDate));
    FLoading = false;
}

void TFramePrintSetting::SetPrinter(bool available, const TPrinterInfoRec& info) {
    FPrinterOk = available;
    if (!available) {
        LabelPrinter->setText(QStringLiteral("Printer not Found"));
        LabelPrinter->setStyleSheet(QStringLiteral("color: red;"));
        LabelPaper->clear();
    } else {
        // The paper line shows the paper name over the orientation text.
        LabelPrinter->setText(Q(info.PrinterName));
        LabelPrinter->setStyleSheet(QString());
        LabelPaper->setText(QStringLiteral("%1\n%2").arg(Q(info.PaperName), Q(info.OrientationText)));
    }
    UpdatePropertyButton();
}

// the printer's own settings only where a dialog for them is set: never a button that does nothing
void TFramePrintSetting::UpdatePropertyButton() {
    const bool can = static_cast<bool>(OnPrinterProperties);
    // Enabled only with a printer, outside printing, and with a properties handler set.
    BtnProperty->setEnabled(FPrinterOk && !FPrinting && can);
    BtnProperty->setToolTip(can ? QString() : QStringLiteral("このプリンターの設定はここでは変えられません。"));
}

void TFramePrintSetting::SetPrinting(bool on) {
    // The flag also makes a click on the printer button do nothing.
    FPrinting = on;
    UpdatePropertyButton();
}

void TFramePrintSetting::Changed() {
    if (FLoading) return;
    // Sends a fresh ReadSetting, not FSetting, so the handler sees the controls' current state.
    if (OnSettingChanged) OnSettingChanged(ReadSetting());
}

void TFramePrintSetting::ChooseFont(TPrintFontSpec& font) {
    bool ok = false;
    // A stored size below 1 opens the dialog at 1 point; only bold and italic are carried into the
    // dialog.
    QFont initial(Q(font.Name), std::max(1, font.Size));
    initial.setBold(font.Style & kFsBold);
    initial.setItalic(font.Style & kFsItalic);
    QFont f = QFontDialog::getFont(&ok, initial, this);
    if (!ok) return;
    font.Name = f.family().toStdString();
    // A font without a point size (pointSize 0 or -1, as for pixel-sized fonts) becomes 9 points;
    // every size is then clamped to 1 through kMaxPrintFontPoints.
    font.Size = std::clamp(f.pointSize() > 0 ? f.pointSize() : 9, 1, kMaxPrintFontPoints);
    // The stored style also takes underline and strike-out, which the dialog's initial font did
    // not carry.
    font.Style = static_cast<uint8_t>((f.bold() ? kFsBold : 0) | (f.italic() ? kFsItalic : 0) |
                                      (f.underline() ? kFsUnderline : 0) | (f.strikeOut() ? kFsStrikeOut : 0));
    Changed();
}

TFramePrint::TFramePrint(QWidget* parent) : TFramePrintSetting(parent) {
    setObjectName("FramePrint1");
    SetTitle(QStringLiteral("写真の印刷"));
    auto* row = new QHBoxLayout;
    BtnPrint = new QPushButton(QStringLiteral("印刷を実行する"), Body());
    BtnPrint->setObjectName("AcPrintPrint");
    BtnAbort = new QPushButton(QStringLiteral("印刷を中止する"), Body());
    BtnAbort->setObjectName("AcPrintAbort");
    row->addWidget(BtnPrint);
    row->addWidget(BtnAbort);
    // Relies on Body() already having the vertical layout made by the base constructor; index 0
    // puts the row above the layout box.
    static_cast<QVBoxLayout*>(Body()->layout())->insertLayout(0, row);
    // the two commands stand first, in Tab order too
    setTabOrder(BtnPrint, BtnAbort);
    // Links the new buttons into the chain the base set up, ahead of the column spin box.
    setTabOrder(BtnAbort, SpinCol);
    auto* enter = new TEnterPresses(this);
    for (QPushButton* b : {BtnPrint, BtnAbort}) b->installEventFilter(enter);
    // Clicks with no handler set do nothing.
    connect(BtnPrint, &QPushButton::clicked, this, [this] {
        if (OnPrint) OnPrint();
    });
    connect(BtnAbort, &QPushButton::clicked, this, [this] {
        if (OnAbort) OnAbort();
    });
}

}  // namespace fv
