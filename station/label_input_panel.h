#pragma once

#include "station/label_compose.h"
#include "station/label_inputs.h"
#include "station/tube_layer_panel.h"

#include <QGroupBox>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QToolButton>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class TBatchPickList;
class TErpBFMachine;
class TStationModel;

// The right upper group "标签内容": language, print options, batch, specification, grade, date and
// the two tube layers with their weighing buttons. It reads its controls into a TLabelInputs, lets
// LabelCompose decide with the station model's sheet, and writes the result back. The facts it does
// not hold (machine, spindles, operator) the window adds to its snapshot.
class TLabelInputPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TLabelInputPanel(TStationModel& station, QWidget* parent = nullptr);

    // The label inputs as the controls stand, with the page and mode of the last applyMode.
    TLabelInputs inputs() const;
    LabelPrintOptions printOptions() const;

    void applyMode(bool strict, bool coveringPage);
    // The reset of every label input (page of the last applyMode).
    void clearLabelInputs();
    // After a covering machine with a loaded sheet; leads straight to weighing unless noPrint.
    void applyMachineSheet(const TErpBFMachine& machine, bool noPrint);
    // The batch in edCyNo: looks its sheet up and applies it. False when there is none (the window
    // has been reset and the operator told).
    bool applyBatch();
    // The warning of lbWeightWarning; with keepCaptions the weight captions stay as they are (after
    // a reset they read as cleared).
    void showWeightDeviation(bool keepCaptions = false);
    void weighLayer(QAbstractButton* sender);
    // A weighing button or key: weigh, show the deviation, refresh the preview.
    void sbtWeighingClick(QAbstractButton* sender);
    void setProdDate(const QDate& date);
    void dtpProdDateChange();

    // The weighing key of a layer (F1 upper, F12 lower): a click of its button while it is shown.
    void weighingKey(bool upper);
    QAbstractButton* upperWeighingButton() const { return pnUpperlayerInfo->sbtWeighing; }
    QAbstractButton* lowerWeighingButton() const { return pnLowerlayerInfo->sbtWeighing; }
    bool lowerLayerShown() const { return !pnLowerlayerInfo->isHidden(); }

    static LabelCompose::DeviationRange deviationRange();

signals:
    // A batch without a sheet: the window is reset.
    void resetRequested();
    // A layer was weighed from its button or key.
    void weighed();

public:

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
    void writeLayerMode(LayerMode mode);
    void enableTwistChoices();
    void batchConfirmed(bool byEnter);
    void TwistClick();
    void LanguageChange();
    void layerTextChanged(bool upper, LabelCompose::LayerField field);

    TStationModel& m_station;
    bool m_strict = true;
    bool m_coveringPage = true;
    LayerMode m_layerMode = LayerMode::TwoLayers;
    // Writing the controls back must not run their change handlers.
    bool m_writing = false;
};
