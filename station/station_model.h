#pragma once

#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"
#include "users/privilege.h"

#include <QObject>
#include <QStringList>

#include <memory>

class TStationData;
class TUserInfo;

// What the station has loaded and decided, without windows: the covering machine of the last entry
// with its start plan, the technology sheet in use, strict or free mode, and the operator of the
// current action. It gets its data through a TStationData; the panels show it and hand it their
// inputs, so no panel touches the database or shares the sheet.
class TStationModel : public QObject {
    Q_OBJECT
public:
    explicit TStationModel(std::unique_ptr<TStationData> data, bool adminSwitch = false,
                           QObject* parent = nullptr);
    ~TStationModel() override;

    TStationData& data() { return *m_data; }

    // --- the covering machine and the sheet ---------------------------------------------------------
    const TErpBFMachine& machine() const { return m_machine; }
    const TCyTechInfo& sheet() const { return m_sheet; }
    bool sheetLoaded() const { return m_sheet.isLoaded(); }
    // The loaded covering machine's Number ("BF8001"), or empty when none is loaded.
    QString loadedMachineNumber() const;
    // Whether this machine ("BF8001") is the one loaded; entering it again loads nothing.
    bool isLoaded(const QString& number) const;

    // A strict-mode entry: the machine of the number; found, its start plan follows (loadStartPlan).
    // Not found (or no number), the machine's sheet becomes the one in use. Database errors are raised.
    bool loadMachine(const QString& number);
    // The start plan of the machine just loaded; the sheet it names becomes the one in use.
    void loadStartPlan();
    // The chosen spindle count of the machine (free mode).
    void setSpindles(int spindles) { m_machine.Spindles = spindles; }
    // The machine is forgotten (reset): entering the same number loads it again. The sheet stays.
    void forgetMachine() { m_machine.clearMachine(); }

    // A batch typed by the operator: its sheet (of a rewound batch on the rewinding page) becomes
    // the one in use. False when there is none; the sheet in use is then no sheet.
    bool lookUpBatch(const QString& batch, bool rewound);
    // What the pick list offers.
    QStringList batchNumbers(bool rewound);

    // --- working without the server ---------------------------------------------------------------
    // What the status bar shows while the server cannot be reached: "离线：数据来自 HH:MM" (the
    // server's time of the copy the look-ups answer from), or that there is no copy of today;
    // empty while online.
    QString offlineText() const;
    bool offline() const { return !m_offlineText.isEmpty(); }
    // Looks whether that changed (after each look-up, the keep-alive, the server back) and reports
    // offlineChanged when it did.
    void checkOnline();
    // The line a "does not exist" message of the last look-up ends with (answered from the copy).
    QString lookUpNote() const;

    // --- mode -------------------------------------------------------------------------------------------
    bool strict() const { return m_strict; }
    // Reports modeChanged when the mode changes.
    void setStrict(bool strict);

    // --- the operator of the current action ----------------------------------------------------------------
    // The card bound at start-up (owned by the connection), or null.
    void setBoundUser(const TUserInfo* user) { m_boundUser = user; }
    const TUserInfo* boundUser() const { return m_boundUser; }
    bool adminSwitch() const { return m_adminSwitch; }
    const TOperatorIdentity& actionOperator() const { return m_operator; }
    // The permission check of a guarded action; the operator who passed it acts until endAction.
    bool checkOperator(int privilege);
    // After a print: a typed name is asked again for the next one (the admin's stays).
    void endAction();

signals:
    void modeChanged(bool strict);
    // text: offlineText(), empty when back online.
    void offlineChanged(const QString& text);

private:
    std::unique_ptr<TStationData> m_data;
    TErpBFMachine m_machine;
    TCyTechInfo m_sheet;
    bool m_strict = true;
    const TUserInfo* m_boundUser = nullptr;
    bool m_adminSwitch = false;
    TOperatorIdentity m_operator;
    QString m_offlineText;
};
