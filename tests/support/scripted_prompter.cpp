#include "tests/support/scripted_prompter.h"

ScriptedPrompter::ScriptedPrompter() : m_previous(setPrompter(this)) {}

ScriptedPrompter::~ScriptedPrompter() {
    setPrompter(m_previous);
}

void ScriptedPrompter::showMessage(const QString& text, Kind kind) {
    m_shown.append({Shown::Message, kind, text});
}

bool ScriptedPrompter::confirm(const QString& text) {
    m_shown.append({Shown::Question, Kind::Information, text});
    return m_confirmAnswers.isEmpty() ? false : m_confirmAnswers.takeFirst();
}

bool ScriptedPrompter::inputQuery(const QString&, const QString& prompt, QString& value) {
    m_shown.append({Shown::Input, Kind::Information, prompt});
    if (m_inputAnswers.isEmpty())
        return false;
    const InputAnswer answer = m_inputAnswers.takeFirst();
    if (answer.cancel)
        return false;
    value = answer.text;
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
