#pragma once

#include "station/label_compose.h"
#include "station/label_inputs.h"
#include "users/privilege.h"

#include <functional>

class TCyTechInfo;
class TPrintRecorder;
class TUserInfo;

// What the print button works with, as the window stands when it is pressed.
struct TPrintStation {
    const TCyTechInfo* sheet = nullptr; // the current sheet
    QString loadedMachineNumber;        // the loaded covering machine's Number, or empty
    int nominalSpindles = 0, typeSpindles = 0;
    const TUserInfo* boundUser = nullptr;
    bool adminSwitch = false;
    bool noPrint = false;
    LabelCompose::DeviationRange range;
    // The label inputs as they stand; read again after the operator is known.
    std::function<TLabelInputs()> inputs;
    // Composes the batch again and redraws the preview.
    std::function<void()> refreshPreview;
    // Selects strict mode (which relocks the settings).
    std::function<void()> returnToStrictMode;
};

// The print button: check, confirm (free mode), refresh, bind the sheet, journal, print, record,
// back to strict mode. False when the run ended before printing (a failed check, a refused
// confirmation, a printer that cannot print) or when it cannot be told whether the labels printed
// (the operator is told, and the journal entry kept for the supervisor). Printing and database
// errors are raised; a refused print leaves no journal entry behind. Runs on the window's thread.
bool runPrintWorkflow(const TPrintStation& station, TOperatorIdentity& op, TPrintRecorder& recorder);

// What the status bar says while the window waits for the print record.
inline const QString RecordWaitText = QStringLiteral("正在保存打印记录……");

// Shows what the recorder has to tell the operator, each as a warning box, in order. On the window's
// thread.
void showPrintNotices(TPrintRecorder& recorder);

// The question of a print in free mode, three lines.
QString freeModePrintQuestion();
