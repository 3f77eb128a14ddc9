#pragma once

#include "tests/support/test_env.h"

#include <QtTest>

// Tests that need printers talk to the private CUPS of the "cups" fixture. libcups reads the
// server once, so it is set before the application object exists. The scheduler's state folder holds
// the administrator's certificate, which managing queues (lpadmin, cupsdisable, ...) needs.
namespace TestEnv {
inline QString useTestCups() {
    const QString port = serviceValue(QStringLiteral("cups"), QStringLiteral("port"));
    if (!port.isEmpty())
        qputenv("CUPS_SERVER", "localhost:" + port.toUtf8());
    const QString stateDir = serviceValue(QStringLiteral("cups"), QStringLiteral("statedir"));
    if (!stateDir.isEmpty())
        qputenv("CUPS_STATEDIR", stateDir.toLocal8Bit());
    return port;
}
} // namespace TestEnv

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#define TUBRIKA_CUPS_TEST_APP QApplication
#else
#include <QGuiApplication>
#define TUBRIKA_CUPS_TEST_APP QGuiApplication
#endif

// QTEST_MAIN with the test printer server.
#define TUBRIKA_CUPS_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char** argv) {                                                                        \
        TestEnv::useTestCups();                                                                              \
        TUBRIKA_CUPS_TEST_APP app(argc, argv);                                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
