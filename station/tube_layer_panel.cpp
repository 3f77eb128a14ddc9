/*
 * Builds the input controls of one tube layer and moves their values to and from a TLabelInputs
 * snapshot. The flag m_upper picks the upper or lower fields both ways, so one class serves both
 * layers. Texts and twist live in the controls themselves, while the two weights live in m_named
 * and m_actual and the labels only show them. A weighing hands its result to the caller and
 * reaches the panel when write is called with it.
 */
#include "station/tube_layer_panel.h"

#include "app/widget_kit.h"
#include "devices/weighting.h"
#include "records/print_record.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString NamedWeightCaption = QStringLiteral("工艺单中的纸管克重：%1");
const QString NotWeighed = QStringLiteral("<未称重>");
const QString NoWeight = QStringLiteral("<无>");

// Pads to at least three characters: 85 gets one leading blank, 120 stays as it is.
QString weightText(int grams) {
    return QStringLiteral("%1").arg(grams, 3);
}

} // namespace

void checkOnly(const QList<QRadioButton*>& buttons, const QRadioButton* chosen) {
    // Three separate loops, since every button must have left the exclusive group before the first
    // check changes, and all checks must be final before the group forms again. With chosen null,
    // each button ends unchecked.
    for (QRadioButton* b : buttons)
        b->setAutoExclusive(false);
    for (QRadioButton* b : buttons)
        b->setChecked(b == chosen);
    for (QRadioButton* b : buttons)
        b->setAutoExclusive(true);
}

