/*
 * Opens, uses and closes one MySQL connection through the MariaDB client library, with settings
 * from the object's fields and from an option file. Open() gives the library the fields first,
 * then the file's keys, then the TLS request gathered from them, connects, and checks that the
 * encryption asked for is really there. render() writes parameters into a statement's text, and
 * execute() runs a statement directly or through Runner. After a statement or a successful ping
 * the encryption is checked again, because the library can reconnect by itself. Failed connects
 * and statements raise EDatabaseError; a null m_mysql means closed.
 */
#include "erp/sql_connection.h"

#include "erp/library_path.h"

#include "app/app_logger.h"
#include "erp/option_file.h"
#include "erp/sql_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <climits>
#include <memory>

// The enum's value is the index, so the table must keep the order of TDBEventType. A value outside
// 0 to 7 comes back as its number, 8 as "8".
QString dbEventName(TDBEventType event) {
    static const char* const names[] = {"Custom", "Prepare",  "Execute",    "Fetch",
                                        "Commit", "RollBack", "ParamValue", "ActualSQL"};
    const int i = int(event);
    return i >= 0 && i < 8 ? QString::fromLatin1(names[i]) : QString::number(i);
}

TSQLConnection::TSQLConnection(const QString& name) : Name(name) {}

TSQLConnection::~TSQLConnection() {
    Close();
}

// Copies where to connect and as whom. An open link is not touched; the values count at the next
// Open(). The option file has to go along: Open() writes the host, port, database and user it
// ended up with back into the fields, but not the password or the TLS keys.
void TSQLConnection::copySettingsFrom(const TSQLConnection& other) {
    HostName = other.HostName;
    Port = other.Port;
    DatabaseName = other.DatabaseName;
    UserName = other.UserName;
    Password = other.Password;
    OptionFile = other.OptionFile;
    OptionFileMayBeAbsent = other.OptionFileMayBeAbsent;
    OptionGroup = other.OptionGroup;
}

// The counterpart of copySettingsFrom() for how the link behaves. AfterConnect, Runner and OnLog
// are copied by neither.
void TSQLConnection::copyLinkOptionsFrom(const TSQLConnection& other) {
    CharSet = other.CharSet;
    ConnectTimeout = other.ConnectTimeout;
    ReadTimeout = other.ReadTimeout;
    WriteTimeout = other.WriteTimeout;
    InitCommands = other.InitCommands;
}

// Has to run before Open(), which hands ReadTimeout and WriteTimeout to the library and passes
// over these two keys when it reads the file. A time-out the file does not give keeps its present
// value.
void TSQLConnection::applyOptionFileTimeouts() {
    if (const std::optional<int> read =
            optionFileSeconds(OptionFile, OptionGroup, QStringLiteral("read-timeout")))
        ReadTimeout = *read;
    if (const std::optional<int> write =
            optionFileSeconds(OptionFile, OptionGroup, QStringLiteral("write-timeout")))
        WriteTimeout = *write;
}

// Gives the last usable value of the key, or none. A missing file gives none, and a line that is
// bare, not a number or not above zero is passed over: 30 followed by a line with abc still gives
// 30.
std::optional<int> optionFileSeconds(const QString& optionFile, const QString& group, const QString& key) {
    if (optionFile.isEmpty() || !QFileInfo::exists(optionFile))
        return std::nullopt;
    // Brought to the form the entries' keys have, so that Read_Timeout finds read-timeout.
    const QString wanted = key.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    std::optional<int> found;
    for (const TOptionEntry& entry : readOptionFile(optionFile, group).entries) {
        if (entry.key != wanted || !entry.value)
            continue;
        bool ok = false;
        const int seconds = entry.value->trimmed().toInt(&ok);
        if (ok && seconds > 0)
            found = seconds;
    }
    return found;
}

// A verified fingerprint is reported alone, with no word on the CA or the host name. Without one,
// the text says for both whether they were checked, so an encrypted link to an unchecked server
// can be told apart in the log.
QString tlsDescription(const TTlsState& state) {
    if (!state.encrypted)
        return QStringLiteral("连接未加密");
    QString text = QStringLiteral("连接已加密（%1，%2），")
                       .arg(state.version.isEmpty() ? QStringLiteral("TLS") : state.version, state.cipher);
    if (state.fingerprintVerified)
        text += QStringLiteral("服务器证书的指纹已验证");
    else if (!state.chainVerified)
        text += QStringLiteral("服务器证书未验证");
    else
        text += QStringLiteral("服务器证书已按CA验证");
    if (!state.fingerprintVerified)
        text += state.nameVerified ? QStringLiteral("，证书上的主机名已验证")
                                   : QStringLiteral("，证书上的主机名未验证");
    return text;
}

