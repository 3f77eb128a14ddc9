#!/usr/bin/env bash
# Fills yt_inside_labels of a private ERP database with a realistic stretch of print records, for the
# statistics window's demo and benchmark.
#
#   scripts/fill-year.sh <service-dir> [--days N] [--end YYYY-MM-DD] [--per-day N] [--database NAME]
#
# <service-dir> is a folder of scripts/services/mariadb.sh (its root.cnf is used). The records cover the
# N production days (default 365) that end with the one beginning at 08:00 on --end (default: today's,
# and nothing later than now), about --per-day rows a day (default 2740: a year is about a million):
#   - 120 covering machines BF8001-BF8120 (192, 256, 288 or 312 spindles) and 24 rewinding machines
#     DT01-DT24 (40 to 60 spindles);
#   - each covering machine runs one batch for five days, with a tube specification per layer; most
#     prints cover the whole machine in one row ("所有锭位") or two (upper and lower layer, each in its
#     colour), some are partial reprints of a few spindles (not counted), some are whole reprints a
#     few minutes later that supersede the first print (which then no longer counts);
#   - three shifts of five operators a day out of 24, some typing their name without a card;
#   - weighed weights within 2 g of the named weight; a few free-mode prints, half of them unweighed.
# The same arguments give the same records. rec_id follows the print time.
set -euo pipefail

usage() {
  echo "usage: $0 <service-dir> [--days N] [--end YYYY-MM-DD] [--per-day N] [--database NAME]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
DIR=$1
shift
DAYS=365
END=
PER_DAY=2740
DATABASE=vivizi
while [ $# -gt 0 ]; do
  case "$1" in
  --days) DAYS=${2:-}; shift 2 ;;
  --end) END=${2:-}; shift 2 ;;
  --per-day) PER_DAY=${2:-}; shift 2 ;;
  --database) DATABASE=${2:-}; shift 2 ;;
  *) usage ;;
  esac
