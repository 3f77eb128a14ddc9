#pragma once

#include "label/label_content.h"
#include "station/label_inputs.h"

#include <QString>
#include <QVector>

class TCyTechInfo;
class TErpBFMachine;

// What a label says and when a batch may be printed: the text rules, the batch composition, how a
// technology sheet fills the inputs, the weight deviation and the print checks. All window-free.
namespace LabelCompose {

// Text rules.
QString batchTextOf(const QString& cyNo);
QString printedSpecOf(const QString& spec, bool includeFibers);
QString layerTwistText(const TLabelInputs& in, bool upper); // "S", "Z" or "无"
bool twistsEqual(const TLabelInputs& in);
QString materialDescOf(const TLabelInputs& in, const TCyTechInfo& tech, bool upper);
LabelPrintOptions printOptionsOf(const TLabelInputs& in);

// The batch: one label per chosen spindle, upper layer first (covering page), or per ticked
// rewinding spindle. Never more than MaxLabelCount labels.
QVector<TInsideLabelContent> composeLabels(const TLabelInputs& in, const TCyTechInfo& tech);

// Sheet application. The window refreshes the weight warning (showWeightDeviation) after each.
// The reset of every label input; the layer mode follows the page (0 covering, 2 rewinding).
void clearLabelInputs(TLabelInputs& in);
void clearSheetInfo(TLabelInputs& in);
void setLayerMode(TLabelInputs& in, LayerMode mode);
// Each layer's nylon characteristic, tube colour and named weight from the sheet set of its twist;
// without a sheet, clearSheetInfo. Also runs after every click of a twist button.
void applySheetToLayers(TLabelInputs& in, const TCyTechInfo& tech);
// After a covering machine with a loaded sheet: batch, twists, layer mode, spec, layers, date.
void applyMachineSheet(TLabelInputs& in, const TErpBFMachine& machine);
// After a batch lookup that found tech: spec, twists, layers (the layer mode stays).
void applyBatch(TLabelInputs& in, const TCyTechInfo& tech);
// Which twist buttons may be chosen with a loaded sheet; the lower buttons follow the upper ones.
struct TwistChoices {
    bool none = false, s = false, z = false;
};
TwistChoices twistChoices(const TCyTechInfo& tech);
// Mirroring: while the twists are equal, an edit of a layer's nylon characteristic or tube colour is
// copied to the other layer (the edited field only, or both).
enum class LayerField { Material, TubeColor, Both };
void mirrorLayers(TLabelInputs& in, bool fromUpper, LayerField field = LayerField::Both);

// Weighing.
int roundHalfEven(double grams);
// After a layer was weighed: its weight, and the other layer's too while the twists are equal.
void setWeighed(TLabelInputs& in, bool upper, int grams);

// Deviation.
struct DeviationRange {
    int min = -3, max = 10;
};
QString deviationText(int weighed, int named, const DeviationRange& range);
struct WeightWarning {
    QString text;
    bool red = false;
};
// The text of lbWeightWarning; may copy the upper weighed weight to the lower layer (equal twists).
WeightWarning weightWarning(TLabelInputs& in, const TCyTechInfo& tech, const DeviationRange& range);

// Checks. Each returns an empty text when it passes, else the message to show.
QString checkTubeWeight(int named, int weighed, const QString& what, const DeviationRange& range);
// The checks of the print button after the permission check, in order, on the page of the inputs:
// strict-mode sheet and weight checks, then the composed batch must not be empty. In strict mode the
// loaded machine and sheet must be those of the fields: loadedMachineNumber (the loaded covering
// machine's Number, empty when none is loaded) must be "BF" + the machine field, and the sheet's
// batch_num the batch field.
QString checkLabels(const TLabelInputs& in, const TCyTechInfo& tech, const QString& loadedMachineNumber,
                    const DeviationRange& range, const QVector<TInsideLabelContent>& batch);

} // namespace LabelCompose
