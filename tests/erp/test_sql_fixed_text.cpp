// Every SQL statement of the program is a fixed text: the program's sources are scanned for the calls
// that take a statement, and each statement must be made of string literals, of named constants and
// argument-free functions that are themselves made of literals, joined by + and <<. Values go in as
// bound parameters. The few deliberate exceptions are listed below with their reasons; an exception
// that no longer matches anything fails the check too.

#include "tests/support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// The folders of the program's own code.
const QStringList ProgramFolders = {"about", "app", "devices", "erp", "label", "stats", "update", "users"};

// Calls whose (first) argument is a statement.
const QStringList StatementCalls = {"setSQL", "execute", "executeDirect", "loadTechInfo", "loadWhere"};
// The client library's own statement functions: only the connection layer calls them.
const QStringList ClientLibraryCalls = {"mysql_query", "mysql_real_query", "mysql_send_query",
                                        "mysql_stmt_prepare"};
// Compared as a whole with the key from programSources(), a path relative to the source folder
// with forward slashes. If that file moves, this text must move with it, or its own client library
// calls become findings.
const QString ConnectionLayer = QStringLiteral("erp/sql_connection.cpp");

// An exception is matched by file and argument text, not by line, so it survives edits elsewhere
// in the file and covers each call there that has the same argument.
struct Exception {
    QString file;
    QString argument; // as written, blanks squeezed
    // For the reader; the check neither compares nor prints it.
    QString reason;
};

// The argument must repeat the source text token for token, including the blanks between tokens,
// because it is compared as text. When a listed call is reworded, its entry has to change in the
// same step.
const QList<Exception> DeliberateExceptions = {
    {"erp/sql_query.cpp", "lines.join(QStringLiteral(\"\\r\\n\"))",
     "the query layer joins the lines of a statement its caller gave (and which is checked there)"},
    {"erp/sql_query.cpp", "prepared()",
     "the query layer sends its statement with the bound values as literals escaped by the client library"},
    {"erp/sql_connection.cpp", "QByteArray(sql)",
     "executeDirect passes on its caller's statement; the callers are checked"},
    {"erp/cy_tech_info.cpp", "techInfoSelect() << QStringLiteral(\"WHERE \") + condition",
     "the condition is that of a loadTechInfo or loadWhere call, whose callers are checked"},
    {"erp/cy_tech_info.cpp", "condition",
     "loadTechInfo hands its caller's condition on to loadWhere; the callers are checked"},
    {"users/user_man_sql.cpp", "lines",
     "an IN list of generated placeholders (:dept_id1, :card_no1, ...), as many as values; the values are "
     "bound"},
    {"users/user_man_sql.cpp",
     "QStringLiteral(\"INSERT INTO yt_worker(card_no, worker_name, module_name, priv, dept_id) VALUES \") + "
     "tuples.join(QLatin1Char(','))",
     "one row of generated placeholders (:card_no1, ...) per user; the values are bound"},
    {"erp/day_copy.cpp", "sourceSheetsSQL(int(part.size()))",
     "an IN list of generated placeholders (:b0, :b1, ...), as many as source batches; the values are bound"},
    {"stats/stat_queries.cpp", "StatSql::saveFlagsSql(int(ids.size()))",
     "an IN list of generated placeholders (:id0, :id1, ...), as many as records; the values are bound"},
};

// Trims the ends and turns each run of blanks and line breaks into one space, so "a +\n    b"
// becomes "a + b" and rewrapping a call does not break its exception. Blanks inside literals are
// squeezed too, which is why both sides of the comparison go through here.
QString squeeze(const QString& text) {
    return text.simplified();
}

// The source with comments blanked out (line breaks kept) and a mask of what lies inside literals.
struct Source {
    // Keeps the length of the raw source: comment characters are overwritten, not removed. An
    // offset therefore means the same place in text, in inLiteral and in the file.
    QString text;
    QVector<bool> inLiteral;

