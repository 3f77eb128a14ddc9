#include "erp/DM.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/private_files.h"
#include "app/prompter.h"
#include "erp/connecting_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mysql.h>

TfmDM* fmDM = nullptr;

TfmDM::TfmDM(QObject* parent)
    : QObject(parent), ErpDB(QStringLiteral("ErpDB")), ErpDBTran(QStringLiteral("ErpDBTran"), &ErpDB),
      RecordTran(QStringLiteral("RecordTran"), &ErpDB),
      StatDB(QStringLiteral("StatDB")) {
    setObjectName(QStringLiteral("fmDM"));
    ErpDB.HostName = DefaultHost;
    ErpDB.Port = DefaultPort;
    ErpDB.DatabaseName = DefaultDatabase;
    ErpDB.UserName = DefaultUser;
    // Four-byte UTF-8: a typed name with a character outside the basic plane is stored, not refused.
    ErpDB.CharSet = QStringLiteral("utf8mb4");
    ErpDB.ConnectTimeout = DefaultConnectTimeout;
    ErpDB.ReadTimeout = DefaultReadTimeout;
    ErpDB.WriteTimeout = DefaultWriteTimeout;
    ErpDB.InitCommands = {QStringLiteral("SET SESSION wait_timeout = %1").arg(SessionWaitTimeout)};
    ErpDB.Runner = [this](const std::function<void()>& work) { Worker.run(work); };
    ErpDB.OptionFile = erpOptionFile();
    ErpDB.OptionFileMayBeAbsent = qEnvironmentVariable(OptionFileVariable).isEmpty();
    ErpDB.OptionGroup = OptionGroup;
    ErpDB.Transaction = &ErpDBTran;
    ErpDB.AfterConnect = &TfmDM::setDbOptions;
    ErpDB.OnLog = [this](TSQLConnection& c, TDBEventType e, const QString& t) { DBLog(c, e, t); };
    ErpDB.LogEvents = {TDBEventType::detExecute, TDBEventType::detCommit, TDBEventType::detRollBack};
    StatDB.OnLog = ErpDB.OnLog;
    StatDB.LogEvents = ErpDB.LogEvents;

    tmKeepConnection.setObjectName(QStringLiteral("tmKeepConnection"));
    tmKeepConnection.setInterval(30000);
    connect(&tmKeepConnection, &QTimer::timeout, this, &TfmDM::tmKeepConnectionTimer);

    DataModuleCreate();
    if (!fmDM) {
        fmDM = this;
        setModalGuard([this] { return ErpDBTran.Active(); });
    }
}

TfmDM::~TfmDM() {
    tmKeepConnection.stop();
    // A connect hanging in the client library would keep the program alive with no window left
    // until its time-out; the attempt uses a connection of its own, so it is simply left behind.
    for (const auto& attempt : {m_connecting, m_probeConnecting})
        if (attempt && !attempt->finished()) {
            attempt->abandon();
            AppLog().Info(QStringLiteral("放弃尚未完成的数据库连接"));
        }
    // A worker stuck in the client library still uses the connections: the program ends the process
    // before it gets here (see the program body); a test's module simply waits a bounded time.
    if (Worker.stop(TErpWorker::StopWaitMs)) {
        StatDB.Close();
        ErpDB.Close();
    }
    if (fmDM == this) {
        setModalGuard(nullptr);
        fmDM = nullptr;
    }
}

void TfmDM::DataModuleCreate() {
    // The client library is linked in; it needs its one-time set-up before threads use it.
    static const int initialised = mysql_library_init(0, nullptr, nullptr);
    Q_UNUSED(initialised);
}

QString TfmDM::erpOptionFile() {
    const QString fromEnv = qEnvironmentVariable(OptionFileVariable);
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(AppIdentity::userFolder()).filePath(QStringLiteral("erp.cnf"));
}

