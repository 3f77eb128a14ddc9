#pragma once

#include "update/self_update.h"

#include <QObject>

class TfmMain;

// The main window's side of self-update: the once-a-second check that shows and blinks
// "发现新版本，点击升级", the download and hand-off behind it, the upload behind "上传本软件", and the
// progress of both in the status bar.
//
// While a transfer runs the window is disabled (nothing can be printed or pressed twice) and stays
// alive through the progress callback; a close asked for meanwhile waits until the transfer ends.
class TUpgradeController : public QObject {
    Q_OBJECT
public:
    TUpgradeController(TfmMain& window, TSelfUpdate& update);
    ~TUpgradeController() override;

    bool transferRunning() const { return m_transferRunning; }

    // Handlers of the window's timer and buttons.
    void tmNewVerTimer();
    void sbtUpgradeSelfClick();
    void sbtUploadSelfClick();
    // Progress of a transfer: to the status bar, and the window's pending events run.
    void onTransferProgress(int percent);

    inline static const QString DownloadDoneText =
        QStringLiteral("下载成功，现在开始升级。\n升级大约需要10秒钟左右， 请耐心等待...");
    inline static const QString DownloadFailedText = QStringLiteral("下载失败：%1");
    inline static const QString UpgradeFailedText = QStringLiteral("升级失败，系统提示的错误原因是：%1");
    inline static const QString UploadDoneText = QStringLiteral("上传成功");
    inline static const QString UploadFailedText = QStringLiteral("上传失败：%1");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs transfer with the window disabled and the busy cursor; afterwards the progress bar is
    // gone and a close asked for meanwhile is carried out (returns false then: the window is closing).
    template <typename F> bool runTransfer(F transfer);
    // Carries out a close that was asked for during the transfer; true when there was one.
    bool closeHeldDuringTransfer();

    TfmMain& m_window;
    TSelfUpdate& m_update;
    bool m_transferRunning = false;
    bool m_closePending = false;
    bool m_blinkRed = false;
};
