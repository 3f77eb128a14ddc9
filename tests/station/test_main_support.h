#pragma once

// Shared by the main-window tests: the ERP fixture behind fmDM, answering modal dialogs, and a
// window brought up to its ready state.

#include "app/app_options.h"
#include "erp/DM.h"
#include "station/main_window.h"
#include "tests/erp/erp_test_server.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace MainWindowTest {

// Points the process's data module at a fresh copy of the ERP fixture; returns an error text.
inline QString useFixtureDatabase(const QString& database, const QString& folder) {
    const QString error = ErpTestServer::createFixtureDatabase(database);
    if (!error.isEmpty())
        return error;
    fmDM->ErpDB.Close();
    fmDM->ErpDB.OptionFile =
        ErpTestServer::writeRootOptionFile(QDir(folder).filePath(database + ".cnf"), database);
    return QString();
}

// Closes every modal dialog that opens (Cancel) and remembers which ones did, by class and title.
class ModalWatch : public QObject {
public:
    ModalWatch() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen.append(QString::fromLatin1(dialog->metaObject()->className()) + QLatin1Char(' ') +
                            dialog->windowTitle());
                dialog->reject();
            }
        });
        m_timer.start();
    }
    QStringList seen;

private:
    QTimer m_timer;
};

// A main window shown and connected, with the given options and settings.
inline std::unique_ptr<TfmMain> readyWindow(const QStringList& options, const TestEnv::Settings& settings) {
    TestEnv::resetSettings(settings);
    AppOptions::setCurrent(options);
    auto window = std::make_unique<TfmMain>();
    window->show();
    if (!QTest::qWaitFor([&] { return window->connectionState() == TfmMain::ConnectionState::Ready; }, 20000))
        return nullptr;
    return window;
}

// Sets the clock of the station's database session to a time of the server's day. The plan lookup
// reads that clock: from 22:00 on it prefers tomorrow's plan where there is one.
inline void setServerTimeOfDay(const QString& time) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SET timestamp = UNIX_TIMESTAMP(TIMESTAMP(CURDATE(), :t))"));
    q->ParamByName(QStringLiteral("t")).setText(time);
    q->ExecSQL();
}

template <class W> W* child(const QObject* parent, const char* name) {
    return parent->findChild<W*>(QString::fromLatin1(name));
}

// Types a covering-machine number and presses Enter, as the operator does.
inline void enterMachine(TfmMain& window, const QString& number) {
    auto* edit = child<QLineEdit>(&window, "leBFMachineNum");
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, number);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace MainWindowTest
