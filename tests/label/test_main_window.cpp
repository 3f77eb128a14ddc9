/*
 * Checks the main window's caption, the Chinese toolkit texts and the restore on a second start.
 * Test functions share the global AppConfig and run in declaration order: initTestCase deletes the
 * configuration file before loading, the first test expects nothing but default entries, and the
 * next one overwrites them.
 */
#include "label/main.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/dialog_prompter.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <QApplication>
#include <QFile>
#include <QtTest>

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QFile::remove(AppConfig().FileName);
        AppConfig().Load();
    }

    void freshConfigurationGivesTheDefaultCaption() {
        TfmMain window;
        QCOMPARE(window.windowTitle(),
                 QStringLiteral("ZemrathTubrika(QVKelvaro版)【版本：2023-06-13 15:35:03】"));
        // Reads the bytes on disk, so the defaults must already be written out once the window
        // exists. The exact comparison also fixes entry order and CRLF endings.
        QFile file(AppConfig().FileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("代工厂.代码=QV\r\n代工厂.名称=Kelvaro\r\n"));
    }

    void factoryFromTheConfiguration() {
        AppConfig().SetValue(QStringLiteral("代工厂.代码"), QStringLiteral("ZX"));
        AppConfig().SetValue(QStringLiteral("代工厂.名称"), QStringLiteral("华纶"));
        TfmMain window;
        QCOMPARE(window.windowTitle(),
                 QStringLiteral("ZemrathTubrika(ZX华纶版)【版本：2023-06-13 15:35:03】"));
    }

    void toolkitTextsAreChinese() {
        // Installed before the box is built, so its standard buttons take the translated texts.
        QVERIFY(installChineseTranslation());
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }

    void secondStartRestoresAMinimisedWindow() {
        TfmMain window;
        window.showMinimized();
        QVERIFY(window.isMinimized());
        window.onSecondInstance({QStringLiteral("-no-print")});
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
