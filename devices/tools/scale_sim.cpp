// Scale simulator: writes BT-3000 frames into a serial device or pty, as the bench scale does.
//
//   scale_sim --port PATH [--interval MS] [--decimals N] [--repeat N | --loop] [--keepalive MS]
//             [--times] STEP...
//
// The steps are listed in scale_sim_script.h. --times prints "frame <n> <steady-clock ns>" after
// every frame is written, so a caller can measure how long the receiver takes. --keepalive keeps
// writing one 0x00 byte per interval after the script (for MS milliseconds, -1 for ever): a
// receiver that takes one frame per data event then still parses the frames it holds.

#include "devices/tools/scale_sim_script.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "scale_sim: %s\n", why);
    std::fprintf(stderr, "usage: scale_sim --port PATH [--interval MS] [--decimals N] [--repeat N | --loop] "
                         "[--keepalive MS] [--times] STEP...\n");
    return 2;
}

long long steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A scale sends whether anyone listens: when nobody reads the other end and the line backs up,
// the frame is dropped instead of waiting. False only when the device itself failed.
bool writeAll(QSerialPort& port, const QByteArray& bytes, int waitMs) {
    if (bytes.isEmpty())
        return true;
    if (port.write(bytes) != bytes.size())
        return false;
    while (port.bytesToWrite() > 0) {
        if (!port.waitForBytesWritten(waitMs)) {
            if (port.error() != QSerialPort::TimeoutError)
                return false;
            port.clearError();
            port.clear(QSerialPort::Output);
            break;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);

    QString portName;
    int intervalMs = 150;
    int decimals = 1;
    int repeat = 1;
    bool loop = false;
    int keepaliveMs = 0;
    bool printTimes = false;
    QStringList steps;

    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&](int& out) {
            bool ok = false;
            out = i + 1 < args.size() ? args.at(++i).toInt(&ok) : 0;
            return ok;
        };
        if (a == QLatin1String("--port") && i + 1 < args.size())
            portName = args.at(++i);
        else if (a == QLatin1String("--interval")) {
            if (!value(intervalMs) || intervalMs < 1)
                return usage("--interval needs milliseconds");
        } else if (a == QLatin1String("--decimals")) {
            if (!value(decimals) || decimals < 0 || decimals > 3)
                return usage("--decimals needs 0 to 3");
        } else if (a == QLatin1String("--repeat")) {
            if (!value(repeat) || repeat < 1)
                return usage("--repeat needs a positive count");
        } else if (a == QLatin1String("--keepalive")) {
            if (!value(keepaliveMs))
                return usage("--keepalive needs milliseconds");
        } else if (a == QLatin1String("--loop"))
            loop = true;
        else if (a == QLatin1String("--times"))
            printTimes = true;
        else if (a.startsWith(QLatin1String("--")))
            return usage("unknown option");
        else
            steps.append(a);
    }
    if (portName.isEmpty())
        return usage("--port is required");
    if (steps.isEmpty())
        return usage("no steps");

    QList<ScaleSim::Write> writes;
    try {
        writes = ScaleSim::buildWrites(steps, intervalMs, decimals);
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    }

    QSerialPort port(portName);
    port.setBaudRate(QSerialPort::Baud9600);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "scale_sim: cannot open %s: %s\n", qPrintable(portName),
                     qPrintable(port.errorString()));
        return 1;
    }

    int frameNumber = 0;
    for (int round = 0; loop || round < repeat; ++round) {
        for (const ScaleSim::Write& w : writes) {
            if (!writeAll(port, w.bytes, std::max(intervalMs, 20))) {
                std::fprintf(stderr, "scale_sim: write failed: %s\n", qPrintable(port.errorString()));
                return 1;
            }
            if (w.frame) {
                ++frameNumber;
                if (printTimes) {
                    std::printf("frame %d %lld\n", frameNumber, steadyNanoseconds());
                    std::fflush(stdout);
                }
            }
            QThread::msleep(static_cast<unsigned long>(w.waitAfterMs));
        }
    }

    QElapsedTimer keepalive;
    keepalive.start();
    while (keepaliveMs < 0 || keepalive.elapsed() < keepaliveMs) {
        if (!writeAll(port, QByteArray(1, '\0'), std::max(intervalMs, 20)))
            return 1;
        QThread::msleep(static_cast<unsigned long>(intervalMs));
    }
    return 0;
}
