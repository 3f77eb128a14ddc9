/*
 * Builds the main window and routes its events, buttons and shortcuts to the machine panel, the
 * label inputs, the preview and the print workflow. FormCreate connects the panels through hooks,
 * with CurTech as the label data they work from. The first activation disables the window and
 * posts WM_START_CONNECT; afterShow then starts the connection, and WM_DB_CONNECTED enables the
 * window again. m_state records how far this has come, while m_boundUser and the admin switch
 * decide which privileged buttons are shown and are passed to the privilege checks.
 */
#include "label/main.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/error_report.h"
#include "app/prompter.h"
#include "app/window_messages.h"
#include "devices/scale_config.h"
#include "devices/weighting_settings.h"
#include "devices/win_rawinput.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "label/label_input_panel.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "label/machine_panel.h"
#include "label/main_status_bar.h"
#include "label/print_settings.h"
#include "label/print_workflow.h"
#include "label/spindle_tree.h"
#include "users/user_info.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Turns a callable into a slot without parameters that runs it through guarded. Qt drops surplus
// signal arguments, so signals such as toggled(bool) can use it too.
template <class F> auto guardedSlot(F fn) {
    return [fn]() { guarded(fn); };
}

QToolButton* makeButton(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

// The command-line option is read at each call, so there is no copy to keep in step.
bool adminSwitch() {
    return AppOptions::current().has(AppOptions::Admin);
}

const QStringList StrictModeHint = {
    QStringLiteral("对包覆内标签："),
    QStringLiteral("    只允许输入机台号和锭位，"),
    QStringLiteral("    系统根据机台号自动确定相应的批号及相关的信息"),
    QString(),
    QStringLiteral("对倒筒内标签："),
    QStringLiteral("    只允许输入机台号、锭位和倒筒批号，"),
    QStringLiteral("    系统根据倒筒批号自动确定相关的信息"),
};

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmMain"));
    FormCreate();
}

TfmMain::~TfmMain() {
    FormDestroy();
}

// All three values are replaced in one pass, so a percent sign inside a configured name is not
// taken for another placeholder.
QString TfmMain::applicationTitle() {
    return QStringLiteral("Zemrath%1(%2%3版)")
        .arg(AppIdentity::ApplicationName,
             AppConfig().GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")),
             AppConfig().GetValueDef(QStringLiteral("代工厂.名称"), QStringLiteral("Kelvaro")));
}

