#pragma once

#include "label/label_content.h"
#include "label/label_sheet.h"

#include <QString>
#include <QVector>

// One print run, carried out on the print worker while the caller waits: the sheet bound to a
// printer of this run alone, the labels drawn, the job sent and followed until the service says how
// it ended. The window's thread waits without freezing and never longer than the service stays
// silent for TPrintWorker::SilenceMs.
struct TPrintRunRequest {
    LabelSheet sheet; // read from the settings by the caller; bound to the printer here
    QVector<TInsideLabelContent> labels;
    LabelPrintOptions options;
    QString title;        // the job's name at the print service
    bool noPrint = false; // previewing only: the built-in sheet, drawn on a printer of its own, no service
};

struct TPrintRunResult {
    enum class End {
        // The labels came out: the service reports the job completed, or they were painted on a
        // printer driver (there is no service, or no print).
        Printed,
        // The service holds the whole job and has not finished it (the printer is stopped or slow,
        // or the service stopped answering after it took the job): to be followed in the background.
        Following,
        // The printer named in the settings is missing, cannot print or lacks the paper: nothing was
        // sent.
        NotBound,
        // Nothing of it is left to print (the printer's own reason, or the service did not answer
        // before anything was sent).
        Refused,
        // The service stopped, aborted or cancelled the job after it took it, or no longer knows it:
        // no labels, or only some.
        Failed,
        // It may print: its take-back was not confirmed, or the service stopped answering while the
        // job was being sent.
        Uncertain,
    };
    End end = End::Refused;
    QString text; // what the operator is told (not Printed); nothing was shown yet
    QString queue;
    int job = 0; // the service's id of the job, once it took it
    // The program began to end while the run waited; end says how far it got (Refused: nothing was
    // or will be sent; Uncertain: it was being sent; Following: the service holds it).
    bool programEnding = false;
};

// Carries out the run. On the window's thread the wait shows TPrintWorker::WaitText; when the program
// begins to end meanwhile, the wait ends at once with programEnding set.
TPrintRunResult runPrint(const TPrintRunRequest& request);

// How long a print waits in the window for the service to finish a job it took. A job that needs
// longer (a long batch at a slow printer, a printer out of paper) is followed in the background.
inline constexpr int PrintFollowInWindowMs = 20000;
