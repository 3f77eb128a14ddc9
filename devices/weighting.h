#pragma once

#include "devices/scale_frame.h"

#include <QDialog>
#include <QTimer>

#include <cstdint>

class QLabel;
class QPushButton;
class TCommThread;
class TSerialDevice;

// Weighs the tubes of one layer: opens the scale's port when shown, waits for a stable total and
// closes with OK; Esc cancels. The port is closed on every way out. Every whole frame that has come
// is taken in order on each data event, so the display keeps up with the scale. A port that goes
// away, one whose driver does not open it in time, or a scale that falls silent, is shown in the
// warning line; the dialog waits for Esc.
class TdlgWeighting : public QDialog {
    Q_OBJECT
public:
    explicit TdlgWeighting(QWidget* parent = nullptr);
    ~TdlgWeighting() override;

    // After OK: the average weight of one tube in grams.
    double GetAverageWeight() const;

    // The reader thread's data event (runs on this dialog's thread).
    void onScaleData(TCommThread* sender);
    // The reader thread's event for a port that went away.
    void onScaleLost(TCommThread* sender);

    void done(int result) override;

    QLabel* lbTitle;
    QLabel* lbPaperTube;
    QLabel* lbTotalWeight;
    QLabel* lbAverageWeight;
    QLabel* lbWarning;
    QPushButton* bbtCancel;

    // Readings needed before a weight counts: the first stable one and this many equal repeats.
    static constexpr int StableRepeats = 3;
    // A total must be above this (tenths of a gram) to count; an empty pan never closes the dialog.
    static constexpr int32_t MinimumTotal = 50;
    // The scale sends several frames a second; this long without one means it is off or unplugged.
    static constexpr int SilenceMs = 3000;
    inline static const QString LineLostText = QStringLiteral("电子秤的串口已断开，请检查连接后重新称重");
    inline static const QString NoAnswerText =
        QStringLiteral("电子秤的串口打不开（没有响应），请检查串口后按ESC重新称重");
    inline static const QString SilenceText = QStringLiteral("收不到电子秤的数据，请检查电子秤和串口连接");

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openScale();
    void closeScale();
    // One frame; true when it closed the dialog.
    bool takeReading(const TScaleReading& reading);
    void showWeight(bool stable, double weight);
    void showWarning(const QString& text);

    int TubeCount;
    TCommThread* CommThread = nullptr;
    TSerialDevice* PortHandle = nullptr;
    // False before the port was opened (or tried) and after it was closed.
    bool m_portInUse = false;
    TScaleRecvBuf Recv;
    int32_t LastWeight = 99999999;
    int32_t StableCount = 0;
    // Runs while the port is open and restarts with every frame.
    QTimer m_silence;
    bool m_watchSilence = false;
};
