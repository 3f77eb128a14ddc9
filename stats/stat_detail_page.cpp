/*
 * Builds the page that lists single print records and lets their statistics flags be ticked and
 * saved. The type and flag filters only emit refreshRequested; the list itself is loaded when
 * queryDetail is called with a filter. The machine filter works on the loaded records without a
 * new query. Ticks go through the delegate into the model, and changedFlagsChanged switches the
 * save button. Saving writes to the database first, then tells the dataset, then emits
 * statFlagsSaved.
 */
#include "stats/stat_detail_page.h"

#include "app/error_report.h"
#include "app/widget_kit.h"
#include "stats/detail_dataset.h"
#include "stats/grid_rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Paints the grid's rows as the flags ask (see TDetailDataset's roles) and its two flag columns as
// check boxes in the middle of the cell; a click anywhere in a "纳入统计" cell ticks it.
class TDetailGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Cells without a check state take the base path with the untouched option, because the base
    // paint calls initStyleOption itself and so reaches the override below. Check cells are drawn
    // in two passes, the box last; otherwise the item's background would cover it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QVariant check = index.data(Qt::CheckStateRole);
        if (!check.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        QStyleOptionViewItem box = opt;
        // Measured while opt still has HasCheckIndicator, since the style lays out an indicator
        // only for items that have one. The flag is cleared afterwards so that CE_ItemViewItem
        // does not draw a second box at the usual place.
        box.rect = checkRect(opt);
        box.state &= ~(QStyle::State_On | QStyle::State_Off);
        box.state |= check.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        opt.text.clear();
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, opt.widget);
    }

    // Replaces the base handling, which accepts a click only on the indicator's usual rectangle,
    // while this box is painted elsewhere. Returning false leaves the event to the view.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            const auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint()))
                return false;
            break;
        }
        case QEvent::MouseButtonDblClick:
            // The double click's second press would tick the box back.
            return true;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
            break;
        }
        default:
            return false;
        }
        // Checked becomes Unchecked, anything else becomes Checked. A change the model refuses
        // counts as not handled.
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

protected:
    // Styles take the text colour of selected items from HighlightedText, not from the foreground
    // role, so a row's own colour would be lost on selection; the dataset supplies a second colour
    // for that case.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant selected = index.data(TDetailDataset::SelectedForegroundRole);
        if (selected.isValid() && (option->state & QStyle::State_Selected))
            option->palette.setColor(QPalette::HighlightedText, selected.value<QColor>());
    }

private:
    // Takes only the size from the style and centres it: a 13 by 13 indicator in a 60 by 20 cell
    // at (0, 0) is centred on (29, 9), which puts its top left corner at (23, 3).
    static QRect checkRect(const QStyleOptionViewItem& opt) {
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        const QRect r = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
        QRect centred(QPoint(0, 0), r.size());
        centred.moveCenter(opt.rect.center());
        return centred;
    }
};

// Radio buttons with the same parent exclude each other, so no button group is needed while they
// all belong to one choice. A second, independent choice on the page would need a QButtonGroup.
QRadioButton* radio(const QString& name, const QString& caption, QWidget* parent) {
    auto* rb = new QRadioButton(caption, parent);
    rb->setObjectName(name);
    return rb;
}

} // namespace