namespace {

// The keys the client library knows besides the TLS ones, with the option each sets (its table
// for reading option files).
enum class KeyType { Text, Int, Size, Bool, Flag };
// The type decides how applyOptionEntries() reads the value and what it points the library to. The
// library takes an untyped pointer, so a wrong type here is not caught by the compiler and would
// be misread at run time.
struct LibraryKey {
    const char* name;
    mysql_option option;
    KeyType type;
};
// Several names may set one option, as host and servername do; the later line in the file then
// wins. Names must be written the way TOptionEntry gives its keys, in lower case with dashes, or
// they are never found.
const LibraryKey LibraryKeys[] = {
    {"port", MARIADB_OPT_PORT, KeyType::Int},
    {"socket", MARIADB_OPT_UNIXSOCKET, KeyType::Text},
    {"compress", MYSQL_OPT_COMPRESS, KeyType::Bool},
    {"password", MARIADB_OPT_PASSWORD, KeyType::Text},
    {"passwd", MARIADB_OPT_PASSWORD, KeyType::Text},
    {"pipe", MYSQL_OPT_NAMED_PIPE, KeyType::Bool},
    {"timeout", MYSQL_OPT_CONNECT_TIMEOUT, KeyType::Int},
    {"connect-timeout", MYSQL_OPT_CONNECT_TIMEOUT, KeyType::Int},
    {"user", MARIADB_OPT_USER, KeyType::Text},
    {"init-command", MYSQL_INIT_COMMAND, KeyType::Text},
    {"host", MARIADB_OPT_HOST, KeyType::Text},
    {"servername", MARIADB_OPT_HOST, KeyType::Text},
    {"database", MARIADB_OPT_SCHEMA, KeyType::Text},
    {"db", MARIADB_OPT_SCHEMA, KeyType::Text},
    {"debug", MARIADB_OPT_DEBUG, KeyType::Text},
    {"return-found-rows", MARIADB_OPT_FOUND_ROWS, KeyType::Flag},
    {"interactive-timeout", MARIADB_OPT_INTERACTIVE, KeyType::Flag},
    {"character-sets-dir", MYSQL_SET_CHARSET_DIR, KeyType::Text},
    {"default-character-set", MYSQL_SET_CHARSET_NAME, KeyType::Text},
    {"local-infile", MYSQL_OPT_LOCAL_INFILE, KeyType::Bool},
    {"max-allowed-packet", MYSQL_OPT_MAX_ALLOWED_PACKET, KeyType::Size},
    {"net-buffer-length", MYSQL_OPT_NET_BUFFER_LENGTH, KeyType::Size},
    {"protocol", MYSQL_OPT_PROTOCOL, KeyType::Int},
    {"shared-memory-base-name", MYSQL_SHARED_MEMORY_BASE_NAME, KeyType::Text},
    {"multi-results", MARIADB_OPT_MULTI_RESULTS, KeyType::Bool},
    {"multi-statements", MARIADB_OPT_MULTI_STATEMENTS, KeyType::Bool},
    {"multi-queries", MARIADB_OPT_MULTI_STATEMENTS, KeyType::Bool},
    {"secure-auth", MYSQL_SECURE_AUTH, KeyType::Bool},
    {"report-data-truncation", MYSQL_REPORT_DATA_TRUNCATION, KeyType::Bool},
    {"reconnect", MYSQL_OPT_RECONNECT, KeyType::Bool},
    {"plugin-dir", MYSQL_PLUGIN_DIR, KeyType::Text},
    {"default-auth", MYSQL_DEFAULT_AUTH, KeyType::Text},
    {"server-public-key", MYSQL_SERVER_PUBLIC_KEY, KeyType::Text},
    {"bind-address", MYSQL_OPT_BIND, KeyType::Text},
    {"restricted-auth", MARIADB_OPT_RESTRICTED_AUTH, KeyType::Text},
    {"zstd-compression-level", MYSQL_OPT_ZSTD_COMPRESSION_LEVEL, KeyType::Int},
};

// Where a connection goes, as the defaults and the option file say, for messages ("erp.mill.lan:33066").
struct Target {
    QString host;
    unsigned int port = 0;
    // An empty host is shown as localhost, and a port of 0, which means none was set, is left out.
    QString text() const {
        const QString name = host.isEmpty() ? QStringLiteral("localhost") : host;
        return port ? QStringLiteral("%1:%2").arg(name).arg(port) : name;
    }
};

// Keys the program reads itself (time-outs of statements, TSQLConnection and TfmDM).
bool programKey(const QString& key) {
    // Listed so that applyOptionEntries() does not report them as unknown; the library is not
    // given them.
    return key == QLatin1String("read-timeout") || key == QLatin1String("write-timeout") ||
           key == QLatin1String("stat-read-timeout");
}

const LibraryKey* libraryKey(const QString& key) {
    for (const LibraryKey& k : LibraryKeys)
        if (key == QLatin1String(k.name))
            return &k;
    return nullptr;
}

// The TLS keys, by their names and the library's other names.
enum class TlsKey {
    None,
    Ssl,
    Verify,
    Ca,
    CaPath,
    Cert,
    Key,
    Cipher,
    Crl,
    CrlPath,
    Passphrase,
    Version,
    Fp,
    FpList
};
// The prefix is changed first, tls-ca to ssl-ca, so the table needs just the ssl- spelling. A key
// that is not in it gives None and is then looked for among the library's other keys.
TlsKey tlsKey(QString key) {
    if (key.startsWith(QLatin1String("tls-")))
        key.replace(0, 4, QStringLiteral("ssl-"));
    static const QHash<QString, TlsKey> keys{
        {QStringLiteral("ssl"), TlsKey::Ssl},
        {QStringLiteral("ssl-enforce"), TlsKey::Ssl},
        {QStringLiteral("ssl-verify-server-cert"), TlsKey::Verify},
        {QStringLiteral("ssl-verify-peer"), TlsKey::Verify},
        {QStringLiteral("ssl-ca"), TlsKey::Ca},
        {QStringLiteral("ssl-capath"), TlsKey::CaPath},
        {QStringLiteral("ssl-cert"), TlsKey::Cert},
        {QStringLiteral("ssl-key"), TlsKey::Key},
        {QStringLiteral("ssl-cipher"), TlsKey::Cipher},
        {QStringLiteral("ssl-crl"), TlsKey::Crl},
        {QStringLiteral("ssl-crlpath"), TlsKey::CrlPath},
        {QStringLiteral("ssl-passphrase"), TlsKey::Passphrase},
        {QStringLiteral("ssl-version"), TlsKey::Version},
        {QStringLiteral("ssl-fp"), TlsKey::Fp},
        {QStringLiteral("ssl-fp-list"), TlsKey::FpList},
        {QStringLiteral("ssl-fplist"), TlsKey::FpList},
    };
    return keys.value(key, TlsKey::None);
}

// Decides whether a prefix such as skip- may be taken off. In skip-ssl it may, as ssl is a yes/no
// key; skip-port stays whole and is reported as unknown.
bool isBoolKey(const QString& key) {
    const TlsKey tls = tlsKey(key);
    if (tls == TlsKey::Ssl || tls == TlsKey::Verify)
        return true;
    const LibraryKey* k = libraryKey(key);
    return k && k->type == KeyType::Bool;
}

QString lineMessage(const TOptionEntry& entry, const QString& text) {
    return QStringLiteral("连接设置文件%1第%2行：%3")
        .arg(QDir::toNativeSeparators(entry.file))
        .arg(entry.line)
        .arg(text);
}

// Hands the file's keys to the client library and collects the TLS ones into tls; keys nobody knows
// go to unknown. Raises EDatabaseError for a value that cannot be read.
void applyOptionEntries(MYSQL* mysql, const QList<TOptionEntry>& entries, TTlsRequest& tls,
                        QStringList& unknown, Target& target) {
    // A copy, because the prefix handling rewrites the key and the value. Entries are applied in
    // file order, which is what makes a later line win.
    for (TOptionEntry entry : entries) {
        // "skip-", "disable-" and "enable-" before a yes/no key, as the mariadb client reads them.
        for (const char* prefix : {"skip-", "disable-", "enable-"}) {
            const QLatin1String p(prefix);
            if (entry.key.startsWith(p) && isBoolKey(entry.key.mid(p.size()))) {
                entry.key = entry.key.mid(p.size());
                // The prefix decides and any value on the line is dropped: skip-ssl=1 still means
                // ssl=0.
                entry.value = QByteArray(p == QLatin1String("enable-") ? "1" : "0");
                break;
            }
        }
        // A bare key counts as yes, so when optionBool() gives none there is a value, and the
        // message may read *entry.value.
        const auto yesNo = [&]() {
            const std::optional<bool> v = optionBool(entry.value);
            if (!v)
                throw EDatabaseError(
                    lineMessage(entry, QStringLiteral("%1的值“%2”无法识别，应为1、ON、TRUE或0、OFF、FALSE")
                                           .arg(entry.key, QString::fromUtf8(*entry.value))));
            return *v;
        };
        // A bare key and an empty value look the same from here on; entry.value still tells them
        // apart for the takesValue check.
        const QByteArray value = entry.value.value_or(QByteArray());
        // A file or folder the client library opens: checked here, so that a file that cannot be
        // read is named as such, and handed on in a form the library opens whole (erp/library_path.h).
        const auto pathValue = [&](bool folder) {
            // An empty value names no file, so there is nothing to check; it goes on as it is and
            // clears the setting.
            if (value.isEmpty())
                return value;
            const QString path = QString::fromUtf8(value);
            const QString shown = QDir::toNativeSeparators(path);
            if (folder) {
                if (!QFileInfo(path).isDir())
                    throw EDatabaseError(
                        lineMessage(entry, QStringLiteral("%1所指的文件夹%2不存在").arg(entry.key, shown)));
            } else {
                // Opened and not just looked up, so that missing read rights show here as well.
                // The file is closed again at the end of the block.
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw EDatabaseError(lineMessage(entry, QStringLiteral("%1所指的文件%2无法读取：%3")
                                                                .arg(entry.key, shown, file.errorString())));
            }
            QString why;
            const QByteArray name = clientLibraryPath(path, why);
            // An empty name means the path cannot be handed on, with the reason in why. It has to
            // be refused here, since an empty value further down would count as a cleared setting.
            if (name.isEmpty())
                throw EDatabaseError(lineMessage(
                    entry, QStringLiteral("%1所指的%2无法交给MySQL客户端库：%3").arg(entry.key, shown, why)));
            return name;
        };
        const TlsKey tlsKind = tlsKey(entry.key);
        const LibraryKey* k = libraryKey(entry.key);
        // True for the keys that mean nothing without a value. A bare ssl-ca is therefore an
        // error, while "ssl-ca=" has a value, an empty one, and passes.
        const bool takesValue =
            (tlsKind != TlsKey::None && tlsKind != TlsKey::Ssl && tlsKind != TlsKey::Verify) ||
            (k && k->type != KeyType::Bool && k->type != KeyType::Flag);
        if (takesValue && !entry.value)
            throw EDatabaseError(lineMessage(entry, QStringLiteral("%1后面缺少“=值”").arg(entry.key)));
        if (tlsKind != TlsKey::None) {
            // A file key implies TLS; an empty one removes that file, as for the mariadb client.
            switch (tlsKind) {
            case TlsKey::Ssl:
                // The order of lines matters: ssl=0 after ssl-ca turns TLS off, but ssl-ca after
                // ssl=0 turns it on again.
                tls.enabled = yesNo();
                break;
            case TlsKey::Verify:
                tls.verifyName = yesNo();
                break;
            case TlsKey::Ca:
                tls.ca = pathValue(false);
                tls.enabled = true;
                break;
            case TlsKey::CaPath:
                tls.caPath = pathValue(true);
                tls.enabled = true;
                break;
            case TlsKey::Cert:
                tls.cert = pathValue(false);
                tls.enabled = true;
                break;
            case TlsKey::Key:
                tls.key = pathValue(false);
                tls.enabled = true;
                break;
            case TlsKey::Cipher:
                tls.cipher = value;
                tls.enabled = true;
                break;
            case TlsKey::Crl:
                tls.crl = pathValue(false);
                tls.enabled = true;
                break;
            case TlsKey::CrlPath:
                tls.crlPath = pathValue(true);
                tls.enabled = true;
                break;
            case TlsKey::Passphrase:
                // A passphrase or a TLS version does not ask for TLS by itself; applyTls() leaves
                // both out when no other key has turned it on.
                tls.passphrase = value;
                break;
            case TlsKey::Version:
                tls.version = value;
                break;
            case TlsKey::Fp:
                tls.fingerprint = value;
                tls.enabled = true;
                break;
            case TlsKey::FpList:
                tls.fingerprintList = value;
                tls.enabled = true;
                break;
            case TlsKey::None:
                break;
            }
            continue;
        }
        if (programKey(entry.key))
            continue;
        if (!k) {
            // Collected and not raised, so that a file shared with other programs can hold keys
            // meant for them; Open() logs the names.
            unknown << entry.key;
            continue;
        }
        switch (k->type) {
        case KeyType::Text:
            // An empty value clears the setting, as the client library does; an empty start-up
            // statement or debug trace is no setting at all.
            if (value.isEmpty() && (k->option == MYSQL_INIT_COMMAND || k->option == MARIADB_OPT_DEBUG))
                break;
            if (k->option == MYSQL_PLUGIN_DIR || k->option == MYSQL_SET_CHARSET_DIR ||
                k->option == MYSQL_SERVER_PUBLIC_KEY) {
                // The plugin and character set keys name folders, the public key a file, and each
                // is checked as such.
                const QByteArray name = pathValue(k->option != MYSQL_SERVER_PUBLIC_KEY);
                mysql_optionsv(mysql, k->option, name.isEmpty() ? nullptr : name.constData());
                break;
            }
            mysql_optionsv(mysql, k->option, value.isEmpty() ? nullptr : value.constData());
            if (k->option == MARIADB_OPT_HOST)
                target.host = QString::fromUtf8(value);
            break;
        case KeyType::Int:
        case KeyType::Size: {
            bool ok = false;
            qlonglong n = value.trimmed().toLongLong(&ok);
            // The protocol by its name, as the mariadb client takes it.
            if (!ok && k->option == MYSQL_OPT_PROTOCOL) {
                static const QList<QByteArray> names{"tcp", "socket", "pipe", "memory"};
                // indexOf() gives -1 for a name not in the list, so adding 1 turns it into 0,
                // which counts as a failure. tcp becomes 1, socket 2, pipe 3 and memory 4, the
                // library's own numbers, so the order of the list must stay.
                n = names.indexOf(value.trimmed().toLower()) + 1;
                ok = n > 0;
            }
            // An Int goes on as an unsigned int, so a number above INT_MAX is refused and not cut
            // short. Sizes are plain numbers too: 16777216 is taken, 16M does not parse and
            // raises.
            if (!ok || n < 0 || (k->type == KeyType::Int && n > INT_MAX))
                throw EDatabaseError(lineMessage(
                    entry,
                    QStringLiteral("%1的值“%2”不是非负整数").arg(entry.key, QString::fromUtf8(value))));
            if (k->type == KeyType::Int) {
                const unsigned int v = unsigned(n);
                mysql_optionsv(mysql, k->option, &v);
                if (k->option == MARIADB_OPT_PORT)
                    target.port = v;
            } else {
                // The library reads the size options through a size_t pointer, so they need a
                // variable of that width.
                const size_t v = size_t(n);
                mysql_optionsv(mysql, k->option, &v);
            }
            break;
        }
        case KeyType::Bool: {
            // Read before the special cases below, so that a value that is neither yes nor no
            // raises for each of these keys, also where the option is then not set.
            const bool on = yesNo();
            // The library turns these on whatever the value it is given.
            if (!on && (k->option == MYSQL_OPT_NAMED_PIPE || k->option == MYSQL_OPT_COMPRESS))
                break;
            if (k->option == MYSQL_OPT_LOCAL_INFILE) { // read as an unsigned int
                const unsigned int v = on ? 1 : 0;
                mysql_optionsv(mysql, k->option, &v);
                break;
            }
            // my_bool is a single byte. local-infile is handled apart because the library would
            // read past a single byte there.
            const my_bool v = on ? 1 : 0;
            mysql_optionsv(mysql, k->option, &v);
            break;
        }
        case KeyType::Flag:
            // There is no value to pass: the key's presence alone switches the option on.
            mysql_optionsv(mysql, k->option, nullptr);
            break;
        }
    }
    // Checking the name without TLS would mean nothing: asking for it asks for TLS.
    if (tls.verifyName)
        tls.enabled = true;
}

// Called once, after the whole file has been read, because a later line can still change whether
// TLS is wanted. Both switches are sent even when they are off, so that the library's own defaults
// do not decide.
void applyTls(MYSQL* mysql, const TTlsRequest& tls) {
    const my_bool enforce = tls.enabled ? 1 : 0;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
    const my_bool verify = tls.enabled && tls.verifyName ? 1 : 0;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (!tls.enabled)
        return;
    // Passes on just what was given; an empty value leaves the library's default in place.
    const auto text = [mysql](mysql_option option, const QByteArray& value) {
        if (!value.isEmpty())
            mysql_optionsv(mysql, option, value.constData());
    };
    text(MYSQL_OPT_SSL_CA, tls.ca);
    text(MYSQL_OPT_SSL_CAPATH, tls.caPath);
    text(MYSQL_OPT_SSL_CERT, tls.cert);
    text(MYSQL_OPT_SSL_KEY, tls.key);
    text(MYSQL_OPT_SSL_CIPHER, tls.cipher);
    text(MYSQL_OPT_SSL_CRL, tls.crl);
    text(MYSQL_OPT_SSL_CRLPATH, tls.crlPath);
    text(MARIADB_OPT_TLS_PASSPHRASE, tls.passphrase);
    text(MARIADB_OPT_TLS_VERSION, tls.version);
    text(MARIADB_OPT_TLS_PEER_FP, tls.fingerprint);
    text(MARIADB_OPT_TLS_PEER_FP_LIST, tls.fingerprintList);
}

// The client library's text made plain for what was asked of the connection's encryption.
QString connectFailure(const QString& server, const TTlsRequest& tls, const QString& libraryText,
                       unsigned int code) {
    // The library reports different TLS failures under this one code, so its English text decides
    // which explanation is given, and a text that matches neither phrase gets the general one. The
    // library's own words follow in brackets, so the cause can be seen even then.
    if (code == CR_SSL_CONNECTION_ERROR && tls.enabled) {
        QString text;
        if (libraryText.contains(QLatin1String("does not support")))
            text = QStringLiteral(
                       "服务器%1不提供加密连接（TLS），而连接设置文件要求加密连接；没有以未加密方式连接")
                       .arg(server);
        else if (libraryText.contains(QLatin1String("Validation of SSL server certificate failed")))
            text = QStringLiteral("服务器%1的证书不是为这个主机名签发的（ssl-verify-server-"
                                  "cert要求证书上的名称与主机名一致），连接已拒绝")
                       .arg(server);
        else
            text =
                QStringLiteral("与服务器%1的加密连接（TLS）没有建立：服务器证书没有通过验证（不是ssl-ca/"
                               "ssl-capath所给的CA签发的，或已失效），或客户端证书、密钥不可用，连接已拒绝")
                    .arg(server);
        return text + QStringLiteral("（客户端库：%1）").arg(libraryText);
    }
    // A server refuses an account that requires TLS with the same code as a wrong password. The
    // hint is therefore added to the library's text and does not replace it.
    if (code == ER_ACCESS_DENIED_ERROR && !tls.enabled)
        return libraryText + QStringLiteral("（连接未加密；若服务器要求此账号使用加密连接（REQUIRE SSL），"
                                            "请在连接设置文件中设置ssl-ca或ssl）");
    return libraryText;
}

} // namespace

