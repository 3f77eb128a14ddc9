// Splitting statements at their named parameters.

#include "erp/sql_params.h"

#include <QtTest>

namespace {

// The statement with every parameter shown as <name>, so a case reads as one string.
QString marked(const TParsedSQL& parsed) {
    // Text outside parameters is joined unchanged, so comparing the result also shows that no
    // character of the statement was lost or moved.
    QString out;
    for (const TParsedSQL::Piece& p : parsed.pieces)
        out += p.isParam ? QLatin1Char('<') + p.text + QLatin1Char('>') : p.text;
    return out;
}

} // namespace

// Covers the splitting of statements and the difference between a parameter that is NULL and one
// that holds an empty text.
class TestSqlParams : public QObject {
    Q_OBJECT
private slots:
    void split_data() {
        // The names column lists each name once, in order of first appearance.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two") << "SELECT * FROM t WHERE a=:a AND b = :b_2"
                             << "SELECT * FROM t WHERE a=<a> AND b = <b_2>" << QStringList{"a", "b_2"};
        // :x and :X are one parameter: the pieces keep the spelling of each place, the list keeps
        // the first.
        QTest::newRow("repeated, case") << "VALUES(:x, :X, :y)"
                                        << "VALUES(<x>, <X>, <y>)" << QStringList{"x", "y"};
        QTest::newRow("at the end") << "WHERE cy_no = :cy_no"
                                    << "WHERE cy_no = <cy_no>" << QStringList{"cy_no"};
        QTest::newRow("time in quotes") << "TIME(NOW()) >= '22:00:00' AND d=:d"
                                        << "TIME(NOW()) >= '22:00:00' AND d=<d>" << QStringList{"d"};
        QTest::newRow("double quotes") << "IF(p.up_nian=\":z\", 'Z', 'S')"
                                       << "IF(p.up_nian=\":z\", 'Z', 'S')" << QStringList{};
        // Both ways of writing a quote inside a string must keep it open: the backslash and the
        // doubled quote.
        QTest::newRow("escaped quote") << "'it\\'s :no' , ':no''s' , :yes"
                                       << "'it\\'s :no' , ':no''s' , <yes>" << QStringList{"yes"};
        QTest::newRow("backquotes") << "SELECT `a:b` FROM `t``:x` WHERE :p"
                                    << "SELECT `a:b` FROM `t``:x` WHERE <p>" << QStringList{"p"};
        // Neither colon of a pair starts a parameter.
        QTest::newRow("double colon") << "SELECT a::text, :p"
                                      << "SELECT a::text, <p>" << QStringList{"p"};
        // A colon followed by a blank or a digit is plain text.
        QTest::newRow("lone colon") << "SELECT ': ', 1 : 2, :9"
                                    << "SELECT ': ', 1 : 2, :9" << QStringList{};
        // Parameters are ignored up to the line break after "-- " and #, and up to the closing
        // mark of a block comment.
        QTest::newRow("comments") << "SELECT 1 -- :a\r\n, 2 # :b\r\n, /* :c */ :d"
                                  << "SELECT 1 -- :a\r\n, 2 # :b\r\n, /* :c */ <d>" << QStringList{"d"};
        // In MySQL two dashes start a comment only if a blank or control character follows; here
        // they are two minus signs.
        QTest::newRow("not a comment") << "SELECT 1--:a"
                                       << "SELECT 1--<a>" << QStringList{"a"};
        // An open quote runs to the end of the text.
        QTest::newRow("unterminated quote") << "SELECT ':a"
                                            << "SELECT ':a" << QStringList{};
        QTest::newRow("CALL") << "CALL `yt_spGetWorkerDepts`(:app_name, :uid)"
                              << "CALL `yt_spGetWorkerDepts`(<app_name>, <uid>)"
                              << QStringList{"app_name", "uid"};
        // A name must not start with a Chinese character, so :名 stays text.
        QTest::newRow("chinese text") << "SELECT '红色:A12', :名"
                                      << "SELECT '红色:A12', :名" << QStringList{};
    }
    void split() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QFETCH(QStringList, names);
        // Pieces and names are compared separately, since a repeated parameter gives several
        // pieces but one name.
        const TParsedSQL parsed = parseNamedParams(sql);
        QCOMPARE(marked(parsed), expected);
        QCOMPARE(parsed.paramNames, names);
    }

    void unsetParameterIsNull() {
        TParam p(QStringLiteral("a"));
        QVERIFY(p.isNull());
        // Even a null QString sets a text value, so an empty text stays distinct from NULL; only
        // setNull() brings NULL back.
        p.setText(QString());
        QVERIFY(!p.isNull());
        QCOMPARE(p.type(), TParam::Type::Text);
        p.setNull();
        QVERIFY(p.isNull());
    }
};

QTEST_GUILESS_MAIN(TestSqlParams)
#include "test_sql_params.moc"
