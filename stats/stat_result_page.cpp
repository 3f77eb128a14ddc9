/*
 * Builds the statistics page, a grid above a chart with a choice of label kind on top, and fills
 * both views from one query. The page starts no query on its own: a click on a radio button or on
 * the export button only emits a signal. Whoever handles the refresh asks filter() for the chosen
 * kind combined with a period and hands the result to queryStat(). That call blocks until the
 * groups are there and gives the same groups to the chart and to the table model.
 */
#include "stats/stat_result_page.h"

#include "stats/grid_rows.h"
#include "stats/stat_chart.h"
#include "stats/stat_result.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

TStatResultPage::TStatResultPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tsStat"));
    rbAllTypesStat = new QRadioButton(QStringLiteral("包覆和倒筒内标签"), this);
    rbAllTypesStat->setObjectName(QStringLiteral("rbAllTypesStat"));
    rbAllTypesStat->setChecked(true);
    rbOnlyBFStat = new QRadioButton(QStringLiteral("仅包覆内标签"), this);
    rbOnlyBFStat->setObjectName(QStringLiteral("rbOnlyBFStat"));
    rbOnlyDTStat = new QRadioButton(QStringLiteral("仅倒筒内标签"), this);
    rbOnlyDTStat->setObjectName(QStringLiteral("rbOnlyDTStat"));
    sbtExportStat = new QToolButton(this);
    sbtExportStat->setObjectName(QStringLiteral("sbtExportStat"));
    sbtExportStat->setText(QStringLiteral("导出"));
    sbtExportStat->setToolTip(QStringLiteral("把统计结果按显示的样子导出为CSV文件"));

    StatResult = new TStatResultModel(this);
    sgStatResult = new QTableView(this);
    sgStatResult->setObjectName(QStringLiteral("sgStatResult"));
    // Without groups the grid lists one empty row and no "合计".
    sgStatResult->setModel(new TGridRows(StatResult, this));
    sgStatResult->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgStatResult->setSelectionMode(QAbstractItemView::SingleSelection);
    sgStatResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgStatResult->setWordWrap(false);
    sgStatResult->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    sgStatResult->verticalHeader()->setDefaultSectionSize(sgStatResult->fontMetrics().height() + 6);
    sgStatResult->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    sgStatResult->horizontalHeader()->setStretchLastSection(true);
    // Has to follow setModel(): a header without sections ignores widths set on it.
    for (int c = 0; c < TStatResultModel::ColumnCount; ++c)
        sgStatResult->setColumnWidth(c, TStatResultModel::width(c));

    // Created without a parent; setWidget() and addWidget() below hand the chart and its scroll
    // area over to Qt's ownership.
    pbStatChart = new TStatChart;
    auto* chartArea = new QScrollArea;
    chartArea->setObjectName(QStringLiteral("sbxStatChart"));
    chartArea->setWidget(pbStatChart);
    chartArea->setWidgetResizable(true);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(sgStatResult);
    splitter->addWidget(chartArea);
    splitter->setSizes({1000, 1000});

    auto* filters = new QHBoxLayout;
    filters->addWidget(rbAllTypesStat);
    filters->addWidget(rbOnlyBFStat);
    filters->addWidget(rbOnlyDTStat);
    filters->addStretch(1);
    filters->addWidget(sbtExportStat);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(splitter, 1);

    // clicked instead of toggled: switching the choice toggles two buttons but clicks one, so one
    // refresh is requested, and setChecked() in code requests none.
    for (QRadioButton* rb : {rbAllTypesStat, rbOnlyBFStat, rbOnlyDTStat})
        connect(rb, &QRadioButton::clicked, this, &TStatResultPage::refreshRequested);
    connect(sbtExportStat, &QToolButton::clicked, this, &TStatResultPage::exportRequested);
}

TStatFilter TStatResultPage::filter(const QDateTime& from, const QDateTime& to) const {
    TStatFilter f;
    f.from = from;
    f.to = to;
    f.kind = rbOnlyBFStat->isChecked()   ? TLabelKind::Covering
             : rbOnlyDTStat->isChecked() ? TLabelKind::Rewinding
                                         : TLabelKind::All;
    return f;
}

void TStatResultPage::queryStat(const TStatFilter& filter) {
    StatResult->setGroups({});
    pbStatChart->setGroups({});
    // repaint() paints before it returns, whereas update() would wait for the event loop, which
    // does not run during the query.
    if (QWidget* w = window())
        w->repaint();
    QVector<TStatGroup> groups = queryStatGroups(filter);
    // The chart comes first because the move in the next statement gives the groups away.
    pbStatChart->setGroups(groups);
    StatResult->setGroups(std::move(groups));
}
