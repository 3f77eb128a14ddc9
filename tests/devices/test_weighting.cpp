/*
 * Tests the weighing dialog first on its own and then against a serial port. The early tests
 * encode frames, put them into a receive buffer and call the dialog's data handler directly, so
 * the outcome can be read from its labels and result at once. The later ones open the dialog on a
 * pty, or on a serial backend that hangs or throws, and wait while the event loop runs. Port, tube
 * count and baud rate live in the program-wide configuration, so a test sets them before it
 * constructs its dialog. A test that swaps the backend puts the previous one back.
 */
#include "app/app_cfg.h"
#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "devices/comm_utils.h"
#include "devices/scale_config.h"
#include "devices/tools/scale_sim_script.h"
#include "devices/weighting.h"
#include "tests/devices/scale_pty.h"
#include "tests/devices/stuck_port_backend.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <chrono>

namespace {

using ScaleSim::FrameKind;

// "S120.0" stable, "U121.3" unstable, "L5" other unit, "O" over range, "M" not weighing mode,
// "T12.34" stable with two decimals.
QByteArray frameOf(const QString& code) {
    const double grams = code.mid(1).toDouble();
    switch (code.at(0).toLatin1()) {
    case 'S':
        return ScaleSim::encodeFrame(FrameKind::Stable, grams);
    case 'U':
        return ScaleSim::encodeFrame(FrameKind::Unstable, grams);
    case 'L':
        return ScaleSim::encodeFrame(FrameKind::NotGrams, grams);
    case 'O':
        return ScaleSim::encodeFrame(FrameKind::OverRange, 999.9);
    case 'M':
        return ScaleSim::encodeFrame(FrameKind::NotWeighingMode, 0);
    case 'T':
        // The third argument keeps two decimals, so 12.34 and 12.31 reach the dialog as different
        // weights and its own rounding is put to the test.
        return ScaleSim::encodeFrame(FrameKind::Stable, grams, 2);
    }
    // An unknown letter gives no bytes, so feeding it adds nothing to the buffer.
    return QByteArray();
}

// Does by hand what the arrival of bytes would do: fills the thread's ring buffer, then calls the
// handler directly. When it returns the bytes have been handled, so a check needs no wait. An
// unfinished frame is kept between calls, so its parts must go to the same dialog and thread.
void feed(TdlgWeighting& dlg, TCommThread& thread, const QByteArray& bytes) {
    thread.RingBuf.Write(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
    dlg.onScaleData(&thread);
}

QColor textColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// The steady clock does not jump when the system time is set. Its values are compared with those
// the simulator prints, so both must come from the same machine.
qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The steady-clock time at which the simulator wrote frame n.
qint64 frameTime(const QString& output, int n) {
    // Looks for a line such as "frame 5 123456": the word, the frame's number counted from 1, the
    // nanoseconds. Lines with another number of parts are passed over.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 3 && parts[0] == QLatin1String("frame") && parts[1].toInt() == n)
            return parts[2].toLongLong();
    }
    // The caller asks for a time above 0, so a missing frame fails there; compared directly, -1
    // would pass as a very early time.
    return -1;
}

// Fails by exception, where an ordinary failure would come back through open()'s error text. This
// drives the dialog down its path for unexpected errors.
class ThrowingBackend : public TSerialBackend {
public:
    QStringList portNames() const override { return {}; }
    PortState probe(const QString&) const override { return PortState::Absent; }
    std::unique_ptr<TSerialDevice> open(const QString&, int&, QString&) override {
        throw AppError(QStringLiteral("串口驱动异常"));
    }
};

} // namespace

