#pragma once

#include "station/label_compose.h"
#include "station/label_inputs.h"
#include "station/tube_layer_panel.h"

#include <QGroupBox>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QToolButton>

#include <functional>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class TBatchPickList;
class TCyTechInfo;
class TErpBFMachine;

// The right upper group "标签内容": language, print options, batch, specification, grade, date and
// the two tube layers with their weighing buttons. It reads its controls into a TLabelInputs, lets
// LabelCompose decide, and writes the result back; the facts it does not hold (page, machine,
// spindles, operator) come from the window through completeInputs.
class TLabelInputPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TLabelInputPanel(QWidget* parent = nullptr);

    struct Hooks {
        std::function<void(TLabelInputs&)> completeInputs;
        // The batch numbers the pick list offers (the rewound ones on the rewinding page).
        std::function<QStringList(bool rewound)> batchNumbers;
        // A batch without a sheet resets the window.
        std::function<void()> resetAll;
        // After a weighing from the buttons or keys.
        std::function<void()> refreshPreview;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The window's current sheet, which machine loads and batch lookups fill.
    void setSheet(TCyTechInfo* sheet) { m_sheet = sheet; }

    // Everything the labels are made from, as the controls stand.
    TLabelInputs inputs() const;
    LabelPrintOptions printOptions() const;

    void applyMode(bool strict, bool coveringPage);
    void clearLabelInputs();
    // After a covering machine with a loaded sheet; leads straight to weighing unless noPrint.
    void applyMachineSheet(const TErpBFMachine& machine, bool noPrint);
    // The batch in edCyNo: looks its sheet up and applies it. False when there is none (the window
    // has been reset and the operator told).
    bool applyBatch();
    void showWeightDeviation();
    void weighLayer(QAbstractButton* sender);
    // A weighing button or key: weigh, show the deviation, refresh the preview.
    void sbtWeighingClick(QAbstractButton* sender);
    void setProdDate(const QDate& date);
    void dtpProdDateChange();

    QAbstractButton* upperWeighingButton() const { return pnUpperlayerInfo->sbtWeighing; }
    QAbstractButton* lowerWeighingButton() const { return pnLowerlayerInfo->sbtWeighing; }
    bool lowerLayerShown() const { return !pnLowerlayerInfo->isHidden(); }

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
    TBatchPickList* lbxCyNo = nullptr;
    QLineEdit* edCySpec = nullptr;
    QWidget* pnQL = nullptr;
    QRadioButton* rbQL1 = nullptr;
    QRadioButton* rbQL2 = nullptr;
    QDateEdit* dtpProdDate = nullptr;
    QLabel* lbDateWarning = nullptr;
    TTubeLayerPanel* pnUpperlayerInfo = nullptr;
    TTubeLayerPanel* pnLowerlayerInfo = nullptr;
    QLabel* lbWeightWarning = nullptr;

private:
    void createControls();
    void layOut();
    QList<QPair<QCheckBox*, bool TLabelInputs::*>> optionBoxes() const;
    void readControls(TLabelInputs& in) const;
    using Captions = TTubeLayerPanel::Captions;
    void writeControls(const TLabelInputs& in, Captions captions = Captions::Keep);
    void writeLayerMode(int mode);
    void enableTwistChoices();
    void batchConfirmed(bool byEnter);
    void TwistClick();
    void LanguageChange();
    void layerTextChanged(bool upper, LabelCompose::LayerField field);

    Hooks m_hooks;
    TCyTechInfo* m_sheet = nullptr;
    bool m_strict = true;
    int m_layerMode = 0;
    // Writing the controls back must not run their change handlers.
    bool m_writing = false;
};
