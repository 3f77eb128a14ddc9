#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A linked pty pair of the project's scale service in a private folder, and the scale simulator
// writing into its peer end.
class ScalePty {
public:
    ScalePty();
    ~ScalePty();

    ScalePty(const ScalePty&) = delete;
    ScalePty& operator=(const ScalePty&) = delete;

    bool isUp() const { return m_up; }
    QString error() const { return m_error; }
    QString port() const { return m_port; } // the program's end
    QString peer() const { return m_peer; } // the simulator's end

    // Starts the simulator on the peer end with the given steps; extra options go before them.
    // Frames are written every intervalMs; afterwards it keeps the line alive for keepaliveMs.
    void simulate(const QStringList& steps, int intervalMs = 100, int keepaliveMs = 3000,
                  const QStringList& options = {});
    // Waits for the simulator to end (the keep-alive included); true when it ended well.
    bool waitForSimulator(int timeoutMs = 20000);
    void stopSimulator();
    // Takes the pty pair away, as if the scale's port vanished: the program's end hangs up.
    void closePair();
    QString simulatorOutput();

    static QString simulatorPath();
    static QString scriptPath();

private:
    QTemporaryDir m_dir;
    bool m_up = false;
    QString m_error;
    QString m_port;
    QString m_peer;
    std::unique_ptr<QProcess> m_sim;
    QByteArray m_simOutput;
};
