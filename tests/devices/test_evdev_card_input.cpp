/*
 * Checks the path of a card reader's keys from a Linux input device to the finished card number. A
 * test adds devices to EvdevPipeDevices and then constructs a TRawInputKeyboard, which makes the
 * EvdevCardInput singleton open and grab the device whose identity matches the fragment. Events
 * written to the device's pipe reach keyBuffer only when the event loop runs, hence the QTRY
 * macros. Devices are declared before readers, so that readers are destroyed first and let go of
 * their device while it still exists. Table-driven tests cover identity strings, fragment matching
 * and key codes without any device.
 */
#include "app/app_cfg.h"
#include "app/app_logger.h"
#include "devices/card_virtual_keys.h"
#include "devices/evdev_card_input.h"
#include "devices/evdev_devices.h"
#include "devices/evdev_keymap.h"
#include "devices/win_rawinput.h"
#include "tests/devices/card_owner.h"
#include "tests/devices/evdev_pipe_devices.h"
#include "tests/support/log_mark.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These paths are the keys by which a test addresses a device it has added. The last component
// also ends up in the identity, as in "#event7".
const QString Reader = QStringLiteral("/dev/input/event7");
const QString Keyboard = QStringLiteral("/dev/input/event3");
const QString ReaderFragment = TAppConfig::DefaultCardReader;

} // namespace

// One object runs all the tests, so the clock and the owner's message count carry over from one
// test to the next unless init() resets them.
class TestEvdevCardInput : public QObject {
    Q_OBJECT

    std::atomic<quint64> m_now{1000};
    Owner m_owner;

