/*
 * Builds the rewinding page and keeps its spindle list in step with the two spin boxes. A change
 * of either bound runs dtRangeChanged, which ties the upper bound to the lower one and has
 * fillDTSpindles rebuild the list. Finishing the number field runs dtMachineEntered, which pads
 * the number and unticks the knots box. readInto copies the page's state into TLabelInputs and
 * changes nothing on the page.
 */
#include "station/dt_machine_page.h"

#include "app/error_report.h"
#include "station/label_inputs.h"
#include "records/print_record.h"
#include "station/upper_case_validator.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

TDTMachinePage::TDTMachinePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tsDTMachine"));
    auto* lbNum = new QLabel(QStringLiteral("机台号 DT"), this);
    leDTMachineNum = new QLineEdit(this);
    leDTMachineNum->setObjectName(QStringLiteral("leDTMachineNum"));
    leDTMachineNum->setValidator(new TUpperCaseValidator(leDTMachineNum));
    // "DT" and the number must fit the record's machine column.
    leDTMachineNum->setMaxLength(PrintRecordLimits::MachineNum - 2);
    lbNum->setBuddy(leDTMachineNum);
    auto makeSpin = [this](const QString& name, int value) {
        auto* spin = new QSpinBox(this);
        spin->setObjectName(name);
        spin->setRange(1, 60);
        spin->setValue(value);
        return spin;
    };
    seDTSpindleLow = makeSpin(QStringLiteral("seDTSpindleLow"), 1);
    seDTSpindleHigh = makeSpin(QStringLiteral("seDTSpindleHigh"), 60);
    clbDTSpindles = new QListWidget(this);
    clbDTSpindles->setObjectName(QStringLiteral("clbDTSpindles"));
    rgpDTSrc = new QGroupBox(QStringLiteral("包纱来源"), this);
    rgpDTSrc->setObjectName(QStringLiteral("rgpDTSrc"));
    dtSourceButtons = new QButtonGroup(rgpDTSrc);
    auto* sourceLayout = new QGridLayout(rgpDTSrc);
    const QStringList& sources = dtSources();
    for (int i = 0; i < sources.size(); ++i) {
        auto* button = new QRadioButton(sources[i], rgpDTSrc);
        // The button id is the index into dtSources. readInto hands it on as dtSource and
        // composeLabels derives the label's source mark from it, so the ids must follow the list's
        // order.
        dtSourceButtons->addButton(button, i);
        sourceLayout->addWidget(button, i / 2, i % 2);
    }
    // One source is checked from the start, so checkedId does not return -1.
    dtSourceButtons->button(0)->setChecked(true);
    chbTooManyKonts = new QCheckBox(QStringLiteral("接头量超出"), this);
    chbTooManyKonts->setObjectName(QStringLiteral("chbTooManyKonts"));

    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(lbNum);
    numberRow->addWidget(leDTMachineNum, 1);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(new QLabel(QStringLiteral("锭位"), this));
    rangeRow->addWidget(seDTSpindleLow);
    rangeRow->addWidget(new QLabel(QStringLiteral("~"), this));
    rangeRow->addWidget(seDTSpindleHigh);
    rangeRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(numberRow);
    layout->addLayout(rangeRow);
    layout->addWidget(clbDTSpindles, 1);
    layout->addWidget(rgpDTSrc);
    layout->addWidget(chbTooManyKonts);

    // The returned lambda takes no arguments, so one helper serves both editingFinished and
    // valueChanged; the handlers read the widgets instead of the signal's value.
    auto guardedSlot = [this](void (TDTMachinePage::*handler)()) {
        return [this, handler] { guarded([this, handler] { (this->*handler)(); }); };
    };
    // Connected after the start values are set, so building the page leaves the spindle list empty
    // until a range change or a call of fillDTSpindles.
    connect(leDTMachineNum, &QLineEdit::editingFinished, this,
            guardedSlot(&TDTMachinePage::dtMachineEntered));
    connect(seDTSpindleLow, &QSpinBox::valueChanged, this, guardedSlot(&TDTMachinePage::dtRangeChanged));
    connect(seDTSpindleHigh, &QSpinBox::valueChanged, this, guardedSlot(&TDTMachinePage::dtRangeChanged));
}

void TDTMachinePage::readInto(TLabelInputs& in) const {
    in.dtMachineNum = leDTMachineNum->text();
    in.dtSource = dtSourceButtons->checkedId();
    in.tooManyKnots = chbTooManyKonts->isChecked();
    // The struct may hold spindles from an earlier read, which would otherwise be printed again.
    in.dtSpindles.clear();
    for (int i = 0; i < clbDTSpindles->count(); ++i) {
        const QListWidgetItem* item = clbDTSpindles->item(i);
        if (item->checkState() == Qt::Checked)
            in.dtSpindles.append(item->text());
    }
    in.dtLow = seDTSpindleLow->value();
    in.dtHigh = seDTSpindleHigh->value();
}

void TDTMachinePage::dtMachineEntered() {
    const QString t = leDTMachineNum->text().trimmed();
    bool isNumber = false;
    const int n = t.toInt(&isNumber);
    // A single digit gets a leading zero: 7 becomes 07, and 07 parses to 7 and stays 07. Entries
    // such as 12 or A3 are left as typed.
    if (isNumber && n >= 0 && n <= 9)
        leDTMachineNum->setText(QStringLiteral("0%1").arg(n));
    chbTooManyKonts->setChecked(false);
}

void TDTMachinePage::dtRangeChanged() {
    {
        // Raising the minimum raises a lower value with it; one refill is enough.
        const QSignalBlocker quiet(seDTSpindleHigh);
        // With a range of 1 to 10, setting the low box to 20 lifts the high box to 20 and leaves
        // one row.
        seDTSpindleHigh->setMinimum(seDTSpindleLow->value());
    }
    fillDTSpindles();
}

void TDTMachinePage::fillDTSpindles() {
    clbDTSpindles->setUpdatesEnabled(false);
    clbDTSpindles->clear();
    for (int i = seDTSpindleLow->value(); i <= seDTSpindleHigh->value(); ++i) {
        // Padded to two digits, so 5 is listed as 05; readInto passes this text on and it becomes
        // part of the printed spindle text. The list given to the constructor inserts and owns the
        // item.
        auto* item = new QListWidgetItem(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), clbDTSpindles);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    clbDTSpindles->setUpdatesEnabled(true);
}
