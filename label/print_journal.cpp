/*
 * Keeps each print on disk until its rows are in the database, so that a lost connection or a
 * crash does not lose the record. The journal holds one JSON file per print and, beside it, a note
 * with the ids of the rows being written. The recorder saves an entry before printing; a refused
 * print is dropped, a finished one is sent together with whatever else is pending, and flush
 * retries later. On a retry the note shows whether an earlier attempt did reach the database.
 * Entries that cannot be read or written as records are renamed, not deleted.
 */
#include "label/print_journal.h"

#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/private_files.h"
#include "app/prompter.h"
#include "erp/DM.h"
#include "erp/sql_error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// pending lists names that end in .json. The other two suffixes are added after it, as in
// x.json.bad and x.json.commit, so such files are not taken for entries.
const QString EntrySuffix = QStringLiteral(".json");
const QString BadSuffix = QStringLiteral(".bad");
const QString CommitSuffix = QStringLiteral(".commit");
// An entry with another version is refused by jobFromJson and set aside. Raising the number
// therefore also strands entries still waiting on a station.
constexpr int JournalVersion = 1;

// The rename that made an entry visible is durable only once the folder itself is synced.
void syncFolder(const QString& folder) {
#ifdef Q_OS_UNIX
    // Done as far as possible: if the folder cannot be opened, the entry still stands and only its
    // durability across a power cut is weaker.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// The keys must match those read in jobFromJson. A field added here but not there is lost, and one
// added only there makes every entry unreadable.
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
    // No date is written as empty text, which Reader::date accepts as no date.
    o[QStringLiteral("ProdDate")] = l.ProdDate.isValid() ? l.ProdDate.toString(Qt::ISODate) : QString();
    o[QStringLiteral("QualityLevel")] = l.QualityLevel;
    o[QStringLiteral("PrintedBy")] = l.PrintedBy;
    return o;
}

QByteArray jobToJson(const TPrintJob& job) {
    QJsonObject o;
    o[QStringLiteral("version")] = JournalVersion;
    // Stored in UTC with milliseconds, so that a change of time zone or summer time does not shift
    // it; jobFromJson turns it back into local time.
    o[QStringLiteral("printTime")] = job.printTime.toUTC().toString(Qt::ISODateWithMs);
    o[QStringLiteral("rewinding")] = job.rewinding;
    o[QStringLiteral("strictMode")] = job.strictMode;
    o[QStringLiteral("dtLow")] = job.dtLow;
    o[QStringLiteral("dtHigh")] = job.dtHigh;
    o[QStringLiteral("nominalSpindles")] = job.nominalSpindles;
    o[QStringLiteral("typeSpindles")] = job.typeSpindles;
    o[QStringLiteral("cardNo")] = job.cardNo;
    o[QStringLiteral("workerName")] = job.workerName;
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
    explicit Reader(const QJsonObject& o) : m_o(o) {}
    bool ok() const { return m_ok; }
    const QString& problem() const { return m_problem; }

    // On a wrong or missing value the getters note the key and return an empty or zero value, so
    // the caller can read all fields in a row and must ask ok() before using the result.
    QString text(const char* key) {
        const QJsonValue v = m_o.value(QLatin1String(key));
        if (!v.isString())
            fail(key);
        return v.toString();
    }
    // JSON numbers are doubles. Converting to a 32-bit integer and back shows up a fraction: 32.5
    // becomes 32, which differs, and the field fails.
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
    // Empty text is a valid answer and gives an invalid QDate; text that is there but is no date
    // fails.
    QDate date(const char* key) {
        const QString t = text(key);
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (!t.isEmpty() && !d.isValid())
            fail(key);
        return d;
    }
    // Keeps the first key only, since that is the one to look at; later failures do not overwrite
    // it.
    void fail(const char* key) {
        if (m_ok)
            m_problem = QString::fromLatin1(key);
        m_ok = false;
    }

private:
    // A reference, not a copy: the object must outlive the reader, which is why the callers keep
    // it in a named variable.
    const QJsonObject& m_o;
    bool m_ok = true;
    QString m_problem;
};

