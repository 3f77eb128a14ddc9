// The print record when the database fails in the middle of it: a real error of the server at each
// statement of the write in turn (the session killed, a trigger that signals, a lock wait that times
// out, the write lock held by another station), and the COMMIT whose answer never arrives. After
// every fault the table holds the whole batch or none of it, and the journal keeps what is not in the
// database and writes it later, exactly once.

#include "records/print_record.h"
#include "records/print_recorder.h"

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "tests/erp/erp_test_server.h"
#include "tests/faults/cut_proxy.h"
#include "tests/faults/print_jobs.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/small_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Database = QStringLiteral("tubrika_print_record_faults");

enum class Path { OnTimeTwoColours, Rewinding, LateTwoColours };
enum class Fault {
    Kill,
    Signal,
    LockWait,
    NamedLock,
    AnswerLost,
    EndedAfterCommit,
    EarlierNote,
    NoteUnwritable
};

// What the statements of a write are, in order: L the write lock, S a query, I an insert, U a
// supersede, C the COMMIT, R the lock given back. Lower case: the look-up of a late entry's rows,
// under the lock, before it is written (ended by a ROLLBACK, which is not counted).
QString stepsOf(Path path) {
    switch (path) {
    case Path::OnTimeTwoColours:
        return QStringLiteral("LIUIUCR");
    case Path::Rewinding:
        return QStringLiteral("LIUCR");
    case Path::LateTwoColours:
        return QStringLiteral("lssrLSSIUSIUCR");
    }
    return QString();
}

QString pathName(Path path) {
    switch (path) {
    case Path::OnTimeTwoColours:
        return QStringLiteral("on time, two colours");
    case Path::Rewinding:
        return QStringLiteral("rewinding");
    case Path::LateTwoColours:
        return QStringLiteral("late, two colours");
    }
    return QString();
}

QString faultName(Fault fault) {
    switch (fault) {
    case Fault::Kill:
        return QStringLiteral("session killed");
    case Fault::Signal:
        return QStringLiteral("trigger signals");
    case Fault::LockWait:
        return QStringLiteral("lock wait timeout");
    case Fault::NamedLock:
        return QStringLiteral("write lock held by another station");
    case Fault::AnswerLost:
        return QStringLiteral("answer to COMMIT lost");
    case Fault::EndedAfterCommit:
        return QStringLiteral("program ended after COMMIT");
    case Fault::EarlierNote:
        return QStringLiteral("program of an earlier version ended after COMMIT");
    case Fault::NoteUnwritable:
        return QStringLiteral("the journal cannot take the note of the COMMIT");
    }
    return QString();
}

// The first word of a logged statement, or the commit event, as a step letter.
QChar stepOf(TDBEventType event, const QString& text) {
    if (event == TDBEventType::detCommit)
        return QLatin1Char('C');
    if (text.startsWith(QStringLiteral("SELECT GET_LOCK")))
        return QLatin1Char('L');
    if (text.startsWith(QStringLiteral("SELECT RELEASE_LOCK")))
        return QLatin1Char('R');
    if (text.startsWith(QStringLiteral("SELECT")))
        return QLatin1Char('S');
    if (text.startsWith(QStringLiteral("INSERT")))
        return QLatin1Char('I');
    if (text.startsWith(QStringLiteral("UPDATE")))
        return QLatin1Char('U');
    return QLatin1Char('?');
}

struct Row {
    qint64 id = 0;
    QString labelType, spindlesText;
    int stat = 0;
};

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Fault)

