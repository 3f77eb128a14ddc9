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
