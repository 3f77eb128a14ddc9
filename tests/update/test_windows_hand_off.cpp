// The hand-off's Windows pieces on real files and processes: starting a program with awkward
// arguments, replacing a file beside itself, and a target still held open (the case the hand-off
// retries).

#include "update/process_launcher.h"
#include "update/self_replace.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace {

// Started with these first, the test program writes the rest of its arguments to the file named next
// and ends: a child whose arguments are split by Qt's own Windows start-up code.
const QString WriteArguments = QStringLiteral("--write-arguments");

// Expects the whole command line: program at 0, marker at 1, output file at 2, payload from 3 on.
// main checks that the first three are there; an empty payload is written as an empty list.
int writeArguments(const QStringList& arguments) {
    // QSaveFile writes to a temporary file and renames it in commit(). The waiting test polls for
    // this name, so the file must not appear before its content is complete.
    QSaveFile out(arguments.at(2));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    QDataStream stream(&out);
    // The stream stores the list's length and each string's length, so empty arguments, quotes and
    // spaces come back exactly as the child saw them.
    stream << arguments.mid(3);
    return out.commit() ? 0 : 1;
}

// A file that can't be opened gives an empty list, which then fails the caller's comparison.
QStringList readArguments(const QString& path) {
    QFile in(path);
    QStringList arguments;
    if (in.open(QIODevice::ReadOnly)) {
        QDataStream stream(&in);
        stream >> arguments;
    }
    return arguments;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly truncates an existing file. A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Hidden and system files are listed too, so a leftover temporary file shows up whatever its
// attributes. The sort is case-sensitive: "Tubrika.exe" comes before "new.exe".
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The pointer refers to the string's own buffer. With a temporary argument it is valid only until
// the end of the full expression, so use it directly inside the API call and don't store it.
const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

} // namespace

