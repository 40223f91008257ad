#!/usr/bin/env bash
# Fuzzes the media catalogue readers, the photo catalogue and the thumbnail slot decoder with
# libFuzzer, one target after another, for a while each (default 600 s), starting from the
# seeds under tests/fixtures (media/fuzz/<target>, photos/corpus/<catalogue|slot>). The readers
# are compiled with clang's fuzzer and sanitizer instrumentation and linked over the debug
# build's core library (configure and build the debug preset first). Needs clang++ and
# libclang-rt-14-dev (scripts/install-deps.sh). Crash inputs are left in
# build/debug/fuzz-media/<target>/: copy them into the target's fixture folder, where every
# test run replays them. FUZZ_JOBS=N runs N targets at once (default 1).
#   scripts/fuzz-media.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
all=(binary_catalogue library_database recordings_database catalogue_plists photo_catalogue photo_slot)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for target in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $target "* ]] || { echo "no fuzz target $target (targets: ${all[*]})" >&2; exit 2; }
done
build=build/debug
cmake --build --preset debug --target quillon_core >/dev/null
out="$build/fuzz-media"
mkdir -p "$out"
sanitize="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
flags="-std=c++20 -g -O1 -fPIC -DQT_CORE_LIB -I src -I src/mobiledevice/include -I tests/media/fuzz $(pkg-config --cflags Qt6Core)"
media_readers=(src/media/iTunesParser.cpp src/media/ITDBParser.cpp src/media/MediaLibraryParser.cpp
               src/media/VoiceMemoParser.cpp src/media/BookParser.cpp src/media/RingtoneParser.cpp
               src/media/FRMediaTrackInfo.cpp src/media/MediaKinds.cpp src/media/MediaCounts.cpp)
packages="Qt6Core sqlite3 libplist-2.0 openssl zlib libcurl opusfile libavformat libavcodec libavutil libsecret-1"
libs="$build/lib/libquillon_core.a $build/lib/libquillon_platform.a $build/lib/libquillon_net.a
      $(pkg-config --libs $packages) -lpthread -ldl"

# Builds target $1 from the entry point and readers that follow; the instrumented readers come
# first, the core library supplies the rest.
build_fuzzer() {
  local target=$1
  shift
  mkdir -p "$out/$target/corpus"
  clang++ $flags $sanitize "$@" -Wl,--allow-multiple-definition $libs -o "$out/$target/fuzzer"
}

run_target() {
  local target=$1 seeds
  case $target in
    binary_catalogue) build_fuzzer "$target" -DMEDIA_FUZZ_TARGET=1 tests/media/fuzz/CatalogueFuzz.cpp "${media_readers[@]}" ;;
    library_database) build_fuzzer "$target" -DMEDIA_FUZZ_TARGET=2 tests/media/fuzz/CatalogueFuzz.cpp "${media_readers[@]}" ;;
    recordings_database) build_fuzzer "$target" -DMEDIA_FUZZ_TARGET=3 tests/media/fuzz/CatalogueFuzz.cpp "${media_readers[@]}" ;;
    catalogue_plists) build_fuzzer "$target" -DMEDIA_FUZZ_TARGET=4 tests/media/fuzz/CatalogueFuzz.cpp "${media_readers[@]}" ;;
    photo_catalogue) build_fuzzer "$target" tests/media/fuzz/PhotoCatalogueFuzz.cpp src/media/PhotoCatalogue.cpp \
                       src/media/FRPhotoInfo.cpp ;;
    photo_slot) build_fuzzer "$target" tests/media/fuzz/PhotoSlotFuzz.cpp src/media/PhotoSlotDecoder.cpp ;;
  esac
  case $target in
    photo_catalogue) seeds=tests/fixtures/photos/corpus/catalogue ;;
    photo_slot) seeds=tests/fixtures/photos/corpus/slot ;;
    *) seeds=tests/fixtures/media/fuzz/$target ;;
  esac
  cp -n "$seeds"/* "$out/$target/corpus/" 2>/dev/null || true
  (cd "$out/$target" && ./fuzzer -max_total_time="$seconds" -max_len=262144 -timeout=20 corpus)
}

jobs="${FUZZ_JOBS:-1}"
pids=()
for target in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_target "$target"
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" >"$out/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
