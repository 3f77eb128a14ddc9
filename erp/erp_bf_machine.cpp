/*
 * Looks up a covering machine and its start plan, checks them and tells the operator what is
 * wrong. Each load method only reads a row and hands it to its take method, which holds the checks
 * and messages, so rows from another source are judged the same way. The machine must be taken
 * before the plan, because the plan lookup needs Valid and Id.
 */
#include "erp/erp_bf_machine.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "app/prompter.h"
#include "erp/DM.h"

// Spindle counts, plan date and twists keep their old values here; Valid and PlanLoaded are what
// is reset to mark them as not current.
void TErpBFMachine::clearMachine() {
    Valid = false;
    Id = 0;
    Number.clear();
    PlanLoaded = false;
    TechId = 0;
    Tech.invalidate();
}

// These are the counts sectionCount has a case for. A count added only here would pass takeMachine
// and then raise AppError there.
bool TErpBFMachine::isValidSpindleCount(int spindles) {
    return spindles == 192 || spindles == 256 || spindles == 288 || spindles == 312;
}

bool TErpBFMachine::loadMachine(const QString& machineText) {
    clearMachine();
    // The query's transaction ends with its scope: a message box must not hold the server's locks
    // while it waits for the operator.
    std::optional<MachineRow> row;
    {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT `id`, `type` FROM `ct_machine` WHERE `number`=:machine_num"));
        // Drops the two characters of the prefix: "BF8001" is looked up as "8001".
        q->ParamByName(QStringLiteral("machine_num")).setText(machineText.mid(2));
        q->Open();
        if (!q->eof())
            row = MachineRow{q->fieldByName(QStringLiteral("id")).asInteger(),
                             q->fieldByName(QStringLiteral("type")).asString()};
    }
    return takeMachine(machineText, row);
}

bool TErpBFMachine::takeMachine(const QString& machineText, const std::optional<MachineRow>& row,
                                const QString& note) {
    // Repeated here because this method can also be called directly, without loadMachine.
    clearMachine();
    if (!row) {
        Number.clear();
        Spindles = 0;
        showMessage(formatText(QStringLiteral("没有指定的机台号：%s"), {machineText}) + note);
        return false;
    }
    const QString& type = row->type;
    bool ok = false;
    // The spindle count is the last three characters of the type, so a type ending in 256 gives
    // 256. An ending that is not a number gives 0 and fails the check below.
    TypeSpindles = type.right(3).toInt(&ok);
    if (!ok)
        TypeSpindles = 0;
    // A type that says 190 is handled as 192, which passes the check and divides evenly into
    // sections; TypeSpindles keeps the 190.
    Spindles = TypeSpindles == 190 ? 192 : TypeSpindles;
    if (!hasValidSpindleCount()) {
        Spindles = 0;
        showMessage(formatText(QStringLiteral("生产系统中的机台[%s]锭数不正确：%s"), {machineText, type}));
        return false;
    }
    Id = row->id;
    Number = machineText;
    // Set only after all checks have passed, as takeStartPlan relies on it.
    Valid = true;
    return true;
}

// The latest day comes first because loadStartPlan takes only the first row: at 22:30, with plans
// for both days, that is tomorrow's.
QStringList TErpBFMachine::startPlanSQL() {
    return {
        QStringLiteral("SELECT M.date_time, fnErpInt2DateTime(p.plan_action_time) AS plan_start"),
        QStringLiteral("   , p.plan_action_technology_id as tech_id"),
        QStringLiteral("   , IF(p.up_nian=\"2\", 'Z', 'S') as upper_layer_twist"),
        QStringLiteral("   , IF(p.down_nian=\"2\", 'Z', 'S') as lower_layer_twist"),
        QStringLiteral("   , M.date_time <> CURDATE() as is_tomorrow"),
        QStringLiteral("FROM ct_plan_detail p"),
        QStringLiteral("JOIN ct_plan M on M.id=p.plan_id"),
        QStringLiteral("AND (M.date_time=CURDATE() OR (TIME(NOW()) >= '22:00:00' AND M.date_time = "
                       "DATE_ADD(CURDATE(), INTERVAL 1 DAY)))"),
        QStringLiteral("WHERE p.machine_id=:machine_id"),
        QStringLiteral("ORDER BY date_time DESC"),
    };
}

