// The Windows side of the peer check: the single instance's pipe admits only this user already
// (QLocalServer::UserAccessOption); the peer's process token is looked at as well, so that a pipe
// name taken by another user's program is never talked to as if it were ours.

#include "app/peer_credentials.h"
#include "app/windows_user.h"

#include <windows.h>

namespace {

WindowsUser::Sid userOfProcessId(ULONG pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    WindowsUser::Sid sid = WindowsUser::userOfProcess(process);
    ::CloseHandle(process);
    return sid;
}

} // namespace

QByteArray currentUserIdentity() {
    return WindowsUser::toText(WindowsUser::current());
}

bool peerIsSameUser(qintptr socketDescriptor) {
    if (socketDescriptor == 0 || socketDescriptor == qintptr(INVALID_HANDLE_VALUE))
        return false;
    const auto pipe = reinterpret_cast<HANDLE>(socketDescriptor);
    ULONG pid = 0;
    // Asked on the server's end of a connection: the client's process.
    if (!::GetNamedPipeClientProcessId(pipe, &pid) || pid == 0)
        return false;
    if (pid == ::GetCurrentProcessId())
        return true;
    return WindowsUser::same(userOfProcessId(pid), WindowsUser::current());
}

qint64 peerProcessId(qintptr socketDescriptor) {
    if (socketDescriptor == 0 || socketDescriptor == qintptr(INVALID_HANDLE_VALUE))
        return -1;
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socketDescriptor), &pid) || pid == 0)
        return -1;
    return qint64(pid);
}
