#pragma once

#include "devices/comm_utils.h"

// Serial ports through Qt SerialPort: the ports the system lists, plus the device paths named in
// TUBRIKA_EXTRA_SERIAL_PORTS (separated like PATH), for virtual ports such as pty pairs that the
// system does not list.
class TQtSerialBackend : public TSerialBackend {
public:
    static constexpr const char* ExtraPortsVariable = "TUBRIKA_EXTRA_SERIAL_PORTS";

    QStringList portNames() const override;
    PortState probe(const QString& name) const override;
    std::unique_ptr<TSerialDevice> open(const QString& name, int& errorCode, QString& errorText) override;
};
