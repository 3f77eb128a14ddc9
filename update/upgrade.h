#pragma once

#include <QString>
#include <QStringList>

// The hand-off started as "-u <target> [args...]" by an older program that downloaded this one.
// True when the upgraded program has been started and this process is to end now.
bool handOffUpgrade(const QString& target, const QStringList& passOn);
