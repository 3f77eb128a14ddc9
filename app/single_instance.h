#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running instance per user and executable file name. The first start listens on a local
// socket in a folder only its user can reach; a later start connects, hands its arguments over,
// waits for the running instance to acknowledge them and ends. The running instance takes arguments
// only from its own user, at most MaxArgumentBytes of them, acknowledges them from its main thread
// before it acts on them, and drops a connection that sends more or stays silent.
//
// A running instance that does not acknowledge within AcknowledgeTimeoutMs has a stuck main thread:
// the later start says so and must end without becoming a second station (both would use the same
// print journal and card reader).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Client: the running instance took the arguments. NotAnswering: one holds the name but did not
    // acknowledge them in time; the message has been shown and logged, and the start is to end.
    enum class Role { Server, Client, NotAnswering };

    // The most a later start may hand over (its arguments joined by line breaks).
    static constexpr qsizetype MaxArgumentBytes = 64 * 1024;
    // How long a connection may take to hand its arguments over.
    static constexpr int DefaultHandOverDeadlineMs = 5000;
    // How long a later start waits for the running instance to acknowledge its arguments.
    static constexpr int AcknowledgeTimeoutMs = 5000;

    // What a later start shows and logs when the running instance does not acknowledge: %1 the
    // program's name, %2 its process id, %3 the seconds waited; when the system does not tell the
    // process id, the second text with %2 the seconds.
    inline static const QString NotAnsweringText = QStringLiteral(
        "%1已经在运行（进程号%2），但%3秒内没有应答。\n必须先结束这个进程，才能重新启动工作站。");
    inline static const QString NotAnsweringNoPidText =
        QStringLiteral("%1已经在运行，但%2秒内没有应答。\n必须先结束正在运行的%1，才能重新启动工作站。");

    // key: a socket path (keyFor) or, on Windows, a pipe name.
    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the server, or hands args to the running one and answers Client (also when the running
    // one, of an older version, closes the connection without acknowledging). NotAnswering when the
    // running one does not acknowledge within AcknowledgeTimeoutMs: an error box through the prompter
    // and a log line have said so. Without a private folder for the socket it runs alone (Server,
    // listening on nothing).
    Role start(const QStringList& args);
    bool isServer() const { return m_server != nullptr; }
    // Gives the name up: stops listening, removes the socket and drops the connections being read, so
    // that a new start becomes the server at once. Idempotent; the destructor does it too.
    void release();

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
    enum class HandOver { NoServer, Done, NotAcknowledged };
    // serverPid receives the running instance's process id (-1 when unknown).
    HandOver handOver(const QStringList& args, qint64& serverPid);
    void reportNotAnswering(qint64 serverPid);
    bool listen();
    void onNewConnection();
    void readFrom(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    QString m_key;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    int m_deadlineMs = DefaultHandOverDeadlineMs;
};
