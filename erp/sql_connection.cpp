/*
 * Opens a connection through the MariaDB client library, turns parsed statements and their
 * parameters into literal SQL, and sends it. A statement normally passes through render, which
 * needs the open handle to escape text, and then execute, which calls executeHere directly or
 * hands it to Runner. These methods share m_mysql: null means closed, Open and takeOver set it,
 * and Close clears it. The settings take effect when Open connects, and Open then overwrites some
 * of them with what the option file decided. Failures of the library surface as EDatabaseError
 * through raiseError.
 */
#include "erp/sql_connection.h"

#include "erp/sql_error.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mysql.h>

#include <memory>

QString dbEventName(TDBEventType event) {
    // Indexed by the enumerator's value, so the order must match TDBEventType. A value outside 0
    // to 7 comes back as its number: 9 gives "9".
    static const char* const names[] = {"Custom", "Prepare",  "Execute",    "Fetch",
                                        "Commit", "RollBack", "ParamValue", "ActualSQL"};
    const int i = int(event);
    return i >= 0 && i < 8 ? QString::fromLatin1(names[i]) : QString::number(i);
}

TSQLConnection::TSQLConnection(const QString& name) : Name(name) {}

TSQLConnection::~TSQLConnection() {
    Close();
}

void TSQLConnection::copySettingsFrom(const TSQLConnection& other) {
    HostName = other.HostName;
    Port = other.Port;
    DatabaseName = other.DatabaseName;
    UserName = other.UserName;
    Password = other.Password;
    OptionFile = other.OptionFile;
    OptionGroup = other.OptionGroup;
}

void TSQLConnection::copyLinkOptionsFrom(const TSQLConnection& other) {
    CharSet = other.CharSet;
    ConnectTimeout = other.ConnectTimeout;
    ReadTimeout = other.ReadTimeout;
    WriteTimeout = other.WriteTimeout;
    InitCommands = other.InitCommands;
}

// Has to run before Open, which passes the time-outs to the library only while connecting; a later
// call changes just the fields.
void TSQLConnection::applyOptionFileTimeouts() {
    if (const std::optional<int> read = optionFileSeconds(OptionFile, OptionGroup, QStringLiteral("read-timeout")))
        ReadTimeout = *read;
    if (const std::optional<int> write = optionFileSeconds(OptionFile, OptionGroup, QStringLiteral("write-timeout")))
        WriteTimeout = *write;
}

std::optional<int> optionFileSeconds(const QString& optionFile, const QString& group, const QString& key) {
    if (optionFile.isEmpty())
        return std::nullopt;
    QFile file(optionFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Brings both spellings of a key to one form: " Read_Timeout " becomes "read-timeout".
    const auto normal = [](QString name) { return name.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-')); };
    const QString wanted = normal(key);
    const QString ownGroup = group.trimmed().toLower();
    std::optional<int> found;
    // Keys that stand before the first group header are ignored.
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed().toLower();
            // Without the check for an empty group name, a header "[]" would count as our group.
            inGroup = name == QLatin1String("client") || (!ownGroup.isEmpty() && name == ownGroup);
            continue;
        }
        // A line without "=" gives -1 and one without a key gives 0; both are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0 || normal(line.left(eq)) != wanted)
            continue;
        bool ok = false;
        const int seconds = line.mid(eq + 1).trimmed().toInt(&ok);
        // An unusable value leaves an earlier one in force: "read-timeout=30" followed by
        // "read-timeout=abc" still gives 30.
        if (ok && seconds > 0)
            found = seconds;
    }
    return found;
}

