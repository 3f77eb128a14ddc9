#include "app/app_logger.h"
#include "devices/card_virtual_keys.h"
#include "devices/rawinput_card_input.h"
#include "devices/win_rawinput.h"
#include "tests/devices/card_owner.h"
#include "tests/support/log_mark.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

#include <windows.h>

Q_DECLARE_METATYPE(RAWINPUT)

namespace {

// Device names as the system gives them for the mill's reader and an ordinary keyboard.
const QString ReaderName =
    QStringLiteral("\\\\?\\HID#VID_FFFF&PID_0035#7&1a2b3c4d&0&0000#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}");
const QString KeyboardName = QStringLiteral(
    "\\\\?\\HID#VID_046D&PID_C31C&MI_00#7&2f1e0a&0&0000#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}");
const QString Fragment = QStringLiteral("\\\\?\\HID#VID_FFFF&PID_0035");

const HANDLE ReaderDevice = reinterpret_cast<HANDLE>(quintptr(0x10045));
const HANDLE KeyboardDevice = reinterpret_cast<HANDLE>(quintptr(0x10047));

// Scan codes of set 1 for the digit row 0..9 and Enter.
constexpr USHORT DigitScanCodes[] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
constexpr USHORT EnterScanCode = 0x1C;

// A keyboard record as WM_INPUT delivers it.
RAWINPUT keyRecord(HANDLE device, int vkey, USHORT makeCode, bool down, bool e0 = false) {
    RAWINPUT input = {};
    input.header.dwType = RIM_TYPEKEYBOARD;
    input.header.dwSize = sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD);
    input.header.hDevice = device;
    input.data.keyboard.MakeCode = makeCode;
    input.data.keyboard.Flags = USHORT((down ? RI_KEY_MAKE : RI_KEY_BREAK) | (e0 ? RI_KEY_E0 : 0));
    input.data.keyboard.VKey = USHORT(vkey);
    input.data.keyboard.Message = down ? WM_KEYDOWN : WM_KEYUP;
    return input;
}

// The presses and releases of a number typed on the digit row, then Enter.
QList<RAWINPUT> swipeRecords(HANDLE device, const QByteArray& digits) {
    QList<RAWINPUT> records;
    for (char c : digits) {
        const int d = c - '0';
        records << keyRecord(device, VirtualKey::Digit0 + d, DigitScanCodes[d], true)
                << keyRecord(device, VirtualKey::Digit0 + d, DigitScanCodes[d], false);
    }
    records << keyRecord(device, VirtualKey::Return, EnterScanCode, true)
            << keyRecord(device, VirtualKey::Return, EnterScanCode, false);
    return records;
}

// The key message that the system makes of a key: lParam with the repeat count, scan code, extended
// bit and, for a release, the previous-state and transition bits.
MSG keyMessage(UINT message, int vkey, int scanCode, bool extended = false) {
    MSG msg = {};
    msg.message = message;
    msg.wParam = WPARAM(vkey);
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    msg.lParam = LPARAM(1 | (quint32(scanCode) << 16) | (extended ? 1u << 24 : 0u) | (up ? 3u << 30 : 0u));
    return msg;
}

MSG plainMessage(UINT message, WPARAM wParam) {
    MSG msg = {};
    msg.message = message;
    msg.wParam = wParam;
    return msg;
}

bool filtered(const MSG& msg) {
    MSG copy = msg;
    qintptr result = -1;
    return RawInputCardInput::instance().nativeEventFilter(QByteArrayLiteral("windows_generic_MSG"), &copy,
                                                           &result);
}

// The keyboard messages of one window that pass the filters installed before it.
class MessageLog : public QAbstractNativeEventFilter {
public:
    explicit MessageLog(HWND window) : m_window(window) {}
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd == m_window && msg->message >= WM_KEYDOWN && msg->message <= WM_SYSDEADCHAR)
            seen << qMakePair(msg->message, int(msg->wParam));
        return false;
    }
    QList<QPair<UINT, int>> seen;

private:
    HWND m_window;
};

} // namespace

class TestRawInputCardInput : public QObject {
    Q_OBJECT

    std::atomic<quint64> m_now{1000};
    Owner m_owner;

