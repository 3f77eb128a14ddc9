// Label stations at once against a private MariaDB that this benchmark starts itself: each station
// a process with its own connection writing print records on shared machines, the statistics query
// running beside them (the load test of tests/faults, run longer). Prints the throughput, the write
// times and what did not match.
//
//   build/bench/bench_stations [seconds, default 120] [stations, default 8]

#include "app/app_identity.h"
#include "tests/faults/stations_run.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("TUBRIKA_SOURCE"))
        qputenv("TUBRIKA_SOURCE", TUBRIKA_SOURCE_DIR);
    QCoreApplication app(argc, argv);
    AppIdentity::registerIdentity();

    StationsOptions options;
    options.stationProgram = QStringLiteral(STATION_SIM_PATH);
    options.folder = home.path();
    options.seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 120;
    options.stations = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 8;
    if (options.seconds <= 0 || options.stations <= 0) {
        std::fprintf(stderr, "usage: bench_stations [seconds] [stations]\n");
        return 2;
    }
    const StationsResult r = runStations(options);
    if (!r.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("%d stations, %d s\n%s\n", options.stations, options.seconds, qPrintable(r.figures()));
    for (const QString& p : r.problems)
        std::printf("problem: %s\n", qPrintable(p));
    return r.problems.isEmpty() ? 0 : 1;
}
