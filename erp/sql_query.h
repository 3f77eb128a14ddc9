#pragma once

#include "erp/sql_params.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class TSQLConnection;
class TSQLTransaction;
class TSQLQuery;

// One column of the current row of an open query. Without a current row every value is NULL.
class TField {
public:
    TField(const TSQLQuery* query, int column) : m_query(query), m_column(column) {}

    QString fieldName() const;
    bool isNull() const;
    // NULL reads as empty text, 0, false or an invalid date.
    QString asString() const;
    QByteArray asBytes() const;
    // Raise EDatabaseError when the value is not a number.
    int asInteger() const;
    qint64 asLargeInt() const;
    double asFloat() const;
    bool asBoolean() const;
    // "yyyy-MM-dd[ HH:mm:ss[.zzz]]" as the server sent it, in local time.
    QDateTime asDateTime() const;
    QDate asDate() const;

private:
    const std::optional<QByteArray>& raw() const;

    const TSQLQuery* m_query;
    int m_column;
};

// A statement with named parameters on a connection. Open reads the whole result into memory, so it
// stays readable after the transaction ends; ExecSQL runs a statement without a result.
//
// Statements given as lines are joined with CR LF. Parameters are written as a colon and a name
// (":cy_no"); names compare case-insensitively; a parameter without a value is NULL. The log of
// the connection receives the statement as written (parameters not filled in) as the Execute event.
class TSQLQuery {
public:
    explicit TSQLQuery(TSQLConnection* database, TSQLTransaction* transaction = nullptr);
    virtual ~TSQLQuery();

    TSQLQuery(const TSQLQuery&) = delete;
    TSQLQuery& operator=(const TSQLQuery&) = delete;

    TSQLConnection* Database;
    TSQLTransaction* Transaction;

    // Setting the statement closes the query and forgets every parameter value.
    void setSQL(const QString& sql);
    void setSQL(const QStringList& lines);
    const QString& SQL() const { return m_sql; }
    QStringList paramNames() const { return m_parsed.paramNames; }
    // Raises EDatabaseError when the statement has no such parameter.
    TParam& ParamByName(const QString& name);

    void Open();
    virtual void ExecSQL();
    void Close();
    bool Active() const { return m_active; }

    bool eof() const { return m_row >= m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    void next();
    void first() { m_row = 0; }
    int recordCount() const { return int(m_rows.size()); }
    int recNo() const { return m_row; }

    int fieldCount() const { return int(m_columns.size()); }
    QString fieldName(int column) const { return m_columns.value(column); }
    bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }
    // Raises EDatabaseError when the result has no such column.
    TField fieldByName(const QString& name) const;
    TField field(int column) const;

    // Of the last ExecSQL.
    qint64 rowsAffected() const { return m_rowsAffected; }
    qint64 lastInsertId() const { return m_lastInsertId; }

private:
    friend class TField;
    int fieldIndex(const QString& name) const;
    QByteArray prepared() const;

    QString m_sql;
    TParsedSQL m_parsed;
    QList<TParam> m_params;
    // Case-folded name -> index in m_params: statements with thousands of list placeholders stay linear.
    QHash<QString, int> m_paramIndex;
    bool m_active = false;
    QStringList m_columns;
    QVector<QVector<std::optional<QByteArray>>> m_rows;
    int m_row = 0;
    qint64 m_rowsAffected = 0;
    qint64 m_lastInsertId = 0;
};
