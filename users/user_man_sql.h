#pragma once

#include "users/user_info.h"
#include "users/user_man_grid.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <memory>

class TSQLQuery;

// The statements of the user-management window. Every value, card numbers and names typed into the
// grid among them, reaches the server as a bound parameter; a list gets one placeholder per element
// (":dept_id1, :dept_id2, ..."), so no text from the grid or the database is ever part of a statement.

// The users that the manager of these departments sees: those of the departments and those without
// a department, the latter last, each group by name. The department line is the IN form for several
// ids, the "=" form for one, and absent when there are none.
void setUserQuery(TSQLQuery& q, const TDeptList& depts);
// "DELETE ... AND card_no = :card_no" for one card, "AND card_no in (:card_no1, ...)" for several.
void setDeleteStatement(TSQLQuery& q, const QStringList& cards);
// One INSERT with a tuple per record; a record without a department writes NULL.
void setInsertStatement(TSQLQuery& q, const QList<TWorkerRecord>& records);
// For every name printed with more than one card: the name and its latest record's card.
QStringList discardedCardsStatement();
// The cards of this program without a print record in the last 30 days.
QStringList inactiveUsersStatement();

// Reads the users into a new list, inside the connection's transaction; departments are looked up
// in depts. The caller's list and grid stay as they are when this fails. Raises EDatabaseError.
std::unique_ptr<TUserInfoList> loadUsers(const TDeptList& depts);
QList<QPair<QString, QString>> findDiscardedCards();
QStringList findInactiveCards();
// The DELETE, then the INSERT when there is something to write, in one transaction that is rolled
// back on any error (which goes on to the caller). Nothing happens for empty changes.
void saveUserChanges(const TUserChanges& changes);