TStatDetailPage::TStatDetailPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tsDetail"));
    rbAllTypesDetail = radio(QStringLiteral("rbAllTypesDetail"), QStringLiteral("包覆和倒筒内标签"), this);
    rbAllTypesDetail->setChecked(true);
    rbOnlyBFDetail = radio(QStringLiteral("rbOnlyBFDetail"), QStringLiteral("仅包覆内标签"), this);
    rbOnlyDTDetail = radio(QStringLiteral("rbOnlyDTDetail"), QStringLiteral("仅倒筒内标签"), this);
    chbOnlyStatRec = new QCheckBox(QStringLiteral("仅显示需要纳入统计的记录"), this);
    chbOnlyStatRec->setObjectName(QStringLiteral("chbOnlyStatRec"));
    sbtSaveChangedStatFlag =
        makeSpeedButton(QStringLiteral("sbtSaveChangedStatFlag"), QStringLiteral("保存变动的统计标志"), this);
    sbtSaveChangedStatFlag->setEnabled(false);
    auto* lbMachineNum = new QLabel(QStringLiteral("机台号筛选"), this);
    leMachineNum = new QLineEdit(this);
    leMachineNum->setObjectName(QStringLiteral("leMachineNum"));
    leMachineNum->setClearButtonEnabled(true);
    lbMachineNum->setBuddy(leMachineNum);
    sbtExportDetail = makeSpeedButton(QStringLiteral("sbtExportDetail"), QStringLiteral("导出"), this);
    sbtExportDetail->setToolTip(QStringLiteral("把列表按显示的样子导出为CSV文件"));

    DetailDataset = new TDetailDataset(this);
    DetailDataset->setObjectName(QStringLiteral("DetailDataset"));
    sgDetail = new QTableView(this);
    sgDetail->setObjectName(QStringLiteral("sgDetail"));
    // When nothing was found (or the machine filter leaves nothing) the grid lists one empty row.
    sgDetail->setModel(new TGridRows(DetailDataset, this));
    sgDetail->setItemDelegate(new TDetailGridDelegate(sgDetail));
    sgDetail->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgDetail->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDetail->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDetail->setWordWrap(false);
    sgDetail->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    sgDetail->verticalHeader()->setDefaultSectionSize(sgDetail->fontMetrics().height() + 6);
    sgDetail->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // setSortingEnabled sorts at once by the header's current indicator, so the indicator is set
    // to -1 (no column) first; otherwise the list would start out sorted by a column nobody chose.
    sgDetail->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    sgDetail->setSortingEnabled(true);
    // Needs the model set above, as the header ignores widths for sections it does not have. A
    // width of 0 marks a column that stays in the model but is not shown.
    for (int c = 0; c < TDetailDataset::ColumnCount; ++c) {
        if (TDetailDataset::width(c) == 0)
            sgDetail->setColumnHidden(c, true);
        else
            sgDetail->setColumnWidth(c, TDetailDataset::width(c));
    }

    auto* filters = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(rbAllTypesDetail), static_cast<QWidget*>(rbOnlyBFDetail),
                       static_cast<QWidget*>(rbOnlyDTDetail), static_cast<QWidget*>(chbOnlyStatRec),
                       static_cast<QWidget*>(sbtSaveChangedStatFlag), static_cast<QWidget*>(lbMachineNum),
                       static_cast<QWidget*>(leMachineNum)})
        filters->addWidget(w);
    filters->addStretch(1);
    filters->addWidget(sbtExportDetail);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(sgDetail, 1);

    // clicked comes once per user action, whereas toggled would fire for the radio button that
    // goes off and for the one that goes on, asking for two refreshes.
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(rbAllTypesDetail), static_cast<QAbstractButton*>(rbOnlyBFDetail),
          static_cast<QAbstractButton*>(rbOnlyDTDetail), static_cast<QAbstractButton*>(chbOnlyStatRec)})
        connect(b, &QAbstractButton::clicked, this, &TStatDetailPage::refreshRequested);
    connect(leMachineNum, &QLineEdit::textChanged, this, [this] { leMachineNumChange(); });
    connect(DetailDataset, &TDetailDataset::changedFlagsChanged, this,
            [this](bool any) { sgDetailCheckboxToggled(any); });
    connect(sbtSaveChangedStatFlag, &QToolButton::clicked, this,
            guardedSlot([this] { sbtSaveChangedStatFlagClick(); }));
    connect(sbtExportDetail, &QToolButton::clicked, this, &TStatDetailPage::exportRequested);
}

// The times are passed on as picked; StatPeriod::boundsOf rounds them to whole minutes when the
// query is bound.
TStatFilter TStatDetailPage::filter(const QDateTime& from, const QDateTime& to) const {
    TStatFilter f;
    f.from = from;
    f.to = to;
    f.kind = rbOnlyBFDetail->isChecked()   ? TLabelKind::Covering
             : rbOnlyDTDetail->isChecked() ? TLabelKind::Rewinding
                                           : TLabelKind::All;
    f.onlyStatRecords = chbOnlyStatRec->isChecked();
    return f;
}

// The query runs before the grid is touched: if it throws, the old list stays and painting has not
// been switched off.
void TStatDetailPage::queryDetail(const TStatFilter& filter) {
    QVector<TDetailRecord> records = queryDetailRecords(filter);
    sgDetail->setUpdatesEnabled(false);
    DetailDataset->setRecords(std::move(records));
    sgDetail->setUpdatesEnabled(true);
}

void TStatDetailPage::leMachineNumChange() {
    DetailDataset->setMachineFilter(leMachineNum->text());
}

void TStatDetailPage::sgDetailCheckboxToggled(bool anyChanged) {
    sbtSaveChangedStatFlag->setEnabled(anyChanged);
}

// saveStatFlags throws on failure, so acceptSaved and the signal are reached only once the flags
// are stored. One list serves all three steps, so exactly what was written is accepted and
// reported.
void TStatDetailPage::sbtSaveChangedStatFlagClick() {
    const QVector<TStatFlagChange> changes = DetailDataset->changedFlags();
    if (changes.isEmpty())
        return;
    saveStatFlags(changes);
    DetailDataset->acceptSaved(changes);
    emit statFlagsSaved(changes);
}
