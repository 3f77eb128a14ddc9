/*
 * Reads a client option file, with the files and folders it includes, into a flat list of entries
 * from the groups that apply. readInto goes through one file line by line and calls itself for
 * !include and readFolder for !includedir, which calls readInto for each matching file. All of
 * them append to one shared content, so entries stand in the order in which the lines are met. The
 * first error set there stops every level, and readOptionFile then hands back no entries at all.
 */
#include "erp/option_file.h"

#include "app/folder_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Ends files that include each other in a circle: the starting file has depth 0, and depth 64 is
// refused with an error.
constexpr int MaxIncludeDepth = 64;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray trimmed(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The value as the client library takes it: one pair of quotes removed, escapes resolved.
QByteArray unquoted(QByteArray value) {
    // Quotes are taken off before escapes are resolved, so an escaped quote inside the value
    // stays. The closing quote may be of either kind.
    if (!value.isEmpty() && (value.front() == '\'' || value.front() == '"')) {
        value.remove(0, 1);
        if (!value.isEmpty() && (value.back() == '\'' || value.back() == '"'))
            value.chop(1);
    }
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash at the very end has nothing to escape and stays.
        if (c != '\\' || i == value.size() - 1) {
            out += c;
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 's':
            out += ' ';
            break;
        case '"':
            out += '"';
            break;
        case '\'':
            out += '\'';
            break;
        case '\\':
            out += '\\';
            break;
        // An unknown escape keeps its backslash: C:\data stays as it is, while the \n in C:\new
        // becomes a line break.
        default:
            out += '\\';
            out += next;
            break;
        }
    }
    return out;
}

// Brings the spellings of one option together: "loose_SSL_CA" becomes "ssl-ca". Underscores are
// replaced first, so that "loose_" is recognised as well.
QString normalKey(const QByteArray& raw) {
    QString key = QString::fromUtf8(raw).toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (key.startsWith(QLatin1String("loose-")))
        key.remove(0, 6);
    return key;
}

QString fileMessage(const QString& path, const QString& text) {
    return QStringLiteral("连接设置文件%1%2").arg(QDir::toNativeSeparators(path), text);
}

// Declared ahead because readFolder and readInto call each other.
void readInto(const QString& path, const QString& group, int depth, TOptionFileContent& content);

void readFolder(const QString& folder, const QString& group, int depth, TOptionFileContent& content) {
    QStringList suffixes{QStringLiteral(".cnf")};
#ifdef _WIN32
    suffixes << QStringLiteral(".ini");
    const Qt::CaseSensitivity nameCase = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity nameCase = Qt::CaseSensitive;
#endif
    const QDir dir(folder);
    if (!dir.exists()) {
        content.error = fileMessage(folder, QStringLiteral("（!includedir所指的文件夹）不存在"));
        return;
    }
    // The connecting thread reads the file: the names are compared by hand (app/folder_files.h).
    for (const QString& name : filesInFolder(folder)) {
        // The name must be longer than the suffix, so a file called just ".cnf" is not taken.
        const bool wanted = std::any_of(suffixes.begin(), suffixes.end(), [&](const QString& suffix) {
            return name.size() > suffix.size() && name.endsWith(suffix, nameCase);
        });
        if (!wanted)
            continue;
        readInto(dir.filePath(name), group, depth + 1, content);
        if (!content.error.isEmpty())
            return;
    }
}

void readInto(const QString& path, const QString& group, int depth, TOptionFileContent& content) {
    if (depth >= MaxIncludeDepth) {
        content.error = fileMessage(path, QStringLiteral("的!include嵌套太深"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        content.error = fileMessage(path, QStringLiteral("无法读取：%1").arg(file.errorString()));
        return;
    }
    const QString ownGroup = group.trimmed().toLower();
    // Both flags belong to this file alone: an included file needs its own group line before its
    // first option, and after it returns the group open here goes on.
    bool foundGroup = false;
    bool inGroup = false;
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QByteArray line = trimmed(file.readLine());
        if (line.isEmpty() || line.front() == '#' || line.front() == ';')
            continue;
        // The client library passes over a line that starts with a quote.
        if (line.front() == '"' || line.front() == '\'')
            continue;
        if (line.front() == '!') {
            // A line with "!" but no space is passed over, and so is an unknown directive further
            // down.
            const qsizetype space = line.indexOf(' ');
            if (space < 0)
                continue;
            const QByteArray directive = line.mid(1, space - 1);
            QString target = QFile::decodeName(trimmed(line.mid(space + 1)));
            // A relative target starts from the folder of the file that names it, not from the
            // working directory.
            if (QFileInfo(target).isRelative())
                target = QFileInfo(path).dir().filePath(target);
            // Includes are followed whatever group is open. The depth grows by one here, while
            // readFolder adds its own one for its files, so either way counts as one level.
            if (directive == "include")
                readInto(target, group, depth + 1, content);
            else if (directive == "includedir")
                readFolder(target, group, depth, content);
            if (!content.error.isEmpty())
                return;
            continue;
        }
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            if (close < 0) {
                content.error = fileMessage(path, QStringLiteral("第%1行的组名缺少“]”").arg(number));
                return;
            }
            foundGroup = true;
            const QString name = QString::fromUtf8(trimmed(line.mid(1, close - 1))).toLower();
            inGroup = name == QLatin1String("client") || name == QLatin1String("client-server") ||
                      name == QLatin1String("client-mariadb") || (!ownGroup.isEmpty() && name == ownGroup);
            continue;
        }
        if (!foundGroup) {
            content.error = fileMessage(path, QStringLiteral("第%1行不在任何[组]之下").arg(number));
            return;
        }
        if (!inGroup)
            continue;
        TOptionEntry entry;
        entry.file = path;
        entry.line = number;
        // Only the first "=" divides, so "key=a=b" has the value a=b. Without any, value is left
        // unset, which differs from the empty value of "key=".
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            entry.key = normalKey(line);
        } else {
            entry.key = normalKey(trimmed(line.left(eq)));
            entry.value = unquoted(trimmed(line.mid(eq + 1)));
        }
        content.entries.append(entry);
    }
}

} // namespace

TOptionFileContent readOptionFile(const QString& path, const QString& group) {
    TOptionFileContent content;
    readInto(path, group, 0, content);
    // Entries read before the error are dropped, so that half a file is never taken for the
    // settings.
    if (!content.error.isEmpty())
        content.entries.clear();
    return content;
}

// An option named without a value counts as switched on. An empty value or another word, such as
// "yes", gives nothing, which leaves the decision to the caller.
std::optional<bool> optionBool(const std::optional<QByteArray>& value) {
    if (!value)
        return true;
    const QByteArray v = value->trimmed().toLower();
    if (v == "1" || v == "on" || v == "true")
        return true;
    if (v == "0" || v == "off" || v == "false")
        return false;
    return std::nullopt;
}
