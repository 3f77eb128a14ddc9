// A station started while its ERP server cannot be reached, on a private server of this test (connect,
// read and write time-outs of two seconds) and a label queue of the private CUPS. An online start ran
// first and left its copy of the day's data and the bound card's user in the per-user folder. With a
// copy of the current production day the window comes up offline: it looks up a machine from the copy,
// the bound card's permissions work, a strict print keeps its records in the journal; once the server
// answers the station is online again and writes the journal once. Without such a copy, or when the
// server answered and refused, the start ends with the message as before.

#include "app/app_identity.h"
#include "app/private_files.h"
#include "devices/scale_config.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "erp/day_copy.h"
#include "label/label_sheet.h"
#include "records/print_recorder.h"
#include "station/label_compose.h"
#include "station/machine_panel.h"
#include "station/main_connection.h"
#include "station/main_status_bar.h"
#include "station/main_top_bar.h"
#include "station/main_window.h"
#include "station/print_workflow.h"
#include "station/station_model.h"
#include "tests/faults/print_jobs.h"
#include "tests/faults/private_mariadb.h"
#include "tests/station/test_main_support.h"
#include "tests/support/cups_env.h"
#include "tests/support/log_mark.h"
#include "tests/support/private_queue.h"
#include "tests/support/scripted_prompter.h"
#include "users/bound_user_file.h"
#include "users/user_info.h"

#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

using namespace MainWindowTest;

namespace {

constexpr int TimeOut = 2;
const QString Machine = QStringLiteral("BF8003"); // 256 spindles
constexpr int Spindles = 256;
const QString ManagerCard = QStringLiteral("001234567818824910"); // 张伟, every permission
const QString PrinterCard = QStringLiteral("314159265306458957"); // 李娜

enum class Outage {
    Silenced,
    Killed,
    AccessDenied,
    UnknownDatabase,
    OptionFileMissing,
    OptionFileUnreadable,
    CaMissing
};
enum class Copy { Current, None, NextDayByServerClock };

} // namespace

