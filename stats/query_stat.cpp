/*
 * Turns the period buttons and the two pickers into one time window and queries the page in front
 * for it after a short delay. The Tag of each page carries the state: 0 is stale, 1 means its
 * query for the window has finished. A quick period goes through setPeriod, which fills the
 * pickers, marks both pages stale and starts tmDelayToDo; the timer then queries only the current
 * page. The other page stays stale until its tab is opened. Flags saved on the detail page make
 * the statistics stale as well.
 */
#include "stats/query_stat.h"

#include "app/app_logger.h"
#include "app/error_report.h"
#include "app/widget_kit.h"
#include "erp/DM.h"
#include "stats/csv_export.h"
#include "stats/detail_dataset.h"
#include "stats/stat_detail_page.h"
#include "stats/stat_result.h"
#include "stats/stat_result_page.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QDateTimeEdit* picker(const QString& name, QWidget* parent) {
    auto* p = new QDateTimeEdit(parent);
    p->setObjectName(name);
    p->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    p->setCalendarPopup(true);
    return p;
}

} // namespace

// Only builds the window; nothing is queried before the first show. Both function members get
// their defaults here, so a caller can replace them between construction and show, and
// FormActivate already uses the replaced clock.
TfmStat::TfmStat(const TOperatorIdentity& op, QWidget* parent) : QDialog(parent), m_operator(op) {
    setObjectName(QStringLiteral("fmStat"));
    setWindowTitle(QStringLiteral("查询与统计"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    clock = &TfmStat::serverNow;
    chooseExportFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出"), suggested,
                                            QStringLiteral("CSV 文件 (*.csv)"));
    };
    createControls();
}

TfmStat::~TfmStat() = default;

// Falls back to the workstation's clock in three cases: no connection, a std::exception during the
// query, or a result that is no valid date. The caller therefore gets a usable time in each of
// them and needs no check of its own.
QDateTime TfmStat::serverNow() {
    try {
        if (fmDM && fmDM->ErpDB.Connected()) {
            auto q = fmDM->NewQuery();
            q->setSQL(QStringLiteral("SELECT NOW() AS now"));
            q->Open();
            const QDateTime now = q->fieldByName(QStringLiteral("now")).asDateTime();
            if (now.isValid())
                return now;
        }
    } catch (const std::exception& e) {
        // The refresh that follows meets the same fault and reports it.
        AppLog().ErrorFmt(QStringLiteral("读取服务器时间失败：%s"), QString::fromUtf8(e.what()));
    }
    return QDateTime::currentDateTime();
}

