/*
 * Shared helpers for building windows, updating their edits and showing that they are busy.
 */
#include "app/widget_kit.h"

#include <QApplication>
#include <QLineEdit>
#include <QToolButton>

QToolButton* makeSpeedButton(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = named(new QToolButton(parent), name);
    button->setText(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

void setTextIfChanged(QLineEdit* edit, const QString& text) {
    // Even an equal text would make setText() clear the selection and undo history.
    if (edit->text() != text)
        edit->setText(text);
}

WaitCursor::WaitCursor() {
    // Qt stacks override cursors, so scopes may nest: each destructor pops one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor() {
    QApplication::restoreOverrideCursor();
}