    TickClock clock() {
        return [this] { return m_now.load(); };
    }
    std::unique_ptr<TRawInputKeyboard> makeReader(bool notify, QObject* owner = nullptr) {
        auto reader =
            std::make_unique<TRawInputKeyboard>(Fragment, notify, owner ? owner : &m_owner, clock());
        // Recorded devices have handles the system does not know.
        RawInputCardInput::instance().rememberDeviceName(ReaderDevice, ReaderName);
        RawInputCardInput::instance().rememberDeviceName(KeyboardDevice, KeyboardName);
        return reader;
    }
    static void feed(const QList<RAWINPUT>& records, bool foreground = true) {
        for (const RAWINPUT& record : records)
            RawInputCardInput::instance().handleRawInput(record, foreground);
    }

private slots:
    void init() {
        m_now = 1000;
        m_owner.cardMessages = 0;
        QCoreApplication::removePostedEvents(&m_owner);
        RawInputCardInput::instance().keystrokes() = ReaderKeystrokes(clock());
    }

    void readerKeyFromRecord_data() {
        QTest::addColumn<RAWINPUT>("record");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("vkey"); // 0: no key
        QTest::addColumn<bool>("down");
        QTest::addColumn<int>("scanCode");

        QTest::newRow("reader's digit pressed")
            << keyRecord(ReaderDevice, '7', 0x08, true) << ReaderName << Fragment << int('7') << true << 0x08;
        QTest::newRow("reader's digit released") << keyRecord(ReaderDevice, '7', 0x08, false) << ReaderName
                                                 << Fragment << int('7') << false << 0x08;
        QTest::newRow("name in other letter case")
            << keyRecord(ReaderDevice, '7', 0x08, true) << ReaderName.toLower() << Fragment << int('7')
            << true << 0x08;
        QTest::newRow("extended key") << keyRecord(ReaderDevice, VK_RETURN, EnterScanCode, true, true)
                                      << ReaderName << Fragment << int(VK_RETURN) << true << 0xE01C;
        QTest::newRow("ordinary keyboard")
            << keyRecord(KeyboardDevice, '7', 0x08, true) << KeyboardName << Fragment << 0 << false << 0;
        QTest::newRow("device without a name")
            << keyRecord(ReaderDevice, '7', 0x08, true) << QString() << Fragment << 0 << false << 0;
        QTest::newRow("empty fragment names no device")
            << keyRecord(ReaderDevice, '7', 0x08, true) << ReaderName << QString() << 0 << false << 0;
        QTest::newRow("fake key of an escape sequence")
            << keyRecord(ReaderDevice, 0xFF, 0x2A, true) << ReaderName << Fragment << 0 << false << 0;
        QTest::newRow("keyboard overrun") << keyRecord(ReaderDevice, 0xFF, KEYBOARD_OVERRUN_MAKE_CODE, true)
                                          << ReaderName << Fragment << 0 << false << 0;
        RAWINPUT mouse = keyRecord(ReaderDevice, '7', 0x08, true);
        mouse.header.dwType = RIM_TYPEMOUSE;
        QTest::newRow("not a keyboard record") << mouse << ReaderName << Fragment << 0 << false << 0;
    }

    void readerKeyFromRecord() {
        QFETCH(RAWINPUT, record);
        QFETCH(QString, deviceName);
        QFETCH(QString, fragment);
        QFETCH(int, vkey);
        QFETCH(bool, down);
        QFETCH(int, scanCode);
        const std::optional<ReaderKey> key = readerKeyFromRawInput(record, deviceName, fragment);
        QCOMPARE(key.has_value(), vkey != 0);
        if (key) {
            QCOMPARE(key->vkey, vkey);
            QCOMPARE(key->down, down);
            QCOMPARE(key->scanCode, scanCode);
        }
    }

    void readerTypesACardNumber() {
        auto reader = makeReader(true);
        // The ordinary keyboard types in between; its keys stay out of the number.
        QList<RAWINPUT> records = swipeRecords(ReaderDevice, "012345678909152501");
        records.insert(6, keyRecord(KeyboardDevice, '9', DigitScanCodes[9], true));
        records.insert(7, keyRecord(KeyboardDevice, '9', DigitScanCodes[9], false));
        feed(records);
        QCOMPARE(reader->keyBuffer(), QStringLiteral("012345678909152501\r"));

        m_now += TRawInputKeyboard::CompleteAfterMs;
        reader->completeNumber();
        QCoreApplication::sendPostedEvents(&m_owner, CardNoEvent);
        QCOMPARE(m_owner.cardMessages, 1);
        const QString number = reader->GetCardNo().trimmed();
        QCOMPARE(number, QStringLiteral("012345678909152501"));
        QString message;
        QVERIFY2(checkCardNo(number, message), qPrintable(message));
    }

