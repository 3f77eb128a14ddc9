#include "app/app_logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QDateTime Pinned(QDate(2023, 6, 13), QTime(15, 35, 3, 47));

// Long enough that within a test only an error line, flush() or the end of the log writes the file.
const int AnHour = 3600 * 1000;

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
        QVERIFY(log.flush());
        QCOMPARE(readText(path()),
                 QStringLiteral("2023-06-13 15:35:03.047 [DEBUG] d\r\n"
                                "2023-06-13 15:35:03.047 [INFO] 打开串口[/dev/ttyS0]成功\r\n"
                                "2023-06-13 15:35:03.047 [ERROR] 打开串口[COM3]失败：[2]找不到 100%"));
    }

    void upgradeMarksEveryLine() {
        TAppLogger log(path(), true, 1, 0);
        log.Info(QStringLiteral("a"));
        log.Info(QStringLiteral("b"));
        QVERIFY(log.flush());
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
        QVERIFY(log.flush());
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
        // The file as it was before the cap, so that the next write drops lines it held.
        QVERIFY(log.flush());
        log.Info(QString(1000, QLatin1Char('y')) + QStringLiteral("last"));
        QVERIFY(log.flush());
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

    // A place in the log stays put when the cap drops the oldest lines.
    void linesFromAPlaceSurviveTheCap() {
        QByteArray file;
        TAppLogger log(&file, false, 400);
        log.Info(QStringLiteral("before"));
        const quint64 place = log.nextLineNumber();
        for (int i = 0; i < 3; ++i)
            log.Info(QStringLiteral("after %1").arg(i));
        QCOMPARE(log.linesFrom(place).split(QStringLiteral("\r\n")).size(), 3);
        QVERIFY(log.linesFrom(place).startsWith(QStringLiteral("2023-06-13 15:35:03.047 [INFO] after 0")));

        for (int i = 3; i < 40; ++i)
            log.Info(QStringLiteral("after %1").arg(i));
        QVERIFY(!log.buffer().contains(QStringLiteral("after 0")));
        // Everything the log still holds came after the place.
        QCOMPARE(log.linesFrom(place), log.buffer());

        const quint64 now = log.nextLineNumber();
        QCOMPARE(log.linesFrom(now), QString());
        log.Error(QStringLiteral("last"));
        QCOMPARE(log.linesFrom(now), QStringLiteral("2023-06-13 15:35:03.047 [ERROR] last"));
    }

    void oneOverlongLineLosesItsFront() {
        TAppLogger log(path(), false, 1, 0);
        log.Info(QStringLiteral("first"));
        const QString message = QString(TAppLogger::MaxChars, QLatin1Char('a')) + QStringLiteral("END");
        log.Info(message);
        QVERIFY(log.flush());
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
        QVERIFY(log.flush());
        QCOMPARE(readText(path()), text);
    }

    // Threads logging at once: every line whole, each thread's lines in the order it logged them, the
    // file the same as the memory, and the burst written in a few rewrites instead of one per line.
    void concurrentLinesKeepTheirOrder() {
        TAppLogger log(path(), false, 1, 0);
        const int threads = 4;
        const int perThread = 500;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i) {
                    const QString message = QStringLiteral("T%1 %2").arg(t).arg(i);
                    if (i % 2)
                        log.Debug(message);
                    else
                        log.Info(message);
                }
            });
        for (std::thread& writer : writers)
            writer.join();
        // Written by the writer's own interval, without flush().
        QTRY_VERIFY_WITH_TIMEOUT(log.isSaved(), 10000);
        const QString text = readText(path());
        QCOMPARE(text, log.buffer());
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), threads * perThread);
        QList<int> next(threads, 0);
        const QRegularExpression form(
            QStringLiteral("^2023-06-13 15:35:03.047 \\[(DEBUG|INFO)\\] T(\\d) (\\d+)$"));
        for (const QString& line : lines) {
            const QRegularExpressionMatch m = form.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const int t = m.captured(2).toInt();
            QCOMPARE(m.captured(3).toInt(), next[t]++);
        }
        QCOMPARE(next, QList<int>(threads, perThread));
        // About one rewrite a second: a rewrite per line would be 2,000.
        QVERIFY2(log.rewriteCount() <= quint64(threads * perThread / 20),
                 qPrintable(QString::number(log.rewriteCount())));
    }

    // Debug and info lines wait for the write interval (an hour here); an error line is written at once
    // and takes the waiting lines with it.
    void errorLineIsWrittenAtOnce() {
        TAppLogger log(path(), false, 1, 0, AnHour);
        for (int i = 0; i < 50; ++i) {
            log.Debug(QStringLiteral("d%1").arg(i));
            log.Info(QStringLiteral("i%1").arg(i));
        }
        // Time for a writer that wrongly wrote them at once to have done so.
        QTest::qWait(300);
        QVERIFY(!log.isSaved());
        QCOMPARE(log.rewriteCount(), quint64(0));
        QVERIFY(!QFile::exists(path()));

        log.Error(QStringLiteral("数据库[ErpDB]连接失败"));
        // Generous: within the hour, nothing but the error line's own write can put it there.
        QTRY_VERIFY_WITH_TIMEOUT(log.isSaved(), 10000);
        QCOMPARE(log.rewriteCount(), quint64(1));
        const QString text = readText(path());
        QCOMPARE(text, log.buffer());
        QCOMPARE(text.count(QStringLiteral("\r\n")), 100);
        QVERIFY(text.endsWith(QStringLiteral(" [ERROR] 数据库[ErpDB]连接失败")));
    }

    // The end of the log puts every line on disk without waiting for the interval.
    void endOfLogWritesEverything() {
        QString kept;
        {
            TAppLogger log(path(), false, 1, 0, AnHour);
            for (int i = 0; i < 50; ++i)
                log.Debug(QStringLiteral("line %1").arg(i));
            kept = log.buffer();
        }
        QCOMPARE(readText(path()), kept);
        QCOMPARE(kept.count(QStringLiteral("\r\n")), 49);
    }

    void failedWritesLoseNothing() {
        TAppLogger log(path(), false, 1, 0);
        log.Info(QStringLiteral("one"));
        QVERIFY(log.flush());
        // A folder in the file's place: writes fail whatever rights the test runs with.
        QVERIFY(QFile::remove(path()));
        QVERIFY(QDir().mkpath(path()));
        log.Info(QStringLiteral("two"));
        QVERIFY(!log.flush());
        QVERIFY(!log.isSaved());
        QVERIFY(QDir(path()).removeRecursively());
        log.Info(QStringLiteral("three"));
        QVERIFY(log.flush());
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
            // Nothing can be written over a log that could not be read.
            QVERIFY(!log.flush());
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
        for (int i = 0; i < 20; ++i)
            AppLog().Info(QStringLiteral("x%1").arg(i));
        const QString kept = AppLog().buffer();
        // The closing line and everything before it are on disk when FinalizeAppLog() returns.
        FinalizeAppLog();
        QCOMPARE(readText(file), kept +
                                     QStringLiteral("\r\n2023-06-13 15:35:03.047 [INFO] <<<程序结束运行 ") +
                                     QCoreApplication::applicationFilePath());
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "test_app_logger.moc"
