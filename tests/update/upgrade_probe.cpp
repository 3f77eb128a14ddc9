// A small program that upgrades itself the way Tubrika does, for the hand-off tests. Built twice with
// different version texts; the tests install it under one file name.
//
// Every start appends lines to $PROBE_REPORT:
//   start <version> <own path> <arguments...>   (tab-separated) at each start
//   message <text>                               for each message box (its line breaks as "\n")
//   client                                       when a running probe took the arguments
//   not-answering                                when a running probe did not acknowledge them
// With --upgrade-now it waits for the software library, and when a newer version of itself is there,
// downloads it, starts the hand-off and ends (after --linger=<seconds> when given, still holding its
// single-instance name).

#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/prompter.h"
#include "app/single_instance.h"
#include "update/file_server.h"
#include "update/self_update.h"
#include "update/upgrade.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace {

void report(const QStringList& fields) {
    QFile file(qEnvironmentVariable("PROBE_REPORT"));
    // A message of several lines stays on one line of the report.
    if (file.open(QIODevice::Append))
        file.write(fields.join(QLatin1Char('\t')).replace(QLatin1Char('\n'), QStringLiteral("\\n")).toUtf8() +
                   '\n');
}

class ReportingPrompter : public Prompter {
public:
    void showMessage(const QString& text, Kind) override { report({QStringLiteral("message"), text}); }
    bool confirm(const QString&) override { return false; }
    bool confirmWarning(const QString&, const QString&) override { return false; }
    Answer askYesNoCancel(const QString&) override { return Answer::Cancel; }
    bool inputQuery(const QString&, const QString&, QString&, int) override { return false; }
};

int upgradeNow(const AppOptions& options) {
    TFileSerevrManager::Options libraryOptions;
    libraryOptions.refreshSeconds = 1;
    libraryOptions.firstRetryMs = 200;
    libraryOptions.maxRetryMs = 1000;
    TFileSerevrManager library(libraryOptions);
    const QDeadlineTimer deadline(20000);
    while (!library.IsReady() && !deadline.hasExpired())
        QThread::msleep(50);

    TSelfUpdate update(library, {AppIdentity::executablePath(), AppIdentity::VersionText(),
                                 AppIdentity::TargetSystem, options.arguments()});
    if (!update.newVersionAvailable()) {
        report({QStringLiteral("no-new-version")});
        return 0;
    }
    QString file;
    QString error;
    if (!update.download(nullptr, file, error)) {
        report({QStringLiteral("message"), QStringLiteral("下载失败：%1").arg(error)});
        return 0;
    }
    if (!update.startUpgrade(file, error)) {
        report({QStringLiteral("message"), QStringLiteral("升级失败，系统提示的错误原因是：%1").arg(error)});
        return 0;
    }
    report({QStringLiteral("handed-off"), file});
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    AppIdentity::setVersionText(QStringLiteral(PROBE_VERSION));
    QCoreApplication app(argc, argv);
    AppIdentity::registerIdentity();
    ReportingPrompter prompts;
    setPrompter(&prompts);

    const QStringList args = QCoreApplication::arguments().mid(1);
    report(QStringList{QStringLiteral("start"), AppIdentity::VersionText(), AppIdentity::executablePath()} + args);
    const AppOptions options(args);
    if (options.isHandOff() && handOffUpgrade(options.handOffTarget(), options.handOffArguments()))
        return 0;

    SingleInstance instance(SingleInstance::defaultKey());
    switch (instance.start(args)) {
    case SingleInstance::Role::Client:
        report({QStringLiteral("client")});
        return 0;
    case SingleInstance::Role::NotAnswering:
        report({QStringLiteral("not-answering")});
        return 1;
    case SingleInstance::Role::Server:
        break;
    }
    int rc = 0;
    if (options.has(QStringLiteral("upgrade-now")))
        rc = upgradeNow(options);
    const int linger = options.value(QStringLiteral("linger")).toInt();
    if (linger > 0) {
        QTimer::singleShot(linger * 1000, &app, &QCoreApplication::quit);
        app.exec();
    }
    setPrompter(nullptr);
    return rc;
}
