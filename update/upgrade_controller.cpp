#include "update/upgrade_controller.h"

#include "app/app_logger.h"
#include "app/error_report.h"
#include "app/process_end.h"
#include "app/prompter.h"
#include "app/window_wait.h"
#include "app/window_messages.h"
#include "station/main_window.h"
#include "station/main_top_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QCloseEvent>
#include <QCursor>
#include <QToolButton>

#include <mutex>
#include <thread>

struct TUpgradeController::Transfer {
    explicit Transfer(const TSelfUpdate& copy, QObject* receiver) : update(copy), window(receiver) {}
    TSelfUpdate update;
    std::thread thread;
    std::shared_ptr<TWaitSignal> done = TWaitSignal::create();
    // Progress goes to the window until the window's side gives the transfer up.
    std::mutex lock;
    QObject* window; // guarded by lock; null once given up
    bool ok = false;
    QString file, error;

    void progress(int percent) {
        std::lock_guard<std::mutex> hold(lock);
        if (window)
            postProgress(window, percent);
    }
    void giveUp() {
        std::lock_guard<std::mutex> hold(lock);
        window = nullptr;
    }
    // Joins the thread once it is done (at once after done->finish()); false while it still works.
    bool joinWithin(int ms) {
        if (!thread.joinable())
            return true;
        QElapsedTimer t;
        t.start();
        while (!done->finished()) {
            if (t.elapsed() >= ms)
                return false;
            QThread::msleep(10);
        }
        thread.join();
        return true;
    }
};

TUpgradeController::TUpgradeController(TfmMain& window, TSelfUpdate& update)
    : QObject(&window), m_window(window), m_update(update) {
    // Once the station is at work, the software library is asked for a new version every second.
    m_newVersionTimer.setInterval(1000);
    connect(&m_newVersionTimer, &QTimer::timeout, this, guardedSlot([this] { tmNewVerTimer(); }));
    connect(&m_window, &TfmMain::stationReady, this, [this] { m_newVersionTimer.start(); });
    if (m_window.connectionState() == TfmMain::ConnectionState::Ready)
        m_newVersionTimer.start();
    connect(m_window.topBar()->sbtUpgradeSelf, &QAbstractButton::clicked, this,
            guardedSlot([this] { sbtUpgradeSelfClick(); }));
    connect(m_window.topBar()->sbtUploadSelf, &QAbstractButton::clicked, this,
            guardedSlot([this] { sbtUploadSelfClick(); }));
    if (!m_update.canReplaceProgram())
        AppLog().InfoFmt(QStringLiteral("本程序%s不能由本用户替换（例如由软件包安装），不提供在线升级"),
                         m_update.program().path);
}

TUpgradeController::~TUpgradeController() {
    // A transfer given up at the end may still be inside the library's client: it is left behind.
    if (m_transfer && !m_transfer->joinWithin(EndWaitMs)) {
        m_transfer->thread.detach();
        noteLeftBehind(QStringLiteral("软件库的传输"));
    }
}

void TUpgradeController::tmNewVerTimer() {
    QToolButton* button = m_window.topBar()->sbtUpgradeSelf;
    if (button->isHidden()) {
        if (!m_transferRunning && m_update.newVersionAvailable()) {
            AppLog().Info(QStringLiteral("软件库中有新版本"));
            button->show();
        }
        return;
    }
    m_blinkRed = !m_blinkRed;
    button->setStyleSheet(m_blinkRed ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}

bool TUpgradeController::transferThreadRunning() const {
    return m_transfer && m_transfer->thread.joinable() && !m_transfer->done->finished();
}

bool TUpgradeController::runTransfer(const TransferWork& work, const QString& waitText, QString& file,
                                     QString& error) {
    if (m_transfer && !m_transfer->joinWithin(0)) {
        error = QStringLiteral("上一次传输尚未结束");
        return false;
    }
    auto transfer = std::make_shared<Transfer>(m_update, &m_window);
    m_transfer = transfer;
    m_transferRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_window.setEnabled(false);
    transfer->thread = std::thread([transfer, work] {
        transfer->ok = work(transfer->update, [&](int percent) { transfer->progress(percent); }, transfer->file,
                            transfer->error);
        transfer->done->finish();
    });
    bool ending = false;
    try {
        transfer->done->wait(waitText);
    } catch (const EProgramEnding&) {
        ending = true;
    }
    m_window.setEnabled(true);
    QApplication::restoreOverrideCursor();
    m_transferRunning = false;
    onTransferProgress(-1);
    if (ending) {
        transfer->giveUp();
        AppLog().Info(QStringLiteral("程序结束，软件库的传输未完成即放弃"));
        throw EProgramEnding();
    }
    transfer->thread.join();
    file = transfer->file;
    error = transfer->error;
    return transfer->ok;
}

void TUpgradeController::sbtUpgradeSelfClick() {
    if (m_transferRunning)
        return;
    QString file;
    QString error;
    const bool ok = runTransfer(
        [](TSelfUpdate& update, const TProgressCallback& progress, QString& file, QString& error) {
            return update.download(progress, file, error);
        },
        DownloadWaitText, file, error);
    if (!ok) {
        AppLog().ErrorFmt(QStringLiteral("下载新版本失败：%s"), error);
        prompter().showMessage(DownloadFailedText.arg(error), Prompter::Kind::Error);
        return;
    }
    prompter().showMessage(DownloadDoneText);
    if (!m_update.startUpgrade(file, error)) {
        // Nothing takes over: the program stays, so the station is never left without it.
        AppLog().ErrorFmt(QStringLiteral("升级进程启动失败：%s"), error);
        prompter().showMessage(UpgradeFailedText.arg(error), Prompter::Kind::Error);
        return;
    }
    // Closing ends the program; the hand-off waits for that before it replaces the program's file.
    m_window.close();
}

void TUpgradeController::sbtUploadSelfClick() {
    if (m_transferRunning)
        return;
    QString file;
    QString error;
    const QString keyFile = TSelfUpdate::releaseKeyFile(m_update.program().arguments);
    bool ok = false;
    try {
        ok = runTransfer(
            [keyFile](TSelfUpdate& update, const TProgressCallback& progress, QString&, QString& error) {
                return update.upload(progress, keyFile, error);
            },
            UploadWaitText, file, error);
    } catch (...) {
        m_window.topBar()->sbtUploadSelf->hide();
        throw;
    }
    m_window.topBar()->sbtUploadSelf->hide();
    if (ok)
        prompter().showMessage(UploadDoneText);
    else
        prompter().showMessage(UploadFailedText.arg(error), Prompter::Kind::Error);
}

void TUpgradeController::onTransferProgress(int percent) {
    // On the window's thread: shown at once, before anything that follows the transfer.
    TProgressEvent event(percent);
    QCoreApplication::sendEvent(&m_window, &event);
}
