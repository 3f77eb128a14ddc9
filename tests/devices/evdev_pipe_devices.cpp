/*
 * Backs the device source with pipes: add() lists a device and makes its pipe, write() puts
 * input_event records in at one end, and open() hands the other end to the reading code. The
 * constructor swaps the object in as the current source and keeps the one it replaced, which the
 * destructor puts back. The path links both ends of a pipe, and `opened` settles who closes a read
 * end: the reader through close(), or the destructor.
 */
#include "tests/devices/evdev_pipe_devices.h"

#include "devices/evdev_card_input.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

EvdevPipeDevices::EvdevPipeDevices() : m_previous(EvdevCardInput::setDevices(this)) {}

EvdevPipeDevices::~EvdevPipeDevices() {
    EvdevCardInput::setDevices(m_previous);
    for (int fd : m_writeEnds)
        ::close(fd);
    // Read ends never handed out.
    for (auto it = m_readEnds.cbegin(); it != m_readEnds.cend(); ++it) {
        if (!opened.contains(it.key()))
            ::close(it.value());
    }
}

int EvdevPipeDevices::add(const QString& path, quint16 bus, quint16 vendor, quint16 product,
                          const QString& name) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        qFatal("pipe2 failed");
    EvdevDeviceInfo info;
    info.path = path;
    info.bus = bus;
    info.vendor = vendor;
    info.product = product;
    info.name = name;
    m_devices.append(info);
    m_readEnds[path] = fds[0];
    m_writeEnds[path] = fds[1];
    return fds[1];
}

void EvdevPipeDevices::write(const QString& path, quint16 type, quint16 code, qint32 value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    const int fd = m_writeEnds.value(path, -1);
    QVERIFY2(fd >= 0, qPrintable(path));
    QCOMPARE(::write(fd, &ev, sizeof ev), ssize_t(sizeof ev));
}

void EvdevPipeDevices::tap(const QString& path, quint16 code) {
    key(path, code, 1);
    write(path, EV_SYN, SYN_REPORT, 0);
    key(path, code, 0);
    write(path, EV_SYN, SYN_REPORT, 0);
}

void EvdevPipeDevices::unplug(const QString& path) {
    // The device node goes away with the device.
    m_devices.removeIf([&](const EvdevDeviceInfo& d) { return d.path == path; });
    // take() also drops the map entry, so the destructor does not close the same descriptor twice.
    // The reader sees end of file once it has drained the records still in the pipe.
    const int fd = m_writeEnds.take(path);
    if (fd >= 0)
        ::close(fd);
}

int EvdevPipeDevices::open(const QString& path, QString& error) {
    if (m_openErrors.contains(path)) {
        error = m_openErrors.value(path);
        return -1;
    }
    // A path can be open once at a time: a second open() fails like an unknown path until close()
    // removes it from `opened`.
    if (!m_readEnds.contains(path) || opened.contains(path)) {
        error = QStringLiteral("No such device");
        return -1;
    }
    opened << path;
    return m_readEnds.value(path);
}

bool EvdevPipeDevices::grab(int fd, QString& error) {
    if (!m_grabError.isEmpty()) {
        error = m_grabError;
        return false;
    }
    grabbed << fd;
    return true;
}

void EvdevPipeDevices::close(int fd) {
    closed << fd;
    for (auto it = m_readEnds.begin(); it != m_readEnds.end(); ++it) {
        if (it.value() == fd) {
            // A later open() of the same path gets a fresh pipe, as a device reopened would.
            opened.removeOne(it.key());
            // After unplug() the path has no write end, so the close below gets -1 and merely
            // fails with EBADF.
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) == 0) {
                ::close(m_writeEnds.value(it.key(), -1));
                it.value() = fds[0];
                m_writeEnds[it.key()] = fds[1];
            }
            break;
        }
    }
    ::close(fd);
}
