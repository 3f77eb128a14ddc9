#pragma once

#include <QString>

// Everything modal that the program asks or tells the operator goes through here: message boxes,
// OK/Cancel questions and the one-line text prompt. The program installs real dialogs; tests install
// scripted answers and look at what was shown.
class Prompter {
public:
    enum class Kind { Information, Warning, Error };

    virtual ~Prompter() = default;

    // A message box with an OK button.
    virtual void showMessage(const QString& text, Kind kind = Kind::Information) = 0;
    // OK/Cancel with Cancel as the default button; true when the operator chose OK.
    virtual bool confirm(const QString& text) = 0;
    // A one-line text prompt; value holds the initial text and receives the answer.
    // True when the operator chose OK.
    virtual bool inputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
};

// The installed prompter. Until one is installed, messages only reach the log and every
// question is answered with Cancel.
Prompter& prompter();
// Installs p (not owned) and returns the previous one; nullptr restores the fallback.
Prompter* setPrompter(Prompter* p);

// Shortcuts for the common calls.
inline void showMessage(const QString& text) {
    prompter().showMessage(text);
}
inline void showError(const QString& text) {
    prompter().showMessage(text, Prompter::Kind::Error);
}
