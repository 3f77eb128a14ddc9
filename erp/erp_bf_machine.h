#pragma once

#include "erp/cy_tech_info.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A covering machine of the ERP (table ct_machine) with its start plan for today, or for tomorrow
// late in the evening, and the technology sheet that the plan names. The main window holds one and
// fills it on every strict-mode machine entry: loadMachine, then loadStartPlan. Both tell the
// operator themselves why they fail, always after their query's transaction has ended.
class TErpBFMachine {
public:
    bool Valid = false;
    int Id = 0;
    QString Number; // as entered, prefix "BF" included
    int TypeSpindles = 0;
    int Spindles = 0;
    bool PlanLoaded = false;
    qint64 TechId = 0;
    QDate PlanDate;
    QString UpperTwist;
    QString LowerTwist;
    TCyTechInfo Tech;

    // A row of ct_machine as loadMachine reads it.
    struct MachineRow {
        int id = 0;
        QString type;
    };
    // The start plan's row as startPlanSQL reads it.
    struct PlanRow {
        QDate day;       // the plan's date_time
        QDate planStart; // the day of its start time
        qint64 techId = 0;
        QString upperTwist;
        QString lowerTwist;
        bool tomorrow = false;
    };
    // Finds the sheet of an id into sheet; false when there is none.
    using SheetSource = std::function<bool(TCyTechInfo& sheet, qint64 id)>;

    void clearMachine();
    bool loadMachine(const QString& machineText);
    bool loadStartPlan();
    // What loadMachine and loadStartPlan make of their rows, with the same messages. A message that
    // something was not found ends with note (the station answering from its copy says so there).
    bool takeMachine(const QString& machineText, const std::optional<MachineRow>& row,
                     const QString& note = QString());
    bool takeStartPlan(const std::optional<PlanRow>& plan, const SheetSource& sheetOf,
                       const QString& note = QString());

    // 8 sections for 192 and 256 spindles, 9 for 288, 13 for 312; raises AppError otherwise.
    int sectionCount() const;
    int layerCount() const { return Spindles == 192 ? 1 : 2; }
    int spindlesPerSection() const { return Spindles / sectionCount(); }
    bool hasValidSpindleCount() const { return isValidSpindleCount(Spindles); }
    QString planBatchNum() const { return Tech.isLoaded() ? Tech.batch_num : QString(); }
    QString planSpec() const { return Tech.isLoaded() ? Tech.spec : QString(); }
    bool sameTwist() const { return UpperTwist == LowerTwist; }

    static bool isValidSpindleCount(int spindles);
    // The plan statement; the machine's id goes in as the parameter machine_id.
    static QStringList startPlanSQL();
};
