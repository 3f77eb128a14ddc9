/*
 * Turns a moment and a period kind into date ranges. startOf, endOf and stepped follow the plain
 * calendar, while containing and around follow the production day: productionDate picks the date,
 * firstDay the period's first date, steppedDate moves it and windowFrom adds the times. boundsOf
 * makes a half-open range of two times, and sqlText writes such a time for the server.
 */
#include "stats/stat_period.h"

namespace StatPeriod {

namespace {

// dayOfWeek runs from 1 (Monday) to 7 (Sunday): a Wednesday moves by 1 - 3 = -2 days, a Monday by
// 0.
QDate firstDay(Kind kind, const QDate& d) {
    switch (kind) {
    case Kind::Week:
        return d.addDays(1 - d.dayOfWeek());
    case Kind::Month:
        return QDate(d.year(), d.month(), 1);
    case Kind::Day:
        break;
    }
    return d;
}

QDate lastDay(Kind kind, const QDate& d) {
    switch (kind) {
    case Kind::Week:
        return d.addDays(7 - d.dayOfWeek());
    case Kind::Month:
        return QDate(d.year(), d.month(), d.daysInMonth());
    case Kind::Day:
        break;
    }
    return d;
}

// addMonths cuts the day to the target month's length, so a 31st can become a 30th. Production
// windows avoid this by stepping from the first day of the period.
QDate steppedDate(Kind kind, const QDate& d, int n) {
    switch (kind) {
    case Kind::Week:
        return d.addDays(7 * n);
    case Kind::Month:
        return d.addMonths(n);
    case Kind::Day:
        break;
    }
    return d.addDays(n);
}

// The calendar date whose period start (at 08:00) is the latest one at or before t. Built from
// dates, not by adding hours, so a change of clock time in the night cannot shift it.
QDate productionDate(const QDateTime& t) {
    return t.time() < QTime(DayStartHour, 0) ? t.date().addDays(-1) : t.date();
}

Window windowFrom(Kind kind, const QDate& first) {
    const QDate next = steppedDate(kind, first, 1);
    return {QDateTime(first, QTime(DayStartHour, 0)), QDateTime(next, QTime(DayStartHour - 1, 59, 59, 999))};
}

} // namespace

QDateTime startOf(Kind kind, const QDateTime& t) {
    return QDateTime(firstDay(kind, t.date()), QTime(0, 0));
}

QDateTime endOf(Kind kind, const QDateTime& t) {
    return QDateTime(lastDay(kind, t.date()), QTime(23, 59, 59, 999));
}

QDateTime stepped(Kind kind, const QDateTime& t, int n) {
    return QDateTime(steppedDate(kind, t.date(), n), t.time());
}

// The shift to the production date has to come before firstDay: Monday 07:30 counts as Sunday and
// so belongs to the week that began the Monday before.
Window containing(Kind kind, const QDateTime& t) {
    return windowFrom(kind, firstDay(kind, productionDate(t)));
}

Window around(Kind kind, const QDateTime& t, int n) {
    const QDate first = firstDay(kind, productionDate(t));
    return windowFrom(kind, steppedDate(kind, first, n));
}

Bounds boundsOf(const QDateTime& from, const QDateTime& to) {
    const auto minute = [](const QDateTime& t) {
        return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
    };
    // An end of 07:59:59.999 is cut to 07:59 and becomes 08:00, which is also the begin of the
    // next period.
    return {minute(from), minute(to).addSecs(60)};
}

QString sqlText(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

Captions captionsOf(Kind kind) {
    QString c;
    switch (kind) {
    case Kind::Day:
        c = QStringLiteral("天");
        break;
    case Kind::Week:
        c = QStringLiteral("周");
        break;
    case Kind::Month:
        c = QStringLiteral("月");
        break;
    }
    return {QStringLiteral("<前一%1").arg(c),
            kind == Kind::Day ? QStringLiteral("=今天") : QStringLiteral("=本%1").arg(c),
            QStringLiteral("后一%1>").arg(c)};
}

} // namespace StatPeriod
