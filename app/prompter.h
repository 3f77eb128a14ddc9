#pragma once

#include <QString>

#include <functional>

// Everything modal that the program asks or tells the operator goes through here: message boxes,
// OK/Cancel and Yes/No/Cancel questions and the one-line text prompt. The program installs real
// dialogs; tests install scripted answers and look at what was shown.
class Prompter {
public:
    enum class Kind { Information, Warning, Error };
    enum class Answer { Yes, No, Cancel };

    virtual ~Prompter() = default;

    // A message box with an OK button.
    virtual void showMessage(const QString& text, Kind kind = Kind::Information) = 0;
    // OK/Cancel with Cancel as the default button; true when the operator chose OK.
    virtual bool confirm(const QString& text) = 0;
    // An OK/Cancel warning box with its own caption; Cancel is the default. True for OK.
    virtual bool confirmWarning(const QString& caption, const QString& text) = 0;
    // A Yes / No / Cancel question (Cancel is the default and what closing the box answers).
    virtual Answer askYesNoCancel(const QString& text) = 0;
    // A one-line text prompt; value holds the initial text and receives the answer. maxLength
    // limits what the edit takes (0: no limit). True when the operator chose OK.
    virtual bool inputQuery(const QString& caption, const QString& prompt, QString& value,
                            int maxLength = 0) = 0;
};

// The installed prompter. Until one is installed, messages only reach the log and every
// question is answered with Cancel.
Prompter& prompter();
// Installs p (not owned) and returns the previous one; nullptr restores the fallback.
Prompter* setPrompter(Prompter* p);

// A box that waits for the operator while a database transaction is open keeps the server's locks
// for as long as it waits. The ERP module installs a guard that answers whether its transaction is
// open now; prompters ask it before they show anything. An empty guard removes it.
void setModalGuard(std::function<bool()> transactionOpen);
// What the installed guard answers; false without one.
bool transactionOpenAtPrompt();

// Shortcuts for the common calls.
inline void showMessage(const QString& text) {
    prompter().showMessage(text);
}
inline void showError(const QString& text) {
    prompter().showMessage(text, Prompter::Kind::Error);
}
