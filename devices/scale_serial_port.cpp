/*
 * Implements the serial backend and its device on QSerialPort. The backend lists ports, probes one
 * by opening it briefly, and opens one at 9600 8N1, handing the port over to a TQtSerialDevice
 * that owns it from then on. The caller sets the real line parameters with setLine and polls read,
 * which blocks for a bounded time and tells silence (0) from a vanished device (LineLost); after
 * LineLost, lostReason holds the text.
 */
#include "devices/scale_serial_port.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {

// On an unsupported count the returned Data8 is only a filler, so the caller has to check ok
// before using it.
QSerialPort::DataBits dataBitsOf(int bits, bool& ok) {
    ok = true;
    switch (bits) {
    case 5:
        return QSerialPort::Data5;
    case 6:
        return QSerialPort::Data6;
    case 7:
        return QSerialPort::Data7;
    case 8:
        return QSerialPort::Data8;
    default:
        ok = false;
        return QSerialPort::Data8;
    }
}

// The codes are those of TCommParams as commParams fills them: 1 odd, 2 even, anything else none.
QSerialPort::Parity parityOf(int parity) {
    switch (parity) {
    case 1:
        return QSerialPort::OddParity;
    case 2:
        return QSerialPort::EvenParity;
    default:
        return QSerialPort::NoParity;
    }
}

class TQtSerialDevice : public TSerialDevice {
public:
    explicit TQtSerialDevice(std::unique_ptr<QSerialPort> port) : m_port(std::move(port)) {}

    bool setLine(const TCommParams& params) override {
        bool ok = m_port->setBaudRate(params.BaudRate);
        bool bitsOk = false;
        const QSerialPort::DataBits bits = dataBitsOf(params.DataBits, bitsOk);
        // The setter stands before "&& ok" here and below, so an earlier refusal does not keep the
        // later settings from being applied. Only an unsupported bit count skips its own setter.
        ok = bitsOk && m_port->setDataBits(bits) && ok;
        ok = m_port->setParity(parityOf(params.Parity)) && ok;
        ok = m_port->setStopBits(params.StopBits < 2 ? QSerialPort::OneStop : QSerialPort::TwoStop) && ok;
        ok = m_port->setFlowControl(QSerialPort::NoFlowControl) && ok;
        // A refused setting would otherwise leave its error behind for read to find.
        m_port->clearError();
        return ok;
    }

    void purgeInput() override {
        // Both calls are there to empty the driver's queue as well as whatever Qt has already
        // buffered.
        m_port->clear(QSerialPort::Input);
        m_port->readAll();
    }

    // Gathers bytes until maximum is reached or timeoutMs has run out; the one clock covers all
    // waits of the call. With 100 ms allowed and 30 ms used, the next wait gets at most 70. Bytes
    // already buffered are taken without waiting, even with a timeout of 0.
    int read(uint8_t* destination, int maximum, int timeoutMs) override {
        QElapsedTimer clock;
        clock.start();
        int got = 0;
        char* out = reinterpret_cast<char*>(destination);
        while (got < maximum) {
            if (m_port->bytesAvailable() == 0) {
                const int left = timeoutMs - int(clock.elapsed());
                if (left <= 0)
                    break;
                if (!m_port->waitForReadyRead(left)) {
                    // Taken before clearError below wipes the error. A plain timeout is ordinary
                    // silence, not a failure.
                    const bool failed = m_port->error() != QSerialPort::TimeoutError &&
                                        m_port->error() != QSerialPort::NoError;
                    // Loss is reported only by a call that has no bytes to deliver. Bytes already
                    // gathered are returned first, and a later call finds the line gone.
                    if (failed && got == 0 && m_port->bytesAvailable() == 0 && gone())
                        return LineLost;
                    m_port->clearError();
                    if (failed)
                        waitOut(clock, timeoutMs);
                    // Bytes may have come in although the wait failed; they are still read.
                    if (m_port->bytesAvailable() == 0)
                        break;
                }
            }
            const qint64 n = m_port->read(out + got, maximum - got);
            // A failed read ends this call with what was gathered so far and is not reported as a
            // lost line.
            if (n < 0) {
                m_port->clearError();
                waitOut(clock, timeoutMs);
                break;
            }
            got += int(n);
        }
        return got;
    }

    QString lostReason() const override { return m_lostReason; }

    void close() override { m_port->close(); }

    // Qt lets an object be pushed to another thread only from the thread it lives in, so this has
    // to be called there.
    void moveToThread(QThread* thread) override { m_port->moveToThread(thread); }

private:
    // Whether a failed wait means the device is gone for good: the driver says the resource went
    // away, or the line hung up (a removed USB adapter, the far end of a pty closed).
    bool gone() {
        if (m_port->error() == QSerialPort::ResourceError || !m_port->isOpen()) {
            m_lostReason = m_port->errorString();
            return true;
        }
#ifdef Q_OS_UNIX
        // The zero timeout makes this a check without blocking. poll reports hang-up and error
        // flags although only POLLIN is asked for, and readable data alone does not count as a
        // loss.
        pollfd line{int(m_port->handle()), POLLIN, 0};
        if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            m_lostReason = QStringLiteral("线路已挂断");
            return true;
        }
#endif
        return false;
    }

    // A broken line fails at once; waiting out the pass keeps the reader from spinning.
    static void waitOut(const QElapsedTimer& clock, int timeoutMs) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
    }

    std::unique_ptr<QSerialPort> m_port;
    // Written by gone just before read returns LineLost; empty until then.
    QString m_lostReason;
};

} // namespace

QStringList TQtSerialBackend::portNames() const {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    // Numbered ports in numeric order (ttyS2 before ttyS10, COM2 before COM10).
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    // The extra paths come after the sorted ports, in the order given, and an exact duplicate is
    // left out.
    const QString extra = qEnvironmentVariable(ExtraPortsVariable);
    for (const QString& path : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        if (!names.contains(path))
            names.append(path);
    return names;
}

// Opens the port for real, so it is held for a moment. Free describes that moment only: another
// program may take the port before open is called. Every failure other than a permission error
// counts as Absent.
TSerialBackend::PortState TQtSerialBackend::probe(const QString& name) const {
    QSerialPort port(name);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return PortState::Free;
    }
    return port.error() == QSerialPort::PermissionError ? PortState::Busy : PortState::Absent;
}

// errorCode and errorText are written only on failure, when the result is null.
std::unique_ptr<TSerialDevice> TQtSerialBackend::open(const QString& name, int& errorCode,
                                                      QString& errorText) {
    auto port = std::make_unique<QSerialPort>(name);
    // The line starts at 9600 8N1; a device that refuses even that does not count as opened.
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // Cleared so that an error number left by some earlier call is not taken for this open's.
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        // The system's error number when it is the one Qt reported, else Qt's own error code.
        const int systemError = errno;
        errorText = port->errorString();
        // The number is used only if its system text equals Qt's. Should errno be 13 with a
        // different text, the QSerialPort error value is returned instead.
        errorCode =
            systemError != 0 && qt_error_string(systemError) == errorText ? systemError : int(port->error());
        return nullptr;
    }
    return std::make_unique<TQtSerialDevice>(std::move(port));
}
