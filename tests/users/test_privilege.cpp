// The operator check of guarded actions, answered through the scripted prompter.

#include "tests/support/scripted_prompter.h"
#include "users/privilege.h"
#include "users/user_info.h"

#include <QtTest>

namespace {

// BoundCard belongs to the user bound in the tests. PreviousCard and PreviousName stand for an
// earlier operator, so a check can tell a field that was overwritten from one left alone.
const QString BoundCard = QStringLiteral("314159265306458957");
const QString PreviousCard = QStringLiteral("161803398811315684");
const QString PreviousName = QStringLiteral("陈静");
// Expected for a blank name and for a cancelled dialog alike.
const QString NameEmpty = QStringLiteral("姓名不能为空");

// An edit that takes any length, for the refusal behind the dialog's own limit.
class UnlimitedPrompter : public ScriptedPrompter {
public:
    // The caller's limit is dropped and 0 passed on, so a 33-character answer arrives uncut and
    // reaches the length check in checkPrivilege itself.
    bool inputQuery(const QString& caption, const QString& prompt, QString& value, int) override {
        return ScriptedPrompter::inputQuery(caption, prompt, value, 0);
    }
};

TOperatorIdentity previousOperator() {
    return {PreviousCard, PreviousName};
}

} // namespace

// The tests fix the order in which checkPrivilege looks for an operator: the bound user's own
// right, then the admin switch, then a typed name. They also fix what each outcome leaves in the
// operator identity, including after a refusal.
class TestPrivilege : public QObject {
    Q_OBJECT

private slots:
    void checkPrivilege_data() {
        QTest::addColumn<int>("boundPrivs"); // -1: no bound user
        QTest::addColumn<int>("privilege");
        QTest::addColumn<bool>("admin");
        // typed and cancel script the dialog, and asked says whether it may appear at all. cardNo
        // and name are the identity expected after the call.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("cardNo");
        QTest::addColumn<QString>("name");

        const QString none;
        // 12 is 4 + 8, bits 2 and 3: the two printing rights, and neither of the others used in
        // these rows.
        QTest::newRow("bound user holds it")
            << 12 << int(privPrintBF) << false << none << false << false << true << BoundCard << "李娜";
        // Both would allow the action. The bound user goes first, so the card is recorded instead
        // of the anonymous administrator.
        QTest::newRow("bound user before the admin switch")
            << 12 << int(privPrintDT) << true << none << false << false << true << BoundCard << "李娜";
        // The admin switch asks nothing. It clears the card and records a fixed name.
        QTest::newRow("bound user lacks it, admin switch")
            << 12 << int(privQueryStat) << true << none << false << false << true << ""
            << "管理员";
        QTest::newRow("admin switch alone")
            << -1 << int(privManageUsers) << true << none << false << false << true << ""
            << "管理员";
        QTest::newRow("bound user lacks it, name typed")
            << 12 << int(privQueryStat) << false << "  王芳\t" << false << true << true << ""
            << "王芳";
        // Only the ends are trimmed; the space inside the name stays.
        QTest::newRow("ideographic space and line ends trimmed")
            << -1 << int(privPrintBF) << false << "\u3000刘 洋\r\n"
            << false << true << true << ""
            << "刘 洋";
        QTest::newRow("control characters trimmed")
            << -1 << int(privPrintBF) << false << "\x01\x1b张伟\x7f" << false << true << true << ""
            << "张伟";
        // A refusal empties the name but leaves the previous card in place, so callers must go by
        // the result and not by the card.
        QTest::newRow("blank name") << -1 << int(privPrintBF) << false << "   " << false << true << false
                                    << PreviousCard << "";
        QTest::newRow("ideographic blanks and controls only")
            << -1 << int(privPrintBF) << false << "\u3000\t\r\n\x01" << false << true << false << PreviousCard
            << "";
        QTest::newRow("empty name") << -1 << int(privPrintBF) << false << "" << false << true << false
                                    << PreviousCard << "";
        // The typed text is discarded on cancel, so the outcome equals that of an empty name.
        QTest::newRow("dialog cancelled") << 12 << int(privUnlockSettings) << false << "王芳" << true << true
                                          << false << PreviousCard << "";
    }
    void checkPrivilege() {
        QFETCH(int, boundPrivs);
        QFETCH(int, privilege);
        QFETCH(bool, admin);
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(bool, asked);
        QFETCH(bool, result);
        QFETCH(QString, cardNo);
        QFETCH(QString, name);

        ScriptedPrompter prompts;
        // An answer is queued in every row, even where no dialog is expected. There it must remain
        // unused, which proves that nothing was asked.
        prompts.answerInput(typed, cancel);
        std::unique_ptr<TUserInfo> bound;
        // With -1 the pointer stays null, which checkPrivilege takes as no bound user.
        if (boundPrivs >= 0) {
            bound = std::make_unique<TUserInfo>(BoundCard, QStringLiteral("李娜"), QString(), nullptr);
            bound->Privs = TPrivSet(boundPrivs);
        }
        TOperatorIdentity op = previousOperator();

        // The leading :: is needed: inside the class the plain name finds this test slot, not the
        // function under test.
        QCOMPARE(::checkPrivilege(privilege, bound.get(), admin, op), result);
        QCOMPARE(op.OperatorCardNo, cardNo);
        QCOMPARE(op.OperatorName, name);
        QCOMPARE(prompts.unusedAnswers(), asked ? 0 : 1);
        QCOMPARE(prompts.messages(), result ? QStringList() : QStringList{NameEmpty});
        // The dialog comes first in the list; a refusal message would follow it.
        if (asked) {
            const ScriptedPrompter::Shown& input = prompts.shown().first();
            QCOMPARE(input.what, ScriptedPrompter::Shown::Input);
            QCOMPARE(input.caption, QStringLiteral("请输入操作人的姓名"));
            QCOMPARE(input.text, QStringLiteral("姓名"));
            QCOMPARE(input.maxLength, 32);
        }
    }

