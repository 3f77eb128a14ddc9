#pragma once

#include <QByteArray>
#include <QString>

// A file or folder name as the MariaDB client library takes it (a char* it opens with the C
// functions). On Linux that is the file system's encoding. On Windows the library opens files with
// the ANSI functions, in the system's ANSI code page: a name that code page can write goes as it is;
// otherwise (the per-user folder "Zemrath特种纤维有限公司" under code page 1252) the name's short 8.3 form
// from the file system, which is plain ASCII. The file must exist for that. A name with neither
// gives an empty result and the reason in why; nothing that lost characters is ever handed on,
// since it would name another file or none.
QByteArray clientLibraryPath(const QString& path, QString& why);
