#pragma once

#include <QtGlobal>

// Whether the process at the other end of a connected local socket runs as this process's user.
// Linux: the credentials the kernel recorded at connect (SO_PEERCRED); other Unix systems:
// getpeereid. On Windows the pipe's access rights admit only this user already.
bool peerIsSameUser(qintptr socketDescriptor);

// The process id of the other end of a connected local socket, -1 when the system does not tell.
// Linux: for a connection this process made, the process that set up the listening socket.
qint64 peerProcessId(qintptr socketDescriptor);
