#pragma once

#include <QString>
#include <QStringList>

// The command line that Windows programs split back into exactly program and args: what
// CreateProcessW is given, since Windows passes a process one line rather than a list.
//
// The program (argv[0]) is always put in quotes as it is: Windows splits the first word of a line
// without any backslash rules, up to the next quote. A Windows file name cannot hold a double quote,
// so a program with one (or an empty program) gives an empty string, which the caller treats as
// "cannot be started". Each argument is left as it is when it has no space, tab, newline, vertical
// tab or double quote and is not empty; otherwise it is quoted by the rules of CommandLineToArgvW
// and the C runtime: a quote becomes \", backslashes right before a quote or before the closing
// quote are doubled, other backslashes stay single.
QString windowsCommandLine(const QString& program, const QStringList& args);

// Splits a command line the way CommandLineToArgvW does: the first word up to the next quote when it
// begins with one, else up to a space or tab; then arguments separated by spaces and tabs outside
// quotes, 2n backslashes before a quote giving n and the quote opening or closing, 2n+1 giving n and
// a literal quote, and a third quote in a row giving a literal quote. An empty line gives no words
// (CommandLineToArgvW would give the calling program's own path). Platform-neutral, so that the
// quoting above is checked on every platform.
QStringList splitWindowsCommandLine(const QString& commandLine);
