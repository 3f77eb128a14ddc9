// The user-management window on the ERP fixture: opening for a manager, card swipes, the button
// columns, check boxes and department editor, painting, the bulk marks, saving with its reload,
// the close prompt, and a database that stops while the window is open.

#include "app/app_identity.h"
#include "devices/card_virtual_keys.h"
#include "erp/DM.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"
#include "tests/users/test_user_man_fixture.h"
#include "users/user_man.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

using namespace UserManFixture;

namespace {

// The database-level tests use a different schema name, so the two test programs never rebuild
// each other's tables.
const QString Db = QStringLiteral("erp_test_user_man");

// The editor the grid has open, once the closed ones are gone.
template <class T> T* openEditor(QTableView* sg) {
    // An item view disposes of a closed editor with deleteLater, so it stays a child of the
    // viewport until the event loop runs. Flushing the deferred deletes here keeps the search
    // below from finding an editor that is already finished.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Editors are children of the viewport, not of the table itself. Hidden ones are passed over,
    // and a null result means that no editor of this type is open, which callers check before they
    // use it.
    for (T* editor : sg->viewport()->findChildren<T*>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

// The names come back in row order, so comparing this list checks the sorting as well as the
// content.
QStringList names(const TUserGrid& grid) {
    QStringList list;
    for (int row = 0; row < grid.rows(); ++row)
        list << grid.cell(row, grid.colName);
    return list;
}

// Cards follow the row order of the grid; a caller that cares only about which cards are marked
// has to sort the list first.
QStringList markedCards(const TUserGrid& grid) {
    QStringList cards;
    for (int row = 0; row < grid.rows(); ++row)
        if (grid.rowMarkedDelete(row))
            cards << grid.cell(row, grid.colCard);
    return cards;
}

// visualRect answers in viewport coordinates, so the click is sent to the viewport; sent to the
// table it would be off by the headers. The cell has to be scrolled into view for its centre to be
// a usable point.
void clickCell(QTableView* sg, int row, int column) {
    const QRect cell = sg->visualRect(sg->model()->index(row, column));
    QTest::mouseClick(sg->viewport(), Qt::LeftButton, {}, cell.center());
}

// Each channel may differ by up to 15, which absorbs blending at edges: for pure red, (240, 15,
// 15) still matches and (239, 0, 0) does not. Alpha is ignored.
bool isColor(const QColor& pixel, const QColor& expected) {
    return qAbs(pixel.red() - expected.red()) < 16 && qAbs(pixel.green() - expected.green()) < 16 &&
           qAbs(pixel.blue() - expected.blue()) < 16;
}

// Print records for the bulk marks, dated from the server's clock. 王芳 printed first with an old
// card and lately with her own; 李娜 once without a card and once with hers.
const QString PrintRecords =
    QStringLiteral("DELETE FROM yt_inside_labels;\n"
                   "INSERT INTO yt_worker (card_no, worker_name, module_name, priv, dept_id) VALUES\n"
                   "  ('B00000000000000001', '王芳', 'Tubrika', '打印包覆内标签', 3),\n"
                   "  ('B00000000000000002', '王芳', 'Tubrika', '打印包覆内标签', 3),\n"
                   "  ('B00000000000000003', '周敏', 'Tubrika', '解锁设置', 4),\n"
                   "  ('B00000000000000004', '吴刚', 'Tubrika', '', 4);\n"
                   "INSERT INTO yt_inside_labels (rec_time, card_no, worker_name, label_type, machine_num, "
                   "spindle_bmp) VALUES\n"
                   "  (NOW() - INTERVAL 40 DAY, 'B00000000000000001', '王芳', '包覆内标签', 'BF8001', ''),\n"
                   "  (NOW() - INTERVAL 1 DAY, '271828182800545156', '王芳', '包覆内标签', 'BF8001', ''),\n"
                   "  (NOW() - INTERVAL 2 DAY, NULL, '李娜', '包覆内标签', 'BF8002', ''),\n"
                   "  (NOW() - INTERVAL 1 DAY, '314159265306458957', '李娜', '包覆内标签', 'BF8002', ''),\n"
                   "  (NOW() - INTERVAL 3 DAY, '001234567818824910', '张伟', '倒筒内标签', 'DT0001', '');\n");

} // namespace

// The slots share one data module and one temporary directory. They stay independent because each
// one that talks to the common server rebuilds the schema through prepareDb first; databaseStopped
// instead points the data module at a server of its own, which it then stops.
class TestUserMan : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;

    // The user id is set before the window is shown, so that whatever showing it loads is loaded
    // for that manager. Key events and cell editors depend on focus, hence the wait for
    // activation. QVERIFY cannot be used in a function that returns a value, so failure is
    // reported as a null pointer and every caller verifies it.
    std::unique_ptr<TfmUserMan> openWindow(const QString& uid) {
        auto window = std::make_unique<TfmUserMan>();
        window->SetUid(uid);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return nullptr;
        return window;
    }

    // The text returned by prepare is the error, and an empty one means success. The extra SQL
    // replaces the default users when given, so a caller that wants both has to pass MoreUsers
    // plus its own statements, as bulkMarks does.
    void prepareDb(const QString& extraSql = MoreUsers) {
        const QString error = prepare(*m_dm, Db, m_dir.filePath(QStringLiteral("erp.cnf")), extraSql);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        TestEnv::resetSettings();
        QVERIFY(m_dir.isValid());
        // Qt Test runs no test function once initTestCase has failed, so a missing server gives
        // this one message instead of a failure in every test.
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
    }
    // The data module is released while the application object still exists and before the
    // temporary directory with its option file is removed.
    void cleanupTestCase() { m_dm.reset(); }

    void opensForAManager() {
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("用户管理"));
        QCOMPARE(window->size(), QSize(1024, 700));
        TUserGrid& grid = *window->grid();
        // Users with a department come first, in department order, here one in department 2 and
        // three in department 3. The three without a department follow, so row 3 is the last one
        // that has a department.
        QCOMPARE(names(grid), (QStringList{"李娜", "An", "Zhao", "王芳", "Bo", "Yu", "陈静"}));
        QCOMPARE(grid.rowDept(3)->Id, 3);
        QCOMPARE(grid.data(grid.index(3, grid.colDept)).toString(), QStringLiteral("纸管站"));
        // Titles carry a caption and a count, separated by a line break; the count is that of
        // users, which noUsersShowsAPlaceholder relies on too.
        QCOMPARE(grid.title(0), QStringLiteral("总人数\r\n7"));
        // The four leading spaces show the depth in the department tree in the pick list; the cell
        // compared above shows the same department without them.
        QCOMPARE(window->deptPickList(), (QStringList{"包覆车间", "    纸管站"}));
        // The titles have two lines, so the header is one and a half rows high, in integer
        // arithmetic: a row of 25 pixels gives 37.
        QCOMPARE(window->sg->horizontalHeader()->height(),
                 window->sg->verticalHeader()->defaultSectionSize() * 3 / 2);
        QVERIFY(window->reader());
        QVERIFY(window->reader()->notify());
        QCOMPARE(window->lbLastCardReaderInput->text(), QStringLiteral("最近一次刷卡：__________________"));
        QVERIFY(prompts.shown().isEmpty());
    }

