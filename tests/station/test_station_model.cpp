// The station model and the first half of the print click, without windows and without a database:
// a stand-in data source answers from a table, the prompt seam is scripted.

#include "station/label_compose.h"
#include "station/print_workflow.h"
#include "station/station_model.h"
#include "users/user_info.h"

#include "tests/station/station_fixture.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

using namespace StationFixture;

// Each test builds its own Station, so a loaded machine, a sheet or an acting operator does not
// carry over from one test to the next. The model is driven directly or through preparePrint, and
// the data source's list of asked numbers shows when a lookup really went out.
class TestStationModel : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test, so the tests share the settings as they are
    // left here.
    void initTestCase() { TestEnv::resetSettings({}); }

    // The loaded machine and the sheet in use are separate states. Entering a number sets both,
    // here to sheet 17; a batch lookup moves the sheet alone, here to 18; forgetMachine clears the
    // number alone.
    void machineEntryMakesThePlansSheetTheOneInUse() {
        Station s;
        s.enter(QStringLiteral("BF8001"));
        QVERIFY(s.model->isLoaded(QStringLiteral("BF8001")));
        QCOMPARE(s.model->loadedMachineNumber(), QStringLiteral("BF8001"));
        QCOMPARE(s.model->sheet().id, qint64(17));

        // A batch typed afterwards replaces the sheet, not the machine.
        QVERIFY(s.model->lookUpBatch(QStringLiteral("Z23061302"), false));
        QCOMPARE(s.model->sheet().id, qint64(18));
        QCOMPARE(s.model->machine().Tech.id, qint64(17));

        // Forgotten (a reset), the machine loads again on the same number; the sheet stays till then.
        s.model->forgetMachine();
        QCOMPARE(s.model->loadedMachineNumber(), QString());
        QVERIFY(!s.model->isLoaded(QStringLiteral("BF8001")));
        QCOMPARE(s.model->sheet().id, qint64(18));
        s.enter(QStringLiteral("BF8001"));
        // The second BF8001 shows that the number was fetched again after forgetMachine and not
        // answered from what the model still held. Batch lookups are recorded in the same list, in
        // the order they were made.
        QCOMPARE(s.data->asked, (QStringList{"BF8001", "Z23061302", "BF8001"}));
        QCOMPARE(s.model->sheet().id, qint64(17));
    }

    // A failed lookup has to clear the sheet. If the previous one stayed, labels could be composed
    // from a sheet that does not belong to the number now typed.
    void unknownMachineOrBatchLeavesNoSheet() {
        Station s;
        s.enter(QStringLiteral("BF8001"));
        QVERIFY(!s.model->loadMachine(QStringLiteral("BF8999")));
        QVERIFY(!s.model->sheetLoaded());
        QCOMPARE(s.model->loadedMachineNumber(), QString());
        QCOMPARE(s.model->machine().Number, QStringLiteral("BF8999")); // the tree names what was typed

        // No number: nothing is asked.
        s.data->asked.clear();
        QVERIFY(!s.model->loadMachine(QString()));
        QVERIFY(s.data->asked.isEmpty());

        // Loads a valid sheet again, so that its absence below is the work of the unknown batch
        // and not left over from the failed machine above.
        s.enter(QStringLiteral("BF8001"));
        QVERIFY(!s.model->lookUpBatch(QStringLiteral("Z99999999"), false));
        QVERIFY(!s.model->sheetLoaded());
    }

    // The second argument decides where a number is looked for: R7 is unknown as a plain batch and
    // found as a rewound one. The sheet then carries the fixed RewoundId instead of the id of a
    // plan's sheet.
    void rewoundBatchesAreLookedUpAsRewound() {
        Station s;
        QVERIFY(!s.model->lookUpBatch(QStringLiteral("R7"), false));
        QVERIFY(s.model->lookUpBatch(QStringLiteral("R7"), true));
        QCOMPARE(s.model->sheet().id, TCyTechInfo::RewoundId);
        // With true the entry pairs the rewound number with the batch behind it, R1 with
        // Z23061301; with false it is the bare batch number.
        QCOMPARE(s.model->batchNumbers(true), QStringList{QStringLiteral("R1=Z23061301")});
        QCOMPARE(s.model->batchNumbers(false), QStringList{QStringLiteral("Z23061301")});
    }

    // Counts on a new station being strict. Of the four calls the first and the third set the
    // value already held and stay silent; the second reports false and the fourth true, which
    // makes two signals.
    void modeChangesAreReportedOnce() {
        Station s;
        QSignalSpy changes(s.model.get(), &TStationModel::modeChanged);
        s.model->setStrict(true); // already strict
        s.model->setStrict(false);
        s.model->setStrict(false);
        s.model->setStrict(true);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
    }

    // The last column is what remains after endAction: a name typed at the prompt is gone, while
    // the admin operator stays.
    void aTypedOperatorActsUntilThePrintEnds_data() {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("afterwards");
        QTest::newRow("typed name") << false << QStringLiteral("李娜") << QString();
        QTest::newRow("admin switch") << true << QString() << AdminOperatorName;
    }
    void aTypedOperatorActsUntilThePrintEnds() {
        QFETCH(bool, admin);
        QFETCH(QString, typed);
        QFETCH(QString, afterwards);
        Station s(admin);
        ScriptedPrompter prompts;
        // The admin row scripts no answer, because its operator comes from the station and not
        // from a prompt.
        if (!typed.isEmpty())
            prompts.answerInput(typed);
        QVERIFY(s.model->checkOperator(privPrintBF));
        QCOMPARE(s.model->actionOperator().OperatorName, admin ? AdminOperatorName : typed);
        s.model->endAction();
        QCOMPARE(s.model->actionOperator().OperatorName, afterwards);
    }

    // --- prepare -------------------------------------------------------------------------------------

    void preparedPrintCarriesTheOperatorAndItsBatch() {
        Station s;
        s.enter(QStringLiteral("BF8001"));
        ScriptedPrompter prompts;
        // This answers the operator prompt inside preparePrint. The name must then turn up in the
        // inputs, on each label and as the job's worker.
        prompts.answerInput(QStringLiteral("李娜"));
        const std::optional<TPreparedPrint> print =
            preparePrint(*s.model, strictInputs(*s.model), LabelCompose::DeviationRange{});
        QVERIFY(print);
        QCOMPARE(prompts.messages(), QStringList());
        QCOMPARE(print->inputs.operatorName, QStringLiteral("李娜"));
        // The strict inputs give three labels, and their order matters: the S spindle L01S01 comes
        // first and the X spindle L01X01 last.
        QCOMPARE(print->job.labels.size(), 3);
        for (const TInsideLabelContent& label : print->job.labels)
            QCOMPARE(label.PrintedBy, QStringLiteral("李娜"));
        QCOMPARE(print->job.labels.first().SpindleText, QStringLiteral("BF8001L01S01"));
        QCOMPARE(print->job.labels.last().SpindleText, QStringLiteral("BF8001L01X01"));
        QCOMPARE(print->job.workerName, QStringLiteral("李娜"));
        QCOMPARE(print->job.nominalSpindles, 256);
        QVERIFY(print->job.strictMode);
        QVERIFY(!print->job.rewinding);
    }

    // Each row spoils one thing in an otherwise printable set of inputs and names the message that
    // must result. As the list is compared whole, a second message from a later check would fail
    // the row.
    void prepareStopsAtTheFirstCheckThatFails_data() {
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("no operator") << QString() << QString() << QStringList{QStringLiteral("姓名不能为空")};
        QTest::newRow("other machine in the field")
            << QStringLiteral("李娜") << QStringLiteral("machine")
            << QStringList{QStringLiteral("没有包覆机台信息工艺单信息")};
        QTest::newRow("no spindle chosen") << QStringLiteral("李娜") << QStringLiteral("spindles")
                                           << QStringList{QStringLiteral("没有选中需要打印的标签")};
        // No message is expected here: answering no to the question ends the print silently,
        // unlike a failed check.
        QTest::newRow("free mode, not confirmed") << QStringLiteral("李娜") << QStringLiteral("free") << QStringList();
    }
    void prepareStopsAtTheFirstCheckThatFails() {
        QFETCH(QString, typedName);
        QFETCH(QString, change);
        QFETCH(QStringList, messages);
        Station s;
        s.enter(QStringLiteral("BF8001"));
        // Starts from inputs that fit the loaded BF8001 and then changes at most one of them, so
        // the refusal can be traced to that change.
        TLabelInputs in = strictInputs(*s.model);
        if (change == QStringLiteral("machine"))
            in.bfMachineNum = QStringLiteral("8002");
        else if (change == QStringLiteral("spindles"))
            in.upperSpindleIds = in.lowerSpindleIds = QStringList();
        else if (change == QStringLiteral("free"))
            in.strictMode = false;
        ScriptedPrompter prompts;
        prompts.answerInput(typedName);
        // The refusal is scripted in all rows but is meant for the free mode row, which stops on
        // it.
        prompts.answerConfirm(false);
        QVERIFY(!preparePrint(*s.model, in, LabelCompose::DeviationRange{}));
        QCOMPARE(prompts.messages(), messages);
    }

    void freeModePrintAsksFirst() {
        Station s;
        TLabelInputs in;
        // Blanks the inputs first, so that the three values set below are the only ones that
        // differ from an empty form.
        LabelCompose::clearLabelInputs(in);
        in.strictMode = false;
        in.bfMachineNum = QStringLiteral("8123"); // nothing loaded: free mode does not check
        in.upperSpindleIds = QStringList{QStringLiteral("BF8123L01S01")};
        ScriptedPrompter prompts;
        prompts.answerInput(QStringLiteral("李娜"));
        prompts.answerConfirm(true);
        const std::optional<TPreparedPrint> print = preparePrint(*s.model, in, LabelCompose::DeviationRange{});
        QVERIFY(print);
        // The question is the last prompt shown, so it came after the one for the operator's name.
        // One chosen spindle then gives one label, although no machine was loaded.
        QCOMPARE(prompts.shown().last().text, freeModePrintQuestion());
        QVERIFY(!print->job.strictMode);
        QCOMPARE(print->job.labels.size(), 1);
    }
};

// The guiless main creates no GUI application, so these tests run without a display. The moc file
// is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStationModel)
#include "test_station_model.moc"
