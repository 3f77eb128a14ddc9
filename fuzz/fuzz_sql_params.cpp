// The named-parameter scanner on any statement text: the pieces put back together give the statement
// unchanged, every parameter is a colon and a whole name outside quotes and comments, the name list
// holds each name once in order of first use, and scanning the text again gives the same pieces.

#include "erp/sql_params.h"
#include "fuzz/fuzz_check.h"

namespace {

bool isNameChar(QChar c) {
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
}

bool isNameStart(QChar c) {
    return isNameChar(c) && !c.isDigit();
}

QString joined(const TParsedSQL& parsed) {
    QString sql;
    for (const TParsedSQL::Piece& piece : parsed.pieces)
        sql += piece.isParam ? QLatin1Char(':') + piece.text : piece.text;
    return sql;
}

bool samePieces(const TParsedSQL& a, const TParsedSQL& b) {
    if (a.pieces.size() != b.pieces.size() || a.paramNames != b.paramNames)
        return false;
    for (qsizetype i = 0; i < a.pieces.size(); ++i)
        if (a.pieces[i].isParam != b.pieces[i].isParam || a.pieces[i].text != b.pieces[i].text)
            return false;
    return true;
}

// The parameter names of a text that has no quotes, comments or double colons: every colon that a
// name follows.
QStringList plainNames(const QString& sql) {
    QStringList names;
    for (qsizetype i = 0; i + 1 < sql.size(); ++i) {
        if (sql[i] != QLatin1Char(':') || !isNameStart(sql[i + 1]))
            continue;
        qsizetype end = i + 2;
        while (end < sql.size() && isNameChar(sql[end]))
            ++end;
        names << sql.mid(i + 1, end - i - 1);
        i = end - 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const TParsedSQL parsed = parseNamedParams(sql);

    FUZZ_CHECK(joined(parsed) == sql);
    QStringList firstUse;
    QStringList paramPieces;
    for (qsizetype i = 0; i < parsed.pieces.size(); ++i) {
        const TParsedSQL::Piece& piece = parsed.pieces[i];
        FUZZ_CHECK(!piece.text.isEmpty());
        if (!piece.isParam) {
            // Text between parameters is one piece.
            FUZZ_CHECK(i == 0 || parsed.pieces[i - 1].isParam);
            continue;
        }
        FUZZ_CHECK(isNameStart(piece.text[0]));
        for (const QChar c : piece.text)
            FUZZ_CHECK(isNameChar(c));
        // The whole name: what follows does not continue it.
        if (i + 1 < parsed.pieces.size() && !parsed.pieces[i + 1].isParam)
            FUZZ_CHECK(!isNameChar(parsed.pieces[i + 1].text[0]));
        // Not the second colon of "::".
        if (i > 0 && !parsed.pieces[i - 1].isParam)
            FUZZ_CHECK(!parsed.pieces[i - 1].text.endsWith(QLatin1Char(':')) ||
                       parsed.pieces[i - 1].text.endsWith(QLatin1String("::")) ||
                       parsed.pieces[i - 1].text.contains(QLatin1Char('\'')) ||
                       parsed.pieces[i - 1].text.contains(QLatin1Char('"')) ||
                       parsed.pieces[i - 1].text.contains(QLatin1Char('`')) ||
                       parsed.pieces[i - 1].text.contains(QLatin1Char('#')) ||
                       parsed.pieces[i - 1].text.contains(QLatin1String("--")) ||
                       parsed.pieces[i - 1].text.contains(QLatin1String("/*")));
        paramPieces << piece.text;
        bool known = false;
        for (const QString& name : firstUse)
            known = known || name.compare(piece.text, Qt::CaseInsensitive) == 0;
        if (!known)
            firstUse << piece.text;
    }
    FUZZ_CHECK(parsed.paramNames == firstUse);

    // Without quotes, comments or double colons every colon before a name is a parameter.
    const bool plain = !sql.contains(QLatin1Char('\'')) && !sql.contains(QLatin1Char('"')) &&
                       !sql.contains(QLatin1Char('`')) && !sql.contains(QLatin1Char('#')) &&
                       !sql.contains(QLatin1String("--")) && !sql.contains(QLatin1String("/*")) &&
                       !sql.contains(QLatin1String("::"));
    if (plain)
        FUZZ_CHECK(paramPieces == plainNames(sql));

    // Scanning is stable: the same text again gives the same pieces.
    FUZZ_CHECK(samePieces(parseNamedParams(joined(parsed)), parsed));
    return 0;
}
