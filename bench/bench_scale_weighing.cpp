// How long the weighing dialog takes to close with OK after the scale sent the frame that settles
// the reading: the simulator writes four equal stable frames into a pty pair and time-stamps each
// write with the steady clock; the dialog's finished signal is time-stamped with the same clock.
//
//   bench_scale_weighing [rounds]      (default 20)

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "devices/scale_config.h"
#include "devices/weighting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString readValue(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

qint64 frameTime(const QByteArray& output, int n) {
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "frame" && parts[1].toInt() == n)
            return parts[2].toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    // Settings and log of this run stay in a folder of their own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppIdentity::registerIdentity();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    const QString script = QStringLiteral(TUBRIKA_SOURCE_DIR "/scripts/services/scale.sh");
    const QString pairDir = home.filePath(QStringLiteral("scale"));
    if (QProcess::execute(script, {QStringLiteral("start"), pairDir}) != 0) {
        std::fprintf(stderr, "cannot start the pty pair\n");
        return 1;
    }
    const QString port = readValue(pairDir + QStringLiteral("/port"));
    const QString peer = readValue(pairDir + QStringLiteral("/peer"));
    AppConfig().SetValue(ScaleConfig::PortKey, port);

    std::vector<double> delays;
    for (int round = 0; round < rounds; ++round) {
        TdlgWeighting dlg;
        qint64 closedAt = 0;
        QObject::connect(&dlg, &QDialog::finished, [&] { closedAt = steadyNanoseconds(); });
        dlg.open();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 150) // the port is open and its reader running
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        QProcess sim;
        sim.start(QStringLiteral(SCALE_SIM_PATH),
                  {QStringLiteral("--port"), peer, QStringLiteral("--interval"), QStringLiteral("150"),
                   QStringLiteral("--keepalive"), QStringLiteral("1000"), QStringLiteral("--times"),
                   QStringLiteral("stable:88.0*4")});
        QElapsedTimer limit;
        limit.start();
        while (closedAt == 0 && limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sim.waitForFinished(5000);
        const qint64 lastFrame = frameTime(sim.readAllStandardOutput(), 4);
        if (closedAt == 0 || lastFrame < 0) {
            std::fprintf(stderr, "round %d: the dialog did not close\n", round + 1);
            continue;
        }
        delays.push_back((closedAt - lastFrame) / 1e6);
    }
    QProcess::execute(script, {QStringLiteral("stop"), pairDir});

    if (delays.empty())
        return 1;
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays)
        sum += d;
    std::printf("last stable frame written -> weighing dialog OK, %zu rounds (ms):\n", delays.size());
    std::printf("  min %.1f  median %.1f  mean %.1f  p90 %.1f  max %.1f\n", delays.front(),
                delays[delays.size() / 2], sum / double(delays.size()), delays[delays.size() * 9 / 10],
                delays.back());
    return 0;
}