bool TErpBFMachine::loadStartPlan() {
    // The missing sheet source is never called, since takeStartPlan returns at its own check of
    // Valid after the message.
    if (!Valid)
        return takeStartPlan(std::nullopt, nullptr);
    std::optional<PlanRow> plan;
    {
        // Read everything first; the messages come after the transaction has ended.
        auto q = fmDM->NewQuery();
        q->setSQL(startPlanSQL());
        q->ParamByName(QStringLiteral("machine_id")).setInteger(Id);
        q->Open();
        if (!q->eof())
            plan = PlanRow{q->fieldByName(QStringLiteral("date_time")).asDate(),
                           q->fieldByName(QStringLiteral("plan_start")).asDate(),
                           q->fieldByName(QStringLiteral("tech_id")).asLargeInt(),
                           q->fieldByName(QStringLiteral("upper_layer_twist")).asString(),
                           q->fieldByName(QStringLiteral("lower_layer_twist")).asString(),
                           q->fieldByName(QStringLiteral("is_tomorrow")).asInteger() == 1};
    }
    return takeStartPlan(plan, [](TCyTechInfo& sheet, qint64 id) { return sheet.loadTechById(id); });
}

bool TErpBFMachine::takeStartPlan(const std::optional<PlanRow>& plan, const SheetSource& sheetOf,
                                  const QString& note) {
    if (!Valid) {
        showMessage(QStringLiteral("没有机台信息，无法加载相应的开机计划和工艺信息"));
        return false;
    }
    if (!plan) {
        showMessage(formatText(QStringLiteral("今天的开机计划里没有机台号：%s"), {Number}) + note);
        return false;
    }
    TechId = plan->techId;
    PlanDate = plan->planStart;
    UpperTwist = plan->upperTwist;
    LowerTwist = plan->lowerTwist;
    // Says only that a plan row was taken. It stays true when a later step fails, so success must
    // be read from the return value.
    PlanLoaded = true;
    const QString planDateText = PlanDate.toString(QStringLiteral("yyyy-MM-dd"));
    if (plan->day != PlanDate) {
        showMessage(
            formatText(QStringLiteral("该机台的计划执行日期不正确：%s\r\n请在生产系统中改正后再打印内标签。"),
                       {planDateText}));
        return false;
    }
    // Only a notice: tomorrow's plan is accepted and loading goes on.
    if (plan->tomorrow)
        showMessage(formatText(QStringLiteral("请注意，该机台的计划执行日期是明天：%s"), {planDateText}));
    if (!sheetOf(Tech, TechId))
        return false;
    // A double covered sheet overrides the plan's twists with the same word for both layers, so
    // sameTwist is then true. Otherwise the plan's twist goes first and the sheet's only fills an
    // empty one.
    if (Tech.is_double_covered) {
        UpperTwist = QStringLiteral("无");
        LowerTwist = QStringLiteral("无");
    } else {
        if (UpperTwist.isEmpty())
            UpperTwist = Tech.twist1;
        if (LowerTwist.isEmpty())
            LowerTwist = Tech.twist2;
    }
    return true;
}

// The counts divide without remainder, which spindlesPerSection needs: 192/8 and 312/13 give 24,
// 256/8 and 288/9 give 32. With no machine taken Spindles is 0 and the call throws.
int TErpBFMachine::sectionCount() const {
    switch (Spindles) {
    case 192:
    case 256:
        return 8;
    case 288:
        return 9;
    case 312:
        return 13;
    default:
        throw AppError(
            formatText(QStringLiteral("无法从机台的锭数%d推断机台的节数"), {QString::number(Spindles)}));
    }
}
