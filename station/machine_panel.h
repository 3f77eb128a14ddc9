#pragma once

#include "erp/erp_bf_machine.h"

#include <QGroupBox>
#include <QList>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QTreeView;
class TDTMachinePage;
class TSpindleTree;
struct TLabelInputs;

// The left group "机台及锭位": the covering machine ("包覆机": number, spindle count, spindle tree)
// and the rewinding machine ("倒筒机": number, spindle range, source). It answers which machine and
// which spindles; the label inputs that a machine load fills are the window's business, reached
// through the hooks.
class TMachinePanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TMachinePanel(QWidget* parent = nullptr);
    ~TMachinePanel() override;

    // What a covering-machine entry asks of the rest of the window, in this order.
    struct Hooks {
        // Before a machine is looked up.
        std::function<void()> clearLabelInputs;
        // After the lookup, found or not: the machine's sheet becomes the current one. Answers
        // whether a sheet is loaded now.
        std::function<bool(const TErpBFMachine&)> adoptSheet;
        // A machine with a loaded sheet: fill the label inputs from it (and lead to weighing).
        std::function<void(const TErpBFMachine&)> applyMachineSheet;
        // A completed entry: refresh the preview.
        std::function<void()> entryDone;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    bool coveringPage() const;
    const TErpBFMachine& machine() const { return m_machine; }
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* createBFPage();
    QList<QRadioButton*> countButtons() const;
    void setCountButtons(int spindles);
    void buildTree(int state);
    void updateSelectedSpindles();
    void expandAsBuilt();

    Hooks m_hooks;
    TSpindleTree* m_tree = nullptr;
    TErpBFMachine m_machine;
    QString m_lastBFMachineText;
    bool m_busy = false;
};
