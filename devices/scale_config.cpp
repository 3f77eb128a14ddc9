/*
 * Supplies the choice lists for the weighing settings and turns the stored texts into serial line
 * parameters. Each list is a function-local static built on the first call, so the returned
 * reference stays valid afterwards. The parameters and the tube count are read from the
 * configuration store anew on each call, so a changed setting counts from the next call on.
 */
#include "devices/scale_config.h"

#include "app/app_cfg.h"
#include "app/app_error.h"
#include "app/app_logger.h"

namespace ScaleConfig {

const QStringList& baudRates() {
    static const QStringList rates = {"1200",  "2400",  "4800",   "9600",  "19200",
                                      "38400", "57600", "115200", "256000"};
    return rates;
}

const QStringList& dataBitsChoices() {
    static const QStringList choices = {QStringLiteral("8位"), QStringLiteral("7位")};
    return choices;
}

const QStringList& parityChoices() {
    static const QStringList choices = {QStringLiteral("无"), QStringLiteral("奇校验"),
                                        QStringLiteral("偶校验")};
    return choices;
}

const QStringList& stopBitsChoices() {
    static const QStringList choices = {QStringLiteral("1位"), QStringLiteral("2位")};
    return choices;
}

const QStringList& scaleModels() {
    static const QStringList models = {DefaultScaleModel};
    return models;
}

namespace {

// The text must be a number as a whole: an empty one gives the fallback, or AppError when strict.
int toInteger(const QString& text, int fallback, bool strict) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        return value;
    if (strict)
        throw AppError(formatText(QStringLiteral("\"%s\"不是有效的整数"), {text}));
    return fallback;
}

} // namespace

TCommParams commParams(bool strict) {
    TAppConfig& cfg = AppConfig();
    TCommParams params;
    params.PortName = cfg.GetValue(PortKey);
    params.BaudRate = toInteger(cfg.GetValue(BaudRateKey), 9600, strict);
    params.StartBits = 1;
    // Only the first character counts: "8位" is cut to "8", which toInteger can read.
    params.DataBits = toInteger(cfg.GetValue(DataBitsKey).left(1), 8, strict);
    const QString parity = cfg.GetValue(ParityKey);
    // Any other text means no parity, in strict mode too.
    params.Parity = parity == QStringLiteral("奇校验") ? 1 : parity == QStringLiteral("偶校验") ? 2 : 0;
    params.StopBits = toInteger(cfg.GetValue(StopBitsKey).left(1), 1, strict);
    return params;
}

int tubeCount() {
    const int count = AppConfig().GetInt(TubeCountKey, DefaultTubeCount);
    // A stored 0 or -2 gives 4.
    return count >= 1 ? count : DefaultTubeCount;
}

} // namespace ScaleConfig
