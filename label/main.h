#pragma once

#include "erp/cy_tech_info.h"
#include "label/print_journal.h"
#include "users/privilege.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QCheckBox;
class QDialog;
class QRadioButton;
class QToolButton;
class TBackgroundErpDB;
class TLabelInputPanel;
class TLabelPreview;
class TMachinePanel;
class TMainStatusBar;
class TRawInputKeyboard;
class TUserInfo;
struct TLabelInputs;

// The main window of the label station: machine and spindles on the left, the label inputs, the
// preview and the print button on the right. It composes the panels, runs the connection to the
// ERP database at start and holds no label logic of its own.
class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // "Zemrath<app>(<code><factory>版)"; the factory's code and name are stored on first use.
    static QString applicationTitle();

    // created → connecting (first activation) → ready or failed.
    enum class ConnectionState { Created, Connecting, Ready, Failed };
    ConnectionState connectionState() const { return m_state; }

    const TOperatorIdentity& operatorIdentity() const { return m_operator; }
    const TUserInfo* boundUser() const { return m_boundUser.get(); }
    const TRawInputKeyboard* cardReader() const { return m_cardReader.get(); }
    const TBackgroundErpDB* loader() const { return m_loader.get(); }
    TPrintJournal& printJournal() { return m_journal; }
    TMachinePanel* machinePanel() const { return m_machine; }
    TLabelInputPanel* labelInputPanel() const { return m_inputs; }
    TLabelPreview* preview() const { return m_preview; }
    TMainStatusBar* mainStatusBar() const { return sb; }

    // The windows that open from here once they exist; each gets the operator who passed its
    // permission check. Nothing opens while a hook is empty.
    std::function<void(const TOperatorIdentity&)> openStatistics;
    std::function<void(const TOperatorIdentity&)> openUserManagement;
    std::function<void()> openAbout;
    std::function<void()> upgradeSelf;
    std::function<void()> uploadSelf;
    std::function<void()> checkNewVersion;

public slots:
    // A later start of the program handed its arguments over; they change nothing here.
    void onSecondInstance(const QStringList& args);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void createTopBar(QWidget* parent);
    void createShortcuts();
    void FormActivate();
    void FormClose();
    void FormDestroy();

    // The connection.
    void afterShow();
    void dbConnecting();
    void dbConnected();
    void dbConnectFailed();
    void dbKeepAlive();
    void progress(int percent);
    void bindCard();
    void showGuardedButtons();

    // Handlers.
    void FormKeyDown(int key);
    void chbLockSettingsClick();
    void alterInputMode();
    void pcMachineSpindlesChange();
    void sbtRefreshPreviewClick();
    void sbtPrintClick();
    void sbtPrintSettingsClick();
    void sbtWeightingSettingsClick();
    void sbtStatClick();
    void sbtUserManClick();
    void sbtAboutClick();
    void sbtUpgradeSelfClick();
    void sbtUploadSelfClick();
    void tmNewVerTimer();

    void resetAll();
    void applyMode(bool strict);
    void setStatusText(const QString& text);
    void completeInputs(TLabelInputs& in) const;
    QStringList batchNumbers(bool rewound) const;
    int exec(QDialog& dialog);

    bool NoPrint = false;
    ConnectionState m_state = ConnectionState::Created;
    bool m_activated = false;
    TOperatorIdentity m_operator;
    std::unique_ptr<TUserInfo> m_boundUser;
    std::unique_ptr<TRawInputKeyboard> m_cardReader;
    std::unique_ptr<TBackgroundErpDB> m_loader;
    TCyTechInfo CurTech;
    TPrintJournal m_journal;
    TPrintRecorder m_recorder{m_journal};
    QTimer tmNewVer;

    QWidget* pnTop = nullptr;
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
    QToolButton* sbtRefreshPreview = nullptr;
    TMachinePanel* m_machine = nullptr;
    TLabelInputPanel* m_inputs = nullptr;
    TLabelPreview* m_preview = nullptr;
    TMainStatusBar* sb = nullptr;
};
