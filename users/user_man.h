#pragma once

#include "devices/win_rawinput.h"
#include "users/user_info.h"
#include "users/user_man_grid.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTableView;
class TUserGridDelegate;

// "用户管理": the staff cards of this program in the departments that the manager's card manages.
// A swipe of a new card adds a user; names, departments and permissions are edited in the grid,
// users are marked for deletion (one by one or in bulk) and everything is saved in one transaction,
// after which the grid is read again. The grid itself is TUserGrid; the window wires it to the
// card reader, the buttons and the prompt seam.
//
// The opener creates it, calls SetUid and exec(), and destroys it afterwards. Users are read and
// the card reader is taken on the first activation.
class TfmUserMan : public QDialog {
    Q_OBJECT
public:
    explicit TfmUserMan(QWidget* parent = nullptr);
    ~TfmUserMan() override;

    // The manager's card (empty when the operator has none: every department) and its departments.
    // Raises EDatabaseError.
    void SetUid(const QString& cardNo);
    const QString& uid() const { return Uid; }

    TUserGrid* grid() const { return m_grid; }
    const TDeptList& depts() const { return *Depts; }
    const TUserInfoList& users() const { return *Users; }
    const TRawInputKeyboard* reader() const { return Reader.get(); }
    const QStringList& deptPickList() const;

    // Reads the users again and shows them; on failure the grid and its users stay as they were.
    void loadUsers();
    // The reader's number, fetched when its message arrives.
    void onCardNo();
    // A swiped number: a bad one is refused, a stored one is pointed at, a new one becomes a user.
    void cardSwiped(const QString& cardNo);
    void addNewUser(const QString& cardNo);
    // Checks the names, writes the changes and reads the users again; false when a name stopped it.
    // Database errors go on to the caller.
    bool saveAllChanges();

    QLabel* lbLastCardReaderInput;
    QTableView* sg;
    QPushButton* bbtMarkDiscardedCards;
    QPushButton* bbtMarkInactiveUsers;
    QPushButton* bbtClearDeleteMarks;
    QPushButton* bbtUndoAll;
    QPushButton* bbtSaveAll;
    QPushButton* bbtClose;

public slots:
    // Closing asks whether to save changes first (Yes / No / Cancel).
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void FormActivate();
    void showSwipeResult(const QColor& background, const QColor& text, const QString& message);
    void focusNameCell(int row);
    bool closeAllowed();

    void bbtMarkDiscardedCardsClick();
    void bbtMarkInactiveUsersClick();
    void bbtClearDeleteMarksClick();
    void bbtUndoAllClick();

    QString Uid;
    std::unique_ptr<TDeptList> Depts;
    std::unique_ptr<TUserInfoList> Users;
    std::unique_ptr<TRawInputKeyboard> Reader;
    TUserGrid* m_grid = nullptr;
    TUserGridDelegate* m_delegate = nullptr;
    bool m_activated = false;
};
