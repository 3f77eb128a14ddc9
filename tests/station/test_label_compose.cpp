/*
 * Checks how a yarn sheet, a machine and the choices on the covering or rewinding page become
 * inside labels, and which inputs are refused with which message. The helpers build a sheet, a
 * machine carrying it and complete inputs that would print; the tests change single values and
 * compare the result. Data runs from the sheet into TLabelInputs, from there through composeLabels
 * into a batch, and checkLabels judges inputs and batch together. Messages are compared literally,
 * so a new wording has to be entered here too.
 */
#include "station/label_compose.h"

#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"

#include <QtTest>

// The test tables hold these types in a QVariant, which needs them declared as metatypes, outside
// any namespace and before their first use as a column.
Q_DECLARE_METATYPE(TLabelInputs)
Q_DECLARE_METATYPE(TCyTechInfo)
Q_DECLARE_METATYPE(TErpBFMachine)

using namespace LabelCompose;

namespace {

// Both ends are allowed. For a named weight of 30 that means 27 to 40, for 32 it means 29 to 42.
const DeviationRange Range{-3, 10};

// A two-layer yarn: set 1 twisted S, set 2 twisted Z.
TCyTechInfo sheet() {
    TCyTechInfo t;
    t.id = 17;
    t.batch_num = QStringLiteral("Z23061301");
    t.spec = QStringLiteral("40D/34F");
    t.mCoreSpec = QStringLiteral("20D");
    // The two sets differ in every property, so a value taken from the wrong set shows up in the
    // comparison.
    t.twist1 = QStringLiteral("S");
    t.mSpec1 = QStringLiteral("30D");
    t.mType1 = QStringLiteral("PA6");
    t.mFeatures1 = QStringLiteral("DTY");
    t.mShine1 = QStringLiteral("半光");
    t.tube_color1 = TTubeColor::split(QStringLiteral("A12红色"));
    t.named_tube_weight1 = 30;
    t.twist2 = QStringLiteral("Z");
    t.mSpec2 = QStringLiteral("40D");
    t.mType2 = QStringLiteral("PA66");
    t.mFeatures2 = QStringLiteral("FDY");
    t.mShine2 = QStringLiteral("有光");
    t.tube_color2 = TTubeColor::split(QStringLiteral("B3蓝色"));
    t.named_tube_weight2 = 32;
    return t;
}

// Keeps the colour and weight of set 2, although a double covered yarn is expected to use set 1
// for both layers. A lower weight of 32 instead of 30 would reveal the mistake.
TCyTechInfo doubleCoveredSheet() {
    TCyTechInfo t = sheet();
    t.is_double_covered = true;
    t.twist1 = t.twist2 = QStringLiteral("无");
    return t;
}

// The machine's twists are given apart from the sheet's, because they decide which set of the
// sheet a layer gets. Machine S/S with the default sheet uses set 1 twice.
TErpBFMachine machine(const QString& upperTwist, const QString& lowerTwist,
                      const TCyTechInfo& tech = sheet()) {
    TErpBFMachine m;
    m.Valid = true;
    m.Number = QStringLiteral("BF8001");
    m.Spindles = m.TypeSpindles = 256;
    // A fixed date in the past, so that a production date taken from the plan differs from today's
    // date.
    m.PlanDate = QDate(2023, 6, 13);
    m.UpperTwist = upperTwist;
    m.LowerTwist = lowerTwist;
    m.Tech = tech;
    return m;
}

// The covering page in strict mode right after machine 8001 was loaded, one spindle of each layer
// chosen, both layers weighed within range.
TLabelInputs strictCovering(const QString& upperTwist = QStringLiteral("S"),
                            const QString& lowerTwist = QStringLiteral("Z"),
                            const TCyTechInfo& tech = sheet()) {
    TLabelInputs in;
    // Has to come first, as it would wipe everything entered after it.
    clearLabelInputs(in);
    in.bfMachineNum = QStringLiteral("8001");
    applyMachineSheet(in, machine(upperTwist, lowerTwist, tech));
    in.upperSpindleIds = QStringList{QStringLiteral("BF8001L01S01")};
    in.lowerSpindleIds = QStringList{QStringLiteral("BF8001L01X01")};
    // Derived from the named weights, so it has to follow applyMachineSheet. With S and Z this
    // gives 30+1=31 above and 32-1=31 below; with S twice the lower layer gets 30-1=29.
    in.upperActualWeight = in.upperNamedWeight + 1;
    in.lowerActualWeight = in.lowerNamedWeight - 1;
    return in;
}

TLabelInputs strictRewinding() {
    TLabelInputs in;
    // Set before clearing, because clearLabelInputs chooses the layer mode by the page: one layer
    // for rewinding, two for covering.
    in.coveringPage = false;
    clearLabelInputs(in);
    in.cyNo = QStringLiteral("Z23061301");
    // Rewinding has no covering machine, so the sheet comes in through the batch number.
    applyBatch(in, sheet());
    in.dtMachineNum = QStringLiteral("05");
    in.dtSpindles = QStringList{QStringLiteral("01"), QStringLiteral("02")};
    // Deviation 0. The single layer of this page uses the upper fields.
    in.upperActualWeight = in.upperNamedWeight;
    return in;
}

} // namespace

