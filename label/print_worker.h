#pragma once

#include "app/work_thread.h"

// The thread that talks to the print service for the station: the printer list and the printers'
// descriptions, binding a printer, drawing and sending a job, following a job to its end and asking
// the service's job history. The service can stop answering (a hung or busy scheduler, a print
// server on the network, a spooler with a dead network printer) and its library then waits a minute
// per request; here that holds only this thread. The window waits for it without freezing and gives
// up when the service shows no sign of life for SilenceMs; the work then runs on, unobserved.
class TPrintWorker : public TWorkThread {
public:
    TPrintWorker() : TWorkThread(QStringLiteral("后台打印服务操作失败：%s")) {}

    inline static const QString WaitText = QStringLiteral("正在等待打印服务……");
    // How long the window waits for the service to answer before the action ends with a message.
    static constexpr int SilenceMs = 10000;
    // The share of the end of the program: a thread inside a request to a silent service is left.
    static constexpr int EndWaitMs = 300;
};

// The program's print worker, started on first use; stopped only at the end of the program.
TPrintWorker& printWorker();
