/*
 * Keeps the label inputs of the station window and turns operator actions into new inputs. Apart
 * from language and date changes, an action follows one round trip: inputs() snapshots the
 * controls, a LabelCompose function changes the snapshot, and writeControls puts it back, after
 * which sheet, twist and weighing actions also refresh the weight warning. Page, strictness and
 * layer mode are not read from controls but kept in members, so applyMode has to run after a page
 * or mode change and before the next snapshot. The flag m_writing stops the write-back from being
 * taken for typing.
 */
#include "station/label_input_panel.h"

#include "app/app_cfg.h"
#include "app/error_report.h"
#include "app/prompter.h"
#include "app/widget_kit.h"
#include "devices/scale_config.h"
#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"
#include "station/batch_pick_list.h"
#include "station/station_model.h"
#include "records/print_record.h"
#include "station/upper_case_validator.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

// The controls must exist before layOut and the connections use their pointers, which are null
// until createControls. Connecting last also keeps the initial checks and texts from running any
// handler.
TLabelInputPanel::TLabelInputPanel(TStationModel& station, QWidget* parent)
    : QGroupBox(QStringLiteral("标签内容"), parent), m_station(station) {
    setObjectName(QStringLiteral("GroupBox1"));
    createControls();
    layOut();

    connect(rbChinese, &QRadioButton::toggled, this, guardedSlot([this] { LanguageChange(); }));
    for (TTubeLayerPanel* layer : {pnUpperlayerInfo, pnLowerlayerInfo}) {
        const bool upper = layer->isUpper();
        // clicked comes only from a user click or click(), not from setChecked, so writing a twist
        // back to its button does not run TwistClick again.
        for (QRadioButton* b : layer->twistButtons())
            connect(b, &QRadioButton::clicked, this, guardedSlot([this] { TwistClick(); }));
        // textChanged also fires when the program sets the text; layerTextChanged sorts those
        // calls out through m_writing.
        connect(layer->edMaterial, &QLineEdit::textChanged, this,
                guardedSlot([this, upper] { layerTextChanged(upper, LabelCompose::LayerField::Material); }));
        connect(layer->edTubeColor, &QLineEdit::textChanged, this,
                guardedSlot([this, upper] { layerTextChanged(upper, LabelCompose::LayerField::TubeColor); }));
        QToolButton* button = layer->sbtWeighing;
        connect(button, &QToolButton::clicked, this,
                guardedSlot([this, button] { sbtWeighingClick(button); }));
    }
    connect(dtpProdDate, &QDateEdit::dateChanged, this, guardedSlot([this] { dtpProdDateChange(); }));
    // Both callbacks read the members when they run, so the list follows the page of the latest
    // applyMode without being wired again.
    lbxCyNo->numbers = [this] { return m_station.batchNumbers(!m_coveringPage); };
    lbxCyNo->confirmed = [this](bool byEnter) { batchConfirmed(byEnter); };
}

