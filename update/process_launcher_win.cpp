// Windows: CreateProcessW with one command line quoted so that the program splits it back into
// exactly the arguments given.

#include "update/process_launcher.h"

#include "app/windows_user.h"
#include "update/windows_command_line.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include <windows.h>

namespace {

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

} // namespace

bool startProcess(const QString& program, const QStringList& args, QString& error) {
    error.clear();
    const QFileInfo info(program);
    const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
    // CreateProcessW's own words for a missing file or a folder name neither (and Wine's for a folder
    // is "Invalid handle"); these name the file.
    if (!info.exists() || info.isDir()) {
        const DWORD code = info.exists() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        error = QStringLiteral("%1 (%2)").arg(WindowsUser::errorText(code), path);
        return false;
    }
    const QString commandLine = windowsCommandLine(path, args);
    if (commandLine.isEmpty()) {
        error = QStringLiteral("%1 (%2)").arg(WindowsUser::errorText(ERROR_INVALID_NAME), path);
        return false;
    }
    // CreateProcessW may write into the command line it is given.
    std::vector<wchar_t> line(size_t(commandLine.size()) + 1, L'\0');
    commandLine.toWCharArray(line.data());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No console (it is a window program), a process group of its own so that no Ctrl+C or Ctrl+Break
    // of the caller's console reaches it, no handles of the caller, the caller's environment. The
    // working folder is the caller's, as on Linux: an upgrade goes station -> download copy ->
    // installed program, and each keeps the folder the station was started in, so a relative path
    // among the passed-on arguments still means the same file.
    const BOOL started =
        ::CreateProcessW(wide(path), line.data(), nullptr, nullptr, FALSE,
                         CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                         nullptr, &startup, &process);
    if (!started) {
        error = WindowsUser::errorText(::GetLastError());
        return false;
    }
    // Not waited for: it runs on after the caller ends, and nothing needs to be collected.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}
