#!/bin/sh
# rss.sh BUILD_DIR: peak resident memory of one KLV_ReadFileAttributes run over an import
# definition file of 1 KiB and over one of 1 GiB, each in a process of its own. The record
# import keeps one line at a time, so both peaks should lie within a few MiB of each other.
#
# The files are made of ordinary definition lines in a temporary folder, which is removed at
# the end; the 1 GiB one needs that much free disk.
set -eu

if [ $# -ne 1 ] || [ ! -x "$1/aim_bench_tool" ] || [ ! -e "$1/lorvanto.so" ]; then
    echo "usage: rss.sh BUILD_DIR  (with aim_bench_tool and lorvanto.so built in it)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
tool="$build/aim_bench_tool"

folder=$(mktemp -d "${TMPDIR:-/tmp}/aim-rss.XXXXXX")
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT TERM

large=$((1024 * 1024 * 1024))
free_kib=$(df -Pk "$folder" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((large / 1024 + 512 * 1024)) ]; then
    echo "rss.sh: $folder has ${free_kib} KiB free; the 1 GiB file needs 1.5 GiB" >&2
    exit 1
fi

echo "Peak RSS of KLV_ReadFileAttributes over a definition file (no-op host, one process each):"
for size in 1024 "$large"; do
    definition="$folder/kalvor.imp"
    made=$("$tool" definition "$definition" "$size")
    ran=$("$tool" run "$build/lorvanto.so" KLV_ReadFileAttributes 'Zeichnung C:\Plaene\w.nc' \
          "$definition")
    echo "  ${made#"$definition": }: $ran"
    rm -f "$definition"
done
