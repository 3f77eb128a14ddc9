#pragma once

#include "devices/evdev_devices.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;
class TRawInputKeyboard;

// The key records of an input device's byte stream, in reads cut anywhere: every whole input_event
// record of type EV_KEY (value 0 release, 1 press, 2 auto-repeat, another press) goes to the key
// function as a virtual key; the start of a record cut by a read waits for the next read.
class EvdevKeyStream {
public:
    void take(const char* data, qsizetype size, const std::function<void(int virtualKey, bool down)>& key);
    // The bytes of a cut record, waiting for their rest.
    qsizetype waiting() const { return m_partial.size(); }

private:
    QByteArray m_partial;
};

// The Linux side of the card reader: finds the reader among the input devices by the configured
// fragment of its device name, grabs it so that its keystrokes never reach the focused widget,
// reads its input_event records on the GUI thread and hands each key to a reader object.
//
// One process-wide instance. A device stays open while some live reader names it; its keys go to
// the latest such reader (a dialog's reader takes the card from the main window's while it lives).
// Ordinary keyboards are never opened for reading nor grabbed. When a device cannot be opened or
// grabbed the reason goes to the log and the program goes on without it.
//
// While a reader has no device (none at attach, or its device was unplugged) the device list is
// looked at again every RescanIntervalMs, so a reader plugged in (again) is taken up without a
// restart. Rescans log only what changes: a device opened, or one that cannot be opened.
class EvdevCardInput {
public:
    static constexpr int RescanIntervalMs = 1000;

    static EvdevCardInput& instance();
    // Installs the device source (not owned; nullptr: the system's) and returns the previous one.
    static EvdevDevices* setDevices(EvdevDevices* devices);

    ~EvdevCardInput();

    void attach(TRawInputKeyboard* reader);
    void detach(TRawInputKeyboard* reader);

    // Paths of the devices open for reading, in opening order.
    QStringList openPaths() const;
    // Whether the device list is being watched for a reader to come.
    bool rescanning() const;
    // Looks at the device list now and opens the readers' devices that are not open yet.
    void rescan();

private:
    struct OpenDevice {
        EvdevDeviceInfo info;
        QString identity;
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        EvdevKeyStream keys;
    };

    EvdevCardInput() = default;
    EvdevDevices& devices();
    // False when it could not be opened; the reason is logged unless quiet.
    bool openDevice(const EvdevDeviceInfo& info, bool quiet = false);
    // Starts the rescan while some reader (other than leaving) lacks a device, stops it otherwise.
    void updateRescan(const TRawInputKeyboard* leaving = nullptr);
    void closeDevice(std::size_t index);
    void readDevice(OpenDevice* device);
    TRawInputKeyboard* target(const QString& identity, const TRawInputKeyboard* leaving = nullptr) const;

    std::vector<std::unique_ptr<OpenDevice>> m_open;
    std::unique_ptr<QTimer> m_rescan;
    // Devices whose failure to open has been logged; logged again only after they went away.
    QSet<QString> m_refused;
};