// The print controls share one panel, so that no-print mode can hide them with a single call. No
// signal is connected yet, so the initial check states trigger no handler.
void TfmMain::createTopBar(QWidget* parent) {
    pnTop = new QWidget(parent);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnPrintFuncBtns = new QWidget(pnTop);
    pnPrintFuncBtns->setObjectName(QStringLiteral("pnPrintFuncBtns"));
    sbtPrintSettings =
        makeButton(QStringLiteral("sbtPrintSettings"), QStringLiteral("打印设置"), pnPrintFuncBtns);
    sbtWeightingSettings =
        makeButton(QStringLiteral("sbtWeightingSettings"), QStringLiteral("称重设置"), pnPrintFuncBtns);
    rbStrictMode = new QRadioButton(QStringLiteral("严格模式"), pnPrintFuncBtns);
    rbStrictMode->setObjectName(QStringLiteral("rbStrictMode"));
    rbStrictMode->setToolTip(StrictModeHint.join(QStringLiteral("\r\n")));
    rbStrictMode->setChecked(true);
    rbFreeMode = new QRadioButton(QStringLiteral("自由模式"), pnPrintFuncBtns);
    rbFreeMode->setObjectName(QStringLiteral("rbFreeMode"));
    rbFreeMode->setToolTip(QStringLiteral("允许输入任何信息"));
    chbLockSettings = new QCheckBox(QStringLiteral("锁定设置"), pnPrintFuncBtns);
    chbLockSettings->setObjectName(QStringLiteral("chbLockSettings"));
    chbLockSettings->setChecked(true);
    sbtPrint = makeButton(QStringLiteral("sbtPrint"), QStringLiteral("打印"), pnPrintFuncBtns);
    // These four start disabled to match the lock, which starts checked. chbLockSettingsClick must
    // switch the same four. The casts give the list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(sbtPrintSettings), static_cast<QWidget*>(sbtWeightingSettings),
                       static_cast<QWidget*>(rbStrictMode), static_cast<QWidget*>(rbFreeMode)})
        w->setEnabled(false);
    auto* funcLayout = new QHBoxLayout(pnPrintFuncBtns);
    funcLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(sbtPrintSettings), static_cast<QWidget*>(sbtWeightingSettings),
                       static_cast<QWidget*>(rbStrictMode), static_cast<QWidget*>(rbFreeMode),
                       static_cast<QWidget*>(chbLockSettings), static_cast<QWidget*>(sbtPrint)})
        funcLayout->addWidget(w);

    sbtUpgradeSelf =
        makeButton(QStringLiteral("sbtUpgradeSelf"), QStringLiteral("发现新版本，点击升级"), pnTop);
    sbtUpgradeSelf->hide();
    sbtUploadSelf = makeButton(QStringLiteral("sbtUploadSelf"), QStringLiteral("上传本软件"), pnTop);
    sbtUploadSelf->hide();
    sbtUserMan = makeButton(QStringLiteral("sbtUserMan"), QStringLiteral("用户"), pnTop);
    sbtUserMan->setToolTip(QStringLiteral("用户管理"));
    sbtStat = makeButton(QStringLiteral("sbtStat"), QStringLiteral("统计"), pnTop);
    sbtStat->setToolTip(QStringLiteral("查询与统计"));
    sbtAbout = makeButton(QStringLiteral("sbtAbout"), QStringLiteral("?"), pnTop);

    auto* layout = new QHBoxLayout(pnTop);
    layout->addWidget(pnPrintFuncBtns);
    layout->addStretch(1);
    for (QWidget* w : {sbtUpgradeSelf, sbtUploadSelf, sbtUserMan, sbtStat, sbtAbout})
        layout->addWidget(w);
}

