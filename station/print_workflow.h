#pragma once

#include "label/label_content.h"
#include "records/print_record.h"
#include "station/label_compose.h"
#include "station/label_inputs.h"

#include <memory>
#include <optional>

class TStationModel;
class TPrintRecorder;
struct TPrintRecords;

// The print button in two halves, both without windows (what they ask and tell goes through the
// prompt seam):
//
//   1. prepare:   the permission check, one snapshot of the inputs with the operator in it, the batch
//                 composed once, the checks, the free-mode question;
//   2. carry out: the label sheet bound to a printer of this run, the journal entry, the print,
//                 the record, back to strict mode.
//
// The window takes the snapshot, shows the prepared batch in its preview between the two halves
// and does nothing else.

// A batch that passed every check before printing.
struct TPreparedPrint {
    TLabelInputs inputs; // the snapshot, operator included
    TPrintJob job;       // the labels, composed once, and what their record is made of
    LabelPrintOptions options;
};

// Prepare. Empty when the run ends here: a failed permission check, a failed check (its message
// shown), or a free-mode print the operator did not confirm. The operator who passed the check
// stays the model's until the print is carried out.
std::optional<TPreparedPrint> preparePrint(TStationModel& station, TLabelInputs snapshot,
                                           const LabelCompose::DeviationRange& range);

// Carry out. False when the printer could not be bound (the operator was told) or when it cannot be
// told whether the labels printed (the operator is told, and the journal entry kept for the
// supervisor). Printing and database errors are raised; a refused print leaves no journal entry
// behind. The journal and record work runs on the station's database worker, and owns what it
// uses: a program that ends meanwhile leaves it nothing that goes away under it. Runs on the
// window's thread. noPrint: previewing only (the default sheet, printed without the service).
bool carryOutPrint(TStationModel& station, const TPreparedPrint& print,
                   const std::shared_ptr<TPrintRecords>& records, bool noPrint);

// What the status bar says while the window waits for the print record.
inline const QString RecordWaitText = QStringLiteral("正在保存打印记录……");

// Shows what the recorder has to tell the operator, each as a warning box, in order. On the window's
// thread.
void showPrintNotices(TPrintRecorder& recorder);

// The question of a print in free mode, three lines.
QString freeModePrintQuestion();
