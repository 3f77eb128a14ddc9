/*
 * Runs the choice of machine and spindles on a covering and a rewinding page. On the covering page
 * a finished entry goes through bfMachineEntered to loadBFMachine, which checks the number, has
 * the station model load the machine and rebuilds the spindle tree. The machine itself lives in
 * the station model; the tree holds the ticks, and the list and count are redrawn from it. Signals
 * tell the owner when a lookup starts, when a sheet is loaded and when an entry is done.
 */
#include "station/machine_panel.h"

#include "app/app_cfg.h"
#include "app/error_report.h"
#include "app/prompter.h"
#include "station/dt_machine_page.h"
#include "station/label_inputs.h"
#include "records/print_record.h"
#include "station/spindle_tree.h"
#include "station/station_data.h"
#include "station/station_model.h"
#include "station/upper_case_validator.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Root caption of the spindle tree whenever there is no machine number to show.
const QString NoMachineText = QStringLiteral("<无包覆机台号>");

// The spindle count travels in the "Tag" property, which setCountButtons compares and
// countButtonChosen reads back, so the caption can be worded freely.
QRadioButton* makeCountButton(const QString& name, const QString& caption, int tag, QWidget* parent) {
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(name);
    button->setProperty("Tag", tag);
    return button;
}

QLabel* makeHint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

TMachinePanel::TMachinePanel(TStationModel& station, QWidget* parent)
    : QGroupBox(QStringLiteral("机台及锭位"), parent), m_station(station) {
    setObjectName(QStringLiteral("gbxMachineSpindles"));
    // Must come before createBFPage, which hands the model to the tree view.
    m_tree = new TSpindleTree(this);

    pcMachineSpindles = new QTabWidget(this);
    pcMachineSpindles->setObjectName(QStringLiteral("pcMachineSpindles"));
    tsBFMachine = createBFPage();
    tsDTMachine = new TDTMachinePage(this);
    pcMachineSpindles->addTab(tsBFMachine, QStringLiteral("包覆机"));
    pcMachineSpindles->addTab(tsDTMachine, QStringLiteral("倒筒机"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMachineSpindles);

    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged.
    connect(pcMachineSpindles, &QTabWidget::currentChanged, this, &TMachinePanel::pageChanged);
    connect(leBFMachineNum, &QLineEdit::editingFinished, this, guardedSlot([this] { bfMachineEntered(); }));
    // clicked rather than toggled: setCountButtons checks buttons from code, and that must not be
    // taken for an operator's choice and rebuild the tree.
    for (QRadioButton* button : countButtons())
        connect(button, &QRadioButton::clicked, this,
                guardedSlot([this, button] { countButtonChosen(button); }));
    connect(m_tree, &TSpindleTree::selectionChanged, this, guardedSlot([this] { updateSelectedSpindles(); }));
    // A reset makes the view forget which nodes were open. The view connected to this signal
    // earlier, in setModel, and slots run in order of connection, so the nodes are expanded after
    // the view has dropped its old state.
    connect(m_tree, &QAbstractItemModel::modelReset, this, [this] { expandAsBuilt(); });
    connect(sbtAltLeftSide, &QToolButton::clicked, this,
            guardedSlot([this] { sbtAltSideClick(QStringLiteral("L侧")); }));
    connect(sbtAltRightSide, &QToolButton::clicked, this,
            guardedSlot([this] { sbtAltSideClick(QStringLiteral("R侧")); }));
}

TMachinePanel::~TMachinePanel() = default;

const TErpBFMachine& TMachinePanel::machine() const {
    return m_station.machine();
}

QWidget* TMachinePanel::createBFPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsBFMachine"));

    auto* lbNum = new QLabel(QStringLiteral("机台号 BF"), page);
    leBFMachineNum = new QLineEdit(page);
    leBFMachineNum->setObjectName(QStringLiteral("leBFMachineNum"));
    leBFMachineNum->setValidator(new TUpperCaseValidator(leBFMachineNum));
    // "BF" and the number must fit the record's machine column.
    leBFMachineNum->setMaxLength(PrintRecordLimits::MachineNum - 2);
    lbNum->setBuddy(leBFMachineNum);
    auto* hint = makeHint(QStringLiteral("输完机台号后请按 ENTER 键"), page);

    rb256 = makeCountButton(QStringLiteral("rb256"), QStringLiteral("256锭"), 256, page);
    rb288 = makeCountButton(QStringLiteral("rb288"), QStringLiteral("288锭"), 288, page);
    rb312 = makeCountButton(QStringLiteral("rb312"), QStringLiteral("312锭"), 312, page);
    rb192 = makeCountButton(QStringLiteral("rb192"), QStringLiteral("192/190锭"), 192, page);

    tvSpindles = new QTreeView(page);
    tvSpindles->setObjectName(QStringLiteral("tvSpindles"));
    tvSpindles->setModel(m_tree);
    tvSpindles->setHeaderHidden(true);
    tvSpindles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvSpindles->setSelectionMode(QAbstractItemView::NoSelection);

    lbxSelectedBFSpindles = new QListWidget(page);
    lbxSelectedBFSpindles->setObjectName(QStringLiteral("lbxSelectedBFSpindles"));
    lbxSelectedBFSpindles->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lbxSelectedBFSpindles->setStyleSheet(
        QStringLiteral("QListWidget { color: #00FF00; background-color: #404040; }"));
    lbxSelectedBFSpindles->setSelectionMode(QAbstractItemView::NoSelection);
    lbxSelectedBFSpindles->hide();

    lbCheckedCount = new QLabel(QStringLiteral("已选中0锭"), page);
    lbCheckedCount->setObjectName(QStringLiteral("lbCheckedCount"));
    QFont underlined = lbCheckedCount->font();
    underlined.setUnderline(true);
    lbCheckedCount->setFont(underlined);
    lbCheckedCount->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter watches for the mouse release.
    lbCheckedCount->installEventFilter(this);

    sbtAltLeftSide = new QToolButton(page);
    sbtAltLeftSide->setObjectName(QStringLiteral("sbtAltLeftSide"));
    sbtAltLeftSide->setText(QStringLiteral("反选L侧"));
    sbtAltRightSide = new QToolButton(page);
    sbtAltRightSide->setObjectName(QStringLiteral("sbtAltRightSide"));
    sbtAltRightSide->setText(QStringLiteral("反选R侧"));

    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(lbNum);
    numberRow->addWidget(leBFMachineNum, 1);
    auto* countRow = new QGridLayout;
    countRow->addWidget(rb256, 0, 0);
    countRow->addWidget(rb288, 0, 1);
    countRow->addWidget(rb312, 1, 0);
    countRow->addWidget(rb192, 1, 1);
    auto* treeRow = new QHBoxLayout;
    treeRow->addWidget(tvSpindles, 1);
    treeRow->addWidget(lbxSelectedBFSpindles, 1);
    auto* sideRow = new QHBoxLayout;
    sideRow->addWidget(lbCheckedCount);
    sideRow->addStretch(1);
    sideRow->addWidget(sbtAltLeftSide);
    sideRow->addWidget(sbtAltRightSide);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(numberRow);
    layout->addWidget(hint);
    layout->addLayout(countRow);
    layout->addLayout(treeRow, 1);
    layout->addLayout(sideRow);
    return page;
}