// Fills a local job and copies it out only at the very end, so the caller's job is untouched when
// this returns false.
bool jobFromJson(const QByteArray& data, TPrintJob& job, QString& problem) {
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
    const QJsonValue labels = o.value(QLatin1String("labels"));
    if (!labels.isArray())
        r.fail("labels");
    // If labels is not an array, toArray gives an empty one, the loop does nothing and the failure
    // noted above is reported at the end.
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
            // Only good labels have been appended so far, so the size is the index of the one
            // being read: a bad twist in the third label gives labels[2].Twist.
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
    return true;
}

// Client-library errors (2000-2999) and our own "not connected" (0) say the server cannot be
// reached: the entries after it would only fail the same way, each after its own time-out.
bool connectionGone(const EDatabaseError& e) {
    // So 2013 stops the run, while 1062 concerns a single entry and the others are still tried.
    return e.errorCode() == 0 || (e.errorCode() >= 2000 && e.errorCode() < 3000);
}

} // namespace

// ---- TPrintJournal

TPrintJournal::TPrintJournal(const QString& folder)
    : m_folder(folder.isEmpty() ? QDir(AppIdentity::userFolder()).filePath(QStringLiteral("print-journal"))
                                : folder) {
    // A failure is not reported here; add tries again and throws, at the moment when it matters.
    PrivateFiles::ensureFolder(m_folder);
}

QString TPrintJournal::filePath(const QString& id) const {
    return QDir(m_folder).filePath(id + EntrySuffix);
}

// Returns only when the entry is on disk under its final name, and throws otherwise, so a caller
// that prints after this call has a record to fall back on.
QString TPrintJournal::add(const TPrintJob& job) {
    TPrintJob kept = job;
    if (!kept.printTime.isValid())
        kept.printTime = QDateTime::currentDateTime();
    if (!PrivateFiles::ensureFolder(m_folder))
        throw AppError(formatText(QStringLiteral("无法创建打印记录暂存文件夹[%s]"), {m_folder}));

    // Named by print time (UTC) so that the names sort oldest first.
    const QString stem = kept.printTime.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString id;
    // Two prints in the same millisecond get the endings -000 and -001. A name whose entry was set
    // aside also counts as taken, so an id is not used again while its .bad file is there.
    for (int n = 0;; ++n) {
        id = stem + QStringLiteral("-%1").arg(n, 3, 10, QLatin1Char('0'));
        if (!QFile::exists(filePath(id)) && !QFile::exists(filePath(id) + BadSuffix))
            break;
    }

    // QSaveFile writes to a temporary file and renames it on commit, so pending does not meet a
    // half-written entry. The permissions are narrowed before the content goes in.
    QSaveFile f(filePath(id));
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(PrivateFiles::FileRights) ||
        f.write(jobToJson(kept)) < 0 || !f.commit())
        throw AppError(
            formatText(QStringLiteral("无法保存打印记录到[%s]：%s"), {f.fileName(), f.errorString()}));
    syncFolder(m_folder);
    return id;
}

void TPrintJournal::drop(const QString& id) {
    clearCommitting(id);
    if (QFile::remove(filePath(id)))
        AppLog().InfoFmt(QStringLiteral("打印未被接受，不记录：%s"), id);
}

// If the entry cannot be deleted, its note must stay: the next run then finds the rows by their
// ids and does not write them a second time. An entry that is already gone counts as removed.
void TPrintJournal::remove(const QString& id) {
    if (!QFile::remove(filePath(id)) && QFile::exists(filePath(id)))
        AppLog().ErrorFmt(QStringLiteral("已写入数据库的打印记录无法从本机删除：%s"), filePath(id));
    else
        clearCommitting(id); // after the entry: a note left alone by a crash names nothing to write
}

