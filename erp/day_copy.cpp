/*
 * Reads a production day's machines, start plans, sheets and rewinding rows from the server into
 * memory, answers the station's lookups from them, and turns them into CBOR bytes and back. read
 * fills a copy in one transaction and stamps it with both clocks; save and load go through toBytes
 * and fromBytes. The lookups by batch rest on an index of the sheets, which has to be rebuilt
 * whenever the sheets change. The lookups do not test the copy's age: current does that from the
 * stamps. readMark runs the same statement as read, so their marks can be compared.
 */
#include "erp/day_copy.h"

#include "app/private_files.h"
#include "app/save_file.h"
#include "erp/sql_connection.h"
#include "erp/sql_query.h"
#include "erp/sql_transaction.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QSaveFile>
#include <QSet>

namespace {

const QString FormatName = QStringLiteral("tubrika-day-copy");
// Rows are stored as arrays and read by position, so a change to the order or number of their
// elements needs a new number here; fromBytes then refuses files of the old layout instead of
// misreading them.
constexpr int FormatVersion = 1;
const QString DayFormat = QStringLiteral("yyyy-MM-dd");
// Carries no time zone: serverTime is wall-clock time of the server, and its text reads back as
// the same hour whatever zone the station is set to.
const QString ServerClockFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Source batches asked for in one statement.
constexpr int BatchesPerStatement = 500;

// The two calendar days whose plans the copy holds, as the server names them.
const QString PlanDays = QStringLiteral("M.date_time IN (CURDATE(), DATE_ADD(CURDATE(), INTERVAL 1 DAY))");

// Brings the plans of all machines at once, so each row names its machine. A twist column that is
// not 2, NULL included, gives S. PlanDays has to stay defined above the statements joined from it,
// because these constants are initialized in the order they are written.
const QStringList PlanSQL = {
    QStringLiteral("SELECT p.machine_id, M.date_time, fnErpInt2DateTime(p.plan_action_time) AS plan_start"),
    QStringLiteral("   , p.plan_action_technology_id as tech_id"),
    QStringLiteral("   , IF(p.up_nian=\"2\", 'Z', 'S') as upper_layer_twist"),
    QStringLiteral("   , IF(p.down_nian=\"2\", 'Z', 'S') as lower_layer_twist"),
    QStringLiteral("FROM ct_plan_detail p"),
    QStringLiteral("JOIN ct_plan M on M.id=p.plan_id AND ") + PlanDays,
    QStringLiteral("ORDER BY p.machine_id, M.date_time DESC"),
};

const QString PlanSheetIds = QStringLiteral(
    "SELECT p.plan_action_technology_id FROM ct_plan_detail p JOIN ct_plan M ON M.id=p.plan_id WHERE ") + PlanDays;

// The sheets of count batch numbers, bound as :b0, :b1, ...
QStringList sourceSheetsSQL(int count) {
    // Only placeholder names enter the text: a count of 2 ends the statement with "WHERE
    // t.batch_num IN (:b0,:b1)". The count must be at least 1, since an empty IN () is not valid
    // SQL.
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral(":b%1").arg(i);
    // The + binds tighter than <<, so the whole condition becomes one line of the list.
    return TCyTechInfo::techInfoSelect()
           << QStringLiteral("WHERE t.batch_num IN (") + names.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Twenty elements whose positions are the format; sheetFromCbor reads the same positions. The tube
// colours go as text, which TTubeColor::split takes apart again on reading.
QCborArray sheetToCbor(const TCyTechInfo& t) {
    return {t.id,           t.batch_num,      t.spec,           t.is_double_covered, t.mCoreSpec,
            t.twist1,       t.mSpec1,         t.mType1,         t.mFeatures1,        t.mShine1,
            t.tube_color1.text(), t.named_tube_weight1, t.twist2, t.mSpec2,          t.mType2,
            t.mFeatures2,   t.mShine2,        t.tube_color2.text(), t.named_tube_weight2, t.weight_ranges};
}

// An element that is absent or of another type reads as 0, false or an empty text, not as an
// error; fromBytes asks isLoaded before it keeps the result.
TCyTechInfo sheetFromCbor(const QCborArray& a) {
    TCyTechInfo t;
    t.id = a.at(0).toInteger();
    t.batch_num = a.at(1).toString();
    t.spec = a.at(2).toString();
    t.is_double_covered = a.at(3).toBool();
    t.mCoreSpec = a.at(4).toString();
    t.twist1 = a.at(5).toString();
    t.mSpec1 = a.at(6).toString();
    t.mType1 = a.at(7).toString();
    t.mFeatures1 = a.at(8).toString();
    t.mShine1 = a.at(9).toString();
    t.tube_color1 = TTubeColor::split(a.at(10).toString());
    t.named_tube_weight1 = int(a.at(11).toInteger());
    t.twist2 = a.at(12).toString();
    t.mSpec2 = a.at(13).toString();
    t.mType2 = a.at(14).toString();
    t.mFeatures2 = a.at(15).toString();
    t.mShine2 = a.at(16).toString();
    t.tube_color2 = TTubeColor::split(a.at(17).toString());
    t.named_tube_weight2 = int(a.at(18).toInteger());
    t.weight_ranges = a.at(19).toString();
    return t;
}

} // namespace

// Answers one row: the server's clock, and a mark of the day followed by count:checksum for each
// group of rows. BIT_XOR does not depend on the order in which rows arrive, but two equal
// checksums cancel out (7 XOR 7 is 0), so the count stands beside it. CURDATE() changes the mark
// at midnight even when no row did. A column newly read from these tables has to be added here
// too, or a change in it leaves the mark as it was.
const QStringList TErpDayCopy::ChangeMarkSQL = {
    QStringLiteral("SELECT NOW() AS server_now, CONCAT_WS('/', CURDATE()"),
    QStringLiteral("  , (SELECT CONCAT_WS(':', COUNT(*), BIT_XOR(CRC32(CONCAT_WS('|', p.id, p.machine_id, "
                   "M.date_time, p.plan_action_time, p.plan_action_technology_id, p.up_nian, p.down_nian))))"),
    QStringLiteral("     FROM ct_plan_detail p JOIN ct_plan M ON M.id=p.plan_id WHERE ") + PlanDays +
        QStringLiteral(")"),
    QStringLiteral("  , (SELECT CONCAT_WS(':', COUNT(*), BIT_XOR(CRC32(CONCAT_WS('|', id, number, type)))) "
                   "FROM ct_machine)"),
    QStringLiteral("  , (SELECT CONCAT_WS(':', COUNT(*), BIT_XOR(CRC32(CONCAT_WS('|', cy_no, ori_cy_no, "
                   "pt_code_s, pt_weight_s, pt_code_z, pt_weight_z)))) FROM yt_rewind_cy_info)"),
    QStringLiteral("  , (SELECT CONCAT_WS(':', COUNT(*), BIT_XOR(CRC32(CONCAT_WS('|', t.id, t.batch_num, t.spec, "
                   "t.parameters_json)))) FROM ct_technology t WHERE t.id IN (") +
        PlanSheetIds + QStringLiteral("))"),
    QStringLiteral(") AS mark"),
};

// Moves the clock back by the start hour and takes the date: 07:59 on the 5th becomes 23:59 on the
// 4th, so it belongs to the 4th; 08:00 becomes 00:00 and belongs to the 5th.
QDate TErpDayCopy::productionDayOf(const QDateTime& serverClock) {
    return serverClock.addSecs(-qint64(DayStartHour) * 3600).date();
}

// Adds the time passed on the station's clock since the read to the server's stamp. Only a
// difference of two station times is used, so neither the station's time zone nor a constant error
// of its clock matters.
QDateTime TErpDayCopy::serverNow(const QDateTime& stationNowUtc) const {
    return serverTime.addMSecs(readAt.msecsTo(stationNowUtc));
}

// Compares production days, not hours of age: a copy read at 07:50 is out of use ten minutes
// later, one read at 08:00 lasts until the next 08:00. The station's clock may stand up to 60
// seconds before readAt, so that a small correction of it does not discard the copy.
bool TErpDayCopy::current(const QDateTime& stationNowUtc) const {
    // A station clock that went back before the read cannot say which day it is: the copy is not used.
    if (!serverTime.isValid() || !readAt.isValid() || stationNowUtc < readAt.addSecs(-60))
        return false;
    return productionDayOf(serverNow(stationNowUtc)) == productionDay();
}

// With the station set to UTC and showing 08:00 while the server shows 16:00, the result is 28800.
qint64 TErpDayCopy::clockOffsetSecs() const {
    // The server's clock is its local time; read as the station's local time it gives the offset of
    // the two clocks, the time zone apart.
    return readAt.secsTo(serverTime);
}

QString TErpDayCopy::clockNote(const QDateTime& stationNowUtc) const {
    const QString station = stationNowUtc.toLocalTime().toString(ServerClockFormat);
    // The same test as in current, so the note gives the reason for which the copy was turned
    // down.
    if (!serverTime.isValid() || !readAt.isValid() || stationNowUtc < readAt.addSecs(-60))
        return QStringLiteral("本机时钟（%1）早于读取副本时的本机时钟（%2），无法推算服务器时间")
            .arg(station, readAt.toLocalTime().toString(ServerClockFormat));
    const QDateTime server = serverNow(stationNowUtc);
    return QStringLiteral(
               "按本机时钟%1加上读取副本时记下的服务器时差%2秒，服务器时间约为%3，生产日%4；副本的生产日%5")
        .arg(station)
        .arg(clockOffsetSecs())
        .arg(server.toString(ServerClockFormat), productionDayOf(server).toString(DayFormat),
             productionDay().toString(DayFormat));
}

std::optional<TErpBFMachine::MachineRow> TErpDayCopy::machine(const QString& number) const {
    const auto it = machines.constFind(number);
    if (it == machines.constEnd())
        return std::nullopt;
    return *it;
}

// Two calendar days of plans are enough for the copy's whole life. Read at 09:00 on the 5th, it
// holds the 5th and the 6th: at 21:59 the 5th's plan is answered, from 22:00 the 6th's if there is
// one, and after midnight the 6th is simply today.
std::optional<TErpBFMachine::PlanRow> TErpDayCopy::startPlan(int machineId, const QDateTime& serverClock) const {
    // As the plan statement: today's plan, or after 22:00 tomorrow's too, the latest day first.
    const QDate today = serverClock.date();
    const bool late = serverClock.time() >= QTime(22, 0);
    const Plan* best = nullptr;
    for (const Plan& p : plans) {
        if (p.machineId != machineId)
            continue;
        if (p.row.day != today && !(late && p.row.day == today.addDays(1)))
            continue;
        // A strict comparison: among rows of the same day the first in the list stays.
        if (!best || p.row.day > best->row.day)
            best = &p;
    }
    if (!best)
        return std::nullopt;
    TErpBFMachine::PlanRow row = best->row;
    // Worked out at each question, because it depends on the hour asked about; the stored rows
    // keep it false.
    row.tomorrow = row.day != today;
    return row;
}

std::optional<TCyTechInfo> TErpDayCopy::sheet(qint64 id) const {
    const auto it = sheets.constFind(id);
    if (it == sheets.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<TCyTechInfo> TErpDayCopy::sheetOfBatch(const QString& batch) const {
    const auto it = m_sheetOfBatch.constFind(batch);
    if (it == m_sheetOfBatch.constEnd())
        return std::nullopt;
    return sheet(*it);
}

// Follows the rewound batch to the first of its comma-separated sources and derives the sheet from
// that one's. Nothing is returned when the batch was not rewound, names no source, or its source's
// sheet is not in the copy.
std::optional<TCyTechInfo> TErpDayCopy::rewoundSheet(const QString& batch) const {
    const auto row = rewound.constFind(batch);
    if (row == rewound.constEnd())
        return std::nullopt;
    const QString source = firstCommaTextItem(row->sources);
    const std::optional<TCyTechInfo> sourceSheet = source.isEmpty() ? std::nullopt : sheetOfBatch(source);
    if (!sourceSheet)
        return std::nullopt;
    return TCyTechInfo::rewoundFrom(*sourceSheet, *row);
}

// Keeps ids, not sheets, so sheetOfBatch still looks the sheet up in sheets. It starts from empty,
// which makes it fit to be called more than once on a copy.
void TErpDayCopy::index() {
    m_sheetOfBatch.clear();
    m_sheetOfBatch.reserve(sheets.size());
    for (auto it = sheets.cbegin(); it != sheets.cend(); ++it)
        m_sheetOfBatch.insert(it->batch_num, it.key());
}

// Changes no copy: the caller gets the stamp and mark to hold against a copy's own.
TErpDayCopy::Mark TErpDayCopy::readMark(TSQLConnection& connection, TSQLTransaction& transaction) {
    Mark mark;
    inTransaction(transaction, [&] {
        TSQLQuery q(&connection, &transaction);
        q.setSQL(ChangeMarkSQL);
        q.Open();
        mark.serverTime = q.fieldByName(QStringLiteral("server_now")).asDateTime();
        mark.mark = q.fieldByName(QStringLiteral("mark")).asString();
    });
    return mark;
}

TErpDayCopy TErpDayCopy::read(TSQLConnection& connection, TSQLTransaction& transaction) {
    TErpDayCopy copy;
    inTransaction(transaction, [&] {
        TSQLQuery q(&connection, &transaction);
        q.setSQL(ChangeMarkSQL);
        q.Open();
        // Taken right after the server's NOW() arrives, so that both stamps mean nearly the same
        // moment. Taken after the statements below, with 20 seconds spent on them, it would make
        // serverNow run 20 seconds behind.
        copy.readAt = QDateTime::currentDateTimeUtc();
        copy.serverTime = q.fieldByName(QStringLiteral("server_now")).asDateTime();
        copy.mark = q.fieldByName(QStringLiteral("mark")).asString();

        // Columns are read by position here and in the rewinding query, so their order in the
        // SELECT matters.
        q.setSQL(QStringLiteral("SELECT id, number, type FROM ct_machine"));
        q.Open();
        copy.machines.reserve(q.recordCount());
        for (; !q.eof(); q.next())
            copy.machines.insert(q.field(1).asString(), {q.field(0).asInteger(), q.field(2).asString()});

        q.setSQL(PlanSQL);
        q.Open();
        copy.plans.reserve(q.recordCount());
        for (; !q.eof(); q.next())
            copy.plans.append({q.fieldByName(QStringLiteral("machine_id")).asInteger(),
                               {q.fieldByName(QStringLiteral("date_time")).asDate(),
                                q.fieldByName(QStringLiteral("plan_start")).asDate(),
                                q.fieldByName(QStringLiteral("tech_id")).asLargeInt(),
                                q.fieldByName(QStringLiteral("upper_layer_twist")).asString(),
                                q.fieldByName(QStringLiteral("lower_layer_twist")).asString(), false}});

        q.setSQL(TCyTechInfo::techInfoSelect() << QStringLiteral("WHERE t.id IN (") + PlanSheetIds +
                 QStringLiteral(")"));
        q.Open();
        for (; !q.eof(); q.next()) {
            const TCyTechInfo t = TCyTechInfo::fromRow(q);
            copy.sheets.insert(t.id, t);
        }

        q.setSQL(QStringLiteral(
            "SELECT cy_no, ori_cy_no, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z FROM yt_rewind_cy_info"));
        q.Open();
        copy.rewound.reserve(q.recordCount());
        for (; !q.eof(); q.next())
            copy.rewound.insert(q.field(0).asString(), {q.field(0).asString(), q.field(1).asString(),
                                                        q.field(2).asString(), q.field(3).asString(),
                                                        q.field(4).asString(), q.field(5).asString()});

        // The first source batches that the plans' sheets do not already bring, a statement per
        // few hundred; every batch number goes to the server as a value.
        copy.index();
        // A set, because many rewound batches can share one first source; each is asked for once.
        QSet<QString> wanted;
        for (const TRewindRow& r : std::as_const(copy.rewound)) {
            const QString source = firstCommaTextItem(r.sources);
            if (!source.isEmpty() && !copy.m_sheetOfBatch.contains(source))
                wanted.insert(source);
        }
        const QStringList batches(wanted.cbegin(), wanted.cend());
        // 1200 batches make three statements, of 500, 500 and 200. With nothing wanted the loop
        // does not run, so sourceSheetsSQL is never given 0.
        for (qsizetype from = 0; from < batches.size(); from += BatchesPerStatement) {
            const QStringList part = batches.mid(from, BatchesPerStatement);
            // Built anew for each part, as the last may have fewer placeholders than the others.
            q.setSQL(sourceSheetsSQL(int(part.size())));
            for (qsizetype i = 0; i < part.size(); ++i)
                q.ParamByName(QStringLiteral("b%1").arg(i)).setText(part[i]);
            q.Open();
            for (; !q.eof(); q.next()) {
                const TCyTechInfo t = TCyTechInfo::fromRow(q);
                copy.sheets.insert(t.id, t);
            }
        }
        q.Close();
    });
    // The index made inside the transaction knew only the plans' sheets; this one adds the source
    // sheets that rewoundSheet needs.
    copy.index();
    return copy;
}

// Rows taken from the hashes come in no fixed order, so two equal copies may give different bytes;
// compare their marks instead. Sheets and rewinding rows are written without their keys, which are
// the rows' own id and cyNo.
QByteArray TErpDayCopy::toBytes() const {
    QCborArray machineRows;
    for (auto it = machines.cbegin(); it != machines.cend(); ++it)
        machineRows.append(QCborArray{it.key(), it->id, it->type});
    QCborArray planRows;
    for (const Plan& p : plans)
        planRows.append(QCborArray{p.machineId, p.row.day.toString(DayFormat), p.row.planStart.toString(DayFormat),
                                   p.row.techId, p.row.upperTwist, p.row.lowerTwist});
    QCborArray sheetRows;
    for (const TCyTechInfo& t : sheets)
        sheetRows.append(sheetToCbor(t));
    QCborArray rewoundRows;
    for (const TRewindRow& r : rewound)
        rewoundRows.append(QCborArray{r.cyNo, r.sources, r.codeS, r.weightS, r.codeZ, r.weightZ});
    QCborMap doc;
    doc.insert(QStringLiteral("format"), FormatName);
    doc.insert(QStringLiteral("version"), FormatVersion);
    doc.insert(QStringLiteral("serverTime"), serverTime.toString(ServerClockFormat));
    // Written in UTC with milliseconds, so it reads back as the same moment under any time zone
    // setting.
    doc.insert(QStringLiteral("readAt"), readAt.toUTC().toString(Qt::ISODateWithMs));
    doc.insert(QStringLiteral("mark"), mark);
    doc.insert(QStringLiteral("machines"), machineRows);
    doc.insert(QStringLiteral("plans"), planRows);
    doc.insert(QStringLiteral("sheets"), sheetRows);
    doc.insert(QStringLiteral("rewound"), rewoundRows);
    return QCborValue(doc).toCbor();
}

// Refuses on the first thing that is wrong: the CBOR itself, the format name, the version, the two
// time stamps. Rows are not checked one by one, apart from sheets, which are dropped when not
// loaded. Whether the copy's day has passed is not asked here.
std::optional<TErpDayCopy> TErpDayCopy::fromBytes(const QByteArray& bytes, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<TErpDayCopy> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(bytes, &parseError);
    if (parseError.error != QCborError::NoError)
        return fail(QStringLiteral("文件格式不正确：%1").arg(parseError.errorString()));
    // A value that is not a map gives an empty one, which then fails at the format name.
    const QCborMap doc = value.toMap();
    if (doc.value(QStringLiteral("format")).toString() != FormatName)
        return fail(QStringLiteral("不是生产数据副本"));
    if (doc.value(QStringLiteral("version")).toInteger() != FormatVersion)
        return fail(QStringLiteral("副本的版本不对：%1").arg(doc.value(QStringLiteral("version")).toInteger()));
    TErpDayCopy copy;
    copy.serverTime =
        QDateTime::fromString(doc.value(QStringLiteral("serverTime")).toString(), ServerClockFormat);
    copy.readAt = QDateTime::fromString(doc.value(QStringLiteral("readAt")).toString(), Qt::ISODateWithMs);
    // Without both stamps the server's time cannot be worked out, so no production day could be
    // decided.
    if (!copy.serverTime.isValid() || !copy.readAt.isValid())
        return fail(QStringLiteral("副本没有读取时间"));
    copy.mark = doc.value(QStringLiteral("mark")).toString();
    for (const QCborValue& v : doc.value(QStringLiteral("machines")).toArray()) {
        const QCborArray a = v.toArray();
        copy.machines.insert(a.at(0).toString(), {int(a.at(1).toInteger()), a.at(2).toString()});
    }
    for (const QCborValue& v : doc.value(QStringLiteral("plans")).toArray()) {
        const QCborArray a = v.toArray();
        copy.plans.append({int(a.at(0).toInteger()),
                           {QDate::fromString(a.at(1).toString(), DayFormat),
                            QDate::fromString(a.at(2).toString(), DayFormat), a.at(3).toInteger(),
                            a.at(4).toString(), a.at(5).toString(), false}});
    }
    for (const QCborValue& v : doc.value(QStringLiteral("sheets")).toArray()) {
        const TCyTechInfo t = sheetFromCbor(v.toArray());
        if (t.isLoaded())
            copy.sheets.insert(t.id, t);
    }
    for (const QCborValue& v : doc.value(QStringLiteral("rewound")).toArray()) {
        const QCborArray a = v.toArray();
        copy.rewound.insert(a.at(0).toString(), {a.at(0).toString(), a.at(1).toString(), a.at(2).toString(),
                                                 a.at(3).toString(), a.at(4).toString(), a.at(5).toString()});
    }
    copy.index();
    return copy;
}

// QSaveFile writes to a temporary file beside the target, and an early return drops it, leaving an
// earlier copy in place.
bool TErpDayCopy::save(const QString& path, QString* error) const {
    const QByteArray bytes = toBytes();
    QSaveFile file(path);
    // The order matters: the rights are narrowed before the first byte is written, and a short
    // write counts as a failure just as an error does.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(PrivateFiles::FileRights) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (!commitWhole(file)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Owner-only wherever it is written (on Windows the rights above do not reach the access list).
    return PrivateFiles::ownerOnlyFile(path, error);
}

std::optional<TErpDayCopy> TErpDayCopy::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return fromBytes(file.readAll(), error);
}
