#pragma once

#include <QString>

#include <memory>

class TUserInfo;

// The bound card's user (-bind) as the last online start read it, kept in the per-user folder so that
// a start while the ERP server cannot be reached still knows the card's permissions. It holds the card
// as bound and as stored, the name and the permissions: the user row has no password or other secret.
// Owner-only, written whole or not at all; used offline only, and only for the same bound card.
namespace BoundUserFile {

// False with the reason in error.
bool save(const QString& path, const QString& boundCard, const TUserInfo& user, QString* error = nullptr);
// The user kept for boundCard; nullptr when there is no file, it cannot be read (the reason in
// error) or it is another card's.
std::unique_ptr<TUserInfo> load(const QString& path, const QString& boundCard, QString* error = nullptr);
// The card has no user at the server any more: nothing is kept for it.
void remove(const QString& path);

} // namespace BoundUserFile
