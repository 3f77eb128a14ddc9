#pragma once

#include <QString>

// On Windows (self_replace_win.cpp): by MoveFileExW, rights from the folder; a target in use fails.

// The file the running program's image comes from. On Linux "/proc/self/exe", which stays readable
// as this very image even after the file at the program's path has been replaced or removed.
QString runningImagePath();

// Puts a copy of source at target: the bytes are written to a new file beside target, flushed to
// disk, given target's rights (owner rwx, group and others r-x when target is new), and renamed over
// target in one step, so target is always either the old or the complete new file. False with the
// system's message in error; target is then unchanged and no temporary file is left.
bool replaceFileWith(const QString& source, const QString& target, QString& error);

// True when the current user may replace target this way: target is a regular file (not a link)
// and its folder is writable. A program installed by the package manager (/usr/bin) is not.
bool canReplaceFile(const QString& target);

// A program in the system's own folders (/usr except /usr/local, /bin, /sbin) belongs to the package
// manager: it is upgraded with the package, never replaced by the program itself, not even when
// the user could write there (root).
bool isPackagedProgram(const QString& path);
