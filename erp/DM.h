#pragma once

#include "erp/db_messages.h"
#include "erp/erp_worker.h"
#include "erp/monotonic_clock.h"
#include "erp/server_clock.h"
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
// Where the server is and which account to use are deployment values. They are read from the option
// file erpOptionFile(), group [tubrika-erp] (keys host, port, user, password, database, the TLS keys,
// ...; see TSQLConnection) and handed to the client library; without such a file the built-in
// defaults below apply. The password is
// never held in the program's settings and never written to the log.
//
// Every wait on the server is bounded: connect DefaultConnectTimeout, each read and write of a
// statement DefaultReadTimeout / DefaultWriteTimeout (above the longest statement the station runs),
// so a silent server (a hung process, a paused machine, a dead switch port) ends an action with a
// database error instead of holding it for the operating system's minutes. "connect-timeout",
// "read-timeout" and "write-timeout" in the option file win over them. The server ends a session
// that has been silent for SessionWaitTimeout, so a station that vanished while it held the print
// records' write lock holds the other stations for minutes, not for the server's eight hours.
//
// The connection is used on the worker thread (Worker) alone: statements that code on the window's
// thread runs are carried out there while the window waits without freezing.
class TfmDM : public QObject {
    Q_OBJECT
public:
    explicit TfmDM(QObject* parent = nullptr);
    ~TfmDM() override;

    inline static const QString DefaultHost = QStringLiteral("127.0.0.1");
    inline static const int DefaultPort = 33066;
    inline static const QString DefaultDatabase = QStringLiteral("vivizi");
    inline static const QString DefaultUser = QStringLiteral("root");
    inline static const int DefaultConnectTimeout = 5;
    inline static const int DefaultReadTimeout = 15;
    inline static const int DefaultWriteTimeout = 15;
    // The statistics window's queries read a month of records and may take longer; they run on a
    // connection of their own (StatDB) with this read time-out ("stat-read-timeout" in the file).
    inline static const int DefaultStatReadTimeout = 300;
    inline static const int SessionWaitTimeout = 180;
    inline static const QString OptionGroup = QStringLiteral("tubrika-erp");
    // The environment variable that names another option file (demo, tests, installers).
    inline static const char* const OptionFileVariable = "TUBRIKA_ERP_CNF";

    // $TUBRIKA_ERP_CNF when set, else "erp.cnf" in the per-user folder.
    static QString erpOptionFile();

    TSQLConnection ErpDB;
    TSQLTransaction ErpDBTran;
    // The print records' own transaction on ErpDB, used on the worker alone: writing journalled
    // records in the background never touches the window's transaction.
    TSQLTransaction RecordTran;
    // The statistics window's long reads; opened on first use with ErpDB's settings.
    TSQLConnection StatDB;
    // 30 s, disabled until the main window has its connection.
    QTimer tmKeepConnection;
    // The server's clock, measured at every connect and after every keep-alive ping; print records
    // written late are dated on it.
    TServerClock ServerClock;

    // The message of the last failed connection attempt; empty until one fails. Written before
    // WM_DB_CONNECT_FAILED is posted.
    QString ConnectError;
    // Whether that attempt failed because the server could not be reached (serverUnreachable), not
    // because it answered and refused; written with ConnectError.
    bool ConnectUnreachable = false;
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
    // A new query on StatDB (connected first when it is not); for the statistics window's reads.
    std::unique_ptr<TTransactionQuery> NewStatQuery();

    // Runs work on the worker (see TErpWorker::run); with no worker thread left, raises EProgramEnding.
    void run(const std::function<void()>& work, const QString& waitText = TErpWorker::DefaultWaitText) {
        Worker.run(work, waitText);
    }
    // Ends the worker: true when it ended within ms; false when it is stuck in the client library and
    // the connections must be left alone until the process ends.
    bool stopWorker(int ms) { return Worker.stop(ms); }
    bool workerIdle() const { return Worker.idle(); }
    // Queues background work on the worker (keep-alive, journalled print records).
    void post(std::function<void()> work) { Worker.post(std::move(work)); }

    // After-connect handler: lets the client library re-establish a lost connection by itself.
    // Runs on the connecting thread, which may outlive the module: it touches only the connection.
    static void setDbOptions(TSQLConnection& connection);
    // Log handler of ErpDB (Execute, Commit, RollBack), on whatever thread runs the statement.
    void DBLog(TSQLConnection& sender, TDBEventType event, const QString& text);
    // The keep-alive tick: pings when the connection has been idle for more than 60 s (and then
    // measures the server's clock); looks for a jump of the workstation's clock at every tick.
    void tmKeepConnectionTimer();
    // Measures the server's clock on ErpDB, on the worker; a failure is logged. Worker or any thread
    // that may wait for it.
    void measureServerClock();

    // --- the server out of reach -----------------------------------------------------------------
    // A statement of the station failed because the server could not be reached (serverUnreachable);
    // from then on the station answers from its day's copy and keeps print records for later, until
    // a probe finds the server again. Any thread; logged once per outage.
    void markUnreachable(const QString& reason);
    bool unreachable() const { return m_unreachable.load(); }
    // Monotonic seconds of the last markUnreachable.
    qint64 unreachableSince() const { return m_unreachableSince.load(); }
    // Window's thread: pings the server on the worker (when it is idle and no probe runs); when it
    // answers, the mark is cleared and WM_DB_BACK_ONLINE posted to the main window. A station that
    // started offline has no connection to ping: the probe then opens one on a connecting thread of
    // its own, which ErpDB takes over on the worker.
    void probeServer();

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
    // A connection set up as ErpDB is, for a connecting thread.
    std::unique_ptr<TSQLConnection> attemptConnection() const;
    void probeByConnecting();
    // Main thread, once a probe found the server: online again.
    void probeAnswered(bool answered);

    std::shared_ptr<TConnectingThread> m_connecting;
    std::shared_ptr<TConnectingThread> m_probeConnecting;
    std::atomic<qint64> m_lastActivity{0};
    std::atomic<bool> m_unreachable{false};
    std::atomic<qint64> m_unreachableSince{0};
    bool m_probing = false;
    MonotonicClock m_clock = monotonicSeconds;
    int m_statReadTimeout = DefaultStatReadTimeout;

    // Last member: destroyed first, before the connections it works on.
    TErpWorker Worker;
};

// The process's data module; set by the first TfmDM created, cleared when it is destroyed.
extern TfmDM* fmDM;
