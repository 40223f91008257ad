#!/bin/sh
# Runs the programs behind every row of docs/benchmarks.md's table on one tree's release build
# while a build of the program keeps the rest of the machine busy, as the table's figures are
# taken: two streams of bench/run-benchmarks.sh (three repetitions each), one pinned to cores
# 6-7 and one to 4-5, and a debug build of the tree's sources on cores 0-3 (ninja -j5, without
# the compiler cache so that every round compiles, cleaned and started again until the
# benchmarks end). Writes each program's results (JSON and text) under the results folder, and
# all of them with the load before and after each program into one file, results.txt.
#
#   cmake --preset release && cmake --build --preset release    (in <tree>)
#   bench/run-table-under-load.sh <tree> <results-folder> [program...]
#
# Names programs to run only those (each to the stream of its table rows); the whole table
# takes 30-45 minutes. The scratch build lives in <results-folder>/load-build.
set -u
tree=$(cd "${1:?tree}" && pwd)
out=${2:?results folder}
shift 2
mkdir -p "$out"
out=$(cd "$out" && pwd)

streamA="extract_bench:iterations:3 startup_bench messages_bench:iterations:3 messages_window_bench
  first_load_window_bench listing_window_bench archive_bench archive_merge_bench notes_bench manifest_bench backup_bench
  backup_session_bench personal_bench printing_bench telemetry_bench telemetry_send_bench
  telemetry_archive_bench crashcapture_bench crashsymbols_bench crashunwind_bench"
streamB="media_bench photo_catalogue_bench device_listing_bench device_browsing_bench photo_thumbnails_bench
  device_transfer_bench device_real_transfer_bench device_engine_bench mobiledevice_bench mobiledevice_real_bench"
if [ $# -gt 0 ]; then
    pickedA=""
    pickedB=""
    for entry in "$@"; do
        case " $(echo $streamB) " in
        *" ${entry%%:*} "*) pickedB="$pickedB $entry" ;;
        *) pickedA="$pickedA $entry" ;;
        esac
    done
    streamA=$pickedA
    streamB=$pickedB
fi

# The load: a build of the program's sources, round after round.
load="$out/load-build"
CC=clang CXX=clang++ CCACHE_DISABLE=1 taskset -c 0-3 cmake -S "$tree" -B "$load" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DQUILLON_BUILD_TESTS=OFF >/dev/null || exit 1
setsid sh -c "while :; do
    taskset -c 0-3 ninja -C '$load' clean >/dev/null 2>&1
    CCACHE_DISABLE=1 taskset -c 0-3 ninja -C '$load' -j5 >/dev/null 2>&1
    echo \"\$(date -u +%H:%M:%S) build round done, load \$(cut -d' ' -f1-3 /proc/loadavg)\"
done" >"$out/load-build.txt" 2>&1 &
loader=$!
trap 'kill -- -$loader 2>/dev/null' EXIT INT TERM
started=$(date -u +%H:%M:%S)
sleep 60 # the build reaches its stride first

pids=""
if [ -n "$(echo $streamA)" ]; then
    QUILLON_BENCH_CPUS=6,7 "$tree/bench/run-benchmarks.sh" "$out/a" $streamA >/dev/null &
    pids="$pids $!"
fi
if [ -n "$(echo $streamB)" ]; then
    QUILLON_BENCH_CPUS=4,5 "$tree/bench/run-benchmarks.sh" "$out/b" $streamB >/dev/null &
    pids="$pids $!"
fi
for pid in $pids; do
    wait "$pid"
done
kill -- -"$loader" 2>/dev/null
trap - EXIT INT TERM

{
    echo "tree $tree ($(git -C "$tree" rev-parse --short HEAD 2>/dev/null)), $started-$(date -u +%H:%M:%S) UTC"
    echo "load: one-minute load average on $(nproc) cores when each program started and ended"
    for stream in a b; do
        [ -f "$out/$stream/load.txt" ] || continue
        echo
        echo "== stream $stream (cores $([ $stream = a ] && echo 6,7 || echo 4,5))"
        cat "$out/$stream/load.txt"
        for text in "$out/$stream"/*.txt; do
            [ "$(basename "$text")" = load.txt ] && continue
            echo
            echo "-- $(basename "$text" .txt)"
            grep -v '^\*\*\*' "$text"
        done
    done
    echo
    echo "== the load's build rounds"
    cat "$out/load-build.txt"
} >"$out/results.txt"
echo "$out/results.txt"
