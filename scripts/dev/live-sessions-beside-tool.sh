#!/bin/sh
# Twenty live backup sessions through the real backend in one home, each after a backup of
# Debian's idevicebackup2 against the same test device server: the long form of the test
# RealBackendAfterThePeerTool.SessionsTakingTurnsWithTheToolInOneHome... that the test run
# keeps to a few rounds. Usage: scripts/dev/live-sessions-beside-tool.sh [rounds] [build dir]
set -eu
rounds=${1:-20}
build=${2:-build/debug}
QT_QPA_PLATFORM=offscreen QUILLON_LIVE_SESSION_ROUNDS=$rounds \
  exec "$build/bin/livebackup_real_tests" \
  --gtest_filter='RealBackendAfterThePeerTool.SessionsTakingTurnsWithTheToolInOneHome*'
