// The statistics window on a private copy of the ERP fixture, with the server's clock set to
// 2023-06-13 03:00 for its session: the first show, the quick periods, the delayed refresh, the
// machine filter, the flags, the statistics page, a day without records, the export and a failing
// query.

#include "stats/query_stat.h"

#include "app/app_identity.h"
#include "erp/DM.h"
#include "stats/detail_dataset.h"
#include "stats/stat_detail_page.h"
#include "stats/stat_result.h"
#include "stats/stat_result_page.h"
#include "tests/erp/erp_test_server.h"
#include "tests/stats/stat_test_records.h"
#include "tests/support/scripted_prompter.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// The tests' own database, created in initTestCase; the statements run as root below have to name
// the same one.
const QString Database = QStringLiteral("tubrika_query_stat");

// Looks a widget up by its object name and type. A missing one ends the run with its name in the
// output, where a null pointer would crash later without saying which widget was meant.
template <class T> T* child(QObject* parent, const char* name) {
    T* c = parent->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

// Joins the machine numbers in listed order, so one comparison covers the filter, the sort and the
// number of rows.
QString machinesOf(const TDetailDataset& d) {
    QStringList m;
    for (int row = 0; row < d.rowCount(); ++row)
        m << d.recordAt(row).machineNum;
    return m.join(QLatin1Char(','));
}

} // namespace

// The tests share one database, one connection and the same six records, while each opens its own
// window. A test that changes stored data therefore has to put it back, as the flags and the
// renamed table are.
class TestQueryStat : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    // Filled by the OnLog handler with the text of each executed statement and emptied before each
    // test, so the counts belong to the test that is running.
    QStringList m_executed;
    // In the order of insertion. The first record lies before the day that loadedWindow lists, so
    // row n of that list has its id at n + 1.
    QList<qint64> m_ids;

    // A shown window that has loaded the previous production day: 2023-06-11 08:00 to 07:59.
    std::unique_ptr<TfmStat> loadedWindow() {
        auto w = std::make_unique<TfmStat>(TOperatorIdentity{QString(), QStringLiteral("李娜")});
        w->show();
        // A failure is passed on as nullptr because QVERIFY holds a plain return and cannot be
        // used in a function with a result. The callers check the pointer first.
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        // Tag becomes 1 when the page holds the result for the current period. The load finishes
        // after show has returned, so the test has to keep the event loop running until then.
        if (!QTest::qWaitFor([&] { return w->detailPage()->Tag == 1; }))
            return nullptr;
        return w;
    }

    int statementsLike(const QString& part) const { return int(m_executed.filter(part).size()); }

