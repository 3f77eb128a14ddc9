// The ERP data module against a real MariaDB: connecting, the transaction rules of
// TTransactionQuery, the database log and the keep-alive rule.

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/connecting_thread.h"
#include "erp/sql_error.h"
#include "tests/erp/erp_test_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <mysql.h>

namespace {

// The name is also written out in the SQL of committedRows() and in the expected log lines, so a
// rename has to reach those too.
const QString Db = QStringLiteral("erp_test_dm");

// Stands in for the main window: remembers the module's messages in order.
class MessageSink : public QObject {
public:
    // Event types in order of arrival, so tests can compare both which messages came and their
    // sequence.
    QList<int> types;
    bool event(QEvent* e) override {
        // The module's messages are custom events, numbered from QEvent::User up. They are
        // recorded and consumed here, while Qt's own events still reach QObject.
        if (e->type() >= QEvent::User) {
            types.append(int(e->type()));
            return true;
        }
        return QObject::event(e);
    }
};

// Rows of t_items with the given key, seen from a connection of its own (committed data only).
int committedRows(int key) {
    TSQLConnection c(QStringLiteral("check"));
    c.OptionFile = ErpTestServer::rootOptionFile();
    // This file is read through its "client" group, not through the tubrika-erp group that
    // writeRootOptionFile() writes.
    c.OptionGroup = QStringLiteral("client");
    c.DatabaseName = Db;
    c.Open();
    TSQLQuery q(&c);
    q.setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM erp_test_dm.t_items WHERE id = :id"));
    q.ParamByName(QStringLiteral("id")).setInteger(key);
    q.Open();
    return q.fieldByName(QStringLiteral("n")).asInteger();
}

// The mark is a buffer size taken before the action under test, so the result is just the text
// appended after it.
QString logSince(qsizetype mark) {
    return AppLog().buffer().mid(mark);
}

// Port 0 makes the system pick an unused port. Once the server is closed nothing listens there, so
// a connect to it is refused at once instead of running into a time-out.
int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Qt Test runs the slots in the order of their declaration, and they share one module. Its
// connection is opened by connectAsyncPostsConnectingThenConnected(), and the later tests that use
// dm() build on it. Tests that need a fresh, failing or differently configured connection create a
// TfmDM of their own and leave the shared one alone.
class TestErpDM : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    MessageSink m_sink;
    // The module's clock in seconds. It stands still unless a test moves it, so idle times of a
    // minute or more are tested without waiting.
    qint64 m_now = 100000;
    // Each inserting test takes fresh keys from here, so no insert meets the primary key of an
    // earlier row and committedRows() counts that test's row alone.
    int m_nextKey = 1;

    TfmDM& dm() { return *m_dm; }

    // The query comes back bound but not executed. Whether it owns its transaction depends on
    // whether one is active when it is created, so callers start theirs before calling this.
    std::unique_ptr<TTransactionQuery> insertQuery(int key) {
        auto q = dm().NewQuery();
        q->setSQL(QStringLiteral("INSERT INTO t_items(id, name) VALUES(:id, :name)"));
        q->ParamByName(QStringLiteral("id")).setInteger(key);
        q->ParamByName(QStringLiteral("name")).setText(QStringLiteral("条目"));
        return q;
    }

    // The smallest activity on the connection: it sets LastActivity() to the present m_now. The
    // query is freed on return, which also ends the transaction that its Open() began.
    void statement() {
        auto q = dm().NewQuery();
        q->setSQL(QStringLiteral("SELECT 1 AS one"));
        q->Open();
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY(m_dir.isValid());
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QString error = ErpTestServer::createFixtureDatabase(Db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // DELIMITER is a command of the command-line client, not of the server, so this script has
        // to go through runAsRoot(). Without it the client would cut the procedure at the first
        // semicolon inside its body.
        error = ErpTestServer::runAsRoot(
            Db, QStringLiteral("CREATE TABLE t_items (id INT PRIMARY KEY, name VARCHAR(32) NOT NULL);\n"
                               "DELIMITER $$\n"
                               "CREATE PROCEDURE p_insert_then_fail(IN k INT) BEGIN\n"
                               "  INSERT INTO t_items VALUES (k, 'x');\n"
                               "  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'intended failure';\n"
                               "END$$\n"
                               "DELIMITER ;\n"));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_dm = std::make_unique<TfmDM>();
        // The first module constructed becomes the process-wide fmDM, so this one has to exist
        // before any test creates another.
        QCOMPARE(fmDM, m_dm.get());
        // The file names the test database, which replaces the built-in "vivizi" once the
        // connection is opened.
        dm().ErpDB.OptionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Db);
        // The lambda reads m_now at each call, so a test moves the module's time by assigning to
        // the member.
        dm().setClock([this] { return m_now; });
        dm().setMainWindow(&m_sink);
    }

    // Members are destroyed in reverse order, which would take m_sink away before the module that
    // holds a pointer to it. Freeing the module here keeps the sink alive for longer than its
    // sender.
    void cleanupTestCase() { m_dm.reset(); }

