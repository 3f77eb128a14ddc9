// Eight label stations, each a process with its own connection, print full and partial batches on
// shared machines against one private MariaDB for a bounded time, with the statistics query running
// beside them. Every printed batch has its rows, every statistics mark is what the supersede rule
// gives for the rows in their order, the statistics add up, and no write met a deadlock or a lock
// wait time-out. The figures (throughput, write times) are printed, not judged.

#include "tests/faults/stations_run.h"

#include "app/app_identity.h"

#include <QTemporaryDir>
#include <QtTest>

class TestStations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppIdentity::registerIdentity(); }

    void eightStationsOnSharedMachines() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        StationsOptions options;
        options.stationProgram = QStringLiteral(STATION_SIM_PATH);
        options.folder = dir.path();
        options.stations = 8;
        options.seconds = qEnvironmentVariableIntValue("TUBRIKA_STATIONS_SECONDS") > 0
                              ? qEnvironmentVariableIntValue("TUBRIKA_STATIONS_SECONDS")
                              : 20;
        const StationsResult r = runStations(options);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        qInfo().noquote() << r.figures();
        QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join(QLatin1Char('\n'))));
        QVERIFY(r.batches > 0);
        QVERIFY(r.statQueries > 0);
        QCOMPARE(r.failedWrites, 0);
        QCOMPARE(r.retriedWrites, 0);
        QCOMPARE(r.deadlocks, 0);
    }
};

QTEST_GUILESS_MAIN(TestStations)
#include "test_stations.moc"
