#include "erp/DM.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/prompter.h"
#include "erp/connecting_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mysql.h>

TfmDM* fmDM = nullptr;

TfmDM::TfmDM(QObject* parent)
    : QObject(parent), ErpDB(QStringLiteral("ErpDB")), ErpDBTran(QStringLiteral("ErpDBTran"), &ErpDB) {
    setObjectName(QStringLiteral("fmDM"));
    ErpDB.HostName = DefaultHost;
    ErpDB.Port = DefaultPort;
    ErpDB.DatabaseName = DefaultDatabase;
    ErpDB.UserName = DefaultUser;
    ErpDB.CharSet = QStringLiteral("utf8");
    ErpDB.ConnectTimeout = DefaultConnectTimeout;
    ErpDB.OptionFile = erpOptionFile();
    ErpDB.OptionGroup = OptionGroup;
    ErpDB.Transaction = &ErpDBTran;
    ErpDB.AfterConnect = &TfmDM::setDbOptions;
    ErpDB.OnLog = [this](TSQLConnection& c, TDBEventType e, const QString& t) { DBLog(c, e, t); };
    ErpDB.LogEvents = {TDBEventType::detExecute, TDBEventType::detCommit, TDBEventType::detRollBack};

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
    if (m_connecting && !m_connecting->finished()) {
        m_connecting->abandon();
        AppLog().Info(QStringLiteral("放弃尚未完成的数据库连接"));
    }
    ErpDB.Close();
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
    if (!optionFile.isEmpty() && QFileInfo::exists(optionFile)) {
        AppLog().InfoFmt(QStringLiteral("ERP数据库连接设置：%s [%s]"), optionFile, ErpDB.OptionGroup);
        const QFile::Permissions p = QFileInfo(optionFile).permissions();
        if (p & (QFile::ReadGroup | QFile::ReadOther))
            AppLog().ErrorFmt(QStringLiteral("ERP数据库连接设置文件[%s]可被其他用户读取，请只允许本用户读写"),
                              optionFile);
    }
    if (m_connecting)
        m_connecting->abandon();
    auto connection = std::make_unique<TSQLConnection>(ErpDB.Name);
    connection->copySettingsFrom(ErpDB);
    connection->CharSet = ErpDB.CharSet;
    connection->ConnectTimeout = ErpDB.ConnectTimeout;
    connection->AfterConnect = &TfmDM::setDbOptions;
    // The report runs on the main thread and never after the module has abandoned the attempt, so
    // `this` is alive whenever it runs.
    m_connecting = TConnectingThread::start(
        std::move(connection),
        [this](QEvent::Type message, TConnectingThread& attempt) { connectReport(message, attempt); });
}

void TfmDM::connectReport(QEvent::Type message, TConnectingThread& attempt) {
    if (message == WM_DB_CONNECTED) {
        ErpDB.takeOver(attempt.connection());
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
    if (message == WM_DB_CONNECT_FAILED)
        ConnectError = attempt.error();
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

void TfmDM::tmKeepConnectionTimer() {
    // Stopped while it works, so a slow ping is never entered twice.
    const bool wasActive = tmKeepConnection.isActive();
    tmKeepConnection.stop();
    const qint64 now = m_clock();
    if (ErpDB.Connected() && now - m_lastActivity.load() > 60) {
        m_lastActivity = now;
        ErpDB.ping();
    }
    if (QObject* receiver = m_mainWindow.data())
        QCoreApplication::postEvent(receiver, new QEvent(WM_DB_KEEPALIVE));
    if (wasActive)
        tmKeepConnection.start();
}
