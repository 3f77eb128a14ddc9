#!/usr/bin/env bash
# Fills a private ERP database with the production data of a whole mill: covering machines, today's
# and tomorrow's start plans, a year of technology sheets and a year of rewound batches, so that the
# station and the batch lists can be tried and measured at the size the mill has, not on the handful
# of rows of the fixture.
#
#   scripts/fill-mill.sh <service-dir> [--covering N] [--rewound N] [--sheets N] [--database NAME]
#
# <service-dir> is a folder of scripts/services/mariadb.sh (its root.cnf is used); the fixture
# (erp/sql/vivizi.sql) is expected loaded, and its demonstration rows stay as they are. Written:
#   - ct_machine: N covering machines (default 150), ids and numbers 8101 upward (BF8101 at the
#     station; the fixture's are 8001-8010 with ids 1-10), in blocks of a type as they were bought:
#     CY-192 (some entered as "CY-190", the same 192 spindles), CY-256, CY-288 and CY-312;
#   - ct_technology: --sheets sheets (default 11000) with ids from 200001, one a batch. A machine runs
#     a batch for five days, so a day brings new sheets for a fifth of the machines (30), made two
#     days before; the default is a year of them, the last ones dated tomorrow. Batch numbers
#     B<yymmdd>-<nn>; the parameters have the fixture's keys, kinds of values and ranges (tube colours
#     "A12红色", tube weights 24-34 g, now and then written as a string as the ERP does, weight ranges
#     "26-32");
#   - ct_plan / ct_plan_detail: a plan for today and one for tomorrow (the fixture's rows of those
#     dates are used when there are), with every generated machine in both. A machine's plan names
#     the sheet of the batch it runs, one of the day's the batch started on, picked by chance: many
#     machines share a sheet with others, not all. The start lies on the plan's day: at a shift change
#     (00:00, 08:00 or 16:00 and up to an hour and a half later) on the day the batch starts, at 08:00
#     on the others. The twists are the sheet's, on a few machines the other way round;
#   - yt_rewind_cy_info: --rewound rewound batches (default 2200, 30 rewinding machines in a year),
#     R<yymmdd>-<nn> up to today, each from one to three covered batches of the days before
#     ("B...,B...", now and then each in double quotes as the ERP writes them sometimes), with the
#     tube colour and weight of both twist sets or, on some, of one set only.
# The same arguments on the same day give the same data; the dates follow the server's today, like the
# fixture's plans. A new run first removes what an earlier run wrote (the id ranges above, the
# R<yymmdd>-<nn> batches) and writes everything in one transaction: a failing run changes nothing.
set -euo pipefail

usage() {
  echo "usage: $0 <service-dir> [--covering N] [--rewound N] [--sheets N] [--database NAME]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
DIR=$1
shift
COVERING=150
REWOUND=2200
SHEETS=11000
DATABASE=vivizi
while [ $# -gt 0 ]; do
  case "$1" in
  --covering) COVERING=${2:-}; shift 2 ;;
  --rewound) REWOUND=${2:-}; shift 2 ;;
  --sheets) SHEETS=${2:-}; shift 2 ;;
  --database) DATABASE=${2:-}; shift 2 ;;
  *) usage ;;
  esac
done
[[ "$COVERING" =~ ^[1-9][0-9]{0,2}$ ]] || usage
[[ "$REWOUND" =~ ^(0|[1-9][0-9]{0,5})$ ]] || usage
[[ "$SHEETS" =~ ^[1-9][0-9]{0,5}$ ]] || usage
[[ "$DATABASE" =~ ^[A-Za-z0-9_]+$ ]] || usage
if [ "$COVERING" -gt 899 ]; then
  echo "at most 899 covering machines (numbers 8101-8999)" >&2
  exit 2
fi
[ -f "$DIR/root.cnf" ] || { echo "no $DIR/root.cnf: start the server with scripts/services/mariadb.sh" >&2; exit 1; }

