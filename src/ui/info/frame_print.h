#pragma once
// The print frame of the tool panel: the layout (columns, rows, page-number font, rotation,
// corrections, page numbers, fill), the caption items (file name, shooting date, their font) and
// the printer (name, paper and orientation, its properties). Every change hands the new record to
// the owner, except while the controls are being loaded. TFramePrint adds the print and abort
// commands. (Kept apart from the common pictures: the record's caption bits share their names.)
#include <QString>
#include <functional>
#include <string>

#include "fileops/print_layout.h"
#include "fileops/print_setting.h"
#include "ui/skin/custom_frame_base.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace fv {

class TFramePrintSetting : public TCustomFrameBase {
    Q_OBJECT
public:
    // loads the process-wide default record; the destructor writes the settings back into it
    explicit TFramePrintSetting(QWidget* parent = nullptr);
    ~TFramePrintSetting() override;

    TImagePrintSetting ReadSetting() const;
    void LoadSetting(const TImagePrintSetting& s);
    // the printer shown in the printer group; no printer: "Printer not Found" in red (the program's own
    // caption, the one line of the window it keeps in English)
    void SetPrinter(bool available, const TPrinterInfoRec& info);
    bool PrinterAvailable() const { return FPrinterOk; }
    // refused while printing
    void SetPrinting(bool on);

    std::function<void(const TImagePrintSetting&)> OnSettingChanged;
    // the printer's set-up dialog
    std::function<void()> OnPrinterProperties;

    QSpinBox* SpinCol = nullptr;
    QSpinBox* SpinRow = nullptr;
    QPushButton* BtnPagesFont = nullptr;
    QCheckBox* CBRotate = nullptr;
    QCheckBox* CBEffect = nullptr;
    QCheckBox* CBPageNumber = nullptr;
    QCheckBox* CBFill = nullptr;
    QCheckBox* CBFileName = nullptr;
    QCheckBox* CBShootingDate = nullptr;
    QPushButton* BtnFontInfo = nullptr;
    QLabel* LabelPrinter = nullptr;
    QLabel* LabelPaper = nullptr;
    QPushButton* BtnProperty = nullptr;

protected:
    void Changed();
    QGroupBox* FLayoutBox = nullptr;
    QGroupBox* FInfoBox = nullptr;
    QGroupBox* FPrinterBox = nullptr;

private:
    void ChooseFont(TPrintFontSpec& font);
    TImagePrintSetting FSetting;  // what the controls do not show
    bool FLoading = false;
    void UpdatePropertyButton();
    bool FPrinterOk = false;
    bool FPrinting = false;
};

class TFramePrint : public TFramePrintSetting {
    Q_OBJECT
public:
    explicit TFramePrint(QWidget* parent = nullptr);
    QPushButton* BtnPrint = nullptr;  // AcPrintPrint
    QPushButton* BtnAbort = nullptr;  // AcPrintAbort
    std::function<void()> OnPrint;
    std::function<void()> OnAbort;
};

}  // namespace fv
