// The local copy of the detail list: the machine filter and the sort without a query, the ticks of
// "纳入统计" and how rows look for them.

#include "stats/detail_dataset.h"

#include <QColor>
#include <QFont>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The print time is 08:00 plus id minutes, so id 7 gives 08:07:00 and a higher id means a later
// print. The stored and the current flag start out equal, which is what makes a new record count
// as unchanged.
TDetailRecord record(qint64 id, const QString& machine, int spindles = 96, bool include = true,
                     const QString& worker = QStringLiteral("张伟")) {
    TDetailRecord r;
    r.recId = id;
    r.recTime = QDateTime(QDate(2023, 6, 13), QTime(8, 0))
                    .addSecs(60 * id)
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    r.machineNum = machine;
    r.spindles = spindles;
    r.workerName = worker;
    r.storedInclude = include;
    r.statInclude = include;
    return r;
}

// Reads through the model's own rows, so the result shows the filter and the sort order as a view
// would see them. Numbers come back as text.
QStringList column(const TDetailDataset& d, int c) {
    QStringList values;
    for (int row = 0; row < d.rowCount(); ++row)
        values << d.index(row, c).data().toString();
    return values;
}

QModelIndex tick(const TDetailDataset& d, int row) {
    return d.index(row, TDetailDataset::ColStatInclude);
}

} // namespace

