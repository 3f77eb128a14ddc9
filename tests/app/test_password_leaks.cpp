// No password reaches the log, the configuration, a message or the program's output. The passwords
// are known to the test: those of the option files the fixtures wrote for the program's accounts,
// wrong ones in option files of the test's own, and that of an account made for one run of the
// program. The program's code paths run with them - the ERP connection as the main window makes it
// (success and failure), a statement that fails, the software library's client (success and
// failure) - and then everything written is searched for them: the per-user folder, the standard
// error of this test, the messages shown, and the output and folder of the program itself.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/error_report.h"
#include "erp/DM.h"
#include "erp/sql_connection.h"
#include "erp/sql_query.h"
#include "station/main_connection.h"
#include "tests/erp/erp_test_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"
#include "update/file_server.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Takes the first line that starts with "password=", whatever section it is in, and cuts off those
// 9 characters. An unreadable file or a missing line gives an empty string, which initTestCase()
// rejects by its length.
QString passwordIn(const QString& optionFile) {
    QFile f(optionFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("password="))
            return QString::fromUtf8(line.mid(9).trimmed());
    return QString();
}

// Each 64-bit number takes at most 13 digits in base 36, so up to 26 follow the prefix. Only
// digits, lower-case letters and the prefix's dashes occur, so the result needs no escaping in SQL
// quotes or an option file.
QString randomPassword(const char* prefix) {
    return QString::fromLatin1(prefix) + QString::number(QRandomGenerator::system()->generate64(), 36) +
           QString::number(QRandomGenerator::system()->generate64(), 36);
}

// Returns the path for use in place, or an empty string when the file cannot be opened. A newly
// created file is readable by its owner only, since it holds a password.
QString writeOptionFile(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner))
        return QString();
    f.write(text.toUtf8());
    return path;
}

QString softLibOptionFile() {
    return TestEnv::servicesDir() + QStringLiteral("/softlib/softlib.cnf");
}

// Where each password turns up in the texts: "<name>: <secret's label>".
QStringList leaks(const QMap<QString, QByteArray>& texts, const QMap<QString, QString>& secrets) {
    QStringList found;
    // Tries every text against every secret, as UTF-8 bytes. Empty secrets are skipped because an
    // empty string is contained in every text. The result names the secret by its label, so a
    // failure message does not itself print the password.
    for (auto t = texts.constBegin(); t != texts.constEnd(); ++t)
        for (auto s = secrets.constBegin(); s != secrets.constEnd(); ++s)
            if (!s.value().isEmpty() && t.value().contains(s.value().toUtf8()))
                found << t.key() + QStringLiteral(": ") + s.key();
    return found;
}

// Every file below folder, by path.
QMap<QString, QByteArray> filesBelow(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden entries are needed: the program's data lies below ".local", which would otherwise be
    // passed over.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // A file that cannot be opened is left out of the map, so callers check that the files
        // they count on are there.
        if (f.open(QIODevice::ReadOnly))
            files.insert(f.fileName(), f.readAll());
    }
    return files;
}

// The main window's part in connecting: TMainConnection on a plain widget.
class Station : public QWidget {
public:
    Station() : connection(this) {
        QObject::connect(&connection, &TMainConnection::statusText,
                         [this](const QString& text) { statusTexts << text; });
    }
    TMainConnection connection;
    QStringList statusTexts;

protected:
    // The connection sees each event first; only those it does not handle go on to the widget.
    bool event(QEvent* e) override { return connection.handleMessage(e) || QWidget::event(e); }
};

