#pragma once

#include "erp/sql_params.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct st_mysql;
struct st_mysql_res;
class TSQLTransaction;

// Events a connection reports to its log handler, numbered as the log shows them.
enum class TDBEventType {
    detCustom,
    detPrepare,
    detExecute,
    detFetch,
    detCommit,
    detRollBack,
    detParamValue,
    detActualSQL
};

// "Custom", "Prepare", "Execute", "Fetch", "Commit", "RollBack", "ParamValue", "ActualSQL".
QString dbEventName(TDBEventType event);

// A positive number of seconds under key (either spelling, "-" or "_") in the option file's client
// groups or in group, the later line winning (see readOptionFile); none when the file, the key or a
// usable value is missing.
std::optional<int> optionFileSeconds(const QString& optionFile, const QString& group, const QString& key);

// What an option file asks of a connection's encryption, its keys read as the mariadb client of the
// same client library reads them (the library itself takes "ssl-verify-server-cert=ON" for off and
// does not know "ssl"):
//   ssl, ssl=1/ON/TRUE            TLS, the server's certificate not checked
//   ssl-ca=FILE, ssl-capath=DIR   TLS, the certificate's chain checked against that CA
//   ssl-cert=FILE, ssl-key=FILE   TLS with a client certificate (ssl-passphrase for its key)
//   ssl-verify-server-cert        TLS, the chain checked (against ssl-ca, else the system's CAs)
//                                 and the server's name in the certificate against the host
//   ssl=0/OFF/FALSE, skip-ssl     no TLS (unless another line later asks for it)
// ssl-cipher, ssl-crl, ssl-crlpath, tls-version, ssl-fp and ssl-fplist are passed on; tls-* and
// ssl-enforce are the client library's other names for the same keys.
struct TTlsRequest {
    bool enabled = false;
    bool verifyName = false;
    QByteArray ca, caPath, cert, key, cipher, crl, crlPath, version, fingerprint, fingerprintList;
    QByteArray passphrase; // never logged
    // The server's certificate is checked against a CA (given, or the system's).
    bool verifiesChain() const { return !ca.isEmpty() || !caPath.isEmpty() || verifyName; }
    bool verifiesFingerprint() const { return !fingerprint.isEmpty() || !fingerprintList.isEmpty(); }
};

// What an open connection is, for the log.
struct TTlsState {
    bool encrypted = false;
    QString version; // "TLSv1.3"
    QString cipher;  // "TLS_AES_256_GCM_SHA384"
    bool chainVerified = false;
    bool nameVerified = false;
    bool fingerprintVerified = false;
};
// One line for the log: whether the connection is encrypted, how, and what was verified.
QString tlsDescription(const TTlsState& state);

// One connection to a MySQL/MariaDB server through the MariaDB client library.
//
// Where to connect comes from the fields below, which an option file may override: when OptionFile
// names an existing file, its client groups and the group OptionGroup are read at connect time (the
// MySQL option-file convention, see readOptionFile) and each key is handed to the client library, so
// host, port, account and password of a deployment live in that file and never pass through the
// program's settings or log. The TLS keys are read as TTlsRequest says; TLS asked for and not had
// fails the connect, and every connect logs whether the connection is encrypted and verified.
//
// One thread at a time uses a connection.
class TSQLConnection {
public:
    explicit TSQLConnection(const QString& name = QString());
    ~TSQLConnection();

    TSQLConnection(const TSQLConnection&) = delete;
    TSQLConnection& operator=(const TSQLConnection&) = delete;

