#pragma once

// A station without windows and without a database: a stand-in data source that answers from a
// table of one production day, and the inputs of a strict print as the window would hand them over.

#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"
#include "station/label_compose.h"
#include "station/label_inputs.h"
#include "station/station_data.h"
#include "station/station_model.h"

#include <QMap>
#include <QStringList>

#include <memory>

namespace StationFixture {

inline TCyTechInfo sheetOf(qint64 id, const QString& batch) {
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
    void post(std::function<void()> work) override { work(); }
};

inline TErpBFMachine machine8001() {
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
inline TLabelInputs strictInputs(const TStationModel& model) {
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

} // namespace StationFixture
