/*
 * Tests the weighing settings dialog against a pty pair that the test environment provides: the
 * dialog opens one end and a simulator process writes frames to the other. The dialog checks the
 * ports in the background, so tests wait for portsChecked() before they choose a port, except the
 * one about a stuck port, which watches the check itself. init() empties the stored keys before
 * each test, which makes an empty value afterwards proof that nothing was saved. The pty is shared
 * by the tests, so one that opens it has to leave it closed.
 */
#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "devices/scale_config.h"
#include "devices/scale_serial_port.h"
#include "devices/weighting_settings.h"
#include "tests/devices/ports_checked.h"
#include "tests/devices/scale_pty.h"
#include "tests/devices/stuck_port_backend.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

namespace {

using namespace ScaleConfig;

// Gives the text of the selected button, or an empty string when none is selected, which then
// fails the caller's comparison.
QString checked(QGroupBox* box) {
    for (QRadioButton* b : box->findChildren<QRadioButton*>())
        if (b->isChecked())
            return b->text();
    return QString();
}

// Selecting one button clears the others of an exclusive group. A text that no button has changes
// nothing and shows up later as a wrong stored value.
void check(QGroupBox* box, const QString& text) {
    for (QRadioButton* b : box->findChildren<QRadioButton*>())
        if (b->text() == text)
            b->setChecked(true);
}

QColor textColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// The order matters: the rows of storedValuesOnShowing_data() and the expected list in
// okStoresTheChoices() are matched to these nine keys by position. A new key needs its value at
// the same place in both.
const QStringList AllKeys = {PortKey,       BaudRateKey,     DataBitsKey,     ParityKey,   StopBitsKey,
                             ScaleModelKey, MinDeviationKey, MaxDeviationKey, TubeCountKey};

// The fixture's pty pair: the program's end and the simulator's end.
QString fixturePort() {
    return TestEnv::serviceValue(QStringLiteral("scale"), QStringLiteral("port"));
}
QString fixturePeer() {
    return TestEnv::serviceValue(QStringLiteral("scale"), QStringLiteral("peer"));
}

// Blocks until the simulator has exited, and the event loop does not run meanwhile. What the
// dialog makes of the frames is therefore awaited after the call. It is true only for exit code 0;
// a simulator that cannot start or crashes gives a negative value.
bool simulate(const QStringList& steps) {
    QStringList args = {QStringLiteral("--port"),      fixturePeer(),
                        QStringLiteral("--interval"),  QStringLiteral("100"),
                        QStringLiteral("--keepalive"), QStringLiteral("300")};
    return QProcess::execute(ScalePty::simulatorPath(), args + steps) == 0;
}

} // namespace

class TestWeightingSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        // A failure here makes QtTest skip the tests, so a missing service is reported once and
        // not by each of them.
        QVERIFY2(!fixturePort().isEmpty(), "the scale service is not running");
        // The pty is not a port the system lists.
        qputenv(TQtSerialBackend::ExtraPortsVariable, fixturePort().toLocal8Bit());
    }

    void init() {
        for (const QString& key : AllKeys)
            AppConfig().SetValue(key, QString());
    }

    void controlsAndTexts() {
        TdlgWeightingSettings dlg;
        // Waits for the port check, as the port list is read at the end of this test.
        QVERIFY(portsChecked(dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("称重设置"));
        for (const char* name : {"cbxComPort", "cbxBPS", "cbxScale"})
            QVERIFY2(dlg.findChild<QComboBox*>(QString::fromLatin1(name)), name);
        for (const char* name : {"rgpDataBits", "rgpParity", "rgpStopBits"})
            QVERIFY2(dlg.findChild<QGroupBox*>(QString::fromLatin1(name)), name);
        for (const char* name : {"seMinWOff", "seMaxWOff", "seNumOfTubes"})
            QVERIFY2(dlg.findChild<QSpinBox*>(QString::fromLatin1(name)), name);
        QCOMPARE(dlg.sbtTest->text(), QStringLiteral("点击开始测试"));
        QCOMPARE(dlg.lbTest->text(), QStringLiteral("--------"));
        QCOMPARE(dlg.lbUnitLb->text(), QStringLiteral("Lb"));
        // The unit label exists from the start but is hidden until a reading in pounds arrives.
        QVERIFY(dlg.lbUnitLb->isHidden());
        QStringList rates;
        for (int i = 0; i < dlg.cbxBPS->count(); ++i)
            rates << dlg.cbxBPS->itemText(i);
        QCOMPARE(rates, QStringList(
                            {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "256000"}));
        QCOMPARE(dlg.seMinWOff->minimum(), -20);
        QCOMPARE(dlg.seMinWOff->maximum(), 999);
        QCOMPARE(dlg.seMaxWOff->minimum(), 0);
        QCOMPARE(dlg.seNumOfTubes->minimum(), 1);
        QCOMPARE(dlg.seNumOfTubes->maximum(), 9);
        QStringList texts;
        // These texts are searched among all labels of the dialog, so the test does not depend on
        // object names for them. The wide gaps in them are part of the comparison.
        for (QLabel* l : dlg.findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral(
            "以工艺单克重值为准，纸管实际克重偏差允许范围是               ~               克")));
        QVERIFY(texts.contains(QStringLiteral("核验纸管克重取　　　　　个纸管的平均克重")));
        QVERIFY(
            texts.contains(QStringLiteral(" 提示：当纸管实际克重偏差不在允许的范围内时，系统禁止打印。\r\n"
                                          " 解决方法：\r\n"
                                          "     1. 检查用于核验重量的纸管颜色、规格是否正确\r\n"
                                          "     2. 通知主管检查工艺单上的纸管信息是否正确\r\n"
                                          "     3. 如以上都正确，可以适当放宽允许的偏差范围")));
        // The pty named as an extra port is offered.
        QVERIFY(dlg.cbxComPort->findText(fixturePort()) >= 0);
    }

    // A port stuck in its driver holds neither the dialog nor the other ports; it is listed as not
    // answering, and the dialog closes while its probe is still inside.
    void portStuckInItsDriverHoldsNothing() {
        auto backend = std::make_shared<StuckPortBackend>();
        SharedBackendScope scope(backend);
        // Storing the pty as the port makes it the one to be selected as soon as its own check is
        // done.
        AppConfig().SetValue(PortKey, fixturePort());
        const LogMark mark;
        // Created with new because it is deleted in the middle of the test, while a probe is still
        // running.
        auto* dlg = new TdlgWeightingSettings;
        int ticks = 0;
        QTimer tick;
        // Counts turns of the event loop; it stays at 0 if the check of the stuck port blocks the
        // window.
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        dlg->open();
        // The pty answers (and, being the stored port, is chosen) while the stuck port is inside.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->cbxComPort->currentText(), fixturePort(), 5000);
        QVERIFY(backend->stuck());
        QVERIFY(dlg->isScanningPorts());
        QVERIFY(dlg->lbPortScan->isVisible());
        QCOMPARE(dlg->lbPortScan->text(), QStringLiteral("正在检查串口……"));
        QVERIFY(ticks > 0);
        // Until its time is up the stuck port is not listed at all, neither plain nor marked.
        QCOMPARE(dlg->cbxComPort->findText(StuckPortBackend::StuckPort, Qt::MatchStartsWith), -1);
        // The dialog is in use meanwhile.
        dlg->seNumOfTubes->setValue(6);
        QCOMPARE(dlg->seNumOfTubes->value(), 6);

        // The 10 seconds leave ample room for the 2000 milliseconds after which the port counts as
        // not answering. The probe itself is still inside then, as the next check shows.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isScanningPorts(), 10000);
        QVERIFY(backend->stuck());
        const QString noAnswer = StuckPortBackend::StuckPort + QStringLiteral("（无响应）");
        // The entry comes in at the top, ahead of the pty that is already selected. The selection
        // has to stay with the pty and not with its old index.
        QCOMPARE(dlg->cbxComPort->findText(noAnswer), 0);
        QCOMPARE(dlg->cbxComPort->currentText(), fixturePort());
        QVERIFY(dlg->lbPortScan->isHidden());
        QVERIFY2(
            mark.text().contains(
                QStringLiteral(" [ERROR] 串口[%1]在2000毫秒内没有响应").arg(StuckPortBackend::StuckPort)),
            qPrintable(mark.text()));
        // Chosen, it is stored by its name.
        dlg->cbxComPort->setCurrentIndex(dlg->cbxComPort->findText(noAnswer));
        // The chosen entry reads as the name followed by "（无响应）"; the mark must not get into the
        // configuration.
        QVERIFY(dlg->saveSettings());
        QCOMPARE(AppConfig().GetValue(PortKey), StuckPortBackend::StuckPort);
        // release() has not been called yet, so the dialog goes away with its probe unanswered.
        delete dlg;

        // A second dialog waits for the same probe and is closed before it answers.
        {
            TdlgWeightingSettings second;
            second.open();
            // The stored port is now the stuck one, so this waits for the pty to be listed and not
            // for it to be selected.
            QTRY_VERIFY_WITH_TIMEOUT(second.cbxComPort->findText(fixturePort()) >= 0, 5000);
            QVERIFY(second.isScanningPorts());
        }
        backend->release();
        // Waits until no call is left inside the backend. The short wait after it runs the event
        // loop, so that an answer still queued is delivered while both dialogs are gone.
        QTRY_VERIFY_WITH_TIMEOUT(backend->allOut(), 5000);
        // The late answer finds no dialog.
        QTest::qWait(50);
    }

    void storedValuesOnShowing_data() {
        QTest::addColumn<QStringList>("stored"); // in the order of AllKeys
        QTest::addColumn<int>("portIndexSign");  // -1 nothing selected, 1 the pty
        QTest::addColumn<QStringList>("shown");  // rate, data bits, parity, stop bits, model
        QTest::addColumn<QList<int>>("spins");
        // Nine empty values, one per key, bring out the defaults: 9600, 8 data bits, no parity, 1
        // stop bit, -3 to 10 g and 4 tubes.
        QTest::newRow("fresh configuration")
            << QStringList(9, QString()) << -1 << QStringList{"9600", "8位", "无", "1位", "上海友声BT-3000"}
            << QList<int>{-3, 10, 4};
        QTest::newRow("stored choices")
            << QStringList{"@PTY@", "19200", "7位", "偶校验", "2位", "上海友声BT-3000", "-5", "12", "6"} << 1
            << QStringList{"19200", "7位", "偶校验", "2位", "上海友声BT-3000"} << QList<int>{-5, 12, 6};
        // The blanks around the port are removed, so the pty is still found. 12345 is not among
        // the offered rates and becomes 9600; "x", an empty text and "y" are no numbers and become
        // -3, 10 and 4.
        QTest::newRow("port trimmed, unknown values take defaults")
            << QStringList{" @PTY@ ", "12345", "9位", "odd", "3位", "别的秤", "x", "", "y"} << 1
            << QStringList{"9600", "8位", "无", "1位", "上海友声BT-3000"} << QList<int>{-3, 10, 4};
        // The stored zeros are kept as values: they do not turn into the defaults -3 and 10.
        QTest::newRow("port not in the list selects nothing")
            << QStringList{"COM99", "4800", "8位", "奇校验", "1位", "", "0", "0", "1"} << -1
            << QStringList{"4800", "8位", "奇校验", "1位", "上海友声BT-3000"} << QList<int>{0, 0, 1};
    }
    void storedValuesOnShowing() {
        QFETCH(QStringList, stored);
        QFETCH(int, portIndexSign);
        QFETCH(QStringList, shown);
        QFETCH(QList<int>, spins);
        // "@PTY@" stands for the pty's name, which is known only when the test runs. The keys are
        // written before the dialog is constructed.
        for (int i = 0; i < AllKeys.size(); ++i)
            AppConfig().SetValue(AllKeys[i],
                                 QString(stored[i]).replace(QStringLiteral("@PTY@"), fixturePort()));
        TdlgWeightingSettings dlg;
        dlg.show();
        QVERIFY(portsChecked(dlg));
        if (portIndexSign < 0)
            QCOMPARE(dlg.cbxComPort->currentIndex(), -1);
        else
            QCOMPARE(dlg.cbxComPort->currentText(), fixturePort());
        QCOMPARE(dlg.cbxBPS->currentText(), shown[0]);
        QCOMPARE(checked(dlg.rgpDataBits), shown[1]);
        QCOMPARE(checked(dlg.rgpParity), shown[2]);
        QCOMPARE(checked(dlg.rgpStopBits), shown[3]);
        QCOMPARE(dlg.cbxScale->currentText(), shown[4]);
        QCOMPARE(dlg.seMinWOff->value(), spins[0]);
        QCOMPARE(dlg.seMaxWOff->value(), spins[1]);
        QCOMPARE(dlg.seNumOfTubes->value(), spins[2]);
    }

    void okWithoutPortShowsMessageAndStays() {
        ScriptedPrompter prompter;
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        // Nothing is stored, so no port is selected even though the pty is in the list.
        QCOMPARE(dlg.cbxComPort->currentIndex(), -1);
        dlg.bbtOK->click();
        QCOMPARE(prompter.messages(), QStringList{QStringLiteral("没有选择串口")});
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected)); // no result yet
        // Still empty, so the port is checked before anything is written and a refused OK leaves
        // no half-saved settings.
        QCOMPARE(AppConfig().GetValue(BaudRateKey), QString());
    }

    void okWithoutScaleModelShowsMessage() {
        ScriptedPrompter prompter;
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        // A port is chosen so that the missing model is the one thing left to complain about.
        dlg.cbxComPort->setCurrentIndex(dlg.cbxComPort->findText(fixturePort()));
        dlg.cbxScale->setCurrentIndex(-1);
        dlg.bbtOK->click();
        QCOMPARE(prompter.messages(), QStringList{QStringLiteral("没有选择电子秤品牌型号")});
        QVERIFY(dlg.isVisible());
    }

    void okStoresTheChoices() {
        ScriptedPrompter prompter;
        TdlgWeightingSettings dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        QVERIFY(portsChecked(dlg));
        dlg.cbxComPort->setCurrentIndex(dlg.cbxComPort->findText(fixturePort()));
        // Apart from the scale model, the values set here differ from the defaults, so a control
        // that is not saved cannot pass unnoticed.
        dlg.cbxBPS->setCurrentText(QStringLiteral("115200"));
        check(dlg.rgpDataBits, QStringLiteral("7位"));
        check(dlg.rgpParity, QStringLiteral("奇校验"));
        check(dlg.rgpStopBits, QStringLiteral("2位"));
        dlg.seMinWOff->setValue(-20);
        dlg.seMaxWOff->setValue(15);
        dlg.seNumOfTubes->setValue(5);
        dlg.bbtOK->click();
        // The click is handled before it returns, so the dialog has finished by now without a
        // wait.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(prompter.messages(), QStringList());
        // In the order of AllKeys. The choices are stored as the texts shown, the spin boxes as
        // plain numbers such as "-20".
        const QStringList expected = {fixturePort(),     "115200", "7位", "奇校验", "2位",
                                      "上海友声BT-3000", "-20",    "15",  "5"};
        for (int i = 0; i < AllKeys.size(); ++i)
            QCOMPARE(AppConfig().GetValue(AllKeys[i]), expected[i]);
    }

    void cancelStoresNothing() {
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        dlg.cbxComPort->setCurrentIndex(dlg.cbxComPort->findText(fixturePort()));
        dlg.seNumOfTubes->setValue(7);
        // Both changed controls are compared with the empty values from init(), so either one
        // being saved would be seen.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(AppConfig().GetValue(TubeCountKey), QString());
        QCOMPARE(AppConfig().GetValue(PortKey), QString());
    }

    void liveTestShowsReadingsAndTheLbLabel() {
        const LogMark mark;
        // Created with new so that it can be deleted below while a test is running.
        auto* dlg = new TdlgWeightingSettings;
        dlg->open();
        QVERIFY(portsChecked(*dlg));
        dlg->cbxComPort->setCurrentIndex(dlg->cbxComPort->findText(fixturePort()));
        // The click opens the port before it returns, so state, button text and log are checked at
        // once.
        dlg->sbtTest->click();
        QVERIFY(dlg->isTesting());
        QCOMPARE(dlg->sbtTest->text(), QStringLiteral("点击停止测试"));
        QVERIFY(mark.text().contains(QStringLiteral("打开串口[%1]成功").arg(fixturePort())));
        // Starting a test stored the settings.
        QCOMPARE(AppConfig().GetValue(PortKey), fixturePort());

        // The number is shown as sent, without conversion to grams; the red colour and the unit
        // label mark it as not usable.
        QVERIFY(simulate({"lb:120.0"}));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->lbUnitLb->isHidden(), 5000);
        QCOMPARE(dlg->lbTest->text(), QStringLiteral("120.0"));
        QCOMPARE(textColor(dlg->lbTest), QColor(0xFF, 0x00, 0x00));

        // A stable reading in grams turns the number green and takes the unit label away again.
        QVERIFY(simulate({"stable:50.5"}));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lbTest->text(), QStringLiteral("50.5"), 5000);
        QCOMPARE(textColor(dlg->lbTest), QColor(0x00, 0xFF, 0x00));
        QVERIFY(dlg->lbUnitLb->isHidden());

        // The wait is for the second frame. 60.1 is unstable and so red again, after the green of
        // the 50.5.
        QVERIFY(simulate({"mode:7.0", "unstable:60.1"}));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lbTest->text(), QStringLiteral("60.1"), 5000);
        QCOMPARE(textColor(dlg->lbTest), QColor(0xFF, 0x00, 0x00));

        // The over-range number itself is shown here, unlike in the weighing dialog, which keeps
        // the previous reading and puts up a warning.
        QVERIFY(simulate({"over:999.9"}));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lbTest->text(), QStringLiteral("999.9"), 5000);

        // The same button stops the test. The label goes back to dashes and to green, whatever
        // colour the last reading had.
        dlg->sbtTest->click();
        QVERIFY(!dlg->isTesting());
        QCOMPARE(dlg->sbtTest->text(), QStringLiteral("点击开始测试"));
        QCOMPARE(dlg->lbTest->text(), QStringLiteral("--------"));
        QCOMPARE(textColor(dlg->lbTest), QColor(0x00, 0xFF, 0x00));
        QVERIFY(mark.text().contains(QStringLiteral(" [INFO] 串口已关闭")));

        // Testing again and closing the dialog closes the port.
        const LogMark again;
        // A new mark is needed because the text after the first one already holds a closing
        // message. The dialog is deleted without stopping the test, so its destruction has to
        // close the port.
        dlg->sbtTest->click();
        QVERIFY(dlg->isTesting());
        delete dlg;
        QVERIFY(again.text().contains(QStringLiteral(" [INFO] 串口已关闭")));
    }

    void testStartsAlsoWhenThePortFails() {
        ScriptedPrompter prompter;
        AppConfig().SetValue(PortKey, fixturePort());
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        // A port held by another program cannot be opened for the test.
        const int held = dlg.cbxComPort->findText(fixturePort());
        QVERIFY(held >= 0);
        // Gives the entry a text that names no device, so opening it fails. The text is passed on
        // whole, and the error logged below carries it with the ending.
        dlg.cbxComPort->setItemText(held, fixturePort() + QStringLiteral("-被占用"));
        const LogMark mark;
        dlg.sbtTest->click();
        // The dialog counts as testing although the port did not open, so the button has to be
        // clicked again to leave that state.
        QVERIFY(dlg.isTesting());
        QCOMPARE(dlg.sbtTest->text(), QStringLiteral("点击停止测试"));
        QVERIFY(
            mark.text().contains(QStringLiteral(" [ERROR] 打开串口[%1-被占用]失败：[").arg(fixturePort())));
        dlg.sbtTest->click();
        QVERIFY(!dlg.isTesting());
        // There was no open port to close, so stopping logs nothing about it. The failure is
        // logged but not shown to the user as a message.
        QVERIFY(!mark.text().contains(QStringLiteral("串口已关闭")));
        QCOMPARE(prompter.messages(), QStringList());
    }

    void cancelAfterATestKeepsTheStoredSettings() {
        TdlgWeightingSettings dlg;
        dlg.open();
        QVERIFY(portsChecked(dlg));
        dlg.cbxComPort->setCurrentIndex(dlg.cbxComPort->findText(fixturePort()));
        dlg.seNumOfTubes->setValue(8);
        const LogMark mark;
        // Starting the test saves the controls as they stand, including the 8 tubes.
        dlg.sbtTest->click();
        QVERIFY(dlg.isTesting());
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // Esc ends the running test along with the dialog and closes the port, which leaves the
        // pty free for other tests.
        QVERIFY(!dlg.isTesting());
        QVERIFY(mark.text().contains(QStringLiteral(" [INFO] 串口已关闭")));
        // Cancelling does not take back what the start of the test saved. Without a test the key
        // would still be empty, as in cancelStoresNothing().
        QCOMPARE(AppConfig().GetValue(TubeCountKey), QStringLiteral("8"));
    }
};

QTEST_MAIN(TestWeightingSettings)
#include "test_weighting_settings.moc"
