/*
 * Draws one row per statistics group on a common gram scale: a bar from the lowest to the highest
 * weight, a dot at the average and an upright mark at the named weight. setGroups keeps the groups
 * that can be drawn, and paintEvent hands them to paintChart, which works only from the painter,
 * rectangle and groups it is given. The size hints and the drawing share the same height
 * constants, so a change to one of these affects both.
 */
#include "stats/stat_chart.h"

#include "stats/stat_result.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor RangeColor(150, 170, 190);
const QColor AverageColor(0, 102, 102);
const QColor NamedColor(200, 40, 40);
// sizeHint reserves these strips above and below the rows. AxisHeight must hold one line of
// numbers, since paintChart writes them directly under the last row.
constexpr int LegendHeight = 22;
constexpr int AxisHeight = 20;
constexpr int LabelWidth = 170;

QString groupLabel(const TStatGroup& g) {
    return QStringLiteral("%1 (%2克)").arg(g.tubeSpec).arg(g.namedWeight);
}

} // namespace

TStatChart::TStatChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pbStatChart"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

// Tests whether a weight is present, not its value, so a weight of 0 is kept. The number of rows
// decides the height, hence updateGeometry besides update.
void TStatChart::setGroups(const QVector<TStatGroup>& groups) {
    m_groups.clear();
    for (const TStatGroup& g : groups)
        if (g.avgWeight && g.minWeight && g.maxWeight)
            m_groups << g;
    updateGeometry();
    update();
}

// Without groups the height of one row is still kept. Three rows need 22 + 20 + 8 = 50 pixels plus
// three times RowHeight.
QSize TStatChart::sizeHint() const {
    return QSize(600, LegendHeight + AxisHeight + RowHeight * std::max(1, rowCount()) + 8);
}

// The full height is also the minimum, because paintChart does not shrink rows to fit.
QSize TStatChart::minimumSizeHint() const {
    return QSize(LabelWidth + 100, sizeHint().height());
}

void TStatChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintChart(painter, rect(), m_groups);
}

void TStatChart::paintChart(QPainter& p, const QRect& area, const QVector<TStatGroup>& groups) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = p.fontMetrics();

    // Legend.
    int x = area.left() + 8;
    const int ly = area.top() + LegendHeight / 2;
    p.setPen(QPen(RangeColor, 6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(x, ly, x + 24, ly);
    x += 30;
    p.setPen(Qt::black);
    const QString rangeText = QStringLiteral("称量克重 最小~最大");
    p.drawText(x, ly + fm.ascent() / 2 - 1, rangeText);
    x += fm.horizontalAdvance(rangeText) + 16;
    p.setPen(Qt::NoPen);
    p.setBrush(AverageColor);
    p.drawEllipse(QPointF(x + 5, ly), 5, 5);
    x += 14;
    p.setPen(Qt::black);
    const QString avgText = QStringLiteral("加权平均");
    p.drawText(x, ly + fm.ascent() / 2 - 1, avgText);
    x += fm.horizontalAdvance(avgText) + 16;
    p.setPen(QPen(NamedColor, 2));
    p.drawLine(x + 4, ly - 7, x + 4, ly + 7);
    x += 12;
    p.setPen(Qt::black);
    p.drawText(x, ly + fm.ascent() / 2 - 1, QStringLiteral("工艺克重"));

    // The legend stands even without data; the scale below needs a first group.
    if (groups.isEmpty()) {
        p.restore();
        return;
    }

    // One gram scale for every row, with a little room at both ends.
    double lo = groups.first().namedWeight, hi = lo;
    for (const TStatGroup& g : groups) {
        lo = std::min({lo, double(g.namedWeight), double(g.minWeight.value_or(g.namedWeight))});
        hi = std::max({hi, double(g.namedWeight), double(g.maxWeight.value_or(g.namedWeight))});
    }
    // Weights from 18.4 to 21.2 give a scale from 17 to 23. Even a single weight of 20 gives 19 to
    // 21, so xOf never divides by zero.
    lo = std::floor(lo) - 1;
    hi = std::ceil(hi) + 1;
    const int plotLeft = area.left() + LabelWidth;
    const int plotRight = area.right() - 12;
    if (plotRight <= plotLeft + 10) {
        p.restore();
        return;
    }
    const auto xOf = [&](double grams) {
        return plotLeft + (grams - lo) / (hi - lo) * (plotRight - plotLeft);
    };

    const int top = area.top() + LegendHeight;
    const int bottom = top + RowHeight * int(groups.size());
    // Grid lines and the axis, one per gram (or per 2, 5, 10 grams when the scale is wide).
    int step = 1;
    // Moves to the next larger step while lines would be closer than 40 pixels. Example: 30 grams
    // on 400 pixels allow 10 intervals; steps 1 and 2 give 30 and 15, step 5 gives 6 and stays.
    for (int s : {2, 5, 10, 20, 50})
        if ((hi - lo) / step > (plotRight - plotLeft) / 40.0)
            step = s;
    // Starts at the first multiple of the step inside the scale: 17 with step 5 starts at 20.
    for (int g = int(std::ceil(lo / step) * step); g <= hi; g += step) {
        const int gx = int(std::lround(xOf(g)));
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(gx, top, gx, bottom);
        p.setPen(Qt::black);
        const QString t = QString::number(g);
        p.drawText(gx - fm.horizontalAdvance(t) / 2, bottom + fm.ascent() + 2, t);
    }

    for (int i = 0; i < groups.size(); ++i) {
        const TStatGroup& g = groups.at(i);
        const int y = top + i * RowHeight + RowHeight / 2;
        p.setPen(Qt::black);
        p.drawText(QRect(area.left() + 4, y - RowHeight / 2, LabelWidth - 10, RowHeight),
                   Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(groupLabel(g), Qt::ElideMiddle, LabelWidth - 10));
        // A group without all three weights keeps its label but gets no marks; the lines below
        // read the values unchecked.
        if (!g.minWeight || !g.maxWeight || !g.avgWeight)
            continue;
        // Bar, mark and dot are drawn in this order so that the dot stays visible on top where
        // they meet.
        p.setPen(QPen(RangeColor, 6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(xOf(*g.minWeight), y), QPointF(xOf(*g.maxWeight), y));
        p.setPen(QPen(NamedColor, 2));
        p.drawLine(QPointF(xOf(g.namedWeight), y - 8), QPointF(xOf(g.namedWeight), y + 8));
        p.setPen(Qt::NoPen);
        p.setBrush(AverageColor);
        p.drawEllipse(QPointF(xOf(*g.avgWeight), y), 5, 5);
        p.setPen(AverageColor);
        p.setBrush(Qt::NoBrush);
        const QString avg = TStatResultModel::averageText(g.avgWeight);
        p.drawText(QPointF(xOf(*g.avgWeight) + 8, y - 4), avg);
    }
    p.restore();
}
