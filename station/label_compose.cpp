/*
 * Turns the operator's inputs and a loaded sheet into label contents, and decides whether they may
 * be printed. applyMachineSheet or applyBatch first sets the twists; applySheetToLayers then looks
 * up material, tube colour and named weight by those twists, so that order matters. setWeighed
 * adds the weighed grams, weightWarning describes the deviation, composeLabels builds the labels
 * from the chosen spindles and checkLabels gives the reason for a refusal. The working state lives
 * in the TLabelInputs passed in.
 */
#include "station/label_compose.h"

#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"

#include <cmath>
#include <limits>

// The position carries meaning: composeLabels prints sources 0 to 6 as /1 to /7 and the last entry
// as /X, and the page uses the same index as button id. Inserting or reordering entries changes
// the printed labels.
const QStringList& dtSources() {
    static const QStringList sources = {
        QStringLiteral("一车间"),           QStringLiteral("二车间"),   QStringLiteral("三车间"),
        QStringLiteral("四车间"),           QStringLiteral("五车间"),   QStringLiteral("六车间"),
        QStringLiteral("七车间（Vorlen）"), QStringLiteral("二次倒筒"),
    };
    return sources;
}

namespace LabelCompose {

namespace {

const QString Blank = QStringLiteral(" ");

// A twist-button caption, or empty when the text names none of the three buttons.
QString twistButton(const QString& twist) {
    if (twist == QStringLiteral("无") || twist == QStringLiteral("S") || twist == QStringLiteral("Z"))
        return twist;
    return QString();
}

bool sheetMatchesBatch(const TLabelInputs& in, const TCyTechInfo& tech) {
    // A loaded sheet of another batch counts as no sheet, which keeps its data off the label when
    // the typed number has changed since.
    return tech.isLoaded() && tech.batch_num == in.cyNo.trimmed();
}

bool outsideRange(int weighed, int named, const DeviationRange& range) {
    const int d = weighed - named;
    // A weight of 0 means not weighed and raises no flag here. Both bounds are allowed: with named
    // 50 and a range of -2 to 2, 52 passes and 53 is outside.
    return weighed != 0 && (d < range.min || d > range.max);
}

// One weighing serves both layers of a yarn whose layers share a twist.
void shareEqualTwistWeight(TLabelInputs& in, const TCyTechInfo& tech) {
    // The upper weight overwrites the lower one. A double-covered yarn is left out, since the
    // checks treat it as one layer and use its upper weight.
    if (tech.isLoaded() && in.coveringPage && !tech.is_double_covered && twistsEqual(in))
        in.lowerActualWeight = in.upperActualWeight;
}

// Fills what the labels of one layer have in common; composeLabels adds the machine and spindle
// text to each copy.
TInsideLabelContent layerLabel(const TLabelInputs& in, const TCyTechInfo& tech, bool upper) {
    TInsideLabelContent l;
    l.Title = in.coveringPage ? TInsideLabelContent::CoveringTitle : TInsideLabelContent::RewindingTitle;
    l.CorpNameCn = QStringLiteral("Zemrath");
    l.CorpNameEn = QStringLiteral("ZMR");
    l.BatchText = batchTextOf(in.cyNo);
    l.Twist = layerTwistText(in, upper);
    l.YarnSpec = in.cySpec.trimmed();
    l.PrintedSpec = printedSpecOf(l.YarnSpec, in.includeFibers);
    l.MaterialAttr = (upper ? in.upperMaterial : in.lowerMaterial).trimmed();
    l.MaterialDesc = materialDescOf(in, tech, upper);
    l.ActualTubeWeight = upper ? in.upperActualWeight : in.lowerActualWeight;
    l.NamedTubeWeight = upper ? in.upperNamedWeight : in.lowerNamedWeight;
    l.TubeColor = (upper ? in.upperTubeColor : in.lowerTubeColor).trimmed();
    l.ProdDate = in.prodDate;
    l.QualityLevel = in.qualityLevel == 1 || in.qualityLevel == 2 ? in.qualityLevel : 3;
    l.PrintedBy = in.operatorName.isEmpty() ? TInsideLabelContent::NoOperator : in.operatorName;
    return l;
}

} // namespace

// Keeps the first and the last part with two blanks between them, so "A1 B2" and "A1 X B2" give
// the same text. A number without a blank is just trimmed.
QString batchTextOf(const QString& cyNo) {
    const QString t = cyNo.trimmed();
    const qsizetype first = t.indexOf(Blank);
    if (first < 0)
        return t;
    return t.left(first) + QStringLiteral("  ") + t.mid(t.lastIndexOf(Blank) + 1);
}

QString printedSpecOf(const QString& spec, bool includeFibers) {
    if (includeFibers || spec.isEmpty())
        return spec;
    if (spec.back() != QLatin1Char('F') && spec.back() != QLatin1Char('f'))
        return spec;
    // Cuts at the last separator: 20/30-24F becomes 20/30. With no separator, as in 24F, the
    // result is empty.
    for (qsizetype i = spec.size() - 1; i >= 0; --i)
        if (spec.at(i) == QLatin1Char('-') || spec.at(i) == QLatin1Char('/'))
            return spec.left(i);
    return QString();
}

QString layerTwistText(const TLabelInputs& in, bool upper) {
    const QString& twist = upper ? in.upperTwist : in.lowerTwist;
    if (twist == QStringLiteral("S") || twist == QStringLiteral("Z"))
        return twist;
    return QStringLiteral("无");
}

bool twistsEqual(const TLabelInputs& in) {
    return in.upperTwist == in.lowerTwist;
}

QString materialDescOf(const TLabelInputs& in, const TCyTechInfo& tech, bool upper) {
    if (!sheetMatchesBatch(in, tech) || (tech.mType1.isEmpty() && tech.mType2.isEmpty()))
        return (upper ? in.upperMaterial : in.lowerMaterial).trimmed();
    // Picks the sheet's second material for twist Z. The lower layer also takes it when its panel
    // is not visible, whatever its twist.
    const bool second = upper ? in.upperTwist == QStringLiteral("Z")
                              : !in.lowerPanelVisible() || in.lowerTwist == QStringLiteral("Z");
    // All values go in with one arg call, so a percent sign inside a value is not taken for a
    // placeholder. Type A, spec 40, features F, shine D and core 20 give A.40.FD+SP20.
    return QStringLiteral("%1.%2.%3%4+SP%5")
        .arg(second ? tech.mType2 : tech.mType1, second ? tech.mSpec2 : tech.mSpec1,
             second ? tech.mFeatures2 : tech.mFeatures1, second ? tech.mShine2 : tech.mShine1,
             tech.mCoreSpec);
}

LabelPrintOptions printOptionsOf(const TLabelInputs& in) {
    LabelPrintOptions o;
    o.English = !in.chinese;
    o.PrintCorpName = in.printCorpName;
    o.CorpName = in.corpName;
    o.PrintCyNoAndTwist = in.printCyNoAndTwist;
    o.PrintCySpec = in.printCySpec;
    o.PrintMaterialAttr = in.printMaterialAttr;
    o.PrintTubeColor = in.printTubeColor;
    o.PrintSpindle = in.printSpindle;
    o.PrintQL = in.printQL;
    o.PrintProdDate = in.printProdDate;
    return o;
}

QVector<TInsideLabelContent> composeLabels(const TLabelInputs& in, const TCyTechInfo& tech) {
    QVector<TInsideLabelContent> batch;
    auto append = [&](const QStringList& entries, bool upper) {
        if (entries.isEmpty())
            return;
        const TInsideLabelContent layer = layerLabel(in, tech, upper);
        for (const QString& entry : entries) {
            // The limit counts both layers together. Upper labels are added first, so when it is
            // reached the remaining ones, lower layer included, are left out without a message.
            if (batch.size() >= MaxLabelCount)
                return;
            TInsideLabelContent l = layer;
            if (in.coveringPage) {
                l.MachineText = QStringLiteral("BF") + in.bfMachineNum.trimmed();
                l.SpindleText = entry;
            } else {
                l.MachineText = QStringLiteral("DT") + in.dtMachineNum.trimmed();
                const bool secondRewind = in.dtSource == dtSources().size() - 1;
                // Machine 07, spindle 05 and source index 2 give DT0705/3, or DT0705/3B with too
                // many knots; the last source gives DT0705/X.
                l.SpindleText =
                    l.MachineText + entry +
                    (secondRewind ? QStringLiteral("/X") : QStringLiteral("/%1").arg(in.dtSource + 1)) +
                    (in.tooManyKnots ? QStringLiteral("B") : QString());
            }
            batch << l;
        }
    };
    if (in.coveringPage) {
        append(in.upperSpindleIds, true);
        append(in.lowerSpindleIds, false);
    } else {
        // Rewinding has one layer and uses the upper fields for it.
        append(in.dtSpindles, true);
    }
    return batch;
}

// Resets the form to its defaults but keeps the page, machine numbers, spindle choices and
// operator. The layer mode follows from coveringPage, which is read here and not changed.
void clearLabelInputs(TLabelInputs& in) {
    in.chinese = true;
    in.corpName = QStringLiteral("Zemrath");
    in.printCorpName = false;
    in.printCyNoAndTwist = true;
    in.printCySpec = true;
    in.printMaterialAttr = true;
    in.printTubeColor = true;
    in.includeFibers = true;
    in.printSpindle = true;
    in.printQL = true;
    in.printProdDate = true;
    in.qualityLevel = 1;

    in.cyNo.clear();
    in.cySpec.clear();
    in.prodDate = QDate::currentDate();

    in.upperTwist.clear();
    in.lowerTwist.clear();
    in.upperMaterial.clear();
    in.lowerMaterial.clear();
    in.upperTubeColor.clear();
    in.lowerTubeColor.clear();
    in.upperNamedWeight = in.lowerNamedWeight = 0;
    in.upperActualWeight = in.lowerActualWeight = 0;

    setLayerMode(in, in.coveringPage ? LayerMode::TwoLayers : LayerMode::OneLayer);
}

void clearSheetInfo(TLabelInputs& in) {
    in.upperMaterial.clear();
    in.lowerMaterial.clear();
    in.upperTubeColor.clear();
    in.lowerTubeColor.clear();
    in.upperNamedWeight = in.lowerNamedWeight = 0;
}

void setLayerMode(TLabelInputs& in, LayerMode mode) {
    in.layerMode = mode;
}

void applySheetToLayers(TLabelInputs& in, const TCyTechInfo& tech) {
    if (!tech.isLoaded()) {
        clearSheetInfo(in);
        return;
    }
    // After a change of twist this must run again, or the layer keeps the values of the old twist.
    in.upperMaterial = tech.materialAttrForTwist(in.upperTwist);
    in.upperTubeColor = tech.tubeColorForTwist(in.upperTwist);
    in.upperNamedWeight = tech.namedTubeWeightForTwist(in.upperTwist);
    in.lowerMaterial = tech.materialAttrForTwist(in.lowerTwist);
    in.lowerTubeColor = tech.tubeColorForTwist(in.lowerTwist);
    in.lowerNamedWeight = tech.namedTubeWeightForTwist(in.lowerTwist);
    shareEqualTwistWeight(in, tech);
}

void applyMachineSheet(TLabelInputs& in, const TErpBFMachine& machine) {
    const TCyTechInfo& tech = machine.Tech;
    // Without a sheet the inputs stay as they are, unlike in applySheetToLayers, which clears the
    // sheet's fields.
    if (!tech.isLoaded())
        return;
    in.cyNo = machine.planBatchNum();
    in.upperTwist = twistButton(machine.UpperTwist);
    in.lowerTwist = twistButton(machine.LowerTwist);
    // Double covering wins over the twist test: such a yarn is one layer even when sameTwist
    // holds.
    setLayerMode(in, tech.is_double_covered ? LayerMode::OneLayer
                     : machine.sameTwist()   ? LayerMode::TwoLayersWeighedTogether
                                             : LayerMode::TwoLayers);
    in.cySpec = machine.planSpec();
    applySheetToLayers(in, tech);
    in.prodDate = machine.PlanDate;
}

void applyBatch(TLabelInputs& in, const TCyTechInfo& tech) {
    if (!tech.isLoaded())
        return;
    in.cySpec = tech.spec;
    if (tech.is_double_covered) {
        in.upperTwist = in.lowerTwist = QStringLiteral("无");
    } else {
        // One given twist serves both layers: S with an empty second twist makes both S. Anything
        // but S then ends as Z, so with both empty the two layers are Z.
        const QString upper = tech.twist1.isEmpty() ? tech.twist2 : tech.twist1;
        const QString lower = tech.twist2.isEmpty() ? tech.twist1 : tech.twist2;
        in.upperTwist = upper == QStringLiteral("S") ? QStringLiteral("S") : QStringLiteral("Z");
        in.lowerTwist = lower == QStringLiteral("S") ? QStringLiteral("S") : QStringLiteral("Z");
    }
    applySheetToLayers(in, tech);
}

TwistChoices twistChoices(const TCyTechInfo& tech) {
    TwistChoices c;
    const bool single = !tech.is_double_covered;
    c.none = tech.is_double_covered;
    c.s = single && (tech.twist1 == QStringLiteral("S") || tech.twist2 == QStringLiteral("S"));
    c.z = single && (tech.twist1 == QStringLiteral("Z") || tech.twist2 == QStringLiteral("Z"));
    return c;
}

// Copies an edit of one layer to the other while they share a twist. Material and TubeColor limit
// the copy to that field; another value of field copies both.
void mirrorLayers(TLabelInputs& in, bool fromUpper, LayerField field) {
    if (!twistsEqual(in))
        return;
    if (field != LayerField::TubeColor)
        (fromUpper ? in.lowerMaterial : in.upperMaterial) = fromUpper ? in.upperMaterial : in.lowerMaterial;
    if (field != LayerField::Material)
        (fromUpper ? in.lowerTubeColor : in.upperTubeColor) =
            fromUpper ? in.upperTubeColor : in.lowerTubeColor;
}

// Rounds to whole grams with halves going to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven(double grams) {
    // A value that is infinite or not a number becomes 0, which the weight checks treat as not
    // weighed.
    if (!std::isfinite(grams))
        return 0;
    const double lower = std::floor(grams);
    const double fraction = grams - lower;
    double rounded = lower;
    // For -2.5, lower is -3, fraction is 0.5 and fmod gives -1; comparing with 0 instead of 1
    // recognises it as odd, and the result is -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        rounded = lower + 1.0;
    // Clamped before the cast, because converting a double outside the range of int is undefined.
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(rounded);
}

