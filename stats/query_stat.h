#pragma once

#include "stats/stat_period.h"
#include "users/privilege.h"

#include <QDateTime>
#include <QDialog>

#include <functional>

class QAbstractItemModel;
class QDateTimeEdit;
class QRadioButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TStatDetailPage;
class TStatResultPage;
struct TStatFlagChange;

// "查询与统计": the print records of a time window, listed on the detail page and summed on the
// statistics page. Pages go stale when a filter changes and are queried 500 ms after the last change
// (tmDelayToDo), so a few quick clicks cost one query.
class TfmStat : public QDialog {
    Q_OBJECT
public:
    // op: the operator who passed the permission check; the log names him with saved flags.
    explicit TfmStat(const TOperatorIdentity& op, QWidget* parent = nullptr);
    ~TfmStat() override;

    static constexpr int DelayToDoMs = 500;

    // "Now" for the quick periods. By default the database server's clock, which also stamps the
    // print records (the workstation's clock where the server cannot be asked).
    std::function<QDateTime()> clock;
    // Asks where an export goes; an empty answer cancels it. By default a file dialog.
    std::function<QString(const QString& suggestedPath)> chooseExportFile;

    static QDateTime serverNow();

    TStatDetailPage* detailPage() const { return tsDetail; }
    TStatResultPage* statPage() const { return tsStat; }
    StatPeriod::Kind periodKind() const { return m_kind; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void FormShow();
    void FormActivate();
    void PeriodChanged(StatPeriod::Kind kind);
    void DateChanged();
    void sbtPrevClick();
    void sbtCurrClick();
    void sbtNextClick();
    void setPeriod(const StatPeriod::Window& period);
    void sbtRefreshClick();
    void pcChange();
    void tmDelayToDoTimer();
    int& tagOf(QWidget* page);
    void exportGrid(const QAbstractItemModel& model, const QVector<int>& columns, const QString& what);
    void statFlagsSaved(const QVector<TStatFlagChange>& saved);

    TOperatorIdentity m_operator;
    StatPeriod::Kind m_kind = StatPeriod::Kind::Day;
    bool m_activated = false;

    QWidget* pnDatetimeSelector = nullptr;
    QDateTimeEdit* dtpFrom = nullptr;
    QDateTimeEdit* dtpTo = nullptr;
    QRadioButton* rbDay = nullptr;
    QRadioButton* rbWeek = nullptr;
    QRadioButton* rbMonth = nullptr;
    QToolButton* sbtPrev = nullptr;
    QToolButton* sbtCurr = nullptr;
    QToolButton* sbtNext = nullptr;
    QToolButton* sbtRefresh = nullptr;
    QTabWidget* pc = nullptr;
    TStatDetailPage* tsDetail = nullptr;
    TStatResultPage* tsStat = nullptr;
    QTimer* tmDelayToDo = nullptr;
};
