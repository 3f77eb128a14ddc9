// The whole upgrade with real processes: a small program built for the purpose is installed in a
// temporary folder, a newer build of it is uploaded to the private software library, the old program
// downloads it, hands off and ends, and the new one runs from the old path with the old arguments.

#include "app/app_identity.h"
#include "app/single_instance.h"
#include "tests/support/test_env.h"
#include "update/file_server.h"
#include "update/release_signature.h"
#include "update/self_update.h"
#include "update/upgrade.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString ProbeName = QStringLiteral("upgrade_probe");
const QString OldVersion = QStringLiteral(PROBE_OLD_VERSION);
const QString NewVersion = QStringLiteral(PROBE_NEW_VERSION);

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString softLibOptionFile() {
    return TestEnv::servicesDir() + QStringLiteral("/softlib/softlib.cnf");
}

// One installation of the old probe with its own per-user folder and report file.
class Station {
public:
    Station() {
        QDir(m_dir.path()).mkpath(QStringLiteral("old"));
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(QStringLiteral(PROBE_OLD_PATH), oldPath());
        QFile::setPermissions(oldPath(), QFile::Permissions(0x7755));
    }
    ~Station() {
        // Nothing of a probe may outlive its test.
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-f"), m_dir.path()});
    }

    QString oldPath() const { return m_dir.filePath(QStringLiteral("old/") + ProbeName); }
    // The single-instance name of the probe at this station.
    QString instanceKey() const {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("run"))));
        const QString key = SingleInstance::keyFor(ProbeName);
        qputenv("XDG_RUNTIME_DIR", saved);
        return key;
    }
    QString downloadPath() const {
        return m_dir.filePath(QStringLiteral("data/Zemrath特种纤维有限公司/Tubrika/download/") + ProbeName);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("TUBRIKA_SOFTLIB_CNF"), softLibOptionFile());
        env.insert(QStringLiteral("PROBE_REPORT"), m_dir.filePath(QStringLiteral("report")));
        return env;
    }

    // Runs program with args to its end (the hand-offs it starts go on by themselves).
    void run(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        QVERIFY2(p.waitForFinished(60000), qPrintable(program));
        QCOMPARE(p.exitCode(), 0);
    }

    // The report's lines, each split at tabs.
    QList<QStringList> report() const {
        QList<QStringList> lines;
        for (const QByteArray& line : readAll(m_dir.filePath(QStringLiteral("report"))).split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line)
                             .replace(QStringLiteral("\\n"), QStringLiteral("\n"))
                             .split(QLatin1Char('\t'));
        return lines;
    }
    QStringList messages() const {
        QStringList texts;
        for (const QStringList& line : report())
            if (line.first() == QLatin1String("message"))
                texts << line.value(1);
        return texts;
    }
    bool reported(const QStringList& expected) const { return report().contains(expected); }

private:
    QTemporaryDir m_dir;
};

// Puts the new probe into the library, signed with the given key file (none: unsigned).
void uploadNewProbe(const QString& keyFile, const QString& version = NewVersion) {
    TFileSerevrManager library;
    QTemporaryDir staging;
    const QString staged = staging.filePath(ProbeName);
    QVERIFY(QFile::copy(QStringLiteral(PROBE_NEW_PATH), staged));
    std::unique_ptr<TReleaseSigner> signer;
    QString error;
    if (!keyFile.isEmpty()) {
        signer = TReleaseSigner::fromKeyFile(keyFile, error);
        QVERIFY2(signer, qPrintable(error));
    }
    QVERIFY2(library.Upload(staged, AppIdentity::TargetSystem, nullptr, error, QStringLiteral("probe"), version,
                            signer.get()),
             qPrintable(error));
}

QString buildKey() {
    return TestEnv::buildDir() + QStringLiteral("/release-keys/release.key");
}

} // namespace