// Several slots have the same name as the function they test. Inside the class the slot hides that
// function, so such calls need the prefix LabelCompose::, while the others get by with the using
// directive.
class TestLabelCompose : public QObject {
    Q_OBJECT
private slots:
    void batchText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("printed");
        // Two words are printed with two blanks between them.
        QTest::newRow("two words") << "A1 B2"
                                   << "A1  B2";
        // Only the first and the last word are kept.
        QTest::newRow("middle word dropped") << "A1 X B2"
                                             << "A1  B2";
        QTest::newRow("no blank") << "Z23061301"
                                  << "Z23061301";
        // Without trimming, the outer blanks would count as word separators.
        QTest::newRow("outer blanks trimmed") << " Z23061301 "
                                              << "Z23061301";
    }
    void batchText() {
        QFETCH(QString, typed);
        QFETCH(QString, printed);
        QCOMPARE(batchTextOf(typed), printed);
    }

    void printedSpec_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("fibers");
        QTest::addColumn<QString>("printed");
        // The filament count after the separator is left out unless fibers is true.
        QTest::newRow("slash") << "40D/34F" << false << "40D";
        QTest::newRow("dash, small f") << "20-12f" << false << "20";
        // A lone filament count leaves nothing to print, whereas "40D" in the next row stays as it
        // is because it has no F.
        QTest::newRow("no separator") << "30F" << false << "";
        QTest::newRow("no filament count") << "40D" << false << "40D";
        // Cuts at the last slash only: "20D/24F+70D/48F" loses "/48F", and the first yarn keeps
        // its count.
        QTest::newRow("last separator counts") << "20D/24F+70D/48F" << false << "20D/24F+70D";
        QTest::newRow("fibers included") << "40D/34F" << true << "40D/34F";
    }
    void printedSpec() {
        QFETCH(QString, spec);
        QFETCH(bool, fibers);
        QFETCH(QString, printed);
        QCOMPARE(printedSpecOf(spec, fibers), printed);
    }

    // Follows one complete covering batch: the number and order of the labels first, then the
    // fields of the first upper and of the lower label.
    void coveringBatch() {
        TLabelInputs in = strictCovering();
        in.cyNo = QStringLiteral("Z23061301");
        // The blanks around this text and the next must be gone from the labels.
        in.cySpec = QStringLiteral(" 40D/34F ");
        in.upperMaterial = QStringLiteral(" DTY半光 ");
        // Makes two upper spindles and one lower one, hence the three labels expected below.
        in.upperSpindleIds << QStringLiteral("BF8001L01S02");
        in.qualityLevel = 3;

        const QVector<TInsideLabelContent> batch = composeLabels(in, sheet());
        QCOMPARE(batch.size(), 3);
        QStringList spindles;
        for (const TInsideLabelContent& l : batch)
            spindles << l.SpindleText;
        // The upper layer comes first, in the order of choice, then the lower layer.
        QCOMPARE(spindles, QStringList({"BF8001L01S01", "BF8001L01S02", "BF8001L01X01"}));

        const TInsideLabelContent& upper = batch.first();
        QCOMPARE(upper.Title, QStringLiteral("包覆内标签"));
        QCOMPARE(upper.CorpNameCn, QStringLiteral("Zemrath"));
        QCOMPARE(upper.CorpNameEn, QStringLiteral("ZMR"));
        QCOMPARE(upper.MachineText, QStringLiteral("BF8001"));
        QCOMPARE(upper.BatchText, QStringLiteral("Z23061301"));
        QCOMPARE(upper.YarnSpec, QStringLiteral("40D/34F"));
        // The filament count is printed here; with fibers off, printedSpecOf would give "40D".
        QCOMPARE(upper.PrintedSpec, QStringLiteral("40D/34F"));
        QCOMPARE(upper.Twist, QStringLiteral("S"));
        QCOMPARE(upper.MaterialAttr, QStringLiteral("DTY半光"));
        // Put together from set 1 and the core: type PA6, spec 30D, features and shine DTY半光, then
        // +SP and the core spec 20D.
        QCOMPARE(upper.MaterialDesc, QStringLiteral("PA6.30D.DTY半光+SP20D"));
        QCOMPARE(upper.TubeColor, QStringLiteral("A12红色"));
        QCOMPARE(upper.NamedTubeWeight, 30);
        QCOMPARE(upper.ActualTubeWeight, 31);
        // The plan's date from the machine, not the day of printing.
        QCOMPARE(upper.ProdDate, QDate(2023, 6, 13));
        QCOMPARE(upper.QualityLevel, 3);
        // A placeholder is printed as long as no operator is entered; the end of the test shows
        // the name taking its place.
        QCOMPARE(upper.PrintedBy, QStringLiteral("<打印人>"));

        const TInsideLabelContent& lower = batch.last();
        QCOMPARE(lower.Twist, QStringLiteral("Z"));
        QCOMPARE(lower.MaterialDesc, QStringLiteral("PA66.40D.FDY有光+SP20D"));
        QCOMPARE(lower.TubeColor, QStringLiteral("B3蓝色"));
        QCOMPARE(lower.NamedTubeWeight, 32);
        // 32-1, from strictCovering. That it equals the upper weight 30+1 is a coincidence of the
        // numbers; the named weights 30 and 32 tell the layers apart.
        QCOMPARE(lower.ActualTubeWeight, 31);

        in.operatorName = QStringLiteral("张三");
        QCOMPARE(composeLabels(in, sheet()).first().PrintedBy, QStringLiteral("张三"));
    }

    void materialDesc_data() {
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("lowerTwist");
        QTest::addColumn<LayerMode>("layerMode");
        QTest::addColumn<QString>("lowerDesc");
        // In the usual two-layer case the layer's twist picks the set of the sheet: Z belongs to
        // set 2, S to set 1.
        QTest::newRow("lower Z takes set 2") << "Z23061301"
                                             << "Z" << LayerMode::TwoLayers << "PA66.40D.FDY有光+SP20D";
        QTest::newRow("lower S takes set 1") << "Z23061301"
                                             << "S" << LayerMode::TwoLayersWeighedTogether
                                             << "PA6.30D.DTY半光+SP20D";
        // With one layer the lower panel is hidden, so its twist S does not count and the
        // description comes from set 2.
        QTest::newRow("hidden lower panel takes set 2") << "Z23061301"
                                                        << "S" << LayerMode::OneLayer << "PA66.40D.FDY有光+SP20D";
        // The sheet belongs to batch Z23061301. For any other batch number its data must not be
        // used, and the typed material is printed, trimmed.
        QTest::newRow("another batch: as typed") << "Z99"
                                                 << "Z" << LayerMode::TwoLayers << "FDY有光";
    }
    void materialDesc() {
        QFETCH(QString, batch);
        QFETCH(QString, lowerTwist);
        QFETCH(LayerMode, layerMode);
        QFETCH(QString, lowerDesc);
        TLabelInputs in = strictCovering();
        in.cyNo = batch;
        in.lowerTwist = lowerTwist;
        in.lowerMaterial = QStringLiteral(" FDY有光 ");
        setLayerMode(in, layerMode);
        // The last argument false asks for the lower layer.
        QCOMPARE(materialDescOf(in, sheet(), false), lowerDesc);
    }

    void rewindingSpindleText_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("knots");
        QTest::addColumn<QString>("spindleText");
        // Built from DT, machine 05, spindle 12, a slash and the source's position counted from 1:
        // index 2 gives 3. Too many knots adds a B.
        QTest::newRow("三车间, too many knots") << 2 << true << "DT0512/3B";
        QTest::newRow("一车间") << 0 << false << "DT0512/1";
        // The last source is marked X instead of getting a number.
        QTest::newRow("二次倒筒") << 7 << false << "DT0512/X";
    }
    void rewindingSpindleText() {
        QFETCH(int, source);
        QFETCH(bool, knots);
        QFETCH(QString, spindleText);
        // The rows use bare indexes into this list, so an entry added or moved has to be noticed
        // here.
        QCOMPARE(dtSources().size(), 8);
        QCOMPARE(dtSources().last(), QStringLiteral("二次倒筒"));

        TLabelInputs in = strictRewinding();
        // The blanks must not reach the machine text "DT05".
        in.dtMachineNum = QStringLiteral(" 05 ");
        in.dtSpindles = QStringList{QStringLiteral("12")};
        in.dtSource = source;
        in.tooManyKnots = knots;
        in.upperSpindleIds = QStringList{QStringLiteral("BF8001L01S01")}; // the covering lists do not count
        const QVector<TInsideLabelContent> batch = composeLabels(in, sheet());
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch.first().Title, QStringLiteral("倒筒内标签"));
        QCOMPARE(batch.first().MachineText, QStringLiteral("DT05"));
        QCOMPARE(batch.first().SpindleText, spindleText);
    }

    // Chooses ten spindles more than the limit for the upper layer, with one lower spindle still
    // chosen by strictCovering. The batch must be cut to MaxLabelCount, not merely kept below it
    // per layer.
    void batchNeverExceedsMaximum() {
        TLabelInputs in = strictCovering();
        in.upperSpindleIds.clear();
        for (int i = 0; i < MaxLabelCount + 10; ++i)
            in.upperSpindleIds << QStringLiteral("BF8001L01S%1").arg(i);
        QCOMPARE(composeLabels(in, sheet()).size(), MaxLabelCount);
    }

    void roundHalfEven_data() {
        QTest::addColumn<double>("grams");
        QTest::addColumn<int>("rounded");
        // Halves go to the even neighbour: 30.5 becomes 30 and 31.5 becomes 32. Rounding halves
        // away from zero would give 31 for the first, and so a deviation one gram higher.
        QTest::newRow("30.5 down to even") << 30.5 << 30;
        QTest::newRow("31.5 up to even") << 31.5 << 32;
        QTest::newRow("below half") << 30.49 << 30;
        QTest::newRow("above half") << 30.51 << 31;
        // Negative halves follow the same rule: of -1 and -2, -2 is even.
        QTest::newRow("negative half") << -1.5 << -2;
    }
    void roundHalfEven() {
        QFETCH(double, grams);
        QFETCH(int, rounded);
        QCOMPARE(LabelCompose::roundHalfEven(grams), rounded);
    }

    void deviationText_data() {
        QTest::addColumn<int>("weighed");
        QTest::addColumn<QString>("text");
        // Weight 0 means "not weighed yet" and must not be reported as a deviation of -30.
        QTest::newRow("not weighed") << 0 << "纸管还没称重";
        // The named weight is 30 in all rows: 27-30=-3 and 40-30=10 are just allowed, while 26 and
        // 41 give -4 and 11.
        QTest::newRow("at the minimum") << 27 << "纸管克重偏差合格";
        QTest::newRow("at the maximum") << 40 << "纸管克重偏差合格";
        QTest::newRow("one below") << 26 << "纸管克重偏差-4不在允许的范围-3~10";
        QTest::newRow("one above") << 41 << "纸管克重偏差11不在允许的范围-3~10";
    }
    void deviationText() {
        QFETCH(int, weighed);
        QFETCH(QString, text);
        QCOMPARE(LabelCompose::deviationText(weighed, 30, Range), text);
    }

    void checkTubeWeight_data() {
        QTest::addColumn<int>("named");
        QTest::addColumn<int>("weighed");
        QTest::addColumn<QString>("message");
        // An empty message means that printing is allowed.
        QTest::newRow("at the minimum") << 30 << 27 << "";
        QTest::newRow("at the maximum") << 30 << 40 << "";
        QTest::newRow("one below") << 30 << 26 << "纸管克重偏差-4，超出允许的范围 -3~10。不能打印";
        QTest::newRow("one above") << 30 << 41 << "纸管克重偏差11，超出允许的范围 -3~10。不能打印";
        // Without a named weight there is nothing to compare with, so the missing value is
        // reported and not a deviation of 30-0=30.
        QTest::newRow("no named weight") << 0 << 30 << "工艺单没有纸管重量。不能打印";
        QTest::newRow("not weighed") << 30 << 0 << "纸管没有称重。不能打印";
    }
    void checkTubeWeight() {
        QFETCH(int, named);
        QFETCH(int, weighed);
        QFETCH(QString, message);
        QCOMPARE(LabelCompose::checkTubeWeight(named, weighed, QStringLiteral("纸管"), Range), message);
    }

    // Several rows go on changing the same inputs. Each row stores a copy, so a row sees the
    // changes made above it since the last call of strictCovering or strictRewinding; moving rows
    // changes their meaning.
    void checkLabels_data() {
        QTest::addColumn<TLabelInputs>("in");
        QTest::addColumn<TCyTechInfo>("tech");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("message");
        const QString bf = QStringLiteral("BF8001");

        QTest::newRow("two twists, both weighed") << strictCovering() << sheet() << bf << "";
        TLabelInputs in = strictCovering();
        in.lowerActualWeight = 0;
        QTest::newRow("two twists, lower not weighed") << in << sheet() << bf << "下层纸管没有称重。不能打印";
        // The lower weight is still 0. With no lower spindle chosen no lower label is printed, so
        // the weight is not checked.
        in.lowerSpindleIds.clear();
        QTest::newRow("two twists, no lower spindles") << in << sheet() << bf << "";
        // 41-30=11, one gram above the range. The message names the upper layer because the twists
        // differ.
        in.upperActualWeight = 41;
        QTest::newRow("two twists, only upper checked")
            << in << sheet() << bf << "上层纸管克重偏差11，超出允许的范围 -3~10。不能打印";

        in = strictCovering(QStringLiteral("S"), QStringLiteral("S"));
        // With equal twists both layers share one weighing, so the message speaks of the tube
        // without naming a layer.
        in.upperActualWeight = in.lowerActualWeight = 0;
        QTest::newRow("same twist, not weighed") << in << sheet() << bf << "纸管没有称重。不能打印";
        // Sets both weights because the twists are equal; assigning upperActualWeight alone would
        // leave the lower one at 0.
        setWeighed(in, true, 30);
        QTest::newRow("same twist, one weighing") << in << sheet() << bf << "";

        TCyTechInfo noWeight = sheet();
        // Only set 1 loses its weight, which is enough because both layers have twist S and take
        // set 1.
        noWeight.named_tube_weight1 = 0;
        in = strictCovering(QStringLiteral("S"), QStringLiteral("S"), noWeight);
        // strictCovering worked out 0+1=1 here. A usual weight makes it plain that only the named
        // weight is missing.
        in.upperActualWeight = 30;
        QTest::newRow("named weight 0") << in << noWeight << bf << "工艺单没有纸管重量。不能打印";

        in = strictCovering();
        // Free mode drops the checks of weight, sheet and machine, all three of which would fail
        // in this row.
        in.strictMode = false;
        in.upperActualWeight = in.lowerActualWeight = 0;
        QTest::newRow("free mode, nothing weighed, no sheet") << in << TCyTechInfo() << QString() << "";

        in = strictCovering();
        // Both lists have to be empty; one spindle in either layer would still give a label.
        in.upperSpindleIds.clear();
        in.lowerSpindleIds.clear();
        QTest::newRow("covering, empty selection") << in << sheet() << bf << "没有选中需要打印的标签";

        in = strictCovering();
        // The number typed no longer matches the sheet's batch, so the loaded sheet counts as
        // missing.
        in.cyNo = QStringLiteral("Z23061302");
        QTest::newRow("batch edited") << in << sheet() << bf << "没有包覆工艺单信息";
        QTest::newRow("no sheet") << strictCovering() << TCyTechInfo() << bf << "没有包覆工艺单信息";
        in = strictCovering();
        // The number field is compared with the machine loaded: "8001" belongs to BF8001, "8002"
        // does not.
        in.bfMachineNum = QStringLiteral("8002");
        QTest::newRow("machine number changed") << in << sheet() << bf << "没有包覆机台信息工艺单信息";
        QTest::newRow("no machine") << strictCovering() << sheet() << QString()
                                    << "没有包覆机台信息工艺单信息";

        // The machine is empty here, as the rewinding page does not need one.
        QTest::newRow("rewinding, weighed") << strictRewinding() << sheet() << QString() << "";
        in = strictRewinding();
        in.upperActualWeight = 0;
        QTest::newRow("rewinding, not weighed") << in << sheet() << QString() << "纸管没有称重。不能打印";
        in = strictRewinding();
        in.cyNo = QStringLiteral("Z23061302");
        QTest::newRow("rewinding, batch edited") << in << sheet() << QString() << "没有倒筒工艺单信息";
        in = strictRewinding();
        // The rewinding page has its own spindle list; the covering lists play no part in it.
        in.dtSpindles.clear();
        QTest::newRow("rewinding, empty selection") << in << sheet() << QString() << "没有选中需要打印的标签";
    }
    void checkLabels() {
        QFETCH(TLabelInputs, in);
        QFETCH(TCyTechInfo, tech);
        QFETCH(QString, machine);
        QFETCH(QString, message);
        // The batch is composed from the same inputs and sheet, so an empty selection reaches the
        // check as an empty batch.
        QCOMPARE(LabelCompose::checkLabels(in, tech, machine, Range, composeLabels(in, tech)), message);
    }

    void weighing_data() {
        QTest::addColumn<QString>("lowerTwist");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<int>("upperWeight");
        QTest::addColumn<int>("lowerWeight");
        // Tubes of equal twist are weighed once, whichever layer the reading is entered for.
        QTest::newRow("same twist, upper sets both") << "S" << true << 33 << 33;
        QTest::newRow("same twist, lower sets both") << "S" << false << 33 << 33;
        // With two twists, the other layer keeps the 0 it started with.
        QTest::newRow("two twists, upper alone") << "Z" << true << 33 << 0;
        QTest::newRow("two twists, lower alone") << "Z" << false << 0 << 33;
    }
    void weighing() {
        QFETCH(QString, lowerTwist);
        QFETCH(bool, upper);
        QFETCH(int, upperWeight);
        QFETCH(int, lowerWeight);
        // No sheet is applied: the two twists alone decide where the weight goes.
        TLabelInputs in;
        in.upperTwist = QStringLiteral("S");
        in.lowerTwist = lowerTwist;
        setWeighed(in, upper, 33);
        QCOMPARE(in.upperActualWeight, upperWeight);
        QCOMPARE(in.lowerActualWeight, lowerWeight);
    }

    void weightWarning_data() {
        QTest::addColumn<TLabelInputs>("in");
        QTest::addColumn<TCyTechInfo>("tech");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        QTest::addColumn<int>("lowerWeight"); // afterwards

        TLabelInputs in = strictCovering();
        // Without a sheet there is no named weight to compare with. The lower weight stays at the
        // 32-1=31 of strictCovering.
        QTest::newRow("no sheet") << in << TCyTechInfo() << "还没有读工艺单信息，无法确定纸管克重偏差"
                                  << false << 31;
        // 44-32=12, above the limit of 10. One layer out of range is enough to turn the text red.
        in.lowerActualWeight = 44;
        QTest::newRow("two twists, lower beyond")
            << in << sheet() << "上层纸管克重偏差合格; 下层纸管克重偏差12不在允许的范围-3~10" << true << 44;
        // A missing weighing is mentioned but is no error yet, so the text is not red.
        in.lowerActualWeight = 0;
        QTest::newRow("two twists, lower not weighed")
            << in << sheet() << "上层纸管克重偏差合格; 下层纸管还没称重" << false << 0;
        in = strictCovering(QStringLiteral("S"), QStringLiteral("S"));
        in.upperActualWeight = 41;
        // Cleared so that the copy can be seen: the lower weight has to be 41 afterwards, although
        // nothing was weighed for it.
        in.lowerActualWeight = 0;
        QTest::newRow("same twist copies the upper weight")
            << in << sheet() << "纸管克重偏差11不在允许的范围-3~10" << true << 41;
        in = strictCovering(QStringLiteral("无"), QStringLiteral("无"), doubleCoveredSheet());
        in.upperActualWeight = 30;
        // The twists are equal here too, yet with a single layer nothing is copied and the lower
        // weight stays 0.
        in.lowerActualWeight = 0;
        QTest::newRow("double covered: one layer")
            << in << doubleCoveredSheet() << "纸管克重偏差合格" << false << 0;
        in = strictRewinding();
        QTest::newRow("rewinding: one layer") << in << sheet() << "纸管克重偏差合格" << false << 0;
    }
    void weightWarning() {
        QFETCH(TLabelInputs, in);
        QFETCH(TCyTechInfo, tech);
        QFETCH(QString, text);
        QFETCH(bool, red);
        QFETCH(int, lowerWeight);
        // The call may change the inputs as well as judge them: with two layers of equal twist it
        // copies the upper weight to the lower. The fetched value is the test's own copy, so the
        // table stays as it was.
        const WeightWarning w = LabelCompose::weightWarning(in, tech, Range);
        QCOMPARE(w.text, text);
        QCOMPARE(w.red, red);
        QCOMPARE(in.lowerActualWeight, lowerWeight);
    }

    void applyMachineSheet_data() {
        QTest::addColumn<TErpBFMachine>("machine");
        QTest::addColumn<QString>("upperTwist");
        QTest::addColumn<QString>("lowerTwist");
        QTest::addColumn<LayerMode>("layerMode");
        QTest::addColumn<QString>("lowerColor");
        QTest::addColumn<int>("lowerNamed");
        QTest::newRow("two twists") << machine("S", "Z") << "S"
                                    << "Z" << LayerMode::TwoLayers << "B3蓝色" << 32;
        // Both layers get set 2 here, since the machine's twist Z is looked up in the sheet. Equal
        // twists also switch the page to a common weighing.
        QTest::newRow("same twist") << machine("Z", "Z") << "Z"
                                    << "Z" << LayerMode::TwoLayersWeighedTogether << "B3蓝色" << 32;
        // The lower layer gets the colour and weight of set 1, not those that set 2 still holds.
        QTest::newRow("double covered") << machine("无", "无", doubleCoveredSheet()) << "无"
                                        << "无" << LayerMode::OneLayer << "A12红色" << 30;
        // No set matches "?", so the lower layer stays without twist, colour and weight instead of
        // getting those of a wrong set.
        QTest::newRow("unknown twist selects no button") << machine("S", "?") << "S"
                                                         << "" << LayerMode::TwoLayers << "" << 0;
    }
    void applyMachineSheet() {
        QFETCH(TErpBFMachine, machine);
        QFETCH(QString, upperTwist);
        QFETCH(QString, lowerTwist);
        QFETCH(LayerMode, layerMode);
        QFETCH(QString, lowerColor);
        QFETCH(int, lowerNamed);
        TLabelInputs in;
        LabelCompose::clearLabelInputs(in);
        LabelCompose::applyMachineSheet(in, machine);
        QCOMPARE(in.cyNo, QStringLiteral("Z23061301"));
        QCOMPARE(in.cySpec, QStringLiteral("40D/34F"));
        // The plan's date replaces today's date, which clearLabelInputs had entered.
        QCOMPARE(in.prodDate, QDate(2023, 6, 13));
        QCOMPARE(in.upperTwist, upperTwist);
        QCOMPARE(in.lowerTwist, lowerTwist);
        QCOMPARE(in.layerMode, layerMode);
        QCOMPARE(in.lowerTubeColor, lowerColor);
        QCOMPARE(in.lowerNamedWeight, lowerNamed);
    }

    void machineWithoutSheetChangesNothing() {
        TLabelInputs in;
        LabelCompose::clearLabelInputs(in);
        in.cyNo = QStringLiteral("typed");
        // The machine itself is valid and has twists, but its sheet is empty. Then not even the
        // twists may be taken over, and what the user typed stays.
        LabelCompose::applyMachineSheet(in, machine("S", "Z", TCyTechInfo()));
        QCOMPARE(in.cyNo, QStringLiteral("typed"));
        QCOMPARE(in.upperTwist, QString());
        // Still the mode set by clearLabelInputs for the covering page.
        QCOMPARE(in.layerMode, LayerMode::TwoLayers);
    }

    void applyBatch_data() {
        QTest::addColumn<QString>("twist1");
        QTest::addColumn<QString>("twist2");
        QTest::addColumn<bool>("doubleCovered");
        QTest::addColumn<QString>("upperTwist");
        QTest::addColumn<QString>("lowerTwist");
        QTest::addColumn<int>("upperNamed");
        QTest::addColumn<int>("lowerNamed");
        QTest::newRow("S and Z") << "S"
                                 << "Z" << false << "S"
                                 << "Z" << 30 << 32;
        // With only one twisted set both layers get it: twist Z and weight 32 above and below.
        QTest::newRow("only set 2") << ""
                                    << "Z" << false << "Z"
                                    << "Z" << 32 << 32;
        QTest::newRow("only set 1") << "S"
                                    << "" << false << "S"
                                    << "S" << 30 << 30;
        // Set 1 serves both layers, so the lower weight is 30 although set 2 has 32.
        QTest::newRow("double covered") << "无"
                                        << "无" << true << "无"
                                        << "无" << 30 << 30;
    }
    void applyBatch() {
        QFETCH(QString, twist1);
        QFETCH(QString, twist2);
        QFETCH(bool, doubleCovered);
        QFETCH(QString, upperTwist);
        QFETCH(QString, lowerTwist);
        QFETCH(int, upperNamed);
        QFETCH(int, lowerNamed);
        // Both named weights stay filled even where a twist is emptied, so a weight taken from the
        // unused set would be noticed.
        TCyTechInfo tech = sheet();
        tech.twist1 = twist1;
        tech.twist2 = twist2;
        tech.is_double_covered = doubleCovered;

        TLabelInputs in;
        LabelCompose::clearLabelInputs(in);
        // Chosen because clearing gives TwoLayers: if applyBatch reset the mode, the last
        // comparison of the inputs would show it.
        setLayerMode(in, LayerMode::TwoLayersWeighedTogether);
        // Entered by hand, as the user would type it; applyBatch is given the sheet that belongs
        // to it.
        in.cyNo = tech.batch_num;
        LabelCompose::applyBatch(in, tech);
        QCOMPARE(in.cySpec, QStringLiteral("40D/34F"));
        QCOMPARE(in.upperTwist, upperTwist);
        QCOMPARE(in.lowerTwist, lowerTwist);
        QCOMPARE(in.upperNamedWeight, upperNamed);
        QCOMPARE(in.lowerNamedWeight, lowerNamed);
        QCOMPARE(in.layerMode, LayerMode::TwoLayersWeighedTogether);

        const TwistChoices choices = LabelCompose::twistChoices(tech);
        // "No twist" can be chosen for a double covered yarn only, and S and Z then cannot.
        // Otherwise S and Z are offered if one of the two sets has them.
        QCOMPARE(choices.none, doubleCovered);
        QCOMPARE(choices.s, !doubleCovered && (twist1 == "S" || twist2 == "S"));
        QCOMPARE(choices.z, !doubleCovered && (twist1 == "Z" || twist2 == "Z"));
    }

    void clearLabelInputs_data() {
        QTest::addColumn<bool>("covering");
        QTest::addColumn<LayerMode>("layerMode");
        QTest::newRow("covering page") << true << LayerMode::TwoLayers;
        QTest::newRow("rewinding page") << false << LayerMode::OneLayer;
    }
    void clearLabelInputs() {
        QFETCH(bool, covering);
        QFETCH(LayerMode, layerMode);
        // Starts from filled inputs, so that every field compared below had another value or could
        // have kept one.
        TLabelInputs in = strictCovering();
        in.coveringPage = covering;
        // The options are moved away from their defaults to show that clearing restores them and
        // does not merely empty the texts.
        in.chinese = false;
        in.printTubeColor = false;
        in.qualityLevel = 2;
        LabelCompose::clearLabelInputs(in);
        QCOMPARE(in.layerMode, layerMode);
        QVERIFY(in.chinese);
        QVERIFY(in.printTubeColor);
        QCOMPARE(in.qualityLevel, 1);
        QCOMPARE(in.cyNo, QString());
        QCOMPARE(in.upperTwist, QString());
        QCOMPARE(in.lowerTubeColor, QString());
        QCOMPARE(in.upperNamedWeight, 0);
        QCOMPARE(in.lowerActualWeight, 0);
        // Today replaces the plan's date of 2023-06-13.
        QCOMPARE(in.prodDate, QDate::currentDate());
    }

    void mirroring_data() {
        QTest::addColumn<QString>("lowerTwist");
        // The enum travels through the table as an int and is converted back for the call.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("lowerMaterial");
        QTest::addColumn<QString>("lowerColor");
        // Only the named field is copied; the colour keeps its old value.
        QTest::newRow("equal twists, material") << "S" << int(LayerField::Material) << "新特性"
                                                << "B3蓝色";
        QTest::newRow("equal twists, colour") << "S" << int(LayerField::TubeColor) << "FDY有光"
                                              << "新颜色";
        QTest::newRow("equal twists, both") << "S" << int(LayerField::Both) << "新特性"
                                            << "新颜色";
        // Layers of different twist hold different yarns, so nothing is copied even when both
        // fields are asked for.
        QTest::newRow("twists differ") << "Z" << int(LayerField::Both) << "FDY有光"
                                       << "B3蓝色";
    }
    void mirroring() {
        QFETCH(QString, lowerTwist);
        QFETCH(int, field);
        QFETCH(QString, lowerMaterial);
        QFETCH(QString, lowerColor);
        TLabelInputs in;
        in.upperTwist = QStringLiteral("S");
        in.lowerTwist = lowerTwist;
        in.upperMaterial = QStringLiteral("新特性");
        in.upperTubeColor = QStringLiteral("新颜色");
        in.lowerMaterial = QStringLiteral("FDY有光");
        in.lowerTubeColor = QStringLiteral("B3蓝色");
        // True means that the upper layer was edited and is the source.
        mirrorLayers(in, true, LayerField(field));
        QCOMPARE(in.lowerMaterial, lowerMaterial);
        QCOMPARE(in.lowerTubeColor, lowerColor);

        // And back from the lower layer.
        in.lowerMaterial = QStringLiteral("下层特性");
        mirrorLayers(in, false, LayerField::Material);
        // For S the lower text arrives above; for Z the upper layer keeps what it had, so the rule
        // of equal twists holds in both directions.
        QCOMPARE(in.upperMaterial, lowerTwist == "S" ? QStringLiteral("下层特性") : QStringLiteral("新特性"));
    }
};

QTEST_GUILESS_MAIN(TestLabelCompose)
#include "test_label_compose.moc"
