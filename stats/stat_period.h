#pragma once

#include <QDateTime>
#include <QString>

// Production periods of the statistics window. The mill's production day runs from 08:00 to 08:00
// of the next calendar day; a week runs from Monday 08:00, a month from the first at 08:00.
namespace StatPeriod {

// The quick-period kinds, numbered as the radio buttons' tags.
enum class Kind { Day = 0, Week = 1, Month = 2 };

inline constexpr int DayStartHour = 8;

// Calendar bounds of the day, week (Monday to Sunday) or month that holds t: its first day at
// 00:00, and its last day at 23:59:59.999.
QDateTime startOf(Kind kind, const QDateTime& t);
QDateTime endOf(Kind kind, const QDateTime& t);
// t moved by n days, weeks or calendar months.
QDateTime stepped(Kind kind, const QDateTime& t, int n);

// A time window as the two pickers show it: from its first minute to its last millisecond
// (a production day: 08:00 to 07:59:59.999 of the next day).
struct Window {
    QDateTime from;
    QDateTime to;
    bool operator==(const Window& other) const { return from == other.from && to == other.to; }
};

// The production period that holds t: the one that began at the latest period start at or before t.
// Before 08:00 that is the period of the previous calendar day.
Window containing(Kind kind, const QDateTime& t);
// The period n periods after (n < 0: before) the one that holds t.
Window around(Kind kind, const QDateTime& t, int n);

// What the queries are given for the pickers' values: rec_time >= begin and rec_time < end. The
// pickers show minutes, so the window covers the whole last minute shown and consecutive periods
// meet without gap or overlap.
struct Bounds {
    QDateTime begin; // inclusive
    QDateTime end;   // exclusive
};
Bounds boundsOf(const QDateTime& from, const QDateTime& to);
// "yyyy-MM-dd HH:mm:ss", as the server compares it with a DATETIME.
QString sqlText(const QDateTime& t);

// Captions of the three period buttons for a kind.
struct Captions {
    QString prev, curr, next;
};
Captions captionsOf(Kind kind);

} // namespace StatPeriod
