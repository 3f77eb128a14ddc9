#pragma once

#include <QEvent>

// Messages that the ERP module posts to the main window (a QObject receiver), as events of these
// types; numbered from the first user event like the main window's own private messages, which are
// in app/window_messages.h (WM_START_CONNECT is User+1, WM_PROGRESS User+7). The events carry
// nothing else.
inline constexpr QEvent::Type WM_DB_CONNECTING = QEvent::Type(QEvent::User + 2);
inline constexpr QEvent::Type WM_DB_CONNECTED = QEvent::Type(QEvent::User + 3);
inline constexpr QEvent::Type WM_DB_CONNECT_FAILED = QEvent::Type(QEvent::User + 4);
inline constexpr QEvent::Type WM_DB_KEEPALIVE = QEvent::Type(QEvent::User + 5);
// The server answers the station's connection again after it could not be reached.
inline constexpr QEvent::Type WM_DB_BACK_ONLINE = QEvent::Type(QEvent::User + 9);
