#pragma once

#include <QString>

#include <atomic>

class TSQLConnection;

// A transaction on one connection. Ending it without saying how commits.
class TSQLTransaction {
public:
    TSQLTransaction(const QString& name, TSQLConnection* database);
    ~TSQLTransaction();

    TSQLTransaction(const TSQLTransaction&) = delete;
    TSQLTransaction& operator=(const TSQLTransaction&) = delete;

    QString Name;
    TSQLConnection* Database;

    bool Active() const { return m_active; }
    void StartTransaction();
    // Both leave the transaction inactive, also when the server reports an error (a failed COMMIT
    // has been rolled back by the server).
    void Commit();
    void Rollback();
    // Commits.
    void EndTransaction() { Commit(); }

private:
    // Read on other threads (the modal guard, background writers deciding whether to wait).
    std::atomic<bool> m_active{false};
};

// Runs work in a transaction of its own on t: committed when work returns, rolled back (whatever the
// rollback says) when it throws, and the error passed on.
template <typename Work>
void inTransaction(TSQLTransaction& t, Work work) {
    t.StartTransaction();
    try {
        work();
        t.Commit();
    } catch (...) {
        try {
            t.Rollback();
        } catch (...) {
        }
        throw;
    }
}
