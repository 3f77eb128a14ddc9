#pragma once

#include <QString>
#include <QStringList>

// The program's command-line options.
//
// An option is an argument starting with "-" or "--" and the option name, matched case-sensitively.
// Arguments are searched from the last to the first, so a repeated option counts with its last use.
// "--name=value" carries its value after the first "="; "--name" alone has an empty value;
// "-name value" takes the next argument, unless that one starts with "-".
class AppOptions {
public:
    AppOptions() = default;
    // args without the program path.
    explicit AppOptions(QStringList args) : m_args(std::move(args)) {}

    bool has(const QString& name) const { return indexOf(name) >= 0; }
    QString value(const QString& name) const;

    // "-u <target> [args...]": the upgrade hand-off route. Only when "-u" is the first argument
    // and a target follows it.
    bool isHandOff() const { return m_args.size() >= 2 && m_args.first() == QLatin1String("-u"); }
    QString handOffTarget() const { return isHandOff() ? m_args.at(1) : QString(); }
    QStringList handOffArguments() const { return isHandOff() ? m_args.mid(2) : QStringList(); }

    const QStringList& arguments() const { return m_args; }

    // The options of this process; set once at start.
    static const AppOptions& current();
    static void setCurrent(const QStringList& args);

    inline static const QString NoPrint = QStringLiteral("no-print");
    inline static const QString Admin = QStringLiteral("admin");
    inline static const QString Bind = QStringLiteral("bind");
    inline static const QString Upgrade = QStringLiteral("upgrade");

private:
    int indexOf(const QString& name) const;

    QStringList m_args;
};
