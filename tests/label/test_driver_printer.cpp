// Where the printer driver takes the job without a print service in between (Windows), what the
// system tells of the printer is looked at before a job: a printer that is not there gets the
// printer's message, an idle one none.

#include "label/label_sheet.h"
#include "label/print_service.h"

#include <QPrinterInfo>
#include <QtTest>

class TestDriverPrinter : public QObject {
    Q_OBJECT

private slots:
    void missingPrinterIsNamed() {
        const QString name = QStringLiteral("没有这台打印机");
        QVERIFY(QPrinterInfo::printerInfo(name).isNull());
        try {
            checkDriverPrinter(name);
            QFAIL("no error for a printer that is not there");
        } catch (const AppError& e) {
            QCOMPARE(e.text(), printerMissingText(name));
        }
    }

    void idlePrinterPasses() {
        for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
            if (info.state() != QPrinter::Idle)
                continue;
            checkDriverPrinter(info.printerName());
            return;
        }
        QSKIP("this system has no idle printer");
    }
};

QTEST_MAIN(TestDriverPrinter)
#include "test_driver_printer.moc"
