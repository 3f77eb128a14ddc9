#include "label/label_sheet.h"

#include "app/app_cfg.h"
#include "app/prompter.h"
#include "label/label_draw.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPaintEngine>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

namespace {

// A paper size in millimetres. A hand-edited size below 0 or beyond 10 m is no label paper: its
// dots would not fit an int when the sheet falls back to its own geometry.
double paperSizeOr(const QString& text, double defaultValue) {
    constexpr double LargestMillimetres = 10000;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Empty or unreadable text leaves ok false, and a NaN fails both comparisons, so each gives
    // the default. Zero is accepted.
    return ok && value >= 0 && value <= LargestMillimetres ? value : defaultValue;
}

// Hand-edited counts of 0 or less would leave no label on a sheet.
int countOr(int value, int defaultValue) {
    return value > 0 ? value : defaultValue;
}

// Only the Windows print engine reports the device's own dots per inch (LOGPIXELSX, LOGPIXELSY) as
// the physical resolution; the PDF engine behind CUPS reports a fixed 1200.
bool reportsDeviceDots(const QPrinter& printer) {
    const QPaintEngine* engine = printer.paintEngine();
    return engine && engine->type() == QPaintEngine::Windows;
}

// Needs PaperWidth and PaperHeight already filled, since the rectangle is computed from them.
void useFallbackGeometry(LabelSheet& sheet) {
    sheet.DPI = LabelSheet::FallbackDPI;
    sheet.PaperRect = fallbackPaperRect(sheet.PaperWidth, sheet.PaperHeight);
}

} // namespace

int sheetResolution(const QPrinterInfo& info) {
    const QList<int> resolutions = info.supportedResolutions();
    return resolutions.isEmpty() ? LabelSheet::FallbackDPI : resolutions.first();
}

void selectSheetPrinter(QPrinter& printer, const QPrinterInfo& info) {
    if (info.isNull())
        return;
    if (printer.printerName() != info.printerName())
        printer.setPrinterName(info.printerName());
    printer.setResolution(sheetResolution(info));
    // Windows names each resolution by its vertical value (and a driver may report a pair such as
    // 20x3); the device's horizontal dots per inch come with the printer. The label is drawn at
    // those, so that a label dot is a printer dot across the paper.
    const int horizontal = reportsDeviceDots(printer) ? printer.physicalDpiX() : 0;
    if (horizontal > 0 && horizontal != printer.resolution())
        printer.setResolution(horizontal);
}

int selectedSheetVerticalResolution(const QPrinter& printer) {
    const int vertical = reportsDeviceDots(printer) ? printer.physicalDpiY() : 0;
    return vertical > 0 ? vertical : printer.resolution();
}

bool selectSheetPaper(QPrinter& printer, const QPrinterInfo& info, const QString& paperName) {
    for (const QPageSize& size : info.supportedPageSizes()) {
        if (size.name() != paperName)
            continue;
        printer.setPageOrientation(QPageLayout::Portrait);
        printer.setPageSize(size);
        const QPageLayout layout = printer.pageLayout();
        // The smallest margins are read from the layout after the page size is set, because they
        // depend on the paper. They are passed back in the layout's own units.
        printer.setPageMargins(layout.minimumMargins(), layout.units());
        return true;
    }
    return false;
}

QString selectedSheetPaperName(const QPrinter& printer) {
    return printer.pageLayout().pageSize().name();
}

