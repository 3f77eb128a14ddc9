// The batch tool: labels from a file, through the same drawing, into a PDF; bad files are refused,
// and so is a printer too coarse for the labels.

#include "label/label_draw.h"
#include "label/qr_payload.h"
#include "tests/label/coarse_queue.h"
#include "tests/label/test_label_draw_support.h"
#include "tests/support/cups_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace LabelDrawTest;

namespace {

struct Run {
    // -1 stands for a run that has no exit code of its own, as after a crash.
    int exitCode = -1;
    QString errors;
};

Run runTool(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("TUBRIKA_PRINT_BATCH"), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// Carries only some of the label's fields: title, company names, yarn spec, machine and operator
// stay out, and the QR text made from the full label must still match what the tool prints.
QJsonObject toJson(const TInsideLabelContent& l) {
    return QJsonObject{{"BatchText", l.BatchText},
                       {"Twist", l.Twist},
                       {"PrintedSpec", l.PrintedSpec},
                       {"MaterialAttr", l.MaterialAttr},
                       {"MaterialDesc", l.MaterialDesc},
                       {"NamedTubeWeight", l.NamedTubeWeight},
                       {"ActualTubeWeight", l.ActualTubeWeight},
                       {"SpindleText", l.SpindleText},
                       {"TubeColor", l.TubeColor},
                       {"ProdDate", l.ProdDate.toString("yyyy-MM-dd")},
                       {"QualityLevel", l.QualityLevel}};
}

void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    // QVERIFY returns from write alone: the failure is recorded, but the calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestLabelDrawTool : public QObject {
    Q_OBJECT
private slots:
    void jsonBatchToPdf() {
        QTemporaryDir dir;
        const QVector<TInsideLabelContent> labels = sampleBatch(7);
        QJsonArray array;
        for (const TInsideLabelContent& l : labels)
            array.append(toJson(l));
        write(dir.filePath("labels.json"), QJsonDocument(array).toJson());
        const QString pdf = dir.filePath("labels.pdf");
        // No sheet or paper option is passed, so the tool's default sheet is what puts seven
        // labels on two pages.
        const Run run = runTool({dir.filePath("labels.json"), "--pdf", pdf});
        QCOMPARE(run.exitCode, 0);

        // Each symbol is in the file as a one-bit image (a colour image with an alpha mask is many
        // times larger and slower to write and to print).
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // One image per label: counting first all images and then those of the one-bit form shows
        // that there is no other kind in the file.
        QCOMPARE(bytes.count("/Subtype /Image"), 7);
        // The back reference demands a height equal to the width, so just square one-bit images
        // are counted.
        const QRegularExpression oneBit(QStringLiteral("/Subtype /Image\n/Width (\\d+)\n/Height \\1\n"
                                                       "/BitsPerComponent 1\n"));
        // Latin-1 turns each byte into one character, so the binary parts of the PDF cannot
        // disturb the search.
        QCOMPARE(QString::fromLatin1(bytes).count(oneBit), 7);

        QProcess raster;
        raster.start("pdftoppm", {"-r", "203", "-mono", pdf, dir.filePath("page")});
        raster.waitForFinished(30000);
        QVERIFY(QFile::exists(dir.filePath("page-2.pbm")));
        QVERIFY(!QFile::exists(dir.filePath("page-3.pbm")));
        // The first page is the second sheet: label 7 alone, top left.
        const QImage first(dir.filePath("page-1.pbm"));
        const SheetCells cells = sheetCells(QRect(0, 0, 798, 319), 3, 2, 1, 1);
        QCOMPARE(decodeQR(first.copy(cells.cell(QRect(0, 0, 798, 319), 3, 0, 1, 1)), dir.path()),
                 makeQRText(labels[6], false));
        QVERIFY(inkBounds(first, cells.cell(QRect(0, 0, 798, 319), 3, 1, 1, 1)).isNull());
    }

    void tsvBatch() {
        QTemporaryDir dir;
        // The two blanks in the batch text have to reach the QR text unchanged, and the carriage
        // returns must not become part of the last column.
        write(dir.filePath("labels.tsv"), "BatchText\tTwist\tSpindleText\tProdDate\tQualityLevel\r\n"
                                          "Z1  A\tS\tDT1S01\t2023-06-13\t1\r\n");
        const QString pdf = dir.filePath("labels.pdf");
        QCOMPARE(runTool({dir.filePath("labels.tsv"), "--pdf", pdf, "--sheet", "1x1", "--paper", "40x30"})
                     .exitCode,
                 0);
        QProcess raster;
        // -singlefile drops the page number from the name, so the output is page.pbm.
        raster.start("pdftoppm", {"-r", "203", "-mono", "-singlefile", pdf, dir.filePath("page")});
        raster.waitForFinished(30000);
        const QImage page(dir.filePath("page.pbm"));
        // 40 x 30 mm, the page rounded to whole points.
        QVERIFY2(qAbs(page.width() - 320) <= 2 && qAbs(page.height() - 240) <= 2,
                 qPrintable(QDebug::toString(page.size())));
        // Fields without a column keep the values of a new TInsideLabelContent here, and the tool
        // has to arrive at the same QR text.
        TInsideLabelContent expected;
        expected.BatchText = "Z1  A";
        expected.Twist = "S";
        expected.SpindleText = "DT1S01";
        expected.ProdDate = QDate(2023, 6, 13);
        expected.QualityLevel = 1;
        QCOMPARE(decodeQR(page, dir.path()), makeQRText(expected, false));
    }

    void badInputIsRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("broken JSON") << "a.json" << QByteArray("[{") << "标签文件不是JSON数组";
        QTest::newRow("unknown field")
            << "b.json" << QByteArray(R"([{"Colour":"红"}])") << "未知的标签字段：Colour";
        // There is no month 13, so the text has the right shape and still is no date.
        QTest::newRow("bad date") << "c.tsv" << QByteArray("ProdDate\n2023-13-01\n")
                                  << "生产日期不是yyyy-mm-dd格式";
        QTest::newRow("weight not a number") << "d.tsv" << QByteArray("NamedTubeWeight\nabc\n") << "不是整数";
        QTest::newRow("JSON weight with a fraction")
            << "f.json" << QByteArray(R"([{"NamedTubeWeight":31.5}])") << "不是整数";
        // 3000000000 is above 2147483647, the largest 32-bit int; it is a whole number in JSON and
        // must be refused for its size.
        QTest::newRow("JSON weight beyond an integer")
            << "g.json" << QByteArray(R"([{"ActualTubeWeight":3000000000}])") << "不是整数";
        // The header names two columns and the first data line has one; the message gives the
        // label's number and the count found.
        QTest::newRow("missing column") << "e.tsv" << QByteArray("Twist\tTubeColor\nS\n") << "第1个标签有1列";
    }
    void badInputIsRefused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        write(dir.filePath(name), content);
        const Run run = runTool({dir.filePath(name), "--pdf", dir.filePath("out.pdf")});
        // Refusal means exit code 2, a message on standard error and no PDF, so a caller cannot
        // mistake a partial file for a result.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        QVERIFY(!QFile::exists(dir.filePath("out.pdf")));
    }

    // A printer whose driver reports 20 dpi: the tool says why and prints nothing.
    void coarsePrinterIsRefused() {
        PrivateQueue coarse(QStringLiteral("TubrikaCoarseTool"));
        QVERIFY(createCoarseQueue(coarse));
        const Run run = runTool({"--demo", "3", "--printer", coarse.name});
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.errors.contains(coarseQueueRefusal(coarse.name)), qPrintable(run.errors));
        QVERIFY(!QFileInfo::exists(coarse.output));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestLabelDrawTool)
#include "test_label_draw_tool.moc"
