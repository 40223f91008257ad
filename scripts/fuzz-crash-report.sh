#!/usr/bin/env bash
# Fuzzes the crash report reader with libFuzzer for a while (default 60 s), starting from the
# corpus in tests/fixtures/crashreport/fuzz. Needs clang and a configured debug build (for the generated bindings).
#   scripts/fuzz-crash-report.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build/debug
out="$build/fuzz"
mkdir -p "$out/corpus"
cmake --build --preset debug --target crashcapture_report_proto crashreport_tests >/dev/null
proto="$build/src/telemetry/crashcapture/proto"
sanitize="-fsanitize=fuzzer,address,undefined"
clang -g -O1 $sanitize -fPIC -I "$proto" $(pkg-config --cflags libprotobuf-c) \
  -c "$proto/crash_report.pb-c.c" -o "$out/crash_report.pb-c.o"
clang++ -std=c++20 -g -O1 $sanitize -fPIC \
  -I src/telemetry/crashcapture/reader -I "$proto" $(pkg-config --cflags Qt6Core libprotobuf-c) \
  tests/crashreport/CrashReportFuzz.cpp src/telemetry/crashcapture/reader/VUCrashReport.cpp \
  "$out/crash_report.pb-c.o" $(pkg-config --libs Qt6Core libprotobuf-c) -o "$out/crash_report_fuzzer"
# Seeds: the corpus every test run replays (a smallest whole report and cut-short ones).
cp -n tests/fixtures/crashreport/fuzz/* "$out/corpus/"
"$out/crash_report_fuzzer" -max_total_time="$seconds" -max_len=65536 "$out/corpus"
