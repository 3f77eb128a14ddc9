#pragma once

#include "devices/weighting_settings.h"

#include <QTest>

// Waits for the settings dialog's port list to be complete: the ports are checked in the background.
inline bool portsChecked(const TdlgWeightingSettings& dlg) {
    return QTest::qWaitFor([&dlg] { return !dlg.isScanningPorts(); }, 10000);
}