// The steps depend on each other: the widgets are built first, then hooks and signals are
// connected, and the starting state comes last because resetAll reaches into every panel.
void TfmMain::FormCreate() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnMain"));
    createTopBar(central);
    m_machine = new TMachinePanel(central);
    m_inputs = new TLabelInputPanel(central);
    sbtRefreshPreview =
        makeButton(QStringLiteral("sbtRefreshPreview"), QStringLiteral("F5 刷新预览"), central);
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

    // The hooks are matched by position, so their order matters. The second takes over the
    // machine's label data and reports whether it is loaded; the third reads NoPrint when it runs,
    // not now.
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
    // Only the options source is replaced. The sheet still comes from the preview's default
    // source, which reads the settings each time.
    m_preview->setOptionsSource([this] { return m_inputs->printOptions(); });

    connect(chbLockSettings, &QCheckBox::toggled, this, guardedSlot([this] { chbLockSettingsClick(); }));
    // Radio buttons under one parent exclude each other, so choosing the free mode also toggles
    // this one, and one connection covers both directions.
    connect(rbStrictMode, &QRadioButton::toggled, this, guardedSlot([this] { alterInputMode(); }));
    connect(m_machine->pcMachineSpindles, &QTabWidget::currentChanged, this,
            guardedSlot([this] { pcMachineSpindlesChange(); }));
    connect(sbtRefreshPreview, &QToolButton::clicked, this,
            guardedSlot([this] { sbtRefreshPreviewClick(); }));
    connect(sbtPrint, &QToolButton::clicked, this, guardedSlot([this] { sbtPrintClick(); }));
    connect(sbtPrintSettings, &QToolButton::clicked, this, guardedSlot([this] { sbtPrintSettingsClick(); }));
    connect(sbtWeightingSettings, &QToolButton::clicked, this,
            guardedSlot([this] { sbtWeightingSettingsClick(); }));
    connect(sbtStat, &QToolButton::clicked, this, guardedSlot([this] { sbtStatClick(); }));
    connect(sbtUserMan, &QToolButton::clicked, this, guardedSlot([this] { sbtUserManClick(); }));
    connect(sbtAbout, &QToolButton::clicked, this, guardedSlot([this] { sbtAboutClick(); }));
    connect(sbtUpgradeSelf, &QToolButton::clicked, this, guardedSlot([this] { sbtUpgradeSelfClick(); }));
    connect(sbtUploadSelf, &QToolButton::clicked, this, guardedSlot([this] { sbtUploadSelfClick(); }));
    tmNewVer.setObjectName(QStringLiteral("tmNewVer"));
    // Set to one tick per second, but started only in dbConnected.
    tmNewVer.setInterval(1000);
    connect(&tmNewVer, &QTimer::timeout, this, guardedSlot([this] { tmNewVerTimer(); }));
    createShortcuts();

    NoPrint = AppOptions::current().has(AppOptions::NoPrint);
    pnPrintFuncBtns->setVisible(!NoPrint);
    const QString title = applicationTitle();
    // Not Qt's display name: that one would be appended to every window caption.
    AppIdentity::setApplicationTitle(title);
    // At this point no user is bound, so only the admin switch can reveal these buttons;
    // dbConnected calls this again after the card look-up.
    showGuardedButtons();
    setWindowTitle(QStringLiteral("%1【版本：%2】").arg(title, AppIdentity::VersionText));
    sb->setProgress(-1);
    m_machine->pcMachineSpindles->setCurrentIndex(0);
    m_inputs->edCorpName->setText(QStringLiteral("Zemrath"));
    m_machine->clearMachine();
    sbtUploadSelf->setVisible(adminSwitch());
    m_inputs->lbxCyNo->clear();
    // Brings panels, mode and preview to the same empty state that a page change produces.
    resetAll();
    if (fmDM)
        fmDM->setMainWindow(this);
}

void TfmMain::createShortcuts() {
    // Modified keys never match: Ctrl+F1 is another sequence than F1.
    for (const int key : {int(Qt::Key_F1), int(Qt::Key_F5), int(Qt::Key_F12)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The key is captured by value because the loop variable is gone when the shortcut fires.
        connect(shortcut, &QShortcut::activated, this, guardedSlot([this, key] { FormKeyDown(key); }));
    }
}

// Keys go through click(), so a disabled button ignores its key just as it ignores the mouse.
void TfmMain::FormKeyDown(int key) {
    switch (key) {
    case Qt::Key_F1:
        m_inputs->sbtUpperLayerWeighing->click();
        break;
    case Qt::Key_F5:
        sbtRefreshPreview->click();
        break;
    case Qt::Key_F12:
        // The lower-layer button reacts only while its panel has not been hidden.
        if (!m_inputs->pnLowerlayerInfo->isHidden())
            m_inputs->sbtLowLayerWeighing->click();
        break;
    }
}

// --- start-up, connection and shut-down ---------------------------------------------------------

void TfmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        // Activation changes each time the user returns to the window. The flag is set before the
        // call, so FormActivate runs once even if another activation arrives while it is working.
        m_activated = true;
        guarded([this] { FormActivate(); });
    }
}

void TfmMain::FormActivate() {
    // The window takes no input until dbConnected enables it. If something below throws, the outer
    // catch enables it again, as no connection would then be started to do so.
    setEnabled(false);
    m_state = ConnectionState::Connecting;
    try {
        // Without its reader the station still prints; swipes then reach the focused field.
        try {
            m_cardReader =
                std::make_unique<TRawInputKeyboard>(AppConfig().GetCardReaderDevice(), false, this);
        } catch (const std::exception& e) {
            AppLog().ErrorFmt(QStringLiteral("无法启用读卡器：%s"), QString::fromUtf8(e.what()));
        }
        setWindowState(windowState() | Qt::WindowMaximized);
        // Paints at once instead of waiting for the event loop.
        repaint();
        m_inputs->setProdDate(QDate::currentDate());
        m_machine->leBFMachineNum->setFocus();
        // Posted rather than called, so the activation finishes before connecting and the
        // first-run dialogs begin. Qt deletes the posted event.
        QCoreApplication::postEvent(this, new QEvent(WM_START_CONNECT));
    } catch (const std::exception& e) {
        AppLog().ErrorFmt(QStringLiteral("主窗口激活时出错：%s"), QString::fromUtf8(e.what()));
        setEnabled(true);
    }
}