void TLabelInputPanel::createControls() {
    rbChinese = named(new QRadioButton(QStringLiteral("打印中文标签"), this), QStringLiteral("rbChinese"));
    rbEnglish = named(new QRadioButton(QStringLiteral("打印英文标签"), this), QStringLiteral("rbEnglish"));
    rbChinese->setChecked(true);
    edCorpName = named(new QLineEdit(QStringLiteral("Zemrath"), this), QStringLiteral("edCorpName"));
    edCorpName->setReadOnly(true);
    edCorpName->hide();
    // Boxes start ticked. One created with enabled = false therefore stays ticked for the
    // operator, and only the program can change it.
    auto makeBox = [this](const char* name, const QString& caption, bool enabled = true) {
        auto* box = named(new QCheckBox(caption, this), QString::fromLatin1(name));
        box->setChecked(true);
        box->setEnabled(enabled);
        return box;
    };
    chbPrintCorpName = makeBox("chbPrintCorpName", QStringLiteral("打印公司名称"));
    chbPrintCorpName->setChecked(false);
    chbPrintCorpName->hide();
    chbPrintCyNoAndTwist = makeBox("chbPrintCyNoAndTwist", QStringLiteral("打印批号和捻向"));
    chbPrintCySpec = makeBox("chbPrintCySpec", QStringLiteral("打印包纱规格"), false);
    chbPrintMaterialAttr = makeBox("chbPrintMaterialAttr", QStringLiteral("打印锦纶特性"), false);
    chbPrintTubeColor = makeBox("chbPrintTubeColor", QStringLiteral("打印纸管颜色"));
    chbIncludeFibers = makeBox("chbIncludeFibers", QStringLiteral("含孔数"), false);
    chbPrintSpindle = makeBox("chbPrintSpindle", QStringLiteral("打印机台锭位"));
    chbPrintQL = makeBox("chbPrintQL", QStringLiteral("打印质量等级"));
    chbPrintProdDate = makeBox("chbPrintProdDate", QStringLiteral("打印生产日期"));

    edCyNo = named(new QLineEdit(this), QStringLiteral("edCyNo"));
    edCyNo->setValidator(new TUpperCaseValidator(edCyNo));
    // The limit comes from the print record, so a typed batch number cannot outgrow the length
    // allowed there.
    edCyNo->setMaxLength(PrintRecordLimits::CyNo);
    lbxCyNo = new TBatchPickList(edCyNo, this);
    edCySpec = named(new QLineEdit(this), QStringLiteral("edCySpec"));
    // Radio buttons are exclusive among siblings of one parent. The grade buttons need this parent
    // of their own, or choosing a grade would uncheck the language.
    pnQL = named(new QWidget(this), QStringLiteral("pnQL"));
    rbQL1 = named(new QRadioButton(QStringLiteral("优等"), pnQL), QStringLiteral("rbQL1"));
    rbQL2 = named(new QRadioButton(QStringLiteral("等外品"), pnQL), QStringLiteral("rbQL2"));
    rbQL1->setChecked(true);
    dtpProdDate = named(new QDateEdit(QDate::currentDate(), this), QStringLiteral("dtpProdDate"));
    dtpProdDate->setCalendarPopup(true);
    dtpProdDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    lbDateWarning = named(new QLabel(QStringLiteral("生产日期不是今天，请确认无误"), this),
                          QStringLiteral("lbDateWarning"));
    lbDateWarning->setStyleSheet(QStringLiteral("color: #FF0000;"));
    lbDateWarning->hide();

    pnUpperlayerInfo = new TTubeLayerPanel(true, this);
    pnLowerlayerInfo = new TTubeLayerPanel(false, this);
    lbWeightWarning = named(new QLabel(QStringLiteral("还没有读取工艺单，无法确定纸管克重偏差"), this),
                            QStringLiteral("lbWeightWarning"));
    // Without this the label would not paint its own background, and the colour set by
    // showWeightDeviation would not be seen.
    lbWeightWarning->setAutoFillBackground(true);
    lbWeightWarning->setWordWrap(true);
}

// The print-option boxes beside the fields of the snapshot they stand for, in screen order.
QList<QPair<QCheckBox*, bool TLabelInputs::*>> TLabelInputPanel::optionBoxes() const {
    // Reading, writing and layout all walk this list, so an option added here takes part in all
    // three. The company name box is left out because its write depends on visibility.
    return {{chbPrintCyNoAndTwist, &TLabelInputs::printCyNoAndTwist},
            {chbPrintCySpec, &TLabelInputs::printCySpec},
            {chbPrintMaterialAttr, &TLabelInputs::printMaterialAttr},
            {chbPrintTubeColor, &TLabelInputs::printTubeColor},
            {chbIncludeFibers, &TLabelInputs::includeFibers},
            {chbPrintSpindle, &TLabelInputs::printSpindle},
            {chbPrintQL, &TLabelInputs::printQL},
            {chbPrintProdDate, &TLabelInputs::printProdDate}};
}

void TLabelInputPanel::layOut() {
    auto* qlLayout = new QHBoxLayout(pnQL);
    qlLayout->setContentsMargins(0, 0, 0, 0);
    qlLayout->addWidget(rbQL1);
    qlLayout->addWidget(rbQL2);
    auto* languageRow = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(rbChinese), static_cast<QWidget*>(rbEnglish),
                       static_cast<QWidget*>(edCorpName), static_cast<QWidget*>(chbPrintCorpName)})
        languageRow->addWidget(w);
    languageRow->addStretch(1);
    auto* options = new QGridLayout;
    const auto boxes = optionBoxes();
    // Four boxes to a row: index 5, chbPrintSpindle, lands in row 5 / 4 = 1, column 5 % 4 = 1.
    for (int i = 0; i < boxes.size(); ++i)
        options->addWidget(boxes[i].first, i / 4, i % 4);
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
}

