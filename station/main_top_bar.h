#pragma once

#include <QWidget>

class QCheckBox;
class QRadioButton;
class QToolButton;

// The main window's top bar `pnTop`: on the left the print functions `pnPrintFuncBtns` (settings
// buttons, input mode, settings lock, print), on the right the program's own buttons. The window
// wires the handlers.
class TMainTopBar : public QWidget {
    Q_OBJECT
public:
    explicit TMainTopBar(QWidget* parent = nullptr);

    // The controls that only an unlocked station may use.
    void setSettingsUnlocked(bool unlocked);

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
};