// connectAsync comes first, so connecting can go on while a settings dialog is open. The dialogs
// run their own event loop, in which the connection events reach this window.
void TfmMain::afterShow() {
    if (fmDM)
        fmDM->connectAsync();
    if (NoPrint)
        return;
    // A fresh workstation is led through its settings once; the lock does not apply here.
    if (AppConfig().GetValue(LabelSheetKeys::Printer).isEmpty())
        sbtPrintSettingsClick();
    // The connection may have failed while the first dialog was open, and then a second one is
    // pointless.
    if (m_state != ConnectionState::Failed && AppConfig().GetValue(ScaleConfig::PortKey).isEmpty())
        sbtWeightingSettingsClick();
}

void TfmMain::dbConnecting() {
    setStatusText(QStringLiteral("正在连接服务器"));
}

void TfmMain::dbConnected() {
    // Ends the disabling begun in FormActivate. It has to come before the setFocus at the end,
    // since a disabled widget takes no focus.
    setEnabled(true);
    // The card is looked up before the status text and the guarded buttons, because both depend on
    // m_boundUser.
    bindCard();
    setStatusText(m_boundUser
                      ? QStringLiteral("连接服务器成功，已绑定[%1]的卡号").arg(m_boundUser->WorkerName)
                      : QStringLiteral("连接服务器成功"));
    showGuardedButtons();
    // Until this loader exists, batchNumbers returns an empty list.
    m_loader = std::make_unique<TBackgroundErpDB>(fmDM->ErpDB);
    fmDM->tmKeepConnection.start();
    tmNewVer.start();
    m_state = ConnectionState::Ready;
    if (!fmDM->ConnectError.isEmpty())
        showMessage(fmDM->ConnectError);
    m_machine->leBFMachineNum->setFocus();
}

void TfmMain::bindCard() {
    // Cleared first, so that without a card option or after a failed look-up nobody stays bound
    // from before.
    m_boundUser.reset();
    const QString card = AppOptions::current().value(AppOptions::Bind);
    if (card.isEmpty())
        return;
    // A failed lookup binds no one; the station works with typed names instead.
    try {
        m_boundUser = findUserByCardNo(card);
    } catch (const std::exception& e) {
        AppLog().ErrorFmt(QStringLiteral("查找绑定的卡号[%s]失败：%s"), card, QString::fromUtf8(e.what()));
    }
}

// This settles visibility only; the click handlers check the privilege again through
// checkPrivilege.
void TfmMain::showGuardedButtons() {
    const bool admin = adminSwitch();
    sbtUserMan->setVisible(admin || (m_boundUser && m_boundUser->has(privManageUsers)));
    sbtStat->setVisible(admin || (m_boundUser && m_boundUser->has(privQueryStat)));
}

void TfmMain::dbConnectFailed() {
    // Set before the message is shown, so that afterShow can see the failure when it resumes from
    // a dialog.
    m_state = ConnectionState::Failed;
    showError(QStringLiteral("连接服务器失败，程序现在关闭：%1").arg(fmDM ? fmDM->ConnectError : QString()));
    QCoreApplication::exit(1);
}

// Each keep-alive event flushes m_recorder, the same recorder that sbtPrintClick hands to the
// print workflow.
void TfmMain::dbKeepAlive() {
    m_recorder.flush();
}

void TfmMain::progress(int percent) {
    sb->setProgress(percent);
}

