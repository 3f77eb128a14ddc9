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
#include "erp/DM.h"
#include "erp/background_erp_db.h"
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
#include "users/user_info.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QTabWidget>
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
    setWaitPresenter(nullptr);
    // The bound user, the card reader and the loader end before the panels go.
    m_connection.reset();
}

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
    return QStringLiteral("Zemrath%1(%2%3版)")
        .arg(AppIdentity::ApplicationName,
             AppConfig().GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")),
             AppConfig().GetValueDef(QStringLiteral("代工厂.名称"), QStringLiteral("Kelvaro")));
}

void TfmMain::FormCreate() {
    setProgramRunning();
    createControls();
    setWaitPresenter([this](bool waiting, const QString& text) { showWaiting(waiting, text); });
    m_connection = std::make_unique<TMainConnection>(this, connectionHooks());
    wireHandlers();

    NoPrint = AppOptions::current().has(AppOptions::NoPrint);
    pnTop->pnPrintFuncBtns->setVisible(!NoPrint);
    const QString title = applicationTitle();
    // Not Qt's display name: that one would be appended to every window caption.
    AppIdentity::setApplicationTitle(title);
    showGuardedButtons();
    setWindowTitle(QStringLiteral("%1【版本：%2】").arg(title, AppIdentity::VersionText()));
    sb->setProgress(-1);
    m_machine->pcMachineSpindles->setCurrentIndex(0);
    m_inputs->edCorpName->setText(QStringLiteral("Zemrath"));
    m_machine->clearMachine();
    pnTop->sbtUploadSelf->setVisible(adminSwitch());
    m_inputs->lbxCyNo->clear();
    resetAll();
}

void TfmMain::createControls() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnMain"));
    pnTop = new TMainTopBar(central);
    m_machine = new TMachinePanel(central);
    m_inputs = new TLabelInputPanel(central);
    sbtRefreshPreview =
        makeSpeedButton(QStringLiteral("sbtRefreshPreview"), QStringLiteral("F5 刷新预览"), central);
    m_preview = new TLabelPreview(central);
    auto* right = new QVBoxLayout;
    right->addWidget(m_inputs);
    right->addWidget(sbtRefreshPreview, 0, Qt::AlignLeft);
    right->addWidget(m_preview, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(m_machine, 2);
    body->addLayout(right, 5);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(pnTop);
    layout->addLayout(body, 1);
    setCentralWidget(central);
    sb = new TMainStatusBar(this);
    setStatusBar(sb);
    resize(1032, 720);
}

void TfmMain::wireHandlers() {
    m_machine->setHooks(
        {[this] { m_inputs->clearLabelInputs(); },
         [this](const TErpBFMachine& machine) {
             CurTech = machine.Tech;
             return CurTech.isLoaded();
         },
         [this](const TErpBFMachine& machine) { m_inputs->applyMachineSheet(machine, NoPrint); },
         [this] { sbtRefreshPreviewClick(); }});
    m_inputs->setSheet(&CurTech);
    m_inputs->setHooks({[this](TLabelInputs& in) { completeInputs(in); },
                        [this](bool rewound) { return batchNumbers(rewound); }, [this] { resetAll(); },
                        [this] { sbtRefreshPreviewClick(); }});
    m_preview->setOptionsSource([this] { return m_inputs->printOptions(); });

    auto onClick = [this](QAbstractButton* button, auto handler) {
        connect(button, &QAbstractButton::clicked, this,
                guardedSlot([this, handler] { (this->*handler)(); }));
    };
    onClick(sbtRefreshPreview, &TfmMain::sbtRefreshPreviewClick);
    onClick(pnTop->sbtPrint, &TfmMain::sbtPrintClick);
    onClick(pnTop->sbtPrintSettings, &TfmMain::sbtPrintSettingsClick);
    onClick(pnTop->sbtWeightingSettings, &TfmMain::sbtWeightingSettingsClick);
    onClick(pnTop->sbtStat, &TfmMain::sbtStatClick);
    onClick(pnTop->sbtUserMan, &TfmMain::sbtUserManClick);
    connect(pnTop->sbtAbout, &QAbstractButton::clicked, this, &TfmMain::aboutRequested);
    // Ticking in code (after a dialog or a mode change) runs the same handler as a click.
    connect(pnTop->chbLockSettings, &QCheckBox::toggled, this,
            guardedSlot([this] { chbLockSettingsClick(); }));
    connect(pnTop->rbStrictMode, &QRadioButton::toggled, this, guardedSlot([this] { alterInputMode(); }));
    connect(m_machine->pcMachineSpindles, &QTabWidget::currentChanged, this,
            guardedSlot([this] { pcMachineSpindlesChange(); }));
    // Modified keys never match: Ctrl+F1 is another sequence than F1.
    for (const int key : {int(Qt::Key_F1), int(Qt::Key_F5), int(Qt::Key_F12)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, guardedSlot([this, key] { FormKeyDown(key); }));
    }
}

TMainConnection::Hooks TfmMain::connectionHooks() {
    TMainConnection::Hooks hooks;
    hooks.prepareWindow = [this] { prepareWindow(); };
    hooks.firstRunSettings = [this] { firstRunSettings(); };
    hooks.setStatusText = [this](const QString& text) { sb->setStatusText(text); };
    hooks.ready = [this] {
        showGuardedButtons();
        m_machine->leBFMachineNum->setFocus();
        emit stationReady();
    };
    hooks.keepAlive = [this] {
        // What the last background writing had to tell, once no action waits for the server.
        if (!waitingInWindow() && !transactionOpenAtPrompt())
            showPrintNotices(m_records->recorder);
        // Waiting records are written on the worker; a worker still busy gets no second round.
        if (fmDM && fmDM->workerIdle()) {
            std::shared_ptr<Records> records = m_records;
            fmDM->post([records] { records->recorder.flush(); });
        }
    };
    hooks.progress = [this](int percent) { sb->setProgress(percent); };
    return hooks;
}

