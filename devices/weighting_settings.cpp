/*
 * Edits the scale settings and tries the scale live. Showing the dialog copies the stored values
 * into the controls, while a background scan fills the port list; m_storedPort lets the stored
 * port be chosen when it turns up. saveSettings writes the controls back, both on OK and before a
 * test, because the test builds its serial parameters from the store and not from the controls.
 * During a test the reader's data events go through Recv to onTestData, which works through the
 * frames. Testing marks an open port, which stopTest closes from the button, from done, from the
 * destructor or when the line is lost.
 */
#include "devices/weighting_settings.h"

#include "app/app_cfg.h"
#include "app/app_error.h"
#include "app/prompter.h"
#include "app/window_wait.h"
#include "devices/comm_utils.h"
#include "devices/scale_config.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QColor StableColor(0x00, 0xFF, 0x00);
const QColor UnstableColor(0xFF, 0x00, 0x00);
const QString NoReading = QStringLiteral("--------");
const QString TestLineLostText = QStringLiteral("电子秤的串口已断开，测试已停止，请检查连接");

// A line of fixed text with controls sitting in its runs of blanks.
class GapLabel : public QLabel {
public:
    // The order of fillers matters: the first goes into the first wide run of blanks, the second
    // into the next. The label becomes their parent and so their owner, which the spin boxes need
    // because makeSpin creates them without one.
    GapLabel(const QString& text, const QList<QWidget*>& fillers, QWidget* parent)
        : QLabel(text, parent), m_fillers(fillers) {
        int height = 0;
        for (QWidget* w : m_fillers) {
            w->setParent(this);
            height = std::max(height, w->sizeHint().height());
        }
        setMinimumHeight(height);
        setMinimumWidth(fontMetrics().horizontalAdvance(text) + 8);
    }

protected:
    // Finds the gaps by measuring the text. In "AB    CD" the run of four blanks starts at index 2
    // and ends at 6: x is the width of "AB", and the control gets the width of the four blanks
    // less 4 pixels, 2 on each side. The fillers are in no layout, so they are placed anew on each
    // resize.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QString t = text();
        const QFontMetrics fm = fontMetrics();
        int filler = 0;
        for (int i = 0; i < t.size() && filler < m_fillers.size();) {
            if (!t.at(i).isSpace()) {
                ++i;
                continue;
            }
            int end = i;
            while (end < t.size() && t.at(end).isSpace())
                ++end;
            // Runs of one or two blanks stay ordinary spacing and take no control. Full-width
            // blanks count as well, since isSpace accepts them.
            if (end - i >= 3) {
                const int x = fm.horizontalAdvance(t.left(i));
                const int width = fm.horizontalAdvance(t.mid(i, end - i));
                QWidget* w = m_fillers.at(filler++);
                const int h = w->sizeHint().height();
                w->setGeometry(x + 2, (height() - h) / 2, width - 4, h);
            }
            i = end;
        }
    }

private:
    QList<QWidget*> m_fillers;
};

QGroupBox* makeRadioGroup(const QString& name, const QString& caption, const QStringList& items,
                          QWidget* parent) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    // The box owns the group, which is how buttonsOf finds it again. A button group is exclusive
    // by default, so checking one button unchecks the others.
    auto* group = new QButtonGroup(box);
    auto* layout = new QHBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items.at(i), box);
        group->addButton(button, i);
        layout->addWidget(button);
    }
    return box;
}

// Pass only boxes made by makeRadioGroup: the callers use the result without a null test.
QButtonGroup* buttonsOf(QGroupBox* box) {
    return box->findChild<QButtonGroup*>();
}

// Selects the item with the given text, else the one with the default text.
void selectRadio(QGroupBox* box, const QString& text, const QString& fallback) {
    // All buttons are tried with the stored text before any is tried with the default. When
    // neither text fits, the checked button stays as it was.
    QButtonGroup* group = buttonsOf(box);
    for (const QString& wanted : {text, fallback})
        for (QAbstractButton* button : group->buttons())
            if (button->text() == wanted) {
                button->setChecked(true);
                return;
            }
}