    void nameCutByTheDialog() {
        ScriptedPrompter prompts;
        // 40 characters are queued, and the scripted dialog cuts them to the 32 that
        // checkPrivilege passes as its limit. The shortened name is then accepted.
        prompts.answerInput(QString(40, QChar(u'张')));
        TOperatorIdentity op = previousOperator();
        QVERIFY(::checkPrivilege(privPrintBF, nullptr, false, op));
        QCOMPARE(op.OperatorName, QString(32, QChar(u'张')));
        QVERIFY(op.OperatorCardNo.isEmpty());
    }

    // The limit counts characters, not UTF-16 units: 32 characters beyond the BMP have a QString
    // size of 64 and still pass, while 33 of them fail.
    void nameLongerThanTheColumn_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("result");
        QTest::newRow("33 characters") << QString(33, QChar(u'张')) << false;
        QTest::newRow("32 characters") << QString(32, QChar(u'张')) << true;
        // 32 characters that take two UTF-16 units each still fit the column.
        QTest::newRow("32 characters beyond the BMP")
            << QString::fromUcs4(std::u32string(32, U'\U00020BB7').c_str()) << true;
        QTest::newRow("33 characters beyond the BMP")
            << QString::fromUcs4(std::u32string(33, U'\U00020BB7').c_str()) << false;
    }
    void nameLongerThanTheColumn() {
        QFETCH(QString, typed);
        QFETCH(bool, result);
        UnlimitedPrompter prompts;
        prompts.answerInput(typed);
        TOperatorIdentity op = previousOperator();
        QCOMPARE(::checkPrivilege(privPrintDT, nullptr, false, op), result);
        if (result) {
            QCOMPARE(op.OperatorName, typed);
            QVERIFY(prompts.messages().isEmpty());
        } else {
            // As with a blank name, the name is emptied and the card kept; only the message
            // differs.
            QCOMPARE(op.OperatorName, QString());
            QCOMPARE(op.OperatorCardNo, PreviousCard);
            QCOMPARE(prompts.messages(), QStringList{QStringLiteral("姓名不能超过32个字")});
        }
    }

    // The name is asked at every action the bound user may not do, and remembered for none.
    void boundUserAgainAfterATypedName() {
        ScriptedPrompter prompts;
        TUserInfo bound(BoundCard, QStringLiteral("李娜"), QStringLiteral("打印包覆内标签,打印倒筒内标签"),
                        nullptr);
        // The same identity goes through all four calls, so each one has to replace what the call
        // before it left.
        TOperatorIdentity op;

        QVERIFY(::checkPrivilege(privPrintBF, &bound, false, op));
        QCOMPARE(op.OperatorName, QStringLiteral("李娜"));

        // One answer only: the first privQueryStat check uses it up.
        prompts.answerInput(QStringLiteral("王芳"));
        QVERIFY(::checkPrivilege(privQueryStat, &bound, false, op));
        QCOMPARE(op.OperatorCardNo, QString());
        QCOMPARE(op.OperatorName, QStringLiteral("王芳"));

        // The bound user's card and name return; the typed name has no effect beyond its own
        // action.
        QVERIFY(::checkPrivilege(privPrintDT, &bound, false, op));
        QCOMPARE(op.OperatorCardNo, BoundCard);
        QCOMPARE(op.OperatorName, QStringLiteral("李娜"));

        // No answer is left, so the prompt yields no name and the check fails. The card is still
        // the one set by the privPrintDT call.
        QVERIFY(!::checkPrivilege(privQueryStat, &bound, false, op));
        QCOMPARE(op.OperatorCardNo, BoundCard);
        QCOMPARE(op.OperatorName, QString());
        QCOMPARE(prompts.shown().size(), 3); // two prompts and the message
    }
};

// No GUI application is created; the dialogs are all answered by the scripted prompter.
QTEST_GUILESS_MAIN(TestPrivilege)
#include "test_privilege.moc"
