/*
 * Builds the data the label drawing tests share and reads their results back from pixels. A batch
 * of labels differing only in spindle text goes onto a sheet; after drawing, inkBounds finds where
 * a region is dark, and decodeQR turns a cut-out image into text that a test compares with the
 * expected QR text. decodeQR needs the external zbarimg program and a folder to write its picture
 * to.
 */
#pragma once

// Shared by the label drawing tests: sample labels, sheets and pixel helpers.

#include "label/label_content.h"
#include "label/label_sheet.h"
#include "tests/support/test_env.h"

#include <QDate>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QStandardPaths>
#include <QVector>

namespace LabelDrawTest {

inline TInsideLabelContent sampleLabel(int i = 0) {
    TInsideLabelContent l;
    l.Title = TInsideLabelContent::CoveringTitle;
    l.CorpNameCn = QStringLiteral("Zemrath");
    l.CorpNameEn = QStringLiteral("ZMR");
    l.BatchText = QStringLiteral("Z23061301");
    l.Twist = QStringLiteral("S");
    l.YarnSpec = QStringLiteral("20D/24F+70D");
    l.PrintedSpec = QStringLiteral("20D/24F+70D");
    l.MaterialAttr = QStringLiteral("半消光");
    l.MaterialDesc = l.MaterialAttr;
    l.NamedTubeWeight = 32;
    l.ActualTubeWeight = 31;
    l.MachineText = QStringLiteral("BF8001");
    // The label's number, padded to two digits, is all that tells one label of a batch from
    // another: i = 6 gives BF8001L01S07, and i = 99 ends in S100.
    l.SpindleText = QStringLiteral("BF8001L01S%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    l.TubeColor = QStringLiteral("红色");
    l.ProdDate = QDate(2023, 6, 13);
    l.QualityLevel = 1;
    l.PrintedBy = TInsideLabelContent::NoOperator;
    return l;
}

inline QVector<TInsideLabelContent> sampleBatch(int count) {
    QVector<TInsideLabelContent> labels;
    for (int i = 0; i < count; ++i)
        labels.append(sampleLabel(i));
    return labels;
}

// The default paper of the mill: 100 x 40 mm, 3 x 2 labels, 0.2 mm gaps, at 203 dpi.
inline LabelSheet sheet3x2() {
    LabelSheet s;
    s.PrinterName = QStringLiteral("<未指定>");
    s.DPI = 203;
    s.PaperName = QStringLiteral("Zemrath内标签纸 100x40");
    s.PaperWidth = 100;
    s.PaperHeight = 40;
    s.PaperRect = QRect(0, 0, 798, 319);
    s.setColumns(3);
    s.setRows(2);
    s.GapH = 0.2f;
    s.GapV = 0.2f;
    return s;
}

inline bool isInk(QRgb p) {
    return qGray(p) < 128;
}

// Smallest rectangle holding every dark pixel of image inside area; null when there is none.
inline QRect inkBounds(const QImage& image, const QRect& area) {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    // Clipping to the image keeps pixel() from being called outside it; an area entirely outside
    // leaves an empty range and a null result.
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            if (isInk(image.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return left == INT_MAX ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Decodes the one QR symbol in image (a white quiet zone is added around it). Empty when none.
inline QString decodeQR(const QImage& image, const QString& folder) {
    const QString zbarimg = TestEnv::hostProgram(QStringLiteral("zbarimg"));
    // A missing program is returned as text, which matches no expected QR text, so the failed
    // comparison itself names the cause.
    if (zbarimg.isEmpty())
        return QStringLiteral("<zbarimg (zbar-tools) is missing>");
    QImage framed(image.width() + 40, image.height() + 40, QImage::Format_RGB32);
    framed.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            framed.setPixel(x + 20, y + 20, image.pixel(x, y));
    // Counts across calls so that each decoded picture keeps its own file name within the folder.
    static int serial = 0;
    const QString path = QDir(folder).filePath(QStringLiteral("qr%1.png").arg(++serial));
    framed.save(path);
    QByteArray out;
    TestEnv::runHost(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path}, {}, &out);
    // A single trailing newline, if there is one, is taken as the program's line end and not as
    // part of the symbol.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

} // namespace LabelDrawTest
