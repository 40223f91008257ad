#!/bin/sh
# Runs benchmark programs of the release build one after another, each pinned to the cores in
# QUILLON_BENCH_CPUS (default 6,7) with three repetitions, and writes each program's results
# (JSON) and the load average before and after it into the folder given (default
# build/release/bench-results). Names a program or several to run only those; a name may
# carry a filter after a colon (extract_bench:/100000/ runs only the 100,000-message cases).
#
#   cmake --preset release && cmake --build --preset release
#   bench/run-benchmarks.sh [results-folder] [program...]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/bin"
out="${1:-$root/build/release/bench-results}"
[ $# -gt 0 ] && shift
cpus="${QUILLON_BENCH_CPUS:-6,7}"
programs="$*"
[ -n "$programs" ] || programs="startup_bench manifest_bench backup_bench backup_session_bench extract_bench
  notes_bench archive_bench archive_merge_bench messages_bench messages_window_bench first_load_window_bench
  listing_window_bench personal_bench printing_bench media_bench photo_catalogue_bench photo_thumbnails_bench device_transfer_bench
  device_real_transfer_bench device_listing_bench device_engine_bench device_browsing_bench mobiledevice_bench
  mobiledevice_real_bench telemetry_bench telemetry_send_bench telemetry_archive_bench crashcapture_bench
  crashsymbols_bench crashunwind_bench"
mkdir -p "$out"
for entry in $programs; do
    program=${entry%%:*}
    filter=.
    [ "$program" = "$entry" ] || filter=${entry#*:}
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    started=$(date -u +%Y-%m-%dT%H:%M)
    status=0
    taskset -c "$cpus" "$bin/$program" --benchmark_repetitions=3 --benchmark_filter="$filter" \
        --benchmark_out="$out/$program.json" --benchmark_out_format=json \
        >"$out/$program.txt" 2>&1 || status=$?
    echo "$program started $started load before $load_before after $(cut -d' ' -f1-3 /proc/loadavg) exit $status" \
        | tee -a "$out/load.txt"
done