bool TPrintJournal::setCommitting(const QString& id, const QVector<qint64>& recIds) {
    QJsonArray ids;
    // Written as text because a JSON number is a double, which is exact only up to 2 to the power
    // 53, while the ids have 64 bits.
    for (qint64 recId : recIds)
        ids.append(QString::number(recId));
    QSaveFile f(filePath(id) + CommitSuffix);
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(PrivateFiles::FileRights) ||
        f.write(QJsonDocument(ids).toJson(QJsonDocument::Compact)) < 0 || !f.commit()) {
        AppLog().ErrorFmt(QStringLiteral("无法保存打印记录到[%s]：%s"), f.fileName(), f.errorString());
        return false;
    }
    syncFolder(m_folder);
    return true;
}

// An empty result means that no rows are known. A missing note, one that does not parse and one
// with a bad id all give it, and the entry is then written as if for the first time.
QVector<qint64> TPrintJournal::committing(const QString& id) const {
    QVector<qint64> recIds;
    QFile f(filePath(id) + CommitSuffix);
    if (!f.open(QIODevice::ReadOnly))
        return recIds;
    // A note that cannot be read names no rows: every id must be a whole number.
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    for (const QJsonValue& v : doc.array()) {
        bool ok = false;
        const qint64 recId = v.toString().toLongLong(&ok);
        // One bad id discards the whole list, because a shortened list would make the comparison
        // of counts in alreadyCommitted wrong.
        if (!ok || recId <= 0)
            return {};
        recIds << recId;
    }
    return recIds;
}

void TPrintJournal::clearCommitting(const QString& id) {
    QFile::remove(filePath(id) + CommitSuffix);
}

// Sorting by name gives the oldest print first, since an id begins with its UTC time. The suffix
// is cut off because filePath adds it again.
QStringList TPrintJournal::pending() const {
    QStringList ids = QDir(m_folder).entryList({QLatin1Char('*') + EntrySuffix}, QDir::Files, QDir::Name);
    for (QString& id : ids)
        id.chop(EntrySuffix.size());
    return ids;
}

bool TPrintJournal::read(const QString& id, TPrintJob& job) const {
    QFile f(filePath(id));
    if (!f.open(QIODevice::ReadOnly)) {
        // An entry that has vanished is passed over in silence. One that exists but cannot be
        // opened is logged and stays where it is for the next attempt.
        if (f.exists())
            AppLog().ErrorFmt(QStringLiteral("无法读取打印记录[%s]：%s"), f.fileName(), f.errorString());
        return false;
    }
    QString problem;
    if (jobFromJson(f.readAll(), job, problem))
        return true;
    // Closed before the rename in setAside, because Windows does not rename a file that is open.
    f.close();
    setAside(id, problem);
    return false;
}

void TPrintJournal::setAside(const QString& id, const QString& reason) const {
    const QString from = filePath(id);
    // The names tried are x.json.bad, x.json.1.bad, x.json.2.bad and so on, so files set aside
    // earlier are kept.
    QString to = from + BadSuffix;
    for (int n = 1; QFile::exists(to); ++n)
        to = from + QStringLiteral(".%1").arg(n) + BadSuffix;
    if (QFile::rename(from, to)) {
        // The note moves along with its entry, so the ids remain at hand for whoever examines it.
        // Often there is none, and the result is not checked.
        QFile::rename(from + CommitSuffix, to + CommitSuffix);
        AppLog().ErrorFmt(QStringLiteral("打印记录[%s]无法写入，已移至[%s]：%s"), from, to, reason);
    } else {
        AppLog().ErrorFmt(QStringLiteral("打印记录[%s]无法写入，也无法移开：%s"), from, reason);
    }
}

// ---- TPrintRecorder

QString TPrintRecorder::beforePrint(const TPrintJob& job) {
    // The result is not used. The call comes first so that a job it rejects throws before anything
    // is saved or printed.
    printRecordsOf(job);
    const QString id = m_journal.add(job);
    // Until the printer's answer is known, flush must not write this entry. The mark is not stored
    // in the file, so an entry found after a restart is treated as printed.
    m_inFlight.insert(id);
    return id;
}

