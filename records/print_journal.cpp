#include "records/print_journal.h"

#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/folder_files.h"
#include "app/private_files.h"
#include "app/save_file.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "label/print_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The other suffixes are appended to the whole entry path, giving "<id>.json.commit" or
// "<id>.json.bad". Such names no longer end in ".json", so pending() skips notes and moved entries
// without a special case.
const QString EntrySuffix = QStringLiteral(".json");
const QString BadSuffix = QStringLiteral(".bad");
const QString CommitSuffix = QStringLiteral(".commit");
const QString UncertainSuffix = QStringLiteral(".uncertain");
const QString RefusedSuffix = QStringLiteral(".refused");
// Notes beside an entry, which go where the entry goes.
const QStringList NoteSuffixes{CommitSuffix, RefusedSuffix};
// Fields are only ever added: an entry of an earlier version reads as it did.
constexpr int JournalVersion = 1;

// The rename that made an entry visible is durable only once the folder itself is synced.
void syncFolder(const QString& folder) {
#ifdef Q_OS_UNIX
    // Best effort: when the folder cannot be opened the sync is skipped and the write still counts
    // as done, since the file is already in place by then.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// Writes a file of the journal whole or not at all: beside its place, and renamed over it only when
// every byte is on the disk. A full disk otherwise turns up only at the last flush, which
// QSaveFile::commit() does not look at, and would put an empty or cut file in place.
bool writeWhole(const QString& path, const QByteArray& data, QString& error) {
    // Until the commit, the old file under this path stays readable. The rights are set before the
    // data is written, so the contents are not exposed under wider rights in between.
    QSaveFile f(path);
    // The flush is tried here first: once commitWhole cancels the write, its reason is gone.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(PrivateFiles::FileRights) ||
        f.write(data) != data.size() || !f.flush()) {
        error = f.errorString();
        return false; // the file beside is discarded with f
    }
    if (!commitWhole(f)) {
        error = f.errorString();
        return false;
    }
    // Comes after the commit because it is the rename inside the commit that changes the folder.
    syncFolder(QFileInfo(path).path());
    return true;
}

// The keys here must match those read in jobFromJson() one for one: a label field that is missing
// there makes the whole entry unreadable.
QJsonObject labelToJson(const TInsideLabelContent& l) {
    QJsonObject o;
    o[QStringLiteral("Title")] = l.Title;
    o[QStringLiteral("CorpNameCn")] = l.CorpNameCn;
    o[QStringLiteral("CorpNameEn")] = l.CorpNameEn;
    o[QStringLiteral("BatchText")] = l.BatchText;
    o[QStringLiteral("Twist")] = l.Twist;
    o[QStringLiteral("YarnSpec")] = l.YarnSpec;
    o[QStringLiteral("PrintedSpec")] = l.PrintedSpec;
    o[QStringLiteral("MaterialAttr")] = l.MaterialAttr;
    o[QStringLiteral("MaterialDesc")] = l.MaterialDesc;
    o[QStringLiteral("ActualTubeWeight")] = l.ActualTubeWeight;
    o[QStringLiteral("NamedTubeWeight")] = l.NamedTubeWeight;
    o[QStringLiteral("MachineText")] = l.MachineText;
    o[QStringLiteral("SpindleText")] = l.SpindleText;
    o[QStringLiteral("TubeColor")] = l.TubeColor;
    // An invalid date is stored as empty text, which Reader::date() accepts back as an invalid
    // date rather than as a damaged field.
    o[QStringLiteral("ProdDate")] = l.ProdDate.isValid() ? l.ProdDate.toString(Qt::ISODate) : QString();
    o[QStringLiteral("QualityLevel")] = l.QualityLevel;
    o[QStringLiteral("PrintedBy")] = l.PrintedBy;
    return o;
}

