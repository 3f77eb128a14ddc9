// The Windows command line of a process start: awkward arguments quoted so that Windows splits them
// back unchanged, checked against the splitting rules on every platform and against Windows itself
// on Windows.

#include "update/windows_command_line.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

// Each round-trip row goes through windowsCommandLine and then splitWindowsCommandLine, and the
// resulting list must equal the program followed by the arguments. Agreement between the two alone
// could hide a shared mistake, so exact expected text pins the quoting and hand-written lines pin
// the splitter. On Windows the same lines also go through the system's own splitter. The program
// path contains a space, so every round trip also covers a quoted first word.
const QString Program = QStringLiteral("C:\\Program Files\\Tubrika\\Tubrika.exe");

#ifdef Q_OS_WIN
// How Windows itself splits line.
QStringList windowsSplit(const QString& line) {
    int count = 0;
    // The cast works because wchar_t is 16 bits wide on Windows, like QString's units. The result
    // is one block holding both the pointers and the text, so a single LocalFree releases it after
    // the words are copied. A null result gives an empty list, which fails the comparison.
    wchar_t** argv = ::CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.utf16()), &count);
    QStringList words;
    for (int i = 0; argv && i < count; ++i)
        words << QString::fromWCharArray(argv[i]);
    ::LocalFree(argv);
    return words;
}
#endif

} // namespace

class TestWindowsCommandLine : public QObject {
    Q_OBJECT

private slots:
    void argumentsComeBackUnchanged_data() {
        QTest::addColumn<QStringList>("args");
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("none") << QStringList();
        QTest::newRow("plain") << QStringList{s("--bind=0012345678"), s("--no-print")};
        // An empty argument survives only as a pair of quotes; without them the list would come
        // back shorter.
        QTest::newRow("empty") << QStringList{s(""), s("x"), s("")};
        QTest::newRow("spaces and tabs")
            << QStringList{s("a b"), s(" lead"), s("trail "), s("tab\there"), s("  ")};
        QTest::newRow("newline") << QStringList{s("two\nlines")};
        QTest::newRow("quotes") << QStringList{s("\""), s("say \"hi\""), s("\"\""), s("\"\"\""), s("a\"b")};
        // Backslashes before a closing quote must be doubled, or the last one would escape that
        // quote. The path without spaces needs no quotes, so its backslash stays single.
        QTest::newRow("trailing backslashes")
            << QStringList{s("C:\\dir with space\\"), s("C:\\plain\\"), s("two\\\\"), s("\\")};
        // Before a literal quote, n backslashes become 2n+1: the one in the first argument is
        // written as three, the two in the second as five.
        QTest::newRow("backslashes before quotes") << QStringList{s("a\\\"b"), s("a\\\\\"b c"), s("\\\\\"")};
        QTest::newRow("backslashes elsewhere") << QStringList{s("\\\\server\\share\\x"), s("a\\b c\\d")};
        QTest::newRow("chinese text") << QStringList{s("标签 打印"), s("--user=张三")};
        QTest::newRow("path with spaces")
            << QStringList{s("--release-key=C:\\Users\\Station One\\keys\\release.key")};
    }
    void argumentsComeBackUnchanged() {
        QFETCH(QStringList, args);
        const QStringList all = QStringList{Program} + args;
        const QString line = windowsCommandLine(Program, args);
        QCOMPARE(splitWindowsCommandLine(line), all);
#ifdef Q_OS_WIN
        QCOMPARE(windowsSplit(line), all);
#endif
    }

    void simpleArgumentsAreLeftAsTheyAre() {
        QCOMPARE(windowsCommandLine(QStringLiteral("C:\\T\\Tubrika.exe"),
                                    {QStringLiteral("--bind=1"), QStringLiteral("C:\\a\\"), QString()}),
                 QStringLiteral("\"C:\\T\\Tubrika.exe\" --bind=1 C:\\a\\ \"\""));
    }

    void programWithAQuoteHasNoCommandLine() {
        // A Windows file name cannot hold one, and argv[0] has no way to escape it.
        QVERIFY(windowsCommandLine(QStringLiteral("C:\\a\"b.exe"), {}).isEmpty());
        QVERIFY(windowsCommandLine(QString(), {QStringLiteral("x")}).isEmpty());
    }

    // The reference splitter follows Windows where the quoting above never goes, too.
    void splitterFollowsWindows_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("program unquoted")
            << s("C:\\a\\b.exe  x\ty ") << QStringList{s("C:\\a\\b.exe"), s("x"), s("y")};
        // Backslashes are literal in the program word; under the argument rules these two before
        // the quote would shrink to one.
        QTest::newRow("program keeps backslashes")
            << s("\"C:\\a\\\\\" x") << QStringList{s("C:\\a\\\\"), s("x")};
        QTest::newRow("argument begins after program's quote")
            << s("\"a\"b c") << QStringList{s("a"), s("b"), s("c")};
        QTest::newRow("quotes inside a word") << s("p a\"b c\"d") << QStringList{s("p"), s("ab cd")};
        // Within an open quote, a doubled quote stands for one literal quote, so each run of three
        // leaves one beside the a.
        QTest::newRow("three quotes") << s("p \"\"\"a\"\"\" b") << QStringList{s("p"), s("\"a\""), s("b")};
        QTest::newRow("unclosed quote") << s("p \"a b") << QStringList{s("p"), s("a b")};
        QTest::newRow("empty line") << QString() << QStringList();
    }
    void splitterFollowsWindows() {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QCOMPARE(splitWindowsCommandLine(line), words);
#ifdef Q_OS_WIN
        if (line.isEmpty())
            return; // Windows gives the calling program's path for an empty line
        QCOMPARE(windowsSplit(line), words);
#endif
    }
};

QTEST_APPLESS_MAIN(TestWindowsCommandLine)
#include "test_windows_command_line.moc"
