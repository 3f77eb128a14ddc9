#pragma once

#include "devices/evdev_devices.h"

#include <QMap>
#include <QStringList>

#include <linux/input.h>

// Input devices for tests: each listed device is a pipe whose write end the test holds, so real
// input_event records reach the same reading code as the system's devices.
class EvdevPipeDevices : public EvdevDevices {
public:
    EvdevPipeDevices();           // installs itself
    ~EvdevPipeDevices() override; // restores the previous source, closes the write ends

    // Adds a device; returns the write end of its pipe.
    int add(const QString& path, quint16 bus, quint16 vendor, quint16 product, const QString& name = {});
    // Makes open() fail for the path with that reason.
    void refuseOpen(const QString& path, const QString& reason) { m_openErrors[path] = reason; }
    // Makes grab() fail with that reason.
    void refuseGrab(const QString& reason) { m_grabError = reason; }

    // Writes one record to the device's pipe.
    void write(const QString& path, quint16 type, quint16 code, qint32 value);
    void key(const QString& path, quint16 code, qint32 value) { write(path, EV_KEY, code, value); }
    // A key press and release followed by their SYN reports, as a keyboard sends them.
    void tap(const QString& path, quint16 code);
    // Takes the device away: it leaves the list and its write end closes, so the reader sees it go.
    void unplug(const QString& path);

    QList<EvdevDeviceInfo> list() override { return m_devices; }
    int open(const QString& path, QString& error) override;
    bool grab(int fd, QString& error) override;
    void close(int fd) override;

    QStringList opened; // paths, in order of successful opens
    QList<int> grabbed; // descriptors grabbed
    QList<int> closed;  // descriptors closed
    int writeEnd(const QString& path) const { return m_writeEnds.value(path, -1); }

private:
    QList<EvdevDeviceInfo> m_devices;
    QMap<QString, int> m_readEnds;
    QMap<QString, int> m_writeEnds;
    QMap<QString, QString> m_openErrors;
    QString m_grabError;
    EvdevDevices* m_previous;
};