done
[[ "$DAYS" =~ ^[1-9][0-9]{0,4}$ ]] || usage
[[ "$PER_DAY" =~ ^[1-9][0-9]{0,5}$ ]] || usage
[[ -z "$END" || "$END" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || usage
[[ "$DATABASE" =~ ^[A-Za-z0-9_]+$ ]] || usage
[ -f "$DIR/root.cnf" ] || { echo "no $DIR/root.cnf: start the server with scripts/services/mariadb.sh" >&2; exit 1; }

sql() {
  mariadb --defaults-file="$DIR/root.cnf" "$DATABASE" "$@"
}

if [ -z "$END" ]; then
  # Today's production day on the server's clock.
  END=$(sql -N -e "SELECT DATE(NOW() - INTERVAL 8 HOUR)")
  LIMIT="LEAST(NOW(), TIMESTAMP('$END 08:00:00') + INTERVAL 1 DAY)"
else
  LIMIT="TIMESTAMP('$END 08:00:00') + INTERVAL 1 DAY"
fi
START=$(sql -N -e "SELECT DATE('$END') - INTERVAL $((DAYS - 1)) DAY")

# A print event makes 1.43 rows on average (see the kinds below).
EVENTS_PER_DAY=$((PER_DAY * 100 / 143))
[ "$EVENTS_PER_DAY" -ge 1 ] || EVENTS_PER_DAY=1
TOTAL_EVENTS=$((EVENTS_PER_DAY * DAYS))
CHUNK_DAYS=30

echo "Filling $DATABASE.yt_inside_labels: $DAYS production days from $START 08:00, about $PER_DAY rows a day"
SECONDS=0
for ((from = 0; from < DAYS; from += CHUNK_DAYS)); do
  to=$((from + CHUNK_DAYS < DAYS ? from + CHUNK_DAYS : DAYS))
  first=$((from * EVENTS_PER_DAY))
  last=$((to * EVENTS_PER_DAY - 1))
  sql <<SQL
SET NAMES utf8mb4;
SET @start = TIMESTAMP('$START 08:00:00');
-- Hashes and sequence numbers are unsigned; differences of them may be negative.
SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_UNSIGNED_SUBTRACTION');
INSERT INTO yt_inside_labels (rec_time, card_no, worker_name, label_type, machine_num, cy_no, cy_twist,
    spindles, spindle_bmp, spindles_text, tube_spec, tube_named_weight, tube_actual_weight, stat_include,
    strict_mode)
SELECT rec_time, card_no, worker_name, label_type, machine_num, cy_no, cy_twist, spindles, spindle_bmp,
    spindles_text, tube_spec, tube_named_weight, tube_actual_weight, stat_include, strict_mode
FROM (
    SELECT
        IF(v.kind = 'pair' AND p.seq = 1, v.t0 + INTERVAL (180 + v.h4 % 900) SECOND, v.t0) AS rec_time,
        v.n, p.seq AS part,
        IF(v.typed, NULL, ELT(v.worker + 1,
            '001234567818824910', '314159265306458957', '271828182800545156', '400000000110710241',
            '161803398811315684', '330102198803150021', '330102199107220043', '330102198512080065',
            '330102199302110087', '330102198909300109', '330102199405170121', '330102198711260143',
            '330102199012040165', '330102198604190187', '330102199208080209', '330102198810010221',
            '330102199511230243', '330102198701140265', '330102199306270287', '330102198912120309',
            '330102199603050321', '330102198502280343', '330102199110160365', '330102198808090387'))
            AS card_no,
        ELT(v.worker + 1, '张伟', '李娜', '王芳', '刘洋', '陈静', '杨磊', '赵敏', '黄勇', '周婷', '吴强',
            '徐丽', '孙涛', '马艳', '朱军', '胡霞', '郭斌', '何娟', '高峰', '林琳', '罗刚', '郑洁', '梁超',
            '谢芳', '宋健') AS worker_name,
        IF(v.rw, '倒筒内标签', '包覆内标签') AS label_type,
        v.machine AS machine_num,
        v.cy_no,
        IF(v.rw, '无', IF(v.kind = 'layers' AND p.seq = 1, v.twist2, v.twist1)) AS cy_twist,
        CASE
            WHEN v.kind = 'layers' THEN v.nominal DIV 2
            WHEN v.kind = 'partial' THEN 1 + (v.h4 DIV 100) % 12
            WHEN v.rw THEN v.nominal - v.h4 % 5
            ELSE v.nominal
        END AS spindles,
        UNHEX(RPAD(CASE
            WHEN v.kind = 'layers' THEN REPEAT(IF(p.seq = 0, '55', 'AA'), v.nominal DIV 8)
            WHEN v.kind = 'partial' THEN LPAD(HEX(1 + v.h4 % 255), 2, '0')
            ELSE REPEAT('FF', v.nominal DIV 8)
        END, 100, '0')) AS spindle_bmp,
        CASE
            WHEN v.rw THEN CONCAT(v.machine, '01/1~', v.machine, LPAD(v.nominal - v.h4 % 5, 2, '0'), '/1')
            WHEN v.kind = 'layers' THEN IF(p.seq = 0, '所有上层锭位', '所有下层锭位')
            WHEN v.kind = 'partial' THEN CONCAT(IF(v.h4 % 2, 'L', 'R'), LPAD(1 + v.h4 % 6, 2, '0'), 'X',
                LPAD(1 + v.h3 % 8, 2, '0'), '~', IF(v.h4 % 2, 'L', 'R'), LPAD(1 + v.h4 % 6, 2, '0'), 'X',
                LPAD(1 + v.h3 % 8 + (v.h4 DIV 100) % 12, 2, '0'))
            ELSE '所有锭位'
        END AS spindles_text,
        IF(v.kind = 'layers' AND p.seq = 1, v.spec2, v.spec1) AS tube_spec,
        ELT(1 + IF(v.kind = 'layers' AND p.seq = 1, v.s2, v.s1), 28, 30, 26, 25, 27, 29, 31, 32, 29, 33, 28, 30)
            AS tube_named_weight,
        IF(v.unweighed, 0, ELT(1 + IF(v.kind = 'layers' AND p.seq = 1, v.s2, v.s1),
            28, 30, 26, 25, 27, 29, 31, 32, 29, 33, 28, 30) + (v.h1 DIV 1000) % 5 - 2) AS tube_actual_weight,
        IF(v.kind = 'partial' OR (v.kind = 'pair' AND p.seq = 0), 0, 1) AS stat_include,
        IF(v.free, 0, 1) AS strict_mode,
        v.kind
    FROM (
        SELECT e.*,
            IF(e.rw, CONCAT('DT', LPAD(e.m, 2, '0')), CONCAT('BF', 8000 + e.m)) AS machine,
            IF(e.rw, 40 + (e.m % 3) * 10, ELT(1 + e.m % 4, 192, 256, 288, 312)) AS nominal,
            CONCAT(IF(e.rw, 'DT', 'B'),
                DATE_FORMAT(DATE(@start) + INTERVAL (e.d - (e.d + e.m * 3) % 5) DAY, '%y%m%d'), '-',
                LPAD(e.m % 50 + 1, 2, '0')) AS cy_no,
            IF(e.m % 2, 'S', 'Z') AS twist1, IF(e.m % 2, 'Z', 'S') AS twist2,
            e.s1x % 12 AS s1, (e.s1x + 5) % 12 AS s2,
            ELT(1 + e.s1x % 12, 'A12红色', 'B07蓝色', 'C03绿色', 'D15黄色', 'D16橙色', 'E01白色', 'F20紫色',
                'F21粉色', 'G08灰色', 'H02黑色', 'A13深红色', 'B08浅蓝色') AS spec1,
            ELT(1 + (e.s1x + 5) % 12, 'A12红色', 'B07蓝色', 'C03绿色', 'D15黄色', 'D16橙色', 'E01白色',
                'F20紫色', 'F21粉色', 'G08灰色', 'H02黑色', 'A13深红色', 'B08浅蓝色') AS spec2,
            ((e.d * 3 + HOUR(e.t0 - INTERVAL 8 HOUR) DIV 8) * 5 + e.h3 % 5) % 24 AS worker,
            e.h3 % 100 BETWEEN 4 AND 11 AS typed,
            e.h3 % 100 < 4 AS free,
            e.h3 % 100 < 2 AS unweighed,
            CASE
                WHEN e.rw THEN IF(e.h4 % 100 < 95, 'whole', 'pair')
                WHEN e.h4 % 100 < 58 AND e.m % 4 <> 0 THEN 'layers'
                WHEN e.h4 % 100 < 80 THEN 'whole'
                WHEN e.h4 % 100 < 92 THEN 'partial'
                ELSE 'pair'
            END AS kind
        FROM (
            SELECT s.seq AS n, s.seq DIV $EVENTS_PER_DAY AS d,
                @start + INTERVAL s.seq DIV $EVENTS_PER_DAY DAY + INTERVAL FLOOR(
                    (s.seq MOD $EVENTS_PER_DAY + CRC32(CONCAT('t', s.seq)) % 1000 / 1000) * 86400
                    / $EVENTS_PER_DAY) SECOND AS t0,
                CRC32(CONCAT('t', s.seq)) AS h1,
                CRC32(CONCAT('w', s.seq)) AS h3,
                CRC32(CONCAT('k', s.seq)) AS h4,
                CRC32(CONCAT('m', s.seq)) % 100 < 18 AS rw,
                IF(CRC32(CONCAT('m', s.seq)) % 100 < 18, 1 + (CRC32(CONCAT('m', s.seq)) DIV 100) % 24,
                    1 + (CRC32(CONCAT('m', s.seq)) DIV 100) % 120) AS m,
                ((s.seq DIV $EVENTS_PER_DAY + (CRC32(CONCAT('m', s.seq)) DIV 100) % 120 * 3) DIV 5) * 7
                    + (CRC32(CONCAT('m', s.seq)) DIV 100) % 120 AS s1x
            FROM seq_0_to_$((TOTAL_EVENTS - 1)) s
            WHERE s.seq BETWEEN $first AND $last
        ) e
    ) v
    JOIN seq_0_to_1 p ON p.seq = 0 OR v.kind IN ('layers', 'pair')
) r
WHERE r.rec_time < $LIMIT
ORDER BY r.rec_time, r.n, r.part;
SQL
  echo "  days $from-$((to - 1)) written (${SECONDS}s)"
done
sql -N -e "SELECT CONCAT(COUNT(*), ' print records from ', MIN(rec_time), ' to ', MAX(rec_time)) FROM yt_inside_labels"
