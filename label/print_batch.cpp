// tubrika-print-batch: draws a batch of inner labels through the program's own label drawing, to a
// PDF file, to a printer, or into the preview window. The labels come from a JSON array of objects or
// a tab-separated file with a header line, both keyed by the label record's field names.
//
// Only the preview needs a display: everything else runs offscreen by itself, over SSH or from a
// timer. Messages go to standard error; the exit code says what went wrong (see exitCodesHelp).

#include "app/app_cfg.h"
#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/heap_reuse.h"
#include "app/prompter.h"
#include "label/label_batch_file.h"
#include "label/label_draw.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "label/print_service.h"
#include "label/qr_payload.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextStream>

#include <cstdio>

namespace {

// These values are the command's interface for scripts and timers. The text in exitCodesHelp
// repeats them by hand, so a new or changed code has to be entered in both places.
enum ExitCode : int {
    Done = 0,
    Unexpected = 1,
    BadInput = 2,
    PrinterTrouble = 3,
    OutputTrouble = 4,
    NoDisplay = 5,
};

QString exitCodesHelp() {
    return QStringLiteral("退出码：\n"
                          "  0  完成\n"
                          "  1  意外的错误\n"
                          "  2  选项或标签文件不对\n"
                          "  3  打印机不能打印：没有这台打印机、已停用、没有这种标签纸或不接受打印任务\n"
                          "  4  无法写PDF文件\n"
                          "  5  预览需要图形界面，但没有DISPLAY或WAYLAND_DISPLAY\n");
}

// An AppError is bad input; trouble with the printer or the output file carries its own code.
class ToolError : public AppError {
public:
    // ToolError is also an AppError, so a handler for AppError placed earlier would swallow it and
    // lose the code it carries.
    ToolError(ExitCode code, const QString& text) : AppError(text), m_code(code) {}
    ExitCode code() const { return m_code; }

private:
    ExitCode m_code;
};

void printError(const QString& text) {
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid for the whole fprintf call.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Messages of the label sheet (a missing printer or paper) go to the terminal.
class StderrPrompter : public Prompter {
public:
    void showMessage(const QString& text, Kind) override { printError(text); }
    // Nobody is there to answer, so the question is printed and answered with no. Code that asks
    // before going on therefore stops instead of waiting for ever in an unattended run.
    bool confirm(const QString& text) override {
        showMessage(text, Kind::Warning);
        return false;
    }
    bool confirmWarning(const QString&, const QString& text) override { return confirm(text); }
    Answer askYesNoCancel(const QString& text) override {
        showMessage(text, Kind::Warning);
        return Answer::Cancel;
    }
    // Reports a cancelled input and leaves the caller's string as it was.
    bool inputQuery(const QString&, const QString&, QString&, int = 0) override { return false; }
};

// The file name's ending alone picks the parser, in any letter case: batch.JSON is read as JSON,
// batch.txt as tab-separated text. The file is opened without text mode, so the parser gets the
// bytes unchanged.
QVector<TInsideLabelContent> readLabels(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法打开标签文件“%1”：%2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    return path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? readLabelBatchJson(data)
                                                                      : readLabelBatchTsv(data);
}

// Builds sample labels that need no file and no database. Twist, tube weight, colour, grade and
// spindle vary with the index, so neighbouring labels differ and a mix-up on the sheet can be
// seen.
QVector<TInsideLabelContent> demoLabels(int count) {
    static const QString colours[] = {QStringLiteral("红色"), QStringLiteral("蓝色"), QStringLiteral("白色")};
    QVector<TInsideLabelContent> labels;
    for (int i = 0; i < count; ++i) {
        TInsideLabelContent l = blankBatchLabel();
        l.BatchText = QStringLiteral("Z23061301  B");
        l.Twist = i % 2 == 0 ? QStringLiteral("S") : QStringLiteral("Z");
        l.YarnSpec = QStringLiteral("20D/24F+70D");
        l.PrintedSpec = l.YarnSpec;
        l.MaterialAttr = QStringLiteral("半消光锦纶");
        l.MaterialDesc = l.MaterialAttr;
        l.NamedTubeWeight = 32;
        // The weight runs 31, 32, 33 and starts again, on both sides of the nominal 32.
        l.ActualTubeWeight = 31 + i % 3;
        l.MachineText = QStringLiteral("BF8001");
        // Spindles count from 1 to 24 before the number after L goes up: index 0 gives L01S01,
        // index 23 gives L01S24 and index 24 gives L02S01.
        l.SpindleText = QStringLiteral("BF8001L%1S%2")
                            .arg(i / 24 + 1, 2, 10, QLatin1Char('0'))
                            .arg(i % 24 + 1, 2, 10, QLatin1Char('0'));
        l.TubeColor = colours[i % 3];
        l.QualityLevel = 1 + i % 3;
        l.ProdDate = QDate(2023, 6, 13);
        labels.append(l);
    }
    return labels;
}

// Splits an option such as 100x40 into {100, 40}. A missing second part reads as empty text and
// fails the conversion, and the size check rejects a third part, as in 1x2x3. Numbers take a
// decimal point whatever the locale, which keeps the comma free as the separator of --gap and
// --offset.
std::pair<double, double> pairOption(const QCommandLineParser& p, const QString& name, QChar sep) {
    const QStringList parts = p.value(name).split(sep);
    bool ok1 = false, ok2 = false;
    const double a = parts.value(0).toDouble(&ok1);
    const double b = parts.value(1).toDouble(&ok2);
    if (parts.size() != 2 || !ok1 || !ok2)
        throw AppError(QStringLiteral("选项--%1的值不对：%2").arg(name, p.value(name)));
    return {a, b};
}

LabelSheet sheetFromOptions(const QCommandLineParser& p) {
    LabelSheet sheet;
    const auto [cols, rows] = pairOption(p, QStringLiteral("sheet"), QLatin1Char('x'));
    const auto [width, height] = pairOption(p, QStringLiteral("paper"), QLatin1Char('x'));
    const auto [gapH, gapV] = pairOption(p, QStringLiteral("gap"), QLatin1Char(','));
    const auto [offX, offY] = pairOption(p, QStringLiteral("offset"), QLatin1Char(','));
    // The counts arrive as doubles. Requiring at least 1 here means that cutting off a fraction
    // below cannot give zero columns or rows. Gaps and offsets are not checked, so they may be
    // negative.
    if (cols < 1 || rows < 1 || width <= 0 || height <= 0)
        throw AppError(QStringLiteral("标签纸的行列数和大小必须是正数"));
    sheet.setColumns(int(cols));
    sheet.setRows(int(rows));
    sheet.PaperWidth = width;
    sheet.PaperHeight = height;
    sheet.GapH = float(gapH);
    sheet.GapV = float(gapV);
    sheet.OffsetX = float(offX);
    sheet.OffsetY = float(offY);
    // Without --paper-name the name is made from the size, so 100x40 gives a name ending in
    // 100x40.
    sheet.PaperName = p.isSet(QStringLiteral("paper-name"))
                          ? p.value(QStringLiteral("paper-name"))
                          : QStringLiteral("Zemrath内标签纸 %1x%2").arg(width).arg(height);
    // toInt gives 0 for text that is not a whole number, so the one test below catches both bad
    // text and values that are not positive.
    sheet.DPI = p.value(QStringLiteral("dpi")).toInt();
    if (sheet.DPI <= 0)
        throw AppError(QStringLiteral("分辨率必须是正整数"));
    // Millimetres become pixels by way of inches, cut down to whole pixels: 100 x 40 mm at 203 dpi
    // gives 799 x 319. renderPdf replaces this rectangle with the one of its own page.
    sheet.PaperRect = QRect(0, 0, int(width / 25.4 * sheet.DPI), int(height / 25.4 * sheet.DPI));
    return sheet;
}

// The two kinds of switch work in opposite directions: the corporate name is left out unless asked
// for, while the other fields are printed unless a --no- option turns them off.
LabelPrintOptions printOptions(const QCommandLineParser& p) {
    LabelPrintOptions o;
    o.English = p.isSet(QStringLiteral("english"));
    o.CorpName = o.English ? QStringLiteral("ZMR") : QStringLiteral("Zemrath");
    o.PrintCorpName = p.isSet(QStringLiteral("corp-name"));
    o.PrintCyNoAndTwist = !p.isSet(QStringLiteral("no-batch"));
    o.PrintProdDate = !p.isSet(QStringLiteral("no-date"));
    o.PrintQL = !p.isSet(QStringLiteral("no-grade"));
    o.PrintTubeColor = !p.isSet(QStringLiteral("no-tube-color"));
    o.PrintSpindle = !p.isSet(QStringLiteral("no-spindle"));
    return o;
}

// A PDF file of the sheet's paper at the sheet's resolution, without margins.
void renderPdf(const QString& path, LabelSheet& sheet, const QVector<TInsideLabelContent>& labels,
               const LabelPrintOptions& options, const QVector<TQrSymbol>& symbols) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // The printer must count in the same dots as the sheet, or positions worked out from sheet.DPI
    // would be scaled wrongly on the page.
    printer.setResolution(sheet.DPI);
    printer.setFullPage(true);
    // Portrait keeps width and height as given, even for paper that is wider than high; landscape
    // would swap them.
    printer.setPageLayout(QPageLayout(
        QPageSize(QSizeF(sheet.PaperWidth, sheet.PaperHeight), QPageSize::Millimeter, sheet.PaperName),
        QPageLayout::Portrait, QMarginsF()));
    // Takes the pixel rectangle from the page layout itself, so that drawing follows its rounding.
    // This changes the caller's sheet, and a preview opened in the same run gets the changed one.
    sheet.PaperRect = printer.pageLayout().paintRectPixels(sheet.DPI);
    try {
        printLabelSheets(printer, sheet, labels, options, &symbols);
    } catch (const AppError& e) {
        // Rethrown with its own code; as a plain AppError it would end in main as bad input.
        throw ToolError(OutputTrouble, QStringLiteral("无法写PDF文件“%1”：%2").arg(path, e.text()));
    }
}

// The printer has been bound; what still fails is the printer's.
void printBound(QPrinter& printer, const LabelSheet& sheet, const QVector<TInsideLabelContent>& labels,
                const LabelPrintOptions& options) {
    // The name belongs to the print job, so it is set before printing starts. Both the --settings
    // and the --printer path come through here.
    printer.setDocName(QStringLiteral("内标签"));
    try {
        printLabelJob(printer, sheet, labels, options);
    } catch (const AppError& e) {
        throw ToolError(PrinterTrouble, e.text());
    }
}

// Prints on a CUPS printer, bound to the sheet's paper as the program binds it before a print run.
void printOnPrinter(const QString& printerName, LabelSheet& sheet, const QVector<TInsideLabelContent>& labels,
                    const LabelPrintOptions& options) {
    // bindSheetPrinter is given only the sheet and a fresh printer, so the name has to be in the
    // sheet before the call.
    sheet.PrinterName = printerName;
    QPrinter printer(QPrinter::HighResolution);
    if (!bindSheetPrinter(sheet, printer, false))
        throw ToolError(PrinterTrouble, QStringLiteral("没有打印"));
    printBound(printer, sheet, labels, options);
}

void describeOptions(QCommandLineParser& p) {
    p.setApplicationDescription(QStringLiteral("按程序的标签绘制打印或预览一批内标签。"));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("labels"), QStringLiteral("标签文件：JSON数组或带标题行的TSV"));
    // The options for sheet, paper, gap, offset and dpi have default values, so sheetFromOptions
    // can parse them without asking whether they were given. The paper name has none, and its
    // absence is tested there.
    p.addOptions({
        {QStringLiteral("pdf"), QStringLiteral("输出到PDF文件"), QStringLiteral("file")},
        {QStringLiteral("printer"), QStringLiteral("打印到这台打印机"), QStringLiteral("name")},
        {QStringLiteral("settings"),
         QStringLiteral("按程序的打印设置（打印机、标签纸、行列、间隔、偏移）打印")},
        {QStringLiteral("preview"), QStringLiteral("在预览窗口中显示（需要图形界面）")},
        {QStringLiteral("demo"), QStringLiteral("用n个示例标签代替标签文件"), QStringLiteral("n")},
        {QStringLiteral("sheet"), QStringLiteral("每张标签纸的列数x行数"), QStringLiteral("CxR"),
         QStringLiteral("3x2")},
        {QStringLiteral("paper"), QStringLiteral("标签纸宽x高（毫米）"), QStringLiteral("WxH"),
         QStringLiteral("100x40")},
        {QStringLiteral("paper-name"), QStringLiteral("打印机上标签纸的名称"), QStringLiteral("name")},
        {QStringLiteral("gap"), QStringLiteral("横向,纵向间隔（毫米）"), QStringLiteral("H,V"),
         QStringLiteral("0.2,0.2")},
        {QStringLiteral("offset"), QStringLiteral("横向,纵向整体偏移（毫米）"), QStringLiteral("X,Y"),
         QStringLiteral("0,0")},
        {QStringLiteral("dpi"), QStringLiteral("PDF的分辨率"), QStringLiteral("dpi"), QStringLiteral("203")},
        {QStringLiteral("english"), QStringLiteral("打印英文标签")},
        {QStringLiteral("corp-name"), QStringLiteral("打印公司名称")},
        {QStringLiteral("no-batch"), QStringLiteral("不打印批号和捻向")},
        {QStringLiteral("no-date"), QStringLiteral("不打印生产日期")},
        {QStringLiteral("no-grade"), QStringLiteral("不打印质量等级")},
        {QStringLiteral("no-tube-color"), QStringLiteral("不打印纸管颜色")},
        {QStringLiteral("no-spindle"), QStringLiteral("不打印机台锭位")},
    });
}

