#pragma once

#include <QList>
#include <QPointer>
#include <QThread>

#include <functional>

class TSQLConnection;

// Opens connections away from the main thread and tells a receiver how it went, by posted events:
// WM_DB_CONNECTING first, then WM_DB_CONNECTED or WM_DB_CONNECT_FAILED. On failure `onFailed`
// receives the error text before the failure is posted; after success `onConnected` runs on this
// thread. The thread deletes itself when done.
class TConnectingThread : public QThread {
    Q_OBJECT
public:
    TConnectingThread(const QList<TSQLConnection*>& connections, QObject* receiver,
                      std::function<void(const QString&)> onFailed, std::function<void()> onConnected);

protected:
    void run() override;

private:
    void post(int type);

    QList<TSQLConnection*> m_connections;
    QPointer<QObject> m_receiver;
    std::function<void(const QString&)> m_onFailed;
    std::function<void()> m_onConnected;
};
