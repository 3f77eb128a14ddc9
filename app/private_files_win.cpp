// The Windows side of owner-only folders: a protected access list with one entry, full control for
// this user, inherited by every file and folder made inside. Protected: nothing of the parent's
// list (Users, Everyone, ...) flows in. Files the program replaces are written beside and moved
// over the old ones within the folder, so they come with the folder's list as well.

#include "app/private_files.h"
#include "app/windows_user.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>

namespace PrivateFiles {

namespace {

bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// kind: "文件夹" or "文件", for the messages.
bool setOwnerOnly(const QString& path, const QString& kind, QString* error, const QString& deniedText) {
    PACL acl = WindowsUser::ownerOnlyAccessList(WindowsUser::current());
    if (!acl)
        return fail(error, QStringLiteral("无法设置%1%2的权限：%3")
                               .arg(kind, path, WindowsUser::errorText(::GetLastError())));
    std::wstring native = nativePath(path).toStdWString();
    const DWORD rc = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    if (rc == ERROR_ACCESS_DENIED)
        return fail(error, deniedText);
    if (rc != ERROR_SUCCESS)
        return fail(error, QStringLiteral("无法设置%1%2的权限：%3").arg(kind, path, WindowsUser::errorText(rc)));
    return true;
}

} // namespace

bool ensureFolder(const QString& path, QString* error) {
    const QString folder = QDir::cleanPath(path);
    const std::wstring native = nativePath(folder).toStdWString();
    if (!::CreateDirectoryW(native.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_PATH_NOT_FOUND) {
            if (!QDir().mkpath(folder))
                return fail(error, QStringLiteral("无法创建文件夹%1").arg(folder));
        } else if (code != ERROR_ALREADY_EXISTS) {
            return fail(error, QStringLiteral("无法创建文件夹%1：%2").arg(folder, WindowsUser::errorText(code)));
        }
    }
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(error, QStringLiteral("无法打开文件夹%1：%2").arg(folder, WindowsUser::errorText(::GetLastError())));
    // A link or junction in the folder's place could lead anywhere.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(error, QStringLiteral("%1不是本用户的文件夹").arg(folder));
    return setOwnerOnly(folder, QStringLiteral("文件夹"), error, QStringLiteral("%1不是本用户的文件夹").arg(folder));
}

bool othersCanRead(const QString& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring native = nativePath(path).toStdWString();
    if (::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // No list at all lets everyone in.
    bool others = dacl == nullptr;
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    DWORD administratorsSize = sizeof administrators;
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
    ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administratorsSize);
    const WindowsUser::Sid& user = WindowsUser::current();
    for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)))
            continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool own = !user.empty() && ::EqualSid(sid, const_cast<BYTE*>(user.data()));
        others = !own && !::EqualSid(sid, system) && !::EqualSid(sid, administrators);
    }
    ::LocalFree(descriptor);
    return others;
}

bool ownerOnlyFile(const QString& path, QString* error) {
    return setOwnerOnly(path, QStringLiteral("文件"), error, QStringLiteral("无法设置文件%1的权限").arg(path));
}

} // namespace PrivateFiles
