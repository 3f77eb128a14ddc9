// The About window offscreen: its texts, colours and geometry, the version history, Escape from a
// memo, no caret in a clicked memo and memos outside the tab chain.

#include "about/about.h"

#include "app/app_identity.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// Fixed so that labels() can compare the whole caption; the format must stay readable for the
// pattern in historyEndsAtTheShownVersion().
const QString BuildVersion = QStringLiteral("2023-06-13 15:35:03");

// Every name except "Memo1" yields Memo2, so data rows have to spell the names exactly.
QPlainTextEdit* memoOf(TfmAbout& form, const QString& name) {
    return name == QLatin1String("Memo1") ? form.Memo1 : form.Memo2;
}

} // namespace

// Each test creates its own window, so focus, cursor and visibility never carry over from one test
// to the next. Shared are only the version text and the caret setting made in initTestCase().
// Tests that depend on focus, layout or painting use shownForm(); the others inspect a window that
// was constructed but not shown.
class TestAbout : public QObject {
    Q_OBJECT

    // A shown and active window, nothing in it focused yet.
    std::unique_ptr<TfmAbout> shownForm() {
        auto form = std::make_unique<TfmAbout>();
        form->show();
        form->activateWindow();
        // QVERIFY cannot be used here, as on failure it returns without a value. Ending the run
        // also spares the focus tests from failing later for a misleading reason.
        if (!QTest::qWaitForWindowActive(form.get()))
            qFatal("the About window did not become active");
        return form;
    }

private slots:
    void initTestCase() {
        // Must be set before the first window is built, because the tests expect this text in
        // lbVer.
        AppIdentity::setVersionText(BuildVersion);
        // A caret that is drawn at all stays drawn, so a picture taken after a click shows it.
        QApplication::setCursorFlashTime(0);
    }