class TestPrintRecordFaults : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    QString m_optionFile;
    // Root's own connections: one to look and to kill, one to hold locks against the program.
    TSQLConnection m_admin{QStringLiteral("Admin")};
    TSQLConnection m_blocker{QStringLiteral("Blocker")};
    int m_journals = 0;

    // The fault armed for the statement with this index (counted from the arming); -1: none.
    int m_target = -1;
    Fault m_fault = Fault::Kill;
    int m_seen = 0;
    QChar m_hitStep;

    TfmDM& dm() { return *m_dm; }

    void exec(TSQLConnection& c, const QString& sql, const QList<QPair<QString, QVariant>>& params = {}) {
        TSQLQuery q(&c);
        q.setSQL(sql);
        for (const auto& [name, value] : params) {
            if (value.typeId() == QMetaType::QByteArray)
                q.ParamByName(name).setBytes(value.toByteArray());
            else if (value.typeId() == QMetaType::QString)
                q.ParamByName(name).setText(value.toString());
            else
                q.ParamByName(name).setInteger(value.toLongLong());
        }
        q.ExecSQL();
    }

    QVector<Row> rowsOf(const QString& machine) {
        TSQLQuery q(&m_admin);
        q.setSQL(
            QStringLiteral("SELECT rec_id, label_type, spindles_text, stat_include FROM yt_inside_labels "
                           "WHERE machine_num = :m ORDER BY rec_id"));
        q.ParamByName(QStringLiteral("m")).setText(machine);
        q.Open();
        QVector<Row> rows;
        for (; !q.eof(); q.next())
            rows << Row{q.fieldByName(QStringLiteral("rec_id")).asLargeInt(),
                        q.fieldByName(QStringLiteral("label_type")).asString(),
                        q.fieldByName(QStringLiteral("spindles_text")).asString(),
                        q.fieldByName(QStringLiteral("stat_include")).asInteger()};
        return rows;
    }

    // Runs the fault on the program's session, right before its statement goes out.
    void inject() {
        switch (m_fault) {
        case Fault::Kill: {
            const qint64 session = qint64(dm().ErpDB.threadId());
            exec(m_admin, QStringLiteral("KILL CONNECTION :id"), {{QStringLiteral("id"), session}});
            // The kill is carried out by the killed session's own thread: wait until it has ended.
            QElapsedTimer t;
            t.start();
            for (;;) {
                TSQLQuery q(&m_admin);
                q.setSQL(QStringLiteral(
                    "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE ID = :id"));
                q.ParamByName(QStringLiteral("id")).setInteger(session);
                q.Open();
                if (q.fieldByName(QStringLiteral("n")).asInteger() == 0 || t.elapsed() > 10000)
                    break;
                QThread::msleep(10);
            }
            break;
        }
        case Fault::Signal:
            dm().ErpDB.executeDirect("SET @tubrika_fault = 'signal'");
            break;
        case Fault::LockWait:
            dm().ErpDB.executeDirect("SET @tubrika_fault = 'lock'");
            break;
        default:
            break;
        }
    }

    QString newJournalFolder() { return m_dir.filePath(QStringLiteral("journal-%1").arg(++m_journals)); }

    static qint64 wallClock() { return QDateTime::currentMSecsSinceEpoch(); }
    static qint64 monotonicClock() {
        QElapsedTimer t;
        t.start();
        return t.msecsSinceReference();
    }

    // The program's connection, straight to the server (port 0) or through a relay.
    void connectTo(int port, int readTimeout) {
        dm().ErpDB.Close();
        dm().ErpDB.OptionFile = port ? ErpTestServer::writeRootOptionFile(
                                           m_dir.filePath(QStringLiteral("proxy.cnf")), Database, port)
                                     : m_optionFile;
        dm().ErpDB.ReadTimeout = readTimeout;
        dm().ErpDB.Open();
    }

    // Another station's print of the job's spindles, minutes (on the server's clock) from now.
    void otherPrint(const TPrintJob& job, int minutes) {
        for (const PrintRecord& r : printRecordsOf(job))
            exec(
                m_admin,
                QStringLiteral("INSERT INTO yt_inside_labels(rec_time, label_type, machine_num, spindles, "
                               "spindle_bmp, spindles_text, tube_spec, stat_include) VALUES(NOW() + INTERVAL "
                               ":minutes MINUTE, 'other', :m, 1, :bmp, 'other', 'other', 1)"),
                {{QStringLiteral("minutes"), minutes},
                 {QStringLiteral("m"), r.machineNum},
                 {QStringLiteral("bmp"), r.spindleBmp}});
    }

    static TPrintJob jobOf(Path path) {
        if (path == Path::Rewinding)
            return PrintJobs::rewinding(QStringLiteral("DT05"), 1, 60, {7});
        return PrintJobs::covering(QStringLiteral("BF8001"),
                                   PrintJobs::coveringIds(QStringLiteral("BF8001"), 256),
                                   QStringLiteral("红色"), QStringLiteral("绿色"));
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QCOMPARE(ErpTestServer::createFixtureDatabase(Database), QString());
        // Faults for the program's session only, switched on by a session variable just before the
        // statement they hit: a signal, or a wait for a row another session holds.
        QCOMPARE(ErpTestServer::runAsRoot(
                     Database,
                     QStringLiteral(
                         "CREATE TABLE fault_probe (id INT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB;\n"
                         "INSERT INTO fault_probe VALUES (1, 0);\n"
                         "DELIMITER //\n"
                         "CREATE TRIGGER fault_insert BEFORE INSERT ON yt_inside_labels FOR EACH ROW BEGIN\n"
                         "  IF @tubrika_fault = 'signal' THEN SET @tubrika_fault = NULL;\n"
                         "    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected insert failure';\n"
                         "  ELSEIF @tubrika_fault = 'lock' THEN SET @tubrika_fault = NULL;\n"
                         "    UPDATE fault_probe SET n = n + 1 WHERE id = 1;\n"
                         "  END IF;\n"
                         "END//\n"
                         "CREATE TRIGGER fault_update BEFORE UPDATE ON yt_inside_labels FOR EACH ROW BEGIN\n"
                         "  IF @tubrika_fault = 'signal' THEN SET @tubrika_fault = NULL;\n"
                         "    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected update failure';\n"
                         "  ELSEIF @tubrika_fault = 'lock' THEN SET @tubrika_fault = NULL;\n"
                         "    UPDATE fault_probe SET n = n + 1 WHERE id = 1;\n"
                         "  END IF;\n"
                         "END//\n")),
                 QString());
        m_optionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Database);
        for (TSQLConnection* c : {&m_admin, &m_blocker}) {
            c->OptionFile = m_optionFile;
            c->OptionGroup = TfmDM::OptionGroup;
            c->CharSet = QStringLiteral("utf8");
            c->Open();
        }
        m_dm = std::make_unique<TfmDM>();
        dm().ErpDB.OptionFile = m_optionFile;
        dm().ErpDB.Open();
        auto log = dm().ErpDB.OnLog;
        dm().ErpDB.OnLog = [this, log](TSQLConnection& c, TDBEventType e, const QString& text) {
            log(c, e, text);
            if (m_target < 0 || (e != TDBEventType::detExecute && e != TDBEventType::detCommit))
                return;
            if (m_seen++ == m_target) {
                m_hitStep = stepOf(e, text);
                m_target = -1;
                inject();
            }
        };
    }

    void init() {
        m_target = -1;
        m_hitStep = QChar();
        exec(m_admin, QStringLiteral("DELETE FROM yt_inside_labels"));
        dm().ServerClock.setClocks(wallClock, monotonicClock);
        connectTo(0, TfmDM::DefaultReadTimeout);
        // A lock wait ends after a second instead of the server's fifty.
        dm().ErpDB.executeDirect("SET SESSION innodb_lock_wait_timeout = 1");
    }

    void cleanup() {
        m_target = -1;
        m_blocker.executeDirect("ROLLBACK");
        m_blocker.executeDirect("SELECT RELEASE_ALL_LOCKS()");
    }

    void cleanupTestCase() { m_dm.reset(); }

    void faultAtEachStatement_data() {
        QTest::addColumn<Path>("path");
        QTest::addColumn<int>("index");
        QTest::addColumn<Fault>("fault");
        for (Path path : {Path::OnTimeTwoColours, Path::Rewinding, Path::LateTwoColours}) {
            const QString steps = stepsOf(path);
            for (int i = 0; i < steps.size(); ++i) {
                QList<Fault> faults{Fault::Kill};
                if (steps.at(i) == QLatin1Char('I') || steps.at(i) == QLatin1Char('U'))
                    faults << Fault::Signal << Fault::LockWait;
                // The write lock held by another station: one write is enough, it waits 10 s; and the
                // look-up of a late entry, which takes it too.
                if ((steps.at(i) == QLatin1Char('L') && path == Path::Rewinding) ||
                    steps.at(i) == QLatin1Char('l'))
                    faults << Fault::NamedLock;
                for (Fault fault : faults)
                    QTest::addRow("%s: %d %c, %s", qPrintable(pathName(path)), i, steps.at(i).toLatin1(),
                                  qPrintable(faultName(fault)))
                        << path << i << fault;
            }
        }
        QTest::addRow("on time, two colours: %s", qPrintable(faultName(Fault::AnswerLost)))
            << Path::OnTimeTwoColours << 5 << Fault::AnswerLost;
        QTest::addRow("late, two colours: %s", qPrintable(faultName(Fault::AnswerLost)))
            << Path::LateTwoColours << 12 << Fault::AnswerLost;
        QTest::addRow("on time, two colours: %s", qPrintable(faultName(Fault::EndedAfterCommit)))
            << Path::OnTimeTwoColours << 5 << Fault::EndedAfterCommit;
        QTest::addRow("on time, two colours: %s", qPrintable(faultName(Fault::EarlierNote)))
            << Path::OnTimeTwoColours << 5 << Fault::EarlierNote;
        QTest::addRow("on time, two colours: %s", qPrintable(faultName(Fault::NoteUnwritable)))
            << Path::OnTimeTwoColours << 5 << Fault::NoteUnwritable;
    }
    void faultAtEachStatement() {
        QFETCH(Path, path);
        QFETCH(int, index);
        QFETCH(Fault, fault);
        const QChar step = stepsOf(path).at(index).toUpper();
        const bool late = path == Path::LateTwoColours;
        // Only the lock given back fails after the rows are committed, and a note that cannot be
        // kept does not hold them up; a lost answer to a COMMIT that went through, or an end of the
        // program right after it, leaves them committed but the entry in the journal.
        const bool writtenAtFirst = fault == Fault::NoteUnwritable || step == QLatin1Char('R');
        const bool ended = fault == Fault::EndedAfterCommit || fault == Fault::EarlierNote;
        const bool committed = writtenAtFirst || fault == Fault::AnswerLost || ended;

        TPrintJob job = jobOf(path);
        job.printTime = QDateTime::currentDateTime().addSecs(late ? -7200 : 0);
        const QVector<PrintRecord> records = printRecordsOf(job);
        const QString machine = records.first().machineNum;
        // Earlier prints of the same spindles an hour before, which the batch supersedes.
        for (const PrintRecord& r : records)
            exec(m_admin,
                 QStringLiteral(
                     "INSERT INTO yt_inside_labels(rec_time, label_type, machine_num, spindles, "
                     "spindle_bmp, spindles_text, tube_spec, stat_include) VALUES(:t - INTERVAL 1 HOUR, "
                     "'old', :m, 1, :bmp, 'old', 'old', 1)"),
                 {{QStringLiteral("t"), job.printTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                  {QStringLiteral("m"), machine},
                  {QStringLiteral("bmp"), r.spindleBmp}});
        const int old = int(records.size());

        if (fault == Fault::LockWait) {
            m_blocker.executeDirect("START TRANSACTION");
            m_blocker.executeDirect("UPDATE fault_probe SET n = n + 1 WHERE id = 1");
        } else if (fault == Fault::NamedLock) {
            TSQLQuery q(&m_blocker);
            q.setSQL(printRecordLockSql());
            q.ParamByName(QStringLiteral("secs")).setInteger(0);
            q.Open();
            QCOMPARE(q.fieldByName(QStringLiteral("locked")).asInteger(), 1);
        }
        std::unique_ptr<CutProxy> proxy;
        if (fault == Fault::AnswerLost) {
            proxy = std::make_unique<CutProxy>(ErpTestServer::port());
            QVERIFY(proxy->port() > 0);
            dm().ErpDB.Close();
            dm().ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(
                m_dir.filePath(QStringLiteral("proxy.cnf")), Database, proxy->port());
            dm().ErpDB.Open();
            proxy->cutAnswerTo("COMMIT");
        }

        ScriptedPrompter prompts;
        TPrintJournal journal(newJournalFolder());
        // Made after an entry of an earlier run is in the journal, as at a start.
        std::unique_ptr<TPrintRecorder> recorder;
        QString id;
        bool written = false;
        if (ended) {
            // The rows committed, then the program ended before it removed the entry. An earlier
            // version noted the bare array of rec_ids.
            id = journal.add(job);
            QVERIFY(journal.setAccepted(id, 0));
            writePrintRecord(job, false, [&](const QVector<qint64>& ids) {
                TCommitNote note;
                note.recIds = ids;
                note.session = qint64(dm().ErpDB.threadId());
                journal.setCommitting(id, note);
            });
            if (fault == Fault::EarlierNote) {
                QJsonArray ids;
                for (qint64 recId : journal.committing(id))
                    ids.append(QString::number(recId));
                QFile note(journal.filePath(id) + QStringLiteral(".commit"));
                QVERIFY(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
                note.write(QJsonDocument(ids).toJson(QJsonDocument::Compact));
            }
            QVERIFY(journal.committing(id).size() == records.size());
            QCOMPARE(journal.commitNote(id).session,
                     fault == Fault::EarlierNote ? 0 : qint64(dm().ErpDB.threadId()));
        } else {
            m_seen = 0;
            const bool injected = fault == Fault::Kill || fault == Fault::Signal || fault == Fault::LockWait;
            m_target = injected ? index : -1;
            if (late) {
                // Printed by an earlier run, whose database was away.
                id = journal.add(job);
                QVERIFY(journal.setAccepted(id, 0));
                recorder = std::make_unique<TPrintRecorder>(journal);
                written = recorder->flush() == 1;
            } else {
                recorder = std::make_unique<TPrintRecorder>(journal);
                id = recorder->beforePrint(job);
                // A folder where the note should go: the note's file cannot replace it.
                if (fault == Fault::NoteUnwritable)
                    QVERIFY(QDir().mkpath(journal.filePath(id) + QStringLiteral(".commit")));
                written = recorder->afterPrint(id);
            }
            m_target = -1;
            if (injected)
                QCOMPARE(m_hitStep, step);
        }
        if (proxy) {
            QVERIFY(proxy->answerCut());
            dm().ErpDB.Close();
            dm().ErpDB.OptionFile = m_optionFile;
            dm().ErpDB.Open();
            proxy.reset();
        }
        m_blocker.executeDirect("ROLLBACK");
        m_blocker.executeDirect("SELECT RELEASE_ALL_LOCKS()");
        QVERIFY(!dm().ErpDBTran.Active());

        // Whole or nothing, and the journal keeps what the database may not have.
        QCOMPARE(written, writtenAtFirst);
        QVector<Row> rows = rowsOf(machine);
        QCOMPARE(rows.size(), old + (committed ? records.size() : 0));
        for (int i = 0; i < old; ++i)
            QCOMPARE(rows.at(i).stat, committed ? 0 : 1);
        QCOMPARE(journal.pending(), writtenAtFirst ? QStringList() : QStringList{id});
        // The recorder tells through its notices, never a box of its own.
        QVERIFY(prompts.shown().isEmpty());
        if (!late && !ended)
            QCOMPARE(recorder->takeNotices().size(), writtenAtFirst ? 0 : 1);

        // Later (the keep-alive): written once.
        if (!recorder)
            recorder = std::make_unique<TPrintRecorder>(journal);
        QCOMPARE(recorder->flush(), writtenAtFirst ? 0 : 1);
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(QDir(journal.folder()).entryList(QDir::Files).isEmpty());
        rows = rowsOf(machine);
        QCOMPARE(rows.size(), old + records.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).stat, i < old ? 0 : 1);
            if (i >= old)
                QCOMPARE(rows.at(i).spindlesText, records.at(i - old).spindlesText);
        }
        QCOMPARE(recorder->flush(), 0);
        QCOMPARE(rowsOf(machine).size(), old + records.size());
    }

    // The COMMIT of a print reaches the server later than the program waits for it (a partition
    // with TCP retransmission; the relay holds it): neither the next keep-alive nor the COMMIT that
    // lands afterwards may leave the print in the table twice.
    void commitArrivingLate() {
        CutProxy proxy(ErpTestServer::port());
        QVERIFY(proxy.port() > 0);
        connectTo(proxy.port(), 2);
        dm().measureServerClock();
        TPrintJob job = jobOf(Path::OnTimeTwoColours);
        const QVector<PrintRecord> records = printRecordsOf(job);
        const QString machine = records.first().machineNum;
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);

        proxy.holdStatement("COMMIT");
        const QString id = recorder.beforePrint(job);
        QVERIFY(!recorder.afterPrint(id));
        QVERIFY(proxy.holding());
        const TCommitNote note = journal.commitNote(id);
        QCOMPARE(note.recIds.size(), records.size());
        QVERIFY(note.session > 0);
        QCOMPARE(rowsOf(machine).size(), 0);

        // The keep-alive, on a new session, while the old one still waits for its COMMIT; then the
        // COMMIT reaches the server; then more keep-alives.
        recorder.flush();
        proxy.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(proxy.heldAnswered() || proxy.heldRefused(), 20000);
        for (int i = 0; i < 2; ++i)
            recorder.flush();
        const QVector<Row> rows = rowsOf(machine);
        QCOMPARE(rows.size(), records.size());
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i).spindlesText, records.at(i).spindlesText);
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(QDir(journal.folder()).entryList(QDir::Files).isEmpty());
    }

    // Right after a print the journal's folder turns read-only: the rows are committed, but neither
    // the note of the COMMIT nor the removal of the entry can be written. The print is written once,
    // across keep-alives and a restart, and the operator is told once per run.
    void journalUnwritableAfterCommit_data() {
        QTest::addColumn<bool>("late");
        QTest::newRow("on time") << false;
        QTest::newRow("late") << true;
    }
    void journalUnwritableAfterCommit() {
        QFETCH(bool, late);
        // Root ignores file rights: the folder is a small file system of its own, remounted.
        SmallFolder folder(4 * 1024 * 1024);
        if (!folder.isMounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here: ") + folder.error()));
        dm().measureServerClock();
        TPrintJob job = jobOf(Path::OnTimeTwoColours);
        job.printTime = QDateTime::currentDateTime().addSecs(late ? -600 : 0);
        const QVector<PrintRecord> records = printRecordsOf(job);
        const QString machine = records.first().machineNum;
        TPrintJournal journal(folder.filePath(QStringLiteral("print-journal")));
        QString id;
        {
            TPrintRecorder recorder(journal);
            if (late) {
                id = journal.add(job);
                QVERIFY(journal.setAccepted(id, 0));
            } else {
                id = recorder.beforePrint(job);
                recorder.printCompleted(id, 0);
            }
            QVERIFY(folder.setReadOnly(true));
            if (late)
                QCOMPARE(recorder.flush(), 1);
            else
                QVERIFY(recorder.afterPrint(id));
            QCOMPARE(rowsOf(machine).size(), records.size());
            const QStringList notices = recorder.takeNotices();
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().contains(journal.folder()) &&
                         notices.first().contains(QStringLiteral("已写入数据库")),
                     qPrintable(notices.first()));
            for (int i = 0; i < 3; ++i) {
                recorder.flush();
                QCOMPARE(rowsOf(machine).size(), records.size());
            }
            QVERIFY(recorder.takeNotices().isEmpty());
            QCOMPARE(journal.pending(), QStringList{id});
        }
        {
            // A restart with the folder still read-only: the rows are found by what they carry.
            TPrintRecorder recorder(journal);
            for (int i = 0; i < 3; ++i) {
                recorder.flush();
                QCOMPARE(rowsOf(machine).size(), records.size());
            }
            const QStringList notices = recorder.takeNotices();
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().contains(QStringLiteral("已写入数据库")), qPrintable(notices.first()));
            // The disk back: the entry goes, the rows stay as they are.
            QVERIFY(folder.setReadOnly(false));
            recorder.flush();
            QVERIFY(journal.pending().isEmpty());
            const QVector<Row> rows = rowsOf(machine);
            QCOMPARE(rows.size(), records.size());
            for (const Row& row : rows)
                QCOMPARE(row.stat, 1);
        }
    }

    // The workstation's clock is an hour slow while it prints offline, and set right before the
    // record is written: the record carries its print time on the server's clock, so it supersedes
    // an earlier print of another station and is superseded by a later one (and lands in the
    // production day of its print); the clock's jump is logged.
    void skewedWorkstationClock_data() {
        QTest::addColumn<int>("otherMinutes"); // another station's print, server minutes from now
        QTest::addColumn<bool>("ownCounts");
        QTest::newRow("an earlier print of another station") << -30 << true;
        QTest::newRow("a later print of another station") << -10 << false;
    }
    void skewedWorkstationClock() {
        QFETCH(int, otherMinutes);
        QFETCH(bool, ownCounts);
        auto skew = std::make_shared<qint64>(-3600 * 1000);
        dm().ServerClock.setClocks([skew] { return wallClock() + *skew; }, monotonicClock);
        dm().measureServerClock();
        QCOMPARE(dm().ServerClock.checkJump(), 0);
        TPrintJob job = jobOf(Path::OnTimeTwoColours);
        // Printed twenty minutes ago, by this workstation's clock.
        job.printTime = QDateTime::fromMSecsSinceEpoch(dm().ServerClock.wallNowMs() - 20 * 60000);
        const QVector<PrintRecord> records = printRecordsOf(job);
        const QString machine = records.first().machineNum;
        otherPrint(job, otherMinutes);
        TPrintJournal journal(newJournalFolder());
        const QString id = journal.add(job);
        QVERIFY(journal.setAccepted(id, 0));

        LogMark mark;
        *skew = 0;
        QVERIFY(qAbs(dm().ServerClock.checkJump() - 3600 * 1000) < 5000);
        QVERIFY2(mark.text().contains(QStringLiteral("本机时钟被拨快")), qPrintable(mark.text()));

        TPrintRecorder recorder(journal);
        QCOMPARE(recorder.flush(), 1);
        TSQLQuery q(&m_admin);
        q.setSQL(
            QStringLiteral("SELECT label_type, stat_include, UNIX_TIMESTAMP(rec_time) - UNIX_TIMESTAMP(NOW() "
                           "- INTERVAL 20 MINUTE) AS off, DATE(rec_time - INTERVAL 8 HOUR) = DATE(NOW() - "
                           "INTERVAL 20 MINUTE - INTERVAL 8 HOUR) AS same_day FROM yt_inside_labels WHERE "
                           "machine_num = :m ORDER BY rec_id"));
        q.ParamByName(QStringLiteral("m")).setText(machine);
        q.Open();
        int own = 0, other = 0;
        for (; !q.eof(); q.next()) {
            const bool mine =
                q.fieldByName(QStringLiteral("label_type")).asString() != QLatin1String("other");
            const int stat = q.fieldByName(QStringLiteral("stat_include")).asInteger();
            if (!mine) {
                ++other;
                QCOMPARE(stat, ownCounts ? 0 : 1);
                continue;
            }
            ++own;
            QCOMPARE(stat, ownCounts ? 1 : 0);
            const qint64 off = q.fieldByName(QStringLiteral("off")).asLargeInt();
            QVERIFY2(qAbs(off) <= 3, qPrintable(QString::number(off)));
            QCOMPARE(q.fieldByName(QStringLiteral("same_day")).asInteger(), 1);
        }
        QCOMPARE(own, int(records.size()));
        QCOMPARE(other, int(records.size()));
    }
};

QTEST_GUILESS_MAIN(TestPrintRecordFaults)
#include "test_print_record_faults.moc"
