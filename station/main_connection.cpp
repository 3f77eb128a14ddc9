/*
 * Drives the station's start and end through custom events that reach handleMessage from the
 * window. The first activation disables the window and queues WM_START_CONNECT, whose handler
 * starts the connection, and the events about its outcome then lead to dbConnected or
 * dbConnectFailed. Success binds the card's user, creates the loader and starts the keep-alive
 * timer, in that order, before ready() goes out. From then on each keep-alive compares what the
 * loader and the data module know about the server. The free functions at the end build the texts
 * and paths used on the way.
 */
#include "station/main_connection.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/error_report.h"
#include "app/process_end.h"
#include "app/prompter.h"
#include "app/window_messages.h"
#include "devices/win_rawinput.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "users/user_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

TMainConnection::TMainConnection(QWidget* window) : m_window(window) {
    if (fmDM)
        fmDM->setMainWindow(window);
}

TMainConnection::~TMainConnection() {
    m_boundUser.reset();
    m_cardReader.reset();
    // The loader may be inside a read from a silent server: it gets a moment, then it is left behind.
    if (m_loader && !m_loader->finishWithin(LoaderEndWaitMs)) {
        // release() gives up ownership without running the destructor, so the object outlives this
        // one for the thread that may still use it. The reset() below then finds an empty pointer.
        noteLeftBehind(QStringLiteral("后台读取批号列表的线程"));
        (void)m_loader.release();
    }
    m_loader.reset();
    // The data module is detached only while it still points at this window. If another window has
    // registered since, its pointer and timer are left alone.
    if (fmDM && fmDM->mainWindow() == m_window) {
        fmDM->tmKeepConnection.stop();
        fmDM->setMainWindow(nullptr);
    }
}

void TMainConnection::windowActivated() {
    if (m_activated)
        return;
    // Set before the work starts, so that an activation arriving while FormActivate runs returns
    // at once.
    m_activated = true;
    guarded([this] { FormActivate(); });
}

void TMainConnection::FormActivate() {
    // Input stays blocked until dbConnected enables the window again, or the outer catch below
    // does when the start itself fails.
    m_window->setEnabled(false);
    m_state = State::Connecting;
    try {
        // Without its reader the station still prints; swipes then reach the focused field.
        try {
            m_cardReader =
                std::make_unique<TRawInputKeyboard>(AppConfig().GetCardReaderDevice(), false, m_window);
        } catch (const std::exception& e) {
            // The constructor threw before the assignment, so cardReader() stays null for the rest
            // of the run.
            AppLog().ErrorFmt(QStringLiteral("无法启用读卡器：%s"), QString::fromUtf8(e.what()));
        }
        emit prepareWindow();
        // Posting only queues the event: afterShow runs from the event loop, after this activation
        // has returned. Qt deletes the event after delivery.
        QCoreApplication::postEvent(m_window, new QEvent(WM_START_CONNECT));
    } catch (const std::exception& e) {
        AppLog().ErrorFmt(QStringLiteral("主窗口激活时出错：%s"), QString::fromUtf8(e.what()));
        m_window->setEnabled(true);
    }
}

// The type alone decides the cast for progress, so whatever posts WM_PROGRESS must post a
// TProgressEvent.
bool TMainConnection::handleMessage(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == WM_START_CONNECT)
        guarded([this] { afterShow(); });
    else if (type == WM_DB_CONNECTING)
        guarded([this] { dbConnecting(); });
    else if (type == WM_DB_CONNECTED)
        guarded([this] { dbConnected(); });
    else if (type == WM_DB_CONNECT_FAILED)
        guarded([this] { dbConnectFailed(); });
    else if (type == WM_DB_KEEPALIVE)
        guarded([this] {
            // Runs before the signal, so that receivers of keepAlive already see an outage the
            // loader has found.
            watchServer();
            emit keepAlive();
        });
    else if (type == WM_DB_BACK_ONLINE)
        guarded([this] {
            if (m_loader)
                m_loader->refreshCopySoon();
            emit backOnline();
        });
    else if (type == WM_PROGRESS)
        guarded([this, event] { emit progress(static_cast<TProgressEvent*>(event)->percent); });
    else
        return false;
    return true;
}