// --- start-up and shut-down ------------------------------------------------------------------------

void TfmMain::prepareWindow() {
    setWindowState(windowState() | Qt::WindowMaximized);
    repaint();
    m_inputs->setProdDate(QDate::currentDate());
    m_machine->leBFMachineNum->setFocus();
}

void TfmMain::firstRunSettings() {
    if (NoPrint)
        return;
    // A fresh workstation is led through its settings once; the lock does not apply here.
    if (AppConfig().GetValue(LabelSheetKeys::Printer).isEmpty())
        sbtPrintSettingsClick();
    if (connectionState() != ConnectionState::Failed && AppConfig().GetValue(ScaleConfig::PortKey).isEmpty())
        sbtWeightingSettingsClick();
}

void TfmMain::showGuardedButtons() {
    const bool admin = adminSwitch();
    const TUserInfo* bound = boundUser();
    pnTop->sbtUserMan->setVisible(admin || (bound && bound->has(privManageUsers)));
    pnTop->sbtStat->setVisible(admin || (bound && bound->has(privQueryStat)));
}

bool TfmMain::event(QEvent* event) {
    if (m_connection && m_connection->handle(event))
        return true;
    return QMainWindow::event(event);
}

void TfmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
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
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// --- keys, modes, lock and pages -------------------------------------------------------------------

void TfmMain::FormKeyDown(int key) {
    if (key == Qt::Key_F1)
        m_inputs->upperWeighingButton()->click();
    else if (key == Qt::Key_F5)
        sbtRefreshPreview->click();
    else if (key == Qt::Key_F12 && m_inputs->lowerLayerShown())
        m_inputs->lowerWeighingButton()->click();
}

bool TfmMain::checkOperator(int privilege) {
    return checkPrivilege(privilege, boundUser(), adminSwitch(), m_operator);
}

void TfmMain::chbLockSettingsClick() {
    const bool locked = pnTop->chbLockSettings->isChecked();
    if (!locked && !checkOperator(privUnlockSettings))
        return;
    pnTop->setSettingsUnlocked(!locked);
}

void TfmMain::alterInputMode() {
    applyMode(pnTop->rbStrictMode->isChecked());
    pnTop->chbLockSettings->setChecked(true);
}

void TfmMain::applyMode(bool strict) {
    m_machine->applyMode(strict);
    m_inputs->applyMode(strict, m_machine->coveringPage());
}

void TfmMain::pcMachineSpindlesChange() {
    (m_machine->coveringPage() ? m_machine->leBFMachineNum : m_machine->tsDTMachine->leDTMachineNum)
        ->setFocus();
    applyMode(pnTop->rbStrictMode->isChecked());
    resetAll();
}

void TfmMain::resetAll() {
    m_machine->resetMachine();
    pnTop->rbStrictMode->setChecked(true);
    applyMode(true);
    m_inputs->clearLabelInputs();
    // The weights are gone: the warning must not go on reporting a weighing that passed.
    if (CurTech.isLoaded())
        m_inputs->showWeightDeviation();
    m_preview->setLabels({});
    m_preview->refresh();
}

void TfmMain::completeInputs(TLabelInputs& in) const {
    m_machine->readInto(in);
    in.strictMode = pnTop->rbStrictMode->isChecked();
    in.operatorName = m_operator.OperatorName;
}

QStringList TfmMain::batchNumbers(bool rewound) const {
    QStringList numbers;
    if (!m_connection->loader())
        return numbers;
    TBatchList list;
    m_connection->loader()->copyBatchList(list, rewound);
    for (const TBatchItem& item : list)
        numbers.append(item.text);
    return numbers;
}

// --- buttons ---------------------------------------------------------------------------------------

void TfmMain::sbtRefreshPreviewClick() {
    m_preview->setLabels(LabelCompose::composeLabels(m_inputs->inputs(), CurTech));
    m_preview->refresh();
}

void TfmMain::sbtPrintClick() {
    const TErpBFMachine& machine = m_machine->machine();
    TPrintStation station;
    station.sheet = &CurTech;
    station.loadedMachineNumber = machine.Valid ? machine.Number : QString();
    station.nominalSpindles = machine.Spindles;
    station.typeSpindles = machine.TypeSpindles;
    station.boundUser = boundUser();
    station.adminSwitch = adminSwitch();
    station.noPrint = NoPrint;
    station.range = TLabelInputPanel::deviationRange();
    station.inputs = [this] { return m_inputs->inputs(); };
    station.refreshPreview = [this] { sbtRefreshPreviewClick(); };
    station.returnToStrictMode = [this] { pnTop->rbStrictMode->setChecked(true); };
    runPrintWorkflow(station, m_operator, m_records->recorder);
}

void TfmMain::sbtPrintSettingsClick() {
    {
        TdlgPrintSettings dialog(this);
        dialog.exec();
    }
    pnTop->chbLockSettings->setChecked(true);
    m_preview->refresh();
}

void TfmMain::sbtWeightingSettingsClick() {
    {
        TdlgWeightingSettings dialog(this);
        dialog.exec();
    }
    pnTop->chbLockSettings->setChecked(true);
    m_inputs->showWeightDeviation();
}

void TfmMain::sbtStatClick() {
    if (checkOperator(privQueryStat))
        emit statisticsRequested(m_operator);
}

void TfmMain::sbtUserManClick() {
    if (checkOperator(privManageUsers))
        emit userManagementRequested(m_operator);
}