// Each test fills its own dataset from made-up records, so the filter, the sort and the ticks are
// checked on the local copy alone.
class TestDetailDataset : public QObject {
    Q_OBJECT

private slots:
    void machineFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("empty") << "" << QStringList{"BF8001", "BF8008", "DT08", "BF8080", "bf8008"};
        // The typed text may stand anywhere: BF8080 matches in the middle and DT08 at the end.
        // BF8001 has an 8 and zeros but no 0 directly followed by 8, so it drops out.
        QTest::newRow("08 anywhere in the number")
            << "08" << QStringList{"BF8008", "DT08", "BF8080", "bf8008"};
        QTest::newRow("blanks around") << " 08 " << QStringList{"BF8008", "DT08", "BF8080", "bf8008"};
        QTest::newRow("letter case as typed") << "bf" << QStringList{"bf8008"};
        QTest::newRow("no match") << "9" << QStringList{};
    }
    void machineFilter() {
        QFETCH(QString, typed);
        QFETCH(QStringList, listed);
        TDetailDataset d;
        d.setRecords({record(1, "BF8001"), record(2, "BF8008"), record(3, "DT08"), record(4, "BF8080"),
                      record(5, "bf8008")});
        d.setMachineFilter(typed);
        QCOMPARE(column(d, TDetailDataset::ColMachineNum), listed);
        QCOMPARE(d.records().size(), 5); // the copy itself stays whole
    }

    void toggleTwiceReturnsToUnchanged() {
        TDetailDataset d;
        d.setRecords({record(1, "BF8001"), record(2, "BF8002", 96, false)});
        QSignalSpy changed(&d, &TDetailDataset::changedFlagsChanged);

        // Goes through setData with the check state role, the way a view passes on a click in a
        // checkbox.
        QVERIFY(d.setData(tick(d, 0), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(d.anyChanged());
        QVERIFY(tick(d, 0).data(Qt::FontRole).value<QFont>().bold());
        // Lists the records whose flag differs from the stored one, with the new value. Record 2
        // is excluded but was stored so, and does not appear.
        QCOMPARE(d.changedFlags(), (QVector<TStatFlagChange>{{1, false}}));
        // The newest signal's argument says whether something is still changed: true after the
        // first toggle, false once the second has restored the stored value.
        QCOMPARE(changed.takeLast().at(0).toBool(), true);

        QVERIFY(d.setData(tick(d, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!d.anyChanged());
        QVERIFY(!tick(d, 0).data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(changed.takeLast().at(0).toBool(), false);
        QCOMPARE(tick(d, 0).data().toString(), QStringLiteral("1"));
    }

    // Excluded rows are italic grey, lighter when selected; a changed row is bold as well.
    void rowLooks() {
        TDetailDataset d;
        d.setRecords({record(1, "BF8001"), record(2, "BF8002", 96, false)});
        const QModelIndex counted = d.index(0, TDetailDataset::ColMachineNum);
        const QModelIndex excluded = d.index(1, TDetailDataset::ColMachineNum);
        // A counted, unchanged row returns invalid values for both roles, which leaves the view to
        // its own colour and font.
        QVERIFY(!counted.data(Qt::ForegroundRole).isValid());
        QVERIFY(!counted.data(Qt::FontRole).isValid());
        QCOMPARE(excluded.data(Qt::ForegroundRole).value<QColor>(), QColor(102, 102, 102));
        QCOMPARE(excluded.data(TDetailDataset::SelectedForegroundRole).value<QColor>(),
                 QColor(204, 204, 204));
        QVERIFY(excluded.data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(!excluded.data(Qt::FontRole).value<QFont>().bold());

        // Row 0 was counted, so one toggle makes it excluded and changed at once. It must show
        // both marks together, italic for the first and bold for the second.
        d.toggleStatInclude(0); // now excluded and changed
        const QFont font = counted.data(Qt::FontRole).value<QFont>();
        QVERIFY(font.italic());
        QVERIFY(font.bold());
        QCOMPARE(counted.data(Qt::ForegroundRole).value<QColor>(), QColor(102, 102, 102));
    }

    // Numbers sort as numbers, equal values keep rec_id order both ways, and the sort outlives a
    // filter change and a new result.
    void sortByColumn() {
        TDetailDataset d;
        d.setRecords({record(1, "BF8001", 100), record(2, "BF8002", 9), record(3, "BF8003", 10),
                      record(4, "DT01", 9)});
        d.sort(TDetailDataset::ColSpindles, Qt::AscendingOrder);
        // By number the spindles run 9, 9, 10, 100. Compared as text, 10 and 100 would come before
        // 9 and the ids would read 3, 1, 2, 4.
        QCOMPARE(column(d, TDetailDataset::ColRecId), (QStringList{"2", "4", "3", "1"}));
        d.sort(TDetailDataset::ColSpindles, Qt::DescendingOrder);
        // Not the ascending list reversed: of the two records with 9 spindles, id 2 still precedes
        // id 4.
        QCOMPARE(column(d, TDetailDataset::ColRecId), (QStringList{"1", "3", "2", "4"}));

        d.setMachineFilter(QStringLiteral("BF"));
        QCOMPARE(column(d, TDetailDataset::ColRecId), (QStringList{"1", "3", "2"}));
        // The new records arrive with 5 and then 50 spindles; the descending sort set earlier puts
        // id 8 first. Both contain BF, so the filter lets them through.
        d.setRecords({record(7, "BF8007", 5), record(8, "BF8008", 50)});
        QCOMPARE(column(d, TDetailDataset::ColRecId), (QStringList{"8", "7"}));

        // Column -1 takes the sort away. The records given as 9, 8 are then listed by rec_id as 8,
        // 9.
        d.sort(-1, Qt::AscendingOrder);
        d.setRecords({record(9, "BF8009", 5), record(8, "BF8008", 50)});
        QCOMPARE(column(d, TDetailDataset::ColRecId), (QStringList{"8", "9"}));
    }

    // Ticks live in the local copy: a machine filter hides a ticked row without losing it, and a
    // save makes the copy hold what the database now holds.
    void ticksAndSavedFlagsInTheCopy() {
        TDetailDataset d;
        d.setRecords({record(1, "BF8001"), record(2, "BF8002"), record(3, "DT01", 60, false)});
        // toggleStatInclude takes a row of the current list, not an id. With no filter set yet,
        // rows 0 and 2 are ids 1 and 3.
        d.toggleStatInclude(0);
        d.toggleStatInclude(2);
        d.setMachineFilter(QStringLiteral("DT"));
        QCOMPARE(d.rowCount(), 1);
        // Id 1 is hidden by the DT filter at this point and must still be among the changes, or a
        // save would leave its tick out.
        const QVector<TStatFlagChange> changes = d.changedFlags();
        QCOMPARE(changes, (QVector<TStatFlagChange>{{1, false}, {3, true}}));

        // Takes the saved values over as the stored ones. Nothing differs any more, and both flag
        // columns below read 0, 1, 1.
        d.acceptSaved(changes);
        QVERIFY(!d.anyChanged());
        d.setMachineFilter(QString());
        QCOMPARE(column(d, TDetailDataset::ColStoredStatInclude), (QStringList{"0", "1", "1"}));
        QCOMPARE(column(d, TDetailDataset::ColStatInclude), (QStringList{"0", "1", "1"}));
    }
};

// The full main is needed here because QFont requires a GUI application object.
QTEST_MAIN(TestDetailDataset)
#include "test_detail_dataset.moc"
