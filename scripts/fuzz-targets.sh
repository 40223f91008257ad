#!/usr/bin/env bash
# Fuzzes the fuzz entry points built by CMake (backup files, crash images and unwind
# information, device databases and notes, note bodies and their layout, imported documents, the
# telemetry store, property lists and typed streams, the real backend's wire guard) with
# libFuzzer, one target after another, for a while each (default 180 s), starting from the seeds
# in tests/fixtures/<folder>/fuzz/<target>. Builds in build/fuzz with Debian's clang 14,
# -DQUILLON_FUZZ=ON and AddressSanitizer and UndefinedBehaviorSanitizer on the whole tree (so
# every library links with the instrumented readers); the libraries each target links, and
# the modules they load, carry the fuzzer's coverage (quillon_fuzz_instrument in
# cmake/QuillonTesting.cmake), so it sees the branches of the code under test. Crash inputs are left in
# build/fuzz/runs/<target>/: copy them into the target's fixture folder, where every test run
# replays them. FUZZ_JOBS=N runs N targets at once.
#   scripts/fuzz-targets.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-180}"
shift || true
declare -A program=(
  [backup_folder]=backup_files [keybag]=backup_files [manifest]=backup_files [mbdb]=backup_files
  [macho]=crash_images [elf]=crash_images [dwarf]=crash_unwind [compact_unwind]=crash_unwind
  [device_database]=device_databases [notes_database]=device_databases
  [note_body]=note_bodies [note_html]=note_bodies [note_import]=import_readers
  [telemetry_log]=telemetry_store [telemetry_keyed_archive]=telemetry_store
  [note_layout]=note_layout [plist]=plist [typedstream]=typedstream [realwire]=real_wire)
declare -A corpus=(
  [backup_folder]=backup [keybag]=backup [manifest]=backup [mbdb]=backup
  [macho]=crashsymbols [elf]=crashsymbols [dwarf]=crashunwind [compact_unwind]=crashunwind
  [device_database]=extract [notes_database]=extract
  [note_body]=extract [note_html]=extract [note_import]=import
  [telemetry_log]=telemetry [telemetry_keyed_archive]=telemetry
  [note_layout]=window [plist]=platform [typedstream]=platform [realwire]=realdevice)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${!program[@]}")
for target in "${targets[@]}"; do
  [ -n "${program[$target]:-}" ] || { echo "no fuzz target $target (targets: ${!program[*]})" >&2; exit 2; }
done
build=build/fuzz
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQUILLON_BUILD_TESTS=ON -DQUILLON_FUZZ=ON \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
mkdir -p "$build/runs"
programs=$(for target in "${targets[@]}"; do echo "${program[$target]}_fuzz"; done | sort -u)
cmake --build "$build" --target $programs -j "${FUZZ_BUILD_JOBS:-2}"

run_target() {
  local target=$1 out="$build/runs/$1"
  mkdir -p "$out/corpus"
  cp -n "tests/fixtures/${corpus[$target]}/fuzz/$target"/* "$out/corpus/" 2>/dev/null || true
  local binary
  binary=$(find "$build" -name "${program[$target]}_fuzz" -type f -executable | head -1)
  (cd "$out" && QUILLON_FUZZ_TARGET="$target" "$OLDPWD/$binary" -max_total_time="$seconds" \
     -rss_limit_mb=2048 -max_len=65536 -timeout=20 corpus)
}

jobs="${FUZZ_JOBS:-1}"
pids=()
for target in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_target "$target"
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" >"$build/runs/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
