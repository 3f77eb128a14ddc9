// The program body: identity, options, single instance, the main window, and the orderly end.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/dialog_prompter.h"
#include "app/error_report.h"
#include "app/quit_on_signal.h"
#include "app/single_instance.h"
#include "erp/DM.h"
#include "label/main.h"
#include "stats/query_stat.h"
#include "update/upgrade.h"
#include "users/user_man.h"

#include <QApplication>

namespace {

int runProgram(QApplication& app) {
    const AppOptions& options = AppOptions::current();
    if (options.isHandOff() && handOffUpgrade(options.handOffTarget(), options.handOffArguments()))
        return 0;

    // The toolkit's own captions (OK, Cancel, ...) in Simplified Chinese.
    installChineseTranslation();

    quitOnTerminationSignals(&app);
    SingleInstance instance(SingleInstance::defaultKey());
    if (instance.start(options.arguments()) == SingleInstance::Role::Client)
        return 0;

    AppLog().InfoFmt(QStringLiteral(">>>程序开始运行 %s"), AppIdentity::executablePath());
    DialogPrompter dialogs;
    setPrompter(&dialogs);

    TfmMain window;
    QObject::connect(&instance, &SingleInstance::secondInstance, &window, &TfmMain::onSecondInstance);
    window.openUserManagement = [&](const TOperatorIdentity& op) {
        TfmUserMan userMan(&window);
        userMan.SetUid(op.OperatorCardNo);
        userMan.exec();
    };
    window.openStatistics = [&](const TOperatorIdentity& op) {
        TfmStat stat(op, &window);
        stat.exec();
    };
    window.show();
    // The window ends the run loop: 0 when it is closed, 1 when the ERP database could not be reached.
    const int rc = app.exec();
    setPrompter(nullptr);
    return rc;
}

} // namespace

int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    AppIdentity::registerIdentity();
    AppOptions::setCurrent(QApplication::arguments().mid(1));

    int rc = 0;
    {
        // The ERP data module exists for the whole run; it connects only when the main window asks.
        TfmDM dataModule;
        AppConfig();
        rc = runProgram(app);
    }

    FinalizeAppConfig();
    FinalizeAppLog();
    return rc;
}
