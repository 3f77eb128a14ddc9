#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One setting of a MySQL client option file that applies to a program of the given group.
struct TOptionEntry {
    QString key;                     // lower case, "_" read as "-", a "loose-" prefix dropped
    std::optional<QByteArray> value; // none for a bare key ("ssl"); quotes and escapes resolved
    QString file;                    // where it stands (an !include'd file has its own), for messages
    int line = 0;
};

// What an option file holds for a group, in file order (the later line wins), or why it could not
// be read.
struct TOptionFileContent {
    QList<TOptionEntry> entries;
    QString error; // empty when the file was read
};

// Reads the lines of the groups [client], [client-server], [client-mariadb] and group, with the
// client library's rules: "#" and ";" comment lines, "key=value" with the spaces around the value and
// one pair of quotes removed, the escapes \n \t \r \b \s \" \' \\, "!include FILE" and
// "!includedir DIR" (its *.cnf files; *.ini too on Windows).
TOptionFileContent readOptionFile(const QString& path, const QString& group);

// A yes/no value as the mariadb client reads it: a bare key, 1, ON, TRUE mean yes; 0, OFF, FALSE
// mean no (letter case ignored); anything else is none.
std::optional<bool> optionBool(const std::optional<QByteArray>& value);
