#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// The main window's private messages, posted to it as events of these types and numbered from the
// first user event. The connection messages (User+2 to User+5) are the ERP module's and live in
// erp/db_messages.h; the card reader's message is in devices/.
inline constexpr QEvent::Type WM_START_CONNECT = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type WM_PROGRESS = QEvent::Type(QEvent::User + 7);

// Progress of a download or upload, in percent; -1 takes the progress bar away.
class TProgressEvent : public QEvent {
public:
    explicit TProgressEvent(int percent) : QEvent(WM_PROGRESS), percent(percent) {}
    const int percent;
};

// Safe from any thread: the receiver handles it on its own thread.
inline void postProgress(QObject* receiver, int percent) {
    QCoreApplication::postEvent(receiver, new TProgressEvent(percent));
}
