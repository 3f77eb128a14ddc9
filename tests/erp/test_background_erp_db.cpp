// The background batch-list loader on a database of its own, with a hand-moved clock.

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "tests/erp/erp_test_server.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

// A database of its own, because these tests delete batches and rename a view.
const QString Db = QStringLiteral("erp_test_loader");

// The false marks each entry as an ordinary batch, not a rewound one.
TBatchList plainList(const QStringList& texts) {
    TBatchList out;
    for (const QString& t : texts)
        out.append({t, false});
    return out;
}

QStringList texts(const TBatchList& list) {
    QStringList out;
    for (const TBatchItem& i : list)
        out << i.text;
    return out;
}

// n batch numbers "<prefix>00000" ... as technology sheets, replacing every ordinary batch.
QString replaceBatches(const QString& prefix, int n) {
    // The series starts at 0 and the last number is n - 1, so n = 3 with prefix K gives K00000,
    // K00001 and K00002. The recursion limit is raised for the session because a lower server
    // limit would cut the 4000 rows short.
    return ErpTestServer::runAsRoot(
        Db, QStringLiteral("SET SESSION max_recursive_iterations = 100000; DELETE FROM ct_plan_detail; "
                           "DELETE FROM ct_technology;"
                           "INSERT INTO ct_technology (batch_num, parameters_json) "
                           "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < %2) "
                           "SELECT CONCAT('%1', LPAD(n, 5, '0')), '{}' FROM s;")
                .arg(prefix)
                .arg(n - 1));
}

QString logSince(qsizetype mark) {
    return AppLog().buffer().mid(mark);
}

// Must pad to five digits like the LPAD in replaceBatches(). The padding also makes text order
// equal to number order, which the comparisons of whole lists rely on.
QStringList numbered(const QString& prefix, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
    return out;
}

} // namespace