bool TMachinePanel::coveringPage() const {
    return pcMachineSpindles->currentWidget() == tsBFMachine;
}

void TMachinePanel::showCoveringPage() {
    pcMachineSpindles->setCurrentWidget(tsBFMachine);
}

void TMachinePanel::focusMachineNumber() {
    (coveringPage() ? leBFMachineNum : tsDTMachine->leDTMachineNum)->setFocus();
}

QList<QRadioButton*> TMachinePanel::countButtons() const {
    return {rb256, rb288, rb312, rb192};
}

// Fills only the page, machine and spindle fields and leaves the label facts in the snapshot
// alone. The number goes in as typed, without trimming or "BF".
void TMachinePanel::readInto(TLabelInputs& in) const {
    in.coveringPage = coveringPage();
    in.bfMachineNum = leBFMachineNum->text();
    in.upperSpindleIds = m_tree->upperSpindleIds();
    in.lowerSpindleIds = m_tree->lowerSpindleIds();
    tsDTMachine->readInto(in);
}

// In strict mode the operator cannot override the spindle count; setCountButtons still can, as it
// works on disabled buttons too.
void TMachinePanel::applyMode(bool strict) {
    for (QRadioButton* button : countButtons())
        button->setEnabled(!strict);
}

void TMachinePanel::setCountButtons(int spindles) {
    // Radio buttons of one parent cannot all be cleared while they are exclusive.
    for (QRadioButton* button : countButtons())
        button->setAutoExclusive(false);
    // Example: 288 checks rb288 alone. A count that matches no tag, such as 0, leaves all of them
    // unchecked.
    for (QRadioButton* button : countButtons())
        button->setChecked(button->property("Tag").toInt() == spindles);
    for (QRadioButton* button : countButtons())
        button->setAutoExclusive(true);
}

// Forgetting the last text matters: without it, typing the same number again after a reset would
// look unchanged and load nothing.
void TMachinePanel::resetMachine() {
    leBFMachineNum->clear();
    setCountButtons(0);
    m_tree->resetTree();
    m_station.forgetMachine();
    m_lastBFMachineText.clear();
}

