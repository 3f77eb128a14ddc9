#include "update/upgrade.h"

#include "app/app_logger.h"

bool handOffUpgrade(const QString& target, const QStringList& passOn) {
    // Self-update is not part of this build yet: nothing is copied, the start goes on normally.
    AppLog().InfoFmt(QStringLiteral("升级交接未执行：%s %s"), target, passOn.join(QLatin1Char(' ')));
    return false;
}