// All tests work on one database and QtTest runs them in the order of declaration.
// bothListsWithTheMarker() has to stay first: it expects the untouched fixture, which the later
// tests change. The clock counts seconds and is atomic because the loader's thread reads it while
// a test moves it.
class TestBackgroundErpDB : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    std::atomic<qint64> m_now{5000};

    // The loader starts working as soon as it is constructed, so the clock must be set before this
    // call.
    std::unique_ptr<TBackgroundErpDB> startLoader() {
        return std::make_unique<TBackgroundErpDB>(m_dm->ErpDB, [this] { return m_now.load(); });
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        const QString error = ErpTestServer::createFixtureDatabase(Db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_dm = std::make_unique<TfmDM>();
        m_dm->ErpDB.OptionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Db);
    }

    void cleanupTestCase() { m_dm.reset(); }

    void bothListsWithTheMarker() {
        auto loader = startLoader();
        // The first read needs no waiting period; it happens in the background, so the test waits
        // for the counter.
        QTRY_COMPARE(loader->refreshCount(), 1);
        TBatchList plain;
        loader->copyBatchList(plain, false);
        QCOMPARE(plain, plainList({"B230613-01", "B230613-02", "B230613-03", "B230613-04", "B230613-05",
                                   "B230614-01", "T230613'\\07"}));
        // The old entry shows that copying replaces the caller's list instead of adding to it.
        TBatchList rewound{{QStringLiteral("left over"), false}};
        loader->copyBatchList(rewound, true);
        QCOMPARE(texts(rewound), (QStringList{"DT230613-01", "DT230613-02", "DT230613-03", "DT230613-04"}));
        for (const TBatchItem& item : rewound)
            QVERIFY(item.rewound);
        {
            // The loader's thread writes this list, so direct access needs the lock. The block
            // releases it before the loader is destroyed, which waits for a thread that may want
            // the same lock.
            QMutexLocker lock(&loader->ListLock);
            // The loader keeps each rewound batch with its sources after "=", and copyBatchList()
            // hands out only the part before it: "DT230613-01=B230613-01,B230613-05" becomes
            // DT230613-01. The source part may be empty.
            QCOMPARE(texts(loader->RewoundBatches),
                     (QStringList{"DT230613-01=B230613-01,B230613-05", "DT230613-02=B230613-05",
                                  "DT230613-03=", "DT230613-04=B230699-99"}));
        }
        loader.reset(); // stops and waits
    }

    void refreshesAfterMoreThan60s() {
        m_now = 5000;
        auto loader = startLoader();
        QTRY_COMPARE(loader->refreshCount(), 1);
        QString error = ErpTestServer::runAsRoot(
            Db, QStringLiteral(
                    "INSERT INTO ct_technology (batch_num, parameters_json) VALUES ('A000-NEW', '{}')"));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_now = 5060; // not yet: the next read comes after 60 s
        const int passes = loader->passCount();
        // A pass already under way may have read the old time. Three more passes make sure that
        // the loop has seen 5060 and still decided not to read.
        QTRY_VERIFY(loader->passCount() >= passes + 3);
        QCOMPARE(loader->refreshCount(), 1);
        TBatchList plain;
        loader->copyBatchList(plain, false);
        QVERIFY(!texts(plain).contains(QStringLiteral("A000-NEW")));

        // 5061 - 5000 is 61, the first whole second past the limit.
        m_now = 5061;
        QTRY_COMPARE(loader->refreshCount(), 2);
        loader->copyBatchList(plain, false);
        // The new batch sorts before the B and T numbers, so it has to come first.
        QCOMPARE(plain.first().text, QStringLiteral("A000-NEW"));
        QVERIFY(!plain.first().rewound);

        // The pause counts from the second read at 5061, so 5121 is exactly 60 s later and 5122 is
        // the first time that triggers a read.
        m_now = 5121; // 60 s after the second read: rest
        const int passes2 = loader->passCount();
        QTRY_VERIFY(loader->passCount() >= passes2 + 3);
        QCOMPARE(loader->refreshCount(), 2);
        m_now = 5122;
        QTRY_COMPARE(loader->refreshCount(), 3);
    }

    void copyDuringRefreshSeesWholeLists() {
        // The two lists differ in prefix and in length, so a copy taken halfway through an
        // exchange could equal neither.
        const QStringList a = numbered(QStringLiteral("P"), 4000);
        const QStringList b = numbered(QStringLiteral("Q"), 3000);
        QString error = replaceBatches(QStringLiteral("P"), 4000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_now = 9000;
        auto loader = startLoader();
        QTRY_COMPARE(loader->refreshCount(), 1);
        TBatchList copy;
        loader->copyBatchList(copy, false);
        QCOMPARE(texts(copy), a);

        error = replaceBatches(QStringLiteral("Q"), 3000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // From here on the thread may exchange the lists at any moment, while the loop below is
        // copying.
        m_now = 9061;
        int copies = 0;
        int sawA = 0;
        int sawB = 0;
        QElapsedTimer guard;
        guard.start();
        // Copy as fast as possible while the thread re-reads: every copy is one whole list.
        while (guard.elapsed() < 20000) {
            loader->copyBatchList(copy, false);
            const QStringList t = texts(copy);
            ++copies;
            if (t == a)
                ++sawA;
            else if (t == b)
                ++sawB;
            else
                QFAIL(qPrintable(QStringLiteral("a copy held %1 entries of neither list").arg(t.size())));
            // Seeing the new list once is enough. The old one may be missed altogether if the
            // thread is quick, so sawA is not required to be above 0.
            if (sawB > 0)
                break;
        }
        QVERIFY(sawB > 0);
        QCOMPARE(sawA + sawB, copies);
    }

    // A statement the server refuses: the lists keep what they held, the thread tries again after
    // its pause (not before) and reads the lists once the server answers again.
    void errorKeepsListsAndRetries() {
        QString error = replaceBatches(QStringLiteral("K"), 3);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_now = 20000;
        auto loader = startLoader();
        QTRY_COMPARE(loader->refreshCount(), 1);
        // With the view renamed the server still answers but refuses the query, which separates
        // this case from a lost connection.
        error = ErpTestServer::runAsRoot(Db, QStringLiteral("RENAME TABLE vwAllCyNo TO vwAllCyNo_away"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qsizetype mark = AppLog().buffer().size();
        m_now = 20061;
        QTRY_COMPARE(loader->failureCount(), 1);
        // The error must not end the thread, or the lists would never be refreshed again.
        QVERIFY(!loader->isFinished());
        TBatchList plain;
        loader->copyBatchList(plain, false);
        QCOMPARE(texts(plain), numbered(QStringLiteral("K"), 3));
        TBatchList rewound;
        loader->copyBatchList(rewound, true);
        // replaceBatches() does not touch the rewound batches, so the four of the fixture must
        // still be there.
        QCOMPARE(rewound.size(), 4);
        QVERIFY(logSince(mark).contains(QStringLiteral("[ERROR] 后台读取批号列表失败：")));

        // Within the pause nothing is tried.
        m_now = 20061 + TBackgroundErpDB::RetryPause - 1;
        // The same three passes as above: the loop has seen the new time and left the server
        // alone.
        const int passes = loader->passCount();
        QTRY_VERIFY(loader->passCount() >= passes + 3);
        QCOMPARE(loader->failureCount(), 1);
        // Still refused after the pause: tried once more, one log line for the whole outage.
        m_now = 20061 + TBackgroundErpDB::RetryPause;
        QTRY_COMPARE(loader->failureCount(), 2);
        // Two failures but one line, so a long outage does not fill the log.
        QCOMPARE(logSince(mark).count(QStringLiteral("后台读取批号列表失败")), 1);

        // The additional batch tells a fresh read from the kept list, which otherwise would look
        // the same. K-BACK sorts before K00000 because "-" comes before "0".
        error = ErpTestServer::runAsRoot(
            Db, QStringLiteral("RENAME TABLE vwAllCyNo_away TO vwAllCyNo; INSERT INTO ct_technology "
                               "(batch_num, parameters_json) VALUES ('K-BACK', '{}')"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The second attempt failed at 20061 + RetryPause, and the next pause runs from there.
        m_now = 20061 + 2 * TBackgroundErpDB::RetryPause;
        QTRY_COMPARE(loader->refreshCount(), 2);
        loader->copyBatchList(plain, false);
        QCOMPARE(texts(plain), QStringList{"K-BACK"} + numbered(QStringLiteral("K"), 3));
        // The counter is a running total that a successful read does not reset.
        QCOMPARE(loader->failureCount(), 2);
        QVERIFY(logSince(mark).contains(QStringLiteral("[INFO] 后台读取批号列表已恢复")));
    }

    void unreachableServerLeavesListsEmptyAndIsTriedAgain() {
        TSQLConnection closed(QStringLiteral("ErpDB"));
        // No such file is ever written to the directory, so host and port come from the two lines
        // below.
        closed.OptionFile = m_dir.filePath(QStringLiteral("none.cnf"));
        closed.HostName = QStringLiteral("127.0.0.1");
        closed.Port = 1;
        m_now = 30000;
        TBackgroundErpDB loader(closed, [this] { return m_now.load(); });
        QTRY_COMPARE(loader.failureCount(), 1);
        // The entry put in beforehand shows that an empty result clears the caller's list.
        TBatchList plain{{QStringLiteral("x"), true}};
        loader.copyBatchList(plain, false);
        QVERIFY(plain.isEmpty());
        m_now = 30000 + TBackgroundErpDB::RetryPause;
        QTRY_COMPARE(loader.failureCount(), 2);
        // Failed attempts do not count as refreshes, and the thread goes on trying although it has
        // never read anything.
        QCOMPARE(loader.refreshCount(), 0);
        QVERIFY(!loader.isFinished());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundErpDB)
#include "test_background_erp_db.moc"
