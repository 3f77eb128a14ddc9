// The devices failing under the program: the scale's port vanishing or falling silent during a
// weighing, a fast scale whose frames arrive many at a time, and the card reader unplugged and
// plugged in again.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "devices/comm_utils.h"
#include "devices/evdev_card_input.h"
#include "devices/scale_config.h"
#include "devices/scale_serial_port.h"
#include "devices/tools/scale_sim_script.h"
#include "devices/weighting.h"
#include "devices/weighting_settings.h"
#include "devices/win_rawinput.h"
#include "tests/devices/card_owner.h"
#include "tests/devices/evdev_pipe_devices.h"
#include "tests/devices/ports_checked.h"
#include "tests/devices/scale_pty.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

using ScaleSim::FrameKind;

// Drives the weighing dialog, the settings dialog and the card reader against simulated devices
// and checks what the operator sees, what the log says and how each dialog ends. The scale tests
// make a pty pair, hand its port name to the dialog through the configuration or an environment
// variable, and then feed frames into the peer end from the simulator or in one write. The card
// test puts pipe-backed input devices under the evdev layer and follows a swipe from key taps to
// the owner's message count and the reader's number. Configuration, environment and the evdev
// instance are shared by the whole process, so they are set before the object that reads them is
// made.
enum class ScaleFault { PortClosed, SimulatorKilled };

// CPU time the whole process has used, in milliseconds.
qint64 processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2000 + 345 = 2345. The cast
    // comes first so that the multiplication is done in 64 bits.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// "S120.0" stable, "U121.3" unstable.
QByteArray framesOf(const QStringList& codes) {
    QByteArray bytes;
    // The first letter picks the kind and the rest is the weight: "U121.3" becomes an unstable
    // frame of 121.3. A code that does not start with S counts as unstable.
    for (const QString& code : codes)
        bytes +=
            ScaleSim::encodeFrame(code.startsWith(QLatin1Char('S')) ? FrameKind::Stable : FrameKind::Unstable,
                                  code.mid(1).toDouble());
    return bytes;
}

