// The configuration file read from any bytes: loading never fails on content, and a store that was
// loaded, changed and saved reads back with every name giving the value it gave before, the changed
// one giving its new value, and the same lines.
//
// Most inputs go through a store kept in memory (the same reading, sorting and writing as for the
// file); about one in 32 goes through a real file, so that the file's writing is checked too.

#include "app/app_cfg.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_work_dir.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <memory>

namespace {

QString namePart(const QString& line) {
    return line.left(line.indexOf(QLatin1Char('=')));
}

QStringList sortedLines(QStringList lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

QString cfgPath() {
    static const QString path = fuzzWorkDir() + QStringLiteral("/Tubrika.cfg");
    return path;
}

// A store read from the file after the bytes were written to it, or from the bytes in memory.
std::unique_ptr<TAppConfig> loadStore(bool onDisk, const QByteArray& bytes) {
    if (!onDisk)
        return TAppConfig::fromText(bytes);
    QFile file(cfgPath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();
    return std::make_unique<TAppConfig>(cfgPath());
}

// What the store's last save wrote.
QByteArray savedBytes(bool onDisk, const TAppConfig& cfg) {
    if (!onDisk)
        return cfg.savedText();
    QFile saved(cfgPath());
    FUZZ_CHECK(saved.open(QIODevice::ReadOnly));
    return saved.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool onDisk = fuzzHash(data, size) % 32 == 0;
    const std::unique_ptr<TAppConfig> store = loadStore(onDisk, bytes);
    TAppConfig& cfg = *store;
    FUZZ_CHECK(!cfg.loadFailed());
    FUZZ_CHECK(!cfg.Modified);
    for (const QString& line : cfg.lines())
        FUZZ_CHECK(!line.contains(QLatin1Char('\n')));

    // What every name reads as now. Names match whatever their case, so each is looked up once: a
    // look-up walks the lines, and a 4 KiB input holds up to 2,000 of them. Only the names that more
    // than one line carries can read otherwise after the lines were sorted and written; any other
    // name's line is kept whole, which the comparison of all lines checks.
    QStringList names;
    QStringList values;
    QList<bool> repeated;
    QHash<QString, qsizetype> firstOf;
    for (const QString& line : cfg.lines()) {
        if (!line.contains(QLatin1Char('=')))
            continue;
        const QString name = namePart(line);
        const QString key = name.toCaseFolded();
        const auto seen = firstOf.constFind(key);
        if (seen != firstOf.constEnd()) {
            repeated[*seen] = true;
            continue;
        }
        firstOf.insert(key, names.size());
        names << name;
        values << cfg.GetValue(name);
        repeated << false;
    }
    // Numbers never throw whatever the text.
    for (qsizetype i = 0; i < std::min<qsizetype>(names.size(), 32); ++i)
        (void)cfg.GetInt(names[i], 7);

    // One setting changes, as a dialog would change it, and the store is written.
    const QString changed = QStringLiteral("称重设置.纸管克重核验.纸管数量");
    const QString changedValue = QStringLiteral("4");
    const auto unchangedRepeated = [&](qsizetype i) {
        return repeated[i] && names[i].compare(changed, Qt::CaseInsensitive) != 0;
    };
    // The first line of that name becomes the new one, or the line is added.
    QStringList expectedLines = cfg.lines();
    const auto first = std::find_if(expectedLines.begin(), expectedLines.end(), [&](const QString& l) {
        return l.contains(QLatin1Char('=')) && namePart(l).compare(changed, Qt::CaseInsensitive) == 0;
    });
    const QString changedLine = changed + QLatin1Char('=') + changedValue;
    if (first != expectedLines.end())
        *first = changedLine;
    else
        expectedLines << changedLine;
    expectedLines = sortedLines(expectedLines);
    cfg.SetValue(changed, changedValue);
    FUZZ_CHECK(cfg.Modified);
    cfg.Save();
    FUZZ_CHECK(!cfg.Modified);
    FUZZ_CHECK(sortedLines(cfg.lines()) == expectedLines);
    FUZZ_CHECK(cfg.GetValue(changed) == changedValue);
    for (qsizetype i = 0; i < names.size(); ++i)
        FUZZ_CHECK(!unchangedRepeated(i) || cfg.GetValue(names[i]) == values[i]);

    const QByteArray written = savedBytes(onDisk, cfg);
    // Read again: from the file as it is, or from the bytes saved in memory.
    const std::unique_ptr<TAppConfig> again =
        onDisk ? std::make_unique<TAppConfig>(cfgPath()) : TAppConfig::fromText(written);
    TAppConfig& reread = *again;
    FUZZ_CHECK(!reread.loadFailed());
    FUZZ_CHECK_MSG(sortedLines(reread.lines()) == expectedLines,
                   QStringLiteral("%1 lines read back, %2 written")
                       .arg(reread.lines().size())
                       .arg(expectedLines.size()));
    FUZZ_CHECK(reread.GetValue(changed) == changedValue);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!unchangedRepeated(i))
            continue;
        FUZZ_CHECK_MSG(reread.GetValue(names[i]) == values[i],
                       QStringLiteral("[%1] read back as [%2], was [%3]")
                           .arg(names[i], reread.GetValue(names[i]), values[i]));
    }

    // A second save of the read-back store writes the same file.
    reread.Modified = true;
    reread.Save();
    FUZZ_CHECK(!reread.Modified);
    FUZZ_CHECK(savedBytes(onDisk, reread) == written);
    return 0;
}
