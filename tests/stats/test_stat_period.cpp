// Quick periods of the statistics window: the production day, week and month begin at 08:00, and the
// current one is the latest that has begun.

#include "stats/stat_period.h"

#include <QtTest>

using StatPeriod::Kind;

// A data method fills a table with inputs and expected results, and the test of the same name runs
// once for each row of it. The quick period table goes through StatPeriod::containing or
// StatPeriod::around, depending on the step. The tiling test chains around with boundsOf, and the
// last test gives boundsOf a window that is no whole period. Kind is declared as a metatype so
// that it can be a column. The tests share no state and can run in any order.
Q_DECLARE_METATYPE(StatPeriod::Kind)

namespace {

// The text must have all three millisecond digits; otherwise the format does not match and the
// result is an invalid QDateTime. Milliseconds are needed because a window ends one millisecond
// before the next begins.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

class TestStatPeriod : public QObject {
    Q_OBJECT

private slots:
    // "now" is the clock for the current period and the "from" picker's value for the previous and
    // the next one.
    void quickPeriods_data() {
        // Column names and types must match the QFETCH lines of the test, which look the values up
        // by name.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("step"); // 0: current, -1: previous, 1: next
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");

        // The end of a window is inclusive: the last millisecond before the next 08:00, not 08:00
        // itself.
        QTest::newRow("day at 10:00") << Kind::Day << at("2023-06-13 10:00:00.000") << 0
                                      << at("2023-06-13 08:00:00.000") << at("2023-06-14 07:59:59.999");
        QTest::newRow("day at 03:00 is yesterday's")
            << Kind::Day << at("2023-06-13 03:00:00.000") << 0 << at("2023-06-12 08:00:00.000")
            << at("2023-06-13 07:59:59.999");
        // The start is inclusive, so 08:00:00.000 already opens the new day; the next row, one
        // millisecond earlier, still belongs to the day before.
        QTest::newRow("day at 08:00 sharp") << Kind::Day << at("2023-06-13 08:00:00.000") << 0
                                            << at("2023-06-13 08:00:00.000") << at("2023-06-14 07:59:59.999");
        QTest::newRow("day, last millisecond before 08:00")
            << Kind::Day << at("2023-06-13 07:59:59.999") << 0 << at("2023-06-12 08:00:00.000")
            << at("2023-06-13 07:59:59.999");
        // Going back to the previous date must carry into the month before, here from 1 July to 30
        // June.
        QTest::newRow("day at 03:00 on the first of a month")
            << Kind::Day << at("2023-07-01 03:00:00.000") << 0 << at("2023-06-30 08:00:00.000")
            << at("2023-07-01 07:59:59.999");
        QTest::newRow("day at 03:00 on new year's day")
            << Kind::Day << at("2024-01-01 03:00:00.000") << 0 << at("2023-12-31 08:00:00.000")
            << at("2024-01-01 07:59:59.999");
        QTest::newRow("previous day at 10:00")
            << Kind::Day << at("2023-06-13 10:00:00.000") << -1 << at("2023-06-12 08:00:00.000")
            << at("2023-06-13 07:59:59.999");
        // The step counts from the period that holds the given time, not from its calendar date.
        // 03:00 on the 13th lies in the day of the 12th, so one back is the 11th; at 10:00, as in
        // the row above, it is the 12th.
        QTest::newRow("previous day at 03:00")
            << Kind::Day << at("2023-06-13 03:00:00.000") << -1 << at("2023-06-11 08:00:00.000")
            << at("2023-06-12 07:59:59.999");
        QTest::newRow("next day over a month end")
            << Kind::Day << at("2023-06-30 08:00:00.000") << 1 << at("2023-07-01 08:00:00.000")
            << at("2023-07-02 07:59:59.999");
        QTest::newRow("next day over the year end")
            << Kind::Day << at("2023-12-31 08:00:00.000") << 1 << at("2024-01-01 08:00:00.000")
            << at("2024-01-02 07:59:59.999");

        // Weeks begin on Monday: Tuesday 13 June belongs to the week from the 12th, which ends on
        // Monday the 19th just before 08:00.
        QTest::newRow("week on a Tuesday at 10:00")
            << Kind::Week << at("2023-06-13 10:00:00.000") << 0 << at("2023-06-12 08:00:00.000")
            << at("2023-06-19 07:59:59.999");
        QTest::newRow("week on a Monday at 03:00 is last week")
            << Kind::Week << at("2023-06-12 03:00:00.000") << 0 << at("2023-06-05 08:00:00.000")
            << at("2023-06-12 07:59:59.999");
        // Sunday is the last day of its week; counting weeks from Sunday would give the 18th as
        // the start.
        QTest::newRow("week on a Sunday at 10:00")
            << Kind::Week << at("2023-06-18 10:00:00.000") << 0 << at("2023-06-12 08:00:00.000")
            << at("2023-06-19 07:59:59.999");
        // The hour is applied before the weekday: 03:00 on Monday 1 January still counts as
        // Sunday, so the week is the one from 25 December.
        QTest::newRow("week at 03:00 on new year's Monday")
            << Kind::Week << at("2024-01-01 03:00:00.000") << 0 << at("2023-12-25 08:00:00.000")
            << at("2024-01-01 07:59:59.999");
        QTest::newRow("week over a month end")
            << Kind::Week << at("2023-07-02 10:00:00.000") << 0 << at("2023-06-26 08:00:00.000")
            << at("2023-07-03 07:59:59.999");
        QTest::newRow("next week over the year end")
            << Kind::Week << at("2023-12-25 08:00:00.000") << 1 << at("2024-01-01 08:00:00.000")
            << at("2024-01-08 07:59:59.999");
        QTest::newRow("previous week at 10:00")
            << Kind::Week << at("2023-06-13 10:00:00.000") << -1 << at("2023-06-05 08:00:00.000")
            << at("2023-06-12 07:59:59.999");

        QTest::newRow("month at 10:00") << Kind::Month << at("2023-06-13 10:00:00.000") << 0
                                        << at("2023-06-01 08:00:00.000") << at("2023-07-01 07:59:59.999");
        // A month also begins at 08:00 on its first day, so these early hours close May.
        QTest::newRow("month at 03:00 on the first is last month")
            << Kind::Month << at("2023-06-01 03:00:00.000") << 0 << at("2023-05-01 08:00:00.000")
            << at("2023-06-01 07:59:59.999");
        QTest::newRow("month at 03:00 on new year's day")
            << Kind::Month << at("2024-01-01 03:00:00.000") << 0 << at("2023-12-01 08:00:00.000")
            << at("2024-01-01 07:59:59.999");
        // The window ends on the first of the month after, whatever the length of the month;
        // February 2024 has 29 days.
        QTest::newRow("next month after January")
            << Kind::Month << at("2024-01-01 08:00:00.000") << 1 << at("2024-02-01 08:00:00.000")
            << at("2024-03-01 07:59:59.999");
        QTest::newRow("previous month over the year end")
            << Kind::Month << at("2024-01-01 08:00:00.000") << -1 << at("2023-12-01 08:00:00.000")
            << at("2024-01-01 07:59:59.999");
        // February has no 31st. The step has to start from the first of the month, so that the
        // result is the whole of February and not a window from its last day.
        QTest::newRow("next month from a 31st")
            << Kind::Month << at("2023-01-31 10:00:00.000") << 1 << at("2023-02-01 08:00:00.000")
            << at("2023-03-01 07:59:59.999");
    }
    void quickPeriods() {
        QFETCH(Kind, kind);
        QFETCH(QDateTime, now);
        QFETCH(int, step);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        // Step 0 tests containing here; around with a step of 0 is covered by the tiling test.
        const StatPeriod::Window w =
            step == 0 ? StatPeriod::containing(kind, now) : StatPeriod::around(kind, now, step);
        QCOMPARE(w.from, from);
        QCOMPARE(w.to, to);
    }