private slots:
    // The order matters: the database has to exist before the option file can lead Open to it, and
    // the clock is set on the open connection before a window asks for the time.
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QCOMPARE(ErpTestServer::createFixtureDatabase(Database), QString());
        m_dm = std::make_unique<TfmDM>();
        m_dm->ErpDB.OptionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Database);
        m_dm->ErpDB.Open();
        // Attached after Open and limited to executed statements. The clock and insert statements
        // below are recorded too, and init drops them before the first test.
        m_dm->ErpDB.OnLog = [this](TSQLConnection&, TDBEventType e, const QString& text) {
            if (e == TDBEventType::detExecute)
                m_executed << text;
        };
        // In MariaDB this variable fixes NOW() for the current session alone. It holds as long as
        // the window's queries run on this same connection; a new connection would be back on real
        // time.
        auto clock = fmDM->NewQuery();
        clock->setSQL(QStringLiteral("SET timestamp = UNIX_TIMESTAMP(:now)"));
        clock->ParamByName(QStringLiteral("now")).setText(QStringLiteral("2023-06-13 03:00:00"));
        clock->ExecSQL();

        const auto add = [this](const char* time, const char* machine, int spindles, bool include = true) {
            TestRecord r;
            r.time = QString::fromLatin1(time);
            r.machine = QString::fromLatin1(machine);
            r.spindles = spindles;
            r.include = include;
            // DT records get a spec and weights of their own, so they could not fall into the same
            // statistics group as the BF records.
            if (r.machine.startsWith(QLatin1String("DT"))) {
                r.spec = QStringLiteral("H02黑色");
                r.named = 33;
                r.actual = 34;
            }
            m_ids << insertRecord(r);
        };
        // The records stand around the borders of the production day from 11 June 08:00 to 12 June
        // 07:59. This one is earlier than the day, the last one opens the next day, and the four
        // between belong to it.
        add("2023-06-10 23:00:00", "BF8003", 128);
        add("2023-06-11 09:00:00", "BF8001", 96);
        add("2023-06-11 10:00:00", "BF8008", 128);
        add("2023-06-11 11:00:00", "DT08", 60, false);
        // Falls within the day's last minute. The end is displayed as 07:59, yet a print at
        // 07:59:30 still has to be listed.
        add("2023-06-12 07:59:30", "BF8080", 144);
        add("2023-06-12 08:00:00", "BF8001", 96);
    }

    // m_executed is declared after m_dm and would be destroyed before it. Releasing the connection
    // here keeps its log handler from writing to a list that is gone.
    void cleanupTestCase() { m_dm.reset(); }

    void init() { m_executed.clear(); }

    // Opened at 03:00 on the server's clock, the window lists the production day before the current
    // one (which began yesterday at 08:00); "=今天" then shows the current one, not a day that has not
    // begun.
    void firstShowAndQuickPeriods() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        auto* from = child<QDateTimeEdit>(w.get(), "dtpFrom");
        auto* to = child<QDateTimeEdit>(w.get(), "dtpTo");
        QCOMPARE(from->dateTime(), QDateTime(QDate(2023, 6, 11), QTime(8, 0)));
        QCOMPARE(to->text(), QStringLiteral("2023-06-12 07:59"));
        QCOMPARE(machinesOf(*w->detailPage()->DetailDataset), QStringLiteral("BF8001,BF8008,DT08,BF8080"));
        // Setting up the period on the first show must cost one query, not one for each date field
        // that changes.
        QCOMPARE(statementsLike(QStringLiteral("FROM yt_inside_labels")), 1);

        child<QToolButton>(w.get(), "sbtCurr")->click();
        QCOMPARE(from->dateTime(), QDateTime(QDate(2023, 6, 12), QTime(8, 0)));
        // The dates change during the click, the list later. This wait has a meaning because the
        // click puts Tag back to 0; otherwise the old 1 would end it at once.
        QTRY_COMPARE(w->detailPage()->Tag, 1);
        QCOMPARE(machinesOf(*w->detailPage()->DetailDataset), QStringLiteral("BF8001"));

        child<QRadioButton>(w.get(), "rbMonth")->click();
        QCOMPARE(child<QToolButton>(w.get(), "sbtPrev")->text(), QStringLiteral("<前一月"));
        QCOMPARE(child<QToolButton>(w.get(), "sbtCurr")->text(), QStringLiteral("=本月"));
        QCOMPARE(child<QToolButton>(w.get(), "sbtNext")->text(), QStringLiteral("后一月>"));
        // The production month also runs from 08:00 to 07:59, here from 1 June to 1 July, and so
        // takes in the six records, including the two that lie outside the first day.
        child<QToolButton>(w.get(), "sbtCurr")->click();
        QCOMPARE(from->dateTime(), QDateTime(QDate(2023, 6, 1), QTime(8, 0)));
        QCOMPARE(to->text(), QStringLiteral("2023-07-01 07:59"));
        QTRY_COMPARE(w->detailPage()->Tag, 1);
        QCOMPARE(w->detailPage()->DetailDataset->rowCount(), 6);
    }

    void machineFilterWithoutQuery() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        m_executed.clear();
        QTest::keyClicks(child<QLineEdit>(w.get(), "leMachineNum"), QStringLiteral("08"));
        // Compared straight after typing, without a wait, because the filter works on the copy
        // already loaded.
        QCOMPARE(machinesOf(*w->detailPage()->DetailDataset), QStringLiteral("BF8008,DT08,BF8080"));
        // Waits 200 ms longer than the refresh delay, so a query wrongly started by the typing
        // would have been recorded by now.
        QTest::qWait(TfmStat::DelayToDoMs + 200);
        QCOMPARE(m_executed, QStringList());
    }

    // Ticking a row twice leaves it unchanged; three ticked rows are saved as shown and the list then
    // shows them unchanged.
    void ticksAndSave() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        auto* grid = child<QTableView>(w.get(), "sgDetail");
        auto* save = child<QToolButton>(w.get(), "sbtSaveChangedStatFlag");
        TDetailDataset* d = w->detailPage()->DetailDataset;
        // Sends a real mouse click to the middle of the checkbox cell, so the view's own handling
        // is tested too. The index comes from the grid's model, not from the dataset, because
        // visualRect accepts indexes of the view's own model.
        const auto clickTick = [&](int row) {
            const QModelIndex i = grid->model()->index(row, TDetailDataset::ColStatInclude);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(i).center());
        };
        QVERIFY(!save->isEnabled());
        clickTick(0);
        QVERIFY(save->isEnabled());
        QVERIFY(d->index(0, TDetailDataset::ColMachineNum).data(Qt::FontRole).value<QFont>().bold());
        clickTick(0);
        QVERIFY(!save->isEnabled());
        QVERIFY(!d->index(0, TDetailDataset::ColMachineNum).data(Qt::FontRole).value<QFont>().bold());

        clickTick(0); // BF8001 1 -> 0
        clickTick(2); // DT08   0 -> 1
        clickTick(3); // BF8080 1 -> 0
        ScriptedPrompter prompts;
        m_executed.clear();
        save->click();
        QCOMPARE(prompts.messages(), QStringList());
        QCOMPARE(storedFlag(m_ids.at(1)), 0);
        QCOMPARE(storedFlag(m_ids.at(2)), 1);
        // DT08 goes from 0 to 1, so the save has to write both directions. BF8008 at index 2 was
        // not ticked and must keep its 1.
        QCOMPARE(storedFlag(m_ids.at(3)), 1);
        QCOMPARE(storedFlag(m_ids.at(4)), 0);
        // Three changed rows cost two statements, which fits one for each new value: two rows set
        // to 0 and one set to 1.
        QCOMPARE(statementsLike(QStringLiteral("UPDATE yt_inside_labels")), 2);
        QVERIFY(!save->isEnabled());
        QVERIFY(!d->anyChanged());
        // Tag 0 means that the statistics will be queried when their page is next shown, and so
        // will count with the flags just saved.
        QCOMPARE(w->statPage()->Tag, 0);

        // Back as they were, for the other cases.
        clickTick(0);
        clickTick(2);
        clickTick(3);
        save->click();
        // statisticsPage depends on this: its sum of 368 holds only with BF8001 and BF8080 counted
        // and DT08 left out.
        QCOMPARE(storedFlag(m_ids.at(1)), 1);
        QCOMPARE(storedFlag(m_ids.at(3)), 0);
    }

    // The statistics page is queried when it is first shown; quick changes of its filter cost one query.
    void statisticsPage() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        m_executed.clear();
        child<QTabWidget>(w.get(), "pc")->setCurrentIndex(1);
        QTRY_COMPARE(w->statPage()->Tag, 1);
        TStatResultModel* m = w->statPage()->StatResult;
        // One group and the total row. The three counted BF records share spec and weights and add
        // up to 96 + 128 + 144 = 368; the 60 spindles of DT08 are excluded by its flag.
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(m->index(0, TStatResultModel::ColSumCount).data().toString(), QStringLiteral("368"));
        QVERIFY(m->isTotalRow(1));
        QCOMPARE(m->index(1, TStatResultModel::ColSumCount).data().toString(), QStringLiteral("368"));

        m_executed.clear();
        // Switches back and forth because a click on a radio button that is already checked
        // changes nothing. The three changes fall within the refresh delay, and the filter chosen
        // last is the one queried.
        child<QRadioButton>(w.get(), "rbOnlyDTStat")->click();
        child<QRadioButton>(w.get(), "rbOnlyBFStat")->click();
        child<QRadioButton>(w.get(), "rbOnlyDTStat")->click();
        QTRY_COMPARE(w->statPage()->Tag, 1);
        QCOMPARE(statementsLike(QStringLiteral("GROUP BY")), 1);
        // DT08 does not count: no group and no "合计".
        QCOMPARE(m->rowCount(), 0);
    }

    // A day without records: both grids list one empty row under their titles, the statistics no "合计".
    void nothingFound() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        // Two steps lead from 11 to 13 June at 08:00. The latest record was printed on 12 June at
        // 08:00, so this day is empty.
        child<QToolButton>(w.get(), "sbtNext")->click();
        child<QToolButton>(w.get(), "sbtNext")->click();
        QCOMPARE(child<QDateTimeEdit>(w.get(), "dtpFrom")->dateTime(),
                 QDateTime(QDate(2023, 6, 13), QTime(8, 0)));
        QTRY_COMPARE(w->detailPage()->Tag, 1);
        QCOMPARE(w->detailPage()->DetailDataset->rowCount(), 0);
        child<QTabWidget>(w.get(), "pc")->setCurrentIndex(1);
        QTRY_COMPARE(w->statPage()->Tag, 1);
        QCOMPARE(w->statPage()->StatResult->rowCount(), 0);

        // The grid's model differs from the dataset: it has one row where the dataset has none.
        // That row must be blank in its row header and in all columns, so the joined text is
        // empty.
        for (const char* name : {"sgDetail", "sgStatResult"}) {
            const QAbstractItemModel* listed = child<QTableView>(w.get(), name)->model();
            QCOMPARE(listed->rowCount(), 1);
            QStringList cells{listed->headerData(0, Qt::Vertical).toString()};
            for (int c = 0; c < listed->columnCount(); ++c)
                cells << listed->index(0, c).data().toString();
            QCOMPARE(cells.join(QString()), QString());
        }
    }

    // The export writes the list as shown: filtered, sorted, with its Chinese titles.
    void exportDetailList() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        const QString path = m_dir.filePath(QStringLiteral("明细.csv"));
        QString suggested;
        // Stands in for the file dialog, which would otherwise wait for a user. It keeps the
        // suggested name for the check and returns a path in the temporary directory.
        w->chooseExportFile = [&](const QString& s) {
            suggested = s;
            return path;
        };
        // The filter hides DT08 and the sort puts 144 before 128 and 96, so the file can match
        // only if it follows the grid and not the order of the query.
        QTest::keyClicks(child<QLineEdit>(w.get(), "leMachineNum"), QStringLiteral("BF"));
        auto* grid = child<QTableView>(w.get(), "sgDetail");
        grid->sortByColumn(TDetailDataset::ColSpindles, Qt::DescendingOrder);
        child<QToolButton>(w.get(), "sbtExportDetail")->click();
        QVERIFY(suggested.endsWith(QStringLiteral("明细记录_202306110800-202306120759.csv")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Skips three bytes at the start, the length of a UTF-8 byte order mark, which would
        // otherwise stand before the first title. The last line also ends in a line break, hence
        // the empty last element.
        const QStringList lines = QString::fromUtf8(f.readAll().mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 5); // titles, three rows, the empty end
        QVERIFY(lines.at(0).startsWith(QStringLiteral("严格模式,打印时间,机台号,锭数,")));
        QVERIFY(lines.at(1).contains(QStringLiteral(",BF8080,144,")));
        QVERIFY(lines.at(2).contains(QStringLiteral(",BF8008,128,")));
        QVERIFY(lines.at(3).contains(QStringLiteral(",BF8001,96,所有锭位,B230613-01*S,A12红色,28,28,张伟,")));
    }

    // A failing query is reported; the page stays stale and the cursor is restored.
    void failingQuery() {
        const std::unique_ptr<TfmStat> w = loadedWindow();
        QVERIFY(w);
        // Moving the table aside makes the next query fail while the records survive for the
        // second refresh below.
        QCOMPARE(ErpTestServer::runAsRoot(Database,
                                          QStringLiteral("RENAME TABLE yt_inside_labels TO labels_away")),
                 QString());
        // Has to exist before the click, so that the error message is collected here and not shown
        // in a box that waits for a user.
        ScriptedPrompter prompts;
        child<QToolButton>(w.get(), "sbtRefresh")->click();
        QTRY_COMPARE(prompts.messages().size(), 1);
        QVERIFY(prompts.lastMessage().contains(QStringLiteral("yt_inside_labels")));
        // A failed load must not mark the page as current, or the old list would pass for the
        // result of this refresh.
        QCOMPARE(w->detailPage()->Tag, 0);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(ErpTestServer::runAsRoot(Database,
                                          QStringLiteral("RENAME TABLE labels_away TO yt_inside_labels")),
                 QString());
        // The failure must not block later work: with the table back, the same button loads the
        // day's four records again.
        child<QToolButton>(w.get(), "sbtRefresh")->click();
        QTRY_COMPARE(w->detailPage()->Tag, 1);
        QCOMPARE(w->detailPage()->DetailDataset->rowCount(), 4);
    }
};

// The window under test is made of widgets, so this needs the main that creates a full
// QApplication.
QTEST_MAIN(TestQueryStat)
#include "test_query_stat.moc"
