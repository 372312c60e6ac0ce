#!/bin/sh
# scan_throughput.sh BUILD_DIR [COUNT [ROUNDS]]: aimhost over COUNT small drawings (100000
# unless given) side by side with the I/O floor, ROUNDS times (5 unless given), every variant
# once per round in turn; then the peak memory of a scan of 10,000 and of 200,000 files.
#
#   floor      aim_bench_tool floor LIST: open, fstat, read 4 KiB, close each file, one process
#   floor-t2   the same on two threads of one process, each taking the next name
#   json-j1    aimhost --json -j 1 --files-from LIST read_kalvor_attribs
#   csv-j1     aimhost --csv -j 1 ...
#   text-j1    aimhost -j 1 ... (the text output)
#   json-j2    aimhost --json -j 2 ...
#   csv-j2     aimhost --csv -j 2 ...
#   walk-j1    aimhost --json -j 1 --each read_kalvor_attribs FOLDER (names from the walk)
#
#   server-j1  aimhost --json -j 1 over the first 2,000 drawings on a simulated file server
#   server-j32 the same with -j 32 (slow_open.so preloaded: 1 ms added to every open of them)
#
# Each program runs under `aim_bench_tool measure`: wall and CPU time (user and system) and peak
# memory. aimhost's output goes to a file and is checked for one good record per drawing. The
# drawings stay in memory: what is timed is aimhost and the kernel's file code, not the disk.
# Everything is made in a temporary folder under $AIM_SCAN_DIR (by default /dev/shm, a tmpfs,
# which is the page cache itself and quick to fill with 200,000 files), removed at the end;
# about 1 GB of room is wanted.
set -eu

if [ $# -lt 1 ] || [ ! -x "$1/aimhost" ] || [ ! -x "$1/aim_bench_tool" ]; then
    echo "usage: scan_throughput.sh BUILD_DIR [COUNT [ROUNDS]]" >&2
    echo "       (with aimhost, kalvor.so and aim_bench_tool built in BUILD_DIR)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
count=${2:-100000}
rounds=${3:-5}
large=200000
small=10000
[ "$count" -le "$large" ] || large=$count
tool="$build/aim_bench_tool"
aimhost="$build/aimhost"

base=${AIM_SCAN_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
folder=$(mktemp -d "$base/aim-scan.XXXXXX")
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT TERM

mkdir "$folder/drawings" "$folder/walked" "$folder/small" "$folder/large"
"$tool" drawings "$folder/drawings" "$large" >"$folder/all.list"
head -n "$count" "$folder/all.list" >"$folder/list"
head -n "$small" "$folder/all.list" >"$folder/small.list"
# The walks see the same drawings: links to them in folders of their own.
xargs -d '\n' ln -t "$folder/walked" <"$folder/list"
xargs -d '\n' ln -t "$folder/small" <"$folder/small.list"
xargs -d '\n' ln -t "$folder/large" <"$folder/all.list"

# run NAME: runs the variant once under `measure`, checks its output, prints WALL CPU RSS.
run() {
    out="$folder/out"
    case $1 in
    floor) set -- "$tool" floor "$folder/list" ;;
    floor-t2) set -- "$tool" floor "$folder/list" 2 ;;
    json-j1) set -- "$aimhost" --json -j 1 --files-from "$folder/list" read_kalvor_attribs ;;
    csv-j1) set -- "$aimhost" --csv -j 1 --files-from "$folder/list" read_kalvor_attribs ;;
    text-j1) set -- "$aimhost" -j 1 --files-from "$folder/list" read_kalvor_attribs ;;
    json-j2) set -- "$aimhost" --json -j 2 --files-from "$folder/list" read_kalvor_attribs ;;
    csv-j2) set -- "$aimhost" --csv -j 2 --files-from "$folder/list" read_kalvor_attribs ;;
    walk-j1) set -- "$aimhost" --json -j 1 --each read_kalvor_attribs "$folder/walked" ;;
    server-j1) set -- "$aimhost" --json -j 1 --files-from "$folder/server.list" read_kalvor_attribs ;;
    server-j32) set -- "$aimhost" --json -j 32 --files-from "$folder/server.list" read_kalvor_attribs ;;
    esac
    if [ "${slowed:-}" = 1 ]; then
        set -- $(LD_PRELOAD="$build/slow_open.so" AIM_SLOW_OPEN_PREFIX="$folder/drawings" \
                 "$tool" measure "$out" "$@")
    else
        set -- $("$tool" measure "$out" "$@")
    fi
    if [ "$4" -ne 0 ]; then
        echo "scan_throughput.sh: exit status $4" >&2
        exit 1
    fi
    seen=$(grep -c -e '"status":"ok"' -e ',ok,0,3.2,' -e '^tmpIMPORT_ZEROY=0.100000$' "$out" || true)
    wanted=$count
    [ "${slowed:-}" = 1 ] && wanted=$server_count
    if [ "$(wc -l <"$out")" -gt 1 ] && [ "$seen" -ne "$wanted" ]; then
        echo "scan_throughput.sh: read $seen of $wanted drawings" >&2
        exit 1
    fi
    echo "$1 $2 $3"
}

