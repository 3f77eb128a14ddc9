// The second half of the print click without windows: a prepared batch carried out on a label queue
// of the private CUPS, with no database (the record waits in the journal).

#include "label/label_sheet.h"
#include "records/print_recorder.h"
#include "station/print_workflow.h"
#include "station/station_model.h"

#include "tests/station/station_fixture.h"
#include "tests/support/cups_env.h"
#include "tests/support/private_queue.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QtTest>

using namespace StationFixture;

namespace {

TestEnv::Settings sheetOn(const QString& printer) {
    return {{LabelSheetKeys::Printer, printer},
            {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40")},
            {LabelSheetKeys::Columns, QStringLiteral("3")},
            {LabelSheetKeys::Rows, QStringLiteral("2")}};
}

// A free-mode print of BF8001's three labels, prepared by its operator.
TPreparedPrint preparedIn(Station& s, ScriptedPrompter& prompts) {
    s.enter(QStringLiteral("BF8001"));
    TLabelInputs in = strictInputs(*s.model);
    in.strictMode = false;
    s.model->setStrict(false);
    prompts.answerInput(QStringLiteral("李娜"));
    prompts.answerConfirm(true);
    std::optional<TPreparedPrint> print = preparePrint(*s.model, in, LabelCompose::DeviationRange{});
    return print ? *print : TPreparedPrint();
}

} // namespace

class TestPrintWorkflow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
    }

    void carriedOutPrintIsPrintedJournalledAndEndsTheAction() {
        PrivateQueue queue(QStringLiteral("TubrikaWorkflow"));
        QVERIFY(queue.create());
        TestEnv::resetSettings(sheetOn(queue.name));
        Station s;
        ScriptedPrompter prompts;
        const TPreparedPrint print = preparedIn(s, prompts);
        QCOMPARE(print.job.labels.size(), 3);
        auto records = std::make_shared<TPrintRecords>();
        const QStringList before = records->journal.pending();

        QVERIFY(carryOutPrint(*s.model, print, records, false));
        QVERIFY(queue.waitForOutput());
        QCOMPARE(queue.pages(), 1);
        // Without a database the record waits in the journal, with its batch and operator.
        QStringList added = records->journal.pending();
        for (const QString& id : before)
            added.removeAll(id);
        QCOMPARE(added.size(), 1);
        TPrintJob kept;
        TJournalPrint how;
        QVERIFY(records->journal.read(added.first(), kept, &how));
        QCOMPARE(kept.labels.size(), 3);
        QCOMPARE(kept.workerName, QStringLiteral("李娜"));
        QVERIFY(!kept.strictMode);
        QVERIFY(kept.printTime.isValid());
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY(prompts.messages().first().startsWith(QStringLiteral("打印记录暂时无法写入数据库，已保存在本机")));
        // Back to strict mode; the next print asks for its operator again.
        QVERIFY(s.model->strict());
        QCOMPARE(s.model->actionOperator().OperatorName, QString());
    }

    void printerThatCannotPrintLeavesNothingBehind() {
        TestEnv::resetSettings(sheetOn(QStringLiteral("TubrikaNoSuchQueue")));
        Station s;
        ScriptedPrompter prompts;
        const TPreparedPrint print = preparedIn(s, prompts);
        auto records = std::make_shared<TPrintRecords>();
        const QStringList before = records->journal.pending();

        QVERIFY(!carryOutPrint(*s.model, print, records, false));
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY(prompts.messages().first().contains(QStringLiteral("TubrikaNoSuchQueue")));
        QCOMPARE(records->journal.pending(), before);
        // The action did not happen: the mode and the operator stay for another try.
        QVERIFY(!s.model->strict());
        QCOMPARE(s.model->actionOperator().OperatorName, QStringLiteral("李娜"));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestPrintWorkflow)
#include "test_print_workflow.moc"
