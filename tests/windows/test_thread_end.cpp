// The program's own threads end cleanly after the work they do in the program: listing the print
// journal, reading an option file with an !includedir, comparing version texts. Each case runs in a
// child process of its own (this program again), where one thread after another does the work and
// ends; the child must then end with exit code 0. In the Windows build a thread that has matched a
// QRegularExpression (QDir's name filters do) crashes as it ends, which the child's exit code shows.
#include "erp/option_file.h"
#include "records/print_journal.h"
#include "update/self_update.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char CaseVariable[] = "TUBRIKA_THREAD_END_CASE";
const char FolderVariable[] = "TUBRIKA_THREAD_END_FOLDER";
constexpr int Threads = 40;

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The work of one case, done on a thread of its own; true when it gave the expected answer.
std::function<bool()> work(const QString& name, const QString& folder) {
    if (name == QLatin1String("journal"))
        return [folder] {
            return TPrintJournal(folder + QStringLiteral("/journal")).pending() ==
                   QStringList{QStringLiteral("20270105-062700-000-000")};
        };
    if (name == QLatin1String("option file"))
        return [folder] {
            const TOptionFileContent c =
                readOptionFile(folder + QStringLiteral("/erp.cnf"), QStringLiteral("x"));
            return c.error.isEmpty() && c.entries.size() == 1;
        };
    if (name == QLatin1String("version"))
        return [] {
            return TSelfUpdate::isLaterVersion(QStringLiteral("2027-01-05 06:27:00"),
                                               QStringLiteral("2023-06-13 15:35:03"));
        };
    return [] { return false; };
}

// The child: one thread after another does the work and ends; memory freed meanwhile is reused.
int runChild(const QString& name, const QString& folder) {
#ifdef _WIN32
    // A crash ends the child at once, without a debugger waiting for someone.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
    const std::function<bool()> task = work(name, folder);
    for (int i = 0; i < Threads; ++i) {
        bool ok = false;
        std::thread([&] { ok = task(); }).join();
        std::vector<QByteArray> churn;
        for (int size = 16; size <= 4096; size *= 2)
            churn.insert(churn.end(), 8, QByteArray(size, char(0xff)));
        if (!ok) {
            std::fprintf(stderr, "wrong answer on thread %d\n", i);
            return 2;
        }
    }
    std::puts("all threads ended");
    return 0;
}

} // namespace

class TestThreadEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString journal = m_dir.filePath(QStringLiteral("journal"));
        QVERIFY(QDir().mkpath(journal));
        QVERIFY(writeFile(journal + QStringLiteral("/20270105-062700-000-000.json"), "{}"));
        QVERIFY(writeFile(journal + QStringLiteral("/20270105-062700-000-000.json.committing"), "{}"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("more"))));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("erp.cnf")), "!includedir more\n"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("more/a.cnf")), "[x]\nhost=erp.mill.lan\n"));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("more/notes.txt")), "[x]\nport=1\n"));
    }

    void threadsEnd_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("print journal listed") << QStringLiteral("journal");
        QTest::newRow("option file with !includedir") << QStringLiteral("option file");
        QTest::newRow("version texts compared") << QStringLiteral("version");
    }
    void threadsEnd() {
        QFETCH(QString, name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CaseVariable), name);
        env.insert(QString::fromLatin1(FolderVariable), m_dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForFinished(120000), "the child did not end");
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("exit code 0x%1: %2")
                                .arg(uint(child.exitCode()), 0, 16)
                                .arg(QString::fromUtf8(output))));
    }

private:
    QTemporaryDir m_dir;
};

int main(int argc, char* argv[]) {
    const QString name = qEnvironmentVariable(CaseVariable);
    if (!name.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runChild(name, qEnvironmentVariable(FolderVariable));
    }
    QCoreApplication app(argc, argv);
    TestThreadEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_thread_end.moc"
