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
// there then.
bool ensureFolder(const QString& path, QString* error = nullptr);

} // namespace PrivateFiles