    // This module is never connected, so the values are those of the constructor before an option
    // file has had any say.
    void builtInSettings() {
        TfmDM other;
        QCOMPARE(other.ErpDB.Name, QStringLiteral("ErpDB"));
        QCOMPARE(other.ErpDB.DatabaseName, QStringLiteral("vivizi"));
        QCOMPARE(other.ErpDB.Port, 33066);
        QCOMPARE(other.ErpDB.CharSet, QStringLiteral("utf8mb4"));
        QCOMPARE(other.ErpDB.ConnectTimeout, 5);
        QCOMPARE(other.ErpDB.ReadTimeout, 15);
        QCOMPARE(other.ErpDB.WriteTimeout, 15);
        QCOMPARE(other.ErpDB.OptionGroup, QStringLiteral("tubrika-erp"));
        QCOMPARE(other.ErpDBTran.Name, QStringLiteral("ErpDBTran"));
        QCOMPARE(other.tmKeepConnection.interval(), 30000);
        // Constructing a module must not start the keep-alive timer, only set its interval.
        QVERIFY(!other.tmKeepConnection.isActive());
        QVERIFY(other.ErpDB.Password.isEmpty());
        QCOMPARE(fmDM, m_dm.get()); // the first module stays the process's module
    }

    void connectAsyncPostsConnectingThenConnected() {
        QThread* callbackThread = nullptr;
        bool connectedInCallback = false;
        dm().connectAsync([&] {
            callbackThread = QThread::currentThread();
            connectedInCallback = dm().ErpDB.Connected();
        });
        // QTRY_COMPARE runs the event loop while it waits, which the posted messages need to be
        // delivered at all.
        QTRY_COMPARE(m_sink.types.size(), 2);
        QCOMPARE(m_sink.types, (QList<int>{WM_DB_CONNECTING, WM_DB_CONNECTED}));
        // The connected message may arrive before the attempt is fully wound up, so the end of
        // connecting is awaited separately.
        QTRY_VERIFY(!dm().isConnecting());
        QVERIFY(dm().ErpDB.Connected());
        QVERIFY(dm().ConnectError.isEmpty());
        // The callback runs where the connection now lives, and finds it open.
        QCOMPARE(callbackThread, QThread::currentThread());
        QVERIFY(connectedInCallback);
        // The built-in database name has given way to the one in the option file.
        QCOMPARE(dm().ErpDB.DatabaseName, Db);
        // setDbOptions switched the client library's own reconnect on.
        my_bool reconnect = 0;
        // mysql_get_optionv() returns 0 on success and writes the value through the pointer. The
        // tests with killed sessions further down depend on this option.
        QCOMPARE(mysql_get_optionv(dm().ErpDB.Handle(), MYSQL_OPT_RECONNECT, &reconnect), 0);
        QVERIFY(reconnect);
        // The sink is shared, so it is emptied for the tests that count its messages later.
        m_sink.types.clear();
    }

