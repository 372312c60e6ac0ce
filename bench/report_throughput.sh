#!/bin/sh
# report_throughput.sh BUILD_DIR [COUNT [COPIES [ROUNDS]]]: the HTML report of a scan against
# the scan that made its rows.
#
# The scan: aimhost --json --files-from LIST read_kalvor_attribs over COUNT names (100000
# unless given): nine in ten small drawings, one in ten a name that is missing, spread over
# COUNT/100 folders, so that the rows hold failures, reasons and folders to count. Timed with
# -j 1 and -j 2, and -j 2 with --report beside it (what the live report costs).
# The report: aimhost --report-from over the scan's rows put COPIES times (10 unless given) one
# after the other, each copy's names under a folder of its own (1,000,000 rows by default, with
# ten times the failing folders), against COPIES times the time of the scan. Then the size of
# the report and the peak memory of a report from one copy and from all of them.
# ROUNDS (3 unless given) rounds, every variant once per round; medians. Everything is made
# under $AIM_SCAN_DIR (by default /dev/shm) and removed at the end.
set -eu

if [ $# -lt 1 ] || [ ! -x "$1/aimhost" ] || [ ! -x "$1/aim_bench_tool" ]; then
    echo "usage: report_throughput.sh BUILD_DIR [COUNT [COPIES [ROUNDS]]]" >&2
    echo "       (with aimhost, kalvor.so and aim_bench_tool built in BUILD_DIR)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
count=${2:-100000}
copies=${3:-10}
rounds=${4:-3}
tool="$build/aim_bench_tool"
aimhost="$build/aimhost"

base=${AIM_SCAN_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
folder=$(mktemp -d "$base/aim-report.XXXXXX")
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT TERM

mkdir "$folder/drawings"
drawings=$((count - count / 10))
"$tool" drawings "$folder/drawings" "$drawings" >"$folder/drawings.list"
# After every ninth drawing a missing name, in one of count/100 folders.
awk -v folder="$folder/gone" -v folders="$((count / 100))" '
    { print }
    NR % 9 == 0 { n++; printf "%s/d%05d/f%07d.nc\n", folder, n % folders, n }
' "$folder/drawings.list" >"$folder/list"
rows=$(wc -l <"$folder/list")

# measure NAME OUTPUT COMMAND...: WALL CPU RSS of one run; an exit status of 0 or 1 (some runs
# failed, as they are meant to) is taken.
measure() {
    name=$1
    shift
    set -- $("$tool" measure "$@")
    if [ "$4" -gt 1 ]; then
        echo "report_throughput.sh: $name: exit status $4" >&2
        exit 1
    fi
    echo "$1 $2 $3"
}

median() {
    sort -g | awk '{ v[NR] = $1 }
                   END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

scan() { # JOBS [--report FILE]
    jobs=$1
    shift
    "$aimhost" --json -j "$jobs" "$@" --files-from "$folder/list" read_kalvor_attribs
}

# The rows, once, and COPIES of them under folders of their own.
"$aimhost" --json -j 2 --files-from "$folder/list" read_kalvor_attribs >"$folder/rows.jsonl" \
    2>/dev/null || true
[ "$(wc -l <"$folder/rows.jsonl")" -eq "$rows" ] || { echo "report_throughput.sh: rows lost" >&2; exit 1; }
copy=1
: >"$folder/all.jsonl"
while [ "$copy" -le "$copies" ]; do
    sed "s|^{\"file\":\"|{\"file\":\"copy$copy/|" "$folder/rows.jsonl" >>"$folder/all.jsonl"
    copy=$((copy + 1))
done
all_rows=$(wc -l <"$folder/all.jsonl")

echo "The report of $all_rows rows ($copies copies of a scan of $rows names, $drawings of them" \
     "drawings), $rounds rounds; seconds wall/CPU:"
round=1
while [ "$round" -le "$rounds" ]; do
    set -- $(measure scan-j1 /dev/null sh -c "$(printf '"%s" --json -j 1 --files-from "%s" read_kalvor_attribs 2>/dev/null' "$aimhost" "$folder/list")")
    echo "$1" >>"$folder/wall.scan-j1"; echo "$2" >>"$folder/cpu.scan-j1"; line="scan-j1 $1/$2"
    set -- $(measure scan-j2 /dev/null sh -c "$(printf '"%s" --json -j 2 --files-from "%s" read_kalvor_attribs 2>/dev/null' "$aimhost" "$folder/list")")
    echo "$1" >>"$folder/wall.scan-j2"; echo "$2" >>"$folder/cpu.scan-j2"; line="$line scan-j2 $1/$2"
    set -- $(measure scan-j2-report /dev/null sh -c "$(printf '"%s" --json -j 2 --report "%s" --files-from "%s" read_kalvor_attribs 2>/dev/null' "$aimhost" "$folder/live.html" "$folder/list")")
    echo "$1" >>"$folder/wall.scan-j2-report"; echo "$2" >>"$folder/cpu.scan-j2-report"; line="$line scan-j2+report $1/$2"
    set -- $(measure report /dev/null "$aimhost" --report-from "$folder/all.jsonl" --report "$folder/all.html")
    echo "$1" >>"$folder/wall.report"; echo "$2" >>"$folder/cpu.report"; echo "$3" >>"$folder/rss.report"
    line="$line report $1/$2"
    echo "  round $round: $line (load $(cut -d' ' -f1 /proc/loadavg))"
    round=$((round + 1))
done

set -- $(measure report-one /dev/null "$aimhost" --report-from "$folder/rows.jsonl" --report "$folder/one.html")
one_rss=$3
awk -v j1="$(median <"$folder/wall.scan-j1")" -v j2="$(median <"$folder/wall.scan-j2")" \
    -v live="$(median <"$folder/wall.scan-j2-report")" -v rep="$(median <"$folder/wall.report")" \
    -v repcpu="$(median <"$folder/cpu.report")" -v copies="$copies" -v rows="$rows" \
    -v all="$all_rows" 'BEGIN {
    printf "  medians: scan of %d names -j 1 %.3f s, -j 2 %.3f s, -j 2 with --report %.3f s (%+.1f %%)\n",
           rows, j1, j2, live, 100 * (live - j2) / j2
    printf "  report from %d rows: %.3f s wall, %.3f s CPU, %.0f rows/s\n", all, rep, repcpu, all / rep
    printf "  the scans that made them (%d x): -j 1 %.1f s, -j 2 %.1f s; the report takes %.2f x the time of the faster\n",
           copies, copies * j1, copies * j2, rep / (copies * (j1 < j2 ? j1 : j2)) }'
echo "  report file: $(wc -c <"$folder/all.html") bytes from $all_rows rows," \
     "$(wc -c <"$folder/one.html") bytes from $rows rows"
echo "  peak RSS of the report (KiB): $one_rss from $rows rows, $(median <"$folder/rss.report") from $all_rows rows"