// Does nothing when already open. The handle stays in a local variable until the link has passed
// the encryption check, so a failure on the way leaves the object closed; each exit before that
// point has to close the handle itself.
void TSQLConnection::Open() {
    if (m_mysql)
        return;
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql)
        throw EDatabaseError(QStringLiteral("MySQL客户端库初始化失败"));

    // Kept in variables so that the UTF-8 bytes live as long as the pointers taken from them
    // below.
    const QByteArray host = HostName.toUtf8();
    const QByteArray user = UserName.toUtf8();
    const QByteArray password = Password.toUtf8();
    const QByteArray database = DatabaseName.toUtf8();
    const QByteArray charset = CharSet.toUtf8();
    const unsigned int port = unsigned(Port);

    // The defaults go in first, the option file's keys after them, so the file wins.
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
    // Zero or less sends nothing and leaves the library's own time-out; the same holds for the two
    // below.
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
    // Each call adds a statement and replaces none. The library runs them in this order at connect
    // and again when it reconnects; an init-command from the file comes after these.
    for (const QString& command : InitCommands)
        mysql_optionsv(mysql, MYSQL_INIT_COMMAND, command.toUtf8().constData());

    // The file is read here and not by the client library: the library would apply its keys at
    // connect time over anything set before, and it reads "ssl-verify-server-cert=ON" as off.
    TTlsRequest tls;
    QStringList unknown;
    // Starts from the fields and is overwritten by the file's host and port keys, so that error
    // messages name the server really tried.
    Target target{HostName, port};
    // A file that was asked for and is not there is an error: connecting with the built-in settings
    // instead would go to another server, or fail with a text that does not name the file.
    if (!OptionFile.isEmpty() && !OptionFileMayBeAbsent && !QFileInfo::exists(OptionFile)) {
        mysql_close(mysql);
        throw EDatabaseError(
            QStringLiteral("连接设置文件%1不存在或无法访问").arg(QDir::toNativeSeparators(OptionFile)));
    }
    if (!OptionFile.isEmpty() && QFileInfo::exists(OptionFile)) {
        const TOptionFileContent content = readOptionFile(OptionFile, OptionGroup);
        try {
            // Raised inside the try block so that the handler below frees the handle for this
            // failure as well.
            if (!content.error.isEmpty())
                throw EDatabaseError(content.error);
            applyOptionEntries(mysql, content.entries, tls, unknown, target);
        } catch (...) {
            mysql_close(mysql);
            throw;
        }
    }
    if (!unknown.isEmpty())
        AppLog().InfoFmt(QStringLiteral("数据库[%s]的连接设置文件中有客户端库不认识的设置，已忽略：%s"), Name,
                         unknown.join(QStringLiteral("、")));
    applyTls(mysql, tls);
    // Named before the connect: a failed one takes the options with it.
    const QString server = target.text();

    // The null arguments leave the host, user, password and database to the options set above.
    // CLIENT_MULTI_RESULTS tells the server that this client can take the several results of a
    // procedure call, which executeHere() reads.
    if (!mysql_real_connect(mysql, nullptr, nullptr, nullptr, nullptr, 0, nullptr, CLIENT_MULTI_RESULTS)) {
        // Code and text are read before mysql_close(), which frees the handle that holds them.
        const unsigned int code = mysql_errno(mysql);
        const QString message = connectFailure(server, tls, QString::fromUtf8(mysql_error(mysql)), code);
        mysql_close(mysql);
        if (tls.enabled)
            AppLog().ErrorFmt(QStringLiteral("数据库[%s]连接失败：%s"), Name, message);
        throw EDatabaseError(message, code);
    }

    TTlsState state;
    // A null cipher means the link is not encrypted, and state then keeps its defaults.
    if (const char* cipher = mysql_get_ssl_cipher(mysql)) {
        state.encrypted = true;
        state.cipher = QString::fromUtf8(cipher);
        const char* version = nullptr;
        if (mariadb_get_infov(mysql, MARIADB_CONNECTION_TLS_VERSION, &version) == 0 && version)
            state.version = QString::fromUtf8(version);
        my_bool verify = 0;
        // Asked back from the library, so the state shows the setting the connection holds and not
        // just the one requested.
        mysql_get_optionv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        state.nameVerified = verify != 0;
        state.chainVerified = tls.verifiesChain();
        state.fingerprintVerified = tls.verifiesFingerprint();
    }
    // Without a check of the server's name the client library falls back to an unencrypted
    // connection when the server offers no TLS (the password itself is not sent in that exchange).
    if (tls.enabled && !state.encrypted) {
        const QString message =
            QStringLiteral("服务器%1不提供加密连接（TLS），而连接设置文件要求加密连接；未加密的连接已断开")
                .arg(server);
        mysql_close(mysql);
        AppLog().ErrorFmt(QStringLiteral("数据库[%s]连接失败：%s"), Name, message);
        throw EDatabaseError(message, CR_SSL_CONNECTION_ERROR);
    }
    // From here on the object owns the handle and Close() frees it.
    m_mysql = mysql;
    m_tls = state;
    m_tlsRequired = tls.enabled;
    // What the option file decided, for the log and for copies of these settings.
    if (mysql->host)
        HostName = QString::fromUtf8(mysql->host);
    if (mysql->port)
        Port = int(mysql->port);
    if (mysql->db)
        DatabaseName = QString::fromUtf8(mysql->db);
    if (mysql->user)
        UserName = QString::fromUtf8(mysql->user);
    AppLog().InfoFmt(QStringLiteral("数据库[%s]已连接%s:%s，%s"), Name, HostName, QString::number(Port),
                     tlsDescription(state));

    // Runs with m_mysql already set, so the callback can use the connection for statements. If it
    // throws, the link is closed again: Open() either completes or leaves the object closed.
    if (AfterConnect) {
        try {
            AfterConnect(*this);
        } catch (...) {
            Close();
            throw;
        }
    }
}

