#pragma once

#include <QListWidget>
#include <QStringList>

#include <functional>

class QKeyEvent;
class QLineEdit;

// The batch input's pick list (lbxCyNo): while the operator types in the batch edit, it floats just
// under the edit and offers the batch numbers that begin with the typed text (case-sensitive). It
// also takes the edit's keys: Enter takes the chosen row and confirms, Escape hides the list,
// Ctrl+Backspace and Ctrl+Delete cut the text before or after the caret.
class TBatchPickList : public QListWidget {
    Q_OBJECT
public:
    TBatchPickList(QLineEdit* edit, QWidget* parent);

    static constexpr int Rows = 16;

    // The batch numbers to offer; asked each time the edit takes the focus.
    std::function<QStringList()> numbers;
    // The batch in the edit is confirmed, by Enter or by a click on a row.
    std::function<void(bool byEnter)> confirmed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void edCyNoEnter();
    bool edCyNoKeyDown(QKeyEvent* event);
    void lbxCyNoClick();
    void showUnderEdit();
    void filter();

    QLineEdit* m_edit;
    QStringList m_numbers;
};
