#pragma once

#include "station/station_data.h"

#include <functional>
#include <memory>

class TBackgroundErpDB;
class TErpDayCopy;

// The station's data from the ERP database: look-ups on the data module's connection, database
// work on its worker, and the batch lists of the background loader once the connection has one.
//
// When a look-up fails because the server cannot be reached (not for an error the server answered
// with), the data module is marked unreachable and the look-up is answered from the loader's copy of
// the day's data, provided the copy is of the current production day; from then on look-ups go to
// the copy straight away until the server is back. Each look-up the copy answers is logged.
class TErpStationData : public TStationData {
public:
    // The loader of the batch lists and the day's copy (owned by the connection); null until
    // connected and at the end.
    void setLoader(TBackgroundErpDB* loader) { m_loader = loader; }

    bool available() const override;
    bool loadMachine(TErpBFMachine& machine, const QString& number) override;
    void loadStartPlan(TErpBFMachine& machine) override;
    bool loadSheetOfBatch(TCyTechInfo& sheet, const QString& batch, bool rewound) override;
    QStringList batchNumbers(bool rewound) override;
    bool offline() const override;
    std::optional<QDateTime> copyTime() const override;
    QString lookUpNote() const override { return m_note; }
    void runWaiting(const std::function<void()>& work, const QString& waitText) override;
    bool postWhenIdle(std::function<void()> work) override;
    void post(std::function<void()> work) override;

    // The line added to "does not exist" messages answered from a copy read at serverTime.
    static QString offlineNote(const QDateTime& serverTime);

private:
    // The loader's copy when it is of the current production day.
    std::shared_ptr<const TErpDayCopy> usableCopy() const;
    // Runs online; when the server is out of reach (now or already known) and a usable copy is
    // there, fromCopy answers instead. What names the look-up in the log.
    template <typename Result>
    Result lookUp(const QString& what, const std::function<Result()>& online,
                  const std::function<Result(const TErpDayCopy&)>& fromCopy);

    TBackgroundErpDB* m_loader = nullptr;
    QString m_note;
};
