#!/usr/bin/env bash
# Puts tubrika-print-batch side by side with glabels-3-batch (gLabels 3, Debian package glabels), the
# common open-source label printer's batch command: both draw the same 312 inner labels (the labels of
# --demo 312, written as a label file) on a 100 x 40 mm sheet of 3 x 2 labels of 33.3 x 20 mm without
# gaps into a PDF of 52 pages. gLabels gets a template made here (a text object for each line of the
# label, a QR symbol whose data is a merge field) and a CSV merge source with the labels' texts and QR
# texts. The script checks that both PDFs have 52 pages, decodes every page's QR symbols (pdftoppm,
# zbarimg) and compares them with the labels' QR texts (our tool puts the last sheet first, gLabels the
# first: the check says which labels page 1 holds), then runs the two commands in turn, ours then
# gLabels', RUNS times after one warm-up run each, and prints the wall time and the peak memory (GNU
# time's maximum resident set) of each, the ratio ours/gLabels pair by pair, and a one-line summary.
# Medians are quoted; min and max show the spread. Installs glabels and GNU time (for the peaks) if
# they are missing (as root, or through sudo). Needs a build (scripts/build.sh) and the packages of
# install-deps.sh.
#   bench/compare_glabels.sh                       7 pairs of runs
#   RUNS=15 BUILD_DIR=build-release bench/compare_glabels.sh
# gLabels needs no display for its batch command: both commands run with DISPLAY unset.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
case $BUILD_DIR in
  /*) ;;
  *) BUILD_DIR=$ROOT/$BUILD_DIR ;;
esac
TOOL=$BUILD_DIR/label/tubrika-print-batch
RUNS=${RUNS:-7}
COUNT=312

[ -x "$TOOL" ] || { echo "$TOOL is missing: build first (scripts/build.sh)" >&2; exit 1; }
missing=()
for p in glabels time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
for cmd in glabels-3-batch pdfinfo pdftoppm zbarimg python3 /usr/bin/time; do
  command -v "$cmd" >/dev/null || { echo "$cmd is needed (scripts/install-deps.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/tubrika-glabels.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# Both programs keep their settings in a home of their own here.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WORK/home" "$WORK/run"
chmod 700 "$WORK/run"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CACHE_HOME=$WORK/home/.cache XDG_RUNTIME_DIR=$WORK/run

# The labels of tubrika-print-batch --demo (label/print_batch.cpp) as a JSON label file for our tool,
# the same labels as gLabels' CSV merge source with the texts our label draws (label/label_draw.cpp,
# labelTexts) and the QR text (label/qr_payload.cpp, makeQRText), the expected QR texts one a line,
# and the gLabels template.
python3 - "$WORK" "$COUNT" <<'PY'
import csv, json, sys

work, count = sys.argv[1], int(sys.argv[2])
colours = ["红色", "蓝色", "白色"]
grades = ["检①", "检②", "检③"]

def checksum(text):
    units = text.encode("utf-16-le")
    total = sum(int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2))
    return "%02X" % (total % 256)

labels, rows, expected = [], [], []
for i in range(count):
    l = {
        "BatchText": "Z23061301  B",
        "Twist": "S" if i % 2 == 0 else "Z",
        "YarnSpec": "20D/24F+70D",
        "PrintedSpec": "20D/24F+70D",
        "MaterialAttr": "半消光锦纶",
        "MaterialDesc": "半消光锦纶",
        "NamedTubeWeight": 32,
        "ActualTubeWeight": 31 + i % 3,
        "MachineText": "BF8001",
        "SpindleText": "BF8001L%02dS%02d" % (i // 24 + 1, i % 24 + 1),
        "TubeColor": colours[i % 3],
        "QualityLevel": 1 + i % 3,
        "ProdDate": "2023-06-13",
    }
    labels.append(l)
    weight = "G%03d%03d" % (l["NamedTubeWeight"], l["ActualTubeWeight"])
    qr = "|".join([l["PrintedSpec"], l["BatchText"] + "*" + l["Twist"], l["MaterialDesc"], l["TubeColor"],
                   l["SpindleText"], weight, "Q%d" % l["QualityLevel"], l["ProdDate"].replace("-", ""), ""])
    qr += checksum(qr)
    batch_no, _, suffix = l["BatchText"].strip().partition(" ")
    rows.append({
        "title": batch_no + "*" + l["Twist"],
        "suffix": suffix.strip(),
        "material": l["PrintedSpec"] + "/" + l["MaterialAttr"],
        "date": l["ProdDate"],
        "grade": grades[l["QualityLevel"] - 1] + weight,
        "colour": l["TubeColor"],
        "spindle": l["SpindleText"][2:] if l["SpindleText"].startswith("BF") else l["SpindleText"],
        "qr": qr,
    })
    expected.append(qr)

# gLabels' CSV reader would need quoting for these; the labels have none.
assert not any(c in v for r in rows for v in r.values() for c in ',"\n')
with open(f"{work}/labels.json", "w", encoding="utf-8") as f:
    json.dump(labels, f, ensure_ascii=False)
with open(f"{work}/labels.csv", "w", encoding="utf-8", newline="") as f:
    w = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
    w.writeheader()
    w.writerows(rows)
with open(f"{work}/expected.txt", "w", encoding="utf-8") as f:
    f.write("".join(q + "\n" for q in expected))

# The cell of our label at 203 dpi: 2 mm margins, the title across the top, the lines below it on the
# left, the QR symbol in the lower right corner. gLabels draws a QR module at least 1 pt wide, so its
# symbol (37 modules for these texts) needs 13.2 mm where ours is 9.3 mm (2 dots a module); the lines
# on the left are narrower for it.
cell_w, cell_h, m, qr = 100 / 3, 20.0, 1.9, 13.2
inner_w = cell_w - 2 * m
left_w = inner_w - qr - 0.5
identity = 'a0="1" a1="0" a2="0" a3="1" a4="0" a5="0"'

# A text object is as wide as its text: the suffix is placed at the right edge rather than justified.
def text(field, x, y, w, h, size):
    return (f'    <Object-text x="{x:.3f}mm" y="{y:.3f}mm" w="{w:.3f}mm" h="{h:.3f}mm" justify="Left"'
            f' valign="Top" auto_shrink="True" {identity}>\n'
            f'      <Span font_family="Noto Sans CJK SC" font_size="{size}" font_weight="Bold" font_italic="False"'
            f' color="0xff" line_spacing="1"><Field name="{field}"/></Span>\n'
            f'    </Object-text>\n')

objects = (text("title", m, m, inner_w, 3.0, 7)
           + text("suffix", m + inner_w - 2.0, m, 2.0, 3.0, 7)
           + text("material", m, 5.0, left_w, 2.6, 5.5)
           + text("date", m, 7.8, left_w, 2.4, 5)
           + text("grade", m, 10.3, left_w, 2.4, 5)
           + text("colour", m, 12.8, left_w, 2.4, 5)
           + text("spindle", m, 15.0, left_w, 3.1, 6.5)
           + f'    <Object-barcode x="{cell_w - m - qr:.3f}mm" y="{cell_h - m - qr:.3f}mm" w="{qr}mm" h="{qr}mm"'
             f' backend="libqrencode" style="IEC18004" text="False" checksum="True" color="0xff"'
             f' field="qr" {identity}/>\n')
with open(f"{work}/labels.glabels", "w", encoding="utf-8") as f:
    f.write(f'''<?xml version="1.0"?>
<Glabels-document xmlns="http://glabels.org/xmlns/3.0/">
  <Template brand="Zemrath" part="100x40-3x2" size="Other" width="100mm" height="40mm" description="inner labels 3 x 2">
    <Meta category="label"/>
    <Label-rectangle id="0" width="{cell_w:.4f}mm" height="{cell_h}mm" round="0mm" x_waste="0mm" y_waste="0mm">
      <Markup-margin size="0mm"/>
      <Layout nx="3" ny="2" x0="0mm" y0="0mm" dx="{cell_w:.4f}mm" dy="{cell_h}mm"/>
    </Label-rectangle>
  </Template>
  <Objects id="0" rotate="False">
{objects}  </Objects>
  <Merge type="Text/Comma/Line1Keys" src="{work}/labels.csv"/>
</Glabels-document>
''')
PY

OURS=("$TOOL" --sheet 3x2 --paper 100x40 --gap "0,0" --pdf "$WORK/ours.pdf" "$WORK/labels.json")
THEIRS=(glabels-3-batch -o "$WORK/glabels.pdf" "$WORK/labels.glabels")
"${OURS[@]}" >/dev/null 2>"$WORK/ours.log" || { cat "$WORK/ours.log" >&2; exit 1; }
"${THEIRS[@]}" >/dev/null 2>"$WORK/glabels.log" || { cat "$WORK/glabels.log" >&2; exit 1; }

# Every page at 300 dpi, its symbols decoded; the check wants the 312 texts each once, and every page
# holding the six labels of one sheet (which sheet a page holds is printed: the order may differ).
decode() {
  local name=$1
  mkdir "$WORK/$name"
  pdftoppm -r 300 -png "$WORK/$name.pdf" "$WORK/$name/page"
  for png in "$WORK/$name"/page-*.png; do
    zbarimg -q --raw "$png" >"${png%.png}.txt" 2>/dev/null || true
  done
}
check() {
  local name=$1
  python3 - "$WORK/expected.txt" "$WORK/$name" "$(pdfinfo "$WORK/$name.pdf" | awk '/^Pages:/ {print $2}')" \
    "$(pdfinfo "$WORK/$name.pdf" | sed -n 's/^Page size: *//p')" <<'PY'
