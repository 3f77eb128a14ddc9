// Label drawing figures for a full machine (312 labels, 3 x 2 per 100 x 40 mm sheet, 52 sheets):
//  - rendering the batch into a PDF print document at 203 dpi, in labels per second;
//  - printing it through a private CUPS label queue until the queue has written its output;
//  - one preview paint of a 1280 x 800 window, at the top and in the middle of the batch.
// The CUPS case starts scripts/services/cups.sh in a temporary folder (skipped when that fails).

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "label/label_draw.h"
#include "label/label_preview.h"
#include "label/label_preview_paint.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

constexpr int BatchSize = 312;

QVector<TInsideLabelContent> batch() {
    QVector<TInsideLabelContent> labels;
    for (int i = 0; i < BatchSize; ++i) {
        TInsideLabelContent l;
        l.Title = TInsideLabelContent::CoveringTitle;
        l.BatchText = QStringLiteral("Z23061301  B");
        l.Twist = i % 2 ? QStringLiteral("Z") : QStringLiteral("S");
        l.PrintedSpec = QStringLiteral("20D/24F+70D");
        l.MaterialAttr = QStringLiteral("半消光锦纶");
        l.MaterialDesc = l.MaterialAttr;
        l.NamedTubeWeight = 32;
        l.ActualTubeWeight = 31;
        l.SpindleText = QStringLiteral("BF8001L%1S%2")
                            .arg(i / 24 + 1, 2, 10, QLatin1Char('0'))
                            .arg(i % 24 + 1, 2, 10, QLatin1Char('0'));
        l.TubeColor = QStringLiteral("红色");
        l.QualityLevel = 1;
        l.ProdDate = QDate(2023, 6, 13);
        labels.append(l);
    }
    return labels;
}

LabelSheet sheet3x2() {
    LabelSheet s;
    s.DPI = 203;
    s.PaperName = QStringLiteral("Zemrath内标签纸 100x40");
    s.PaperWidth = 100;
    s.PaperHeight = 40;
    s.PaperRect = QRect(0, 0, 798, 319);
    s.setColumns(3);
    s.setRows(2);
    s.GapH = s.GapV = 0.2f;
    return s;
}

QString cupsDir;     // set when the private CUPS runs
QString cupsPrinter; // its label queue
QString cupsOutput;  // the PDF that queue writes

