/*
 * Asks the operator through modal Qt boxes that block the caller until they are answered. Each
 * prompt method first passes endingSkips(), which turns it away once the program is ending, and
 * then checkNoTransaction(), which only logs. A skipped question returns the same answer as a
 * cancelled one, so callers need no separate case for the ending program.
 */
#include "app/dialog_prompter.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/window_wait.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTranslator>

namespace {
QString boxTitle() {
    return AppIdentity::applicationTitle();
}

// Once the program ends nothing waits for the operator any more; what would have been shown is logged.
bool endingSkips(const QString& text) {
    if (!programEnding())
        return false;
    AppLog().InfoFmt(QStringLiteral("程序正在结束，不再显示：%s"), text);
    return true;
}

// Runs before the box opens, so the log entry is written even while the box still waits. The box
// is shown all the same.
void checkNoTransaction(const QString& text) {
    if (transactionOpenAtPrompt())
        AppLog().ErrorFmt(QStringLiteral("数据库事务未结束时显示了对话框：%s"), text);
}
} // namespace

void DialogPrompter::showMessage(const QString& text, Kind kind) {
    if (endingSkips(text))
        return;
    checkNoTransaction(text);
    // Null when no window of the program is active; the box then opens without a parent.
    QWidget* parent = QApplication::activeWindow();
    switch (kind) {
    case Kind::Information:
        QMessageBox::information(parent, boxTitle(), text);
        break;
    case Kind::Warning:
        QMessageBox::warning(parent, boxTitle(), text);
        break;
    case Kind::Error:
        QMessageBox::critical(parent, boxTitle(), text);
        break;
    }
}

bool DialogPrompter::confirm(const QString& text) {
    if (endingSkips(text))
        return false;
    checkNoTransaction(text);
    // Cancel is the default button, so pressing Enter without choosing declines, and only an
    // explicit Ok gives true.
    return QMessageBox::question(QApplication::activeWindow(), boxTitle(), text,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

bool DialogPrompter::confirmWarning(const QString& caption, const QString& text) {
    if (endingSkips(text))
        return false;
    checkNoTransaction(text);
    return QMessageBox::warning(QApplication::activeWindow(), caption, text,
                                QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Cancel) == QMessageBox::Ok;
}

Prompter::Answer DialogPrompter::askYesNoCancel(const QString& text) {
    if (endingSkips(text))
        return Answer::Cancel;
    checkNoTransaction(text);
    // Closing the box presses its escape button, which is Cancel when the box has one.
    switch (QMessageBox::question(QApplication::activeWindow(), boxTitle(), text,
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                  QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

// value is the starting text and also the result. It is written only on acceptance, so a false
// return leaves the caller's text as it was; an accepted empty text still returns true.
bool DialogPrompter::inputQuery(const QString& caption, const QString& prompt, QString& value,
                                int maxLength) {
    if (endingSkips(prompt))
        return false;
    checkNoTransaction(prompt);
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(value);
    // The dialog offers no length limit itself, so it is set on the line edit inside. A longer
    // starting text is cut: with maxLength 10, twelve characters become ten. Zero or less keeps
    // the line edit's own limit.
    if (maxLength > 0)
        if (auto* edit = dialog.findChild<QLineEdit*>())
            edit->setMaxLength(maxLength);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

bool installChineseTranslation() {
    // Static because installTranslator() does not take ownership: the translator must outlive this
    // call for the texts to stay translated.
    static QTranslator translator;
    if (!translator.load(QStringLiteral(":/i18n/qtbase_zh_CN.qm")))
        return false;
    return QCoreApplication::installTranslator(&translator);
}
