#pragma once

#include <QRect>
#include <QString>

// The label paper and the printer it is bound to: a grid of Columns x Rows labels per sheet,
// gaps and offsets in millimetres, the printable rectangle in printer dots.
class LabelSheet {
public:
    QString PrinterName;
    int DPI = 203;
    QString PaperName;
    double PaperWidth = 100;  // mm
    double PaperHeight = 30;  // mm
    QRect PaperRect;          // printable rectangle in printer dots
    float GapH = 0;           // mm between neighbouring columns
    float GapV = 0;           // mm between neighbouring rows
    float OffsetX = 0;        // mm, whole grid to the right
    float OffsetY = 0;        // mm, whole grid downwards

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

private:
    int m_columns = 4;
    int m_rows = 2;
    int m_labelsPerSheet = 8;
};
