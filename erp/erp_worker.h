#pragma once

#include "app/work_thread.h"

// The thread that talks to the ERP server for the station. The window's connection is used on this
// thread alone: a statement the window's code runs is carried out here while the window waits
// without freezing, and background work (keep-alive, writing journalled print records) is queued
// here without any wait. One piece of work at a time, so statements of one action never interleave
// with another's.
class TErpWorker : public TWorkThread {
public:
    TErpWorker() : TWorkThread(QStringLiteral("后台数据库操作失败：%s")) {}

    void run(const std::function<void()>& work, const QString& waitText = DefaultWaitText) {
        TWorkThread::run(work, waitText);
    }

    inline static const QString DefaultWaitText = QStringLiteral("正在等待数据库服务器……");
};
