#!/usr/bin/env bash
# Fuzzes the media catalogue readers with libFuzzer, one target after another, for a while
# each (default 600 s), starting from the seeds in tests/fixtures/media/fuzz/<target>. The
# readers are compiled with clang's fuzzer and sanitizer instrumentation and linked over the
# debug build's core library (configure and build the debug preset first). Crash inputs are
# left in build/debug/fuzz-media/<target>/: copy them into the target's fixture folder, where
# every test run replays them.
#   scripts/fuzz-media.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(binary_catalogue library_database recordings_database catalogue_plists)
build=build/debug
cmake --build --preset debug --target quillon_core >/dev/null
out="$build/fuzz-media"
mkdir -p "$out"
sanitize="-fsanitize=fuzzer,address,undefined"
flags="-std=c++20 -g -O1 -fPIC -DQT_CORE_LIB -I src -I tests/media/fuzz $(pkg-config --cflags Qt6Core)"
readers=(src/media/iTunesParser.cpp src/media/ITDBParser.cpp src/media/MediaLibraryParser.cpp
         src/media/VoiceMemoParser.cpp src/media/BookParser.cpp src/media/RingtoneParser.cpp
         src/media/FRMediaTrackInfo.cpp src/media/MediaKinds.cpp src/media/MediaCounts.cpp)
index=1
for target in binary_catalogue library_database recordings_database catalogue_plists; do
  if [[ " ${targets[*]} " == *" $target "* ]]; then
    mkdir -p "$out/$target/corpus"
    cp -n tests/fixtures/media/fuzz/$target/* "$out/$target/corpus/" 2>/dev/null || true
    # The instrumented readers come first; the core library supplies the rest.
    clang++ $flags $sanitize -DMEDIA_FUZZ_TARGET=$index tests/media/fuzz/CatalogueFuzz.cpp "${readers[@]}" \
      -Wl,--allow-multiple-definition "$build/src/libquillon_core.a" "$build/src/libquillon_platform.a" \
      "$build/src/libquillon_net.a" $(pkg-config --libs Qt6Core sqlite3 libplist-2.0 openssl zlib libcurl opusfile \
      libavformat libavcodec libavutil libsecret-1) -lpthread -ldl -o "$out/$target/fuzzer"
    (cd "$out/$target" && ./fuzzer -max_total_time="$seconds" -max_len=262144 -timeout=20 corpus)
  fi
  index=$((index + 1))
done
