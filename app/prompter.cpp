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
    bool inputQuery(const QString&, const QString& prompt, QString&) override {
        AppLog().Info(prompt);
        return false;
    }
};

LogOnlyPrompter g_fallback;
Prompter* g_current = nullptr;

} // namespace

Prompter& prompter() {
    return g_current ? *g_current : g_fallback;
}

Prompter* setPrompter(Prompter* p) {
    Prompter* previous = g_current;
    g_current = p;
    return previous;
}