    // One pass in which each branch consumes its whole comment or literal before the outer loop
    // goes on. That is why "//" inside a string starts no comment and a quote inside a comment
    // opens no string.
    explicit Source(const QString& raw) : text(raw), inLiteral(raw.size(), false) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                // Stops on the line break without touching it, which keeps lineOf() right.
                for (; i < text.size() && text.at(i) != QLatin1Char('\n'); ++i)
                    text[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                for (; i < text.size() && !(text.at(i) == QLatin1Char('*') && i + 1 < text.size() &&
                                            text.at(i + 1) == QLatin1Char('/'));
                     ++i)
                    if (text.at(i) != QLatin1Char('\n'))
                        text[i] = QLatin1Char(' ');
                // The loop above stopped on the star of the terminator, so the star and the slash
                // are still to be blanked. After an unclosed comment i is at the end of the text
                // and nothing is left to do.
                if (i + 1 < text.size()) {
                    text[i] = QLatin1Char(' ');
                    text[++i] = QLatin1Char(' ');
                }
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const qsizetype start = i;
                // A backslash takes the next character with it, so the quote in "a\"b" does not
                // end the literal. A backslash as the very last character can push i beyond the
                // end, hence the second bound in the marking loop below.
                for (++i; i < text.size() && text.at(i) != c; ++i)
                    if (text.at(i) == QLatin1Char('\\'))
                        ++i;
                // The mask includes both quotes, so a scan that skips masked positions sees
                // nothing of the literal at all.
                for (qsizetype k = start; k <= i && k < text.size(); ++k)
                    inLiteral[k] = true;
            }
        }
    }

    // The index just past the bracket that closes the one at open (outside literals); -1 if none.
    qsizetype closing(qsizetype open) const {
        // The character at open must be a round or curly bracket. Only that kind is counted, since
        // in balanced code the other kinds close within it.
        const QChar o = text.at(open);
        const QChar c = o == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char('}');
        int depth = 0;
        for (qsizetype i = open; i < text.size(); ++i) {
            if (inLiteral[i])
                continue;
            // For "f(a)" with open = 1 the result is 4. Callers get the content with mid(open + 1,
            // close - open - 2), here mid(2, 1), which is "a".
            if (text.at(i) == o)
                ++depth;
            else if (text.at(i) == c && --depth == 0)
                return i + 1;
        }
        return -1;
    }

    // From start to the first ';' outside literals and brackets.
    QString untilSemicolon(qsizetype start) const {
        // All three bracket kinds share one counter, so a semicolon inside a lambda body or a
        // braced list does not end the initialiser. If no semicolon is found the result is empty,
        // and an empty expression does not count as fixed text.
        int depth = 0;
        for (qsizetype i = start; i < text.size(); ++i) {
            if (inLiteral[i])
                continue;
            const QChar ch = text.at(i);
            if (ch == QLatin1Char('(') || ch == QLatin1Char('{') || ch == QLatin1Char('['))
                ++depth;
            else if (ch == QLatin1Char(')') || ch == QLatin1Char('}') || ch == QLatin1Char(']'))
                --depth;
            else if (ch == QLatin1Char(';') && depth == 0)
                return text.mid(start, i - start);
        }
        return QString();
    }

    // Lines count from 1, as editors show them. The count starts at the top of the file each time,
    // which is acceptable because it is asked for findings alone.
    int lineOf(qsizetype position) const { return int(text.left(position).count(QLatin1Char('\n'))) + 1; }
};

// An expression split into literals, (qualified) names and punctuation.
struct Token {
    // A Literal keeps its quotes, so the text "(" in a statement cannot be mistaken for the
    // bracket token. A Name keeps its qualifiers, as in N::Sql. Everything else is a one-character
    // Punct, except <<.
    enum Kind { Literal, Name, Punct } kind;
    QString text;
};

