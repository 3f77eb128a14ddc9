#include "app/dialog_prompter.h"

#include "app/app_identity.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTranslator>

namespace {
QString boxTitle() {
    return AppIdentity::applicationTitle();
}
} // namespace

void DialogPrompter::showMessage(const QString& text, Kind kind) {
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
    return QMessageBox::question(QApplication::activeWindow(), boxTitle(), text,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

bool DialogPrompter::inputQuery(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(QApplication::activeWindow(), caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}

bool installChineseTranslation() {
    static QTranslator translator;
    if (!translator.load(QStringLiteral(":/i18n/qtbase_zh_CN.qm")))
        return false;
    return QCoreApplication::installTranslator(&translator);
}
