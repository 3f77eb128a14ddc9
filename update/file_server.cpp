/*
 * Keeps a background copy of the library's file directory and moves single files to and from its
 * database in numbered parts. One worker thread fills the cached rows and their key index, and one
 * mutex guards both for the worker and the getters. The transfers leave that cache alone, so an
 * upload shows in GetVersion only after the next directory read. Upload writes the row, looks up
 * its fid, replaces the parts and records the signature data before it commits; Download reads the
 * parts into a side file, checks it and renames it over the target. Inside both, a failed step
 * throws, and the end of the method turns that into the error text and false.
 */
#include "update/file_server.h"

#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/disk_sync.h"
#include "app/private_files.h"
#include "erp/sql_connection.h"
#include "erp/sql_query.h"
#include "erp/sql_transaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

TFileSerevrManager* FileServer = nullptr;

namespace SoftLibConnection {

QString optionFile() {
    const QString fromEnv = qEnvironmentVariable(OptionFileVariable);
    // A variable that is set but empty counts as unset, here and in configure().
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(AppIdentity::userFolder()).filePath(QStringLiteral("software_lib.cnf"));
}

void configure(TSQLConnection& connection) {
    connection.HostName = DefaultHost;
    connection.Port = DefaultPort;
    connection.DatabaseName = Database;
    connection.CharSet = CharSet;
    connection.ConnectTimeout = ConnectTimeoutSeconds;
    connection.ReadTimeout = ReadWriteTimeoutSeconds;
    connection.WriteTimeout = ReadWriteTimeoutSeconds;
    connection.OptionFile = optionFile();
    // A file named through the variable is declared required; only the default path in the user
    // folder may be absent.
    connection.OptionFileMayBeAbsent = qEnvironmentVariable(OptionFileVariable).isEmpty();
    connection.OptionGroup = OptionGroup;
}

} // namespace SoftLibConnection

