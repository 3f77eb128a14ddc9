/*
 * Sends prompts through one current-prompter pointer, or to a log-only object while that pointer
 * is null, and keeps the guard that reports an open transaction.
 */
#include "app/prompter.h"

#include "app/app_logger.h"

namespace {

class LogOnlyPrompter : public Prompter {
public:
    void showMessage(const QString& text, Kind) override { AppLog().Info(text); }
    bool confirm(const QString& text) override {
        AppLog().Info(text);
        return false;
    }
    bool confirmWarning(const QString&, const QString& text) override {
        AppLog().Info(text);
        return false;
    }
    Answer askYesNoCancel(const QString& text) override {
        AppLog().Info(text);
        return Answer::Cancel;
    }
    // The caller's value stays untouched, and only the prompt is logged, not the caption.
    bool inputQuery(const QString&, const QString& prompt, QString&, int = 0) override {
        AppLog().Info(prompt);
        return false;
    }
};

LogOnlyPrompter g_fallback;
Prompter* g_current = nullptr;

std::function<bool()>& modalGuard() {
    static std::function<bool()> guard;
    return guard;
}

} // namespace

Prompter& prompter() {
    return g_current ? *g_current : g_fallback;
}

// A null result means the fallback was in use; passing it back in later restores that state.
Prompter* setPrompter(Prompter* p) {
    Prompter* previous = g_current;
    g_current = p;
    return previous;
}

void setModalGuard(std::function<bool()> transactionOpen) {
    modalGuard() = std::move(transactionOpen);
}

bool transactionOpenAtPrompt() {
    // Calling an empty std::function throws, so it is tested first.
    const std::function<bool()>& guard = modalGuard();
    return guard && guard();
}
