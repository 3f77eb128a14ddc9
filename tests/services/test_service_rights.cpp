// The services the tests and the demo start give no one more than needed. MariaDB: root only with
// its password over TCP, no reading or writing of files by SQL, and the program's accounts may do what
// the program does and nothing more. CUPS: anyone on the machine may print, but only the local
// administrator manages queues and other users' jobs.

#include "erp/sql_connection.h"
#include "erp/sql_error.h"
#include "erp/sql_query.h"
#include "tests/support/cups_env.h"
#include "tests/support/mariadb_service.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Server errors that say the account may not: table, database, global or column rights.
const QList<unsigned int> AccessDenied = {1044, 1045, 1142, 1143, 1227, 1370};

// Option files lie one folder per service below TestEnv's services folder, for example
// <services>/mariadb/erp.cnf.
QString optionFileOf(const QString& service, const QString& name) {
    return TestEnv::servicesDir() + QLatin1Char('/') + service + QLatin1Char('/') + name;
}

// Runs a statement; empty when it succeeded, else the error's number and text.
QString run(TSQLConnection& connection, const QString& sql, unsigned int* code = nullptr) {
    // The exception becomes a return value so that a caller can expect either outcome. The text
    // begins with the error number, so a failure can never look like the empty string of a
    // success.
    try {
        TSQLQuery q(&connection);
        q.setSQL(sql);
        q.ExecSQL();
        return QString();
    } catch (const EDatabaseError& e) {
        // Written only on failure: a caller has to set its variable beforehand to a value that is
        // no error, as the rights test does with 0.
        if (code)
            *code = e.errorCode();
        return QStringLiteral("%1 %2").arg(e.errorCode()).arg(e.text());
    }
}

// The user and the group to run a client as; runAs needs both because it changes the group
// separately.
struct Account {
    uid_t uid;
    gid_t gid;
};

Account accountOf(const char* name) {
    // getpwnam returns storage that the next lookup may overwrite, so the two ids are copied out
    // at once.
    const passwd* pw = ::getpwnam(name);
    // An unknown name gives -1 for both ids. Callers check uid for that before they pass the
    // account to runAs.
    return pw ? Account{pw->pw_uid, pw->pw_gid} : Account{uid_t(-1), gid_t(-1)};
}

