/*
 * Input devices are listed here with their ids and names, and opened, grabbed and closed on
 * request. list() asks each device itself through a short-lived descriptor and falls back to
 * readSysfs() when that fails. The ids and the file name then make up the identity string in which
 * matchesCardReader() looks for the configured fragment.
 */
#include "devices/evdev_devices.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// 0x35 becomes "0035"; the padding keeps the ids at a fixed width, as the fragment is compared as
// text.
QString hex4(quint16 v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A missing file, an unreadable one and text that is not hexadecimal all give 0.
quint16 readHexFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const uint v = file.readAll().trimmed().toUInt(&ok, 16);
    return ok ? quint16(v) : 0;
}

} // namespace

// Bus 3, vendor FFFF, product 0035 and "/dev/input/event5" give
// "\\?\HID#VID_FFFF&PID_0035&BUS_0003#event5".
QString evdevIdentity(quint16 bus, quint16 vendor, quint16 product, const QString& path) {
    return QStringLiteral("\\\\?\\HID#VID_%1&PID_%2&BUS_%3#%4")
        .arg(hex4(vendor), hex4(product), hex4(bus), path.section(QLatin1Char('/'), -1));
}

QString EvdevDeviceInfo::identity() const {
    return evdevIdentity(bus, vendor, product, path);
}

bool matchesCardReader(const QString& identity, const QString& fragment) {
    // contains() is true for an empty string, so without the first test an empty fragment would
    // match every device.
    return !fragment.isEmpty() && identity.contains(fragment, Qt::CaseSensitive);
}

SystemEvdevDevices::SystemEvdevDevices(const QString& inputDir, const QString& sysDir)
    : m_inputDir(inputDir), m_sysDir(sysDir) {}

QList<EvdevDeviceInfo> SystemEvdevDevices::list() {
    QList<EvdevDeviceInfo> devices;
    const QDir dir(m_inputDir);
    // QDir::System is needed because device nodes are not regular files.
    QStringList names = dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    // event2 before event10.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString& name : names) {
        EvdevDeviceInfo info;
        info.path = dir.filePath(name);
        // Opened just to ask for ids and name, without a grab, so ordinary keyboards keep working
        // while they are listed.
        const int fd = ::open(QFile::encodeName(info.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        bool identified = false;
        if (fd >= 0) {
            input_id id{};
            if (::ioctl(fd, EVIOCGID, &id) == 0) {
                info.bus = id.bustype;
                info.vendor = id.vendor;
                info.product = id.product;
                identified = true;
                char deviceName[256] = {};
                // The zeroed buffer is one byte longer than the size passed, so the name is always
                // terminated.
                if (::ioctl(fd, EVIOCGNAME(sizeof deviceName - 1), deviceName) >= 0)
                    info.name = QString::fromUtf8(deviceName);
            }
            ::close(fd);
        }
        // Without the right to open the device its ids still show in sysfs.
        if (!identified)
            readSysfs(info, name);
        // A device that neither way identified is listed too, with ids of 0.
        devices.append(info);
    }
    return devices;
}

void SystemEvdevDevices::readSysfs(EvdevDeviceInfo& info, const QString& eventName) const {
    // For event5 and the default folder this is "/sys/class/input/event5/device/".
    const QString base = m_sysDir + QLatin1Char('/') + eventName + QStringLiteral("/device/");
    info.bus = readHexFile(base + QStringLiteral("id/bustype"));
    info.vendor = readHexFile(base + QStringLiteral("id/vendor"));
    info.product = readHexFile(base + QStringLiteral("id/product"));
    QFile nameFile(base + QStringLiteral("name"));
    if (nameFile.open(QIODevice::ReadOnly))
        info.name = QString::fromUtf8(nameFile.readAll().trimmed());
}

int SystemEvdevDevices::open(const QString& path, QString& error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        error = errnoText(errno);
    return fd;
}

bool SystemEvdevDevices::grab(int fd, QString& error) {
    // The grab fails when another descriptor already holds one on the device.
    if (::ioctl(fd, EVIOCGRAB, 1) == 0)
        return true;
    error = errnoText(errno);
    return false;
}

// The result of the release is ignored, since a descriptor whose grab failed is closed through
// here as well.
void SystemEvdevDevices::close(int fd) {
    ::ioctl(fd, EVIOCGRAB, 0);
    ::close(fd);
}
