#pragma once

#include "app/prompter.h"

// The prompter of the running program: real message boxes and input dialogs over the active window.
// A box shown while the ERP transaction is open is logged as an error (it holds the server's locks
// for as long as it waits).
class DialogPrompter : public Prompter {
public:
    void showMessage(const QString& text, Kind kind) override;
    bool confirm(const QString& text) override;
    bool confirmWarning(const QString& caption, const QString& text) override;
    Answer askYesNoCancel(const QString& text) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value,
                    int maxLength = 0) override;
};

// Switches the toolkit's own texts (standard buttons, dialog titles) to Simplified Chinese from the
// catalogue compiled into the program. Call before any window exists.
bool installChineseTranslation();
