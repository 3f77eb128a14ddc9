#pragma once

#include "stats/stat_queries.h"

#include <QWidget>

class QRadioButton;
class QTableView;
class QToolButton;
class TStatChart;
class TStatResultModel;

// The page "统计": spindles and weighed tube weights per tube specification, with the "合计" row,
// and the chart of the weights.
class TStatResultPage : public QWidget {
    Q_OBJECT
public:
    explicit TStatResultPage(QWidget* parent = nullptr);

    int Tag = 0;

    TStatFilter filter(const QDateTime& from, const QDateTime& to) const;
    // Empties the list (shown at once, the query may take a moment), then runs the statistics query.
    void queryStat(const TStatFilter& filter);

    TStatResultModel* StatResult = nullptr;
    QTableView* sgStatResult = nullptr;
    TStatChart* pbStatChart = nullptr;

signals:
    void refreshRequested();
    void exportRequested();

private:
    QRadioButton* rbAllTypesStat = nullptr;
    QRadioButton* rbOnlyBFStat = nullptr;
    QRadioButton* rbOnlyDTStat = nullptr;
    QToolButton* sbtExportStat = nullptr;
};