namespace {

const QString ConnectionName = QStringLiteral("SoftLibDB");
const QString TransactionName = QStringLiteral("SoftLibTran");

// The file-name part of a path written with either separator; the path itself when it has none.
QString fileNamePart(const QString& path) {
    // Without a separator both searches give -1, so mid(0) returns the whole text. For "a/b\c.exe"
    // the later separator wins and "c.exe" is left; a path that ends in a separator gives an empty
    // name.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

// The joined key is not unique when a part holds a line break itself: "a\nb" with "c" and "a" with
// "b\nc" both become "a\nb\nc". GetVersion therefore compares the row it finds with the pair asked
// for.
QString indexKey(const QString& fname, const QString& targetOs) {
    return fname + QLatin1Char('\n') + targetOs;
}

// The option file holds the library's password: the log says so, once per file and run, when other
// users can read it.
void warnWhenOthersCanRead(const TSQLConnection& connection) {
    const QString& path = connection.OptionFile;
    const QFileInfo info(path);
    // A file that is missing or private now is not remembered, so it is looked at again for the
    // next connection and can still be reported later.
    if (path.isEmpty() || !info.exists() || !PrivateFiles::othersCanRead(path))
        return;
    static std::mutex lock;
    static QSet<QString> warned;
    {
        // The worker and the threads running transfers both come here, so the set needs a lock of
        // its own. The scope ends before the log call, which then does not hold up the others.
        const std::lock_guard<std::mutex> guard(lock);
        if (warned.contains(path))
            return;
        warned.insert(path);
    }
    AppLog().ErrorFmt(QStringLiteral("软件库连接设置文件[%s]可被其他用户读取，请只允许本用户读写"), path);
}

// A connection to the library with its own transaction, for one transfer. Leaving the scope without
// a commit rolls back (the server does so anyway when the connection closes).
struct Session {
    // Must stay declared before transaction, which takes its address: members are built in this
    // order and destroyed in reverse.
    TSQLConnection connection{ConnectionName};
    TSQLTransaction transaction{TransactionName, &connection};

    // Only sets things up; connecting is left to begin(). An exception thrown there meets a fully
    // built Session, so the destructor still runs.
    explicit Session(const std::function<void(TSQLConnection&)>& configure) {
        configure(connection);
        warnWhenOthersCanRead(connection);
        connection.Transaction = &transaction;
    }
    ~Session() { rollback(); }

    void begin() {
        connection.Open();
        transaction.StartTransaction();
    }
    // The destructor calls this after a successful Commit too, and during unwinding. Nothing may
    // escape, because an exception leaving a destructor would end the program.
    void rollback() noexcept {
        try {
            transaction.Rollback();
        } catch (...) {
            // The connection is gone; the server has dropped the transaction with it.
        }
    }
};

// Reports -1 once when a transfer ends, whichever way it ends.
class ProgressEnd {
public:
    explicit ProgressEnd(const TProgressCallback& progress) : m_progress(progress) {}
    ~ProgressEnd() {
        if (m_progress)
            m_progress(-1);
    }
    ProgressEnd(const ProgressEnd&) = delete;
    ProgressEnd& operator=(const ProgressEnd&) = delete;

private:
    // A reference, not a copy: the callback must outlive this object, as the caller's argument
    // does in both transfers.
    const TProgressCallback& m_progress;
};

void report(const TProgressCallback& progress, int percent) {
    if (progress)
        progress(percent);
}

// Reads the thread's last error, so it has to be called before another system call can overwrite
// that value.
QString systemErrorText() {
#ifdef _WIN32
    return QStringLiteral("系统错误%1").arg(GetLastError());
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

// Replaces target by source in one step (the old file stays whole until the new one takes its name).
bool replaceFile(const QString& source, const QString& target, QString& error) {
#ifdef _WIN32
    // Without the replace flag the move fails when target exists. The write-through flag makes the
    // call return only after the move has reached the disk.
    const bool ok = MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                                reinterpret_cast<const wchar_t*>(target.utf16()),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // rename() swaps the name atomically but only within one file system, which holds here because
    // Download puts its side file next to the target.
    const bool ok =
        std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
#endif
    if (!ok)
        error = QStringLiteral("无法替换文件%1：%2").arg(target, systemErrorText());
    return ok;
}

// Flushes the written file to the disk, so that a program file replaced just before a power cut is
// not left empty.
bool syncFile(QFile& file) {
    // The flush has to come first: it hands QFile's own buffer to the system, and a sync through
    // the handle cannot reach bytes still held in the process.
    return file.flush() && syncToDisk(file.handle());
}

} // namespace

// ---- Directory cache

TFileSerevrManager::TFileSerevrManager() : TFileSerevrManager(Options()) {}

TFileSerevrManager::TFileSerevrManager(Options options) : m_options(std::move(options)) {
    if (!m_options.configure)
        m_options.configure = SoftLibConnection::configure;
    // At least 1, because a pause of 0 stays 0 when doubled and run() would retry without a break.
    // The next line raises the upper limit where needed: a first pause of 5000 with a maximum of
    // 1000 gives a maximum of 5000.
    m_options.firstRetryMs = std::max(1, m_options.firstRetryMs);
    m_options.maxRetryMs = std::max(m_options.firstRetryMs, m_options.maxRetryMs);
    m_options.refreshSeconds = std::max(1, m_options.refreshSeconds);
    m_items.reserve(100);
    // A later instance does not take over the global pointer, and its destructor leaves the
    // pointer alone.
    if (!FileServer)
        FileServer = this;
    // Started last, since run() uses the options and the cache at once from the other thread.
    m_worker = std::thread([this] { run(); });
}

TFileSerevrManager::~TFileSerevrManager() {
    if (FileServer == this)
        FileServer = nullptr;
    {
        // The flag changes under the lock so that the worker cannot miss the wake-up between
        // testing its condition and falling asleep.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

bool TFileSerevrManager::stopWithin(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_stop = true;
    m_wake.notify_all();
    // The wait releases the lock, which the worker needs to leave its loop and set m_ended. The
    // thread is not joined here; that stays with the destructor.
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
}

bool TFileSerevrManager::IsReady() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ready;
}

QString TFileSerevrManager::GetVersion(const QString& exePath, const QString& targetOs) const {
    const QString fname = fileNamePart(exePath);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_index.constFind(indexKey(fname, targetOs));
    // run() enters the key of each cached row, so a key missing from the index proves that no such
    // pair exists and no scan is needed.
    if (it == m_index.constEnd())
        return QString();
    // The position fits m_items because rows and index are replaced together under this lock.
    const TFileEntry& entry = m_items[*it];
    if (entry.fname == fname && entry.target_os == targetOs)
        return entry.fversion;
    // Only names with a line break can meet another pair's key; look for the exact pair then.
    for (const TFileEntry& e : m_items)
        if (e.fname == fname && e.target_os == targetOs)
            return e.fversion;
    return QString();
}

QVector<TFileEntry> TFileSerevrManager::entries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // QVector is implicitly shared, so the copy made under the lock is cheap, and the caller's
    // rows stay as they are when the worker swaps in new ones.
    return m_items;
}

void TFileSerevrManager::refreshNow() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Does not wait for the read. Several requests before the worker looks merge into one, and
        // a request also cuts short the pause after a failed read.
        m_refreshRequested = true;
    }
    m_wake.notify_all();
}