// The limits are read from the configuration at each call and not kept here; a missing key falls
// back to the ScaleConfig default.
LabelCompose::DeviationRange TLabelInputPanel::deviationRange() {
    LabelCompose::DeviationRange range;
    range.min = AppConfig().GetInt(ScaleConfig::MinDeviationKey, ScaleConfig::DefaultMinDeviation);
    range.max = AppConfig().GetInt(ScaleConfig::MaxDeviationKey, ScaleConfig::DefaultMaxDeviation);
    return range;
}

// --- controls and the snapshot ---------------------------------------------------------------------

void TLabelInputPanel::readControls(TLabelInputs& in) const {
    // Covers only what the controls show, plus the layer mode. Page and strictness are added by
    // inputs().
    in.chinese = rbChinese->isChecked();
    in.corpName = edCorpName->text();
    in.printCorpName = chbPrintCorpName->isChecked();
    for (const auto& [box, field] : optionBoxes())
        in.*field = box->isChecked();
    in.cyNo = edCyNo->text();
    in.cySpec = edCySpec->text();
    pnUpperlayerInfo->readInto(in);
    pnLowerlayerInfo->readInto(in);
    // With neither grade button checked the level is 3, which writeControls turns back into no
    // checked button, so the state survives a round trip.
    in.qualityLevel = rbQL1->isChecked() ? 1 : rbQL2->isChecked() ? 2 : 3;
    in.prodDate = dtpProdDate->date();
    in.layerMode = m_layerMode;
}

// Starts from a default TLabelInputs, so machine, spindle and operator fields hold their defaults
// here. A caller that needs them has to fill them in afterwards.
TLabelInputs TLabelInputPanel::inputs() const {
    TLabelInputs in;
    readControls(in);
    in.coveringPage = m_coveringPage;
    in.strictMode = m_strict;
    return in;
}

LabelPrintOptions TLabelInputPanel::printOptions() const {
    return LabelCompose::printOptionsOf(inputs());
}

void TLabelInputPanel::writeControls(const TLabelInputs& in, Captions captions) {
    // The language buttons set the company name themselves when they change.
    setTextIfChanged(edCorpName, in.corpName);
    (in.chinese ? rbChinese : rbEnglish)->setChecked(true);
    // From here on layerTextChanged returns at once. Otherwise writing the first changed text
    // would take a snapshot of half-written controls, mirror it and write it back over the rest of
    // this one.
    m_writing = true;
    // isVisible() is true only when the box and all its parents are shown, so a box that is not on
    // screen is written unticked and reads back as no company name.
    chbPrintCorpName->setChecked(in.printCorpName && chbPrintCorpName->isVisible());
    for (const auto& [box, field] : optionBoxes())
        box->setChecked(in.*field);
    setTextIfChanged(edCyNo, in.cyNo);
    setTextIfChanged(edCySpec, in.cySpec);
    checkOnly({rbQL1, rbQL2}, in.qualityLevel == 1 ? rbQL1 : in.qualityLevel == 2 ? rbQL2 : nullptr);
    // An invalid date leaves the date in the editor as it stands.
    if (in.prodDate.isValid())
        dtpProdDate->setDate(in.prodDate);

    const bool sheetLoaded = m_station.sheetLoaded();
    pnUpperlayerInfo->write(in, captions, sheetLoaded);
    pnLowerlayerInfo->write(in, captions, sheetLoaded);
    writeLayerMode(in.layerMode);
    m_writing = false;
    // dateChanged fires only for a different date, yet the warning also depends on today's date,
    // so it is brought up to date after every write.
    dtpProdDateChange();
}

// Remembers the mode for the next snapshot and shapes both layer panels to it. Two layers weighed
// together keep the lower panel on screen but lose its weighing button and actual weight; one
// layer hides the panel altogether.
void TLabelInputPanel::writeLayerMode(LayerMode mode) {
    m_layerMode = mode;
    const bool oneLayer = mode == LayerMode::OneLayer;
    const bool lowerWeighed = mode == LayerMode::TwoLayers;
    pnUpperlayerInfo->lbTitle->setText(oneLayer ? QStringLiteral("捻向和原、辅料信息")
                                                : QStringLiteral("上层捻向和原、辅料信息"));
    pnUpperlayerInfo->sbtWeighing->setText(lowerWeighed ? QStringLiteral("F1上层纸管称重")
                                                        : QStringLiteral("F1纸管称重"));
    pnLowerlayerInfo->setVisible(!oneLayer);
    for (QWidget* w : {static_cast<QWidget*>(pnLowerlayerInfo->sbtWeighing),
                       static_cast<QWidget*>(pnLowerlayerInfo->lbActualWeight)}) {
        w->setVisible(lowerWeighed);
        // Hiding is not enough: click() works on a hidden button but does nothing on a disabled
        // one. This is what makes the lower weighing key idle while both layers are weighed
        // together.
        w->setEnabled(lowerWeighed);
    }
    // Depends on strictness and layer mode, which change separately, so applyMode sets the same
    // condition when strictness changes.
    pnLowerlayerInfo->pnDetail->setEnabled(!m_strict && lowerWeighed);
}

