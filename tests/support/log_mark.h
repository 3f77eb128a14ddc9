#pragma once

#include "app/app_logger.h"

#include <QString>

// The log text written since the mark.
class LogMark {
public:
    LogMark() : m_start(AppLog().buffer().size()) {}
    QString text() const { return AppLog().buffer().mid(m_start); }

private:
    qsizetype m_start;
};
