#pragma once

#include <QString>

// A MariaDB server of the test's own in a folder of its own (scripts/services/mariadb.sh), for tests
// that kill it, restart it or load it: the shared fixture server must stay up for the others.
class PrivateMariaDb {
public:
    // folder: where the server keeps its data and option files (a temporary folder of the test).
    explicit PrivateMariaDb(const QString& folder);
    // Stops the server when it still runs.
    ~PrivateMariaDb();

    PrivateMariaDb(const PrivateMariaDb&) = delete;
    PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

    // Each returns an error text, empty on success.
    QString start();
    // Starts it again on the same port and data after killHard or stop.
    QString restart();
    QString stop();
    // kill -9 of the server process; waits until it is gone. Error text, empty on success.
    QString killHard();

    // SIGSTOP / SIGCONT of the server process: its connections stay open and nothing answers, as
    // with a hung server, a paused virtual machine or a dead switch port. silence() returns once every
    // thread of the server has stopped. Error text, empty on success.
    QString silence();
    QString wakeUp();
    // The destructor wakes a silenced server before stopping it.

    // Whether the server process lives.
    bool running() const;
    int port() const;
    // The program's own account on "vivizi" ([tubrika-erp]).
    QString programOptionFile() const;
    QString rootOptionFile() const;
    // Runs SQL as root through the command-line client; returns an error text.
    QString runAsRoot(const QString& database, const QString& sql) const;
    // The last column of the first row of a query run as root (SHOW ... gives name and value);
    // empty when it fails.
    QString valueAsRoot(const QString& database, const QString& sql) const;
    // A [tubrika-erp] option file that connects as root to the given database.
    QString writeRootOptionFile(const QString& path, const QString& database) const;

private:
    QString script(const QString& command) const;
    qint64 serverPid() const;

    QString m_folder;
    bool m_started = false;
    bool m_silenced = false;
};