void TfmDM::connectAsync(std::function<void()> callback) {
    ConnectCallback = std::move(callback);
    const QString optionFile = ErpDB.OptionFile;
    if (!optionFile.isEmpty() && !QFileInfo::exists(optionFile))
        AppLog().InfoFmt(ErpDB.OptionFileMayBeAbsent
                             ? QStringLiteral("没有ERP数据库连接设置文件%s，使用内置的连接设置")
                             : QStringLiteral("ERP数据库连接设置文件%s不存在或无法访问"),
                         QDir::toNativeSeparators(optionFile));
    if (!optionFile.isEmpty() && QFileInfo::exists(optionFile)) {
        AppLog().InfoFmt(QStringLiteral("ERP数据库连接设置：%s [%s]"), optionFile, ErpDB.OptionGroup);
        if (PrivateFiles::othersCanRead(optionFile))
            AppLog().ErrorFmt(QStringLiteral("ERP数据库连接设置文件[%s]可被其他用户读取，请只允许本用户读写"),
                              optionFile);
    }
    if (m_connecting)
        m_connecting->abandon();
    ErpDB.ReadTimeout = DefaultReadTimeout;
    ErpDB.WriteTimeout = DefaultWriteTimeout;
    ErpDB.applyOptionFileTimeouts();
    m_statReadTimeout = optionFileSeconds(ErpDB.OptionFile, ErpDB.OptionGroup, QStringLiteral("stat-read-timeout"))
                            .value_or(DefaultStatReadTimeout);
    // The report runs on the main thread and never after the module has abandoned the attempt, so
    // `this` is alive whenever it runs.
    m_connecting = TConnectingThread::start(
        attemptConnection(),
        [this](QEvent::Type message, TConnectingThread& attempt) { connectReport(message, attempt); });
}

std::unique_ptr<TSQLConnection> TfmDM::attemptConnection() const {
    auto connection = std::make_unique<TSQLConnection>(ErpDB.Name);
    connection->copySettingsFrom(ErpDB);
    connection->copyLinkOptionsFrom(ErpDB);
    connection->AfterConnect = &TfmDM::setDbOptions;
    return connection;
}

void TfmDM::connectReport(QEvent::Type message, TConnectingThread& attempt) {
    if (message == WM_DB_CONNECTED) {
        ErpDB.takeOver(attempt.connection());
        Worker.post([this] { measureServerClock(); });
        forward(message);
        if (ConnectCallback) {
            try {
                ConnectCallback();
            } catch (const std::exception& e) {
                AppLog().ErrorFmt(QStringLiteral("数据库连接后调用回调函数失败：%s"),
                                  QString::fromUtf8(e.what()));
            } catch (...) {
                AppLog().ErrorFmt(QStringLiteral("数据库连接后调用回调函数失败：%s"),
                                  QStringLiteral("未知错误"));
            }
        }
        return;
    }
    if (message == WM_DB_CONNECT_FAILED) {
        ConnectError = attempt.error();
        ConnectUnreachable = attempt.serverUnreachable();
    }
    forward(message);
}

void TfmDM::forward(QEvent::Type message) {
    if (QObject* receiver = m_mainWindow.data())
        QCoreApplication::postEvent(receiver, new QEvent(message));
}

bool TfmDM::isConnecting() const {
    return m_connecting && !m_connecting->finished();
}

std::unique_ptr<TTransactionQuery> TfmDM::NewQuery() {
    return std::make_unique<TTransactionQuery>(&ErpDB);
}

std::unique_ptr<TTransactionQuery> TfmDM::NewStatQuery() {
    Worker.run([this] {
        if (StatDB.Connected())
            return;
        StatDB.copySettingsFrom(ErpDB);
        StatDB.copyLinkOptionsFrom(ErpDB);
        StatDB.ReadTimeout = m_statReadTimeout;
        StatDB.AfterConnect = &TfmDM::setDbOptions;
        StatDB.Open();
    });
    StatDB.Runner = ErpDB.Runner;
    // Logged as the station's connection is, whatever handler it has now.
    StatDB.OnLog = ErpDB.OnLog;
    StatDB.LogEvents = ErpDB.LogEvents;
    return std::make_unique<TTransactionQuery>(&StatDB);
}