    void keysGoToTheLatestReader() {
        Owner dialog;
        auto mainReader = makeReader(false);
        {
            auto dialogReader = makeReader(true, &dialog);
            feed(swipeRecords(ReaderDevice, "42"));
            QCOMPARE(dialogReader->keyBuffer(), QStringLiteral("42\r"));
            QCOMPARE(mainReader->keyBuffer(), QString());
        }
        feed(swipeRecords(ReaderDevice, "7"));
        QCOMPARE(mainReader->keyBuffer(), QStringLiteral("7\r"));
        // Keys of another device reach no reader.
        feed(swipeRecords(KeyboardDevice, "5"));
        QCOMPARE(mainReader->keyBuffer(), QStringLiteral("7\r"));
    }

    void swallowQueue() {
        ReaderKeystrokes keystrokes(clock());
        const auto note = [&](HANDLE device, int vkey, USHORT makeCode, bool down, bool e0 = false) {
            if (auto key =
                    readerKeyFromRawInput(keyRecord(device, vkey, makeCode, down, e0),
                                          device == ReaderDevice ? ReaderName : KeyboardName, Fragment))
                keystrokes.add(*key);
        };
        const auto swallows = [&](const MSG& msg) {
            return keystrokes.swallow(msg.message, msg.wParam, msg.lParam);
        };

        // A swipe's records come ahead of its key messages; the ordinary keyboard's records note nothing.
        note(ReaderDevice, '1', DigitScanCodes[1], true);
        note(KeyboardDevice, '2', DigitScanCodes[2], true);
        note(ReaderDevice, '1', DigitScanCodes[1], false);
        QCOMPARE(keystrokes.size(), 2);

        const struct {
            const char* what;
            MSG msg;
            bool swallowed;
        } steps[] = {
            {"ordinary key down", keyMessage(WM_KEYDOWN, '2', DigitScanCodes[2]), false},
            {"its character", plainMessage(WM_CHAR, '2'), false},
            {"reader's key down", keyMessage(WM_KEYDOWN, '1', DigitScanCodes[1]), true},
            {"character of a translated reader key", plainMessage(WM_CHAR, '1'), true},
            {"ordinary key up", keyMessage(WM_KEYUP, '2', DigitScanCodes[2]), false},
            {"character after an ordinary key", plainMessage(WM_CHAR, '2'), false},
            {"reader's key up", keyMessage(WM_KEYUP, '1', DigitScanCodes[1]), true},
            {"the same key again, not noted", keyMessage(WM_KEYDOWN, '1', DigitScanCodes[1]), false},
        };
        for (const auto& step : steps)
            QVERIFY2(swallows(step.msg) == step.swallowed, step.what);
        QCOMPARE(keystrokes.size(), 0);

        // Numeric-pad 5 with NumLock: the record may name the key otherwise; the scan code finds it.
        note(ReaderDevice, VK_CLEAR, 0x4C, true);
        QVERIFY(swallows(keyMessage(WM_SYSKEYDOWN, VK_NUMPAD5, 0x4C)));
        // An extended key matches only by its own code: Delete is not the numeric pad's decimal point.
        note(ReaderDevice, VK_DELETE, 0x53, true, true);
        QVERIFY(!swallows(keyMessage(WM_KEYDOWN, VK_DECIMAL, 0x53)));

        // Notes are forgotten after the age limit, so a later ordinary key is never taken.
        keystrokes.clear();
        note(ReaderDevice, '3', DigitScanCodes[3], true);
        m_now += ReaderKeystrokes::MaxAgeMs + 1;
        QCOMPARE(keystrokes.size(), 0);
        QVERIFY(!swallows(keyMessage(WM_KEYDOWN, '3', DigitScanCodes[3])));
    }