void TfmStat::createControls() {
    pnDatetimeSelector = new QWidget(this);
    pnDatetimeSelector->setObjectName(QStringLiteral("pnDatetimeSelector"));
    dtpFrom = picker(QStringLiteral("dtpFrom"), pnDatetimeSelector);
    dtpTo = picker(QStringLiteral("dtpTo"), pnDatetimeSelector);
    rbDay = new QRadioButton(QStringLiteral("天"), pnDatetimeSelector);
    rbDay->setObjectName(QStringLiteral("rbDay"));
    rbDay->setChecked(true);
    rbWeek = new QRadioButton(QStringLiteral("周"), pnDatetimeSelector);
    rbWeek->setObjectName(QStringLiteral("rbWeek"));
    rbMonth = new QRadioButton(QStringLiteral("月"), pnDatetimeSelector);
    rbMonth->setObjectName(QStringLiteral("rbMonth"));
    // The start state has to agree in three places: m_kind is Day, rbDay is checked and the
    // captions are those of Day.
    const StatPeriod::Captions captions = StatPeriod::captionsOf(StatPeriod::Kind::Day);
    sbtPrev = makeSpeedButton(QStringLiteral("sbtPrev"), captions.prev, pnDatetimeSelector);
    sbtCurr = makeSpeedButton(QStringLiteral("sbtCurr"), captions.curr, pnDatetimeSelector);
    sbtNext = makeSpeedButton(QStringLiteral("sbtNext"), captions.next, pnDatetimeSelector);
    sbtRefresh = makeSpeedButton(QStringLiteral("sbtRefresh"), QStringLiteral("查询"), pnDatetimeSelector);
    sbtRefresh->setToolTip(QStringLiteral("刷新报告列表"));

    auto* top = new QHBoxLayout(pnDatetimeSelector);
    top->addWidget(new QLabel(QStringLiteral("  打印时段 "), pnDatetimeSelector));
    top->addWidget(dtpFrom);
    top->addWidget(new QLabel(QStringLiteral(" ~ "), pnDatetimeSelector));
    top->addWidget(dtpTo);
    top->addWidget(new QLabel(QStringLiteral(" 快速选择："), pnDatetimeSelector));
    // The order in this list is the order on screen. The casts are needed because a braced list of
    // different pointer types gives the loop no common element type.
    for (QWidget* w :
         {static_cast<QWidget*>(rbDay), static_cast<QWidget*>(rbWeek), static_cast<QWidget*>(rbMonth),
          static_cast<QWidget*>(sbtPrev), static_cast<QWidget*>(sbtCurr), static_cast<QWidget*>(sbtNext),
          static_cast<QWidget*>(sbtRefresh)})
        top->addWidget(w);
    top->addStretch(1);

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    tsDetail = new TStatDetailPage(pc);
    tsStat = new TStatResultPage(pc);
    pc->addTab(tsDetail, QStringLiteral("明细记录"));
    pc->addTab(tsStat, QStringLiteral("统计"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnDatetimeSelector);
    layout->addWidget(pc, 1);

    // The timer is not single-shot, so tmDelayToDoTimer has to stop it itself.
    tmDelayToDo = new QTimer(this);
    tmDelayToDo->setObjectName(QStringLiteral("tmDelayToDo"));
    tmDelayToDo->setInterval(DelayToDoMs);

    // Connected last on purpose of order: adding the first tab already emits currentChanged, and
    // pcChange needs both pages and the timer. The radio buttons use clicked, which setChecked
    // does not emit, so code that checks one must call PeriodChanged itself.
    connect(rbDay, &QRadioButton::clicked, this, [this] { PeriodChanged(StatPeriod::Kind::Day); });
    connect(rbWeek, &QRadioButton::clicked, this, [this] { PeriodChanged(StatPeriod::Kind::Week); });
    connect(rbMonth, &QRadioButton::clicked, this, [this] { PeriodChanged(StatPeriod::Kind::Month); });
    connect(dtpFrom, &QDateTimeEdit::dateTimeChanged, this, [this] { DateChanged(); });
    connect(dtpTo, &QDateTimeEdit::dateTimeChanged, this, [this] { DateChanged(); });
    connect(sbtPrev, &QToolButton::clicked, this, guardedSlot([this] { sbtPrevClick(); }));
    connect(sbtCurr, &QToolButton::clicked, this, guardedSlot([this] { sbtCurrClick(); }));
    connect(sbtNext, &QToolButton::clicked, this, guardedSlot([this] { sbtNextClick(); }));
    connect(sbtRefresh, &QToolButton::clicked, this, [this] { sbtRefreshClick(); });
    connect(tsDetail, &TStatDetailPage::refreshRequested, this, [this] { sbtRefreshClick(); });
    connect(tsStat, &TStatResultPage::refreshRequested, this, [this] { sbtRefreshClick(); });
    connect(pc, &QTabWidget::currentChanged, this, [this] { pcChange(); });
    connect(tmDelayToDo, &QTimer::timeout, this, [this] { tmDelayToDoTimer(); });
    connect(tsDetail, &TStatDetailPage::statFlagsSaved, this,
            [this](const QVector<TStatFlagChange>& saved) { statFlagsSaved(saved); });
    connect(tsDetail, &TStatDetailPage::exportRequested, this, guardedSlot([this] {
                exportGrid(*tsDetail->DetailDataset, TDetailDataset::shownColumns(),
                           QStringLiteral("明细记录"));
            }));
    connect(tsStat, &TStatResultPage::exportRequested, this, guardedSlot([this] {
                exportGrid(*tsStat->StatResult, TStatResultModel::shownColumns(), QStringLiteral("统计"));
            }));
}

void TfmStat::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_activated)
        return;
    // Set before the two calls, so a show event arriving during them cannot start the set-up
    // again. A later hide and show keeps the period and the results.
    m_activated = true;
    FormShow();
    FormActivate();
}

void TfmStat::FormShow() {
    pc->setCurrentWidget(tsDetail);
    tsDetail->sgDetail->setFocus();
    setWindowState(windowState() | Qt::WindowMaximized);
}

// The pickers must hold the present time first, because sbtPrevClick counts from dtpFrom. The
// window thus opens with the day period one step back from now, and that click also starts the
// first query.
void TfmStat::FormActivate() {
    const QDateTime now = clock();
    dtpFrom->setDateTime(now);
    dtpTo->setDateTime(now);
    rbDay->setChecked(true);
    PeriodChanged(StatPeriod::Kind::Day);
    guarded([this] { sbtPrevClick(); });
}

