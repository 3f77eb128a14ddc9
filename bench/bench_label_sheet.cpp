// Cost of reloading the label sheet: bound to a printer of its own as a print run does it, and as the
// preview reloads it on every paint, from the kept printer description.
// Needs the private printer server: run `scripts/services/cups.sh start build/services/cups`
// and `. build/services/cups/env` first; without CUPS_SERVER only the no-printer cases mean much.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "label/label_sheet.h"
#include "label/printer_descriptions.h"

#include <QGuiApplication>
#include <QPrinter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void configure(const QString& printer, const QString& paper) {
    AppConfig().SetValue(LabelSheetKeys::Printer, printer);
    AppConfig().SetValue(LabelSheetKeys::PaperName, paper);
    // As the print settings leave them; empty values would rewrite the file on every read.
    for (const QString& key :
         {LabelSheetKeys::GapH, LabelSheetKeys::GapV, LabelSheetKeys::OffsetX, LabelSheetKeys::OffsetY})
        AppConfig().SetValue(key, QStringLiteral("0.0"));
    AppConfig().Save();
}

static void BM_LoadSheetForPrintRun(benchmark::State& state) {
    configure(QStringLiteral("TubrikaLabel"), QStringLiteral("Zemrath内标签纸 100x40"));
    LabelSheet sheet;
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        benchmark::DoNotOptimize(loadLabelSheet(sheet, printer, true));
    }
    state.counters["dpi"] = sheet.DPI;
}
BENCHMARK(BM_LoadSheetForPrintRun)->Unit(benchmark::kMillisecond);

static void BM_LoadSheetPrinterMissing(benchmark::State& state) {
    configure(QStringLiteral("NoSuchPrinter"), QStringLiteral("Zemrath内标签纸 100x40"));
    LabelSheet sheet;
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        benchmark::DoNotOptimize(loadLabelSheet(sheet, printer, true));
    }
}
BENCHMARK(BM_LoadSheetPrinterMissing)->Unit(benchmark::kMillisecond);

// A preview paint: the description is asked for once, then kept.
static void BM_PreviewSheet(benchmark::State& state) {
    configure(QStringLiteral("TubrikaLabel"), QStringLiteral("Zemrath内标签纸 100x40"));
    dropPrinterDescriptions();
    LabelSheet sheet;
    readLabelSheet(sheet);
    describeSheetPrinterNow(sheet);
    for (auto _ : state)
        loadPreviewSheet(sheet);
    state.counters["dpi"] = sheet.DPI;
}
BENCHMARK(BM_PreviewSheet)->Unit(benchmark::kMicrosecond);

static void BM_SettingsOnly(benchmark::State& state) {
    // Gap and offset keys present with values: nothing is written while reading.
    for (const QString& key :
         {LabelSheetKeys::GapH, LabelSheetKeys::GapV, LabelSheetKeys::OffsetX, LabelSheetKeys::OffsetY})
        AppConfig().SetValue(key, state.range(0) ? QStringLiteral("0.0") : QString());
    AppConfig().Save();
    for (auto _ : state) {
        for (const QString& key :
             {LabelSheetKeys::GapH, LabelSheetKeys::GapV, LabelSheetKeys::OffsetX, LabelSheetKeys::OffsetY})
            benchmark::DoNotOptimize(AppConfig().GetFloat(key, 0.1));
    }
}
BENCHMARK(BM_SettingsOnly)->Arg(0)->Arg(1)->ArgNames({"valued"})->Unit(benchmark::kMicrosecond);

static void BM_DefaultSheet(benchmark::State& state) {
    LabelSheet sheet;
    for (auto _ : state)
        setDefaultLabelSheet(sheet);
}
BENCHMARK(BM_DefaultSheet)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    AppIdentity::registerIdentity();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FinalizeAppConfig();
    return 0;
}