    // Consecutive periods of every kind meet exactly: the bounds sent for one end where those of the
    // next begin, so no record falls between two windows or into both.
    void consecutivePeriodsTile_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QDateTime>("start");
        // The loop looks at six periods in a row, here the days from 29 December to 3 January.
        QTest::newRow("days over the year end") << Kind::Day << at("2023-12-29 12:00:00.000");
        // 10 December is a Sunday, so the first week begins on the 4th and the sixth on 8 January.
        QTest::newRow("weeks over the year end") << Kind::Week << at("2023-12-10 12:00:00.000");
        QTest::newRow("months over February") << Kind::Month << at("2023-11-15 12:00:00.000");
    }
    void consecutivePeriodsTile() {
        QFETCH(Kind, kind);
        QFETCH(QDateTime, start);
        for (int n = 0; n < 5; ++n) {
            const StatPeriod::Window w = StatPeriod::around(kind, start, n);
            const StatPeriod::Window next = StatPeriod::around(kind, start, n + 1);
            const StatPeriod::Bounds b = StatPeriod::boundsOf(w.from, w.to);
            QCOMPARE(b.begin, w.from);
            // w.to is 07:59:59.999, but the bound is the next full minute, 08:00:00, which is an
            // exclusive end. It therefore equals the begin of the following period.
            QCOMPARE(b.end, StatPeriod::boundsOf(next.from, next.to).begin);
        }
    }

    // The pickers show minutes: a window typed by hand covers its last minute whole.
    void boundsOfTypedWindow() {
        // Seconds are cut from the start, 10:15:42.500 to 10:15:00, and the end moves on to the
        // minute after the one typed, 11:30 to 11:31.
        const StatPeriod::Bounds b =
            StatPeriod::boundsOf(at("2023-06-13 10:15:42.500"), at("2023-06-13 11:30:00.000"));
        QCOMPARE(StatPeriod::sqlText(b.begin), QStringLiteral("2023-06-13 10:15:00"));
        QCOMPARE(StatPeriod::sqlText(b.end), QStringLiteral("2023-06-13 11:31:00"));
    }
};

QTEST_APPLESS_MAIN(TestStatPeriod)
#include "test_stat_period.moc"
