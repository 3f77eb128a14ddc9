/*
 * Builds the group box where a label's contents are entered, and keeps its widgets in step with
 * the technology sheet and the tube scale. Most actions follow one cycle: inputs() reads the
 * widgets into a TLabelInputs, a LabelCompose function changes it, and writeControls puts it back.
 * The weights and the layer mode live in members beside the widgets, since captions cannot be read
 * back as numbers. Each step rereads the widgets, so a change must be written before the next
 * step, such as showWeightDeviation, is called. m_writing keeps a write from starting the cycle
 * again through the layer edits.
 */
#include "label/label_input_panel.h"

#include "app/app_cfg.h"
#include "app/error_report.h"
#include "app/prompter.h"
#include "devices/scale_config.h"
#include "devices/weighting.h"
#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"
#include "label/print_record.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace {

// The %1 receives a padded weight, NoWeight or an empty string, so the caption itself stays while
// the value is unknown.
const QString NamedWeightCaption = QStringLiteral("工艺单中的纸管克重：%1");
const QString NotWeighed = QStringLiteral("<未称重>");
const QString NoWeight = QStringLiteral("<无>");
constexpr int PickListRows = 16;

// Batch numbers are typed in capitals whatever the keyboard's state.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The text is changed in place and QLineEdit takes over what the validator leaves in input.
    // Since the answer is Acceptable whatever was typed, this converts input and does not reject
    // it.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// Yields a slot without parameters, so signal arguments such as the bool of toggled or the text of
// textChanged are dropped. fn is captured by value because the slot outlives the connect call that
// creates it.
template <class F> auto guardedSlot(F fn) {
    return [fn]() { guarded(fn); };
}

// Pads with spaces on the left to three characters, so that 85 becomes " 85"; a number of three or
// more digits is not shortened.
QString weightText(int grams) {
    return QStringLiteral("%1").arg(grams, 3);
}

// Hands back the same pointer with its own type, so a widget can be created, named and assigned in
// one expression.
template <class W> W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// Exclusive radio buttons of one parent can be cleared all together only while not exclusive.
void checkOnly(const QList<QRadioButton*>& buttons, const QRadioButton* chosen) {
    for (QRadioButton* b : buttons)
        b->setAutoExclusive(false);
    // A null chosen matches no button and leaves the whole group unchecked, which setTwist and the
    // grade buttons use for an unknown value.
    for (QRadioButton* b : buttons)
        b->setChecked(b == chosen);
    for (QRadioButton* b : buttons)
        b->setAutoExclusive(true);
}

// The caption of the checked button is itself the stored twist value, "无", "S" or "Z", so renaming
// a button changes the data. With none checked the result is empty.
QString twistOf(const QRadioButton* n, const QRadioButton* s, const QRadioButton* z) {
    for (const QRadioButton* b : {n, s, z})
        if (b->isChecked())
            return b->text();
    return QString();
}

// The counterpart of twistOf: an empty or unknown twist finds no caption and clears all three
// buttons, so an empty value survives being written and read back.
void setTwist(QRadioButton* n, QRadioButton* s, QRadioButton* z, const QString& twist) {
    const QRadioButton* chosen = nullptr;
    for (QRadioButton* b : {n, s, z})
        if (b->text() == twist)
            chosen = b;
    checkOnly({n, s, z}, chosen);
}

