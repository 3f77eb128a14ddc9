// The software library client against the private library server of the "softlib" fixture: the
// directory cache, uploads cut into parts, downloads that replace a file only when it is whole and
// signed, and an unreachable server.

#include "app/app_logger.h"
#include "erp/sql_connection.h"
#include "erp/sql_error.h"
#include "erp/sql_query.h"
#include "tests/support/log_mark.h"
#include "tests/support/test_env.h"
#include "tests/update/softlib_test_server.h"
#include "update/file_server.h"
#include "update/release_signature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

// The directory row is selected by file name together with this system name, so the constant
// stands for the target_os column. The two versions are plain strings that differ, which lets a
// test tell which upload a row came from.
const QString Win32 = QStringLiteral("WIN32");
const QString Version1 = QStringLiteral("2023-06-13 15:35:03");
const QString Version2 = QStringLiteral("2023-07-01 08:00:00");

// The seed makes the content repeatable, and different seeds give different content, so bytes left
// over from an earlier upload show up in a comparison. The array may start uninitialized because
// the loop writes every byte; size 0 gives an empty array.
QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// A file that cannot be opened and a file without content both come back as an empty array. A
// caller that must tell the two apart needs a check of its own, as the migration test does for its
// script.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating drops any older, longer content, so the file holds exactly the given bytes. A short
// write counts as failure.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The rights of a file; Windows has an access list instead, checked on Windows itself (Wine keeps none).
[[maybe_unused]] int modeOf(const QString& path) {
    // The mask keeps the permission bits and the set-id and sticky bits and drops the file type,
    // so the result compares directly with an octal value such as 0700. A file that cannot be
    // examined gives -1, which equals no real mode.
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The progress calls of one transfer, and whether each came on the calling thread.
struct Progress {
    // The percentages in the order they came. In the tests a transfer that has started ends with
    // -1, whether it succeeded or failed.
    QVector<int> calls;
    bool offThread = false;
    // The thread remembered is the one that calls callback(), so call it on the thread that will
    // run the transfer. The returned function holds a pointer to this object, which therefore has
    // to outlive the transfer and must not be moved meanwhile. Once offThread is set, later calls
    // on the right thread do not clear it.
    TProgressCallback callback() {
        const std::thread::id caller = std::this_thread::get_id();
        return [this, caller](int percent) {
            calls.append(percent);
            offThread = offThread || std::this_thread::get_id() != caller;
        };
    }
};

// A directory row and its parts as the server holds them.
struct Stored {
    // Without a matching row this stays 0 and the other members keep their defaults, so a test
    // should check rows before it trusts releaseColumnsNull.
    int rows = 0;
    qint32 fid = 0;
    QString version;
    QString note;
    // True only when fsize, fsha256 and fsig are all null. Its negation therefore says that at
    // least one of them is filled, not that all three are.
    bool releaseColumnsNull = true;
    QVector<int> partNos;
    QVector<int> partSizes;
    QByteArray bytes;
};

// Opens a root connection of its own for each call, apart from the one the transfer used, so it
// sees the library as another client would. The first query finds the row by name and system; its
// fid then selects the parts.
Stored stored(const QString& database, const QString& fname, const QString& targetOs) {
    auto connection = SoftLibTestServer::rootConnection(database);
    TSQLQuery q(connection.get());
    q.setSQL(QStringLiteral("SELECT fid, fversion, fnote, fsize, fsha256, fsig FROM files "
                            "WHERE fname=:fname AND target_os=:target_os"));
    q.ParamByName(QStringLiteral("fname")).setText(fname);
    q.ParamByName(QStringLiteral("target_os")).setText(targetOs);
    q.Open();
    Stored s;
    s.rows = q.recordCount();
    // Without a row there is no fid to look up parts with, and reading the fields would have
    // nothing to read from.
    if (s.rows == 0)
        return s;
    s.fid = q.fieldByName(QStringLiteral("fid")).asInteger();
    s.version = q.fieldByName(QStringLiteral("fversion")).asString();
    s.note = q.fieldByName(QStringLiteral("fnote")).asString();
    s.releaseColumnsNull = q.fieldByName(QStringLiteral("fsize")).isNull() &&
                           q.fieldByName(QStringLiteral("fsha256")).isNull() &&
                           q.fieldByName(QStringLiteral("fsig")).isNull();
    // The same query object is used again, so the row's fields must have been copied out above
    // before the SQL is replaced. Ordering by part_no is what makes the joined bytes comparable
    // with the uploaded file; without it the server may return the parts in any order.
    q.setSQL(QStringLiteral("SELECT part_no, fdata FROM file_data WHERE fid=:fid ORDER BY part_no"));
    q.ParamByName(QStringLiteral("fid")).setInteger(s.fid);
    q.Open();
    for (; !q.eof(); q.next()) {
        const QByteArray part = q.field(1).asBytes();
        s.partNos.append(q.field(0).asInteger());
        s.partSizes.append(int(part.size()));
        s.bytes += part;
    }
    return s;
}

// Counts the rows of all names and systems, which shows whether an upload added a row or replaced
// one.
int fileRowCount(const QString& database) {
    auto connection = SoftLibTestServer::rootConnection(database);
    TSQLQuery q(connection.get());
    q.setSQL(QStringLiteral("SELECT count(*) FROM files"));
    q.Open();
    return q.field(0).asInteger();
}

// Holds a thread back until opened.
struct Gate {
    // Must stay declared before the future, because members are initialized in order and the
    // future is taken from this promise.
    std::promise<void> promise;
    // A shared future can be copied into the configure function and waited on more than once. A
    // plain future allows a single get() and cannot be copied, while std::function needs a
    // copyable callable.
    std::shared_future<void> opened = promise.get_future().share();
    bool isOpen = false;
    void open() {
        // Setting a promise a second time throws std::future_error, so the flag turns every later
        // call into a no-op. The flag is not synchronized: call open() from one thread only.
        if (!isOpen)
            promise.set_value();
        isOpen = true;
    }
};

// A port on which nothing listens.
int closedPort() {
    // Listening without naming a port makes the system pick a free one. Closing the server again
    // leaves a number where a connection attempt is refused at once instead of running into a
    // timeout. The result is 0 when listening failed, which the caller checks for.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

std::function<void(TSQLConnection&)> configureUnreachable(int port) {
    // Starts from the program's own configuration so that everything except the address stays as
    // in real use. The option file is cleared and host, port and user are set by hand, which
    // directs the connection to the given port. The port is captured by value because the function
    // is called later, also from the worker's thread.
    return [port](TSQLConnection& c) {
        SoftLibConnection::configure(c);
        c.OptionFile.clear();
        c.HostName = QStringLiteral("127.0.0.1");
        c.Port = port;
        c.UserName = QStringLiteral("root");
    };
}

// Each database test passes a library name of its own, so rows written by one test do not disturb
// the counts of another. The other options keep their defaults.
TFileSerevrManager::Options optionsFor(const QString& database) {
    TFileSerevrManager::Options options;
    options.configure = SoftLibTestServer::configureAsRoot(database);
    return options;
}

} // namespace

// Each test builds its own TFileSerevrManager, whose worker starts reading the directory by
// itself, and runs the transfers on the test's thread. Uploads are checked through stored(), past
// the manager, so a mistake shared by upload and download cannot hide itself. The key pair and the
// temporary folder are shared by all tests; each test therefore uses its own subfolders.
class TestFileServer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The key pair made once in initTestCase. The signer signs uploads with the private half, and
    // the public half is what downloads verify against.
    QString m_keyPath;
    QByteArray m_publicKey;
    std::unique_ptr<TReleaseSigner> m_signer;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A file named fname in a folder of its own (the name selects the library's row).
    QString fileIn(const QString& folder, const QString& fname, const QByteArray& bytes) {
        // Several folders can hold files of the same name with different content, which is how a
        // test uploads a second version of one row. When writing fails the path comes back empty,
        // so the transfer that uses it fails too.
        QDir().mkpath(path(folder));
        const QString p = path(folder + QLatin1Char('/') + fname);
        return writeAll(p, bytes) ? p : QString();
    }

private slots:
    void initTestCase() {
        // Qt Test runs this function first and skips the other tests when it fails, so a fixture
        // that is not running gives one clear message instead of a failure in each test.
        QVERIFY2(SoftLibTestServer::port() > 0, "the softlib fixture is not running");
        m_keyPath = path(QStringLiteral("release.key"));
        QString error;
        // The pair is made anew for each run, so the tests do not depend on the key built into the
        // program. Both files have to exist before the public key and the signer are read from
        // them.
        QVERIFY2(generateReleaseKeyPair(m_keyPath, path(QStringLiteral("release.pub")), error),
                 qPrintable(error));
        m_publicKey = readAll(path(QStringLiteral("release.pub")));
        m_signer = TReleaseSigner::fromKeyFile(m_keyPath, error);
        QVERIFY2(m_signer, qPrintable(error));
    }

    void uploadCutsIntoParts() {
        const QString db = QStringLiteral("softlib_upload");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        // Chosen to end in a part that is not full: 2500000 - 2 * 1048576 = 402848 bytes remain
        // for the third part.
        const QByteArray content = randomBytes(2500000, 1);
        const QString file = fileIn(QStringLiteral("upload"), QStringLiteral("Tubrika.exe"), content);
        TFileSerevrManager server(optionsFor(db));
        Progress progress;
        // Starts with text in it, so the comparison below proves that a successful upload clears
        // the caller's error.
        QString error = QStringLiteral("left over");
        QVERIFY(server.Upload(file, Win32, progress.callback(), error, QStringLiteral("第一版"), Version1));
        QCOMPARE(error, QString());
        // The last three percentages come before each part and fit 2 + 98 * bytes already sent /
        // size: 2 for part 0, 2 + 41 = 43 after 1048576 bytes, 2 + 82 = 84 after 2097152. That is
        // why 2 appears twice, and why the end is told by -1 and not by 100.
        QCOMPARE(progress.calls, (QVector<int>{0, 1, 2, 2, 43, 84, -1}));
        QVERIFY(!progress.offThread);

        const Stored s = stored(db, QStringLiteral("Tubrika.exe"), Win32);
        QCOMPARE(s.rows, 1);
        QCOMPARE(s.version, Version1);
        QCOMPARE(s.note, QStringLiteral("第一版"));
        QCOMPARE(s.partNos, (QVector<int>{0, 1, 2}));
        QCOMPARE(s.partSizes, (QVector<int>{1048576, 1048576, 402848}));
        QVERIFY(s.bytes == content);
        // No signer was passed, so the upload must leave the signature columns null.
        QVERIFY(s.releaseColumnsNull);
    }

    // A second upload of the same name and system replaces the first: one row with the later version
    // and note, only the later parts, and no signature of the earlier content left behind. A name
    // that differs only in letter case is another file.
    void uploadReplaces_data() {
        // 1500000 bytes make two parts where the first upload had three, so a part 2 that was not
        // deleted would be noticed. Zero bytes make no part at all, and the progress then stops
        // after the fixed steps 0, 1, 2.
        QTest::addColumn<qint64>("secondSize");
        QTest::addColumn<QVector<int>>("secondProgress"); // empty: not looked at
        QTest::newRow("same name twice") << qint64(1500000) << QVector<int>();
        QTest::newRow("zero bytes") << qint64(0) << QVector<int>{0, 1, 2, -1};
    }
    void uploadReplaces() {
        QFETCH(qint64, secondSize);
        QFETCH(QVector<int>, secondProgress);
        const QString db = QStringLiteral("softlib_replace");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        QString error;
        const QByteArray other = randomBytes(5000, 9);
        // This row differs from the one replaced below in letter case only. It goes in first, so a
        // comparison that ignores case would overwrite it with the later uploads.
        QVERIFY(server.Upload(fileIn(QStringLiteral("lower"), QStringLiteral("tubrika.exe"), other), Win32,
                              nullptr, error, QStringLiteral("小写"), QStringLiteral("1")));
        // Signed on purpose: the second upload is unsigned, and only a filled signature beforehand
        // can show that it gets cleared.
        QVERIFY(server.Upload(
            fileIn(QStringLiteral("first"), QStringLiteral("Tubrika.exe"), randomBytes(2200000, 2)), Win32,
            nullptr, error, QStringLiteral("旧"), Version1, m_signer.get()));
        QVERIFY(!stored(db, QStringLiteral("Tubrika.exe"), Win32).releaseColumnsNull);

        const QByteArray second = randomBytes(secondSize, 3);
        Progress progress;
        QVERIFY(server.Upload(fileIn(QStringLiteral("second"), QStringLiteral("Tubrika.exe"), second), Win32,
                              progress.callback(), error, QStringLiteral("新"), Version2));
        QCOMPARE(error, QString());
        if (!secondProgress.isEmpty())
            QCOMPARE(progress.calls, secondProgress);
        QCOMPARE(progress.calls.last(), -1);

        const Stored s = stored(db, QStringLiteral("Tubrika.exe"), Win32);
        QCOMPARE(s.rows, 1);
        QCOMPARE(s.version, Version2);
        QCOMPARE(s.note, QStringLiteral("新"));
        // Rounds up to whole parts: 1500000 bytes give (1500000 + 1048575) / 1048576 = 2, and 0
        // bytes give 0.
        QCOMPARE(s.partNos.size(),
                 int((secondSize + TFileSerevrManager::PartSize - 1) / TFileSerevrManager::PartSize));
        QVERIFY(s.bytes == second);
        QVERIFY(s.releaseColumnsNull);
        // Two rows are the replaced file and its lower-case neighbour; three would mean that the
        // second upload added a row.
        QCOMPARE(fileRowCount(db), 2);
        const Stored lower = stored(db, QStringLiteral("tubrika.exe"), Win32);
        QCOMPARE(lower.version, QStringLiteral("1"));
        QVERIFY(lower.bytes == other);
    }

    void downloadReplacesTheFile_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QVector<int>>("expectedProgress");
        // The percentages fit equal steps of one more than the number of parts: with three parts
        // each step is 100 / 4 = 25, and without parts the single step goes straight to 100.
        // Unlike an upload, a successful download does report 100 before the closing -1.
        QTest::newRow("three parts") << qint64(2500000) << QVector<int>{0, 25, 50, 75, 100, -1};
        QTest::newRow("empty file") << qint64(0) << QVector<int>{0, 100, -1};
    }
    void downloadReplacesTheFile() {
        QFETCH(qint64, size);
        QFETCH(QVector<int>, expectedProgress);
        const QString db = QStringLiteral("softlib_download");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        const QByteArray content = randomBytes(size, 4);
        QString error;
        QVERIFY(server.Upload(fileIn(QStringLiteral("release"), QStringLiteral("Tubrika.exe"), content),
                              Win32, nullptr, error, QString(), Version1, m_signer.get()));

        // An existing file with other content, so the test covers replacing a program and not just
        // creating one.
        const QString target =
            fileIn(QStringLiteral("station"), QStringLiteral("Tubrika.exe"), "the old program");
        Progress progress;
        error = QStringLiteral("left over");
        QVERIFY2(server.Download(target, Win32, progress.callback(), error, m_publicKey), qPrintable(error));
        QCOMPARE(error, QString());
        QCOMPARE(progress.calls, expectedProgress);
        QVERIFY(!progress.offThread);
        QVERIFY(readAll(target) == content);
#ifndef Q_OS_WIN
        // Only the owner may read, write and run the new file, whatever rights the replaced one
        // had.
        QCOMPARE(modeOf(target), 0700);
#endif
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    // The directory is read by the worker with the program's own account; lookups compare the file
    // name and system exactly and see an upload only after the next read.
    void getVersionFromTheCache() {
        // Must be set before the first manager is built, since its worker may read the option file
        // at once. Both managers here use the program's own configuration and not root, so this
        // test also covers the rights of that account.
        qputenv(SoftLibConnection::OptionFileVariable, SoftLibTestServer::programOptionFile().toLocal8Bit());
        const QString db = SoftLibConnection::Database;
        // This library is the fixture's own and is not created afresh, so rows of an earlier run
        // are deleted here. The count of two entries below relies on that.
        QCOMPARE(
            SoftLibTestServer::runAsRoot(db, QStringLiteral("DELETE FROM file_data; DELETE FROM files;")),
            QString());
        TFileSerevrManager uploader;
        QString error;
        QVERIFY2(uploader.Upload(fileIn(QStringLiteral("v1"), QStringLiteral("Tubrika.exe"), "v1"), Win32,
                                 nullptr, error, QString(), Version1),
                 qPrintable(error));
        QVERIFY2(uploader.Upload(fileIn(QStringLiteral("lower"), QStringLiteral("tubrika.exe"), "lower"),
                                 Win32, nullptr, error, QString(), QStringLiteral("lower case")),
                 qPrintable(error));

        // The worker waits at the gate, so nothing has been read yet.
        Gate gate;
        TFileSerevrManager::Options options;
        // The future is captured by copy, so the worker does not touch the Gate object itself.
        // Since configure runs before the connection is opened, waiting here holds back the first
        // read entirely. Uploads go through the other manager, because one on this manager would
        // block the test's own thread at the gate.
        options.configure = [opened = gate.opened](TSQLConnection& c) {
            opened.wait();
            SoftLibConnection::configure(c);
        };
        TFileSerevrManager server(options);
        // Opened again (no-op) before the server is destroyed, also when a check fails before.
        struct OpenAtEnd {
            Gate& gate;
            ~OpenAtEnd() { gate.open(); }
        } openAtEnd{gate};
        // The worker is still held, so these calls have to return at once with nothing. A lookup
        // that waited for the first read would hang here.
        QVERIFY(!server.IsReady());
        QCOMPARE(server.GetVersion(QStringLiteral("/opt/tubrika/Tubrika.exe"), Win32), QString());
        QVERIFY(server.entries().isEmpty());
        gate.open();
        QTRY_VERIFY(server.IsReady());
        // Exactly one read has happened, which shows that the calls made before the gate opened
        // did not cause reads of their own.
        QCOMPARE(server.refreshCount(), 1);
        QCOMPARE(server.entries().size(), 2);

        // Only the last component of the path counts, with either slash as separator on every
        // platform. A path ending in a slash has an empty file name and finds nothing. The
        // trailing space in the system name matters because many SQL collations ignore it, while
        // the cache must not. An empty version means no match.
        const struct {
            const char* path;
            const char* targetOs;
            QString version;
        } lookups[] = {
            {"/opt/tubrika/Tubrika.exe", "WIN32", Version1},
            {"C:\\Program Files\\Tubrika\\Tubrika.exe", "WIN32", Version1},
            {"Tubrika.exe", "WIN32", Version1},
            {"/opt/tubrika/tubrika.exe", "WIN32", QStringLiteral("lower case")},
            {"/opt/tubrika/TUBRIKA.EXE", "WIN32", QString()},
            {"/opt/tubrika/Tubrika.exe", "win32", QString()},
            {"/opt/tubrika/Tubrika.exe", "WIN32 ", QString()},
            {"/opt/tubrika/Tubrika", "WIN32", QString()},
            {"/opt/Tubrika.exe/", "WIN32", QString()},
        };
        for (const auto& l : lookups)
            QVERIFY2(server.GetVersion(QString::fromUtf8(l.path), QString::fromUtf8(l.targetOs)) == l.version,
                     l.path);

        // Uploaded by the other manager, so the server under test learns of it only by reading the
        // directory again; until then it keeps answering with the first version.
        QVERIFY(uploader.Upload(fileIn(QStringLiteral("v2"), QStringLiteral("Tubrika.exe"), "v2"), Win32,
                                nullptr, error, QString(), Version2));
        QCOMPARE(server.GetVersion(QStringLiteral("Tubrika.exe"), Win32), Version1);
        server.refreshNow();
        QTRY_COMPARE(server.GetVersion(QStringLiteral("Tubrika.exe"), Win32), Version2);
        QVERIFY(server.refreshCount() >= 2);
    }

    // The option file holds the password: one that others may read is named in the log, once per
    // run however often it is read; an owner-only one is not.
    void optionFileReadableByOthersIsLogged() {
#ifdef Q_OS_WIN
        QSKIP("who may read a file is its access list on Windows, which Wine does not keep");
#endif
        const QString db = QStringLiteral("softlib_rights");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TSQLConnection probe(QStringLiteral("probe"));
        // The connection is configured but not opened; it only serves to find out which option
        // file the root configuration uses.
        SoftLibTestServer::configureAsRoot(db)(probe);
        const QString shared = path(QStringLiteral("shared.cnf"));
        const QString own = path(QStringLiteral("own.cnf"));
        for (const QString& copy : {shared, own}) {
            // QFile::copy does not overwrite an existing file and would fail on a leftover.
            QFile::remove(copy);
            QVERIFY(QFile::copy(probe.OptionFile, copy));
        }
        QVERIFY(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner));
        const QString warning = QStringLiteral("可被其他用户读取");
        for (const QString& file : {shared, own}) {
            TFileSerevrManager::Options options = optionsFor(db);
            // The old function is copied into base before the assignment replaces it; calling
            // options.configure from inside would call itself. The base runs first because it sets
            // its own option file, which is then exchanged for the copy.
            options.configure = [base = options.configure, file](TSQLConnection& c) {
                base(c);
                c.OptionFile = file;
            };
            // Taken before the manager exists, because its worker can log the warning during the
            // very first read.
            const LogMark mark;
            TFileSerevrManager server(options);
            QTRY_VERIFY(server.IsReady());
            // Together with the first read and the upload this makes the option file be used at
            // least three times, on two threads, and still only one warning may appear.
            server.refreshNow();
            QTRY_VERIFY(server.refreshCount() >= 2);
            QString error;
            QVERIFY(server.Upload(fileIn(QStringLiteral("rights"), QStringLiteral("Tubrika.exe"), "x"), Win32,
                                  nullptr, error, QString(), Version1));
            const QString log = mark.text();
            QCOMPARE(log.count(warning), file == shared ? 1 : 0);
            if (file == shared)
                QVERIFY(log.contains(QStringLiteral("[ERROR] 软件库连接设置文件[%1]").arg(shared)));
        }
    }

    // Nothing listens: the cache stays empty and not ready, transfers fail with the client library's
    // message, and the worker waits longer after each failed read (woken here by refreshNow).
    void unreachableServer() {
        const int port = closedPort();
        QVERIFY(port > 0);
        QString expected;
        // The expected text comes from a real failed attempt on the same port, so the test does
        // not depend on the client library's wording or version.
        try {
            TSQLConnection probe;
            configureUnreachable(port)(probe);
            probe.Open();
        } catch (const EDatabaseError& e) {
            expected = e.text();
        }
        QVERIFY(!expected.isEmpty());

        TFileSerevrManager::Options options;
        options.configure = configureUnreachable(port);
        // Both pauses are far longer than the QTRY macros wait, so a second attempt within the
        // test can only come from refreshNow().
        options.firstRetryMs = 60000;
        options.maxRetryMs = 240000;
        // An hour: only a worker that wakes up for the destructor lets this test end in time.
        options.refreshSeconds = 3600;
        auto server = std::make_unique<TFileSerevrManager>(options);
        // The pause doubles after each failure up to maxRetryMs: 60000, 120000, 240000, and then
        // 240000 again where doubling would give 480000.
        const int pauses[] = {60000, 120000, 240000, 240000};
        for (int i = 0; i < 4; ++i) {
            // The first attempt is the worker's own at start; the three others have to be woken.
            // Waiting for attemptCount first makes sure that the pause read afterwards belongs to
            // that attempt.
            if (i > 0)
                server->refreshNow();
            QTRY_COMPARE(server->attemptCount(), i + 1);
            QCOMPARE(server->retryPauseMs(), pauses[i]);
        }
        QVERIFY(!server->IsReady());
        QCOMPARE(server->refreshCount(), 0);
        QCOMPARE(server->GetVersion(QStringLiteral("Tubrika.exe"), Win32), QString());

        Progress up;
        QString error;
        // The file exists, so the failure comes from the connection and not from the check for a
        // missing file.
        const QString file = fileIn(QStringLiteral("offline"), QStringLiteral("Tubrika.exe"), "bytes");
        QVERIFY(!server->Upload(file, Win32, up.callback(), error, QString(), Version1));
        QCOMPARE(error, expected);
        // Progress starts before the connection is made and is closed with -1 even though nothing
        // was sent.
        QCOMPARE(up.calls, (QVector<int>{0, -1}));

        Progress down;
        const QString target = path(QStringLiteral("offline/Fetched.exe"));
        QVERIFY(!server->Download(target, Win32, down.callback(), error, m_publicKey));
        QCOMPARE(error, expected);
        QCOMPARE(down.calls, (QVector<int>{0, -1}));
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));

        server.reset(); // the worker sleeps for four minutes; the destructor wakes it
    }

    void missingUploadFile_data() {
        // The second name exists but is a folder, so a check for mere existence would let it
        // through.
        QTest::addColumn<QString>("name");
        QTest::newRow("no such file") << QStringLiteral("nothing-here/Tubrika.exe");
        QTest::newRow("a folder") << QStringLiteral("a-folder");
    }
    void missingUploadFile() {
        QFETCH(QString, name);
        QDir().mkpath(path(QStringLiteral("a-folder")));
        // Connections the transfer would make on this thread (the worker makes its own elsewhere).
        const std::thread::id self = std::this_thread::get_id();
        // Declared before the manager, because configure keeps a reference and the worker may
        // still call it until the manager is destroyed. The count covers only this thread, since
        // the worker connects for its directory read at any time.
        std::atomic<int> connections{0};
        TFileSerevrManager::Options options;
        options.configure = [&connections, self](TSQLConnection& c) {
            if (std::this_thread::get_id() == self)
                ++connections;
            configureUnreachable(1)(c);
        };
        TFileSerevrManager server(options);
        Progress progress;
        QString error;
        QVERIFY(!server.Upload(path(name), Win32, progress.callback(), error, QString(), Version1));
        QCOMPARE(error, TFileSerevrManager::UploadFileMissing);
        // The file is checked before anything else, so not even the opening 0 or the closing -1 is
        // reported, unlike a transfer that fails later.
        QVERIFY(progress.calls.isEmpty());
        QCOMPARE(connections.load(), 0);
    }

    // The file name and system select the row, exactly; without one nothing is written.
    void downloadWithoutRow_data() {
        QTest::addColumn<QString>("fname");
        QTest::addColumn<QString>("targetOs");
        // In each row one thing differs from the uploaded file: the name, the system or the letter
        // case.
        QTest::newRow("unknown name") << QStringLiteral("Other.exe") << Win32;
        QTest::newRow("other system") << QStringLiteral("Tubrika.exe") << QStringLiteral("LINUX");
        QTest::newRow("other letter case") << QStringLiteral("TUBRIKA.exe") << Win32;
    }
    void downloadWithoutRow() {
        QFETCH(QString, fname);
        QFETCH(QString, targetOs);
        const QString db = QStringLiteral("softlib_norow");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        QString error;
        // Signed with the matching key, so the missing row is the only reason left for the
        // download to fail.
        QVERIFY(server.Upload(fileIn(QStringLiteral("norow-src"), QStringLiteral("Tubrika.exe"), "x"), Win32,
                              nullptr, error, QString(), Version1, m_signer.get()));
        const QString target = path(QStringLiteral("norow/") + fname);
        // The folder has to exist: otherwise the target could be absent merely because it could
        // not be created.
        QDir().mkpath(path(QStringLiteral("norow")));
        Progress progress;
        QVERIFY(!server.Download(target, targetOs, progress.callback(), error, m_publicKey));
        QCOMPARE(error, TFileSerevrManager::NoSuchFile);
        QCOMPARE(progress.calls, (QVector<int>{0, -1}));
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    void missingPartKeepsTheOldFile() {
        const QString db = QStringLiteral("softlib_gap");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        QString error;
        QVERIFY(server.Upload(
            fileIn(QStringLiteral("gap-src"), QStringLiteral("Tubrika.exe"), randomBytes(2500000, 5)), Win32,
            nullptr, error, QString(), Version1));
        {
            auto root = SoftLibTestServer::rootConnection(db);
            TSQLQuery q(root.get());
            // Part 1 of 0, 1 and 2 is removed, so a later part still follows the gap. A download
            // that just joined whatever parts it found would produce a file that is too short.
            q.setSQL(QStringLiteral("DELETE FROM file_data WHERE fid=:fid AND part_no=1"));
            q.ParamByName(QStringLiteral("fid"))
                .setInteger(stored(db, QStringLiteral("Tubrika.exe"), Win32).fid);
            q.ExecSQL();
            QCOMPARE(q.rowsAffected(), 1);
        }
        const QString target =
            fileIn(QStringLiteral("gap"), QStringLiteral("Tubrika.exe"), "the old program");
        Progress progress;
        // The upload was unsigned and no key is passed here, so the gap itself is what gets
        // reported, with the number of the missing part.
        QVERIFY(!server.Download(target, Win32, progress.callback(), error));
        QCOMPARE(error, TFileSerevrManager::PartMissing.arg(1));
        QCOMPARE(progress.calls.last(), -1);
        // The error shows up only while the parts are being fetched, so the bytes must not go into
        // the target until all of them are there.
        QCOMPARE(readAll(target), QByteArray("the old program"));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    // Only a signed row whose signature, size and digest hold for the bytes downloaded replaces the
    // file.
    void releaseSignature_data() {
        // Each change is a word that the test turns into a key choice or an SQL statement; an
        // empty one leaves everything valid. Changed columns give BadSignature because the
        // signature covers the row. A changed part leaves the signature intact and is found by
        // comparing the content, hence ContentMismatch.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("valid") << QString() << QString();
        QTest::newRow("build tree's key") << QStringLiteral("build key") << QString();
        QTest::newRow("wrong key") << QStringLiteral("wrong key") << TFileSerevrManager::BadSignature;
        QTest::newRow("flipped byte in a part")
            << QStringLiteral("flip byte") << TFileSerevrManager::ContentMismatch;
        QTest::newRow("fversion changed after signing")
            << QStringLiteral("change fversion") << TFileSerevrManager::BadSignature;
        QTest::newRow("fsize changed after signing")
            << QStringLiteral("change fsize") << TFileSerevrManager::BadSignature;
        QTest::newRow("unsigned") << QStringLiteral("unsigned") << TFileSerevrManager::Unsigned;
    }
    void releaseSignature() {
        QFETCH(QString, change);
        QFETCH(QString, expectedError);
        const QString db = QStringLiteral("softlib_sign");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        const QByteArray content = randomBytes(2500000, 6);
        const QString file = fileIn(QStringLiteral("sign-src"), QStringLiteral("Tubrika.exe"), content);

        QString error;
        std::unique_ptr<TReleaseSigner> buildSigner;
        const TReleaseSigner* signer = m_signer.get();
        QByteArray publicKey = m_publicKey;
        if (change == QLatin1String("build key")) {
            buildSigner = TReleaseSigner::fromKeyFile(
                TestEnv::buildDir() + QStringLiteral("/release-keys/release.key"), error);
            // The program may have been built with another public key than the one in the build
            // folder. Signing with the build folder's key would then fail the check for a reason
            // this row does not test, so it is skipped.
            if (!buildSigner || buildSigner->publicKeyPem() != builtInReleasePublicKey())
                QSKIP("built with a mill's release key");
            signer = buildSigner.get();
            publicKey = builtInReleasePublicKey();
        } else if (change == QLatin1String("unsigned")) {
            signer = nullptr;
        } else if (change == QLatin1String("wrong key")) {
            // The upload is still signed with the usual key; only the download verifies with the
            // stranger's, so the signature is well formed but does not match.
            QVERIFY(generateReleaseKeyPair(path(QStringLiteral("stranger.key")),
                                           path(QStringLiteral("stranger.pub")), error));
            publicKey = readAll(path(QStringLiteral("stranger.pub")));
        }
        QVERIFY2(server.Upload(file, Win32, nullptr, error, QString(), Version1, signer), qPrintable(error));

        const qint32 fid = stored(db, QStringLiteral("Tubrika.exe"), Win32).fid;
        auto root = SoftLibTestServer::rootConnection(db);
        TSQLQuery q(root.get());
        // SUBSTRING counts from 1, so LEFT(100), byte 101 and the rest from 102 put the part
        // together again at the same length with one bit changed. The stored size still fits and
        // only the digest can tell. Being in part 1, the byte lies at offset 1048576 + 100 =
        // 1048676 of the file.
        if (change == QLatin1String("flip byte"))
            q.setSQL(QStringLiteral("UPDATE file_data SET fdata = CONCAT(LEFT(fdata, 100), "
                                    "CHAR(ASCII(SUBSTRING(fdata, 101, 1)) ^ 1), SUBSTRING(fdata, 102)) "
                                    "WHERE fid=:fid AND part_no=1"));
        else if (change == QLatin1String("change fversion"))
            q.setSQL(QStringLiteral("UPDATE files SET fversion='2099-01-01 00:00:00' WHERE fid=:fid"));
        else if (change == QLatin1String("change fsize"))
            q.setSQL(QStringLiteral("UPDATE files SET fsize=fsize+1 WHERE fid=:fid"));
        // Rows that only change a key, or nothing, have no statement to run. For the others the
        // affected count proves that the change took place; otherwise an expected error could come
        // from elsewhere.
        if (!q.SQL().isEmpty()) {
            q.ParamByName(QStringLiteral("fid")).setInteger(fid);
            q.ExecSQL();
            QCOMPARE(q.rowsAffected(), 1);
        }

        const QString target = path(QStringLiteral("sign/Tubrika.exe"));
        QDir().mkpath(path(QStringLiteral("sign")));
        // All rows of this test use the same target, and a successful one leaves its file there.
        // Without removing it, the check that a refused download creates no file would fail.
        QFile::remove(target);
        Progress progress;
        const bool ok = server.Download(target, Win32, progress.callback(), error, publicKey);
        QCOMPARE(error, expectedError);
        QCOMPARE(ok, expectedError.isEmpty());
        QCOMPARE(progress.calls.last(), -1);
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
        if (ok) {
            QVERIFY(readAll(target) == content);
#ifndef Q_OS_WIN
            QCOMPARE(modeOf(target), 0700);
#endif
        } else {
            QVERIFY(!QFile::exists(target));
        }
    }

    // The caller's check decides last, on the row whose signature held: a refusal keeps the old file,
    // and a row changed after signing never reaches the check.
    void releaseCheckDecidesOnTheVerifiedRow_data() {
        // The refusal is the text the check returns: empty accepts, and any other text must come
        // back unchanged as the download's error. The tampered row accepts as well, so its failure
        // can only come from the signature.
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("accepted") << QString() << false << QString();
        QTest::newRow("refused") << QStringLiteral("版本不够新") << false << QStringLiteral("版本不够新");
        QTest::newRow("fversion raised after signing")
            << QString() << true << TFileSerevrManager::BadSignature;
    }
    void releaseCheckDecidesOnTheVerifiedRow() {
        QFETCH(QString, refusal);
        QFETCH(bool, tampered);
        QFETCH(QString, expectedError);
        const QString db = QStringLiteral("softlib_check");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        const QByteArray content = randomBytes(1500000, 9);
        QString error;
        QVERIFY2(server.Upload(fileIn(QStringLiteral("check-src"), QStringLiteral("Tubrika.exe"), content),
                               Win32, nullptr, error, QString(), Version1, m_signer.get()),
                 qPrintable(error));
        // The library holds a single row, so the update needs no condition. The version is raised
        // because a check for newer versions would welcome such a row.
        if (tampered)
            QCOMPARE(SoftLibTestServer::runAsRoot(
                         db, QStringLiteral("UPDATE files SET fversion='2099-01-01 00:00:00'")),
                     QString());

        const QString target =
            fileIn(QStringLiteral("check"), QStringLiteral("Tubrika.exe"), "the old program");
        // Collects what the check was called with, so the test sees both how often it ran and
        // which values it was given.
        QList<TReleaseManifest> checked;
        const bool ok =
            server.Download(target, Win32, nullptr, error, m_publicKey, [&](const TReleaseManifest& release) {
                checked << release;
                return refusal;
            });
        QCOMPARE(error, expectedError);
        QCOMPARE(ok, expectedError.isEmpty());
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
        // The old program survives a refusal although the whole content had to be available for
        // the check to come last.
        QVERIFY(readAll(target) == (ok ? content : QByteArray("the old program")));
        if (tampered) {
            QVERIFY(checked.isEmpty());
            return;
        }
        // Called exactly once, with the values of the signed row; the size and digest are those of
        // the uploaded content.
        QCOMPARE(checked.size(), 1);
        QCOMPARE(checked.first().fname, QStringLiteral("Tubrika.exe"));
        QCOMPARE(checked.first().targetOs, Win32);
        QCOMPARE(checked.first().version, Version1);
        QCOMPARE(checked.first().size, qint64(content.size()));
        QCOMPARE(checked.first().sha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    }

    // A statement that fails in the middle of an upload (here a trigger refusing the second part)
    // leaves the library as it was.
    void failedUploadKeepsThePreviousContent() {
        const QString db = QStringLiteral("softlib_rollback");
        QCOMPARE(SoftLibTestServer::createLibrary(db), QString());
        TFileSerevrManager server(optionsFor(db));
        const QByteArray before = randomBytes(2200000, 7);
        QString error;
        QVERIFY(server.Upload(fileIn(QStringLiteral("rb1"), QStringLiteral("Tubrika.exe"), before), Win32,
                              nullptr, error, QStringLiteral("旧"), Version1, m_signer.get()));
        // Read before the trigger is created, as the state the failed upload has to leave behind.
        // 2200000 bytes make three parts, so the trigger would have refused this first upload too,
        // had it existed earlier.
        const Stored previous = stored(db, QStringLiteral("Tubrika.exe"), Win32);
        {
            auto root = SoftLibTestServer::rootConnection(db);
            // Part 0 passes and part 1 is refused, so the failure comes when the old content is
            // already being replaced. Only a rollback of the whole upload can bring back the
            // earlier row, parts and signature.
            root->executeDirect("CREATE TRIGGER file_data_refuse BEFORE INSERT ON file_data FOR EACH ROW "
                                "BEGIN IF NEW.part_no = 1 THEN "
                                "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the library is full'; "
                                "END IF; END");
        }
        Progress progress;
        QVERIFY(!server.Upload(
            fileIn(QStringLiteral("rb2"), QStringLiteral("Tubrika.exe"), randomBytes(2500000, 8)), Win32,
            progress.callback(), error, QStringLiteral("新"), Version2));
        QCOMPARE(error, QStringLiteral("the library is full"));
        // 43 is reported just before part 1 is sent, which is the insert that fails; 84 for part 2
        // is not reached.
        QCOMPARE(progress.calls, (QVector<int>{0, 1, 2, 2, 43, -1}));

        const Stored after = stored(db, QStringLiteral("Tubrika.exe"), Win32);
        QCOMPARE(after.rows, 1);
        QCOMPARE(after.version, Version1);
        QCOMPARE(after.note, QStringLiteral("旧"));
        QCOMPARE(after.partNos, previous.partNos);
        QVERIFY(after.bytes == before);
        QVERIFY(!after.releaseColumnsNull);
        // Still a whole, signed file.
        const QString target = path(QStringLiteral("rb/Tubrika.exe"));
        QDir().mkpath(path(QStringLiteral("rb")));
        // Comparing columns alone would miss a signature that no longer fits its content, so the
        // restored row also has to pass a complete verified download. The trigger does not matter
        // here, as a download inserts nothing.
        QVERIFY2(server.Download(target, Win32, nullptr, error, m_publicKey), qPrintable(error));
        QVERIFY(readAll(target) == before);
    }

    // A library made before release signatures gets the columns (twice changes nothing); its old
    // rows are unsigned, and new uploads are signed.
    void migrationAddsReleaseColumns() {
        const QString db = QStringLiteral("softlib_migrate");
        // Run in the mysql database because the library does not exist yet and the client needs an
        // existing one to start in.
        QCOMPARE(
            SoftLibTestServer::runAsRoot(
                QStringLiteral("mysql"),
                QStringLiteral("DROP DATABASE IF EXISTS softlib_migrate; CREATE DATABASE softlib_migrate;")),
            QString());
        // The tables are written out by hand without fsize, fsha256 and fsig, since a library from
        // createLibrary could already have them. LAST_INSERT_ID() ties the part to the row
        // inserted just before it.
        QCOMPARE(SoftLibTestServer::runAsRoot(
                     db, QStringLiteral("CREATE TABLE files (fid INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                                        "fname VARCHAR(255) NOT NULL, target_os VARCHAR(32) NOT NULL, "
                                        "fversion VARCHAR(64) NOT NULL, fnote TEXT, "
                                        "UNIQUE KEY uk (fname, target_os));"
                                        "CREATE TABLE file_data (fid INT NOT NULL, part_no INT NOT NULL, "
                                        "fdata LONGBLOB, PRIMARY KEY (fid, part_no));"
                                        "INSERT INTO files(fname, target_os, fversion, fnote) "
                                        "VALUES ('Old.exe', 'WIN32', '2020-01-01 00:00:00', '');"
                                        "INSERT INTO file_data VALUES (LAST_INSERT_ID(), 0, 'old');")),
                 QString());
        // Read from the source folder, so the test runs the very script kept with the program. The
        // check below keeps an unreadable file from passing as a migration that does nothing.
        const QString migration = QString::fromUtf8(
            readAll(TestEnv::sourceDir() + QStringLiteral("/update/sql/software_lib_signature.sql")));
        QVERIFY(!migration.isEmpty());
        QCOMPARE(SoftLibTestServer::runAsRoot(db, migration), QString());
        // The second run must succeed too, so the script can be applied to a library that already
        // has the columns.
        QCOMPARE(SoftLibTestServer::runAsRoot(db, migration), QString());

        TFileSerevrManager server(optionsFor(db));
        QString error;
        QDir().mkpath(path(QStringLiteral("migrated")));
        // The old row now has the columns but they are null. With a key given, that is reported as
        // Unsigned and not as a bad signature.
        QVERIFY(
            !server.Download(path(QStringLiteral("migrated/Old.exe")), Win32, nullptr, error, m_publicKey));
        QCOMPARE(error, TFileSerevrManager::Unsigned);
        QVERIFY2(server.Upload(fileIn(QStringLiteral("migrated-src"), QStringLiteral("New.exe"), "new"),
                               Win32, nullptr, error, QString(), Version1, m_signer.get()),
                 qPrintable(error));
        QVERIFY2(
            server.Download(path(QStringLiteral("migrated/New.exe")), Win32, nullptr, error, m_publicKey),
            qPrintable(error));
        QCOMPARE(readAll(path(QStringLiteral("migrated/New.exe"))), QByteArray("new"));
    }

    void firstInstanceIsTheProcesssFileServer() {
        // Holds only if the managers of the earlier tests are gone, so a test must not leave one
        // alive.
        QCOMPARE(FileServer, nullptr);
        TFileSerevrManager::Options options;
        // The test needs no library; the workers may fail to connect without affecting the
        // pointer.
        options.configure = configureUnreachable(1);
        auto first = std::make_unique<TFileSerevrManager>(options);
        QCOMPARE(FileServer, first.get());
        // A later instance neither takes over the pointer nor inherits it when the first one goes.
        // Destroying it must not disturb the pointer either, which is why both are destroyed one
        // after the other with a check after each.
        auto second = std::make_unique<TFileSerevrManager>(options);
        QCOMPARE(FileServer, first.get());
        first.reset();
        QCOMPARE(FileServer, nullptr);
        second.reset();
        QCOMPARE(FileServer, nullptr);
    }
};

// Provides a QCoreApplication without any window system, so the tests also run on machines without
// a display. The moc file is included because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestFileServer)
#include "test_file_server.moc"