// May be called when already closed. The TLS state is reset with the handle, so a closed object
// does not go on describing its former link.
void TSQLConnection::Close() {
    if (!m_mysql)
        return;
    mysql_close(m_mysql);
    m_mysql = nullptr;
    m_tls = TTlsState();
    m_tlsRequired = false;
}

// Moves an open link from one object to the other without reconnecting. Taking over from a closed
// one leaves this one closed too. The password, option file and time-outs stay as they were here.
void TSQLConnection::takeOver(TSQLConnection& other) {
    // Without this test Close() would end the very link that is to be kept.
    if (&other == this)
        return;
    // Its own link has to go first, or its handle would be overwritten and never freed.
    Close();
    m_mysql = other.m_mysql;
    m_tls = other.m_tls;
    m_tlsRequired = other.m_tlsRequired;
    // Exactly one object may own the handle; left in both, it would be closed twice.
    other.m_mysql = nullptr;
    other.m_tls = TTlsState();
    other.m_tlsRequired = false;
    HostName = other.HostName;
    Port = other.Port;
    DatabaseName = other.DatabaseName;
    UserName = other.UserName;
}

// Gives 0 without a connection. The number changes when the library reconnects, so it has to be
// asked for again and not kept.
unsigned long TSQLConnection::threadId() const {
    return m_mysql ? mysql_thread_id(m_mysql) : 0;
}

