#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running instance per user and executable file name. The first start listens on a local
// socket only its user can reach; a later start connects, hands its arguments over and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { Server, Client };

    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the server, or hands args to the running one and answers Client.
    Role start(const QStringList& args);
    bool isServer() const { return m_server != nullptr; }

    // The key of this user and the given executable file name.
    static QString keyFor(const QString& executableName);
    // The key of this user and this executable.
    static QString defaultKey();
    // A server answers on key (a program holds it); asks nothing and hands nothing over.
    static bool isRunning(const QString& key);

signals:
    // A later start has handed over its arguments.
    void secondInstance(const QStringList& args);

private:
    bool handOver(const QStringList& args);
    bool listen();
    void onNewConnection();

    QString m_key;
    QLocalServer* m_server = nullptr;
};