// Strict mode locks what a sheet supplies. Example: strict on the rewinding page leaves the batch
// editable, since the sheet is looked up by it there, but locks specification, grade and date;
// strict on the covering page locks the batch too.
void TLabelInputPanel::applyMode(bool strict, bool coveringPage) {
    m_strict = strict;
    m_coveringPage = coveringPage;
    const bool free = !strict;
    edCyNo->setEnabled(free || !coveringPage);
    edCySpec->setEnabled(free);
    pnQL->setEnabled(free);
    dtpProdDate->setEnabled(free);
    // On the rewinding page the upper detail stays enabled even in strict mode, so material and
    // tube colour are locked one by one below.
    pnUpperlayerInfo->pnDetail->setEnabled(coveringPage ? free : true);
    pnUpperlayerInfo->edMaterial->setEnabled(free);
    pnUpperlayerInfo->edTubeColor->setEnabled(free);
    pnLowerlayerInfo->pnDetail->setEnabled(free && m_layerMode == LayerMode::TwoLayers);
}

// --- sheets, batches and weighing ------------------------------------------------------------------

void TLabelInputPanel::clearLabelInputs() {
    // The snapshot carries the page of the last applyMode, and the reset picks the layer mode from
    // it; after a page change applyMode must come first.
    TLabelInputs in = inputs();
    LabelCompose::clearLabelInputs(in);
    writeControls(in, Captions::Cleared);
}

// Without a sheet there is nothing to restrict by, and the twist buttons keep the state they have.
void TLabelInputPanel::enableTwistChoices() {
    if (!m_station.sheetLoaded())
        return;
    const LabelCompose::TwistChoices choices = LabelCompose::twistChoices(m_station.sheet());
    pnUpperlayerInfo->enableTwists(choices);
    pnLowerlayerInfo->enableTwists(choices);
}

// The order matters: showWeightDeviation takes a new snapshot, so the sheet's values must already
// be in the controls, and writeControls also sets the layer mode that decides below whether the
// lower layer is weighed.
void TLabelInputPanel::applyMachineSheet(const TErpBFMachine& machine, bool noPrint) {
    TLabelInputs in = inputs();
    LabelCompose::applyMachineSheet(in, machine);
    writeControls(in);
    enableTwistChoices();
    showWeightDeviation();
    // repaint() paints at once instead of waiting for the event loop, so the sheet's values are on
    // screen before weighing starts.
    window()->repaint();
    if (noPrint)
        return;
    // Called directly rather than through the button, so weighed() is not emitted on this path.
    // The lower layer gets a weighing of its own only when the twists differ; with equal twists
    // setWeighed gives it the upper weight.
    weighLayer(upperWeighingButton());
    if (m_layerMode == LayerMode::TwoLayers)
        weighLayer(lowerWeighingButton());
}

bool TLabelInputPanel::applyBatch() {
    const QString batch = edCyNo->text().trimmed();
    if (!m_station.lookUpBatch(batch, !m_coveringPage)) {
        // The window is reset before the message appears. The text uses the copy in batch, so it
        // still names the number typed even if the reset empties the field.
        emit resetRequested();
        showMessage(QStringLiteral("批号 %1 不存在").arg(batch) + m_station.lookUpNote());
        return false;
    }
    TLabelInputs in = inputs();
    LabelCompose::applyBatch(in, m_station.sheet());
    writeControls(in);
    enableTwistChoices();
    showWeightDeviation();
    return true;
}

// The batch is applied however it was confirmed; byEnter only decides whether weighing follows.
// The click takes the button's route, so weighed() is emitted as after a manual weighing.
void TLabelInputPanel::batchConfirmed(bool byEnter) {
    // Typed and confirmed with Enter, the batch leads straight to weighing.
    if (applyBatch() && byEnter && m_station.sheetLoaded())
        upperWeighingButton()->click();
}

