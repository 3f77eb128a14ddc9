#pragma once

#include "stats/stat_queries.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTableView;
class QToolButton;
class TDetailDataset;

// The page "明细记录": every print record of the time window, the machine-number filter applied to
// the local copy, and the statistics flags that the supervisor ticks and saves.
class TStatDetailPage : public QWidget {
    Q_OBJECT
public:
    explicit TStatDetailPage(QWidget* parent = nullptr);

    // 1 when the list matches the current filters, 0 when it is stale.
    int Tag = 0;

    // The page's own filters on top of the time window.
    TStatFilter filter(const QDateTime& from, const QDateTime& to) const;
    // Runs the detail query into the local copy and lists it.
    void queryDetail(const TStatFilter& filter);

    TDetailDataset* DetailDataset = nullptr;
    QTableView* sgDetail = nullptr;

signals:
    // A filter of the page changed: the window refreshes it shortly.
    void refreshRequested();
    // Flags were stored: the statistics no longer match them.
    void statFlagsSaved(const QVector<TStatFlagChange>& saved);
    void exportRequested();

private:
    void leMachineNumChange();
    void sgDetailCheckboxToggled(bool anyChanged);
    void sbtSaveChangedStatFlagClick();

    QRadioButton* rbAllTypesDetail = nullptr;
    QRadioButton* rbOnlyBFDetail = nullptr;
    QRadioButton* rbOnlyDTDetail = nullptr;
    QCheckBox* chbOnlyStatRec = nullptr;
    QToolButton* sbtSaveChangedStatFlag = nullptr;
    QLineEdit* leMachineNum = nullptr;
    QToolButton* sbtExportDetail = nullptr;
};