// Expects text whose comments are already blanked, as Source leaves it. Each branch moves i
// forward, so the loop ends on malformed input too.
QList<Token> tokenize(const QString& expr) {
    QList<Token> tokens;
    for (qsizetype i = 0; i < expr.size();) {
        const QChar c = expr.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype start = i;
            for (++i; i < expr.size() && expr.at(i) != c; ++i)
                if (expr.at(i) == QLatin1Char('\\'))
                    ++i;
            ++i;
            tokens.append({Token::Literal, expr.mid(start, i - start)});
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            const qsizetype start = i;
            // A colon belongs to the name only when a second one follows. So N::Sql is one token,
            // while the colon in "late ? A : B" stays a separate Punct that isFixed() can split
            // at.
            while (i < expr.size() && (expr.at(i).isLetterOrNumber() || expr.at(i) == QLatin1Char('_') ||
                                       (expr.at(i) == QLatin1Char(':') && i + 1 < expr.size() &&
                                        expr.at(i + 1) == QLatin1Char(':'))))
                i += expr.at(i) == QLatin1Char(':') ? 2 : 1;
            const QString name = expr.mid(start, i - start);
            // A string literal's prefix (u8"...", u"...", L"...").
            if (i < expr.size() && expr.at(i) == QLatin1Char('"') &&
                (name == QLatin1String("u8") || name == QLatin1String("u") || name == QLatin1String("L")))
                continue;
            // Reached when the name is no literal prefix. A prefix is dropped by the continue
            // above, and the next round reads the literal itself.
            tokens.append({Token::Name, name});
        } else if (expr.mid(i, 2) == QLatin1String("<<")) {
            // Kept whole because isFixed() allows << but not a single <.
            tokens.append({Token::Punct, QStringLiteral("<<")});
            i += 2;
        } else {
            // Digits outside names land here as well. As no digit is among the punctuation
            // isFixed() allows, a bare number makes an expression not fixed.
            tokens.append({Token::Punct, QString(c)});
            ++i;
        }
    }
    return tokens;
}

