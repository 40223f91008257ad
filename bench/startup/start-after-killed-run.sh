#!/bin/sh
# A start after a killed run, measured from outside: a throw-away home whose temporary folder
# holds the work folder a killed run left (a dead process's, <files> files of 2 KiB in folders
# of 1,000), the program started on a private Xvfb with the first-paint probe preloaded, and its
# window pinged every 5 ms by quillon_x_ping for <seconds>, while the leftover is watched until
# it is gone. Then the same tree is laid out again and removed by `rm -rf`, for comparison.
#
#   bench/startup/start-after-killed-run.sh <Quillon> <quillon_x_ping> <quillon-first-paint-probe.so>
#                                           [files=100000] [seconds=90]
#
# files=0 starts without a leftover (the start's own stalls, to set the sweep's against). Prints
# every stall over 30 ms, then a summary on one line each:
#   after first paint: stalls over 50 ms, and the worst round trip, from the first paint on
#   sweep: seconds from the first paint until the leftover was gone (or files still there)
#   rm -rf: seconds the same tree took to remove by rm -rf
# Times are CLOCK_MONOTONIC throughout (the probe's, the pinger's and the watcher's).
set -u
program=${1:?Quillon program}
pinger=${2:?quillon_x_ping}
probe=${3:?quillon-first-paint-probe.so}
files=${4:-100000}
seconds=${5:-90}
root=$(mktemp -d "${QUILLON_BENCH_DIR:-${TMPDIR:-/tmp}}/start-after-killed-run-XXXXXX")
xvfb=
quillon=
watcher=
trap 'for p in $watcher $quillon $xvfb; do kill $p 2>/dev/null; done; rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/tmp"

layout() {
    python3 - "$1" "$2" <<'EOF'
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
}

# A process id no process has: one that has just ended.
sh -c 'exit 0' & dead=$!
wait $dead
left="$root/tmp/org.quillon.Quillon_1765400000.123000_$dead"
if [ "$files" -gt 0 ]; then
    layout "$left" "$files"
    sync
    echo "leftover: $(find "$left" -type f | wc -l) files in $left"
fi

# When the leftover is gone, on CLOCK_MONOTONIC.
if [ "$files" -gt 0 ]; then
    python3 - "$left" "$root/gone" <<'EOF' &
import os, sys, time
left, out = sys.argv[1], sys.argv[2]
while os.path.exists(left):
    time.sleep(0.05)
open(out, "w").write("%.3f" % time.monotonic())
EOF
    watcher=$!
fi

display=":$((200 + $$ % 300))"
Xvfb "$display" -nolisten tcp -screen 0 1280x900x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
HOME="$root/home" TMPDIR="$root/tmp" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    XDG_DATA_HOME= XDG_CONFIG_HOME= XDG_STATE_HOME= XDG_CACHE_HOME= \
    LD_PRELOAD="$probe" QUILLON_FIRST_PAINT_FILE="$root/painted" \
    "$program" >"$root/program.log" 2>&1 & quillon=$!
"$pinger" "$display" "$quillon" "$seconds" 30 5 | tee "$root/pings"
kill $quillon 2>/dev/null
wait $quillon 2>/dev/null
quillon=

still=0
[ -e "$left" ] && still=$(find "$left" -type f | wc -l)
python3 - "$root" "$still" <<'EOF'
import os, re, sys
root, still = sys.argv[1], int(sys.argv[2])
def read(name):
    try:
        return open(os.path.join(root, name)).read().strip()
    except OSError:
        return ""
painted = read("painted")
if not painted:
    print("after first paint: no first paint recorded")
    sys.exit(0)
painted = int(painted) / 1e9
stalls = []
for line in open(os.path.join(root, "pings")):
    m = re.match(r"stall ([\d.]+) s \+([\d.]+) ms", line)
    if m:
        sent, ms = float(m.group(1)), float(m.group(2))
        if sent + ms / 1000 > painted:
            stalls.append((sent - painted, ms))
worst = max(stalls, key=lambda s: s[1]) if stalls else None
print("after first paint: %d stalls over 50 ms, worst %s" % (
    sum(1 for s in stalls if s[1] > 50),
    "%.1f ms at +%.2f s" % (worst[1], worst[0]) if worst else "under 30 ms"))
gone = read("gone")
if still:
    print("sweep: %d files still there at the end" % still)
elif gone:
    print("sweep: leftover gone %.2f s after the first paint" % (float(gone) - painted))
EOF

if [ "$files" -gt 0 ] && [ "$still" -eq 0 ]; then
    layout "$root/peer" "$files"
    sync
    started=$(python3 -c 'import time; print(time.monotonic())')
    rm -rf "$root/peer"
    python3 -c "import time; print('rm -rf: %.2f s' % (time.monotonic() - $started))"
fi