int TFileSerevrManager::refreshCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_refreshCount;
}

int TFileSerevrManager::attemptCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attemptCount;
}

int TFileSerevrManager::retryPauseMs() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_retryPauseMs;
}

// Runs on the worker without the lock, so it may use only m_options, which does not change after
// construction, and the caller's rows. After false, rows may be partly filled and must be thrown
// away.
bool TFileSerevrManager::readDirectory(QVector<TFileEntry>& rows) {
    try {
        TSQLConnection connection(ConnectionName);
        m_options.configure(connection);
        warnWhenOthersCanRead(connection);
        connection.Open();
        TSQLQuery query(&connection);
        query.setSQL(QStringLiteral("SELECT * FROM files"));
        query.Open();
        rows.reserve(std::max(100, query.recordCount()));
        // The fields are looked up by name once, so the column order of SELECT * does not matter;
        // the loop then reads the current row through them.
        const TField fid = query.fieldByName(QStringLiteral("fid"));
        const TField fname = query.fieldByName(QStringLiteral("fname"));
        const TField targetOs = query.fieldByName(QStringLiteral("target_os"));
        const TField fversion = query.fieldByName(QStringLiteral("fversion"));
        for (; !query.eof(); query.next())
            rows.append(
                TFileEntry{fid.asInteger(), fname.asString(), targetOs.asString(), fversion.asString()});
        connection.Close();
        return true;
    } catch (...) {
        // Unreachable or refusing: tried again after the pause; the cache keeps the last good copy.
        return false;
    }
}

void TFileSerevrManager::run() {
    int retryMs = m_options.firstRetryMs;
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // A request that arrives while the rows are read asks for another read after this one.
        m_refreshRequested = false;
        // The read can block for as long as the network does, so getters must be able to take the
        // lock meanwhile and answer from the old copy.
        lock.unlock();
        QVector<TFileEntry> rows;
        const bool ok = readDirectory(rows);
        QHash<QString, int> index;
        if (ok) {
            index.reserve(rows.size());
            for (int i = 0; i < rows.size(); ++i) {
                const QString key = indexKey(rows[i].fname, rows[i].target_os);
                if (!index.contains(key)) // the first row of a name wins
                    index.insert(key, i);
            }
        }
        lock.lock();
        ++m_attemptCount;
        std::chrono::milliseconds pause;
        if (ok) {
            // Both swaps belong in one hold of the lock: an index used with other rows would point
            // to wrong entries or past the end.
            m_items.swap(rows);
            m_index.swap(index);
            m_ready = true;
            ++m_refreshCount;
            m_retryPauseMs = 0;
            retryMs = m_options.firstRetryMs;
            pause = std::chrono::seconds(m_options.refreshSeconds);
        } else {
            // Publishes the pause about to be taken, before retryMs is doubled for the next
            // failure.
            m_retryPauseMs = retryMs;
            pause = std::chrono::milliseconds(retryMs);
            // With the default options the pauses run 1000, 2000, 4000, 8000, 16000, 32000, then
            // 60000 instead of 64000. Doubling in 64 bits keeps a large maximum from overflowing
            // int before the limit applies.
            retryMs = int(std::min<qint64>(qint64(retryMs) * 2, m_options.maxRetryMs));
        }
        // The condition is tested before sleeping, so a stop or a request that came in during the
        // unlocked read takes effect at once.
        m_wake.wait_for(lock, pause, [this] { return m_stop || m_refreshRequested; });
    }
    // Set with the lock held again after the wait; this is what stopWithin() waits for on the same
    // condition variable.
    m_ended = true;
    m_wake.notify_all();
}