sql() {
  mariadb --defaults-file="$DIR/root.cnf" "$DATABASE" "$@"
}

FIRST_MACHINE=8101
LAST_MACHINE=$((FIRST_MACHINE + COVERING - 1))
FIRST_SHEET_ID=200001
# New sheets a day: a batch per machine every five days.
PER_DAY=$(((COVERING + 4) / 5))
# Days with sheets, the last one tomorrow. Sheet i takes slot PAD + i of the days' slots: the first day
# has fewer sheets (numbered from 01 all the same).
DAYS=$(((SHEETS + PER_DAY - 1) / PER_DAY))
PAD=$((DAYS * PER_DAY - SHEETS))
if [ "$DAYS" -gt 3650 ]; then
  echo "$SHEETS sheets at $PER_DAY a day go back more than ten years: give fewer sheets or more" \
    "machines" >&2
  exit 2
fi
# Rewound batches are spread over the days up to today.
REWOUND_DAYS=$((DAYS > 1 ? DAYS - 1 : 1))
REWOUND_DIV=$((REWOUND > 0 ? REWOUND : 1))
# Tube colours and the weight of each colour's tubes (as in scripts/fill-year.sh).
COLOURS="'A12红色', 'B07蓝色', 'C03绿色', 'D15黄色', 'D16橙色', 'E01白色', 'F20紫色', 'F21粉色', 'G08灰色',
    'H02黑色', 'A13深红色', 'B08浅蓝色'"
WEIGHTS="28, 30, 26, 25, 27, 29, 31, 32, 29, 33, 28, 30"
# The rewound batch numbers this script writes.
REWOUND_PATTERN="'^R[0-9]{6}-[0-9]{2,}\$'"

echo "Filling $DATABASE: $COVERING covering machines, $SHEETS sheets ($PER_DAY a day over $DAYS days)," \
  "$REWOUND rewound batches"
SECONDS=0
if ! sql <<SQL; then
SET NAMES utf8mb4;
-- Hashes are made signed: differences of them may be negative.
SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_UNSIGNED_SUBTRACTION');
-- One today for the whole run, also across midnight.
SET @today = CURDATE();
SET @first = @today + INTERVAL 1 DAY - INTERVAL $((DAYS - 1)) DAY;
START TRANSACTION;

-- What an earlier run wrote.
DELETE FROM ct_plan_detail WHERE machine_id BETWEEN $FIRST_MACHINE AND 8999;
DELETE FROM ct_machine WHERE id BETWEEN $FIRST_MACHINE AND 8999;
DELETE FROM ct_technology WHERE id BETWEEN $FIRST_SHEET_ID AND $((FIRST_SHEET_ID + 999998));
DELETE FROM yt_rewind_cy_info WHERE cy_no REGEXP BINARY $REWOUND_PATTERN;

-- Blocks of one type: a fifth 192 spindles (a third of them typed "CY-190"), three tenths 256, three
-- tenths 288, a fifth 312.
INSERT INTO ct_machine (id, number, type)
SELECT $((FIRST_MACHINE - 1)) + m.seq, $((FIRST_MACHINE - 1)) + m.seq,
    CASE
        WHEN (m.seq - 1) * 10 DIV $COVERING < 2 THEN IF(CRC32(CONCAT('y', m.seq)) % 3 = 0, 'CY-190', 'CY-192')
        WHEN (m.seq - 1) * 10 DIV $COVERING < 5 THEN 'CY-256'
        WHEN (m.seq - 1) * 10 DIV $COVERING < 8 THEN 'CY-288'
        ELSE 'CY-312'
    END
FROM seq_1_to_$COVERING m;