QString selectedRadio(QGroupBox* box) {
    QAbstractButton* button = buttonsOf(box)->checkedButton();
    return button ? button->text() : QString();
}

QSpinBox* makeSpin(const QString& name, int minimum, int maximum) {
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    // setValue clamps to this range: a stored -50 appears as -20 in a box limited to -20 to 999,
    // and the next save stores -20.
    spin->setRange(minimum, maximum);
    spin->setAlignment(Qt::AlignRight);
    return spin;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

TdlgWeightingSettings::TdlgWeightingSettings(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgWeightingSettings"));
    setWindowTitle(QStringLiteral("称重设置"));

    // Port and line.
    cbxComPort = new QComboBox(this);
    cbxComPort->setObjectName(QStringLiteral("cbxComPort"));
    cbxComPort->setCurrentIndex(-1);
    lbPortScan = new QLabel(QStringLiteral("正在检查串口……"), this);
    lbPortScan->setObjectName(QStringLiteral("lbPortScan"));
    // A driver may take long to answer (or never): the ports are checked in the background.
    m_portScan = new TComPortScan(this);
    // Connected before the start so that no change is missed, and after the list and the label
    // exist, because the slots use them.
    connect(m_portScan, &TComPortScan::changed, this, &TdlgWeightingSettings::showPorts);
    connect(m_portScan, &TComPortScan::finished, this, &TdlgWeightingSettings::portScanEnded);
    m_portScan->start();

    cbxBPS = new QComboBox(this);
    cbxBPS->setObjectName(QStringLiteral("cbxBPS"));
    cbxBPS->addItems(ScaleConfig::baudRates());

    rgpDataBits = makeRadioGroup(QStringLiteral("rgpDataBits"), QStringLiteral("数据位"),
                                 ScaleConfig::dataBitsChoices(), this);
    rgpParity = makeRadioGroup(QStringLiteral("rgpParity"), QStringLiteral("校验位"),
                               ScaleConfig::parityChoices(), this);
    rgpStopBits = makeRadioGroup(QStringLiteral("rgpStopBits"), QStringLiteral("停止位"),
                                 ScaleConfig::stopBitsChoices(), this);

    auto* commBox = new QGroupBox(QStringLiteral("通信设置"), this);
    auto* commGrid = new QGridLayout(commBox);
    commGrid->addWidget(new QLabel(QStringLiteral("串口"), commBox), 0, 0);
    commGrid->addWidget(cbxComPort, 0, 1);
    commGrid->addWidget(lbPortScan, 0, 2);
    commGrid->addWidget(new QLabel(QStringLiteral("速率"), commBox), 1, 0);
    commGrid->addWidget(cbxBPS, 1, 1);
    commGrid->addWidget(rgpDataBits, 2, 0, 1, 2);
    commGrid->addWidget(rgpParity, 3, 0, 1, 2);
    commGrid->addWidget(rgpStopBits, 4, 0, 1, 2);

    // Scale model and the live test.
    cbxScale = new QComboBox(this);
    cbxScale->setObjectName(QStringLiteral("cbxScale"));
    cbxScale->addItems(ScaleConfig::scaleModels());

    sbtTest = new QPushButton(QStringLiteral("点击开始测试"), this);
    sbtTest->setObjectName(QStringLiteral("sbtTest"));
    // Keeps Enter for the OK button, so the key does not start or stop a test.
    sbtTest->setAutoDefault(false);
    connect(sbtTest, &QPushButton::clicked, this, &TdlgWeightingSettings::sbtTestClick);

    lbTest = new QLabel(NoReading, this);
    lbTest->setObjectName(QStringLiteral("lbTest"));
    lbTest->setAutoFillBackground(true);
    QPalette testPalette = lbTest->palette();
    testPalette.setColor(QPalette::Window, Qt::black);
    testPalette.setColor(QPalette::WindowText, StableColor);
    lbTest->setPalette(testPalette);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSize(24);
    digits.setBold(true);
    lbTest->setFont(digits);
    lbTest->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbTest->setMinimumWidth(QFontMetrics(digits).horizontalAdvance(QStringLiteral("-99999.9")) + 12);

    lbUnitLb = new QLabel(QStringLiteral("Lb"), this);
    lbUnitLb->setObjectName(QStringLiteral("lbUnitLb"));
    QFont unitFont = lbUnitLb->font();
    unitFont.setPointSize(16);
    unitFont.setBold(true);
    lbUnitLb->setFont(unitFont);
    setTextColor(lbUnitLb, UnstableColor);
    lbUnitLb->setVisible(false);

    auto* scaleBox = new QGroupBox(QStringLiteral("电子秤"), this);
    auto* scaleGrid = new QGridLayout(scaleBox);
    scaleGrid->addWidget(new QLabel(QStringLiteral("品牌型号"), scaleBox), 0, 0);
    scaleGrid->addWidget(cbxScale, 0, 1, 1, 2);
    scaleGrid->addWidget(sbtTest, 1, 0);
    scaleGrid->addWidget(lbTest, 1, 1);
    scaleGrid->addWidget(lbUnitLb, 1, 2);

    // Tube-weight check.
    seMinWOff = makeSpin(QStringLiteral("seMinWOff"), -20, 999);
    seMaxWOff = makeSpin(QStringLiteral("seMaxWOff"), 0, 999);
    seNumOfTubes = makeSpin(QStringLiteral("seNumOfTubes"), 1, 9);
    // The two wide gaps take the boxes in list order: the lower limit before the tilde, the upper
    // limit after it.
    auto* rangeLine = new GapLabel(
        QStringLiteral("以工艺单克重值为准，纸管实际克重偏差允许范围是               ~               克"),
        {seMinWOff, seMaxWOff}, this);
    auto* countLine =
        new GapLabel(QStringLiteral("核验纸管克重取　　　　　个纸管的平均克重"), {seNumOfTubes}, this);
    auto* hint = new QLabel(QStringLiteral(" 提示：当纸管实际克重偏差不在允许的范围内时，系统禁止打印。\r\n"
                                           " 解决方法：\r\n"
                                           "     1. 检查用于核验重量的纸管颜色、规格是否正确\r\n"
                                           "     2. 通知主管检查工艺单上的纸管信息是否正确\r\n"
                                           "     3. 如以上都正确，可以适当放宽允许的偏差范围"),
                            this);
    hint->setObjectName(QStringLiteral("lbHint"));
    setTextColor(hint, QColor(0x80, 0x00, 0x00));

    auto* checkBox = new QGroupBox(QStringLiteral("纸管克重核验"), this);
    auto* checkLayout = new QVBoxLayout(checkBox);
    checkLayout->addWidget(rangeLine);
    checkLayout->addWidget(countLine);
    checkLayout->addWidget(hint);

    bbtOK = new QPushButton(QStringLiteral("确定"), this);
    bbtOK->setObjectName(QStringLiteral("bbtOK"));
    bbtOK->setDefault(true);
    connect(bbtOK, &QPushButton::clicked, this, &TdlgWeightingSettings::bbtOKClick);
    bbtCancel = new QPushButton(QStringLiteral("取消"), this);
    bbtCancel->setObjectName(QStringLiteral("bbtCancel"));
    bbtCancel->setAutoDefault(false);
    connect(bbtCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbtOK);
    buttons->addWidget(bbtCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(commBox);
    layout->addWidget(scaleBox);
    layout->addWidget(checkBox);
    layout->addLayout(buttons);
}

TdlgWeightingSettings::~TdlgWeightingSettings() {
    stopTest();
}

bool TdlgWeightingSettings::isScanningPorts() const {
    return m_portScan->running();
}

// The list follows the scan's entries in place, so that a choice made meanwhile stays.
void TdlgWeightingSettings::showPorts() {
    // An entry may carry more than the port name, so items are compared through portOf. Ports that
    // have gone are removed first, then the rest is merged by position: with items A, C and
    // entries A, B, C, A gets its new text, B goes in at 1, and C, now at 2, gets its text. This
    // needs the entries to keep their relative order from call to call.
    const QStringList entries = m_portScan->entries();
    QStringList ports;
    for (const QString& entry : entries)
        ports.append(TComPortScan::portOf(entry));
    // Noted before the list changes, because removing and inserting items can move the current
    // index.
    const bool chosen = cbxComPort->currentIndex() >= 0;
    // Runs backwards, so a removal does not shift the items still to be looked at.
    for (int i = cbxComPort->count() - 1; i >= 0; --i)
        if (!ports.contains(TComPortScan::portOf(cbxComPort->itemText(i))))
            cbxComPort->removeItem(i);
    for (int i = 0; i < entries.size(); ++i) {
        if (i < cbxComPort->count() && TComPortScan::portOf(cbxComPort->itemText(i)) == ports.at(i))
            cbxComPort->setItemText(i, entries.at(i));
        else
            cbxComPort->insertItem(i, entries.at(i));
    }
    // A combo box chooses the first item that comes into an empty list; nothing chosen stays so.
    if (!chosen)
        cbxComPort->setCurrentIndex(m_storedPort.isEmpty() ? -1 : int(ports.indexOf(m_storedPort)));
}

void TdlgWeightingSettings::portScanEnded() {
    // A failed listing leaves a lasting note beside the list; otherwise the progress text is no
    // longer needed and goes away.
    if (m_portScan->listFailed())
        lbPortScan->setText(QStringLiteral("系统没有答复串口列表"));
    else
        lbPortScan->setVisible(false);
}

void TdlgWeightingSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loading on show rather than in the constructor makes a dialog that is shown again start from
    // the stored values, not from edits that were cancelled.
    loadSettings();
}

void TdlgWeightingSettings::loadSettings() {
    using namespace ScaleConfig;
    TAppConfig& cfg = AppConfig();
    // Kept in a member because the scan may report this port only after loading; showPorts looks
    // for it on every change as long as nothing is chosen.
    m_storedPort = cfg.GetValue(PortKey).trimmed();
    // Clears the choice so that showPorts selects the stored port; it leaves an existing choice
    // alone.
    cbxComPort->setCurrentIndex(-1);
    showPorts();

    // A stored rate that is not in the list falls back to 9600; an unknown model below falls back
    // to the first one.
    const int rate = cbxBPS->findText(cfg.GetValue(BaudRateKey), Qt::MatchExactly);
    cbxBPS->setCurrentIndex(rate >= 0 ? rate : cbxBPS->findText(DefaultBaudRate, Qt::MatchExactly));

    selectRadio(rgpDataBits, cfg.GetValue(DataBitsKey), DefaultDataBits);
    selectRadio(rgpParity, cfg.GetValue(ParityKey), DefaultParity);
    selectRadio(rgpStopBits, cfg.GetValue(StopBitsKey), DefaultStopBits);

    const int model = cbxScale->findText(cfg.GetValue(ScaleModelKey).trimmed(), Qt::MatchExactly);
    cbxScale->setCurrentIndex(model >= 0 ? model : 0);

    seMinWOff->setValue(cfg.GetInt(MinDeviationKey, DefaultMinDeviation));
    seMaxWOff->setValue(cfg.GetInt(MaxDeviationKey, DefaultMaxDeviation));
    seNumOfTubes->setValue(cfg.GetInt(TubeCountKey, DefaultTubeCount));
}

bool TdlgWeightingSettings::saveSettings() {
    using namespace ScaleConfig;
    // Both checks come before the first write, so a refusal leaves the store unchanged.
    if (cbxComPort->currentIndex() < 0) {
        showMessage(QStringLiteral("没有选择串口"));
        return false;
    }
    if (cbxScale->currentIndex() < 0) {
        showMessage(QStringLiteral("没有选择电子秤品牌型号"));
        return false;
    }
    TAppConfig& cfg = AppConfig();
    // A port that did not answer in time is stored by its name: it may answer when weighing.
    cfg.SetValue(PortKey, TComPortScan::portOf(cbxComPort->currentText()));
    cfg.SetValue(BaudRateKey, cbxBPS->currentText());
    cfg.SetValue(DataBitsKey, selectedRadio(rgpDataBits));
    cfg.SetValue(ParityKey, selectedRadio(rgpParity));
    cfg.SetValue(StopBitsKey, selectedRadio(rgpStopBits));
    cfg.SetValue(ScaleModelKey, cbxScale->currentText());
    cfg.SetValue(MinDeviationKey, QString::number(seMinWOff->value()));
    cfg.SetValue(MaxDeviationKey, QString::number(seMaxWOff->value()));
    cfg.SetValue(TubeCountKey, QString::number(seNumOfTubes->value()));
    return true;
}

void TdlgWeightingSettings::bbtOKClick() {
    if (saveSettings())
        accept();
}

void TdlgWeightingSettings::sbtTestClick() {
    // Exceptions must end here, because Qt does not support them leaving a slot. startTest sets
    // Testing last, so after a failed start the flag is still false and the next click tries
    // again.
    try {
        if (Testing)
            stopTest();
        else
            startTest();
    } catch (const AppError& error) {
        showError(error.text());
    } catch (const EProgramEnding&) {
        // The program ends while the port opens: nothing more to show.
    }
}

void TdlgWeightingSettings::startTest() {
    // Starting a test stores the settings, even when the dialog is cancelled afterwards.
    if (!saveSettings())
        return;
    Recv.clear();
    // Strict, unlike the weighing dialog: a rate, data-bits or stop-bits text that is not a number
    // raises AppError, so the test does not quietly run on defaults.
    const TCommParams params = ScaleConfig::commParams(true);
    PortHandle = OpenComPort(
        params, CommThread, [this](TCommThread* sender) { onTestData(sender); },
        [this](TCommThread*) {
            // The port is closed here, inside the reader's event; the message comes after it.
            stopTest();
            // Tied to this dialog: if it is destroyed before the event loop gets to the message,
            // the message is dropped.
            QTimer::singleShot(0, this, [] { showError(TestLineLostText); });
        });
    sbtTest->setText(QStringLiteral("点击停止测试"));
    Testing = true;
}

void TdlgWeightingSettings::stopTest() {
    // Makes repeated calls harmless: the button, the lost-line event, done and the destructor may
    // each come after another has closed the port.
    if (!Testing)
        return;
    CloseComPort(PortHandle, CommThread);
    lbTest->setText(NoReading);
    setTextColor(lbTest, StableColor);
    lbUnitLb->setVisible(false);
    sbtTest->setText(QStringLiteral("点击开始测试"));
    Testing = false;
}

void TdlgWeightingSettings::done(int result) {
    stopTest();
    QDialog::done(result);
}

void TdlgWeightingSettings::onTestData(TCommThread* sender) {
    if (Recv.takeFrom(sender) == 0)
        return;
    lbUnitLb->setVisible(false);
    // Every whole frame that has come, in order: the display shows the newest.
    for (TScaleReading reading = Recv.parseNext(); reading.Status != ScaleIncomplete;
         reading = Recv.parseNext()) {
        // Repeated for each frame, since one batch can hold a frame in another unit followed by
        // one in grams; the last frame decides whether the unit mark stays.
        lbUnitLb->setVisible(false);
        switch (reading.Status) {
        case ScaleStable:
            showTestWeight(reading.Weight, true);
            break;
        case ScaleOverRange:
        case ScaleUnstable:
            showTestWeight(reading.Weight, false);
            break;
        case ScaleNotGrams:
            showTestWeight(reading.Weight, false);
            lbUnitLb->setVisible(true);
            break;
        // ScaleNotWeighingMode lands here: the previous number stays on display in its colour.
        default:
            break;
        }
    }
}

void TdlgWeightingSettings::showTestWeight(double weight, bool stable) {
    lbTest->setText(QString::number(weight, 'f', 1));
    setTextColor(lbTest, stable ? StableColor : UnstableColor);
}