// With --demo a label file on the command line is not looked at; without it exactly one file is
// required.
QVector<TInsideLabelContent> labelsFromOptions(const QCommandLineParser& p) {
    QVector<TInsideLabelContent> labels;
    if (p.isSet(QStringLiteral("demo"))) {
        bool ok = false;
        const int count = p.value(QStringLiteral("demo")).toInt(&ok);
        // The limit is tested before the labels are built, so a huge number is refused without
        // allocating anything.
        if (!ok || count < 1 || count > MaxLabelCount)
            throw AppError(QStringLiteral("--demo的值必须是1到%1之间的整数：%2")
                               .arg(MaxLabelCount)
                               .arg(p.value(QStringLiteral("demo"))));
        labels = demoLabels(count);
    } else {
        if (p.positionalArguments().size() != 1)
            throw AppError(QStringLiteral("需要一个标签文件（或者--demo n）"));
        labels = readLabels(p.positionalArguments().first());
    }
    // This is the limit for labels from a file, whose number is known only after parsing.
    if (labels.size() > MaxLabelCount)
        throw AppError(
            QStringLiteral("一批最多%1个标签，文件中有%2个").arg(MaxLabelCount).arg(labels.size()));
    return labels;
}

// Works in a fixed order: options, labels, sheet, QR symbols, and only then output. Bad input in
// any of the first steps throws before a PDF is begun or a printer is bound.
int run(QApplication& app) {
    QCommandLineParser p;
    describeOptions(p);
    // parse only reports errors, where process would print them and end the program itself with
    // its own exit code. The price is that help and version have to be handled by hand below.
    if (!p.parse(QCoreApplication::arguments()))
        throw AppError(p.errorText());
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all"))) {
        std::fputs((p.helpText() + QLatin1Char('\n') + exitCodesHelp()).toLocal8Bit().constData(), stdout);
        return Done;
    }
    if (p.isSet(QStringLiteral("version"))) {
        std::printf("tubrika-print-batch (Tubrika) %s\n", AppIdentity::VersionText().toLocal8Bit().constData());
        return Done;
    }
    const bool toPdf = p.isSet(QStringLiteral("pdf"));
    const bool toSettings = p.isSet(QStringLiteral("settings"));
    const bool toPrinter = p.isSet(QStringLiteral("printer"));
    const bool toPreview = p.isSet(QStringLiteral("preview"));
    if (!toPdf && !toSettings && !toPrinter && !toPreview)
        throw AppError(QStringLiteral("没有指定输出：--pdf、--printer、--settings或--preview"));

    AppIdentity::registerIdentity();
    const QVector<TInsideLabelContent> labels = labelsFromOptions(p);
    // The sheet options are checked even with --settings, where the printer uses the configured
    // sheet instead; a PDF or preview made in the same run still uses this one.
    LabelSheet sheet = sheetFromOptions(p);
    const LabelPrintOptions options = printOptions(p);
    // A text too long for a QR symbol is the file's fault, found before any output begins. The
    // symbols are encoded once, for this check and the PDF.
    const QVector<TQrSymbol> symbols = encodeSymbols(labels, options);

    // The outputs can be combined and run in the order PDF, printer, preview. A failure throws, so
    // the ones after it are not started. When both --settings and --printer are given, --settings
    // wins.
    if (toPdf)
        renderPdf(p.value(QStringLiteral("pdf")), sheet, labels, options, symbols);
    if (toSettings) {
        LabelSheet configured;
        // loadLabelSheet fills in the sheet and binds this printer together, so printBound must
        // get the same pair.
        QPrinter printer(QPrinter::HighResolution);
        if (!loadLabelSheet(configured, printer, false))
            throw ToolError(PrinterTrouble, QStringLiteral("没有打印"));
        printBound(printer, configured, labels, options);
    } else if (toPrinter) {
        printOnPrinter(p.value(QStringLiteral("printer")), sheet, labels, options);
    }
    if (toPreview) {
        TLabelPreview preview;
        // The sources hold copies of the sheet and the options, so what the preview draws does not
        // depend on these local variables.
        preview.setSheetSource([sheet] { return sheet; });
        preview.setOptionsSource([options] { return options; });
        preview.setLabels(labels);
        preview.setWindowTitle(QStringLiteral("标签预览"));
        preview.resize(1280, 800);
        preview.show();
        preview.refresh();
        // Blocks until the window is closed, which keeps the local preview object alive for as
        // long as it is shown. The event loop's result becomes the exit code.
        return app.exec();
    }
    return Done;
}

