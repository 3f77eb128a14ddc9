// The road of one print through the main window: a machine typed, its tubes weighed through the
// scale simulator, the labels printed on a private CUPS queue and the records in the ERP fixture.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "devices/scale_config.h"
#include "erp/db_messages.h"
#include "label/label_draw.h"
#include "station/label_input_panel.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "station/machine_panel.h"
#include "records/print_journal.h"
#include "station/print_workflow.h"
#include "label/qr_payload.h"
#include "station/spindle_tree.h"
#include "tests/devices/scale_pty.h"
#include "tests/label/test_label_draw_support.h"
#include "tests/station/test_main_support.h"
#include "tests/support/cups_env.h"
#include "tests/support/private_queue.h"
#include "tests/support/scripted_prompter.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace MainWindowTest;

namespace {

// Handed to useFixtureDatabase in initTestCase. init() does not clear the tables between tests, so
// a test that counts records notes lastRecId() first and reads only the rows above it.
const QString Database = QStringLiteral("tubrika_main_print");

// Blocks until the program ends, for at most 120000 ms (two minutes), and returns its standard
// output only. The exit code is not reported; a pdftoppm that produced nothing shows up later as a
// null page image.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The columns of one label record that the tests compare. The two flags start at -1, so a field
// that was never filled matches neither of the expected values 0 and 1.
struct Row {
    QString workerName, labelType, machineNum, cyNo, cyTwist, spindlesText, tubeSpec;
    int spindles = 0, named = 0, actual = 0, statInclude = -1, strictMode = -1;
    bool cardNoNull = false;
};

// The bound is exclusive and the order is by rec_id, so passing the lastRecId() taken before a
// print yields just the records of that print, oldest first.
QList<Row> rowsAfter(int recId) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT * FROM yt_inside_labels WHERE rec_id > :id ORDER BY rec_id"));
    q->ParamByName(QStringLiteral("id")).setInteger(recId);
    q->Open();
    QList<Row> rows;
    for (; !q->eof(); q->next()) {
        Row r;
        auto text = [&](const char* name) { return q->fieldByName(QString::fromLatin1(name)).asString(); };
        auto number = [&](const char* name) { return q->fieldByName(QString::fromLatin1(name)).asInteger(); };
        // Only the NULL state of card_no is kept; its value is not read.
        r.cardNoNull = q->fieldByName(QStringLiteral("card_no")).isNull();
        r.workerName = text("worker_name");
        r.labelType = text("label_type");
        r.machineNum = text("machine_num");
        r.cyNo = text("cy_no");
        r.cyTwist = text("cy_twist");
        r.spindles = number("spindles");
        r.spindlesText = text("spindles_text");
        r.tubeSpec = text("tube_spec");
        r.named = number("tube_named_weight");
        r.actual = number("tube_actual_weight");
        r.statInclude = number("stat_include");
        r.strictMode = number("strict_mode");
        rows.append(r);
    }
    return rows;
}

// COALESCE turns the NULL that MAX gives on an empty table into 0, so rowsAfter() has a usable
// lower bound even before the first record. Call it before the print is triggered, otherwise the
// new rows fall below the bound.
int lastRecId() {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT COALESCE(MAX(rec_id), 0) AS id FROM yt_inside_labels"));
    q->Open();
    return q->fieldByName(QStringLiteral("id")).asInteger();
}

// Only the eight spindles of the first section of the upper L side stay chosen.
void chooseFirstSection(TfmMain& window) {
    TSpindleTree* tree = window.machinePanel()->spindleTree();
    // This relies on a tree with everything checked, as loadAndWeigh leaves it: toggling the root
    // then clears the whole tree, and the second toggle checks the one section. From an empty tree
    // the same two steps would end in a different selection, which the count of 8 would catch.
    tree->toggleNode(tree->root());
    tree->toggleNode(tree->findNode(QStringLiteral("第1节")));
    QCOMPARE(tree->checkedCount(), 8);
}

} // namespace

