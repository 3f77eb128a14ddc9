#include "update/upgrade_controller.h"

#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/error_report.h"
#include "app/process_end.h"
#include "app/prompter.h"
#include "app/window_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <mutex>
#include <thread>

struct TUpgradeController::Transfer {
    Transfer(const TSelfUpdate& copy, TUpgradeController* receiver) : update(copy), controller(receiver) {}
    TSelfUpdate update;
    std::thread thread;
    std::shared_ptr<TWaitSignal> done = TWaitSignal::create();
    // Progress goes to the controller's thread until the controller gives the transfer up.
    std::mutex lock;
    TUpgradeController* controller; // guarded by lock; null once given up
    bool ok = false;
    QString file, error;

    // On the transfer's thread.
    void progress(int percent) {
        std::lock_guard<std::mutex> hold(lock);
        if (!controller)
            return;
        TUpgradeController* to = controller;
        const Transfer* from = this; // compared only, never used there
        QMetaObject::invokeMethod(
            to, [to, from, percent] { to->transferProgressFrom(from, percent); }, Qt::QueuedConnection);
    }
    void giveUp() {
        std::lock_guard<std::mutex> hold(lock);
        controller = nullptr;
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

TUpgradeController::TUpgradeController(TUpgradeSurface& surface, TSelfUpdate& update, QObject* parent)
    : QObject(parent), m_surface(surface), m_update(update) {
    // Started with the station (start()): the software library is asked for a new version every second.
    m_newVersionTimer.setInterval(1000);
    connect(&m_newVersionTimer, &QTimer::timeout, this, guardedSlot([this] { tmNewVerTimer(); }));
    connect(m_surface.upgradeButton(), &QAbstractButton::clicked, this,
            guardedSlot([this] { sbtUpgradeSelfClick(); }));
    connect(m_surface.uploadButton(), &QAbstractButton::clicked, this,
            guardedSlot([this] { sbtUploadSelfClick(); }));
    // Uploading this program to the library is the administrator's (--admin).
    m_surface.uploadButton()->setVisible(AppOptions::current().has(AppOptions::Admin));
    if (!m_update.canReplaceProgram())
        AppLog().InfoFmt(QStringLiteral("本程序%s不能由本用户替换（例如由软件包安装），不提供在线升级"),
                         m_update.program().path);
}

TUpgradeController::~TUpgradeController() {
    // A transfer given up at the end may still be inside the library's client: it is left behind, and
    // nothing of it reaches this controller any more.
    if (m_transfer)
        m_transfer->giveUp();
    if (m_transfer && !m_transfer->joinWithin(EndWaitMs)) {
        m_transfer->thread.detach();
        noteLeftBehind(QStringLiteral("软件库的传输"));
    }
}

void TUpgradeController::start() {
    m_newVersionTimer.start();
}

void TUpgradeController::tmNewVerTimer() {
    QAbstractButton* button = m_surface.upgradeButton();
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
    auto transfer = std::make_shared<Transfer>(m_update, this);
    m_transfer = transfer;
    m_transferRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_surface.setBusy(true);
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
    m_surface.setBusy(false);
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
    m_surface.closeStation();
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
        m_surface.uploadButton()->hide();
        throw;
    }
    m_surface.uploadButton()->hide();
    if (ok)
        prompter().showMessage(UploadDoneText);
    else
        prompter().showMessage(UploadFailedText.arg(error), Prompter::Kind::Error);
}

void TUpgradeController::onTransferProgress(int percent) {
    // On the window's thread: shown at once, before anything that follows the transfer.
    m_surface.showProgress(percent);
}

void TUpgradeController::transferProgressFrom(const Transfer* transfer, int percent) {
    // A percent that arrives after its transfer has ended would bring the progress back.
    if (m_transferRunning && m_transfer.get() == transfer)
        onTransferProgress(percent);
}
