#!/bin/sh
# Twenty live backup sessions through the real backend in one home, each after a backup of
# Debian's idevicebackup2 against the same test device server: the long form of the test
# RealBackendAfterThePeerTool.SessionsTakingTurnsWithTheToolInOneHome... that the test run
# keeps to a few rounds. Usage: scripts/dev/live-sessions-beside-tool.sh [rounds] [build dir]
# The long form after quiet spells, beside the tool's full backups of a 200 MB phone:
#   QUILLON_LIVE_SESSION_QUIET_SECONDS=90 QUILLON_LIVE_SESSION_PHONE_MB=200 \
#   QUILLON_LIVE_SESSION_TOOL_FULL=1 nice -n 10 scripts/dev/live-sessions-beside-tool.sh 20
set -eu
rounds=${1:-20}
build=${2:-build/debug}
QT_QPA_PLATFORM=offscreen QUILLON_LIVE_SESSION_ROUNDS=$rounds \
  exec "$build/bin/livebackup_real_tests" \
  --gtest_filter='RealBackendAfterThePeerTool.SessionsTakingTurnsWithTheToolInOneHome*'
