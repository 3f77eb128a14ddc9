#pragma once

#include "label/label_compose.h"
#include "label/label_inputs.h"

#include <QGroupBox>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QToolButton;
class TCyTechInfo;
class TErpBFMachine;

// The right upper group "标签内容": language, print options, batch, specification, grade, date and
// the two tube layers with their weighing buttons. It reads its controls into a TLabelInputs, lets
// LabelCompose decide, and writes the result back; the facts it does not hold (page, mode, machine,
// spindles, operator) come from the window through completeInputs.
class TLabelInputPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TLabelInputPanel(QWidget* parent = nullptr);

    struct Hooks {
        std::function<void(TLabelInputs&)> completeInputs;
        // The batch numbers the pick list offers (rewound ones on the rewinding page).
        std::function<QStringList(bool rewound)> batchNumbers;
        // A batch without a sheet resets the window.
        std::function<void()> resetAll;
        // After a weighing from the buttons or keys.
        std::function<void()> refreshPreview;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The window's current sheet, which machine loads and batch lookups fill.
    void setSheet(TCyTechInfo* sheet) { m_sheet = sheet; }

    // Everything the label is made from, as the controls stand.
    TLabelInputs inputs() const;
    LabelPrintOptions printOptions() const;

    void applyMode(bool strict, bool coveringPage);
    void clearLabelInputs();
    // After a covering machine with a loaded sheet; leads straight to weighing unless noPrint.
    void applyMachineSheet(const TErpBFMachine& machine, bool noPrint);
    // The batch typed or picked in edCyNo: looks its sheet up and applies it. False when there is
    // none (the window has been reset and told so).
    bool applyBatch();
    void showWeightDeviation();
    void weighLayer(QAbstractButton* sender);
    // A weighing button or key: weigh, show the deviation, refresh the preview.
    void sbtWeighingClick(QAbstractButton* sender);
    void setProdDate(const QDate& date);
    void dtpProdDateChange();

    static LabelCompose::DeviationRange deviationRange();

    QRadioButton* rbChinese = nullptr;
    QRadioButton* rbEnglish = nullptr;
    QLineEdit* edCorpName = nullptr;
    QCheckBox* chbPrintCorpName = nullptr;
    QCheckBox* chbPrintCyNoAndTwist = nullptr;
    QCheckBox* chbPrintCySpec = nullptr;
    QCheckBox* chbPrintMaterialAttr = nullptr;
    QCheckBox* chbPrintTubeColor = nullptr;
    QCheckBox* chbIncludeFibers = nullptr;
    QCheckBox* chbPrintSpindle = nullptr;
    QCheckBox* chbPrintQL = nullptr;
    QCheckBox* chbPrintProdDate = nullptr;
    QLineEdit* edCyNo = nullptr;
    QListWidget* lbxCyNo = nullptr;
    QLineEdit* edCySpec = nullptr;
    QWidget* pnQL = nullptr;
    QRadioButton* rbQL1 = nullptr;
    QRadioButton* rbQL2 = nullptr;
    QDateEdit* dtpProdDate = nullptr;
    QLabel* lbDateWarning = nullptr;
    QWidget* pnUpperlayerInfo = nullptr;
    QWidget* pnUpperLayerInfoDetail = nullptr;
    QLabel* lbUpperLayerTitle = nullptr;
    QRadioButton* rbUpperN = nullptr;
    QRadioButton* rbUpperS = nullptr;
    QRadioButton* rbUpperZ = nullptr;
    QLineEdit* edUpperLayerMaterial = nullptr;
    QLineEdit* edUpperLayerTubeColor = nullptr;
    QLabel* lbNamedTubeWeightU = nullptr;
    QToolButton* sbtUpperLayerWeighing = nullptr;
    QLabel* lbActualTubeWeightU = nullptr;
    QWidget* pnLowerlayerInfo = nullptr;
    QWidget* pnLowerLayerInfoDetail = nullptr;
    QLabel* lbLowerLayerTitle = nullptr;
    QRadioButton* rbLowerN = nullptr;
    QRadioButton* rbLowerS = nullptr;
    QRadioButton* rbLowerZ = nullptr;
    QLineEdit* edLowerLayerMaterial = nullptr;
    QLineEdit* edLowerLayerTubeColor = nullptr;
    QLabel* lbNamedTubeWeightL = nullptr;
    QToolButton* sbtLowLayerWeighing = nullptr;
    QLabel* lbActualTubeWeightL = nullptr;
    QLabel* lbWeightWarning = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Layer;
    QWidget* createLayer(bool upper);
    void readControls(TLabelInputs& in) const;
    // Weight captions of no weight: after a reset "<未称重>" and an empty named weight; once the
    // deviation is shown "<无>"; otherwise a caption changes only with its weight.
    enum class Captions { Cleared, Shown, Keep };
    void writeControls(const TLabelInputs& in, Captions captions = Captions::Keep);
    void writeLayerMode(int mode);
    void enableTwistChoices();
    void TwistClick();
    void LanguageChange();
    void layerTextChanged(bool upper, LabelCompose::LayerField field);
    bool edCyNoKeyDown(QKeyEvent* event);
    void edCyNoEnter();
    void lbxCyNoClick();
    void showPickList();
    void filterPickList();

    Hooks m_hooks;
    TCyTechInfo* m_sheet = nullptr;
    bool m_strict = true;
    int m_layerMode = 0;
    int m_upperNamed = 0, m_lowerNamed = 0;
    int m_upperActual = 0, m_lowerActual = 0;
    QStringList m_batchNumbers;
    // Writing the controls back must not run their change handlers.
    bool m_writing = false;
};