// N::Sql becomes Sql; without a colon lastIndexOf gives -1 and the whole name is returned. Scopes
// are thus ignored: equal names from different classes or files share one entry in definitions().
QString lastComponent(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

// Names that may stand in a fixed statement: the string types and literal wrappers.
const QSet<QString> TextWrappers = {"QStringLiteral",    "QLatin1String", "QLatin1StringView",
                                    "QByteArrayLiteral", "QString",       "QStringList",
                                    "QByteArray"};

// Whether tokens [from, to) are fixed text, given the names known to be fixed constants and
// argument-free functions of fixed text. A conditional picks between fixed texts: its condition is
// no text and is not looked at.
bool isFixed(const QList<Token>& tokens, qsizetype from, qsizetype to, const QSet<QString>& known) {
    // The first loop looks for a conditional outside brackets and, if there is one, decides the
    // result by its two branches. Without one, the second loop checks each token. A conditional
    // inside brackets is not split, so its question mark is rejected there.
    int depth = 0;
    for (qsizetype i = from; i < to; ++i) {
        const Token& t = tokens.at(i);
        if (t.kind == Token::Punct && (t.text == QLatin1String("(") || t.text == QLatin1String("{")))
            ++depth;
        else if (t.kind == Token::Punct && (t.text == QLatin1String(")") || t.text == QLatin1String("}")))
            --depth;
        else if (t.kind == Token::Punct && t.text == QLatin1String("?") && depth == 0) {
            // Counts nested conditionals to find the colon of this one. In "a ? b ? X : Y : Z" the
            // second question mark raises inner to 1, the first colon lowers it to 0, and the
            // second colon splits the range into "b ? X : Y" and "Z". Both parts must be fixed.
            int inner = 0;
            for (qsizetype k = i + 1; k < to; ++k) {
                const Token& u = tokens.at(k);
                if (u.kind == Token::Punct && u.text == QLatin1String("?"))
                    ++inner;
                else if (u.kind == Token::Punct && u.text == QLatin1String(":") && inner-- == 0)
                    return isFixed(tokens, i + 1, k, known) && isFixed(tokens, k + 1, to, known);
            }
            return false;
        }
    }
    // One unsuitable token settles the answer as not fixed. An empty range passes, so the overload
    // below turns away empty expressions beforehand.
    for (qsizetype i = from; i < to; ++i) {
        const Token& t = tokens.at(i);
        switch (t.kind) {
        case Token::Literal:
            break;
        case Token::Name:
            if (TextWrappers.contains(t.text))
                break;
            // The wrappers above are compared by full name, known names by their last component.
            // QString::number is therefore no wrapper, and it passes only if a fixed definition
            // called number exists.
            if (!known.contains(lastComponent(t.text)))
                return false;
            // A known function is called without arguments.
            if (i + 1 < to && tokens.at(i + 1).text == QLatin1String("(")) {
                if (i + 2 >= to || tokens.at(i + 2).text != QLatin1String(")"))
                    return false;
                // Steps over both brackets of a call such as lines(), which have just been
                // checked.
                i += 2;
            }
            break;
        case Token::Punct:
            // The dot is missing from this list on purpose of the rule:
            // QStringLiteral("id=%1").arg(id) fails at the dot, before id is looked at. Member
            // calls, indexing and arithmetic other than + fail the same way.
            if (!QStringList{"(", ")", "{", "}", ",", "+", "<<"}.contains(t.text))
                return false;
            break;
        }
    }
    return true;
}

// An expression without tokens is not fixed. This catches the empty strings other functions return
// for an unclosed call, an initialiser without an end, or a function that does more than return.
bool isFixed(const QString& expr, const QSet<QString>& known) {
    const QList<Token> tokens = tokenize(expr);
    return !tokens.isEmpty() && isFixed(tokens, 0, tokens.size(), known);
}

// Name -> expressions that define it: constants (their initialisers) and argument-free functions
// that only return something (their return expressions).
QMultiHash<QString, QString> definitions(const QList<Source>& sources) {
    // Matches a const or constexpr text type, optional pointer and array marks, a name and a
    // single =. A constant initialised with braces or brackets instead is not collected; if its
    // name has no other definition it stays unknown, and statements using it are reported.
    static const QRegularExpression constant(
        QStringLiteral(R"(\b(?:const|constexpr)\s+(?:QString|QByteArray|QStringList|QLatin1String|char)\s*)"
                       R"((?:const\s*)?\**\s*(?:const\s+)?((?:\w+::)*\w+)\s*(?:\[\s*\])?\s*=(?!=))"));
    // Ends on the opening brace, so plain declarations do not match and the brace sits at
    // capturedEnd() - 1. Functions with parameters do not match either and stay unknown.
    static const QRegularExpression function(QStringLiteral(
        R"(\b(?:QString|QStringList|QByteArray)\s+((?:\w+::)*\w+)\s*\(\s*\)\s*(?:const\s*)?\{)"));
    // The capture is greedy and spans lines. If more statements follow the return, the semicolon
    // between them is captured too, and isFixed() rejects it.
    static const QRegularExpression onlyReturn(QStringLiteral(R"(^\s*return\s+([\s\S]*);\s*$)"));
    QMultiHash<QString, QString> found;
    for (const Source& s : sources) {
        for (auto it = constant.globalMatch(s.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Comments are blank by now, but code quoted inside a string can still look like a
            // definition.
            if (!s.inLiteral[m.capturedStart()])
                found.insert(lastComponent(m.captured(1)), s.untilSemicolon(m.capturedEnd()));
        }
        for (auto it = function.globalMatch(s.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (s.inLiteral[m.capturedStart()])
                continue;
            const qsizetype open = m.capturedEnd() - 1;
            const qsizetype close = s.closing(open);
            // The text between the braces, without them; empty when the brace is never closed.
            const QString body = close < 0 ? QString() : s.text.mid(open + 1, close - open - 2);
            const QRegularExpressionMatch r = onlyReturn.match(body);
            // Any other function of that name is no fixed text.
            found.insert(lastComponent(m.captured(1)), r.hasMatch() ? r.captured(1) : QString());
        }
    }
    // Every definition found is kept, not just the last, because fixedNames() has to judge them
    // all.
    return found;
}

// The names all of whose definitions are fixed text (found by repeating until nothing changes).
QSet<QString> fixedNames(const QMultiHash<QString, QString>& defs) {
    // A name can depend on others that are visited later. With A a literal and B = A + "x", a pass
    // that meets B first accepts A, and the next pass accepts B. Names that refer only to each
    // other are never accepted. The set only grows, so the visiting order does not affect the
    // result.
    QSet<QString> known;
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& name : defs.uniqueKeys()) {
            if (known.contains(name))
                continue;
            // A single definition that is not fixed rules the name out for the whole program, even
            // if it is a local constant in another file. Distinct names avoid such clashes.
            const QList<QString> exprs = defs.values(name);
            if (std::all_of(exprs.begin(), exprs.end(),
                            [&](const QString& e) { return isFixed(e, known); })) {
                known.insert(name);
                grew = true;
            }
        }
    }
    return known;
}

// The first argument of a call whose '(' is at open.
QString firstArgument(const Source& s, qsizetype open) {
    // The result is empty for an unclosed call and for a call without arguments; neither counts as
    // fixed text.
    const qsizetype close = s.closing(open);
    if (close < 0)
        return QString();
    // Only a comma outside inner brackets ends the argument, so QStringList{a, b} is returned
    // whole. The loop stops before the closing bracket at close - 1.
    int depth = 0;
    for (qsizetype i = open + 1; i < close - 1; ++i) {
        if (s.inLiteral[i])
            continue;
        const QChar ch = s.text.at(i);
        if (ch == QLatin1Char('(') || ch == QLatin1Char('{') || ch == QLatin1Char('['))
            ++depth;
        else if (ch == QLatin1Char(')') || ch == QLatin1Char('}') || ch == QLatin1Char(']'))
            --depth;
        else if (ch == QLatin1Char(',') && depth == 0)
            return s.text.mid(open + 1, i - open - 1);
    }
    return s.text.mid(open + 1, close - open - 2);
}

// Whether the name at position is declared or defined there rather than called: it follows a type.
bool isDeclaration(const Source& s, qsizetype position) {
    // Judges by the text before the name, walking backwards: qualifiers first, then blanks, then
    // the character or word in front.
    qsizetype i = position;
    auto skipBlanks = [&] {
        while (i > 0 && s.text.at(i - 1).isSpace())
            --i;
    };
    // Class qualifiers of a definition (bool TCyTechInfo::loadWhere).
    while (i >= 2 && s.text.mid(i - 2, 2) == QLatin1String("::")) {
        // For "bool TCyTechInfo::loadWhere" this moves i in front of TCyTechInfo, so that the word
        // examined below is bool.
        i -= 2;
        while (i > 0 && (s.text.at(i - 1).isLetterOrNumber() || s.text.at(i - 1) == QLatin1Char('_')))
            --i;
    }
    skipBlanks();
    if (i == 0)
        return false;
    // A dot or an arrow in front means a call on an object. The arrow must be ruled out here,
    // because a remaining > is read further down as the end of a template type.
    const QChar before = s.text.at(i - 1);
    if (before == QLatin1Char('.') ||
        (before == QLatin1Char('>') && i >= 2 && s.text.at(i - 2) == QLatin1Char('-')))
        return false;
    if (before == QLatin1Char('&') || before == QLatin1Char('*'))
        return !(i >= 2 && s.text.at(i - 2) == before); // && is an operator, & a reference type
    if (before.isLetterOrNumber() || before == QLatin1Char('_') || before == QLatin1Char('>')) {
        // Takes the whole word before the name: "void setSQL(" is a declaration, "return
        // loadWhere(x)" is a call. After a template type the word is empty, which also counts as a
        // declaration.
        qsizetype start = i;
        while (start > 0 &&
               (s.text.at(start - 1).isLetterOrNumber() || s.text.at(start - 1) == QLatin1Char('_')))
            --start;
        return s.text.mid(start, i - start) != QLatin1String("return");
    }
    return false;
}

// The argument is stored squeezed, ready to compare with the exceptions; the line serves the
// message alone.
struct Finding {
    QString file;
    int line;
    QString call;
    QString argument;
};

// Every statement call whose statement is not fixed text, and every client-library statement call
// outside the connection layer. files: path relative to the source folder -> content.
QList<Finding> scan(const QMap<QString, QString>& files) {
    // All files are parsed before any call is judged, since a statement may use a constant defined
    // in another file.
    QList<Source> sources;
    for (const QString& content : files)
        sources.append(Source(content));
    const QSet<QString> known = fixedNames(definitions(sources));

    // The name must start at a word boundary and be followed by a bracket. For executeDirect( the
    // alternative execute fails at the missing bracket, and matching goes on to the longer name.
    static const QRegularExpression call(
        QStringLiteral(R"(\b(%1)\s*\()").arg((StatementCalls + ClientLibraryCalls).join(QLatin1Char('|'))));
    QList<Finding> findings;
    // Runs along with the map's iterator. Sources were appended in the same key order, so
    // at(index) belongs to the current file.
    qsizetype index = 0;
    for (auto file = files.constBegin(); file != files.constEnd(); ++file, ++index) {
        const Source& s = sources.at(index);
        for (auto it = call.globalMatch(s.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (s.inLiteral[m.capturedStart()] || isDeclaration(s, m.capturedStart()))
                continue;
            const QString name = m.captured(1);
            const QString argument = squeeze(firstArgument(s, m.capturedEnd() - 1));
            // Client library calls are judged by their file alone: their first argument is the
            // connection or statement handle, not the text.
            const bool ok =
                ClientLibraryCalls.contains(name) ? file.key() == ConnectionLayer : isFixed(argument, known);
            if (!ok)
                findings.append({file.key(), s.lineOf(m.capturedStart()), name, argument});
        }
    }
    return findings;
}

// Headers are read too, because they can define constants and functions used in statements. The
// tests folder is not in ProgramFolders, so the rejected examples below do not count as program
// code.
QMap<QString, QString> programSources() {
    QMap<QString, QString> files;
    const QDir root(TestEnv::sourceDir());
    for (const QString& folder : ProgramFolders) {
        QDirIterator it(root.filePath(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                files.insert(root.relativeFilePath(f.fileName()), QString::fromUtf8(f.readAll()));
        }
    }
    return files;
}

// The last arg() fills call and argument in one step. A %1 inside the reported argument is
// therefore left as written.
QString describe(const Finding& f) {
    return QStringLiteral("%1:%2: %3(%4)").arg(f.file).arg(f.line).arg(f.call, f.argument);
}

} // namespace

// The first test proves the scanner on known samples, so that a clean result of the second one
// means something.
class TestSqlFixedText : public QObject {
    Q_OBJECT
private slots:
    // The scanner itself, on small sources: what it accepts and what it reports.
    void scannerTellsFixedFromAssembled_data() {
        // Each row is scanned as a program of one file; fixed = true means that no finding is
        // expected.
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("fixed");
        QTest::newRow("literal") << "void f() { q.setSQL(QStringLiteral(\"SELECT 1 FROM t WHERE a=:a\")); }"
                                 << true;
        QTest::newRow("adjacent literals")
            << "void f() { q->setSQL(QStringLiteral(\"SELECT 1 \" \"FROM t\")); }" << true;
        QTest::newRow("list of literals") << "void f() { q->setSQL(QStringList{QStringLiteral(\"SELECT 1\"), "
                                             "QStringLiteral(\"FROM t\")}); }"
                                          << true;
        QTest::newRow("constant of literals")
            << "const QString Sql = QStringLiteral(\"SELECT 1\");\nvoid f() { q.setSQL(Sql); }" << true;
        QTest::newRow("qualified constant") << "namespace N { const QString Sql = QStringLiteral(\"SELECT "
                                               "1\"); }\nvoid f() { q.setSQL(N::Sql); }"
                                            << true;
        QTest::newRow("function of literals") << "QStringList X::lines() {\n return {QStringLiteral(\"SELECT "
                                                 "1\")};\n}\nvoid f() { q.setSQL(lines() "
                                                 "<< QStringLiteral(\"WHERE a=:a\")); }"
                                              << true;
        // The name late is unknown but stands before the question mark, so only A and B are
        // checked.
        QTest::newRow("choice between constants")
            << "const QString A = QStringLiteral(\"SELECT 1\");\nconst QString B = QStringLiteral(\"SELECT "
               "2\");\nvoid f(bool late) { q.setSQL(late ? A : B); }"
            << true;
        QTest::newRow("transaction control") << "void f() { Database->executeDirect(\"COMMIT\"); }" << true;
        QTest::newRow("a value spliced in")
            << "void f(const QString& name) { q.setSQL(QStringLiteral(\"SELECT 1 WHERE n='\") + name + "
               "QStringLiteral(\"'\")); }"
            << false;
        QTest::newRow("a number formatted in")
            << "void f(int id) { q.setSQL(QStringLiteral(\"SELECT 1 WHERE id=%1\").arg(id)); }" << false;
        QTest::newRow("a variable") << "void f(QStringList lines) { q.setSQL(lines); }" << false;
        // Sql is collected as a constant, but its initialiser names where, which has no fixed
        // definition, so Sql stays unknown.
        QTest::newRow("constant made from a variable")
            << "QString where;\nconst QString Sql = QStringLiteral(\"SELECT 1 \") + where;\nvoid f() { "
               "q.setSQL(Sql); }"
            << false;
        QTest::newRow("function taking the value")
            << "QStringList plan(int id) {\n return {QString::number(id)};\n}\nvoid f() { q.setSQL(plan(7)); "
               "}"
            << false;
        // The body does not start with return, so sql is recorded with an empty expression.
        QTest::newRow("function that does more than return")
            << "QString sql() {\n QString s = other();\n return s;\n}\nvoid f() { q.setSQL(sql()); }"
            << false;
        QTest::newRow("condition of a tech sheet")
            << "void f(int id) { t.loadTechInfo(QStringLiteral(\"`id`=%1\").arg(id)); }" << false;
        QTest::newRow("client library call elsewhere")
            << "void f(MYSQL* m) { mysql_real_query(m, \"SELECT 1\", 8); }" << false;
        // The comment is blanked and the text is masked, so neither mention counts as a call.
        QTest::newRow("a comment or a text that mentions a call")
            << "// q.setSQL(name)\nvoid f() { log(\"setSQL(x) failed\"); }" << true;
        QTest::newRow("declaration") << "class Q { void setSQL(const QString& sql); };" << true;
    }
    void scannerTellsFixedFromAssembled() {
        QFETCH(QString, source);
        QFETCH(bool, fixed);
        // The file name must differ from ConnectionLayer, or the client library row would be
        // accepted.
        const QList<Finding> findings = scan({{QStringLiteral("label/example.cpp"), source}});
        QStringList described;
        for (const Finding& f : findings)
            described << describe(f);
        QVERIFY2(findings.isEmpty() == fixed, qPrintable(described.join(QLatin1Char('\n'))));
    }

    void everyStatementOfTheProgramIsFixedText() {
        const QMap<QString, QString> files = programSources();
        // Guards against a wrong source folder, which would otherwise show up as every exception
        // being stale. The message gives the folder used.
        QVERIFY2(files.contains(QStringLiteral("erp/sql_query.cpp")), qPrintable(TestEnv::sourceDir()));
        QStringList offending;
        QSet<int> usedExceptions;
        for (const Finding& f : scan(files)) {
            bool excepted = false;
            for (int i = 0; i < DeliberateExceptions.size(); ++i) {
                const Exception& e = DeliberateExceptions.at(i);
                // The loop goes on after a match, so equal entries are all marked as used.
                if (e.file == f.file && squeeze(e.argument) == f.argument) {
                    usedExceptions.insert(i);
                    excepted = true;
                }
            }
            if (!excepted)
                offending << describe(f);
        }
        // A failure ends the test here. When a listed statement was reworded, the new text is
        // reported first and its stale entry only once this check passes.
        QVERIFY2(offending.isEmpty(),
                 qPrintable(QStringLiteral("statements that are not fixed text (bind the "
                                           "values as parameters):\n") +
                            offending.join(QLatin1Char('\n'))));
        QStringList stale;
        for (int i = 0; i < DeliberateExceptions.size(); ++i)
            if (!usedExceptions.contains(i))
                stale << DeliberateExceptions.at(i).file + QStringLiteral(": ") +
                             DeliberateExceptions.at(i).argument;
        QVERIFY2(stale.isEmpty(),
                 qPrintable(QStringLiteral("exceptions that match nothing any more:\n") + stale.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestSqlFixedText)
#include "test_sql_fixed_text.moc"