    // The reader gets a clock that loads m_now on each call, so a test that advances m_now moves
    // time for readers that already exist. The lambda and the owner pointer both refer to this
    // object, which therefore has to outlive the reader.
    std::unique_ptr<TRawInputKeyboard> makeReader(bool notify, const QString& fragment = ReaderFragment) {
        return std::make_unique<TRawInputKeyboard>(fragment, notify, &m_owner,
                                                   [this] { return m_now.load(); });
    }
    // Lets the GUI thread read what was written to the pipes.
    static void pump() {
        // The second round handles what the first one queued. This is for checks that nothing has
        // arrived, where a QTRY macro would succeed at once without reading the pipe.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Types a card number on a device as the reader does: digit keys, then Enter.
    static void swipe(EvdevPipeDevices& devices, const QString& path, const QByteArray& digits) {
        // A table is needed because evdev numbers the digit row by position: KEY_1 is 2, KEY_9 is
        // 10 and KEY_0 is 11. The digits argument may hold only '0' to '9', since each character
        // becomes an index.
        static const quint16 codes[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
        for (char c : digits)
            devices.tap(path, codes[c - '0']);
        devices.tap(path, KEY_ENTER);
    }

private slots:
    // QtTest calls this before each test function and each data row.
    void init() {
        m_now = 1000;
        m_owner.cardMessages = 0;
    }

    void identity_data() {
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("isReader");

        // The ids are written as upper-case hex with at least four digits, and the bus comes after
        // the product. The default fragment ends with the product id, so it matches whatever the
        // bus or event number is; the bluetooth row relies on that.
        QTest::newRow("the mill's reader") << 0x03 << 0xFFFF << 0x0035 << "/dev/input/event7"
                                           << "\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#event7" << true;
        QTest::newRow("small ids get four digits")
            << 0x03 << 0x046D << 0x00C3 << "/dev/input/event12"
            << "\\\\?\\HID#VID_046D&PID_00C3&BUS_0003#event12" << false;
        QTest::newRow("built-in keyboard") << 0x11 << 0x0001 << 0x0001 << "/dev/input/event0"
                                           << "\\\\?\\HID#VID_0001&PID_0001&BUS_0011#event0" << false;
        // Guards the padding: 0x0035 has to become PID_0035. Written as PID_35, it would also be
        // found at the start of PID_3500 and select this other device.
        QTest::newRow("product id with more digits")
            << 0x03 << 0xFFFF << 0x3500 << "/dev/input/event2"
            << "\\\\?\\HID#VID_FFFF&PID_3500&BUS_0003#event2" << false;
        QTest::newRow("same ids over bluetooth") << 0x05 << 0xFFFF << 0x0035 << "/dev/input/event9"
                                                 << "\\\\?\\HID#VID_FFFF&PID_0035&BUS_0005#event9" << true;
    }

    void identity() {
        QFETCH(int, bus);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QString, path);
        QFETCH(QString, identity);
        QFETCH(bool, isReader);
        QCOMPARE(evdevIdentity(quint16(bus), quint16(vendor), quint16(product), path), identity);
        // Matching is run on the expected string and not on the computed one, so a wrong identity
        // and a wrong match fail separately.
        QCOMPARE(matchesCardReader(identity, ReaderFragment), isReader);
    }

    void fragmentMatching_data() {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<bool>("matches");
        QTest::newRow("default") << ReaderFragment << true;
        QTest::newRow("vendor and product only") << "VID_FFFF&PID_0035" << true;
        // The fragment may sit anywhere in the identity, so the tail alone can pick one device
        // among several with equal ids.
        QTest::newRow("one device file") << "#event7" << true;
        QTest::newRow("letter case counts") << "vid_ffff&pid_0035" << false;
        QTest::newRow("other product") << "VID_FFFF&PID_0036" << false;
        QTest::newRow("empty names no device") << "" << false;
    }

    void fragmentMatching() {
        QFETCH(QString, fragment);
        QFETCH(bool, matches);
        QCOMPARE(matchesCardReader(evdevIdentity(3, 0xFFFF, 0x35, Reader), fragment), matches);
    }

    void keyCodes_data() {
        // The expected values are Windows virtual-key codes, in which letters equal their ASCII
        // codes. Evdev codes follow the key positions instead (KEY_A is 30, KEY_Z is 44), so
        // letters cannot be mapped by adding an offset.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("vkey");
        QTest::newRow("0") << int(KEY_0) << 48;
        QTest::newRow("1") << int(KEY_1) << 49;
        QTest::newRow("9") << int(KEY_9) << 57;
        QTest::newRow("A") << int(KEY_A) << 65;
        QTest::newRow("M") << int(KEY_M) << 77;
        QTest::newRow("Z") << int(KEY_Z) << 90;
        QTest::newRow("keypad 0") << int(KEY_KP0) << 96;
        QTest::newRow("keypad 5") << int(KEY_KP5) << 101;
        QTest::newRow("keypad 9") << int(KEY_KP9) << 105;
        QTest::newRow("enter") << int(KEY_ENTER) << 13;
        // Both Enter keys give 13, while the keypad digits keep codes of their own, 96 to 105,
        // apart from 48 to 57. Alt codes depend on telling the two sets of digits apart.
        QTest::newRow("keypad enter") << int(KEY_KPENTER) << 13;
        QTest::newRow("left shift") << int(KEY_LEFTSHIFT) << 160;
        QTest::newRow("right shift") << int(KEY_RIGHTSHIFT) << 161;
        QTest::newRow("left alt") << int(KEY_LEFTALT) << 164;
        QTest::newRow("right alt") << int(KEY_RIGHTALT) << 165;
        QTest::newRow("equal") << int(KEY_EQUAL) << 187;
        QTest::newRow("comma") << int(KEY_COMMA) << 188;
        QTest::newRow("dot") << int(KEY_DOT) << 190;
        QTest::newRow("slash") << int(KEY_SLASH) << 191;
        QTest::newRow("semicolon") << int(KEY_SEMICOLON) << 186;
        QTest::newRow("minus") << int(KEY_MINUS) << 189;
        QTest::newRow("left brace") << int(KEY_LEFTBRACE) << 219;
        QTest::newRow("right brace") << int(KEY_RIGHTBRACE) << 221;
        QTest::newRow("backslash") << int(KEY_BACKSLASH) << 220;
        QTest::newRow("grave") << int(KEY_GRAVE) << 192;
        QTest::newRow("apostrophe") << int(KEY_APOSTROPHE) << 222;
        // A key without a mapping yields 0, which is no virtual key.
        QTest::newRow("unknown") << int(KEY_MUTE) << 0;
    }

    void keyCodes() {
        QFETCH(int, code);
        QFETCH(int, vkey);
        QCOMPARE(evdevKeyToVirtualKey(code), vkey);
    }

    void swipeThroughThePipe() {
        EvdevPipeDevices devices;
        devices.add(Keyboard, 0x11, 0x0001, 0x0001, QStringLiteral("AT Translated Set 2 keyboard"));
        devices.add(Reader, 0x03, 0xFFFF, 0x0035, QStringLiteral("HID ffff:0035"));
        // The mark is set before the reader is constructed, because listing, opening and grabbing
        // all happen during construction and log at once.
        LogMark log;
        auto reader = makeReader(true);
        // Every device is named in the log; only the reader is opened and grabbed.
        QVERIFY(log.text().contains(
            QStringLiteral("[INFO] HID Keyboard device name: \\\\?\\HID#VID_0001&PID_0001&BUS_0011#event3")));
        QVERIFY(log.text().contains(
            QStringLiteral("[INFO] HID Keyboard device name: \\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#event7")));
        QCOMPARE(devices.opened, QStringList{Reader});
        QCOMPARE(devices.grabbed.size(), 1);
        QCOMPARE(EvdevCardInput::instance().openPaths(), QStringList{Reader});

        // Scan codes and SYN reports come with the keys, as from a real keyboard.
        devices.write(Reader, EV_MSC, MSC_SCAN, 0x70027);
        swipe(devices, Reader, "012345678909152501");
        QTRY_COMPARE(reader->keyBuffer(), QStringLiteral("012345678909152501\r"));
        // Time is moved by hand and completeNumber() is called directly, so the test does not have
        // to wait for the pause that ends a number.
        m_now += 300;
        reader->completeNumber();
        QCOMPARE(reader->GetCardNo().trimmed(), QStringLiteral("012345678909152501"));
        // The owner is told through the event loop, so the count may still be 0 right after
        // completeNumber().
        QTRY_COMPARE(m_owner.cardMessages, 1);
    }

    void shiftLettersAndAltCodeThroughThePipe() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        auto reader = makeReader(true);
        devices.key(Reader, KEY_LEFTSHIFT, 1);
        devices.tap(Reader, KEY_A);
        devices.tap(Reader, KEY_2);
        // Auto-repeat of a held key types it again.
        devices.key(Reader, KEY_LEFTSHIFT, 2);
        // Press (1) and repeat (2) each type a B, the release (0) types nothing, which gives "BB".
        // The repeat of Shift just before must leave Shift held and add no character.
        devices.key(Reader, KEY_B, 1);
        devices.key(Reader, KEY_B, 2);
        devices.key(Reader, KEY_B, 0);
        devices.key(Reader, KEY_LEFTSHIFT, 0);
        // A lower-case q shows that the release of Shift was taken into account.
        devices.tap(Reader, KEY_Q);
        // Alt + 54992 on the keypad: GBK D6D0.
        devices.key(Reader, KEY_LEFTALT, 1);
        // 54992 is 214 * 256 + 208, or 0xD6 and 0xD0. The five digits typed while Alt is held must
        // not appear themselves; one character stands for them all.
        for (quint16 code : {KEY_KP5, KEY_KP4, KEY_KP9, KEY_KP9, KEY_KP2})
            devices.tap(Reader, code);
        devices.key(Reader, KEY_LEFTALT, 0);
        QTRY_COMPARE(reader->keyBuffer(), QStringLiteral("A@BBq中"));
    }