INSERT INTO ct_technology (id, batch_num, spec, parameters_json, created_at)
SELECT $FIRST_SHEET_ID + i,
    CONCAT('B', DATE_FORMAT(day, '%y%m%d'), '-', LPAD(nn, GREATEST(2, CHAR_LENGTH(nn)), '0')),
    CONCAT('20', REPLACE(p14, 'D', ''), '+', p21, IF(dbl, '*2', '')),
    CONCAT('{"p302":', dbl, ',"p21":"', p21, '","p294":', tw1, ',"p14":"', p14, '","p328":', mat1,
        ',"p303":', kind1, ',"p304":', shine1, ',"p29":"', c1, '","p320":', IF(str1, CONCAT('"', w1, '"'), w1),
        ',"p300":', tw2, ',"p131":"', p131, '","p329":', mat2, ',"p305":', kind2, ',"p306":', shine2,
        ',"p299":"', c2, '","p321":', IF(str2, CONCAT('"', w2, '"'), w2),
        ',"p319":"', IF(h4 DIV 100000 % 100 < 2, '', CONCAT((w1 + w2) DIV 2 - 3, '-', (w1 + w2) DIV 2 + 3)),
        '"}'),
    day - INTERVAL 2 DAY + INTERVAL 9 HOUR + INTERVAL h4 % 480 MINUTE
FROM (
    SELECT y.*,
        ELT(1 + yarn, '70D/24F', '70D/48F', '40D/12F', '30D/10F', '50D/24F', '40D/24F') AS p14,
        IF(h4 % 100 < 94, ELT(1 + yarn, '70D/24F', '70D/48F', '40D/12F', '30D/10F', '50D/24F', '40D/24F'),
            ELT(1 + yarn, '70D/36F', '70D/24F', '40D/24F', '30D/12F', '50D/36F', '40D/12F')) AS p131,
        IF(h3 % 100 < 85, ELT(1 + yarn, '20D', '40D', '20D', '15D', '30D', '20D'),
            ELT(1 + yarn, '30D', '30D', '15D', '20D', '20D', '30D')) AS p21,
        ELT(1 + k1, $COLOURS) AS c1,
        ELT(1 + k2, $COLOURS) AS c2,
        -- A colour's weight, now and then a gram more or less: 24 to 34 g.
        ELT(1 + k1, $WEIGHTS) + ELT(1 + h1 DIV 7 % 10, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0) AS w1,
        ELT(1 + k2, $WEIGHTS) + ELT(1 + h2 DIV 7 % 10, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0) AS w2,
        h1 DIV 70 % 100 < 3 AS str1,
        h2 DIV 70 % 100 < 3 AS str2,
        -- Mostly S over Z, some Z over S, a few both the same.
        CASE WHEN h2 % 100 < 75 THEN 1 WHEN h2 % 100 < 98 THEN 2 ELSE 1 END AS tw1,
        CASE WHEN h2 % 100 < 75 THEN 2 WHEN h2 % 100 < 95 THEN 1 WHEN h2 % 100 < 98 THEN 2 ELSE 1 END AS tw2,
        IF(h3 DIV 100 % 10 < 7, 1, 2) AS mat1,
        IF(h3 DIV 100 % 10 < 7, 1, 2) + IF(h4 DIV 100 % 10 = 0, IF(h3 DIV 100 % 10 < 7, 1, -1), 0) AS mat2,
        ELT(1 + h3 DIV 1000 % 10, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3) AS kind1,
        ELT(1 + h4 DIV 1000 % 10, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3) AS kind2,
        ELT(1 + h3 DIV 10000 % 10, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3) AS shine1,
        ELT(1 + h4 DIV 10000 % 10, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3) AS shine2
    FROM (
        SELECT x.*,
            @first + INTERVAL slot DIV $PER_DAY DAY AS day,
            slot % $PER_DAY + 1 - IF(slot < $PER_DAY, $PAD, 0) AS nn,
            h1 % 100 < 12 AS dbl,
            -- 70D/24F the most, then 40D/12F and 70D/48F.
            ELT(1 + h1 DIV 100 % 20, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 4, 4, 5, 5, 3, 3) AS yarn,
            h1 DIV 2000 % 12 AS k1,
            -- Double covered: both layers in one colour; otherwise mostly two colours.
            IF(h1 % 100 < 12 OR h2 DIV 100 % 100 < 12, h1 DIV 2000 % 12,
                (h1 DIV 2000 + 1 + h2 DIV 10000 % 11) % 12) AS k2
        FROM (
            SELECT s.seq AS i, s.seq + $PAD AS slot,
                CAST(CRC32(CONCAT('a', s.seq)) AS SIGNED) AS h1, CAST(CRC32(CONCAT('b', s.seq)) AS SIGNED) AS h2,
                CAST(CRC32(CONCAT('c', s.seq)) AS SIGNED) AS h3, CAST(CRC32(CONCAT('d', s.seq)) AS SIGNED) AS h4
            FROM seq_0_to_$((SHEETS - 1)) s
        ) x
    ) y
) z;

