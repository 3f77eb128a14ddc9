/*
 * Checks how a label sheet is built from the stored print settings and from a real CUPS queue. The
 * usual path runs from settings written by resetSettings, through a load, to a LabelSheet whose
 * dots, grid and gaps are compared with worked values. loadLabelSheet binds a QPrinter and returns
 * false when it cannot; loadPreviewSheet uses a description fetched on the print worker and has to
 * be called again once that answer is in. Configuration, worker and printer descriptions are
 * shared by the cases, so those that read settings reset them first, and cleanup waits for an idle
 * worker.
 */
#include "label/label_sheet.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "label/label_draw.h"
#include "label/print_worker.h"
#include "label/printer_descriptions.h"
#include "tests/support/cups_env.h"
#include "tests/support/private_queue.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <QtTest>

namespace {

using TestEnv::resetSettings;
using TestEnv::Settings;

// The queue name comes from the running service and not from a constant; initTestCase stops the
// run when it is empty. It has to contain a capital letter, since one bindFailure row lowers it to
// get a name that matches no queue.
QString printerQueue() {
    return TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("printer"));
}
// A queue that exists and offers the label papers but cannot print. It keeps the answer for a
// printer that is down apart from the one for a printer that is missing.
QString stoppedQueue() {
    return TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("stopped_printer"));
}

// Paper forms are found by their full name, capitals included, so these have to equal the names
// the queue offers. The figures are the nominal width and height in millimetres; a bound paper
// measures slightly differently.
const QString Paper100x40 = QStringLiteral("Zemrath内标签纸 100x40");
const QString Paper100x19 = QStringLiteral("Zemrath内标签纸 100x19");

// The user messages are written out in full here instead of being taken from the program, so a
// change of wording there shows up as a failed comparison. With an empty name the quotes stay and
// enclose nothing.
QString missingPrinterText(const QString& name) {
    return QStringLiteral("没找到指定的打印机\"%1\"，请重新设置打印").arg(name);
}
QString stoppedPrinterText(const QString& name) {
    return QStringLiteral("指定的打印机\"%1\"现在无法打印，请检查打印机或者重新设置打印机").arg(name);
}
QString missingPaperText(const QString& name) {
    return QStringLiteral("需要使用名称为\"%1\"的标签纸，然而指定的打印机没有这种纸张类型。请正确设置打印")
        .arg(name);
}

// Binds a printer to the label queue's 100x40 paper, as a run would that used it before.
void bindLabelPrinterFirst(QPrinter& printer) {
    // Leaves the printer holding the 100x40 geometry, so a later failed load on the same object
    // would show 798 dots if it took anything over from before. The function returns void because
    // QVERIFY and QCOMPARE expand to a plain return on failure.
    resetSettings({{LabelSheetKeys::Printer, printerQueue()}, {LabelSheetKeys::PaperName, Paper100x40}});
    LabelSheet sheet;
    QVERIFY(loadLabelSheet(sheet, printer, true));
    QCOMPARE(printer.printerName(), printerQueue());
    QCOMPARE(selectedSheetPaperName(printer), Paper100x40);
}

} // namespace

// Test rows are kept as QVariant, so addColumn and QFETCH need the type known to the metatype
// system. The macro has to stand at global scope, ahead of the first use of the type in a column.
Q_DECLARE_METATYPE(Settings)

