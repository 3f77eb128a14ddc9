#pragma once

#include "stats/stat_queries.h"

#include <QVector>
#include <QWidget>

class QPainter;

// The chart beside the statistics: per tube specification and named weight, the range of weighed
// weights (min to max), their weighted average and the named weight, on one gram scale.
class TStatChart : public QWidget {
    Q_OBJECT
public:
    explicit TStatChart(QWidget* parent = nullptr);

    static constexpr int RowHeight = 22;

    // Groups without a weighed record have nothing to draw and are left out.
    void setGroups(const QVector<TStatGroup>& groups);
    int rowCount() const { return int(m_groups.size()); }

    // Draws the chart into any painter (screen, image).
    static void paintChart(QPainter& painter, const QRect& area, const QVector<TStatGroup>& groups);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<TStatGroup> m_groups;
};