// Does nothing when already connected, so changed settings need a Close first. A failed connect
// leaves the object closed, and Open can be called again.
void TSQLConnection::Open() {
    if (m_mysql)
        return;
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql)
        throw EDatabaseError(QStringLiteral("MySQL客户端库初始化失败"));

    const QByteArray host = HostName.toUtf8();
    const QByteArray user = UserName.toUtf8();
    const QByteArray password = Password.toUtf8();
    const QByteArray database = DatabaseName.toUtf8();
    const QByteArray charset = CharSet.toUtf8();
    // A file path goes in the system's local encoding, unlike the other strings, which go as
    // UTF-8.
    const QByteArray optionFile = OptionFile.toLocal8Bit();
    const QByteArray optionGroup = OptionGroup.toUtf8();
    const unsigned int port = unsigned(Port);

    // The defaults go in as options, not as arguments of the connect call: arguments would win over
    // the option file, options are overridden by it.
    if (!host.isEmpty())
        mysql_optionsv(mysql, MARIADB_OPT_HOST, host.constData());
    if (!user.isEmpty())
        mysql_optionsv(mysql, MARIADB_OPT_USER, user.constData());
    if (!password.isEmpty())
        mysql_optionsv(mysql, MARIADB_OPT_PASSWORD, password.constData());
    if (!database.isEmpty())
        mysql_optionsv(mysql, MARIADB_OPT_SCHEMA, database.constData());
    if (port != 0)
        mysql_optionsv(mysql, MARIADB_OPT_PORT, &port);
    if (ConnectTimeout > 0) {
        const unsigned int timeout = unsigned(ConnectTimeout);
        mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    }
    if (ReadTimeout > 0) {
        const unsigned int timeout = unsigned(ReadTimeout);
        mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    }
    if (WriteTimeout > 0) {
        const unsigned int timeout = unsigned(WriteTimeout);
        mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    }
    if (!charset.isEmpty())
        mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, charset.constData());
    // Each call adds a command to the library's list rather than replacing the one before, so they
    // run in the order of InitCommands.
    for (const QString& command : InitCommands)
        mysql_optionsv(mysql, MYSQL_INIT_COMMAND, command.toUtf8().constData());
    // A missing option file is not an error; the connection is then made with the fields alone.
    if (!OptionFile.isEmpty() && QFileInfo::exists(OptionFile)) {
        mysql_optionsv(mysql, MYSQL_READ_DEFAULT_FILE, optionFile.constData());
        if (!optionGroup.isEmpty())
            mysql_optionsv(mysql, MYSQL_READ_DEFAULT_GROUP, optionGroup.constData());
    }

    // The null arguments and port 0 leave the decision to the options set above.
    // CLIENT_MULTI_RESULTS lets a procedure call return result sets.
    if (!mysql_real_connect(mysql, nullptr, nullptr, nullptr, nullptr, 0, nullptr, CLIENT_MULTI_RESULTS)) {
        // The message and the code live in the handle, so both are read before mysql_close frees
        // it.
        const QString message = QString::fromUtf8(mysql_error(mysql));
        const unsigned int code = mysql_errno(mysql);
        mysql_close(mysql);
        throw EDatabaseError(message, code);
    }
    m_mysql = mysql;
    // What the option file decided, for the log and for copies of these settings.
    if (mysql->host)
        HostName = QString::fromUtf8(mysql->host);
    if (mysql->port)
        Port = int(mysql->port);
    if (mysql->db)
        DatabaseName = QString::fromUtf8(mysql->db);
    if (mysql->user)
        UserName = QString::fromUtf8(mysql->user);

    // The handle is already stored, so the handler can run statements on this connection. If it
    // raises, the connection is closed again, so that Connected() never reports a session whose
    // set-up failed.
    if (AfterConnect) {
        try {
            AfterConnect(*this);
        } catch (...) {
            Close();
            throw;
        }
    }
}

// Can be called repeatedly: the pointer is cleared, so the handle is freed once.
void TSQLConnection::Close() {
    if (!m_mysql)
        return;
    mysql_close(m_mysql);
    m_mysql = nullptr;
}

// Without the check for itself, Close would free the very handle that is to be taken. The
// password, option file and link options of this object stay as they were, and AfterConnect is not
// run here.
void TSQLConnection::takeOver(TSQLConnection& other) {
    if (&other == this)
        return;
    Close();
    m_mysql = other.m_mysql;
    other.m_mysql = nullptr;
    HostName = other.HostName;
    Port = other.Port;
    DatabaseName = other.DatabaseName;
    UserName = other.UserName;
}

unsigned long TSQLConnection::threadId() const {
    return m_mysql ? mysql_thread_id(m_mysql) : 0;
}

// Gives 0 when the server answered, as mysql_ping does, and -1 when there is no handle to ask.
int TSQLConnection::ping() {
    if (!m_mysql)
        return -1;
    if (!Runner)
        return mysql_ping(m_mysql);
    // The work may outlive this call (the program ends while the server is silent): it writes into
    // what it shares with this call, never into this call's frame.
    auto result = std::make_shared<int>(-1);
    Runner([this, result] { *result = mysql_ping(m_mysql); });
    return *result;
}

void TSQLConnection::log(TDBEventType event, const QString& text) {
    if (OnLog && LogEvents.contains(event))
        OnLog(*this, event, text);
}

// With a handle, the library's last error is used and context is ignored, so this must be called
// before another library call replaces that error. Without a handle the error code is 0, which
// serverUnreachable counts as unreachable.
void TSQLConnection::raiseError(const QString& context) const {
    if (!m_mysql)
        throw EDatabaseError(context.isEmpty() ? QStringLiteral("数据库[%1]没有连接").arg(Name) : context);
    throw EDatabaseError(QString::fromUtf8(mysql_error(m_mysql)), mysql_errno(m_mysql));
}

namespace {

// A statement handed to the runner, with its answer. The runner's work may outlive the call that
// handed it over (the program ends while the statement is at a silent server): the work then still
// has its own text to send and its own place for the answer, which is freed here when nobody took it.
struct HandedStatement {
    QByteArray sql;
    TSQLConnection::Result result;
    // Once set, the caller owns the rows; freeing them here as well would free them twice.
    bool taken = false;
    ~HandedStatement() {
        if (!taken && result.rows)
            mysql_free_result(result.rows);
    }
};

} // namespace