void TfmDM::setDbOptions(TSQLConnection& connection) {
    const my_bool reconnect = 1;
    mysql_optionsv(connection.Handle(), MYSQL_OPT_RECONNECT, &reconnect);
}

void TfmDM::DBLog(TSQLConnection& sender, TDBEventType event, const QString& text) {
    AppLog().DebugFmt(QStringLiteral("DATABASE > %s: [%s] %s"), sender.DatabaseName, dbEventName(event),
                      text);
    if (event >= TDBEventType::detExecute && event <= TDBEventType::detRollBack)
        m_lastActivity = m_clock();
}

void TfmDM::measureServerClock() {
    try {
        Worker.run([this] {
            if (ErpDB.Connected())
                ServerClock.measure(ErpDB);
        });
    } catch (const std::exception& e) {
        AppLog().ErrorFmt(QStringLiteral("无法读取服务器时间：%s"), QString::fromUtf8(e.what()));
    }
}

void TfmDM::markUnreachable(const QString& reason) {
    m_unreachableSince = m_clock();
    if (m_unreachable.exchange(true))
        return;
    AppLog().ErrorFmt(QStringLiteral("无法连接ERP服务器，转为离线工作：%s"), reason);
}

void TfmDM::probeServer() {
    if (!m_unreachable.load() || m_probing || !Worker.idle())
        return;
    m_probing = true;
    if (!ErpDB.Connected()) {
        probeByConnecting();
        return;
    }
    // The answer comes back through the module's own thread; a module gone meanwhile drops it.
    Worker.post([this] {
        const bool answered = ErpDB.ping() == 0;
        QMetaObject::invokeMethod(
            this, [this, answered] { probeAnswered(answered); }, Qt::QueuedConnection);
    });
}

void TfmDM::probeByConnecting() {
    // The attempt never holds the window's thread; the report runs on it, never after the module
    // abandoned the attempt.
    m_probeConnecting = TConnectingThread::start(
        attemptConnection(), [this](QEvent::Type message, TConnectingThread& attempt) {
            if (message == WM_DB_CONNECTING)
                return;
            if (message != WM_DB_CONNECTED) {
                probeAnswered(false);
                return;
            }
            // A statement of the window may be on the worker right now, failing on the closed connection:
            // the new handle goes over there, between two pieces of work.
            std::shared_ptr<TConnectingThread> opened = attempt.shared_from_this();
            Worker.post([this, opened] {
                ErpDB.takeOver(opened->connection());
                QMetaObject::invokeMethod(
                    this, [this] { probeAnswered(true); }, Qt::QueuedConnection);
            });
        });
}

void TfmDM::probeAnswered(bool answered) {
    m_probing = false;
    if (!answered || !m_unreachable.exchange(false))
        return;
    AppLog().Info(QStringLiteral("ERP服务器恢复连接，转为在线工作"));
    forward(WM_DB_BACK_ONLINE);
}

void TfmDM::tmKeepConnectionTimer() {
    // The ping runs on the worker, never on the window's thread; a worker still busy (a slow or silent
    // server) is not given a second one.
    const qint64 now = m_clock();
    if (ErpDB.Connected() && Worker.idle() && !m_unreachable.load() && now - m_lastActivity.load() > 60) {
        m_lastActivity = now;
        Worker.post([this] {
            if (ErpDB.ping() == 0)
                measureServerClock();
        });
    }
    ServerClock.checkJump();
    if (QObject* receiver = m_mainWindow.data())
        QCoreApplication::postEvent(receiver, new QEvent(WM_DB_KEEPALIVE));
}
