#pragma once

#include <QRect>
#include <QString>

class QPrinter;
class QPrinterInfo;

// The label paper and the printer it is bound to: a grid of Columns x Rows labels per sheet,
// gaps and offsets in millimetres, the printable rectangle in printer dots.
class LabelSheet {
public:
    QString PrinterName;
    int DPI = 203;
    QString PaperName;
    double PaperWidth = 100; // mm
    double PaperHeight = 30; // mm
    QRect PaperRect;         // printable rectangle in printer dots
    float GapH = 0;          // mm between neighbouring columns
    float GapV = 0;          // mm between neighbouring rows
    float OffsetX = 0;       // mm, whole grid to the right
    float OffsetY = 0;       // mm, whole grid downwards

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int labelsPerSheet() const { return m_labelsPerSheet; }
    void setColumns(int columns) {
        m_columns = columns;
        m_labelsPerSheet = m_columns * m_rows;
    }
    void setRows(int rows) {
        m_rows = rows;
        m_labelsPerSheet = m_columns * m_rows;
    }

    // Resolution assumed when no printer is bound.
    static constexpr int FallbackDPI = 203;
    static constexpr int DefaultColumns = 4;
    static constexpr int DefaultRows = 2;

private:
    int m_columns = DefaultColumns;
    int m_rows = DefaultRows;
    int m_labelsPerSheet = DefaultColumns * DefaultRows;
};

// Settings keys of the label sheet.
namespace LabelSheetKeys {
inline const QString Printer = QStringLiteral("打印设置.打印机");
inline const QString PaperName = QStringLiteral("打印设置.标签纸.名称");
inline const QString PaperWidth = QStringLiteral("打印设置.标签纸.宽度");
inline const QString PaperHeight = QStringLiteral("打印设置.标签纸.高度");
inline const QString Columns = QStringLiteral("打印设置.标签纸.列数");
inline const QString Rows = QStringLiteral("打印设置.标签纸.行数");
inline const QString GapH = QStringLiteral("打印设置.标签纸.横向间隔");
inline const QString GapV = QStringLiteral("打印设置.标签纸.纵向间隔");
inline const QString OffsetX = QStringLiteral("打印设置.标签纸.横向整体偏移");
inline const QString OffsetY = QStringLiteral("打印设置.标签纸.纵向整体偏移");
inline const QString FactoryName = QStringLiteral("代工厂.名称");
} // namespace LabelSheetKeys

// Fills the sheet from the settings (no printer is asked): every field but DPI and PaperRect.
void readLabelSheet(LabelSheet& sheet);

// For a print run: fills the sheet from the settings, then binds it to printer, the printer of this
// run alone, with bindSheetPrinter(sheet, printer, silent). Returns what bindSheetPrinter returns.
bool loadLabelSheet(LabelSheet& sheet, QPrinter& printer, bool silent);

// The built-in sheet of the no-print mode; no printer is touched.
void setDefaultLabelSheet(LabelSheet& sheet);

// Selects the sheet's printer, at the printer's own horizontal resolution, and its paper form in
// portrait orientation with the printer's smallest margins on printer, and sets DPI and PaperRect (in
// the printer's device coordinates) from it. Returns false when the printer is missing, cannot print,
// lacks the paper form, or prints too coarsely for the labels (sheetResolutionRefusal in
// label/label_draw.h: under 100 dpi in either direction, or a QR module under a dot); DPI and PaperRect are
// then 203 dpi and a rectangle computed from the paper size. Without silent the reason has been shown, and
// the caller abandons its action without a further message. With silent nothing is shown.
bool bindSheetPrinter(LabelSheet& sheet, QPrinter& printer, bool silent);
// The same, on any thread: shows nothing and returns the reason (empty when the sheet is bound).
QString bindSheetPrinterReason(LabelSheet& sheet, QPrinter& printer);

// The preview's sheet, described without waiting for the print service: label/printer_descriptions.h.

// The messages of a printer that is not installed and of one that cannot print now.
QString printerMissingText(const QString& printerName);
QString printerStoppedText(const QString& printerName);

// Sheets needed for the given number of labels (0 labels need 0 sheets).
int sheetsNeeded(const LabelSheet& sheet, int labels);

// The resolution the printer's description names first (a QPrinter otherwise reports 1200 dpi), 203
// dpi when it names none. On CUPS it is the horizontal one; Windows names the vertical one.
int sheetResolution(const QPrinterInfo& info);

// Selects the printer on printer at sheetResolution(info), then, on Windows, at the device's horizontal
// resolution (physicalDpiX of the Windows print engine: LOGPIXELSX) where that differs:
// printer.resolution() is what the label is drawn at.
void selectSheetPrinter(QPrinter& printer, const QPrinterInfo& info);

// The vertical resolution of the device selected on printer (LOGPIXELSY on Windows; elsewhere the
// resolution, the print service naming one figure).
int selectedSheetVerticalResolution(const QPrinter& printer);

// Selects the paper form of that name of the printer in portrait orientation, with the printer's
// smallest margins so that the printable rectangle is the printer's own. Returns false when the
// printer has no such paper form.
bool selectSheetPaper(QPrinter& printer, const QPrinterInfo& info, const QString& paperName);

// Name of the paper form selected on printer.
QString selectedSheetPaperName(const QPrinter& printer);

// Printable rectangle of the paper selected on printer, in dots of its resolution.
QRect selectedSheetPaperRect(const QPrinter& printer);

// Millimetres of a length in printer dots, truncated to one decimal: trunc(dots / dpi * 254) / 10.
double dotsToMillimetres(int dots, int dpi);

// The rectangle of a paper at 203 dpi when no printer is bound.
QRect fallbackPaperRect(double paperWidth, double paperHeight);
