// The program body: identity, options, single instance, the main window, and the orderly end.

#include "about/about.h"
#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/dialog_prompter.h"
#include "app/error_report.h"
#include "app/heap_reuse.h"
#include "app/process_end.h"
#include "app/process_protection.h"
#include "app/quit_on_signal.h"
#include "app/single_instance.h"
#include "app/window_wait.h"
#include "erp/DM.h"
#include "erp/connecting_thread.h"
#include "label/print_worker.h"
#include "program/station_upgrade_surface.h"
#include "station/main_window.h"
#include "stats/query_stat.h"
#include "update/file_server.h"
#include "update/self_update.h"
#include "update/upgrade.h"
#include "update/upgrade_controller.h"
#include "users/user_man.h"

#include <QApplication>

#include <optional>

namespace {

// How long the end waits for the software library's refresh thread.
constexpr int LibraryEndWaitMs = 300;

// instance outlives the run: it is released only after the configuration has been written at the
// end, so a hand-off that waits for it never starts the new program on the old settings.
int runProgram(QApplication& app, std::optional<SingleInstance>& instance) {
    const AppOptions& options = AppOptions::current();
    DialogPrompter dialogs;
    setPrompter(&dialogs);
    if (options.isHandOff() && handOffUpgrade(options.handOffTarget(), options.handOffArguments())) {
        setPrompter(nullptr);
        return 0;
    }

    // The toolkit's own captions (OK, Cancel, ...) in Simplified Chinese.
    installChineseTranslation();

    quitOnTerminationSignals(&app);
    instance.emplace(SingleInstance::defaultKey());
    const SingleInstance::Role role = instance->start(options.arguments());
    if (role != SingleInstance::Role::Server) {
        // A running instance that does not answer has been reported; a second station never starts.
        setPrompter(nullptr);
        return role == SingleInstance::Role::Client ? 0 : 1;
    }

    AppLog().InfoFmt(QStringLiteral(">>>程序开始运行 %s"), AppIdentity::executablePath());

    TfmMain window;
    TSelfUpdate selfUpdate(*FileServer, {AppIdentity::executablePath(), AppIdentity::VersionText(),
                                         AppIdentity::TargetSystem, options.arguments()});
    TStationUpgradeSurface upgradeSurface(window);
    TUpgradeController upgrades(upgradeSurface, selfUpdate, &window);
    startUpgradesWithStation(window, upgrades);
    QObject::connect(&*instance, &SingleInstance::secondInstance, &window, &TfmMain::onSecondInstance);
    QObject::connect(&window, &TfmMain::userManagementRequested, &window, [&](const TOperatorIdentity& op) {
        TfmUserMan userMan(&window);
        userMan.SetUid(op.OperatorCardNo);
        userMan.exec();
    });
    QObject::connect(&window, &TfmMain::aboutRequested, &window, guardedSlot([&] {
        TfmAbout about(&window);
        about.exec();
    }));
    QObject::connect(&window, &TfmMain::statisticsRequested, &window, [&](const TOperatorIdentity& op) {
        TfmStat stat(op, &window);
        stat.exec();
    });
    window.show();
    // The window ends the run loop: 0 when it is closed, 1 when the ERP database could not be reached
    // and the station had no copy of the current production day to start offline from.
    const int rc = app.exec();
    setPrompter(nullptr);
    return rc;
}

// The end never waits on a server. The settings are written and the single-instance name is given up
// first, so a start right after becomes the station; then the threads that talk to servers get a
// moment each. One still inside a read from a silent server is left behind (and counted).
void endRun(TfmDM& dataModule, TFileSerevrManager& softwareLibrary, std::optional<SingleInstance>& instance) {
    setProgramEnding();
    FinalizeAppConfig();
    if (instance)
        instance->release();
    if (!dataModule.stopWorker(TErpWorker::StopWaitMs))
        noteLeftBehind(QStringLiteral("ERP数据库的工作线程"));
    if (!printWorker().stop(TPrintWorker::EndWaitMs))
        noteLeftBehind(QStringLiteral("打印服务的工作线程"));
    if (!softwareLibrary.stopWithin(LibraryEndWaitMs))
        noteLeftBehind(QStringLiteral("软件库的刷新线程"));
    if (TConnectingThread::running() > 0)
        noteLeftBehind(QStringLiteral("正在连接ERP数据库的线程"));
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything holds a password: no core file, no reading by other programs.
    protectProcessMemory();
    keepHeapForReuse();
#ifdef TUBRIKA_PROGRAM_VERSION_TEXT
    // An executable built with a version of its own (a second build for trying out upgrades).
    AppIdentity::setVersionText(QStringLiteral(TUBRIKA_PROGRAM_VERSION_TEXT));
#endif
    TApplication app(argc, argv);
    AppIdentity::registerIdentity();
    AppOptions::setCurrent(QApplication::arguments().mid(1));

    int rc = 0;
    std::optional<SingleInstance> instance;
    {
        // The ERP data module exists for the whole run; it connects only when the main window asks.
        TfmDM dataModule;
        AppConfig();
        // The software library's directory is kept fresh in the background from the start.
        TFileSerevrManager softwareLibrary;
        // Where the system ends the process right after telling it the session ends (Windows), the
        // run loop never returns: the windows are closed and the end is run there.
        setEndInPlace([&] {
            QApplication::closeAllWindows();
            endRun(dataModule, softwareLibrary, instance);
            FinalizeAppLog();
            endProcessNow(0);
        });
        rc = runProgram(app, instance);
        setEndInPlace(nullptr);

        // A thread left behind may still use what it works on: the process then ends without
        // destroying it.
        endRun(dataModule, softwareLibrary, instance);
        if (leftBehindCount() > 0) {
            FinalizeAppLog();
            endProcessNow(rc);
        }
    }

    FinalizeAppConfig();
    FinalizeAppLog();
    if (instance)
        instance->release();
    return rc;
}
