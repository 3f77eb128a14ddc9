#include "label/label_sheet.h"

#include "app/app_cfg.h"
#include "app/prompter.h"

#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

namespace {

QPrinter*& printerInstance() {
    static QPrinter* printer = nullptr;
    return printer;
}

// Freed with the application object: a printer outliving it would outlive its print plugin.
void freePrinter() {
    delete printerInstance();
    printerInstance() = nullptr;
}

double decimalOr(const QString& text, double defaultValue) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : defaultValue;
}

// Hand-edited counts of 0 or less would leave no label on a sheet.
int countOr(int value, int defaultValue) {
    return value > 0 ? value : defaultValue;
}

} // namespace

QPrinter& sheetPrinter() {
    QPrinter*& printer = printerInstance();
    if (!printer) {
        printer = new QPrinter(QPrinter::HighResolution);
        qAddPostRoutine(freePrinter);
    }
    return *printer;
}

void selectSheetPrinter(const QPrinterInfo& info) {
    if (info.isNull())
        return;
    QPrinter& printer = sheetPrinter();
    if (printer.printerName() != info.printerName())
        printer.setPrinterName(info.printerName());
    const QList<int> resolutions = info.supportedResolutions();
    if (!resolutions.isEmpty())
        printer.setResolution(resolutions.first());
}

void selectSheetPrinter(const QString& printerName) {
    selectSheetPrinter(QPrinterInfo::printerInfo(printerName));
}

bool selectSheetPaper(const QPrinterInfo& info, const QString& paperName) {
    QPrinter& printer = sheetPrinter();
    for (const QPageSize& size : info.supportedPageSizes()) {
        if (size.name() != paperName)
            continue;
        printer.setPageOrientation(QPageLayout::Portrait);
        printer.setPageSize(size);
        const QPageLayout layout = printer.pageLayout();
        printer.setPageMargins(layout.minimumMargins(), layout.units());
        return true;
    }
    return false;
}

bool selectSheetPaper(const QString& paperName) {
    return selectSheetPaper(QPrinterInfo::printerInfo(sheetPrinter().printerName()), paperName);
}

QString selectedSheetPaperName() {
    return sheetPrinter().pageLayout().pageSize().name();
}

QRect selectedSheetPaperRect() {
    const QPrinter& printer = sheetPrinter();
    // A painter on the printer starts at the printable area's corner.
    return QRect(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
}

double dotsToMillimetres(int dots, int dpi) {
    if (dpi <= 0)
        return 0;
    return std::trunc(double(dots) / dpi * 254) / 10;
}

QRect fallbackPaperRect(double paperWidth, double paperHeight) {
    return QRect(0, 0, int(std::trunc(paperWidth / 25.4 * LabelSheet::FallbackDPI)),
                 int(std::trunc(paperHeight / 25.4 * LabelSheet::FallbackDPI)));
}

bool loadLabelSheet(LabelSheet& sheet, bool silent) {
    TAppConfig& cfg = AppConfig();
    sheet.PrinterName = cfg.GetValue(LabelSheetKeys::Printer);
    sheet.PaperName = cfg.GetValue(LabelSheetKeys::PaperName);
    sheet.PaperWidth = decimalOr(cfg.GetValue(LabelSheetKeys::PaperWidth), 100);
    sheet.PaperHeight = decimalOr(cfg.GetValue(LabelSheetKeys::PaperHeight), 30);
    sheet.setColumns(
        countOr(cfg.GetInt(LabelSheetKeys::Columns, LabelSheet::DefaultColumns), LabelSheet::DefaultColumns));
    sheet.setRows(
        countOr(cfg.GetInt(LabelSheetKeys::Rows, LabelSheet::DefaultRows), LabelSheet::DefaultRows));
    sheet.GapH = float(cfg.GetFloat(LabelSheetKeys::GapH, 0.1));
    sheet.GapV = float(cfg.GetFloat(LabelSheetKeys::GapV, 0.1));
    sheet.OffsetX = float(cfg.GetFloat(LabelSheetKeys::OffsetX, 0));
    sheet.OffsetY = float(cfg.GetFloat(LabelSheetKeys::OffsetY, 0));
    return bindSheetPrinter(sheet, silent);
}

void setDefaultLabelSheet(LabelSheet& sheet) {
    sheet.PrinterName = QStringLiteral("<未指定>");
    sheet.DPI = LabelSheet::FallbackDPI;
    sheet.PaperName = QStringLiteral("Zemrath内标签纸 100x40");
    sheet.OffsetX = 0;
    sheet.OffsetY = 0;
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
    sheet.PaperRect = fallbackPaperRect(sheet.PaperWidth, sheet.PaperHeight);
}

bool bindSheetPrinter(LabelSheet& sheet, bool silent) {
    bool bound = true;
    auto refuse = [&](const QString& text) {
        bound = false;
        if (!silent)
            showMessage(text);
    };

    if (!QPrinterInfo::availablePrinterNames().contains(sheet.PrinterName)) {
        refuse(QStringLiteral("没找到指定的打印机\"%1\"，请重新设置打印").arg(sheet.PrinterName));
    } else {
        // One look-up serves every check: each one asks the print server again.
        const QPrinterInfo info = QPrinterInfo::printerInfo(sheet.PrinterName);
        selectSheetPrinter(info);
        // A stopped (disabled) queue reports an error state.
        if (info.state() == QPrinter::Error) {
            refuse(QStringLiteral("指定的打印机\"%1\"现在无法打印，请检查打印机或者重新设置打印机")
                       .arg(sheet.PrinterName));
        } else if (!selectSheetPaper(info, sheet.PaperName)) {
            refuse(QStringLiteral(
                       "需要使用名称为\"%1\"的标签纸，然而指定的打印机没有这种纸张类型。请正确设置打印")
                       .arg(sheet.PaperName));
        }
    }

    // The printer keeps an earlier choice when a check fails; it counts only when it is this one.
    const QPrinter& printer = sheetPrinter();
    if (!sheet.PrinterName.isEmpty() && printer.printerName() == sheet.PrinterName &&
        selectedSheetPaperName() == sheet.PaperName) {
        sheet.DPI = printer.resolution();
        sheet.PaperRect = selectedSheetPaperRect();
    } else {
        sheet.DPI = LabelSheet::FallbackDPI;
        sheet.PaperRect = fallbackPaperRect(sheet.PaperWidth, sheet.PaperHeight);
    }
    return bound;
}

int sheetsNeeded(const LabelSheet& sheet, int labels) {
    if (labels <= 0)
        return 0;
    const int perSheet = qMax(1, sheet.labelsPerSheet());
    return labels / perSheet + (labels % perSheet != 0 ? 1 : 0);
}