QRect selectedSheetPaperRect(const QPrinter& printer) {
    // A painter on the printer starts at the printable area's corner.
    return QRect(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
}

double dotsToMillimetres(int dots, int dpi) {
    if (dpi <= 0)
        return 0;
    // Multiplying by 254 gives tenths of a millimetre, which are cut before the division by 10.
    // For example, 100 dots at 203 dpi make 125.1, so the result is 12.5.
    return std::trunc(double(dots) / dpi * 254) / 10;
}

// Millimetres become inches, then dots, and fractions are cut: 100 x 30 mm gives 799 x 239 dots.
QRect fallbackPaperRect(double paperWidth, double paperHeight) {
    return QRect(0, 0, int(std::trunc(paperWidth / 25.4 * LabelSheet::FallbackDPI)),
                 int(std::trunc(paperHeight / 25.4 * LabelSheet::FallbackDPI)));
}

void readLabelSheet(LabelSheet& sheet) {
    TAppConfig& cfg = AppConfig();
    sheet.PrinterName = cfg.GetValue(LabelSheetKeys::Printer);
    sheet.PaperName = cfg.GetValue(LabelSheetKeys::PaperName);
    sheet.PaperWidth = paperSizeOr(cfg.GetValue(LabelSheetKeys::PaperWidth), 100);
    sheet.PaperHeight = paperSizeOr(cfg.GetValue(LabelSheetKeys::PaperHeight), 30);
    // Columns and rows go through the setters, which keep labelsPerSheet equal to their product.
    sheet.setColumns(
        countOr(cfg.GetInt(LabelSheetKeys::Columns, LabelSheet::DefaultColumns), LabelSheet::DefaultColumns));
    sheet.setRows(
        countOr(cfg.GetInt(LabelSheetKeys::Rows, LabelSheet::DefaultRows), LabelSheet::DefaultRows));
    sheet.GapH = float(cfg.GetFloat(LabelSheetKeys::GapH, 0.1));
    sheet.GapV = float(cfg.GetFloat(LabelSheetKeys::GapV, 0.1));
    sheet.OffsetX = float(cfg.GetFloat(LabelSheetKeys::OffsetX, 0));
    sheet.OffsetY = float(cfg.GetFloat(LabelSheetKeys::OffsetY, 0));
}

bool loadLabelSheet(LabelSheet& sheet, QPrinter& printer, bool silent) {
    readLabelSheet(sheet);
    return bindSheetPrinter(sheet, printer, silent);
}

void setDefaultLabelSheet(LabelSheet& sheet) {
    sheet.PrinterName = QStringLiteral("<未指定>");
    sheet.DPI = LabelSheet::FallbackDPI;
    sheet.PaperName = QStringLiteral("Zemrath内标签纸 100x40");
    sheet.OffsetX = 0;
    sheet.OffsetY = 0;
    // The configured factory name picks the grid, and a missing setting counts as the first case.
    // That case has one row of 3 labels on 100 x 19 mm, the other two rows of 3 on 100 x 40 mm.
    const QString factory = AppConfig().GetValueDef(LabelSheetKeys::FactoryName, QStringLiteral("Kelvaro"));
    if (factory == QLatin1String("Kelvaro")) {
        sheet.PaperWidth = 100;
        sheet.PaperHeight = 19;
        sheet.setColumns(3);
        sheet.setRows(1);
        sheet.GapH = 2.0f;
        sheet.GapV = 2.0f;
    } else {
        sheet.PaperWidth = 100;
        sheet.PaperHeight = 40;
        sheet.setColumns(3);
        sheet.setRows(2);
        sheet.GapH = 0.2f;
        sheet.GapV = 0.2f;
    }
    // Computed last, from the size chosen above: 799 x 151 dots for the first case, 799 x 319 for
    // the second.
    sheet.PaperRect = fallbackPaperRect(sheet.PaperWidth, sheet.PaperHeight);
}

bool bindSheetPrinter(LabelSheet& sheet, QPrinter& printer, bool silent) {
    const QString refused = bindSheetPrinterReason(sheet, printer);
    if (!refused.isEmpty() && !silent)
        showMessage(refused);
    return refused.isEmpty();
}

QString bindSheetPrinterReason(LabelSheet& sheet, QPrinter& printer) {
    auto refuse = [&](const QString& text) {
        useFallbackGeometry(sheet);
        return text;
    };

    if (!QPrinterInfo::availablePrinterNames().contains(sheet.PrinterName))
        return refuse(printerMissingText(sheet.PrinterName));
    // One look-up serves every check: each one asks the print server again.
    const QPrinterInfo info = QPrinterInfo::printerInfo(sheet.PrinterName);
    selectSheetPrinter(printer, info);
    // A stopped (disabled) queue reports an error state.
    if (info.state() == QPrinter::Error)
        return refuse(printerStoppedText(sheet.PrinterName));
    if (!selectSheetPaper(printer, info, sheet.PaperName))
        return refuse(
            QStringLiteral("需要使用名称为\"%1\"的标签纸，然而指定的打印机没有这种纸张类型。请正确设置打印")
                .arg(sheet.PaperName));
    sheet.DPI = printer.resolution();
    sheet.PaperRect = selectedSheetPaperRect(printer);
    const QString coarse = sheetResolutionRefusal(sheet, selectedSheetVerticalResolution(printer));
    if (!coarse.isEmpty())
        return refuse(coarse);
    return QString();
}

QString printerMissingText(const QString& printerName) {
    return QStringLiteral("没找到指定的打印机\"%1\"，请重新设置打印").arg(printerName);
}

QString printerStoppedText(const QString& printerName) {
    return QStringLiteral("指定的打印机\"%1\"现在无法打印，请检查打印机或者重新设置打印机").arg(printerName);
}

int sheetsNeeded(const LabelSheet& sheet, int labels) {
    if (labels <= 0)
        return 0;
    // The setters accept any count, so the product could be 0; qMax keeps the division valid. With
    // 3 labels per sheet, 7 labels give 2 full sheets and 1 for the remainder, so 3.
    const int perSheet = qMax(1, sheet.labelsPerSheet());
    return labels / perSheet + (labels % perSheet != 0 ? 1 : 0);
}
