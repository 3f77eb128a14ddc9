#pragma once

#include "app/app_error.h"

// An error reported by the database server or the client library. Its text is the library's
// message, shown as it stands by the default error report.
class EDatabaseError : public AppError {
public:
    explicit EDatabaseError(const QString& text, unsigned int errorCode = 0)
        : AppError(text), m_errorCode(errorCode) {}
    // The client library's or server's error number (0 when the error is our own).
    unsigned int errorCode() const { return m_errorCode; }

private:
    unsigned int m_errorCode;
};

// Whether the error says the server cannot be reached (refused, timed out, the connection lost):
// the client library's own errors (2000-2999) and ours for a connection that is not open (0). An
// error the server answered with (a statement refused, a lock wait) is not one of them.
inline bool serverUnreachable(const EDatabaseError& e) {
    return e.errorCode() == 0 || (e.errorCode() >= 2000 && e.errorCode() < 3000);
}
