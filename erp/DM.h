#pragma once

#include "erp/db_messages.h"
#include "erp/monotonic_clock.h"
#include "erp/sql_connection.h"
#include "erp/sql_transaction.h"
#include "erp/transaction_query.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class TConnectingThread;

// The ERP data module: the one connection of the main thread to the mill's ERP database "vivizi",
// its transaction, the keep-alive timer and the queries every caller runs its SQL with.
//
// Where the server is and which account to use are deployment values. They are read by the client
// library from the option file erpOptionFile(), group [tubrika-erp] (keys host, port, user,
// password, database, ...); without such a file the built-in defaults below apply. The password is
// never held in the program's settings and never written to the log.
//
// The connect time-out is 15 s (DefaultConnectTimeout), short enough that an unreachable server is
// reported while the operator still waits at the workstation; a "connect-timeout" in the option file
// wins over it, because the client library applies the option file after the program's own options.
class TfmDM : public QObject {
    Q_OBJECT
public:
    explicit TfmDM(QObject* parent = nullptr);
    ~TfmDM() override;

    inline static const QString DefaultHost = QStringLiteral("127.0.0.1");
    inline static const int DefaultPort = 33066;
    inline static const QString DefaultDatabase = QStringLiteral("vivizi");
    inline static const QString DefaultUser = QStringLiteral("root");
    inline static const int DefaultConnectTimeout = 15;
    inline static const QString OptionGroup = QStringLiteral("tubrika-erp");
    // The environment variable that names another option file (demo, tests, installers).
    inline static const char* const OptionFileVariable = "TUBRIKA_ERP_CNF";

    // $TUBRIKA_ERP_CNF when set, else "erp.cnf" in the per-user folder.
    static QString erpOptionFile();

    TSQLConnection ErpDB;
    TSQLTransaction ErpDBTran;
    // 30 s, disabled until the main window has its connection.
    QTimer tmKeepConnection;

    // The message of the last failed connection attempt; empty until one fails. Written before
    // WM_DB_CONNECT_FAILED is posted.
    QString ConnectError;
    // Called on the main thread once ErpDB holds the new connection, right after WM_DB_CONNECTED has
    // been posted; may be empty. An error in it is logged.
    std::function<void()> ConnectCallback;

    // Where the module's messages go (the main window). Looked up on the main thread each time a
    // message is delivered, so a receiver destroyed or replaced meanwhile is never a problem.
    void setMainWindow(QObject* receiver) { m_mainWindow = receiver; }
    QObject* mainWindow() const { return m_mainWindow.data(); }

    // Starts connecting on a thread of its own and returns at once; see TConnectingThread. The
    // thread opens a connection with ErpDB's settings, which ErpDB takes over on the main thread when
    // WM_DB_CONNECTED is delivered. An attempt still running when the module is destroyed (or when
    // connectAsync is called again) is abandoned, not waited for.
    void connectAsync(std::function<void()> callback = nullptr);
    // True until the attempt's outcome has been delivered.
    bool isConnecting() const;

    // A new query on ErpDB; the caller owns it.
    std::unique_ptr<TTransactionQuery> NewQuery();

    // After-connect handler: lets the client library re-establish a lost connection by itself.
    // Runs on the connecting thread, which may outlive the module: it touches only the connection.
    static void setDbOptions(TSQLConnection& connection);
    // Log handler of ErpDB (Execute, Commit, RollBack), on whatever thread runs the statement.
    void DBLog(TSQLConnection& sender, TDBEventType event, const QString& text);
    // The keep-alive tick: pings when the connection has been idle for more than 60 s.
    void tmKeepConnectionTimer();

    // Monotonic seconds of the last Execute, Commit or RollBack; 0 at start.
    qint64 LastActivity() const { return m_lastActivity.load(); }
    // The clock of the keep-alive rule; tests move it by hand.
    void setClock(MonotonicClock clock) { m_clock = std::move(clock); }
    qint64 now() const { return m_clock(); }

private:
    void DataModuleCreate();

    QPointer<QObject> m_mainWindow;
    void connectReport(QEvent::Type message, TConnectingThread& attempt);
    void forward(QEvent::Type message);

    std::shared_ptr<TConnectingThread> m_connecting;
    std::atomic<qint64> m_lastActivity{0};
    MonotonicClock m_clock = monotonicSeconds;
};

// The process's data module; set by the first TfmDM created, cleared when it is destroyed.
extern TfmDM* fmDM;
