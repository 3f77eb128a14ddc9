/*
 * Copies a process's user identifier out of its token into a byte vector, which the text,
 * comparison and access list functions then take. A failed read travels as an empty vector, and
 * each of them tests for that before handing the bytes to Windows. Text that Windows allocates is
 * freed here, while the access list passes to the caller.
 */
#include "app/windows_user.h"

#include <sddl.h>

namespace WindowsUser {

Sid userOfProcess(HANDLE process) {
    Sid sid;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return sid;
    // The first call has no buffer and is expected to fail; it only leaves the needed byte count
    // in size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        if (::IsValidSid(user->User.Sid)) {
            const auto* bytes = static_cast<const BYTE*>(user->User.Sid);
            // The identifier points into buffer, which is gone after return, so its bytes are
            // copied: 8 plus 4 per subauthority, 28 for five.
            sid.assign(bytes, bytes + ::GetLengthSid(user->User.Sid));
        }
    }
    ::CloseHandle(token);
    return sid;
}

const Sid& current() {
    // Read once; a failed read is kept too.
    static const Sid sid = userOfProcess(::GetCurrentProcess());
    return sid;
}

QByteArray toText(const Sid& sid) {
    if (sid.empty())
        return QByteArray();
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(const_cast<BYTE*>(sid.data()), &text))
        return QByteArray();
    QByteArray result(text);
    ::LocalFree(text);
    return result;
}

bool same(const Sid& a, const Sid& b) {
    // Two failed reads must not pass for one user.
    return !a.empty() && !b.empty() && ::EqualSid(const_cast<BYTE*>(a.data()), const_cast<BYTE*>(b.data()));
}

PACL ownerOnlyAccessList(const Sid& user) {
    if (user.empty())
        return nullptr;
    EXPLICIT_ACCESS_W entry = {};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries the identifier's address, not a name.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE*>(user.data()));
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return nullptr;
    return acl;
}

QString errorText(DWORD code) {
    wchar_t* text = nullptr;
    // Inserts stay unexpanded because no arguments are passed for them.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed()
                           : QStringLiteral("系统错误 %1").arg(code);
    if (text)
        ::LocalFree(text);
    return result;
}

} // namespace WindowsUser
