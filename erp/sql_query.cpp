/*
 * Runs statements with named parameters and keeps the complete result in memory, each cell as the
 * bytes the server sent. The usual order is setSQL, then values through ParamByName, then Open for
 * a statement with rows or ExecSQL for one without. Open makes the first row current and next
 * moves on; a TField reads from the row that is current when it is asked, not when it was
 * obtained. A new statement, Close, Open and ExecSQL all drop the rows held so far.
 */
#include "erp/sql_query.h"

#include "app/app_logger.h"
#include "erp/sql_connection.h"
#include "erp/sql_error.h"

#include <mysql.h>

// ---- TField

const std::optional<QByteArray>& TField::raw() const {
    // Static because a reference to it is returned. Having no current row or a column out of range
    // therefore reads like NULL instead of raising an error.
    static const std::optional<QByteArray> none;
    if (m_query->eof() || m_column < 0 || m_column >= m_query->fieldCount())
        return none;
    return m_query->m_rows[m_query->m_row][m_column];
}

QString TField::fieldName() const {
    return m_query->fieldName(m_column);
}

bool TField::isNull() const {
    return !raw().has_value();
}

QString TField::asString() const {
    const auto& v = raw();
    return v ? QString::fromUtf8(*v) : QString();
}

QByteArray TField::asBytes() const {
    const auto& v = raw();
    return v ? *v : QByteArray();
}

// Tries a whole number first, since a double cannot hold every large integer exactly. Otherwise
// the value is rounded: "12.50" gives 13. NULL gives 0, but empty text raises an error.
qint64 TField::asLargeInt() const {
    const auto& v = raw();
    if (!v)
        return 0;
    bool ok = false;
    const qint64 n = v->trimmed().toLongLong(&ok);
    if (ok)
        return n;
    const double d = v->trimmed().toDouble(&ok);
    if (ok)
        return qRound64(d);
    throw EDatabaseError(
        formatText(QStringLiteral("字段[%s]的值\"%s\"不是有效的整数"), {fieldName(), asString()}));
}

int TField::asInteger() const {
    return int(asLargeInt());
}

double TField::asFloat() const {
    const auto& v = raw();
    if (!v)
        return 0;
    bool ok = false;
    const double d = v->trimmed().toDouble(&ok);
    if (!ok)
        throw EDatabaseError(
            formatText(QStringLiteral("字段[%s]的值\"%s\"不是有效的数字"), {fieldName(), asString()}));
    return d;
}

bool TField::asBoolean() const {
    const auto& v = raw();
    if (!v)
        return false;
    // Accepts the words in any case and otherwise goes by the number: "2" is true, "0.0" is false
    // and "abc" raises the error of asFloat.
    const QByteArray t = v->trimmed().toLower();
    if (t == "true")
        return true;
    if (t == "false" || t.isEmpty())
        return false;
    return asFloat() != 0;
}

