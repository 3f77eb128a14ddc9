/*
 * Builds an AppOptions from a list of arguments for each table row and compares its answers with
 * the expected ones. One table covers named options, asked through has() and value(); the other
 * covers the hand-off form, a list that starts with -u and a target. Each test function fetches
 * the columns its _data partner declared, so names and types must agree between the two.
 */
#include "app/app_options.h"

#include <QtTest>

class TestAppOptions : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");

        QTest::newRow("two dashes") << QStringList{"--no-print"} << "no-print" << true << "";
        QTest::newRow("one dash") << QStringList{"-no-print"} << "no-print" << true << "";
        QTest::newRow("case matters") << QStringList{"--Admin"} << "admin" << false << "";
        QTest::newRow("no dash is no option") << QStringList{"admin"} << "admin" << false << "";
        // With two dashes the value is joined by "=", and the split is at the first one:
        // --bind=a=b gives "a=b". A following argument is not taken as the value.
        QTest::newRow("two dashes with value") << QStringList{"--bind=123"} << "bind" << true << "123";
        QTest::newRow("value keeps later =") << QStringList{"--bind=a=b"} << "bind" << true << "a=b";
        QTest::newRow("two dashes without =") << QStringList{"--bind", "123"} << "bind" << true << "";
        // With one dash the value is the next argument. If that starts with "-" or is missing, the
        // option still counts as present, with an empty value.
        QTest::newRow("one dash takes next") << QStringList{"-bind", "123"} << "bind" << true << "123";
        QTest::newRow("next starting with - is no value")
            << QStringList{"-bind", "-admin"} << "bind" << true << "";
        QTest::newRow("one dash at the end") << QStringList{"-bind"} << "bind" << true << "";
        QTest::newRow("one dash with = is another name") << QStringList{"-bind=5"} << "bind" << false << "";
        // Both spellings set the same option, so the later one replaces the earlier whichever form
        // each has.
        QTest::newRow("last one wins") << QStringList{"--bind=1", "-bind", "2"} << "bind" << true << "2";
        QTest::newRow("last one wins, two dashes")
            << QStringList{"-bind", "2", "--bind=3"} << "bind" << true << "3";
        QTest::newRow("prefix is not the name") << QStringList{"--binding=4"} << "bind" << false << "";
        QTest::newRow("upgrade switch") << QStringList{"x", "--upgrade"} << "upgrade" << true << "";
        QTest::newRow("absent") << QStringList{} << "admin" << false << "";
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, name);
        QFETCH(bool, present);
        QFETCH(QString, value);
        const AppOptions options(args);
        QCOMPARE(options.has(name), present);
        QCOMPARE(options.value(name), value);
    }

    void handOff_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("handOff");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("passOn");
        // A hand-off needs -u as the very first argument and a target after it; otherwise the
        // target and the passed-on list stay empty.
        QTest::newRow("-u alone is a normal start") << QStringList{"-u"} << false << "" << QStringList{};
        QTest::newRow("-u with target")
            << QStringList{"-u", "/opt/Tubrika"} << true << "/opt/Tubrika" << QStringList{};
        // The -u and its target are dropped and the remaining arguments keep their order and
        // dashes.
        QTest::newRow("-u passes the rest on") << QStringList{"-u", "/opt/Tubrika", "--bind=1", "-admin"}
                                               << true << "/opt/Tubrika" << QStringList{"--bind=1", "-admin"};
        QTest::newRow("-u not first") << QStringList{"-admin", "-u", "/x"} << false << "" << QStringList{};
        QTest::newRow("-U is not -u") << QStringList{"-U", "/x"} << false << "" << QStringList{};
    }
    void handOff() {
        QFETCH(QStringList, args);
        QFETCH(bool, handOff);
        QFETCH(QString, target);
        QFETCH(QStringList, passOn);
        const AppOptions options(args);
        QCOMPARE(options.isHandOff(), handOff);
        QCOMPARE(options.handOffTarget(), target);
        QCOMPARE(options.handOffArguments(), passOn);
    }
};

QTEST_GUILESS_MAIN(TestAppOptions)
#include "test_app_options.moc"
