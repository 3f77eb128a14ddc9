// The hand-off's waiting and copying on a scripted clock, and its platform pieces on real files and
// processes: replacing a file beside itself, starting an independent process, the download folder.

#include "app/app_identity.h"
#include "tests/support/scripted_prompter.h"
#include "update/process_launcher.h"
#include "update/self_replace.h"
#include "update/self_update.h"
#include "update/upgrade.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hand-off world on a clock that only moves when the hand-off sleeps.
struct ScriptedSystem {
    qint64 now = 0;
    qint64 oldEndsAt = 0;   // the old program runs until then
    int copyFailures = 0;   // this many copies fail before one succeeds (-1: all fail)
    int copies = 0;
    QList<qint64> copyTimes;
    bool startFails = false;
    QStringList started;

    THandOffSystem system() {
        THandOffSystem s;
        s.oldProgramRunning = [this](const QString&) { return now < oldEndsAt; };
        s.copySelf = [this](const QString&, QString& error) {
            ++copies;
            copyTimes << now;
            if (copyFailures < 0 || copies <= copyFailures) {
                error = QStringLiteral("Text file busy");
                return false;
            }
            return true;
        };
        s.start = [this](const QString& program, const QStringList& args, QString& error) {
            if (startFails) {
                error = QStringLiteral("Permission denied");
                return false;
            }
            started = QStringList{program} + args;
            return true;
        };
        s.nowMs = [this] { return now; };
        s.sleepMs = [this](int ms) { now += ms; };
        return s;
    }
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions rights = {}) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    return rights == QFile::Permissions() || f.setPermissions(rights);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TestHandOff : public QObject {
    Q_OBJECT

private slots:
    void copyWaitsForTheOldProgram_data() {
        QTest::addColumn<qint64>("oldEndsAt");
        QTest::addColumn<int>("copyFailures");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<qint64>("firstCopyAt");
        QTest::addColumn<int>("copies");

        QTest::newRow("old program already gone") << qint64(0) << 0 << true << qint64(0) << 1;
        QTest::newRow("old program ends after 3 s") << qint64(3000) << 0 << true << qint64(3000) << 1;
        QTest::newRow("two failed copies, retried each second") << qint64(0) << 2 << true << qint64(0) << 3;
        QTest::newRow("old program never ends") << qint64(1'000'000) << 0 << false << qint64(-1) << 0;
        QTest::newRow("ends at 9.5 s, copy never works") << qint64(9500) << -1 << false << qint64(9500) << 1;
        QTest::newRow("copy always fails") << qint64(0) << -1 << false << qint64(0) << 10;
    }
    void copyWaitsForTheOldProgram() {
        QFETCH(qint64, oldEndsAt);
        QFETCH(int, copyFailures);
        QFETCH(bool, copied);
        QFETCH(qint64, firstCopyAt);
        QFETCH(int, copies);

        ScriptedPrompter prompts;
        ScriptedSystem world;
        world.oldEndsAt = oldEndsAt;
        world.copyFailures = copyFailures;
        QCOMPARE(copySelfTo(QStringLiteral("/opt/x/Tubrika"), world.system()), copied);
        QCOMPARE(world.copies, copies);
        if (firstCopyAt >= 0) {
            QCOMPARE(world.copyTimes.first(), firstCopyAt);
            // Never a copy while the old program still runs, never one after the 10 seconds.
            for (qint64 t : world.copyTimes)
                QVERIFY(t >= oldEndsAt && t < HandOffTimeoutMs);
            for (int i = 1; i < world.copyTimes.size(); ++i)
                QCOMPARE(world.copyTimes.at(i) - world.copyTimes.at(i - 1), qint64(HandOffRetryMs));
        }
        QCOMPARE(prompts.messages(), copied ? QStringList() : QStringList{CopyFailedText});
        if (!copied)
            QCOMPARE(prompts.shown().first().kind, Prompter::Kind::Error);
    }

    void handOffStartsTheCopyWithTheOldArguments() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QFileInfo(AppIdentity::executablePath()).fileName());
        QVERIFY(writeFile(target, "old"));
        ScriptedPrompter prompts;
        ScriptedSystem world;
        const QStringList passOn{QStringLiteral("--bind=0012345678"), QStringLiteral("--no-print")};
        QVERIFY(handOffUpgrade(target, passOn, world.system()));
        QCOMPARE(world.started, QStringList{target} + passOn);
        QVERIFY(prompts.messages().isEmpty());
    }

    void handOffThatCannotStartTheCopySaysSo() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QFileInfo(AppIdentity::executablePath()).fileName());
        QVERIFY(writeFile(target, "old"));
        ScriptedPrompter prompts;
        ScriptedSystem world;
        world.startFails = true;
        QVERIFY(!handOffUpgrade(target, {}, world.system()));
        QCOMPARE(prompts.messages(), QStringList{StartFailedText.arg(QStringLiteral("Permission denied"))});
    }

    void handOffActsOnlyOnTheProgramsOwnFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("another file name") << "other-name";
        QTest::newRow("a folder of the right name") << "folder";
        QTest::newRow("a link of the right name") << "link";
        QTest::newRow("relative path") << "relative";
        QTest::newRow("the running program itself") << "self";
    }
    void handOffActsOnlyOnTheProgramsOwnFile() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString own = AppIdentity::executablePath();
        const QString name = QFileInfo(own).fileName();
        QString target = dir.filePath(name);
        if (kind == QLatin1String("other-name")) {
            target = dir.filePath(QStringLiteral("bash"));
            QVERIFY(writeFile(target, "x"));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(name));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeFile(dir.filePath(QStringLiteral("real")), "x"));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), target));
        } else if (kind == QLatin1String("relative")) {
            target = name;
        } else if (kind == QLatin1String("self")) {
            target = own;
        }
        ScriptedPrompter prompts;
        ScriptedSystem world;
        QVERIFY(!handOffUpgrade(target, {}, world.system()));
        QCOMPARE(world.copies, 0);
        QVERIFY(world.started.isEmpty());
        QVERIFY(prompts.messages().isEmpty());
    }

    void replaceWritesBesideAndRenames() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("new"));
        const QString target = dir.filePath(QStringLiteral("Tubrika"));
        QByteArray content(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 131 % 251);
        QVERIFY(writeFile(source, content, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(writeFile(target, "old program",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        QString error;
        QVERIFY2(replaceFileWith(source, target, error), qPrintable(error));
        QCOMPARE(readAll(target), content);
        QCOMPARE(modeOf(target), mode_t(0750)); // the target's rights, not the source's
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        // A new target gets rwxr-xr-x.
        const QString fresh = dir.filePath(QStringLiteral("fresh"));
        QVERIFY2(replaceFileWith(source, fresh, error), qPrintable(error));
        QCOMPARE(modeOf(fresh), mode_t(0755));
    }

    void replaceThatFailsLeavesTheTargetAndNoTemporaryFile() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Tubrika"));
        QVERIFY(writeFile(target, "old program"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QString error;
        // The source cannot be read (a folder): the new file beside the target was begun and is gone.
        QVERIFY(!replaceFileWith(dir.filePath(QStringLiteral("folder")), target, error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(target), QByteArray("old program"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // A missing source or a target in a missing folder change nothing.
        QVERIFY(!replaceFileWith(dir.filePath(QStringLiteral("no-such-source")), target, error));
        QVERIFY(!replaceFileWith(target, dir.filePath(QStringLiteral("no-such-folder/Tubrika")), error));
        QCOMPARE(readAll(target), QByteArray("old program"));
    }

    void canReplaceOnlyARegularFileInAWritableFolder() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Tubrika"));
        QVERIFY(writeFile(file, "x"));
        QVERIFY(canReplaceFile(file));
        QVERIFY(QFile::link(file, dir.filePath(QStringLiteral("link"))));
        QVERIFY(!canReplaceFile(dir.filePath(QStringLiteral("link"))));
        QVERIFY(!canReplaceFile(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!canReplaceFile(dir.path()));
        // The package manager's programs are not this user's to replace (root may, like dpkg).
        if (::getuid() != 0)
            QVERIFY(!canReplaceFile(QStringLiteral("/usr/bin/env")));
    }

    void packagedProgramsAreLeftToThePackageManager_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("packaged");
        QTest::newRow("/usr/bin") << "/usr/bin/Tubrika" << true;
        QTest::newRow("/usr/lib") << "/usr/lib/tubrika/Tubrika" << true;
        QTest::newRow("/bin") << "/bin/Tubrika" << true;
        QTest::newRow("/usr/local/bin") << "/usr/local/bin/Tubrika" << false;
        QTest::newRow("/opt") << "/opt/tubrika/Tubrika" << false;
        QTest::newRow("home") << "/home/station/Tubrika/Tubrika" << false;
        QTest::newRow("/usrx is not /usr") << "/usrx/Tubrika" << false;
    }
    void packagedProgramsAreLeftToThePackageManager() {
        QFETCH(QString, path);
        QFETCH(bool, packaged);
        QCOMPARE(isPackagedProgram(path), packaged);
    }

    void startedProcessIsIndependent() {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("ids"));
        QString error;
        // The started shell writes its parent and session, then the arguments it got.
        QVERIFY2(startProcess(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"),
                               QStringLiteral("echo $(cut -d' ' -f4,6 /proc/$$/stat) \"$1\" \"$2\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\""),
                               out, QStringLiteral("a b"), QStringLiteral("--bind=1")},
                              error),
                 qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        const QStringList fields = QString::fromUtf8(readAll(out)).simplified().split(QLatin1Char(' '));
        QCOMPARE(fields.size(), 5);
        QVERIFY(fields.at(0).toLongLong() != qint64(::getpid())); // not our child
        QVERIFY(fields.at(1).toLongLong() != qint64(::getsid(0))); // a session of its own
        QCOMPARE(fields.mid(2), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--bind=1")}));
    }

    void startFailureReportsTheSystemsReason() {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!startProcess(dir.filePath(QStringLiteral("missing")), {}, error));
        QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
        const QString notExecutable = dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeFile(notExecutable, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(!startProcess(notExecutable, {}, error));
        QVERIFY2(error.contains(QStringLiteral("Permission denied")), qPrintable(error));
    }

    void downloadFolderIsPrivate() {
        const QString folder = AppIdentity::userFolder() + QStringLiteral("/download");
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QString error;
        QCOMPARE(TSelfUpdate::downloadFolder(error), folder);
        QCOMPARE(modeOf(folder), mode_t(0700));
        // Rights opened up meanwhile are taken back.
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
        QCOMPARE(TSelfUpdate::downloadFolder(error), folder);
        QCOMPARE(modeOf(folder), mode_t(0700));
        // A link planted in its place is refused.
        QVERIFY(QDir(folder).removeRecursively());
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), folder));
        QVERIFY(TSelfUpdate::downloadFolder(error).isEmpty());
        QVERIFY(!error.isEmpty());
        QFile::remove(folder);
    }

    void releaseKeyComesFromTheOptionOrTheEnvironment() {
        qputenv(ReleaseKeyVariable, "/keys/from-env.key");
        QCOMPARE(TSelfUpdate::releaseKeyFile({QStringLiteral("--release-key=/keys/opt.key")}),
                 QStringLiteral("/keys/opt.key"));
        QCOMPARE(TSelfUpdate::releaseKeyFile({QStringLiteral("--admin")}), QStringLiteral("/keys/from-env.key"));
        qunsetenv(ReleaseKeyVariable);
        QVERIFY(TSelfUpdate::releaseKeyFile({}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHandOff)
#include "test_hand_off.moc"