class TestUpgradeHandOff : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(softLibOptionFile()), "the softlib service is not running");
        qputenv(SoftLibConnection::OptionFileVariable, softLibOptionFile().toLocal8Bit());
    }

    void oldProgramIsReplacedAndRestartedWithItsArguments() {
        uploadNewProbe(buildKey());
        Station station;
        const QStringList args{QStringLiteral("--bind=0012345678"), QStringLiteral("--no-print"),
                               QStringLiteral("--upgrade-now")};
        station.run(station.oldPath(), args);

        // The restarted program: the new version at the old path with the old arguments. It finds no
        // newer version than itself and ends.
        const QStringList restarted = QStringList{QStringLiteral("start"), NewVersion, station.oldPath()} + args;
        QTRY_VERIFY_WITH_TIMEOUT(station.reported(restarted), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(station.reported({QStringLiteral("no-new-version")}), 30000);
        // The hand-off ran from the private download folder with "-u", the old path, then the old
        // arguments, bind and no-print in positions 3 and 4.
        QVERIFY(station.reported(QStringList{QStringLiteral("start"), NewVersion, station.downloadPath(),
                                             QStringLiteral("-u"), station.oldPath()} +
                                 args));
        QCOMPARE(readAll(station.oldPath()), readAll(QStringLiteral(PROBE_NEW_PATH)));
        QVERIFY(QFileInfo(station.oldPath()).isExecutable());
        QVERIFY(station.messages().isEmpty());
        QCOMPARE(station.report().first(), (QStringList{QStringLiteral("start"), OldVersion, station.oldPath()} + args));
    }

    void nothingUncheckedIsStarted_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unsigned") << QString() << TFileSerevrManager::Unsigned;
        QTest::newRow("signed with another key") << "other" << TFileSerevrManager::BadSignature;
    }
    void nothingUncheckedIsStarted() {
        QFETCH(QString, key);
        QFETCH(QString, reason);
        QTemporaryDir keys;
        if (key == QLatin1String("other")) {
            QString error;
            key = keys.filePath(QStringLiteral("other.key"));
            QVERIFY2(generateReleaseKeyPair(key, keys.filePath(QStringLiteral("other.pub")), error), qPrintable(error));
        }
        uploadNewProbe(key);
        Station station;
        station.run(station.oldPath(), {QStringLiteral("--upgrade-now")});
        QCOMPARE(station.messages(), QStringList{QStringLiteral("下载失败：%1").arg(reason)});
        QCOMPARE(station.report().size(), 2); // its own start and the message: nothing else started
        QCOMPARE(readAll(station.oldPath()), readAll(QStringLiteral(PROBE_OLD_PATH)));
        QVERIFY(!QFile::exists(station.downloadPath()));
    }

    void notAHandOffStartsNormally_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("-u alone") << "u-alone";
        QTest::newRow("-U and a path") << "upper-u";
        QTest::newRow("-u and a file of another name") << "other-name";
    }
    void notAHandOffStartsNormally() {
        QFETCH(QString, kind);
        Station station;
        QTemporaryDir dir;
        QStringList args{QStringLiteral("-u")};
        QString victim = station.oldPath();
        if (kind == QLatin1String("upper-u")) {
            args = {QStringLiteral("-U"), victim};
        } else if (kind == QLatin1String("other-name")) {
            victim = dir.filePath(QStringLiteral("notes.txt"));
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("keep me") == 7);
            f.close();
            args << victim;
        }
        const QByteArray before = readAll(victim);
        station.run(QStringLiteral(PROBE_NEW_PATH), args);
        // One ordinary start: no copy, no message, nothing else started.
        QCOMPARE(station.report().size(), 1);
        QCOMPARE(station.report().first().first(), QStringLiteral("start"));
        QCOMPARE(readAll(victim), before);
    }

    void oldProgramThatDoesNotEndGivesTheCopyMessage() {
        uploadNewProbe(buildKey());
        Station station;
        // The old program stays 14 s after it has started the hand-off.
        station.run(station.oldPath(), {QStringLiteral("--upgrade-now"), QStringLiteral("--linger=14")});
        QCOMPARE(station.messages(), QStringList{CopyFailedText});
        // The hand-off then started normally from the download folder and, the old program still
        // running, handed its arguments to it.
        QVERIFY(station.reported({QStringLiteral("client")}));
        QCOMPARE(readAll(station.oldPath()), readAll(QStringLiteral(PROBE_OLD_PATH)));
    }

    // A running program whose window thread is stuck (stopped here) holds the name but does not
    // acknowledge: a later start shows why, with its process id, and ends with 1 instead of running
    // beside it. The probe handles its start as the program does, with a prompter that does not wait.
    void laterStartBesideAStuckProgramEnds() {
        Station station;
        QProcess running;
        running.setProcessEnvironment(station.environment());
        running.setProcessChannelMode(QProcess::ForwardedChannels);
        running.start(station.oldPath(), {QStringLiteral("--linger=60")});
        QVERIFY(running.waitForStarted(30000));
        const QString key = station.instanceKey();
        QVERIFY(!key.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance::isRunning(key), 30000);
        const pid_t stuck = pid_t(running.processId());
        QCOMPARE(::kill(stuck, SIGSTOP), 0);

        QProcess later;
        later.setProcessEnvironment(station.environment());
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(station.oldPath(), {QStringLiteral("--bind=0012345678")});
        QVERIFY(later.waitForFinished(60000));
        ::kill(stuck, SIGCONT);
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 1);
        QCOMPARE(station.messages(), QStringList{SingleInstance::NotAnsweringText.arg(
                                         ProbeName, QString::number(stuck),
                                         QString::number(SingleInstance::AcknowledgeTimeoutMs / 1000))});
        QVERIFY(station.reported({QStringLiteral("not-answering")}));
        QVERIFY(!station.reported({QStringLiteral("client")}));
        running.kill();
        QVERIFY(running.waitForFinished(30000));
    }

    // Versions compare as date-times: a validly signed release that is not later than the running
    // program, or whose version is no date-time (though it sorts after it as text), is neither
    // offered nor downloaded nor started.
    void newVersionOnlyWhenItIsLaterThanTheRunningOne_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("offered");
        QTest::newRow("later") << NewVersion << true;
        QTest::newRow("one second later") << "2023-06-13 15:35:04" << true;
        QTest::newRow("equal") << OldVersion << false;
        QTest::newRow("earlier") << "2020-01-01 00:00:00" << false;
        QTest::newRow("no date-time") << "2099" << false;
        QTest::newRow("day that does not exist") << "2023-13-45 00:00:00" << false;
        QTest::newRow("other separator") << "2023-06-13T16:00:00" << false;
        QTest::newRow("text after the time") << "2023-06-13 15:35:03 hotfix" << false;
    }
    void newVersionOnlyWhenItIsLaterThanTheRunningOne() {
        QFETCH(QString, stored);
        QFETCH(bool, offered);
        uploadNewProbe(buildKey(), stored);
        TFileSerevrManager library;
        QTRY_VERIFY_WITH_TIMEOUT(library.IsReady(), 20000);
        Station station;
        TSelfUpdate update(library, {station.oldPath(), OldVersion, AppIdentity::TargetSystem, {}});
        QCOMPARE(update.newVersionAvailable(), offered);
        QCOMPARE(update.versionRefusal(stored).isEmpty(), offered);
        // The same library never offers it to a program its user cannot replace.
        TSelfUpdate packaged(library, {QStringLiteral("/usr/bin/") + ProbeName, OldVersion,
                                       AppIdentity::TargetSystem, {}});
        QVERIFY(!packaged.newVersionAvailable());
        if (offered)
            return;
        // The old program asked to upgrade now finds nothing to do: nothing downloaded or started.
        station.run(station.oldPath(), {QStringLiteral("--upgrade-now")});
        QCOMPARE(station.report().size(), 2);
        QCOMPARE(station.report().last(), QStringList{QStringLiteral("no-new-version")});
        QCOMPARE(readAll(station.oldPath()), readAll(QStringLiteral(PROBE_OLD_PATH)));
        QVERIFY(!QFile::exists(station.downloadPath()));
    }
};

QTEST_GUILESS_MAIN(TestUpgradeHandOff)
#include "test_upgrade_handoff.moc"
