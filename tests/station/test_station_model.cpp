// The station model and the first half of the print click, without windows and without a database:
// a stand-in data source answers from a table, the prompt seam is scripted.

#include "station/label_compose.h"
#include "station/print_workflow.h"
#include "station/station_data.h"
#include "station/station_model.h"

#include "users/user_info.h"

#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

TCyTechInfo sheetOf(qint64 id, const QString& batch) {
    TCyTechInfo t;
    t.id = id;
    t.batch_num = batch;
    t.spec = QStringLiteral("40D/34F");
    t.twist1 = QStringLiteral("S");
    t.tube_color1 = TTubeColor::split(QStringLiteral("A12红色"));
    t.named_tube_weight1 = 30;
    t.twist2 = QStringLiteral("Z");
    t.tube_color2 = TTubeColor::split(QStringLiteral("B3蓝色"));
    t.named_tube_weight2 = 32;
    return t;
}

// Machines and batches of a made-up production day; counts what it was asked.
class TableData : public TStationData {
public:
    QMap<QString, TErpBFMachine> machines; // by Number, with the plan's sheet in Tech
    QMap<QString, TCyTechInfo> batches, rewoundBatches;
    QStringList plainList{QStringLiteral("Z23061301")}, rewoundList{QStringLiteral("R1=Z23061301")};
    bool connected = true;
    QStringList asked;

    bool available() const override { return connected; }
    bool loadMachine(TErpBFMachine& machine, const QString& number) override {
        asked << number;
        machine.clearMachine();
        machine.Number = number;
        if (!machines.contains(number))
            return false;
        TErpBFMachine found = machines.value(number);
        found.Tech = TCyTechInfo(); // read with the plan
        machine = found;
        return true;
    }
    void loadStartPlan(TErpBFMachine& machine) override {
        machine.Tech = machines.value(machine.Number).Tech;
        machine.PlanLoaded = machine.Tech.isLoaded();
    }
    bool loadSheetOfBatch(TCyTechInfo& sheet, const QString& batch, bool rewound) override {
        asked << batch;
        const auto& table = rewound ? rewoundBatches : batches;
        sheet = table.value(batch);
        return sheet.isLoaded();
    }
    QStringList batchNumbers(bool rewound) override { return rewound ? rewoundList : plainList; }
    void runWaiting(const std::function<void()>& work, const QString&) override { work(); }
    bool postWhenIdle(std::function<void()> work) override {
        work();
        return true;
    }
};

TErpBFMachine machine8001() {
    TErpBFMachine m;
    m.Valid = true;
    m.Id = 1;
    m.Number = QStringLiteral("BF8001");
    m.Spindles = m.TypeSpindles = 256;
    m.UpperTwist = QStringLiteral("S");
    m.LowerTwist = QStringLiteral("Z");
    m.PlanDate = QDate::currentDate();
    m.Tech = sheetOf(17, QStringLiteral("Z23061301"));
    return m;
}

struct Station {
    TableData* data = nullptr;
    std::unique_ptr<TStationModel> model;
    explicit Station(bool admin = false) {
        auto table = std::make_unique<TableData>();
        data = table.get();
        data->machines.insert(QStringLiteral("BF8001"), machine8001());
        data->batches.insert(QStringLiteral("Z23061302"), sheetOf(18, QStringLiteral("Z23061302")));
        data->rewoundBatches.insert(QStringLiteral("R7"), sheetOf(TCyTechInfo::RewoundId, QStringLiteral("R7")));
        model = std::make_unique<TStationModel>(std::move(table), admin);
    }
    void enter(const QString& number) {
        if (model->loadMachine(number))
            model->loadStartPlan();
    }
};

