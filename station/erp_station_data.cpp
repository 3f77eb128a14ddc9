/*
 * Answers look-ups of machines, start plans and batch sheets from the ERP database, or from the
 * day's copy held by m_loader when the server is out of reach. Each of these look-ups hands lookUp
 * an online way and a copy way of finding the same thing, and lookUp chooses between them. An
 * answer from the copy leaves its data time in m_note for the operator. Work for the database goes
 * through fmDM.
 */
#include "station/erp_station_data.h"

#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "erp/day_copy.h"
#include "erp/erp_bf_machine.h"
#include "erp/sql_error.h"

namespace {

QString serverClockText(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

QString TErpStationData::offlineNote(const QDateTime& serverTime) {
    return QStringLiteral("\n（现在离线，是按本机保存的生产数据查的，数据来自 %1）")
        .arg(serverTime.toString(QStringLiteral("HH:mm")));
}

bool TErpStationData::available() const {
    // A station that started without the server has no connection yet; the copy answers then.
    return fmDM && (fmDM->ErpDB.Connected() || fmDM->unreachable());
}

// Null without a loader, without a copy, or once the copy is no longer current by the UTC clock,
// so callers must check. The shared pointer keeps the copy alive while a look-up reads it.
std::shared_ptr<const TErpDayCopy> TErpStationData::usableCopy() const {
    if (!m_loader)
        return nullptr;
    std::shared_ptr<const TErpDayCopy> copy = m_loader->dayCopy();
    if (!copy || !copy->current(QDateTime::currentDateTimeUtc()))
        return nullptr;
    return copy;
}

bool TErpStationData::offline() const {
    return fmDM && fmDM->unreachable();
}

std::optional<QDateTime> TErpStationData::copyTime() const {
    const std::shared_ptr<const TErpDayCopy> copy = usableCopy();
    if (!copy)
        return std::nullopt;
    return copy->serverTime;
}

// When offline with a current copy, the server is not tried at all. Otherwise online() runs, and
// only an error that means the server is unreachable turns to the copy; other database errors go
// on to the caller.
template <typename Result>
Result TErpStationData::lookUp(const QString& what, const std::function<Result()>& online,
                               const std::function<Result(const TErpDayCopy&)>& fromCopy) {
    // Cleared first, so that neither a server answer nor an exception leaves the note of an
    // earlier look-up standing.
    m_note.clear();
    std::shared_ptr<const TErpDayCopy> copy = offline() ? usableCopy() : nullptr;
    if (!copy) {
        try {
            Result answer = online();
            // The server answered while the station counts it as out of reach: the probe confirms it
            // on the station's connection and takes the station back online.
            if (offline())
                fmDM->probeServer();
            return answer;
        } catch (const EDatabaseError& e) {
            if (!fmDM || !serverUnreachable(e))
                throw;
            // Marked at once, so that the next look-ups go straight to the copy while the station
            // stays offline.
            fmDM->markUnreachable(e.text());
            copy = usableCopy();
            // Without a copy of today the operator learns why, as before.
            if (!copy)
                throw;
        }
    }
    AppLog().InfoFmt(QStringLiteral("离线：%s按本机的生产数据副本查找（数据来自%s）"), what,
                     serverClockText(copy->serverTime));
    // Set before fromCopy runs, which may pass m_note on to the machine.
    m_note = offlineNote(copy->serverTime);
    return fromCopy(*copy);
}

bool TErpStationData::loadMachine(TErpBFMachine& machine, const QString& number) {
    return lookUp<bool>(
        QStringLiteral("机台[%1]").arg(number), [&] { return machine.loadMachine(number); },
        [&](const TErpDayCopy& copy) {
            // The copy is asked without the first two characters: BF8001 is looked up as 8001.
            return machine.takeMachine(number, copy.machine(number.mid(2)), m_note);
        });
}

void TErpStationData::loadStartPlan(TErpBFMachine& machine) {
    lookUp<bool>(
        QStringLiteral("机台[%1]的开机计划").arg(machine.Number), [&] { return machine.loadStartPlan(); },
        [&](const TErpDayCopy& copy) {
            const QDateTime serverNow = copy.serverNow(QDateTime::currentDateTimeUtc());
            const auto sheetOf = [&copy](TCyTechInfo& sheet, qint64 id) {
                const std::optional<TCyTechInfo> found = copy.sheet(id);
                // A sheet that is not found is emptied, so no data of an earlier one remains in
                // it.
                sheet = found.value_or(TCyTechInfo());
                return found.has_value();
            };
            // Id is used only when the machine is Valid; otherwise there is no plan to take.
            return machine.takeStartPlan(machine.Valid ? copy.startPlan(machine.Id, serverNow) : std::nullopt,
                                         sheetOf, m_note);
        });
}

bool TErpStationData::loadSheetOfBatch(TCyTechInfo& sheet, const QString& batch, bool rewound) {
    return lookUp<bool>(
        QStringLiteral("批号[%1]").arg(batch),
        [&] { return rewound ? sheet.loadRewoundBatch(batch) : sheet.loadTechByBatchNum(batch); },
        [&](const TErpDayCopy& copy) {
            const std::optional<TCyTechInfo> found = rewound ? copy.rewoundSheet(batch) : copy.sheetOfBatch(batch);
            sheet = found.value_or(TCyTechInfo());
            return found.has_value();
        });
}

// Bypasses lookUp, so m_note stays as it was.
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

// Without fmDM the work runs on the calling thread and is finished on return.
void TErpStationData::post(std::function<void()> work) {
    if (fmDM)
        fmDM->post(std::move(work));
    else
        work();
}

// False means the work was dropped, not queued: the caller has to offer it again.
bool TErpStationData::postWhenIdle(std::function<void()> work) {
    if (!fmDM || !fmDM->workerIdle())
        return false;
    fmDM->post(std::move(work));
    return true;
}
