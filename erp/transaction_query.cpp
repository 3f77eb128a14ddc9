/*
 * Brackets the base query's calls with the connection's transaction; ownership is fixed at
 * construction and gates each start, commit and rollback.
 */
#include "erp/transaction_query.h"

#include "app/app_logger.h"
#include "erp/sql_connection.h"
#include "erp/sql_transaction.h"

#include <exception>

// The base is built first, so Transaction is readable here; a null one gives false, which keeps
// the other methods from dereferencing it.
TTransactionQuery::TTransactionQuery(TSQLConnection* database)
    : TSQLQuery(database), OwnsTransaction(Transaction && !Transaction->Active()) {}

TTransactionQuery::~TTransactionQuery() {
    if (!OwnsTransaction || !Transaction->Active())
        return;
    try {
        Transaction->EndTransaction();
    } catch (const std::exception& e) {
        // A destructor cannot pass the error on; the server has dropped the transaction anyway.
        AppLog().ErrorFmt(QStringLiteral("结束事务[%s]失败：%s"), Transaction->Name,
                          QString::fromUtf8(e.what()));
    }
}

void TTransactionQuery::startOwnTransaction() {
    // StartTransaction throws when already active, so an ExecSQL after an Open joins the running
    // transaction.
    if (OwnsTransaction && !Transaction->Active())
        Transaction->StartTransaction();
}

void TTransactionQuery::Open() {
    startOwnTransaction();
    TSQLQuery::Open();
}

void TTransactionQuery::ExecSQL() {
    startOwnTransaction();
    try {
        TSQLQuery::ExecSQL();
    } catch (...) {
        if (OwnsTransaction && Transaction->Active()) {
            // A rollback failure is only logged, so the statement's own error reaches the caller.
            try {
                Transaction->Rollback();
            } catch (const std::exception& e) {
                AppLog().ErrorFmt(QStringLiteral("回滚事务[%s]失败：%s"), Transaction->Name,
                                  QString::fromUtf8(e.what()));
            }
        }
        throw;
    }
    // Outside the try: a failed COMMIT goes straight to the caller.
    if (OwnsTransaction && Transaction->Active())
        Transaction->Commit();
}
