#pragma once

#include "app/app_logger.h"

#include <QString>

// The log text written since the mark: the lines logged after it, also once the log has reached its
// cap and drops its oldest lines.
class LogMark {
public:
    LogMark() : m_first(AppLog().nextLineNumber()) {}
    QString text() const { return AppLog().linesFrom(m_first); }

private:
    quint64 m_first;
};
