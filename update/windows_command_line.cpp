/*
 * Joins a program and its arguments into one Windows command line, and splits such a line back
 * into words. Both directions treat the program word apart, without escapes, and give backslashes
 * a special meaning only in front of a quote: joining doubles them there, splitting halves them.
 * The functions work on their parameters alone and share no state.
 */
#include "update/windows_command_line.h"

namespace {

bool needsQuotes(const QString& arg) {
    // Without quotes an empty argument would leave only blanks and vanish when the line is split.
    if (arg.isEmpty())
        return true;
    for (QChar c : arg)
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\v') || c == QLatin1Char('"'))
            return true;
    return false;
}

void appendQuoted(QString& line, const QString& arg) {
    if (!needsQuotes(arg)) {
        line += arg;
        return;
    }
    line += QLatin1Char('"');
    // Backslashes are held back until the next character decides their number: a\"b becomes
    // "a\\\"b", while those in C:\my dir stay single.
    int backslashes = 0;
    for (QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // The backslashes before it doubled, then one more to make the quote literal.
            line += QString(2 * backslashes + 1, QLatin1Char('\\'));
            line += QLatin1Char('"');
        } else {
            line += QString(backslashes, QLatin1Char('\\'));
            line += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled so that it stays a closing quote.
    line += QString(2 * backslashes, QLatin1Char('\\'));
    line += QLatin1Char('"');
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QString windowsCommandLine(const QString& program, const QStringList& args) {
    // The program word has no escape for a quote, so such a path can't be expressed and the result
    // is empty.
    if (program.isEmpty() || program.contains(QLatin1Char('"')))
        return {};
    QString line = QLatin1Char('"') + program + QLatin1Char('"');
    for (const QString& arg : args) {
        line += QLatin1Char(' ');
        appendQuoted(line, arg);
    }
    return line;
}

QStringList splitWindowsCommandLine(const QString& commandLine) {
    QStringList words;
    const int size = int(commandLine.size());
    if (size == 0)
        return words;
    int i = 0;

    // The program: no backslash rules at all.
    QString program;
    // An unclosed quote makes the whole rest the program.
    if (commandLine.at(0) == QLatin1Char('"')) {
        // Up to the next quote; what follows it at once already begins the first argument.
        for (i = 1; i < size && commandLine.at(i) != QLatin1Char('"'); ++i)
            program += commandLine.at(i);
        if (i < size)
            ++i;
    } else {
        for (; i < size && !isBlank(commandLine.at(i)); ++i)
            program += commandLine.at(i);
    }
    words << program;

    while (i < size && isBlank(commandLine.at(i)))
        ++i;
    if (i == size)
        return words;

    QString word;
    int quotes = 0;      // quotes seen in a row, counting the opening one; odd: inside quotes
    int backslashes = 0; // backslashes just copied into word
    while (i < size) {
        const QChar c = commandLine.at(i);
        if (isBlank(c) && quotes == 0) {
            words << word;
            word.clear();
            backslashes = 0;
            while (i < size && isBlank(commandLine.at(i)))
                ++i;
            if (i == size)
                return words;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            word += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // The backslashes are already in word, so half are taken off again. With three, one
            // goes here and one below, leaving a backslash and a literal quote; with two, one
            // stays and the quote counts as a delimiter.
            word.chop(backslashes / 2);
            if (backslashes % 2 == 0) {
                ++quotes;
            } else {
                word.chop(1);
                word += c;
            }
            backslashes = 0;
            ++i;
            // Inside quotes, a doubled quote brings the count to 3: it adds one literal quote and
            // ends the quoting. So "a""b c" splits into a"b and c.
            for (; i < size && commandLine.at(i) == QLatin1Char('"'); ++i) {
                if (++quotes == 3) {
                    word += QLatin1Char('"');
                    quotes = 0;
                }
            }
            // An opening and a closing quote cancel out, so blanks separate words again.
            if (quotes == 2)
                quotes = 0;
            continue;
        }
        word += c;
        backslashes = 0;
        ++i;
    }
    // The end of the text also ends a word whose quote is still open, and keeps a final "" as an
    // empty argument.
    words << word;
    return words;
}