import collections, glob, re, sys

expected = open(sys.argv[1], encoding="utf-8").read().splitlines()
pages = sorted(glob.glob(sys.argv[2] + "/page-*.txt"), key=lambda p: int(re.findall(r"(\d+)\.txt$", p)[0]))
sheets = {frozenset(expected[i:i + 6]): i // 6 for i in range(0, len(expected), 6)}
decoded, held = [], []
for p in pages:
    texts = open(p, encoding="utf-8").read().splitlines()
    decoded += texts
    held.append(sheets.get(frozenset(texts)) if len(texts) == 6 else None)
whole = sum(h is not None for h in held)
same = collections.Counter(decoded) == collections.Counter(expected)
found = sum(1 for t in decoded if t in set(expected))
order = ("page 1 = labels %d-%d" % (held[0] * 6 + 1, held[0] * 6 + 6)) if held and held[0] is not None else "page 1 not one sheet"
print(f"{sys.argv[2].rsplit('/', 1)[1]:>8}: {sys.argv[3]} pages of {sys.argv[4]}; {len(decoded)} symbols decoded, "
      f"{found} of them labels' QR texts; {whole} pages hold one sheet each ({order}): "
      + ("MATCH" if same and whole == len(pages) == len(expected) // 6 else "NO MATCH"))
PY
}
decode ours
decode glabels
echo "Decoding every page at 300 dpi:"
ours_check=$(check ours)
glabels_check=$(check glabels)
echo "$ours_check"
echo "$glabels_check"

# Paired runs, ours then gLabels', after one warm-up run of each.
run_once() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$WORK/rss" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 "$WORK/rss")"
}
run_once "${OURS[@]}" >/dev/null
run_once "${THEIRS[@]}" >/dev/null
: >"$WORK/runs"
for _ in $(seq "$RUNS"); do
  echo "$(run_once "${OURS[@]}") $(run_once "${THEIRS[@]}")" >>"$WORK/runs"
done

# Each line of runs: our wall (us), our peak (KiB), gLabels' wall, gLabels' peak.
echo "Whole-process figures, $RUNS runs of each (min / median / max):"
summary=$(python3 - "$WORK/runs" "$ours_check" "$glabels_check" <<'PY'
import statistics, sys

runs = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
def col(i, scale):
    return [r[i] / scale for r in runs]
def row(name, values, unit, fmt):
    print(f"  {name:<22} {fmt % min(values)} / {fmt % statistics.median(values)} / {fmt % max(values)} {unit}".rstrip())
ours_wall, ours_peak = col(0, 1e6), col(1, 1024)
gl_wall, gl_peak = col(2, 1e6), col(3, 1024)
ratios = [a / b for a, b in zip(ours_wall, gl_wall)]
row("ours wall", ours_wall, "s", "%.3f")
row("glabels-3-batch wall", gl_wall, "s", "%.3f")
row("ratio ours/glabels", ratios, "", "%.3f")
row("ours peak", ours_peak, "MiB", "%.1f")
row("glabels-3-batch peak", gl_peak, "MiB", "%.1f")
match = all(c.endswith(": MATCH") for c in sys.argv[2:4])
print(f"ratio {statistics.median(ratios):.3f} (goal <= 0.08), our peak {statistics.median(ours_peak):.1f} MiB "
      f"(goal <= 40 MiB), glabels-3-batch {statistics.median(gl_wall):.3f} s and "
      f"{statistics.median(gl_peak):.1f} MiB; symbols decode to the labels' texts: "
      f"{'yes, both PDFs' if match else 'NO'}")
PY
)
echo "${summary%$'\n'*}"
echo
echo "${summary##*$'\n'}"