void setWeighed(TLabelInputs& in, bool upper, int grams) {
    (upper ? in.upperActualWeight : in.lowerActualWeight) = grams;
    // With equal twists the value goes to both layers, whichever was weighed.
    if (twistsEqual(in))
        (upper ? in.lowerActualWeight : in.upperActualWeight) = grams;
}

QString deviationText(int weighed, int named, const DeviationRange& range) {
    if (weighed == 0)
        return QStringLiteral("纸管还没称重");
    const int d = weighed - named;
    if (d >= range.min && d <= range.max)
        return QStringLiteral("纸管克重偏差合格");
    return QStringLiteral("纸管克重偏差%1不在允许的范围%2~%3").arg(d).arg(range.min).arg(range.max);
}

// The flag is true for a deviation outside the range; a missing sheet or weighing gives a text
// without it. Named weights are looked up in the sheet by twist, not taken from the input fields.
// With equal twists on a single-covered yarn the call also copies the upper weight to the lower
// layer.
WeightWarning weightWarning(TLabelInputs& in, const TCyTechInfo& tech, const DeviationRange& range) {
    if (!tech.isLoaded())
        return {QStringLiteral("还没有读工艺单信息，无法确定纸管克重偏差"), false};
    const int upperNamed = tech.namedTubeWeightForTwist(in.upperTwist);
    const QString upperText = deviationText(in.upperActualWeight, upperNamed, range);
    const bool upperOutside = outsideRange(in.upperActualWeight, upperNamed, range);
    if (!in.coveringPage || tech.is_double_covered)
        return {upperText, upperOutside};
    if (twistsEqual(in)) {
        shareEqualTwistWeight(in, tech);
        return {upperText, upperOutside};
    }
    const int lowerNamed = tech.namedTubeWeightForTwist(in.lowerTwist);
    return {QStringLiteral("上层") + upperText + QStringLiteral("; ") + QStringLiteral("下层") +
                deviationText(in.lowerActualWeight, lowerNamed, range),
            upperOutside || outsideRange(in.lowerActualWeight, lowerNamed, range)};
}

