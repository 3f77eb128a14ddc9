/*
 * Matching input devices are turned here into calls of processKey() on a reader object. attach()
 * and rescan() open and grab them; a socket notifier per device then drives readDevice(), whose
 * bytes pass through that device's EvdevKeyStream to the reader target() picks. m_open holds the
 * open devices, m_refused the paths whose failure to open has been recorded, and both are keyed by
 * device path. target() and updateRescan() look at Readers() rather than at the reader given to
 * attach(), so a reader counts for them only while it is in that list.
 */
#include "devices/evdev_card_input.h"

#include "app/app_logger.h"
#include "devices/evdev_keymap.h"
#include "devices/win_rawinput.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace {

// Null stands for the system's devices; devices() checks it at each call.
EvdevDevices* g_devices = nullptr;

EvdevDevices& systemDevices() {
    static SystemEvdevDevices devices;
    return devices;
}

} // namespace

void EvdevKeyStream::take(const char* data, qsizetype size,
                          const std::function<void(int virtualKey, bool down)>& key) {
    m_partial.append(data, size);
    qsizetype used = 0;
    // With records of 24 bytes, as on 64-bit Linux, a read of 30 bytes gives one record and leaves
    // 6 waiting; 18 more bytes complete the second.
    while (m_partial.size() - used >= qsizetype(sizeof(input_event))) {
        input_event ev;
        // Copied out rather than cast, because the bytes at this offset need not be aligned for an
        // input_event.
        std::memcpy(&ev, m_partial.constData() + used, sizeof ev);
        used += qsizetype(sizeof ev);
        // value 0 release, 1 press, 2 auto-repeat (another press, as on Windows).
        if (ev.type != EV_KEY || ev.value < 0 || ev.value > 2)
            continue;
        // A key without a virtual-key code is passed on too, as 0.
        key(evdevKeyToVirtualKey(ev.code), ev.value != 0);
    }
    // Cut off once after the loop, so the rest is not shifted for every record.
    m_partial.remove(0, used);
}

EvdevCardInput& EvdevCardInput::instance() {
    static EvdevCardInput input;
    return input;
}

// Swap the source while no device is open: closeDevice() closes a descriptor through whichever
// source is installed at that moment.
EvdevDevices* EvdevCardInput::setDevices(EvdevDevices* devices) {
    EvdevDevices* previous = g_devices;
    g_devices = devices;
    return previous;
}

EvdevCardInput::~EvdevCardInput() {
    if (m_rescan)
        m_rescan->stop();
    while (!m_open.empty())
        closeDevice(m_open.size() - 1);
}

EvdevDevices& EvdevCardInput::devices() {
    return g_devices ? *g_devices : systemDevices();
}

QStringList EvdevCardInput::openPaths() const {
    QStringList paths;
    for (const auto& device : m_open)
        paths << device->info.path;
    return paths;
}

bool EvdevCardInput::rescanning() const {
    return m_rescan && m_rescan->isActive();
}

void EvdevCardInput::attach(TRawInputKeyboard* reader) {
    const QString& fragment = reader->deviceName();
    if (fragment.isEmpty()) {
        AppLog().Error(QStringLiteral("读卡器设备名称为空，不使用读卡器"));
        return;
    }
    bool found = false;
    for (const EvdevDeviceInfo& info : devices().list()) {
        const QString identity = info.identity();
        AppLog().InfoFmt(QStringLiteral("HID Keyboard device name: %s"), identity);
        if (!matchesCardReader(identity, fragment))
            continue;
        // Set before the device is opened, so a reader that is present but refused is not also
        // logged as not found.
        found = true;
        const bool alreadyOpen = std::any_of(m_open.begin(), m_open.end(),
                                             [&](const auto& d) { return d->info.path == info.path; });
        // A device already open for another reader is shared, not opened twice. A failure logged
        // here is remembered, which keeps the following rescans quiet about it.
        if (!alreadyOpen && !openDevice(info))
            m_refused.insert(info.path);
    }
    if (!found)
        AppLog().ErrorFmt(QStringLiteral("未找到读卡器设备[%s]，读卡器不可用"), fragment);
    updateRescan();
}

void EvdevCardInput::detach(TRawInputKeyboard* reader) {
    // Runs backwards because closeDevice() erases the entry, which would shift the indexes still
    // to be visited.
    for (std::size_t i = m_open.size(); i-- > 0;) {
        // The leaving reader is excluded explicitly, so the result is the same whether or not it
        // is still in Readers().
        if (!target(m_open[i]->identity, reader))
            closeDevice(i);
    }
    updateRescan(reader);
}

void EvdevCardInput::rescan() {
    QSet<QString> present;
    for (const EvdevDeviceInfo& info : devices().list()) {
        present.insert(info.path);
        if (!target(info.identity()))
            continue;
        const bool alreadyOpen = std::any_of(m_open.begin(), m_open.end(),
                                             [&](const auto& d) { return d->info.path == info.path; });
        if (alreadyOpen)
            continue;
        // A path that failed before is tried again at each rescan, but quietly: if event5 is
        // refused, the first failure is logged and later ones are not until it opens or
        // disappears.
        if (openDevice(info, m_refused.contains(info.path)))
            m_refused.remove(info.path);
        else
            m_refused.insert(info.path);
    }
    // A device that went away is reported again should it come back and fail once more.
    m_refused.intersect(present);
    updateRescan();
}