TSQLConnection::Result TSQLConnection::execute(const QByteArray& sql) {
    if (!Runner)
        return executeHere(sql);
    auto statement = std::make_shared<HandedStatement>();
    statement->sql = sql;
    // The work holds its own share of statement, so its text and its place for the answer last as
    // long as either side needs them.
    Runner([this, statement] { statement->result = executeHere(statement->sql); });
    // Reached only when Runner returned normally. If it raised, taken stays false, and the last
    // holder to let go of statement frees any rows.
    statement->taken = true;
    return statement->result;
}

TSQLConnection::Result TSQLConnection::executeHere(const QByteArray& sql) {
    if (!m_mysql)
        raiseError();
    // The length is passed explicitly, so a zero byte inside the statement does not cut it short.
    if (mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        raiseError();
    Result result;
    result.rows = mysql_store_result(m_mysql);
    // A null result is normal for a statement such as UPDATE. If the statement has columns,
    // though, null means that fetching the rows failed.
    if (!result.rows && mysql_field_count(m_mysql) != 0)
        raiseError();
    // Read before the loop below, because moving to the next result replaces both numbers.
    result.affectedRows = qint64(mysql_affected_rows(m_mysql));
    result.insertId = qint64(mysql_insert_id(m_mysql));
    // A procedure call returns its result sets and then a status; all of them must be read before
    // the connection can take the next statement.
    int more;
    // mysql_next_result gives 0 for a further result, -1 when there are no more and a positive
    // number for an error.
    while ((more = mysql_next_result(m_mysql)) == 0) {
        if (MYSQL_RES* extra = mysql_store_result(m_mysql))
            mysql_free_result(extra);
    }
    // An error in a later result fails the whole call. The caller gets no Result then, so the
    // first rows are freed here.
    if (more > 0) {
        if (result.rows)
            mysql_free_result(result.rows);
        raiseError();
    }
    return result;
}

void TSQLConnection::executeDirect(const char* sql) {
    Result r = execute(QByteArray(sql));
    if (r.rows)
        mysql_free_result(r.rows);
}

QByteArray TSQLConnection::literal(const TParam& param) const {
    switch (param.type()) {
    case TParam::Type::Null:
        return QByteArrayLiteral("NULL");
    case TParam::Type::Integer:
        return QByteArray::number(param.integer());
    case TParam::Type::Float:
        // Seventeen significant digits bring back the same double when read again; 0.1 is sent as
        // 0.10000000000000001.
        return QByteArray::number(param.floating(), 'g', 17);
    case TParam::Type::Bytes:
        // The bytes 01 AB become X'01ab', which needs no escaping and no character set.
        return "X'" + param.bytes().toHex() + "'";
    case TParam::Type::Text:
    case TParam::Type::DateTime: {
        // Escaping needs the open handle, so a text or date-time parameter cannot be rendered on a
        // closed connection, while numbers, bytes and NULL can.
        if (!m_mysql)
            raiseError();
        const QByteArray raw =
            param.type() == TParam::Type::Text
                ? param.text().toUtf8()
                : param.dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        // Room for the worst case: each byte escaped to two, both quotes and the zero byte that
        // the library writes at the end.
        QByteArray out(raw.size() * 2 + 3, Qt::Uninitialized);
        out[0] = '\'';
        const unsigned long n = mysql_real_escape_string(m_mysql, out.data() + 1, raw.constData(),
                                                         static_cast<unsigned long>(raw.size()));
        // The closing quote replaces that zero byte. For a'b the library returns n = 4, so the
        // quote goes to index 5 and the literal is 6 bytes long.
        out[qsizetype(n) + 1] = '\'';
        out.truncate(qsizetype(n) + 2);
        return out;
    }
    }
    return QByteArrayLiteral("NULL");
}

QByteArray TSQLConnection::render(const TParsedSQL& parsed, const QList<TParam>& params) const {
    // One look-up table per statement: a list of thousands of placeholders stays linear.
    QHash<QString, const TParam*> byName;
    byName.reserve(params.size());
    // The table points into params, which outlives it. Folded names make :ID and :id the same
    // parameter.
    for (const TParam& p : params)
        byName.insert(p.name().toCaseFolded(), &p); // a later parameter of the same name wins
    QByteArray out;
    for (const TParsedSQL::Piece& piece : parsed.pieces) {
        if (!piece.isParam) {
            out += piece.text.toUtf8();
            continue;
        }
        // A placeholder without a matching parameter becomes NULL. With id = 5, the pieces "WHERE
        // id=" and id give "WHERE id=5".
        const TParam* value = byName.value(piece.text.toCaseFolded());
        out += value ? literal(*value) : QByteArrayLiteral("NULL");
    }
    return out;
}
