// Windows: the new file is written beside the target, flushed, and moved over it with MoveFileExW.

#include "update/self_replace.h"

#include "app/windows_user.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <vector>

#include <windows.h>

namespace {

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString nativeAbsolute(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle() {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    bool closeNow() {
        const BOOL ok = ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

private:
    HANDLE m_handle;
};

// A new, empty file beside target, named "<target>.new-<random>"; its name in temp.
HANDLE createBeside(const QString& target, QString& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = target + QStringLiteral(".new-") + QString::number(QRandomGenerator::system()->generate(), 16);
        const HANDLE file =
            ::CreateFileW(wide(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

bool copyContent(HANDLE from, HANDLE to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.data(), DWORD(buffer.size()), &read, nullptr))
            return false;
        if (read == 0)
            return true;
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!::WriteFile(to, buffer.data() + done, read - done, &written, nullptr))
                return false;
            done += written;
        }
    }
}

} // namespace

// The hand-off copies from the running image (upgrade.cpp: replaceFileWith(runningImagePath(), ...)),
// and here that is the program's own file, the new download. Windows keeps a running program's file
// open, but for reading only: it can be copied, just not replaced or deleted. That is why the target
// cannot be replaced while the old program runs there, and the hand-off waits for it and retries.
QString runningImagePath() {
    return QCoreApplication::applicationFilePath();
}

bool replaceFileWith(const QString& source, const QString& target, QString& error) {
    error.clear();
    const QString targetPath = nativeAbsolute(target);
    Handle in(::CreateFileW(wide(nativeAbsolute(source)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        error = WindowsUser::errorText(::GetLastError());
        return false;
    }
    // The new file takes the rights inherited from the folder, which are what the target has unless
    // someone gave it others by hand; MoveFileExW keeps them.
    QString temp;
    Handle out(createBeside(targetPath, temp));
    if (!out.valid()) {
        error = WindowsUser::errorText(::GetLastError());
        return false;
    }
    DWORD code = ERROR_SUCCESS;
    if (!copyContent(in.get(), out.get()) || !::FlushFileBuffers(out.get()))
        code = ::GetLastError();
    if (!out.closeNow() && code == ERROR_SUCCESS)
        code = ::GetLastError();
    // A target still open without delete sharing, or a program still running from it, gives
    // ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION here: the caller tries again a moment later.
    if (code == ERROR_SUCCESS &&
        !::MoveFileExW(wide(temp), wide(targetPath), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        code = ::GetLastError();
    if (code != ERROR_SUCCESS) {
        ::DeleteFileW(wide(temp));
        error = WindowsUser::errorText(code);
        return false;
    }
    return true;
}

// A read-only target cannot be replaced by MoveFileExW. Whether the folder is writable is told by
// its rights, which only the system can weigh: a probe file is created there and deleted when closed.
bool canReplaceFile(const QString& target) {
    const QString path = nativeAbsolute(target);
    const DWORD attributes = ::GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)))
        return false;
    const QString probe =
        path + QStringLiteral(".probe-") + QString::number(QRandomGenerator::system()->generate(), 16);
    Handle file(::CreateFileW(wide(probe), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.valid();
}

// The Windows program has no package manager: each station's installer puts it in a folder of the
// station's user, and it upgrades itself there. One installed for all users under Program Files is not
// this user's to write, and canReplaceFile says so (a 64-bit program's writes are never redirected to
// the user's VirtualStore).
bool isPackagedProgram(const QString& path) {
    Q_UNUSED(path);
    return false;
}
