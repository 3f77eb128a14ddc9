/*
 * Looks options up in the stored arguments and holds the one process-wide instance. has() and
 * value() both rest on indexOf(), so they agree on which occurrence counts. setCurrent()
 * overwrites the object that current() refers to, so a reference taken earlier sees the new
 * arguments.
 */
#include "app/app_options.h"

namespace {
AppOptions& currentOptions() {
    static AppOptions options;
    return options;
}
} // namespace

const AppOptions& AppOptions::current() {
    return currentOptions();
}

void AppOptions::setCurrent(const QStringList& args) {
    currentOptions() = AppOptions(args);
}

int AppOptions::indexOf(const QString& name) const {
    if (name.isEmpty())
        return -1;
    for (int i = m_args.size() - 1; i >= 0; --i) {
        const QString& arg = m_args.at(i);
        if (arg.startsWith(QLatin1String("--"))) {
            const QStringView rest = QStringView(arg).mid(2);
            const qsizetype eq = rest.indexOf(QLatin1Char('='));
            // For "--bind=a", rest is "bind=a" and eq is 4, so "bind" is compared.
            if ((eq < 0 ? rest : rest.left(eq)) == name)
                return i;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // The whole rest must match here: "-bind=a" does not answer to "bind".
            if (QStringView(arg).mid(1) == name)
                return i;
        }
    }
    return -1;
}

QString AppOptions::value(const QString& name) const {
    const int i = indexOf(name);
    if (i < 0)
        return QString();
    const QString& arg = m_args.at(i);
    if (arg.startsWith(QLatin1String("--"))) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        return eq < 0 ? QString() : arg.mid(eq + 1);
    }
    if (i + 1 < m_args.size() && !m_args.at(i + 1).startsWith(QLatin1Char('-')))
        return m_args.at(i + 1);
    return QString();
}
