/*
 * Feeds key presses and releases straight into a card reader object and checks the text and the
 * messages that come out. Keys collect in a buffer; once 300 ms have passed without a key event,
 * completeNumber() takes the buffer as a card number, posts a message to the owner, and
 * GetCardNo() hands the number out once. The tests supply the clock, so time moves only when they
 * advance it. The reader's own thread also completes numbers, which is why stored time is atomic
 * and why a test leaves the clock still while it examines the buffer.
 */
#include "devices/card_code_page.h"
#include "devices/card_virtual_keys.h"
#include "devices/win_rawinput.h"
#include "tests/devices/card_owner.h"
#include "tests/devices/evdev_pipe_devices.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Key scripts: a positive code is a press, a negative one its release.
void play(TRawInputKeyboard& reader, const QList<int>& script) {
    // Code 0 has no sign, so it always counts as a release.
    for (int k : script)
        reader.processKey(qAbs(k), k > 0);
}

QList<int> tap(int vkey) {
    return {vkey, -vkey};
}

// Uses the character itself as the key code, which holds for digits and upper-case letters because
// their Windows virtual-key codes equal their ASCII codes. Punctuation would press some other key.
QList<int> typed(const QByteArray& digits) {
    QList<int> script;
    for (char c : digits)
        script << tap(c);
    return script;
}

// Has the form of a Windows raw input device name but matches no device, so only the scripted keys
// reach the reader.
const QString NoDevice = QStringLiteral("\\\\?\\HID#VID_0000&PID_0000 (no such reader in this test)");

} // namespace

// The readers are local to each test and are gone before the clock and the default owner they
// refer to.
class TestWinRawInput : public QObject {
    Q_OBJECT

    std::atomic<quint64> m_now{1000};
    std::unique_ptr<EvdevPipeDevices> m_devices; // no input devices at all
    Owner m_owner;

    // Without an explicit owner the messages go to m_owner. The clock function captures this
    // object, so a reader must not outlive it.
    std::unique_ptr<TRawInputKeyboard> makeReader(bool notify, QObject* owner = nullptr) {
        return std::make_unique<TRawInputKeyboard>(NoDevice, notify, owner ? owner : &m_owner,
                                                   [this] { return m_now.load(); });
    }
    void advance(quint64 ms) { m_now += ms; }
    // Delivers the waiting card messages at once, without an event loop, and returns the total
    // since init(), not just the new ones.
    int deliveredMessages() {
        QCoreApplication::sendPostedEvents(&m_owner, CardNoEvent);
        return m_owner.cardMessages;
    }

private slots:
    void initTestCase() { m_devices = std::make_unique<EvdevPipeDevices>(); }
    void cleanupTestCase() { m_devices.reset(); }
    void init() {
        m_now = 1000;
        // Messages left undelivered by an earlier test would otherwise be counted in the next one.
        QCoreApplication::removePostedEvents(&m_owner);
        m_owner.cardMessages = 0;
    }

