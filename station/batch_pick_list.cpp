/*
 * Filters batch numbers by the text of an edit and handles that edit's keys from an event filter,
 * so the list itself needs no focus. Focus entering the edit fetches the numbers into m_numbers;
 * later text changes rebuild the rows from that stored list without asking again. Keys go through
 * edCyNoKeyDown first and are consumed when it returns true. Enter and a click both end by hiding
 * the list and then calling confirmed, if it is set.
 */
#include "station/batch_pick_list.h"

#include "app/error_report.h"

#include <QKeyEvent>
#include <QLineEdit>

TBatchPickList::TBatchPickList(QLineEdit* edit, QWidget* parent) : QListWidget(parent), m_edit(edit) {
    setObjectName(QStringLiteral("lbxCyNo"));
    // A click on a row leaves the caret in the edit.
    setFocusPolicy(Qt::NoFocus);
    hide();
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { filter(); });
    connect(this, &QListWidget::itemClicked, this, [this] { guarded([this] { lbxCyNoClick(); }); });
}

void TBatchPickList::edCyNoEnter() {
    if (!numbers)
        return;
    m_numbers = numbers();
    filter();
}

void TBatchPickList::filter() {
    const QString typed = m_edit->text();
    // Clearing also drops the current row, so the first Down goes from -1 to row 0. An empty edit
    // then lists every number.
    clear();
    for (const QString& number : m_numbers)
        if (number.startsWith(typed, Qt::CaseSensitive))
            addItem(number);
}

void TBatchPickList::showUnderEdit() {
    // Floats over the whole window, so that the group of the edit does not clip it.
    QWidget* host = m_edit->window();
    // The geometry below is in window coordinates, so the window must be the parent before it is
    // set. setParent also hides the widget, hence the show at the end.
    if (parentWidget() != host)
        setParent(host);
    const QPoint below = m_edit->mapTo(host, QPoint(0, m_edit->height() + 1));
    const int rowHeight = fontMetrics().height() + 2;
    setGeometry(below.x(), below.y(), m_edit->width(), rowHeight * Rows + 2 * frameWidth());
    show();
    raise();
}

bool TBatchPickList::edCyNoKeyDown(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A row counts while the list is visible; after Escape the typed text stands. setText can
        // run filter through textChanged and delete the rows, so item must not be used after it.
        if (const QListWidgetItem* item = currentItem(); item && isVisible())
            m_edit->setText(item->text());
        hide();
        if (confirmed)
            confirmed(true);
        return true;
    }
    if (key == Qt::Key_Escape) {
        hide();
        return true;
    }
    if (isHidden())
        showUnderEdit();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && key == Qt::Key_Backspace) {
        // With AB12 and the caret after B, this leaves 12. setText puts the caret at the end, so
        // it is moved back to 0.
        m_edit->setText(m_edit->text().mid(m_edit->cursorPosition()));
        m_edit->setCursorPosition(0);
        return true;
    }
    if (ctrl && key == Qt::Key_Delete) {
        m_edit->setText(m_edit->text().left(m_edit->cursorPosition()));
        m_edit->end(false);
        return true;
    }
    // Rows are chosen with the arrow keys while the caret stays in the edit.
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        const int row = currentRow() + (key == Qt::Key_Down ? 1 : -1);
        if (row >= 0 && row < count())
            setCurrentRow(row);
        return true;
    }
    return false;
}

void TBatchPickList::lbxCyNoClick() {
    const QListWidgetItem* item = currentItem();
    if (!item)
        return;
    m_edit->setText(item->text());
    hide();
    if (confirmed)
        confirmed(false);
}

bool TBatchPickList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit) {
        if (event->type() == QEvent::FocusIn)
            guarded([this] { edCyNoEnter(); });
        if (event->type() == QEvent::KeyPress) {
            bool consumed = false;
            guarded([&] { consumed = edCyNoKeyDown(static_cast<QKeyEvent*>(event)); });
            if (consumed)
                return true;
        }
    }
    return QListWidget::eventFilter(watched, event);
}
