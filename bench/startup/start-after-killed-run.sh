#!/bin/sh
# A start after a killed run, measured from outside: a throw-away home whose temporary folder
# holds the work folder a killed run left (a dead process's, <files> files of 2 KiB in folders
# of 1,000), the program started on a private Xvfb and its window pinged every 5 ms by
# quillon_x_ping for <seconds>. Prints the pinger's stalls over 30 ms and its worst round trip,
# and whether the leftover was gone by the end.
#
#   bench/startup/start-after-killed-run.sh <Quillon> <quillon_x_ping> [files=100000] [seconds=20]
set -u
program=${1:?Quillon program}
pinger=${2:?quillon_x_ping}
files=${3:-100000}
seconds=${4:-20}
root=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; kill $quillon 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/tmp"

# A process id no process has: one that has just ended.
sh -c 'exit 0' & dead=$!
wait $dead
left="$root/tmp/org.quillon.Quillon_1765400000.123000_$dead"
python3 - "$left" "$files" <<'EOF'
import os, sys
left, files = sys.argv[1], int(sys.argv[2])
block = b"x" * 2048
for i in range(files):
    folder = os.path.join(left, "Backup", "%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%06d" % i), "wb") as f:
        f.write(block)
EOF
sync
echo "leftover: $(find "$left" -type f | wc -l) files in $left"

display=":$((200 + $$ % 300))"
Xvfb "$display" -nolisten tcp -screen 0 1280x900x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
HOME="$root/home" TMPDIR="$root/tmp" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    XDG_DATA_HOME= XDG_CONFIG_HOME= XDG_STATE_HOME= XDG_CACHE_HOME= \
    "$program" >"$root/program.log" 2>&1 & quillon=$!
"$pinger" "$display" "$quillon" "$seconds" 30 5
if [ -e "$left" ]; then
    echo "leftover still there: $(find "$left" -type f | wc -l) files"
else
    echo "leftover removed"
fi
