#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// "关于本软件": the program's name and version, the optional start parameters and the version
// history. The opener creates it, calls exec() and destroys it afterwards.
//
// The memos are for reading only: they take the focus by a click (never by Tab), show no caret,
// and Escape closes the window whichever control has the focus.
class TfmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);

    // The history shown in Memo1, a fixed text of the dialog.
    static QString versionHistory();

    QLabel* lbTitle = nullptr;
    QLabel* lbVer = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

protected:
    // The form sees the memos' keys before they do (FormKeyDown) and hides their caret when they
    // take the focus (hideMemoCaret).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void FormCreate();
    bool FormKeyDown(QKeyEvent* event);
    static void hideMemoCaret(QPlainTextEdit* memo);
};
