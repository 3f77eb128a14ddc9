#pragma once

#include "station/label_compose.h"
#include "station/label_inputs.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

// One tube layer of the label inputs (pnUpperlayerInfo / pnLowerlayerInfo): its title, the details
// panel with the twist buttons, nylon characteristic and tube colour, the named weight of the sheet,
// the weighing button and the weighed weight. The weights are held as whole grams (0 = none).
class TTubeLayerPanel : public QWidget {
    Q_OBJECT
public:
    TTubeLayerPanel(bool upper, QWidget* parent);

    bool isUpper() const { return m_upper; }

    // The caption of the selected twist button ("无", "S", "Z"), or empty when none is selected.
    QString twist() const;
    void setTwist(const QString& twist);
    void enableTwists(const LabelCompose::TwistChoices& choices);
    QList<QRadioButton*> twistButtons() const { return {rbN, rbS, rbZ}; }

    // The weighing dialog for the tubes of this layer; the average in whole grams (halves to even),
    // or -1 when it was cancelled.
    int weigh();

    // This layer's twist, nylon characteristic, tube colour and weights in the snapshot, and back.
    void readInto(TLabelInputs& in) const;
    // Captions of no weight: after a reset "<未称重>" and an empty named weight; once the deviation
    // is shown "<无>"; otherwise (Keep) a caption changes only with its weight. The named weight of a
    // loaded sheet reads "<无>" when the sheet has none.
    enum class Captions { Cleared, Shown, Keep };
    void write(const TLabelInputs& in, Captions captions, bool sheetLoaded);

    int namedWeight() const { return m_named; }
    int actualWeight() const { return m_actual; }

    QLabel* lbTitle = nullptr;
    QWidget* pnDetail = nullptr;
    QRadioButton* rbN = nullptr;
    QRadioButton* rbS = nullptr;
    QRadioButton* rbZ = nullptr;
    QLineEdit* edMaterial = nullptr;
    QLineEdit* edTubeColor = nullptr;
    QLabel* lbNamedWeight = nullptr;
    QToolButton* sbtWeighing = nullptr;
    QLabel* lbActualWeight = nullptr;

private:
    void setWeights(int named, int actual, Captions captions, bool sheetLoaded);

    bool m_upper;
    int m_named = 0;
    int m_actual = 0;
};

// Selects chosen (may be nullptr) and clears the others; exclusive radio buttons of one parent can
// be cleared all together only while they are not exclusive.
void checkOnly(const QList<QRadioButton*>& buttons, const QRadioButton* chosen);
