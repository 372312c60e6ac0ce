#!/bin/sh
# aimhost_throughput.sh BUILD_DIR [COUNT [ROUNDS]]: times `aimhost --each read_kalvor_attribs`
# over COUNT small drawings (10000 unless given), ROUNDS times (5 unless given), and prints
# drawings per second for each round and their median. Standard output of aimhost goes to a
# file (every run is checked there), not to a terminal.
#
# The drawings are made in a temporary folder, which is removed at the end.
set -eu

if [ $# -lt 1 ] || [ ! -x "$1/aimhost" ] || [ ! -x "$1/aim_bench_tool" ]; then
    echo "usage: aimhost_throughput.sh BUILD_DIR [COUNT [ROUNDS]]" >&2
    echo "       (with aimhost, kalvor.so and aim_bench_tool built in BUILD_DIR)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
count=${2:-10000}
rounds=${3:-5}

folder=$(mktemp -d "${TMPDIR:-/tmp}/aim-drawings.XXXXXX")
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT TERM

mkdir "$folder/drawings"
"$build/aim_bench_tool" drawings "$folder/drawings" "$count" >/dev/null
# Short relative names keep the command line small: 10000 names are about 110 KB.
cd "$folder/drawings"

now() { date +%s%N; }

# One run of aimhost over the drawings (or over the first one only); prints the seconds taken.
timed_run() {
    start=$(now)
    "$build/aimhost" --each read_kalvor_attribs "$@" \
        >"$folder/out" 2>"$folder/err" || {
        echo "aimhost_throughput.sh: aimhost failed:" >&2
        head -5 "$folder/err" >&2
        exit 1
    }
    end=$(now)
    runs=$(grep -c '^run read_kalvor_attribs ' "$folder/out" || true)
    zero_points=$(grep -c '^tmpIMPORT_ZEROY=0.100000$' "$folder/out" || true)
    if [ "$runs" -ne $# ] || [ "$zero_points" -ne $# ]; then
        echo "aimhost_throughput.sh: expected $# runs with a full header, saw $runs and" \
             "$zero_points" >&2
        exit 1
    fi
    awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() {
    sort -g | awk '{ v[NR] = $1 }
                   END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "aimhost --each read_kalvor_attribs over $count drawings ($(wc -c <z000001.nc) bytes each)," \
     "$rounds rounds; output to a file:"
: >"$folder/rates"
: >"$folder/marginal"
round=1
while [ "$round" -le "$rounds" ]; do
    one=$(timed_run z000001.nc)
    all=$(timed_run z*.nc)
    load=$(cut -d' ' -f1 /proc/loadavg)
    # End to end is what a user sees; without the start (process, plug-ins) what a drawing costs.
    awk -v n="$count" -v all="$all" -v one="$one" -v r="$round" -v load="$load" 'BEGIN {
        printf "  round %d: %.3f s, %.0f drawings/s end to end; one drawing alone %.3f s, so" \
               " %.0f drawings/s after the start (load %s)\n",
               r, all, n / all, one, (all > one) ? (n - 1) / (all - one) : 0, load }'
    awk -v n="$count" -v all="$all" 'BEGIN { print n / all }' >>"$folder/rates"
    awk -v n="$count" -v all="$all" -v one="$one" \
        'BEGIN { print (all > one) ? (n - 1) / (all - one) : 0 }' >>"$folder/marginal"
    round=$((round + 1))
done
awk -v rate="$(median <"$folder/rates")" -v marginal="$(median <"$folder/marginal")" 'BEGIN {
    printf "  median: %.0f drawings/s end to end (%.1f us a drawing), %.0f drawings/s after the" \
           " start (%.1f us a drawing)\n", rate, 1e6 / rate, marginal, 1e6 / marginal }'