// weightWarning may change the snapshot, copying the upper weight to the lower layer, so the
// snapshot is written back and not just read. Captions are switched to Shown only with a loaded
// sheet and without keepCaptions.
void TLabelInputPanel::showWeightDeviation(bool keepCaptions) {
    TLabelInputs in = inputs();
    const LabelCompose::WeightWarning warning =
        LabelCompose::weightWarning(in, m_station.sheet(), deviationRange());
    writeControls(in, m_station.sheetLoaded() && !keepCaptions ? Captions::Shown : Captions::Keep);
    lbWeightWarning->setText(warning.text);
    QPalette palette = lbWeightWarning->palette();
    // A fresh QPalette supplies the normal colour, so an earlier red does not linger once the
    // deviation is back in range.
    palette.setColor(QPalette::Window,
                     warning.red ? QColor(Qt::red) : QPalette().color(QPalette::ToolTipBase));
    lbWeightWarning->setPalette(palette);
}

// The button is already checked when clicked arrives, so the snapshot holds the new twist. The
// named weights may change with it, hence the new deviation.
void TLabelInputPanel::TwistClick() {
    TLabelInputs in = inputs();
    LabelCompose::applySheetToLayers(in, m_station.sheet());
    writeControls(in);
    showWeightDeviation();
}

// The two language buttons exclude each other, so toggled of rbChinese reports a change in either
// direction and rbEnglish needs no connection.
void TLabelInputPanel::LanguageChange() {
    edCorpName->setText(rbChinese->isChecked() ? QStringLiteral("Zemrath") : QStringLiteral("ZMR"));
}

// Runs at every change of the text. Example: with both twists "S", typing a tube colour in the
// upper layer copies that colour, but not the material, to the lower one; the lower field's own
// signal then finds m_writing set and ends there.
void TLabelInputPanel::layerTextChanged(bool upper, LabelCompose::LayerField field) {
    if (m_writing)
        return;
    TLabelInputs in = inputs();
    LabelCompose::mirrorLayers(in, upper, field);
    writeControls(in);
}

// The layer is told by comparing button pointers, so only the two weighing buttons are accepted;
// any other sender gets a message and nothing is weighed.
void TLabelInputPanel::weighLayer(QAbstractButton* sender) {
    TTubeLayerPanel* layer = sender == upperWeighingButton()   ? pnUpperlayerInfo
                             : sender == lowerWeighingButton() ? pnLowerlayerInfo
                                                               : nullptr;
    if (!layer) {
        showMessage(QStringLiteral("不知道要称重的是哪个颜色的纸管"));
        return;
    }
    // A negative result means no weight was taken and the previous one stays; 0 is stored like any
    // other result. The warning is refreshed either way.
    if (const int grams = layer->weigh(); grams >= 0) {
        TLabelInputs in = inputs();
        LabelCompose::setWeighed(in, layer->isUpper(), grams);
        writeControls(in);
    }
    showWeightDeviation();
}

// weighed() goes out last, when weight and warning are in the controls, and also after an attempt
// that gave no weight.
void TLabelInputPanel::sbtWeighingClick(QAbstractButton* sender) {
    weighLayer(sender);
    showWeightDeviation();
    emit weighed();
}

// Going through click() respects the button's enabled state, so a key cannot weigh a layer whose
// button is disabled.
void TLabelInputPanel::weighingKey(bool upper) {
    if (upper)
        upperWeighingButton()->click();
    else if (lowerLayerShown())
        lowerWeighingButton()->click();
}

// Setting the date it already has emits no signal, so the check against today is called
// explicitly.
void TLabelInputPanel::setProdDate(const QDate& date) {
    dtpProdDate->setDate(date);
    dtpProdDateChange();
}

void TLabelInputPanel::dtpProdDateChange() {
    // Any other day counts, past or future. The clock is read only when this runs, so a date left
    // standing over midnight turns red at the next call.
    const bool notToday = dtpProdDate->date() != QDate::currentDate();
    lbDateWarning->setVisible(notToday);
    QPalette palette = dtpProdDate->palette();
    palette.setColor(QPalette::Base, notToday ? QColor(Qt::red) : QPalette().color(QPalette::ToolTipBase));
    dtpProdDate->setPalette(palette);
}
