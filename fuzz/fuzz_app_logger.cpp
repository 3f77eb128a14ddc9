// The log loaded from an existing file of any bytes, then written to: the retained text is never
// longer than the cap, always ends with the newest line, starts at a line of the old text when whole
// lines had to go, and the file holds exactly the retained text, which a new logger reads back.
//
// The cap is 16 to 4096 code units, chosen by the input, so that passing it costs little; the
// program's own cap is the same code with a larger number. Most inputs go to a logger whose file is
// kept in memory (the same reading, trimming and rewriting as for the file, without the writer
// thread); one in 32 goes through a real file and the writer thread.

#include "app/app_logger.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_work_dir.h"

#include <QFile>

#include <memory>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The old text and the new line, less whole lines from the front until it fits; a last line longer
// than the cap keeps its end, from a whole character on.
QString expectedRetained(const QString& combined, qsizetype cap) {
    if (combined.size() <= cap)
        return combined;
    qsizetype from = 0;
    for (;;) {
        const qsizetype eol = combined.indexOf(CRLF, from);
        if (eol < 0) {
            // Cut between characters, not inside one of two code units.
            const qsizetype cut = combined.size() - cap;
            const bool inPair = combined.at(cut).isLowSurrogate() && combined.at(cut - 1).isHighSurrogate();
            return combined.mid(cut + (inPair ? 1 : 0));
        }
        from = eol + 2;
        if (combined.size() - from <= cap)
            return combined.mid(from);
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TAppLogger::setClockForTesting([] { return QDateTime(QDate(2023, 6, 13), QTime(15, 35, 3, 120)); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The first byte: whether the rest is repeated in the old file until it passes the cap, whether
    // the new line is the rest as well, whether the lines are marked, and the cap.
    const uint8_t control = in.byte();
    const qsizetype cap = qsizetype(16) << (((control >> 1) & 0x0F) % 9);
    const bool onDisk = fuzzHash(data, size) % 32 == 0;
    const QByteArray piece = in.rest();
    const int repeats = (control & 0x81) == 0x81 && !piece.isEmpty() ? int(cap / piece.size() + 2) : 1;
    const QByteArray old = piece.repeated(repeats);
    // Twice as long as the old file, so that also a line of four-byte characters passes the cap.
    const QString message = (control & 0x40) ? QString::fromUtf8(piece).repeated(2 * repeats)
                                             : QStringLiteral("打印了%1个标签").arg(control);

    const QString path = fuzzWorkDir() + QStringLiteral("/Tubrika.log");
    QByteArray memoryFile;
    if (onDisk) {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(old) == old.size());
    } else {
        memoryFile = old;
    }

    const bool marked = control & 0x20;
    std::unique_ptr<TAppLogger> logger = onDisk ? std::make_unique<TAppLogger>(path, marked, 1, 0, 1000, cap)
                                                : std::make_unique<TAppLogger>(&memoryFile, marked, cap);
    TAppLogger& log = *logger;
    FUZZ_CHECK(log.maxChars() == cap);
    FUZZ_CHECK(log.isLoaded());
    const QString loaded = log.buffer();
    FUZZ_CHECK(loaded == QString::fromUtf8(old));

    log.Info(message);
    const QString line = (marked ? QStringLiteral("*") : QString()) +
                         QStringLiteral("2023-06-13 15:35:03.120 [INFO] ") + message;
    const QString retained = log.buffer();
    FUZZ_CHECK(retained.size() <= cap);
    // Written by the logger's thread; flush() waits for it.
    FUZZ_CHECK(log.flush());
    FUZZ_CHECK(log.isSaved());
    FUZZ_CHECK(log.pending().isEmpty());
    const QString combined = loaded.isEmpty() ? line : loaded + CRLF + line;
    FUZZ_CHECK_MSG(retained == expectedRetained(combined, cap),
                   QStringLiteral("retained %1 code units of %2").arg(retained.size()).arg(combined.size()));

    const QByteArray written = onDisk ? fileBytes(path) : memoryFile;
    FUZZ_CHECK(written == retained.toUtf8());
    // Read back by the next run, the log is what this one kept.
    QByteArray nextFile = written;
    std::unique_ptr<TAppLogger> next = onDisk ? std::make_unique<TAppLogger>(path, false, 1, 0, 1000, cap)
                                              : std::make_unique<TAppLogger>(&nextFile, false, cap);
    FUZZ_CHECK(next->isLoaded());
    FUZZ_CHECK_MSG(next->buffer() == retained, QStringLiteral("the file reads back differently"));
    return 0;
}
