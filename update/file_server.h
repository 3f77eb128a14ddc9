#pragma once

#include "update/release_signature.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TSQLConnection;

// One row of the software library's directory, as cached.
struct TFileEntry {
    qint32 fid = 0;
    QString fname;
    QString target_os;
    QString fversion;
};

// Percentage of a transfer; -1 when it has finished (also after a failure). May be empty.
using TProgressCallback = std::function<void(int percent)>;

// The caller's decision on a downloaded release before it takes the file's place: empty to accept
// it, else the reason for refusing it. May be empty.
using TReleaseCheck = std::function<QString(const TReleaseManifest& release)>;

// Where the software library is: deployment values, like the ERP connection. The connection reads
// them from the option file optionFile(), group [tubrika-softlib] (host, port, user, password, the
// TLS keys, ...; see TSQLConnection); the defaults below apply without it. Never in the program's
// settings or log.
namespace SoftLibConnection {
inline const QString DefaultHost = QStringLiteral("127.0.0.1");
inline constexpr int DefaultPort = 33306;
inline const QString Database = QStringLiteral("software_lib");
inline const QString CharSet = QStringLiteral("utf8");
inline const QString OptionGroup = QStringLiteral("tubrika-softlib");
inline constexpr char OptionFileVariable[] = "TUBRIKA_SOFTLIB_CNF";
inline constexpr int ConnectTimeoutSeconds = 10;
// Reads and writes of one statement; a silent network ends a transfer instead of freezing it.
inline constexpr int ReadWriteTimeoutSeconds = 30;

// $TUBRIKA_SOFTLIB_CNF when set, else "software_lib.cnf" in the per-user folder.
QString optionFile();
// Fills a connection with the settings above.
void configure(TSQLConnection& connection);
} // namespace SoftLibConnection

// The client of the software library "software_lib": a directory of program files (table files)
// and their content in 1 MiB parts (table file_data).
//
// A worker thread keeps a copy of the directory, so IsReady and GetVersion never touch the network:
// it reads the rows without holding the lock and swaps them in under it. A reachable server is read
// every RefreshSeconds; an unreachable one is tried again after a pause that doubles from one second
// up to a minute. Upload and Download run on the caller's thread, each on a connection and in a
// transaction of its own.
class TFileSerevrManager {
public:
    struct Options {
        int refreshSeconds = 60;
        int firstRetryMs = 1000;
        int maxRetryMs = 60000;
        // Sets up each connection; SoftLibConnection::configure unless a test gives another.
        std::function<void(TSQLConnection&)> configure;
    };

    TFileSerevrManager();
    explicit TFileSerevrManager(Options options);
    // Asks the worker to stop and waits for it.
    ~TFileSerevrManager();
    // Asks the worker to stop and waits up to ms for it to leave its loop: false while it is still
    // inside a read from a silent library (the program then ends without destroying this object).
    bool stopWithin(int ms);

    TFileSerevrManager(const TFileSerevrManager&) = delete;
    TFileSerevrManager& operator=(const TFileSerevrManager&) = delete;

    // The directory has been read at least once.
    bool IsReady() const;
    // The version text of the entry whose fname is the file-name part of exePath and whose
    // target_os is targetOs, both compared exactly (letter case counts); empty when there is none.
    QString GetVersion(const QString& exePath, const QString& targetOs) const;
    // The cached directory (a copy).
    QVector<TFileEntry> entries() const;
    // Wakes the worker for a read now (tests, and after an upload of one's own).
    void refreshNow();
    // Number of successful directory reads so far.
    int refreshCount() const;
    // Number of directory reads tried so far, successful or not.
    int attemptCount() const;
    // The pause before the next try after a failed read (doubling up to Options.maxRetryMs); 0 after
    // a successful one.
    int retryPauseMs() const;

    // Stores the file at path under its file name for targetOs, replacing an earlier upload of the
    // same name and system, in one transaction: the library keeps its previous content on failure.
    // With a signer the row gets the release signature of what was stored; without one it has none.
    // Progress: 0, 1, 2, then 2..99 before each part, then -1.
    bool Upload(const QString& path, const QString& targetOs, const TProgressCallback& progress,
                QString& error, const QString& note, const QString& version,
                const TReleaseSigner* signer = nullptr);

    // Fetches the file named by the file-name part of path for targetOs into path, in one
    // transaction. The content goes to "<path>.part" first and replaces path only when it is
    // complete (every part present) and, with a public key given, when the row's signature verifies
    // and the bytes match the signed size and digest; the file then gets owner-only rights with
    // execute. With a check given, the row (verified, with a public key) is put to it last, and a
    // reason it gives is the error. On failure path is left as it was and "<path>.part" is removed.
    // Progress: 0, 100/(n+1), ..., 100, -1 for n parts.
    bool Download(const QString& path, const QString& targetOs, const TProgressCallback& progress,
                  QString& error, const QByteArray& publicKeyPem = QByteArray(),
                  const TReleaseCheck& check = nullptr);

    // Error texts of the library itself.
    inline static const QString UploadFileMissing = QStringLiteral("要上传的文件不存在");
    inline static const QString NoSuchFile = QStringLiteral("软件库中没有此文件");
    inline static const QString PartMissing = QStringLiteral("软件库中的文件不完整，缺少第%1部分");
    inline static const QString Unsigned = QStringLiteral("软件库中的文件没有签名，不能用于升级");
    inline static const QString BadSignature = QStringLiteral("软件库中的文件签名无效，不能用于升级");
    inline static const QString ContentMismatch =
        QStringLiteral("下载的文件与签名记录的大小或摘要不符，不能用于升级");
    inline static const QString SigningFailed = QStringLiteral("无法为要上传的文件生成发布签名");

    static constexpr qint64 PartSize = 1048576;

private:
    void run();
    bool readDirectory(QVector<TFileEntry>& rows);

    Options m_options;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_ended = false; // the refresh thread has left its loop
    bool m_refreshRequested = false;
    bool m_ready = false;
    int m_refreshCount = 0;
    int m_attemptCount = 0;
    int m_retryPauseMs = 0;
    QVector<TFileEntry> m_items;
    // fname + '\n' + target_os -> index of the first such entry in m_items.
    QHash<QString, int> m_index;
    std::thread m_worker;
};

// The process's software library client; set by the first TFileSerevrManager created (at start),
// cleared when it is destroyed.
extern TFileSerevrManager* FileServer;
