#pragma once

#include "label/label_sheet.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

// What the windows know of the printers without waiting for the print service. The preview and the
// print settings ask the print worker (label/print_worker.h) and go on with what they have; the
// answer comes back on the window's thread. A service that does not answer (a stopped scheduler
// keeps its library waiting a minute per request) then holds only the worker.

// For the preview, which runs on every paint: fills the sheet from the settings and takes DPI and
// PaperRect from the description of its printer and paper (describeSheetPrinter); never shows a
// message, never touches a printer object and never waits for the print service.
void loadPreviewSheet(LabelSheet& sheet);

// Sets DPI and PaperRect from what the print service said about the sheet's printer and paper: the
// resolution a print run draws at (the horizontal one, from a printer object on the print worker) and
// the paper's whole size in its dots. A stopped printer still describes
// its paper. Returns false, leaving 203 dpi and a rectangle computed from the paper size, when the
// printer is not installed or lacks the paper form, and while the description is not yet known: it
// is then asked for on the print worker, kept when it comes, and TPrinterDescriptions::changed()
// tells the windows to paint again. Each printer and paper is asked about once until
// dropPrinterDescriptions(). Window's thread only.
bool describeSheetPrinter(LabelSheet& sheet);

// The same, but a description not yet known is asked for at once and waited for (on the window's
// thread without freezing it, but as long as the service takes). For tools without a window.
bool describeSheetPrinterNow(LabelSheet& sheet);

// Whether the description of the sheet's printer and paper is known (usable or not).
bool sheetPrinterDescribed(const LabelSheet& sheet);

// Forgets the kept descriptions, and the answers still to come; the next paint asks again. The
// print settings call it when they are saved.
void dropPrinterDescriptions();

// Tells the windows that a description arrived. Lives on the window's thread to the end of the
// process, so that an answer that comes late still has somewhere to go.
class TPrinterDescriptions : public QObject {
    Q_OBJECT
public:
    static TPrinterDescriptions& instance();

signals:
    void changed();

private:
    TPrinterDescriptions() = default;
};

// One printer as the print settings show it: its resolution and its papers, each with the printable
// rectangle a printer object bound to it gets (the printer's smallest margins), in its dots.
struct PrinterPapers {
    struct Paper {
        QString name;
        QRect printable;
    };
    bool installed = false;
    int dpi = LabelSheet::FallbackDPI; // horizontal: what a print run draws the labels at
    int verticalDpi = LabelSheet::FallbackDPI;
    QList<Paper> papers;

    // The paper of that name, or nullptr.
    const Paper* paper(const QString& name) const;
};

// These ask the print service on the calling thread: the print worker's work, and tests.
QStringList askPrinterNames();
PrinterPapers askPrinterPapers(const QString& printerName);