-- The plans of today and tomorrow, when the fixture has none.
INSERT INTO ct_plan (date_time)
SELECT d.day FROM (SELECT @today AS day UNION ALL SELECT @today + INTERVAL 1 DAY) d
WHERE NOT EXISTS (SELECT 1 FROM ct_plan p WHERE p.date_time = d.day);

-- A machine's batches start every five days, machine by machine on another day; its sheet is one of
-- its start day's, picked by chance, so that some batches run on several machines.
INSERT INTO ct_plan_detail (plan_id, machine_id, plan_action_time, plan_action_technology_id, up_nian,
    down_nian)
SELECT (SELECT MIN(p.id) FROM ct_plan p WHERE p.date_time = b.day), b.machine,
    UNIX_TIMESTAMP(b.day + INTERVAL IF(b.phase = 0,
        ELT(1 + b.h % 4, 8, 8, 16, 0) * 3600 + b.h DIV 4 % 90 * 60, 8 * 3600) SECOND),
    t.id,
    JSON_VALUE(t.parameters_json, IF(b.h DIV 400 % 100 < 4, '\$.p300', '\$.p294')),
    JSON_VALUE(t.parameters_json, IF(b.h DIV 400 % 100 < 4, '\$.p294', '\$.p300'))
FROM (
    SELECT a.*, CAST(CRC32(CONCAT('p', a.machine, '-', a.start)) AS SIGNED) AS h,
        LEAST($((SHEETS - 1)), GREATEST(0, (a.start - TO_DAYS(@first)) * $PER_DAY
            + CAST(CRC32(CONCAT('s', a.machine, '-', a.start)) AS SIGNED) % $PER_DAY - $PAD)) AS sheet
    FROM (
        SELECT $((FIRST_MACHINE - 1)) + m.seq AS machine, @today + INTERVAL o.seq DAY AS day,
            (TO_DAYS(@today) + o.seq + m.seq * 3) % 5 AS phase,
            TO_DAYS(@today) + o.seq - (TO_DAYS(@today) + o.seq + m.seq * 3) % 5 AS start
        FROM seq_1_to_$COVERING m JOIN seq_0_to_1 o
    ) a
) b
JOIN ct_technology t ON t.id = $FIRST_SHEET_ID + b.sheet;

-- Rewound batch j on day e of the days up to today, numbered within its day. Its first source is a
-- batch started one to six days before, the others (a quarter of them have) earlier ones.
INSERT INTO yt_rewind_cy_info (cy_no, ori_cy_no, pt_code_s, pt_weight_s, pt_code_z, pt_weight_z)
SELECT CONCAT('R', DATE_FORMAT(@first + INTERVAL r.e DAY, '%y%m%d'), '-',
        LPAD(r.nn, GREATEST(2, CHAR_LENGTH(r.nn)), '0')),
    IF(r.h2 % 100 < 6,
        CONCAT_WS(',', CONCAT('"', t1.batch_num, '"'), IF(r.n >= 2, CONCAT('"', t2.batch_num, '"'), NULL),
            IF(r.n >= 3, CONCAT('"', t3.batch_num, '"'), NULL)),
        CONCAT_WS(',', t1.batch_num, IF(r.n >= 2, t2.batch_num, NULL), IF(r.n >= 3, t3.batch_num, NULL))),
    IF(r.sets = 'z', '', ELT(1 + r.ks, $COLOURS)), IF(r.sets = 'z', '', ELT(1 + r.ks, $WEIGHTS)),
    IF(r.sets = 's', '', ELT(1 + r.kz, $COLOURS)), IF(r.sets = 's', '', ELT(1 + r.kz, $WEIGHTS))