    void keyDecoding_data() {
        using namespace VirtualKey;
        QTest::addColumn<QList<int>>("script");
        QTest::addColumn<QString>("text");

        // Indexed by the digit: shift with 0 gives ")", shift with 1 gives "!".
        const char shiftedDigits[] = ")!@#$%^&*(";
        for (int d = 0; d <= 9; ++d) {
            QTest::addRow("digit %d", d) << tap(Digit0 + d) << QString(QChar('0' + d));
            QTest::addRow("shift digit %d", d) << (QList<int>{LShift} + tap(Digit0 + d) + QList<int>{-LShift})
                                               << QString(QChar(shiftedDigits[d]));
        }
        // Key codes with their plain and shifted characters on a US keyboard.
        const struct {
            int vkey;
            const char* plain;
            const char* shifted;
        } table[] = {{187, "=", "+"},  {188, ",", "<"}, {190, ".", ">"}, {191, "/", "?"},
                     {186, ";", ":"},  {189, "-", "_"}, {219, "[", "{"}, {221, "]", "}"},
                     {220, "\\", "|"}, {192, "`", "~"}, {222, "'", "\""}};
        for (const auto& k : table) {
            QTest::addRow("key %d", k.vkey) << tap(k.vkey) << QString::fromLatin1(k.plain);
            QTest::addRow("shift key %d", k.vkey)
                << (QList<int>{Shift} + tap(k.vkey) + QList<int>{-Shift}) << QString::fromLatin1(k.shifted);
        }
        QTest::newRow("letters") << (tap('A') + tap('Z') + tap('Q')) << "azq";
        // The shift holds until its release: A and Z come out as capitals, the B typed afterwards
        // in lower case.
        QTest::newRow("shifted letters")
            << (QList<int>{RShift} + tap('A') + tap('Z') + QList<int>{-RShift} + tap('B')) << "AZb";
        // The release of 8 has no press before it and must not type anything either.
        QTest::newRow("release adds nothing") << QList<int>{'7', -'7', -'8'} << "7";
        // A held key arrives as repeated presses without releases in between, and each press
        // types.
        QTest::newRow("auto-repeat types again") << QList<int>{'5', '5', '5', -'5'} << "555";
        // The carriage return stays in the text and later in the card number, as
        // readerThreadDeliversByItself() shows.
        QTest::newRow("enter gives its control character") << (typed("12") + tap(Return)) << "12\r";
        QTest::newRow("numeric pad without alt")
            << (tap(Numpad0 + 4) + tap(Numpad0 + 2) + tap(Decimal)) << "42.";
        QTest::newRow("keys without text") << (tap(F1) + tap(Left) + tap(0) + tap(LControl)) << "";
        // GBK D6D0 = 54992 is 中, B0A1 = 45217 is 啊.
        QTest::newRow("alt code of a GBK character")
            << (QList<int>{LMenu} + tap(Numpad0 + 5) + tap(Numpad0 + 4) + tap(Numpad0 + 9) +
                tap(Numpad0 + 9) + tap(Numpad0 + 2) + QList<int>{-LMenu})
            << QStringLiteral("中");
        // The code starts afresh with each Alt press: 54992 and then 45217 give two characters.
        // The generic and the right Alt key work like the left one.
        QTest::newRow("two alt codes")
            << (QList<int>{Menu} + tap(Numpad0 + 5) + tap(Numpad0 + 4) + tap(Numpad0 + 9) + tap(Numpad0 + 9) +
                tap(Numpad0 + 2) + QList<int>{-Menu, RMenu} + tap(Numpad0 + 4) + tap(Numpad0 + 5) +
                tap(Numpad0 + 2) + tap(Numpad0 + 1) + tap(Numpad0 + 7) + QList<int>{-RMenu})
            << QStringLiteral("中啊");
        // 65 is 0x41 and fits into one byte. Turning it into two bytes would put a zero character
        // before the A.
        QTest::newRow("alt code below 256 has no zero byte")
            << (QList<int>{LMenu} + tap(Numpad0 + 6) + tap(Numpad0 + 5) + QList<int>{-LMenu}) << "A";
        // Codes past 32 bits wrap around and keep their low two bytes: 4295022288 and 655360054992 are
        // 0xD6D0 above multiples of 65536.
        for (const QByteArray& digits : {QByteArray("4295022288"), QByteArray("655360054992")}) {
            // 4295022288 is 4294967296 + 54992, and 655360054992 is 10000000 * 65536 + 54992, so
            // both end in the two bytes of 54992.
            QList<int> script{LMenu};
            for (const char d : digits)
                script += tap(Numpad0 + (d - '0'));
            QTest::addRow("alt code %s", digits.constData())
                << (script + QList<int>{-LMenu}) << QStringLiteral("中");
        }
        QTest::newRow("alt without digits") << QList<int>{LMenu, -LMenu} << "";
        // The 9 is dropped by the second Alt press; only 66, the code of B, counts.
        QTest::newRow("alt press starts a new code")
            << (QList<int>{LMenu} + tap(Numpad0 + 9) + QList<int>{LMenu} + tap(Numpad0 + 6) +
                tap(Numpad0 + 6) + QList<int>{-LMenu})
            << "B";
        // Only the numeric pad builds a code. The digit row types its character directly, and the
        // Alt release adds nothing.
        QTest::newRow("digit row keys under alt still type")
            << (QList<int>{LMenu} + tap('1') + QList<int>{-LMenu}) << "1";
    }

    void keyDecoding() {
        QFETCH(QList<int>, script);
        QFETCH(QString, text);
        auto reader = makeReader(true);
        play(*reader, script);
        // The clock has not moved since the last key, so the reader's thread cannot complete the
        // number and empty the buffer before this check.
        QCOMPARE(reader->keyBuffer(), text);
    }

