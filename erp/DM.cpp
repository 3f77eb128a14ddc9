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
    ErpDB.ConnectTimeout = 300;
    ErpDB.OptionFile = erpOptionFile();
    ErpDB.OptionGroup = OptionGroup;
    ErpDB.Transaction = &ErpDBTran;
    ErpDB.AfterConnect = [this](TSQLConnection& c) { setDbOptions(c); };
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
    // A connection attempt still under way uses ErpDB: let it finish first.
    if (TConnectingThread* t = m_connecting.data())
        t->wait();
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
    auto* thread = new TConnectingThread(
        {&ErpDB}, m_mainWindow.data(), [this](const QString& error) { ConnectError = error; },
        [this] {
            if (ConnectCallback)
                ConnectCallback();
        });
    m_connecting = thread;
    thread->start();
}

bool TfmDM::isConnecting() const {
    const TConnectingThread* t = m_connecting.data();
    return t && !t->isFinished();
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
