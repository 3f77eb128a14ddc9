#include "station/main_window.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/error_report.h"
#include "app/prompter.h"
#include "app/widget_kit.h"
#include "app/window_wait.h"
#include "devices/scale_config.h"
#include "devices/weighting_settings.h"
#include "station/batch_pick_list.h"
#include "station/dt_machine_page.h"
#include "station/label_input_panel.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "station/machine_panel.h"
#include "station/main_status_bar.h"
#include "station/main_top_bar.h"
#include "label/print_settings.h"
#include "station/print_workflow.h"
#include "records/print_recorder.h"
#include "station/erp_station_data.h"
#include "station/station_model.h"
#include "users/user_info.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QShortcut>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

bool adminSwitch() {
    return AppOptions::current().has(AppOptions::Admin);
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmMain"));
    FormCreate();
}

TfmMain::~TfmMain() {
    // The presenter is a lambda that holds this window, so it is withdrawn before anything it
    // draws on goes away.
    setWaitPresenter(nullptr);
    // The bound user, the card reader and the loader end before the panels go, and the panels before
    // the station model they show.
    m_station->setBoundUser(nullptr);
    // The loader came from the connection, so the ERP data must let go of it before reset() ends
    // the connection. m_erpData itself belongs to the model and is not deleted here.
    m_erpData->setLoader(nullptr);
    m_connection.reset();
    // The panels were built with a reference to the model. Both are children of the window and
    // would otherwise go in the base class destructor, where this class no longer controls their
    // order.
    delete centralWidget();
}

// One field holds the replaced text and Qt stacks override cursors, so each start needs exactly
// one end, and a second start before that end would overwrite the saved text.
void TfmMain::showWaiting(bool waiting, const QString& text) {
    // The status text the wait replaces comes back when it ends.
    if (waiting) {
        m_textBeforeWait = sb->statusText();
        sb->setStatusText(text);
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
        sb->setStatusText(m_textBeforeWait);
    }
}

QString TfmMain::applicationTitle() {
    // The three values are filled in by a single arg() call, so a percent sign inside a configured
    // name is not taken for another placeholder. With code A1 and name Nord the title ends in
    // (A1Nord版).
    return QStringLiteral("Zemrath%1(%2%3版)")
        .arg(AppIdentity::ApplicationName,
             AppConfig().GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")),
             AppConfig().GetValueDef(QStringLiteral("代工厂.名称"), QStringLiteral("Kelvaro")));
}

TPrintJournal& TfmMain::printJournal() {
    return m_records->journal;
}

const TOperatorIdentity& TfmMain::operatorIdentity() const {
    // This is the operator of the current action as the model knows it, which need not be the user
    // bound to the station.
    return m_station->actionOperator();
}

void TfmMain::FormCreate() {
    setProgramRunning();
    auto erpData = std::make_unique<TErpStationData>();
    m_erpData = erpData.get();
    m_station = new TStationModel(std::move(erpData), adminSwitch(), this);
    m_records = std::make_shared<TPrintRecords>();
    // The print service's answers about waiting jobs are taken up at once, not at the next tick.
    QPointer<TfmMain> self(this);
    m_records->recorder.setAnswersArrived([self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (!self || programEnding())
                    return;
                std::shared_ptr<TPrintRecords> records = self->m_records;
                self->m_station->data().postWhenIdle([records] { records->recorder.flush(); });
            },
            Qt::QueuedConnection);
    });
    createControls();
    setWaitPresenter([this](bool waiting, const QString& text) { showWaiting(waiting, text); });
    m_connection = std::make_unique<TMainConnection>(this);
    wireHandlers();
    wireConnection();

    NoPrint = AppOptions::current().has(AppOptions::NoPrint);
    pnTop->showPrintFunctions(!NoPrint);
    const QString title = applicationTitle();
    // Not Qt's display name: that one would be appended to every window caption.
    AppIdentity::setApplicationTitle(title);
    showGuardedButtons();
    setWindowTitle(QStringLiteral("%1【版本：%2】").arg(title, AppIdentity::VersionText()));
    sb->setProgress(-1);
    m_machine->showCoveringPage();
    m_machine->clearMachine();
    resetAll();
}

