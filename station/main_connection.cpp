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
#include "users/bound_user_file.h"
#include "users/user_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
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
            watchServer();
            emit keepAlive();
        });
    else if (type == WM_DB_BACK_ONLINE)
        guarded([this] {
            if (m_loader)
                m_loader->refreshCopySoon();
            bindCard();
            emit boundUserChanged();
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
    const QString card = AppOptions::current().value(AppOptions::Bind);
    if (card.isEmpty())
        return;
    // A failed lookup binds no one at the start; the station works with typed names instead.
    std::unique_ptr<TUserInfo> user;
    try {
        user = findUserByCardNo(card);
    } catch (const std::exception& e) {
        AppLog().ErrorFmt(QStringLiteral("查找绑定的卡号[%s]失败：%s"), card, QString::fromUtf8(e.what()));
        return;
    }
    // Kept on the worker, away from the window's thread; a card the server no longer knows keeps
    // nothing, so a start without the server cannot grant what the server took away.
    const QString file = boundUserFile();
    std::shared_ptr<const TUserInfo> kept = user ? std::make_shared<const TUserInfo>(*user) : nullptr;
    fmDM->post([file, card, kept] {
        QString error;
        if (!kept)
            BoundUserFile::remove(file);
        else if (!BoundUserFile::save(file, card, *kept, &error))
            AppLog().ErrorFmt(QStringLiteral("绑定的卡号的用户无法保存在本机[%s]：%s"), file, error);
    });
    m_boundUser = std::move(user);
}

void TMainConnection::bindKeptUser() {
    const QString card = AppOptions::current().value(AppOptions::Bind);
    if (card.isEmpty())
        return;
    struct Kept {
        std::unique_ptr<TUserInfo> user;
        QString error;
    };
    auto kept = std::make_shared<Kept>();
    const QString file = boundUserFile();
    fmDM->run([kept, file, card] { kept->user = BoundUserFile::load(file, card, &kept->error); },
              QStringLiteral("正在读取本机保存的数据……"));
    if (kept->user)
        AppLog().Info(QStringLiteral("离线：绑定的卡号按上次在线启动时保存在本机的用户资料工作"));
    else if (!kept->error.isEmpty())
        AppLog().ErrorFmt(QStringLiteral("本机保存的绑定卡号的用户资料[%s]无法读取：%s"), file, kept->error);
    else
        AppLog().Info(QStringLiteral("离线：本机没有保存这个绑定卡号的用户资料，绑定的卡号不起作用"));
    m_boundUser = std::move(kept->user);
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
    // The server did not answer at all (not: it answered and refused): a station that ran earlier
    // in the production day goes on from its copy, as it does when the server goes away later.
    if (fmDM && fmDM->ConnectUnreachable && !m_windowClosed)
        lookForDayCopy();
    else
        failStart();
}

void TMainConnection::lookForDayCopy() {
    AppLog().Info(QStringLiteral("服务器连接不上，看本机有没有当前生产日的生产数据副本"));
    // The file is read on the loader's thread; the loader goes on trying the server after it.
    m_loader = std::make_unique<TBackgroundErpDB>(fmDM->ErpDB, monotonicSeconds, false, dayCopyFile());
    connect(
        m_loader.get(), &TBackgroundErpDB::copyFileChecked, this,
        [this] { guarded([this] { copyFileChecked(); }); }, Qt::QueuedConnection);
    m_loader->start();
    // A disk that does not answer ends the start as a missing copy does.
    QTimer::singleShot(CopyFileWaitMs, this, [this] {
        if (m_state == State::Connecting && !m_copyFileChecked) {
            AppLog().Error(QStringLiteral("读取本机的生产数据副本超时"));
            guarded([this] { failStart(); });
        }
    });
}

void TMainConnection::copyFileChecked() {
    if (m_copyFileChecked || m_state != State::Connecting)
        return;
    m_copyFileChecked = true;
    if (m_windowClosed) {
        failStart();
        return;
    }
    // The production day without the server: the station's clock and the offset of the two clocks
    // that the copy noted when it was read.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::shared_ptr<const TErpDayCopy> copy = m_loader->dayCopy();
    if (copy)
        AppLog().InfoFmt(QStringLiteral("生产数据副本的时钟：%s"), copy->clockNote(now));
    if (!copy || !copy->current(now)) {
        AppLog().Info(copy ? QStringLiteral("本机的生产数据副本不是当前生产日的，不能离线工作")
                           : QStringLiteral("本机没有生产数据副本，不能离线工作"));
        m_loader->requestInterruption();
        failStart();
        return;
    }
    startOffline();
}

void TMainConnection::startOffline() {
    bindKeptUser();
    fmDM->markUnreachable(fmDM->ConnectError);
    m_window->setEnabled(true);
    fmDM->tmKeepConnection.start();
    m_state = State::Ready;
    emit ready();
    emit statusText(m_boundUser ? QStringLiteral("服务器连接不上，按本机保存的生产数据工作，已绑定[%1]的卡号")
                                      .arg(m_boundUser->WorkerName)
                                : QStringLiteral("服务器连接不上，按本机保存的生产数据工作"));
}

void TMainConnection::failStart() {
    m_state = State::Failed;
    showError(connectFailedText(fmDM ? fmDM->ConnectError : QString(),
                                fmDM ? fmDM->ErpDB.OptionFile : TfmDM::erpOptionFile(),
                                readmeLocation(QCoreApplication::applicationDirPath()),
                                !fmDM || fmDM->ErpDB.OptionFileMayBeAbsent));
    // A run that ended meanwhile (the window closed, a termination signal) keeps its own exit code.
    if (!m_windowClosed)
        QCoreApplication::exit(1);
}

void TMainConnection::windowClosed() {
    m_windowClosed = true;
    if (fmDM)
        fmDM->tmKeepConnection.stop();
}

QString connectFailedText(const QString& error, const QString& optionFile, const QString& readme,
                          bool optionFileMayBeAbsent) {
    QString text = QStringLiteral("连接服务器失败，程序现在关闭：%1\n\nERP数据库连接设置文件：%2")
                       .arg(error, optionFile);
    if (!QFileInfo::exists(optionFile) && !optionFileMayBeAbsent)
        text += QStringLiteral("\n这个文件不存在或无法访问，没有改用内置的默认值");
    else if (!QFileInfo::exists(optionFile))
        text += QStringLiteral("\n这个文件不存在，所以用的是内置的默认值：%1:%2，账号%3")
                    .arg(TfmDM::DefaultHost)
                    .arg(TfmDM::DefaultPort)
                    .arg(TfmDM::DefaultUser);
    return text + QStringLiteral("\n怎样设置见%1中的“ERP database connection”一节").arg(readme);
}

QString dayCopyFile() {
    return QDir(AppIdentity::userFolder()).filePath(QStringLiteral("day-copy.cbor"));
}

QString boundUserFile() {
    return QDir(AppIdentity::userFolder()).filePath(QStringLiteral("bound-user.cbor"));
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