// Lighter than resetMachine: the typed number, the count buttons and the remembered text stay,
// while the machine, its tree and the rewinding spindles are renewed.
void TMachinePanel::clearMachine() {
    m_station.forgetMachine();
    tsDTMachine->fillDTSpindles();
    m_tree->buildEmptySpindleTree(NoMachineText);
}

// editingFinished comes with Enter and again when the field loses focus, so a text already handled
// is skipped.
void TMachinePanel::bfMachineEntered() {
    const QString t = leBFMachineNum->text().trimmed();
    // A box shown during the load takes the focus and ends the editing a second time.
    if (m_busy || t == m_lastBFMachineText)
        return;
    m_busy = true;
    try {
        loadBFMachine();
    } catch (...) {
        // Without this, one failed load would leave the panel busy and deaf to further entries.
        // The text is not remembered on this path, so the same number can be tried again.
        m_busy = false;
        throw;
    }
    m_busy = false;
    // Remembered after every normal return, also for a rejected or unknown number, so its message
    // does not come back each time the field loses focus.
    m_lastBFMachineText = t;
    emit entryDone();
}

void TMachinePanel::loadBFMachine() {
    if (!m_station.data().available())
        return;
    const QString t = leBFMachineNum->text().trimmed();
    // The match may lie anywhere in the text, so a pattern that is to cover the whole number needs
    // its own anchors.
    const QRegularExpression pattern(AppConfig().GetValueDef(MachinePatternKey, DefaultMachinePattern));
    if (!pattern.match(t).hasMatch()) {
        showMessage(QStringLiteral("机台号输入错误"));
        return;
    }
    const QString number = QStringLiteral("BF") + t;
    // The machine is already there; returning now keeps the tree and its ticks.
    if (m_station.isLoaded(number))
        return;
    // Emitted before the station model replaces its machine, and only for a number that passed the
    // pattern and is not loaded yet.
    emit machineLookupStarts();
    // If the pattern admits an empty entry, an empty number is passed on instead of a bare "BF".
    if (m_station.loadMachine(t.isEmpty() ? QString() : number)) {
        setCountButtons(machine().Spindles);
        m_station.loadStartPlan();
        buildTree(m_station.sheetLoaded() ? 1 : 0);
        // Comes last, so receivers find the count buttons and the tree already set for the new
        // machine.
        if (m_station.sheetLoaded())
            emit machineSheetLoaded();
        return;
    }
    // The load failed: no count is checked, and the empty tree carries the machine's number if the
    // station model has one, else the placeholder.
    setCountButtons(0);
    m_tree->buildEmptySpindleTree(machine().Number.isEmpty() ? NoMachineText : machine().Number);
}

void TMachinePanel::buildTree(int state) {
    const TErpBFMachine& m = machine();
    const QString root = m.Number.isEmpty() ? NoMachineText : m.Number;
    // Without a machine there are no sections to build.
    m_tree->buildSpindleTree(root, m.Valid ? m.Spindles : 0, m.TypeSpindles, state);
}

// Clicks during a load are ignored, as the load sets the count itself. The new count goes to the
// station model first because buildTree reads it back from machine(): rb312 stores 312, and the
// tree is rebuilt for 312 spindles.
void TMachinePanel::countButtonChosen(QRadioButton* button) {
    if (m_busy || !button->isChecked())
        return;
    m_station.setSpindles(button->property("Tag").toInt());
    buildTree(1);
}

void TMachinePanel::expandAsBuilt() {
    for (const QModelIndex& index : m_tree->initiallyExpanded())
        tvSpindles->expand(index);
}

// The model inverts the ticks and returns the nodes to close; only the view can collapse them.
void TMachinePanel::sbtAltSideClick(const QString& side) {
    for (const QModelIndex& index : m_tree->invertSide(side))
        tvSpindles->collapse(index);
}

// The list is refilled even while hidden, so it is current when opened. clear() is needed because
// addItems appends.
void TMachinePanel::updateSelectedSpindles() {
    lbxSelectedBFSpindles->clear();
    lbxSelectedBFSpindles->addItems(m_tree->selectedSpindleIds());
    lbCheckedCount->setText(QStringLiteral("已选中%1锭").arg(m_tree->checkedCount()));
}

void TMachinePanel::lbCheckedCountClick() {
    // isHidden() reports the list's own flag, whereas isVisible() would also depend on its parents
    // being shown.
    lbxSelectedBFSpindles->setVisible(lbxSelectedBFSpindles->isHidden());
}

bool TMachinePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbCheckedCount && event->type() == QEvent::MouseButtonRelease) {
        // An event filter is not a slot and gets no guardedSlot wrapper, so the handler is guarded
        // here. The release then counts as handled; other events go on to the base class.
        guarded([this] { lbCheckedCountClick(); });
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}
