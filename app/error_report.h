#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// The one edge where errors that no handler dealt with end up: an error box through the prompt
// seam and an "[ERROR]" line in the log. The window stays usable.

// Shows the error's text (AppError's own text, else what()) as an error box and logs it.
void reportError(const std::exception& e);
// The same for an exception that is not a std::exception.
void reportUnknownError();

// Runs fn; an exception ends fn and is reported. Returns true when fn completed.
bool guarded(const std::function<void()>& fn);

// A slot that runs fn through guarded(): connect(button, &QAbstractButton::clicked, this,
// guardedSlot([this] { ... })).
template <class F> auto guardedSlot(F fn) {
    return [fn]() { guarded(fn); };
}

// The program's application object: an exception that still escapes an event handler is
// reported here instead of ending the program. Handlers use guarded(); this is the last line.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
