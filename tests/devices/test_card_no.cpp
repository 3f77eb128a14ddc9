/*
 * Runs the card number check over one table of inputs, with and without the message to the
 * operator. The first ten of the 18 digits are a number, the next three its third byte and the
 * last five its low 16 bits, and these must agree. Both tests use the same rows: one compares the
 * returned message, the other what the prompter was shown.
 */
#include "devices/win_rawinput.h"
#include "tests/support/scripted_prompter.h"

#include <QtTest>

class TestCardNo : public QObject {
    Q_OBJECT

private slots:
    void check_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");

        const QString length = QStringLiteral("卡号长度错误");
        const QString digits = QStringLiteral("卡号必须是数字");
        const QString sum = QStringLiteral("卡号校验错误");

        // 123456789 = 0x075BCD15: third byte 0x5B = 91, low 16 bits 0xCD15 = 52501.
        QTest::newRow("consistent") << "012345678909152501" << true << QString();
        QTest::newRow("last digit changed") << "012345678909152502" << false << sum;
        QTest::newRow("third byte changed") << "012345678909252501" << false << sum;
        // 4294967295 is 0xFFFFFFFF, so the third byte is 255 and the low 16 bits are 65535.
        QTest::newRow("largest number") << "429496729525565535" << true << QString();
        QTest::newRow("all zero") << "000000000000000000" << true << QString();
        QTest::newRow("17 characters") << "01234567890915250" << false << length;
        QTest::newRow("19 characters") << "0123456789091525010" << false << length;
        QTest::newRow("empty") << "" << false << length;
        QTest::newRow("two swipes run together") << "012345678909152501012345678909152501" << false << length;
        QTest::newRow("letter in the first ten") << "01234A678909152501" << false << digits;
        QTest::newRow("letter in the last five") << "01234567890915250A" << false << digits;
        QTest::newRow("letter in the middle slice") << "0123456789X9152501" << false << digits;
        // 9999999999 is above the 32-bit limit of 4294967295, which is reported as a digit error
        // and not as a failed checksum.
        QTest::newRow("ten nines") << "999999999900000000" << false << digits;
        // The slices are +123456789, 091 and 52501. Their values agree, so nothing but the sign
        // can make this row fail.
        QTest::newRow("sign in a slice") << "+12345678909152501" << false << digits;
        QTest::newRow("blank in a slice") << "0123456789 9152501" << false << digits;
        // Length counts UTF-8 bytes: one CJK character is three of them.
        QTest::newRow("18 bytes with a CJK character")
            << QStringLiteral("卡345678909152501") << false << digits;
        QTest::newRow("18 characters, 20 bytes") << QStringLiteral("卡12345678909152501") << false << length;
    }

    void check() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        // Starts non-empty so that the accepted rows, which expect an empty message, prove that
        // success clears it.
        QString got = QStringLiteral("stale");
        QCOMPARE(checkCardNo(text, got), ok);
        QCOMPARE(got, message);
    }

    void tellsTheOperatorOnlyOnFailure_data() { check_data(); }

    void tellsTheOperatorOnlyOnFailure() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        ScriptedPrompter prompts;
        QCOMPARE(checkCardNoAndTell(text), ok);
        if (ok)
            QVERIFY(prompts.shown().isEmpty());
        else
            QCOMPARE(prompts.messages(), QStringList{message});
    }
};

QTEST_GUILESS_MAIN(TestCardNo)
#include "test_card_no.moc"
