#pragma once

#include "records/print_record.h"
#include "label/spindle_set.h"

#include <QList>
#include <QString>
#include <QStringList>

// Batches as the main window composes them, for the fault and load tests.
namespace PrintJobs {

// The spindles of a covering machine, upper layer ("S") first, restricted to the given layers and
// sides.
inline QStringList coveringIds(const QString& machine, int nominal,
                               const QString& layers = QStringLiteral("SX"),
                               const QString& sides = QStringLiteral("LR")) {
    const SpindleSet::Layout l = SpindleSet::layoutOf(nominal);
    QStringList ids;
    for (QChar layer : QStringLiteral("SX")) {
        if (!layers.contains(layer))
            continue;
        for (QChar side : sides)
            for (int section = 1; section <= l.sections; ++section)
                for (int spindle = 1; spindle <= l.perSectionLayer; ++spindle)
                    ids << SpindleSet::spindleId(machine, side, section, layer, spindle);
    }
    return ids;
}

// A covering batch: the upper layer in one tube colour, the lower layer in another (the same colour
// makes one record, two colours two).
inline TPrintJob covering(const QString& machine, const QStringList& ids, const QString& upperColor,
                          const QString& lowerColor, int nominal = 256) {
    TPrintJob job;
    job.nominalSpindles = nominal;
    job.typeSpindles = nominal;
    job.cardNo = QStringLiteral("330102199001011234");
    job.workerName = QStringLiteral("张三");
    for (const QString& id : ids) {
        const bool upper = SpindleSet::layerLetter(id) == QLatin1Char('S');
        TInsideLabelContent l;
        l.Title = TInsideLabelContent::CoveringTitle;
        l.MachineText = machine;
        l.SpindleText = id;
        l.TubeColor = upper ? upperColor : lowerColor;
        l.BatchText = upper ? QStringLiteral("Z23061301") : QStringLiteral("Z23061302");
        l.Twist = upper ? QStringLiteral("S") : QStringLiteral("Z");
        l.NamedTubeWeight = upper ? 32 : 35;
        l.ActualTubeWeight = upper ? 31 : 36;
        l.ProdDate = QDate(2023, 6, 13);
        l.PrintedBy = job.workerName;
        job.labels << l;
    }
    return job;
}

// A rewinding batch of the range low..high without the unticked spindles.
inline TPrintJob rewinding(const QString& machine, int low, int high, const QList<int>& unticked = {}) {
    TPrintJob job;
    job.rewinding = true;
    job.dtLow = low;
    job.dtHigh = high;
    job.workerName = QStringLiteral("李四");
    for (int i = low; i <= high; ++i) {
        if (unticked.contains(i))
            continue;
        TInsideLabelContent l;
        l.Title = TInsideLabelContent::RewindingTitle;
        l.MachineText = machine;
        l.SpindleText = machine + QStringLiteral("%1/1").arg(i, 2, 10, QLatin1Char('0'));
        l.TubeColor = QStringLiteral("蓝色");
        l.BatchText = QStringLiteral("DT230613-01");
        l.Twist = QStringLiteral("无");
        l.NamedTubeWeight = 40;
        l.ActualTubeWeight = 41;
        job.labels << l;
    }
    return job;
}

} // namespace PrintJobs
