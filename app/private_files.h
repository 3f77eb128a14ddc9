#pragma once

#include <QFileDevice>
#include <QString>

// Folders and files that only their owner can reach: the per-user folder and everything the program
// writes that may hold a secret (configuration, log, print journal, downloads), and the folder of the
// single-instance socket.
namespace PrivateFiles {

// Owner read and write: the rights of every such file.
inline constexpr QFileDevice::Permissions FileRights = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes path an owner-only folder (0700): creates it when absent (missing parents with the usual
// rights) and takes back rights that others were given. Fails, with the reason in error, when path is
// not a folder of this user - a symbolic link in its place, another user's folder: nothing is put
// there then. On Windows the folder gets a protected access list that admits its user alone, which
// what is written in it inherits (a link or junction in its place is refused likewise).
bool ensureFolder(const QString& path, QString* error = nullptr);

// Makes the file at path reachable by its owner alone (0600; on Windows a protected access list that
// admits this user alone), for a secret written outside the per-user folder. False with the reason in
// error.
bool ownerOnlyFile(const QString& path, QString* error = nullptr);

// Whether users other than the file's owner may read it: group or others read rights; on Windows an
// entry of the access list that lets another user or group read (the system and the administrators,
// who can read everything anyway, do not count).
bool othersCanRead(const QString& path);

} // namespace PrivateFiles
