#pragma once

#include <QString>

class QLineEdit;
class QToolButton;
class QWidget;

// Small helpers of the windows' construction code, kept here once for every window.

// Gives a control its design name (tests and style sheets find it by that name) and returns it.
template <class W> W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// A text-only tool button with its design name: the speed buttons of the windows' button bars.
QToolButton* makeSpeedButton(const QString& name, const QString& caption, QWidget* parent);

// Writes a text only when it differs, so change handlers (mirroring) do not run for nothing.
void setTextIfChanged(QLineEdit* edit, const QString& text);

// The wait cursor over the whole program for as long as it lives: a database round trip or a query
// that blocks the window; the cursor comes back also when what it guards throws.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
