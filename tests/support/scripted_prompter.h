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
    };

    ScriptedPrompter();
    ~ScriptedPrompter() override;

    // Answers for the coming confirm() calls, in order; without one the answer is Cancel.
    void answerConfirm(bool ok) { m_confirmAnswers.append(ok); }
    // Answers for the coming inputQuery() calls; an empty optional-like entry (cancel=true) cancels.
    void answerInput(const QString& text, bool cancel = false) { m_inputAnswers.append({text, cancel}); }

    void showMessage(const QString& text, Kind kind) override;
    bool confirm(const QString& text) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;

    const QList<Shown>& shown() const { return m_shown; }
    QStringList messages() const;  // texts of message boxes, in order
    QStringList questions() const; // texts of OK/Cancel questions
    QString lastMessage() const;
    void clear() { m_shown.clear(); }
    int unusedAnswers() const { return int(m_confirmAnswers.size() + m_inputAnswers.size()); }

private:
    struct InputAnswer {
        QString text;
        bool cancel;
    };
    QList<Shown> m_shown;
    QList<bool> m_confirmAnswers;
    QList<InputAnswer> m_inputAnswers;
    Prompter* m_previous;
};
