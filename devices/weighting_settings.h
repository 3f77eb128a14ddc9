#pragma once

#include "devices/scale_frame.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class TComPortScan;
class TCommThread;
class TSerialDevice;

// The scale's port and line settings, the scale model, the allowed tube-weight deviation and the
// number of tubes weighed together, with a live test of the port. The port list fills in the
// background as the ports answer (TComPortScan); the dialog is usable meanwhile.
class TdlgWeightingSettings : public QDialog {
    Q_OBJECT
public:
    explicit TdlgWeightingSettings(QWidget* parent = nullptr);
    ~TdlgWeightingSettings() override;

    // Stores the controls' values; false with a message when no port or no scale model is chosen.
    bool saveSettings();
    void startTest();
    void stopTest();
    bool isTesting() const { return Testing; }
    // The ports are still being checked.
    bool isScanningPorts() const;

    // The reader thread's data event while testing.
    void onTestData(TCommThread* sender);

    void done(int result) override;

    QComboBox* cbxComPort;
    QComboBox* cbxBPS;
    QGroupBox* rgpDataBits;
    QGroupBox* rgpParity;
    QGroupBox* rgpStopBits;
    QComboBox* cbxScale;
    QSpinBox* seMinWOff;
    QSpinBox* seMaxWOff;
    QSpinBox* seNumOfTubes;
    QPushButton* sbtTest;
    QLabel* lbTest;
    QLabel* lbUnitLb;
    QLabel* lbPortScan;
    QPushButton* bbtOK;
    QPushButton* bbtCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadSettings();
    void sbtTestClick();
    void bbtOKClick();
    void showTestWeight(double weight, bool stable);
    void showPorts();
    void portScanEnded();

    bool Testing = false;
    TCommThread* CommThread = nullptr;
    TSerialDevice* PortHandle = nullptr;
    TScaleRecvBuf Recv;
    TComPortScan* m_portScan;
    // The stored port, chosen once it is listed unless another was chosen first.
    QString m_storedPort;
};
