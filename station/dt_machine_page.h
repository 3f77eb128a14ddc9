#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
struct TLabelInputs;

// The page "倒筒机" of a rewinding machine: its number (free text), the spindle range 1 to 60 with
// the list of its spindles (each ticked after every refill; unticked ones get no label), the source
// of the covered yarn and the knots box.
class TDTMachinePage : public QWidget {
    Q_OBJECT
public:
    explicit TDTMachinePage(QWidget* parent = nullptr);

    void readInto(TLabelInputs& in) const;

    void dtMachineEntered();
    void dtRangeChanged();
    void fillDTSpindles();

    QLineEdit* leDTMachineNum = nullptr;
    QSpinBox* seDTSpindleLow = nullptr;
    QSpinBox* seDTSpindleHigh = nullptr;
    QListWidget* clbDTSpindles = nullptr;
    QGroupBox* rgpDTSrc = nullptr;
    QButtonGroup* dtSourceButtons = nullptr;
    QCheckBox* chbTooManyKonts = nullptr;
};
