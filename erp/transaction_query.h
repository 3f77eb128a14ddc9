#pragma once

#include "erp/sql_query.h"

// A query that runs in a transaction of its own unless its caller has one open.
//
// At construction it notes whether the connection's transaction is idle (OwnsTransaction). If so,
// Open and ExecSQL start it; ExecSQL commits on success and rolls back on error (the error goes on
// to the caller), and the transaction of an Open ends (commits) when the query is destroyed. A query
// made inside a caller's transaction never starts, commits or rolls back anything.
class TTransactionQuery : public TSQLQuery {
public:
    explicit TTransactionQuery(TSQLConnection* database);
    ~TTransactionQuery() override;

    void Open();
    void ExecSQL() override;

    const bool OwnsTransaction;

private:
    void startOwnTransaction();
};