// Changes only the step size and the captions. The pickers and the results stay until one of the
// three period buttons is clicked.
void TfmStat::PeriodChanged(StatPeriod::Kind kind) {
    m_kind = kind;
    const StatPeriod::Captions c = StatPeriod::captionsOf(kind);
    sbtPrev->setText(c.prev);
    sbtCurr->setText(c.curr);
    sbtNext->setText(c.next);
}

// Marks both pages stale but does not start the timer. After an edit by hand the query comes with
// a click on "查询" or a change of tab.
void TfmStat::DateChanged() {
    tsDetail->Tag = 0;
    tsStat->Tag = 0;
}

// Counts from dtpFrom alone; an end time set by hand is replaced by the end of the new period.
void TfmStat::sbtPrevClick() {
    setPeriod(StatPeriod::around(m_kind, dtpFrom->dateTime(), -1));
}

// Takes the clock, not the pickers, as its base, so it leads back to the present from any window.
void TfmStat::sbtCurrClick() {
    setPeriod(StatPeriod::containing(m_kind, clock()));
}

void TfmStat::sbtNextClick() {
    setPeriod(StatPeriod::around(m_kind, dtpFrom->dateTime(), 1));
}

void TfmStat::setPeriod(const StatPeriod::Window& period) {
    dtpFrom->setDateTime(period.from);
    dtpTo->setDateTime(period.to);
    // The pickers signal only a changed value. Choosing the same period twice would leave the
    // other page's Tag at 1, so both are cleared here in any case.
    DateChanged();
    sbtRefreshClick();
}

// Returns a reference so that callers can also set the Tag. Whatever is not tsStat counts as the
// detail page.
int& TfmStat::tagOf(QWidget* page) {
    return page == tsStat ? tsStat->Tag : tsDetail->Tag;
}

// Each call starts the wait anew: clicks at 0, 200 and 400 ms give one query at about 900 ms. The
// Tag is cleared because the timer skips a page whose Tag is not 0, and a click on "查询" must
// reread even an up-to-date page.
void TfmStat::sbtRefreshClick() {
    tmDelayToDo->stop();
    tagOf(pc->currentWidget()) = 0;
    tmDelayToDo->start();
}

void TfmStat::pcChange() {
    if (tagOf(pc->currentWidget()) == 0)
        sbtRefreshClick();
}

// Works on the page in front when the timer fires, which may differ from the one that started it.
// If that page is up to date nothing is queried, and the stale one gets its turn when its tab is
// opened.
void TfmStat::tmDelayToDoTimer() {
    tmDelayToDo->stop();
    QWidget* page = pc->currentWidget();
    if (tagOf(page) != 0)
        return;
    guarded([&] {
        WaitCursor wait;
        if (page == tsDetail)
            tsDetail->queryDetail(tsDetail->filter(dtpFrom->dateTime(), dtpTo->dateTime()));
        else
            tsStat->queryStat(tsStat->filter(dtpFrom->dateTime(), dtpTo->dateTime()));
        // Reached only when the query returned. If it throws, the Tag stays 0 and the next change
        // to this tab tries again.
        tagOf(page) = 1;
    });
}

void TfmStat::statFlagsSaved(const QVector<TStatFlagChange>& saved) {
    QStringList flags;
    // One entry per record for the log: record 17 ticked and 18 unticked give "17:1,18:0".
    for (const TStatFlagChange& c : saved)
        flags << QStringLiteral("%1:%2").arg(c.recId).arg(c.statInclude ? 1 : 0);
    AppLog().InfoFmt(QStringLiteral("%s保存了%d条记录的统计标志：%s"), m_operator.OperatorName,
                     int(saved.size()), flags.join(QLatin1Char(',')));
    // The statistics count by these flags.
    tsStat->Tag = 0;
}

void TfmStat::exportGrid(const QAbstractItemModel& model, const QVector<int>& columns, const QString& what) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // All three values go into one arg call, which replaces them in a single pass, so a percent
    // sign in a value is not taken for a place marker. Example: 统计_202403010800-202403020800.csv.
    const QString name = QStringLiteral("%1_%2-%3.csv")
                             .arg(what, dtpFrom->dateTime().toString(QStringLiteral("yyyyMMddHHmm")),
                                  dtpTo->dateTime().toString(QStringLiteral("yyyyMMddHHmm")));
    const QString path = chooseExportFile(QDir(folder).filePath(name));
    if (path.isEmpty())
        return;
    CsvExport::writeFile(path, model, columns);
}
