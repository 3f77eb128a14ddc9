#include "update/upgrade_controller.h"

#include "app/app_logger.h"
#include "app/prompter.h"
#include "app/window_messages.h"
#include "label/main.h"
#include "label/main_top_bar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QToolButton>

TUpgradeController::TUpgradeController(TfmMain& window, TSelfUpdate& update)
    : QObject(&window), m_window(window), m_update(update) {
    m_window.checkNewVersion = [this] { tmNewVerTimer(); };
    m_window.upgradeSelf = [this] { sbtUpgradeSelfClick(); };
    m_window.uploadSelf = [this] { sbtUploadSelfClick(); };
    m_window.installEventFilter(this);
    if (!m_update.canReplaceProgram())
        AppLog().InfoFmt(QStringLiteral("本程序%s不能由本用户替换（例如由软件包安装），不提供在线升级"),
                         m_update.program().path);
}

TUpgradeController::~TUpgradeController() {
    m_window.checkNewVersion = nullptr;
    m_window.upgradeSelf = nullptr;
    m_window.uploadSelf = nullptr;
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

template <typename F> bool TUpgradeController::runTransfer(F transfer) {
    m_transferRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_window.setEnabled(false);
    bool ok = false;
    try {
        ok = transfer();
    } catch (...) {
        m_window.setEnabled(true);
        QApplication::restoreOverrideCursor();
        m_transferRunning = false;
        onTransferProgress(-1);
        throw;
    }
    m_window.setEnabled(true);
    QApplication::restoreOverrideCursor();
    m_transferRunning = false;
    // The library reports -1 itself; a transfer that ended early still takes the bar away.
    onTransferProgress(-1);
    return ok;
}

void TUpgradeController::sbtUpgradeSelfClick() {
    if (m_transferRunning)
        return;
    QString file;
    QString error;
    const bool ok = runTransfer([&] {
        return m_update.download([this](int percent) { onTransferProgress(percent); }, file, error);
    });
    if (closeHeldDuringTransfer())
        return;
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
    QString error;
    const QString keyFile = TSelfUpdate::releaseKeyFile(m_update.program().arguments);
    const bool ok = runTransfer([&] {
        return m_update.upload([this](int percent) { onTransferProgress(percent); }, keyFile, error);
    });
    m_window.topBar()->sbtUploadSelf->hide();
    if (closeHeldDuringTransfer())
        return;
    if (ok)
        prompter().showMessage(UploadDoneText);
    else
        prompter().showMessage(UploadFailedText.arg(error), Prompter::Kind::Error);
}

bool TUpgradeController::closeHeldDuringTransfer() {
    if (!m_closePending)
        return false;
    m_closePending = false;
    m_window.close();
    return true;
}

void TUpgradeController::onTransferProgress(int percent) {
    postProgress(&m_window, percent);
    QCoreApplication::processEvents();
}

bool TUpgradeController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::Close && m_transferRunning) {
        m_closePending = true;
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
