/*
 * Gives tests their folders, the values left by started services, and a way to run programs of the
 * build machine. The folders come from environment variables, and serviceValue builds on
 * servicesDir. runHost has two forms: on Linux QProcess does the work, while under Wine a
 * generated shell script exchanges input, output and exit code through files. In that second form
 * hostArguments and unixPath translate paths before the shell sees them.
 */
#include "tests/support/test_env.h"

#include "app/app_cfg.h"

#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace TestEnv {

QString sourceDir() {
    return qEnvironmentVariable("TUBRIKA_SOURCE");
}
QString buildDir() {
    return qEnvironmentVariable("TUBRIKA_BUILD");
}
QString servicesDir() {
    return qEnvironmentVariable("TUBRIKA_SERVICES");
}

QString serviceValue(const QString& service, const QString& key) {
    QFile file(servicesDir() + QLatin1Char('/') + service + QLatin1Char('/') + key);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Trimming drops the line end after the value. An empty file can't be told from a missing one.
    return QString::fromUtf8(file.readAll()).trimmed();
}

QString hostProgram(const QString& name) {
#ifdef Q_OS_WIN
    // The current drive is Wine's view of the Unix root.
    const QString path = QStringLiteral("/usr/bin/") + name;
    return QFileInfo::exists(path) ? path : QString();
#else
    return QStandardPaths::findExecutable(name);
#endif
}

QStringList hostArguments(const QStringList& args) {
#ifdef Q_OS_WIN
    // Wine's own conversion (kernel32), the string allocated on the process heap.
    using ToUnix = char* (*)(LPCWSTR);
    // Looked up once. Where kernel32 has no such function the pointer is null and arguments pass
    // through unchanged.
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // The drive must open the argument and be followed by a slash: "C:/a" and "C:\a" match, "C:a"
    // and "--x=C:/a" don't.
    static const QRegularExpression windowsPath(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    QStringList result;
    for (const QString& arg : args) {
        char* converted = toUnix && windowsPath.match(arg).hasMatch()
                         ? toUnix(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(arg).utf16()))
                         : nullptr;
        // The text is copied into a QString before the buffer is freed below; a failed conversion
        // keeps the argument as it was.
        result << (converted ? QString::fromLocal8Bit(converted) : arg);
        if (converted)
            ::HeapFree(::GetProcessHeap(), 0, converted);
    }
    return result;
#else
    return args;
#endif
}

#ifdef Q_OS_WIN
namespace {

QString unixPath(const QString& path) {
    // The path is made absolute first, since hostArguments converts only paths with a drive.
    const QStringList converted = hostArguments({QFileInfo(path).absoluteFilePath()});
    return converted.first();
}

QString shellQuoted(const QString& text) {
    // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace
#endif

int runHost(const QString& program, const QStringList& args, const QByteArray& input, QByteArray* out,
            QByteArray* err, int timeoutMs) {
    // hostProgram returns an empty name for a missing program, so callers can pass its result on
    // unchecked.
    if (program.isEmpty()) {
        if (err)
            *err = "the program is missing";
        return -1;
    }
#ifdef Q_OS_WIN
    // The folder and its files go when this function returns, so the outputs are read into memory
    // before that.
    QTemporaryDir work;
    const QString in = work.filePath(QStringLiteral("in"));
    const QString outFile = work.filePath(QStringLiteral("out"));
    const QString errFile = work.filePath(QStringLiteral("err"));
    const QString script = work.filePath(QStringLiteral("run.sh"));
    const QString codeFile = work.filePath(QStringLiteral("code"));
    QFile inputFile(in);
    if (!inputFile.open(QIODevice::WriteOnly) || inputFile.write(input) != input.size())
        return -1;
    // Closing flushes the input to disk before the shell opens it.
    inputFile.close();
    // The exit code goes to a file, put in place in one step when the program has ended.
    QString line = shellQuoted(program);
    for (const QString& arg : hostArguments(args))
        line += QLatin1Char(' ') + shellQuoted(arg);
    // The rename means that once the code file exists, it holds the whole number. arg() works on
    // this literal alone, so a "%1" inside a program argument stays as it is.
    line += QStringLiteral(" <%1 >%2 2>%3\necho $? >%4.new && mv %4.new %4\n")
                .arg(shellQuoted(unixPath(in)), shellQuoted(unixPath(outFile)), shellQuoted(unixPath(errFile)),
                     shellQuoted(unixPath(codeFile)));
    QFile scriptFile(script);
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(line.toUtf8()) < 0)
        return -1;
    scriptFile.close();
    // CreateProcessW may write into its command line, so it needs a modifiable buffer.
    std::wstring commandLine = (QStringLiteral("/bin/sh ") + unixPath(script)).toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(L"\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        if (err)
            *err = "/bin/sh could not be started";
        return -1;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Wine's handle of a Unix process does not wait for it: the code file tells when it has ended.
    QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo::exists(codeFile) && !deadline.hasExpired())
        QThread::msleep(10);
    // Checked once more after the loop, so a program that ended right at the deadline still
    // counts.
    const bool ended = QFileInfo::exists(codeFile);
    if (out)
        *out = readFile(outFile);
    if (err)
        *err = ended ? readFile(errFile) : QByteArray("did not end in time");
    return ended ? readFile(codeFile).trimmed().toInt() : -1;
#else
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) {
        if (err)
            *err = p.errorString().toUtf8();
        return -1;
    }
    p.write(input);
    // Sends end of file after the input; a program that reads to the end would otherwise wait
    // until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        if (err)
            *err = "did not end in time";
        p.kill();
        // Waits for the killed process to go, so that p isn't destroyed while it still runs.
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    // After a crash exitCode() means nothing, so -1 is returned, with the output gathered so far
    // already handed over.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
#endif
}

void resetSettings(const Settings& values) {
    // The path is taken before the configuration is finalized, and the file is removed afterwards,
    // so nothing written while finalizing is left for the next case.
    const QString file = AppConfig().FileName;
    FinalizeAppConfig();
    QFile::remove(file);
    for (const auto& kv : values)
        AppConfig().SetValue(kv.first, kv.second);
}

} // namespace TestEnv
