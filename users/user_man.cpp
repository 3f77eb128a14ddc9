/*
 * Lets a manager edit staff cards in a grid, where a swiped new card adds a user and one save
 * writes all changes. The grid shows users held by Users, and those point into the Depts tree, so
 * a replacement is read completely and shown before the old objects are released. SetUid has to
 * supply the departments before the first activation, which reads the users and then creates the
 * card reader. Saving, closing, undoing and adding a user first commit the open cell editor, so
 * that text still being typed is not left out.
 */
#include "users/user_man.h"

#include "app/app_cfg.h"
#include "app/error_report.h"
#include "app/prompter.h"
#include "app/widget_kit.h"
#include "users/user_man_delegate.h"
#include "users/user_man_sql.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Shown until the first swipe; showSwipeResult then replaces both the text and the colours.
const QString NoSwipeYet = QStringLiteral("最近一次刷卡：__________________");
// Navy, 0x800000 as the blue-green-red value the reader's label has always used.
const QColor NewCardText(0x00, 0x00, 0x80);

} // namespace

// Depts and Users start as empty objects rather than null, since the grid, depts() and users()
// dereference them before anything is read. The grid model must exist before createControls, which
// gives it to the view and the delegate.
TfmUserMan::TfmUserMan(QWidget* parent)
    : QDialog(parent), Depts(std::make_unique<TDeptList>()), Users(std::make_unique<TUserInfoList>(true)) {
    setObjectName(QStringLiteral("fmUserMan"));
    setWindowTitle(QStringLiteral("用户管理"));
    setModal(true);
    m_grid = new TUserGrid(TUserGrid::defaultTitles(), this);
    createControls();
    m_grid->fill(*Users);
    setFixedSize(1024, 700);
    // Centring needs the final size, so it follows setFixedSize. With 1920 x 1040 available, the
    // centre (959, 519) minus the window's own (511, 349) puts the corner at (448, 170).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfmUserMan::~TfmUserMan() {
    // The reader thread posts to this window; it goes first.
    Reader.reset();
}

