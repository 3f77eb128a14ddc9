#pragma once

#include "label/label_content.h"
#include "records/print_journal.h"
#include "station/main_connection.h"
#include "users/privilege.h"

#include <QMainWindow>
#include <QStringList>

#include <QVector>

#include <memory>

class QToolButton;
class TLabelInputPanel;
class TLabelPreview;
class TMachinePanel;
class TMainStatusBar;
class TMainTopBar;
class TErpStationData;
class TStationModel;
struct TLabelInputs;
struct TPrintRecords;

// The main window of the label station: machine and spindles on the left, the label inputs, the
// preview and the print button on the right. It composes the panels and wires their handlers; what
// the station has loaded and decided is the station model's, the label logic lives in LabelCompose,
// the print in the two halves of the print workflow, the way to a working station in TMainConnection.
class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // "Zemrath<app>(<code><factory>版)"; the factory's code and name are stored on first use.
    static QString applicationTitle();

    using ConnectionState = TMainConnection::State;
    ConnectionState connectionState() const { return m_connection->state(); }

    const TOperatorIdentity& operatorIdentity() const;
    TStationModel& station() const { return *m_station; }
    const TUserInfo* boundUser() const { return m_connection->boundUser(); }
    const TRawInputKeyboard* cardReader() const { return m_connection->cardReader(); }
    const TBackgroundErpDB* loader() const { return m_connection->loader(); }
    TPrintJournal& printJournal();
    // The journal and the recorder of the station's prints, as the print workflow takes them.
    std::shared_ptr<TPrintRecords> printRecords() const { return m_records; }
    TMachinePanel* machinePanel() const { return m_machine; }
    TLabelInputPanel* labelInputPanel() const { return m_inputs; }
    TLabelPreview* preview() const { return m_preview; }
    TMainStatusBar* mainStatusBar() const { return sb; }
    TMainTopBar* topBar() const { return pnTop; }

signals:
    // The operator asked for a window that opens from here and passed its permission check.
    void statisticsRequested(const TOperatorIdentity& op);
    void userManagementRequested(const TOperatorIdentity& op);
    void aboutRequested();
    // Connected to the ERP database and bound: the station is at work.
    void stationReady();

public slots:
    // A later start of the program handed its arguments over; they change nothing here.
    void onSecondInstance(const QStringList& args);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void createControls();
    void wireHandlers();
    void wireConnection();
    void prepareWindow();
    void firstRunSettings();
    void showGuardedButtons();

    // Handlers.
    void FormKeyDown(int key);
    void showMode(bool strict);
    void pcMachineSpindlesChange();
    void sbtRefreshPreviewClick();
    void sbtPrintClick();
    void sbtPrintSettingsClick();
    void sbtWeightingSettingsClick();
    // While offline: tells the operator that what needs the server cannot open now; true then.
    bool refusedOffline(const QString& what);
    void sbtStatClick();
    void sbtUserManClick();

    void showWaiting(bool waiting, const QString& text);
    void resetAll();
    void applyMode(bool strict);
    // Everything the labels are made from, as the panels and the station stand.
    TLabelInputs stationInputs() const;
    void showLabels(const QVector<TInsideLabelContent>& labels);

    bool NoPrint = false;
    QString m_textBeforeWait;
    // The station's data and decisions; its ERP data gets the connection's loader.
    TStationModel* m_station = nullptr;
    TErpStationData* m_erpData = nullptr;
    std::shared_ptr<TPrintRecords> m_records;

    TMainTopBar* pnTop = nullptr;
    QToolButton* sbtRefreshPreview = nullptr;
    TMachinePanel* m_machine = nullptr;
    TLabelInputPanel* m_inputs = nullptr;
    TLabelPreview* m_preview = nullptr;
    TMainStatusBar* sb = nullptr;
    std::unique_ptr<TMainConnection> m_connection;
};
