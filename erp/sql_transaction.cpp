#include "erp/sql_transaction.h"

#include "erp/sql_connection.h"
#include "erp/sql_error.h"

TSQLTransaction::TSQLTransaction(const QString& name, TSQLConnection* database)
    : Name(name), Database(database) {}

TSQLTransaction::~TSQLTransaction() = default;

void TSQLTransaction::StartTransaction() {
    if (m_active)
        throw EDatabaseError(QStringLiteral("事务[%1]已经开始").arg(Name));
    // Marked before the statement goes out: background work queued on the connection's thread
    // meanwhile sees it and stays out of this transaction.
    m_active = true;
    try {
        Database->executeDirect("START TRANSACTION");
    } catch (...) {
        m_active = false;
        throw;
    }
}

void TSQLTransaction::Commit() {
    if (!m_active)
        return;
    m_active = false;
    Database->log(TDBEventType::detCommit, Name + QStringLiteral(" : Committing transaction"));
    Database->executeDirect("COMMIT");
}

void TSQLTransaction::Rollback() {
    if (!m_active)
        return;
    m_active = false;
    Database->log(TDBEventType::detRollBack, Name + QStringLiteral(" : Rolling back transaction"));
    Database->executeDirect("ROLLBACK");
}
