/*
 * Has the scale service script build a linked pty pair in a temporary folder, and runs the
 * simulator as a child process on the peer end. The constructor waits for the script and reads
 * both port names from files in that folder; the pair counts as up when both are non-empty.
 * simulate() replaces a running simulator, whose output gathers in m_simOutput until the next run.
 * The destructor ends the simulator before it stops the pair.
 */
#include "tests/devices/scale_pty.h"

#include "tests/support/test_env.h"

#include <QFile>

namespace {

// Gives an empty string when the file cannot be opened, which the constructor takes as a pair that
// is not up.
QString readValue(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

QString ScalePty::simulatorPath() {
    return qEnvironmentVariable("SCALE_SIM");
}

QString ScalePty::scriptPath() {
    return TestEnv::sourceDir() + QStringLiteral("/scripts/services/scale.sh");
}

ScalePty::ScalePty() {
    QProcess start;
    start.start(scriptPath(), {QStringLiteral("start"), m_dir.path()});
    if (!start.waitForFinished(10000) || start.exitStatus() != QProcess::NormalExit ||
        start.exitCode() != 0) {
        m_error = scriptPath() + QStringLiteral(": ") + start.errorString() + QLatin1Char(' ') +
                  QString::fromLocal8Bit(start.readAllStandardError());
        return;
    }
    m_port = readValue(m_dir.filePath(QStringLiteral("port")));
    m_peer = readValue(m_dir.filePath(QStringLiteral("peer")));
    m_up = !m_port.isEmpty() && !m_peer.isEmpty();
}

ScalePty::~ScalePty() {
    stopSimulator();
    QProcess::execute(scriptPath(), {QStringLiteral("stop"), m_dir.path()});
}

void ScalePty::simulate(const QStringList& steps, int intervalMs, int keepaliveMs,
                        const QStringList& options) {
    // This appends the old run's remaining output, so the clear has to come after it.
    stopSimulator();
    m_simOutput.clear();
    m_sim = std::make_unique<QProcess>();
    m_sim->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args = {QStringLiteral("--port"),      m_peer,
                        QStringLiteral("--interval"),  QString::number(intervalMs),
                        QStringLiteral("--keepalive"), QString::number(keepaliveMs)};
    args += options;
    args += steps;
    m_sim->start(simulatorPath(), args);
    m_sim->waitForStarted(5000);
}

bool ScalePty::waitForSimulator(int timeoutMs) {
    if (!m_sim)
        return false;
    if (!m_sim->waitForFinished(timeoutMs))
        return false;
    m_simOutput += m_sim->readAllStandardOutput();
    return m_sim->exitStatus() == QProcess::NormalExit && m_sim->exitCode() == 0;
}

void ScalePty::stopSimulator() {
    if (!m_sim)
        return;
    if (m_sim->state() != QProcess::NotRunning) {
        m_sim->kill();
        m_sim->waitForFinished(5000);
    }
    // Has to be read before reset(), which destroys the process object together with the output it
    // still buffers.
    m_simOutput += m_sim->readAllStandardOutput();
    m_sim.reset();
}

void ScalePty::closePair() {
    QProcess::execute(scriptPath(), {QStringLiteral("stop"), m_dir.path()});
}

QString ScalePty::simulatorOutput() {
    if (m_sim)
        m_simOutput += m_sim->readAllStandardOutput();
    return QString::fromUtf8(m_simOutput);
}
