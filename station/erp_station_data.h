#pragma once

#include "station/station_data.h"

class TBackgroundErpDB;

// The station's data from the ERP database: look-ups on the data module's connection, database
// work on its worker, and the batch lists of the background loader once the connection has one.
class TErpStationData : public TStationData {
public:
    // The loader of the batch lists (owned by the connection); null until connected and at the end.
    void setLoader(TBackgroundErpDB* loader) { m_loader = loader; }

    bool available() const override;
    bool loadMachine(TErpBFMachine& machine, const QString& number) override;
    void loadStartPlan(TErpBFMachine& machine) override;
    bool loadSheetOfBatch(TCyTechInfo& sheet, const QString& batch, bool rewound) override;
    QStringList batchNumbers(bool rewound) override;
    void runWaiting(const std::function<void()>& work, const QString& waitText) override;
    bool postWhenIdle(std::function<void()> work) override;

private:
    TBackgroundErpDB* m_loader = nullptr;
};