QByteArray jobToJson(const TPrintJob& job, const QString& serviceTitle) {
    QJsonObject o;
    o[QStringLiteral("version")] = JournalVersion;
    o[QStringLiteral("serviceTitle")] = serviceTitle;
    o[QStringLiteral("printTime")] = job.printTime.toUTC().toString(Qt::ISODateWithMs);
    o[QStringLiteral("rewinding")] = job.rewinding;
    o[QStringLiteral("strictMode")] = job.strictMode;
    o[QStringLiteral("dtLow")] = job.dtLow;
    o[QStringLiteral("dtHigh")] = job.dtHigh;
    o[QStringLiteral("nominalSpindles")] = job.nominalSpindles;
    o[QStringLiteral("typeSpindles")] = job.typeSpindles;
    o[QStringLiteral("cardNo")] = job.cardNo;
    o[QStringLiteral("workerName")] = job.workerName;
    if (job.clockOffsetMs)
        o[QStringLiteral("clockOffsetMs")] = double(*job.clockOffsetMs);
    QJsonArray labels;
    for (const TInsideLabelContent& l : job.labels)
        labels.append(labelToJson(l));
    o[QStringLiteral("labels")] = labels;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Reading stops at the first field that is missing or of the wrong type: an entry is taken whole
// or not at all.
class Reader {
public:
    // Keeps a reference, not a copy: the JSON object must outlive the reader.
    explicit Reader(const QJsonObject& o) : m_o(o) {}
    bool ok() const { return m_ok; }
    const QString& problem() const { return m_problem; }

    QString text(const char* key) {
        const QJsonValue v = m_o.value(QLatin1String(key));
        if (!v.isString())
            fail(key);
        return v.toString();
    }
    // JSON numbers arrive as doubles, so a fraction is caught by converting there and back: 2.5
    // becomes 2, which differs from 2.5, and the field fails.
    int integer(const char* key) {
        const QJsonValue v = m_o.value(QLatin1String(key));
        const double d = v.toDouble();
        if (!v.isDouble() || d != double(qint32(d)))
            fail(key);
        return qint32(d);
    }
    bool boolean(const char* key) {
        const QJsonValue v = m_o.value(QLatin1String(key));
        if (!v.isBool())
            fail(key);
        return v.toBool();
    }
    // Empty text passes and gives an invalid date; text that is present but is no ISO date fails.
    QDate date(const char* key) {
        const QString t = text(key);
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (!t.isEmpty() && !d.isValid())
            fail(key);
        return d;
    }
    // Keeps the first failing key, since later failures may merely follow from it. The getters
    // still return default values after a failure, so callers can read the fields in a row and
    // test ok() once at the end.
    void fail(const char* key) {
        if (m_ok)
            m_problem = QString::fromLatin1(key);
        m_ok = false;
    }

private:
    const QJsonObject& m_o;
    bool m_ok = true;
    QString m_problem;
};

bool jobFromJson(const QByteArray& data, TPrintJob& job, TJournalPrint& print, QString& problem) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        problem =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject o = doc.object();
    Reader r(o);
    TPrintJob j;
    if (r.integer("version") != JournalVersion)
        r.fail("version");
    j.printTime = QDateTime::fromString(r.text("printTime"), Qt::ISODateWithMs).toLocalTime();
    if (!j.printTime.isValid())
        r.fail("printTime");
    j.rewinding = r.boolean("rewinding");
    j.strictMode = r.boolean("strictMode");
    j.dtLow = r.integer("dtLow");
    j.dtHigh = r.integer("dtHigh");
    j.nominalSpindles = r.integer("nominalSpindles");
    j.typeSpindles = r.integer("typeSpindles");
    j.cardNo = r.text("cardNo");
    j.workerName = r.text("workerName");
    // Fields of later versions: absent in earlier entries.
    TJournalPrint p;
    if (o.contains(QLatin1String("serviceTitle")))
        p.serviceTitle = r.text("serviceTitle");
    if (o.contains(QLatin1String("clockOffsetMs"))) {
        const QJsonValue v = o.value(QLatin1String("clockOffsetMs"));
        // Milliseconds; a year either way is far beyond any clock that is merely wrong.
        if (!v.isDouble() || v.toDouble() != double(qint64(v.toDouble())) ||
            qAbs(v.toDouble()) > 366.0 * 86400000)
            r.fail("clockOffsetMs");
        else
            j.clockOffsetMs = qint64(v.toDouble());
    }
    if (o.contains(QLatin1String("serviceJob"))) {
        p.accepted = true;
        p.serviceJob = r.integer("serviceJob");
        if (p.serviceJob < 0)
            r.fail("serviceJob");
    }
    if (o.contains(QLatin1String("serviceQueue")))
        p.serviceQueue = r.text("serviceQueue");
    if (o.contains(QLatin1String("completed")))
        p.completed = r.boolean("completed");
    const QJsonValue labels = o.value(QLatin1String("labels"));
    if (!labels.isArray())
        r.fail("labels");
    for (const QJsonValue& v : labels.toArray()) {
        if (!v.isObject()) {
            r.fail("labels");
            break;
        }
        const QJsonObject lo = v.toObject();
        Reader lr(lo);
        TInsideLabelContent l;
        l.Title = lr.text("Title");
        l.CorpNameCn = lr.text("CorpNameCn");
        l.CorpNameEn = lr.text("CorpNameEn");
        l.BatchText = lr.text("BatchText");
        l.Twist = lr.text("Twist");
        l.YarnSpec = lr.text("YarnSpec");
        l.PrintedSpec = lr.text("PrintedSpec");
        l.MaterialAttr = lr.text("MaterialAttr");
        l.MaterialDesc = lr.text("MaterialDesc");
        l.ActualTubeWeight = lr.integer("ActualTubeWeight");
        l.NamedTubeWeight = lr.integer("NamedTubeWeight");
        l.MachineText = lr.text("MachineText");
        l.SpindleText = lr.text("SpindleText");
        l.TubeColor = lr.text("TubeColor");
        l.ProdDate = lr.date("ProdDate");
        l.QualityLevel = lr.integer("QualityLevel");
        l.PrintedBy = lr.text("PrintedBy");
        if (!lr.ok()) {
            problem = QStringLiteral("labels[%1].%2").arg(j.labels.size()).arg(lr.problem());
            return false;
        }
        j.labels << l;
    }
    if (!r.ok()) {
        problem = r.problem();
        return false;
    }
    job = j;
    print = p;
    return true;
}

} // namespace

