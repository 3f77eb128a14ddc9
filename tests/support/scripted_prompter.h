#pragma once

#include "app/prompter.h"

#include <QList>
#include <QString>
#include <QStringList>

// Answers the program's questions from a script and remembers everything it was shown.
// Installs itself on construction and restores the previous prompter when destroyed.
class ScriptedPrompter : public Prompter {
public:
    struct Shown {
        enum What { Message, Question, Input } what;
        Kind kind;
        QString text;
        QString caption;              // confirmWarning's and inputQuery's own caption
        bool transactionOpen = false; // the ERP transaction was open when it was shown
        int maxLength = 0;            // inputQuery's limit
    };

    ScriptedPrompter();
    ~ScriptedPrompter() override;

    // Answers for the coming confirm() and confirmWarning() calls, in order; without one the
    // answer is Cancel.
    void answerConfirm(bool ok) { m_confirmAnswers.append(ok); }
    // Answers for the coming askYesNoCancel() calls; without one the answer is Cancel.
    void answerYesNoCancel(Answer answer) { m_yesNoCancelAnswers.append(answer); }
    // Answers for the coming inputQuery() calls; cancel=true cancels. Like the dialog's edit, an
    // answer longer than the prompt's maximum length is cut to it.
    void answerInput(const QString& text, bool cancel = false) { m_inputAnswers.append({text, cancel}); }

    void showMessage(const QString& text, Kind kind) override;
    bool confirm(const QString& text) override;
    bool confirmWarning(const QString& caption, const QString& text) override;
    Answer askYesNoCancel(const QString& text) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value,
                    int maxLength = 0) override;

    const QList<Shown>& shown() const { return m_shown; }
    QStringList messages() const;  // texts of message boxes, in order
    QStringList questions() const; // texts of OK/Cancel and Yes/No/Cancel questions
    QString lastMessage() const;
    // Texts of whatever was shown while the ERP transaction was open.
    QStringList shownInTransaction() const;
    void clear() { m_shown.clear(); }
    int unusedAnswers() const {
        return int(m_confirmAnswers.size() + m_yesNoCancelAnswers.size() + m_inputAnswers.size());
    }

private:
    struct InputAnswer {
        QString text;
        bool cancel;
    };
    void record(Shown::What what, Kind kind, const QString& text, const QString& caption = QString(),
                int maxLength = 0);

    QList<Shown> m_shown;
    QList<bool> m_confirmAnswers;
    QList<Answer> m_yesNoCancelAnswers;
    QList<InputAnswer> m_inputAnswers;
    Prompter* m_previous;
};