void TPrintRecorder::printRefused(const QString& id) {
    m_inFlight.remove(id);
    m_journal.drop(id);
}

bool TPrintRecorder::afterPrint(const QString& id) {
    // The mark has to go first, or writePending would skip this very entry. The call sends older
    // pending entries too, but the result tells only about this one.
    m_inFlight.remove(id);
    bool written = false;
    QString error;
    writePending(id, &written, &error);
    // The operator is told once; later failures go only to the log, so a long outage does not
    // bring up a message after each print.
    if (!written && !m_toldKept) {
        m_toldKept = true;
        prompter().showMessage(
            formatText(QStringLiteral("打印记录暂时无法写入数据库，已保存在本机，稍后会自动写入：%s"),
                       {error}),
            Prompter::Kind::Warning);
    }
    return written;
}

int TPrintRecorder::flush() {
    // The keep-alive ticks whether or not there is a connection, and may tick while a question is
    // open inside someone's transaction: neither is a moment to write.
    if (!fmDM || !fmDM->ErpDB.Connected() || fmDM->ErpDBTran.Active())
        return 0;
    return writePending(QString(), nullptr, nullptr);
}

// Tries the pending entries from oldest to newest and returns how many are settled. A lost
// connection ends the run, another database error leaves the entry for later, and an entry that
// cannot make a record is set aside. Both pointers may be null.
int TPrintRecorder::writePending(const QString& current, bool* currentWritten, QString* error) {
    int written = 0;
    for (const QString& id : m_journal.pending()) {
        if (m_inFlight.contains(id))
            continue;
        TPrintJob job;
        if (!m_journal.read(id, job))
            continue;
        try {
            // Asked before writing, since an earlier attempt may have been committed without its
            // answer arriving. Unclear entries have already been moved away by the call.
            const Committed committed = alreadyCommitted(id, job);
            if (committed == Committed::Unclear)
                continue;
            // Without the note (a full disk) the rows still go in: a record in the database now is
            // worth more than the guard against the rare lost answer.
            if (committed == Committed::No)
                writePrintRecord(job, id != current,
                                 [&](const QVector<qint64>& recIds) { m_journal.setCommitting(id, recIds); });
        } catch (const EDatabaseError& e) {
            AppLog().ErrorFmt(QStringLiteral("打印记录写入数据库失败，保存在[%s]：%s"),
                              m_journal.filePath(id), e.text());
            if (error)
                *error = e.text();
            if (connectionGone(e))
                break;
            continue;
        } catch (const AppError& e) {
            // Nothing in the entry can make a record (an edited or foreign file); retrying cannot help.
            m_journal.setAside(id, e.text());
            continue;
        }
        // Reached both for rows written just now and for rows found from before. Removal comes
        // after the write: a crash in between leaves entry and note, and the next run recognises
        // the rows.
        m_journal.remove(id);
        ++written;
        if (id == current && currentWritten)
            *currentWritten = true;
    }
    return written;
}

// Compares the ids in the note with the rows found. With three ids, none found means write again,
// three found means done, and one or two means set aside.
TPrintRecorder::Committed TPrintRecorder::alreadyCommitted(const QString& id, const TPrintJob& job) {
    const QVector<qint64> recIds = m_journal.committing(id);
    if (recIds.isEmpty())
        return Committed::No;
    const int found = printRecordsFound(job, recIds);
    if (found == 0) {
        // The old ids name nothing any more. Clearing them keeps a stale note from being consulted
        // if the one for the next attempt cannot be saved.
        m_journal.clearCommitting(id);
        return Committed::No;
    }
    if (found == recIds.size()) {
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]已在数据库中"), m_journal.filePath(id));
        return Committed::Yes;
    }
    // One transaction wrote them: only someone else's hand splits them. Neither written again nor
    // dropped.
    m_journal.setAside(id, QStringLiteral("数据库中只有部分记录"));
    return Committed::Unclear;
}
