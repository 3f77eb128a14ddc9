#include "app/single_instance.h"

#include "app/app_identity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>

#include <unistd.h>

namespace {
constexpr int HandOverTimeoutMs = 3000;
constexpr char EndOfArguments = '\0';
} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey() {
    return keyFor(AppIdentity::executableBaseName());
}

QString SingleInstance::keyFor(const QString& executableName) {
    // The socket name must stay short and free of the executable's own characters.
    const QByteArray identity =
        QByteArray::number(static_cast<qulonglong>(::getuid())) + '/' + executableName.toUtf8();
    return QStringLiteral("Tubrika-") +
           QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16));
}

bool SingleInstance::isRunning(const QString& key) {
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return false;
    socket.abort();
    return true;
}

SingleInstance::Role SingleInstance::start(const QStringList& args) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (handOver(args))
            return Role::Client;
        if (listen())
            return Role::Server;
    }
    // Neither could connect nor listen: run alone rather than refuse to start.
    return Role::Server;
}

bool SingleInstance::handOver(const QStringList& args) {
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return false;
    QByteArray data = args.join(QLatin1Char('\n')).toUtf8();
    data.append(EndOfArguments);
    socket.write(data);
    if (!socket.waitForBytesWritten(HandOverTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(HandOverTimeoutMs);
    return true;
}

bool SingleInstance::listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_key)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            delete server;
            return false;
        }
        // A socket file is left behind. If nobody answers on it, it belongs to a program that
        // ended without cleaning up; take it over.
        QLocalSocket probe;
        probe.connectToServer(m_key);
        if (probe.waitForConnected(HandOverTimeoutMs)) {
            probe.abort();
            delete server;
            return false;
        }
        QLocalServer::removeServer(m_key);
        if (!server->listen(m_key)) {
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf(EndOfArguments);
            if (end < 0)
                return;
            const QString text = QString::fromUtf8(buffer->left(end));
            buffer->clear();
            emit secondInstance(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
        });
    }
}
