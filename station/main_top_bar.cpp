/*
 * Builds the top bar and keeps its input mode and settings lock consistent. Button clicks are
 * passed on as signals, while the lock box and the strict-mode button lead to handlers here. A
 * mode change is announced first and then ticks the lock box, whose toggled signal disables the
 * settings controls through lockToggled. Unticking the box takes the same path, with the
 * permission check in between.
 */
#include "station/main_top_bar.h"

#include "app/error_report.h"
#include "app/widget_kit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QToolButton>

namespace {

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

TMainTopBar::TMainTopBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnTop"));
    pnPrintFuncBtns = new QWidget(this);
    pnPrintFuncBtns->setObjectName(QStringLiteral("pnPrintFuncBtns"));
    sbtPrintSettings =
        makeSpeedButton(QStringLiteral("sbtPrintSettings"), QStringLiteral("打印设置"), pnPrintFuncBtns);
    sbtWeightingSettings =
        makeSpeedButton(QStringLiteral("sbtWeightingSettings"), QStringLiteral("称重设置"), pnPrintFuncBtns);
    rbStrictMode = new QRadioButton(QStringLiteral("严格模式"), pnPrintFuncBtns);
    rbStrictMode->setObjectName(QStringLiteral("rbStrictMode"));
    rbStrictMode->setToolTip(StrictModeHint.join(QStringLiteral("\r\n")));
    // The two mode buttons share a parent, so Qt keeps them exclusive and checking one unchecks
    // the other. No handler is connected yet, so this first choice sends no modeChanged.
    rbStrictMode->setChecked(true);
    rbFreeMode = new QRadioButton(QStringLiteral("自由模式"), pnPrintFuncBtns);
    rbFreeMode->setObjectName(QStringLiteral("rbFreeMode"));
    rbFreeMode->setToolTip(QStringLiteral("允许输入任何信息"));
    chbLockSettings = new QCheckBox(QStringLiteral("锁定设置"), pnPrintFuncBtns);
    chbLockSettings->setObjectName(QStringLiteral("chbLockSettings"));
    chbLockSettings->setChecked(true);
    sbtPrint = makeSpeedButton(QStringLiteral("sbtPrint"), QStringLiteral("打印"), pnPrintFuncBtns);
    // The lock box was ticked before its signal was connected, so the matching disabled state has
    // to be set by hand.
    setSettingsUnlocked(false);
    auto* funcLayout = new QHBoxLayout(pnPrintFuncBtns);
    funcLayout->setContentsMargins(0, 0, 0, 0);
    // The casts give the braced list a single element type, which the loop cannot deduce from
    // different widget pointers.
    for (QWidget* w : {static_cast<QWidget*>(sbtPrintSettings), static_cast<QWidget*>(sbtWeightingSettings),
                       static_cast<QWidget*>(rbStrictMode), static_cast<QWidget*>(rbFreeMode),
                       static_cast<QWidget*>(chbLockSettings), static_cast<QWidget*>(sbtPrint)})
        funcLayout->addWidget(w);

    sbtUpgradeSelf =
        makeSpeedButton(QStringLiteral("sbtUpgradeSelf"), QStringLiteral("发现新版本，点击升级"), this);
    // This button and the upload button start hidden, and nothing in this class shows them: that
    // is left to the owner of the bar.
    sbtUpgradeSelf->hide();
    sbtUploadSelf = makeSpeedButton(QStringLiteral("sbtUploadSelf"), QStringLiteral("上传本软件"), this);
    sbtUploadSelf->hide();
    sbtUserMan = makeSpeedButton(QStringLiteral("sbtUserMan"), QStringLiteral("用户"), this);
    sbtUserMan->setToolTip(QStringLiteral("用户管理"));
    sbtStat = makeSpeedButton(QStringLiteral("sbtStat"), QStringLiteral("统计"), this);
    sbtStat->setToolTip(QStringLiteral("查询与统计"));
    sbtAbout = makeSpeedButton(QStringLiteral("sbtAbout"), QStringLiteral("?"), this);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(pnPrintFuncBtns);
    // The stretch takes the spare width, which keeps the buttons after it at the right edge.
    layout->addStretch(1);
    for (QWidget* w : {sbtUpgradeSelf, sbtUploadSelf, sbtUserMan, sbtStat, sbtAbout})
        layout->addWidget(w);

    connect(sbtPrint, &QToolButton::clicked, this, &TMainTopBar::printRequested);
    connect(sbtPrintSettings, &QToolButton::clicked, this, &TMainTopBar::printSettingsRequested);
    connect(sbtWeightingSettings, &QToolButton::clicked, this, &TMainTopBar::weightingSettingsRequested);
    connect(sbtStat, &QToolButton::clicked, this, &TMainTopBar::statisticsRequested);
    connect(sbtUserMan, &QToolButton::clicked, this, &TMainTopBar::userManagementRequested);
    connect(sbtAbout, &QToolButton::clicked, this, &TMainTopBar::aboutRequested);
    // Ticking in code (after a dialog or a mode change) runs the same handler as a click.
    connect(chbLockSettings, &QCheckBox::toggled, this, guardedSlot([this] { lockToggled(); }));
    // Listening to one button of the pair is enough: it toggles once for each change, in either
    // direction. Locking afterwards disables both mode buttons, so the operator has to unlock
    // again before the next change.
    connect(rbStrictMode, &QRadioButton::toggled, this, guardedSlot([this] {
                emit modeChanged(strict());
                lockSettings();
            }));
}

void TMainTopBar::showPrintFunctions(bool shown) {
    pnPrintFuncBtns->setVisible(shown);
}

void TMainTopBar::showGuardedButtons(bool userManagement, bool statistics) {
    sbtUserMan->setVisible(userManagement);
    sbtStat->setVisible(statistics);
}

bool TMainTopBar::strict() const {
    return rbStrictMode->isChecked();
}

// Checks the wanted button instead of unchecking the other, because Qt does not let the checked
// button of an exclusive group be unchecked directly. Setting the current mode again changes
// nothing and sends no signal.
void TMainTopBar::setStrict(bool strict) {
    (strict ? rbStrictMode : rbFreeMode)->setChecked(true);
}

void TMainTopBar::lockSettings() {
    // Does nothing when the box is already ticked, since toggled is sent only on a change.
    chbLockSettings->setChecked(true);
}

void TMainTopBar::lockToggled() {
    const bool locked = chbLockSettings->isChecked();
    // Locking never asks, and without a check set the lock comes off freely. On a refusal the
    // return leaves the controls disabled.
    if (!locked && m_unlockCheck && !m_unlockCheck())
        return;
    setSettingsUnlocked(!locked);
}

void TMainTopBar::setSettingsUnlocked(bool unlocked) {
    // The print button and the lock box are left out on purpose of this list: printing works with
    // locked settings, and the box must stay usable to unlock them.
    for (QWidget* w : {static_cast<QWidget*>(sbtPrintSettings), static_cast<QWidget*>(sbtWeightingSettings),
                       static_cast<QWidget*>(rbStrictMode), static_cast<QWidget*>(rbFreeMode)})
        w->setEnabled(unlocked);
}
