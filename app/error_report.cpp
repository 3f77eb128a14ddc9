/*
 * Turns exceptions into a log line and an error box, from two catching places: guarded() around a
 * single action and TApplication::notify() around event delivery. EProgramEnding is swallowed
 * silently in both.
 */
#include "app/error_report.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "app/prompter.h"
#include "app/window_wait.h"

namespace {
void report(const QString& text) {
    // Logged first, so the record does not depend on the box.
    AppLog().Error(text);
    showError(text);
}
} // namespace

void reportError(const std::exception& e) {
    if (const auto* appError = dynamic_cast<const AppError*>(&e))
        report(appError->text());
    else
        report(QString::fromUtf8(e.what()));
}

void reportUnknownError() {
    report(QStringLiteral("程序发生了未知错误"));
}

bool guarded(const std::function<void()>& fn) {
    // Handlers are tried in order: EProgramEnding must stay first, or a later one would report it.
    try {
        fn();
        return true;
    } catch (const EProgramEnding&) {
        // The program ends while the action waited for a server: nothing to tell.
    } catch (const std::exception& e) {
        reportError(e);
    } catch (...) {
        reportUnknownError();
    }
    return false;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const EProgramEnding&) {
    } catch (const std::exception& e) {
        reportError(e);
    } catch (...) {
        reportUnknownError();
    }
    // False tells the sender that the event was not handled.
    return false;
}