QDateTime TField::asDateTime() const {
    const auto& v = raw();
    if (!v)
        return QDateTime();
    const QString t = QString::fromLatin1(*v).trimmed();
    // Tries the longest form first. Cutting to 23 characters drops microseconds: "2024-03-05
    // 07:08:09.123456" is read up to .123. A date alone becomes midnight, and text that fits no
    // form, such as "0000-00-00", gives an invalid QDateTime without an error.
    QDateTime dt = QDateTime::fromString(t.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid())
        dt = QDateTime::fromString(t.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

QDate TField::asDate() const {
    return asDateTime().date();
}

// ---- TSQLQuery

TSQLQuery::TSQLQuery(TSQLConnection* database, TSQLTransaction* transaction)
    : Database(database), Transaction(transaction ? transaction : database->Transaction) {}

TSQLQuery::~TSQLQuery() = default;

// Drops the earlier parameters with their values; the new ones are NULL until set.
void TSQLQuery::setSQL(const QString& sql) {
    Close();
    m_sql = sql;
    m_parsed = parseNamedParams(sql);
    m_params.clear();
    m_paramIndex.clear();
    for (const QString& name : m_parsed.paramNames) {
        const QString key = name.toCaseFolded();
        if (!m_paramIndex.contains(key))
            m_paramIndex.insert(key, int(m_params.size()));
        m_params.append(TParam(name));
    }
}

void TSQLQuery::setSQL(const QStringList& lines) {
    setSQL(lines.join(QStringLiteral("\r\n")));
}

// The reference points into m_params, so it must not be used after the next setSQL. Case does not
// matter in the name.
TParam& TSQLQuery::ParamByName(const QString& name) {
    const auto it = m_paramIndex.constFind(name.toCaseFolded());
    if (it != m_paramIndex.constEnd())
        return m_params[*it];
    throw EDatabaseError(formatText(QStringLiteral("参数[%s]不存在"), {name}));
}

QByteArray TSQLQuery::prepared() const {
    if (m_sql.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("没有SQL语句"));
    // Rendered before the event is logged: a disconnected query fails here without a log line.
    const QByteArray sql = Database->render(m_parsed, m_params);
    // The statement is logged with its placeholders, so the parameter values do not appear in this
    // event.
    Database->log(TDBEventType::detExecute, m_sql);
    return sql;
}

void TSQLQuery::Open() {
    // Closing first means that a failure below leaves no rows of the previous run behind.
    Close();
    TSQLConnection::Result result = Database->execute(prepared());
    // The server has already carried out the statement by now: an UPDATE passed to Open takes
    // effect before this error is raised.
    if (!result.rows)
        throw EDatabaseError(QStringLiteral("该语句没有返回结果集"));
    MYSQL_RES* res = result.rows;
    const unsigned int columns = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned int c = 0; c < columns; ++c)
        m_columns.append(QString::fromUtf8(fields[c].name, int(fields[c].name_length)));
    m_rows.reserve(qsizetype(mysql_num_rows(res)));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // The lengths belong to the row just fetched, so they are asked for anew each time. They
        // keep cells with zero bytes whole.
        const unsigned long* lengths = mysql_fetch_lengths(res);
        QVector<std::optional<QByteArray>> values(columns);
        // A null pointer is an SQL NULL and leaves the value empty; an empty string is stored as a
        // present value of length 0.
        for (unsigned int c = 0; c < columns; ++c)
            if (row[c])
                values[c] = QByteArray(row[c], qsizetype(lengths[c]));
        m_rows.append(std::move(values));
    }
    // The cells were copied above, so the library's result is no longer needed.
    mysql_free_result(res);
    m_row = 0;
    m_active = true;
}

void TSQLQuery::ExecSQL() {
    Close();
    TSQLConnection::Result result = Database->execute(prepared());
    if (result.rows)
        mysql_free_result(result.rows);
    // Reached only on success; after an error both numbers still describe the previous statement.
    m_rowsAffected = result.affectedRows;
    m_lastInsertId = result.insertId;
}

void TSQLQuery::Close() {
    m_active = false;
    m_columns.clear();
    m_rows.clear();
    m_row = 0;
}

void TSQLQuery::next() {
    // Stops one past the last row, so further calls change nothing.
    if (m_row < m_rows.size())
        ++m_row;
}

// When several columns share a name, the first one is found.
int TSQLQuery::fieldIndex(const QString& name) const {
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The field refers back to this query, which must outlive it.
TField TSQLQuery::fieldByName(const QString& name) const {
    const int i = fieldIndex(name);
    if (i < 0)
        throw EDatabaseError(formatText(QStringLiteral("字段[%s]不存在"), {name}));
    return TField(this, i);
}

TField TSQLQuery::field(int column) const {
    // Columns count from 0, so three columns allow 0 to 2.
    if (column < 0 || column >= m_columns.size())
        throw EDatabaseError(formatText(QStringLiteral("字段序号%s超出范围"), {QString::number(column)}));
    return TField(this, column);
}
