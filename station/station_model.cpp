/*
 * Keeps the loaded machine, the sheet in use, the mode and the acting operator, and fetches data
 * through m_data. A successful loadMachine is followed by loadStartPlan, and only then does
 * m_sheet take the new machine's sheet. Each machine or batch look-up ends with checkOnline, which
 * compares the offline text with the last one reported.
 */
#include "station/station_model.h"

#include "station/station_data.h"

namespace {

// Runs at the end of the scope, also on the way out of an error.
template <typename F>
struct AtExit {
    F f;
    ~AtExit() { f(); }
};
template <typename F>
AtExit(F) -> AtExit<F>;

} // namespace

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
    // Declared before the look-up so that the check runs after it, also when the look-up raises.
    AtExit check{[this] { checkOnline(); }};
    const bool found = !number.isEmpty() && m_data->loadMachine(m_machine, number);
    // On success the sheet waits for loadStartPlan. An empty number skips the look-up, so m_sheet
    // then takes the Tech that m_machine already held.
    if (!found)
        m_sheet = m_machine.Tech;
    return found;
}

void TStationModel::loadStartPlan() {
    AtExit check{[this] { checkOnline(); }};
    m_data->loadStartPlan(m_machine);
    m_sheet = m_machine.Tech;
}

bool TStationModel::lookUpBatch(const QString& batch, bool rewound) {
    AtExit check{[this] { checkOnline(); }};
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

QString TStationModel::offlineText() const {
    if (!m_data->offline())
        return QString();
    const std::optional<QDateTime> copy = m_data->copyTime();
    if (!copy)
        return QStringLiteral("离线：本机没有今天的生产数据");
    return QStringLiteral("离线：数据来自 %1").arg(copy->toString(QStringLiteral("HH:mm")));
}

void TStationModel::checkOnline() {
    const QString text = offlineText();
    if (text == m_offlineText)
        return;
    // Stored before the signal, so a slot that asks offline() gets the new answer.
    m_offlineText = text;
    emit offlineChanged(text);
}

QString TStationModel::lookUpNote() const {
    return m_data->lookUpNote();
}