median() {
    sort -g | awk '{ v[NR] = $1 }
                   END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

variants="floor floor-t2 json-j1 csv-j1 text-j1 json-j2 csv-j2 walk-j1"
server_count=2000
head -n "$server_count" "$folder/list" >"$folder/server.list"
echo "aimhost over $count drawings of $(wc -c <"$(head -1 "$folder/list")") bytes, $rounds rounds;" \
     "seconds wall/CPU:"
run floor >/dev/null # the drawings into the caches
round=1
while [ "$round" -le "$rounds" ]; do
    line="  round $round:"
    for name in $variants; do
        set -- $(run "$name")
        echo "$1" >>"$folder/wall.$name"
        echo "$2" >>"$folder/cpu.$name"
        line="$line $name $1/$2"
    done
    echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
    round=$((round + 1))
done

floor_wall=$(median <"$folder/wall.floor")
floor_cpu=$(median <"$folder/cpu.floor")
echo "  medians of $rounds rounds (x the floor's; wall time, CPU time):"
for name in $variants; do
    awk -v name="$name" -v w="$(median <"$folder/wall.$name")" \
        -v c="$(median <"$folder/cpu.$name")" -v fw="$floor_wall" -v fc="$floor_cpu" \
        -v n="$count" 'BEGIN {
        printf "    %-8s %6.3f s %5.2f x   cpu %6.3f s %5.2f x   %7.0f drawings/s\n",
               name, w, w / fw, c, c / fc, n / w }'
done
awk -v f1="$(median <"$folder/wall.floor")" -v f2="$(median <"$folder/wall.floor-t2")" \
    -v j1="$(median <"$folder/wall.json-j1")" -v j2="$(median <"$folder/wall.json-j2")" \
    -v c1="$(median <"$folder/wall.csv-j1")" -v c2="$(median <"$folder/wall.csv-j2")" 'BEGIN {
    printf "  two threads against one (wall time): floor %.2f x the throughput;", f1 / f2
    printf " aimhost -j 2 against -j 1: json %.2f x (%.2f of the floor'"'"'s),", j1 / j2, j1 / j2 / (f1 / f2)
    printf " csv %.2f x (%.2f of the floor'"'"'s)\n", c1 / c2, c1 / c2 / (f1 / f2) }'

echo "A file server: 1 ms added to every open (slow_open.so), $server_count drawings, 3 rounds:"
if [ -r "$build/slow_open.so" ]; then
    slowed=1
    round=1
    while [ "$round" -le 3 ]; do
        line="  round $round:"
        for name in server-j1 server-j32; do
            set -- $(run "$name")
            echo "$1" >>"$folder/wall.$name"
            line="$line $name $1/$2"
        done
        echo "$line"
        round=$((round + 1))
    done
    slowed=0
    awk -v s1="$(median <"$folder/wall.server-j1")" -v s32="$(median <"$folder/wall.server-j32")" \
        'BEGIN { printf "  medians: -j 1 %.3f s, -j 32 %.3f s: %.1f x the throughput\n", s1, s32, s1 / s32 }'
else
    echo "  slow_open.so is not built in $build; left out"
fi

echo "Peak RSS of aimhost --json (KiB; names from a list, from the walk of one folder):"
for n in "$small" "$large"; do
    [ "$n" -eq "$small" ] && list="$folder/small.list" || list="$folder/all.list"
    [ "$n" -eq "$small" ] && walked="$folder/small" || walked="$folder/large"
    from_list=$("$tool" measure /dev/null "$aimhost" --json -j 1 --files-from "$list" \
                read_kalvor_attribs | cut -d' ' -f3)
    from_walk=$("$tool" measure /dev/null "$aimhost" --json -j 1 --each read_kalvor_attribs \
                "$walked" | cut -d' ' -f3)
    with_jobs=$("$tool" measure /dev/null "$aimhost" --json -j 2 --files-from "$list" \
                read_kalvor_attribs | cut -d' ' -f3)
    echo "  $n files: list -j 1 $from_list, walk -j 1 $from_walk, list -j 2 $with_jobs"
done
