#include "station/erp_station_data.h"

#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "erp/erp_bf_machine.h"

bool TErpStationData::available() const {
    return fmDM && fmDM->ErpDB.Connected();
}

bool TErpStationData::loadMachine(TErpBFMachine& machine, const QString& number) {
    return machine.loadMachine(number);
}

void TErpStationData::loadStartPlan(TErpBFMachine& machine) {
    machine.loadStartPlan();
}

bool TErpStationData::loadSheetOfBatch(TCyTechInfo& sheet, const QString& batch, bool rewound) {
    return rewound ? sheet.loadRewoundBatch(batch) : sheet.loadTechByBatchNum(batch);
}

QStringList TErpStationData::batchNumbers(bool rewound) {
    QStringList numbers;
    if (!m_loader)
        return numbers;
    TBatchList list;
    m_loader->copyBatchList(list, rewound);
    for (const TBatchItem& item : list)
        numbers.append(item.text);
    return numbers;
}

void TErpStationData::runWaiting(const std::function<void()>& work, const QString& waitText) {
    if (fmDM)
        fmDM->run(work, waitText);
    else
        work();
}

bool TErpStationData::postWhenIdle(std::function<void()> work) {
    if (!fmDM || !fmDM->workerIdle())
        return false;
    fmDM->post(std::move(work));
    return true;
}
