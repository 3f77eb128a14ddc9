/*
 * Opens the real boxes of DialogPrompter and answers them from inside the test. A call that shows
 * a box does not return until the box closes, so each case first arms whenModal() and only then
 * makes the call; the timer ticks in the box's own event loop and acts on it there. What the call
 * returned, or what the action noted while the box was open, is compared afterwards. The last test
 * checks instead what the modal guard adds to the log.
 */
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/dialog_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Acts on the next modal box as soon as it is open; the call that opened it then returns.
void whenModal(std::function<void(QWidget*)> act) {
    // The timer has to outlive this function, so it is on the heap without a parent and removes
    // itself after the first box.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        // Stopped before act runs, so that no further tick can act on the same box. deleteLater()
        // is needed because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

// The box must be a QMessageBox holding this button: button() gives null for one that was not
// added.
void clickStandard(QWidget* box, QMessageBox::StandardButton which) {
    auto* messageBox = qobject_cast<QMessageBox*>(box);
    QVERIFY(messageBox);
    messageBox->button(which)->click();
}

} // namespace

class TestDialogPrompter : public QObject {
    Q_OBJECT
    DialogPrompter m_dialogs;

private slots:
    void initTestCase() { AppIdentity::registerIdentity(); }
    // Runs after each test, even one that a failed check ended early. The guard set below refers
    // to a local variable, which must not be called once its test is over.
    void cleanup() { setModalGuard(nullptr); }

    void yesNoCancel_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Prompter::Answer>("answer");
        QTest::newRow("yes") << "yes" << Prompter::Answer::Yes;
        QTest::newRow("no") << "no" << Prompter::Answer::No;
        QTest::newRow("closed") << "close" << Prompter::Answer::Cancel;
        QTest::newRow("escape") << "escape" << Prompter::Answer::Cancel;
        // The key goes to the widget with the focus, as a user's would, so this row fixes Cancel
        // as the default button.
        QTest::newRow("enter takes the default") << "enter" << Prompter::Answer::Cancel;
    }
    void yesNoCancel() {
        QFETCH(QString, action);
        QFETCH(Prompter::Answer, answer);
        whenModal([action](QWidget* box) {
            if (action == QLatin1String("yes"))
                clickStandard(box, QMessageBox::Yes);
            else if (action == QLatin1String("no"))
                clickStandard(box, QMessageBox::No);
            else if (action == QLatin1String("close"))
                box->close();
            else if (action == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        });
        QCOMPARE(m_dialogs.askYesNoCancel(QStringLiteral("是否保存修改？")), answer);
    }

    void warningHasItsCaptionAndCancelAsDefault() {
        QString caption;
        whenModal([&caption](QWidget* box) {
            caption = box->windowTitle();
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        });
        // The caption can be read only while the box is open, so the action copies it; Enter alone
        // must not confirm.
        QVERIFY(!m_dialogs.confirmWarning(QStringLiteral("自由模式"), QStringLiteral("确定要打印吗？")));
        QCOMPARE(caption, QStringLiteral("自由模式"));

        whenModal([](QWidget* box) { clickStandard(box, QMessageBox::Ok); });
        QVERIFY(m_dialogs.confirmWarning(QStringLiteral("自由模式"), QStringLiteral("确定要打印吗？")));
    }

    void inputKeepsToTheMaximumLength_data() {
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typing stops at the limit") << 4 << QString() << "ABCDEFG"
                                                   << "ABCD";
        // The limit counts characters, not bytes: with 3, the four characters of the initial text
        // become the first three.
        QTest::newRow("a long initial text is cut") << 3 << "张三丰之" << QString() << "张三丰";
        // A maximum of 0 means unlimited, not empty.
        QTest::newRow("no limit") << 0 << QString() << "ABCDEFG"
                                  << "ABCDEFG";
    }
    void inputKeepsToTheMaximumLength() {
        QFETCH(int, maxLength);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        whenModal([typed](QWidget* box) {
            auto* edit = box->findChild<QLineEdit*>();
            QVERIFY(edit);
            edit->setFocus();
            QTest::keyClicks(edit, typed);
            qobject_cast<QDialog*>(box)->accept();
        });
        // The same variable carries the initial text in and the accepted text out.
        QString value = initial;
        QVERIFY(
            m_dialogs.inputQuery(QStringLiteral("操作员"), QStringLiteral("请输入姓名"), value, maxLength));
        QCOMPARE(value, expected);
    }

    void boxInsideTransactionIsLogged() {
        const QString marker = QStringLiteral("数据库事务未结束时显示了对话框：");
        bool open = true;
        // The guard is asked when a box is shown, so changing the variable later is enough to
        // switch the answer.
        setModalGuard([&open] { return open; });
        whenModal([](QWidget* box) { box->close(); });
        m_dialogs.showMessage(QStringLiteral("没有指定的机台号：BF9999"), Prompter::Kind::Information);
        QVERIFY(AppLog().buffer().contains(QStringLiteral(" [ERROR] ") + marker +
                                           QStringLiteral("没有指定的机台号：BF9999")));

        // The buffer still holds the first entry, hence the other machine number in the second
        // message.
        open = false;
        whenModal([](QWidget* box) { box->close(); });
        m_dialogs.showMessage(QStringLiteral("没有指定的机台号：BF9998"), Prompter::Kind::Information);
        QVERIFY(!AppLog().buffer().contains(marker + QStringLiteral("没有指定的机台号：BF9998")));
    }
};

QTEST_MAIN(TestDialogPrompter)
#include "test_dialog_prompter.moc"
