#include "erp/connecting_thread.h"

#include "app/app_logger.h"
#include "erp/db_messages.h"
#include "erp/sql_connection.h"

#include <QCoreApplication>

#include <exception>

TConnectingThread::TConnectingThread(const QList<TSQLConnection*>& connections, QObject* receiver,
                                     std::function<void(const QString&)> onFailed,
                                     std::function<void()> onConnected)
    : m_connections(connections), m_receiver(receiver), m_onFailed(std::move(onFailed)),
      m_onConnected(std::move(onConnected)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TConnectingThread::post(int type) {
    // The receiver (the main window) outlives the connection attempt.
    if (QObject* receiver = m_receiver.data())
        QCoreApplication::postEvent(receiver, new QEvent(QEvent::Type(type)));
}

void TConnectingThread::run() {
    post(WM_DB_CONNECTING);
    TSQLConnection* current = nullptr;
    try {
        for (TSQLConnection* connection : m_connections) {
            current = connection;
            connection->Open();
        }
    } catch (const std::exception& e) {
        const QString error = formatText(QStringLiteral("数据库[%s]连接失败：%s"),
                                         {current ? current->Name : QString(), QString::fromUtf8(e.what())});
        if (m_onFailed)
            m_onFailed(error);
        AppLog().Error(error);
        post(WM_DB_CONNECT_FAILED);
        return;
    }
    post(WM_DB_CONNECTED);
    if (m_onConnected) {
        try {
            m_onConnected();
        } catch (const std::exception& e) {
            AppLog().ErrorFmt(QStringLiteral("数据库连接后调用回调函数失败：%s"),
                              QString::fromUtf8(e.what()));
        } catch (...) {
            AppLog().ErrorFmt(QStringLiteral("数据库连接后调用回调函数失败：%s"), QStringLiteral("未知错误"));
        }
    }
}