// Each test works in its own QTemporaryDir, so leftovers of one can't affect another. The tests
// check the result, the error text and also the folder listing, because a replacement that fails
// must not leave a half-written file behind.
class TestWindowsHandOff : public QObject {
    Q_OBJECT

private slots:
    void startedProgramGetsItsArgumentsUnchanged() {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("arguments"));
        // Each value strains one rule of Windows command-line quoting. The trailing backslash must
        // be doubled before a closing quote, or it would escape that quote. In the sixth, two
        // backslashes stand before a quote: they need doubling plus one to escape the quote, five
        // in all.
        const QStringList args{QStringLiteral("--bind=0012345678"),
                               QStringLiteral("a b"),
                               QString(),
                               QStringLiteral("say \"hi\""),
                               QStringLiteral("C:\\dir with space\\"),
                               QStringLiteral("a\\\\\"b"),
                               QString::fromUtf8("标签 打印")};
        QString error;
        // The program starts itself; the marker sends the child into writeArguments instead of the
        // tests.
        QVERIFY2(startProcess(QCoreApplication::applicationFilePath(),
                              QStringList{WriteArguments, out} + args, error),
                 qPrintable(error));
        QVERIFY(error.isEmpty());
        // The child runs on its own, so its output file is the only sign that it has finished.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
        QCOMPARE(readArguments(out), args);
    }

    void startOfAMissingProgramOrAFolderSaysSo() {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing.exe"));
        QString error;
        // The folder exists but can't be run, so checking for existence alone would not be enough.
        // The message must name the path with native separators.
        for (const QString& program : {missing, dir.path()}) {
            QVERIFY(!startProcess(program, {}, error));
            QVERIFY2(error.contains(QDir::toNativeSeparators(program)), qPrintable(error));
        }
    }

    void replaceWritesBesideAndMoves() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("new.exe"));
        const QString target = dir.filePath(QStringLiteral("Tubrika.exe"));
        // Three megabytes and 17 bytes: the size is no multiple of a usual buffer, so a copy in
        // blocks has to handle a short last block.
        QByteArray content(3 * 1024 * 1024 + 17, '\0');
        // The pattern repeats every 251 bytes, which doesn't line up with power-of-two blocks. A
        // block lost, repeated or swapped therefore changes the content.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 131 % 251);
        QVERIFY(writeFile(source, content));
        QVERIFY(writeFile(target, "old program"));
        QString error;
        QVERIFY2(replaceFileWith(source, target, error), qPrintable(error));
        QCOMPARE(readAll(target), content);
        // The source stays, and no temporary file remains beside the target.
        QCOMPARE(filesIn(dir.path()),
                 (QStringList{QStringLiteral("Tubrika.exe"), QStringLiteral("new.exe")}));
        // A missing source or a target in a missing folder change nothing.
        QVERIFY(!replaceFileWith(dir.filePath(QStringLiteral("no-such-source")), target, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!replaceFileWith(source, dir.filePath(QStringLiteral("no-such-folder/Tubrika.exe")), error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(filesIn(dir.path()),
                 (QStringList{QStringLiteral("Tubrika.exe"), QStringLiteral("new.exe")}));
    }

    // Like the old program's file while it still runs: open, and not to be deleted or replaced.
    void targetHeldOpenFailsUntilReleased() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("new.exe"));
        const QString target = dir.filePath(QStringLiteral("Tubrika.exe"));
        QVERIFY(writeFile(source, "new program"));
        QVERIFY(writeFile(target, "old program"));
        // The handle shares reading and writing but not deletion. Without FILE_SHARE_DELETE
        // Windows refuses to delete or rename the file while it is open.
        const HANDLE held =
            ::CreateFileW(wide(QDir::toNativeSeparators(target)), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        QString error;
        // The result is kept and checked only after CloseHandle. A failing QVERIFY returns at once
        // and would leave the handle open, and the temporary folder could then not be removed.
        const bool replacedWhileHeld = replaceFileWith(source, target, error);
        ::CloseHandle(held);
        QVERIFY(!replacedWhileHeld);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(target), QByteArray("old program"));
        QCOMPARE(filesIn(dir.path()),
                 (QStringList{QStringLiteral("Tubrika.exe"), QStringLiteral("new.exe")}));

        // The same call succeeds once the handle is gone, which is what makes retrying worthwhile.
        QVERIFY2(replaceFileWith(source, target, error), qPrintable(error));
        QCOMPARE(readAll(target), QByteArray("new program"));
        QCOMPARE(filesIn(dir.path()),
                 (QStringList{QStringLiteral("Tubrika.exe"), QStringLiteral("new.exe")}));
    }

    void canReplaceOnlyAWritableRegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaceable");
        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("read-only file") << "read-only" << false;
        QTest::newRow("symbolic link") << "link" << false;
    }
    void canReplaceOnlyAWritableRegularFile() {
        QFETCH(QString, kind);
        QFETCH(bool, replaceable);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tubrika.exe"));
        if (kind == QLatin1String("file") || kind == QLatin1String("read-only")) {
            QVERIFY(writeFile(path, "x"));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Tubrika.exe")));
        } else if (kind == QLatin1String("link")) {
            // The link points to an ordinary writable file, so a refusal can only come from the
            // link itself.
            const QString real = dir.filePath(QStringLiteral("real.exe"));
            QVERIFY(writeFile(real, "x"));
            if (!::CreateSymbolicLinkW(wide(QDir::toNativeSeparators(path)),
                                       wide(QDir::toNativeSeparators(real)),
                                       SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
                QSKIP("this user may not create symbolic links");
        }
        // Set after writing, since a read-only file could not be opened for writing.
        if (kind == QLatin1String("read-only"))
            QVERIFY(::SetFileAttributesW(wide(QDir::toNativeSeparators(path)), FILE_ATTRIBUTE_READONLY));
        QCOMPARE(canReplaceFile(path), replaceable);
        // The probe leaves nothing behind.
        QCOMPARE(filesIn(dir.path()).filter(QStringLiteral(".probe-")), QStringList());
        // Windows doesn't delete read-only files, so the attribute is cleared before the temporary
        // folder is removed.
        if (kind == QLatin1String("read-only"))
            ::SetFileAttributesW(wide(QDir::toNativeSeparators(path)), FILE_ATTRIBUTE_NORMAL);
    }

    void nothingIsLeftToAPackageManager() {
        QVERIFY(!isPackagedProgram(QStringLiteral("C:\\Program Files\\Tubrika\\Tubrika.exe")));
        QVERIFY(!isPackagedProgram(QCoreApplication::applicationFilePath()));
    }

    void runningImageIsTheProgramsOwnFile() {
        // Compared as text, so runningImagePath must use Qt's forward slashes as well.
        QCOMPARE(runningImagePath(), QCoreApplication::applicationFilePath());
        QVERIFY(!readAll(runningImagePath()).isEmpty()); // readable while it runs
    }
};

// Written by hand instead of a QTEST macro because the child mode must be handled before any test
// runs. Otherwise the started child would run the whole suite and start children of its own.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 3 && arguments.at(1) == WriteArguments)
        return writeArguments(arguments);
    TestWindowsHandOff test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_hand_off.moc"