// ---- Transfers

bool TFileSerevrManager::Upload(const QString& path, const QString& targetOs,
                                const TProgressCallback& progress, QString& error, const QString& note,
                                const QString& version, const TReleaseSigner* signer) {
    error.clear();
    if (!QFileInfo(path).isFile()) {
        error = UploadFileMissing;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取要上传的文件%1：%2").arg(path, file.errorString());
        return false;
    }
    const QString fname = fileNamePart(path);
    const qint64 size = file.size();

    report(progress, 0);
    // Declared outside the try block, so -1 goes out after the Session is gone and error is filled
    // in.
    ProgressEnd end(progress);
    try {
        Session session(m_options.configure);
        session.begin();
        TSQLQuery query(&session.connection);

        // An existing row is updated in place and keeps its fid, so the same statement serves a
        // first upload and a repeated one.
        query.setSQL(QStringLiteral("INSERT INTO files(fname, target_os, fversion, fnote) "
                                    "VALUES(:fname, :target_os, :fversion, :fnote) "
                                    "ON DUPLICATE KEY UPDATE fversion=:fversion, fnote=:fnote"));
        query.ParamByName(QStringLiteral("fname")).setText(fname);
        query.ParamByName(QStringLiteral("target_os")).setText(targetOs);
        query.ParamByName(QStringLiteral("fversion")).setText(version);
        query.ParamByName(QStringLiteral("fnote")).setText(note);
        query.ExecSQL();
        report(progress, 1);

        // The fid is asked for by name and system, which works whether the row was just inserted
        // or only updated.
        query.setSQL(QStringLiteral("SELECT fid FROM files WHERE fname=:fname AND target_os=:target_os"));
        query.ParamByName(QStringLiteral("fname")).setText(fname);
        query.ParamByName(QStringLiteral("target_os")).setText(targetOs);
        query.Open();
        if (query.eof())
            throw AppError(NoSuchFile);
        const qint32 fid = query.field(0).asInteger();
        query.Close();
        report(progress, 2);

        // The old parts go first. If five parts were replaced by three without this, parts 3 and 4
        // would remain and Download would count and append them.
        query.setSQL(QStringLiteral("DELETE FROM file_data WHERE fid=:fid"));
        query.ParamByName(QStringLiteral("fid")).setInteger(fid);
        query.ExecSQL();

        query.setSQL(
            QStringLiteral("INSERT INTO file_data(fid, part_no, fdata) VALUES(:fid, :part_no, :fdata)"));
        query.ParamByName(QStringLiteral("fid")).setInteger(fid);
        // These references belong to the current statement and are last used before the next
        // setSQL. Only these two values change from part to part.
        TParam& partNo = query.ParamByName(QStringLiteral("part_no"));
        TParam& fdata = query.ParamByName(QStringLiteral("fdata"));
        QByteArray buffer(PartSize, Qt::Uninitialized);
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        qint64 stored = 0;
        // An empty file skips the loop, which also avoids dividing by a size of 0; its row is then
        // stored with no parts.
        for (qint32 part = 0; stored < size; ++part) {
            // For 2621440 bytes (two and a half parts) this reports 2, 41 and 80. As stored is
            // below size here, the value stays at 99 or less.
            report(progress, int(stored * 98 / size) + 2);
            const qint64 n = file.read(buffer.data(), PartSize);
            if (n < 0)
                throw AppError(QStringLiteral("无法读取要上传的文件%1：%2").arg(path, file.errorString()));
            if (n == 0)
                break; // the file became shorter while it was read; what was read is what is stored
            // A view of buffer without a copy: the bytes must stay unchanged until ExecSQL has
            // sent them, and the next read overwrites them.
            const QByteArray bytes = QByteArray::fromRawData(buffer.constData(), qsizetype(n));
            sha256.addData(bytes);
            partNo.setInteger(part);
            fdata.setBytes(bytes);
            query.ExecSQL();
            stored += n;
        }
        file.close();
        // Clears the parameter so that it does not keep the last part, which is only a view of
        // buffer.
        fdata.setNull();

        query.setSQL(
            QStringLiteral("UPDATE files SET fsize=:fsize, fsha256=:fsha256, fsig=:fsig WHERE fid=:fid"));
        query.ParamByName(QStringLiteral("fid")).setInteger(fid);
        if (signer) {
            // Signs the count and digest of the bytes actually stored, not the size seen when the
            // file was opened, so the two agree even if the file changed length meanwhile.
            const TReleaseManifest manifest{fname, targetOs, version, stored, sha256.result()};
            const QByteArray signature = signer->sign(manifest);
            // Throwing here undoes the whole upload, the new row values and parts included,
            // instead of leaving a release without its signature.
            if (signature.isEmpty())
                throw AppError(SigningFailed);
            query.ParamByName(QStringLiteral("fsize")).setInteger(stored);
            query.ParamByName(QStringLiteral("fsha256"))
                .setText(QString::fromLatin1(manifest.sha256.toHex()));
            query.ParamByName(QStringLiteral("fsig")).setBytes(signature);
        }
        // Runs without a signer too, because the row may come from an earlier signed upload whose
        // signature does not belong to the new parts.
        query.ExecSQL();

        session.transaction.Commit();
        return true;
    } catch (const AppError& e) {
        error = e.text();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    return false;
}

bool TFileSerevrManager::Download(const QString& path, const QString& targetOs,
                                  const TProgressCallback& progress, QString& error,
                                  const QByteArray& publicKeyPem, const TReleaseCheck& check) {
    error.clear();
    const QString fname = fileNamePart(path);
    // Appending to the full path keeps the side file in the target's folder, which the final
    // rename relies on.
    const QString partPath = path + QStringLiteral(".part");
    QFile file(partPath);

    report(progress, 0);
    ProgressEnd end(progress);
    try {
        Session session(m_options.configure);
        session.begin();
        TSQLQuery query(&session.connection);

        query.setSQL(QStringLiteral("SELECT fid, (SELECT count(*) FROM file_data D WHERE D.fid=F.fid) as cnt "
                                    "FROM files F WHERE fname=:fname AND target_os=:target_os"));
        query.ParamByName(QStringLiteral("fname")).setText(fname);
        query.ParamByName(QStringLiteral("target_os")).setText(targetOs);
        query.Open();
        if (query.eof())
            throw AppError(NoSuchFile);
        const qint32 fid = query.field(0).asInteger();
        const int cnt = query.field(1).asInteger();
        query.Close();
        // The lookup counts as one step beside the parts, so three parts give 25, then 50, 75 and
        // 100 from the loop. The added 1 also covers a count of 0, which reports 100 and leads to
        // an empty file.
        report(progress, 100 / (cnt + 1));

        // A left-over piece of an earlier attempt is not reused: the file is made anew, owner-only.
        QFile::remove(partPath);
        // NewOnly makes the open fail if the name has appeared again since the removal, so
        // existing content is never written over.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            throw AppError(QStringLiteral("无法创建文件%1：%2").arg(partPath, file.errorString()));

        query.setSQL(QStringLiteral("SELECT fdata FROM file_data WHERE fid=:fid AND part_no=:part_no"));
        query.ParamByName(QStringLiteral("fid")).setInteger(fid);
        TParam& partNo = query.ParamByName(QStringLiteral("part_no"));
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        qint64 written = 0;
        // Parts are asked for by number, not just read in sequence, so a gap shows: with parts 0,
        // 1 and 3 the count is 3 and the query for part 2 finds nothing.
        for (int i = 0; i < cnt; ++i) {
            partNo.setInteger(i);
            query.Open();
            if (query.eof())
                throw AppError(PartMissing.arg(i));
            const QByteArray bytes = query.field(0).asBytes();
            if (file.write(bytes) != bytes.size())
                throw AppError(QStringLiteral("无法写入文件%1：%2").arg(partPath, file.errorString()));
            sha256.addData(bytes);
            written += bytes.size();
            query.Close();
            report(progress, (i + 2) * 100 / (cnt + 1));
        }
        // The content must be on the disk before the rename, or a power cut could leave the new
        // name with incomplete data.
        if (!syncFile(file))
            throw AppError(QStringLiteral("无法写入文件%1：%2").arg(partPath, file.errorString()));
        file.close();

        // Without a key only name, system and version are filled in below, so a check used alone
        // must not rely on size or digest.
        if (!publicKeyPem.isEmpty() || check) {
            query.setSQL(QStringLiteral(
                "SELECT fname, target_os, fversion, fsize, fsha256, fsig FROM files WHERE fid=:fid"));
            query.ParamByName(QStringLiteral("fid")).setInteger(fid);
            query.Open();
            if (query.eof())
                throw AppError(NoSuchFile);
            TReleaseManifest manifest;
            manifest.fname = query.fieldByName(QStringLiteral("fname")).asString();
            manifest.targetOs = query.fieldByName(QStringLiteral("target_os")).asString();
            manifest.version = query.fieldByName(QStringLiteral("fversion")).asString();
            if (!publicKeyPem.isEmpty()) {
                // A row that was never signed gets its own message, distinct from a signature that
                // fails to verify.
                if (query.fieldByName(QStringLiteral("fsig")).isNull())
                    throw AppError(Unsigned);
                const QByteArray digestHex = query.fieldByName(QStringLiteral("fsha256")).asBytes();
                manifest.size = query.fieldByName(QStringLiteral("fsize")).asLargeInt();
                // Upper-case or malformed hex is not what was signed; it fails the check below.
                manifest.sha256 = releaseDigestFromHex(digestHex);
                // Comes before the comparison with the content, since the size and digest in the
                // row mean something only once the signature covers them.
                if (!verifyReleaseSignature(publicKeyPem, manifest,
                                            query.fieldByName(QStringLiteral("fsig")).asBytes()))
                    throw AppError(BadSignature);
                // The signature vouches for the row, not for the parts. This ties the received
                // bytes to it: parts that differ under a validly signed row are refused here.
                if (written != manifest.size || sha256.result() != manifest.sha256)
                    throw AppError(ContentMismatch);
            }
            query.Close();
            // Decided on what the signature covers (the version among it), not on the directory's
            // copy, which may be older than the row or changed since.
            if (check) {
                const QString refusal = check(manifest);
                if (!refusal.isEmpty())
                    throw AppError(refusal);
            }
        }

        // Only reads were made; ending the transaction before touching the target means that an
        // error here still leaves path as it was.
        session.transaction.Commit();

        // The rights are set on the side file, so the program never appears under its final name
        // without the right to execute.
        if (!QFile::setPermissions(partPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw AppError(QStringLiteral("无法设置文件%1的权限").arg(partPath));
        QString renameError;
        if (!replaceFile(partPath, path, renameError))
            throw AppError(renameError);
        return true;
    } catch (const AppError& e) {
        error = e.text();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    // Closed first because Windows does not delete a file that is open. Failures before the side
    // file was created come here too; closing and removing then simply have nothing to do.
    file.close();
    QFile::remove(partPath);
    return false;
}
