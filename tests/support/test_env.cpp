#include "tests/support/test_env.h"

#include "app/app_cfg.h"

#include <QFile>

namespace TestEnv {

QString sourceDir() {
    return qEnvironmentVariable("TUBRIKA_SOURCE");
}
QString buildDir() {
    return qEnvironmentVariable("TUBRIKA_BUILD");
}
QString servicesDir() {
    return qEnvironmentVariable("TUBRIKA_SERVICES");
}

QString serviceValue(const QString& service, const QString& key) {
    QFile file(servicesDir() + QLatin1Char('/') + service + QLatin1Char('/') + key);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

void resetSettings(const Settings& values) {
    const QString file = AppConfig().FileName;
    FinalizeAppConfig();
    QFile::remove(file);
    for (const auto& kv : values)
        AppConfig().SetValue(kv.first, kv.second);
}

} // namespace TestEnv