void TMainConnection::afterShow() {
    if (fmDM)
        fmDM->connectAsync();
    // The dialogs may still be open when the connection is reported; a failure ends their loops.
    emit firstRunSettings();
}

void TMainConnection::dbConnecting() {
    emit statusText(QStringLiteral("正在连接服务器"));
}

void TMainConnection::dbConnected() {
    m_window->setEnabled(true);
    bindCard();
    emit statusText(
        m_boundUser ? QStringLiteral("连接服务器成功，已绑定[%1]的卡号").arg(m_boundUser->WorkerName)
                    : QStringLiteral("连接服务器成功"));
    // Must exist before the timer starts and the state becomes Ready, since watchServer needs both
    // the loader and that state.
    m_loader = std::make_unique<TBackgroundErpDB>(fmDM->ErpDB, monotonicSeconds, true, dayCopyFile());
    fmDM->tmKeepConnection.start();
    m_state = State::Ready;
    // An error text here does not stop the start: the state is already Ready, and ready() follows
    // the message.
    if (!fmDM->ConnectError.isEmpty())
        showMessage(fmDM->ConnectError);
    emit ready();
}

void TMainConnection::bindCard() {
    // Cleared first, so that an empty option or a failed lookup leaves no earlier user bound.
    m_boundUser.reset();
    const QString card = AppOptions::current().value(AppOptions::Bind);
    if (card.isEmpty())
        return;
    // A failed lookup binds no one; the station works with typed names instead.
    try {
        m_boundUser = findUserByCardNo(card);
    } catch (const std::exception& e) {
        AppLog().ErrorFmt(QStringLiteral("查找绑定的卡号[%s]失败：%s"), card, QString::fromUtf8(e.what()));
    }
}

void TMainConnection::watchServer() {
    if (!fmDM || !m_loader || m_state != State::Ready)
        return;
    if (!fmDM->unreachable()) {
        if (m_loader->serverGone())
            fmDM->markUnreachable(QStringLiteral("后台读取时服务器连接不上"));
        return;
    }
    // Only an answer later than the start of the outage counts. With the outage at 500, a last
    // answer at 480 asks the loader for another round, and one at 510 lets the data module probe.
    if (m_loader->lastAnswer() > fmDM->unreachableSince())
        fmDM->probeServer();
    else
        m_loader->roundSoon();
}

void TMainConnection::dbConnectFailed() {
    m_state = State::Failed;
    // With no data module the error part is empty and the default option file is named.
    showError(connectFailedText(fmDM ? fmDM->ConnectError : QString(),
                                fmDM ? fmDM->ErpDB.OptionFile : TfmDM::erpOptionFile(),
                                readmeLocation(QCoreApplication::applicationDirPath())));
    // A run that ended meanwhile (the window closed, a termination signal) keeps its own exit code.
    if (!m_windowClosed)
        QCoreApplication::exit(1);
}

void TMainConnection::windowClosed() {
    m_windowClosed = true;
    if (fmDM)
        fmDM->tmKeepConnection.stop();
}

QString connectFailedText(const QString& error, const QString& optionFile, const QString& readme) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the server's error
    // text stays as it is.
    QString text = QStringLiteral("连接服务器失败，程序现在关闭：%1\n\nERP数据库连接设置文件：%2")
                       .arg(error, optionFile);
    if (!QFileInfo::exists(optionFile))
        text += QStringLiteral("\n这个文件不存在，所以用的是内置的默认值：%1:%2，账号%3")
                    .arg(TfmDM::DefaultHost)
                    .arg(TfmDM::DefaultPort)
                    .arg(TfmDM::DefaultUser);
    return text + QStringLiteral("\n怎样设置见%1中的“ERP database connection”一节").arg(readme);
}

QString dayCopyFile() {
    return QDir(AppIdentity::userFolder()).filePath(QStringLiteral("day-copy.cbor"));
}

QString readmeLocation(const QString& programFolder) {
    const QDir docs(programFolder + QStringLiteral("/../share/doc/tubrika"));
    // The compressed file is preferred when both exist. cleanPath then folds the "..", so
    // /usr/bin/../share becomes /usr/share in the text shown.
    for (const QString& name : {QStringLiteral("README.md.gz"), QStringLiteral("README.md")})
        if (docs.exists(name))
            return QDir::cleanPath(docs.filePath(name));
    return QStringLiteral("README.md");
}