// QtTest runs the private slots as tests, with the _data slots supplying rows. init() runs again
// before each row, so a tube count set by one row does not reach the next.
class TestWeighting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppIdentity::registerIdentity(); }

    // Four tubes is what the expected averages rest on wherever a test sets no count of its own:
    // 120.0 g gives 30.0.
    void init() {
        TAppConfig& cfg = AppConfig();
        cfg.SetValue(ScaleConfig::PortKey, QString());
        cfg.SetValue(ScaleConfig::TubeCountKey, QStringLiteral("4"));
        cfg.SetValue(ScaleConfig::BaudRateKey, QStringLiteral("9600"));
    }

    void initialTexts() {
        // Set before the dialog is built, as the count is part of the title text checked below.
        AppConfig().SetValue(ScaleConfig::TubeCountKey, QStringLiteral("3"));
        TdlgWeighting dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("纸管称重"));
        QVERIFY(dlg.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dlg.lbTitle->text(), QStringLiteral("请在台秤上放置3个纸管，然后等待重量稳定"));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("--------"));
        QCOMPARE(dlg.lbAverageWeight->text(), QStringLiteral("平均克重："));
        // isHidden() tells whether the label itself was hidden. isVisible() would be false in any
        // case here, because the dialog is never shown.
        QVERIFY(dlg.lbWarning->isHidden());
        QCOMPARE(dlg.bbtCancel->text(), QStringLiteral("按ESC取消称重"));
        for (const char* name : {"lbTitle", "lbPaperTube", "lbTotalWeight", "lbAverageWeight", "lbWarning"})
            QVERIFY2(dlg.findChild<QLabel*>(QString::fromLatin1(name)), name);
    }

    // Which frame (0-based) closes the dialog with OK; -1: none does.
    void stableCountRule_data() {
        // The rule the rows pin down: the dialog closes on the fourth stable frame of the same
        // weight, provided that weight is above 5.0 g.
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<int>("closesAt");
        QTest::newRow("5.0 g never closes") << QStringList(10, "S5.0") << -1;
        // Frames 0 to 3 are four equal readings, so it closes at 3 and the last two are not fed.
        QTest::newRow("5.1 g on the fourth equal frame") << QStringList(6, "S5.1") << 3;
        QTest::newRow("unstable in between does not reset")
            << QStringList{"S120.0", "S120.0", "U121.3", "S120.0", "S120.0"} << 4;
        // The two 120.0 are lost when 120.1 starts a run of its own. The next 120.0, at index 3,
        // starts again from one, and indexes 3, 4, 5 and 6 make the four.
        QTest::newRow("another stable value resets")
            << QStringList{"S120.0", "S120.0", "S120.1", "S120.0", "S120.0", "S120.0", "S120.0"} << 6;
        // The stable readings stand at 0, 2, 4 and 6; the over-range, mode and unit frames between
        // them leave the count as it was.
        QTest::newRow("warnings neither count nor reset")
            << QStringList{"S120.0", "O", "S120.0", "M", "S120.0", "L120.0", "S120.0"} << 6;
        // Rounded to one decimal all four are 12.3. Cutting the digits off would make 12.26 a 12.2
        // and break the run.
        QTest::newRow("equal to a tenth of a gram")
            << QStringList{"T12.34", "T12.31", "T12.26", "T12.29"} << 3;
        // 12.36 rounds to 12.4 and ends the run of two. The three 12.34 that follow are one frame
        // short of four, so nothing closes.
        QTest::newRow("a different tenth resets")
            << QStringList{"T12.34", "T12.31", "T12.36", "T12.34", "T12.34", "T12.34"} << -1;
        QTest::newRow("negative totals never close") << QStringList(6, "S-10.0") << -1;
        QTest::newRow("zero never closes") << QStringList(6, "S0") << -1;
    }
    void stableCountRule() {
        QFETCH(QStringList, frames);
        QFETCH(int, closesAt);
        TdlgWeighting dlg;
        TCommThread thread(nullptr);
        int closed = -1;
        // Stops at the first frame that leaves the dialog accepted, so closed holds that frame's
        // index and not a later one. The dialog is never shown; its result is set all the same.
        for (int i = 0; i < frames.size() && closed < 0; ++i) {
            feed(dlg, thread, frameOf(frames[i]));
            if (dlg.result() == QDialog::Accepted)
                closed = i;
        }
        QCOMPARE(closed, closesAt);
    }

    // One dialog is taken through a run of readings, and later steps depend on what earlier ones
    // left on the labels. At most one stable frame of each weight is fed, so the dialog does not
    // close on the way.
    void showsReadingsAndWarnings() {
        TdlgWeighting dlg;
        TCommThread thread(nullptr);
        feed(dlg, thread, frameOf("U121.3"));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("121.3"));
        QCOMPARE(textColor(dlg.lbTotalWeight), QColor(0xFF, 0x00, 0x00));
        // 121.3 over four tubes is 30.325, shown with one decimal. Even an unstable total gets its
        // average.
        QCOMPARE(dlg.lbAverageWeight->text(), QStringLiteral("平均克重：30.3"));
        QCOMPARE(textColor(dlg.lbAverageWeight), QColor(0xFF, 0x00, 0x00));
        QVERIFY(!dlg.lbWarning->isHidden());
        QCOMPARE(dlg.lbWarning->text(), QStringLiteral("重量尚未稳定"));

        feed(dlg, thread, frameOf("S122.0"));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("122.0"));
        QCOMPARE(textColor(dlg.lbTotalWeight), QColor(0x00, 0xFF, 0x00));
        QCOMPARE(dlg.lbAverageWeight->text(), QStringLiteral("平均克重：30.5"));
        // A stable reading takes down the warning that the unstable one put up.
        QVERIFY(dlg.lbWarning->isHidden());

        const struct {
            const char* frame;
            QString warning;
        } warnings[] = {
            {"O", QStringLiteral("超出量程")},
            {"M", QStringLiteral("电子秤当前不是称重模式，请设置电子秤")},
            {"L122.0", QStringLiteral("电子秤重量单位不是克，请设置电子秤")},
        };
        for (const auto& w : warnings) {
            feed(dlg, thread, frameOf(QString::fromLatin1(w.frame)));
            QCOMPARE(dlg.lbWarning->text(), w.warning);
            QVERIFY(!dlg.lbWarning->isHidden());
            QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("122.0")); // a warning leaves the reading
        }
        // A frame cut short changes nothing until its rest arrives.
        const QByteArray frame = frameOf("S50.0");
        // Four bytes are less than a frame, so the 122.0 and the last warning stay. The rest
        // completes the frame: 50.0 appears and, being stable, removes the warning.
        feed(dlg, thread, frame.left(4));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("122.0"));
        feed(dlg, thread, frame.mid(4));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("50.0"));
        QVERIFY(dlg.lbWarning->isHidden());
    }

    // Every whole frame of an event is taken, in order; a frame cut short waits for its rest.
    void framesOfOneEventAreAllTaken() {
        TdlgWeighting dlg;
        TCommThread thread(nullptr);
        const QByteArray third = frameOf("U30.0");
        // Two whole frames and three bytes of another in a single call. The display ends on 20.0,
        // the later of the two; the three bytes become 30.0 once the remainder is fed.
        feed(dlg, thread, frameOf("S10.0") + frameOf("S20.0") + third.left(3));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("20.0"));
        feed(dlg, thread, third.mid(3));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("30.0"));
    }

    // Bursts of forty frames per event: the display follows the newest, and the stable rule counts
    // frames, not events.
    void burstsKeepTheDisplayMoving() {
        TdlgWeighting dlg;
        TCommThread thread(nullptr);
        auto burst = [](const char* frame) {
            QByteArray bytes;
            for (int i = 0; i < 40; ++i)
                bytes += frameOf(QString::fromLatin1(frame));
            return bytes;
        };
        // The eighty unstable frames of the first two bursts count for nothing, however many share
        // a weight. In the third burst the fourth 88.8 already meets the rule, and the 36 frames
        // behind it must not disturb the result.
        feed(dlg, thread, burst("U10.0"));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("10.0"));
        feed(dlg, thread, burst("U77.7"));
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("77.7"));
        feed(dlg, thread, burst("S88.8"));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // 88.8 over 4. QCOMPARE compares doubles with a small tolerance, so the division need not
        // hit 22.2 to the last bit.
        QCOMPARE(dlg.GetAverageWeight(), 22.2);
    }

    void averageWeight_data() {
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("tubes");
        QTest::addColumn<double>("average");
        QTest::addColumn<QString>("label");
        QTest::newRow("122.0 g over 4") << "122.0"
                                        << "4" << 30.5 << "平均克重：30.5";
        QTest::newRow("122.4 g over 4") << "122.4"
                                        << "4" << 30.6 << "平均克重：30.6";
        QTest::newRow("99.0 g over 3") << "99.0"
                                       << "3" << 33.0 << "平均克重：33.0";
        // Text that is no number falls back to four tubes: 60.0 over 4 is 15.0.
        QTest::newRow("tube count not a number") << "60.0"
                                                 << "x" << 15.0 << "平均克重：15.0";
        // Taken as it stands, 0 would be a division by zero.
        QTest::newRow("tube count 0 takes the default") << "60.0"
                                                        << "0" << 15.0 << "平均克重：15.0";
    }
    void averageWeight() {
        QFETCH(QString, total);
        QFETCH(QString, tubes);
        QFETCH(double, average);
        QFETCH(QString, label);
        // Replaces the 4 from init(), and must come before the dialog is constructed.
        AppConfig().SetValue(ScaleConfig::TubeCountKey, tubes);
        TdlgWeighting dlg;
        TCommThread thread(nullptr);
        // Four equal frames are just enough to close the dialog, which the next check confirms
        // before the average is read.
        for (int i = 0; i < 4; ++i)
            feed(dlg, thread, frameOf(QStringLiteral("S") + total));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.lbAverageWeight->text(), label);
        QCOMPARE(dlg.GetAverageWeight(), average);
    }

    // --- through a pty pair and the simulator ------------------------------------------------------

    void closesOnTheLastFrameOfTheSequence() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        // Taken before the dialog opens, so that the messages about opening the port fall after
        // the mark.
        const LogMark mark;
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        // The simulator is started once the log reports the port open, so there is a reader before
        // the first frame is written.
        QTRY_VERIFY(mark.text().contains(QStringLiteral("打开串口[%1]成功").arg(pty.port())));
        // The stable frames are the first, second, fourth and fifth, so the rule is met on the
        // fifth. "--times" is passed in this test alone, the one that reads frame times from the
        // simulator's output.
        pty.simulate({"stable:120.0", "stable:120.0", "unstable:121.3", "stable:120.0", "stable:120.0"}, 150,
                     3000, {"--times"});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // Taken right after the wait, as every later step would move it on. Had the dialog closed
        // on an earlier frame, this time could lie before the fifth was written.
        const qint64 closedAt = steadyNanoseconds();
        // The first argument of the first finished() signal is the dialog's result code.
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(dlg.GetAverageWeight(), 30.0);
        // It closed on the fifth frame, not before it was written.
        const qint64 lastFrame = frameTime(pty.simulatorOutput(), 5);
        QVERIFY2(lastFrame > 0, qPrintable(pty.simulatorOutput()));
        QVERIFY(closedAt > lastFrame);
        QVERIFY(mark.text().contains(QStringLiteral(" [INFO] 串口已关闭")));
        QVERIFY(!dlg.isVisible());
    }

    void settlingTotalGivesTheAverage() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        pty.simulate({"settle:122.0"}, 100);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        // The expected average is that of the settled total, 122.0 over 4, and not of a reading on
        // the way there.
        QCOMPARE(dlg.lbAverageWeight->text(), QStringLiteral("平均克重：30.5"));
        QCOMPARE(dlg.GetAverageWeight(), 30.5);
    }

    void noiseAndSplitFramesAreReassembled() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        // Exactly four stable frames are sent among the noise and the split writes. Losing one
        // would leave three, and the dialog would stay open until the wait runs out.
        pty.simulate({"noise:0102", "stable:50.0", "split:3", "stable:50.0", "noise:AA55", "split:1",
                      "stable:50.0", "split:5", "stable:50.0"},
                     100);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(dlg.GetAverageWeight(), 12.5);
    }

    void fiveGramsNeverCloses() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        const LogMark mark;
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        // Eight equal frames are twice what the rule asks for, so the weight alone keeps the
        // dialog open. The unstable 7.7 marks the end of the sequence without counting itself.
        pty.simulate({"stable:5.0*8", "unstable:7.7"}, 100);
        // Every 5.0 g frame has been shown once the last reading is.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.lbTotalWeight->text(), QStringLiteral("7.7"), 10000);
        QCOMPARE(finished.size(), 0);
        QVERIFY(dlg.isVisible());
        // keyClick() delivers the key before it returns, so the result and the closing of the port
        // are checked without waiting.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QVERIFY(mark.text().contains(QStringLiteral(" [INFO] 串口已关闭")));
    }

    void warningsThroughThePort() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        TdlgWeighting dlg;
        dlg.open();
        const struct {
            const char* step;
            QString warning;
        } cases[] = {
            {"over", QStringLiteral("超出量程")},
            {"mode", QStringLiteral("电子秤当前不是称重模式，请设置电子秤")},
            {"lb:120.0", QStringLiteral("电子秤重量单位不是克，请设置电子秤")},
        };
        // The dialog keeps the port open while the simulator is run once per case. The three texts
        // differ, so the wait cannot be met by the warning of the case before.
        for (const auto& c : cases) {
            pty.simulate({QString::fromLatin1(c.step)}, 100);
            // The simulator's start is part of the wait: on a busy machine it took over five seconds.
            QTRY_COMPARE_WITH_TIMEOUT(dlg.lbWarning->text(), c.warning, 15000);
            QVERIFY(!dlg.lbWarning->isHidden());
        }
        dlg.bbtCancel->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    // Esc closes the port: it can be opened again at once.
    void escapeClosesThePort() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        {
            TdlgWeighting dlg;
            dlg.open();
            // Two equal frames are below the four that close the dialog, so it is Esc that ends
            // it.
            pty.simulate({"stable:33.3*2"}, 100);
            QTRY_COMPARE_WITH_TIMEOUT(dlg.lbTotalWeight->text(), QStringLiteral("33.3"), 5000);
            QTest::keyClick(&dlg, Qt::Key_Escape);
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
        // The configuration still names the pty, so this is the same port the dialog had open. The
        // block above has ended, and the dialog is destroyed by now.
        TCommParams params = ScaleConfig::commParams();
        TCommThread* thread = nullptr;
        TSerialDevice* port = OpenComPort(params, thread, nullptr);
        QVERIFY(port);
        CloseComPort(port, thread);
    }

    void portThatCannotBeOpenedWaitsForEscape() {
        AppConfig().SetValue(ScaleConfig::PortKey, QStringLiteral("/nonexistent/ttyScale"));
        const LogMark mark;
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        QTRY_VERIFY(mark.text().contains(QStringLiteral(" [ERROR] 打开串口[/nonexistent/ttyScale]失败：[")));
        // Gives the event loop time to close the dialog, should the failed open lead to that.
        QTest::qWait(300);
        QVERIFY(dlg.isVisible());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(dlg.lbTotalWeight->text(), QStringLiteral("--------"));
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        // No port was opened, so none may be reported closed.
        QVERIFY(!mark.text().contains(QStringLiteral("串口已关闭")));
    }

    // A driver that does not come back from the open holds the dialog only for the bounded wait,
    // which keeps the window going; the port that opens late is closed again.
    void portThatDoesNotOpenInTimeIsShown() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        // Held by shared pointer, so the backend can outlive a wait that is given up while the
        // open is still inside it.
        auto backend = std::make_shared<StuckPortBackend>(pty.port());
        const std::shared_ptr<TSerialBackend> previous = installSerialBackend(backend);
        AppConfig().SetValue(ScaleConfig::PortKey, StuckPortBackend::StuckPort);
        const LogMark mark;
        int ticks = 0;
        QTimer tick;
        // The timer fires while the event loop turns, so a count above 0 shows that the window was
        // served during the wait.
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.lbWarning->isHidden(), 10000);
        QCOMPARE(dlg.lbWarning->text(), TdlgWeighting::NoAnswerText);
        QVERIFY(backend->stuck());
        QVERIFY(ticks > 0);
        QVERIFY2(mark.text().contains(QStringLiteral(" [ERROR] 打开串口[%1]失败：串口在3000毫秒内没有响应")
                                          .arg(StuckPortBackend::StuckPort)),
                 qPrintable(mark.text()));
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        // Lets the open return after the dialog has been dismissed. The message awaited next must
        // come before the pty is opened again, as until then the late port may still hold it.
        backend->release();
        QTRY_VERIFY_WITH_TIMEOUT(
            mark.text().contains(
                QStringLiteral(" [INFO] 串口[%1]打开得太晚，已关闭").arg(StuckPortBackend::StuckPort)),
            5000);
        installSerialBackend(previous);
        // Closed: the pty opens again.
        TCommParams params = ScaleConfig::commParams();
        // The configuration still names the stuck port, so the name is replaced by that of the
        // real pty behind it.
        params.PortName = pty.port();
        TCommThread* thread = nullptr;
        TSerialDevice* port = OpenComPort(params, thread, nullptr);
        QVERIFY(port);
        CloseComPort(port, thread);
    }

    void unexpectedErrorWhileOpeningIsShownAndCloses() {
        // Installed by plain pointer, so it has to exist until setSerialBackend(previous) below.
        // The port name needs no device behind it, since open() throws before looking at it.
        ThrowingBackend backend;
        TSerialBackend* previous = setSerialBackend(&backend);
        ScriptedPrompter prompter;
        AppConfig().SetValue(ScaleConfig::PortKey, QStringLiteral("COM3"));
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        QTRY_COMPARE(finished.size(), 1);
        setSerialBackend(previous);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        // One message, with the exception's own text on its second line.
        QCOMPARE(prompter.messages(),
                 QStringList{QStringLiteral("由于出现意外错误，现在无法称重。\r\n串口驱动异常")});
    }
};

// Supplies main() with the application object that the widgets need.
QTEST_MAIN(TestWeighting)
#include "test_weighting.moc"
