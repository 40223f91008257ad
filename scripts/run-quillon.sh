#!/usr/bin/env bash
# Sets up, builds, installs and starts Quillon. It is installed into ~/.local (the program and
# its helper in bin/, the device library in lib/), with an entry in the application menu.
# Without an iPhone at hand, point QUILLON_SIM_DEVICES at a folder of simulated devices (see
# docs/simulated-device.md).
#
# A start with nothing new costs little: the package check runs only when the package list
# changed since it last passed, and CMake configures only a build folder it has not made
# (the build itself configures again whenever a CMakeLists.txt changed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/debug
stamp="$build/.install-deps.sha256"
wanted=$(sha256sum scripts/install-deps.sh | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  scripts/install-deps.sh
  mkdir -p "$build"
  echo "$wanted" >"$stamp"
fi
if [ ! -f "$build/CMakeCache.txt" ] || [ CMakePresets.json -nt "$build/CMakeCache.txt" ]; then
  cmake --preset debug >/dev/null
fi
cmake --build --preset debug --target Quillon QuillonHelper mobiledevice
prefix="$HOME/.local"
cmake --install "$build" --prefix "$prefix" >/dev/null
# The desktop picks the new entry and icon up now rather than at its next scan.
update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
exec "$prefix/bin/Quillon" "$@"
