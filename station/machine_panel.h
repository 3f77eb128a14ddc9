#pragma once

#include "erp/erp_bf_machine.h"

#include <QGroupBox>
#include <QList>

class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QTreeView;
class TDTMachinePage;
class TSpindleTree;
class TStationModel;
struct TLabelInputs;

// The left group "机台及锭位": the covering machine ("包覆机": number, spindle count, spindle tree)
// and the rewinding machine ("倒筒机": number, spindle range, source). It answers which spindles, and
// hands a covering-machine entry to the station model, which loads the machine; what the entry means
// for the label inputs it tells the window by its signals.
class TMachinePanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TMachinePanel(TStationModel& station, QWidget* parent = nullptr);
    ~TMachinePanel() override;

    bool coveringPage() const;
    // The covering page comes to the front.
    void showCoveringPage();
    // The number field of the page in front takes the focus.
    void focusMachineNumber();
    const TErpBFMachine& machine() const;
    TSpindleTree* spindleTree() const { return m_tree; }

    // Machine number, spindles and the rewinding inputs into the snapshot.
    void readInto(TLabelInputs& in) const;

    // The count buttons may be chosen in free mode only.
    void applyMode(bool strict);
    // The reset of the window: number and count buttons cleared, the tree back to its single node.
    // The loaded machine and the last entry are forgotten too, so that entering the same number
    // again loads it again.
    void resetMachine();
    // At creation: no machine, rewinding spindles 01 to 60, the tree's "<无包覆机台号>".
    void clearMachine();

    void bfMachineEntered();
    void loadBFMachine();
    void countButtonChosen(QRadioButton* button);
    void lbCheckedCountClick();
    void sbtAltSideClick(const QString& side);

    QTabWidget* pcMachineSpindles = nullptr;
    QWidget* tsBFMachine = nullptr;
    TDTMachinePage* tsDTMachine = nullptr;
    QLineEdit* leBFMachineNum = nullptr;
    QRadioButton* rb256 = nullptr;
    QRadioButton* rb288 = nullptr;
    QRadioButton* rb312 = nullptr;
    QRadioButton* rb192 = nullptr;
    QTreeView* tvSpindles = nullptr;
    QLabel* lbCheckedCount = nullptr;
    QListWidget* lbxSelectedBFSpindles = nullptr;
    QToolButton* sbtAltLeftSide = nullptr;
    QToolButton* sbtAltRightSide = nullptr;

    // Pattern of a covering-machine number, and its default.
    inline static const QString MachinePatternKey = QStringLiteral("代工厂.机台号模式");
    inline static const QString DefaultMachinePattern = QStringLiteral("^8\\d{3}$");

signals:
    // A covering-machine entry, in this order: before the machine is looked up; with the machine's
    // sheet loaded (the label inputs are filled from it); at the end of a completed entry.
    void pageChanged();
    void machineLookupStarts();
    void machineSheetLoaded();
    void entryDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* createBFPage();
    QList<QRadioButton*> countButtons() const;
    void setCountButtons(int spindles);
    void buildTree(int state);
    void updateSelectedSpindles();
    void expandAsBuilt();

    TStationModel& m_station;
    TSpindleTree* m_tree = nullptr;
    QString m_lastBFMachineText;
    bool m_busy = false;
};
