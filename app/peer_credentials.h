#pragma once

#include <QtGlobal>

#include <QByteArray>

// This process's user as text, the same for every process of the user: the user id's number on
// Unix, the user's security identifier ("S-1-5-21-...") on Windows. Empty when the system does not say.
QByteArray currentUserIdentity();

// Whether the process at the other end of a connected local socket runs as this process's user.
// Linux: the credentials the kernel recorded at connect (SO_PEERCRED); other Unix systems:
// getpeereid. Windows: the user of the pipe client's process token (peer_credentials_win.cpp).
bool peerIsSameUser(qintptr socketDescriptor);

// The process id of the other end of a connected local socket, -1 when the system does not tell.
// Linux: for a connection this process made, the process that set up the listening socket; Windows:
// the pipe's server process.
qint64 peerProcessId(qintptr socketDescriptor);
