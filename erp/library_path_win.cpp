/*
 * Tries the whole name in the ANSI code page first, then its short form, and fills why only when
 * both fail.
 */
#include "erp/library_path.h"

#include <QDir>

#include <string>

#include <windows.h>

namespace {

// The name in the ANSI code page, when every character has its own place there.
QByteArray ansiName(const std::wstring& name) {
    if (name.empty())
        return QByteArray();
    BOOL lost = FALSE;
    // This call only measures and reports loss. WC_NO_BEST_FIT_CHARS keeps Windows from putting a
    // similar letter in place of a missing one, which would name another file.
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), int(name.size()),
                                           nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost)
        return QByteArray();
    QByteArray bytes(size, '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), int(name.size()), bytes.data(), size,
                          nullptr, &lost);
    return lost ? QByteArray() : bytes;
}

} // namespace

QByteArray clientLibraryPath(const QString& path, QString& why) {
    why.clear();
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    QByteArray bytes = ansiName(name);
    if (!bytes.isEmpty())
        return bytes;
    // Asked for the size alone, it counts the closing zero; the second call, on success, does not:
    // 20 here, 19 there.
    const DWORD size = ::GetShortPathNameW(name.c_str(), nullptr, 0);
    if (size == 0) {
        why = QStringLiteral("名称中有本机代码页（%1）无法表示的字符，且取不到它的短文件名（错误%2）")
                  .arg(::GetACP())
                  .arg(::GetLastError());
        return QByteArray();
    }
    std::wstring shortName(size, L'\0');
    const DWORD written = ::GetShortPathNameW(name.c_str(), shortName.data(), size);
    // A result not below size means the buffer was too small, so the name is emptied and ends in
    // the message below.
    shortName.resize(written < size ? written : 0);
    bytes = ansiName(shortName);
    if (bytes.isEmpty())
        why = QStringLiteral("名称中有本机代码页（%1）无法表示的字符，而这个位置没有短文件名（8.3格式）；"
                             "请把文件放到名称只含英文字母和数字的文件夹中，或在该磁盘上启用短文件名")
                  .arg(::GetACP());
    return bytes;
}