// The application's own events run through guarded and count as handled; everything else goes to
// QMainWindow. A WM_PROGRESS event must really be a TProgressEvent, because it is cast without a
// check.
bool TfmMain::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == WM_START_CONNECT)
        guarded([this] { afterShow(); });
    else if (type == WM_DB_CONNECTING)
        guarded([this] { dbConnecting(); });
    else if (type == WM_DB_CONNECTED)
        guarded([this] { dbConnected(); });
    else if (type == WM_DB_CONNECT_FAILED)
        guarded([this] { dbConnectFailed(); });
    else if (type == WM_DB_KEEPALIVE)
        guarded([this] { dbKeepAlive(); });
    else if (type == WM_PROGRESS)
        guarded([this, event] { progress(static_cast<TProgressEvent*>(event)->percent); });
    else
        return QMainWindow::event(event);
    return true;
}

void TfmMain::closeEvent(QCloseEvent* event) {
    guarded([this] { FormClose(); });
    QMainWindow::closeEvent(event);
}

// Closing only stops the keep-alive timer; the card reader, the loader and the registration with
// fmDM last until FormDestroy.
void TfmMain::FormClose() {
    if (fmDM)
        fmDM->tmKeepConnection.stop();
}

void TfmMain::FormDestroy() {
    m_boundUser.reset();
    m_cardReader.reset();
    m_loader.reset();
    tmNewVer.stop();
    // Another window may have registered since, and its timer and registration must then be left
    // alone.
    if (fmDM && fmDM->mainWindow() == this) {
        fmDM->tmKeepConnection.stop();
        fmDM->setMainWindow(nullptr);
    }
}

