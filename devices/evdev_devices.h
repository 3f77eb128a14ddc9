#pragma once

#include <QList>
#include <QString>

// One Linux input device (/dev/input/eventN).
struct EvdevDeviceInfo {
    QString path;
    quint16 bus = 0;
    quint16 vendor = 0;
    quint16 product = 0;
    QString name;

    // The device's name in the form of a Windows HID device path, so that the configured fragment
    // "\\?\HID#VID_FFFF&PID_0035" finds the same USB reader on both platforms.
    QString identity() const;
};

// "\\?\HID#VID_vvvv&PID_pppp&BUS_bbbb#eventN": ids in four upper-case hex digits, then the device
// file's name.
QString evdevIdentity(quint16 bus, quint16 vendor, quint16 product, const QString& path);
// Whether the device with that identity is the configured reader: the fragment occurs in it,
// letter case counting. An empty fragment names no device: guessing could take the ordinary keyboard.
bool matchesCardReader(const QString& identity, const QString& fragment);

// Finding and opening input devices; the program uses the system's, tests feed pipes.
class EvdevDevices {
public:
    virtual ~EvdevDevices() = default;
    virtual QList<EvdevDeviceInfo> list() = 0;
    // A descriptor to read input_event records from, or -1 with the reason in error.
    virtual int open(const QString& path, QString& error) = 0;
    // Takes the device for this descriptor alone, so its keys reach no other reader.
    virtual bool grab(int fd, QString& error) = 0;
    // Releases the grab and closes.
    virtual void close(int fd) = 0;
};

// The system's devices: the event* files of a folder, identified by EVIOCGID, or by the sysfs
// entries when a device cannot be opened.
class SystemEvdevDevices : public EvdevDevices {
public:
    explicit SystemEvdevDevices(const QString& inputDir = QStringLiteral("/dev/input"),
                                const QString& sysDir = QStringLiteral("/sys/class/input"));
    QList<EvdevDeviceInfo> list() override;
    int open(const QString& path, QString& error) override;
    bool grab(int fd, QString& error) override;
    void close(int fd) override;

private:
    void readSysfs(EvdevDeviceInfo& info, const QString& eventName) const;

    QString m_inputDir;
    QString m_sysDir;
};
