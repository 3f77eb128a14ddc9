// The software library client against a private library server that this benchmark starts itself
// (scripts/services/mariadb.sh --softlib): a 30 MB program file uploaded (signed) and downloaded
// (verified), with the peak memory each needs beyond what the process held before, and GetVersion
// on a directory of 1,000 rows. Prints its figures.
//
//   build/bench/bench_file_server   (from the source folder, or with TUBRIKA_SOURCE set)

#include "app/app_identity.h"
#include "erp/sql_connection.h"
#include "erp/sql_query.h"
#include "update/file_server.h"
#include "update/release_signature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// With parts of 1 MiB this makes 29 parts: 28 full ones and a last one of 639,872 bytes, so the
// short final part is exercised too.
constexpr qint64 FileSize = 30 * 1000 * 1000;
// A multiple of the 1,000 names looked up in run(), so each name is asked for equally often.
constexpr int Lookups = 1000000;

// Set in main() before the first runScript() call, which starts whatever path it holds.
QString g_script;

// True only when the script started, ended within two minutes, did not crash and returned 0. Its
// error output goes straight to this process's stderr, so a failing script explains itself.
bool runScript(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(g_script, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Peak resident set of the process so far, in MiB.
double peakRssMiB() {
    // Linux gives ru_maxrss in KiB, so one division by 1024 makes MiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Lets the peak start again from what the process holds now (Linux), so that each transfer's own
// peak shows; false where that is not possible (the peaks then only grow).
bool resetPeakRss() {
    // Writing 5 to this file makes the kernel set the peak back to the current resident size; it
    // frees no memory.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Resident set now, in MiB.
double rssMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field is the resident size in pages: 25,600 pages of 4,096 bytes give 100 MiB.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(getpagesize()) / 1048576.0 : 0;
}

// Written a part at a time, so that making the file does not raise the peak the transfers are
// measured against.
QByteArray writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QByteArray();
    // The fixed seed gives the same content on every run, so figures of different runs compare the
    // same data.
    QRandomGenerator generator(42);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    QByteArray chunk(TFileSerevrManager::PartSize, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        // The last round takes only what is left. The whole chunk is still refilled, but just n
        // bytes are written and hashed.
        const qint64 n = std::min<qint64>(left, chunk.size());
        generator.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        file.write(chunk.constData(), n);
        sha256.addData(QByteArrayView(chunk.constData(), n));
        left -= n;
    }
    return sha256.result();
}

// Reads through the device, so the file is never held in memory whole. A file that cannot be
// opened yields the hash of no data, which run() then reports as differing content.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        sha256.addData(&file);
    return sha256.result();
}

// 1,000 more rows in the directory, in one statement as root.
bool fillDirectory(const QString& rootOptionFile) {
    try {
        TSQLConnection root(QStringLiteral("RootDB"));
        // The option file and database are set before Open(), which connects with them.
        root.OptionFile = rootOptionFile;
        root.DatabaseName = SoftLibConnection::Database;
        root.Open();
        TSQLQuery q(&root);
        // seq_1_to_1000 is a virtual table of MariaDB's Sequence engine, so the statement adds
        // Program1.exe to Program1000.exe, the names run() looks up later.
        q.setSQL(QStringLiteral("INSERT INTO files(fname, target_os, fversion, fnote) "
                                "SELECT CONCAT('Program', seq, '.exe'), :target_os, :fversion, '' "
                                "FROM seq_1_to_1000"));
        q.ParamByName(QStringLiteral("target_os")).setText(QStringLiteral("WIN32"));
        q.ParamByName(QStringLiteral("fversion")).setText(QStringLiteral("2023-06-13 15:35:03"));
        q.ExecSQL();
        return q.rowsAffected() == 1000;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// Returns 0 or 1 instead of leaving the process, so main() can still stop the service after a
// failure. The server object is gone by then too.
int run(const QString& work, const QString& serviceDir) {
    // Set before the TFileSerevrManager below is created, so that it can find the private server's
    // login.
    qputenv(SoftLibConnection::OptionFileVariable,
            (serviceDir + QStringLiteral("/softlib.cnf")).toLocal8Bit());
    QString error;
    const QString keyPath = work + QStringLiteral("/release.key");
    if (!generateReleaseKeyPair(keyPath, work + QStringLiteral("/release.pub"), error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto signer = TReleaseSigner::fromKeyFile(keyPath, error);
    // Taken from the same signer that signs the upload, so the download is checked against the
    // matching key.
    const QByteArray publicKey = signer->publicKeyPem();

    QDir(work).mkpath(QStringLiteral("release"));
    QDir(work).mkpath(QStringLiteral("station"));
    const QString source = work + QStringLiteral("/release/Tubrika.exe");
    const QString target = work + QStringLiteral("/station/Tubrika.exe");
    const QByteArray digest = writeRandomFile(source, FileSize);

    TFileSerevrManager server;
    // Reset first, then read the current size: the peak read after the upload is compared with
    // this starting point.
    const bool resettable = resetPeakRss();
    const double before = rssMiB();
    QElapsedTimer timer;
    timer.start();
    if (!server.Upload(source, QStringLiteral("WIN32"), nullptr, error, QStringLiteral("bench"),
                       QStringLiteral("2023-06-13 15:35:03"), signer.get())) {
        std::fprintf(stderr, "upload: %s\n", qPrintable(error));
        return 1;
    }
    const double uploadMs = double(timer.nsecsElapsed()) / 1e6;
    const double afterUpload = peakRssMiB();

    // The upload's peak has been read by now; from here on the peak belongs to the download.
    resetPeakRss();
    const double beforeDownload = rssMiB();
    timer.restart();
    if (!server.Download(target, QStringLiteral("WIN32"), nullptr, error, publicKey)) {
        std::fprintf(stderr, "download: %s\n", qPrintable(error));
        return 1;
    }
    const double downloadMs = double(timer.nsecsElapsed()) / 1e6;
    const double afterDownload = peakRssMiB();
    // Done after the download's time and peak are taken, so reading the file back adds to neither.
    if (sha256Of(target) != digest) {
        std::fprintf(stderr, "download: content differs\n");
        return 1;
    }

    const double mb = double(FileSize) / 1e6;
    // Rounds up: (30,000,000 + 1,048,575) / 1,048,576 gives 29.
    std::printf("file of %.0f MB in %lld parts of 1 MiB\n", mb,
                (FileSize + TFileSerevrManager::PartSize - 1) / TFileSerevrManager::PartSize);
    // Megabytes per millisecond times 1000 is MB/s: 30 MB in 150 ms prints as 200.
    std::printf("upload (signed):     %8.1f ms  %6.1f MB/s  RSS %.1f MiB before, peak %.1f MiB (+%.1f)\n",
                uploadMs, mb / uploadMs * 1000, before, afterUpload, afterUpload - before);
    std::printf("download (verified): %8.1f ms  %6.1f MB/s  RSS %.1f MiB before, peak %.1f MiB (+%.1f)\n",
                downloadMs, mb / downloadMs * 1000, beforeDownload, afterDownload,
                afterDownload - beforeDownload);
    if (!resettable)
        std::printf("(the peak could not be reset: the download's figure includes the upload's)\n");

    // The directory: 1,000 rows besides the program.
    if (!fillDirectory(serviceDir + QStringLiteral("/root.cnf")))
        return 1;
    // Read before refreshNow(), because the worker may finish before the loop below first looks.
    const int refreshes = server.refreshCount();
    timer.restart();
    server.refreshNow();
    // The count is polled every 200 microseconds or so, which is why the printed time is only
    // approximate.
    while (server.refreshCount() == refreshes)
        QThread::usleep(200);
    const double readMs = double(timer.nsecsElapsed()) / 1e6;
    const int rows = int(server.entries().size());

    QStringList hits;
    // Built before the timer starts, so that composing the paths is not counted. The rows hold
    // bare file names, so a lookup has to get past the folder as well.
    for (int i = 1; i <= 1000; ++i)
        hits << QStringLiteral("C:\\Tubrika\\Program%1.exe").arg(i);
    int found = 0;
    timer.restart();
    // Adding up the results checks the lookups and keeps them in use.
    for (int i = 0; i < Lookups; ++i)
        found += !server.GetVersion(hits[i % 1000], QStringLiteral("WIN32")).isEmpty();
    const double hitNs = double(timer.nsecsElapsed()) / Lookups;
    timer.restart();
    // This name differs from the uploaded Tubrika.exe only in case and must not be found.
    for (int i = 0; i < Lookups; ++i)
        found +=
            !server.GetVersion(QStringLiteral("/opt/tubrika/tubrika.exe"), QStringLiteral("WIN32")).isEmpty();
    const double missNs = double(timer.nsecsElapsed()) / Lookups;
    // The first loop should add 1,000,000 and the second nothing, so a total above or below that
    // means a wrong answer.
    if (found != Lookups) {
        std::fprintf(stderr, "GetVersion found %d of %d\n", found, Lookups);
        return 1;
    }
    std::printf("directory of %d rows read by the worker in about %.1f ms (refreshNow to swapped in)\n", rows,
                readMs);
    std::printf("GetVersion, found:     %6.0f ns/op\n", hitNs);
    std::printf("GetVersion, not found: %6.0f ns/op\n", missNs);
    std::printf("peak RSS of the process: %.1f MiB\n", peakRssMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Declared first and so removed last, after the service whose folder lies inside it has been
    // stopped.
    QTemporaryDir home;
    // Both variables are set before the application object exists, so that settings and data land
    // in the temporary folder and not in the user's own.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    AppIdentity::registerIdentity();

    QString source = qEnvironmentVariable("TUBRIKA_SOURCE");
    if (source.isEmpty())
        source = QDir::currentPath();
    g_script = source + QStringLiteral("/scripts/services/mariadb.sh");
    if (!QFile::exists(g_script)) {
        std::fprintf(stderr, "run from the source folder or set TUBRIKA_SOURCE\n");
        // 2 stands for a wrong starting folder, 1 for a service or benchmark that failed.
        return 2;
    }
    const QString serviceDir = home.path() + QStringLiteral("/softlib");
    if (!runScript({QStringLiteral("start"), serviceDir, QStringLiteral("--softlib")}))
        return 1;
    // The result is kept so that the service is stopped whether the benchmark succeeded or not;
    // the stop itself does not change the exit code.
    const int rc = run(home.path(), serviceDir);
    runScript({QStringLiteral("stop"), serviceDir, QStringLiteral("--softlib")});
    return rc;
}