    void filterSwallowsOnlyForegroundReaderKeys() {
        auto reader = makeReader(false);
        // In the background the key messages go to another program: nothing to swallow here.
        feed(swipeRecords(ReaderDevice, "8"), false);
        QVERIFY(!filtered(keyMessage(WM_KEYDOWN, '8', DigitScanCodes[8])));
        QCOMPARE(reader->keyBuffer(), QStringLiteral("8\r"));

        feed(swipeRecords(ReaderDevice, "8"));
        feed(swipeRecords(KeyboardDevice, "6"));
        QVERIFY(filtered(keyMessage(WM_KEYDOWN, '8', DigitScanCodes[8])));
        QVERIFY(filtered(keyMessage(WM_KEYUP, '8', DigitScanCodes[8])));
        QVERIFY(filtered(keyMessage(WM_KEYDOWN, VK_RETURN, EnterScanCode)));
        QVERIFY(!filtered(keyMessage(WM_KEYDOWN, '6', DigitScanCodes[6])));
        QVERIFY(filtered(keyMessage(WM_KEYUP, VK_RETURN, EnterScanCode)));
        // Other messages always pass.
        QVERIFY(!filtered(plainMessage(WM_PAINT, 0)));
    }

    void eventLoopSwallowsBeforeTranslation() {
        // A window of the test thread that the key messages are posted to, as the system does.
        const HWND window =
            CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        QVERIFY(window);
        MessageLog log(window);
        // Filters installed later run first: the log sees what the reader's filter lets pass.
        QCoreApplication::instance()->installNativeEventFilter(&log);
        auto reader = makeReader(false);
        feed(swipeRecords(ReaderDevice, "8"));
        for (const MSG& msg :
             {keyMessage(WM_KEYDOWN, '8', DigitScanCodes[8]), keyMessage(WM_KEYDOWN, '6', DigitScanCodes[6]),
              keyMessage(WM_KEYUP, '6', DigitScanCodes[6]), keyMessage(WM_KEYUP, '8', DigitScanCodes[8])})
            PostMessageW(window, msg.message, msg.wParam, msg.lParam);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCoreApplication::instance()->removeNativeEventFilter(&log);
        DestroyWindow(window);

        // Nothing of the reader's key passes, not even a character: the filter runs before the
        // dispatcher's TranslateMessage. (Whether the ordinary key's WM_CHAR shows depends on the system.)
        QVERIFY(
            std::none_of(log.seen.begin(), log.seen.end(), [](const auto& m) { return m.second == '8'; }));
        QVERIFY(log.seen.contains(qMakePair(UINT(WM_KEYDOWN), int('6'))));
        QVERIFY(log.seen.contains(qMakePair(UINT(WM_KEYUP), int('6'))));
    }

    void deviceRemovalIsLoggedAndForgotten() {
        auto reader = makeReader(false);
        const LogMark mark;
        RawInputCardInput::instance().handleDeviceChange(GIDC_REMOVAL, KeyboardDevice);
        RawInputCardInput::instance().handleDeviceChange(GIDC_REMOVAL, ReaderDevice);
        QVERIFY(!RawInputCardInput::instance().deviceNames().contains(ReaderName));
        QVERIFY(!RawInputCardInput::instance().deviceNames().contains(KeyboardName));
        QVERIFY(mark.text().contains(QStringLiteral("读卡器设备[%1]已断开").arg(ReaderName)));
        QVERIFY(!mark.text().contains(KeyboardName));
        // A record of the removed handle names no device the system knows.
        feed(swipeRecords(ReaderDevice, "1"));
        QCOMPARE(reader->keyBuffer(), QString());
    }

    void attachRegistersAndLastDetachUnregisters() {
        RawInputCardInput& input = RawInputCardInput::instance();
        const LogMark mark;
        {
            auto first = makeReader(false);
            // Where the system refuses raw input the reason is logged and the reader lives on.
            QVERIFY(input.registered() || mark.text().contains(QStringLiteral("读卡器不可用")));
            auto second = makeReader(true);
            first.reset();
            QCOMPARE(input.registered(), !mark.text().contains(QStringLiteral("无法注册原始键盘输入")));
        }
        QVERIFY(!input.registered());
        QVERIFY(!mark.text().contains(QStringLiteral("无法注销原始键盘输入")));
        // A reader with no device name is not attached.
        const TRawInputKeyboard unnamed(QString(), false, &m_owner, clock());
        QVERIFY(!input.registered());
        QVERIFY(mark.text().contains(QStringLiteral("读卡器设备名称为空")));
    }
};

QTEST_GUILESS_MAIN(TestRawInputCardInput)
#include "test_rawinput_card_input.moc"