TTubeLayerPanel::TTubeLayerPanel(bool upper, QWidget* parent) : QWidget(parent), m_upper(upper) {
    const QString side = upper ? QStringLiteral("Upper") : QStringLiteral("Lower");
    const QString letter = upper ? QStringLiteral("U") : QStringLiteral("L");
    setObjectName(QStringLiteral("pn%1layerInfo").arg(side));
    lbTitle = named(new QLabel(upper ? QStringLiteral("上层捻向和原、辅料信息")
                                     : QStringLiteral("下层捻向和原、辅料信息"),
                               this),
                    QStringLiteral("lb%1LayerTitle").arg(side));
    pnDetail = named(new QWidget(this), QStringLiteral("pn%1LayerInfoDetail").arg(side));
    // The twist buttons share pnDetail as parent, which makes them one auto-exclusive group, apart
    // from radio buttons elsewhere in the window.
    auto makeTwist = [&](const QString& key, const QString& caption) {
        return named(new QRadioButton(caption, pnDetail), QStringLiteral("rb%1%2").arg(side, key));
    };
    rbN = makeTwist(QStringLiteral("N"), QStringLiteral("无"));
    rbS = makeTwist(QStringLiteral("S"), QStringLiteral("S"));
    rbZ = makeTwist(QStringLiteral("Z"), QStringLiteral("Z"));
    edMaterial = named(new QLineEdit(pnDetail), QStringLiteral("ed%1LayerMaterial").arg(side));
    edTubeColor = named(new QLineEdit(pnDetail), QStringLiteral("ed%1LayerTubeColor").arg(side));
    // Also cuts text set by code, so write cannot put a longer one into the field.
    edTubeColor->setMaxLength(PrintRecordLimits::TubeSpec);
    lbNamedWeight = named(new QLabel(NamedWeightCaption.arg(QString()), this),
                          QStringLiteral("lbNamedTubeWeight%1").arg(letter));
    sbtWeighing = named(new QToolButton(this), upper ? QStringLiteral("sbtUpperLayerWeighing")
                                                     : QStringLiteral("sbtLowLayerWeighing"));
    sbtWeighing->setText(upper ? QStringLiteral("F1上层纸管称重") : QStringLiteral("F12下层纸管称重"));
    lbActualWeight = named(new QLabel(NotWeighed, this), QStringLiteral("lbActualTubeWeight%1").arg(letter));

    auto* twists = new QHBoxLayout;
    for (QRadioButton* b : twistButtons())
        twists->addWidget(b);
    twists->addStretch(1);
    auto* detail = new QGridLayout(pnDetail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->addWidget(new QLabel(QStringLiteral("捻向"), pnDetail), 0, 0);
    detail->addLayout(twists, 0, 1);
    detail->addWidget(new QLabel(QStringLiteral("锦纶特性"), pnDetail), 1, 0);
    detail->addWidget(edMaterial, 1, 1);
    detail->addWidget(new QLabel(QStringLiteral("纸管颜色"), pnDetail), 2, 0);
    detail->addWidget(edTubeColor, 2, 1);
    auto* weighRow = new QHBoxLayout;
    weighRow->addWidget(sbtWeighing);
    weighRow->addWidget(lbActualWeight, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitle);
    layout->addWidget(pnDetail);
    layout->addWidget(lbNamedWeight);
    layout->addLayout(weighRow);
}

QString TTubeLayerPanel::twist() const {
    for (const QRadioButton* b : twistButtons())
        if (b->isChecked())
            return b->text();
    return QString();
}

// Matches by caption, the same text twist() returns. A caption no button has, the empty one
// included, leaves chosen null and clears the selection.
void TTubeLayerPanel::setTwist(const QString& twist) {
    const QRadioButton* chosen = nullptr;
    for (const QRadioButton* b : twistButtons())
        if (b->text() == twist)
            chosen = b;
    checkOnly(twistButtons(), chosen);
}

// Changes only the enabled state: a checked button that gets disabled stays checked, and twist()
// still returns it.
void TTubeLayerPanel::enableTwists(const LabelCompose::TwistChoices& choices) {
    rbN->setEnabled(choices.none);
    rbS->setEnabled(choices.s);
    rbZ->setEnabled(choices.z);
}

// Each conditional picks one of two fields of the snapshot as the target of the assignment. The
// other layer's fields stay untouched, so two panels can fill the same snapshot.
void TTubeLayerPanel::readInto(TLabelInputs& in) const {
    (m_upper ? in.upperTwist : in.lowerTwist) = twist();
    (m_upper ? in.upperMaterial : in.lowerMaterial) = edMaterial->text();
    (m_upper ? in.upperTubeColor : in.lowerTubeColor) = edTubeColor->text();
    (m_upper ? in.upperNamedWeight : in.lowerNamedWeight) = m_named;
    (m_upper ? in.upperActualWeight : in.lowerActualWeight) = m_actual;
}

void TTubeLayerPanel::write(const TLabelInputs& in, Captions captions, bool sheetLoaded) {
    setTwist(m_upper ? in.upperTwist : in.lowerTwist);
    setTextIfChanged(edMaterial, m_upper ? in.upperMaterial : in.lowerMaterial);
    setTextIfChanged(edTubeColor, m_upper ? in.upperTubeColor : in.lowerTubeColor);
    setWeights(m_upper ? in.upperNamedWeight : in.lowerNamedWeight,
               m_upper ? in.upperActualWeight : in.lowerActualWeight, captions, sheetLoaded);
}

void TTubeLayerPanel::setWeights(int named, int actual, Captions captions, bool sheetLoaded) {
    const bool cleared = captions == Captions::Cleared;
    // Compares with the old weight, which is why m_named and m_actual are stored last. With Keep,
    // 85 to 85 leaves the label alone; 85 to 0 writes NoWeight when a sheet is loaded, otherwise
    // nothing after the colon.
    if (captions != Captions::Keep || named != m_named)
        lbNamedWeight->setText(NamedWeightCaption.arg(named                     ? weightText(named)
                                                      : !cleared && sheetLoaded ? NoWeight
                                                                                : QString()));
    // The sheet plays no part here: 0 reads NotWeighed with Cleared, and NoWeight with Shown or on
    // a change under Keep.
    if (captions != Captions::Keep || actual != m_actual)
        lbActualWeight->setText(actual ? weightText(actual) : cleared ? NotWeighed : NoWeight);
    m_named = named;
    m_actual = actual;
}

int TTubeLayerPanel::weigh() {
    TdlgWeighting dialog(window());
    // "F1上层纸管称重" weighs as "上层纸管称重".
    dialog.setWindowTitle(sbtWeighing->text().remove(QRegularExpression(QStringLiteral("^F\\d+"))));
    dialog.lbPaperTube->setText(QStringLiteral(" 纸管颜色：%1").arg(edTubeColor->text().trimmed()));
    // -1 keeps a cancelled weighing apart from 0, which stands for no weight.
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    // 12.5 gives 12 and 13.5 gives 14. m_actual is not set here.
    return LabelCompose::roundHalfEven(dialog.GetAverageWeight());
}