void EvdevCardInput::updateRescan(const TRawInputKeyboard* leaving) {
    const bool missing =
        std::any_of(Readers().begin(), Readers().end(), [&](const TRawInputKeyboard* reader) {
            // A reader with an empty device name can never be matched, so it must not keep the
            // timer running.
            return reader != leaving && !reader->deviceName().isEmpty() &&
                   std::none_of(m_open.begin(), m_open.end(), [&](const auto& d) {
                       return matchesCardReader(d->identity, reader->deviceName());
                   });
        });
    if (!missing) {
        if (m_rescan)
            m_rescan->stop();
        return;
    }
    if (!m_rescan) {
        m_rescan = std::make_unique<QTimer>();
        m_rescan->setInterval(RescanIntervalMs);
        QObject::connect(m_rescan.get(), &QTimer::timeout, [this] { rescan(); });
    }
    // start() on a running timer would begin its interval anew and put off the next rescan.
    if (!m_rescan->isActive())
        m_rescan->start();
}

bool EvdevCardInput::openDevice(const EvdevDeviceInfo& info, bool quiet) {
    const QString identity = info.identity();
    QString error;
    const int fd = devices().open(info.path, error);
    if (fd < 0) {
        if (!quiet)
            AppLog().ErrorFmt(QStringLiteral("无法读取读卡器设备[%s]（%s）：%s。当前用户需要读取该设备的权限"
                                             "（见 udev 规则 70-tubrika-card-reader.rules），读卡器不可用"),
                              identity, info.path, error);
        return false;
    }
    if (!devices().grab(fd, error)) {
        // Read without the grab, the card number would also be typed into the focused widget.
        if (!quiet)
            AppLog().ErrorFmt(QStringLiteral("无法独占读卡器设备[%s]（%s）：%s，读卡器不可用"), identity,
                              info.path, error);
        // Nothing of the failed attempt is kept, so a later rescan can start over with open().
        devices().close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto device = std::make_unique<OpenDevice>();
    device->info = info;
    device->identity = identity;
    device->fd = fd;
    device->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
    // The plain pointer stays valid while m_open grows or shrinks, since the vector moves the
    // unique_ptr and not the OpenDevice itself.
    OpenDevice* raw = device.get();
    QObject::connect(device->notifier, &QSocketNotifier::activated, [this, raw] { readDevice(raw); });
    m_open.push_back(std::move(device));
    AppLog().InfoFmt(QStringLiteral("读卡器设备[%s]（%s）已打开"), identity,
                     info.name.isEmpty() ? info.path : info.path + QLatin1Char(' ') + info.name);
    return true;
}

void EvdevCardInput::closeDevice(std::size_t index) {
    // Moved out first, so the device stays alive to the end of this method although m_open no
    // longer lists it.
    std::unique_ptr<OpenDevice> device = std::move(m_open[index]);
    m_open.erase(m_open.begin() + std::ptrdiff_t(index));
    // The notifier may be the one whose signal is running.
    device->notifier->setEnabled(false);
    device->notifier->deleteLater();
    // Closed only after the notifier is disabled, so the notifier never watches a closed
    // descriptor.
    devices().close(device->fd);
}

void EvdevCardInput::readDevice(OpenDevice* device) {
    char buffer[sizeof(input_event) * 64];
    // Reads until the descriptor is empty; the normal way out is EAGAIN, which is why openDevice()
    // makes it non-blocking.
    for (;;) {
        const ssize_t n = ::read(device->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            const QString reason =
                n == 0 ? QStringLiteral("设备已关闭") : QString::fromLocal8Bit(std::strerror(errno));
            AppLog().ErrorFmt(QStringLiteral("读卡器设备[%s]已断开：%s"), device->identity, reason);
            for (std::size_t i = 0; i < m_open.size(); ++i) {
                if (m_open[i].get() == device) {
                    // This destroys the device, so nothing below may use it.
                    closeDevice(i);
                    break;
                }
            }
            // Unplugged: watch for it to come back.
            updateRescan();
            return;
        }
        // The reader is looked up for each key, so a change of readers takes effect within one
        // read. Keys that no reader claims are dropped.
        device->keys.take(buffer, qsizetype(n), [&](int virtualKey, bool down) {
            if (TRawInputKeyboard* reader = target(device->identity))
                reader->processKey(virtualKey, down);
        });
    }
}

// Goes from the end of the list: with readers A and B both naming the device, B gets the keys, and
// with B as leaving the result is A.
TRawInputKeyboard* EvdevCardInput::target(const QString& identity, const TRawInputKeyboard* leaving) const {
    const QList<TRawInputKeyboard*>& readers = Readers();
    for (auto it = readers.crbegin(); it != readers.crend(); ++it) {
        if (*it != leaving && matchesCardReader(identity, (*it)->deviceName()))
            return *it;
    }
    return nullptr;
}