    // No user at all: one placeholder that nothing edits, and saving writes nothing.
    void noUsersShowsAPlaceholder() {
        // Only this program's rows are deleted; rows that other programs keep in the same table
        // stay.
        prepareDb(QStringLiteral("DELETE FROM yt_worker WHERE module_name = 'Tubrika';"));
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfAll);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        QCOMPARE(grid.rows(), 1);
        // The placeholder is a row without a user behind it, so code that walks the rows must
        // expect a null here. It is left out of the count in the title, which reads 0 although the
        // grid has one row.
        QCOMPARE(grid.rowUser(0), nullptr);
        QCOMPARE(grid.title(0), QStringLiteral("总人数\r\n0"));
        // The click lands on a delete button that has no user to mark, and must leave the cell
        // empty.
        clickCell(window->sg, 0, grid.colDelete);
        QCOMPARE(grid.cell(0, grid.colDelete), QString());
        window->bbtSaveAll->click();
        QVERIFY(prompts.shown().isEmpty());
        QCOMPARE(storedWorkers(), QStringList());
        QCOMPARE(grid.rows(), 1);
    }

    // The cards of a row are swiped one after another, and the expectations describe the window
    // after the last of them. A current row of -1 means that no cell was selected.
    void cardSwipes_data() {
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colors"); // error, new, known
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("currentRow");
        // This card passes the length, digit and check tests and belongs to no stored user, so it
        // is the one that gets a new row.
        const QString fresh = validCard(777);
        QString badCheck = validCard(778);
        badCheck.chop(1);
        badCheck += badCheck.endsWith(QLatin1Char('9')) ? QLatin1Char('8') : QLatin1Char('9');
        QTest::newRow("too short") << QStringList{"123"} << "错误的卡号: 123"
                                   << "error" << QStringList{"卡号长度错误"} << 7 << -1;
        QTest::newRow("not digits") << QStringList{"00123456781882491X"} << "错误的卡号: 00123456781882491X"
                                    << "error" << QStringList{"卡号必须是数字"} << 7 << -1;
        QTest::newRow("check digits") << QStringList{badCheck} << "错误的卡号: " + badCheck << "error"
                                      << QStringList{"卡号校验错误"} << 7 << -1;
        // Seven users fill rows 0 to 6, so the new one makes eight rows and sits at index 7.
        QTest::newRow("new card") << QStringList{fresh} << "新卡号，自动添加新用户 " + fresh << "new"
                                  << QStringList() << 8 << 7;
        // The first swipe adds row 7, though nothing is saved yet. The second has to find that
        // unsaved row rather than add another, so the count stays at eight.
        QTest::newRow("the same new card twice")
            << QStringList{fresh, fresh} << "卡号已经存在 " + fresh << "known" << QStringList() << 8 << 7;
        // A known card changes nothing in the grid; it only moves the current cell to its user,
        // who is at row 3 in the order checked by opensForAManager.
        QTest::newRow("card in the grid")
            << QStringList{ManagerOfNothing} << "卡号已经存在 " + ManagerOfNothing << "known" << QStringList()
            << 7 << 3;
        // Stored for this program, in 倒筒车间 that this manager does not see.
        QTest::newRow("card outside the view")
            << QStringList{RewindingWorker} << "卡号已经存在 " + RewindingWorker << "known"
            << QStringList{"卡号[" + RewindingWorker + "]已经属于[刘洋]，该用户不在您管理的部门中"} << 7
            << -1;
    }
    void cardSwipes() {
        QFETCH(QStringList, cards);
        QFETCH(QString, label);
        QFETCH(QString, colors);
        QFETCH(QStringList, messages);
        QFETCH(int, rows);
        QFETCH(int, currentRow);
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        // Opening the window may leave a cell current. Clearing it means that an index of -1
        // afterwards shows that the swipe selected nothing.
        window->sg->setCurrentIndex(QModelIndex());
        for (const QString& card : cards)
            window->cardSwiped(card);
        QCOMPARE(window->lbLastCardReaderInput->text(), label);
        const QPalette shown = window->lbLastCardReaderInput->palette();
        // A known card uses the tooltip colours unchanged, a new card keeps that background and
        // changes the text, and an error replaces both. Reading the palette at run time keeps the
        // expectation valid under any desktop theme.
        const QPalette tips = QToolTip::palette();
        QColor background = tips.color(QPalette::ToolTipBase);
        QColor text = tips.color(QPalette::ToolTipText);
        if (colors == QStringLiteral("error")) {
            background = Qt::red;
            text = Qt::yellow;
        } else if (colors == QStringLiteral("new")) {
            text = QColor(0x00, 0x00, 0x80);
        }
        QCOMPARE(shown.color(QPalette::Window), background);
        QCOMPARE(shown.color(QPalette::WindowText), text);
        QCOMPARE(prompts.messages(), messages);
        TUserGrid& grid = *window->grid();
        QCOMPARE(grid.rows(), rows);
        QCOMPARE(window->sg->currentIndex().row(), currentRow);
        // The fixture gives this manager seven users, so eight rows identify the cases in which a
        // card was added.
        if (rows == 8) {
            QVERIFY(grid.rowUser(7)->IsNew);
            // A new user starts in the first department of the manager's list and not without one,
            // and the cursor waits in the name column because the name is still missing.
            QCOMPARE(grid.rowDept(7), window->depts().at(0));
            QCOMPARE(window->sg->currentIndex().column(), grid.colName);
            // The name editor is checked after a single swipe only; in the two-swipe case the
            // second swipe has already moved on to looking up an existing card.
            if (cards.size() == 1) {
                const QLineEdit* editor = openEditor<QLineEdit>(window->sg);
                QVERIFY(editor);
                // The editor has to cover its cell exactly, so that no part of the old content
                // shows beside it.
                QCOMPARE(editor->geometry(), window->sg->visualRect(grid.index(7, grid.colName)));
            }
        }
    }

    // A swipe through the reader: its key events, the number completed by the reader's thread and
    // the card message that brings it to the window.
    void swipeThroughTheReader() {
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        TRawInputKeyboard* reader = readerOf(window.get());
        QVERIFY(reader);
        const QString card = validCard(4242);
        // Every digit is sent as a press followed by a release. The virtual key is found by
        // offset, so '7' becomes Digit0 + 7. No closing key follows: the reader completes the
        // number by itself.
        for (QChar digit : card) {
            reader->processKey(VirtualKey::Digit0 + digit.digitValue(), true);
            reader->processKey(VirtualKey::Digit0 + digit.digitValue(), false);
        }
        // The number is completed on another thread and delivered as a message, so the label
        // changes some time after the last key. The macro keeps the event loop running and gives
        // up after five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(window->lbLastCardReaderInput->text(), "新卡号，自动添加新用户 " + card,
                                  5000);
        QCOMPARE(window->grid()->findCard(card), 7);
    }

    void buttonColumnsAndCheckBoxes() {
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        QTableView* sg = window->sg;

        // Marking a row for deletion counts as a modification too, so one click raises both the
        // delete count and the restore count to 1.
        clickCell(sg, 1, grid.colDelete);
        QCOMPARE(grid.cell(1, grid.colDelete), QStringLiteral("-"));
        QCOMPARE(grid.title(grid.colDelete), QStringLiteral("待删除\r\n1"));
        QCOMPARE(grid.title(grid.colRestore), QStringLiteral("复原\r\n1"));

        // The two ways of toggling a check box are covered: a mouse click switches the first
        // privilege on, and the space bar switches off the printing privilege that this user
        // already had.
        clickCell(sg, 2, grid.privColumn(privQueryStat));
        QCOMPARE(grid.cell(2, grid.privColumn(privQueryStat)), QStringLiteral("1"));
        sg->setCurrentIndex(grid.index(2, grid.privColumn(privPrintBF)));
        QTest::keyClick(sg, Qt::Key_Space);
        QCOMPARE(grid.cell(2, grid.privColumn(privPrintBF)), QStringLiteral("0"));
        QCOMPARE(grid.rowPrivText(2), QStringLiteral("查询与统计"));
        // Two rows can now be restored: row 1 because of its mark and row 2 because of its
        // privileges. Two changes in the same row count once.
        QCOMPARE(grid.title(grid.colRestore), QStringLiteral("复原\r\n2"));

        // Restoring brings back the stored privileges of the whole row, undoing both toggles with
        // one click.
        clickCell(sg, 2, grid.colRestore);
        QCOMPARE(grid.rowPrivText(2), QStringLiteral("打印包覆内标签"));
        // The delete button works as a toggle, so a second click takes the mark off again and
        // leaves the row unmodified.
        clickCell(sg, 1, grid.colDelete);
        QCOMPARE(grid.cell(1, grid.colDelete), QString());
        QCOMPARE(grid.title(grid.colDelete), QStringLiteral("待删除\r\n0"));
        QCOMPARE(grid.title(grid.colRestore), QStringLiteral("复原\r\n0"));
        QVERIFY(!grid.anyModified());
    }

    void departmentEditor() {
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        const int wang = grid.findCard(ManagerOfNothing);
        const QModelIndex dept = grid.index(wang, grid.colDept);
        window->sg->setCurrentIndex(dept);
        window->sg->edit(dept);
        // The editor has to be a plain pick list; free text could name a department that does not
        // exist.
        auto* combo = openEditor<QComboBox>(window->sg);
        QVERIFY(combo);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(1), QStringLiteral("    纸管站"));
        QCOMPARE(combo->currentIndex(), 1);
        // Entry 1 is department 3 and entry 0 is department 2. The key moves the selection up by
        // one, and the grid has to follow at once, while the editor is still open.
        QTest::keyClick(combo, Qt::Key_Up);
        QCOMPARE(grid.rowDept(wang), window->depts().FindById(2));
        QCOMPARE(grid.data(dept).toString(), QStringLiteral("包覆车间"));
        QVERIFY(grid.rowModified(wang));

        // A user without a department keeps none when nothing is picked.
        const int bo = grid.findCard(QStringLiteral("A00000000000000004"));
        const QModelIndex none = grid.index(bo, grid.colDept);
        window->sg->setCurrentIndex(none);
        window->sg->edit(none);
        combo = openEditor<QComboBox>(window->sg);
        QVERIFY(combo);
        // Without a department the combo box has no current entry. Showing entry 0 instead would
        // make closing the editor assign the first department without anyone choosing it.
        QCOMPARE(combo->currentIndex(), -1);
        // Moving the current cell closes the editor, which is the moment a wrong default would be
        // written to the row.
        window->sg->setCurrentIndex(grid.index(bo, grid.colCard));
        QCOMPARE(grid.rowDept(bo), nullptr);
        QVERIFY(!grid.rowModified(bo));
    }

    // Marked rows: grey italics struck through in red, a red delete button; modified rows: a green
    // restore button.
    void painting() {
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        QTableView* sg = window->sg;
        // The current cell and selection have colours of their own, which would hide the ones
        // sampled below.
        sg->setCurrentIndex(QModelIndex());
        // Row 0 gets a mark, row 1 a changed privilege, and row 2 stays untouched for comparison.
        grid.toggleDeleteMark(0);
        grid.setPriv(1, privQueryStat, true);
        const QImage image = sg->viewport()->grab().toImage();
        // Points are taken from visualRect, which matches the picture because the viewport itself
        // was grabbed. The middle point lies two pixels from the right edge at half height, where
        // a strike-through is seen only if it crosses the full cell; the other lies four pixels
        // inside the top left corner, on the face of a button.
        const auto pixel = [&](int row, int column, bool middle) {
            const QRect cell = sg->visualRect(grid.index(row, column));
            return image.pixelColor(middle ? QPoint(cell.right() - 2, cell.top() + cell.height() / 2)
                                           : QPoint(cell.left() + 4, cell.top() + 4));
        };
        QVERIFY(isColor(pixel(0, grid.colDelete, false), Qt::red));
        QVERIFY(isColor(pixel(0, grid.colName, true), Qt::red));
        QVERIFY(isColor(pixel(0, grid.privColumn(privPrintDT), true), Qt::red));
        // A marked row is also a modified one, so its restore button is green as well.
        QVERIFY(isColor(pixel(0, grid.colRestore, false), Qt::green));
        // The rows without a mark or a change show that the colours depend on the state of the row
        // and are not painted everywhere.
        QVERIFY(!isColor(pixel(1, grid.colDelete, false), Qt::red));
        QVERIFY(!isColor(pixel(1, grid.colName, true), Qt::red));
        QVERIFY(isColor(pixel(1, grid.colRestore, false), Qt::green));
        QVERIFY(!isColor(pixel(2, grid.colRestore, false), Qt::green));
    }

    void bulkMarks() {
        prepareDb(MoreUsers + PrintRecords);
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfAll);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();

        // One name is stored with three cards here, and the latest print, a day ago, used the card
        // that is not in the B series. The other two cards of that name are therefore taken as
        // discarded. B00000000000000003 and B00000000000000004 belong to names without any print
        // record and stay unmarked.
        window->bbtMarkDiscardedCards->click();
        QStringList discarded = markedCards(grid);
        discarded.sort();
        QCOMPARE(discarded, (QStringList{"B00000000000000001", "B00000000000000002"}));
        QCOMPARE(grid.title(grid.colDelete), QStringLiteral("待删除\r\n2"));

        // Two cards qualify under both rules, so the marks have to be gone before the second
        // button is tried; otherwise leftovers could pass for its result.
        window->bbtClearDeleteMarks->click();
        QCOMPARE(markedCards(grid), QStringList());
        QCOMPARE(grid.title(grid.colDelete), QStringLiteral("待删除\r\n0"));

        // Inactive for 30 days and allowed to print only (or nothing); 李娜 and 张伟 printed lately,
        // 周敏 may unlock the settings, 陈静 may query statistics.
        window->bbtMarkInactiveUsers->click();
        // Activity is judged by card and not by name: B00000000000000001 printed 40 days ago and
        // B00000000000000002 never, so both are listed although their name printed yesterday with
        // another card. B00000000000000004 has no privilege at all and is listed too.
        QStringList inactive = markedCards(grid);
        inactive.sort();
        QCOMPARE(inactive, (QStringList{"400000000110710241", "A00000000000000001", "A00000000000000002",
                                        "A00000000000000003", "A00000000000000004", "B00000000000000001",
                                        "B00000000000000002", "B00000000000000004"}));
        QVERIFY(prompts.shown().isEmpty());
    }

    void undoWithOneNewUser() {
        prepareDb(QStringLiteral("DELETE FROM yt_worker WHERE module_name = 'Tubrika';"));
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfAll);
        QVERIFY(window);
        // The swiped user takes the place of the placeholder, so the row count stays at 1 while
        // the row now has a user.
        window->cardSwiped(validCard(555));
        QCOMPARE(window->grid()->rows(), 1);
        QVERIFY(window->grid()->rowUser(0));
        // The new user was never stored, so undoing removes it from the user list as well, and the
        // placeholder returns to keep the grid from being empty.
        window->bbtUndoAll->click();
        QCOMPARE(window->grid()->rows(), 1);
        QCOMPARE(window->grid()->rowUser(0), nullptr);
        QCOMPARE(window->users().count(), 0);
        QVERIFY(!window->grid()->anyModified());
    }

    // Edits, a new card with its name typed into the editor, a mark; one save, then the grid as read
    // back from the database.
    void saveWritesAndReloads() {
        prepareDb();
        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        const QString card = validCard(9001);
        window->cardSwiped(card);
        auto* name = openEditor<QLineEdit>(window->sg);
        QVERIFY(name);
        QCOMPARE(name->maxLength(), 32);
        // Typed the way a Chinese input method delivers it.
        QInputMethodEvent typed;
        typed.setCommitString(QStringLiteral("新员工"));
        QCoreApplication::sendEvent(name, &typed);
        // Clicking another cell takes the focus from the name editor, which commits the typed
        // name; the same click also switches on a privilege in the new row.
        clickCell(window->sg, 7, grid.privColumn(privPrintDT));
        // Rows are looked up by card, so the step does not depend on where the sorting puts a
        // user.
        clickCell(window->sg, grid.findCard(QStringLiteral("A00000000000000002")), grid.colDelete);
        grid.setData(grid.index(grid.findCard(ManagerOfNothing), grid.colName), QStringLiteral("王芳芳"));
        // Only the address is kept, to be compared after the save. The list behind it is replaced
        // by the reload, so the pointer must not be followed afterwards.
        const TUserInfoList* listBefore = &window->users();

        window->bbtSaveAll->click();
        QVERIFY(prompts.shown().isEmpty());
        // Each entry reads card, name, privileges and department, joined by bars. The new user
        // ends in 2 because a swiped card starts in the first department.
        const QStringList rows = storedWorkers();
        QVERIFY(rows.contains(card + QStringLiteral("|新员工|打印倒筒内标签|2")));
        QVERIFY(rows.contains(ManagerOfNothing + QStringLiteral("|王芳芳|打印包覆内标签|3")));
        // The entries are joined first because contains on a list matches whole entries, while
        // here the card must not occur inside any of them.
        QVERIFY(!rows.join(QLatin1Char(' ')).contains(QStringLiteral("A00000000000000002")));
        // Sorted by the server's collation: 新 comes before 李.
        QCOMPARE(names(grid), (QStringList{"新员工", "李娜", "Zhao", "王芳芳", "Bo", "Yu", "陈静"}));
        QVERIFY(!grid.anyModified());
        // The flag is cleared because the row now comes from the database, so a later save treats
        // it as a stored user.
        QVERIFY(!grid.rowUser(0)->IsNew);
        QVERIFY(&window->users() != listBefore);
        // Seven users, plus the new one, minus the deleted one, make seven again.
        QCOMPARE(window->users().count(), 7);
        QCOMPARE(grid.title(grid.colRestore), QStringLiteral("复原\r\n0"));
    }

    void closePrompt_data() {
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("nameless");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("messages");
        const int yes = int(Prompter::Answer::Yes), no = int(Prompter::Answer::No);
        const int cancel = int(Prompter::Answer::Cancel);
        // No question is expected here, yet the scripted answer is Cancel: if the window did ask,
        // it would stay open and the row would fail.
        QTest::newRow("nothing changed")
            << false << false << cancel << false << true << false << QStringList();
        QTest::newRow("yes") << true << false << yes << true << true << true << QStringList();
        QTest::newRow("no") << true << false << no << true << true << false << QStringList();
        QTest::newRow("cancel") << true << false << cancel << true << false << false << QStringList();
        // Answering Yes does not close the window when the save is refused: the empty name gives a
        // message, and the database stays as it was.
        QTest::newRow("yes with an empty name")
            << true << true << yes << true << false << false << QStringList{"名字不能为空"};
    }
    void closePrompt() {
        QFETCH(bool, change);
        QFETCH(bool, nameless);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        QFETCH(QStringList, messages);
        prepareDb();
        ScriptedPrompter prompts;
        // The answer has to be in place before the button is clicked, because the question is
        // asked and answered inside that click.
        prompts.answerYesNoCancel(Prompter::Answer(answer));
        const auto window = openWindow(ManagerOfCovering);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        const int wang = grid.findCard(ManagerOfNothing);
        if (change)
            grid.setData(grid.index(wang, grid.colName), QStringLiteral("王芳芳"));
        // A swiped card gives a new user without a name, which is exactly what a save refuses.
        if (nameless)
            window->cardSwiped(validCard(31337));
        // Edits live in the grid until they are saved, so a snapshot taken after them still shows
        // the stored state.
        const QStringList before = storedWorkers();

        window->bbtClose->click();
        QCOMPARE(prompts.questions(), asked ? QStringList{"用户信息有变动，需要保存吗？"} : QStringList());
        QCOMPARE(prompts.messages(), messages);
        QCOMPARE(window->isVisible(), !closed);
        QCOMPARE(storedWorkers() != before, saved);
        // After the refusal the cursor stands on the missing name, in the last row because new
        // users are appended, with the editor open for typing.
        if (nameless) {
            const QModelIndex name = grid.index(grid.rows() - 1, grid.colName);
            QCOMPARE(window->sg->currentIndex(), name);
            const QLineEdit* editor = openEditor<QLineEdit>(window->sg);
            QVERIFY(editor);
            QCOMPARE(editor->geometry(), window->sg->visualRect(name));
        }
    }

    // The server stops while the window is open: a save that cannot be written and a reload that
    // cannot be read both leave the grid and its users as they were, and say why.
    void databaseStopped() {
        const QString script = TestEnv::sourceDir() + QStringLiteral("/scripts/services/mariadb.sh");
        // This test needs a server it can stop, so it starts one in its own directory and leaves
        // the shared one running.
        const QString serverDir = m_dir.filePath(QStringLiteral("stopping-server"));
        // A command succeeds only if the script ends within two minutes with exit code 0. Its
        // output is forwarded, so the reason for a failed start shows up in the test log.
        const auto service = [&](const QString& command) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(script, {command, serverDir});
            return p.waitForFinished(120000) && p.exitCode() == 0;
        };
        QVERIFY(service(QStringLiteral("start")));
        // The connection is closed before its option file is replaced, and the new settings take
        // effect when it is opened again.
        m_dm->ErpDB.Close();
        m_dm->ErpDB.OptionFile = ErpTestServer::writeRootOptionFileFor(
            serverDir, m_dir.filePath(QStringLiteral("stopping.cnf")), QStringLiteral("vivizi"));
        m_dm->ErpDB.Open();

        ScriptedPrompter prompts;
        const auto window = openWindow(ManagerOfAll);
        QVERIFY(window);
        TUserGrid& grid = *window->grid();
        QCOMPARE(grid.rows(), 5);
        const QStringList shown = names(grid);
        // The address of the first user serves as a marker: if it is unchanged later, the failed
        // save or reload did not swap the list.
        const TUserInfo* first = window->users().at(0);
        // A changed name and a delete mark give the save something to write, so it fails at
        // writing and does not get as far as the reload.
        grid.setData(grid.index(2, grid.colName), QStringLiteral("王芳芳"));
        grid.toggleDeleteMark(3);

        const bool stopped = service(QStringLiteral("stop"));
        QVERIFY(stopped);
        window->bbtSaveAll->click();
        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.shown().at(0).kind, Prompter::Kind::Error);
        // The message appears after the transaction has ended, so an unattended dialog does not
        // keep one open.
        QVERIFY(!prompts.shown().at(0).transactionOpen);
        QCOMPARE(grid.cell(2, grid.colName), QStringLiteral("王芳芳"));
        QVERIFY(grid.rowMarkedDelete(3));
        QCOMPARE(window->users().count(), 5);
        QCOMPARE(window->users().at(0), first);

        // Nothing to write: the save goes straight to the reload, which fails.
        window->bbtUndoAll->click();
        // The earlier error is dropped, so the count of one below belongs to this save alone.
        prompts.clear();
        window->bbtSaveAll->click();
        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.shown().at(0).kind, Prompter::Kind::Error);
        QCOMPARE(names(grid), shown);
        QCOMPARE(window->users().count(), 5);
        QCOMPARE(window->users().at(0), first);
        // The grid still points at the users of the list that was kept, and the next line reads
        // through that pointer to show that it is alive.
        QCOMPARE(grid.rowUser(0), first);
        QCOMPARE(grid.rowUser(0)->WorkerName, shown.at(0));
        // Grabbing the viewport paints every visible row from its user, so rows left pointing at
        // released users would show up here.
        QVERIFY(!window->sg->viewport()->grab().isNull());
        QVERIFY(!fmDM->ErpDBTran.Active());

        // Everything was undone before, so closing needs no question, and it has to work without a
        // database.
        window->bbtClose->click();
        QVERIFY(!window->isVisible());
    }
};

// The window and its editors are widgets, so this main creates a full QApplication.
QTEST_MAIN(TestUserMan)
#include "test_user_man.moc"
