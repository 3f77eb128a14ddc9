/*
 * Checks the text that goes into a label's QR code, its checksum, and the bitmap drawn from it.
 * Most tests start from one sample label, change a few fields, and compare the result of
 * makeQRText with a literal body plus a checksum worked out here. The bitmap tests then go from
 * that text, or from plain strings, to module counts, pixel sizes and colours. The last test
 * closes the loop: it draws a symbol, saves it as a PNG and has an external reader turn it back
 * into the same text.
 */
#include "label/qr_payload.h"

#include "app/app_error.h"
#include "tests/support/test_env.h"

#include <QPainter>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns a fresh label by value, so a test can change its copy without touching the others. The
// expected bodies below repeat these field values literally; changing one here means changing
// those strings too.
TInsideLabelContent sampleLabel() {
    TInsideLabelContent l;
    l.Title = TInsideLabelContent::CoveringTitle;
    l.CorpNameCn = QStringLiteral("Zemrath");
    l.CorpNameEn = QStringLiteral("ZMR");
    l.PrintedSpec = QStringLiteral("20D/24F+70D");
    l.BatchText = QStringLiteral("Z23061301");
    l.Twist = QStringLiteral("S");
    l.MaterialDesc = QStringLiteral("半光锦纶");
    l.TubeColor = QStringLiteral("红色");
    l.SpindleText = QStringLiteral("BF8001L01S01");
    l.NamedTubeWeight = 32;
    l.ActualTubeWeight = 31;
    l.QualityLevel = 1;
    l.ProdDate = QDate(2023, 6, 13);
    l.PrintedBy = TInsideLabelContent::NoOperator;
    return l;
}

