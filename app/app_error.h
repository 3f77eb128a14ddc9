#pragma once

#include <QString>

#include <stdexcept>

// An error with a text meant for the operator. Handlers that have no message of their own show
// text() in a message box; the window stays usable.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};
