#pragma once

// Windows only: the security identifier of a process's user, for the per-user pipe name, the
// peer check of the single instance and the owner-only access lists of the per-user folder; and the
// system's text for an error code, for every Windows call of the program.

#include <QByteArray>
#include <QString>

#include <vector>

#include <windows.h>

#include <aclapi.h>

namespace WindowsUser {

// A copy of a security identifier; empty when it could not be read.
using Sid = std::vector<BYTE>;

// The user of the process's token (process: a handle with PROCESS_QUERY_LIMITED_INFORMATION).
Sid userOfProcess(HANDLE process);
// The user this process runs as.
const Sid& current();
// "S-1-5-21-..."; empty for an empty identifier.
QByteArray toText(const Sid& sid);
// Whether both are the same, non-empty identifier.
bool same(const Sid& a, const Sid& b);

// An access list with one entry: full control for user, inherited by the files and folders made
// inside. Null when it could not be made; released with LocalFree.
PACL ownerOnlyAccessList(const Sid& user);

// The system's message for an error code, without the trailing line break.
QString errorText(DWORD code);

} // namespace WindowsUser