void TfmMain::createControls() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnMain"));
    pnTop = new TMainTopBar(central);
    m_machine = new TMachinePanel(*m_station, central);
    m_inputs = new TLabelInputPanel(*m_station, central);
    sbtRefreshPreview =
        makeSpeedButton(QStringLiteral("sbtRefreshPreview"), QStringLiteral("F5 刷新预览"), central);
    m_preview = new TLabelPreview(central);
    auto* right = new QVBoxLayout;
    right->addWidget(m_inputs);
    right->addWidget(sbtRefreshPreview, 0, Qt::AlignLeft);
    right->addWidget(m_preview, 1);
    auto* body = new QHBoxLayout;
    // The stretch factors 2 and 5 give the machine panel about two sevenths of the width, roughly
    // 295 of the initial 1032 pixels before margins.
    body->addWidget(m_machine, 2);
    body->addLayout(right, 5);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(pnTop);
    layout->addLayout(body, 1);
    setCentralWidget(central);
    // The status bar is a child of the window and not of the central widget, so it outlives the
    // deletion of the panels in the destructor.
    sb = new TMainStatusBar(this);
    setStatusBar(sb);
    resize(1032, 720);
}

void TfmMain::wireHandlers() {
    connect(m_machine, &TMachinePanel::machineLookupStarts, this, [this] { m_inputs->clearLabelInputs(); });
    connect(m_machine, &TMachinePanel::machineSheetLoaded, this,
            [this] { m_inputs->applyMachineSheet(m_station->machine(), NoPrint); });
    connect(m_machine, &TMachinePanel::entryDone, this, [this] { sbtRefreshPreviewClick(); });
    connect(m_inputs, &TLabelInputPanel::resetRequested, this, [this] { resetAll(); });
    connect(m_inputs, &TLabelInputPanel::weighed, this, [this] { sbtRefreshPreviewClick(); });
    // The preview fetches the options through this callback when it needs them, so no handler has
    // to push changed options to it.
    m_preview->setOptionsSource([this] { return m_inputs->printOptions(); });
    pnTop->setUnlockCheck([this] { return m_station->checkOperator(privUnlockSettings); });
    // A mode change makes a round trip: the top bar asks the model, and the model's own signal
    // then updates bar and panels. A mode set elsewhere, as in resetAll, reaches the bar the same
    // way.
    connect(pnTop, &TMainTopBar::modeChanged, m_station, &TStationModel::setStrict);
    connect(m_station, &TStationModel::modeChanged, this, [this](bool strict) { showMode(strict); });

    // Ties a top bar signal to a member handler without arguments, so that each of these buttons
    // runs inside guardedSlot.
    auto on = [this](auto signal, void (TfmMain::*handler)()) {
        connect(pnTop, signal, this, guardedSlot([this, handler] { (this->*handler)(); }));
    };
    on(&TMainTopBar::printRequested, &TfmMain::sbtPrintClick);
    on(&TMainTopBar::printSettingsRequested, &TfmMain::sbtPrintSettingsClick);
    on(&TMainTopBar::weightingSettingsRequested, &TfmMain::sbtWeightingSettingsClick);
    on(&TMainTopBar::statisticsRequested, &TfmMain::sbtStatClick);
    on(&TMainTopBar::userManagementRequested, &TfmMain::sbtUserManClick);
    connect(pnTop, &TMainTopBar::aboutRequested, this, &TfmMain::aboutRequested);
    connect(sbtRefreshPreview, &QAbstractButton::clicked, this, guardedSlot([this] { sbtRefreshPreviewClick(); }));
    connect(m_machine, &TMachinePanel::pageChanged, this, guardedSlot([this] { pcMachineSpindlesChange(); }));
    // Modified keys never match: Ctrl+F1 is another sequence than F1.
    for (const int key : {int(Qt::Key_F1), int(Qt::Key_F5), int(Qt::Key_F12)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The key is captured by value because the loop variable is gone by the time the shortcut
        // fires.
        connect(shortcut, &QShortcut::activated, this, guardedSlot([this, key] { FormKeyDown(key); }));
    }
}

void TfmMain::wireConnection() {
    TMainConnection* c = m_connection.get();
    connect(c, &TMainConnection::prepareWindow, this, [this] { prepareWindow(); });
    connect(c, &TMainConnection::firstRunSettings, this, [this] { firstRunSettings(); });
    connect(c, &TMainConnection::statusText, sb, &TMainStatusBar::setStatusText);
    connect(c, &TMainConnection::ready, this, [this] {
        m_erpData->setLoader(m_connection->loader());
        m_station->setBoundUser(m_connection->boundUser());
        // A start without the server is offline from the first moment.
        m_station->checkOnline();
        showGuardedButtons();
        m_machine->focusMachineNumber();
        emit stationReady();
    });
    connect(c, &TMainConnection::boundUserChanged, this, [this] {
        m_station->setBoundUser(m_connection->boundUser());
        showGuardedButtons();
    });
    connect(c, &TMainConnection::keepAlive, this, [this] {
        m_station->checkOnline();
        // What the last background writing had to tell, once no action waits for the server.
        if (!waitingInWindow() && !transactionOpenAtPrompt())
            showPrintNotices(m_records->recorder);
        // Waiting records are written on the worker; a worker still busy gets no second round.
        std::shared_ptr<TPrintRecords> records = m_records;
        m_station->data().postWhenIdle([records] { records->recorder.flush(); });
    });
    connect(c, &TMainConnection::backOnline, this, [this] {
        m_station->checkOnline();
        sb->setStatusText(QStringLiteral("服务器已恢复连接，恢复在线工作"));
        // The records kept meanwhile go in at once, before the next keep-alive.
        std::shared_ptr<TPrintRecords> records = m_records;
        m_station->data().postWhenIdle([records] { records->recorder.flush(); });
    });
    connect(m_station, &TStationModel::offlineChanged, this, [this](const QString& text) {
        sb->setOfflineText(text);
        if (!text.isEmpty())
            sb->setStatusText(QStringLiteral("服务器连接不上，按本机保存的生产数据工作"));
    });
    connect(c, &TMainConnection::progress, sb, &TMainStatusBar::setProgress);
}

// --- start-up and shut-down ------------------------------------------------------------------------

void TfmMain::prepareWindow() {
    setWindowState(windowState() | Qt::WindowMaximized);
    // repaint() draws at once instead of waiting for the event loop, so the window is visible
    // before the start-up work that follows.
    repaint();
    m_inputs->setProdDate(QDate::currentDate());
    m_machine->focusMachineNumber();
}

void TfmMain::firstRunSettings() {
    if (NoPrint)
        return;
    // A fresh workstation is led through its settings once; the lock does not apply here.
    if (AppConfig().GetValue(LabelSheetKeys::Printer).isEmpty())
        sbtPrintSettingsClick();
    // The connection state is read after the first dialog has closed, because exec() runs an event
    // loop in which the connection may have failed meanwhile.
    if (connectionState() != ConnectionState::Failed && AppConfig().GetValue(ScaleConfig::PortKey).isEmpty())
        sbtWeightingSettingsClick();
}

// Decides visibility only; the click handlers check the operator again. The user management flag
// comes first, the statistics flag second. Without the admin switch and without a bound user both
// are false.
void TfmMain::showGuardedButtons() {
    const bool admin = adminSwitch();
    const TUserInfo* bound = boundUser();
    pnTop->showGuardedButtons(admin || (bound && bound->has(privManageUsers)),
                              admin || (bound && bound->has(privQueryStat)));
}

bool TfmMain::event(QEvent* event) {
    // Events already arrive while the constructor builds the controls and again while the
    // destructor deletes them, when there is no connection, hence the null test.
    if (m_connection && m_connection->handleMessage(event))
        return true;
    return QMainWindow::event(event);
}

void TfmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // ActivationChange is also sent when the window loses focus, so isActiveWindow() filters out
    // that half.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_connection)
        m_connection->windowActivated();
}

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A station without a window manager (a kiosk X session) never activates the window; the first
    // activation's work then starts once the window is on screen. It runs only once either way.
    QTimer::singleShot(500, this, [this] {
        if (m_connection)
            m_connection->windowActivated();
    });
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // An action waiting for the server ends without a message; the program ends.
    setProgramEnding();
    m_connection->windowClosed();
    QMainWindow::closeEvent(event);
}