// ---- TPrintJournal

TPrintJournal::TPrintJournal(const QString& folder)
    : m_folder(folder.isEmpty() ? QDir(AppIdentity::userFolder()).filePath(QStringLiteral("print-journal"))
                                : folder) {
    // A failure here is not reported; add() tries again and throws, so a journal can be
    // constructed even when its folder cannot be made.
    PrivateFiles::ensureFolder(m_folder);
}

QString TPrintJournal::filePath(const QString& id) const {
    return QDir(m_folder).filePath(id + EntrySuffix);
}

QString TPrintJournal::add(const TPrintJob& job) {
    TPrintJob kept = job;
    if (!kept.printTime.isValid())
        kept.printTime = QDateTime::currentDateTime();
    // Taken now, right after the print time: a late write then dates the print on the server's clock
    // however this workstation's clock is set at that later moment.
    if (!kept.clockOffsetMs && fmDM)
        kept.clockOffsetMs = fmDM->ServerClock.offsetMs();
    if (!PrivateFiles::ensureFolder(m_folder))
        throw AppError(formatText(QStringLiteral("无法创建打印记录暂存文件夹[%s]"), {m_folder}));

    // Named by print time (UTC) so that the names sort oldest first.
    const QString stem = kept.printTime.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // A name that no file of the journal uses, set aside or not: the name also finds the job at the
    // print service.
    QString id;
    // The names are compared here, not by a name filter: see filesInFolder().
    const QStringList names = filesInFolder(m_folder);
    for (int n = 0;; ++n) {
        id = stem + QStringLiteral("-%1").arg(n, 3, 10, QLatin1Char('0'));
        const QString taken = id + EntrySuffix;
        if (std::none_of(names.begin(), names.end(),
                         [&](const QString& name) { return name.startsWith(taken); }))
            break;
    }

    QString error;
    if (!writeWhole(filePath(id), jobToJson(kept, printJobTitle(id)), error))
        throw AppError(formatText(QStringLiteral("无法保存打印记录到[%s]：%s"), {filePath(id), error}));
    return id;
}

bool TPrintJournal::setFields(const QString& id, const QJsonObject& fields, QString& error) {
    QFile f(filePath(id));
    QJsonObject o;
    if (!f.open(QIODevice::ReadOnly))
        error = f.errorString();
    else if ((o = QJsonDocument::fromJson(f.readAll()).object()).isEmpty())
        error = QStringLiteral("无法读取");
    f.close();
    if (o.isEmpty())
        return false;
    for (auto i = fields.constBegin(); i != fields.constEnd(); ++i)
        o[i.key()] = i.value();
    return writeWhole(filePath(id), QJsonDocument(o).toJson(QJsonDocument::Indented), error);
}