// Drives the real main window through its child widgets and checks a print from three sides: the
// prompts shown, the PDF the queue wrote and the database rows. The database, scale simulator and
// print queue are set up once in initTestCase and shared, while each test builds its own window. A
// test usually loads and weighs a machine, queues its answers in a ScriptedPrompter, notes the
// last record id and then clicks the print button.
class TestMainPrint : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<ScalePty> m_scale;
    std::unique_ptr<PrivateQueue> m_queue;

    // The printer queue, its paper (3 x 2 labels) and the scale port; four tubes of 31 g.
    TestEnv::Settings settings(const QString& printer = QString()) const {
        // An empty argument selects the private queue. Both m_queue and m_scale are dereferenced
        // here, so initTestCase must have created them first.
        return {{LabelSheetKeys::Printer, printer.isEmpty() ? m_queue->name : printer},
                {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40")},
                {LabelSheetKeys::Columns, QStringLiteral("3")},
                {LabelSheetKeys::Rows, QStringLiteral("2")},
                {LabelSheetKeys::GapH, QStringLiteral("0.2")},
                {LabelSheetKeys::GapV, QStringLiteral("0.2")},
                {ScaleConfig::PortKey, m_scale->port()},
                {ScaleConfig::TubeCountKey, QStringLiteral("4")}};
    }

    // The machine with the plan of today: sheet 1005, upper layer Z in F20紫色 (31 g), lower layer
    // S in F21粉色 (32 g); both layers weighed through the simulator.
    void loadAndWeigh(TfmMain& window) {
        // The 256 checked spindles are 2 sides x 8 sections x 2 layers x 8 spindles, which leaves
        // 128 for each layer.
        enterMachine(window, QStringLiteral("8003"));
        QCOMPARE(window.machinePanel()->spindleTree()->checkedCount(), 256);
        // The simulator reports 124.0 for the four tubes set in settings(), and 124 / 4 = 31 per
        // tube. The leading space belongs to the label's text. The lower tube has a nominal weight
        // of 32, so its deviation of 1 g still counts as passing.
        QCOMPARE(child<QLabel>(&window, "lbActualTubeWeightU")->text(), QStringLiteral(" 31"));
        QCOMPARE(child<QLabel>(&window, "lbActualTubeWeightL")->text(), QStringLiteral(" 31"));
        QCOMPARE(child<QLabel>(&window, "lbWeightWarning")->text(),
                 QStringLiteral("上层纸管克重偏差合格; 下层纸管克重偏差合格"));
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        // A failure in initTestCase makes Qt Test skip the test functions, so an absent fixture is
        // reported once here and not as a series of unrelated failures.
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
        m_dm = std::make_unique<TfmDM>();
        const QString error = useFixtureDatabase(Database, m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_queue = std::make_unique<PrivateQueue>(QStringLiteral("TubrikaMainTest"));
        QVERIFY(m_queue->create());
        m_scale = std::make_unique<ScalePty>();
        QVERIFY2(m_scale->isUp(), qPrintable(m_scale->error()));
        // Four tubes of 31 g, over and over; the weighing dialogs take what they find.
        m_scale->simulate({QStringLiteral("stable:124.0*4")}, 60, 0, {QStringLiteral("--loop")});
    }

    // Ends the simulator while the other fixtures still exist. The rest are destroyed with the
    // members in reverse order of declaration: the queue, the data module, then the temporary
    // directory.
    void cleanupTestCase() { m_scale.reset(); }

    // Runs before every test function and every data row. Without it, waitForOutput() could be
    // satisfied by the previous print, and the tests that expect no output would find an old file.
    void init() { QFile::remove(m_queue->output); }

    void strictPrintOfAWholeMachine() {
        const std::unique_ptr<TfmMain> window = readyWindow({}, settings());
        QVERIFY(window);
        loadAndWeigh(*window);
        ScriptedPrompter prompts;
        // The answer must be waiting before the click, because click() runs the print handler
        // directly and returns only after it.
        prompts.answerInput(QStringLiteral("王五"));
        const int before = lastRecId();
        child<QToolButton>(window.get(), "sbtPrint")->click();
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QVERIFY2(m_queue->waitForOutput(), "the queue wrote no output");

        const QVector<TInsideLabelContent> labels = window->preview()->labels();
        QCOMPARE(labels.size(), 256);
        QCOMPARE(labels.first().SpindleText, QStringLiteral("BF8003L01S01"));
        QCOMPARE(labels.first().PrintedBy, QStringLiteral("王五"));
        QCOMPARE(labels.last().SpindleText, QStringLiteral("BF8003R08X08"));
        // Rounds up to whole sheets of six labels: 261 / 6 = 43. The 43rd sheet carries only 256 -
        // 252 = 4 labels.
        const int sheets = (256 + 5) / 6;
        QCOMPARE(m_queue->pages(), sheets);
        QTemporaryDir pages;
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-mono"),
                                         m_queue->output, pages.filePath(QStringLiteral("page"))});
        LabelSheet sheet = LabelDrawTest::sheet3x2();
        // The same 0.2 gap and 3 x 2 layout as in settings(); with other values the cells cut out
        // below would not line up with the printed labels.
        const int gap = printDots(203, 0.2);
        // The last sheet is printed first.
        for (int page = 0; page < sheets; ++page) {
            // pdftoppm pads page numbers to the width of the highest one, so 43 pages are named
            // page-01.pbm to page-43.pbm.
            const QImage image(
                pages.filePath(QStringLiteral("page-%1.pbm").arg(page + 1, 2, 10, QLatin1Char('0'))));
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("page %1").arg(page + 1)));
            // Page 0 holds the last sheet: (43 - 1 - 0) * 6 = 252, so labels 252 to 255, and the
            // loop below stops at k = 4. Page 42 gives 0, the first six labels.
            const int first = (sheets - 1 - page) * 6;
            for (int k = 0; k < 6 && first + k < labels.size(); ++k) {
                const QRect cell =
                    sheetCells(sheet.PaperRect, 3, 2, gap, gap).cell(sheet.PaperRect, 3, k, gap, gap);
                // Reading the code back from the rendered cell proves both the content of a label
                // and its position on the sheet.
                QCOMPARE(LabelDrawTest::decodeQR(image.copy(cell), pages.path()),
                         makeQRText(labels[first + k], false));
            }
        }

        const QList<Row> rows = rowsAfter(before);
        // One print of the whole machine leaves one record per layer, the upper one first.
        QCOMPARE(rows.size(), 2);
        const struct {
            QString twist, text, tube;
            int named;
        } layers[] = {{"Z", "所有上层锭位", "F20紫色", 31}, {"S", "所有下层锭位", "F21粉色", 32}};
        for (int i = 0; i < 2; ++i) {
            const Row& r = rows[i];
            QVERIFY(r.cardNoNull);
            QCOMPARE(r.workerName, QStringLiteral("王五"));
            QCOMPARE(r.labelType, QStringLiteral("包覆内标签"));
            QCOMPARE(r.machineNum, QStringLiteral("BF8003"));
            QCOMPARE(r.cyNo, QStringLiteral("B230613-05"));
            QCOMPARE(r.cyTwist, layers[i].twist);
            QCOMPARE(r.spindles, 128);
            QCOMPARE(r.spindlesText, layers[i].text);
            QCOMPARE(r.tubeSpec, layers[i].tube);
            QCOMPARE(r.named, layers[i].named);
            QCOMPARE(r.actual, 31);
            QCOMPARE(r.statInclude, 1);
            QCOMPARE(r.strictMode, 1);
        }
        // Nothing waits in the journal once the records are in the database, and the name typed
        // for this print has been forgotten.
        QVERIFY(window->printJournal().pending().isEmpty());
        QVERIFY(window->operatorIdentity().OperatorName.isEmpty());
    }

    // A page switch empties the weights; the warning no longer reports the weighing that passed.
    void resetDropsThePassingVerdict() {
        const std::unique_ptr<TfmMain> window = readyWindow({}, settings());
        QVERIFY(window);
        loadAndWeigh(*window);
        child<QTabWidget>(window.get(), "pcMachineSpindles")->setCurrentIndex(1);
        QCOMPARE(child<QLabel>(window.get(), "lbWeightWarning")->text(), QStringLiteral("纸管还没称重"));
    }

    // Free mode asks first; with OK it prints without weight checks and returns to strict mode.
    void freeModePrint_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void freeModePrint() {
        QFETCH(bool, confirmed);
        const std::unique_ptr<TfmMain> window = readyWindow({}, settings());
        QVERIFY(window);
        loadAndWeigh(*window);
        chooseFirstSection(*window);
        ScriptedPrompter prompts;
        prompts.answerInput(QStringLiteral("赵六")); // unlocking
        auto* lock = child<QCheckBox>(window.get(), "chbLockSettings");
        lock->click();
        // The lock has to be opened first: while it is checked the mode buttons are disabled, and
        // click() on a disabled button does nothing. Choosing free mode closes the lock again.
        child<QRadioButton>(window.get(), "rbFreeMode")->click();
        QVERIFY(lock->isChecked());
        // The name given for unlocking does not carry over to the print, so it is queued a second
        // time.
        prompts.answerInput(QStringLiteral("赵六")); // printing
        prompts.answerConfirm(confirmed);
        const int before = lastRecId();
        child<QToolButton>(window.get(), "sbtPrint")->click();

        QCOMPARE(prompts.questions(), QStringList{freeModePrintQuestion()});
        QCOMPARE(prompts.shown().last().caption, QStringLiteral("操作确认"));
        QCOMPARE(prompts.shown().last().kind, Prompter::Kind::Warning);
        // Only a confirmed print goes back to strict mode; after Cancel the window stays in free
        // mode.
        QCOMPARE(child<QRadioButton>(window.get(), "rbStrictMode")->isChecked(), confirmed);
        QVERIFY(lock->isChecked());
        QVERIFY(!child<QWidget>(window.get(), "rbFreeMode")->isEnabled());
        const QList<Row> rows = rowsAfter(before);
        if (!confirmed) {
            QVERIFY(rows.isEmpty());
            QVERIFY(!QFileInfo::exists(m_queue->output));
            return;
        }
        QVERIFY2(m_queue->waitForOutput(), "the queue wrote no output");
        // Eight labels at six per sheet need two pages.
        QCOMPARE(m_queue->pages(), 2);
        // All eight spindles lie in the upper layer, hence one record. Its text is a range, not
        // the phrase used for a complete layer.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].spindles, 8);
        QCOMPARE(rows[0].spindlesText, QStringLiteral("L01S01~L01S08"));
        QCOMPARE(rows[0].statInclude, 0);
        QCOMPARE(rows[0].strictMode, 0);
        QCOMPARE(rows[0].workerName, QStringLiteral("赵六"));
    }

    // A typed name is asked again at the next print; the admin switch's name stays.
    void operatorNameAfterThePrint_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("nameAfter");
        QTest::newRow("typed name") << QStringList() << QStringLiteral("孙七") << QStringLiteral("孙七")
                                    << QString();
        QTest::newRow("admin switch")
            << QStringList{"-admin"} << QString() << QStringLiteral("管理员") << QStringLiteral("管理员");
    }
    void operatorNameAfterThePrint() {
        QFETCH(QStringList, options);
        QFETCH(QString, typed);
        QFETCH(QString, recorded);
        QFETCH(QString, nameAfter);
        const std::unique_ptr<TfmMain> window = readyWindow(options, settings());
        QVERIFY(window);
        loadAndWeigh(*window);
        chooseFirstSection(*window);
        ScriptedPrompter prompts;
        // The admin row types nothing, so no answer is queued. The check for unused answers below
        // shows that a typed name was really asked for.
        if (!typed.isEmpty())
            prompts.answerInput(typed);
        const int before = lastRecId();
        child<QToolButton>(window.get(), "sbtPrint")->click();
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QCOMPARE(prompts.unusedAnswers(), 0);
        QVERIFY2(m_queue->waitForOutput(), "the queue wrote no output");
        const QList<Row> rows = rowsAfter(before);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].workerName, recorded);
        // A null QString compares equal to an empty one, so the first data row expects the name to
        // be cleared.
        QCOMPARE(window->operatorIdentity().OperatorName, nameAfter);
    }

    // A checked batch on a printer that cannot print: the printer's message, nothing printed or kept.
    void stoppedPrinterAbandonsThePrint() {
        const std::unique_ptr<TfmMain> window = readyWindow(
            {}, settings(TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("stopped_printer"))));
        QVERIFY(window);
        loadAndWeigh(*window);
        ScriptedPrompter prompts;
        prompts.answerInput(QStringLiteral("王五"));
        const int before = lastRecId();
        child<QToolButton>(window.get(), "sbtPrint")->click();
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY(rowsAfter(before).isEmpty());
        QVERIFY(window->printJournal().pending().isEmpty());
        QVERIFY(window->isEnabled());
    }

    // Strict mode refuses a layer that was not weighed.
    void unweighedLayerIsRefused() {
        const std::unique_ptr<TfmMain> window = readyWindow({}, settings());
        QVERIFY(window);
        // Stopped before the machine is typed, because entering it opens the weighing dialogs.
        m_scale->stopSimulator();
        ModalWatch watch; // nothing is weighed: each weighing dialog is cancelled
        enterMachine(*window, QStringLiteral("8003"));
        QCOMPARE(watch.seen, (QStringList{"TdlgWeighting 上层纸管称重", "TdlgWeighting 下层纸管称重"}));
        // The simulator is shared, so it is started again for the tests that follow. By now both
        // dialogs are closed, and the layers stay unweighed.
        m_scale->simulate({QStringLiteral("stable:124.0*4")}, 60, 0, {QStringLiteral("--loop")});
        ScriptedPrompter prompts;
        prompts.answerInput(QStringLiteral("王五"));
        const int before = lastRecId();
        child<QToolButton>(window.get(), "sbtPrint")->click();
        // Neither layer was weighed, yet only the upper one is reported: the print ends at the
        // first refusal.
        QCOMPARE(prompts.messages(), QStringList{"上层纸管没有称重。不能打印"});
        QVERIFY(rowsAfter(before).isEmpty());
        QVERIFY(!QFileInfo::exists(m_queue->output));
    }

    // The database away at the print: the labels print, the record is kept on this workstation and
    // the operator is warned once the print is through; the keep-alive writes it when the database is
    // back. An entry that an earlier run journalled but never saw reach the print service is not
    // written: the keep-alive sets it aside and warns which print it is.
    void recordKeptWhileTheDatabaseIsAway() {
        const std::unique_ptr<TfmMain> window = readyWindow({}, settings());
        QVERIFY(window);
        loadAndWeigh(*window);
        chooseFirstSection(*window);
        ScriptedPrompter prompts;
        prompts.answerInput(QStringLiteral("王五"));
        const int before = lastRecId();
        // Closed only after the machine is loaded and the last id is read, since lastRecId()
        // itself queries the database.
        fmDM->ErpDB.Close();
        child<QToolButton>(window.get(), "sbtPrint")->click();
        QVERIFY2(m_queue->waitForOutput(), "the queue wrote no output");
        QCOMPARE(prompts.messages().size(), 1);
        QCOMPARE(prompts.shown().last().kind, Prompter::Kind::Warning);
        QVERIFY2(prompts.lastMessage().startsWith(
                     QStringLiteral("打印记录暂时无法写入数据库，已保存在本机，稍后会自动写入：")),
                 qPrintable(prompts.lastMessage()));
        TPrintJournal& journal = window->printJournal();
        QCOMPARE(journal.pending().size(), 1);

        fmDM->ErpDB.Open();
        // Added to the journal without setAccepted(), which is what makes its fate uncertain.
        TPrintJob lost;
        lost.labels = LabelDrawTest::sampleBatch(3);
        lost.nominalSpindles = 256;
        lost.typeSpindles = 256;
        lost.printTime = QDateTime::currentDateTime().addSecs(-600);
        const QString lostId = journal.add(lost);
        prompts.clear();
        // A posted event belongs to Qt and is handled only when the event loop runs, here inside
        // QTRY_VERIFY.
        QCoreApplication::postEvent(window.get(), new QEvent(WM_DB_KEEPALIVE));
        QTRY_VERIFY(journal.pending().isEmpty());
        // The writing ran on the ERP worker; what it has to tell is shown at the next tick.
        QTRY_VERIFY(fmDM->workerIdle());
        QVERIFY(prompts.messages().isEmpty());
        QCoreApplication::postEvent(window.get(), new QEvent(WM_DB_KEEPALIVE));
        QTRY_COMPARE(prompts.messages().size(), 1);
        const QList<Row> rows = rowsAfter(before);
        // Two entries left the journal but one row arrived: the eight spindles printed above, not
        // the three labels of the lost job.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].spindles, 8);
        QCOMPARE(rows[0].workerName, QStringLiteral("王五"));
        QVERIFY(QFile::exists(journal.filePath(lostId) + QStringLiteral(".uncertain")));
        QCOMPARE(prompts.messages().size(), 1);
        QCOMPARE(prompts.shown().last().kind, Prompter::Kind::Warning);
        QVERIFY2(prompts.lastMessage().contains(journal.filePath(lostId) + QStringLiteral(".uncertain")),
                 qPrintable(prompts.lastMessage()));
    }

    // The keep-alive writes what the journal still holds.
    void keepAliveWritesWaitingRecords() {
        const std::unique_ptr<TfmMain> window = readyWindow({}, settings());
        QVERIFY(window);
        // Unlike the lost entry of the previous test, this one is marked as accepted after add(),
        // so the keep-alive writes it.
        TPrintJob job;
        job.labels = LabelDrawTest::sampleBatch(3);
        job.nominalSpindles = 256;
        job.typeSpindles = 256;
        job.workerName = QStringLiteral("周八");
        job.printTime = QDateTime::currentDateTime();
        // Printed by an earlier run, whose database was away.
        QVERIFY(window->printJournal().setAccepted(window->printJournal().add(job), 0));
        const int before = lastRecId();
        QCoreApplication::postEvent(window.get(), new QEvent(WM_DB_KEEPALIVE));
        QTRY_VERIFY(window->printJournal().pending().isEmpty());
        const QList<Row> rows = rowsAfter(before);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].workerName, QStringLiteral("周八"));
        // The record counts the three labels in the batch, not the 256 nominal spindles.
        QCOMPARE(rows[0].spindles, 3);
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestMainPrint)
#include "test_main_print.moc"