void TfmMain::onSecondInstance(const QStringList&) {
    // showNormal() would also end a maximized state, so it is called just for a minimized window.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// --- keys, modes, lock and pages -------------------------------------------------------------------

void TfmMain::FormKeyDown(int key) {
    // F5 goes through click(), so it takes the same guarded path as the mouse and does nothing
    // while the button is disabled.
    if (key == Qt::Key_F1)
        m_inputs->weighingKey(true);
    else if (key == Qt::Key_F5)
        sbtRefreshPreview->click();
    else if (key == Qt::Key_F12)
        m_inputs->weighingKey(false);
}

void TfmMain::showMode(bool strict) {
    pnTop->setStrict(strict);
    applyMode(strict);
}

// Changes the panels but not the model. The input panel also needs to know which page is open, and
// asks the machine panel for it.
void TfmMain::applyMode(bool strict) {
    m_machine->applyMode(strict);
    m_inputs->applyMode(strict, m_machine->coveringPage());
}

// Changing the page discards what was entered and ends in strict mode, even if free mode was on,
// because resetAll sets it.
void TfmMain::pcMachineSpindlesChange() {
    m_machine->focusMachineNumber();
    applyMode(m_station->strict());
    resetAll();
}

void TfmMain::resetAll() {
    m_machine->resetMachine();
    m_station->setStrict(true);
    // Called directly as well, so the panels are put into strict mode even if setStrict finds
    // nothing to change and sends no signal.
    applyMode(true);
    m_inputs->clearLabelInputs();
    // The weights are gone: the warning must not go on reporting a weighing that passed. The weight
    // captions stay as the reset left them.
    if (m_station->sheetLoaded())
        m_inputs->showWeightDeviation(true);
    m_preview->setLabels({});
    m_preview->refresh();
}

// The label panel supplies the base, the machine panel fills in its share, and the model adds mode
// and operator. The operator name is provisional for a print: preparePrint replaces it after its
// permission check.
TLabelInputs TfmMain::stationInputs() const {
    TLabelInputs in = m_inputs->inputs();
    m_machine->readInto(in);
    in.strictMode = m_station->strict();
    in.operatorName = m_station->actionOperator().OperatorName;
    return in;
}

void TfmMain::showLabels(const QVector<TInsideLabelContent>& labels) {
    m_preview->setLabels(labels);
    m_preview->refresh();
}

// --- buttons ---------------------------------------------------------------------------------------

void TfmMain::sbtRefreshPreviewClick() {
    showLabels(LabelCompose::composeLabels(stationInputs(), m_station->sheet()));
}

void TfmMain::sbtPrintClick() {
    // 1. Permission, the inputs with the operator, the batch, the checks, the free-mode question.
    const std::optional<TPreparedPrint> print =
        preparePrint(*m_station, stationInputs(), TLabelInputPanel::deviationRange());
    if (!print)
        return;
    // 2. The preview shows what goes to the printer.
    showLabels(print->job.labels);
    // 3. Sheet, journal, print, record, back to strict mode.
    carryOutPrint(*m_station, *print, m_records, NoPrint);
}

// The inner block destroys the dialog before the settings are locked again. Lock and refresh
// follow even a cancelled dialog.
void TfmMain::sbtPrintSettingsClick() {
    {
        TdlgPrintSettings dialog(this);
        dialog.exec();
    }
    pnTop->lockSettings();
    m_preview->refresh();
}

void TfmMain::sbtWeightingSettingsClick() {
    {
        TdlgWeightingSettings dialog(this);
        dialog.exec();
    }
    pnTop->lockSettings();
    m_inputs->showWeightDeviation();
}

// Returns true after telling the operator, so callers simply leave. It is asked before the
// permission check, which spares the operator a check for a window that cannot open.
bool TfmMain::refusedOffline(const QString& what) {
    if (!m_station->offline())
        return false;
    showMessage(QStringLiteral("现在离线，服务器连接不上，无法打开%1。服务器恢复连接后再试。").arg(what));
    return true;
}

void TfmMain::sbtStatClick() {
    // The windows of the statistics and the users work on the server alone.
    if (refusedOffline(QStringLiteral("统计窗口")))
        return;
    if (m_station->checkOperator(privQueryStat))
        emit statisticsRequested(m_station->actionOperator());
}

void TfmMain::sbtUserManClick() {
    if (refusedOffline(QStringLiteral("用户管理窗口")))
        return;
    if (m_station->checkOperator(privManageUsers))
        emit userManagementRequested(m_station->actionOperator());
}
