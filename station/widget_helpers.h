#pragma once

#include <QLineEdit>
#include <QString>

// Small helpers of the label windows' construction code.

// Gives a control its design name (tests and style sheets find it by that name).
template <class W> W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// Writes a text only when it differs, so change handlers (mirroring) do not run for nothing.
inline void setTextIfChanged(QLineEdit* edit, const QString& text) {
    if (edit->text() != text)
        edit->setText(text);
}