void TfmUserMan::createControls() {
    auto* pnTop = named(new QWidget(this), QStringLiteral("pnTop"));
    auto* top = new QHBoxLayout(pnTop);
    top->setContentsMargins(4, 4, 4, 4);
    top->addWidget(
        named(new QLabel(QStringLiteral(" 直接刷卡可以添加新用户"), pnTop), QStringLiteral("lbSwipeHint")));
    top->addStretch();
    lbLastCardReaderInput = named(new QLabel(NoSwipeYet, pnTop), QStringLiteral("lbLastCardReaderInput"));
    // Without this the label would not paint the background colour that showSwipeResult puts into
    // its palette.
    lbLastCardReaderInput->setAutoFillBackground(true);
    top->addWidget(lbLastCardReaderInput);

    sg = named(new QTableView(this), QStringLiteral("sg"));
    m_delegate = new TUserGridDelegate(m_grid, sg);
    sg->setModel(m_grid);
    sg->setItemDelegate(m_delegate);
    sg->setSelectionMode(QAbstractItemView::SingleSelection);
    sg->setSelectionBehavior(QAbstractItemView::SelectItems);
    sg->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    sg->verticalHeader()->hide();
    sg->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sg->horizontalHeader()->setHighlightSections(false);
    sg->horizontalHeader()->setFixedHeight(sg->verticalHeader()->defaultSectionSize() * 3 / 2);
    // One width for each column in grid order. The loop runs to columnCount(), so a column added
    // to the grid needs an entry here, or the read goes past the eleven values.
    const int widths[] = {64, 48, 160, 80, 120, 64, 64, 72, 72, 72, 42};
    for (int column = 0; column < m_grid->columnCount(); ++column)
        sg->setColumnWidth(column, widths[column]);

    auto* pnBottom = named(new QWidget(this), QStringLiteral("pnBottom"));
    auto* bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(4, 4, 4, 4);
    const auto button = [pnBottom, bottom](const QString& name, const QString& caption) {
        auto* b = named(new QPushButton(caption, pnBottom), name);
        // Push buttons in a dialog are auto-default, so Enter could otherwise press one of them
        // while the user works in the grid.
        b->setAutoDefault(false);
        bottom->addWidget(b);
        return b;
    };
    bbtMarkDiscardedCards = button(QStringLiteral("bbtMarkDiscardedCards"), QStringLiteral("标记废弃的卡号"));
    bbtMarkDiscardedCards->setToolTip(QStringLiteral("相同的姓名，多个卡号，只保留最后一次使用的卡号"));
    bbtMarkInactiveUsers = button(QStringLiteral("bbtMarkInactiveUsers"), QStringLiteral("标记不活跃的用户"));
    bbtMarkInactiveUsers->setToolTip(QStringLiteral("把所有一个月内没有打印记录的用户标记为待删除"));
    bbtClearDeleteMarks = button(QStringLiteral("bbtClearDeleteMarks"), QStringLiteral("取消所有待删除标记"));
    bbtUndoAll = button(QStringLiteral("bbtUndoAll"), QStringLiteral("撤销所有的修改"));
    bottom->addStretch();
    bbtSaveAll = button(QStringLiteral("bbtSaveAll"), QStringLiteral("保存所有的修改"));
    bbtClose = button(QStringLiteral("bbtClose"), QStringLiteral("关闭"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnTop);
    layout->addWidget(sg, 1);
    layout->addWidget(pnBottom);

    connect(bbtMarkDiscardedCards, &QPushButton::clicked, this,
            guardedSlot([this] { bbtMarkDiscardedCardsClick(); }));
    connect(bbtMarkInactiveUsers, &QPushButton::clicked, this,
            guardedSlot([this] { bbtMarkInactiveUsersClick(); }));
    connect(bbtClearDeleteMarks, &QPushButton::clicked, this,
            guardedSlot([this] { bbtClearDeleteMarksClick(); }));
    connect(bbtUndoAll, &QPushButton::clicked, this, guardedSlot([this] { bbtUndoAllClick(); }));
    connect(bbtSaveAll, &QPushButton::clicked, this, guardedSlot([this] { saveAllChanges(); }));
    // close() on a visible dialog ends in reject(), as Escape and the title bar do, so the
    // question about unsaved changes sits in that one place.
    connect(bbtClose, &QPushButton::clicked, this, &QDialog::close);
}

const QStringList& TfmUserMan::deptPickList() const {
    return m_delegate->pickLines();
}

// Works in two halves: everything that can fail on the database comes first, into local objects,
// and the members change afterwards. Before the first activation there are no users to read again;
// FormActivate reads them later against the tree set here.
void TfmUserMan::SetUid(const QString& cardNo) {
    std::unique_ptr<TDeptList> depts = loadDepts(cardNo);
    // Users already shown refer to the old tree: read them again against the new one first, so a
    // failure leaves everything as it was.
    std::unique_ptr<TUserInfoList> users;
    if (m_activated)
        users = ::loadUsers(*depts);
    Uid = cardNo;
    QStringList lines;
    std::vector<TDept*> nodes;
    depts->AddToStrings(QString(), lines, nodes);
    // The nodes stay valid when depts is moved into the member below, because the move hands over
    // the tree without relocating it.
    m_delegate->setPickList(lines, nodes);
    if (users) {
        // The grid moves to the new users while the old ones still exist. Only then are the old
        // users released, and after them the tree they point into.
        m_grid->fill(*users);
        Users = std::move(users);
    }
    Depts = std::move(depts);
}

void TfmUserMan::loadUsers() {
    // A new list, taken over only once it is complete: the grid never points at discarded users.
    std::unique_ptr<TUserInfoList> users = ::loadUsers(*Depts);
    // The editor is finished while the grid still shows the rows it was opened on. This comes
    // after the read, so a failed read does not disturb it.
    m_delegate->commitOpenEditor();
    m_grid->fill(*users);
    Users = std::move(users);
}

// ---- first activation and the card reader

void TfmUserMan::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Activation changes also come when the window loses focus or gets it back from a message box;
    // the flag limits the loading to the first time.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        // Set before the call, because a message shown during loading can change the activation
        // again and would start FormActivate a second time.
        m_activated = true;
        FormActivate();
    }
}

void TfmUserMan::FormActivate() {
    guarded([this] { loadUsers(); });
    // Without the users the window still takes swipes: a new card needs no stored user.
    Reader = std::make_unique<TRawInputKeyboard>(AppConfig().GetCardReaderDevice(), true, this);
}

// Handles the reader's message here and reports it as done. guarded keeps a database error from
// the card lookup from leaving the event handler, which Qt does not support.
bool TfmUserMan::event(QEvent* event) {
    if (event->type() == CardNoEvent) {
        guarded([this] { onCardNo(); });
        return true;
    }
    return QDialog::event(event);
}

void TfmUserMan::onCardNo() {
    // The event only signals a swipe; the number itself is fetched from the reader, so nothing can
    // be done without one.
    if (Reader)
        cardSwiped(Reader->GetCardNo().trimmed());
}

void TfmUserMan::showSwipeResult(const QColor& background, const QColor& text, const QString& message) {
    QPalette palette = lbLastCardReaderInput->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    lbLastCardReaderInput->setPalette(palette);
    lbLastCardReaderInput->setText(message);
}

