#pragma once

#include <QString>
#include <QStringList>

// Many label stations at once against one private MariaDB: each station is a process of its own
// (station_sim) that writes print records through the program's code on machines every station
// shares, while this process runs the statistics query beside them. Afterwards every row is checked
// against what the stations wrote, and every statistics mark against a model of the supersede rule
// computed from the same rows.
struct StationsOptions {
    QString stationProgram; // the station_sim executable
    QString folder;         // for the server, the stations' homes and outputs (a temporary folder)
    int stations = 8;
    int seconds = 20;
};

struct StationsResult {
    QString error; // the run could not be made (server, processes); nothing else is meaningful then

    int batches = 0;       // written by all stations
    int rows = 0;          // print records of those batches
    int failedWrites = 0;  // writes that raised an error
    int retriedWrites = 0; // writes that needed more than one attempt (a deadlock)
    qint64 deadlocks = 0;  // the server's count of deadlocks during the run
    int statQueries = 0;   // statistics queries run beside the stations
    double seconds = 0;    // from the first station's start to the last one's end
    double longestWriteMs = 0;
    double medianWriteMs = 0;
    double p99WriteMs = 0;
    double longestStatQueryMs = 0;

    // What does not match: rows missing, unknown or written twice, wrong marks, statistics that do
    // not add up; a station's error. Empty when all is well.
    QStringList problems;

    // The figures as lines of text.
    QString figures() const;
};

StationsResult runStations(const StationsOptions& options);