    // Equal minimum and maximum make the size fixed. The window is never shown here, so size,
    // position and palette all have to be in place when the constructor returns.
    void captionAndGeometry() {
        TfmAbout form;
        QCOMPARE(form.objectName(), QStringLiteral("fmAbout"));
        QCOMPARE(form.windowTitle(), QStringLiteral("关于本软件"));
        QCOMPARE(form.minimumSize(), QSize(727, 590));
        QCOMPARE(form.maximumSize(), QSize(727, 590));
        QCOMPARE(form.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
        QCOMPARE(form.palette().color(QPalette::Window), QColor(70, 70, 70));
        QCOMPARE(form.palette().color(QPalette::WindowText), QColor(0, 255, 255));
    }

    // A height or pixel size of -1 means that the row does not check it, as for Label1.
    void labels_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<Qt::Alignment>("alignment");
        QTest::newRow("lbTitle") << "lbTitle" << QStringLiteral("Zemrath特种纤维有限公司 Tubrika") << 30 << 21
                                 << Qt::Alignment(Qt::AlignCenter);
        QTest::newRow("lbVer") << "lbVer"
                               << QStringLiteral("版本: %1, %2").arg(BuildVersion, AppIdentity::TargetSystem)
                               << 26 << 16 << Qt::Alignment(Qt::AlignCenter);
        QTest::newRow("Label1") << "Label1" << QStringLiteral(" 版本记录") << -1 << -1
                                << Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    void labels() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, height);
        QFETCH(int, pixelSize);
        QFETCH(Qt::Alignment, alignment);
        auto form = shownForm();
        // Looked up by object name, so renaming the object breaks this test even if the member
        // keeps its name.
        auto* label = form->findChild<QLabel*>(name);
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment(), alignment);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 255, 255));
        if (height >= 0)
            QCOMPARE(label->height(), height);
        if (pixelSize >= 0)
            QCOMPARE(label->font().pixelSize(), pixelSize);
    }

    void memos_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::newRow("Memo2") << "Memo2" << QColor(0, 0, 0) << QColor(102, 102, 102);
        QTest::newRow("Memo1") << "Memo1" << QColor(70, 70, 70) << QColor(224, 224, 224);
    }
    void memos() {
        QFETCH(QString, name);
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        auto form = shownForm();
        QPlainTextEdit* memo = form->findChild<QPlainTextEdit*>(name);
        QVERIFY(memo);
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->frameShape(), QFrame::NoFrame);
        QCOMPARE(memo->palette().color(QPalette::Base), base);
        QCOMPARE(memo->palette().color(QPalette::Text), text);
        // Clicks only: Tab never lands in a memo.
        QCOMPARE(memo->focusPolicy(), Qt::ClickFocus);
    }

    void parameterMemo() {
        TfmAbout form;
        QCOMPARE(
            form.Memo2->toPlainText(),
            QStringLiteral("可选启动参数\n"
                           "  --no-print  此模式下隐藏了打印和配置按钮，仅以默认参数预览\n"
                           "  --bind=卡号  绑定指定的卡号，这样在检查授权时无需刷卡，直接检查该卡号的权限"));
        QCOMPARE(form.Memo2->height(), 64);
    }

    void historyMemo() {
        auto form = shownForm();
        QCOMPARE(form->Memo1->font().pixelSize(), 16);
        // Memo1 takes what the other controls leave, down to the bottom edge.
        QCOMPARE(form->Memo1->geometry().bottom(), form->height() - 1);
        QVERIFY(form->Memo1->geometry().top() > form->Label1->geometry().top());

        const QString history = form->Memo1->toPlainText();
        QCOMPARE(history, TfmAbout::versionHistory());
        const QStringList lines = history.split(QLatin1Char('\n'));
        const QRegularExpression heading(
            QStringLiteral("^(\\d{4})\\.(\\d{2})\\.(\\d{2}) (\\d{2}):(\\d{2})$"));
        // Two spaces, the number, a dot, one space and then text, as in "  1. text"; other
        // indentation fails the test.
        const QRegularExpression item(QStringLiteral("^  (\\d+)\\. \\S"));
        QVERIFY2(heading.match(lines.first()).hasMatch(), qPrintable(lines.first()));

        // Releases newest first, each with its changes numbered from 1.
        QList<QDateTime> releases;
        // The number the next change must have: 0 before the first heading, 1 right after a
        // heading, n + 1 after n changes. An item ahead of any heading therefore fails, since it
        // would have to be numbered 0.
        int expectedItem = 0;
        for (const QString& line : lines) {
            if (line.isEmpty())
                continue;
            if (const auto m = heading.match(line); m.hasMatch()) {
                // Still 1 at the next heading means that the release before it listed nothing.
                QVERIFY2(expectedItem != 1, "a release without changes");
                const QDateTime when = QDateTime::fromString(line, QStringLiteral("yyyy.MM.dd HH:mm"));
                // The pattern checks digits only, so a month 13 gets this far and is caught here.
                QVERIFY2(when.isValid(), qPrintable(line));
                // Strictly earlier: two releases with the same minute fail as well.
                if (!releases.isEmpty())
                    QVERIFY2(when < releases.last(), qPrintable(line));
                releases << when;
                expectedItem = 1;
                continue;
            }
            const auto m = item.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QCOMPARE(m.captured(1).toInt(), expectedItem);
            ++expectedItem;
        }
        // No heading follows the last release, so its changes are checked here; this also fails if
        // no heading was found.
        QVERIFY(expectedItem > 1);
        QVERIFY(releases.size() >= 5);
    }

    // The history belongs to the version in the caption line: its newest release is of that version's
    // day and none is dated after the version.
    void historyEndsAtTheShownVersion() {
        TfmAbout form;
        // Captures the date and time up to the comma and leaves out the target system behind it.
        const QRegularExpressionMatch version =
            QRegularExpression(QStringLiteral("^版本: (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}), "))
                .match(form.lbVer->text());
        QVERIFY2(version.hasMatch(), qPrintable(form.lbVer->text()));
        const QDateTime shown =
            QDateTime::fromString(version.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(shown.isValid());

        const QRegularExpression heading(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}$"));
        QDateTime newest;
        for (const QString& line : form.Memo1->toPlainText().split(QLatin1Char('\n'))) {
            if (!heading.match(line).hasMatch())
                continue;
            const QDateTime when = QDateTime::fromString(line, QStringLiteral("yyyy.MM.dd HH:mm"));
            QVERIFY2(when.isValid(), qPrintable(line));
            // Headings have no seconds and are read as second 0: one of 2023.06.13 15:35 becomes
            // 15:35:00 and still passes against 15:35:03.
            QVERIFY2(when <= shown, qPrintable(line));
            // Takes the maximum rather than the first heading, so this test does not rely on the
            // order that historyMemo() checks.
            if (!newest.isValid() || when > newest)
                newest = when;
        }
        QVERIFY(newest.isValid());
        QCOMPARE(newest.date(), shown.date());
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("focused");
        QTest::newRow("Memo1") << "Memo1";
        QTest::newRow("Memo2") << "Memo2";
        // An empty name sends the key to the window itself, with no memo clicked before.
        QTest::newRow("form") << "";
    }
    void escapeCloses() {
        QFETCH(QString, focused);
        auto form = shownForm();
        QWidget* target = form.get();
        if (!focused.isEmpty()) {
            QPlainTextEdit* memo = memoOf(*form, focused);
            // The click goes to the viewport because that child receives a text edit's mouse
            // events, while the focus lands on the memo.
            QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, memo->viewport()->rect().center());
            QVERIFY(memo->hasFocus());
            target = memo;
        }
        QTest::keyClick(target, Qt::Key_Escape);
        // This is the check that proves the closing: a QDialog's result is Rejected from the
        // start, so the next line only rules out that Escape accepted the dialog.
        QVERIFY(!form->isVisible());
        QCOMPARE(form->result(), int(QDialog::Rejected));
    }

    // Other keys still reach the memo: Ctrl+End moves to the end of the history.
    void otherKeysReachTheMemo() {
        auto form = shownForm();
        QPlainTextEdit* memo = form->Memo1;
        // A click near the top left corner leaves the cursor near the start, so Ctrl+End has a way
        // to go.
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(form->isVisible());
        // characterCount() includes the closing paragraph separator, so the last cursor position
        // is one less; an empty document has count 1 and position 0.
        QCOMPARE(memo->textCursor().position(), memo->document()->characterCount() - 1);
    }

    void clickShowsNoCaret_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Memo1") << "Memo1";
        QTest::newRow("Memo2") << "Memo2";
    }
    void clickShowsNoCaret() {
        QFETCH(QString, name);
        auto form = shownForm();
        QPlainTextEdit* memo = memoOf(*form, name);
        QWidget* viewport = memo->viewport();
        // Must be taken before the click, as it is the reference for the comparison at the end.
        const QImage before = viewport->grab().toImage();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->rect().center());
        QVERIFY(memo->hasFocus());
        QCOMPARE(memo->cursorWidth(), 0);
        QVERIFY2(memo->textCursor().position() > 0,
                 "the click should have placed the cursor inside the text");
        // A selection would be painted too and make the pictures differ for a reason other than
        // the caret.
        QVERIFY(!memo->textCursor().hasSelection());
        // Nothing drawn where the cursor now is: the memo looks exactly as before the click.
        QCOMPARE(viewport->grab().toImage(), before);
    }

    void tabSkipsTheMemos() {
        auto form = shownForm();
        // Asks for the focus widget anew in each round because Tab moves it; while nothing has the
        // focus the key goes to the window.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(),
                            Qt::Key_Tab);
            QVERIFY(!form->Memo1->hasFocus());
            QVERIFY(!form->Memo2->hasFocus());
        }
        QVERIFY(form->isVisible());
    }
};

// Widgets need a full QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(TestAbout)
#include "test_about.moc"
