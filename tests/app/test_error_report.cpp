/*
 * Checks that an exception ends as one error box and one log line, on two routes: guarded() around
 * the body of a slot, and TApplication for what escapes an event handler. A ScriptedPrompter made
 * at the start of a test records the boxes, and the log buffer is counted before and after. In
 * both cases the program has to carry on afterwards.
 */
#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/error_report.h"
#include "tests/support/scripted_prompter.h"

#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// Numbers above QEvent::User do not clash with Qt's own event types.
const QEvent::Type Throwing = QEvent::Type(QEvent::User + 100);
const QEvent::Type Counted = QEvent::Type(QEvent::User + 101);

// Throws from its event handler, as a window's handler would when a statement fails.
class Handler : public QObject {
public:
    int counted = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == Throwing)
            throw AppError(QStringLiteral("数据库[ErpDB]没有连接"));
        if (e->type() == Counted) {
            ++counted;
            return true;
        }
        return QObject::event(e);
    }
};

// Gives the tests a real signal, so that guarded() runs inside a slot. Qt does not support
// exceptions passing through a signal's emission, so they have to be caught there.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void fired();
};

enum class Thrown { App, Std, Other };

} // namespace

// Lets the enum be a test data column; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Thrown)

class TestErrorReport : public QObject {
    Q_OBJECT

    static int errorLines(const QString& text) {
        // Counts over the whole buffer, which earlier tests also filled, so callers compare with a
        // count taken beforehand.
        return int(AppLog().buffer().count(QStringLiteral(" [ERROR] ") + text));
    }

private slots:
    void initTestCase() { AppIdentity::registerIdentity(); }

    void slotThroughGuardedShowsOneErrorBox_data() {
        QTest::addColumn<Thrown>("thrown");
        QTest::addColumn<QString>("text");
        QTest::newRow("AppError") << Thrown::App << QStringLiteral("打印失败：纸张用完");
        QTest::newRow("std::exception") << Thrown::Std << QStringLiteral("bad sheet");
        // A thrown int carries no text, so a fixed message is expected here, while the other two
        // rows expect their own.
        QTest::newRow("anything else") << Thrown::Other << QStringLiteral("程序发生了未知错误");
    }
    void slotThroughGuardedShowsOneErrorBox() {
        QFETCH(Thrown, thrown);
        QFETCH(QString, text);
        ScriptedPrompter prompts;
        Emitter emitter;
        // Starts as true, so a slot that never ran fails the check below.
        bool completed = true;
        bool reachedEnd = false;
        QObject::connect(&emitter, &Emitter::fired, [&] {
            completed = guarded([&] {
                switch (thrown) {
                case Thrown::App:
                    throw AppError(text);
                case Thrown::Std:
                    throw std::runtime_error(text.toStdString());
                case Thrown::Other:
                    throw 42;
                }
                reachedEnd = true;
            });
        });
        const int linesBefore = errorLines(text);
        emit emitter.fired();

        QVERIFY(!completed);
        QVERIFY(!reachedEnd);
        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.shown().first().what, ScriptedPrompter::Shown::Message);
        QCOMPARE(prompts.shown().first().kind, Prompter::Kind::Error);
        QCOMPARE(prompts.lastMessage(), text);
        QCOMPARE(errorLines(text), linesBefore + 1);
    }

    void guardedThatCompletesShowsNothing() {
        ScriptedPrompter prompts;
        int runs = 0;
        QVERIFY(guarded([&] { ++runs; }));
        QCOMPARE(runs, 1);
        QVERIFY(prompts.shown().isEmpty());
    }

    void exceptionEscapingPostedEventIsReportedAndLoopGoesOn() {
        ScriptedPrompter prompts;
        Handler handler;
        const QString text = QStringLiteral("数据库[ErpDB]没有连接");
        const int linesBefore = errorLines(text);
        // Both events are queued before the loop runs and arrive in this order, so the second is
        // counted only if the loop survives the first one's exception.
        QCoreApplication::postEvent(&handler, new QEvent(Throwing));
        QCoreApplication::postEvent(&handler, new QEvent(Counted));
        bool timerFired = false;
        QTimer::singleShot(0, [&] { timerFired = true; });

        QTRY_VERIFY(timerFired);
        QCOMPARE(handler.counted, 1);
        QCOMPARE(prompts.messages(), QStringList{text});
        QCOMPARE(prompts.shown().first().kind, Prompter::Kind::Error);
        QCOMPARE(errorLines(text), linesBefore + 1);

        // Still usable: a second failure is reported the same way.
        QCoreApplication::postEvent(&handler, new QEvent(Throwing));
        QTRY_COMPARE(prompts.messages().size(), 2);
    }
};

// QTEST_MAIN would create a plain QApplication; the test of the posted event needs TApplication to
// dispatch it.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_error_report.moc"
