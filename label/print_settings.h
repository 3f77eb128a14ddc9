#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QSpinBox;

// The print settings: printer, label paper, the label grid and the gaps and offsets of the labels.
// Written to the settings on OK; the label sheet picks them up at its next reload. The dialog asks
// its own printer object about resolution and paper sizes, so Cancel leaves everything as it was.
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

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void cbxPrintersChange();
    void cbxPapersChange();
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

    std::unique_ptr<QPrinter> m_printer;
    QString m_paperName;
    double m_paperWidth = 0;
    double m_paperHeight = 0;
    QRect m_viewBounds;
};
