// The log loaded from an existing file of any bytes, then written to: the retained text is never
// longer than the cap, always ends with the newest line, starts at a line of the old text when whole
// lines had to go, and the file holds exactly the retained text, which a new logger reads back.

#include "app/app_logger.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_work_dir.h"

#include <QFile>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The old text and the new line, less whole lines from the front until it fits; a last line longer
// than the cap keeps its end, from a whole character on.
QString expectedRetained(const QString& combined) {
    if (combined.size() <= TAppLogger::MaxChars)
        return combined;
    qsizetype from = 0;
    for (;;) {
        const qsizetype eol = combined.indexOf(CRLF, from);
        if (eol < 0) {
            // Cut between characters, not inside one of two code units.
            const qsizetype cut = combined.size() - TAppLogger::MaxChars;
            const bool inPair = combined.at(cut).isLowSurrogate() && combined.at(cut - 1).isHighSurrogate();
            return combined.mid(cut + (inPair ? 1 : 0));
        }
        from = eol + 2;
        if (combined.size() - from <= TAppLogger::MaxChars)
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
    // The first byte: whether the rest is repeated in the old file until it passes the cap, and whether
    // the new line is the rest as well.
    const uint8_t control = in.byte();
    const QByteArray piece = in.rest();
    const int repeats =
        (control & 0x81) == 0x81 && !piece.isEmpty() ? int(TAppLogger::MaxChars / piece.size() + 2) : 1;
    const QByteArray old = piece.repeated(repeats);
    // Twice as long as the old file, so that also a line of four-byte characters passes the cap.
    const QString message = (control & 0x40) ? QString::fromUtf8(piece).repeated(2 * repeats)
                                             : QStringLiteral("打印了%1个标签").arg(control);

    const QString path = fuzzWorkDir() + QStringLiteral("/Tubrika.log");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(old) == old.size());
    }

    TAppLogger log(path, control & 0x20, 1, 0);
    FUZZ_CHECK(log.isLoaded());
    const QString loaded = log.buffer();
    FUZZ_CHECK(loaded == QString::fromUtf8(old));

    log.Info(message);
    const QString line = (control & 0x20 ? QStringLiteral("*") : QString()) +
                         QStringLiteral("2023-06-13 15:35:03.120 [INFO] ") + message;
    const QString retained = log.buffer();
    FUZZ_CHECK(retained.size() <= TAppLogger::MaxChars);
    // Written by the logger's thread; flush() waits for it.
    FUZZ_CHECK(log.flush());
    FUZZ_CHECK(log.isSaved());
    FUZZ_CHECK(log.pending().isEmpty());
    const QString combined = loaded.isEmpty() ? line : loaded + CRLF + line;
    FUZZ_CHECK_MSG(retained == expectedRetained(combined),
                   QStringLiteral("retained %1 code units of %2").arg(retained.size()).arg(combined.size()));

    const QByteArray written = fileBytes(path);
    FUZZ_CHECK(written == retained.toUtf8());
    // Read back by the next run, the log is what this one kept.
    TAppLogger next(path, false, 1, 0);
    FUZZ_CHECK(next.isLoaded());
    FUZZ_CHECK_MSG(next.buffer() == retained, QStringLiteral("the file reads back differently"));
    return 0;
}
