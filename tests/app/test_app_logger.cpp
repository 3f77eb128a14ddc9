#include "app/app_logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QDateTime Pinned(QDate(2023, 6, 13), QTime(15, 35, 3, 47));

} // namespace

class TestAppLogger : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("Tubrika.log")); }

private slots:
    void init() {
        QFile::remove(path());
        QDir(path()).removeRecursively();
        TAppLogger::setClockForTesting([] { return Pinned; });
    }
    void cleanupTestCase() {
        TAppLogger::setClockForTesting([] { return QDateTime::currentDateTime(); });
    }

    void lineFormatAndMarkers() {
        TAppLogger log(path(), false, 1, 0);
        log.Debug(QStringLiteral("d"));
        log.InfoFmt(QStringLiteral("打开串口[%s]成功"), QStringLiteral("/dev/ttyS0"));
        log.ErrorFmt(QStringLiteral("打开串口[%s]失败：[%d]%s 100%%"), QStringLiteral("COM3"), 2, "找不到");
        QCOMPARE(readText(path()),
                 QStringLiteral("2023-06-13 15:35:03.047 [DEBUG] d\r\n"
                                "2023-06-13 15:35:03.047 [INFO] 打开串口[/dev/ttyS0]成功\r\n"
                                "2023-06-13 15:35:03.047 [ERROR] 打开串口[COM3]失败：[2]找不到 100%"));
    }

    void upgradeMarksEveryLine() {
        TAppLogger log(path(), true, 1, 0);
        log.Info(QStringLiteral("a"));
        log.Info(QStringLiteral("b"));
        QCOMPARE(readText(path()), QStringLiteral("*2023-06-13 15:35:03.047 [INFO] a\r\n"
                                                  "*2023-06-13 15:35:03.047 [INFO] b"));
    }

    void appendsToAnExistingFile() {
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines << QStringLiteral("old %1").arg(i);
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines.join(QStringLiteral("\r\n")).toUtf8());
        f.close();
        TAppLogger log(path(), false, 1, 0);
        log.Info(QStringLiteral("new"));
        const QStringList now = readText(path()).split(QStringLiteral("\r\n"));
        QCOMPARE(now.size(), 11);
        QCOMPARE(now.first(), QStringLiteral("old 0"));
        QCOMPARE(now.last(), QStringLiteral("2023-06-13 15:35:03.047 [INFO] new"));
    }

    void oldestWholeLinesGoFirst() {
        TAppLogger log(path(), false, 1, 0);
        // Each line is 31 characters of stamp and marker plus 1000 of message, plus CR LF.
        const QString message(1000, QLatin1Char('x'));
        int written = 0;
        while (log.buffer().size() + 1033 <= TAppLogger::MaxChars) {
            log.Info(message + QString::number(written++ % 10));
        }
        QCOMPARE(written, 253);
        log.Info(QString(1000, QLatin1Char('y')) + QStringLiteral("last"));
        const QString text = readText(path());
        QVERIFY(text.size() <= TAppLogger::MaxChars);
        QCOMPARE(text.count(QStringLiteral("\r\n")), 252); // 254 lines written, one dropped
        QVERIFY(text.startsWith(QStringLiteral("2023-06-13 15:35:03.047 [INFO] ")));
        QVERIFY(text.endsWith(QStringLiteral("yylast")));
        // Only whole lines were dropped: every line is complete.
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        for (int i = 0; i < lines.size() - 1; ++i)
            QCOMPARE(lines.at(i).size(), 1032);
        // The oldest line went, the next one is intact.
        QCOMPARE(lines.first().right(1), QStringLiteral("1"));
    }

    void oneOverlongLineLosesItsFront() {
        TAppLogger log(path(), false, 1, 0);
        log.Info(QStringLiteral("first"));
        const QString message = QString(TAppLogger::MaxChars, QLatin1Char('a')) + QStringLiteral("END");
        log.Info(message);
        const QString text = readText(path());
        QCOMPARE(text.size(), TAppLogger::MaxChars);
        QVERIFY(text.endsWith(QStringLiteral("aaaEND")));
        QVERIFY(!text.contains(QStringLiteral("first")));
        QVERIFY(!text.contains(QStringLiteral("[INFO]")));
    }

    // A cut inside an overlong line never leaves half of a character that takes two code units, which
    // the file could not hold.
    void overlongLineIsCutBetweenCharacters() {
        TAppLogger log(path(), false, 1, 0);
        const QString smiley = QString::fromUcs4(U"\U0001F600");
        log.Info(smiley.repeated(TAppLogger::MaxChars / 2) + QStringLiteral("END"));
        const QString text = log.buffer();
        QVERIFY(text.startsWith(smiley));
        QVERIFY(text.endsWith(smiley + QStringLiteral("END")));
        QCOMPARE(text.size(), TAppLogger::MaxChars - 1);
        QCOMPARE(readText(path()), text);
    }

    void twoThreadsWriteWholeLines() {
        TAppLogger log(path(), false, 1, 0);
        const int perThread = 300;
        auto writer = [&log](QChar c) {
            for (int i = 0; i < perThread; ++i)
                log.Info(QString(40, c));
        };
        std::thread a(writer, QLatin1Char('A'));
        std::thread b(writer, QLatin1Char('B'));
        a.join();
        b.join();
        const QStringList lines = readText(path()).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 2 * perThread);
        int as = 0;
        for (const QString& line : lines) {
            const QString message = line.mid(31);
            QVERIFY2(message == QString(40, QLatin1Char('A')) || message == QString(40, QLatin1Char('B')),
                     qPrintable(line));
            as += message.startsWith(QLatin1Char('A'));
        }
        QCOMPARE(as, perThread);
    }

    void failedWritesLoseNothing() {
        TAppLogger log(path(), false, 1, 0);
        log.Info(QStringLiteral("one"));
        // A folder in the file's place: writes fail whatever rights the test runs with.
        QVERIFY(QFile::remove(path()));
        QVERIFY(QDir().mkpath(path()));
        log.Info(QStringLiteral("two"));
        QVERIFY(!log.isSaved());
        QVERIFY(QDir(path()).removeRecursively());
        log.Info(QStringLiteral("three"));
        QVERIFY(log.isSaved());
        QCOMPARE(readText(path()), QStringLiteral("2023-06-13 15:35:03.047 [INFO] one\r\n"
                                                  "2023-06-13 15:35:03.047 [INFO] two\r\n"
                                                  "2023-06-13 15:35:03.047 [INFO] three"));
    }

    void unreadableFileKeepsLinesPending() {
        QVERIFY(QDir().mkpath(path()));
        {
            TAppLogger log(path(), false, 2, 0);
            QVERIFY(!log.isLoaded());
            log.Info(QStringLiteral("waiting 1"));
            log.Info(QStringLiteral("waiting 2"));
            QCOMPARE(log.pending(), QStringLiteral("2023-06-13 15:35:03.047 [INFO] waiting 1\r\n"
                                                   "2023-06-13 15:35:03.047 [INFO] waiting 2"));
            QVERIFY(QDir(path()).removeRecursively());
            log.Info(QStringLiteral("loaded"));
            QVERIFY(log.isLoaded());
            QVERIFY(log.pending().isEmpty());
        }
        QCOMPARE(readText(path()).split(QStringLiteral("\r\n")).size(), 3);
    }

    void oneLoggerPerProcess() {
        TAppLogger* seen[2] = {nullptr, nullptr};
        std::thread a([&] { seen[0] = &AppLog(); });
        std::thread b([&] { seen[1] = &AppLog(); });
        a.join();
        b.join();
        QVERIFY(seen[0] != nullptr);
        QCOMPARE(seen[0], seen[1]);
        QVERIFY(seen[0]->fileName().endsWith(
            QStringLiteral("/Zemrath特种纤维有限公司/Tubrika/test_app_logger.log")));
        const QString file = seen[0]->fileName();
        QFile::remove(file);
        AppLog().Info(QStringLiteral("x"));
        FinalizeAppLog();
        QVERIFY(readText(file).endsWith(QStringLiteral("[INFO] <<<程序结束运行 ") +
                                        QCoreApplication::applicationFilePath()));
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "test_app_logger.moc"