// The window system is chosen when the application object is made, so the arguments are looked at
// before it exists. A platform the caller chose (QT_QPA_PLATFORM, -platform) is left alone.
bool platformChosen(int argc, char* argv[]) {
    // A variable that is set but empty counts as no choice.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

// Whether a window can be shown: Windows always has its desktop; elsewhere a display server is named.
bool hasDisplay() {
#ifdef Q_OS_WIN
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

// A plain scan, needed because the real parser runs only after the application object exists. It
// stops at a bare --, after which arguments are file names and not options.
bool previewRequested(int argc, char* argv[]) {
    for (int i = 1; i < argc && qstrcmp(argv[i], "--") != 0; ++i)
        if (qstrcmp(argv[i], "--preview") == 0)
            return true;
    return false;
}

} // namespace

// Settles the platform, sets up the terminal prompter, runs the tool and turns each kind of
// exception into an exit code.
int main(int argc, char* argv[]) {
    keepHeapForReuse();
    if (!platformChosen(argc, argv)) {
        if (!previewRequested(argc, argv)) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (!hasDisplay()) {
            // Otherwise the toolkit aborts with "could not connect to display" and a core dump.
            printError(QStringLiteral("预览需要图形界面，但没有设置DISPLAY或WAYLAND_DISPLAY"));
            return NoDisplay;
        }
    }
    QApplication app(argc, argv);
    StderrPrompter messages;
    // The prompter is held by address. It is set before run, which may raise messages, and taken
    // out again before the local object goes away.
    setPrompter(&messages);
    int rc = Unexpected;
    // The handlers go from the most derived type to the most general: ToolError brings its own
    // code, any other AppError means bad input, and the rest is unexpected. FinalizeAppConfig is
    // inside the block so that its exceptions are reported too; it is skipped when run throws.
    try {
        rc = run(app);
        FinalizeAppConfig();
    } catch (const ToolError& e) {
        printError(e.text());
        rc = e.code();
    } catch (const AppError& e) {
        printError(e.text());
        rc = BadInput;
    } catch (const std::exception& e) {
        printError(QString::fromLocal8Bit(e.what()));
        rc = Unexpected;
    }
    setPrompter(nullptr);
    return rc;
}
