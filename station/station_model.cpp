#include "station/station_model.h"

#include "station/station_data.h"

TStationModel::TStationModel(std::unique_ptr<TStationData> data, bool adminSwitch, QObject* parent)
    : QObject(parent), m_data(std::move(data)), m_adminSwitch(adminSwitch) {}

TStationModel::~TStationModel() = default;

QString TStationModel::loadedMachineNumber() const {
    return m_machine.Valid ? m_machine.Number : QString();
}

bool TStationModel::isLoaded(const QString& number) const {
    return m_machine.Valid && m_machine.Number == number;
}

bool TStationModel::loadMachine(const QString& number) {
    const bool found = !number.isEmpty() && m_data->loadMachine(m_machine, number);
    if (!found)
        m_sheet = m_machine.Tech;
    return found;
}

void TStationModel::loadStartPlan() {
    m_data->loadStartPlan(m_machine);
    m_sheet = m_machine.Tech;
}

bool TStationModel::lookUpBatch(const QString& batch, bool rewound) {
    return m_data->loadSheetOfBatch(m_sheet, batch, rewound);
}

QStringList TStationModel::batchNumbers(bool rewound) {
    return m_data->batchNumbers(rewound);
}

void TStationModel::setStrict(bool strict) {
    if (strict == m_strict)
        return;
    m_strict = strict;
    emit modeChanged(strict);
}

bool TStationModel::checkOperator(int privilege) {
    return checkPrivilege(privilege, m_boundUser, m_adminSwitch, m_operator);
}

void TStationModel::endAction() {
    if (m_operator.OperatorName != AdminOperatorName)
        m_operator.OperatorName.clear();
}