void BM_RenderBatchToPdf(benchmark::State& state) {
    QTemporaryDir dir;
    const QVector<TInsideLabelContent> labels = batch();
    LabelSheet sheet = sheet3x2();
    qint64 bytes = 0;
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(QStringLiteral("batch.pdf")));
        printer.setResolution(203);
        printer.setFullPage(true);
        printer.setPageLayout(QPageLayout(QPageSize(QSizeF(100, 40), QPageSize::Millimeter, sheet.PaperName),
                                          QPageLayout::Portrait, QMarginsF()));
        printLabelSheets(printer, sheet, labels, LabelPrintOptions());
        state.PauseTiming();
        bytes = QFileInfo(dir.filePath(QStringLiteral("batch.pdf"))).size();
        state.ResumeTiming();
    }
    state.counters["labels_per_s"] =
        benchmark::Counter(BatchSize, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pdf_kB"] = double(bytes) / 1024;
}
BENCHMARK(BM_RenderBatchToPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

bool queueIdle() {
    QProcess p;
    p.start(QStringLiteral("lpstat"), {QStringLiteral("-o"), cupsPrinter});
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed().isEmpty();
}

void BM_PrintBatchThroughCups(benchmark::State& state) {
    if (cupsDir.isEmpty()) {
        state.SkipWithError("the private CUPS did not start");
        return;
    }
    const QVector<TInsideLabelContent> labels = batch();
    AppConfig().SetValue(LabelSheetKeys::Printer, cupsPrinter);
    AppConfig().SetValue(LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40"));
    AppConfig().SetValue(LabelSheetKeys::Columns, QStringLiteral("3"));
    AppConfig().SetValue(LabelSheetKeys::Rows, QStringLiteral("2"));
    for (const QString& key : {LabelSheetKeys::GapH, LabelSheetKeys::GapV})
        AppConfig().SetValue(key, QStringLiteral("0.2"));
    for (const QString& key : {LabelSheetKeys::OffsetX, LabelSheetKeys::OffsetY})
        AppConfig().SetValue(key, QStringLiteral("0.0"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(cupsOutput);
        state.ResumeTiming();
        // As a print run does it: reload and bind the sheet, print, then wait for the queue's file.
        LabelSheet sheet;
        QPrinter printer(QPrinter::HighResolution);
        if (!loadLabelSheet(sheet, printer, true)) {
            state.SkipWithError("the label queue could not be bound");
            return;
        }
        printLabelSheets(printer, sheet, labels, LabelPrintOptions());
        QElapsedTimer waited;
        waited.start();
        while (!(QFileInfo(cupsOutput).size() > 0 && queueIdle())) {
            if (waited.elapsed() > 120000) {
                state.SkipWithError("the queue wrote no output");
                return;
            }
            QThread::msleep(5);
        }
    }
    state.counters["labels_per_s"] =
        benchmark::Counter(BatchSize, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PrintBatchThroughCups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The paint of a 1280 x 800 preview; the box is the viewport less the scroll bar.
void BM_PreviewPaint(benchmark::State& state) {
    const QVector<TInsideLabelContent> labels = batch();
    const LabelSheet sheet = sheet3x2();
    const int boxWidth = 1280 - 15;
    const int boxHeight = LabelPreviewPaint::boxHeight(sheet, BatchSize, boxWidth, 800);
    const int bandTop = state.range(0) ? (boxHeight - 800) / 2 : 0;
    QImage window(1280, 800, QImage::Format_RGB32);
    int sheets = 0;
    for (auto _ : state) {
        QPainter canvas(&window);
        canvas.translate(0, -bandTop);
        sheets =
            int(LabelPreviewPaint::paint(canvas, boxWidth, bandTop, 800, sheet, labels, LabelPrintOptions())
                    .size());
    }
    state.counters["sheets"] = sheets;
}
BENCHMARK(BM_PreviewPaint)->Arg(0)->Arg(1)->ArgNames({"middle"})->Unit(benchmark::kMillisecond);

// The same through the widget, with the sheet reloaded from the settings as every paint does.
void BM_PreviewWidgetPaint(benchmark::State& state) {
    TLabelPreview preview;
    preview.resize(1280, 800);
    preview.setLabels(batch());
    preview.show();
    preview.refresh();
    preview.verticalScrollBar()->setValue(preview.verticalScrollBar()->maximum() / 2);
    QImage window(1280, 800, QImage::Format_RGB32);
    for (auto _ : state)
        preview.render(&window);
}
BENCHMARK(BM_PreviewWidgetPaint)->Unit(benchmark::kMillisecond);

// Starts the private CUPS; its server must be known before the application object exists.
void startCups(QTemporaryDir& folder) {
    const QString script = QStringLiteral(TUBRIKA_SOURCE_DIR "/scripts/services/cups.sh");
    const QString dir = folder.filePath(QStringLiteral("cups"));
    if (QProcess::execute(script, {QStringLiteral("start"), dir}) != 0)
        return;
    const auto value = [&](const char* key) {
        QFile f(QDir(dir).filePath(QString::fromLatin1(key)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    qputenv("CUPS_SERVER", "localhost:" + value("port").toUtf8());
    cupsDir = dir;
    cupsPrinter = value("printer");
    cupsOutput = value("output");
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    startCups(home);
    int rc = 0;
    {
        QApplication app(argc, argv);
        AppIdentity::registerIdentity();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        FinalizeAppConfig();
    }
    if (!cupsDir.isEmpty())
        rc = QProcess::execute(QStringLiteral(TUBRIKA_SOURCE_DIR "/scripts/services/cups.sh"),
                               {QStringLiteral("stop"), cupsDir});
    return rc == 0 ? 0 : 1;
}
