// tubrika-print-batch as an administrator runs it over SSH: no display, help and version on standard
// output, every failure on standard error with the exit code its help documents, and a manual page
// that describes the same options.

#include "app/app_identity.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What a finished run left behind. runTool fills it by position, so the order of the fields
// matters.
struct Run {
    // -1 is outside the documented codes 0 to 5, so a crash cannot pass for one of them.
    int exitCode = -1;
    QString out;
    QString err;
};

// The tool started as from a terminal without a window system: no display variables and no
// platform chosen, only the test's print server.
Run runTool(const QStringList& args) {
    // Starts from a copy of the test's own environment, so changes here reach the child process
    // and not the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    const QString cupsPort = TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("port"));
    // Without a port from the fixture, a CUPS_SERVER value already in the environment stays in
    // force.
    if (!cupsPort.isEmpty())
        env.insert(QStringLiteral("CUPS_SERVER"), QStringLiteral("localhost:") + cupsPort);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("TUBRIKA_PRINT_BATCH"), args);
    // waitForFinished returns false on a timeout and also when the program could not be started.
    if (!p.waitForFinished(120000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Asks pdfinfo for the page count. The multiline option lets ^ match at the "Pages:" line in the
// middle of the output; without such a line the result is -1, which equals no real count.
int pdfPages(const QString& pdf) {
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished(30000);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString printer(const char* key) {
    return TestEnv::serviceValue(QStringLiteral("cups"), QString::fromLatin1(key));
}

} // namespace

class TestPrintBatchCli : public QObject {
    Q_OBJECT
private slots:
    // Qt runs this first and skips the other tests if it fails, so a missing print server is
    // reported once instead of as a wrong exit code in several rows.
    void initTestCase() { QVERIFY2(!printer("printer").isEmpty(), "the cups fixture has not started"); }

    void printsWithoutDisplay() {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("labels.pdf"));
        const Run run =
            runTool({QStringLiteral("--demo"), QStringLiteral("12"), QStringLiteral("--pdf"), pdf});
        // Checked before the page count so that a failure shows the tool's own error text.
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(pdfPages(pdf), 2); // 12 labels on sheets of 3x2
        QCOMPARE(run.out, QString());
    }

    void version() {
        const Run run = runTool({QStringLiteral("--version")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("tubrika-print-batch (Tubrika) %1\n").arg(AppIdentity::VersionText()));
    }

    // The help lists every exit code, and the manual page describes exactly the options of the help.
    void helpAndManualPageAgree() {
        const Run run = runTool({QStringLiteral("--help")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        // Each code must stand on its own line, indented by two blanks and followed by two blanks
        // and some text. A digit elsewhere in the help does not count.
        for (int code = 0; code <= 5; ++code)
            QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\n  %1  \\S").arg(code))),
                     qPrintable(QStringLiteral("exit code %1 is not in the help").arg(code)));

        QSet<QString> inHelp;
        // The two dashes must come at the start or after a blank or comma, so hyphens inside a
        // word are not taken for an option. The name is captured without its dashes; short options
        // are not compared.
        const QRegularExpression helpOption(QStringLiteral("(?:^|[ ,])--([a-z][a-z-]*)"));
        // Option lines begin with two blanks and a dash. Splitting at double blanks makes field 1
        // the option column, so an option merely mentioned in a description is left out.
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("  -")))
                for (auto it = helpOption.globalMatch(line.section(QLatin1String("  "), 1, 1)); it.hasNext();)
                    inHelp.insert(it.next().captured(1));
        // Two empty sets would compare equal below, so this proves that the pattern really found
        // options.
        QVERIFY(inHelp.contains(QStringLiteral("pdf")) && inHelp.contains(QStringLiteral("help")));

        QFile page(TestEnv::sourceDir() + QStringLiteral("/packaging/man/tubrika-print-batch.1"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString man = QString::fromUtf8(page.readAll());
        // Cuts out the text between the OPTIONS heading and the next section heading, so options
        // named in examples or other sections are ignored.
        const QString options =
            man.section(QLatin1String(".SH OPTIONS"), 1).section(QLatin1String(".SH "), 0, 0);
        QSet<QString> inManual;
        const QRegularExpression manOption(QStringLiteral("^\\.B[IR]? (.*)$"),
                                           QRegularExpression::MultilineOption);
        for (auto it = manOption.globalMatch(options); it.hasNext();) {
            // Manual pages write a literal hyphen as \-, so \-\-pdf has to become --pdf before the
            // shared pattern can match it.
            const QString entry = it.next().captured(1).replace(QLatin1String("\\-"), QLatin1String("-"));
            for (auto names = helpOption.globalMatch(entry); names.hasNext();)
                inManual.insert(names.next().captured(1));
        }
        QCOMPARE(inManual, inHelp);
    }

    // The rows group by code: 2 for a bad command line or label file, 3 for the printer or its
    // paper, 4 for a PDF that cannot be written and 5 for a missing display. The message is a
    // fragment, so the wording around it may change.
    void exitCodes_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString demo = QStringLiteral("--demo");
        const QString pdf = QStringLiteral("--pdf");
        const QString out = QDir::tempPath() + QStringLiteral("/tubrika-print-batch-cli-unused.pdf");
        const QString to = QStringLiteral("--printer");
        // An empty message is contained in any text, so this row leaves standard error unchecked.
        QTest::newRow("printed") << QStringList{demo, "3", to, printer("printer")} << 0 << QString();
        QTest::newRow("unknown option") << QStringList{demo, "3", pdf, out, "--colour"} << 2 << "colour";
        QTest::newRow("no output asked for") << QStringList{demo, "3"} << 2 << "没有指定输出";
        QTest::newRow("no label file") << QStringList{pdf, out} << 2 << "需要一个标签文件";
        QTest::newRow("label file missing")
            << QStringList{"/nonexistent/labels.json", pdf, out} << 2 << "无法打开标签文件";
        QTest::newRow("demo count not a number") << QStringList{demo, "many", pdf, out} << 2 << "--demo";
        // One more than the limit, and the error must name the limit itself.
        QTest::newRow("too many demo labels") << QStringList{demo, "1026", pdf, out} << 2 << "1025";
        QTest::newRow("no such printer") << QStringList{demo, "3", to, "NoSuchQueue"} << 3 << "NoSuchQueue";
        QTest::newRow("stopped printer")
            << QStringList{demo, "3", to, printer("stopped_printer")} << 3 << printer("stopped_printer");
        QTest::newRow("printer without the paper")
            << QStringList{demo, "3", to, printer("printer"), "--paper-name", "A7 Kraft"} << 3 << "A7 Kraft";
        QTest::newRow("PDF cannot be written")
            << QStringList{demo, "3", pdf, "/nonexistent/labels.pdf"} << 4 << "无法写PDF文件";
        // Relies on runTool having removed the display variables; on a desktop the preview could
        // otherwise open.
        QTest::newRow("preview without display") << QStringList{demo, "3", "--preview"} << 5 << "DISPLAY";
    }
    void exitCodes() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run run = runTool(args);
        QVERIFY2(run.exitCode == exitCode,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(run.exitCode).arg(run.err)));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        // The rows that name this path all expect code 2, so a refused command line must not leave
        // an output file behind.
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/tubrika-print-batch-cli-unused.pdf")));
    }
};

// The test needs no window system either, so it can run on a machine without a display.
QTEST_GUILESS_MAIN(TestPrintBatchCli)
#include "test_print_batch_cli.moc"
