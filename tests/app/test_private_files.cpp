// The per-user folder and everything the program writes that may hold a secret are the user's own:
// folders 0700, files 0600, whatever the umask - also files and folders left with wider rights by
// an earlier version. The program itself, after a run, leaves nothing else in its folder.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/private_files.h"
#include "records/print_journal.h"
#include "tests/erp/erp_test_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every entry below folder (itself included) whose rights are not owner-only: "path mode".
QStringList notOwnerOnly(const QString& folder) {
    QStringList found;
    if (modeOf(folder) != 0700)
        found << QStringLiteral("%1 %2").arg(folder).arg(modeOf(folder), 0, 8);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const mode_t expected = it.fileInfo().isDir() ? 0700 : 0600;
        if (modeOf(path) != expected)
            found << QStringLiteral("%1 %2").arg(path).arg(modeOf(path), 0, 8);
    }
    return found;
}

// A umask that would leave new files readable by everyone, for the length of a test.
class OpenUmask {
public:
    OpenUmask() : m_old(::umask(022)) {}
    ~OpenUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void ensureFolder_data() {
        QTest::addColumn<QString>("found"); // what is at the path beforehand
        QTest::addColumn<bool>("accepted");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("nothing, nor its parent") << "no parent" << true;
        QTest::newRow("own folder open to everyone") << "open" << true;
        QTest::newRow("own folder without rights") << "closed" << true;
        QTest::newRow("a link to a folder") << "link" << false;
        QTest::newRow("another user's folder") << "foreign" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void ensureFolder() {
        QFETCH(QString, found);
        QFETCH(bool, accepted);
        if (found == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        OpenUmask umask;
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString path = found == QLatin1String("no parent") ? dir.filePath(QStringLiteral("a/b/private"))
                                                                 : dir.filePath(QStringLiteral("private"));
        if (found == QLatin1String("open") || found == QLatin1String("closed") ||
            found == QLatin1String("foreign"))
            QVERIFY(QDir().mkdir(path));
        if (found == QLatin1String("open"))
            QVERIFY(setMode(path, 0777));
        if (found == QLatin1String("closed"))
            QVERIFY(setMode(path, 0));
        if (found == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        if (found == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere.path(), path));
        if (found == QLatin1String("file"))
            QVERIFY(writeFile(path, "x"));
        const mode_t targetBefore = modeOf(elsewhere.path());

        QString error;
        QCOMPARE(PrivateFiles::ensureFolder(path, &error), accepted);
        if (accepted) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(QFileInfo(path).isDir());
            QCOMPARE(modeOf(path), mode_t(0700));
        } else {
            QVERIFY(error.contains(path));
            // What was found is left as it was.
            QCOMPARE(modeOf(elsewhere.path()), targetBefore);
        }
    }

    // The writers of the per-user folder, in a folder of a test's own; the umask would make the files
    // readable by everyone, and older files and folders come with wide rights.
    void writersLeaveOwnerOnlyFiles_data() {
        QTest::addColumn<bool>("olderFilesExist");
        QTest::newRow("fresh folder") << false;
        QTest::newRow("files of an earlier version, open to everyone") << true;
    }
    void writersLeaveOwnerOnlyFiles() {
        QFETCH(bool, olderFilesExist);
        OpenUmask umask;
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        const QString vendor = data.filePath(AppIdentity::VendorName);
        const QString folder = vendor + QLatin1Char('/') + AppIdentity::ApplicationName;
        const QString cfg = folder + QStringLiteral("/Tubrika.cfg");
        const QString log = folder + QStringLiteral("/Tubrika.log");
        const QString journal = folder + QStringLiteral("/print-journal");
        if (olderFilesExist) {
            QVERIFY(QDir().mkpath(journal));
            QVERIFY(writeFile(cfg, "a=1\r\n"));
            QVERIFY(writeFile(log, "2023-06-13 08:00:00.000 [INFO] earlier\r\n"));
            for (const QString& path : {vendor, folder, journal})
                QVERIFY(setMode(path, 0755));
            for (const QString& path : {cfg, log})
                QVERIFY(setMode(path, 0644));
        }

        QCOMPARE(AppIdentity::userFolder(), folder);
        {
            TAppConfig config(cfg);
            config.SetValue(QStringLiteral("代工厂.名称"), QStringLiteral("Kelvaro"));
            config.Save();
            QVERIFY(!config.Modified);
        }
        {
            TAppLogger logger(log, false, 1, 0);
            logger.Info(QStringLiteral("a line"));
            QVERIFY(logger.flush());
        }
        TPrintJournal entries(journal);
        TPrintJob job;
        job.workerName = QStringLiteral("王芳");
        const QString id = entries.add(job);
        QVERIFY(QFile::exists(entries.filePath(id)));

        const QStringList wide = notOwnerOnly(vendor);
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(QLatin1Char('\n'))));
        qunsetenv("XDG_DATA_HOME");
    }

    // The program itself, started with a umask that leaves new files open, connected to the ERP test
    // server and then ended: everything in its folder is the user's own.
    void programLeavesOnlyOwnerOnlyFiles() {
        const QString exe = qEnvironmentVariable("TUBRIKA_EXE");
        QVERIFY2(QFile::exists(exe), qPrintable(exe));
        OpenUmask umask;
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TUBRIKA_ERP_CNF"), ErpTestServer::programOptionFile());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(exe, {});
        QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
        const QString vendor = home.filePath(QStringLiteral(".local/share/") + AppIdentity::VendorName);
        const QString folder = vendor + QLatin1Char('/') + AppIdentity::ApplicationName;
        // The window stores the defaults of its title while it is created; the log has its first line.
        QTRY_VERIFY_WITH_TIMEOUT(
            readText(folder + QStringLiteral("/Tubrika.cfg")).contains(QStringLiteral("代工厂.名称")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            readText(folder + QStringLiteral("/Tubrika.log")).contains(QStringLiteral("ERP数据库连接设置")),
            30000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);

        QVERIFY(QFile::exists(folder + QStringLiteral("/Tubrika.log")));
        QVERIFY(QFileInfo(folder + QStringLiteral("/print-journal")).isDir());
        const QStringList wide = notOwnerOnly(vendor);
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "test_private_files.moc"
