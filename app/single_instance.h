#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running instance per user and executable file name. The first start listens on a local
// socket in a folder only its user can reach; a later start connects, hands its arguments over and
// ends. The running instance takes arguments only from its own user, at most MaxArgumentBytes of
// them, and drops a connection that sends more or stays silent.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { Server, Client };

    // The most a later start may hand over (its arguments joined by line breaks).
    static constexpr qsizetype MaxArgumentBytes = 64 * 1024;
    // How long a connection may take to hand its arguments over.
    static constexpr int DefaultHandOverDeadlineMs = 5000;

    // key: a socket path (keyFor) or, on Windows, a pipe name.
    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the server, or hands args to the running one and answers Client. Without a private
    // folder for the socket it runs alone (Server, listening on nothing).
    Role start(const QStringList& args);
    bool isServer() const { return m_server != nullptr; }

    // The key of this user and the given executable file name: a socket in socketFolder().
    static QString keyFor(const QString& executableName);
    // The key of this user and this executable.
    static QString defaultKey();
    // A server answers on key (a program holds it); asks nothing and hands nothing over.
    static bool isRunning(const QString& key);
    // Where the sockets live: $XDG_RUNTIME_DIR when it is this user's own and private, else the
    // owner-only folder "tubrika-<uid>" of the temporary folder. Empty when neither can be had.
    static QString socketFolder();

    // Connections being read and the bytes held for them (at most MaxArgumentBytes + 1 each).
    int connectionCount() const { return int(m_buffers.size()); }
    qsizetype bufferedBytes() const;
    void setHandOverDeadlineMs(int ms) { m_deadlineMs = ms; }

signals:
    // A later start has handed over its arguments.
    void secondInstance(const QStringList& args);

private:
    bool handOver(const QStringList& args);
    bool listen();
    void onNewConnection();
    void readFrom(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    QString m_key;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    int m_deadlineMs = DefaultHandOverDeadlineMs;
};
