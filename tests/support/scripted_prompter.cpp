/*
 * Takes the place of the interactive prompter while it exists, so code under test gets its answers
 * without a user. A prompt is first recorded in m_shown and then answered from the front of the
 * queue for its kind. The text lists are filtered from that one record when asked for.
 */
#include "tests/support/scripted_prompter.h"

// Each object puts back the prompter it replaced, so nested ones must be destroyed in reverse
// order. m_previous is declared last: the queues already exist when the object is installed.
ScriptedPrompter::ScriptedPrompter() : m_previous(setPrompter(this)) {}

ScriptedPrompter::~ScriptedPrompter() {
    setPrompter(m_previous);
}

void ScriptedPrompter::record(Shown::What what, Kind kind, const QString& text, const QString& caption,
                              int maxLength) {
    // The transaction state is read while the prompt is shown, as it may have changed by the time
    // a test looks.
    m_shown.append({what, kind, text, caption, transactionOpenAtPrompt(), maxLength});
}

void ScriptedPrompter::showMessage(const QString& text, Kind kind) {
    record(Shown::Message, kind, text);
}

bool ScriptedPrompter::confirm(const QString& text) {
    record(Shown::Question, Kind::Information, text);
    return m_confirmAnswers.isEmpty() ? false : m_confirmAnswers.takeFirst();
}

bool ScriptedPrompter::confirmWarning(const QString& caption, const QString& text) {
    record(Shown::Question, Kind::Warning, text, caption);
    // Shares its queue with confirm(), so answers are queued in the order of both kinds of call
    // together.
    return m_confirmAnswers.isEmpty() ? false : m_confirmAnswers.takeFirst();
}

Prompter::Answer ScriptedPrompter::askYesNoCancel(const QString& text) {
    record(Shown::Question, Kind::Information, text);
    return m_yesNoCancelAnswers.isEmpty() ? Answer::Cancel : m_yesNoCancelAnswers.takeFirst();
}

bool ScriptedPrompter::inputQuery(const QString& caption, const QString& prompt, QString& value,
                                  int maxLength) {
    record(Shown::Input, Kind::Information, prompt, caption, maxLength);
    if (m_inputAnswers.isEmpty())
        return false;
    const InputAnswer answer = m_inputAnswers.takeFirst();
    if (answer.cancel)
        return false;
    // A limit of 0 means no limit; with 4, "abcdef" becomes "abcd". The returns above leave value
    // untouched.
    value = maxLength > 0 ? answer.text.left(maxLength) : answer.text;
    return true;
}

QStringList ScriptedPrompter::messages() const {
    QStringList out;
    for (const Shown& s : m_shown)
        if (s.what == Shown::Message)
            out << s.text;
    return out;
}

QStringList ScriptedPrompter::questions() const {
    QStringList out;
    for (const Shown& s : m_shown)
        if (s.what == Shown::Question)
            out << s.text;
    return out;
}

QString ScriptedPrompter::lastMessage() const {
    const QStringList all = messages();
    return all.isEmpty() ? QString() : all.last();
}

QStringList ScriptedPrompter::shownInTransaction() const {
    QStringList out;
    for (const Shown& s : m_shown)
        if (s.transactionOpen)
            out << s.text;
    return out;
}