int TSQLConnection::ping() {
    if (!m_mysql)
        return -1;
    if (!Runner)
        return pingHere();
    // The work may outlive this call (the program ends while the server is silent): it writes into
    // what it shares with this call, never into this call's frame.
    auto result = std::make_shared<int>(-1);
    // Should Runner return before the work is done, the -1 set above is the answer, and the ping
    // counts as failed.
    Runner([this, result] { *result = pingHere(); });
    return *result;
}

// The encryption is checked just after a good ping, since that ping may have reconnected. If it is
// lost, the link has been closed and the ping counts as failed.
int TSQLConnection::pingHere() {
    if (!m_mysql)
        return -1;
    const int result = mysql_ping(m_mysql);
    return result == 0 && encryptionLost() ? -1 : result;
}

// Returns true exactly when it has closed the connection, so after a true the caller must not
// touch m_mysql again.
bool TSQLConnection::encryptionLost() {
    // The client library reconnects by itself with the options of the first connect; without a check
    // of the server's name it then takes an unencrypted connection from a server that offers no TLS.
    if (!m_mysql || !m_tlsRequired || mysql_get_ssl_cipher(m_mysql))
        return false;
    AppLog().ErrorFmt(
        QStringLiteral("数据库[%s]重新连接后连接未加密，而连接设置文件要求加密连接：连接已断开"), Name);
    Close();
    return true;
}