// Standard error of this process, into a file, for the length of the test.
class CapturedStderr {
public:
    // Redirects descriptor 2 itself and not just the stdio stream, so output that libraries write
    // straight to the descriptor is caught too. The flush sends text buffered earlier to the old
    // target, and the duplicate in m_saved keeps that target for restore().
    explicit CapturedStderr(const QString& path) : m_path(path) {
        ::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    // Can be called while capturing: it flushes first and reads the file through a handle of its
    // own, so the writing position stays where it is.
    QByteArray text() {
        ::fflush(stderr);
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Sets m_saved back to -1 when done, so the destructor does nothing after an explicit call.
    void restore() {
        if (m_saved < 0)
            return;
        ::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

private:
    QString m_path;
    int m_saved = -1;
};

} // namespace

// The tests depend on their order, which is that of declaration. initTestCase() collects the
// secrets and starts capturing, the next ones run the code paths, and
// nothingWrittenHoldsAPassword() searches what they left behind. Run alone, that last search
// fails, since it expects the messages of the others.
class TestPasswordLeaks : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // From label to password. programRun() adds its own entry, so the final search covers that one
    // too.
    QMap<QString, QString> m_secrets;
    std::unique_ptr<CapturedStderr> m_stderr;
    // One prompter serves the whole run, so the messages of all tests add up for the final search.
    std::unique_ptr<ScriptedPrompter> m_prompter;
    // The paths of the option files with wrong passwords, not the passwords themselves.
    QString m_wrongErp;
    QString m_wrongLibrary;

    QString userFolder() const { return AppIdentity::userFolder(); }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        m_secrets.insert(QStringLiteral("the ERP account's password"),
                         passwordIn(ErpTestServer::programOptionFile()));
        m_secrets.insert(QStringLiteral("the library account's password"), passwordIn(softLibOptionFile()));
        const QString wrongErp = randomPassword("erp-wrong-");
        const QString wrongLibrary = randomPassword("lib-wrong-");
        m_secrets.insert(QStringLiteral("a wrong ERP password"), wrongErp);
        m_secrets.insert(QStringLiteral("a wrong library password"), wrongLibrary);
        // The minimum length catches a missing option file or password line, whose empty secret
        // leaks() would skip. It also rules out short passwords that could turn up in a text by
        // chance.
        for (auto s = m_secrets.constBegin(); s != m_secrets.constEnd(); ++s)
            QVERIFY2(s.value().size() >= 16, qPrintable(s.key()));
        // Host and port are those of the running server, so the attempt gets as far as the
        // password and fails there.
        m_wrongErp = writeOptionFile(m_dir.filePath(QStringLiteral("erp-wrong.cnf")),
                                     QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=tubrika\n"
                                                    "password=%2\n")
                                         .arg(ErpTestServer::port())
                                         .arg(wrongErp));
        m_wrongLibrary =
            writeOptionFile(m_dir.filePath(QStringLiteral("softlib-wrong.cnf")),
                            QStringLiteral("[tubrika-softlib]\nhost=127.0.0.1\nport=%1\n"
                                           "user=tubrika_lib\npassword=%2\n")
                                .arg(TestEnv::serviceValue(QStringLiteral("softlib"), QStringLiteral("port")))
                                .arg(wrongLibrary));
        QVERIFY(!m_wrongErp.isEmpty() && !m_wrongLibrary.isEmpty());
        // Capturing starts only now, so the failures of the checks above still reach the real
        // standard error.
        m_stderr = std::make_unique<CapturedStderr>(m_dir.filePath(QStringLiteral("stderr")));
        m_prompter = std::make_unique<ScriptedPrompter>();
    }

    // The main window's connection, then a statement that fails at the error-report edge.
    void erpConnectionAndAFailedStatement() {
        TfmDM dm;
        // Set before the window is activated, because activation starts the connection.
        dm.ErpDB.OptionFile = ErpTestServer::programOptionFile();
        Station station;
        station.connection.windowActivated();
        // The waiting macro runs the event loop, which the connection needs to deliver its
        // messages to the widget.
        QTRY_COMPARE_WITH_TIMEOUT(station.connection.state(), TMainConnection::State::Ready, 30000);
        QCOMPARE(dm.ErpDB.UserName, QStringLiteral("tubrika"));
        // The background loader connects with the same settings.
        QTRY_VERIFY_WITH_TIMEOUT(station.connection.loader(), 30000);

        // The column does not exist, so the server rejects the statement. guarded() turns the
        // exception into a message and returns false; the message must show the server's text,
        // which proves that this path really ran.
        QVERIFY(!guarded([] {
            auto q = fmDM->NewQuery();
            q->setSQL(QStringLiteral("SELECT no_such_column FROM ct_machine WHERE `number`=:number"));
            q->ParamByName(QStringLiteral("number")).setText(QStringLiteral("8001"));
            q->Open();
        }));
        QVERIFY2(m_prompter->lastMessage().contains(QStringLiteral("no_such_column")),
                 qPrintable(m_prompter->lastMessage()));
    }

    void erpConnectionRefused() {
        TfmDM dm;
        dm.ErpDB.OptionFile = m_wrongErp;
        Station station;
        station.connection.windowActivated();
        QTRY_COMPARE_WITH_TIMEOUT(station.connection.state(), TMainConnection::State::Failed, 30000);
        QVERIFY2(m_prompter->lastMessage().contains(QStringLiteral("Access denied")),
                 qPrintable(m_prompter->lastMessage()));
        // The message may name the option file, which helps the user to find the wrong entry; only
        // its content is secret.
        QVERIFY(m_prompter->lastMessage().contains(m_wrongErp));
    }

    void libraryConnection_data() {
        QTest::addColumn<bool>("rightPassword");
        QTest::newRow("its own account") << true;
        QTest::newRow("a wrong password") << false;
    }
    void libraryConnection() {
        QFETCH(bool, rightPassword);
        // The client finds its option file through this variable, so it is set before the client
        // is made.
        qputenv(SoftLibConnection::OptionFileVariable,
                QFile::encodeName(rightPassword ? softLibOptionFile() : m_wrongLibrary));
        QString error;
        {
            // The inner block ends the client before the variable is removed again.
            TFileSerevrManager library;
            if (rightPassword)
                QTRY_VERIFY_WITH_TIMEOUT(library.IsReady(), 30000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(library.attemptCount() >= 1, 30000);
            // With the wrong password the client does not become ready, so that row waits for a
            // counted attempt instead.
            QCOMPARE(library.IsReady(), rightPassword);
            // No such program is in the library, so the download fails on both rows and each
            // yields an error text to search.
            const QString target = m_dir.filePath(QStringLiteral("download/Tubrika-no-such-program"));
            QVERIFY(!library.Download(target, AppIdentity::TargetSystem, nullptr, error));
        }
        qunsetenv(SoftLibConnection::OptionFileVariable);
        QVERIFY(!error.isEmpty());
        if (!rightPassword)
            QVERIFY2(error.contains(QStringLiteral("Access denied")), qPrintable(error));
        // What a window would show of it.
        prompter().showMessage(error, Prompter::Kind::Error);
    }

    // The program itself, connected to the ERP server with an account made for this run and to the
    // software library, then ended.
    void programRun() {
        const QString exe = qEnvironmentVariable("TUBRIKA_EXE");
        QVERIFY2(QFile::exists(exe), qPrintable(exe));
        // The process id keeps test runs going on at the same time apart. An account left by an
        // earlier run with the same id is dropped first.
        const QString account = QStringLiteral("leak_probe_%1").arg(QCoreApplication::applicationPid());
        const QString password = randomPassword("run-");
        // Registered before the password is used anywhere, so both searches look for it.
        m_secrets.insert(QStringLiteral("the password of the program run's account"), password);
        QString error = ErpTestServer::runAsRoot(
            QStringLiteral("mysql"), QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';"
                                                    "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                                                    "GRANT SELECT, EXECUTE ON vivizi.* TO '%1'@'127.0.0.1';")
                                         .arg(account, password));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString optionFile =
            writeOptionFile(m_dir.filePath(QStringLiteral("run.cnf")),
                            QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\n")
                                .arg(ErpTestServer::port())
                                .arg(account, password));
        // A fresh home makes the program write its log and settings below this folder, where all
        // of it can be searched.
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TUBRIKA_ERP_CNF"), optionFile);
        env.insert(QStringLiteral("TUBRIKA_SOFTLIB_CNF"), softLibOptionFile());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(exe, {});
        QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));

        // Connected: the server has a session of the account.
        TSQLConnection root(QStringLiteral("RootDB"));
        // A root session is used because the process list shows the sessions of other accounts
        // only to a user with the right to see them.
        root.OptionFile = ErpTestServer::rootOptionFile();
        root.Open();
        // Asks the server anew on each call, since the wait below repeats it until the count
        // changes.
        auto sessions = [&] {
            TSQLQuery q(&root);
            q.setSQL(
                QStringLiteral("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE USER=:user"));
            q.ParamByName(QStringLiteral("user")).setText(account);
            q.Open();
            return q.fieldByName(QStringLiteral("n")).asInteger();
        };
        // Ending the program sooner could leave its connection code untried, and the search would
        // then prove little.
        QTRY_VERIFY_WITH_TIMEOUT(sessions() > 0, 30000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        // Dropped before the search, so that a leak found there does not leave the account behind.
        error = ErpTestServer::runAsRoot(
            QStringLiteral("mysql"), QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1';").arg(account));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QMap<QString, QByteArray> texts = filesBelow(home.path());
        // An empty folder would pass the search without proving anything, so the log has to exist
        // first.
        QVERIFY(texts.contains(home.filePath(QStringLiteral(".local/share/") + AppIdentity::VendorName +
                                             QStringLiteral("/Tubrika/Tubrika.log"))));
        texts.insert(QStringLiteral("the program's standard output"), program.readAllStandardOutput());
        texts.insert(QStringLiteral("the program's standard error"), program.readAllStandardError());
        const QStringList found = leaks(texts, m_secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Everything this test's code paths wrote or showed.
    void nothingWrittenHoldsAPassword() {
        // Configuration and log are finalized before the folder is read, so the search sees their
        // files in the final state.
        FinalizeAppConfig();
        FinalizeAppLog();
        QMap<QString, QByteArray> texts = filesBelow(userFolder());
        QVERIFY(!texts.isEmpty());
        texts.insert(QStringLiteral("standard error"), m_stderr->text());
        for (const ScriptedPrompter::Shown& shown : m_prompter->shown())
            texts.insert(QStringLiteral("message \"%1\"").arg(shown.text.left(40)), shown.text.toUtf8());
        // Four is the sum of the tests above: one failed statement, one refused connection and the
        // two library rows. Fewer would mean that a path showed nothing to search.
        QVERIFY(m_prompter->shown().size() >= 4);
        const QStringList found = leaks(texts, m_secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() {
        m_prompter.reset();
        // Null when initTestCase() stopped at a check before the capturing began.
        if (m_stderr) {
            const QByteArray captured = m_stderr->text();
            // Has to come before the writing below, which would otherwise go back into the capture
            // file.
            m_stderr->restore();
            // What the code paths printed, for whoever reads the test's output.
            ::fwrite(captured.constData(), 1, size_t(captured.size()), stderr);
        }
    }
};

// The Station is a widget, so a full QApplication is needed here.
QTEST_MAIN(TestPasswordLeaks)
#include "test_password_leaks.moc"