bool TPrintJournal::setAccepted(const QString& id, int serviceJob, const QString& queue) {
    QJsonObject fields{{QStringLiteral("serviceJob"), serviceJob}};
    if (!queue.isEmpty())
        fields[QStringLiteral("serviceQueue")] = queue;
    QString error;
    if (setFields(id, fields, error))
        return true;
    AppLog().ErrorFmt(QStringLiteral("无法在打印记录[%s]中记下打印任务[%s]：%s"), filePath(id),
                      QString::number(serviceJob), error);
    return false;
}

bool TPrintJournal::setCompleted(const QString& id, int serviceJob) {
    QString error;
    if (setFields(id, {{QStringLiteral("serviceJob"), serviceJob}, {QStringLiteral("completed"), true}},
                  error))
        return true;
    AppLog().ErrorFmt(QStringLiteral("无法在打印记录[%s]中记下打印任务[%s]已打印完成：%s"), filePath(id),
                      QString::number(serviceJob), error);
    return false;
}

// Unlike remove(), clears the notes first, and logs only when there was an entry to delete.
void TPrintJournal::drop(const QString& id) {
    clearCommitting(id);
    QFile::remove(filePath(id) + RefusedSuffix);
    if (QFile::remove(filePath(id)))
        AppLog().InfoFmt(QStringLiteral("打印未被接受，不记录：%s"), id);
}

bool TPrintJournal::remove(const QString& id, bool logFailure) {
    QFile f(filePath(id));
    if (!f.remove() && f.exists()) {
        if (logFailure)
            AppLog().ErrorFmt(QStringLiteral("已写入数据库的打印记录无法从本机删除：%s：%s"), filePath(id),
                              f.errorString());
        return false;
    }
    // After the entry: a note left alone by a crash names nothing to write.
    clearCommitting(id);
    QFile::remove(filePath(id) + RefusedSuffix);
    return true;
}

bool TPrintJournal::setCommitting(const QString& id, const QVector<qint64>& recIds) {
    TCommitNote note;
    note.recIds = recIds;
    return setCommitting(id, note);
}

bool TPrintJournal::setCommitting(const QString& id, const TCommitNote& note) {
    QJsonArray ids;
    for (qint64 recId : note.recIds)
        ids.append(QString::number(recId));
    // Earlier versions wrote the bare array of rec_ids; they are still read as such.
    QJsonObject o;
    o[QStringLiteral("recIds")] = ids;
    if (note.session > 0)
        o[QStringLiteral("session")] = QString::number(note.session);
    if (note.serverMs > 0)
        o[QStringLiteral("serverMs")] = QString::number(note.serverMs);
    QString error;
    if (!writeWhole(filePath(id) + CommitSuffix, QJsonDocument(o).toJson(QJsonDocument::Compact), error)) {
        AppLog().ErrorFmt(QStringLiteral("无法保存打印记录到[%s]：%s"), filePath(id) + CommitSuffix, error);
        return false;
    }
    return true;
}

// A missing or unreadable note and a negative count all read as 0, so counting starts afresh.
int TPrintJournal::refusals(const QString& id) const {
    QFile f(filePath(id) + RefusedSuffix);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const int count = QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("count")).toInt();
    return qMax(count, 0);
}

// Replaces the previous note. The count is stored as given, so the caller adds one to refusals()
// itself.
bool TPrintJournal::setRefusals(const QString& id, int count, const QString& reason) {
    QJsonObject o;
    o[QStringLiteral("count")] = count;
    o[QStringLiteral("reason")] = reason;
    QString error;
    if (!writeWhole(filePath(id) + RefusedSuffix, QJsonDocument(o).toJson(QJsonDocument::Compact), error)) {
        AppLog().ErrorFmt(QStringLiteral("无法保存打印记录到[%s]：%s"), filePath(id) + RefusedSuffix, error);
        return false;
    }
    return true;
}

QVector<qint64> TPrintJournal::committing(const QString& id) const {
    return commitNote(id).recIds;
}