// A second implementation of the checksum, so the payload rows need no hand-computed digits. It
// adds UTF-16 code units, not UTF-8 bytes, and keeps the low byte: "abc" is 97 + 98 + 99 = 294,
// and 294 mod 256 = 38, written "26".
QString checksumOf(const QString& text) {
    unsigned sum = 0;
    for (QChar c : text)
        sum += c.unicode();
    return QString::number(sum % 256, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

} // namespace

class TestQrPayload : public QObject {
    Q_OBJECT
private slots:
    void checksum_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sum");
        QTest::newRow("abc") << "abc"
                             << "26";
        QTest::newRow("empty") << ""
                               << "00";
        // Just the low byte of the code unit survives the modulus, hence E0.
        QTest::newRow("无 is 0x65E0") << QStringLiteral("无") << "E0";
        QTest::newRow("one digit is padded") << QStringLiteral("\x01") << "01";
        // U+1F600 is D83D DE00: 0xD83D + 0xDE00 = 0x1B63D, mod 256 = 0x3D.
        QTest::newRow("surrogate pair") << QString::fromUcs4(U"\U0001F600") << "3D";
    }
    void checksum() {
        QFETCH(QString, text);
        QFETCH(QString, sum);
        QCOMPARE(qrTextChecksum(text), sum);
    }

    void payload_data() {
        QTest::addColumn<TInsideLabelContent>("label");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<QString>("body");

        // Both weights share one field after G, each padded to three digits: 32 and 31 give
        // G032031. The date is followed by a closing bar, and the checksum comes directly after
        // it.
        QTest::newRow("full label")
            << sampleLabel() << false
            << QStringLiteral("20D/24F+70D|Z23061301*S|半光锦纶|红色|BF8001L01S01|G032031|Q1|20230613|");

        // Empty texts leave their separators in place, so a field keeps its position: after the
        // twist, four bars in a row close the twist, material, colour and spindle fields.
        TInsideLabelContent empty;
        empty.Twist = QStringLiteral("无");
        empty.QualityLevel = 3;
        empty.ProdDate = QDate(2024, 1, 2);
        QTest::newRow("empty fields keep every separator")
            << empty << false << QStringLiteral("|*无||||G000000|Q3|20240102|");

        // Three digits are a minimum width, not a limit: 7 becomes 007 but 1000 keeps all four
        // digits, so the field grows from six digits to seven.
        TInsideLabelContent heavy = sampleLabel();
        heavy.NamedTubeWeight = 7;
        heavy.ActualTubeWeight = 1000;
        QTest::newRow("weights 7 and 1000")
            << heavy << false
            << QStringLiteral("20D/24F+70D|Z23061301*S|半光锦纶|红色|BF8001L01S01|G0071000|Q1|20230613|");

        TInsideLabelContent suffix = sampleLabel();
        suffix.BatchText = QStringLiteral("Z23061301  B");
        suffix.QualityLevel = 3;
        QTest::newRow("batch with two inner blanks, Q3")
            << suffix << false
            << QStringLiteral("20D/24F+70D|Z23061301  B*S|半光锦纶|红色|BF8001L01S01|G032031|Q3|20230613|");

        // Field text is not escaped. This body has nine bars where the plain sample has eight.
        TInsideLabelContent bars = sampleLabel();
        bars.TubeColor = QStringLiteral("红|*色");
        QTest::newRow("separators inside a field are copied")
            << bars << false
            << QStringLiteral("20D/24F+70D|Z23061301*S|半光锦纶|红|*色|BF8001L01S01|G032031|Q1|20230613|");

        QTest::newRow("company prefix")
            << sampleLabel() << true
            << QStringLiteral("ZMR|20D/24F+70D|Z23061301*S|半光锦纶|红色|BF8001L01S01|G032031|Q1|20230613|");
    }
    void payload() {
        QFETCH(TInsideLabelContent, label);
        QFETCH(bool, prefix);
        QFETCH(QString, body);
        // The checksum covers the whole body, including the closing bar and, when asked for, the
        // company prefix.
        QCOMPARE(makeQRText(label, prefix), body + checksumOf(body));
    }

    void fieldsOutsideThePayloadDoNotMatter() {
        TInsideLabelContent a = sampleLabel();
        TInsideLabelContent b = a;
        b.Title = TInsideLabelContent::RewindingTitle;
        b.YarnSpec = QStringLiteral("x");
        b.MaterialAttr = QStringLiteral("y");
        b.MachineText = QStringLiteral("BF8001");
        b.PrintedBy = QStringLiteral("张三");
        QCOMPARE(makeQRText(b, false), makeQRText(a, false));
    }

    // The prefix "ZMR|" adds 90 + 77 + 82 + 124 = 373 to the sum, which is 117 mod 256. As that is
    // not zero, the last two characters must differ.
    void prefixChangesTheChecksum() {
        const QString plain = makeQRText(sampleLabel(), false);
        const QString prefixed = makeQRText(sampleLabel(), true);
        QVERIFY(plain.right(2) != prefixed.right(2));
    }

    // A module is a whole number of pixels, the side divided by the module count and rounded down,
    // but at least 2. With 25 modules, 110 gives 4 pixels and a width of 100, while 40 would give
    // 1 and is raised to 2.
    void bitmapSize_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("expected");
        QTest::newRow("40 on 25 modules grows to 50") << 40 << 50;
        QTest::newRow("100 is exact") << 100 << 100;
        QTest::newRow("110 stays at module size 4") << 110 << 100;
        QTest::newRow("0 still gives 2-pixel modules") << 0 << 50;
    }
    void bitmapSize() {
        QFETCH(int, side);
        QFETCH(int, expected);
        // 30 bytes in byte mode at level L need version 2: 25 modules.
        int modules = 0;
        const QImage image =
            makeQRBitmapForText(QStringLiteral("abcdefghij|abcdefghij|abcdefgh"), side, &modules);
        // The expected widths are multiples of 25, so they hold only while this text encodes to
        // that size.
        QCOMPARE(modules, 25);
        QCOMPARE(image.width(), expected);
        QCOMPARE(image.height(), expected);
    }

    void bitmapHasNoQuietZoneAndOnlyBlackOrWhite() {
        int modules = 0;
        const QImage image = makeQRBitmapForText(makeQRText(sampleLabel(), false), 200, &modules);
        const int m = image.width() / modules;
        // Finder pattern: the top-left module is dark, the module inside its white ring is light.
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(m, m), qRgb(255, 255, 255));
        // The top-right finder pattern also starts dark in its corner, which shows that no margin
        // was added on the right.
        QCOMPARE(image.pixel(image.width() - 1, 0), qRgb(0, 0, 0));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                QVERIFY(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
                // Pixels of one module share its colour.
                QCOMPARE(p, image.pixel(x / m * m, y / m * m));
            }
    }

    // Encoded once, drawn at any size: a one-bit bitmap, black then white (the table a PDF keeps
    // as a one-bit mask), each pixel the colour of the module it lies in.
    void symbolIsEncodedOnceAndDrawnAtAnySize() {
        const TQrSymbol symbol = TQrSymbol::encode(makeQRText(sampleLabel(), false));
        // 21 modules is the side of the smallest QR symbol.
        QVERIFY(symbol.modules() >= 21);
        for (const int side : {0, 86, 123, 200}) {
            const QImage image = symbol.image(side);
            QCOMPARE(image.format(), QImage::Format_Mono);
            QCOMPARE(image.colorTable(), (QVector<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
            const int m = image.width() / symbol.modules();
            // No pixels are left over, so dividing a coordinate by m below always lands on an
            // existing module.
            QCOMPARE(image.width(), symbol.modules() * m);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    QCOMPARE(image.pixel(x, y) == qRgb(0, 0, 0), symbol.dark(x / m, y / m));
        }
    }

    void tooLongTextRaises() {
        // The bar is outside QR's alphanumeric set, so this text needs byte mode, where the
        // largest symbol holds 2953 bytes at the lowest correction level. 3000 digits would have
        // fitted.
        QVERIFY_THROWS_EXCEPTION(AppError, makeQRBitmapForText(QString(3000, QLatin1Char('|')), 100));
    }

    // A side beyond what an image can hold: a clear error instead of drawing into no image.
    void tooLargeSideRaises() {
        // The text itself fits easily, so the error has to come from the image size. The side is
        // still below the int limit of 2147483647.
        QVERIFY_THROWS_EXCEPTION(AppError, makeQRBitmapForText(QStringLiteral("abc"), 2'000'000'000));
    }

    void symbolDecodesBackToThePayload() {
        const QString zbarimg = TestEnv::hostProgram(QStringLiteral("zbarimg"));
        QVERIFY2(!zbarimg.isEmpty(), "zbarimg (zbar-tools) is needed");
        TInsideLabelContent label = sampleLabel();
        label.BatchText = QStringLiteral("Z23061301  B");
        const QString text = makeQRText(label, false);
        const QImage symbol = makeQRBitmap(label, false, 300);
        // A reader needs the quiet zone that the label's margin gives on paper.
        const int quiet = 4 * (symbol.width() / 33 + 1);
        QImage page(symbol.width() + 2 * quiet, symbol.height() + 2 * quiet, QImage::Format_RGB32);
        page.fill(Qt::white);
        // The painter is a temporary, destroyed at the end of this statement, so painting has
        // finished before the page is saved.
        QPainter(&page).drawImage(quiet, quiet, symbol);
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("symbol.png"));
        QVERIFY(page.save(png));
        QByteArray out;
        QCOMPARE(TestEnv::runHost(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), png},
                                  {}, &out),
                 0);
        // The payload ends in two hexadecimal digits, so a final newline can only come from the
        // reader.
        if (out.endsWith('\n'))
            out.chop(1);
        QCOMPARE(QString::fromUtf8(out), text);
    }
};

QTEST_MAIN(TestQrPayload)
#include "test_qr_payload.moc"
