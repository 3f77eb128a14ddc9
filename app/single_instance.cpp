#include "app/single_instance.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/peer_credentials.h"
#include "app/private_files.h"
#include "app/prompter.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {
constexpr int HandOverTimeoutMs = 3000;
constexpr char EndOfArguments = '\0';
// The running instance's answer once its main thread has read the arguments (ASCII ACK).
constexpr char Acknowledgement = '\x06';
const QString SocketPrefix = QStringLiteral("Tubrika-");
// Of the socket's name in the folder: the prefix and 16 hexadecimal digits.
constexpr int SocketNameLength = 8 + 16;

#ifndef Q_OS_WIN
// Whether a socket named in folder fits the address of a local socket.
bool fitsSocketAddress(const QString& folder) {
    return QFile::encodeName(folder).size() + 1 + SocketNameLength < qsizetype(sizeof(sockaddr_un::sun_path));
}

// $XDG_RUNTIME_DIR is the session's private folder, made by the system; it is used only when it
// is what it should be - this user's, reachable by nobody else - and never changed.
bool isPrivateRuntimeFolder(const QString& folder) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
#endif
} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    if (!m_server)
        return;
    // The connections are the server's children and go with it; none may call back into this.
    for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>()) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    m_buffers.clear();
    // Closing removes the socket file: a new start finds nobody and listens itself.
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

QString SingleInstance::defaultKey() {
    return keyFor(AppIdentity::executableBaseName());
}

QString SingleInstance::socketFolder() {
#ifdef Q_OS_WIN
    return QString();
#else
    const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (isPrivateRuntimeFolder(runtime) && fitsSocketAddress(runtime))
        return runtime;
    const QString own = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tubrika-") +
                        QString::number(qulonglong(::geteuid()));
    QString error;
    if (fitsSocketAddress(own) && PrivateFiles::ensureFolder(own, &error))
        return own;
    return QString();
#endif
}

QString SingleInstance::keyFor(const QString& executableName) {
    // The socket name must stay short and free of the executable's own characters.
    // Per user: a pipe name on Windows is seen by every session of the machine.
    const QByteArray identity = currentUserIdentity() + '/' + executableName.toUtf8();
    const QString name =
        SocketPrefix +
        QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16));
#ifdef Q_OS_WIN
    return name;
#else
    const QString folder = socketFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
#endif
}

bool SingleInstance::isRunning(const QString& key) {
    if (key.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return false;
    socket.abort();
    return true;
}

SingleInstance::Role SingleInstance::start(const QStringList& args) {
    if (m_key.isEmpty()) {
        AppLog().Error(QStringLiteral("没有只属于本用户的文件夹可放单实例的套接字，本程序单独运行"));
        return Role::Server;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        qint64 serverPid = -1;
        switch (handOver(args, serverPid)) {
        case HandOver::Done:
            return Role::Client;
        case HandOver::NotAcknowledged:
            reportNotAnswering(serverPid);
            return Role::NotAnswering;
        case HandOver::NoServer:
            break;
        }
        if (listen())
            return Role::Server;
    }
    // Neither could connect nor listen: run alone rather than refuse to start.
    return Role::Server;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& args, qint64& serverPid) {
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return HandOver::NoServer;
    serverPid = peerProcessId(socket.socketDescriptor());
    QByteArray data = args.join(QLatin1Char('\n')).toUtf8();
    data.append(EndOfArguments);
    // The system takes the arguments even from a program whose main thread is stuck; only its
    // answer shows that it is alive.
    const QDeadlineTimer deadline(AcknowledgeTimeoutMs);
    socket.write(data);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    QByteArray answer;
    while (!answer.contains(Acknowledgement)) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            // Closed without an answer: a running instance of an older version, which takes the
            // arguments and closes. Its main thread did that, so it is not stuck.
            return HandOver::Done;
        if (deadline.hasExpired())
            return HandOver::NotAcknowledged;
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(deadline.remainingTime()));
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(HandOverTimeoutMs);
    return HandOver::Done;
}

void SingleInstance::reportNotAnswering(qint64 serverPid) {
    const QString name = AppIdentity::executableBaseName();
    const QString seconds = QString::number(AcknowledgeTimeoutMs / 1000);
    const QString text = serverPid > 0 ? NotAnsweringText.arg(name, QString::number(serverPid), seconds)
                                       : NotAnsweringNoPidText.arg(name, seconds);
    AppLog().Error(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    prompter().showMessage(text, Prompter::Kind::Error);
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

qsizetype SingleInstance::bufferedBytes() const {
    qsizetype total = 0;
    for (const QByteArray& buffer : m_buffers)
        total += buffer.size();
    return total;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            AppLog().Error(QStringLiteral("拒绝了其他用户对本程序的连接"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt holds no more than this for the socket; what a sender pushes beyond it waits in the system.
        socket->setReadBufferSize(MaxArgumentBytes + 1);
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QTimer::singleShot(m_deadlineMs, socket, [this, socket] {
            if (m_buffers.contains(socket)) {
                AppLog().Error(QStringLiteral("另一次启动没有及时交来参数，已断开"));
                drop(socket);
            }
        });
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    while (socket->bytesAvailable() > 0) {
        it->append(socket->read(MaxArgumentBytes + 1 - it->size()));
        const qsizetype end = it->indexOf(EndOfArguments);
        if (end >= 0) {
            const QString text = QString::fromUtf8(it->left(end));
            m_buffers.erase(it);
            // Acknowledged before acting on them: whatever the window does with them may take long,
            // and the later start only needs to know that this thread is alive. One hand-over per
            // connection; the close lets the acknowledgement go out first.
            socket->write(&Acknowledgement, 1);
            socket->disconnectFromServer();
            emit secondInstance(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
            return;
        }
        if (it->size() > MaxArgumentBytes) {
            AppLog().ErrorFmt(QStringLiteral("另一次启动交来的参数超过%d字节，已断开"), MaxArgumentBytes);
            drop(socket);
            return;
        }
    }
}

void SingleInstance::drop(QLocalSocket* socket) {
    m_buffers.remove(socket);
    socket->abort();
    socket->deleteLater();
}
