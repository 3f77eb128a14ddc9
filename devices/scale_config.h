#pragma once

// The weighing settings in the configuration store and the serial parameters built from them.

#include "devices/comm_utils.h"

#include <QString>
#include <QStringList>

namespace ScaleConfig {

inline const QString PortKey = QStringLiteral("称重设置.通信.串口");
inline const QString BaudRateKey = QStringLiteral("称重设置.通信.速率");
inline const QString DataBitsKey = QStringLiteral("称重设置.通信.数据位");
inline const QString ParityKey = QStringLiteral("称重设置.通信.校验位");
inline const QString StopBitsKey = QStringLiteral("称重设置.通信.停止位");
inline const QString ScaleModelKey = QStringLiteral("称重设置.电子秤.品牌型号");
inline const QString MinDeviationKey = QStringLiteral("称重设置.纸管克重偏差范围.最小");
inline const QString MaxDeviationKey = QStringLiteral("称重设置.纸管克重偏差范围.最大");
inline const QString TubeCountKey = QStringLiteral("称重设置.纸管克重核验.纸管数量");

inline const QString DefaultBaudRate = QStringLiteral("9600");
inline const QString DefaultDataBits = QStringLiteral("8位");
inline const QString DefaultParity = QStringLiteral("无");
inline const QString DefaultStopBits = QStringLiteral("1位");
inline const QString DefaultScaleModel = QStringLiteral("上海友声BT-3000");
constexpr int DefaultMinDeviation = -3;
constexpr int DefaultMaxDeviation = 10;
constexpr int DefaultTubeCount = 4;

const QStringList& baudRates();
const QStringList& dataBitsChoices();
const QStringList& parityChoices();
const QStringList& stopBitsChoices();
const QStringList& scaleModels();

// The serial parameters of the stored settings. Lenient: a rate, data-bits or stop-bits text that is
// not a number gives 9600, 8 or 1. Strict: such a text raises AppError.
TCommParams commParams(bool strict = false);

// The number of tubes weighed together; the default when the stored text is not a number or
// below one, so an average is always defined.
int tubeCount();

} // namespace ScaleConfig
