#pragma once

#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TSQLConnection;
class TSQLTransaction;

// The station's copy of the day's production data, so that strict mode goes on when the ERP server
// cannot be reached: every covering machine, the start plans of today and tomorrow, the sheets they
// name, the rewinding table with the sheets of its first source batches. Read in one transaction,
// stamped with the server's clock, kept in the per-user folder and answered from in memory.
//
// A copy serves only the production day it was read in (08:00 to 08:00 on the server's clock):
// plans change with the day, and a sheet of yesterday's plan must never print as today's.
class TErpDayCopy {
public:
    // The hour of the server's clock at which a production day begins.
    static constexpr int DayStartHour = 8;

    // The server's clock when the copy was read (its local time, as NOW() gives it).
    QDateTime serverTime;
    // The station's clock then (UTC), to tell the server's time later without asking it.
    QDateTime readAt;
    // What changeMarkSQL answered in the copy's transaction.
    QString mark;

    // ct_machine by number ("8001", without "BF").
    QHash<QString, TErpBFMachine::MachineRow> machines;
    // The plan rows of the copy's calendar day and the next, with their machine.
    struct Plan {
        int machineId = 0;
        TErpBFMachine::PlanRow row;
    };
    QList<Plan> plans;
    // Sheets by id: those the plans name and those of the rewound batches' first sources.
    QHash<qint64, TCyTechInfo> sheets;
    // The rewinding table by rewound batch.
    QHash<QString, TRewindRow> rewound;

    // The production day of a time of the server's clock.
    static QDate productionDayOf(const QDateTime& serverClock);
    QDate productionDay() const { return productionDayOf(serverTime); }
    // The server's clock now, from the copy's stamps and the station's clock (UTC).
    QDateTime serverNow(const QDateTime& stationNowUtc) const;
    // Whether the copy is of the production day that holds stationNowUtc.
    bool current(const QDateTime& stationNowUtc) const;
    // How far the server's clock was ahead of the station's when the copy was read (negative:
    // behind), in seconds; serverNow adds it to the station's clock.
    qint64 clockOffsetSecs() const;
    // For the log: which clock decided the production day and what it said.
    QString clockNote(const QDateTime& stationNowUtc) const;

    // What the server's statements would answer at serverClock; nothing when there is nothing.
    std::optional<TErpBFMachine::MachineRow> machine(const QString& number) const;
    std::optional<TErpBFMachine::PlanRow> startPlan(int machineId, const QDateTime& serverClock) const;
    std::optional<TCyTechInfo> sheet(qint64 id) const;
    std::optional<TCyTechInfo> sheetOfBatch(const QString& batch) const;
    std::optional<TCyTechInfo> rewoundSheet(const QString& batch) const;

    // Reads the copy over a connection (opened), in one transaction of its own.
    static TErpDayCopy read(TSQLConnection& connection, TSQLTransaction& transaction);
    // The change mark alone: server time and a checksum of plans, machines, rewinding rows and the
    // plans' sheets; cheap enough for every round of the loader.
    struct Mark {
        QDateTime serverTime;
        QString mark;
    };
    static Mark readMark(TSQLConnection& connection, TSQLTransaction& transaction);

    // The file form: a versioned CBOR document. fromBytes refuses anything else with the reason.
    QByteArray toBytes() const;
    static std::optional<TErpDayCopy> fromBytes(const QByteArray& bytes, QString* error = nullptr);
    // Written whole or not at all, owner-only; false with the reason in error.
    bool save(const QString& path, QString* error = nullptr) const;
    static std::optional<TErpDayCopy> load(const QString& path, QString* error = nullptr);

    static const QStringList ChangeMarkSQL;

private:
    // Rebuilt on load and read: sheet id by batch number.
    void index();
    QHash<QString, qint64> m_sheetOfBatch;
};