    void gbkConversion_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zhong") << QByteArray("\xD6\xD0") << QStringLiteral("中");
        QTest::newRow("a") << QByteArray("\xB0\xA1") << QStringLiteral("啊");
        QTest::newRow("ascii") << QByteArray("7") << QStringLiteral("7");
        // A lead byte without its second byte yields one replacement character instead of
        // vanishing.
        QTest::newRow("lead byte alone") << QByteArray("\xC8") << QString(QChar::ReplacementCharacter);
    }

    void gbkConversion() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ansiCodePageToText(bytes), text);
    }

    void numberCompletes300msAfterTheLastKeyEvent() {
        auto reader = makeReader(true);
        play(*reader, typed("0123"));
        advance(150);
        // A key release keeps the number open like a press.
        reader->processKey(VirtualKey::LShift, false);
        // The digits came at 1000 and the release at 1150, so the time is now 1449: 449 ms after
        // the last digit but only 299 after the release. The number staying open proves that
        // releases count.
        advance(299);
        reader->completeNumber();
        QCOMPARE(reader->keyBuffer(), QStringLiteral("0123"));
        QCOMPARE(reader->GetCardNo(), QString());
        QCOMPARE(deliveredMessages(), 0);

        // At 1450 the full 300 ms have passed, so the limit itself already completes the number.
        advance(1);
        reader->completeNumber();
        QCOMPARE(reader->keyBuffer(), QString());
        QCOMPARE(deliveredMessages(), 1);
        QCOMPARE(reader->GetCardNo(), QStringLiteral("0123"));
        // Reading the number takes it away, so a second call finds nothing.
        QCOMPARE(reader->GetCardNo(), QString());
        // Nothing more is delivered for the same number.
        advance(1000);
        reader->completeNumber();
        QCOMPARE(deliveredMessages(), 1);
    }

    void readerThreadDeliversByItself() {
        auto reader = makeReader(true);
        play(*reader, typed("012345678909152501") + tap(VirtualKey::Return));
        advance(300);
        // Nobody calls completeNumber() here; the reader's thread has to notice the time by
        // itself. The waiting macro runs the event loop, which delivers the posted message.
        QTRY_COMPARE(m_owner.cardMessages, 1);
        QCOMPARE(reader->GetCardNo(), QStringLiteral("012345678909152501\r"));
    }

    void withoutNotifyTheNumberIsDiscarded() {
        auto reader = makeReader(false);
        play(*reader, typed("4711"));
        advance(300);
        reader->completeNumber();
        // The buffer is still emptied after the pause, so discarded digits cannot run into the
        // next number.
        QCOMPARE(reader->keyBuffer(), QString());
        QCOMPARE(reader->GetCardNo(), QString());
        QCOMPARE(deliveredMessages(), 0);
    }

    void secondNumberOverwritesTheFirst() {
        auto reader = makeReader(true);
        play(*reader, typed("111"));
        advance(300);
        reader->completeNumber();
        play(*reader, typed("222"));
        advance(300);
        reader->completeNumber();
        // There are two messages but room for one number: an owner that reacts late gets the
        // newest number, and the next read is empty.
        QCOMPARE(deliveredMessages(), 2);
        QCOMPARE(reader->GetCardNo(), QStringLiteral("222"));
        QCOMPARE(reader->GetCardNo(), QString());
    }

    void swipesCloserThan300msJoin() {
        auto reader = makeReader(true);
        play(*reader, typed("012345678909152501"));
        // One millisecond short of the limit, so the second 18 digits join the first into one
        // number of 36, which checkCardNo() rejects for its length.
        advance(299);
        play(*reader, typed("012345678909152501"));
        advance(300);
        reader->completeNumber();
        QCOMPARE(deliveredMessages(), 1);
        const QString number = reader->GetCardNo();
        QCOMPARE(number.size(), 36);
        QString message;
        QVERIFY(!checkCardNo(number, message));
        QCOMPARE(message, QStringLiteral("卡号长度错误"));
    }

    void shiftAloneDeliversNothing() {
        auto reader = makeReader(true);
        // Shift is a key event but leaves no text, and an empty buffer must not be announced as a
        // number.
        play(*reader, {VirtualKey::Shift, -VirtualKey::Shift});
        advance(1000);
        reader->completeNumber();
        QCOMPARE(deliveredMessages(), 0);
        QCOMPARE(reader->GetCardNo(), QString());
    }

    void readersListFollowsLifetimes() {
        // Declared before the readers so that it outlives the one that posts to it.
        Owner other;
        QVERIFY(Readers().isEmpty());
        auto first = makeReader(false);
        auto second = makeReader(true, &other);
        auto third = makeReader(true);
        // The list keeps the order of creation. readerOf() returns the earliest living reader of
        // an owner, so the third takes over when the first is destroyed, and an owner without
        // readers gets null.
        QCOMPARE(Readers(), (QList<TRawInputKeyboard*>{first.get(), second.get(), third.get()}));
        QCOMPARE(readerOf(&m_owner), first.get());
        QCOMPARE(readerOf(&other), second.get());
        first.reset();
        QCOMPARE(readerOf(&m_owner), third.get());
        QCOMPARE(Readers(), (QList<TRawInputKeyboard*>{second.get(), third.get()}));
        second.reset();
        third.reset();
        QVERIFY(Readers().isEmpty());
        QCOMPARE(readerOf(&m_owner), nullptr);
    }

    void destroyedWhileANumberIsPending() {
        // Lives outside the inner block, because the message is delivered after the reader has
        // been destroyed.
        Owner owner;
        {
            auto reader = makeReader(true, &owner);
            play(*reader, typed("99"));
            advance(300);
            reader->completeNumber();
        }
        // The message was posted before the reader went; the window may still receive it.
        QCoreApplication::sendPostedEvents(&owner, CardNoEvent);
        QCOMPARE(owner.cardMessages, 1);
    }
};

// Posted events need only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestWinRawInput)
#include "test_win_rawinput.moc"