// setText moves the caret to the end and drops the undo history even for an equal text.
// writeControls runs while the user types in a layer edit, so the edit being typed in must be left
// alone when its text has not changed.
void setTextQuietly(QLineEdit* edit, const QString& text) {
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

TLabelInputPanel::TLabelInputPanel(QWidget* parent) : QGroupBox(QStringLiteral("标签内容"), parent) {
    setObjectName(QStringLiteral("GroupBox1"));

    rbChinese = named(new QRadioButton(QStringLiteral("打印中文标签"), this), QStringLiteral("rbChinese"));
    rbEnglish = named(new QRadioButton(QStringLiteral("打印英文标签"), this), QStringLiteral("rbEnglish"));
    rbChinese->setChecked(true);
    edCorpName = named(new QLineEdit(QStringLiteral("Zemrath"), this), QStringLiteral("edCorpName"));
    edCorpName->setReadOnly(true);
    edCorpName->hide();
    // Boxes start ticked; those that should start otherwise are changed right after creation.
    auto makeBox = [this](const QString& name, const QString& caption) {
        auto* box = named(new QCheckBox(caption, this), name);
        box->setChecked(true);
        return box;
    };
    chbPrintCorpName = makeBox(QStringLiteral("chbPrintCorpName"), QStringLiteral("打印公司名称"));
    chbPrintCorpName->setChecked(false);
    chbPrintCorpName->hide();
    chbPrintCyNoAndTwist = makeBox(QStringLiteral("chbPrintCyNoAndTwist"), QStringLiteral("打印批号和捻向"));
    chbPrintCySpec = makeBox(QStringLiteral("chbPrintCySpec"), QStringLiteral("打印包纱规格"));
    // A disabled box still takes part in the label: the user cannot toggle it, but readControls
    // reads it and writeControls sets it.
    chbPrintCySpec->setEnabled(false);
    chbPrintMaterialAttr = makeBox(QStringLiteral("chbPrintMaterialAttr"), QStringLiteral("打印锦纶特性"));
    chbPrintMaterialAttr->setEnabled(false);
    chbPrintTubeColor = makeBox(QStringLiteral("chbPrintTubeColor"), QStringLiteral("打印纸管颜色"));
    chbIncludeFibers = makeBox(QStringLiteral("chbIncludeFibers"), QStringLiteral("含孔数"));
    chbIncludeFibers->setEnabled(false);
    chbPrintSpindle = makeBox(QStringLiteral("chbPrintSpindle"), QStringLiteral("打印机台锭位"));
    chbPrintQL = makeBox(QStringLiteral("chbPrintQL"), QStringLiteral("打印质量等级"));
    chbPrintProdDate = makeBox(QStringLiteral("chbPrintProdDate"), QStringLiteral("打印生产日期"));

    edCyNo = named(new QLineEdit(this), QStringLiteral("edCyNo"));
    // The edit is the validator's parent and deletes it along with itself.
    edCyNo->setValidator(new UpperCaseValidator(edCyNo));
    edCyNo->setMaxLength(PrintRecordLimits::CyNo);
    // Focus and key presses of the batch edit pass through eventFilter first, which drives the
    // pick list.
    edCyNo->installEventFilter(this);
    // Floats over the window once it is first shown, so it is not clipped by this group.
    lbxCyNo = named(new QListWidget(this), QStringLiteral("lbxCyNo"));
    // Clicking the list must not take the focus from edCyNo, where the keys for the list are
    // handled.
    lbxCyNo->setFocusPolicy(Qt::NoFocus);
    lbxCyNo->hide();
    edCySpec = named(new QLineEdit(this), QStringLiteral("edCySpec"));
    // Radio buttons exclude each other within one parent. The grade buttons get a panel of their
    // own so that choosing a grade does not uncheck the language buttons, which are children of
    // the group box.
    pnQL = named(new QWidget(this), QStringLiteral("pnQL"));
    rbQL1 = named(new QRadioButton(QStringLiteral("优等"), pnQL), QStringLiteral("rbQL1"));
    rbQL2 = named(new QRadioButton(QStringLiteral("等外品"), pnQL), QStringLiteral("rbQL2"));
    rbQL1->setChecked(true);
    auto* qlLayout = new QHBoxLayout(pnQL);
    qlLayout->setContentsMargins(0, 0, 0, 0);
    qlLayout->addWidget(rbQL1);
    qlLayout->addWidget(rbQL2);
    dtpProdDate = named(new QDateEdit(QDate::currentDate(), this), QStringLiteral("dtpProdDate"));
    dtpProdDate->setCalendarPopup(true);
    dtpProdDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpProdDate->setAutoFillBackground(true);
    lbDateWarning = named(new QLabel(QStringLiteral("生产日期不是今天，请确认无误"), this),
                          QStringLiteral("lbDateWarning"));
    lbDateWarning->setStyleSheet(QStringLiteral("color: #FF0000;"));
    lbDateWarning->hide();

    // createLayer fills the layer's member pointers, so both calls must come before the
    // connections below use them.
    pnUpperlayerInfo = createLayer(true);
    pnLowerlayerInfo = createLayer(false);
    lbWeightWarning = named(new QLabel(QStringLiteral("还没有读取工艺单，无法确定纸管克重偏差"), this),
                            QStringLiteral("lbWeightWarning"));
    lbWeightWarning->setAutoFillBackground(true);
    lbWeightWarning->setWordWrap(true);

    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(rbChinese);
    languageRow->addWidget(rbEnglish);
    languageRow->addWidget(edCorpName);
    languageRow->addWidget(chbPrintCorpName);
    languageRow->addStretch(1);
    auto* options = new QGridLayout;
    const QList<QCheckBox*> boxes = {chbPrintCyNoAndTwist, chbPrintCySpec,   chbPrintMaterialAttr,
                                     chbPrintTubeColor,    chbIncludeFibers, chbPrintSpindle,
                                     chbPrintQL,           chbPrintProdDate};
    // Four boxes to a row: index 5 goes to row 1, column 1.
    for (int i = 0; i < boxes.size(); ++i)
        options->addWidget(boxes[i], i / 4, i % 4);
    auto* facts = new QGridLayout;
    facts->addWidget(new QLabel(QStringLiteral("批号"), this), 0, 0);
    facts->addWidget(edCyNo, 0, 1);
    facts->addWidget(new QLabel(QStringLiteral("规格"), this), 0, 2);
    facts->addWidget(edCySpec, 0, 3);
    facts->addWidget(new QLabel(QStringLiteral("质量等级"), this), 1, 0);
    facts->addWidget(pnQL, 1, 1);
    facts->addWidget(new QLabel(QStringLiteral("生产日期"), this), 1, 2);
    facts->addWidget(dtpProdDate, 1, 3);
    facts->addWidget(lbDateWarning, 2, 3);
    auto* layers = new QHBoxLayout;
    layers->addWidget(pnUpperlayerInfo, 1);
    layers->addWidget(pnLowerlayerInfo, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(languageRow);
    layout->addLayout(options);
    layout->addLayout(facts);
    layout->addLayout(layers);
    layout->addWidget(lbWeightWarning);

    // The two language buttons exclude each other, so the toggled signal of one reports a change
    // in either direction.
    connect(rbChinese, &QRadioButton::toggled, this, guardedSlot([this] { LanguageChange(); }));
    // clicked is not emitted by setChecked, so setTwist can write these buttons without running
    // TwistClick again.
    for (QRadioButton* b : {rbUpperN, rbUpperS, rbUpperZ, rbLowerN, rbLowerS, rbLowerZ})
        connect(b, &QRadioButton::clicked, this, guardedSlot([this] { TwistClick(); }));
    using Field = LabelCompose::LayerField;
    // textChanged also fires for texts set by code, unlike textEdited, and that is why
    // layerTextChanged has to test m_writing.
    connect(edUpperLayerMaterial, &QLineEdit::textChanged, this,
            guardedSlot([this] { layerTextChanged(true, Field::Material); }));
    connect(edUpperLayerTubeColor, &QLineEdit::textChanged, this,
            guardedSlot([this] { layerTextChanged(true, Field::TubeColor); }));
    connect(edLowerLayerMaterial, &QLineEdit::textChanged, this,
            guardedSlot([this] { layerTextChanged(false, Field::Material); }));
    connect(edLowerLayerTubeColor, &QLineEdit::textChanged, this,
            guardedSlot([this] { layerTextChanged(false, Field::TubeColor); }));
    connect(dtpProdDate, &QDateEdit::dateChanged, this, guardedSlot([this] { dtpProdDateChange(); }));
    connect(sbtUpperLayerWeighing, &QToolButton::clicked, this,
            guardedSlot([this] { sbtWeighingClick(sbtUpperLayerWeighing); }));
    connect(sbtLowLayerWeighing, &QToolButton::clicked, this,
            guardedSlot([this] { sbtWeighingClick(sbtLowLayerWeighing); }));
    // This handler has no m_writing test: the pick list is refiltered when code writes the batch
    // number as well.
    connect(edCyNo, &QLineEdit::textChanged, this, [this] { filterPickList(); });
    connect(lbxCyNo, &QListWidget::itemClicked, this, guardedSlot([this] { lbxCyNoClick(); }));
}

// Builds the panel of one layer from local pointers and stores them in the members of that side at
// the end. The layout is thus written once, and a widget added here needs an assignment in both
// branches below.
QWidget* TLabelInputPanel::createLayer(bool upper) {
    const QString side = upper ? QStringLiteral("Upper") : QStringLiteral("Lower");
    auto* panel = named(new QWidget(this),
                        upper ? QStringLiteral("pnUpperlayerInfo") : QStringLiteral("pnLowerlayerInfo"));
    auto* title = named(new QLabel(upper ? QStringLiteral("上层捻向和原、辅料信息")
                                         : QStringLiteral("下层捻向和原、辅料信息"),
                                   panel),
                        QStringLiteral("lb%1LayerTitle").arg(side));
    // The twist buttons and the two edits sit in an inner panel, so they can be disabled together
    // while the weighing button outside it stays usable. It also makes the twist buttons of each
    // layer a separate exclusive group.
    auto* detail = named(new QWidget(panel), QStringLiteral("pn%1LayerInfoDetail").arg(side));
    auto makeTwist = [&](const QString& letter, const QString& caption) {
        return named(new QRadioButton(caption, detail), QStringLiteral("rb%1%2").arg(side, letter));
    };
    QRadioButton* n = makeTwist(QStringLiteral("N"), QStringLiteral("无"));
    QRadioButton* s = makeTwist(QStringLiteral("S"), QStringLiteral("S"));
    QRadioButton* z = makeTwist(QStringLiteral("Z"), QStringLiteral("Z"));
    auto* material = named(new QLineEdit(detail), QStringLiteral("ed%1LayerMaterial").arg(side));
    auto* tubeColor = named(new QLineEdit(detail), QStringLiteral("ed%1LayerTubeColor").arg(side));
    tubeColor->setMaxLength(PrintRecordLimits::TubeSpec);
    auto* namedWeight =
        named(new QLabel(NamedWeightCaption.arg(QString()), panel),
              upper ? QStringLiteral("lbNamedTubeWeightU") : QStringLiteral("lbNamedTubeWeightL"));
    auto* weighing = named(new QToolButton(panel), upper ? QStringLiteral("sbtUpperLayerWeighing")
                                                         : QStringLiteral("sbtLowLayerWeighing"));
    weighing->setText(upper ? QStringLiteral("F1上层纸管称重") : QStringLiteral("F12下层纸管称重"));
    auto* actual = named(new QLabel(NotWeighed, panel), upper ? QStringLiteral("lbActualTubeWeightU")
                                                              : QStringLiteral("lbActualTubeWeightL"));

    auto* detailLayout = new QGridLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto* twists = new QHBoxLayout;
    twists->addWidget(n);
    twists->addWidget(s);
    twists->addWidget(z);
    twists->addStretch(1);
    detailLayout->addWidget(new QLabel(QStringLiteral("捻向"), detail), 0, 0);
    detailLayout->addLayout(twists, 0, 1);
    detailLayout->addWidget(new QLabel(QStringLiteral("锦纶特性"), detail), 1, 0);
    detailLayout->addWidget(material, 1, 1);
    detailLayout->addWidget(new QLabel(QStringLiteral("纸管颜色"), detail), 2, 0);
    detailLayout->addWidget(tubeColor, 2, 1);
    auto* weighRow = new QHBoxLayout;
    weighRow->addWidget(weighing);
    weighRow->addWidget(actual, 1);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addWidget(namedWeight);
    layout->addLayout(weighRow);

    if (upper) {
        pnUpperLayerInfoDetail = detail;
        lbUpperLayerTitle = title;
        rbUpperN = n, rbUpperS = s, rbUpperZ = z;
        edUpperLayerMaterial = material;
        edUpperLayerTubeColor = tubeColor;
        lbNamedTubeWeightU = namedWeight;
        sbtUpperLayerWeighing = weighing;
        lbActualTubeWeightU = actual;
    } else {
        pnLowerLayerInfoDetail = detail;
        lbLowerLayerTitle = title;
        rbLowerN = n, rbLowerS = s, rbLowerZ = z;
        edLowerLayerMaterial = material;
        edLowerLayerTubeColor = tubeColor;
        lbNamedTubeWeightL = namedWeight;
        sbtLowLayerWeighing = weighing;
        lbActualTubeWeightL = actual;
    }
    return panel;
}

// The limits are asked from the configuration on each call and not kept in the panel, with the
// ScaleConfig defaults passed along as fallback.
LabelCompose::DeviationRange TLabelInputPanel::deviationRange() {
    LabelCompose::DeviationRange range;
    range.min = AppConfig().GetInt(ScaleConfig::MinDeviationKey, ScaleConfig::DefaultMinDeviation);
    range.max = AppConfig().GetInt(ScaleConfig::MaxDeviationKey, ScaleConfig::DefaultMaxDeviation);
    return range;
}

void TLabelInputPanel::readControls(TLabelInputs& in) const {
    in.chinese = rbChinese->isChecked();
    in.corpName = edCorpName->text();
    in.printCorpName = chbPrintCorpName->isChecked();
    in.printCyNoAndTwist = chbPrintCyNoAndTwist->isChecked();
    in.printCySpec = chbPrintCySpec->isChecked();
    in.printMaterialAttr = chbPrintMaterialAttr->isChecked();
    in.printTubeColor = chbPrintTubeColor->isChecked();
    in.includeFibers = chbIncludeFibers->isChecked();
    in.printSpindle = chbPrintSpindle->isChecked();
    in.printQL = chbPrintQL->isChecked();
    in.printProdDate = chbPrintProdDate->isChecked();
    in.cyNo = edCyNo->text();
    in.cySpec = edCySpec->text();
    in.upperTwist = twistOf(rbUpperN, rbUpperS, rbUpperZ);
    in.lowerTwist = twistOf(rbLowerN, rbLowerS, rbLowerZ);
    in.upperMaterial = edUpperLayerMaterial->text();
    in.lowerMaterial = edLowerLayerMaterial->text();
    in.upperTubeColor = edUpperLayerTubeColor->text();
    in.lowerTubeColor = edLowerLayerTubeColor->text();
    // The weights come from the members, as their labels may show a padded number or a placeholder
    // such as "<无>".
    in.upperNamedWeight = m_upperNamed;
    in.lowerNamedWeight = m_lowerNamed;
    in.upperActualWeight = m_upperActual;
    in.lowerActualWeight = m_lowerActual;
    // Grade 3 stands for neither button checked. writeControls clears both buttons for any value
    // but 1 and 2, so 3 survives a round trip.
    in.qualityLevel = rbQL1->isChecked() ? 1 : rbQL2->isChecked() ? 2 : 3;
    in.prodDate = dtpProdDate->date();
    in.layerMode = m_layerMode;
}

// The hook runs after the controls have been read, so it sees their values and its own assignments
// are the last word. Without a hook, the fields it would supply keep the defaults of TLabelInputs.
TLabelInputs TLabelInputPanel::inputs() const {
    TLabelInputs in;
    readControls(in);
    in.strictMode = m_strict;
    if (m_hooks.completeInputs)
        m_hooks.completeInputs(in);
    return in;
}

LabelPrintOptions TLabelInputPanel::printOptions() const {
    return LabelCompose::printOptionsOf(inputs());
}

void TLabelInputPanel::writeControls(const TLabelInputs& in, Captions captions) {
    // The language buttons set the company name themselves when they change.
    setTextQuietly(edCorpName, in.corpName);
    (in.chinese ? rbChinese : rbEnglish)->setChecked(true);
    // From here on the layer edits may emit textChanged while half of the controls still hold old
    // values. Without the flag, layerTextChanged would read that mixture, mirror it and write it
    // back in the middle of this write.
    m_writing = true;
    // While the box is not visible it is unticked whatever the input says, so a hidden option
    // cannot stay switched on.
    chbPrintCorpName->setChecked(in.printCorpName && chbPrintCorpName->isVisible());
    chbPrintCyNoAndTwist->setChecked(in.printCyNoAndTwist);
    chbPrintCySpec->setChecked(in.printCySpec);
    chbPrintMaterialAttr->setChecked(in.printMaterialAttr);
    chbPrintTubeColor->setChecked(in.printTubeColor);
    chbIncludeFibers->setChecked(in.includeFibers);
    chbPrintSpindle->setChecked(in.printSpindle);
    chbPrintQL->setChecked(in.printQL);
    chbPrintProdDate->setChecked(in.printProdDate);
    setTextQuietly(edCyNo, in.cyNo);
    setTextQuietly(edCySpec, in.cySpec);
    setTwist(rbUpperN, rbUpperS, rbUpperZ, in.upperTwist);
    setTwist(rbLowerN, rbLowerS, rbLowerZ, in.lowerTwist);
    setTextQuietly(edUpperLayerMaterial, in.upperMaterial);
    setTextQuietly(edLowerLayerMaterial, in.lowerMaterial);
    setTextQuietly(edUpperLayerTubeColor, in.upperTubeColor);
    setTextQuietly(edLowerLayerTubeColor, in.lowerTubeColor);
    checkOnly({rbQL1, rbQL2}, in.qualityLevel == 1 ? rbQL1 : in.qualityLevel == 2 ? rbQL2 : nullptr);
    // An invalid date leaves the current one standing.
    if (in.prodDate.isValid())
        dtpProdDate->setDate(in.prodDate);

    const bool sheetLoaded = m_sheet && m_sheet->isLoaded();
    // A weight of 0 means that there is none. With a loaded sheet it reads "<无>"; without one, or
    // after a reset, the place stays empty.
    auto namedText = [&](int grams) {
        if (grams)
            return NamedWeightCaption.arg(weightText(grams));
        return NamedWeightCaption.arg(captions != Captions::Cleared && sheetLoaded ? NoWeight : QString());
    };
    // Under Keep an unchanged weight keeps its caption, so a tube not yet weighed goes on reading
    // "<未称重>". With 0 before and 0 now, Keep leaves that text, Shown gives "<无>" and Cleared gives
    // "<未称重>"; a change from 0 to 85 gives " 85".
    auto actualText = [&](const QLabel* label, int before, int grams) {
        if (captions == Captions::Keep && grams == before)
            return label->text();
        return grams ? weightText(grams) : captions == Captions::Cleared ? NotWeighed : NoWeight;
    };
    lbNamedTubeWeightU->setText(namedText(in.upperNamedWeight));
    lbNamedTubeWeightL->setText(namedText(in.lowerNamedWeight));
    lbActualTubeWeightU->setText(actualText(lbActualTubeWeightU, m_upperActual, in.upperActualWeight));
    lbActualTubeWeightL->setText(actualText(lbActualTubeWeightL, m_lowerActual, in.lowerActualWeight));
    // The members take the new weights after the captions are set, because actualText compares
    // against the old ones.
    m_upperNamed = in.upperNamedWeight;
    m_lowerNamed = in.lowerNamedWeight;
    m_upperActual = in.upperActualWeight;
    m_lowerActual = in.lowerActualWeight;
    writeLayerMode(in.layerMode);
    m_writing = false;
    // Called directly because setDate emits nothing for an unchanged date, while the warning also
    // depends on what day it is now.
    dtpProdDateChange();
}

// Mode 0 shows both layers, each with its own weighing. Mode 2 hides the lower panel and drops
// "上层" from the title. With any other value the lower layer stays visible but is neither weighed
// nor editable, and the single button loses its "上层" too.
void TLabelInputPanel::writeLayerMode(int mode) {
    m_layerMode = mode;
    lbUpperLayerTitle->setText(mode == 2 ? QStringLiteral("捻向和原、辅料信息")
                                         : QStringLiteral("上层捻向和原、辅料信息"));
    sbtUpperLayerWeighing->setText(mode == 0 ? QStringLiteral("F1上层纸管称重")
                                             : QStringLiteral("F1纸管称重"));
    pnLowerlayerInfo->setVisible(mode != 2);
    const bool lowerWeighed = mode == 0;
    sbtLowLayerWeighing->setVisible(lowerWeighed);
    sbtLowLayerWeighing->setEnabled(lowerWeighed);
    lbActualTubeWeightL->setVisible(lowerWeighed);
    lbActualTubeWeightL->setEnabled(lowerWeighed);
    // The same condition as in applyMode; the two must agree, or the lower layer's state would
    // depend on which of them ran last.
    pnLowerLayerInfoDetail->setEnabled(!m_strict && mode == 0);
}

void TLabelInputPanel::applyMode(bool strict, bool coveringPage) {
    m_strict = strict;
    const bool free = !strict;
    // The batch number is locked only in strict mode on the covering page; on the other page it
    // stays open as the way to find a sheet.
    edCyNo->setEnabled(free || !coveringPage);
    edCySpec->setEnabled(free);
    pnQL->setEnabled(free);
    dtpProdDate->setEnabled(free);
    // Off the covering page the inner panel stays enabled even in strict mode, so a twist can
    // still be chosen there. The two edits inside it are therefore locked one by one below.
    pnUpperLayerInfoDetail->setEnabled(coveringPage ? free : true);
    edUpperLayerMaterial->setEnabled(free);
    edUpperLayerTubeColor->setEnabled(free);
    pnLowerLayerInfoDetail->setEnabled(free && m_layerMode == 0);
}

void TLabelInputPanel::clearLabelInputs() {
    TLabelInputs in = inputs();
    LabelCompose::clearLabelInputs(in);
    // Cleared brings "<未称重>" back for zero weights, even where the caption had already changed to
    // "<无>".
    writeControls(in, Captions::Cleared);
}

void TLabelInputPanel::enableTwistChoices() {
    // Without a loaded sheet the buttons keep the enabled state they had. With one, both layers
    // get the same choices.
    if (!m_sheet || !m_sheet->isLoaded())
        return;
    const LabelCompose::TwistChoices choices = LabelCompose::enableTwistChoices(*m_sheet);
    rbUpperN->setEnabled(choices.none);
    rbUpperS->setEnabled(choices.s);
    rbUpperZ->setEnabled(choices.z);
    rbLowerN->setEnabled(choices.none);
    rbLowerS->setEnabled(choices.s);
    rbLowerZ->setEnabled(choices.z);
}

void TLabelInputPanel::applyMachineSheet(const TErpBFMachine& machine, bool noPrint) {
    TLabelInputs in = inputs();
    LabelCompose::applyMachineSheet(in, machine);
    writeControls(in);
    enableTwistChoices();
    showWeightDeviation();
    // Repaints at once, so that the sheet's values are on screen before the modal weighing dialog
    // opens.
    window()->repaint();
    if (noPrint)
        return;
    weighLayer(sbtUpperLayerWeighing);
    // The mode is looked at after the upper weighing has finished, and the lower tube has a dialog
    // of its own in mode 0 only.
    if (m_layerMode == 0)
        weighLayer(sbtLowLayerWeighing);
}

bool TLabelInputPanel::applyBatch() {
    if (!m_sheet)
        return false;
    const QString batch = edCyNo->text().trimmed();
    // The page decides which lookup fills the shared sheet: by batch number on the covering page,
    // as a rewound batch elsewhere.
    const bool found =
        inputs().coveringPage ? m_sheet->loadTechByBatchNum(batch) : m_sheet->loadRewoundBatch(batch);
    if (!found) {
        // The window is reset before the message appears. batch is a copy taken earlier, so the
        // message can still name it if the reset empties the edit.
        if (m_hooks.resetAll)
            m_hooks.resetAll();
        showMessage(QStringLiteral("批号 %1 不存在").arg(batch));
        return false;
    }
    TLabelInputs in = inputs();
    LabelCompose::applyBatch(in, *m_sheet);
    writeControls(in);
    enableTwistChoices();
    showWeightDeviation();
    return true;
}

void TLabelInputPanel::showWeightDeviation() {
    // Stands in for a null m_sheet, so that LabelCompose can be given a reference in either case.
    static const TCyTechInfo noSheet;
    TLabelInputs in = inputs();
    const LabelCompose::WeightWarning warning =
        LabelCompose::showWeightDeviation(in, m_sheet ? *m_sheet : noSheet, deviationRange());
    // With a loaded sheet a zero weight is now reported as "<无>"; without one the captions stay as
    // they are.
    writeControls(in, m_sheet && m_sheet->isLoaded() ? Captions::Shown : Captions::Keep);
    lbWeightWarning->setText(warning.text);
    QPalette palette = lbWeightWarning->palette();
    // The Window role colours the label because it fills its own background. When there is no red
    // warning, the tooltip background colour replaces an earlier red.
    palette.setColor(QPalette::Window, warning.red ? QColor(Qt::red) : palette.color(QPalette::ToolTipBase));
    lbWeightWarning->setPalette(palette);
}

// The clicked button is already checked when this runs, so inputs() carries the new twist into
// applySheetToLayers. The result is written before the deviation is worked out, since that reads
// the controls again.
void TLabelInputPanel::TwistClick() {
    static const TCyTechInfo noSheet;
    TLabelInputs in = inputs();
    LabelCompose::applySheetToLayers(in, m_sheet ? *m_sheet : noSheet);
    writeControls(in);
    showWeightDeviation();
}

void TLabelInputPanel::LanguageChange() {
    // While writeControls switches the language, this replaces the company name it has just set.
    // If the language stays the same, no signal comes and the name from the inputs stands.
    edCorpName->setText(rbChinese->isChecked() ? QStringLiteral("Zemrath") : QStringLiteral("ZMR"));
}

void TLabelInputPanel::layerTextChanged(bool upper, LabelCompose::LayerField field) {
    if (m_writing)
        return;
    // The edit that was typed in already holds its new text, so the written result reaches the
    // other layer without disturbing the caret here, unless mirrorLayers alters the typed text
    // itself.
    TLabelInputs in = inputs();
    LabelCompose::mirrorLayers(in, upper, field);
    writeControls(in);
}

void TLabelInputPanel::weighLayer(QAbstractButton* sender) {
    if (sender != sbtUpperLayerWeighing && sender != sbtLowLayerWeighing) {
        showMessage(QStringLiteral("不知道要称重的是哪个颜色的纸管"));
        return;
    }
    const bool upper = sender == sbtUpperLayerWeighing;
    const QString colour = (upper ? edUpperLayerTubeColor : edLowerLayerTubeColor)->text().trimmed();
    TdlgWeighting dialog(window());
    // Strips the key name from a copy of the caption, so "F12下层纸管称重" becomes the title "下层纸管称重"
    // and the button keeps its text.
    dialog.setWindowTitle(sender->text().remove(QRegularExpression(QStringLiteral("^F\\d+"))));
    dialog.lbPaperTube->setText(QStringLiteral(" 纸管颜色：%1").arg(colour));
    // A cancelled dialog leaves the stored weight as it was; the deviation is shown in both cases.
    if (dialog.exec() == QDialog::Accepted) {
        TLabelInputs in = inputs();
        LabelCompose::setWeighed(in, upper, LabelCompose::roundHalfEven(dialog.GetAverageWeight()));
        writeControls(in);
    }
    showWeightDeviation();
}

void TLabelInputPanel::sbtWeighingClick(QAbstractButton* sender) {
    weighLayer(sender);
    showWeightDeviation();
    // The preview is refreshed here and not in weighLayer, so the weighings that applyMachineSheet
    // starts do not call this hook.
    if (m_hooks.refreshPreview)
        m_hooks.refreshPreview();
}

void TLabelInputPanel::setProdDate(const QDate& date) {
    dtpProdDate->setDate(date);
    // Setting the date already held emits no dateChanged, so the warning is brought up to date
    // explicitly.
    dtpProdDateChange();
}

void TLabelInputPanel::dtpProdDateChange() {
    const bool notToday = dtpProdDate->date() != QDate::currentDate();
    lbDateWarning->setVisible(notToday);
    QPalette palette = dtpProdDate->palette();
    palette.setColor(QPalette::Base, notToday ? QColor(Qt::red) : QPalette().color(QPalette::ToolTipBase));
    dtpProdDate->setPalette(palette);
}

// --- the batch input and its pick list -------------------------------------------------------------

void TLabelInputPanel::edCyNoEnter() {
    if (!m_hooks.batchNumbers)
        return;
    // The numbers are fetched when the edit gets the focus and kept, so that filtering on each
    // keystroke works from memory. The argument asks for rewound batches when the page is not the
    // covering one.
    m_batchNumbers = m_hooks.batchNumbers(!inputs().coveringPage);
    filterPickList();
}

void TLabelInputPanel::filterPickList() {
    const QString typed = edCyNo->text();
    // Clearing also drops the current row, so after typing, Enter takes the typed text unless a
    // row is chosen again. An empty edit matches every number; "A1" matches "A12" but not "BA1".
    lbxCyNo->clear();
    for (const QString& number : m_batchNumbers)
        if (number.startsWith(typed, Qt::CaseSensitive))
            lbxCyNo->addItem(number);
}

void TLabelInputPanel::showPickList() {
    QWidget* host = window();
    // Moving the list to the window happens once and makes the window its owner. setParent hides a
    // widget, so show() has to follow.
    if (lbxCyNo->parentWidget() != host)
        lbxCyNo->setParent(host);
    const QPoint below = edCyNo->mapTo(host, QPoint(0, edCyNo->height() + 1));
    // Room for 16 rows plus the frame at top and bottom: a font height of 16 gives rows of 18, and
    // with a frame width of 1 the list is 18 * 16 + 2 = 290 high.
    const int rowHeight = lbxCyNo->fontMetrics().height() + 2;
    lbxCyNo->setGeometry(below.x(), below.y(), edCyNo->width(),
                         rowHeight * PickListRows + 2 * lbxCyNo->frameWidth());
    lbxCyNo->show();
    lbxCyNo->raise();
}

// Returns true when the key has been dealt with and must not reach the edit. Keys other than Enter
// and Escape also open the list if it is closed.
bool TLabelInputPanel::edCyNoKeyDown(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // setText can refilter the list and so delete item; its text is copied out first, and item
        // must not be used afterwards.
        if (const QListWidgetItem* item = lbxCyNo->currentItem(); item && lbxCyNo->isVisible())
            edCyNo->setText(item->text());
        lbxCyNo->hide();
        // applyBatch returns true only with a sheet set, so m_sheet can be used here. click()
        // takes the same path as the user's click, including the preview refresh, and does nothing
        // on a disabled button.
        if (applyBatch() && m_sheet->isLoaded())
            sbtUpperLayerWeighing->click();
        return true;
    }
    // Escape is consumed so that it closes the list without travelling on to the edit or its
    // parents.
    if (key == Qt::Key_Escape) {
        lbxCyNo->hide();
        return true;
    }
    if (lbxCyNo->isHidden())
        showPickList();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Deletes everything left of the caret: "AB123" with the caret after "AB" becomes "123", with
    // the caret at the start.
    if (ctrl && key == Qt::Key_Backspace) {
        edCyNo->setText(edCyNo->text().mid(edCyNo->cursorPosition()));
        edCyNo->setCursorPosition(0);
        return true;
    }
    // Deletes everything right of the caret: the same text and position leave "AB".
    if (ctrl && key == Qt::Key_Delete) {
        edCyNo->setText(edCyNo->text().left(edCyNo->cursorPosition()));
        edCyNo->end(false);
        return true;
    }
    // The pick list is chosen from with the arrow keys while the caret stays in the edit.
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        // Without a selection the row is -1, so Down goes to row 0 while Up gives -2 and is
        // ignored. The selection stops at both ends and does not wrap, and the key is consumed
        // even when nothing moves.
        const int row = lbxCyNo->currentRow() + (key == Qt::Key_Down ? 1 : -1);
        if (row >= 0 && row < lbxCyNo->count())
            lbxCyNo->setCurrentRow(row);
        return true;
    }
    return false;
}

void TLabelInputPanel::lbxCyNoClick() {
    const QListWidgetItem* item = lbxCyNo->currentItem();
    if (!item)
        return;
    // As with Enter, item may be deleted by the refiltering that this starts and is not touched
    // again.
    edCyNo->setText(item->text());
    lbxCyNo->hide();
    // Unlike Enter, a click applies the batch without going on to the weighing.
    applyBatch();
}

bool TLabelInputPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edCyNo) {
        // The focus event is not consumed, so the edit still handles it normally after the numbers
        // have been fetched.
        if (event->type() == QEvent::FocusIn)
            guarded([this] { edCyNoEnter(); });
        if (event->type() == QEvent::KeyPress) {
            // Stays false unless edCyNoKeyDown reports the key as handled; otherwise the edit
            // receives the key as ordinary typing.
            bool consumed = false;
            guarded([&] { consumed = edCyNoKeyDown(static_cast<QKeyEvent*>(event)); });
            if (consumed)
                return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}
