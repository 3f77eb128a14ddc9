/*
 * Puts label print records into the database by direct SQL and reads their statistics flag back. A
 * test fills a TestRecord, changing just the fields it cares about, hands it to insertRecord and
 * keeps the returned id, which storedFlag accepts later. Both functions take their query from the
 * global fmDM, so that must exist and be connected first.
 */
#pragma once

#include "erp/DM.h"

#include <QString>

// Print records written straight into yt_inside_labels of the test database (fmDM's connection),
// with the print time given.
struct TestRecord {
    // The one field without a usable default: the caller has to set it before inserting.
    QString time; // "yyyy-MM-dd HH:mm:ss"
    QString machine = QStringLiteral("BF8001");
    int spindles = 96;
    QString spec = QStringLiteral("A12红色");
    int named = 28;
    int actual = 28;
    bool include = true;
    QString cyNo = QStringLiteral("B230613-01");
    QString twist = QStringLiteral("S");
    QString worker = QStringLiteral("张伟");
    bool strict = true;

    // Derived from the machine number, so the two cannot disagree: DT08 gives the first type,
    // BF8001 the second. The prefix test is case-sensitive, and a number with another prefix also
    // gets the second.
    QString labelType() const {
        return machine.startsWith(QLatin1String("DT")) ? QStringLiteral("倒筒内标签")
                                                       : QStringLiteral("包覆内标签");
    }
};

inline qint64 insertRecord(const TestRecord& r) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral(
        "INSERT INTO yt_inside_labels (rec_time, card_no, worker_name, label_type, machine_num, cy_no, "
        "cy_twist, "
        "spindles, spindle_bmp, spindles_text, tube_spec, tube_named_weight, tube_actual_weight, "
        "stat_include, "
        "strict_mode) VALUES (:rec_time, NULL, :worker, :label_type, :machine, :cy_no, :twist, :spindles, "
        "'', :text, :spec, :named, :actual, :include, :strict)"));
    q->ParamByName(QStringLiteral("rec_time")).setText(r.time);
    q->ParamByName(QStringLiteral("worker")).setText(r.worker);
    q->ParamByName(QStringLiteral("label_type")).setText(r.labelType());
    q->ParamByName(QStringLiteral("machine")).setText(r.machine);
    q->ParamByName(QStringLiteral("cy_no")).setText(r.cyNo);
    q->ParamByName(QStringLiteral("twist")).setText(r.twist);
    q->ParamByName(QStringLiteral("spindles")).setInteger(r.spindles);
    q->ParamByName(QStringLiteral("text")).setText(QStringLiteral("所有锭位"));
    q->ParamByName(QStringLiteral("spec")).setText(r.spec);
    q->ParamByName(QStringLiteral("named")).setInteger(r.named);
    q->ParamByName(QStringLiteral("actual")).setInteger(r.actual);
    q->ParamByName(QStringLiteral("include")).setInteger(r.include ? 1 : 0);
    q->ParamByName(QStringLiteral("strict")).setInteger(r.strict ? 1 : 0);
    q->ExecSQL();
    return q->lastInsertId();
}

// Returns 0 or 1 as stored, or -1 when no row has this id, so a missing record cannot pass for an
// excluded one.
inline int storedFlag(qint64 recId) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT stat_include FROM yt_inside_labels WHERE rec_id = :id"));
    q->ParamByName(QStringLiteral("id")).setInteger(recId);
    q->Open();
    return q->isEmpty() ? -1 : q->fieldByName(QStringLiteral("stat_include")).asInteger();
}
