#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QRadioButton;
class QToolButton;

// The main window's top bar `pnTop`: on the left the print functions `pnPrintFuncBtns` (settings
// buttons, input mode, settings lock, print), on the right the program's own buttons. It keeps the
// input mode and the settings lock itself: a change of mode locks the settings again, and taking the
// lock off asks for the permission check first. The window wires the buttons.
class TMainTopBar : public QWidget {
    Q_OBJECT
public:
    explicit TMainTopBar(QWidget* parent = nullptr);

    // Strict or free mode, as chosen; modeChanged reports a change (also one made by setStrict).
    bool strict() const;
    void setStrict(bool strict);
    // The settings are locked again (after a settings dialog).
    void lockSettings();
    // The print functions are hidden for a station that only previews.
    void showPrintFunctions(bool shown);
    // The buttons of the guarded windows, shown to whom may use them.
    void showGuardedButtons(bool userManagement, bool statistics);
    // Asked before the lock comes off; while it answers false the settings stay locked.
    void setUnlockCheck(std::function<bool()> check) { m_unlockCheck = std::move(check); }

    QWidget* pnPrintFuncBtns = nullptr;
    QToolButton* sbtPrintSettings = nullptr;
    QToolButton* sbtWeightingSettings = nullptr;
    QRadioButton* rbStrictMode = nullptr;
    QRadioButton* rbFreeMode = nullptr;
    QCheckBox* chbLockSettings = nullptr;
    QToolButton* sbtPrint = nullptr;
    QToolButton* sbtUpgradeSelf = nullptr;
    QToolButton* sbtUploadSelf = nullptr;
    QToolButton* sbtUserMan = nullptr;
    QToolButton* sbtStat = nullptr;
    QToolButton* sbtAbout = nullptr;

signals:
    void modeChanged(bool strict);
    // The buttons the window answers.
    void printRequested();
    void printSettingsRequested();
    void weightingSettingsRequested();
    void statisticsRequested();
    void userManagementRequested();
    void aboutRequested();

private:
    void setSettingsUnlocked(bool unlocked);
    void lockToggled();

    std::function<bool()> m_unlockCheck;
};