// Runs a CUPS client as the given account, in a session of its own (no terminal to ask a password
// at); its exit code, -1 when it could not run.
int runAs(const Account& account, const QString& program, const QStringList& args,
          QString* output = nullptr) {
    // Calls with the process's own account need no privileges; another account works only when the
    // test runs as root.
    QProcess p;
    // A client's complaint goes to stderr and its result to stdout; merged, the caller gets both
    // in one text for its failure message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec, so the test process itself keeps its user. The
    // account is captured by value.
    p.setChildProcessModifier([account] {
        ::setsid();
        if (account.uid != ::getuid()) {
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. If a step fails, the child ends here instead of running the client with
            // the wrong rights.
            if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
                ::_exit(126);
        }
    });
    // A client that tries to read an answer from standard input gets end of file at once instead
    // of waiting for the time limit.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    // False after 30 seconds and also when the program could not be started. The output variable
    // then keeps what it held before.
    if (!p.waitForFinished(30000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // The exit code means something only after a normal exit, so a crash is reported as -1 too.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Removes the named queues when the scope ends, also after a failed check.
struct QueuesRemoved {
    // Names may be listed before their queues exist, and even if they never will.
    QStringList names;
    ~QueuesRemoved() {
        // A failed QVERIFY or QCOMPARE returns from the test function, which still runs this
        // destructor. The exit code is ignored because a queue may be gone already, as after the
        // "delete" row.
        for (const QString& name : names)
            runAs(Account{::getuid(), ::getgid()}, QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
    }
};

// Gives the client's whole output, error messages included. The exit code is dropped, so callers
// judge by the text alone.
QString lpstat(const QStringList& args) {
    QString out;
    runAs(Account{::getuid(), ::getgid()}, QStringLiteral("lpstat"), args, &out);
    return out;
}

} // namespace

// Tests against the running MariaDB and CUPS test services. The database tests open connections of
// their own; the queue tests create a queue named after the process id, remove it at the end, and
// skip themselves without root.
class TestServiceRights : public QObject {
    Q_OBJECT

private slots:
    // The rows are used a second time by noFilesThroughSql_data, so a service added here is
    // covered by both tests.
    void rootNeedsItsPasswordOverTcp_data() {
        QTest::addColumn<QString>("service");
        QTest::newRow("ERP server") << "mariadb";
        QTest::newRow("software library server") << "softlib";
    }
    // Tries root twice: without a password, which must fail, and with the service's option file,
    // which must succeed.
    void rootNeedsItsPasswordOverTcp() {
        QFETCH(QString, service);
        TSQLConnection bare(QStringLiteral("RootDB"));
        // The address rather than "localhost", which the client library would take as the Unix
        // socket instead of TCP.
        bare.HostName = QStringLiteral("127.0.0.1");
        bare.Port = MariaDbService::port(service);
        bare.UserName = QStringLiteral("root");
        try {
            bare.Open();
            QFAIL("root connected without a password");
        } catch (const EDatabaseError& e) {
            // Only "access denied" counts. A server that is not running raises another number and
            // fails the test instead of passing as a refusal.
            QCOMPARE(e.errorCode(), 1045u);
        }
        TSQLConnection root(QStringLiteral("RootDB"));
        // The counterpart: without it, a server that lets root in under no circumstances would
        // pass as well.
        root.OptionFile = MariaDbService::rootOptionFile(service);
        root.Open();
        QVERIFY(root.Connected());
        QVERIFY(MariaDbService::rootPassword(service).size() >= 16);
    }

    // Not even root reads or writes the server machine's files through SQL.
    void noFilesThroughSql_data() { rootNeedsItsPasswordOverTcp_data(); }
    // Uses root because that account has the most rights: what stops it here is the server's
    // setting, not a missing grant.
    void noFilesThroughSql() {
        QFETCH(QString, service);
        TSQLConnection root(QStringLiteral("RootDB"));
        root.OptionFile = MariaDbService::rootOptionFile(service);
        root.Open();
        TSQLQuery read(&root);
        // LOAD_FILE also gives NULL for a file that is missing or unreadable, so NULL alone proves
        // little. The folder is therefore read in the same row: in MariaDB secure_file_priv is
        // NULL when no restriction is set.
        read.setSQL(QStringLiteral("SELECT LOAD_FILE('/etc/hostname') AS f, @@secure_file_priv AS folder"));
        read.Open();
        QVERIFY(read.fieldByName(QStringLiteral("f")).isNull());
        QVERIFY(!read.fieldByName(QStringLiteral("folder")).isNull());
        QTemporaryDir dir;
        TSQLQuery write(&root);
        write.setSQL(QStringLiteral("SELECT 1 INTO OUTFILE :path"));
        // A new name in a fresh folder, since INTO OUTFILE refuses an existing file and would then
        // fail for the wrong reason.
        write.ParamByName(QStringLiteral("path")).setText(dir.filePath(QStringLiteral("out.txt")));
        try {
            write.ExecSQL();
            QFAIL("a file was written through SQL");
        } catch (const EDatabaseError& e) {
            // The exact number matters: a server process that merely lacks write permission in the
            // folder would report a different error.
            QCOMPARE(e.errorCode(), 1290u); // ER_OPTION_PREVENTS_STATEMENT: --secure-file-priv
        }
        // Looks at the disk as well, independently of what the server reported.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.txt"))));
    }

    // Statements that change nothing (WHERE 1=0) still need their rights: the server checks them first.
    void programAccountsMayWhatTheProgramDoes_data() {
        // Each row names an account by its option file, one statement, and whether the server must
        // accept it.
        QTest::addColumn<QString>("optionFile");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("allowed");
        // The file name matters beyond the login: the test derives the option group and the
        // database from the ending "erp.cnf".
        const QString erp = optionFileOf(QStringLiteral("mariadb"), QStringLiteral("erp.cnf"));
        const QString lib = optionFileOf(QStringLiteral("softlib"), QStringLiteral("softlib.cnf"));
        QTest::newRow("ERP: read") << erp << "SELECT COUNT(*) FROM ct_machine" << true;
        QTest::newRow("ERP: run its functions") << erp << "SELECT fnErpInt2DateTime(0)" << true;
        // INSERT ... SELECT needs the right to insert and the right to read, and with WHERE 1=0 it
        // adds no row.
        QTest::newRow("ERP: add print records")
            << erp << "INSERT INTO yt_inside_labels SELECT * FROM yt_inside_labels WHERE 1=0" << true;
        // Setting the column to itself asks for the right to change exactly this column.
        QTest::newRow("ERP: change their statistics flag")
            << erp << "UPDATE yt_inside_labels SET stat_include=stat_include WHERE 1=0" << true;
        QTest::newRow("ERP: add users")
            << erp << "INSERT INTO yt_worker SELECT * FROM yt_worker WHERE 1=0" << true;
        QTest::newRow("ERP: delete users") << erp << "DELETE FROM yt_worker WHERE 1=0" << true;
        QTest::newRow("ERP: delete print records")
            << erp << "DELETE FROM yt_inside_labels WHERE 1=0" << false;
        // Users may be added and deleted but not changed in place, so this must be refused
        // although the two rows on yt_worker above are allowed.
        QTest::newRow("ERP: change users") << erp << "UPDATE yt_worker SET priv=priv WHERE 1=0" << false;
        QTest::newRow("ERP: change machines")
            << erp << "UPDATE ct_machine SET `type`=`type` WHERE 1=0" << false;
        QTest::newRow("ERP: add plans")
            << erp << "INSERT INTO ct_plan SELECT * FROM ct_plan WHERE 1=0" << false;
        // DROP, CREATE and GRANT have no WHERE 1=0 to make them harmless: if the account had the
        // right, they would take effect in the test database.
        QTest::newRow("ERP: drop a table") << erp << "DROP TABLE ct_config" << false;
        QTest::newRow("ERP: create a table") << erp << "CREATE TABLE t_rights_probe (id INT)" << false;
        QTest::newRow("ERP: grant") << erp << "GRANT SELECT ON vivizi.* TO 'tubrika'@'localhost'" << false;
        QTest::newRow("ERP: read the accounts") << erp << "SELECT COUNT(*) FROM mysql.user" << false;
        QTest::newRow("library: read the directory") << lib << "SELECT COUNT(*) FROM files" << true;
        QTest::newRow("library: read the parts") << lib << "SELECT COUNT(*) FROM file_data" << true;
        QTest::newRow("library: add files")
            << lib << "INSERT INTO files SELECT * FROM files WHERE 1=0" << true;
        QTest::newRow("library: change files") << lib << "UPDATE files SET fnote=fnote WHERE 1=0" << true;
        // The account replaces parts by deleting and inserting them; an UPDATE of file_data is
        // refused further down.
        QTest::newRow("library: replace parts") << lib << "DELETE FROM file_data WHERE 1=0" << true;
        QTest::newRow("library: add parts")
            << lib << "INSERT INTO file_data SELECT * FROM file_data WHERE 1=0" << true;
        // The reverse of file_data: rows of files may be changed but not deleted.
        QTest::newRow("library: delete files") << lib << "DELETE FROM files WHERE 1=0" << false;
        QTest::newRow("library: change parts in place")
            << lib << "UPDATE file_data SET fdata=fdata WHERE 1=0" << false;
        QTest::newRow("library: drop a table") << lib << "DROP TABLE files" << false;
        QTest::newRow("library: create a table") << lib << "CREATE TABLE t_rights_probe (id INT)" << false;
    }
    // Logs in as the program does, with its option file, group and database, and runs the row's
    // single statement.
    void programAccountsMayWhatTheProgramDoes() {
        QFETCH(QString, optionFile);
        QFETCH(QString, sql);
        QFETCH(bool, allowed);
        TSQLConnection connection(QStringLiteral("ProgramDB"));
        const bool erp = optionFile.endsWith(QLatin1String("erp.cnf"));
        connection.OptionFile = optionFile;
        connection.OptionGroup = erp ? QStringLiteral("tubrika-erp") : QStringLiteral("tubrika-softlib");
        connection.DatabaseName = erp ? QStringLiteral("vivizi") : QStringLiteral("software_lib");
        connection.Open();
        // Stays 0 when the statement succeeds. As 0 is not in AccessDenied, a statement that
        // should have been refused then fails the test with the text "allowed".
        unsigned int code = 0;
        const QString error = run(connection, sql, &code);
        // A refusal must be one of the AccessDenied numbers. Any other error, such as 1146 for a
        // missing table, fails the row, so a misspelt table name cannot pass as a refusal.
        if (allowed)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(AccessDenied.contains(code),
                     qPrintable(error.isEmpty() ? QStringLiteral("allowed") : error));
    }

    // The queue operations of the administrator, tried by an ordinary user (refused, nothing changes)
    // and by root (done).
    void queuesAreManagedByTheAdministrator_data() {
        // "%1" stands for the queue's name, which is known only at run time; the test fills it in.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args"); // %1: the queue
        QTest::addColumn<QStringList>("lpstatArgs");
        QTest::addColumn<QString>("afterwards"); // what lpstat says once it is done
        QTest::newRow("disable") << "cupsdisable" << QStringList{"%1"} << QStringList{"-p", "%1"}
                                 << "disabled";
        QTest::newRow("reject jobs") << "cupsreject" << QStringList{"%1"} << QStringList{"-a", "%1"}
                                     << "not accepting";
        QTest::newRow("change") << "lpadmin" << QStringList{"-p", "%1", "-D", "changed by %1"}
                                << QStringList{"-l", "-p", "%1"} << "changed by";
        // The row's new queue gets the suffix "-new", which the clean-up list in the test has to
        // match.
        QTest::newRow("add a queue") << "lpadmin" << QStringList{"-p", "%1-new", "-v", "file:///dev/null"}
                                     << QStringList{"-v"} << "%1-new";
        // An empty expectation means the opposite of the other rows: lpstat must no longer list
        // the queue.
        QTest::newRow("delete") << "lpadmin" << QStringList{"-x", "%1"} << QStringList{"-v"} << "";
    }
    // The same command runs twice, first as nobody and then as root, and the queue's state is read
    // from lpstat before, between and after.
    void queuesAreManagedByTheAdministrator() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QStringList, lpstatArgs);
        QFETCH(QString, afterwards);
        if (::geteuid() != 0)
            QSKIP("the administrator of the test printer server is root only when it runs as root");
        // The process id keeps the names of simultaneous test runs apart.
        const QString queue = QStringLiteral("TubrikaRights%1").arg(QCoreApplication::applicationPid());
        // Works on a copy of the list. It uses replace because arg() would warn about entries
        // without a place marker, such as "-p".
        auto fill = [&](QStringList list) {
            for (QString& a : list)
                a.replace(QLatin1String("%1"), queue);
            return list;
        };
        const Account root{::getuid(), ::getgid()};
        const Account nobody = accountOf("nobody");
        QVERIFY(nobody.uid != uid_t(-1));
        // Made before the queue is created, so that the queue is removed whichever later check
        // fails.
        const QueuesRemoved removed{{queue, queue + QStringLiteral("-new")}};
        QCOMPARE(runAs(root, QStringLiteral("lpadmin"),
                       {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                        QStringLiteral("file:///dev/null"), QStringLiteral("-P"),
                        TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("ppd"))}),
                 0);
        // Kept only for the message in case the state is already the expected one.
        const QString before = lpstat(fill(lpstatArgs));
        // Asks the server anew on each call, so the same check serves before and after the
        // commands.
        auto done = [&] {
            const QString now = lpstat(fill(lpstatArgs));
            // The blank or colon after the name keeps longer names apart: with process id 42, a
            // line for "TubrikaRights42-new:" does not count as "TubrikaRights42".
            return afterwards.isEmpty()
                       ? !now.contains(queue + QLatin1Char(' ')) && !now.contains(queue + QLatin1Char(':'))
                       : now.contains(QString(afterwards).replace(QLatin1String("%1"), queue));
        };
        // Must be false at the start, otherwise the later checks would prove nothing. For "delete"
        // it means that the queue is listed now.
        QVERIFY2(!done(), qPrintable(before));

        QString refusal;
        QVERIFY(runAs(nobody, program, fill(args), &refusal) != 0);
        // The exit code alone is not enough: the state must be unchanged too.
        QVERIFY2(!done(), qPrintable(refusal));
        QString output;
        // The same arguments now succeed, which shows that the earlier refusal was due to the
        // account and not to a faulty command.
        QVERIFY2(runAs(root, program, fill(args), &output) == 0, qPrintable(output));
        QVERIFY2(done(), qPrintable(lpstat(fill(lpstatArgs))));
    }

    // Anyone may print; a job is cancelled by its owner or the administrator, not by another user.
    void anyonePrintsJobsBelongToTheirOwners() {
        if (::geteuid() != 0)
            QSKIP("changing to other users needs root");
        const QString queue = QStringLiteral("TubrikaJobs%1").arg(QCoreApplication::applicationPid());
        const Account root{::getuid(), ::getgid()};
        const Account nobody = accountOf("nobody");
        // Two ordinary accounts are needed: nobody owns the job and daemon is the stranger who
        // tries to cancel it.
        const Account daemon = accountOf("daemon");
        QVERIFY(nobody.uid != uid_t(-1) && daemon.uid != uid_t(-1));
        const QueuesRemoved removed{{queue}};
        // A stopped queue keeps its jobs waiting.
        QCOMPARE(runAs(root, QStringLiteral("lpadmin"),
                       {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                        QStringLiteral("file:///dev/null"), QStringLiteral("-P"),
                        TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("ppd"))}),
                 0);
        // Stops printing only; the queue still accepts jobs, which the lp call below relies on.
        QCOMPARE(runAs(root, QStringLiteral("cupsdisable"), {queue}), 0);
        QTemporaryDir dir;
        // QTemporaryDir creates a folder only its owner can enter, so nobody could not read the
        // file in it. Qt's flags use one hex digit each for owner, user, group and others: 0x7755
        // is rwxr-xr-x.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7755)));
        QFile pdf(dir.filePath(QStringLiteral("label.pdf")));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        // A document without pages is enough, because the stopped queue never prints it.
        pdf.write("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>"
                  "endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
        // Writes out the buffered text before another process reads the file.
        pdf.close();
        // Read and write for the owner, read for everyone else (6 = 4+2, 4 = read).
        QVERIFY(pdf.setPermissions(QFile::Permissions(0x6644)));

        QString output;
        QVERIFY2(
            runAs(nobody, QStringLiteral("lp"), {QStringLiteral("-d"), queue, pdf.fileName()}, &output) == 0,
            qPrintable(output));
        // lp answers, for instance, "request id is TubrikaJobs42-7 (1 file(s))"; the first section
        // drops the text before the id and the second cuts at the next blank, leaving
        // "TubrikaJobs42-7".
        const QString job =
            output.section(QStringLiteral("request id is "), 1).section(QLatin1Char(' '), 0, 0);
        // If lp's answer has another form, the sections give an empty text and the test stops
        // here, before cancel is called with it.
        QVERIFY2(job.startsWith(queue), qPrintable(output));
        QVERIFY(lpstat({QStringLiteral("-o"), queue}).contains(job));
        QVERIFY(runAs(daemon, QStringLiteral("cancel"), {job}, &output) != 0);
        QVERIFY2(lpstat({QStringLiteral("-o"), queue}).contains(job), qPrintable(output));
        // Tries the whole queue instead of one job. Only the job's survival is checked, not the
        // exit code.
        runAs(daemon, QStringLiteral("cancel"), {QStringLiteral("-a"), queue});
        QVERIFY(lpstat({QStringLiteral("-o"), queue}).contains(job));
        QVERIFY2(runAs(nobody, QStringLiteral("cancel"), {job}, &output) == 0, qPrintable(output));
        // The job may stay listed for a moment after cancel has returned, so lpstat is repeated
        // for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!lpstat({QStringLiteral("-o"), queue}).contains(job), 10000);
    }
};

int main(int argc, char** argv) {
    // Comes before any CUPS client is started: runAs names no server on the command line, so the
    // clients depend on what is set up here.
    TestEnv::useTestCups();
    QCoreApplication app(argc, argv);
    TestServiceRights tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_service_rights.moc"
