/*
 * Keeps one user on disk as a CBOR map and rebuilds it from there. save and load share the key
 * strings, FormatName and FormatVersion, so a change on one side needs the same change on the
 * other. A malformed file fills error, while a missing file or another card's returns null and
 * leaves error untouched.
 */
#include "users/bound_user_file.h"

#include "app/private_files.h"
#include "app/save_file.h"
#include "users/user_info.h"

#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QFile>

namespace {

const QString FormatName = QStringLiteral("tubrika-bound-user");
constexpr int FormatVersion = 1;

} // namespace

namespace BoundUserFile {

bool save(const QString& path, const QString& boundCard, const TUserInfo& user, QString* error) {
    QCborMap doc;
    doc.insert(QStringLiteral("format"), FormatName);
    doc.insert(QStringLiteral("version"), FormatVersion);
    doc.insert(QStringLiteral("boundCard"), boundCard);
    doc.insert(QStringLiteral("cardNo"), user.CardNo);
    doc.insert(QStringLiteral("workerName"), user.WorkerName);
    // Stored as names, not as the mask: Privs 5 (bits 0 and 2) becomes "管理用户,打印包覆内标签", which the
    // TUserInfo constructor parses back in load.
    doc.insert(QStringLiteral("privileges"), privText(user.Privs));
    doc.insert(QStringLiteral("readAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    const QByteArray bytes = QCborValue(doc).toCbor();
    QSaveFile file(path);
    // The rights are set before the first byte is written. A failed step skips the rest, and a
    // QSaveFile that is not committed leaves the file at path as it was.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(PrivateFiles::FileRights) ||
        file.write(bytes) != bytes.size() || !commitWhole(file)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return PrivateFiles::ownerOnlyFile(path, error);
}

std::unique_ptr<TUserInfo> load(const QString& path, const QString& boundCard, QString* error) {
    QFile file(path);
    if (!file.exists())
        return nullptr;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    QCborParserError parseError;
    const QCborMap doc = QCborValue::fromCbor(file.readAll(), &parseError).toMap();
    if (parseError.error != QCborError::NoError ||
        doc.value(QStringLiteral("format")).toString() != FormatName ||
        doc.value(QStringLiteral("version")).toInteger() != FormatVersion) {
        if (error)
            *error = QStringLiteral("文件格式不正确");
        return nullptr;
    }
    // A missing key also reads as an empty string, so an empty boundCard would match it; hence the
    // first test.
    if (boundCard.isEmpty() || doc.value(QStringLiteral("boundCard")).toString() != boundCard)
        return nullptr;
    return std::make_unique<TUserInfo>(doc.value(QStringLiteral("cardNo")).toString(),
                                       doc.value(QStringLiteral("workerName")).toString(),
                                       doc.value(QStringLiteral("privileges")).toString(), nullptr);
}

void remove(const QString& path) {
    QFile::remove(path);
}

} // namespace BoundUserFile
