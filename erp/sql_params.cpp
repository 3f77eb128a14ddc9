/*
 * Stores typed parameter values and splits SQL text into plain pieces and parameter names.
 * parseNamedParams walks the statement once, jumps over quoted runs and comments with the helper
 * functions, and collects plain text until a parameter interrupts it. Joined in order, the pieces
 * give the statement back without the colons of its placeholders.
 */
#include "erp/sql_params.h"

// Each setter fills its own member and leaves the others with their old values; m_type alone tells
// which one counts.
void TParam::setInteger(qint64 value) {
    m_type = Type::Integer;
    m_integer = value;
}

void TParam::setFloat(double value) {
    m_type = Type::Float;
    m_float = value;
}

void TParam::setText(const QString& value) {
    m_type = Type::Text;
    m_text = value;
}

void TParam::setBytes(const QByteArray& value) {
    m_type = Type::Bytes;
    m_bytes = value;
}

void TParam::setDateTime(const QDateTime& value) {
    m_type = Type::DateTime;
    m_dateTime = value;
}

namespace {

// A digit cannot start a name, so the colon in an unquoted 10:30 stays text.
bool isNameStart(QChar c) {
    return c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter());
}
bool isNameChar(QChar c) {
    return isNameStart(c) || (c.unicode() < 128 && c.isDigit());
}

// Index just after the quoted run that starts at i (s[i] is the quote). Backslash escapes and
// doubled quotes stay inside; an unterminated quote runs to the end.
qsizetype skipQuoted(const QString& s, qsizetype i) {
    const QChar quote = s[i];
    // Inside backticks a backslash is an ordinary character.
    const bool backslash = quote != QLatin1Char('`');
    ++i;
    while (i < s.size()) {
        const QChar c = s[i];
        if (backslash && c == QLatin1Char('\\')) {
            // This can step past the end when the backslash is the last character; the loop then
            // stops and the size is returned.
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

qsizetype skipToLineEnd(const QString& s, qsizetype i) {
    while (i < s.size() && s[i] != QLatin1Char('\n'))
        ++i;
    return i;
}

} // namespace

TParsedSQL parseNamedParams(const QString& sql) {
    TParsedSQL out;
    QString text;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        qsizetype next = i + 1;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            next = skipQuoted(sql, i);
        } else if (c == QLatin1Char('#')) {
            next = skipToLineEnd(sql, i);
        } else if (c == QLatin1Char('-') && i + 2 < n && sql[i + 1] == QLatin1Char('-') &&
                   sql[i + 2].isSpace()) {
            // The space required after "--" keeps arithmetic such as 5--3 from being taken for a
            // comment.
            next = skipToLineEnd(sql, i);
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            next = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
                // Both colons are taken at once; otherwise the second one in "a::b" would start a
                // parameter b.
                next = i + 2;
            } else if (i + 1 < n && isNameStart(sql[i + 1])) {
                // In "a=:id AND" the colon is at 2 and end stops at 5, so the name is the 2
                // characters from index 3.
                qsizetype end = i + 2;
                while (end < n && isNameChar(sql[end]))
                    ++end;
                if (!text.isEmpty())
                    out.pieces.append({false, text});
                text.clear();
                const QString name = sql.mid(i + 1, end - i - 1);
                out.pieces.append({true, name});
                // A repeated name gets a piece each time but one entry in paramNames, whatever its
                // case.
                bool known = false;
                for (const QString& p : out.paramNames)
                    known = known || p.compare(name, Qt::CaseInsensitive) == 0;
                if (!known)
                    out.paramNames.append(name);
                i = end;
                continue;
            }
        }
        // A colon that starts no name, as in "@a:=1", also ends up here as text.
        text += QStringView(sql).mid(i, next - i);
        i = next;
    }
    if (!text.isEmpty())
        out.pieces.append({false, text});
    return out;
}