// Writes the bytes into the scale's end of the pty pair in one write, as a fast scale's frames
// pile up in the driver.
bool writeAtOnce(const QString& peer, const QByteArray& bytes) {
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process, and
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(peer).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure just like -1, because a cut-off frame would make the
    // expected display meaningless.
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

const QString Reader = QStringLiteral("/dev/input/event7");
// A different node from the first one, so finding the reader again cannot rest on its old path.
const QString ReaderAgain = QStringLiteral("/dev/input/event9");
const QString Keyboard = QStringLiteral("/dev/input/event3");

// Types a card number on a device as the reader does: digit keys, then Enter.
void swipe(EvdevPipeDevices& devices, const QString& path, const QByteArray& digits) {
    // Indexed by digit. A table is needed because the kernel's key codes run from KEY_1 to KEY_9
    // and then KEY_0, so adding the digit to KEY_0 would give wrong keys. The input must hold
    // digits only, as nothing checks the index.
    static const quint16 codes[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    for (char c : digits)
        devices.tap(path, codes[c - '0']);
    devices.tap(path, KEY_ENTER);
}

} // namespace

// Lets the enum travel through a test data column. It has to stand outside the unnamed namespace,
// since the macro specialises a Qt template.
Q_DECLARE_METATYPE(ScaleFault)

class TestDeviceFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppIdentity::registerIdentity(); }

    // Runs before each test function and each data row, so every dialog starts from the same
    // settings. With four tubes a total of 120.0 averages 30.0, which framesArrivingTogether
    // relies on.
    void init() {
        AppConfig().SetValue(ScaleConfig::TubeCountKey, QStringLiteral("4"));
        AppConfig().SetValue(ScaleConfig::BaudRateKey, QStringLiteral("9600"));
    }

    // --- the scale's port ---------------------------------------------------------------------------

    void scaleGoneDuringWeighing_data() {
        QTest::addColumn<ScaleFault>("fault");
        QTest::addColumn<QString>("warning");
        QTest::newRow("pty closed") << ScaleFault::PortClosed << TdlgWeighting::LineLostText;
        QTest::newRow("simulator killed") << ScaleFault::SimulatorKilled << TdlgWeighting::SilenceText;
    }
    void scaleGoneDuringWeighing() {
        QFETCH(ScaleFault, fault);
        QFETCH(QString, warning);
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        const LogMark log;
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        // The frames are unstable on purpose: repeated equal stable frames would complete the
        // weighing and close the dialog before the fault is made.
        pty.simulate({QStringLiteral("unstable:60.5")}, 100, 0, {QStringLiteral("--loop")});
        QTRY_COMPARE_WITH_TIMEOUT(dlg.lbTotalWeight->text(), QStringLiteral("60.5"), 5000);

        if (fault == ScaleFault::PortClosed)
            pty.closePair();
        else
            pty.stopSimulator();
        // The silent row cannot warn before SilenceMs has passed, so the wait is that limit plus
        // five seconds of slack. The closed port shares the limit but may warn sooner.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.lbWarning->text(), warning, TdlgWeighting::SilenceMs + 5000);
        QVERIFY(dlg.lbWarning->isVisible());
        if (fault == ScaleFault::PortClosed)
            QVERIFY2(log.text().contains(QStringLiteral(" [ERROR] 串口[%1]已断开：").arg(pty.port())),
                     qPrintable(log.text()));

        // Waiting on a dead or silent port costs next to nothing: no reader spinning.
        const qint64 cpuBefore = processCpuMs();
        // qWait keeps the event loop running, so the dialog's timers and notifiers stay active
        // while being measured. A busy loop would use close to 1000 ms here, well above the limit
        // of 300.
        QTest::qWait(1000);
        const qint64 cpuUsed = processCpuMs() - cpuBefore;
        QVERIFY2(cpuUsed < 300, qPrintable(QStringLiteral("%1 ms of CPU in one second").arg(cpuUsed)));
        // The fault by itself must not end the weighing; the dialog stays open with its warning
        // until the operator acts.
        QCOMPARE(finished.size(), 0);
        QCOMPARE(dlg.lbWarning->text(), warning);

        // And the operator can leave it.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QVERIFY(log.text().contains(QStringLiteral(" [INFO] 串口已关闭")));
    }

    // The settings dialog's live test ends when the port goes away, and says so.
    void scaleGoneDuringTheSettingsTest() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        // Set before the dialog exists, so that the pty is among the ports it can offer. findText
        // below gives -1 for a port that is not listed, which would leave nothing selected.
        qputenv(TQtSerialBackend::ExtraPortsVariable, pty.port().toLocal8Bit());
        ScriptedPrompter prompts;
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        dlg.cbxComPort->setCurrentIndex(dlg.cbxComPort->findText(pty.port()));
        dlg.startTest();
        QVERIFY(dlg.isTesting());
        pty.simulate({QStringLiteral("stable:33.3")}, 100, 0, {QStringLiteral("--loop")});
        QTRY_COMPARE_WITH_TIMEOUT(dlg.lbTest->text(), QStringLiteral("33.3"), 5000);
        pty.closePair();
        // stopTest is not called here: the dialog has to notice the lost line and end the test on
        // its own.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isTesting(), 5000);
        QTRY_COMPARE(prompts.messages(),
                     QStringList{QStringLiteral("电子秤的串口已断开，测试已停止，请检查连接")});
        // The last weight must be wiped, or 33.3 would still look like a live reading.
        QCOMPARE(dlg.lbTest->text(), QStringLiteral("--------"));
        QVERIFY(dlg.isVisible());
        // The variable belongs to the process and would otherwise reach the tests that follow.
        qunsetenv(TQtSerialBackend::ExtraPortsVariable);
    }

    // Frames that arrive together are all taken, in order, at once: the display never trails.
    void framesArrivingTogether_data() {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("closes");
        QStringList settling;
        // Gives 39 different weights, 10.0 to 48.0; the 77.7 appended below makes forty. Showing
        // any earlier one at the end means the display trails.
        for (int i = 0; i < 39; ++i)
            settling << QStringLiteral("U%1").arg(double(10 + i), 0, 'f', 1);
        QTest::newRow("forty frames end on the newest") << (settling << "U77.7") << "77.7" << false;
        QTest::newRow("four stable frames close") << QStringList(4, "S120.0") << "120.0" << true;
        // The four stable 120.0 frames still add up to a finished weighing although 121.3 came
        // between them.
        QTest::newRow("unstable in between does not reset")
            << QStringList{"S120.0", "S120.0", "U121.3", "S120.0", "S120.0"} << "120.0" << true;
        // Three frames of 120.0 are one short of closing, and 120.1 starts again at one, so the
        // dialog stays open.
        QTest::newRow("taken in order: a new value last restarts the count")
            << QStringList{"S120.0", "S120.0", "S120.0", "S120.1"} << "120.1" << false;
    }
    void framesArrivingTogether() {
        QFETCH(QStringList, frames);
        QFETCH(QString, shown);
        QFETCH(bool, closes);
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        AppConfig().SetValue(ScaleConfig::PortKey, pty.port());
        const LogMark log;
        TdlgWeighting dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        // The frames are written only after the log reports the port open, so that they meet a
        // dialog already listening.
        QTRY_VERIFY(log.text().contains(QStringLiteral("打开串口[%1]成功").arg(pty.port())));
        QVERIFY(writeAtOnce(pty.peer(), framesOf(frames)));
        QTRY_COMPARE_WITH_TIMEOUT(dlg.lbTotalWeight->text(), shown, 5000);
        // Compared without a further wait. The label already reads 120.0 after the first frame, so
        // the remaining frames must have been taken by the time it is seen.
        QCOMPARE(finished.size(), closes ? 1 : 0);
        if (closes) {
            QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
            QCOMPARE(dlg.GetAverageWeight(), 30.0);
        } else {
            dlg.reject();
        }
    }

    void settingsTestShowsTheNewestOfFramesArrivingTogether() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        qputenv(TQtSerialBackend::ExtraPortsVariable, pty.port().toLocal8Bit());
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        dlg.cbxComPort->setCurrentIndex(dlg.cbxComPort->findText(pty.port()));
        dlg.startTest();
        QVERIFY(dlg.isTesting());
        // Thirty equal frames and one different frame at the end: a label that stays at 12.5 has
        // not reached the newest.
        QStringList frames(30, QStringLiteral("U12.5"));
        frames << QStringLiteral("S48.8");
        QVERIFY(writeAtOnce(pty.peer(), framesOf(frames)));
        QTRY_COMPARE_WITH_TIMEOUT(dlg.lbTest->text(), QStringLiteral("48.8"), 5000);
        dlg.stopTest();
        qunsetenv(TQtSerialBackend::ExtraPortsVariable);
    }

    // --- the card reader --------------------------------------------------------------------------

    // The reader's device node goes and a new one comes (unplugged and plugged in again, or plugged in
    // only after the start): it is found again without a restart and its swipes arrive.
    void cardReaderPluggedInAgain_data() {
        QTest::addColumn<bool>("presentAtStart");
        QTest::newRow("unplugged and plugged in again") << true;
        QTest::newRow("plugged in after the start") << false;
    }
    void cardReaderPluggedInAgain() {
        QFETCH(bool, presentAtStart);
        EvdevPipeDevices devices;
        // Present in both rows as a device that must be left alone; the check near the end looks
        // for its path among the opened ones.
        devices.add(Keyboard, 0x11, 0x0001, 0x0001, QStringLiteral("AT Translated Set 2 keyboard"));
        if (presentAtStart)
            devices.add(Reader, 0x03, 0xFFFF, 0x0035, QStringLiteral("HID ffff:0035"));
        Owner owner;
        // Held by pointer so that the test can destroy the reader before the end and look at the
        // shared instance afterwards.
        auto reader = std::make_unique<TRawInputKeyboard>(TAppConfig::DefaultCardReader, true, &owner);
        if (presentAtStart) {
            QCOMPARE(EvdevCardInput::instance().openPaths(), QStringList{Reader});
            swipe(devices, Reader, "012345678909152501");
            QTRY_COMPARE(owner.cardMessages, 1);
            QCOMPARE(reader->GetCardNo().trimmed(), QStringLiteral("012345678909152501"));
            devices.unplug(Reader);
            QTRY_VERIFY(EvdevCardInput::instance().openPaths().isEmpty());
        }
        // Both rows meet here with no reader open, one after the unplugging and one from the
        // start, and the search must be running in either case.
        QVERIFY(EvdevCardInput::instance().rescanning());

        // While it is away the device list is looked at quietly.
        const LogMark away;
        // Long enough for two rescans to come up empty, so a message logged per attempt would show
        // in the mark.
        QTest::qWait(2 * EvdevCardInput::RescanIntervalMs + 200);
        QCOMPARE(away.text(), QString());
        QVERIFY(EvdevCardInput::instance().openPaths().isEmpty());

        // A fresh mark, so the line about the first opening cannot satisfy the check below.
        const LogMark back;
        // Same bus, vendor, product and name as before under a new node. The ids return in the
        // logged name as four hex digits: 0x0035 as PID_0035, 0x03 as BUS_0003.
        devices.add(ReaderAgain, 0x03, 0xFFFF, 0x0035, QStringLiteral("HID ffff:0035"));
        QTRY_COMPARE_WITH_TIMEOUT(EvdevCardInput::instance().openPaths(), QStringList{ReaderAgain},
                                  2 * EvdevCardInput::RescanIntervalMs + 1000);
        QVERIFY(!EvdevCardInput::instance().rescanning());
        QVERIFY2(
            back.text().contains(QStringLiteral("[INFO] 读卡器设备[\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#"
                                                "event9]（/dev/input/event9 HID ffff:0035）已打开")),
            qPrintable(back.text()));
        // One in the row that already swiped and zero in the other, so the new swipe is counted
        // from here.
        const int before = owner.cardMessages;
        swipe(devices, ReaderAgain, "001234567818824910");
        QTRY_COMPARE(owner.cardMessages, before + 1);
        QCOMPARE(reader->GetCardNo().trimmed(), QStringLiteral("001234567818824910"));
        // The ordinary keyboard was never taken.
        QVERIFY(!devices.opened.contains(Keyboard));

        // Letting go of the reader closes its device too, and that must not start the search again
        // with nobody left to serve.
        reader.reset();
        QVERIFY(!EvdevCardInput::instance().rescanning());
    }
};

// Creates a QApplication, which the dialogs need. The moc include after it is required because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestDeviceFaults)
#include "test_device_faults.moc"
