#pragma once

#include "devices/scale_frame.h"

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class TCommThread;
class TSerialDevice;

// Weighs the tubes of one layer: opens the scale's port when shown, waits for a stable total and
// closes with OK; Esc cancels. The port is closed on every way out.
class TdlgWeighting : public QDialog {
    Q_OBJECT
public:
    explicit TdlgWeighting(QWidget* parent = nullptr);
    ~TdlgWeighting() override;

    // After OK: the average weight of one tube in grams.
    double GetAverageWeight() const;

    // The reader thread's data event (runs on this dialog's thread).
    void onScaleData(TCommThread* sender);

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openScale();
    void closeScale();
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
};
