#include "label/main.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_options.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmMain"));
    FormCreate();
}

TfmMain::~TfmMain() = default;

QString TfmMain::applicationTitle() {
    return QStringLiteral("Zemrath%1(%2%3版)")
        .arg(AppIdentity::ApplicationName,
             AppConfig().GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")),
             AppConfig().GetValueDef(QStringLiteral("代工厂.名称"), QStringLiteral("Kelvaro")));
}

void TfmMain::FormCreate() {
    NoPrint = AppOptions::current().has(AppOptions::NoPrint);
    const QString title = applicationTitle();
    // Not Qt's display name: that one would be appended to every window caption.
    AppIdentity::setApplicationTitle(title);
    setWindowTitle(QStringLiteral("%1【版本：%2】").arg(title, AppIdentity::VersionText));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnMain"));
    new QVBoxLayout(central);
    setCentralWidget(central);

    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    statusBar()->addWidget(lbStatus, 1);
    resize(1024, 700);
}

void TfmMain::onSecondInstance(const QStringList&) {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}