    void recordsSplitAcrossReads() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        auto reader = makeReader(true);
        input_event ev{};
        ev.type = EV_KEY;
        ev.code = KEY_7;
        ev.value = 1;
        const char* bytes = reinterpret_cast<const char*>(&ev);
        const int fd = devices.writeEnd(Reader);
        // Five bytes end inside the timestamp at the front of the record. The input has to keep
        // them and join them to the rest; dropping them would put all later records out of step.
        QCOMPARE(::write(fd, bytes, 5), ssize_t(5));
        pump();
        QCOMPARE(reader->keyBuffer(), QString());
        QCOMPARE(::write(fd, bytes + 5, sizeof ev - 5), ssize_t(sizeof ev - 5));
        QTRY_COMPARE(reader->keyBuffer(), QStringLiteral("7"));
    }

    void notifyOffSwallowsTheSwipe() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        // With notify off the device is still grabbed and the keys are still buffered, so the
        // swipe does not leak into other programs. Completing the number then discards it and
        // sends no message.
        auto reader = makeReader(false);
        swipe(devices, Reader, "4711");
        QTRY_COMPARE(reader->keyBuffer(), QStringLiteral("4711\r"));
        m_now += 300;
        reader->completeNumber();
        pump();
        QCOMPARE(reader->keyBuffer(), QString());
        QCOMPARE(reader->GetCardNo(), QString());
        QCOMPARE(m_owner.cardMessages, 0);
        QCOMPARE(devices.grabbed.size(), 1);
    }

    void latestReaderTakesTheCard() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        auto mainWindowReader = makeReader(false);
        auto dialogReader = makeReader(true);
        // One descriptor and one grab for both.
        QCOMPARE(devices.opened, QStringList{Reader});
        QCOMPARE(devices.grabbed.size(), 1);
        swipe(devices, Reader, "12");
        QTRY_COMPARE(dialogReader->keyBuffer(), QStringLiteral("12\r"));
        // Keys go to the newest matching reader alone, not to both.
        QCOMPARE(mainWindowReader->keyBuffer(), QString());

        // When the dialog's reader goes, the device stays open for the main window's.
        dialogReader.reset();
        QVERIFY(devices.closed.isEmpty());
        swipe(devices, Reader, "34");
        QTRY_COMPARE(mainWindowReader->keyBuffer(), QStringLiteral("34\r"));

        mainWindowReader.reset();
        // The close comes with the last reader that uses the device, and happens once although two
        // readers shared it.
        QCOMPARE(devices.closed.size(), 1);
        QVERIFY(EvdevCardInput::instance().openPaths().isEmpty());

        // A later reader opens it again.
        auto later = makeReader(true);
        // The expected list has a single entry even after a second open, so it cannot be used to
        // count opens. The swipe below is what proves that the device is being read again.
        QCOMPARE(devices.opened, QStringList{Reader});
        swipe(devices, Reader, "5");
        QTRY_COMPARE(later->keyBuffer(), QStringLiteral("5\r"));
    }

    void readersOfDifferentDevices() {
        EvdevPipeDevices devices;
        const QString second = QStringLiteral("/dev/input/event8");
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        devices.add(second, 0x03, 0xFFFF, 0x0036);
        auto one = makeReader(true, QStringLiteral("PID_0035"));
        auto two = makeReader(true, QStringLiteral("PID_0036"));
        // The inner parentheses keep the preprocessor from splitting the braced list at its comma
        // into two macro arguments. The order follows the construction of the readers.
        QCOMPARE(devices.opened, (QStringList{Reader, second}));
        swipe(devices, Reader, "1");
        swipe(devices, second, "2");
        QTRY_COMPARE(one->keyBuffer(), QStringLiteral("1\r"));
        QTRY_COMPARE(two->keyBuffer(), QStringLiteral("2\r"));
        two.reset();
        QCOMPARE(EvdevCardInput::instance().openPaths(), QStringList{Reader});
    }

    void openRefusedIsLoggedAndTheProgramGoesOn() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        // The refusal has to be set up before makeReader, since the open is tried during
        // construction.
        devices.refuseOpen(Reader, QStringLiteral("Permission denied"));
        LogMark log;
        auto reader = makeReader(true);
        QVERIFY2(log.text().contains(
                     QStringLiteral("[ERROR] 无法读取读卡器设备[\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#"
                                    "event7]（/dev/input/event7）：Permission denied")),
                 qPrintable(log.text()));
        QVERIFY(log.text().contains(QStringLiteral("70-tubrika-card-reader.rules")));
        QVERIFY(EvdevCardInput::instance().openPaths().isEmpty());
        // The reader object still works; it simply receives no keys.
        reader->processKey('1', true);
        m_now += 300;
        reader->completeNumber();
        QCOMPARE(reader->GetCardNo(), QStringLiteral("1"));
    }

    void grabRefusedClosesTheDevice() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        devices.refuseGrab(QStringLiteral("Device or resource busy"));
        LogMark log;
        auto reader = makeReader(true);
        QVERIFY2(log.text().contains(
                     QStringLiteral("[ERROR] 无法独占读卡器设备[\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#"
                                    "event7]（/dev/input/event7）：Device or resource busy")),
                 qPrintable(log.text()));
        // The open succeeded before the grab failed, so the descriptor has to be given back.
        // Without a grab the card digits would also be typed into whatever program has the focus.
        QCOMPARE(devices.closed.size(), 1);
        QVERIFY(EvdevCardInput::instance().openPaths().isEmpty());
    }

    void noReaderPresent() {
        EvdevPipeDevices devices;
        devices.add(Keyboard, 0x11, 0x0001, 0x0001);
        LogMark log;
        auto reader = makeReader(true);
        QVERIFY(devices.opened.isEmpty());
        QVERIFY(devices.grabbed.isEmpty());
        QVERIFY(log.text().contains(
            QStringLiteral("[ERROR] 未找到读卡器设备[\\\\?\\HID#VID_FFFF&PID_0035]，读卡器不可用")));
    }

    void emptyFragmentNeverTakesAKeyboard() {
        EvdevPipeDevices devices;
        devices.add(Keyboard, 0x11, 0x0001, 0x0001);
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        LogMark log;
        // An empty string is contained in every string, so a plain substring test would match the
        // ordinary keyboard too, and grabbing that would leave the user unable to type.
        auto reader = makeReader(true, QString());
        QVERIFY(devices.opened.isEmpty());
        QVERIFY(log.text().contains(QStringLiteral("[ERROR] 读卡器设备名称为空，不使用读卡器")));
    }

    void unpluggedReaderIsClosed() {
        EvdevPipeDevices devices;
        devices.add(Reader, 0x03, 0xFFFF, 0x0035);
        auto reader = makeReader(true);
        LogMark log;
        swipe(devices, Reader, "8");
        // The event loop has not been run since the swipe, so the keys are still waiting in the
        // pipe when the device goes. They must be read out before the close.
        devices.unplug(Reader);
        QTRY_VERIFY(EvdevCardInput::instance().openPaths().isEmpty());
        // Keys sent before the device went are kept.
        QCOMPARE(reader->keyBuffer(), QStringLiteral("8\r"));
        QVERIFY(log.text().contains(
            QStringLiteral("[ERROR] 读卡器设备[\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#event7]已断开")));
        QCOMPARE(devices.closed.size(), 1);
    }

    // The system's device source on a folder of FIFOs and a sysfs look-alike: a FIFO opens but
    // is no input device, so the grab fails and the program goes on.
    void systemDevicesOnFifos() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString input = dir.filePath(QStringLiteral("input"));
        const QString sys = dir.filePath(QStringLiteral("sys"));
        QVERIFY(QDir().mkpath(input));
        // The names test both filter and order: mouse0 is no event device and must be left out,
        // and event2 must come before event10, although a plain string sort would put event10
        // first.
        for (const char* name : {"event10", "event2", "mouse0"})
            QCOMPARE(
                ::mkfifo(QFile::encodeName(input + QLatin1Char('/') + QLatin1String(name)).constData(), 0600),
                0);
        // QVERIFY leaves by a plain return, so the lambda has to return void, and a failed check
        // ends only the lambda.
        auto writeFile = [](const QString& path, const QByteArray& text) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        // As in sysfs, the ids are hex text without a prefix and end in a newline. "ffff" has to
        // be read as 0xFFFF, and the newline must not get into the name.
        writeFile(sys + QStringLiteral("/event2/device/id/bustype"), "0003\n");
        writeFile(sys + QStringLiteral("/event2/device/id/vendor"), "ffff\n");
        writeFile(sys + QStringLiteral("/event2/device/id/product"), "0035\n");
        writeFile(sys + QStringLiteral("/event2/device/name"), "HID ffff:0035\n");

        SystemEvdevDevices system(input, sys);
        const QList<EvdevDeviceInfo> found = system.list();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).identity(), QStringLiteral("\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#event2"));
        QCOMPARE(found.at(0).name, QStringLiteral("HID ffff:0035"));
        // No sysfs files were written for event10. It is listed all the same, with zero ids, which
        // the default fragment does not match.
        QCOMPARE(found.at(1).identity(), QStringLiteral("\\\\?\\HID#VID_0000&PID_0000&BUS_0000#event10"));

        // The singleton now points to a local object, so the earlier source is kept and put back
        // at the end.
        EvdevDevices* previous = EvdevCardInput::setDevices(&system);
        LogMark log;
        {
            // The inner scope destroys the reader while its own device source is still installed.
            // The FIFO has no writer, so a blocking read-only open would hang here.
            auto reader = makeReader(true);
            // The expected text stops at the identity because the path that follows lies in a
            // temporary folder with a changing name.
            QVERIFY2(log.text().contains(QStringLiteral(
                         "[ERROR] 无法独占读卡器设备[\\\\?\\HID#VID_FFFF&PID_0035&BUS_0003#event2]")),
                     qPrintable(log.text()));
            QVERIFY(EvdevCardInput::instance().openPaths().isEmpty());
        }
        EvdevCardInput::setDevices(previous);

        QString error;
        // A failed open is reported by -1 together with a reason in error.
        QCOMPARE(system.open(input + QStringLiteral("/event99"), error), -1);
        QVERIFY(!error.isEmpty());
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the pipe tests depend on.
QTEST_GUILESS_MAIN(TestEvdevCardInput)
#include "test_evdev_card_input.moc"