void TSQLConnection::log(TDBEventType event, const QString& text) {
    // Both are needed: a receiver, and the event being among those chosen in LogEvents.
    if (OnLog && LogEvents.contains(event))
        OnLog(*this, event, text);
}

// Does not return. With a connection it reports the library's last error, so no other statement
// may run between the failure and this call. The context text is used just when there is no
// connection.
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
    bool taken = false;
    // Runs when the last holder lets go, the caller or the runner's work, whichever is later.
    // Result does not free its rows itself, so without this an answer nobody took would leak.
    ~HandedStatement() {
        if (!taken && result.rows)
            mysql_free_result(result.rows);
    }
};

} // namespace

// The caller gets result.rows and has to free them; they are null for a statement that returns no
// rows.
TSQLConnection::Result TSQLConnection::execute(const QByteArray& sql) {
    if (!Runner)
        return executeHere(sql);
    auto statement = std::make_shared<HandedStatement>();
    statement->sql = sql;
    Runner([this, statement] { statement->result = executeHere(statement->sql); });
    // Marks the rows as the caller's. Without it the destructor would free them while the returned
    // copy still points to them.
    statement->taken = true;
    return statement->result;
}

TSQLConnection::Result TSQLConnection::executeHere(const QByteArray& sql) {
    if (!m_mysql)
        raiseError();
    const int failed = mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size()));
    // Asked before looking at failed, because the library may have reconnected during the query.
    // By then the connection is closed and its error text gone, so the message is given here and
    // not through raiseError().
    if (encryptionLost())
        throw EDatabaseError(
            QStringLiteral("数据库[%1]重新连接后连接未加密，而连接设置文件要求加密连接：连接已断开")
                .arg(Name),
            CR_SSL_CONNECTION_ERROR);
    if (failed != 0)
        raiseError();
    Result result;
    // The whole result is fetched to this side at once. No rows and no columns is normal, for an
    // UPDATE say; no rows although there are columns means the fetch failed.
    result.rows = mysql_store_result(m_mysql);
    if (!result.rows && mysql_field_count(m_mysql) != 0)
        raiseError();
    // Both numbers are taken now, since reading a further result below would overwrite them.
    result.affectedRows = qint64(mysql_affected_rows(m_mysql));
    result.insertId = qint64(mysql_insert_id(m_mysql));
    // A procedure call returns its result sets and then a status; all of them must be read before
    // the connection can take the next statement.
    int more;
    // 0 means another result is ready, -1 that there are no more, and a number above 0 an error.
    // The first result goes to the caller; the later ones are read and dropped.
    while ((more = mysql_next_result(m_mysql)) == 0) {
        if (MYSQL_RES* extra = mysql_store_result(m_mysql))
            mysql_free_result(extra);
    }
    if (more > 0) {
        // Freed by hand, as raiseError() throws and the caller never sees this result.
        if (result.rows)
            mysql_free_result(result.rows);
        raiseError();
    }
    return result;
}

