#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The value of one named parameter of a statement. A parameter that is never given a value is
// sent as NULL.
class TParam {
public:
    enum class Type { Null, Integer, Float, Text, Bytes, DateTime };

    TParam() = default;
    explicit TParam(const QString& name) : m_name(name) {}

    const QString& name() const { return m_name; }
    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }

    void setNull() { m_type = Type::Null; }
    void setInteger(qint64 value);
    void setFloat(double value);
    void setText(const QString& value);
    // Raw bytes (a binary column such as a spindle bitmap).
    void setBytes(const QByteArray& value);
    // Sent as "yyyy-MM-dd HH:mm:ss.zzz" in the server's time, as the date-time stands.
    void setDateTime(const QDateTime& value);

    qint64 integer() const { return m_integer; }
    double floating() const { return m_float; }
    const QString& text() const { return m_text; }
    const QByteArray& bytes() const { return m_bytes; }
    const QDateTime& dateTime() const { return m_dateTime; }

private:
    QString m_name;
    Type m_type = Type::Null;
    qint64 m_integer = 0;
    double m_float = 0;
    QString m_text;
    QByteArray m_bytes;
    QDateTime m_dateTime;
};

// A statement split at its named parameters (a colon followed by a name of letters, digits and
// underscores). Colons inside quoted strings, quoted identifiers and comments are text, and so is
// "::"; nothing else of the statement is touched.
struct TParsedSQL {
    struct Piece {
        bool isParam;
        QString text; // the SQL text, or the parameter's name
    };
    QList<Piece> pieces;
    QStringList paramNames; // each name once, in order of first use
};

TParsedSQL parseNamedParams(const QString& sql);