FROM (
    SELECT q.*,
        -- Fewer when there are no earlier sheets.
        LEAST(ELT(1 + q.h2 DIV 100 % 10, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3), IF(q.s2 < 0, 1, IF(q.s3 < 0, 2, 3))) AS n,
        -- Both twist sets mostly, some only one.
        CASE WHEN q.h4 % 100 < 72 THEN 'sz' WHEN q.h4 % 100 < 86 THEN 's' ELSE 'z' END AS sets,
        q.h4 DIV 100 % 12 AS ks,
        IF(q.h4 DIV 1200 % 10 < 3, q.h4 DIV 100 % 12, (q.h4 DIV 100 + 1 + q.h4 DIV 12000 % 11) % 12) AS kz
    FROM (
        SELECT p.*,
            p.s1 - 1 - p.h3 % $PER_DAY AS s2,
            p.s1 - 2 - p.h3 % $PER_DAY - p.h3 DIV 100 % $PER_DAY AS s3
        FROM (
            SELECT g.*,
                g.j - (g.e * $REWOUND + $((REWOUND_DAYS - 1))) DIV $REWOUND_DAYS + 1 AS nn,
                LEAST($((SHEETS - 1)),
                    GREATEST(0, (g.e - 1 - g.h1 % 6) * $PER_DAY + g.h1 DIV 6 % $PER_DAY - $PAD)) AS s1
            FROM (
                SELECT s.seq AS j, s.seq * $REWOUND_DAYS DIV $REWOUND_DIV AS e,
                    CAST(CRC32(CONCAT('r', s.seq)) AS SIGNED) AS h1, CAST(CRC32(CONCAT('o', s.seq)) AS SIGNED) AS h2,
                    CAST(CRC32(CONCAT('q', s.seq)) AS SIGNED) AS h3, CAST(CRC32(CONCAT('t', s.seq)) AS SIGNED) AS h4
                FROM seq_0_to_$((REWOUND_DIV - 1)) s
                WHERE s.seq < $REWOUND
            ) g
        ) p
    ) q
) r
JOIN ct_technology t1 ON t1.id = $FIRST_SHEET_ID + r.s1
LEFT JOIN ct_technology t2 ON t2.id = $FIRST_SHEET_ID + r.s2
LEFT JOIN ct_technology t3 ON t3.id = $FIRST_SHEET_ID + r.s3;

COMMIT;
SQL
  echo "the run failed and changed nothing (are batch numbers of the generated days in use already?)" >&2
  exit 1
fi
sql -N <<SQL
SELECT CONCAT(
    (SELECT COUNT(*) FROM ct_machine WHERE id BETWEEN $FIRST_MACHINE AND 8999),
        ' covering machines ($FIRST_MACHINE-$LAST_MACHINE), ',
    (SELECT COUNT(*) FROM ct_plan_detail WHERE machine_id BETWEEN $FIRST_MACHINE AND 8999), ' plan rows (',
        CURDATE(), ' and ', CURDATE() + INTERVAL 1 DAY, '), ',
    (SELECT COUNT(*) FROM ct_technology WHERE id >= $FIRST_SHEET_ID), ' sheets (',
        (SELECT batch_num FROM ct_technology WHERE id = $FIRST_SHEET_ID), ' to ',
        (SELECT batch_num FROM ct_technology WHERE id = $((FIRST_SHEET_ID + SHEETS - 1))), '), ',
    (SELECT COUNT(*) FROM yt_rewind_cy_info WHERE cy_no REGEXP BINARY $REWOUND_PATTERN),
        ' rewound batches, in $SECONDS s')
SQL
