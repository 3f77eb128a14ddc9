#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TCyTechInfo;
class TErpBFMachine;

// Where the station gets what it looks up and where its database work runs: the ERP database
// (TErpStationData), or a stand-in where the database is not the point.
class TStationData {
public:
    virtual ~TStationData() = default;

    // Whether look-ups can be asked now (connected).
    virtual bool available() const = 0;
    // The covering machine of a number ("BF8001") into machine; false when there is none. Tells the
    // operator why itself; database errors are raised.
    virtual bool loadMachine(TErpBFMachine& machine, const QString& number) = 0;
    // The machine's start plan and the sheet it names, into machine.
    virtual void loadStartPlan(TErpBFMachine& machine) = 0;
    // The sheet of a batch into sheet (of a rewound batch: rewound); false when there is none.
    virtual bool loadSheetOfBatch(TCyTechInfo& sheet, const QString& batch, bool rewound) = 0;
    // The batch numbers the pick list offers, as last read in the background.
    virtual QStringList batchNumbers(bool rewound) = 0;

    // --- working without the server ------------------------------------------------------------------
    // The server cannot be reached: the look-ups answer from the station's copy of the day's data
    // when it has one of the current production day.
    virtual bool offline() const { return false; }
    // The server's time at which the copy in use was read; nothing without a usable copy.
    virtual std::optional<QDateTime> copyTime() const { return std::nullopt; }
    // The line that follows a "does not exist" message of the last look-up when the copy answered it;
    // empty when the server did.
    virtual QString lookUpNote() const { return QString(); }

    // Runs database work of an action of the window: the window waits without freezing, every wait
    // bounded. Raises what the work raises, and EProgramEnding when the program ends meanwhile (the
    // work may then still run: it must own what it uses).
    virtual void runWaiting(const std::function<void()>& work, const QString& waitText) = 0;
    // Hands background work to the database's worker when it has nothing else to do; false (and the
    // work dropped) when it is busy.
    virtual bool postWhenIdle(std::function<void()> work) = 0;
    // Hands work to the database's worker behind what it has already; the next runWaiting runs after
    // it. The work must own what it uses and keep what it raises for the window to look at.
    virtual void post(std::function<void()> work) = 0;
};
