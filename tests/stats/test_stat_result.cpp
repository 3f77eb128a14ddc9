// The statistics rows with their "合计" row, the rows a grid lists for them (one empty row for a result
// without rows), and the CSV file a grid is exported to.

#include "stats/csv_export.h"
#include "stats/detail_dataset.h"
#include "stats/grid_rows.h"
#include "stats/stat_result.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Hand-made groups and records are put into the statistics and detail models and read back in
// three ways: from the model itself, through TGridRows, and as CSV text split up again by
// parseCsv. The helpers supply the sample rows and decide what counts as an empty row. Each test
// builds its own models, and where a grid is involved it is attached before the data changes, so
// that it has to follow them.
TStatGroup group(const QString& spec, int named, qint64 sum, std::optional<double> avg,
                 std::optional<int> min = std::nullopt, std::optional<int> max = std::nullopt) {
    TStatGroup g;
    g.tubeSpec = spec;
    g.namedWeight = named;
    g.sumCount = sum;
    g.avgWeight = avg;
    g.minWeight = min;
    g.maxWeight = max;
    g.cyList = QStringLiteral("B230613-01*S,B230613-05*Z");
    g.machines = QStringLiteral("BF8001,BF8002");
    return g;
}

QString text(const QAbstractItemModel& m, int row, int column) {
    return m.index(row, column).data().toString();
}

// The row shows nothing: no text, colour, font or tick, no row number, nothing to select or click.
bool blankRow(const QAbstractItemModel& m, int row) {
    // The row number comes from the vertical header, not from a cell, so it is checked separately.
    if (!m.headerData(row, Qt::Vertical).toString().isEmpty())
        return false;
    for (int c = 0; c < m.columnCount(); ++c) {
        const QModelIndex i = m.index(row, c);
        if (!i.isValid() || !i.data().toString().isEmpty())
            return false;
        // Only an invalid value counts as nothing: a valid check state would draw a tick box even
        // when it is unchecked.
        for (int role : {Qt::FontRole, Qt::ForegroundRole, Qt::BackgroundRole, Qt::CheckStateRole})
            if (i.data(role).isValid())
                return false;
        // One of these flags is enough to fail the row; other flags are not looked at.
        if (i.flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable))
            return false;
    }
    return true;
}

TDetailRecord detail(qint64 id, const QString& machine) {
    TDetailRecord r;
    r.recId = id;
    r.machineNum = machine;
    // Both flags get the same value, so the shown state does not differ from the stored one.
    r.statInclude = r.storedInclude = true;
    return r;
}