// The inputs of a strict covering print on BF8001 as the window would hand them over: the machine's
// sheet applied, both layers weighed within range, the first upper and lower spindles chosen.
TLabelInputs strictInputs(const TStationModel& model) {
    TLabelInputs in;
    LabelCompose::clearLabelInputs(in);
    LabelCompose::applyMachineSheet(in, model.machine());
    LabelCompose::setWeighed(in, true, 31);
    LabelCompose::setWeighed(in, false, 33);
    in.bfMachineNum = QStringLiteral("8001");
    in.upperSpindleIds = QStringList{QStringLiteral("BF8001L01S01"), QStringLiteral("BF8001L01S02")};
    in.lowerSpindleIds = QStringList{QStringLiteral("BF8001L01X01")};
    return in;
}

} // namespace

class TestStationModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestEnv::resetSettings({}); }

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
        QCOMPARE(s.data->asked, (QStringList{"BF8001", "Z23061302", "BF8001"}));
        QCOMPARE(s.model->sheet().id, qint64(17));
    }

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

        s.enter(QStringLiteral("BF8001"));
        QVERIFY(!s.model->lookUpBatch(QStringLiteral("Z99999999"), false));
        QVERIFY(!s.model->sheetLoaded());
    }

    void rewoundBatchesAreLookedUpAsRewound() {
        Station s;
        QVERIFY(!s.model->lookUpBatch(QStringLiteral("R7"), false));
        QVERIFY(s.model->lookUpBatch(QStringLiteral("R7"), true));
        QCOMPARE(s.model->sheet().id, TCyTechInfo::RewoundId);
        QCOMPARE(s.model->batchNumbers(true), QStringList{QStringLiteral("R1=Z23061301")});
        QCOMPARE(s.model->batchNumbers(false), QStringList{QStringLiteral("Z23061301")});
    }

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
        prompts.answerInput(QStringLiteral("李娜"));
        const std::optional<TPreparedPrint> print =
            preparePrint(*s.model, strictInputs(*s.model), LabelCompose::DeviationRange{});
        QVERIFY(print);
        QCOMPARE(prompts.messages(), QStringList());
        QCOMPARE(print->inputs.operatorName, QStringLiteral("李娜"));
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
        QTest::newRow("free mode, not confirmed") << QStringLiteral("李娜") << QStringLiteral("free") << QStringList();
    }
    void prepareStopsAtTheFirstCheckThatFails() {
        QFETCH(QString, typedName);
        QFETCH(QString, change);
        QFETCH(QStringList, messages);
        Station s;
        s.enter(QStringLiteral("BF8001"));
        TLabelInputs in = strictInputs(*s.model);
        if (change == QStringLiteral("machine"))
            in.bfMachineNum = QStringLiteral("8002");
        else if (change == QStringLiteral("spindles"))
            in.upperSpindleIds = in.lowerSpindleIds = QStringList();
        else if (change == QStringLiteral("free"))
            in.strictMode = false;
        ScriptedPrompter prompts;
        prompts.answerInput(typedName);
        prompts.answerConfirm(false);
        QVERIFY(!preparePrint(*s.model, in, LabelCompose::DeviationRange{}));
        QCOMPARE(prompts.messages(), messages);
    }

    void freeModePrintAsksFirst() {
        Station s;
        TLabelInputs in;
        LabelCompose::clearLabelInputs(in);
        in.strictMode = false;
        in.bfMachineNum = QStringLiteral("8123"); // nothing loaded: free mode does not check
        in.upperSpindleIds = QStringList{QStringLiteral("BF8123L01S01")};
        ScriptedPrompter prompts;
        prompts.answerInput(QStringLiteral("李娜"));
        prompts.answerConfirm(true);
        const std::optional<TPreparedPrint> print = preparePrint(*s.model, in, LabelCompose::DeviationRange{});
        QVERIFY(print);
        QCOMPARE(prompts.shown().last().text, freeModePrintQuestion());
        QVERIFY(!print->job.strictMode);
        QCOMPARE(print->job.labels.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStationModel)
#include "test_station_model.moc"