class TestLabelSheet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        // CUPS_SERVER tells the CUPS client library which server to ask. Without it the cases
        // would question the machine's own print service; a failure here makes Qt Test skip them.
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
        QVERIFY(!printerQueue().isEmpty());
    }
    // The preview's questions run on the print worker; this test's own use of the printers waits.
    void cleanup() { QTRY_VERIFY(printWorker().idle()); }

    // Rows pair the raw texts of the configuration with the values the sheet must end up with.
    // None of them names a printer, so the size comes from the settings or the defaults alone.
    void load_data() {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<float>("gapH");
        QTest::addColumn<float>("gapV");
        QTest::addColumn<float>("offsetX");
        QTest::addColumn<float>("offsetY");

        // These are the defaults that the other rows fall back to key by key: 100 x 30 mm, 4
        // columns, 2 rows, gaps of 0.1 and offsets of 0.
        QTest::newRow("no print keys")
            << Settings{} << 100.0 << 30.0 << 4 << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
        QTest::newRow("as the dialog writes them")
            << Settings{{LabelSheetKeys::PaperWidth, "99.8"}, {LabelSheetKeys::PaperHeight, "19.0"},
                        {LabelSheetKeys::Columns, "3"},       {LabelSheetKeys::Rows, "1"},
                        {LabelSheetKeys::GapH, "2.0"},        {LabelSheetKeys::GapV, "1.5"},
                        {LabelSheetKeys::OffsetX, "-1.5"},    {LabelSheetKeys::OffsetY, "0.5"}}
            << 99.8 << 19.0 << 3 << 1 << 2.0f << 1.5f << -1.5f << 0.5f;
        // "1,5" shows that a decimal comma is not accepted: the gap becomes the default 0.1. The
        // empty offset reads as 0.
        QTest::newRow("texts that are not numbers")
            << Settings{{LabelSheetKeys::PaperWidth, "宽"}, {LabelSheetKeys::PaperHeight, "abc"},
                        {LabelSheetKeys::Columns, "three"}, {LabelSheetKeys::Rows, "2.5"},
                        {LabelSheetKeys::GapH, "x"},        {LabelSheetKeys::GapV, "1,5"},
                        {LabelSheetKeys::OffsetX, "left"},  {LabelSheetKeys::OffsetY, ""}}
            << 100.0 << 30.0 << 4 << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
        // A zero in either direction would mean 0 labels a sheet, and no number of sheets could
        // then hold a label. The replacement is the default grid, not the nearest usable value of
        // 1.
        QTest::newRow("zero columns and rows fall back to 4 x 2")
            << Settings{{LabelSheetKeys::Columns, "0"}, {LabelSheetKeys::Rows, "0"}} << 100.0 << 30.0 << 4
            << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
        QTest::newRow("negative columns and rows fall back to 4 x 2")
            << Settings{{LabelSheetKeys::Columns, "-3"}, {LabelSheetKeys::Rows, "-1"}} << 100.0 << 30.0 << 4
            << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
        QTest::newRow("infinite sizes are not numbers")
            << Settings{{LabelSheetKeys::PaperWidth, "inf"}, {LabelSheetKeys::PaperHeight, "nan"}} << 100.0
            << 30.0 << 4 << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
        // Finite but unusable: 1e300 mm does not fit an int count of dots, and -5 would give a
        // rectangle of negative height.
        QTest::newRow("sizes below 0 or beyond 10 m are no paper")
            << Settings{{LabelSheetKeys::PaperWidth, "1e300"}, {LabelSheetKeys::PaperHeight, "-5"}} << 100.0
            << 30.0 << 4 << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
        // A key that is absent does not disturb its neighbours: 50.5 goes with the default height
        // of 30, and 5 columns with the default 2 rows.
        QTest::newRow("blanks around numbers")
            << Settings{{LabelSheetKeys::PaperWidth, " 50.5 "}, {LabelSheetKeys::Columns, " 5 "}} << 50.5
            << 30.0 << 5 << 2 << 0.1f << 0.1f << 0.0f << 0.0f;
    }
    void load() {
        QFETCH(Settings, settings);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(float, gapH);
        QFETCH(float, gapV);
        QFETCH(float, offsetX);
        QFETCH(float, offsetY);
        resetSettings(settings);
        // Set up before the load so that it would catch a message. The preview stays silent
        // although no printer is configured, a state loadLabelSheet reports when its last argument
        // is false.
        ScriptedPrompter prompter;
        LabelSheet sheet;
        loadPreviewSheet(sheet);
        QVERIFY(prompter.messages().isEmpty());
        QCOMPARE(sheet.PaperWidth, width);
        QCOMPARE(sheet.PaperHeight, height);
        QCOMPARE(sheet.columns(), columns);
        QCOMPARE(sheet.rows(), rows);
        QCOMPARE(sheet.labelsPerSheet(), columns * rows);
        QCOMPARE(sheet.GapH, gapH);
        QCOMPARE(sheet.GapV, gapV);
        QCOMPARE(sheet.OffsetX, offsetX);
        QCOMPARE(sheet.OffsetY, offsetY);
    }

    // Reading the gaps and offsets leaves each missing key in the file with an empty value;
    // the other keys are not written by reading.
    void loadStoresEmptyGapKeys() {
        resetSettings();
        LabelSheet sheet;
        readLabelSheet(sheet);
        // The path is copied out before the configuration is finalized, and the file is read only
        // afterwards, so the checks look at what is on disk.
        const QString file = AppConfig().FileName;
        FinalizeAppConfig();
        QFile f(file);
        // Opened without QIODevice::Text, which would turn \r\n into \n and make the search for an
        // empty value at the end of a line fail.
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (const QString& key :
             {LabelSheetKeys::GapH, LabelSheetKeys::GapV, LabelSheetKeys::OffsetX, LabelSheetKeys::OffsetY})
            QVERIFY2(text.contains(key + QStringLiteral("=\r\n")), qPrintable(key));
        for (const QString& key :
             {LabelSheetKeys::Printer, LabelSheetKeys::PaperWidth, LabelSheetKeys::Columns})
            QVERIFY2(!text.contains(key), qPrintable(key));
    }

    void loadWithoutPrinterReportsIt() {
        resetSettings();
        ScriptedPrompter prompter;
        LabelSheet sheet;
        QPrinter printer(QPrinter::HighResolution);
        // False as the last argument lets the load report its failure; true keeps the same failure
        // silent. The sheet is filled in either way, so a filled sheet is no sign that a printer
        // was bound. Only the result tells.
        QVERIFY(!loadLabelSheet(sheet, printer, false));
        QCOMPARE(prompter.messages(), QStringList{missingPrinterText(QString())});
        QCOMPARE(sheet.DPI, 203);
        // 100 x 30 mm at 203 dpi.
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 799, 239));
    }

    // Labels are divided by columns x rows and rounded up: 7 labels at 6 a sheet need 2 sheets,
    // and 1025 at 8 a sheet fill 128 and put the last label on number 129. No labels need no
    // sheet.
    void sheetsNeeded_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("labels");
        QTest::addColumn<int>("sheets");
        QTest::newRow("0 labels") << 3 << 2 << 0 << 0;
        QTest::newRow("5 labels") << 3 << 2 << 5 << 1;
        QTest::newRow("6 labels") << 3 << 2 << 6 << 1;
        QTest::newRow("7 labels") << 3 << 2 << 7 << 2;
        QTest::newRow("12 labels") << 3 << 2 << 12 << 2;
        QTest::newRow("13 labels") << 3 << 2 << 13 << 3;
        QTest::newRow("one label a sheet") << 1 << 1 << 312 << 312;
        QTest::newRow("1025 labels at 4 x 2") << 4 << 2 << 1025 << 129;
    }
    void sheetsNeeded() {
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(int, labels);
        QFETCH(int, sheets);
        LabelSheet sheet;
        sheet.setColumns(columns);
        sheet.setRows(rows);
        // The leading :: is needed because the test slot of the same name hides the free function
        // inside the class.
        QCOMPARE(::sheetsNeeded(sheet, labels), sheets);
    }

    void defaults_data() {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<float>("gap");
        QTest::addColumn<QRect>("paperRect");
        // The factory name alone chooses between two sets of defaults. 19 mm at 203 dpi is 19 /
        // 25.4 * 203 = 151.8 dots, cut to 151; the 40 mm of the other set gives 319.7 and so 319.
        QTest::newRow("Kelvaro") << Settings{{LabelSheetKeys::FactoryName, "Kelvaro"}} << 19.0 << 3 << 1
                                 << 2.0f << QRect(0, 0, 799, 151);
        QTest::newRow("no factory name means Kelvaro")
            << Settings{} << 19.0 << 3 << 1 << 2.0f << QRect(0, 0, 799, 151);
        QTest::newRow("another factory") << Settings{{LabelSheetKeys::FactoryName, "Haldor"}} << 40.0 << 3
                                         << 2 << 0.2f << QRect(0, 0, 799, 319);
        QTest::newRow("name compared exactly") << Settings{{LabelSheetKeys::FactoryName, "kelvaro"}} << 40.0
                                               << 3 << 2 << 0.2f << QRect(0, 0, 799, 319);
    }
    void defaults() {
        QFETCH(Settings, settings);
        QFETCH(double, height);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(float, gap);
        QFETCH(QRect, paperRect);
        resetSettings(settings);
        LabelSheet sheet;
        // Values that differ from the defaults go in first, to prove that offsets and resolution
        // are overwritten and not merely left as they were constructed.
        sheet.OffsetX = 3;
        sheet.OffsetY = 4;
        sheet.DPI = 600;
        setDefaultLabelSheet(sheet);
        QCOMPARE(sheet.PrinterName, QStringLiteral("<未指定>"));
        QCOMPARE(sheet.PaperName, Paper100x40);
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperWidth, 100.0);
        QCOMPARE(sheet.PaperHeight, height);
        QCOMPARE(sheet.columns(), columns);
        QCOMPARE(sheet.rows(), rows);
        QCOMPARE(sheet.labelsPerSheet(), columns * rows);
        QCOMPARE(sheet.GapH, gap);
        QCOMPARE(sheet.GapV, gap);
        QCOMPARE(sheet.OffsetX, 0.0f);
        QCOMPARE(sheet.OffsetY, 0.0f);
        QCOMPARE(sheet.PaperRect, paperRect);
    }

    void bindRealPrinter_data() {
        QTest::addColumn<QString>("paper");
        QTest::addColumn<QRect>("paperRect");
        // The printer's own geometry wins over a plain conversion of the nominal size. 100 mm at
        // 203 dpi would be 799 dots, but the bound paper has 798; likewise 19 mm gives 152 here
        // and 151 in the defaults.
        QTest::newRow("100x40") << Paper100x40 << QRect(0, 0, 798, 319);
        QTest::newRow("100x19") << Paper100x19 << QRect(0, 0, 798, 152);
    }
    void bindRealPrinter() {
        QFETCH(QString, paper);
        QFETCH(QRect, paperRect);
        resetSettings({{LabelSheetKeys::Printer, printerQueue()}, {LabelSheetKeys::PaperName, paper}});
        ScriptedPrompter prompter;
        LabelSheet sheet;
        QPrinter printer(QPrinter::HighResolution);
        QVERIFY(loadLabelSheet(sheet, printer, false));
        QVERIFY(prompter.messages().isEmpty());
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperRect, paperRect);
        QCOMPARE(printer.printerName(), printerQueue());
        QCOMPARE(printer.resolution(), 203);
        QCOMPARE(selectedSheetPaperName(printer), paper);
        // The label papers are wider than high, yet the layout has to stay portrait: landscape
        // would swap the two sides and the painter's width would no longer be the 798 dots of the
        // sheet.
        QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
        // What a painter on the printer gets.
        QCOMPARE(printer.width(), paperRect.width());
        QCOMPARE(printer.height(), paperRect.height());
    }

    void bindFailure_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("paper");
        QTest::addColumn<QString>("message");
        QTest::newRow("printer missing")
            << "TubrikaNoSuchPrinter" << Paper100x40 << missingPrinterText("TubrikaNoSuchPrinter");
        QTest::newRow("printer name compared exactly")
            << printerQueue().toLower() << Paper100x40 << missingPrinterText(printerQueue().toLower());
        // This queue does offer 100x19, so its stopped state is the one thing that can fail the
        // load.
        QTest::newRow("printer stopped")
            << stoppedQueue() << Paper100x19 << stoppedPrinterText(stoppedQueue());
        QTest::newRow("paper form missing")
            << printerQueue() << "Zemrath内标签纸 100x50" << missingPaperText("Zemrath内标签纸 100x50");
        // Only the first letter differs from a form the queue has, so a comparison that ignored
        // capitals would bind it and no message would come.
        QTest::newRow("paper name compared exactly")
            << printerQueue() << "zemrath内标签纸 100x19" << missingPaperText("zemrath内标签纸 100x19");
    }
    void bindFailure() {
        QFETCH(QString, printer);
        QFETCH(QString, paper);
        QFETCH(QString, message);
        QPrinter job(QPrinter::HighResolution);
        bindLabelPrinterFirst(job);

        // The width tells the outcomes apart: the configured 50 mm gives 50 / 25.4 * 203 = 399
        // dots, while a leftover of the first binding would give 798. The height is 319 in both
        // cases.
        resetSettings({{LabelSheetKeys::Printer, printer},
                       {LabelSheetKeys::PaperName, paper},
                       {LabelSheetKeys::PaperWidth, "50"},
                       {LabelSheetKeys::PaperHeight, "40"}});
        ScriptedPrompter prompter;
        LabelSheet sheet;
        QVERIFY(!loadLabelSheet(sheet, job, false));
        QCOMPARE(prompter.messages(), QStringList{message});
        // Nothing bound, whatever the printer held before: the sheet keeps the size it was
        // configured with, at 203 dpi.
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 399, 319));
    }

    void silentBindFallsBack_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("paper");
        QTest::newRow("printer missing") << "TubrikaNoSuchPrinter" << Paper100x40;
        QTest::newRow("printer stopped") << stoppedQueue() << Paper100x19;
        QTest::newRow("paper form missing") << printerQueue() << "Zemrath内标签纸 100x50";
    }
    void silentBindFallsBack() {
        QFETCH(QString, printer);
        QFETCH(QString, paper);
        QPrinter job(QPrinter::HighResolution);
        bindLabelPrinterFirst(job);
        // A QPrinter left to itself reports 1200 dpi; the fallback must not take that.
        job.setResolution(1200);

        // 25.4 mm is one inch and so exactly 203 dots at 203 dpi. Had the 1200 dpi set above been
        // used, the rectangle would be 2362 x 1200.
        resetSettings({{LabelSheetKeys::Printer, printer},
                       {LabelSheetKeys::PaperName, paper},
                       {LabelSheetKeys::PaperWidth, "50"},
                       {LabelSheetKeys::PaperHeight, "25.4"}});
        ScriptedPrompter prompter;
        LabelSheet sheet;
        QVERIFY(!loadLabelSheet(sheet, job, true));
        QVERIFY(prompter.shown().isEmpty());
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 399, 203));
    }

    // The preview asks no printer object: it takes the printer's description, which is the same
    // geometry a print run binds, and falls back where a print run would stop.
    void previewGeometry_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("paper");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("paperRect");
        // Says whether loadLabelSheet succeeds with the same settings. It is false where the
        // preview can go on but a print run cannot.
        QTest::addColumn<bool>("prints");
        QTest::newRow("100x40") << printerQueue() << Paper100x40 << 203 << QRect(0, 0, 798, 319) << true;
        QTest::newRow("100x19") << printerQueue() << Paper100x19 << 203 << QRect(0, 0, 798, 152) << true;
        // A stopped queue still has its paper; the preview shows what it will print once it runs.
        QTest::newRow("printer stopped")
            << stoppedQueue() << Paper100x19 << 203 << QRect(0, 0, 798, 152) << false;
        // That the printer does not exist counts as an answer too: the sheet becomes described and
        // keeps the configured 50 x 40 mm, which is 399 x 319 dots.
        QTest::newRow("printer missing")
            << "TubrikaNoSuchPrinter" << Paper100x40 << 203 << QRect(0, 0, 399, 319) << false;
        QTest::newRow("paper form missing")
            << printerQueue() << "Zemrath内标签纸 100x50" << 203 << QRect(0, 0, 399, 319) << false;
    }
    void previewGeometry() {
        QFETCH(QString, printer);
        QFETCH(QString, paper);
        QFETCH(int, dpi);
        QFETCH(QRect, paperRect);
        QFETCH(bool, prints);
        resetSettings({{LabelSheetKeys::Printer, printer},
                       {LabelSheetKeys::PaperName, paper},
                       {LabelSheetKeys::PaperWidth, "50"},
                       {LabelSheetKeys::PaperHeight, "40"}});
        ScriptedPrompter prompter;
        LabelSheet preview;
        // This load gets the question to the print worker if the printer and paper are not known
        // yet. Its geometry is not checked, because the answer may still be on its way.
        loadPreviewSheet(preview);
        // QTRY_VERIFY keeps the event loop running while it waits. The load after it then puts the
        // fetched description into the sheet.
        QTRY_VERIFY(sheetPrinterDescribed(preview));
        loadPreviewSheet(preview);
        QVERIFY(prompter.shown().isEmpty());
        QCOMPARE(preview.DPI, dpi);
        QCOMPARE(preview.PaperRect, paperRect);

        LabelSheet printed;
        QPrinter job(QPrinter::HighResolution);
        QCOMPARE(loadLabelSheet(printed, job, true), prints);
        // Where the print run fails the two may differ: for the stopped queue the preview has 798
        // x 152 dots while the failed load falls back to the configured 50 x 40 mm. Only a
        // successful run has to match.
        if (prints) {
            QCOMPARE(printed.DPI, preview.DPI);
            QCOMPARE(printed.PaperRect, preview.PaperRect);
        }
    }

    // Once described, a printer and paper cost the preview no question to the print service, until
    // the print settings are saved.
    void previewKeepsTheDescriptionUntilDropped() {
        // Descriptions outlive a test case, so this one starts by forgetting them and learns the
        // private queue's paper itself.
        dropPrinterDescriptions();
        PrivateQueue queue(QStringLiteral("TubrikaSheetTest"));
        QVERIFY(queue.create());
        resetSettings({{LabelSheetKeys::Printer, queue.name},
                       {LabelSheetKeys::PaperName, Paper100x40},
                       {LabelSheetKeys::PaperWidth, "50"},
                       {LabelSheetKeys::PaperHeight, "40"}});
        LabelSheet sheet;
        loadPreviewSheet(sheet);
        QTRY_VERIFY(sheetPrinterDescribed(sheet));
        loadPreviewSheet(sheet);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 798, 319));

        // With the queue gone the print service can no longer supply 798 x 319, so seeing these
        // dots again proves that they come from the kept description. The list of printer names is
        // checked first, since a queue that lingered would make the comparison prove nothing.
        QVERIFY(queue.remove());
        QVERIFY(!QPrinterInfo::availablePrinterNames().contains(queue.name));
        loadPreviewSheet(sheet);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 798, 319));

        // After the drop the next load has to ask again, learns that the printer is missing and
        // falls back to the configured 50 x 40 mm. The wait is needed once more for that answer.
        dropPrinterDescriptions();
        loadPreviewSheet(sheet);
        QTRY_VERIFY(sheetPrinterDescribed(sheet));
        loadPreviewSheet(sheet);
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 399, 319));
    }

    void stoppedPrinterStopsAPrintRun() {
        resetSettings({{LabelSheetKeys::Printer, stoppedQueue()}, {LabelSheetKeys::PaperName, Paper100x19}});
        ScriptedPrompter prompter;
        LabelSheet sheet;
        QPrinter printer(QPrinter::HighResolution);
        QVERIFY(!loadLabelSheet(sheet, printer, false));
        QCOMPARE(prompter.messages(), QStringList{stoppedPrinterText(stoppedQueue())});
        // 100 x 30 mm, the size without print keys, at 203 dpi.
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 799, 239));
    }

    // The resolution check of a bound sheet: under 100 dpi in either direction, or a module of the
    // smallest QR symbol under a printer dot, is refused with the printer and its resolution named.
    void resolutionRefusal_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("verticalDpi");
        QTest::addColumn<QSizeF>("paper");    // mm
        QTest::addColumn<QSize>("grid");      // columns x rows
        QTest::addColumn<QString>("refused"); // "", "dpi" or "module"
        const QSizeF label(100, 40);
        const QSize grid(3, 2);
        // Resolution is judged before the symbol. At 3 dpi the whole paper is 11 x 4 dots and no
        // QR code fits either, yet the refusal must be the one about dpi.
        QTest::newRow("3 dpi") << 3 << 3 << label << grid << "dpi";
        QTest::newRow("99 dpi") << 99 << 99 << label << grid << "dpi";
        // The limit itself is accepted: 99 dpi is refused, 100 is not.
        QTest::newRow("100 dpi") << 100 << 100 << label << grid << "";
        QTest::newRow("203 dpi") << 203 << 203 << label << grid << "";
        QTest::newRow("300 dpi") << 300 << 300 << label << grid << "";
        QTest::newRow("600 dpi") << 600 << 600 << label << grid << "";
        // A driver reporting 20 x 3 dpi, and one fine across but coarse down the paper.
        QTest::newRow("20x3 dpi") << 20 << 3 << label << grid << "dpi";
        // PaperRect is worked out from the horizontal 300 dpi alone, so the verticalDpi argument
        // is what has to cause this refusal.
        QTest::newRow("300x99 dpi") << 300 << 99 << label << grid << "dpi";
        // Labels 6 mm high: 2 mm margins leave a QR side of 11 dots at 203 dpi, 31 at 600.
        QTest::newRow("6 mm labels at 203 dpi") << 203 << 203 << QSizeF(100, 12) << QSize(4, 2) << "module";
        QTest::newRow("6 mm labels at 600 dpi") << 600 << 600 << QSizeF(100, 12) << QSize(4, 2) << "";
        // Two margins of 2 mm use up the full 4 mm of height, so even 600 dpi cannot help.
        QTest::newRow("4 mm labels at 600 dpi") << 600 << 600 << QSizeF(100, 8) << QSize(4, 2) << "module";
        // The lowest accepted resolution still carries a symbol when the label is 19 mm high.
        QTest::newRow("19 mm labels at 100 dpi") << 100 << 100 << QSizeF(100, 19) << QSize(3, 1) << "";
        // The grid can be the cause as well as the paper: 100 x 40 mm cut into 40 x 8 leaves
        // labels of 2.5 x 5 mm.
        QTest::newRow("40 x 8 grid at 203 dpi") << 203 << 203 << label << QSize(40, 8) << "module";
    }
    void resolutionRefusal() {
        QFETCH(int, dpi);
        QFETCH(int, verticalDpi);
        QFETCH(QSizeF, paper);
        QFETCH(QSize, grid);
        QFETCH(QString, refused);
        LabelSheet sheet;
        sheet.PrinterName = QStringLiteral("TubrikaLabel");
        sheet.DPI = dpi;
        // The cast cuts the fraction, which matches the dots expected of an unbound sheet: 100 mm
        // at 203 dpi is 799.2 and becomes 799.
        sheet.PaperRect = QRect(0, 0, int(paper.width() / 25.4 * dpi), int(paper.height() / 25.4 * dpi));
        sheet.setColumns(grid.width());
        sheet.setRows(grid.height());
        // One figure is shown when both directions agree, as in 203dpi, and two joined by a
        // multiplication sign when they do not, as in 20×3dpi.
        const QString resolution = dpi == verticalDpi ? QStringLiteral("%1dpi").arg(dpi)
                                                      : QStringLiteral("%1×%2dpi").arg(dpi).arg(verticalDpi);
        const QString text = sheetResolutionRefusal(sheet, verticalDpi);
        if (refused.isEmpty()) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            // Ties the message to the measure behind it: an accepted sheet has at least one dot
            // for a module of the smallest symbol, and a sheet refused for its modules has less.
            QVERIFY(sheetQrSide(sheet) >= SmallestQrModules);
        } else if (refused == QLatin1String("dpi")) {
            QCOMPARE(text, QStringLiteral(
                               "打印机\"TubrikaLabel\"的打印精度是%1，低于100dpi，打印出的二维码无法识别。"
                               "请在打印机驱动中设置正确的打印精度，或者重新设置打印机")
                               .arg(resolution));
        } else {
            QVERIFY(sheetQrSide(sheet) < SmallestQrModules);
            QVERIFY2(
                text.startsWith(QStringLiteral("打印机\"TubrikaLabel\"的打印精度是%1，").arg(resolution)) &&
                    text.contains(QStringLiteral("二维码的一个模块小于一个打印点")),
                qPrintable(text));
        }
    }

    void dotsToMillimetres_data() {
        QTest::addColumn<int>("dots");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("mm");
        // Tenths are cut and not rounded: 799 / 203 * 25.4 = 99.97 must read 99.9 and not 100.0.
        // In the same way 798 dots are 99.85 mm and read 99.8.
        QTest::newRow("799 dots at 203 dpi") << 799 << 203 << 99.9;
        QTest::newRow("798 dots at 203 dpi") << 798 << 203 << 99.8;
        QTest::newRow("319 dots at 203 dpi") << 319 << 203 << 39.9;
        QTest::newRow("152 dots at 203 dpi") << 152 << 203 << 19.0;
        QTest::newRow("1181 dots at 300 dpi") << 1181 << 300 << 99.9;
        QTest::newRow("nothing") << 0 << 203 << 0.0;
    }
    void dotsToMillimetres() {
        QFETCH(int, dots);
        QFETCH(int, dpi);
        QFETCH(double, mm);
        QCOMPARE(::dotsToMillimetres(dots, dpi), mm);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its moc output
// has to be included after it.
TUBRIKA_CUPS_TEST_MAIN(TestLabelSheet)
#include "test_label_sheet.moc"