// Splits CSV text into rows of fields (quoted fields may hold commas, quotes and line breaks).
QList<QStringList> parseCsv(const QString& csv) {
    // A row is added only when its CRLF is reached, and text after the last one is dropped. The
    // row counts in the tests therefore also prove that the export ends its last row with a line
    // break.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const QChar c = csv.at(i);
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote, and the second is
            // skipped. This must be tested before the closing quote, or the field would end too
            // early: "a""b" reads as a"b.
            if (c == QLatin1Char('"') && i + 1 < csv.size() && csv.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            // The field is cleared for the next one; the last field of a row has no comma after it
            // and is added at the CRLF.
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < csv.size() && csv.at(i + 1) == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

} // namespace

class TestStatResult : public QObject {
    Q_OBJECT

private slots:
    void averageText_data() {
        QTest::addColumn<double>("average");
        // When this is true, the average column is ignored and an empty optional is passed.
        QTest::addColumn<bool>("none");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one decimal") << 28.125 << false << "28.1";
        // Rounding carries into the whole number, and the decimal stays even when it is zero.
        QTest::newRow("rounded up") << 29.96 << false << "30.0";
        QTest::newRow("whole") << 31.0 << false << "31.0";
        QTest::newRow("no weighed spindle") << 0.0 << true << "0.0";
    }
    void averageText() {
        QFETCH(double, average);
        QFETCH(bool, none);
        QFETCH(QString, shown);
        QCOMPARE(TStatResultModel::averageText(none ? std::nullopt : std::optional<double>(average)), shown);
    }

    void totalRowOnlyWithGroups() {
        TStatResultModel m;
        m.setGroups(
            {group("A12红色", 28, 202, 28.125, 27, 30), group("B07蓝色", 30, 0, std::nullopt, 31, 31)});
        // Two groups and the total row, which is the last one; its sum is 202 + 0.
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(text(m, 0, TStatResultModel::ColAvgWeight), QStringLiteral("28.1"));
        QCOMPARE(text(m, 1, TStatResultModel::ColAvgWeight), QStringLiteral("0.0"));
        QCOMPARE(text(m, 2, TStatResultModel::ColTubeSpec), TStatResultModel::TotalText);
        QCOMPARE(text(m, 2, TStatResultModel::ColNamedWeight), QString());
        QCOMPARE(text(m, 2, TStatResultModel::ColSumCount), QStringLiteral("202"));
        const QModelIndex total = m.index(2, TStatResultModel::ColTubeSpec);
        QVERIFY(total.data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(total.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 255, 0));
        QCOMPARE(total.data(Qt::BackgroundRole).value<QColor>(), QColor(0, 102, 102));
        // The role may also hold a vertical alignment, so only the horizontal part is compared.
        QCOMPARE(total.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
        QVERIFY(!m.index(0, TStatResultModel::ColTubeSpec).data(Qt::BackgroundRole).isValid());

        m.setGroups({});
        QCOMPARE(m.rowCount(), 0);
    }

    // The grids list a result without rows as one empty row under the titles, the statistics with no
    // "合计"; rows found take its place and it comes back when they go.
    void gridsListOneEmptyRowForNothing() {
        TStatResultModel stat;
        TGridRows statRows(&stat);
        // The tester listens to the signals of the grid model from here on and fails the test when
        // they do not agree with its rows.
        QAbstractItemModelTester statTester(&statRows,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(statRows.rowCount(), 1);
        QVERIFY(blankRow(statRows, 0));
        stat.setGroups({group("A12红色", 28, 202, 28.125, 27, 30)});
        // The group and its total; the empty row must be gone, or there would be three.
        QCOMPARE(statRows.rowCount(), 2);
        QCOMPARE(text(statRows, 0, TStatResultModel::ColSumCount), QStringLiteral("202"));
        QCOMPARE(text(statRows, 1, TStatResultModel::ColTubeSpec), TStatResultModel::TotalText);
        QCOMPARE(statRows.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
        stat.setGroups({});
        QCOMPARE(statRows.rowCount(), 1);
        QVERIFY(blankRow(statRows, 0));

        TDetailDataset details;
        TGridRows detailRows(&details);
        QAbstractItemModelTester detailTester(&detailRows,
                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
        details.setRecords({detail(1, "BF8001"), detail(2, "DT08")});
        QCOMPARE(detailRows.rowCount(), 2);
        QVERIFY(detailRows.index(1, TDetailDataset::ColStatInclude).flags() & Qt::ItemIsUserCheckable);
        // Neither BF8001 nor DT08 contains a 9, so the list is empty although the model still
        // holds two records.
        details.setMachineFilter(QStringLiteral("9"));
        QCOMPARE(detailRows.rowCount(), 1);
        QVERIFY(blankRow(detailRows, 0));
        // Sorting and replacing the records while nothing is listed must leave the one empty row
        // in place.
        details.sort(TDetailDataset::ColMachineNum, Qt::DescendingOrder);
        details.setRecords({});
        QCOMPARE(detailRows.rowCount(), 1);
        QVERIFY(blankRow(detailRows, 0));
        // The filter has to go first, since BF8003 does not contain a 9 either.
        details.setMachineFilter(QString());
        details.setRecords({detail(3, "BF8003")});
        // The row count is 1 with or without a record, so the text is what shows that the empty
        // row was replaced.
        QCOMPARE(text(detailRows, 0, TDetailDataset::ColMachineNum), QStringLiteral("BF8003"));
        QCOMPARE(detailRows.rowCount(), 1);
    }

    // Rows inserted into an empty model or removed down to none move the empty row consistently.
    void emptyRowFollowsInsertsAndRemovals() {
        QStandardItemModel source(0, 2);
        TGridRows rows(&source);
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(blankRow(rows, 0));
        // The first insert replaces the empty row, so the count stays at 1; the second makes it 2.
        source.appendRow({new QStandardItem(QStringLiteral("a")), new QStandardItem(QStringLiteral("b"))});
        source.appendRow({new QStandardItem(QStringLiteral("c")), new QStandardItem(QStringLiteral("d"))});
        QCOMPARE(rows.rowCount(), 2);
        QCOMPARE(text(rows, 1, 0), QStringLiteral("c"));
        // Both rows go in a single removal, so the grid passes straight from two rows to the empty
        // one.
        source.removeRows(0, 2);
        QCOMPARE(rows.rowCount(), 1);
        QVERIFY(blankRow(rows, 0));
    }

    // The export as a spreadsheet reads it: byte-order mark, Chinese text, one-line titles, quoted
    // fields, the "合计" row.
    void csvReadsBack() {
        TStatResultModel m;
        // The comma, the quotes and the line break each force the field to be quoted, and the
        // quotes inside it to be doubled.
        TStatGroup odd = group(QStringLiteral("C03绿色, \"特\"\n号"), 26, 72, 25.5, 25, 26);
        m.setGroups({group("A12红色", 28, 202, 28.125, 27, 30), odd});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("统计.csv"));
        CsvExport::writeFile(path, m, TStatResultModel::shownColumns());

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // The mark is three bytes long and is cut off before decoding, or it would stick to the
        // first title.
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
        // The titles, two groups and the total; the line break inside the quoted field must not
        // add a row.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0),
                 (QStringList{"纸管代码和颜色", "工艺克重", "合计锭数", "最小称量克重", "最大称量克重",
                              "称量克重加权平均", "包纱批号*捻向", "机台号列表"}));
        QCOMPARE(rows.at(1), (QStringList{"A12红色", "28", "202", "27", "30", "28.1",
                                          "B230613-01*S,B230613-05*Z", "BF8001,BF8002"}));
        QCOMPARE(rows.at(2).at(0), odd.tubeSpec);
        // 202 + 72 = 274; the total has no weights and no lists.
        QCOMPARE(rows.at(3), (QStringList{"合计", "", "274", "", "", "", "", ""}));
    }

    // The detail list exports the columns it shows, rows as filtered and sorted.
    void csvOfDetailListAsShown() {
        TDetailDataset d;
        QVector<TDetailRecord> records;
        for (int i = 1; i <= 3; ++i) {
            TDetailRecord r;
            r.recId = i;
            r.recTime = QStringLiteral("2023-06-13 09:0%1:00").arg(i);
            // The records are BF8001 with 10 spindles, DT01 with 20 and BF8003 with 30, the last
            // one not counted.
            r.machineNum = i == 2 ? QStringLiteral("DT01") : QStringLiteral("BF800%1").arg(i);
            r.spindles = 10 * i;
            r.workerName = QStringLiteral("李娜");
            r.statInclude = r.storedInclude = i != 3;
            records << r;
        }
        d.setRecords(records);
        d.setMachineFilter(QStringLiteral("BF"));
        // The filter drops DT01 and the descending order puts BF8003 first, so the export must
        // follow the view and not the order of the records.
        d.sort(TDetailDataset::ColSpindles, Qt::DescendingOrder);
        const QList<QStringList> rows =
            parseCsv(QString::fromUtf8(CsvExport::csvOf(d, TDetailDataset::shownColumns()).mid(3)));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).size(), 11);
        QCOMPARE(rows.at(0).first(), QStringLiteral("严格模式"));
        QCOMPARE(rows.at(0).last(), QStringLiteral("纳入统计"));
        // The time is exported without its seconds.
        QCOMPARE(rows.at(1).mid(1, 3), (QStringList{"2023-06-13 09:03", "BF8003", "30"}));
        QCOMPARE(rows.at(1).last(), QStringLiteral("0"));
        QCOMPARE(rows.at(2).mid(1, 3), (QStringList{"2023-06-13 09:01", "BF8001", "10"}));
        QCOMPARE(rows.at(2).at(9), QStringLiteral("李娜"));
    }
};

// This main creates an application object before the tests run, which QFont needs.
QTEST_MAIN(TestStatResult)
#include "test_stat_result.moc"
