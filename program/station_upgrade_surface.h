#pragma once

// Where the station and self-update meet: the main window as the upgrade controller's surface, and
// the controller's start with the station. The program puts them together here, so that neither the
// station knows self-update nor self-update the station; the upgrade window test does the same.

#include "app/window_messages.h"
#include "station/main_top_bar.h"
#include "station/main_window.h"
#include "update/upgrade_controller.h"
#include "update/upgrade_surface.h"

#include <QCoreApplication>
#include <QToolButton>

// The main window's top-bar buttons, its status bar's progress (through the window's own progress
// message), the whole window disabled while a transfer runs, and its close.
class TStationUpgradeSurface : public TUpgradeSurface {
public:
    explicit TStationUpgradeSurface(TfmMain& window) : m_window(window) {}

    QAbstractButton* upgradeButton() const override { return m_window.topBar()->sbtUpgradeSelf; }
    QAbstractButton* uploadButton() const override { return m_window.topBar()->sbtUploadSelf; }

    void showProgress(int percent) override {
        TProgressEvent event(percent);
        QCoreApplication::sendEvent(&m_window, &event);
    }
    void setBusy(bool busy) override { m_window.setEnabled(!busy); }
    void closeStation() override { m_window.close(); }

private:
    TfmMain& m_window;
};

// The controller looks for new versions once the station is at work: when the window reports it
// ready, or at once when it already is.
inline void startUpgradesWithStation(TfmMain& window, TUpgradeController& upgrades) {
    QObject::connect(&window, &TfmMain::stationReady, &upgrades, &TUpgradeController::start);
    if (window.connectionState() == TfmMain::ConnectionState::Ready)
        upgrades.start();
}