// The tests run from cheap to costly: the form of the number, then the grid, then the database.
// The grid comes before the database because a user added since the last save is found only there.
// Each refusal returns early, so only a card unknown to both reaches addNewUser.
void TfmUserMan::cardSwiped(const QString& cardNo) {
    QString message;
    if (!checkCardNo(cardNo, message)) {
        showSwipeResult(Qt::red, Qt::yellow, QStringLiteral("错误的卡号: %1").arg(cardNo));
        showMessage(message);
        return;
    }
    const QPalette tips = QToolTip::palette();
    const int row = m_grid->findCard(cardNo);
    if (row >= 0) {
        showSwipeResult(tips.color(QPalette::ToolTipBase), tips.color(QPalette::ToolTipText),
                        QStringLiteral("卡号已经存在 %1").arg(cardNo));
        // Keeps the column the user was in: with the current cell at row 2, column 4 and the card
        // found in row 7, the selection goes to row 7, column 4. Without a current cell the name
        // column is used.
        const int column = sg->currentIndex().isValid() ? sg->currentIndex().column() : m_grid->colName;
        sg->setCurrentIndex(m_grid->index(row, column));
        return;
    }
    // A card stored for this program in a department this manager does not see: adding it again
    // would replace that user on saving.
    if (const std::unique_ptr<TUserInfo> stored = findUserByCardNo(cardNo)) {
        showSwipeResult(tips.color(QPalette::ToolTipBase), tips.color(QPalette::ToolTipText),
                        QStringLiteral("卡号已经存在 %1").arg(cardNo));
        showMessage(
            QStringLiteral("卡号[%1]已经属于[%2]，该用户不在您管理的部门中").arg(cardNo, stored->WorkerName));
        return;
    }
    showSwipeResult(tips.color(QPalette::ToolTipBase), NewCardText,
                    QStringLiteral("新卡号，自动添加新用户 %1").arg(cardNo));
    addNewUser(cardNo);
}

void TfmUserMan::addNewUser(const QString& cardNo) {
    // The edit in progress is stored before the new row changes the grid and the editor moves to
    // its name cell.
    m_delegate->commitOpenEditor();
    const int row = m_grid->addNewUser(cardNo, *Depts, *Users);
    focusNameCell(row);
}

// Used for a new user and for a name that failed the check, so that typing can start at once in
// the right cell.
void TfmUserMan::focusNameCell(int row) {
    const QModelIndex name = m_grid->index(row, m_grid->colName);
    sg->setCurrentIndex(name);
    sg->scrollTo(name);
    // Focus first: the grid taking it from an open editor would close the editor.
    sg->setFocus();
    sg->edit(name);
}

// ---- the bottom panel

void TfmUserMan::bbtMarkDiscardedCardsClick() {
    WaitCursor wait;
    // The card list is complete before the grid is touched, so a failing query leaves no marks
    // behind. The users themselves go only when the changes are saved.
    m_grid->markDiscardedCards(findDiscardedCards());
}

void TfmUserMan::bbtMarkInactiveUsersClick() {
    WaitCursor wait;
    m_grid->markInactiveUsers(findInactiveCards());
}

void TfmUserMan::bbtClearDeleteMarksClick() {
    m_grid->clearDeleteMarks();
}

void TfmUserMan::bbtUndoAllClick() {
    // Closes the editor first; otherwise its text could still be written into a cell after the
    // undo.
    m_delegate->commitOpenEditor();
    m_grid->undoAll(*Users);
}

// The order is commit, check, write, read again. If writing raises an error, the read is skipped
// and the edits stay in the grid for another try.
bool TfmUserMan::saveAllChanges() {
    m_delegate->commitOpenEditor();
    QString message;
    const int row = m_grid->validateNames(message);
    // A row index means a bad name: nothing has been written yet, and the editor opens on that
    // cell.
    if (row >= 0) {
        showMessage(message);
        focusNameCell(row);
        return false;
    }
    // Starts after the name check, so the message box above does not appear under a wait cursor.
    WaitCursor wait;
    saveUserChanges(userChanges(*m_grid));
    loadUsers();
    return true;
}

// ---- closing

bool TfmUserMan::closeAllowed() {
    // Committed before anyModified, so that an edit still open in a cell counts as a change.
    m_delegate->commitOpenEditor();
    if (!m_grid->anyModified())
        return true;
    switch (prompter().askYesNoCancel(QStringLiteral("用户信息有变动，需要保存吗？"))) {
    case Prompter::Answer::Yes:
        // False after a bad name, which keeps the window open on the cell to correct.
        return saveAllChanges();
    case Prompter::Answer::No:
        return true;
    case Prompter::Answer::Cancel:
        break;
    }
    return false;
}

// Closes only when closeAllowed finished without an error and also said yes. allowed starts as
// false, so an exception on the way cannot be taken for consent.
void TfmUserMan::reject() {
    bool allowed = false;
    // A failed save keeps the window open with its changes.
    if (guarded([&] { allowed = closeAllowed(); }) && allowed)
        QDialog::reject();
}
