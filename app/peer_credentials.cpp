/*
 * Asks the kernel who is at the other end of a local socket, without relying on anything the peer
 * sends. When a query fails, peerIsSameUser() answers false and peerProcessId() -1.
 */
#include "app/peer_credentials.h"

// The Unix side; Windows: peer_credentials_win.cpp.
#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

QByteArray currentUserIdentity() {
    return QByteArray::number(static_cast<qulonglong>(::getuid()));
}

bool peerIsSameUser(qintptr socketDescriptor) {
    if (socketDescriptor < 0)
        return false;
#if defined(Q_OS_LINUX)
    struct ucred peer {};
    // Going in, size is the room available; coming back, it is the bytes filled in. A different
    // size means peer cannot be relied on.
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socketDescriptor), &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#endif
}

qint64 peerProcessId(qintptr socketDescriptor) {
#if defined(Q_OS_LINUX)
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (socketDescriptor < 0 ||
        ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof peer || peer.pid <= 0)
        return -1;
    return qint64(peer.pid);
#else
    // getpeereid() yields only user and group ids, no process id.
    Q_UNUSED(socketDescriptor);
    return -1;
#endif
}