// An empty result means the tube passes. Unlike in weightWarning's flag, a missing weighing counts
// as a failure here. The named weight is tested first, since without it no deviation can be
// judged.
QString checkTubeWeight(int named, int weighed, const QString& what, const DeviationRange& range) {
    if (named == 0)
        return QStringLiteral("工艺单没有%1重量。不能打印").arg(what);
    if (weighed == 0)
        return QStringLiteral("%1没有称重。不能打印").arg(what);
    const int d = weighed - named;
    if (d < range.min || d > range.max)
        return QStringLiteral("%1克重偏差%2，超出允许的范围 %3~%4。不能打印")
            .arg(what)
            .arg(d)
            .arg(range.min)
            .arg(range.max);
    return QString();
}

// Returns the first reason not to print, or an empty text when there is none. Outside strict mode
// just an empty selection is refused; sheet, machine and weights go unchecked.
QString checkLabels(const TLabelInputs& in, const TCyTechInfo& tech, const QString& loadedMachineNumber,
                    const DeviationRange& range, const QVector<TInsideLabelContent>& batch) {
    if (in.strictMode) {
        // A sheet or machine left over from an earlier entry must not vouch for what is printed now.
        if (in.coveringPage) {
            // The loaded number carries the BF prefix and the input does not, so an input of 12
            // must match BF12.
            if (loadedMachineNumber.isEmpty() ||
                loadedMachineNumber != QStringLiteral("BF") + in.bfMachineNum.trimmed())
                return QStringLiteral("没有包覆机台信息工艺单信息");
            if (!sheetMatchesBatch(in, tech))
                return QStringLiteral("没有包覆工艺单信息");
            QString failed;
            // One weighing stands for both layers here, so the upper values are checked whichever
            // layer has spindles chosen.
            if (tech.is_double_covered || twistsEqual(in)) {
                failed =
                    checkTubeWeight(in.upperNamedWeight, in.upperActualWeight, QStringLiteral("纸管"), range);
            } else {
                // A layer without chosen spindles prints nothing, so its weight may be missing.
                if (!in.upperSpindleIds.isEmpty())
                    failed = checkTubeWeight(in.upperNamedWeight, in.upperActualWeight,
                                             QStringLiteral("上层纸管"), range);
                if (failed.isEmpty() && !in.lowerSpindleIds.isEmpty())
                    failed = checkTubeWeight(in.lowerNamedWeight, in.lowerActualWeight,
                                             QStringLiteral("下层纸管"), range);
            }
            if (!failed.isEmpty())
                return failed;
        } else {
            if (!sheetMatchesBatch(in, tech))
                return QStringLiteral("没有倒筒工艺单信息");
            const QString failed =
                checkTubeWeight(in.upperNamedWeight, in.upperActualWeight, QStringLiteral("纸管"), range);
            if (!failed.isEmpty())
                return failed;
        }
    }
    // Tested last, so in strict mode a sheet or weight problem is reported before an empty
    // selection.
    if (batch.isEmpty())
        return QStringLiteral("没有选中需要打印的标签");
    return QString();
}

} // namespace LabelCompose
