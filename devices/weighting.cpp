/*
 * Weighs several tubes together and accepts once the total has settled. Showing the dialog queues
 * openScale, which gives the reader thread two callbacks: onScaleData moves the bytes into Recv
 * and passes whole frames one by one to takeReading, and onScaleLost reports a port that went
 * away. takeReading follows the stable totals in LastWeight and StableCount and accepts when they
 * repeat. Accepting and rejecting both run through done, which closes the port first; m_portInUse
 * tells whether there is anything to close. GetAverageWeight is meant to be read after acceptance.
 */
#include "devices/weighting.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "app/prompter.h"
#include "app/window_wait.h"
#include "devices/comm_utils.h"
#include "devices/scale_config.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QColor StableColor(0x00, 0xFF, 0x00);
const QColor UnstableColor(0xFF, 0x00, 0x00);

QLabel* makeLabel(const QString& name, const QString& text, const QColor& fore, const QColor& back,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, fore);
    palette.setColor(QPalette::Window, back);
    label->setPalette(palette);
    return label;
}

void setTextColor(QLabel* label, const QColor& color) {
    // Starts from the label's current palette, so the background that makeLabel set stays.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

TdlgWeighting::TdlgWeighting(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), TubeCount(ScaleConfig::tubeCount()) {
    setObjectName(QStringLiteral("dlgWeighting"));
    setWindowTitle(QStringLiteral("纸管称重"));
    setWindowOpacity(0.95);
    setAutoFillBackground(true);

    lbTitle = makeLabel(
        QStringLiteral("lbTitle"),
        formatText(QStringLiteral("请在台秤上放置%d个纸管，然后等待重量稳定"), {QString::number(TubeCount)}),
        Qt::yellow, QColor(0x00, 0x33, 0x99), this);
    lbTitle->setAlignment(Qt::AlignCenter);
    lbTitle->setMargin(8);
    QFont titleFont = lbTitle->font();
    titleFont.setPointSize(14);
    titleFont.setBold(true);
    lbTitle->setFont(titleFont);

    lbPaperTube = makeLabel(QStringLiteral("lbPaperTube"), QString(), Qt::black, Qt::yellow, this);
    lbPaperTube->setMargin(4);
    QFont tubeFont = lbPaperTube->font();
    tubeFont.setPointSize(12);
    lbPaperTube->setFont(tubeFont);

    auto* totalCaption = new QLabel(QStringLiteral("总 克 重"), this);
    QFont captionFont = totalCaption->font();
    captionFont.setPointSize(16);
    captionFont.setBold(true);
    totalCaption->setFont(captionFont);

    lbTotalWeight =
        makeLabel(QStringLiteral("lbTotalWeight"), QStringLiteral("--------"), StableColor, Qt::black, this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSize(36);
    digits.setBold(true);
    lbTotalWeight->setFont(digits);
    lbTotalWeight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbTotalWeight->setMargin(6);
    lbTotalWeight->setMinimumWidth(QFontMetrics(digits).horizontalAdvance(QStringLiteral("-99999.9")) + 16);

    lbAverageWeight = new QLabel(QStringLiteral("平均克重："), this);
    lbAverageWeight->setObjectName(QStringLiteral("lbAverageWeight"));
    QFont averageFont = lbAverageWeight->font();
    averageFont.setPointSize(14);
    averageFont.setBold(true);
    lbAverageWeight->setFont(averageFont);

    lbWarning = makeLabel(QStringLiteral("lbWarning"), QString(), Qt::white, Qt::red, this);
    lbWarning->setAlignment(Qt::AlignCenter);
    lbWarning->setMargin(4);
    lbWarning->setVisible(false);

    bbtCancel = new QPushButton(QStringLiteral("按ESC取消称重"), this);
    bbtCancel->setObjectName(QStringLiteral("bbtCancel"));
    // A push button in a dialog takes Enter by default; here that would cancel the weighing.
    bbtCancel->setAutoDefault(false);
    connect(bbtCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(totalCaption);
    totalRow->addWidget(lbTotalWeight, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitle);
    layout->addWidget(lbPaperTube);
    layout->addLayout(totalRow);
    layout->addWidget(lbAverageWeight);
    layout->addWidget(lbWarning);
    layout->addWidget(bbtCancel, 0, Qt::AlignHCenter);

    m_silence.setSingleShot(true);
    m_silence.setInterval(SilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { showWarning(SilenceText); });
}

// Covers a dialog destroyed without passing through done. After a normal close m_portInUse is
// false and the port is not touched again.
TdlgWeighting::~TdlgWeighting() {
    closeScale();
}

double TdlgWeighting::GetAverageWeight() const {
    // LastWeight is in tenths of a gram: 2001 with 4 tubes gives 200.1 / 4 = 50.025, unrounded,
    // while the label shows 50.0. tubeCount is at least one, so the division is defined.
    return LastWeight / 10.0 / ScaleConfig::tubeCount();
}

void TdlgWeighting::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Opened once the window is up, so that a failure can close it again.
    QTimer::singleShot(0, this, &TdlgWeighting::openScale);
}

// Port and thread stay in locals until the open call returns, because the dialog may be closed
// during the wait. closeScale then finds no new handles in the members, and this method must
// release them itself.
void TdlgWeighting::openScale() {
    if (m_portInUse || !isVisible())
        return;
    // Drops bytes left from an earlier showing, so an old frame cannot count as a new reading.
    Recv.clear();
    try {
        const TCommParams params = ScaleConfig::commParams();
        // Set before the call, since events are handled while the port opens: a second openScale
        // returns at once, and closeScale signals a cancel by clearing the flag.
        m_portInUse = true;
        bool noAnswer = false;
        TCommThread* thread = nullptr;
        // The window goes on while the driver opens the port, for a bounded time.
        TSerialDevice* port = OpenComPort(
            params, thread, [this](TCommThread* sender) { onScaleData(sender); },
            [this](TCommThread* sender) { onScaleLost(sender); }, &noAnswer);
        if (!m_portInUse || !isVisible()) {
            // Closed while the port opened.
            CloseComPort(port, thread);
            m_portInUse = false;
            return;
        }
        PortHandle = port;
        CommThread = thread;
        if (noAnswer)
            showWarning(NoAnswerText);
        // Silence is watched only on an open port, so the no-answer warning is not replaced by the
        // silence text.
        m_watchSilence = PortHandle != nullptr;
        if (m_watchSilence)
            m_silence.start();
    } catch (const EProgramEnding&) {
        closeScale();
        reject();
    } catch (const std::exception& error) {
        closeScale();
        const auto* appError = dynamic_cast<const AppError*>(&error);
        const QString text = appError ? appError->text() : QString::fromLocal8Bit(error.what());
        showError(QStringLiteral("由于出现意外错误，现在无法称重。\r\n") + text);
        reject();
    }
}

void TdlgWeighting::closeScale() {
    m_watchSilence = false;
    m_silence.stop();
    if (!m_portInUse)
        return;
    CloseComPort(PortHandle, CommThread);
    m_portInUse = false;
}

void TdlgWeighting::done(int result) {
    // Comes before the base class hides the dialog and emits its signals, so whoever reacts to
    // them finds the port closed.
    closeScale();
    QDialog::done(result);
}

void TdlgWeighting::onScaleData(TCommThread* sender) {
    if (Recv.takeFrom(sender) == 0)
        return;
    // One event may bring several frames or a part of one. ScaleIncomplete ends the loop and
    // leaves the partial bytes in Recv for the next event. True from takeReading means the dialog
    // has been accepted, so the frames left over are not looked at.
    for (;;) {
        const TScaleReading reading = Recv.parseNext();
        if (reading.Status == ScaleIncomplete)
            return;
        if (m_watchSilence)
            m_silence.start();
        if (takeReading(reading))
            return;
    }
}

void TdlgWeighting::onScaleLost(TCommThread*) {
    // Cleared so that frames still arriving from the buffer cannot restart the timer and put the
    // silence text over this warning.
    m_watchSilence = false;
    m_silence.stop();
    showWarning(LineLostText);
}

bool TdlgWeighting::takeReading(const TScaleReading& reading) {
    // Tenths of a gram, so that equal readings compare exactly. Clamped: frames with an odd
    // decimal-point code can carry readings beyond what 32 bits hold.
    const int32_t w =
        int32_t(std::nearbyint(std::clamp(reading.Weight * 10, double(INT32_MIN), double(INT32_MAX))));
    const double x = w / 10.0;
    switch (reading.Status) {
    case ScaleStable:
        lbWarning->setVisible(false);
        showWeight(true, x);
        // The first 200.0 g stores 2000 with a count of 0; three more equal readings raise the
        // count to 3 and accept. A reading of 200.1 g starts over. The total must exceed 50
        // tenths, so 5.0 g is not accepted but 5.1 g can be.
        if (w == LastWeight) {
            ++StableCount;
            if (StableCount >= StableRepeats && LastWeight > MinimumTotal) {
                accept();
                return true;
            }
        } else {
            StableCount = 0;
            LastWeight = w;
        }
        break;
    case ScaleUnstable:
        showWeight(false, x);
        break;
    case ScaleOverRange:
        showWarning(QStringLiteral("超出量程"));
        break;
    case ScaleNotWeighingMode:
        showWarning(QStringLiteral("电子秤当前不是称重模式，请设置电子秤"));
        break;
    case ScaleNotGrams:
        showWarning(QStringLiteral("电子秤重量单位不是克，请设置电子秤"));
        break;
    default:
        break;
    }
    return false;
}

void TdlgWeighting::showWeight(bool stable, double weight) {
    const QColor color = stable ? StableColor : UnstableColor;
    lbTotalWeight->setText(QString::number(weight, 'f', 1));
    setTextColor(lbTotalWeight, color);
    // TubeCount was read when the dialog was built, so the divisor matches the number in the
    // title.
    lbAverageWeight->setText(
        formatText(QStringLiteral("平均克重：%s"), {QString::number(weight / TubeCount, 'f', 1)}));
    setTextColor(lbAverageWeight, color);
    if (stable)
        lbWarning->setVisible(false);
    else
        showWarning(QStringLiteral("重量尚未稳定"));
}

void TdlgWeighting::showWarning(const QString& text) {
    lbWarning->setText(text);
    lbWarning->setVisible(true);
}