TCommitNote TPrintJournal::commitNote(const QString& id) const {
    TCommitNote note;
    QFile f(filePath(id) + CommitSuffix);
    if (!f.open(QIODevice::ReadOnly))
        return note;
    // A note that cannot be read names no rows: every id must be a whole number.
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    const QJsonObject o = doc.object();
    const QJsonArray ids = doc.isArray() ? doc.array() : o.value(QLatin1String("recIds")).toArray();
    for (const QJsonValue& v : ids) {
        bool ok = false;
        const qint64 recId = v.toString().toLongLong(&ok);
        if (!ok || recId <= 0)
            return {};
        note.recIds << recId;
    }
    note.session = qMax<qint64>(0, o.value(QLatin1String("session")).toString().toLongLong());
    note.serverMs = qMax<qint64>(0, o.value(QLatin1String("serverMs")).toString().toLongLong());
    return note;
}

void TPrintJournal::clearCommitting(const QString& id) {
    QFile::remove(filePath(id) + CommitSuffix);
}

QStringList TPrintJournal::pending() const {
    QStringList ids;
    for (const QString& name : filesInFolder(m_folder)) {
        if (name.size() > EntrySuffix.size() && name.endsWith(EntrySuffix))
            ids << name.chopped(EntrySuffix.size());
    }
    return ids;
}

// There are three ways to get false: a missing file is passed over silently, one that cannot be
// opened is logged and left in place for another try, and one whose contents do not parse is moved
// aside.
bool TPrintJournal::read(const QString& id, TPrintJob& job, TJournalPrint* print) const {
    QFile f(filePath(id));
    if (!f.open(QIODevice::ReadOnly)) {
        if (f.exists())
            AppLog().ErrorFmt(QStringLiteral("无法读取打印记录[%s]：%s"), f.fileName(), f.errorString());
        return false;
    }
    QString problem;
    TJournalPrint p;
    if (jobFromJson(f.readAll(), job, p, problem)) {
        if (print)
            *print = p;
        return true;
    }
    // The file has to be closed before setAside() renames it, which Windows refuses for an open
    // file.
    f.close();
    setAside(id, problem);
    return false;
}

namespace {

// Moves an entry and its notes to the first free "<entry>[.n]<suffix>"; where it is now.
QString moveEntry(const QString& from, const QString& suffix, bool& moved) {
    // When "x.json.bad" is taken, the next names tried are "x.json.1.bad" and "x.json.2.bad", so
    // an earlier entry set aside is kept.
    QString to = from + suffix;
    for (int n = 1; QFile::exists(to); ++n)
        to = from + QStringLiteral(".%1").arg(n) + suffix;
    moved = QFile::rename(from, to);
    if (!moved)
        return from;
    // Reached only once the entry itself has moved, so the notes are not parted from it. Renaming
    // a note that does not exist simply fails, and that result is ignored.
    for (const QString& note : NoteSuffixes)
        QFile::rename(from + note, to + note);
    return to;
}

} // namespace

// Const because it changes files and no member, which lets read() call it. When the move fails,
// the entry keeps its name, is still listed by pending(), and the old path is returned.
QString TPrintJournal::setAside(const QString& id, const QString& reason) const {
    const QString from = filePath(id);
    bool moved = false;
    const QString to = moveEntry(from, BadSuffix, moved);
    if (moved)
        AppLog().ErrorFmt(QStringLiteral("打印记录[%s]无法写入，已移至[%s]：%s"), from, to, reason);
    else
        AppLog().ErrorFmt(QStringLiteral("打印记录[%s]无法写入，也无法移开：%s"), from, reason);
    return to;
}

// Moves the entry just as setAside() does, but under its own suffix, so that doubtful prints can
// be told from unreadable entries by file name.
QString TPrintJournal::setUncertain(const QString& id, const QString& reason) const {
    const QString from = filePath(id);
    bool moved = false;
    const QString to = moveEntry(from, UncertainSuffix, moved);
    if (moved)
        AppLog().ErrorFmt(QStringLiteral("无法确定打印记录[%s]的标签是否已打印，已移至[%s]：%s"), from, to,
                          reason);
    else
        AppLog().ErrorFmt(QStringLiteral("无法确定打印记录[%s]的标签是否已打印，也无法移开：%s"), from,
                          reason);
    return to;
}
