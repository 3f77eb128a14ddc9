#pragma once

#include "update/self_update.h"
#include "update/upgrade_surface.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// The window's side of self-update, on the surface the program gives it: the once-a-second check that
// shows and blinks "发现新版本，点击升级", the download and hand-off behind it, the upload behind
// "上传本软件" (shown for the administrator's switch), and the progress of both.
//
// A transfer runs on a thread of its own with the window busy (nothing can be printed or pressed twice)
// while the window keeps painting and shows the progress. Closing the window or a termination signal
// ends the program at once: a download then never replaces the file it was meant for (only a whole,
// checked download does), an upload's transaction is rolled back by the server, and the thread is left
// to the end of the process with a copy of what it works on.
//
// The surface outlives the controller.
class TUpgradeController : public QObject {
    Q_OBJECT
public:
    TUpgradeController(TUpgradeSurface& surface, TSelfUpdate& update, QObject* parent = nullptr);
    ~TUpgradeController() override;

    bool transferRunning() const { return m_transferRunning; }
    // A transfer's thread has not ended yet (also one the end of the program left behind).
    bool transferThreadRunning() const;

    // Handlers of the timer and the buttons.
    void tmNewVerTimer();
    void sbtUpgradeSelfClick();
    void sbtUploadSelfClick();
    // Progress of a transfer: to the surface, at once.
    void onTransferProgress(int percent);

    inline static const QString DownloadDoneText =
        QStringLiteral("下载成功，现在开始升级。\n升级大约需要10秒钟左右， 请耐心等待...");
    inline static const QString DownloadFailedText = QStringLiteral("下载失败：%1");
    inline static const QString UpgradeFailedText = QStringLiteral("升级失败，系统提示的错误原因是：%1");
    inline static const QString UploadDoneText = QStringLiteral("上传成功");
    inline static const QString UploadFailedText = QStringLiteral("上传失败：%1");

    struct Transfer;
    // What a transfer does on its thread, with a copy of the self-update it may keep after the end.
    using TransferWork = std::function<bool(TSelfUpdate& update, const TProgressCallback& progress,
                                            QString& file, QString& error)>;
    inline static const QString DownloadWaitText = QStringLiteral("正在从软件库下载新版本……");
    inline static const QString UploadWaitText = QStringLiteral("正在上传本软件到软件库……");
    static constexpr int EndWaitMs = 300;

public slots:
    // The station is at work: from now on the software library is asked for a new version every
    // second. The program calls it when the station becomes ready (at once when it already is).
    void start();

private:
    // Runs work on a thread with the window busy and the busy cursor and waits for it without
    // freezing the window; afterwards the progress is gone. Raises EProgramEnding when the program
    // ends meanwhile.
    bool runTransfer(const TransferWork& work, const QString& waitText, QString& file, QString& error);
    // A transfer's progress, handed over from its thread: shown while that transfer still runs.
    void transferProgressFrom(const Transfer* transfer, int percent);

    TUpgradeSurface& m_surface;
    TSelfUpdate& m_update;
    bool m_transferRunning = false;
    bool m_blinkRed = false;
    QTimer m_newVersionTimer;
    std::shared_ptr<Transfer> m_transfer; // the last transfer's thread and results
};
