#!/bin/sh
# walk_depth.sh BUILD_DIR [DEPTH [ROUNDS]]: aimhost's folder walk side by side with `find -L`,
# ROUNDS times (5 unless given), over two trees:
#
#   chain   DEPTH folders (2000 unless given), each inside the one before, one file in each
#   broad   400 folders of 50 files each, two levels deep (20,000 files)
#
# and, for each, both programs in turn:
#
#   find       find -L TREE -type f             (the floor: every folder listed, every file
#                                                named)
#   aimhost    aimhost --each -L --ext none read_kalvor_attribs TREE
#                                               (the walk alone: --ext lets no file through, so
#                                                nothing is run; it ends with one warning)
#
# Each program runs under `aim_bench_tool measure`, which prints wall and CPU time and peak
# memory. The trees are made under $AIM_SCAN_DIR (by default /dev/shm) and removed at the end.
set -eu

if [ $# -lt 1 ] || [ ! -x "$1/aimhost" ] || [ ! -x "$1/aim_bench_tool" ]; then
    echo "usage: walk_depth.sh BUILD_DIR [DEPTH [ROUNDS]]" >&2
    echo "       (with aimhost, kalvor.so and aim_bench_tool built in BUILD_DIR)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
depth=${2:-2000}
rounds=${3:-5}
tool="$build/aim_bench_tool"
aimhost="$build/aimhost"

base=${AIM_SCAN_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
folder=$(mktemp -d "$base/aim-walk.XXXXXX")
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT TERM

# The chain is made from inside, one level at a time: no path to its bottom is ever given.
mkdir "$folder/chain"
(
    cd "$folder/chain"
    i=0
    while [ "$i" -lt "$depth" ]; do
        : >f.nc
        mkdir d
        cd d
        i=$((i + 1))
    done
)
mkdir "$folder/broad"
for a in $(seq 20); do
    for b in $(seq 20); do
        mkdir -p "$folder/broad/$a/$b"
        (cd "$folder/broad/$a/$b" && for f in $(seq 50); do : >"$f.nc"; done)
    done
done

# run NAME TREE: runs the variant once under `measure`, prints WALL CPU RSS STATUS.
run() {
    out="$folder/out"
    case $1 in
    find) set -- find -L "$folder/$2" -type f ;;
    aimhost) set -- "$aimhost" --each -L --ext none read_kalvor_attribs "$folder/$2" ;;
    esac
    "$tool" measure "$out" "$@"
}

echo "walk of a chain of $depth folders and of 400 folders of 50 files; $rounds rounds"
echo "tree    program  wall s  cpu s  peak KiB"
for tree in chain broad; do
    r=0
    while [ "$r" -lt "$rounds" ]; do
        for program in find aimhost; do
            set -- $(run "$program" "$tree")
            if [ "$4" != 0 ]; then
                echo "walk_depth.sh: $program over $tree ended with status $4" >&2
                exit 1
            fi
            printf '%-7s %-8s %6s %6s %9s\n' "$tree" "$program" "$1" "$2" "$3"
        done
        r=$((r + 1))
    done
done
# The files each saw, once, for the record: both must agree.
echo "files found by find: chain $(find -L "$folder/chain" -type f | wc -l)," \
     "broad $(find -L "$folder/broad" -type f | wc -l)"
for tree in chain broad; do
    "$aimhost" --each -L --ext none read_kalvor_attribs "$folder/$tree" 2>&1 >/dev/null |
        grep -o '[0-9]* other files were left out' | sed "s/^/aimhost, $tree: /"
done