    QString Name;           // the component name used in messages ("ErpDB")
    QString HostName;       // default host
    int Port = 3306;        // default port
    QString DatabaseName;   // default database
    QString UserName;       // default account
    QString Password;       // default password; normally empty, the option file holds it
    QString CharSet;        // empty: the client library's default
    int ConnectTimeout = 0; // seconds; 0: the client library's default
    int ReadTimeout = 0;    // seconds for each read from the server; 0: the client library's default
    int WriteTimeout = 0;   // seconds for each write to the server; 0: the client library's default
    QString OptionFile;
    // The option file is the default place, where a station may have none: then the fields above
    // are used. Otherwise a named file that is not there fails the connect.
    bool OptionFileMayBeAbsent = false;
    QString OptionGroup;
    // Statements run at every connect and every reconnect of the client library (session settings).
    QStringList InitCommands;

    // Where the statements and pings of this connection run: given the network work, it carries it
    // out (on the thread that owns the connection) and returns when it is done. Empty: on the calling
    // thread.
    std::function<void(const std::function<void()>& work)> Runner;

    // The transaction that queries on this connection use unless given another one.
    TSQLTransaction* Transaction = nullptr;
    // Runs on the connecting thread right after the connection is open; an error in it fails Open.
    std::function<void(TSQLConnection&)> AfterConnect;
    // Receives the events listed in LogEvents, on the thread that caused them.
    std::function<void(TSQLConnection&, TDBEventType, const QString&)> OnLog;
    QSet<TDBEventType> LogEvents;

    // Copies where to connect (host, port, database, account, password and the option file),
    // nothing else.
    void copySettingsFrom(const TSQLConnection& other);
    // Takes "read-timeout" and "write-timeout" (seconds) from the option file's [client] group and
    // OptionGroup, the later line winning, as the client library does for "connect-timeout" (which
    // it reads itself). Missing or unreadable values leave the fields as they are.
    void applyOptionFileTimeouts();
    // Copies how to connect: character set, time-outs and the session's start-up statements.
    void copyLinkOptionsFrom(const TSQLConnection& other);

    // Connects; raises EDatabaseError with the client library's message on failure.
    void Open();
    void Close();
    bool Connected() const { return m_mysql != nullptr; }
    // Closes this connection and takes over the open handle of other (opened on another thread,
    // which no longer uses it), with what the option file decided for it; other is left closed.
    void takeOver(TSQLConnection& other);

    // Encryption of the open connection (all false when closed).
    TTlsState tlsState() const { return m_tls; }

    // The client library's handle while connected, else nullptr.
    st_mysql* Handle() const { return m_mysql; }
    // The server's id of this session (changes when the library reconnects).
    unsigned long threadId() const;
    // The client library's ping (reconnects when that option is on); its result. -1, and the
    // connection closed, when a reconnect left a connection that was to be encrypted unencrypted.
    int ping();

    // Reports an event to OnLog when it is one of LogEvents.
    void log(TDBEventType event, const QString& text);

    // What one statement left behind.
    struct Result {
        st_mysql_res* rows = nullptr; // the first result set, owned by the caller; nullptr when none
        qint64 affectedRows = 0;
        qint64 insertId = 0;
    };
    // Sends one statement exactly as given and reads every result it produces, keeping the first
    // result set. Raises EDatabaseError on failure.
    Result execute(const QByteArray& sql);
    // The statement itself, on the calling thread (what execute hands to Runner).
    Result executeHere(const QByteArray& sql);
    // Like execute, but for statements without a result (transaction control).
    void executeDirect(const char* sql);

    // The statement with each parameter replaced by a literal: text escaped by the client library
    // for this connection's character set, bytes as a hexadecimal literal, numbers in decimal.
    QByteArray render(const TParsedSQL& parsed, const QList<TParam>& params) const;
    QByteArray literal(const TParam& param) const;

private:
    [[noreturn]] void raiseError(const QString& context = QString()) const;

    // The ping itself, on the calling thread.
    int pingHere();
    // True, and the connection closed, when TLS was asked for and the client library's own reconnect
    // has left the connection unencrypted.
    bool encryptionLost();

    st_mysql* m_mysql = nullptr;
    TTlsState m_tls;
    bool m_tlsRequired = false;
};