// For statements whose rows are of no interest; what they return is freed at once. Errors are
// raised as in execute().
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
        // 17 significant digits bring a double back unchanged; 0.1 is written as
        // 0.10000000000000001.
        return QByteArray::number(param.floating(), 'g', 17);
    case TParam::Type::Bytes:
        // Hex digits need no escaping and do not depend on a character set: the bytes 41 and 42
        // become X'4142'.
        return "X'" + param.bytes().toHex() + "'";
    case TParam::Type::Text:
    case TParam::Type::DateTime: {
        // Escaping follows the connection's character set, so text and dates need an open link;
        // the types above do not.
        if (!m_mysql)
            raiseError();
        const QByteArray raw =
            param.type() == TParam::Type::Text
                ? param.text().toUtf8()
                : param.dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        // Room for the worst case, two bytes for each one, plus two quotes and the zero the
        // library writes at the end. For the 3 bytes of O'K that is 9; n is then 4, the closing
        // quote goes to index 5 and 6 bytes remain.
        QByteArray out(raw.size() * 2 + 3, Qt::Uninitialized);
        out[0] = '\'';
        const unsigned long n = mysql_real_escape_string(m_mysql, out.data() + 1, raw.constData(),
                                                         static_cast<unsigned long>(raw.size()));
        out[qsizetype(n) + 1] = '\'';
        out.truncate(qsizetype(n) + 2);
        return out;
    }
    }
    return QByteArrayLiteral("NULL");
}

// Joins the pieces of the parsed statement, with each placeholder replaced by its value as SQL
// text. A placeholder without a parameter of its name becomes NULL and raises nothing.
QByteArray TSQLConnection::render(const TParsedSQL& parsed, const QList<TParam>& params) const {
    // One look-up table per statement: a list of thousands of placeholders stays linear.
    QHash<QString, const TParam*> byName;
    // The table holds pointers into params, which the caller keeps alive and unchanged until this
    // returns.
    byName.reserve(params.size());
    for (const TParam& p : params)
        byName.insert(p.name().toCaseFolded(), &p); // a later parameter of the same name wins
    QByteArray out;
    for (const TParsedSQL::Piece& piece : parsed.pieces) {
        if (!piece.isParam) {
            out += piece.text.toUtf8();
            continue;
        }
        // Folded the same way as when the table was filled, so Code and code are one parameter.
        const TParam* value = byName.value(piece.text.toCaseFolded());
        out += value ? literal(*value) : QByteArrayLiteral("NULL");
    }
    return out;
}