void TfmMain::onSecondInstance(const QStringList&) {
    // A minimised window has to be restored first, as raising alone does not bring it back.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// --- modes, lock and pages -------------------------------------------------------------------------

void TfmMain::chbLockSettingsClick() {
    const bool locked = chbLockSettings->isChecked();
    // Locking needs no privilege, unlocking does. A refusal returns before any control is enabled.
    if (!locked && !checkPrivilege(privUnlockSettings, m_boundUser.get(), adminSwitch(), m_operator))
        return;
    for (QWidget* w : {static_cast<QWidget*>(sbtPrintSettings), static_cast<QWidget*>(sbtWeightingSettings),
                       static_cast<QWidget*>(rbStrictMode), static_cast<QWidget*>(rbFreeMode)})
        w->setEnabled(!locked);
}

// A mode change uses up the unlocking: checking the box again fires chbLockSettingsClick, which
// disables the mode buttons and both settings buttons.
void TfmMain::alterInputMode() {
    applyMode(rbStrictMode->isChecked());
    chbLockSettings->setChecked(true);
}

// The inputs depend on the page as well as the mode, so a page change has to call this even when
// the mode stays the same.
void TfmMain::applyMode(bool strict) {
    m_machine->applyMode(strict);
    m_inputs->applyMode(strict, m_machine->coveringPage());
}

// Each page has its own machine number field, which gets the focus. The reset that follows also
// returns the window to strict mode, whatever mode was active.
void TfmMain::pcMachineSpindlesChange() {
    (m_machine->coveringPage() ? m_machine->leBFMachineNum : m_machine->leDTMachineNum)->setFocus();
    applyMode(rbStrictMode->isChecked());
    resetAll();
}

void TfmMain::resetAll() {
    m_machine->resetMachine();
    rbStrictMode->setChecked(true);
    // setChecked emits toggled only when the state changes. In strict mode already, alterInputMode
    // would not run, so the mode is applied here explicitly.
    applyMode(true);
    m_inputs->clearLabelInputs();
    m_preview->setLabels({});
    m_preview->refresh();
}

void TfmMain::setStatusText(const QString& text) {
    sb->setStatusText(text);
}

// Adds what the input panel does not hold itself: the machine data, the mode and the operator's
// name.
void TfmMain::completeInputs(TLabelInputs& in) const {
    m_machine->readInto(in);
    in.strictMode = rbStrictMode->isChecked();
    in.operatorName = m_operator.OperatorName;
}

QStringList TfmMain::batchNumbers(bool rewound) const {
    QStringList numbers;
    if (!m_loader)
        return numbers;
    TBatchList list;
    m_loader->copyBatchList(list, rewound);
    for (const TBatchItem& item : list)
        numbers.append(item.text);
    return numbers;
}

int TfmMain::exec(QDialog& dialog) {
    // The first-run dialogs open while the window is disabled for connecting; they must not be.
    dialog.setEnabled(true);
    return dialog.exec();
}

// --- buttons ---------------------------------------------------------------------------------------

void TfmMain::sbtRefreshPreviewClick() {
    // Labels are composed afresh from the current inputs and CurTech, so edits made since the last
    // refresh appear only after this runs.
    m_preview->setLabels(LabelCompose::composeLabels(m_inputs->inputs(), CurTech));
    m_preview->refresh();
}

// Gathers the window's state for one print run. The sheet and the bound user are passed as
// pointers to objects this window owns.
void TfmMain::sbtPrintClick() {
    const TErpBFMachine& machine = m_machine->machine();
    TPrintStation station;
    station.sheet = &CurTech;
    // An invalid machine passes an empty number, so a number left over from an earlier entry does
    // not count as loaded.
    station.loadedMachineNumber = machine.Valid ? machine.Number : QString();
    station.nominalSpindles = machine.Spindles;
    station.typeSpindles = machine.TypeSpindles;
    station.boundUser = m_boundUser.get();
    station.adminSwitch = adminSwitch();
    station.noPrint = NoPrint;
    station.range = TLabelInputPanel::deviationRange();
    // A callback instead of a snapshot lets the workflow read the inputs as they stand at that
    // moment.
    station.inputs = [this] { return m_inputs->inputs(); };
    station.refreshPreview = [this] { sbtRefreshPreviewClick(); };
    // If free mode was active, this also locks the settings again through alterInputMode.
    station.returnToStrictMode = [this] { rbStrictMode->setChecked(true); };
    runPrintWorkflow(station, m_operator, m_recorder);
}

// The inner block destroys the dialog before the window goes on. Settings are locked again however
// the dialog ended, and refresh asks for the sheet anew, so changed paper settings show at once
// with the same labels.
void TfmMain::sbtPrintSettingsClick() {
    {
        TdlgPrintSettings dialog(this);
        exec(dialog);
    }
    chbLockSettings->setChecked(true);
    m_preview->refresh();
}

// Follows the same pattern as the print settings; here the weight deviation is shown again,
// because its limits may have been edited.
void TfmMain::sbtWeightingSettingsClick() {
    {
        TdlgWeightingSettings dialog(this);
        exec(dialog);
    }
    chbLockSettings->setChecked(true);
    m_inputs->showWeightDeviation();
}

// The privilege is checked before the hook is looked at, and an unset openStatistics makes the
// click do nothing.
void TfmMain::sbtStatClick() {
    if (!checkPrivilege(privQueryStat, m_boundUser.get(), adminSwitch(), m_operator))
        return;
    if (openStatistics)
        openStatistics(m_operator);
}

// Works like sbtStatClick, but with the privilege for managing users.
void TfmMain::sbtUserManClick() {
    if (!checkPrivilege(privManageUsers, m_boundUser.get(), adminSwitch(), m_operator))
        return;
    if (openUserManagement)
        openUserManagement(m_operator);
}

void TfmMain::sbtAboutClick() {
    if (openAbout)
        openAbout();
}

void TfmMain::sbtUpgradeSelfClick() {
    if (upgradeSelf)
        upgradeSelf();
}

void TfmMain::sbtUploadSelfClick() {
    if (uploadSelf)
        uploadSelf();
}

// Does nothing on a tick while checkNewVersion is unset, so the timer can run without it.
void TfmMain::tmNewVerTimer() {
    if (checkNewVersion)
        checkNewVersion();
}
