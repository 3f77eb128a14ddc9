#include "label/printer_descriptions.h"

#include "label/print_worker.h"

#include <QCoreApplication>
#include <QHash>
#include <QPageSize>
#include <QPair>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSet>

namespace {

// What the print service says about one printer and one of its papers.
struct Description {
    bool usable = false; // installed, and offers the paper
    int dpi = LabelSheet::FallbackDPI;
    QRect paperRect;
};

using Key = QPair<QString, QString>; // printer, paper

// The descriptions known and asked for; touched on the window's thread only (the worker's answers
// are queued to it).
struct Descriptions {
    QHash<Key, Description> known;
    QSet<Key> asked;
    // Counts the drops: an answer to a question asked before the last drop is not kept.
    quint64 generation = 0;
};

Descriptions& descriptions() {
    static Descriptions kept;
    return kept;
}

// Asks the print service on the calling thread.
Description describe(const QString& printerName, const QString& paperName) {
    Description d;
    if (!QPrinterInfo::availablePrinterNames().contains(printerName))
        return d;
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    for (const QPageSize& size : info.supportedPageSizes()) {
        if (size.name() != paperName)
            continue;
        d.usable = true;
        // The resolution a print run draws at, which only a printer object knows on Windows; this
        // runs on the print worker, never on the window's thread.
        QPrinter printer(QPrinter::HighResolution);
        selectSheetPrinter(printer, info);
        d.dpi = printer.resolution();
        d.paperRect = QRect(QPoint(0, 0), size.sizePixels(d.dpi));
        break;
    }
    return d;
}

bool apply(const Description& d, LabelSheet& sheet) {
    if (!d.usable) {
        sheet.DPI = LabelSheet::FallbackDPI;
        sheet.PaperRect = fallbackPaperRect(sheet.PaperWidth, sheet.PaperHeight);
        return false;
    }
    sheet.DPI = d.dpi;
    sheet.PaperRect = d.paperRect;
    return true;
}

void arrived(const Key& key, quint64 generation, const Description& d) {
    Descriptions& kept = descriptions();
    if (generation != kept.generation)
        return;
    kept.asked.remove(key);
    kept.known.insert(key, d);
    emit TPrinterDescriptions::instance().changed();
}

void ask(const Key& key) {
    Descriptions& kept = descriptions();
    // One question per printer and paper: a silent service must not collect a pile of them.
    if (kept.asked.contains(key))
        return;
    kept.asked.insert(key);
    QObject* answerTo = &TPrinterDescriptions::instance();
    const quint64 generation = kept.generation;
    printWorker().post([key, generation, answerTo] {
        const Description d = describe(key.first, key.second);
        QMetaObject::invokeMethod(
            answerTo, [key, generation, d] { arrived(key, generation, d); }, Qt::QueuedConnection);
    });
}

} // namespace

TPrinterDescriptions& TPrinterDescriptions::instance() {
    // Never destroyed: a worker that comes back from a silent service at the end still posts to it.
    static TPrinterDescriptions* notifier = [] {
        auto* n = new TPrinterDescriptions;
        if (QCoreApplication* app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return *notifier;
}

void loadPreviewSheet(LabelSheet& sheet) {
    readLabelSheet(sheet);
    describeSheetPrinter(sheet);
}

bool describeSheetPrinter(LabelSheet& sheet) {
    const Key key(sheet.PrinterName, sheet.PaperName);
    const Descriptions& kept = descriptions();
    const auto found = kept.known.constFind(key);
    if (found != kept.known.constEnd())
        return apply(*found, sheet);
    ask(key);
    return apply(Description(), sheet);
}

bool describeSheetPrinterNow(LabelSheet& sheet) {
    const Key key(sheet.PrinterName, sheet.PaperName);
    Descriptions& kept = descriptions();
    auto found = kept.known.constFind(key);
    if (found == kept.known.constEnd()) {
        // The work keeps its own answer: the wait may end with the program.
        auto d = std::make_shared<Description>();
        printWorker().run([key, d] { *d = describe(key.first, key.second); }, TPrintWorker::WaitText);
        found = kept.known.insert(key, *d);
    }
    return apply(*found, sheet);
}

bool sheetPrinterDescribed(const LabelSheet& sheet) {
    return descriptions().known.contains(Key(sheet.PrinterName, sheet.PaperName));
}

void dropPrinterDescriptions() {
    Descriptions& kept = descriptions();
    kept.known.clear();
    kept.asked.clear();
    ++kept.generation;
}

const PrinterPapers::Paper* PrinterPapers::paper(const QString& name) const {
    for (const Paper& p : papers)
        if (p.name == name)
            return &p;
    return nullptr;
}

QStringList askPrinterNames() {
    return QPrinterInfo::availablePrinterNames();
}

PrinterPapers askPrinterPapers(const QString& printerName) {
    PrinterPapers out;
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    if (info.isNull())
        return out;
    out.installed = true;
    // A printer object of this question alone: the margins and the printable rectangle are the
    // printer's own, as a print run binds them.
    QPrinter printer(QPrinter::HighResolution);
    selectSheetPrinter(printer, info);
    out.dpi = printer.resolution();
    out.verticalDpi = selectedSheetVerticalResolution(printer);
    for (const QPageSize& size : info.supportedPageSizes()) {
        if (!selectSheetPaper(printer, info, size.name()))
            continue;
        out.papers.append({size.name(), selectedSheetPaperRect(printer)});
    }
    return out;
}