    void connectFailurePostsFailureAndLogs() {
        TfmDM other;
        MessageSink sink;
        other.setMainWindow(&sink);
        // The file is complete and valid except for its port, where nobody listens, so the failure
        // comes from connecting and not from reading the settings.
        other.ErpDB.OptionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("closed.cnf")), Db, freePort());
        other.ErpDB.ConnectTimeout = 5;
        bool called = false;
        const qsizetype mark = AppLog().buffer().size();
        other.connectAsync([&called] { called = true; });
        // The limit lies well above the connect time-out of 5 seconds, so a slow refusal still
        // counts as a failure message and not as a missing one.
        QTRY_COMPARE_WITH_TIMEOUT(sink.types.size(), 2, 15000);
        QCOMPARE(sink.types, (QList<int>{WM_DB_CONNECTING, WM_DB_CONNECT_FAILED}));
        QVERIFY(other.ConnectError.startsWith(QStringLiteral("数据库[ErpDB]连接失败：")));
        // startsWith() alone would also accept the bare prefix; the longer size shows that a
        // reason follows it.
        QVERIFY2(other.ConnectError.size() > QStringLiteral("数据库[ErpDB]连接失败：").size(),
                 "the client library's message is missing");
        QVERIFY(!other.ErpDB.Connected());
        // The callback is for success only.
        QVERIFY(!called);
        const QString log = logSince(mark);
        // Exactly one error line: the failure is neither lost nor reported twice on its way from
        // the connecting thread.
        QCOMPARE(log.count(QStringLiteral("[ERROR] ") + other.ConnectError), 1);
    }

    void connectTimeout_data() {
        QTest::addColumn<QString>("optionLine");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("readSeconds");
        QTest::addColumn<int>("writeSeconds");
        QTest::newRow("the workstation's own") << QString() << 5 << 15 << 15;
        // Option names are accepted with hyphens and with underscores, hence the mixed spelling.
        // All three values differ from the defaults and from each other, so a mix-up between them
        // would show.
        QTest::newRow("the option file wins") << "connect-timeout=7\nread-timeout=40\nwrite_timeout=41" << 7 << 40 << 41;
        // A word and a zero both leave the default of 15 in place. Zero is not passed on to the
        // client library.
        QTest::newRow("unusable values are ignored") << "read-timeout=soon\nwrite-timeout=0" << 5 << 15 << 15;
    }
    void connectTimeout() {
        QFETCH(QString, optionLine);
        QFETCH(int, seconds);
        QFETCH(int, readSeconds);
        QFETCH(int, writeSeconds);
        TfmDM other;
        const QString path = m_dir.filePath(QStringLiteral("timeout.cnf"));
        // The file is truncated and written anew for each row, so the lines appended for the row
        // before are gone.
        other.ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(path, Db);
        if (!optionLine.isEmpty()) {
            QFile f(path);
            // Appended text falls into the tubrika-erp group, because that is the only group in
            // the file and therefore the last one.
            QVERIFY(f.open(QIODevice::Append));
            f.write(optionLine.toUtf8() + '\n');
        }
        other.connectAsync();
        QTRY_VERIFY(!other.isConnecting());
        QVERIFY(other.ErpDB.Connected());
        // The client library stores these options as unsigned int, so the variable must have that
        // type and not int.
        unsigned int timeout = 0;
        QCOMPARE(mysql_get_optionv(other.ErpDB.Handle(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout), 0);
        QCOMPARE(int(timeout), seconds);
        QCOMPARE(mysql_get_optionv(other.ErpDB.Handle(), MYSQL_OPT_READ_TIMEOUT, &timeout), 0);
        QCOMPARE(int(timeout), readSeconds);
        QCOMPARE(mysql_get_optionv(other.ErpDB.Handle(), MYSQL_OPT_WRITE_TIMEOUT, &timeout), 0);
        QCOMPARE(int(timeout), writeSeconds);
    }

    // A server that accepts the connection and never says hello: the client library waits for the
    // greeting until its time-out.
    void destroyingModuleLeavesHangingConnectBehind() {
        // The listener accepts the TCP connection but never sends the greeting, which holds the
        // connecting thread inside the client library for as long as the test wants.
        QTcpServer blackHole;
        QVERIFY(blackHole.listen(QHostAddress::LocalHost, 0));
        auto other = std::make_unique<TfmDM>();
        MessageSink sink;
        other->setMainWindow(&sink);
        other->ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(
            m_dir.filePath(QStringLiteral("hole.cnf")), Db, blackHole.serverPort());
        // The count covers the whole process, so the test compares with its value before the
        // attempt and not with zero.
        const int runningBefore = TConnectingThread::running();
        const qsizetype mark = AppLog().buffer().size();
        other->connectAsync();
        // Only after this is the attempt known to have reached the listener; destroying the module
        // earlier could miss the hanging state altogether.
        QVERIFY(blackHole.waitForNewConnection(10000));
        QTcpSocket* peer = blackHole.nextPendingConnection();
        QTRY_COMPARE(sink.types, QList<int>{WM_DB_CONNECTING});

        // This must return while the thread still hangs. The thread outlives its module, so it may
        // not touch the module afterwards.
        other.reset();
        // Still in the client library: the module did not wait for it.
        QCOMPARE(TConnectingThread::running(), runningBefore + 1);

        // The server goes away; the attempt ends on its own and reports nothing to anyone.
        peer->abort();
        QTRY_COMPARE(TConnectingThread::running(), runningBefore);
        // An outcome posted by the ending thread would be delivered here, so the comparison that
        // follows would catch a late message.
        QCoreApplication::processEvents();
        QCOMPARE(sink.types, QList<int>{WM_DB_CONNECTING});
        QVERIFY(!logSince(mark).contains(QStringLiteral("连接失败")));
        // Destroying a module that is not the process's module leaves fmDM as it was.
        QCOMPARE(fmDM, m_dm.get());
    }

    // The receiver is looked up when the outcome is delivered and not when the attempt starts, so
    // a window replaced during a slow connect is never written to and its successor gets the
    // result.
    void outcomeGoesToTheReceiverOfTheMomentItArrives() {
        QTcpServer blackHole;
        QVERIFY(blackHole.listen(QHostAddress::LocalHost, 0));
        TfmDM other;
        auto first = std::make_unique<MessageSink>();
        other.setMainWindow(first.get());
        other.ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(
            m_dir.filePath(QStringLiteral("hole.cnf")), Db, blackHole.serverPort());
        other.connectAsync();
        QVERIFY(blackHole.waitForNewConnection(10000));
        QTcpSocket* peer = blackHole.nextPendingConnection();
        QTRY_COMPARE(first->types, QList<int>{WM_DB_CONNECTING});

        // The window goes while the connect hangs and another takes its place.
        first.reset();
        MessageSink second;
        other.setMainWindow(&second);
        // Guards the premise: had the attempt already ended, the new receiver would prove nothing.
        QVERIFY(other.isConnecting());
        peer->abort();
        QTRY_VERIFY(!other.isConnecting());
        // The second sink holds the failure alone, because the connecting message had already gone
        // to the first one.
        QTRY_COMPARE(second.types, QList<int>{WM_DB_CONNECT_FAILED});
        QVERIFY(other.ConnectError.startsWith(QStringLiteral("数据库[ErpDB]连接失败：")));
        QVERIFY(!other.ErpDB.Connected());
    }

    // An exception from the callback must not escape into the event loop, nor turn a successful
    // connect into a failed one: the connected message is still sent and the connection stays
    // open.
    void failingCallbackIsLoggedAndConnectionStays() {
        TfmDM other;
        MessageSink sink;
        other.setMainWindow(&sink);
        other.ErpDB.OptionFile = dm().ErpDB.OptionFile;
        const qsizetype mark = AppLog().buffer().size();
        other.connectAsync([] { throw AppError(QStringLiteral("回调出错")); });
        QTRY_COMPARE(sink.types.size(), 2);
        QTRY_VERIFY(!other.isConnecting());
        QCOMPARE(sink.types.last(), int(WM_DB_CONNECTED));
        QVERIFY(other.ErpDB.Connected());
        QVERIFY(logSince(mark).contains(QStringLiteral("[ERROR] 数据库连接后调用回调函数失败：回调出错")));
    }

    void optionFileNamedAndWarnedWhenOthersMayRead() {
        TfmDM other;
        MessageSink sink;
        other.setMainWindow(&sink);
        const QString path = m_dir.filePath(QStringLiteral("shared.cnf"));
        // QFile::copy() refuses to overwrite, so a file left from before has to go first.
        QFile::remove(path);
        QVERIFY(QFile::copy(dm().ErpDB.OptionFile, path));
        // The copy takes over the owner-only permissions of its source, so read access for others
        // has to be granted explicitly to bring about the warning.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::ReadOther));
        other.ErpDB.OptionFile = path;
        const qsizetype mark = AppLog().buffer().size();
        other.connectAsync();
        QTRY_COMPARE(sink.types.size(), 2);
        QTRY_VERIFY(!other.isConnecting());
        const QString log = logSince(mark);
        QVERIFY(log.contains(QStringLiteral("[INFO] ERP数据库连接设置：%1 [tubrika-erp]").arg(path)));
        QVERIFY(log.contains(QStringLiteral("[ERROR] ERP数据库连接设置文件[%1]可被其他用户读取").arg(path)));
    }

    // Uses the account that the program itself gets, not root, to show that its rights are enough
    // for reading and too few for changing the schema.
    void programAccountFromTheDemoOptionFile() {
        TfmDM other;
        other.ErpDB.OptionFile = ErpTestServer::programOptionFile();
        const qsizetype mark = AppLog().buffer().size();
        // Open() connects in the calling thread, so there are no messages and nothing to wait for.
        other.ErpDB.Open();
        QCOMPARE(other.ErpDB.UserName, QStringLiteral("tubrika"));
        QCOMPARE(other.ErpDB.DatabaseName, QStringLiteral("vivizi"));
        TTransactionQuery q(&other.ErpDB);
        q.setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM ct_machine"));
        q.Open();
        QVERIFY(q.fieldByName(QStringLiteral("n")).asInteger() > 0);
        // The account may read and write data, not change the schema.
        TTransactionQuery drop(&other.ErpDB);
        drop.setSQL(QStringLiteral("DROP TABLE ct_config"));
        // The server's refusal arrives as an EDatabaseError, like any other failing statement.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, drop.ExecSQL());
        // The password stays in the option file.
        QFile cnf(ErpTestServer::programOptionFile());
        QVERIFY(cnf.open(QIODevice::ReadOnly));
        QString password;
        for (const QString& line : QString::fromUtf8(cnf.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("password=")))
                password = line.mid(9).trimmed();
        // An empty text is contained in every string and a short one could turn up by chance, so
        // the searches below mean something only for a password of some length.
        QVERIFY(password.size() >= 16);
        QVERIFY(!logSince(mark).contains(password));
        // The whole log is searched as well, since earlier tests may have written to it before the
        // mark.
        QVERIFY(!AppLog().buffer().contains(password));
        // The connection object does not keep the password it read from the file in its own
        // Password field.
        QVERIFY(!other.ErpDB.Password.contains(password));
    }

    void builtInDefaultsWithoutOptionFile() {
        TSQLConnection c(QStringLiteral("ErpDB"));
        // The per-user place, where a station may have no file.
        c.OptionFile = m_dir.filePath(QStringLiteral("missing.cnf"));
        // With this flag a missing file is no error, and Open() goes on with the values set on the
        // object.
        c.OptionFileMayBeAbsent = true;
        c.HostName = QStringLiteral("127.0.0.1");
        c.Port = ErpTestServer::port();
        c.UserName = QStringLiteral("root");
        c.Password = ErpTestServer::rootPassword();
        c.DatabaseName = Db;
        c.Open();
        TSQLQuery q(&c);
        q.setSQL(QStringLiteral("SELECT DATABASE() AS db"));
        q.Open();
        // The server is asked for its current database, so the check does not rest on the field
        // that was set above.
        QCOMPARE(q.fieldByName(QStringLiteral("db")).asString(), Db);
    }

    // Values that would break a statement if they were pasted into it without proper quoting, or
    // that could be mistaken for a parameter name, plus the limits between empty, null and binary.
    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "text"
                               << "B230613-01";
        QTest::newRow("quotes") << "text"
                                << "x' OR '1'='1";
        QTest::newRow("backslash") << "text"
                                   << "a\\'b\\\\c\\";
        QTest::newRow("double quote") << "text"
                                      << "\"\"; DROP TABLE t_items; --";
        QTest::newRow("chinese") << "text"
                                 << "红色纸管：A12";
        QTest::newRow("colon name") << "text"
                                    << ":name ::x 22:00:00";
        QTest::newRow("empty") << "text"
                               << "";
        // No branch below binds this kind, so the parameter stays as created and has to arrive as
        // NULL.
        QTest::newRow("null") << "null"
                              << "";
        // Needs 64 bits and a sign, so a detour through int or double would change it.
        QTest::newRow("integer") << "int"
                                 << "-9223372036854775807";
        // The text column is unused here; the test builds the bytes itself.
        QTest::newRow("bytes") << "bytes"
                               << "";
    }
    void valuesRoundTrip() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        auto q = dm().NewQuery();
        // Only the first :v is a parameter. The one in quotes has to stay literal text, and names
        // in backticks have to pass through untouched.
        q->setSQL(QStringLiteral("SELECT :v AS v, ':v' AS quoted, `t`.`x` AS c FROM (SELECT 1 AS `x`) t"));
        QByteArray bytes;
        // Every byte value once, including zero, quote and backslash, so neither a text conversion
        // nor a stop at the first zero byte goes unnoticed.
        for (int i = 0; i < 256; ++i)
            bytes.append(char(i));
        // The capital V is deliberate: parameter names are found without regard to case.
        TParam& p = q->ParamByName(QStringLiteral("V"));
        if (kind == QLatin1String("text"))
            p.setText(text);
        else if (kind == QLatin1String("int"))
            p.setInteger(text.toLongLong());
        else if (kind == QLatin1String("bytes"))
            p.setBytes(bytes);
        q->Open();
        QCOMPARE(q->recordCount(), 1);
        const TField v = q->fieldByName(QStringLiteral("v"));
        QCOMPARE(q->fieldByName(QStringLiteral("quoted")).asString(), QStringLiteral(":v"));
        if (kind == QLatin1String("null"))
            QVERIFY(v.isNull());
        else if (kind == QLatin1String("bytes"))
            QCOMPARE(v.asBytes(), bytes);
        else if (kind == QLatin1String("int"))
            QCOMPARE(v.asLargeInt(), text.toLongLong());
        else {
            // An empty string must come back as an empty string and not as NULL; asString() alone
            // might not tell them apart.
            QVERIFY(!v.isNull());
            QCOMPARE(v.asString(), text);
        }
    }

    void linesJoinedWithCrLfAndUnboundIsNull() {
        auto q = dm().NewQuery();
        q->setSQL(QStringList{QStringLiteral("SELECT :a AS a,"),
                              QStringLiteral("  '22:00:00' AS t, \"x:y\" AS u")});
        // A list of lines is joined with CR LF. The colons inside '22:00:00' and "x:y" do not
        // start parameters, so "a" is the only name found.
        QCOMPARE(q->SQL(), QStringLiteral("SELECT :a AS a,\r\n  '22:00:00' AS t, \"x:y\" AS u"));
        QCOMPARE(q->paramNames(), QStringList{QStringLiteral("a")});
        q->Open();
        QVERIFY(q->fieldByName(QStringLiteral("a")).isNull());
        QCOMPARE(q->fieldByName(QStringLiteral("t")).asString(), QStringLiteral("22:00:00"));
        QCOMPARE(q->fieldByName(QStringLiteral("u")).asString(), QStringLiteral("x:y"));
    }

    void missingColumnOrParameterIsAnError() {
        auto q = dm().NewQuery();
        q->setSQL(QStringLiteral("SELECT 1 AS one"));
        // "one" is a column of the result but not a parameter of the statement. Asking for it
        // raises an error instead of quietly adding a parameter.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, q->ParamByName(QStringLiteral("one")));
        q->Open();
        // Column names, too, are matched without regard to case.
        QCOMPARE(q->fieldByName(QStringLiteral("ONE")).asInteger(), 1);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, q->fieldByName(QStringLiteral("two")));
    }

    void procedureResultThenNextStatement() {
        auto q = dm().NewQuery();
        // CALL sends a closing status after its rows. That has to be read off as well, or the
        // client library rejects the next statement as out of sync. The unset :uid goes out as
        // NULL.
        q->setSQL(QStringLiteral("CALL `yt_spGetWorkerDepts`(:app_name, :uid)"));
        q->ParamByName(QStringLiteral("app_name")).setText(QStringLiteral("Tubrika"));
        q->Open();
        QCOMPARE(q->recordCount(), 5);
        QCOMPARE(q->fieldByName(QStringLiteral("dept_name")).asString(), QStringLiteral("生产部"));
        QVERIFY(q->fieldByName(QStringLiteral("parent_id")).isNull());
        // The connection is in step for the next statement.
        statement();
    }

    void ownTransactionCommitsExecSQL() {
        // With no transaction active, the query created next has to open and finish its own.
        QVERIFY(!dm().ErpDBTran.Active());
        const int key = m_nextKey++;
        auto q = insertQuery(key);
        QVERIFY(q->OwnsTransaction);
        const qsizetype mark = AppLog().buffer().size();
        q->ExecSQL();
        // The row count is still available after the commit that ExecSQL() has already made.
        QCOMPARE(q->rowsAffected(), 1);
        QVERIFY(!dm().ErpDBTran.Active());
        QCOMPARE(committedRows(key), 1);
        const QString log = logSince(mark);
        // The log shows the statement with its parameter names and not with the values, which is
        // why insertQuery() binds a distinctive text that can be searched for.
        QVERIFY(log.contains(QStringLiteral("[DEBUG] DATABASE > erp_test_dm: [Execute] INSERT INTO "
                                            "t_items(id, name) VALUES(:id, :name)\r\n")));
        QVERIFY(log.contains(
            QStringLiteral("[DEBUG] DATABASE > erp_test_dm: [Commit] ErpDBTran : Committing transaction")));
        QVERIFY(!log.contains(QStringLiteral("条目"))); // values never reach the log
    }

    void failingExecSQLRollsBackAndRaises() {
        QVERIFY(!dm().ErpDBTran.Active());
        const int key = m_nextKey++;
        auto q = dm().NewQuery();
        QVERIFY(q->OwnsTransaction);
        // The procedure inserts a row before it fails: only a rollback removes that row.
        q->setSQL(QStringLiteral("CALL p_insert_then_fail(:k)"));
        q->ParamByName(QStringLiteral("k")).setInteger(key);
        const qsizetype mark = AppLog().buffer().size();
        bool raised = false;
        try {
            q->ExecSQL();
        } catch (const EDatabaseError& e) {
            raised = true;
            // The text is the server's message alone, without a prefix or an error number, so
            // callers can show it as it stands.
            QCOMPARE(e.text(), QStringLiteral("intended failure"));
        }
        QVERIFY(raised);
        QVERIFY(!dm().ErpDBTran.Active());
        QCOMPARE(committedRows(key), 0);
        const QString log = logSince(mark);
        QVERIFY(log.contains(QStringLiteral(
            "[DEBUG] DATABASE > erp_test_dm: [RollBack] ErpDBTran : Rolling back transaction")));
        // A commit before the rollback would have kept the row that the procedure inserted.
        QVERIFY(!log.contains(QStringLiteral("[Commit]")));
        // The connection goes on working.
        statement();
    }

    // A query created while the caller's transaction is active joins it. Neither success, failure
    // nor freeing such a query may commit or roll back; that stays with the caller.
    void queryInsideCallerTransactionNeverEndsIt() {
        const int key1 = m_nextKey++;
        const int key2 = m_nextKey++;
        dm().ErpDBTran.StartTransaction();
        // Taken after the start of the transaction, so the log section covers just what the
        // queries do inside it.
        const qsizetype mark = AppLog().buffer().size();
        {
            auto q = insertQuery(key1);
            QVERIFY(!q->OwnsTransaction);
            q->ExecSQL();
            QVERIFY(dm().ErpDBTran.Active());
            QCOMPARE(committedRows(key1), 0);

            auto failing = dm().NewQuery();
            QVERIFY(!failing->OwnsTransaction);
            failing->setSQL(QStringLiteral("CALL p_insert_then_fail(:k)"));
            failing->ParamByName(QStringLiteral("k")).setInteger(key2);
            // The exception reaches the caller, who decides what becomes of the work done so far.
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, failing->ExecSQL());
            QVERIFY(dm().ErpDBTran.Active());

            auto read = dm().NewQuery();
            read->setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM t_items WHERE id IN (:a, :b)"));
            read->ParamByName(QStringLiteral("a")).setInteger(key1);
            read->ParamByName(QStringLiteral("b")).setInteger(key2);
            read->Open();
            // Both rows are visible inside the transaction, including the one the failing
            // procedure inserted before its error: a failed CALL does not undo its earlier
            // statements by itself.
            QCOMPARE(read->fieldByName(QStringLiteral("n")).asInteger(), 2);
        }
        // The queries have been freed at the end of the block, and even that leaves the
        // transaction open.
        QVERIFY(dm().ErpDBTran.Active());
        const QString log = logSince(mark);
        QVERIFY(!log.contains(QStringLiteral("[Commit]")));
        QVERIFY(!log.contains(QStringLiteral("[RollBack]")));
        // One rollback by the caller removes both rows, which shows that they belonged to the same
        // transaction.
        dm().ErpDBTran.Rollback();
        QCOMPARE(committedRows(key1), 0);
        QCOMPARE(committedRows(key2), 0);
    }

    // Open() leaves its transaction active while the result is in use, and destroying the query
    // commits it. A query that is kept alive therefore keeps the transaction open, and queries
    // created meanwhile do not own theirs.
    void openKeepsItsTransactionUntilFreed() {
        auto q = dm().NewQuery();
        QVERIFY(q->OwnsTransaction);
        q->setSQL(QStringLiteral("SELECT id FROM t_items"));
        q->Open();
        QVERIFY(dm().ErpDBTran.Active());
        const qsizetype mark = AppLog().buffer().size();
        q.reset();
        QVERIFY(!dm().ErpDBTran.Active());
        QVERIFY(logSince(mark).contains(QStringLiteral("[Commit] ErpDBTran : Committing transaction")));
    }

    void keepAliveNeverPingsWithStatementsEvery20s() {
        m_sink.types.clear();
        // A statement every 20 s and a tick every 30 s, for ten minutes.
        qint64 nextStatement = m_now;
        // Ticks start 30 seconds in. When a tick and a statement fall on the same second, as at
        // 60, the statement runs first. At 30 the last statement is 10 seconds old, and no tick
        // finds a longer pause than that, far below the limit.
        qint64 nextTick = m_now + 30;
        const qint64 end = m_now + 600;
        int ticks = 0;
        while (m_now < end) {
            // Time jumps straight to whichever event is due next, so ten minutes pass in a few
            // statements.
            m_now = qMin(nextStatement, nextTick);
            if (m_now == nextStatement) {
                statement();
                QCOMPARE(dm().LastActivity(), m_now);
                nextStatement += 20;
            }
            if (m_now == nextTick) {
                const qint64 before = dm().LastActivity();
                const unsigned long session = dm().ErpDB.threadId();
                dm().tmKeepConnectionTimer();
                ++ticks;
                QCOMPARE(dm().LastActivity(), before); // a ping would have moved it
                // An unchanged session number shows that the tick did not reconnect either.
                QCOMPARE(dm().ErpDB.threadId(), session);
                nextTick += 30;
            }
        }
        // Every tick reports to the main window whether or not it pings. The messages are posted,
        // so they are counted only once the event loop has run.
        QTRY_COMPARE(m_sink.types.size(), ticks);
        QCOMPARE(m_sink.types.count(int(WM_DB_KEEPALIVE)), ticks);
    }

    // The limit is strict: exactly 60 seconds of idleness is still too short, and 61 is the first
    // value that pings.
    void keepAlivePingsOnlyAfterMoreThan60s_data() {
        QTest::addColumn<int>("idle");
        QTest::addColumn<bool>("pings");
        QTest::newRow("30 s") << 30 << false;
        QTest::newRow("60 s") << 60 << false;
        QTest::newRow("61 s") << 61 << true;
        QTest::newRow("90 s") << 90 << true;
    }
    void keepAlivePingsOnlyAfterMoreThan60s() {
        QFETCH(int, idle);
        QFETCH(bool, pings);
        // Sets the last activity to the present time, so each row starts from a known point
        // whatever the one before did.
        statement();
        const qint64 last = m_now;
        m_now += idle;
        dm().tmKeepConnectionTimer();
        // A ping counts as activity, and LastActivity() has to show it as soon as the tick
        // returns, even though the ping itself runs on the worker.
        QCOMPARE(dm().LastActivity(), pings ? m_now : last);
    }

    void killedSessionBackAfterPing() {
        statement();
        const unsigned long before = dm().ErpDB.threadId();
        // The session is ended from a second connection, so the module's side knows nothing of it
        // until it next talks to the server.
        QString error = ErpTestServer::runAsRoot(Db, QStringLiteral("KILL %1").arg(before));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Within 60 s of the last statement the tick leaves the connection alone.
        m_now += 30;
        dm().tmKeepConnectionTimer();
        QCOMPARE(dm().ErpDB.threadId(), before);
        // 30 and 31 seconds add up to 61, the first idle time that makes the tick ping.
        m_now += 31;
        dm().tmKeepConnectionTimer();
        // The ping runs on the module's worker.
        QTRY_VERIFY(dm().workerIdle());
        // A new session number proves that the ping opened a new session, and the statement after
        // it that this session works.
        QVERIFY(dm().ErpDB.threadId() != before);
        statement();
    }

    // The clock does not move and no tick runs, so the statement itself has to find the dead
    // session and get a new one before the insert, without an error for the caller.
    void killedSessionBackAtNextStatement() {
        statement();
        const unsigned long before = dm().ErpDB.threadId();
        QString error = ErpTestServer::runAsRoot(Db, QStringLiteral("KILL %1").arg(before));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const int key = m_nextKey++;
        // The temporary query is freed at the end of this line, with its own transaction already
        // committed.
        insertQuery(key)->ExecSQL();
        QVERIFY(dm().ErpDB.threadId() != before);
        QCOMPARE(committedRows(key), 1);
    }

    // The longest spindle text a print record gets: a 312-spindle machine, both layers in one tube
    // colour, every third spindle of each layer left out, so the group is 104 runs of two spindles.
    void printRecordHoldsTheLongestSpindleText() {
        QStringList runs;
        for (const QChar layer : {QLatin1Char('S'), QLatin1Char('X')}) {
            // Each layer has 2 sides, 13 sections and 6 spindles, which makes 156 names of six
            // characters such as L01S01.
            QStringList tails;
            for (const QChar side : {QLatin1Char('L'), QLatin1Char('R')})
                for (int section = 1; section <= 13; ++section)
                    for (int spindle = 1; spindle <= 6; ++spindle)
                        tails << QStringLiteral("%1%2%3%4")
                                     .arg(side)
                                     .arg(section, 2, 10, QLatin1Char('0'))
                                     .arg(layer)
                                     .arg(spindle, 2, 10, QLatin1Char('0'));
            // Takes two names and skips the third: L01S01~L01S02, then L01S04~L01S05. 156 names
            // give 52 runs for each layer, 104 in all.
            for (qsizetype i = 0; i + 1 < tails.size(); i += 3)
                runs << tails[i] + QLatin1Char('~') + tails[i + 1];
        }
        const QString text = runs.join(QStringLiteral(", "));
        // 104 runs of 13 characters are 1352, and 103 separators of two characters add 206. The
        // check keeps the text at its intended length if the loops above are changed.
        QCOMPARE(text.size(), 1558);

        auto q = dm().NewQuery();
        q->setSQL(QStringLiteral(
            "INSERT INTO yt_inside_labels(rec_time, card_no, worker_name, label_type, machine_num, cy_no, "
            "cy_twist, spindles, spindle_bmp, spindles_text, tube_spec, tube_named_weight, "
            "tube_actual_weight, stat_include, strict_mode) VALUES(NOW(), :card_no, :worker_name, "
            ":label_type, :machine_num, :cy_no, :cy_twist, :spindles, :spindle_bmp, :spindles_text, "
            ":tube_spec, :tube_named_weight, :tube_actual_weight, :stat_include, :strict_mode)"));
        // :card_no is left unbound on purpose of the statement's rule for such parameters and is
        // stored as NULL.
        q->ParamByName(QStringLiteral("worker_name")).setText(QStringLiteral("管理员"));
        q->ParamByName(QStringLiteral("label_type")).setText(QStringLiteral("包覆内标签"));
        q->ParamByName(QStringLiteral("machine_num")).setText(QStringLiteral("BF8005"));
        q->ParamByName(QStringLiteral("cy_no")).setText(QStringLiteral("B230613-02"));
        q->ParamByName(QStringLiteral("cy_twist")).setText(QStringLiteral("无"));
        // 104 runs of two spindles each.
        q->ParamByName(QStringLiteral("spindles")).setInteger(208);
        q->ParamByName(QStringLiteral("spindle_bmp")).setBytes(QByteArray(50, '\x55'));
        q->ParamByName(QStringLiteral("spindles_text")).setText(text);
        q->ParamByName(QStringLiteral("tube_spec")).setText(QStringLiteral("C03绿色"));
        q->ParamByName(QStringLiteral("tube_named_weight")).setInteger(26);
        q->ParamByName(QStringLiteral("tube_actual_weight")).setInteger(26);
        q->ParamByName(QStringLiteral("stat_include")).setInteger(0);
        q->ParamByName(QStringLiteral("strict_mode")).setInteger(1);
        q->ExecSQL();
        // The new row's key is read from the query that inserted it, so the row is found again
        // without relying on its contents.
        const qint64 recId = q->lastInsertId();

        auto read = dm().NewQuery();
        read->setSQL(QStringLiteral("SELECT spindles_text FROM yt_inside_labels WHERE rec_id = :rec_id"));
        read->ParamByName(QStringLiteral("rec_id")).setInteger(recId);
        read->Open();
        // Comparing the whole text also catches a column that cuts it short without an error.
        QCOMPARE(read->fieldByName(QStringLiteral("spindles_text")).asString(), text);
    }

    // The tests above call the tick directly; this one lets the real timer do it through the event
    // loop.
    void timerRunsTheTickAndStaysEnabled() {
        m_sink.types.clear();
        dm().tmKeepConnection.setInterval(10);
        dm().tmKeepConnection.start();
        // Two messages are needed, since a timer that stopped itself after its first tick would
        // already have delivered one.
        QTRY_VERIFY(m_sink.types.count(int(WM_DB_KEEPALIVE)) >= 2);
        QVERIFY(dm().tmKeepConnection.isActive());
        dm().tmKeepConnection.stop();
        // The module is shared, so its normal interval of 30 seconds is put back.
        dm().tmKeepConnection.setInterval(30000);
    }
};

// The tests need an event loop for messages and timers but no windows, so a QCoreApplication is
// enough and no display is required.
QTEST_GUILESS_MAIN(TestErpDM)
#include "test_erp_dm.moc"
