#pragma once

#include "label/printer_descriptions.h"

#include <QDialog>
#include <QHash>
#include <QRect>
#include <QSet>
#include <QString>
#include <QTimer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The print settings: printer, label paper, the label grid and the gaps and offsets of the labels.
// Written to the settings on OK; the label sheet picks them up at its next reload. The printer list
// and each printer's resolution and papers are asked for on the print worker, with a printer object
// of that question alone, so Cancel leaves everything as it was. The dialog opens at once: the lists
// fill when the answers come (the controls that need them wait disabled), and a service silent for
// TPrintWorker::SilenceMs is said so, while Cancel still works.
class TdlgPrintSettings : public QDialog {
    Q_OBJECT
public:
    explicit TdlgPrintSettings(QWidget* parent = nullptr);
    ~TdlgPrintSettings() override;

    // Size of the schematic's box before it is fitted to the paper's proportions.
    static constexpr int ViewWidth = 500;
    static constexpr int ViewHeight = 300;

    // The chosen paper's name and printable size in millimetres (0 when none is chosen).
    const QString& paperName() const { return m_paperName; }
    double paperWidth() const { return m_paperWidth; }
    double paperHeight() const { return m_paperHeight; }
    // An answer of the print service that the dialog shows is still to come: the printer list, or
    // the papers of a printer asked about.
    bool waitingForService() const { return !m_printersKnown || !m_papersAsked.isEmpty(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void askPrinterNames();
    void printerNamesArrived(const QStringList& names);
    void askPrinterPapers(const QString& printer);
    void printerPapersArrived(const QString& printer, const PrinterPapers& papers);
    void selectStoredPrinter();
    void showPrinterPapers(const PrinterPapers& papers);
    void waitForService();
    void showServiceSilence();
    void cbxPrintersChange();
    void cbxPapersChange();
    void showResolutionWarning();
    void LabelPaperChanged();
    void FormResize();
    void fitPaperView();
    void pbViewPaint();
    void bbtOKClick();

    QComboBox* cbxPrinters = nullptr;
    QLabel* lbPrinterDPI = nullptr;
    QComboBox* cbxPapers = nullptr;
    QLabel* lbPaperSize = nullptr;
    QSpinBox* seLabelCols = nullptr;
    QSpinBox* seLabelRows = nullptr;
    QLineEdit* edGapH = nullptr;
    QLineEdit* edGapV = nullptr;
    QLineEdit* edOffX = nullptr;
    QLineEdit* edOffY = nullptr;
    QWidget* pbView = nullptr;
    QPushButton* bbtOK = nullptr;
    QPushButton* bbtCancel = nullptr;
    QLabel* lbPrintService = nullptr;
    QLabel* lbResolutionWarning = nullptr;

    // The dialog's number among those open: an answer for a dialog closed meanwhile finds none.
    quint64 m_serial = 0;
    bool m_printersKnown = false;
    QHash<QString, PrinterPapers> m_papersOf;
    QSet<QString> m_papersAsked;
    QTimer m_silence;
    bool m_shown = false;
    // The stored paper is chosen once, when the stored printer's papers come.
    bool m_storedPaperDue = false;
    QString m_storedPaper;
    QString m_paperName;
    double m_paperWidth = 0;
    double m_paperHeight = 0;
    QRect m_viewBounds;
};