class TestOfflineStart : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateMariaDb> m_server;
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<PrivateQueue> m_queue;
    QString m_optionFile;
    QByteArray m_copyBytes;

    // The program's account with short time-outs, and what follows it in the file.
    QString writeOptionFile(const QString& name, const QString& extra = QString()) {
        QFile source(m_server->programOptionFile());
        if (!source.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray text =
            source.readAll() + QStringLiteral("connect-timeout=%1\nread-timeout=%1\nwrite-timeout=%1\n%2")
                                   .arg(TimeOut)
                                   .arg(extra)
                                   .toUtf8();
        const QString path = m_dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return QString();
        out.setPermissions(PrivateFiles::FileRights);
        return path;
    }

    TestEnv::Settings settings() const {
        return {{LabelSheetKeys::Printer, m_queue->name},
                {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40")},
                {LabelSheetKeys::Columns, QStringLiteral("3")},
                {LabelSheetKeys::Rows, QStringLiteral("2")},
                {ScaleConfig::PortKey, QStringLiteral("/dev/null")}};
    }

    int rowsOf(const QString& machine) const {
        return m_server
            ->valueAsRoot(
                QStringLiteral("vivizi"),
                QStringLiteral("SELECT COUNT(*) FROM yt_inside_labels WHERE machine_num = '%1'").arg(machine))
            .toInt();
    }

    // Shows the window and runs the program's loop until the start is decided: ready (the loop is
    // left with 0) or failed (the station leaves it with 1).
    int start(TfmMain& window) {
        QTimer::singleShot(0, &window, [&] { window.show(); });
        QTimer ready;
        ready.setInterval(10);
        connect(&ready, &QTimer::timeout, &window, [&] {
            if (window.connectionState() == TfmMain::ConnectionState::Ready)
                QCoreApplication::exit(0);
        });
        ready.start();
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(30000);
        return QApplication::exec();
    }

    // A station of this test's data module, not yet shown; a new start connects anew.
    std::unique_ptr<TfmMain> newWindow(const QString& card) {
        m_dm->ErpDB.Close();
        m_dm->ConnectError.clear();
        TestEnv::resetSettings(settings());
        AppOptions::setCurrent({QStringLiteral("-bind"), card});
        return std::make_unique<TfmMain>();
    }

    // An online start: the station writes its copy of the day's data and keeps the bound card's user.
    void onlineStart(const QString& card) {
        QFile::remove(dayCopyFile());
        auto window = newWindow(card);
        QCOMPARE(start(*window), 0);
        QVERIFY(!m_dm->unreachable());
        QTRY_VERIFY_WITH_TIMEOUT(window->loader()->dayCopy(), 20000);
        QTRY_VERIFY(QFileInfo::exists(dayCopyFile()));
        QTRY_VERIFY(m_dm->workerIdle());
    }

    // Both layers of the whole machine weighed and ticked, printed in strict mode by the bound card.
    bool printWholeMachine(TfmMain& window) {
        TLabelInputs in;
        LabelCompose::clearLabelInputs(in);
        LabelCompose::applyMachineSheet(in, window.station().machine());
        LabelCompose::setWeighed(in, true, 31);
        LabelCompose::setWeighed(in, false, 32);
        in.bfMachineNum = Machine.mid(2);
        in.upperSpindleIds = PrintJobs::coveringIds(Machine, Spindles, QStringLiteral("S"));
        in.lowerSpindleIds = PrintJobs::coveringIds(Machine, Spindles, QStringLiteral("X"));
        const std::optional<TPreparedPrint> prepared =
            preparePrint(window.station(), in, LabelCompose::DeviationRange{});
        return prepared && carryOutPrint(window.station(), *prepared, window.printRecords(), false);
    }

    QString outage(Outage kind) {
        if (kind == Outage::Silenced)
            return m_server->silence();
        if (kind == Outage::Killed)
            return m_server->killHard();
        if (kind == Outage::OptionFileMissing) {
            // As when TUBRIKA_ERP_CNF names it.
            m_dm->ErpDB.OptionFile = m_dir.filePath(QStringLiteral("none.cnf"));
            m_dm->ErpDB.OptionFileMayBeAbsent = false;
            return QString();
        }
        if (kind == Outage::OptionFileUnreadable) {
            m_dm->ErpDB.OptionFile = m_dir.filePath(QStringLiteral("folder.cnf"));
            return QDir().mkpath(m_dm->ErpDB.OptionFile) ? QString() : QStringLiteral("no folder");
        }
        if (kind == Outage::CaMissing) {
            m_dm->ErpDB.OptionFile =
                writeOptionFile(QStringLiteral("ca-missing.cnf"),
                                QStringLiteral("ssl-ca=%1\n").arg(m_dir.filePath(QStringLiteral("ca.pem"))));
            return QString();
        }
        m_dm->ErpDB.OptionFile =
            writeOptionFile(QStringLiteral("refused.cnf"), kind == Outage::AccessDenied
                                                               ? QStringLiteral("password=wrong\n")
                                                               : QStringLiteral("database=no_such_db\n"));
        return QString();
    }

    QString serverBack(Outage kind) {
        m_dm->ErpDB.OptionFile = m_optionFile;
        m_dm->ErpDB.OptionFileMayBeAbsent = true;
        if (kind == Outage::Silenced)
            return m_server->wakeUp();
        if (kind == Outage::Killed)
            return m_server->restart();
        return QString();
    }

    void placeCopy(Copy copy) {
        QFile::remove(dayCopyFile());
        if (copy == Copy::None)
            return;
        std::optional<TErpDayCopy> c = TErpDayCopy::fromBytes(m_copyBytes);
        QVERIFY(c);
        if (copy == Copy::NextDayByServerClock) {
            // The copy's clocks say the server was hours ahead of this station: by the station's
            // clock alone it is still the copy's production day, by the server's the next one began
            // a minute ago.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            c->serverTime =
                QDateTime(c->productionDay().addDays(1), QTime(TErpDayCopy::DayStartHour, 0)).addSecs(-60);
            c->readAt = now.addSecs(-120);
            QVERIFY(!c->current(now));
            QCOMPARE(TErpDayCopy::productionDayOf(now.toLocalTime()), c->productionDay());
        }
        QVERIFY(c->save(dayCopyFile()));
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
        m_server = std::make_unique<PrivateMariaDb>(m_dir.filePath(QStringLiteral("server")));
        const QString error = m_server->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_queue = std::make_unique<PrivateQueue>(QStringLiteral("TubrikaOfflineStart"));
        QVERIFY(m_queue->create());
        m_dm = std::make_unique<TfmDM>();
        // The keep-alive, and with it the loader's and the probe's tries, at a quick pace.
        m_dm->tmKeepConnection.setInterval(300);
        m_optionFile = writeOptionFile(QStringLiteral("erp.cnf"));
        QVERIFY(!m_optionFile.isEmpty());
        m_dm->ErpDB.OptionFile = m_optionFile;
        onlineStart(ManagerCard);
        QFile copy(dayCopyFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        m_copyBytes = copy.readAll();
    }

    void init() {
        QCOMPARE(
            m_server->runAsRoot(QStringLiteral("vivizi"), QStringLiteral("DELETE FROM yt_inside_labels")),
            QString());
    }

    // A case that failed half-way leaves the server as the next one expects it.
    void cleanup() {
        m_server->wakeUp();
        if (!m_server->running())
            QCOMPARE(m_server->restart(), QString());
        m_dm->ErpDB.OptionFile = m_optionFile;
    }

    void cleanupTestCase() {
        if (m_server)
            m_server->wakeUp();
        m_dm.reset();
        m_server.reset();
    }

    void startDuringOutage_data() {
        QTest::addColumn<int>("outage");
        QTest::addColumn<int>("copy");
        QTest::addColumn<bool>("offline");
        QTest::newRow("server silent, copy of today") << int(Outage::Silenced) << int(Copy::Current) << true;
        QTest::newRow("server silent, no copy") << int(Outage::Silenced) << int(Copy::None) << false;
        QTest::newRow("server killed, copy of today") << int(Outage::Killed) << int(Copy::Current) << true;
        QTest::newRow("server killed, no copy") << int(Outage::Killed) << int(Copy::None) << false;
        QTest::newRow("server killed, a new day on the server's clock")
            << int(Outage::Killed) << int(Copy::NextDayByServerClock) << false;
        QTest::newRow("access denied, copy of today")
            << int(Outage::AccessDenied) << int(Copy::Current) << false;
        QTest::newRow("unknown database, copy of today")
            << int(Outage::UnknownDatabase) << int(Copy::Current) << false;
        // The file the start names in its message and in the log, not the built-in defaults.
        QTest::newRow("option file named is missing")
            << int(Outage::OptionFileMissing) << int(Copy::None) << false;
        QTest::newRow("option file unreadable")
            << int(Outage::OptionFileUnreadable) << int(Copy::None) << false;
        QTest::newRow("CA file missing") << int(Outage::CaMissing) << int(Copy::None) << false;
    }
    void startDuringOutage() {
        QFETCH(int, outage);
        QFETCH(int, copy);
        QFETCH(bool, offline);
        placeCopy(Copy(copy));
        ScriptedPrompter prompts;
        auto window = newWindow(ManagerCard);
        QCOMPARE(this->outage(Outage(outage)), QString());
        const QString named =
            outage == int(Outage::OptionFileMissing)      ? m_dir.filePath(QStringLiteral("none.cnf"))
            : outage == int(Outage::OptionFileUnreadable) ? m_dir.filePath(QStringLiteral("folder.cnf"))
            : outage == int(Outage::CaMissing)            ? m_dir.filePath(QStringLiteral("ca.pem"))
                                                          : QString();
        const LogMark mark;
        const int rc = start(*window);
        const QString expected = connectFailedText(m_dm->ConnectError, m_dm->ErpDB.OptionFile,
                                                   readmeLocation(QCoreApplication::applicationDirPath()),
                                                   m_dm->ErpDB.OptionFileMayBeAbsent);

        if (!offline) {
            QCOMPARE(serverBack(Outage(outage)), QString());
            QCOMPARE(rc, 1);
            QCOMPARE(window->connectionState(), TfmMain::ConnectionState::Failed);
            QVERIFY(!m_dm->unreachable());
            QCOMPARE(prompts.messages(), QStringList{expected});
            if (named.isEmpty())
                QVERIFY2(expected.startsWith(
                             QStringLiteral("连接服务器失败，程序现在关闭：数据库[ErpDB]连接失败：")),
                         qPrintable(expected));
            else {
                QVERIFY2(m_dm->ConnectError.contains(QDir::toNativeSeparators(named)),
                         qPrintable(m_dm->ConnectError));
                QVERIFY2(mark.text().contains(QDir::toNativeSeparators(named)), qPrintable(mark.text()));
                QVERIFY2(!expected.contains(QStringLiteral("内置的默认值：")), qPrintable(expected));
            }
            return;
        }

        // Offline from the copy, the bound card's user as the online start kept it.
        QCOMPARE(rc, 0);
        QVERIFY(m_dm->unreachable());
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QVERIFY2(window->mainStatusBar()->offlineText().startsWith(QStringLiteral("离线：数据来自 ")),
                 qPrintable(window->mainStatusBar()->offlineText()));
        QCOMPARE(window->mainStatusBar()->statusText(),
                 QStringLiteral("服务器连接不上，按本机保存的生产数据工作，已绑定[张伟]的卡号"));
        QVERIFY(window->boundUser());
        QCOMPARE(window->boundUser()->CardNo, ManagerCard);
        QVERIFY(!child<QToolButton>(window.get(), "sbtStat")->isHidden());
        QVERIFY(!child<QToolButton>(window.get(), "sbtUserMan")->isHidden());

        // The weighing dialogs that open with the sheet are closed: the print gets its weights below.
        ModalWatch weighing;
        enterMachine(*window, Machine.mid(2));
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QCOMPARE(window->machinePanel()->machine().Number, Machine);
        QVERIFY(window->station().sheetLoaded());
        QVERIFY(printWholeMachine(*window));
        QCOMPARE(window->printJournal().pending().size(), 1);
        QVERIFY2(prompts.messages().value(0).startsWith(
                     QStringLiteral("打印记录暂时无法写入数据库，已保存在本机")),
                 qPrintable(prompts.messages().join(QLatin1Char('|'))));

        // The server answers again: the keep-alive has the loader reach it, the probe connects the
        // station, the journal is written and the copy and the bound user read anew.
        const int copiesBefore = window->loader()->copyReadCount();
        QCOMPARE(serverBack(Outage(outage)), QString());
        QTRY_COMPARE_WITH_TIMEOUT(window->mainStatusBar()->offlineText(), QString(), 60000);
        QVERIFY(!m_dm->unreachable());
        QCOMPARE(window->mainStatusBar()->statusText(), QStringLiteral("服务器已恢复连接，恢复在线工作"));
        QTRY_VERIFY_WITH_TIMEOUT(window->printJournal().pending().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(window->loader()->copyReadCount() > copiesBefore, 20000);
        QTRY_VERIFY(m_dm->workerIdle());
        QCOMPARE(rowsOf(Machine), 2); // a whole machine in two colours, written once
        QVERIFY(window->boundUser());
        QCOMPARE(window->boundUser()->WorkerName, QStringLiteral("张伟"));
        // Online again, the next machine comes from the server.
        enterMachine(*window, QStringLiteral("8004"));
        QCOMPARE(window->machinePanel()->machine().Number, QStringLiteral("BF8004"));
        QVERIFY(!m_dm->unreachable());
    }

    // The bound card's user is kept owner-only by the online start, without anything of the account,
    // and serves only the card it was kept for.
    void boundUserKeptForItsCardOnly() {
        QFileInfo kept(boundUserFile());
        QVERIFY(kept.exists());
        QCOMPARE(kept.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        const std::unique_ptr<TUserInfo> user = BoundUserFile::load(boundUserFile(), ManagerCard);
        QVERIFY(user);
        QCOMPARE(user->WorkerName, QStringLiteral("张伟"));
        QCOMPARE(user->Privs,
                 parsePrivText(QStringLiteral("管理用户,解锁设置,打印包覆内标签,打印倒筒内标签,查询与统计")));

        placeCopy(Copy::Current);
        ScriptedPrompter prompts;
        auto window = newWindow(PrinterCard);
        QCOMPARE(m_server->killHard(), QString());
        QCOMPARE(start(*window), 0);
        QVERIFY(m_dm->unreachable());
        QCOMPARE(window->boundUser(), nullptr);
        QVERIFY(child<QToolButton>(window.get(), "sbtStat")->isHidden());
        QCOMPARE(m_server->restart(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!m_dm->unreachable(), 60000);
        // Back online the card's user comes from the server.
        QVERIFY(window->boundUser());
        QCOMPARE(window->boundUser()->WorkerName, QStringLiteral("李娜"));
        QVERIFY(!child<QToolButton>(window.get(), "sbtStat")->isHidden());
        QTRY_VERIFY(m_dm->workerIdle());
        window.reset();
        // A card the server does not know keeps nothing.
        onlineStart(QStringLiteral("999999999999999999"));
        QTRY_VERIFY(!QFileInfo::exists(boundUserFile()));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestOfflineStart)
#include "test_offline_start.moc"
