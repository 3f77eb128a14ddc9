/*
 * Draws the cells of the user grid and turns clicks, keys and editor input into changes of that
 * grid. Painting keeps no state of its own: it asks the grid on each call whether the row has a
 * user, is marked or is modified, and picks a look by column. Edits go back by two routes, names
 * and check boxes through the model's setData, departments and the two button columns through the
 * grid's own methods. The pick list has to be set before a department editor opens, and
 * m_openEditor remembers the latest editor so that commitOpenEditor can finish it from outside.
 */
#include "users/user_man_delegate.h"

#include "users/privilege.h"
#include "users/user_man_grid.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QColor MarkedText(0x66, 0x66, 0x66);
const QColor MarkedSelectedText(0xCC, 0xCC, 0xCC);
const QColor MarkRed(Qt::red);
const QColor RestoreGreen(Qt::green);
constexpr int Inset = 3;

// An option may come without a widget, and the application's style then stands in for the
// widget's.
QStyle* styleOf(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

TUserGridDelegate::TUserGridDelegate(TUserGrid* grid, QObject* parent)
    : QStyledItemDelegate(parent), m_grid(grid) {}

// The two containers run in parallel: entry i of lines is the text for entry i of nodes.
// setEditorData turns a node into a position and setModelData turns the position back into a node,
// so both need the same order and length. A combo box that is already open keeps the lines it was
// filled with, so finish it before changing the list.
void TUserGridDelegate::setPickList(const QStringList& lines, const std::vector<TDept*>& nodes) {
    m_lines = lines;
    m_nodes = nodes;
}

void TUserGridDelegate::commitOpenEditor() {
    if (!m_openEditor)
        return;
    // The member is cleared before the signals go out, so a nested call made while they are
    // handled finds nothing open and returns. The commit has to come before the close, because the
    // value is read from the editor widget.
    QWidget* editor = m_openEditor;
    m_openEditor = nullptr;
    emit commitData(editor);
    emit closeEditor(editor);
}

// ---- painting

void TUserGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const int row = index.row();
    const int column = index.column();
    if (column == 0) {
        paintFixedCell(painter, option, index);
        return;
    }
    const bool buttonColumn = column == m_grid->colDelete || column == m_grid->colRestore;
    // A row without a user is a placeholder: it gets plain boxes and empty buttons, and none of
    // the marked or modified styling below.
    if (!m_grid->rowUser(row)) {
        if (m_grid->isPrivColumn(column))
            paintCheckBox(painter, option, index);
        else if (buttonColumn)
            paintButton(painter, option, QString());
        else
            QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    const bool marked = m_grid->rowMarkedDelete(row);
    const bool modified = m_grid->rowModified(row);
    const bool selected = option.state & QStyle::State_Selected;
    // Font and pen are changed below. Without this save and the restore at the end they would
    // carry over into the cells painted next.
    painter->save();
    if (column == m_grid->colCard || column == m_grid->colName || column == m_grid->colDept) {
        painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        // A marked row also counts as modified, since rowModified tests the delete cell, so its
        // text comes out both bold and italic.
        QFont font = option.font;
        font.setBold(modified);
        font.setItalic(marked);
        painter->setFont(font);
        if (marked)
            painter->setPen(selected ? MarkedSelectedText : MarkedText);
        else
            painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // The department is named by its node: the pick list's indentation is not part of the name.
        QString text;
        if (column == m_grid->colDept)
            text = m_grid->rowDept(row) ? m_grid->rowDept(row)->Name : QString();
        else
            text = m_grid->cell(row, column).trimmed();
        const Qt::Alignment horizontal = column == m_grid->colCard ? Qt::AlignHCenter : Qt::AlignLeft;
        // The inset is taken off on all four sides: a cell of 100 by 20 pixels leaves 94 by 14 for
        // the text.
        painter->drawText(option.rect.adjusted(Inset, Inset, -Inset, -Inset),
                          int(horizontal | Qt::AlignVCenter), text);
    } else if (m_grid->isPrivColumn(column)) {
        paintCheckBox(painter, option, index);
    } else if (column == m_grid->colDelete) {
        paintButton(painter, option, QString());
        if (marked) {
            const QRect mark = option.rect.adjusted(Inset, Inset, -Inset, -Inset);
            painter->fillRect(mark, MarkRed);
            QFont font = option.font;
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(Qt::white);
            painter->drawText(mark, Qt::AlignCenter, m_grid->cell(row, column));
        }
    } else if (column == m_grid->colRestore) {
        paintButton(painter, option, QString());
        if (modified)
            painter->fillRect(option.rect.adjusted(Inset, Inset, -Inset, -Inset), RestoreGreen);
    }
    // The line is drawn last so that it lies over text and check boxes. It runs from edge to edge,
    // so the pieces of neighbouring cells join into one stroke. With the default titles it covers
    // columns 2 to 9; a cell with top 40 and height 25 gets it at 40 + 12 = 52.
    if (marked && column > m_grid->colDelete && column != m_grid->colRestore) {
        painter->setPen(QPen(MarkRed, 1));
        const int middle = option.rect.top() + option.rect.height() / 2;
        painter->drawLine(option.rect.left(), middle, option.rect.right(), middle);
    }
    painter->restore();
}

void TUserGridDelegate::paintFixedCell(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionHeader header;
    header.rect = option.rect;
    header.palette = option.palette;
    header.fontMetrics = option.fontMetrics;
    header.state = QStyle::State_Enabled;
    header.orientation = Qt::Vertical;
    header.section = index.row();
    // The trailing space keeps the right-aligned row number off the cell's edge.
    header.text = index.data().toString() + QStringLiteral(" ");
    header.textAlignment = Qt::AlignRight | Qt::AlignVCenter;
    // The header drawing puts back a clip region of its own, which clips every later cell away
    // when the painter had none.
    painter->save();
    styleOf(option)->drawControl(QStyle::CE_Header, &header, painter, option.widget);
    painter->restore();
}

void TUserGridDelegate::paintCheckBox(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    const QVariant state = index.data(Qt::CheckStateRole);
    // A cell that holds neither the ticked nor the unticked text has no check state and shows only
    // its background.
    if (!state.isValid())
        return;
    QStyle* style = styleOf(option);
    QStyleOptionButton box;
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, option.widget);
    // Centres the indicator by hand. For a cell from x = 100 to 139 the centre is 119, and an
    // indicator 13 pixels wide starts at 119 - 6 = 113.
    box.rect = QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
    box.palette = option.palette;
    box.state = QStyle::State_Enabled | (state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
}

void TUserGridDelegate::paintButton(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QString& text) const {
    QStyleOptionButton button;
    button.rect = option.rect.adjusted(1, 1, -1, -1);
    button.palette = option.palette;
    button.fontMetrics = option.fontMetrics;
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.text = text;
    styleOf(option)->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

// ---- editing

QWidget* TUserGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QWidget* editor = nullptr;
    if (index.column() == m_grid->colDept) {
        // A drop-down list without free text: a department is one of the tree's nodes or none.
        auto* combo = new QComboBox(parent);
        combo->setEditable(false);
        combo->addItems(m_lines);
        // The signals are not const but this method is, hence the cast. activated fires on a
        // choice by the user and not on setCurrentIndex, so loading the current department in
        // setEditorData does not commit and close the editor at once.
        auto* self = const_cast<TUserGridDelegate*>(this);
        connect(combo, &QComboBox::activated, self, [self, combo] {
            emit self->commitData(combo);
            emit self->closeEditor(combo);
        });
        editor = combo;
    } else {
        editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The name column holds as many characters as yt_worker.worker_name.
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setMaxLength(OperatorNameMaxLength);
    }
    // Only the latest editor is remembered; the member is mutable because Qt declares this method
    // const.
    m_openEditor = editor;
    return editor;
}

void TUserGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // The position of the row's node is the combo index: with nodes A, B, C and a row in C it
        // is 2. A row without a department, or with one not in the list, gives -1 and an empty
        // selection.
        const auto it = std::find(m_nodes.begin(), m_nodes.end(), m_grid->rowDept(index.row()));
        combo->setCurrentIndex(it == m_nodes.end() ? -1 : int(it - m_nodes.begin()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void TUserGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
    // The department bypasses model->setData, which takes only names and check states, because the
    // row needs the node as well as the text. An index of -1 detaches the department.
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const int line = combo->currentIndex();
        if (line >= 0 && line < int(m_nodes.size()))
            m_grid->setRowDept(index.row(), m_nodes[size_t(line)], m_lines.value(line));
        else
            m_grid->setRowDept(index.row(), nullptr);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void TUserGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void TUserGridDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // The base class deletes the editor later, not at once, so the guarded pointer would stay set
    // for a while. The comparison keeps a newer editor from being forgotten when an older one is
    // destroyed.
    if (editor == m_openEditor)
        m_openEditor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}

bool TUserGridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int row = index.row();
    const int column = index.column();
    const bool check = m_grid->isPrivColumn(column);
    const bool button = column == m_grid->colDelete || column == m_grid->colRestore;
    // Returning false leaves the event to the view, so selecting cells and opening editors work as
    // usual in the other columns and on placeholders.
    if (!m_grid->rowUser(row) || !(check || button))
        return false;

    bool act = false;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        // Each click of a double click has acted already.
        return true;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Acting on release lets the user cancel by moving out of the cell before letting go.
        act = mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint());
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        act = key == Qt::Key_Space || key == Qt::Key_Select;
        break;
    }
    default:
        return false;
    }
    if (!act)
        return false;
    if (check) {
        // The new state is the opposite of the one the model reports. A missing state converts to
        // 0, which is unchecked, so the first click ticks the box.
        const bool held = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, held ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    if (column == m_grid->colDelete)
        m_grid->toggleDeleteMark(row);
    else
        m_grid->restoreRow(row);
    return true;
}
